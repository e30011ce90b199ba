/*
 * Joins a project's stored interview with the process-wide Kelra call for one screen. load()
 * fetches the interview, start() passes its session id to the call, and finish() ends the call and
 * loads again. Status, counts and times are worked out from the call on request, and its changed()
 * signal is passed on.
 */
#include "services/interviews/kelra_screen_state.h"

#include "core/async.h"
#include "core/clock.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_interviews.h"
#include "services/interviews/kelra_interview.h"
#include "services/meetings/sfu_conference.h"

KelraScreenState::KelraScreenState(Project project, QObject *parent) : QObject(parent), _project(std::move(project))
{
    connect(KelraInterviewCall::instance(), &KelraInterviewCall::changed, this, &KelraScreenState::changed);
    detach(load(), this, QStringLiteral("kelra interview load"));
}

KelraInterviewCall *KelraScreenState::call() const
{
    return KelraInterviewCall::instance();
}

// Stays true after the call has ended or failed, since the call keeps its project id; callView()
// adds the check that it is active.
bool KelraScreenState::mine() const
{
    return !_project.id.isEmpty() && call()->projectId() == _project.id;
}

bool KelraScreenState::callView() const
{
    return mine() && call()->active();
}

// Order decides: the phase comes first, then presence, reported by the service or by the room. If
// Kelra is both speaking and thinking, speaking is shown.
KelraScreenState::Status KelraScreenState::status() const
{
    const KelraInterviewCall *c = call();
    if (c->phase() == KelraCallPhase::Starting)
        return {QStringLiteral("зовём Келру…"), Dot::Grey};
    if (c->phase() == KelraCallPhase::Ending)
        return {QStringLiteral("Келра прощается…"), Dot::Grey};
    const bool present = c->kelraState() == QLatin1String("here") || SfuConference::instance()->kelraHere();
    if (present && c->kelraSpeaking())
        return {QStringLiteral("Келра говорит"), Dot::Green};
    if (present && c->kelraThinking())
        return {QStringLiteral("Келра думает"), Dot::Blue};
    if (present)
        return {QStringLiteral("Келра слушает"), Dot::Green};
    if (c->kelraState() == QLatin1String("unreachable"))
        return {QStringLiteral("Келра не отвечает"), Dot::Red};
    return {QStringLiteral("Келра входит…"), Dot::Orange};
}

int KelraScreenState::finishCount() const
{
    // remaining() leaves the current question out, so it is added back: 3 remaining and one being
    // asked give 4.
    return int(call()->remaining().size()) + (call()->current() ? 1 : 0);
}

QString KelraScreenState::elapsedText() const
{
    const std::optional<QDateTime> &started = call()->startedAt();
    if (!started)
        return {};
    // Clamped at zero for a clock set back; part seconds are cut, so 59999 ms shows as 00:59.
    const qint64 ms = std::max<qint64>(0, started->msecsTo(Clock::instance()->now()));
    return elapsed(std::chrono::seconds(ms / 1000));
}

// Minutes do not roll over into hours: 65 s gives "01:05" and 3725 s gives "62:05".
QString KelraScreenState::elapsed(std::chrono::seconds duration)
{
    const qint64 s = std::max<qint64>(0, duration.count());
    return QStringLiteral("%1:%2").arg(QString::number(s / 60).rightJustified(2, QLatin1Char('0')),
                                       QString::number(s % 60).rightJustified(2, QLatin1Char('0')));
}

QString KelraScreenState::finishText(int count)
{
    const QString kept = QStringLiteral("Стенограмма разговора сохранится в проект.");
    if (count == 0)
        return kept;
    return QStringLiteral("Осталось вопросов без ответа: %1 — они останутся в интервью. ").arg(count) + kept;
}

QCoro::Task<void> KelraScreenState::load()
{
    const CoGuard guard(this);
    // Loads may overlap, and only the newest applies its result or error. A failed load keeps the
    // interview already held.
    const quint64 mine = ++_loads;
    try {
        auto asking = NolvaApi::interview(_project.id, QString());
        InterviewState state = co_await guard(asking);
        if (mine != _loads)
            co_return;
        _interview = std::move(state);
        _loadError.clear();
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        if (mine != _loads)
            co_return;
        _loadError = errorText(std::current_exception());
    }
    Q_EMIT changed();
}

QCoro::Task<void> KelraScreenState::start()
{
    // Does nothing until a load has brought an interview with a session id.
    if (!_interview || _interview->sessionId.isEmpty())
        co_return;
    auto starting = call()->start(_project.id, _interview->sessionId);
    // Awaited without a guard, as no member is used afterwards.
    co_await std::move(starting);
}

QCoro::Task<void> KelraScreenState::finish()
{
    const CoGuard guard(this);
    auto finishing = call()->finish();
    co_await guard(finishing);
    // Loads even when the call had nothing to finish or closed with an error.
    auto loading = load();
    co_await guard(loading);
}
