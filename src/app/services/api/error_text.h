#pragma once
// The one place that turns a caught failure into the text the user reads,
// and into the record a screen keeps of it. An ApiError gives its text, any
// other exception what() (every failure type of the program carries its
// finished message there), anything else the caller's unknown text.
#include <QString>
#include <exception>
#include <functional>
#include <optional>

class ApiError;

// How a caller words a failure; the defaults give the plain text.
struct ErrorTextForm
{
    // Before every text but the caller's own wording ("Exception: " of the
    // answers handed back to the service).
    QString prefix;
    // A failure that is no std::exception, or none at all.
    QString unknown = QStringLiteral("неизвестная ошибка");
    // The caller's wording of some failure types, tried first: a value is
    // the whole text, no value hands the failure on to the plain forms.
    std::function<std::optional<QString>(const std::exception &)> own;

    ErrorTextForm prefixed(QString text) const;
    ErrorTextForm unknownAs(QString text) const;
    ErrorTextForm wordedBy(std::function<std::optional<QString>(const std::exception &)> wording) const;
};

QString errorText(std::exception_ptr error, const ErrorTextForm &form = {});

// An `own` wording for one failure type (and those derived from it).
template<typename E, typename F>
std::function<std::optional<QString>(const std::exception &)> wordingOf(F word)
{
    return [word](const std::exception &error) -> std::optional<QString> {
        if (const auto *e = dynamic_cast<const E *>(&error))
            return word(*e);
        return std::nullopt;
    };
}

// What a screen caught: usually only its text, sometimes the error itself.
struct CaughtError
{
    QString text;
    // Set for an ApiError: its own message ("" when the service gave none) and status.
    std::optional<QString> apiMessage;
    int apiStatus = 0;
    // The ApiError's code ("PLATFORM_BEHIND", ...), "" for other failures.
    QString apiCode;
    // The failure is a connection failure by its type (refused, unreachable,
    // timed out, TLS handshake), whatever its text says.
    bool connectionByType = false;
    // Set by a screen that knows what the failure means better than its
    // text does: the title shown instead of the text's first line, and a
    // hint under it. The text then goes to the details.
    QString title;
    QString hint;

    CaughtError() = default;
    CaughtError(const QString &t) : text(t) {}
    CaughtError(const char *t) : text(QString::fromUtf8(t)) {}
    CaughtError(const ApiError &error);
    // Any exception: ApiError as above, others by what(), none or a
    // non-standard one with an empty text.
    static CaughtError fromException(std::exception_ptr error);
};
