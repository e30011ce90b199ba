#pragma once
// What the coding chats ask of the areas built after them: one narrow
// interface per neighbour, each installed by its area (ProjectHook, with
// its own changed() signal). With nothing installed: no chat is an express
// chat's build, no action card is reported, the pause is the stored setting
// alone. The reviews and the agent setup come through their ports
// (services/ports/reviews.h, services/ports/agent_setup.h).
#include "models/project.h"
#include "services/agent_runs/agent_resume.h"
#include "services/agent_runs/agent_tune.h"
#include "services/api/error_text.h"
#include "services/project_events/project_hooks.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

struct CodingChat;

// The express build of a project, as the coding chats meet it.
class CodingExpress
{
public:
    virtual ~CodingExpress();
    // Development of the project is paused (also while a pause is applied).
    virtual bool paused(const QString &projectId) const = 0;
    // Applies a pause or its end: stores it, and when pausing stops the
    // build, the lanes and continuous development.
    virtual QCoro::Task<void> setPaused(Project project, bool paused) = 0;
    // A turn of a build chat ended (Codex, or Claude Code given helper ticks).
    virtual void turnDone(const QString &projectId, const CodingChat &chat, const QString &lane) = 0;
    // The build gives every tick itself (its express chats).
    virtual bool usesHelperTicks(const QString &projectId) const = 0;
    // The build's version number, 0 before one is known.
    virtual int version(const QString &projectId) const = 0;
    // The checkpoint of a retry of this lane's turn ("" lane: the main agent).
    virtual QJsonObject retryCheckpoint(const QString &projectId, const QString &lane) const = 0;
    // Publishes an action card for the service; resolves an open one.
    virtual void reportAction(const QString &projectId, const QString &source, const QString &title,
                              const QString &command, const QString &detail, int version, const QJsonObject &checkpoint)
        = 0;
    virtual void resolveAction(const QString &projectId, const QString &source) = 0;
    // Whether the express permissions are granted in a folder.
    virtual bool permissionsGranted(const QString &folder) const = 0;
    // The build's limit checkpoint of a lane; {} outside planning and building.
    virtual QJsonObject limitCheckpoint(const QString &projectId, const QString &lane) const = 0;
    // Vets an express continuation (and may restart a stopped build).
    virtual QCoro::Task<ResumeDelivery> prepareLimitContinuation(ContinuationPtr continuation) = 0;
    // The agent tune of the build.
    virtual AgentTune agentTune(const QString &projectId) const = 0;
    // Resumes a build after the agent's sign-in was restored.
    virtual QCoro::Task<void> resume(Project project, int version) = 0;
};

namespace CodingHooks {
ProjectHook<CodingExpress> &express();

// The pause switch of a project's development: the build's, else the stored
// flag alone, which also stops continuous development.
QCoro::Task<void> setPaused(Project project, bool paused);

// How a failure caught around agent or service work is worded: an agent
// that did not start or is missing by its own texts.
ErrorTextForm failureWording();

// The pause: the build's answer, else the stored setting.
bool developmentPaused(const QString &projectId);

void resetForTests();
} // namespace CodingHooks
