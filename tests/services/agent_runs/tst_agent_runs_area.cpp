// What the agent-runs, agent-jobs and routing areas register: the start-up steps of the
// job poller and the continuations, the exit's work line and stops, and the
// routing hooks.
#include "core/clock.h"
#include "core/exit_guard.h"
#include "core/startup.h"
#include "core/test_resets.h"
#include "services/agent_jobs/agent_jobs.h"
#include "services/agent_jobs/agent_jobs_area.h"
#include "services/agent_runs/agent_resume.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agent_runs/agent_runs_area.h"
#include "services/agents/agent_launch.h"
#include "services/ai_routing/ai_routing_area.h"
#include "services/api/api_routing_hook.h"
#include "support/await.h"
#include "support/test_settings.h"

#include <QStandardPaths>
#include <QtTest>

// Installs the areas the way a start of the program would, runs the start-up steps and then the
// exit, and checks the shared instances after each stage.
class TestAgentRunsArea : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // The areas, the start-up list and the exit guard are shared by the whole process, so they are
    // reset before each case.
    void init() { TestResets::resetAll(); }

    void startAndExit()
    {
        TempSettings settings({{"token", "tok"}, {"auto_continue_limits", "1"}, {"docs_engine", "local"}});
        AgentRunsArea::install();
        AgentJobsArea::install();
        AiRoutingArea::install();
        // Two of the areas are installed a second time on purpose: everything checked below must
        // hold after a repeated install as well.
        AgentRunsArea::install();
        AgentJobsArea::install();
        const QStringList steps = Startup::registered();
        QVERIFY(steps.contains("agent job poller"));
        QVERIFY(steps.contains("chat continuation"));
        // indexOf gives -1 for a missing name, which would pass as "earlier". The two contains
        // checks above rule that out.
        QVERIFY(steps.indexOf("agent job poller") < steps.indexOf("chat continuation"));
        Startup::runAll();
        QVERIFY(AgentJobs::instance()->start()->isActive());
        QVERIFY(AgentResume::instance()->enabled());
        QVERIFY(!AgentResume::instance()->hasDeliver());

        // The routing headers and the service-model route are filled.
        QCOMPARE(ApiRoutingHook::headers("d").first().first, QByteArray("X-Nolva-AI"));
        QVERIFY(!AgentEngines::routedToNolva("coding"));

        // No agent was started, so there is no work to report. stopAll() still has an effect: it
        // leaves the continuation suspended, which is why it comes after the checks of the running
        // state.
        QVERIFY(ExitGuard::instance()->activeWork().isEmpty());
        awaitTask(ExitGuard::instance()->stopAll());
        QVERIFY(AgentResume::instance()->suspended());
        QCOMPARE(AgentRunner::instance()->phase(), AgentPhase::idle);
    }
};

QTEST_GUILESS_MAIN(TestAgentRunsArea)
#include "tst_agent_runs_area.moc"
