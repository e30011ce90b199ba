#pragma once
// An operation that cannot finish in the program's current state; carries
// the finished Russian message for the user.
#include <QByteArray>
#include <QString>
#include <exception>

class StateError : public std::exception
{
public:
    explicit StateError(QString message) : _message(std::move(message)), _what(_message.toUtf8()) {}
    QString message() const { return _message; }
    const char *what() const noexcept override { return _what.constData(); }

private:
    QString _message;
    QByteArray _what;
};
