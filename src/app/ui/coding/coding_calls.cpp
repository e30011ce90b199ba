/*
 * Answers the coding screen's calls beyond chats and prompts. The has function says no for each
 * operation, and in keeping with that the flow queries give empty or absent values and the
 * matching tasks finish at once without touching the service they are handed. The agent label and
 * the pause differ: they go through the engine choice, the hooks and the stored settings.
 */
#include "ui/coding/coding_calls.h"

#include "core/app_settings.h"
#include "services/agent_runs/agent_tune.h"
#include "services/agents/agent_launch.h"
#include "services/coding/coding_hooks.h"
#include "services/coding/coding_service.h"

namespace CodingCalls {

bool has(Op)
{
    return false;
}

QCoro::Task<void> send(CodingService *, QString)
{
    co_return;
}

QString activityLabel(const CodingService *svc)
{
    // An agent set on the service wins; with none set, or without a service, the label is that of
    // the general engine.
    const QString agent = svc ? svc->tuneAgent() : QString();
    return AgentEngines::label(agent.isEmpty() ? AgentEngines::engine() : agent);
}

std::optional<QJsonObject> flow(const CodingService *)
{
    return std::nullopt;
}
QString flowError(const CodingService *)
{
    return {};
}
QList<QJsonObject> epics(const CodingService *)
{
    return {};
}
std::optional<QJsonObject> currentEpic(const CodingService *)
{
    return std::nullopt;
}
QList<QJsonObject> openQuestions(const CodingService *)
{
    return {};
}
QList<QJsonObject> impactTasks(const CodingService *)
{
    return {};
}
bool checkingImpact(const CodingService *)
{
    return false;
}
QString myBranch(const CodingService *)
{
    return {};
}
QMap<QString, QJsonObject> epicReviews(const CodingService *)
{
    return {};
}

QCoro::Task<void> loadFlow(CodingService *)
{
    co_return;
}
QCoro::Task<void> loadDecided(CodingService *)
{
    co_return;
}
QCoro::Task<void> runCommand(CodingService *, QString, QJsonObject, QString)
{
    co_return;
}
QCoro::Task<void> startAuto(CodingService *, bool)
{
    co_return;
}
QCoro::Task<void> stopAuto(CodingService *)
{
    co_return;
}
QCoro::Task<void> retryStopped(CodingService *)
{
    co_return;
}
QCoro::Task<void> skipStopped(CodingService *)
{
    co_return;
}
void dismissAutoNote(CodingService *) {}
QCoro::Task<void> runImpact(CodingService *)
{
    co_return;
}
QCoro::Task<QJsonObject> requestMerge(CodingService *, QString)
{
    co_return QJsonObject();
}
QCoro::Task<QStringList> pullMain(CodingService *)
{
    co_return QStringList();
}
QCoro::Task<void> acceptIndependentEpic(CodingService *, QString, QJsonObject, QString, QString)
{
    co_return;
}

bool paused(const QString &projectId)
{
    return CodingHooks::developmentPaused(projectId);
}

// The project is taken by value so that it lives in the coroutine's own frame; a reference could
// dangle after the first wait.
QCoro::Task<void> setPaused(Project project, bool paused)
{
    // An installed express build takes the pause over, so the function ends here and the stored
    // setting is left untouched.
    if (auto &express = CodingHooks::express()) {
        auto t = express->setPaused(project, paused);
        co_await std::move(t);
        co_return;
    }
    if (auto *settings = AppSettings::instance()) {
        auto t = settings->setDevelopmentPaused(project.id, paused);
        co_await std::move(t);
    }
    if (paused && has(Op::Auto))
        if (CodingService *main = CodingService::find(project.id)) {
            auto t = stopAuto(main);
            co_await std::move(t);
        }
    // Looked up after the waits, as the service may have come or gone meanwhile. It is notified
    // for pausing and resuming alike.
    if (CodingService *main = CodingService::find(project.id))
        main->notify();
}

void answered(CodingService *, const QString &) {}

} // namespace CodingCalls
