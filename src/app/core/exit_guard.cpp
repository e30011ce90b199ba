/*
 * Decides whether a request to quit goes ahead and runs the registered steps around it.
 * onExitRequested collects the work lines, asks through the installed confirmation when there are
 * some, and on consent runs the stop steps with stopAll; finishExit is the second stage, for after
 * the answer was Exit. Both stages use runLimited, which runs steps in turn under a time limit and
 * gathers StateError texts in a shared StepRun. stopAll drops those texts, while finishExit passes
 * them to the failure notice.
 */
#include "core/exit_guard.h"

#include "core/async.h"
#include "core/signal_wait.h"
#include "core/state_error.h"
#include "core/test_resets.h"

#include <QDebug>
#include <QPointer>
#include <algorithm>
#include <memory>

namespace {

// Runs steps one after the other until done or abandoned; a step that
// throws is logged and the next one runs, so one broken service does not
// keep the others (and their child processes) running. Failures meant for
// the user (StateError) are kept.
class StepRun : public QObject
{
    Q_OBJECT
public:
    bool done = false;
    // Set by runLimited when time is up and read between steps: the step in progress is not
    // interrupted, the following ones are skipped.
    bool abandoned = false;
    QStringList failures;
Q_SIGNALS:
    void finished();
};

// Takes both parameters by value because it can outlast runLimited: a step still running at the
// limit needs `run` and its own function object until it ends.
QCoro::Task<void> runSteps(std::shared_ptr<StepRun> run, std::vector<ExitGuard::Step> steps)
{
    for (auto &step : steps) {
        if (run->abandoned)
            break;
        try {
            auto task = step();
            co_await std::move(task);
        } catch (const StateError &e) {
            qWarning() << "exit: step failed:" << e.message();
            run->failures << e.message();
        } catch (const std::exception &e) {
            qWarning() << "exit: step failed:" << e.what();
        } catch (...) {
            qWarning() << "exit: step failed";
        }
    }
    // Set before the signal, because runLimited decides by this flag after its wait.
    run->done = true;
    Q_EMIT run->finished();
}

// Returns the failures of the steps that ended within the limit.
QCoro::Task<QStringList> runLimited(std::vector<ExitGuard::Step> steps, std::chrono::milliseconds limit)
{
    auto run = std::make_shared<StepRun>();
    auto task = runSteps(run, std::move(steps));
    // Steps that never suspend finish inside the call above. Their signal is already past, and
    // waiting for it would last the whole limit.
    if (!run->done) {
        auto wait = waitForSignal(run.get(), &StepRun::finished, limit);
        co_await std::move(wait);
    }
    // With steps A, B, C and B still running at the limit, A's failure is returned, C never
    // starts, and a later failure of B is logged but not returned.
    if (!run->done)
        run->abandoned = true;
    co_return QStringList(run->failures);
}

// Returns a reference to the pointer, so instance() can fill it and resetForTests() can clear it.
ExitGuard *&slot()
{
    static ExitGuard *guard = nullptr;
    return guard;
}

} // namespace

ExitGuard *ExitGuard::instance()
{
    if (!slot()) {
        slot() = new ExitGuard();
        TestResets::add(QStringLiteral("exit guard"), [] { ExitGuard::resetForTests(); });
    }
    return slot();
}

void ExitGuard::resetForTests()
{
    delete slot();
    slot() = nullptr;
}

void ExitGuard::registerWork(WorkSource source, WorkLines lines)
{
    // The map is keyed by the enum number and iterated in ascending order, so slot order holds
    // whatever the order of registration. An empty function leaves the slot silent.
    _work[int(source)] = std::move(lines);
}

void ExitGuard::registerStop(StopStep step, Step run)
{
    _stops[int(step)] = std::move(run);
}

void ExitGuard::registerFinal(FinalStep slot, QString name, Step step, std::chrono::milliseconds limit)
{
    std::erase_if(_finals, [slot](const Final &f) { return f.order == int(slot); });
    _finals.push_back({int(slot), std::move(name), std::move(step), limit});
    // The sort must be stable to keep unslotted steps, all of order 1000, in registration order:
    // 1000, 1000, 1 becomes 1, 1000, 1000.
    std::stable_sort(_finals.begin(), _finals.end(), [](const Final &a, const Final &b) { return a.order < b.order; });
}

void ExitGuard::registerFinal(QString name, Step step, std::chrono::milliseconds limit)
{
    // 1000 keeps these steps behind the slotted ones as long as FinalStep values stay below it;
    // appending then needs no sort.
    _finals.push_back({1000, std::move(name), std::move(step), limit});
}

void ExitGuard::setConfirm(Confirm confirm, std::function<bool()> available)
{
    _confirm = std::move(confirm);
    _confirmAvailable = std::move(available);
}

void ExitGuard::setFailureNotice(FailureNotice notice)
{
    _failureNotice = std::move(notice);
}

bool ExitGuard::canConfirm() const
{
    // Without an `available` function an installed confirmation counts as usable at any time.
    return _confirm && (!_confirmAvailable || _confirmAvailable());
}

QStringList ExitGuard::activeWork() const
{
    QStringList lines;
    for (const auto &[order, provider] : _work) {
        if (!provider)
            continue;
        try {
            lines += provider();
        } catch (const std::exception &e) {
            qWarning() << "exit: work source" << order << "failed:" << e.what();
        }
    }
    // Blank lines do not count as work, so a provider returning only those causes no question.
    lines.removeAll(QString());
    return lines;
}

void ExitGuard::setAsking(bool asking)
{
    if (_asking == asking)
        return;
    _asking = asking;
    Q_EMIT askingChanged(asking);
}

QCoro::Task<ExitGuard::Answer> ExitGuard::onExitRequested()
{
    const CoGuard guard(this);
    const QStringList lines = activeWork();
    if (lines.isEmpty()) {
        auto stop = stopAll();
        co_await guard(stop);
        co_return Answer::Exit;
    }
    // A dialog is already open or its stop steps are running; this second request is turned down
    // and the first one decides.
    if (_asking)
        co_return Answer::Cancel;
    if (!canConfirm())
        co_return Answer::Exit; // no screen to ask on

    setAsking(true);
    std::optional<bool> choice;
    try {
        // A copy, because the root screen may replace `_confirm` while the dialog is open.
        auto confirm = _confirm;
        auto ask = confirm(lines);
        choice = co_await guard(ask);
    } catch (...) {
        // After the wait this object may be gone; members are touched only while `guard` holds.
        if (guard)
            setAsking(false);
        throw;
    }
    if (!guard)
        co_return Answer::Cancel;
    // A dismissed dialog (none) counts as a refusal. `_asking` stays true until the stop steps
    // end.
    if (choice.value_or(false)) {
        auto stop = stopAll();
        co_await guard(stop);
        if (guard)
            setAsking(false);
        co_return Answer::Exit;
    }
    setAsking(false);
    co_return Answer::Cancel;
}

QCoro::Task<void> ExitGuard::stopAll(std::chrono::milliseconds limit)
{
    std::vector<Step> steps;
    for (const auto &[order, step] : _stops)
        if (step)
            steps.push_back(step);
    // One limit covers all the steps together. The copied list keeps registrations made meanwhile
    // out of this run.
    auto run = runLimited(std::move(steps), limit);
    co_await std::move(run);
}

QCoro::Task<void> ExitGuard::finishExit()
{
    const CoGuard guard(this);
    const auto finals = _finals;
    QStringList failures;
    for (const auto &final : finals) {
        // One run per step gives each its own limit: steps with 2 s and 5 s may take 7 s together.
        // A step that overruns adds no text.
        auto run = runLimited({final.step}, final.limit);
        const QStringList failed = co_await guard(run);
        failures += failed;
    }
    if (!guard)
        co_return;
    // Stored before exitFailed is emitted, so its receivers can already read exitFailures().
    _exitFailures = failures;
    if (failures.isEmpty())
        co_return;
    Q_EMIT exitFailed(failures);
    const FailureNotice notice = _failureNotice;
    if (!notice) {
        // The "%s" format keeps percent signs in a text from being read as format codes.
        for (const QString &text : std::as_const(failures))
            qCritical("%s", qPrintable(text));
        co_return;
    }
    // A notice that fails is only logged, so it cannot keep the program from ending.
    try {
        auto shown = notice(failures);
        co_await guard(shown);
    } catch (const std::exception &e) {
        qWarning() << "exit: failure notice not shown:" << e.what();
    } catch (...) {
        qWarning() << "exit: failure notice not shown";
    }
}

#include "exit_guard.moc"
