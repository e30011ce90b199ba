#pragma once
// What the coding-chat tests share: a session that emits the events the test
// gives it and records what it is told, a project bound to a temporary git
// folder, and a recorder of the notices the service posts.
#include "core/app_settings.h"
#include "core/project_paths.h"
#include "models/project.h"
#include "services/agents/agent_session.h"
#include "services/coding/coding_service.h"
#include "services/ports/settings_notices.h"
#include "services/project_events/project_hooks.h"
#include "support/await.h"
#include "support/install_port.h"
#include "support/spin.h"

#include <QDir>
#include <QList>
#include <QTemporaryDir>

#include <memory>

// An agent session without a program: the test plays its events.
class ScriptedSession : public AgentSession
{
public:
    struct Answer
    {
        QString requestId;
        bool allow = false;
        QString denyMessage;
        std::optional<QJsonObject> input;
    };

    explicit ScriptedSession(QString folder = {}, QObject *parent = nullptr) : AgentSession(std::move(folder), parent)
    {}

    QCoro::Task<void> start() override
    {
        ++starts;
        _alive = true;
        co_return;
    }
    QCoro::Task<void> send(QString text) override
    {
        sent << text;
        co_return;
    }
    QCoro::Task<void> interrupt() override
    {
        ++interrupts;
        co_return;
    }
    void respondPermission(const AgentPermissionRequest &request, bool allow, const QString &denyMessage = {},
                           std::optional<QJsonObject> updatedInput = std::nullopt) override
    {
        answers << Answer{request.requestId, allow, denyMessage, std::move(updatedInput)};
    }
    QCoro::Task<void> stop() override
    {
        ++stops;
        _alive = false;
        co_return;
    }
    bool alive() const override { return _alive; }
    std::optional<qint64> pid() const override { return std::nullopt; }
    QString logSource() const override { return QStringLiteral("Scripted"); }

    // Emits the events in order (queued, as a real session does) and lets
    // the event loop deliver them.
    void play(const QList<AgentEvent> &events)
    {
        for (const AgentEvent &e : events)
            emitEvent(e);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    QStringList sent;
    QList<Answer> answers;
    int starts = 0;
    int stops = 0;
    int interrupts = 0;

private:
    bool _alive = true;
};

// The notices a service posts.
class NoticeRecorder : public SettingsNotices
{
public:
    void post(const ProjectNotice &notice) override { posted << notice; }
    void setTab(const QString &, const QString &, const QString &) override {}
    void refreshServerNotices() override {}
    int unreadOnTab(const QString &, const QString &) const override { return 0; }
    int unreadOnSection(const QString &, const QString &) const override { return 0; }
    QList<ProjectNotice> posted;
};

inline Project testProject(const QString &id = QStringLiteral("p1"))
{
    Project p;
    p.id = id;
    p.slug = id + QStringLiteral("-slug");
    p.name = QStringLiteral("Проект ") + id;
    return p;
}

// A folder that is a git work tree in the git sense (".git" exists) bound to
// the project in the settings; chats live in its ".nolva/chats".
inline QString bindFolder(const QTemporaryDir &tmp, const QString &projectId, const QString &name = {})
{
    const QString folder = tmp.path() + QStringLiteral("/") + (name.isEmpty() ? projectId : name);
    QDir().mkpath(folder + QStringLiteral("/.git"));
    awaitTask(AppSettings::instance()->setSyncDir(projectId, folder));
    return folder;
}
