#include "services/account/login_view_state.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "models/json_read.h"
#include "services/account/account.h"
#include "services/ai_log/ai_log.h"
#include "services/api/api_error.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_account.h"

#include <QHostInfo>
#include <QJsonObject>

#include <stdexcept>

LoginViewState::LoginViewState(QObject *parent) : QObject(parent) {}

void LoginViewState::setError(const QString &text)
{
    _error = text;
    Q_EMIT changed();
}

void LoginViewState::targetEdited(const QString &url)
{
    if (url != _registrationAsked)
        _registrationOpen = false;
    Q_EMIT changed();
}

QCoro::Task<bool> LoginViewState::signIn(QString target, bool bench, QString email, QString password)
{
    const CoGuard guard(this);
    if (_busy)
        co_return false;
    _busy = true;
    _error.clear();
    _needsVerification = false;
    _resendNote.clear();
    Q_EMIT changed();
    QString failure;
    bool unverified = false;
    bool signedIn = false;
    try {
        auto login = NolvaApi::login(target, email, password);
        const QString access = co_await guard(login);
        const QString name = QStringLiteral("Nolva Helper — ") + QHostInfo::localHostName();
        auto issue = NolvaApi::issueToken(target, access, name);
        const QString token = co_await guard(issue);
        if (token.isEmpty())
            throw ApiError(0, QStringLiteral("Платформа не выдала токен"));
        AppSettings *settings = AppSettings::instance();
        if (!settings)
            throw std::runtime_error("настройки не открыты");
        if (bench) {
            auto write = settings->setBenchUrl(target);
            co_await guard(write);
        }
        {
            auto write = settings->setServerUrl(target);
            co_await guard(write);
        }
        {
            auto write = settings->setToken(token);
            co_await guard(write);
        }
        // The previous account's id and name never stay paired with the new token.
        {
            auto write = settings->setUserId(QString());
            co_await guard(write);
        }
        {
            auto write = settings->setUserName(QString());
            co_await guard(write);
        }
        {
            auto write = settings->setUserEmail(email);
            co_await guard(write);
        }
        auto me = NolvaApi::me();
        const QJsonObject record = co_await guard(me);
        {
            auto write = settings->setUserName(json_read::text(record.value(QStringLiteral("full_name"))));
            co_await guard(write);
        }
        {
            auto write = settings->setUserId(json_read::text(record.value(QStringLiteral("id"))));
            co_await guard(write);
        }
        AiLog::instance()->reset();
        AiLog::instance()->setEnabled(true);
        Account::instance()->apply(record);
        signedIn = true;
    } catch (const ApiError &error) {
        if (error.code() == QLatin1String("EMAIL_NOT_VERIFIED")) {
            unverified = true;
            failure = QStringLiteral("Подтвердите почту — письмо пришло на ") + email
                + QStringLiteral(". Откройте ссылку из письма и войдите снова.");
        } else {
            failure = error.text();
        }
    } catch (...) {
        failure = errorText(std::current_exception(), ErrorTextForm().unknownAs(QString()));
        if (failure.isEmpty())
            failure = QStringLiteral("Неизвестная ошибка");
    }
    guard.check();
    _busy = false;
    if (unverified)
        _needsVerification = true;
    if (!failure.isEmpty())
        _error = failure;
    Q_EMIT changed();
    co_return signedIn;
}

QCoro::Task<void> LoginViewState::askRegistration(QString url, std::function<QString()> currentTarget)
{
    const CoGuard guard(this);
    _registrationAsked = url;
    bool open = false;
    try {
        auto task = NolvaApi::registrationOpen(url);
        open = co_await guard(task);
    } catch (...) {
        open = false;
    }
    guard.check();
    // An answer for a server that is no longer chosen is dropped.
    const bool current = currentTarget() == url;
    if (current) {
        _registrationOpen = open;
        Q_EMIT changed();
    }
    Q_EMIT registrationAnswered(url, current);
}

QCoro::Task<void> LoginViewState::resend(QString target, QString email)
{
    const CoGuard guard(this);
    QString note;
    try {
        auto task = NolvaApi::resendVerification(target, email);
        co_await guard(task);
        note = QStringLiteral("Письмо отправлено ещё раз на ") + email;
    } catch (...) {
        const QString reason = errorText(std::current_exception(), ErrorTextForm().unknownAs(QString()));
        note = reason.isEmpty() ? QStringLiteral("Письмо не ушло") : QStringLiteral("Письмо не ушло: ") + reason;
    }
    guard.check();
    _resendNote = note;
    Q_EMIT changed();
}
