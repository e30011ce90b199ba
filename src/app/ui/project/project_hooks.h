#pragma once
// Narrow hooks through which the project screen reaches services that live in
// other parts of the program (notification centre, account, busy lists, folder
// synchronisation, coding chats, meetings). Each part fills its own hooks when
// it starts; an empty hook does nothing.
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

struct ProjectNotice
{
    QString projectId;
    QString projectName;
    QString kind; // "chat", "tasks", "infraErrors", "infraEvents", "wizard", "questions"
    QString title;
    QString text;
    bool error = false;
    bool operator==(const ProjectNotice &) const = default;
};

// State of a project's quiet folder synchronisation as the "Файлы" tab shows it.
struct SyncAlert
{
    enum Kind { None, Offline, Failed } kind = None;
    QString error;
};

class ProjectHooks : public QObject
{
    Q_OBJECT
public:
    static ProjectHooks *instance();
    // Drops every hook (tests).
    static void resetForTests();

    // Notification centre.
    std::function<void(const ProjectNotice &)> postNotice;
    std::function<void(const QString &projectId, const QString &title, const QString &section)> setNoticeTab;
    std::function<void()> refreshServerNotices;
    std::function<int(const QString &projectId, const QString &tabTitle)> unreadOnTab;
    std::function<int(const QString &projectId, const QString &section)> unreadOnSection;

    // Account: whether the signed-in account is a platform administrator.
    std::function<bool()> platformAdmin;

    // Per-project services, called when a project screen starts and ends.
    std::function<void(const QString &projectId, const QString &slug, const QString &name)> watchProject;
    std::function<void(const QString &projectId)> unwatchProject;
    // Closes the prototype viewer when it serves this project. The project's
    // coding turns are not stopped with its screen: closing a tab promises
    // that the work goes on.
    std::function<void(const QString &projectId)> closePrototypeViewer;

    // Reactions to live events.
    std::function<void(const QString &projectId)> refreshBusy;
    std::function<void(const QString &projectId)> pokeSync;
    std::function<void(const QString &projectId)> refreshCodingFlow;
    std::function<void(const QString &projectId, const QString &folder)> syncDocs;
    std::function<void(const QString &type, const QJsonObject &frame)> conferenceSignal;

    // Tab activity.
    std::function<QString(const QString &projectId, const QString &tabTitle)> tabWork;
    std::function<SyncAlert(const QString &projectId)> syncAlert;
    std::function<int(const QString &projectId)> codingUnread;
    std::function<QString(const QString &projectId)> codingStatus;

Q_SIGNALS:
    // The account's flags changed.
    void accountChanged();
    // Any source of tab activity changed (services connect their change
    // signals here).
    void activityChanged();

private:
    ProjectHooks() = default;
};
