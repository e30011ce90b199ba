/*
 * Reads the server and account shown in the settings panel from AppSettings and carries out the
 * steps that change them. Nothing is cached: each getter asks the settings again, and changed()
 * only says that a followed key has moved. Switching server signs out first and stores the address
 * after; applyBench() stores a bench address and reports whether a switch should follow, which
 * moveServer() then performs through switchTo().
 */
#include "services/settings/settings_panel_state.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/test_resets.h"
#include "services/account/account.h"
#include "services/ai_log/ai_log.h"
#include "services/telemetry/telemetry.h"

#include <QPointer>
#include <QRegularExpression>

namespace {

// The QPointer empties itself when the object is destroyed, so instance() would build a new one
// instead of returning a dangling pointer.
QPointer<SettingsPanelState> &slot()
{
    static QPointer<SettingsPanelState> instance;
    return instance;
}

QString withoutTrailingSlashes(QString text)
{
    static const QRegularExpression trailing(QStringLiteral("/+$"));
    return text.trimmed().remove(trailing);
}

} // namespace

SettingsPanelState *SettingsPanelState::instance()
{
    if (!slot()) {
        slot() = new SettingsPanelState();
        TestResets::add(QStringLiteral("SettingsPanelState"), &SettingsPanelState::resetForTests);
    }
    return slot();
}

void SettingsPanelState::resetForTests()
{
    delete slot().data();
    slot() = nullptr;
}

SettingsPanelState::SettingsPanelState(QObject *parent) : QObject(parent)
{
    follow();
}

void SettingsPanelState::follow()
{
    // The connection is made once, at construction, to the settings object that exists then;
    // without one no key is followed.
    AppSettings *settings = AppSettings::instance();
    if (!settings)
        return;
    const QSet<QString> shown{settings->keyOf(SettingKey::ServerUrl), settings->keyOf(SettingKey::BenchUrl),
                              settings->keyOf(SettingKey::Token), settings->keyOf(SettingKey::UserEmail),
                              settings->keyOf(SettingKey::UserName)};
    // The key set is captured by value because the lambda outlives this function. Having this
    // object as context ends the connection when it is destroyed.
    connect(settings, &AppSettings::keyChanged, this, [this, shown](const QString &key) {
        if (shown.contains(key))
            Q_EMIT changed();
    });
}

QList<Backend> SettingsPanelState::choices()
{
    const AppSettings *settings = AppSettings::instance();
    const QString bench = settings ? settings->benchUrl() : AppSettings::defaultBenchUrl();
    // The default address covers both cases: no settings object, and a stored bench address that
    // is empty.
    return {Backend{QStringLiteral("bench"), QStringLiteral("Тестовый стенд"),
                    bench.isEmpty() ? AppSettings::defaultBenchUrl() : bench},
            Backend{QStringLiteral("prod"), QStringLiteral("Прод"), AppSettings::productionUrl()}};
}

Backend SettingsPanelState::current()
{
    const AppSettings *settings = AppSettings::instance();
    return backendFor(settings ? settings->serverUrl() : QString());
}

QString SettingsPanelState::serverTitle()
{
    return current().url;
}

QString SettingsPanelState::serverSubtitle()
{
    const AppSettings *settings = AppSettings::instance();
    if (!settings || settings->userEmail().isEmpty())
        return {};
    const QString name = settings->userName();
    return name.isEmpty() ? settings->userEmail() : name + QStringLiteral(" · ") + settings->userEmail();
}

bool SettingsPanelState::signedIn()
{
    const AppSettings *settings = AppSettings::instance();
    return settings && !settings->token().isEmpty();
}

QString SettingsPanelState::logoutLabel()
{
    const AppSettings *settings = AppSettings::instance();
    QString who = settings ? settings->userName() : QString();
    if (who.isEmpty() && settings)
        who = settings->userEmail();
    return QStringLiteral("Выйти (") + who + QLatin1Char(')');
}

std::optional<Backend> SettingsPanelState::switchTarget(const QString &id)
{
    // The ids are compared, not the addresses, so a changed bench address does not make the bench
    // a new target. An id found in no choice also gives none.
    if (current().id == id)
        return std::nullopt;
    for (const Backend &choice : choices())
        if (choice.id == id)
            return choice;
    return std::nullopt;
}

QCoro::Task<void> SettingsPanelState::signOut()
{
    // Started before logout() and not awaited, so signing out does not wait for telemetry to be
    // delivered.
    detach(Telemetry::flush(), nullptr, QStringLiteral("telemetry flush at sign-out"));
    if (AppSettings *settings = AppSettings::instance()) {
        // A failing logout() must not stop the function here: the AI log and the account are reset
        // in either case.
        try {
            auto leaving = settings->logout();
            co_await std::move(leaving);
        } catch (...) {
            // Signed out in memory all the same; the store tries the file again.
        }
    }
    AiLog::instance()->reset();
    Account::instance()->reset();
}

QCoro::Task<bool> SettingsPanelState::switchTo(Backend target)
{
    const CoGuard guard(this);
    // The sign-out comes before the new address is stored; the other way round, the old server's
    // token would stand in the settings beside the new server's address.
    if (signedIn()) {
        auto leaving = signOut();
        co_await guard(leaving);
    }
    if (AppSettings *settings = AppSettings::instance()) {
        auto storing = settings->setServerUrl(target.url);
        co_await guard(storing);
    }
    // Read again after the waits rather than assumed, so a token present by now gives false.
    co_return !signedIn();
}

QString SettingsPanelState::normalisedBench(const QString &text)
{
    // Text made only of spaces or slashes ends up empty too and so gives the default address.
    const QString address = withoutTrailingSlashes(text);
    return address.isEmpty() ? AppSettings::defaultBenchUrl() : address;
}

QCoro::Task<SettingsPanelState::BenchApply> SettingsPanelState::applyBench(QString text)
{
    const CoGuard guard(this);
    BenchApply result;
    result.address = normalisedBench(text);
    if (!result.address.startsWith(QLatin1String("http://")) && !result.address.startsWith(QLatin1String("https://"))) {
        result.kind = BenchApply::Refused;
        result.message = QStringLiteral("Адрес должен начинаться с http:// или https://");
        result.address.clear();
        co_return result;
    }
    AppSettings *settings = AppSettings::instance();
    if (!settings)
        co_return result;
    auto storing = settings->setBenchUrl(result.address);
    co_await guard(storing);
    // With production in use, the new bench address has no effect on the current server, so a note
    // is enough. Otherwise the server in use is compared with it, trailing slashes aside: when
    // they differ a move is asked for, and when they match the kind stays Stored.
    if (current().id == QLatin1String("prod")) {
        result.kind = BenchApply::ProductionNote;
        result.message = QStringLiteral("Адрес сохранён — сегмент «Тестовый стенд» будет вести на него");
    } else if (withoutTrailingSlashes(settings->serverUrl()) != result.address) {
        result.kind = BenchApply::MoveServer;
    }
    co_return result;
}

QCoro::Task<bool> SettingsPanelState::moveServer(QString address)
{
    const CoGuard guard(this);
    // The given address is used directly instead of the one from choices(); switchTo() reads only
    // the url of this Backend.
    auto moving = switchTo(Backend{QStringLiteral("bench"), QStringLiteral("Тестовый стенд"), address});
    const bool out = co_await guard(moving);
    co_return out;
}
