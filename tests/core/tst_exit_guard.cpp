/*
 * Puts the exit guard through a quit: it gathers the lines of running work, asks for confirmation,
 * runs the stop steps under one shared limit, then the final steps, each under its own. The cases
 * register small callbacks that note their names in a list, and the list shows which steps ran and
 * in what order. Time limits are tested with steps that hang on a Gate while a ManualClock is
 * advanced. The guard is a single shared instance, so each case relies on the reset in init() to
 * start with nothing registered.
 */
#include <QCoro/QCoroSignal>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "core/exit_guard.h"
#include "core/signal_wait.h"
#include "core/state_error.h"
#include "core/test_resets.h"
#include "support/await.h"
#include "support/manual_clock.h"

using namespace std::chrono_literals;

// Holds a step until the test opens it.
class Gate : public QObject
{
    Q_OBJECT
public:
    // The opening is a signal and is not remembered: a step that begins to wait afterwards hangs
    // until the next call.
    void open() { Q_EMIT opened(); }
Q_SIGNALS:
    void opened();
};

namespace {

QCoro::Task<void> noop()
{
    // The co_return makes this a coroutine; with nothing to wait for, its task is already finished
    // when the caller gets it.
    co_return;
}

// A step that ends only when its gate opens.
QCoro::Task<void> hang(Gate *gate)
{
    // The gate is held by pointer and must outlive the wait, so the cases open it before it leaves
    // scope.
    co_await qCoro(gate, &Gate::opened);
}

// Suspends before answering, so onExitRequested() returns to its caller while the question is
// still open. An empty optional stands for a dismissed question.
QCoro::Task<std::optional<bool>> answerLater(std::optional<bool> answer)
{
    auto later = nextTurn();
    co_await std::move(later);
    co_return answer;
}

// Runs what is already queued on the event loop, so that a coroutine resumed through it gets as
// far as it can before the next check.
void endOfTurn()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

class TestExitGuard : public QObject
{
    Q_OBJECT

    QStringList _stopped;
    int _asked = 0;
    QStringList _askedLines;

    void registerRecordingStops(ExitGuard *guard)
    {
        // Registered in another order than the one the cases expect (resume, usage, coding,
        // runner), which shows that the slot decides and not the order of registration.
        const QList<std::pair<ExitGuard::StopStep, QString>> steps{
            {ExitGuard::StopAgentRunner, "runner"},
            {ExitGuard::SuspendAgentResume, "resume"},
            {ExitGuard::StopCodingChats, "coding"},
            {ExitGuard::StopUsagePolling, "usage"},
        };
        for (const auto &[slot, name] : steps) {
            // The name is copied into the lambda, because the list it comes from is gone by the
            // time the steps run. Having no co_ keyword, the lambda is a plain function: it notes
            // the name when called and passes on the finished task.
            guard->registerStop(slot, [this, name = name]() -> QCoro::Task<void> {
                _stopped << name;
                return noop();
            });
        }
    }

    void installConfirm(ExitGuard *guard, std::optional<bool> answer)
    {
        guard->setConfirm([this, answer](QStringList lines) {
            ++_asked;
            _askedLines = lines;
            return answerLater(answer);
        });
    }

private Q_SLOTS:
    // Switches QStandardPaths to its separate test locations, away from the user's own settings
    // and data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Qt Test calls this before each case and before each data row, so the rows of decision() do
    // not see each other's registrations or counts.
    void init()
    {
        TestResets::resetAll();
        _stopped.clear();
        _asked = 0;
        _askedLines.clear();
    }

    void nothingRunningExitsAfterStoppingInOrder()
    {
        auto *guard = ExitGuard::instance();
        registerRecordingStops(guard);
        // The confirm would agree, but with no work registered it must not be called at all.
        installConfirm(guard, true);
        QCOMPARE(awaitTask(guard->onExitRequested()), ExitGuard::Answer::Exit);
        QCOMPARE(_asked, 0);
        QCOMPARE(_stopped, (QStringList{"resume", "usage", "coding", "runner"}));
    }

    void workLinesInSlotOrder()
    {
        auto *guard = ExitGuard::instance();
        guard->registerWork(ExitGuard::Transcriptions, [] { return QStringList{}; });
        guard->registerWork(ExitGuard::InterviewRecording,
                            [] { return QStringList{"Запись интервью — она оборвётся на этом месте"}; });
        guard->registerWork(ExitGuard::CodingChats, [] { return QStringList{"чат А", "чат Б"}; });
        // A source that throws loses only its own lines. The return type is written out because a
        // body that only throws would be deduced as void.
        guard->registerWork(ExitGuard::DemoTunnels, []() -> QStringList { throw std::runtime_error("broken"); });
        QCOMPARE(guard->activeWork(), (QStringList{"чат А", "чат Б", "Запись интервью — она оборвётся на этом месте"}));
    }

    void decision_data()
    {
        QTest::addColumn<bool>("hasConfirm");
        QTest::addColumn<std::optional<bool>>("choice");
        QTest::addColumn<bool>("exits");
        QTest::addColumn<bool>("stops");
        QTest::newRow("confirmed") << true << std::optional<bool>(true) << true << true;
        QTest::newRow("declined") << true << std::optional<bool>(false) << false << false;
        QTest::newRow("dismissed") << true << std::optional<bool>() << false << false;
        // Without a confirm the exit is allowed even though work is running, and no stop step
        // runs.
        QTest::newRow("no screen to ask on") << false << std::optional<bool>() << true << false;
    }
    void decision()
    {
        QFETCH(bool, hasConfirm);
        QFETCH(std::optional<bool>, choice);
        QFETCH(bool, exits);
        QFETCH(bool, stops);
        auto *guard = ExitGuard::instance();
        registerRecordingStops(guard);
        guard->registerWork(ExitGuard::CodingChats, [] { return QStringList{"чат"}; });
        if (hasConfirm)
            installConfirm(guard, choice);
        const auto answer = awaitTask(guard->onExitRequested());
        QCOMPARE(answer == ExitGuard::Answer::Exit, exits);
        QCOMPARE(!_stopped.isEmpty(), stops);
        QCOMPARE(_asked, hasConfirm ? 1 : 0);
        // If this stayed set after an answer, later requests would be refused as repeats.
        QVERIFY(!guard->asking());
        if (hasConfirm)
            QCOMPARE(_askedLines, QStringList{"чат"});
    }

    void dismissedThenAskedAgain()
    {
        auto *guard = ExitGuard::instance();
        guard->registerWork(ExitGuard::CodingChats, [] { return QStringList{"чат"}; });
        installConfirm(guard, std::nullopt);
        QCOMPARE(awaitTask(guard->onExitRequested()), ExitGuard::Answer::Cancel);
        QCOMPARE(awaitTask(guard->onExitRequested()), ExitGuard::Answer::Cancel);
        QCOMPARE(_asked, 2);
    }

    void secondRequestWhileAskingIsRefused()
    {
        auto *guard = ExitGuard::instance();
        guard->registerWork(ExitGuard::AgentJobs, [] { return QStringList{"агент этого компьютера: заданий 1"}; });
        installConfirm(guard, true);
        // Runs up to the suspension in answerLater(), so the question is open when the second
        // request comes. That one gets Cancel without a second question, and the first still gets
        // its own answer.
        auto first = guard->onExitRequested();
        QVERIFY(guard->asking());
        QCOMPARE(awaitTask(guard->onExitRequested()), ExitGuard::Answer::Cancel);
        QCOMPARE(awaitTask(std::move(first)), ExitGuard::Answer::Exit);
        QCOMPARE(_asked, 1);
    }

    void failingConfirmClearsAsking()
    {
        auto *guard = ExitGuard::instance();
        guard->registerWork(ExitGuard::CodingChats, [] { return QStringList{"чат"}; });
        // The lambda is not a coroutine, so it throws from the call itself, before there is a task
        // to await. The exception must still reach the caller and clear the asking state.
        guard->setConfirm(
            [](QStringList) -> QCoro::Task<std::optional<bool>> { throw std::runtime_error("no dialog"); });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, awaitTask(guard->onExitRequested()));
        QVERIFY(!guard->asking());
    }

    void hangingStepDoesNotBlockTheQuit()
    {
        ManualClock clock;
        Gate gate;
        auto *guard = ExitGuard::instance();
        bool laterRan = false;
        guard->registerStop(ExitGuard::SuspendAgentResume, [&gate] { return hang(&gate); });
        guard->registerStop(ExitGuard::StopAgentRunner, [&laterRan]() -> QCoro::Task<void> {
            laterRan = true;
            return noop();
        });
        // The clock is already installed, so the limit is counted on it: at 299 ms the sequence
        // still waits, at 300 ms it gives up on the hanging step.
        auto stopping = guard->stopAll(300ms);
        clock.advance(299ms);
        QVERIFY(!stopping.isReady());
        clock.advance(1ms);
        awaitTask(std::move(stopping), 1000);
        // The hanging step ends after all; the step not begun in time stays skipped.
        gate.open();
        // Gives the released step a turn to finish; without it the check below would pass before
        // the sequence had a chance to go on.
        endOfTurn();
        QVERIFY(!laterRan);
    }

    void theLimitCoversTheWholeSequence()
    {
        ManualClock clock;
        Gate first, second;
        auto *guard = ExitGuard::instance();
        QStringList ran;
        guard->registerStop(ExitGuard::SuspendAgentResume, [&] {
            ran << "resume";
            return hang(&first);
        });
        guard->registerStop(ExitGuard::StopCodingChats, [&] {
            ran << "coding";
            return hang(&second);
        });
        guard->registerStop(ExitGuard::StopAgentRunner, [&] {
            ran << "runner";
            return noop();
        });
        // The first step uses 2 s of the 3 s, which leaves 1 s for the second: 999 ms is not
        // enough and one more ends it. A limit counted per step would last until 5 s.
        auto stopping = guard->stopAll(3s);
        clock.advance(2s);
        first.open();
        // Lets the sequence move on to the coding step before the clock advances again.
        endOfTurn();
        QCOMPARE(ran, (QStringList{"resume", "coding"}));
        clock.advance(999ms);
        QVERIFY(!stopping.isReady());
        clock.advance(1ms);
        awaitTask(std::move(stopping), 1000);
        second.open();
        endOfTurn();
        QCOMPARE(ran, (QStringList{"resume", "coding"}));
    }

    void failingStepDoesNotStopTheOthers()
    {
        auto *guard = ExitGuard::instance();
        registerRecordingStops(guard);
        // This step throws when called; the others must still run in their usual order and the
        // answer must stay Exit.
        guard->registerStop(ExitGuard::StopExpressBuilds, []() -> QCoro::Task<void> { throw std::runtime_error("x"); });
        QCOMPARE(awaitTask(guard->onExitRequested()), ExitGuard::Answer::Exit);
        QCOMPARE(_stopped, (QStringList{"resume", "usage", "coding", "runner"}));
    }

    void finalStepsRunInOrderEachWithItsLimit()
    {
        ManualClock clock;
        Gate gate;
        auto *guard = ExitGuard::instance();
        QStringList ran;
        // The settings store registers first, when it opens; telemetry's
        // slotted step still runs before it.
        guard->registerFinal(
            "settings",
            [&ran] {
                ran << "settings";
                return noop();
            },
            std::chrono::milliseconds(2000));
        guard->registerFinal(
            ExitGuard::TelemetryShutdown, "telemetry",
            [&ran, &gate] {
                ran << "telemetry";
                return hang(&gate);
            },
            std::chrono::milliseconds(200));
        guard->registerFinal(
            "other",
            [&ran] {
                ran << "other";
                return noop();
            },
            std::chrono::milliseconds(2000));
        auto finishing = guard->finishExit();
        // Telemetry was registered second but has a slot, so it goes first. While it hangs, the
        // steps after it have not begun.
        QCOMPARE(ran, QStringList{"telemetry"});
        clock.advance(200ms);
        awaitTask(std::move(finishing), 1000);
        QCOMPARE(ran, (QStringList{"telemetry", "settings", "other"}));
        // A step cut off by its limit does not count as a failure.
        QVERIFY(guard->exitFailures().isEmpty());
        gate.open(); // the abandoned step ends too
        endOfTurn();
    }

    void failuresOfFinalStepsReachTheNotice()
    {
        auto *guard = ExitGuard::instance();
        guard->registerFinal(
            "settings", []() -> QCoro::Task<void> { throw StateError(QStringLiteral("Настройки не сохранены")); },
            std::chrono::milliseconds(2000));
        // A failure that is not meant for the user is only logged.
        guard->registerFinal(
            "other", []() -> QCoro::Task<void> { throw std::runtime_error("internal"); },
            std::chrono::milliseconds(2000));
        QStringList shown;
        bool noticeDone = false;
        guard->setFailureNotice([&](QStringList texts) -> QCoro::Task<void> {
            shown = texts;
            // The suspension makes noticeDone turn true only later, so the check after
            // finishExit() fails if the notice was started but not awaited.
            auto later = nextTurn();
            co_await std::move(later);
            noticeDone = true;
        });
        QSignalSpy failed(guard, &ExitGuard::exitFailed);
        awaitTask(guard->finishExit(), 10000);
        QCOMPARE(shown, QStringList{"Настройки не сохранены"});
        QVERIFY(noticeDone); // the exit waits until the notice is closed
        QCOMPARE(guard->exitFailures(), QStringList{"Настройки не сохранены"});
        // Two steps failed, yet the signal comes once for the whole exit.
        QCOMPARE(failed.count(), 1);

        // Without a notice the text goes to the log.
        guard->setFailureNotice({});
        // Has to be set before the message is logged, and fails the case if the message never
        // comes. The steps stay registered, so the second finishExit() runs the failing one again.
        QTest::ignoreMessage(QtCriticalMsg, "Настройки не сохранены");
        awaitTask(guard->finishExit(), 10000);
    }
};

QTEST_GUILESS_MAIN(TestExitGuard)
#include "tst_exit_guard.moc"
