/*
 * Keeps a list of claimed jobs and moves each from claim to posted result. The timer made by
 * start() calls poll(), which lists and claims work and hands each claimed job to a detached
 * runJob(); that one gets the answer, posts it and takes the job off the list. Every co_await lets
 * other calls change the list, so positions are looked up again by id afterwards. stopRunning()
 * raises _generation, and coroutines holding the earlier number then leave the list and the
 * service alone.
 */
#include "services/agent_jobs/agent_jobs.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/test_resets.h"
#include "models/json_read.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agents/remote_model.h"
#include "services/ai_routing/ai_routing.h"
#include "services/api/api_error.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_agents.h"
#include "services/doc_ai/doc_ai.h"

namespace {

AgentJobs *&slot()
{
    static AgentJobs *jobs = nullptr;
    return jobs;
}

AgentJobs::Answerer &answerer()
{
    static AgentJobs::Answerer a;
    return a;
}

// A failure as the service reads a job's answer: the model's own form.
ErrorTextForm answerWording()
{
    return ErrorTextForm()
        .unknownAs(QStringLiteral("Exception: неизвестная ошибка"))
        .wordedBy([](const std::exception &e) -> std::optional<QString> { return errorTextForm(e); });
}

QString text(const QJsonObject &o, const char *key)
{
    return json_read::text(o.value(QLatin1String(key)));
}

} // namespace

AgentJobs *AgentJobs::instance()
{
    if (!slot()) {
        slot() = new AgentJobs();
        TestResets::add(QStringLiteral("AgentJobs"), [] { AgentJobs::resetForTests(); });
    }
    return slot();
}

// Clears the answerer too, so one test's replacement does not answer the jobs of the next.
void AgentJobs::resetForTests()
{
    delete slot();
    slot() = nullptr;
    answerer() = {};
}

void AgentJobs::setAnswerer(Answerer a)
{
    answerer() = std::move(a);
}

ClockTimer *AgentJobs::start()
{
    if (_timer)
        return _timer;
    _timer = new ClockTimer(this);
    _timer->setInterval(pollInterval);
    connect(_timer, &ClockTimer::timeout, this, [this] { detach(poll(), this, QStringLiteral("agent jobs poll")); });
    _timer->start();
    return _timer;
}

// A token of blanks counts as none, and missing settings give false, so poll() may use
// AppSettings::instance() without testing it again.
bool AgentJobs::enabled()
{
    const AppSettings *s = AppSettings::instance();
    return s && AiRouting::anyLocal() && !s->token().trimmed().isEmpty();
}

int AgentJobs::indexOf(const QString &id) const
{
    for (int i = 0; i < _running.size(); ++i)
        if (_running[i].id == id)
            return i;
    return -1;
}

QStringList AgentJobs::runningIds() const
{
    QStringList ids;
    for (const Job &j : _running)
        ids << j.id;
    return ids;
}

QString AgentJobs::purposeOf(const QString &id) const
{
    const int i = indexOf(id);
    return i < 0 ? QString() : _running[i].purpose;
}

QCoro::Task<void> AgentJobs::poll()
{
    // _busy keeps a slow poll from overlapping the next tick, which could otherwise claim the same
    // id twice.
    if (!enabled() || _busy || _running.size() >= maxRunning)
        co_return;
    const CoGuard guard(this);
    _busy = true;
    const quint64 generation = _generation;
    try {
        auto listing = NolvaApi::agentJobs(AppSettings::instance()->deviceId());
        const QList<QJsonObject> waiting = co_await guard(listing);
        for (const QJsonObject &item : waiting) {
            // Tested on each round because the claim below suspends: jobs may have ended or
            // stopRunning() may have run since. With one job running and three waiting, one is
            // claimed and the next round stops at two, unless a job ended in between.
            if (_running.size() >= maxRunning || generation != _generation)
                break;
            const QString id = text(item, "id");
            if (id.isEmpty() || indexOf(id) >= 0)
                continue;
            QJsonObject job;
            try {
                auto claiming = NolvaApi::claimAgentJob(id);
                job = co_await guard(claiming);
            } catch (const ContextGone &) {
                throw;
            } catch (...) {
                guard.check();
                continue; // taken meanwhile, or refused: not claimed
            }
            guard.check();
            if (generation != _generation || indexOf(id) >= 0)
                break;
            // The job must be in the list before runJob() starts, since runJob() finds its runner
            // there by id.
            _running.append(Job{id, text(job, "purpose"), new AgentRunner(this)});
            Q_EMIT changed();
            detach(runJob(id, job, generation), this, QStringLiteral("agent job"));
        }
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        // The list comes again at the next tick.
    }
    // Comes before _busy is touched, because the catch above may have been reached after this
    // object ended.
    guard.check();
    _busy = false;
}

// A failure to answer is not thrown on: it becomes the error text posted in place of the answer.
// The job keeps its place, and so counts towards maxRunning, until the post has finished or
// failed.
QCoro::Task<void> AgentJobs::runJob(QString id, QJsonObject job, quint64 generation)
{
    const CoGuard guard(this);
    const int at = indexOf(id);
    const QPointer<AgentRunner> runner = at >= 0 ? _running[at].runner : QPointer<AgentRunner>();
    QString answer;
    QString error;
    try {
        const QString system = text(job, "system");
        const QString user = text(job, "user");
        const QString project = text(job, "project_id");
        const QString file = QStringLiteral("answer.md");
        auto answering = answerer() ? answerer()(system, user, file, project, runner)
                                    : DocAi::complete(system, user, file, project, runner);
        answer = co_await guard(answering);
    } catch (...) {
        answer.clear();
        error = errorText(std::current_exception(), answerWording());
    }
    guard.check();
    if (runner)
        runner->deleteLater();
    if (generation != _generation)
        co_return; // the program is closing: the service was told already
    try {
        auto posting = NolvaApi::agentJobResult(id, error, answer);
        co_await guard(posting);
    } catch (...) {
        // A lost result is not sent again; the service decides.
    }
    guard.check();
    // Looked up afresh, as the other job may have ended during the post and shifted the positions.
    const int index = indexOf(id);
    if (generation != _generation || index < 0)
        co_return;
    _running.removeAt(index);
    Q_EMIT changed();
}

// The list is copied and the generation raised before the first co_await. A runJob() that wakes
// because its agent was stopped then sees a stale generation and does not post a second result for
// the same id.
QCoro::Task<void> AgentJobs::stopRunning()
{
    const CoGuard guard(this);
    const QList<Job> jobs = _running;
    ++_generation;
    _running.clear();
    Q_EMIT changed();
    // The agents first: their trees end while the service is told.
    for (const Job &job : jobs) {
        // The pointer is null once runJob() has let its runner go; such a job is still reported
        // below.
        if (!job.runner)
            continue;
        auto stopping = job.runner->stop();
        co_await guard(stopping);
    }
    // One failed post does not keep the remaining jobs from being reported.
    for (const Job &job : jobs) {
        try {
            auto posting = NolvaApi::agentJobResult(job.id, QStringLiteral("Helper закрыт до ответа агента"));
            co_await guard(posting);
        } catch (const ContextGone &) {
            throw;
        } catch (...) {
        }
        guard.check();
    }
}

// Uses slot() rather than instance(), so that exiting does not create the object just to stop it.
QCoro::Task<void> AgentJobs::stopAll()
{
    if (!slot())
        co_return;
    auto stopping = slot()->stopRunning();
    co_await std::move(stopping);
}

QStringList AgentJobs::workingNow()
{
    if (!slot() || slot()->_running.isEmpty())
        return {};
    return {QStringLiteral("агент этого компьютера: заданий ") + QString::number(slot()->_running.size())};
}
