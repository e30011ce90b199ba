#pragma once
// The one failure type of service calls: the HTTP status (0 when no answer
// arrived), the text meant for the user and the service's error code.
#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <exception>

class ApiError : public std::exception
{
public:
    enum class Kind {
        Answer,     // the service answered with an error status or an unreadable body
        Connection, // no (complete) answer: refused, unresolved, dropped, timed out
    };

    ApiError(int status, QString message, QString code = {}, QJsonValue details = {});

    // A failure before or while the answer arrived. The message carries the
    // lower-case markers that the error notice recognises ("connection
    // refused", "failed host lookup", "connection timed out", ...).
    static ApiError connection(QString message);

    // The service lacks the operation (it is older than this program): the
    // fixed message of such a failure, whose code is "PLATFORM_BEHIND".
    static QString platformBehindMessage();

    int status() const { return _status; }
    // The service's message, or "HTTP <status>" when it gave none.
    QString message() const { return text(); }
    QString code() const { return _code; }
    QJsonValue details() const { return _details; }
    Kind kind() const { return _kind; }
    bool isConnectionFailure() const { return _kind == Kind::Connection; }

    // The text form shown to the user.
    QString text() const;

    const char *what() const noexcept override { return _what.constData(); }

private:
    int _status = 0;
    QString _message;
    QString _code;
    QJsonValue _details;
    Kind _kind = Kind::Answer;
    QByteArray _what;
};

// A call that stopped waiting for its answer while the request itself goes
// on (its late answer is dropped). Not an ApiError: whether the service
// did the work is not known.
class ApiTimeout : public std::exception
{
public:
    explicit ApiTimeout(QString message);
    QString message() const { return _message; }
    const char *what() const noexcept override { return _what.constData(); }

private:
    QString _message;
    QByteArray _what;
};
