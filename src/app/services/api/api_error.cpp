/*
 * Builds the failure objects, encoding the text once as UTF-8 so that what() can return a pointer
 * that lives as long as the exception.
 */
#include "services/api/api_error.h"

ApiError::ApiError(int status, QString message, QString code, QJsonValue details)
    : _status(status), _message(std::move(message)), _code(std::move(code)), _details(std::move(details))
{
    _what = text().toUtf8();
}

ApiError ApiError::connection(QString message)
{
    // Status 0 marks the missing answer; an empty message would therefore read "HTTP 0".
    ApiError error(0, std::move(message));
    error._kind = Kind::Connection;
    return error;
}

QString ApiError::text() const
{
    if (!_message.isEmpty())
        return _message;
    return QStringLiteral("HTTP %1").arg(_status);
}

// _what is made from _message, so _message must stay declared before it.
ApiTimeout::ApiTimeout(QString message) : _message(std::move(message)), _what(_message.toUtf8()) {}

QString ApiError::platformBehindMessage()
{
    return QStringLiteral("Платформа, к которой подключён Helper, ещё не обновлена: эта возможность появится после "
                          "обновления платформы. Сама работа и данные проекта не затронуты.");
}
