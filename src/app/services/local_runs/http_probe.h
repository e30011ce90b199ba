#pragma once
// One GET to an address, read up to the status line of the answer and no
// further (an endless body does not hold it): no proxy, no redirects
// followed. Each limit runs on the Clock.
#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>

struct HttpProbe
{
    enum Kind { Answered, TimedOut, SocketError, NotHttp };
    Kind kind = NotHttp;
    int status = 0;
    QString error; // the socket's message (SocketError)

    static QCoro::Task<HttpProbe> get(QString address, std::chrono::milliseconds connectLimit,
                                      std::chrono::milliseconds headLimit);
};
