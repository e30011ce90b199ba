/*
 * A repeating timer fetches the account's notifications and passes them first to StandupCalls and
 * then to Notices, which skips those it already has. start() also installs the hook that
 * Notices::readAll() uses to mark everything read on the service.
 */
#include "services/notices/server_notices.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/open_projects.h"
#include "core/test_resets.h"
#include "services/api/nolva_api_account.h"
#include "services/notices/notices.h"
#include "services/notices/standup_calls.h"

#include <QDebug>

namespace {
ServerNotices *gInstance = nullptr;

std::optional<std::pair<QString, QString>> openOrKnown(const QString &key)
{
    if (const auto project = OpenProjects::instance()->find(key))
        return std::make_pair(project->id, project->name);
    return std::nullopt;
}
} // namespace

ServerNotices *ServerNotices::instance()
{
    if (!gInstance) {
        gInstance = new ServerNotices();
        TestResets::add(QStringLiteral("ServerNotices"), &ServerNotices::resetForTests);
    }
    return gInstance;
}

void ServerNotices::resetForTests()
{
    delete gInstance;
    gInstance = nullptr;
}

void ServerNotices::start()
{
    Notices::instance()->setOnReadServer([] {
        // The inner lambda captures nothing, so its coroutine can go on after the lambda object is
        // gone.
        auto markRead = []() -> QCoro::Task<void> {
            auto call = NolvaApi::readNotifications();
            co_await std::move(call);
        };
        detach(markRead(), nullptr, QStringLiteral("notices read on the service"));
    });
    // Drops an earlier timer, so a second start() does not leave two of them polling.
    stop();
    _timer = new ClockTimer(this);
    _timer->setInterval(interval);
    connect(_timer, &ClockTimer::timeout, this, [this] { detach(refresh(), this, QStringLiteral("service notices")); });
    _timer->start();
    // The timer first fires after a full interval, so one fetch is made right away.
    detach(refresh(), this, QStringLiteral("service notices"));
}

void ServerNotices::stop()
{
    if (_timer) {
        _timer->stop();
        _timer->deleteLater();
        _timer = nullptr;
    }
}

bool ServerNotices::running() const
{
    return _timer && _timer->isActive();
}

QCoro::Task<void> ServerNotices::refresh()
{
    // A tick that comes while a fetch is still waiting does nothing, so answers never overlap.
    if (_busy)
        co_return;
    const CoGuard guard(this);
    _busy = true;
    try {
        auto fetch = NolvaApi::notifications();
        const QList<QJsonObject> items = co_await guard(fetch);
        StandupCalls::instance()->check(items);
        Notices::instance()->mergeServer(items, &openOrKnown);
    } catch (const ContextGone &) {
        // Returns before the last line, because that one writes to this object, which no longer
        // exists here.
        co_return;
    } catch (...) {
        // The next tick tries again.
    }
    _busy = false;
}
