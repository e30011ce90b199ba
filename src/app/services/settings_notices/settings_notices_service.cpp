/*
 * Answers the notification part of the port by passing its calls to Notices, ServerNotices and
 * StandupCalls. Whatever needs the notification centre goes through centre(), which also ties the
 * centre's changed() to the port's own signal. Notice kinds cross the port as text and are turned
 * into NoticeKind here, and back into names for the tab opener.
 */
#include "services/settings_notices/settings_notices_service.h"

#include "core/async.h"
#include "services/notices/notices.h"
#include "services/notices/server_notices.h"
#include "services/notices/standup_calls.h"

#include <QDebug>

SettingsNoticesService::SettingsNoticesService(QObject *parent) : SettingsNotices(parent) {}

Notices *SettingsNoticesService::centre() const
{
    // Made on first use, once the settings store is open; a centre made
    // again (tests) is followed too.
    Notices *notices = Notices::instance();
    // The connection is made once per centre; connecting on each call would repeat the port's
    // changed() for a single change. The QPointer turns null when a centre is destroyed, so its
    // successor is followed even at the same address.
    if (_followed != notices) {
        _followed = notices;
        // The const getters, such as unread(), come through here too, while connect() needs a
        // non-const receiver.
        auto *self = const_cast<SettingsNoticesService *>(this);
        connect(notices, &Notices::changed, self, &SettingsNotices::changed);
    }
    return notices;
}

void SettingsNoticesService::postAgent(const QString &agent, const QString &title, const QString &text, bool error)
{
    centre()->postAgent(agent, title, text, error);
}

void SettingsNoticesService::setOpenAgent(std::function<void(const QString &agent)> open)
{
    centre()->setOnOpenAgent(std::move(open));
}

void SettingsNoticesService::post(const ProjectNotice &notice)
{
    const auto kind = NoticeKinds::fromName(notice.kind);
    // An unknown kind drops the whole notice; the warning is its trace.
    if (!kind) {
        qWarning() << "notice of an unknown kind dropped:" << notice.kind;
        return;
    }
    centre()->post(notice.projectId, notice.projectName, *kind, notice.title, notice.text, notice.error, notice.link);
}

void SettingsNoticesService::announceWizard(const QString &projectId, const QString &projectName, const QString &text)
{
    // The text goes where post() passes a notice's title.
    centre()->post(projectId, projectName, NoticeKind::wizard, text);
}

void SettingsNoticesService::setTab(const QString &projectId, const QString &title, const QString &section)
{
    centre()->setTab(projectId, title, section);
}

void SettingsNoticesService::setActiveProject(const QString &projectId)
{
    centre()->setActiveProject(projectId);
}

void SettingsNoticesService::setHandlers(const NoticeHandlers &handlers)
{
    Notices *notices = centre();
    // The tab opener stays once installed: its owner's handler does nothing
    // after the owner has gone.
    if (handlers.openProject) {
        // The handler is captured by value, since the lambda outlives the `handlers` reference.
        notices->setOnOpenTab([open = handlers.openProject](const QString &project, NoticeKind kind) {
            open(project, NoticeKinds::name(kind));
        });
        StandupCalls::instance()->setHandler(&openStandupCall);
    } else {
        StandupCalls::instance()->setHandler({});
    }
    // Unlike the tab opener, an empty chat or link handler does replace the earlier one.
    if (handlers.openChat)
        notices->setOnOpenCodingChat(handlers.openChat);
    else
        notices->setOnOpenCodingChat({});
    notices->setOnOpenLink(handlers.openLink);
}

void SettingsNoticesService::startServerNotices()
{
    // Called for its side effect: the centre is followed before service notices start to arrive.
    centre();
    ServerNotices::instance()->start();
}

void SettingsNoticesService::stopServerNotices()
{
    ServerNotices::instance()->stop();
}

void SettingsNoticesService::refreshServerNotices()
{
    detach(ServerNotices::instance()->refresh(), nullptr, QStringLiteral("service notices"));
}

int SettingsNoticesService::unread(const QString &projectId) const
{
    return centre()->unread(projectId);
}

int SettingsNoticesService::unreadOnTab(const QString &projectId, const QString &tabTitle) const
{
    return centre()->unreadOnTab(projectId, tabTitle);
}

int SettingsNoticesService::unreadOnSection(const QString &projectId, const QString &section) const
{
    return centre()->unreadOnSection(projectId, section);
}

int SettingsNoticesService::unreadHistory() const
{
    return centre()->unreadHistory();
}

void SettingsNoticesService::clearKind(const QString &projectId, const QString &kind)
{
    // An unknown kind is ignored without the warning that post() gives.
    if (const std::optional<NoticeKind> known = NoticeKinds::fromName(kind))
        centre()->clearKind(projectId, *known);
}
