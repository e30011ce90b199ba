#pragma once
// What the rest of the program uses of the settings and notifications: the
// notification centre (project notices, the service's notices and their
// poller, unread counts, what a clicked notice opens), the update checker
// with its notes on what is new, and the developer skills. The subsystem
// fills it in its area's install(); until then no notice is posted or
// polled, nothing is unread, no update is offered and no skills are
// restored.
//
// The subsystem's install() also registers, with no call from here:
// - the self-update clean-up as the start-up step Startup::SelfUpdateLeftovers;
// - the update checker's start as the start-up step Startup::UpdateChecker;
// - its pages and notice overlay in the views port
//   (ui/ports/settings_notices_views.h).
//
// Emits changed() when unread counts, the offered update or anything else
// it answers may have changed. GUI thread only.
#include "core/ports.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

struct ProjectNotice
{
    QString projectId;
    QString projectName;
    QString kind; // "chat", "tasks", "infraErrors", "infraEvents", "wizard", "questions", "coding"
    QString title;
    QString text;
    bool error = false;
    QString link; // the place the notice opens ("coding-chat:" lane "/" chat); empty: its tab
    bool operator==(const ProjectNotice &) const = default;
};

// A notice clicked by the user: what the main window does with it.
struct NoticeHandlers
{
    // Project id and notice kind: open that project's tab at the notice's place.
    std::function<void(const QString &projectId, const QString &kind)> openProject;
    // Project id, lane (empty: the project's main chats) and chat id.
    std::function<void(const QString &projectId, const QString &lane, const QString &chatId)> openChat;
    // Any other link of a notice ("/standup/…").
    std::function<void(const QString &link)> openLink;
};

// An offered update of the program.
struct UpdateOffer
{
    QString version;
    QStringList news;
    // The program was installed by the package manager, which brings the
    // new version.
    bool packaged = false;
    bool operator==(const UpdateOffer &) const = default;
};

class SettingsNotices : public Port
{
    Q_OBJECT
public:
    using Port::Port;

    // Notification centre.
    virtual void post(const ProjectNotice & /*notice*/) {}
    // A notice of kind agents without a project: an agent's setup waits for
    // the user (agent set: a click opens that agent's setup window through
    // the views port) or its sign-in expired (agent empty).
    virtual void postAgent(const QString & /*agent*/, const QString & /*title*/, const QString & /*text*/,
                           bool /*error*/)
    {}
    // What a click on an agent notice opens (the agent's setup window); empty: nothing.
    virtual void setOpenAgent(std::function<void(const QString &agent)> /*open*/) {}
    // A wizard notice of a project whose service work ended.
    virtual void announceWizard(const QString & /*projectId*/, const QString & /*projectName*/,
                                const QString & /*text*/)
    {}
    // The tab (and section) the user now sees in a project.
    virtual void setTab(const QString & /*projectId*/, const QString & /*title*/, const QString & /*section*/) {}
    // The project whose screen is visible now ("" for the projects list).
    virtual void setActiveProject(const QString & /*projectId*/) {}
    // Installs (or, with empty handlers, removes) the main window's handlers.
    virtual void setHandlers(const NoticeHandlers & /*handlers*/) {}
    // The poller of the service's notices, and a poll now.
    virtual void startServerNotices() {}
    virtual void stopServerNotices() {}
    virtual void refreshServerNotices() {}
    // Unread notices of a project, of one of its tabs or sections, and
    // unread entries of the history.
    virtual int unread(const QString & /*projectId*/) const { return 0; }
    virtual int unreadOnTab(const QString & /*projectId*/, const QString & /*tabTitle*/) const { return 0; }
    virtual int unreadOnSection(const QString & /*projectId*/, const QString & /*section*/) const { return 0; }
    virtual int unreadHistory() const { return 0; }
    // Clears a project's unread counter of one kind ("tasks", "infraErrors", ...).
    virtual void clearKind(const QString & /*projectId*/, const QString & /*kind*/) {}

    // Update check. The update the checker offers, if any.
    virtual std::optional<UpdateOffer> offer() const { return std::nullopt; }
    // Changelog lines of a version; none when there is no entry.
    virtual std::optional<QStringList> whatsNew(const QString & /*version*/) const { return std::nullopt; }

    // Developer skills: restores the account's skills on a new computer.
    virtual void hydrateNewMachine() {}
};
