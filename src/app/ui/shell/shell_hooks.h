#pragma once
// What the main window, the projects list and the side panel need of the
// notification centre, the coding chats, the update checker, the stand-ups,
// the agent setup and the settings screens. Those subsystems fill the slots
// they own; an empty slot means the feature is not there (no badge, no
// poller, an empty panel). Fillers call changed() when what they report
// changes so the shell redraws.
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

// A notice clicked by the user: what the main window does with it.
struct NoticeHandlers
{
    // Project id and notice kind: open that project's tab at the notice's place.
    std::function<void(const QString &projectId, const QString &kind)> openProject;
    // Project id, lane (empty: the project's main chats) and chat id.
    std::function<void(const QString &projectId, const QString &lane, const QString &chatId)> openChat;
};

// An offered update of the program.
struct UpdateOffer
{
    QString version;
    QStringList news;
};

class ShellHooks : public QObject
{
    Q_OBJECT
public:
    static ShellHooks *instance();
    static void resetForTests();

    // ---- Notification centre ----
    // Installs (or, with empty handlers, removes) the main window's handlers.
    std::function<void(const NoticeHandlers &)> installNoticeHandlers;
    // The project whose screen is visible now ("" for the projects list).
    std::function<void(const QString &projectId)> setActiveProject;
    // The service notifications poller and its refresh.
    std::function<void()> startServerNotices;
    std::function<void()> stopServerNotices;
    std::function<void()> refreshServerNotices;
    // Unread notices of a project, and unread entries of the history.
    std::function<int(const QString &projectId)> unreadNotices;
    std::function<int()> unreadHistory;

    // ---- Coding chats ----
    std::function<int(const QString &projectId)> unreadChats;
    // Opens a chat in the project's coding service.
    std::function<QCoro::Task<void>(QString projectId, QString lane, QString chatId)> openChat;

    // ---- Pages of other subsystems ----
    std::function<QWidget *()> settingsPage; // the settings screen
    std::function<QWidget *()> noticesPage;  // the notifications list
    std::function<QWidget *()> aiLogPage;    // the AI log view
    std::function<QWidget *()> standupsPage; // the stand-ups of teams

    // ---- Start of a session of the main window and of the projects list ----
    std::function<void()> hydrateDeveloperSkills;
    std::function<void()> flushExpressActions;
    // Reported when an agent's setup waits for the user ("" when none).
    std::function<QString()> agentAttention;
    // The update the checker offers, if any.
    std::function<std::optional<UpdateOffer>()> updateOffer;
    // Changelog lines of a version; none when there is no entry.
    std::function<std::optional<QStringList>(const QString &version)> whatsNew;

    // Unread count of a project's tab and card: chats plus notices.
    int unreadFor(const QString &projectId) const;

public Q_SLOTS:
    // Fillers call this when their counts, offers or attention change.
    void ping() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();
};
