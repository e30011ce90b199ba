#include <QCoro/QCoroTimer>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include "core/exit_guard.h"
#include "support/await.h"
#include "support/spin.h"

namespace {

QCoro::Task<void> noop()
{
    co_return;
}

// A stop step that never ends on its own.
QCoro::Task<void> hang()
{
    QTimer timer;
    timer.start(std::chrono::hours(1));
    co_await timer;
}

QCoro::Task<std::optional<bool>> answerLater(std::optional<bool> answer)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(20);
    co_await timer;
    co_return answer;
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
        const QList<std::pair<ExitGuard::StopStep, QString>> steps{
            {ExitGuard::StopAgentRunner, "runner"},
            {ExitGuard::SuspendAgentResume, "resume"},
            {ExitGuard::StopCodingChats, "coding"},
            {ExitGuard::StopUsagePolling, "usage"},
        };
        for (const auto &[slot, name] : steps) {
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
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        ExitGuard::resetForTests();
        _stopped.clear();
        _asked = 0;
        _askedLines.clear();
    }

    void nothingRunningExitsAfterStoppingInOrder()
    {
        auto *guard = ExitGuard::instance();
        registerRecordingStops(guard);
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
        guard->setConfirm(
            [](QStringList) -> QCoro::Task<std::optional<bool>> { throw std::runtime_error("no dialog"); });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, awaitTask(guard->onExitRequested()));
        QVERIFY(!guard->asking());
    }

    void hangingStepDoesNotBlockTheQuit()
    {
        auto *guard = ExitGuard::instance();
        bool laterRan = false;
        guard->registerStop(ExitGuard::SuspendAgentResume, [] { return hang(); });
        guard->registerStop(ExitGuard::StopAgentRunner, [&laterRan]() -> QCoro::Task<void> {
            laterRan = true;
            return noop();
        });
        awaitTask(guard->stopAll(std::chrono::milliseconds(300)), 10000);
        spinFor(100);
        QVERIFY(!laterRan); // steps not begun when the limit passed are skipped
    }

    void failingStepDoesNotStopTheOthers()
    {
        auto *guard = ExitGuard::instance();
        registerRecordingStops(guard);
        guard->registerStop(ExitGuard::StopExpressBuilds, []() -> QCoro::Task<void> { throw std::runtime_error("x"); });
        QCOMPARE(awaitTask(guard->onExitRequested()), ExitGuard::Answer::Exit);
        QCOMPARE(_stopped, (QStringList{"resume", "usage", "coding", "runner"}));
    }

    void finalStepsRunInOrderEachWithItsLimit()
    {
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
            [&ran] {
                ran << "telemetry";
                return hang();
            },
            std::chrono::milliseconds(200));
        guard->registerFinal(
            "other",
            [&ran] {
                ran << "other";
                return noop();
            },
            std::chrono::milliseconds(2000));
        awaitTask(guard->finishExit(), 10000);
        QCOMPARE(ran, (QStringList{"telemetry", "settings", "other"}));
    }
};

QTEST_GUILESS_MAIN(TestExitGuard)
#include "tst_exit_guard.moc"
