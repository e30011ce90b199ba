// Usage limits of a service's agent: the limit note, its reset time and the
// continuation that carries the chat on once the limit has reset.
#include "services/coding/coding_service.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "services/agents/agent_launch.h"
#include "services/agents/codex_session.h"
#include "services/agents/terminal_agent_session.h"
#include "services/api/nolva_api_projects.h"
#include "services/coding/coding_hooks.h"
#include "services/coding/coding_limits.h"
#include "services/ports/agent_setup.h"

namespace {

constexpr qint64 pollerAgeSecs = 12 * 60;

// The local agent of an engine id: "claude", "codex", "kimi"; empty for none.
QString localAgentOf(const QString &engine)
{
    if (engine == QLatin1String("codex") || engine == QLatin1String("kimi"))
        return engine;
    if (engine == QLatin1String("claude") || engine == QLatin1String("claude-server"))
        return QStringLiteral("claude");
    return {};
}

QString localLabel(const QString &agent)
{
    if (agent == QLatin1String("codex"))
        return QStringLiteral("Codex");
    if (agent == QLatin1String("kimi"))
        return QStringLiteral("Kimi");
    return QStringLiteral("Claude Code");
}

// The latest reset of a window used up to 100 % that lies ahead, from a
// poller that read less than 12 minutes ago.
std::optional<QDateTime> pollerReset(const QString &agent, const QDateTime &now)
{
    const AgentSetupPort *setup = Ports::get<AgentSetupPort>();
    if (!setup)
        return std::nullopt;
    const std::optional<UsageReading> usage = setup->usage(agent);
    if (!usage || !usage->updated.isValid() || usage->updated.secsTo(now) >= pollerAgeSecs)
        return std::nullopt;
    std::optional<QDateTime> latest;
    for (const UsageWindow &w : usage->windows) {
        if (w.percent != 100)
            continue;
        QDateTime at = QDateTime::fromString(w.resetsAt, Qt::ISODateWithMs);
        if (!at.isValid()) {
            const std::optional<QDateTime> read = agentLimitReset(QStringLiteral("resets ") + w.resetText, now);
            if (read)
                at = *read;
        }
        if (at.isValid() && at > now && (!latest || at > *latest))
            latest = at;
    }
    return latest;
}

QString engineNow()
{
    return CodingService::codingEngine();
}

} // namespace

QString CodingService::codingEngine()
{
    if (AgentEngines::viaRemote())
        return QStringLiteral("remote");
    if (AgentEngines::viaKimi())
        return QStringLiteral("kimi");
    if (AgentEngines::viaCodex())
        return QStringLiteral("codex");
    if (AgentEngines::viaCli())
        return QStringLiteral("cli");
    if (AgentEngines::viaServer())
        return QStringLiteral("claude-server");
    return QStringLiteral("claude");
}

void CodingService::onLimit(const QString &text)
{
    if (!_limitNote.isEmpty())
        return;
    _limitNote = CodingLimits::limitText(text);
    const QString local = _tune ? localAgentOf(_tune->agent()) : QString();
    _limitAgent = localLabel(local);
    _retryAfter = limitResetOf(text);
    if (_sessionChat) {
        scheduleContinuation(_sessionChat, text);
        if (_sessionChat->isExpress())
            reportExpressAction(QStringLiteral("Лимит ") + _limitAgent, QStringLiteral("Повторить"), _limitNote);
    }
    const QString who
        = isLane() ? QStringLiteral("Помощник «") + _laneTitle + QStringLiteral("»") : QStringLiteral("Агент");
    const ContinuationPtr held
        = _sessionChat ? AgentResume::instance()->forChat(_project.id, _lane, _sessionChat->id) : ContinuationPtr();
    const QString tail = held ? QStringLiteral(". ") + held->countdown(Clock::instance()->now())
                              : QStringLiteral(". Напишите ему, когда продолжать.");
    postNotice(who + QStringLiteral(" упёрся в лимит ") + _limitAgent, _limitNote + tail, true);
    notify();
}

void CodingService::clearLimit()
{
    if (_limitNote.isEmpty() && !_retryAfter)
        return;
    _limitNote.clear();
    _retryAfter.reset();
    notify();
}

std::optional<QDateTime> CodingService::limitResetOf(const QString &text) const
{
    return agentLimitReset(text, Clock::instance()->now());
}

QList<QMap<QString, QString>> CodingService::openSubagents() const
{
    if (auto *codex = qobject_cast<CodexAgentSession *>(_session.data()))
        return codex->collaborators();
    if (auto *terminal = qobject_cast<TerminalAgentSession *>(_session.data()))
        return terminal->subagents().interruptedForJob();
    return {};
}

void CodingService::scheduleContinuation(const ChatPtr &chat, const QString &text)
{
    AgentResume *resume = AgentResume::instance();
    if (!resume->enabled() || resume->suspended() || developmentPaused() || !chat)
        return;
    const QString local = _tune ? localAgentOf(_tune->agent()) : QString();
    if (local.isEmpty())
        return;
    const bool hasUser = std::any_of(chat->messages.cbegin(), chat->messages.cend(),
                                     [](const CodingMsg &m) { return m.role == QLatin1String("user"); });
    if (!hasUser)
        return;
    const QDateTime now = Clock::instance()->now();
    std::optional<QDateTime> reset = _retryAfter ? _retryAfter : agentLimitReset(text, now);
    if (!reset)
        reset = pollerReset(local, now);
    if (!reset || *reset < now.addSecs(-60) || *reset > now.addDays(35))
        return;
    QJsonObject checkpoint;
    if (chat->isExpress()) {
        // The express build's limit checkpoint; none without a build.
        auto &build = CodingHooks::express();
        if (!build)
            return;
        checkpoint = build->limitCheckpoint(_project.id, _lane);
        if (checkpoint.isEmpty())
            return;
    }
    AgentContinuation c;
    c.project = _project.id;
    c.chat = chat->id;
    c.lane = _lane;
    c.agent = local;
    c.at = reset->addSecs(3);
    c.created = now;
    c.checkpoint = checkpoint;
    c.subagents = openSubagents();
    resume->schedule(c);
}

bool CodingService::continuationHeld(const ChatPtr &chat) const
{
    return chat && AgentResume::instance()->forChat(_project.id, _lane, chat->id);
}

bool CodingService::isLimitMessage(const QString &text)
{
    return CodingLimits::isLimitMessage(text);
}

QString CodingService::limitText(const QString &text)
{
    return CodingLimits::limitText(text);
}

QCoro::Task<ResumeDelivery> CodingService::deliverLimit(ContinuationPtr continuation)
{
    AppSettings *settings = AppSettings::instance();
    const QString scope = settings ? settings->agentScope() : QString();
    std::optional<Project> project;
    if (CodingService *main = find(continuation->project))
        project = main->project();
    else {
        auto fetching = NolvaApi::projects();
        const QList<Project> projects = co_await std::move(fetching);
        for (const Project &p : projects)
            if (p.id == continuation->project)
                project = p;
    }
    settings = AppSettings::instance();
    if (!project || !settings || settings->agentScope() != scope)
        co_return ResumeDelivery::gone;
    QPointer<CodingService> svc = continuation->lane.isEmpty() ? of(*project) : forLane(*project, continuation->lane);
    if (svc->developmentPaused() || svc->_busy)
        co_return ResumeDelivery::wait;
    if (continuation->express()) {
        auto &build = CodingHooks::express();
        if (!build)
            co_return ResumeDelivery::gone;
        auto vetting = build->prepareLimitContinuation(continuation);
        const ResumeDelivery answer = co_await std::move(vetting);
        if (answer != ResumeDelivery::sent)
            co_return answer;
    }
    if (!svc)
        co_return ResumeDelivery::gone;
    auto loading = svc->load();
    co_await std::move(loading);
    if (!svc)
        co_return ResumeDelivery::gone;
    const ChatPtr chat = svc->chatById(continuation->chat);
    if (!chat)
        co_return ResumeDelivery::gone;
    const QString ownLabel = QStringLiteral("Автопродолжение после лимита");
    for (const CodingMsg &m : chat->messages)
        if (m.role == QLatin1String("user") && m.at > continuation->created && m.label != ownLabel)
            co_return ResumeDelivery::gone;
    if (svc->_busy || svc->_pendingQuestions || svc->_permission || !svc->_loginExpired.isEmpty()) {
        continuation->status = QStringLiteral("Продолжение ждёт, пока освободится чат и будут решены вопросы агента.");
        co_return ResumeDelivery::wait;
    }
    settings = AppSettings::instance();
    QString present;
    if (continuation->express()) {
        auto &build = CodingHooks::express();
        present = build ? build->agentTune(project->id).agent() : QString();
    } else
        present = engineNow();
    if (settings && settings->agentScope() == scope && settings->autoContinueLimits()
        && AgentResume::instance()->current(continuation) && localAgentOf(present) == continuation->agent) {
        auto switching = svc->switchTo(chat);
        co_await std::move(switching);
        if (!svc)
            co_return ResumeDelivery::gone;
        bool delivered = false;
        SendOptions options;
        options.label = ownLabel;
        options.wakeReason = QStringLiteral("сброс лимита");
        options.continuation = continuation;
        options.onDelivered = [&delivered] { delivered = true; };
        auto sending = svc->send(continuation->message(), options);
        co_await std::move(sending);
        if (!delivered)
            co_return ResumeDelivery::wait;
        if (svc)
            svc->postNotice(QStringLiteral("Агенту отправлено «Продолжай»"), chat->title, false, false);
        co_return ResumeDelivery::sent;
    }
    co_return ResumeDelivery::gone;
}
