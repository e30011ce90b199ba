#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include "core/foundation_area.h"
#include "core/signal_wait.h"
#include "core/startup.h"
#include "core/test_resets.h"
#include "services/account/account_area.h"
#include "support/spin.h"

namespace {
QCoro::Task<void> later(QStringList *log, QString name, bool fail)
{
    auto turn = nextTurn();
    co_await std::move(turn);
    if (fail)
        throw std::runtime_error("async failure");
    *log << name + " done";
}
} // namespace

class TestStartup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { TestResets::resetAll(); }

    void stepsStartInSlotOrderWithoutWaiting()
    {
        QStringList log;
        // Registered out of order, as independent files would.
        Startup::registerStep(Startup::UsagePollers, "usage", [&log] { log << "usage"; });
        Startup::registerAsyncStep(Startup::ReapAgentProcesses, "reap", [&log] {
            log << "reap";
            return later(&log, "reap", false);
        });
        Startup::registerStep(Startup::AiLogShortcut, "ai log keys", [&log] { log << "ai log keys"; });
        Startup::registerStep(Startup::BenchShortcut, "bench keys", [&log] { log << "bench keys"; });
        Startup::registerStep(Startup::AgentInstallShortcut, "install keys", [&log] { log << "install keys"; });
        Startup::registerStep(Startup::AccountRefresh, "account", [&log] { log << "account"; });
        Startup::registerStep(Startup::AiLogAccess, "ai log access", [&log] { log << "ai log access"; });

        QCOMPARE(
            Startup::registered(),
            (QStringList{"reap", "bench keys", "install keys", "ai log keys", "ai log access", "account", "usage"}));
        Startup::runAll();
        // The asynchronous step was started, not awaited.
        QCOMPARE(
            log,
            (QStringList{"reap", "bench keys", "install keys", "ai log keys", "ai log access", "account", "usage"}));
        QVERIFY(spinUntil([&log] { return log.contains("reap done"); }));
    }

    void failingStepsDoNotStopTheRest()
    {
        QStringList log;
        Startup::registerStep(Startup::SelfUpdateLeftovers, "cleanup", [] { throw std::runtime_error("disk"); });
        Startup::registerAsyncStep(Startup::AgentJobPoller, "jobs", [&log] { return later(&log, "jobs", true); });
        Startup::registerStep(Startup::UpdateChecker, "updates", [&log] { log << "updates"; });
        Startup::registerStep(Startup::ChatContinuation, "resume", [&log] { log << "resume"; });
        // The failure of the asynchronous step is logged, naming it.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("start-up step jobs failed: async failure"));
        Startup::runAll();
        QCOMPARE(log, (QStringList{"updates", "resume"}));
        // It fails on the next turn of the event loop.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    void areasTakeTheirSlotsWhateverTheOrderOfInstalling()
    {
        AccountArea::install();
        FoundationArea::install();
        QCOMPARE(Startup::registered(),
                 (QStringList{QStringLiteral("bench switch shortcut"), QStringLiteral("account refresh")}));
        // After a reset the areas install again.
        TestResets::resetAll();
        QVERIFY(Startup::registered().isEmpty());
        FoundationArea::install();
        QCOMPARE(Startup::registered(), QStringList{QStringLiteral("bench switch shortcut")});
    }

    void registeringASlotAgainReplacesIt()
    {
        QStringList log;
        Startup::registerStep(Startup::UpdateChecker, "old", [&log] { log << "old"; });
        Startup::registerStep(Startup::UpdateChecker, "new", [&log] { log << "new"; });
        Startup::runAll();
        QCOMPARE(log, QStringList{"new"});
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
