// Usage limits of a service's agent: the limit note, its reset time and the
// continuation that carries the chat on once the limit has reset.
#include "services/coding/coding_limit_state.h"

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

// A reading exactly 720 seconds old is already too old, because the comparison in pollerReset uses
// >=.
constexpr qint64 pollerAgeSecs = 12 * 60;

// The local agent of an engine id: "claude", "codex", "kimi"; empty for none.
QString localAgentOf(const QString &engine)
{
    if (engine == QLatin1String("codex") || engine == QLatin1String("kimi"))
        return engine;
    // Both ids give one agent, so a continuation scheduled under "claude" still matches in
    // deliverLimit after the engine changes to "claude-server".
    if (engine == QLatin1String("claude") || engine == QLatin1String("claude-server"))
        return QStringLiteral("claude");
    // An empty answer makes scheduleContinuation give up.
    return {};
}

// Any other value, the empty one included, falls through to the last label, so the notice in
// onLimit has a name even without a tune.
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
        // Only a window that reads exactly 100 counts as blocking.
        if (w.percent != 100)
            continue;
        QDateTime at = QDateTime::fromString(w.resetsAt, Qt::ISODateWithMs);
        if (!at.isValid()) {
            // When the ISO time cannot be read, the window's wording goes through the parser used
            // for the agents' own messages, with "resets " put in front.
            const std::optional<QDateTime> read = agentLimitReset(QStringLiteral("resets ") + w.resetText, now);
            if (read)
                at = *read;
        }
        // The latest reset wins, since the agent stays blocked until every full window has reset:
        // with one full until 14:00 and another until Friday, Friday is returned.
        if (at.isValid() && at > now && (!latest || at > *latest))
            latest = at;
    }
    return latest;
}

} // namespace

// The order matters. The note is set first because it blocks repeats, the retry time must be known
// before scheduleContinuation reads it, and the continuation must be scheduled before the notice
// looks it up.
void CodingLimitState::onLimit(const QString &text)
{
    // A note that is already there means this limit was reported; clearForTurn empties it for the
    // next turn.
    if (!_limitNote.isEmpty())
        return;
    _limitNote = CodingLimits::limitText(text);
    const std::optional<AgentTune> tune = _svc.tune();
    const QString local = tune ? localAgentOf(tune->agent()) : QString();
    _limitAgent = localLabel(local);
    _retryAfter = limitResetOf(text);
    const ChatPtr sessionChat = _svc.sessionChat();
    if (sessionChat) {
        scheduleContinuation(sessionChat, text);
        if (sessionChat->isExpress())
            _svc.reportExpressAction(QStringLiteral("Лимит ") + _limitAgent, QStringLiteral("Повторить"), _limitNote);
    }
    const QString who = _svc.isLane() ? QStringLiteral("Помощник «") + _svc.laneTitle() + QStringLiteral("»")
                                      : QStringLiteral("Агент");
    // scheduleContinuation may decline without saying so, so the notice asks what is really held:
    // a countdown if there is a continuation, else a request that the user write when to go on.
    const ContinuationPtr held = sessionChat
        ? AgentResume::instance()->forChat(_svc.project().id, _svc.lane(), sessionChat->id)
        : ContinuationPtr();
    const QString tail = held ? QStringLiteral(". ") + held->countdown(Clock::instance()->now())
                              : QStringLiteral(". Напишите ему, когда продолжать.");
    _svc.postNotice(who + QStringLiteral(" упёрся в лимит ") + _limitAgent, _limitNote + tail, true);
    _svc.notify();
}

// Unlike onLimit, this overwrites an earlier note and leaves the notice and notify() to the
// caller.
void CodingLimitState::onQuota(const ChatPtr &chat, const QString &agent, const QString &note,
                               const QString &failureText)
{
    _limitAgent = agent;
    _limitNote = note;
    _retryAfter = limitResetOf(failureText);
    scheduleContinuation(chat, failureText);
    if (chat->isExpress()) {
        // The kind of failure picks the card's title, so setFailure has to run before onQuota;
        // after clearForTurn the kind is `other`, which gives the rate-limit wording.
        if (_failure == AgentFailure::quota)
            _svc.reportExpressAction(QStringLiteral("Исчерпана квота ") + _limitAgent,
                                     QStringLiteral("Проверить квоту"), _limitNote);
        else
            _svc.reportExpressAction(_limitAgent + QStringLiteral(" ограничил частоту запросов"),
                                     QStringLiteral("Повторить"), _limitNote);
    }
}

void CodingLimitState::clearForTurn()
{
    _limitNote.clear();
    _retryAfter.reset();
    _failure = AgentFailure::other;
}

void CodingLimitState::clearLimit()
{
    // Returning early spares listeners a change signal when there was nothing to forget.
    if (_limitNote.isEmpty() && !_retryAfter)
        return;
    _limitNote.clear();
    _retryAfter.reset();
    _svc.notify();
}

std::optional<QDateTime> CodingLimitState::limitResetOf(const QString &text) const
{
    return agentLimitReset(text, Clock::instance()->now());
}

QList<QMap<QString, QString>> CodingLimitState::openSubagents() const
{
    // qobject_cast gives null for a null session too, so without a live session the list is empty.
    if (auto *codex = qobject_cast<CodexAgentSession *>(_svc.session()))
        return codex->collaborators();
    if (auto *terminal = qobject_cast<TerminalAgentSession *>(_svc.session()))
        return terminal->subagents().interruptedForJob();
    return {};
}

// Each condition that fails ends this silently; callers learn the outcome through forChat.
void CodingLimitState::scheduleContinuation(const ChatPtr &chat, const QString &text)
{
    AgentResume *resume = AgentResume::instance();
    if (!resume->enabled() || resume->suspended() || _svc.developmentPaused() || !chat)
        return;
    const std::optional<AgentTune> tune = _svc.tune();
    const QString local = tune ? localAgentOf(tune->agent()) : QString();
    if (local.isEmpty())
        return;
    // A chat without a user message holds no request to carry on.
    const bool hasUser = std::any_of(chat->messages.cbegin(), chat->messages.cend(),
                                     [](const CodingMsg &m) { return m.role == QLatin1String("user"); });
    if (!hasUser)
        return;
    const QDateTime now = Clock::instance()->now();
    // The stored time comes first, then the message itself, and the poller only when neither gave
    // a time.
    std::optional<QDateTime> reset = _retryAfter ? _retryAfter : agentLimitReset(text, now);
    if (!reset)
        reset = pollerReset(local, now);
    // A reset may lie up to a minute back or 35 days ahead. At 12:00:00 a reset of 11:59:30 is
    // accepted and one of 11:58:30 is dropped.
    if (!reset || *reset < now.addSecs(-60) || *reset > now.addDays(35))
        return;
    QJsonObject checkpoint;
    if (chat->isExpress()) {
        // The express build's limit checkpoint; none without a build.
        auto &build = CodingHooks::express();
        if (!build)
            return;
        checkpoint = build->limitCheckpoint(_svc.project().id, _svc.lane());
        if (checkpoint.isEmpty())
            return;
    }
    AgentContinuation c;
    c.project = _svc.project().id;
    c.chat = chat->id;
    c.lane = _svc.lane();
    c.agent = local;
    // Three seconds are added so that the chat does not resume before the limit has lifted: a
    // reset at 14:00:00 is due at 14:00:03.
    c.at = reset->addSecs(3);
    // deliverLimit compares user messages with this time to see whether the user has gone on
    // alone.
    c.created = now;
    c.checkpoint = checkpoint;
    c.subagents = openSubagents();
    resume->schedule(c);
}

bool CodingLimitState::continuationHeld(const ChatPtr &chat) const
{
    return chat && AgentResume::instance()->forChat(_svc.project().id, _svc.lane(), chat->id);
}

// Runs without a particular service, so it finds or creates one first. Time passes at each
// co_await, so the service, the settings and the chat's state are checked again afterwards instead
// of being trusted from before.
QCoro::Task<ResumeDelivery> CodingLimitState::deliverLimit(ContinuationPtr continuation)
{
    AppSettings *settings = AppSettings::instance();
    // Remembered before the first wait; a different scope later on makes the continuation gone.
    const QString scope = settings ? settings->agentScope() : QString();
    std::optional<Project> project;
    if (CodingService *main = CodingService::find(continuation->project))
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
    QPointer<CodingService> svc = continuation->lane.isEmpty() ? CodingService::of(*project)
                                                               : CodingService::forLane(*project, continuation->lane);
    // Checked before the vetting below, which may restart a stopped build.
    if (svc->developmentPaused() || svc->busy())
        co_return ResumeDelivery::wait;
    if (continuation->express()) {
        auto &build = CodingHooks::express();
        if (!build)
            co_return ResumeDelivery::gone;
        auto vetting = build->prepareLimitContinuation(continuation);
        const ResumeDelivery answer = co_await std::move(vetting);
        // Here `sent` only means that the build agrees; the message itself goes out further down.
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
    // A user message newer than the continuation means the chat has moved on: created at 12:00, a
    // message at 12:05 cancels it. Messages under this function's own label are skipped, so an
    // earlier automatic attempt does not count as the user's.
    for (const CodingMsg &m : chat->messages)
        if (m.role == QLatin1String("user") && m.at > continuation->created && m.label != ownLabel)
            co_return ResumeDelivery::gone;
    // Asked again because vetting and loading took time; an open question, a permission request or
    // an expired sign-in also holds the message back.
    if (svc->busy() || svc->pendingQuestions() || svc->permission() || !svc->loginExpired().isEmpty()) {
        continuation->status = QStringLiteral("Продолжение ждёт, пока освободится чат и будут решены вопросы агента.");
        co_return ResumeDelivery::wait;
    }
    settings = AppSettings::instance();
    QString present;
    if (continuation->express()) {
        auto &build = CodingHooks::express();
        present = build ? build->agentTune(project->id).agent() : QString();
    } else
        present = CodingService::codingEngine();
    // The continuation belongs to the agent that hit the limit. If Codex ran out and the engine is
    // now Kimi, or automatic continuation was switched off meanwhile, nothing is sent.
    if (settings && settings->agentScope() == scope && settings->autoContinueLimits()
        && AgentResume::instance()->current(continuation) && localAgentOf(present) == continuation->agent) {
        auto switching = svc->switchTo(chat);
        co_await std::move(switching);
        if (!svc)
            co_return ResumeDelivery::gone;
        // Set only by the delivery callback, so a send that ends without delivering answers `wait`
        // and not `sent`.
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
        // The service may have gone during the send; the delivery still counts, only the notice is
        // left out.
        if (svc)
            svc->postNotice(QStringLiteral("Агенту отправлено «Продолжай»"), chat->title, false, false);
        co_return ResumeDelivery::sent;
    }
    co_return ResumeDelivery::gone;
}
