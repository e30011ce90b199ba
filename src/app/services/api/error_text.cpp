/*
 * Rethrows a stored exception to learn its type, then turns it into plain text or into a
 * CaughtError record. The ErrorTextForm methods each return a changed copy, so calls can be
 * chained and the form they start from stays as it was.
 */
#include "services/api/error_text.h"

#include "services/api/api_error.h"

ErrorTextForm ErrorTextForm::prefixed(QString text) const
{
    ErrorTextForm form = *this;
    form.prefix = std::move(text);
    return form;
}

ErrorTextForm ErrorTextForm::unknownAs(QString text) const
{
    ErrorTextForm form = *this;
    form.unknown = std::move(text);
    return form;
}

ErrorTextForm ErrorTextForm::wordedBy(std::function<std::optional<QString>(const std::exception &)> wording) const
{
    ErrorTextForm form = *this;
    form.own = std::move(wording);
    return form;
}

QString errorText(std::exception_ptr error, const ErrorTextForm &form)
{
    try {
        // Rethrowing a null pointer is undefined behaviour, so null skips to the unknown text at
        // the end.
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        // The caller's wording returns without the prefix. With the prefix "Exception: " and no
        // own wording, a 404 without a message gives "Exception: HTTP 404".
        if (form.own) {
            if (std::optional<QString> own = form.own(e))
                return *own;
        }
        if (const auto *api = dynamic_cast<const ApiError *>(&e))
            return form.prefix + api->text();
        return form.prefix + QString::fromUtf8(e.what());
    } catch (...) {
    }
    return form.prefix + form.unknown;
}

CaughtError::CaughtError(const ApiError &error)
{
    text = error.text();
    // ApiError gives "HTTP <status>" when the service sent no message.
    const QString message = error.message();
    // The optional is set in both cases: an empty string means an ApiError without a message, no
    // value means another kind of failure.
    apiMessage = message == QStringLiteral("HTTP %1").arg(error.status()) ? QString() : message;
    apiStatus = error.status();
    apiCode = error.code();
    connectionByType = error.isConnectionFailure();
}

CaughtError CaughtError::fromException(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ApiError &e) {
        return CaughtError(e);
    } catch (const std::exception &e) {
        return CaughtError(QString::fromUtf8(e.what()));
    } catch (...) {
    }
    return CaughtError(QString());
}
