/*
 * Joins the express build and the coding chats in both directions by forwarding calls. One adapter
 * presents a coding service as the build's agent; the other answers the chats' questions from the
 * build of a project id. Neither keeps build or chat state of its own. The agent side holds its
 * service weakly and answers with neutral values once it is gone. The build side looks the build
 * up at each call, and its queries fall back to a default when there is none.
 */
#include "services/express_coding/express_coding_bridge.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "services/ai_routing/ai_routing.h"
#include "services/coding/coding_chat.h"
#include "services/coding/coding_service.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"

#include <stdexcept>

namespace {

// Copies id, title and kind, so the build holds no pointer into the service's chat list.
ExpressAgent::Chat chatOf(const CodingChat &chat)
{
    return {chat.id, chat.title, chat.kind};
}

} // namespace

// ---- The coding service as the build's agent ----

CodingExpressAgent::CodingExpressAgent(CodingService *service) : ExpressAgent(service), _service(service)
{
    // A change of the service is passed on as the agent's own signal, so listeners of the agent
    // need not know the service.
    connect(service, &CodingService::changed, this, &ExpressAgent::changed);
}

// Gives one adapter per service: an existing one is found among the service's direct children,
// otherwise a new one is made. Asking twice for a service therefore returns the same object and
// does not connect its signal twice. A null service gives null.
CodingExpressAgent *CodingExpressAgent::of(CodingService *service)
{
    if (!service)
        return nullptr;
    if (auto *agent = service->findChild<CodingExpressAgent *>(QString(), Qt::FindDirectChildrenOnly))
        return agent;
    return new CodingExpressAgent(service);
}

QCoro::Task<void> CodingExpressAgent::load()
{
    // The coroutine works on its own local pointer, not on the member. A closed service makes this
    // and the other void operations complete without doing anything.
    QPointer<CodingService> service = _service;
    if (!service)
        co_return;
    auto loading = service->load();
    co_await std::move(loading);
}

QList<ExpressAgent::Chat> CodingExpressAgent::chats() const
{
    QList<Chat> out;
    if (_service)
        for (const ChatPtr &chat : _service->chats())
            out << chatOf(*chat);
    return out;
}

QCoro::Task<ExpressAgent::Chat> CodingExpressAgent::newChat(QString title, QString kind)
{
    QPointer<CodingService> service = _service;
    // A chat has to be returned, so a closed service is an error here and not a quiet return.
    if (!service)
        throw std::runtime_error("Чаты агента этого проекта закрыты");
    auto making = service->newChat(QString(), kind, title);
    const ChatPtr chat = co_await std::move(making);
    co_return chatOf(*chat);
}

QCoro::Task<void> CodingExpressAgent::switchTo(QString chatId)
{
    QPointer<CodingService> service = _service;
    if (!service)
        co_return;
    const ChatPtr chat = service->chatById(chatId);
    // An id the service does not know leaves its current chat as it is, with no error to the
    // caller.
    if (!chat)
        co_return;
    auto switching = service->switchTo(chat);
    co_await std::move(switching);
}

QCoro::Task<void> CodingExpressAgent::send(QString text, QString label, QString reason, std::function<void()> delivered)
{
    QPointer<CodingService> service = _service;
    if (!service)
        co_return;
    SendOptions options;
    options.label = label;
    // An empty reason leaves wakeReason unset. A rotation sends one, while a wake names the signal
    // or the timer.
    if (!reason.isEmpty())
        options.wakeReason = reason;
    options.onDelivered = std::move(delivered);
    auto sending = service->send(text, std::move(options));
    co_await std::move(sending);
}

QCoro::Task<void> CodingExpressAgent::stop(bool fresh)
{
    QPointer<CodingService> service = _service;
    if (!service)
        co_return;
    auto stopping = service->stop(fresh);
    co_await std::move(stopping);
}

QCoro::Task<void> CodingExpressAgent::interrupt()
{
    QPointer<CodingService> service = _service;
    if (!service)
        co_return;
    auto interrupting = service->interrupt();
    co_await std::move(interrupting);
}

bool CodingExpressAgent::busy() const
{
    return _service && _service->busy();
}

bool CodingExpressAgent::hasLiveSession() const
{
    return _service && _service->hasLiveSession();
}

std::optional<ExpressAgent::Chat> CodingExpressAgent::sessionChat() const
{
    // The chat counts only while the session is live. Otherwise the tick gets an empty chat id,
    // and a turn-end signal does not match it.
    if (!_service || !_service->hasLiveSession())
        return std::nullopt;
    if (const ChatPtr chat = _service->sessionChat())
        return chatOf(*chat);
    return std::nullopt;
}

QDateTime CodingExpressAgent::lastActivity() const
{
    // An invalid time makes the tick use its own last activity instead.
    return _service ? _service->lastActivity() : QDateTime();
}

qint64 CodingExpressAgent::usageTokens() const
{
    // A closed service counts as having used no tokens.
    return _service ? _service->usageTokens() : 0;
}

bool CodingExpressAgent::halted() const
{
    return _service && _service->halted();
}

QString CodingExpressAgent::limitNote() const
{
    return _service ? _service->limitNote() : QString();
}

QString CodingExpressAgent::limitAgent() const
{
    // The agent is named only while a limit note stands, so callers cannot pick up a name without
    // a limit.
    return _service && !_service->limitNote().isEmpty() ? _service->limitAgent() : QString();
}

std::optional<qint64> CodingExpressAgent::sessionPid() const
{
    return _service ? _service->sessionPid() : std::nullopt;
}

void CodingExpressAgent::stopAuto()
{
    if (_service)
        _service->stopAuto();
}

QCoro::Task<void> CodingExpressAgent::ensureSkills(QString folder)
{
    // The install is called on the class, not on the object, so it also runs when the service is
    // gone, then with an empty project id.
    const QString projectId = _service ? _service->project().id : QString();
    auto installing = CodingService::ensureSkills(folder, projectId);
    co_await std::move(installing);
}

QString CodingExpressAgent::notice() const
{
    return _service ? _service->notice() : QString();
}

std::optional<QDateTime> CodingExpressAgent::retryAfter() const
{
    return _service ? _service->retryAfter() : std::nullopt;
}

QString CodingExpressAgent::loginExpiredAgent() const
{
    // The agent is named only while the service reports an expired sign-in; an empty result means
    // there is none.
    if (!_service || _service->loginExpired().isEmpty())
        return {};
    return _service->loginAgent();
}

bool CodingExpressAgent::stoppedByHand() const
{
    return _service && _service->stoppedByHand();
}

bool CodingExpressAgent::tickedByHelper() const
{
    return _service && _service->tickedByHelper();
}

bool CodingExpressAgent::canResumeExpressContext() const
{
    return _service && _service->canResumeExpressContext();
}

bool CodingExpressAgent::asking() const
{
    // Either an open permission request or unanswered questions count as asking.
    return _service && (_service->permission().has_value() || _service->pendingQuestions().has_value());
}

void CodingExpressAgent::clearHalt()
{
    if (_service)
        _service->clearHalt();
}

void CodingExpressAgent::clearLimit()
{
    if (_service)
        _service->clearLimit();
}

void CodingExpressAgent::logTickPhase(const QString &phase, const QString &detail,
                                      std::optional<std::chrono::milliseconds> elapsed)
{
    if (_service)
        _service->logTickPhase(phase, detail, elapsed);
}

void CodingExpressAgent::logTickChecks(const QJsonObject &status)
{
    if (_service)
        _service->logTickChecks(status);
}

void CodingExpressAgent::setLane(const QString &title, const QString &folder)
{
    // The caller does not wait: the lane is set by a detached task tied to the service, so it may
    // not be in effect when this returns.
    if (_service)
        detach(_service->setLane(title, folder), _service, QStringLiteral("express lane"));
}

void CodingExpressAgent::reportExpressAction(const QString &title, const QString &command, const QString &detail)
{
    if (_service)
        _service->reportExpressAction(title, command, detail);
}

// ---- The build as the coding chats meet it ----

bool ExpressBuildForCoding::paused(const QString &projectId) const
{
    // A build that exists decides for itself. Without one the stored setting answers, and without
    // settings the project counts as not paused.
    if (const ExpressBuild *build = ExpressBuild::find(projectId))
        return build->paused();
    AppSettings *settings = AppSettings::instance();
    return settings && settings->developmentPaused(projectId);
}

// The build has no operation that applies a pause to a running build yet:
// the stored flag alone, which also stops continuous development.
QCoro::Task<void> ExpressBuildForCoding::setPaused(Project project, bool paused)
{
    // Uses of() where the queries use find(): the result is called without a null test, because a
    // pause must also reach a project whose build is not there yet.
    ExpressBuild *build = ExpressBuild::of(project);
    auto pausing = build->setPaused(paused);
    co_await std::move(pausing);
}

void ExpressBuildForCoding::turnDone(const QString &projectId, const CodingChat &chat, const QString &lane)
{
    // Passes on only the chat id and lane; the build's ticks decide whether the turn matters. A
    // project without a build ignores it.
    if (ExpressBuild *build = ExpressBuild::find(projectId))
        build->codexTurnDone(chat.id, lane);
}

bool ExpressBuildForCoding::usesHelperTicks(const QString &projectId) const
{
    const ExpressBuild *build = ExpressBuild::find(projectId);
    return build && build->usesHelperTicks();
}

int ExpressBuildForCoding::version(const QString &projectId) const
{
    const ExpressBuild *build = ExpressBuild::find(projectId);
    // 0 stands for no build, and resume() below does nothing for a version of 0 or less.
    return build ? build->number() : 0;
}

QJsonObject ExpressBuildForCoding::retryCheckpoint(const QString &projectId, const QString &lane) const
{
    const ExpressBuild *build = ExpressBuild::find(projectId);
    return build ? build->retryCheckpoint(lane) : QJsonObject();
}

void ExpressBuildForCoding::reportAction(const QString &projectId, const QString &source, const QString &title,
                                         const QString &command, const QString &detail, int version,
                                         const QJsonObject &checkpoint)
{
    // The project is taken from the build, then from the main coding service. If neither knows it,
    // a project with just the id is used, so the action is still reported.
    Project project;
    if (const ExpressBuild *build = ExpressBuild::find(projectId))
        project = build->project();
    else if (const CodingService *main = CodingService::find(projectId))
        project = main->project();
    else
        project.id = projectId;
    // The argument order changes here: the title comes before the command in this method but after
    // the detail in report(). These are all strings, so a mix-up would compile.
    ExpressActions::instance()->report(project, source, command, detail, title, version, checkpoint);
}

void ExpressBuildForCoding::resolveAction(const QString &projectId, const QString &source)
{
    ExpressActions::instance()->resolve(projectId, source);
}

bool ExpressBuildForCoding::permissionsGranted(const QString &folder) const
{
    return ExpressBuild::permissionsGranted(folder);
}

QJsonObject ExpressBuildForCoding::limitCheckpoint(const QString &projectId, const QString &lane) const
{
    const ExpressBuild *build = ExpressBuild::find(projectId);
    return build ? build->limitCheckpoint(lane) : QJsonObject();
}

// The build of the continuation's project vets it; a project the coding
// chats do not know has no build to continue.
QCoro::Task<ResumeDelivery> ExpressBuildForCoding::prepareLimitContinuation(ContinuationPtr continuation)
{
    // With no continuation, or for an unknown project, the answer is gone; otherwise the build's
    // own verdict is returned.
    if (!continuation)
        co_return ResumeDelivery::gone;
    ExpressBuild *build = ExpressBuild::find(continuation->project);
    if (!build) {
        // A project may have coding chats but no build yet. The build is then obtained from the
        // main service's project, so that it can give the verdict.
        const CodingService *main = CodingService::find(continuation->project);
        if (!main)
            co_return ResumeDelivery::gone;
        build = ExpressBuild::of(main->project());
    }
    auto vetting = build->prepareLimitContinuation(continuation);
    co_return co_await std::move(vetting);
}

AgentTune ExpressBuildForCoding::agentTune(const QString &projectId) const
{
    // An existing build answers with its own tune; otherwise one is made from the agent routed for
    // "express_build".
    if (const ExpressBuild *build = ExpressBuild::find(projectId))
        return build->agentTune();
    return AgentTune::of(QStringLiteral("express_build"), AiRouting::agentFor(QStringLiteral("express_build")));
}

// After a sign-in the build continues the version it was building.
QCoro::Task<void> ExpressBuildForCoding::resume(Project project, int version)
{
    // Tested before of() is called, so a missing version number does not bring a build into being.
    if (version <= 0)
        co_return;
    ExpressBuild *build = ExpressBuild::of(project);
    auto resuming = build->resume(version);
    co_await std::move(resuming);
}
