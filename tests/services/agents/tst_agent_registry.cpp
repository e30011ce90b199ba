// The registry of running agents: ids, notifications, hand stops, and what
// the agents area registers (start-up reaping, the exit guard's work lines
// and stop).
#include "core/child_process.h"
#include "core/exit_guard.h"
#include "core/startup.h"
#include "core/test_resets.h"
#include "services/agents/agent_processes.h"
#include "services/agents/agent_registry.h"
#include "services/agents/agents_area.h"
#include "services/ai_log/ai_log.h"
#include "support/await.h"
#include "support/process_probe.h"
#include "support/spin.h"

#include <QCoro/QCoroSignal>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>
#include <csignal>
#include <memory>
#include <stdexcept>

namespace {
QCoro::Task<void> failingStop()
{
    throw std::runtime_error("owner stop failed");
    co_return;
}
QCoro::Task<void> noStop()
{
    co_return;
}

std::unique_ptr<ChildProcess> started(const QString &program, const QStringList &arguments)
{
    ProcessSpec spec;
    spec.program = program;
    spec.arguments = arguments;
    spec.environment = ChildProcess::ownEnvironment();
    return std::unique_ptr<ChildProcess>(awaitTask(ChildProcess::start(spec, nullptr)));
}

std::unique_ptr<ChildProcess> sleeper()
{
    return started(QStringLiteral("sleep"), {QStringLiteral("300")});
}

// Whether a SIGTERM waits for a process that blocks it.
bool termPending(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("ShdPnd:") || line.startsWith("SigPnd:"))
            if (line.mid(7).trimmed().toULongLong(nullptr, 16) & (1ull << (SIGTERM - 1)))
                return true;
    return false;
}

// Makes the next process started get pid `pid` (root only); false when the
// system does not let us choose.
bool nextPidIs(qint64 pid)
{
    QFile f(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    return f.write(QByteArray::number(pid - 1)) > 0;
}
} // namespace

class TestAgentRegistry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        AiLog::resetForTests();
        AiLog::instance()->setEnabled(true);
    }

    void idsAndNotifications()
    {
        auto *r = AgentRegistry::instance();
        QSignalSpy spy(r, &AgentRegistry::changed);
        auto first = r->add({.agent = "claude", .work = "coding", .stop = noStop});
        QCOMPARE(first->id, 1);
        QVERIFY(first->started.isValid());
        r->remove(first);
        auto second = r->add({.agent = "codex", .stop = noStop});
        QCOMPARE(second->id, 2);
        QCOMPARE(spy.count(), 3);
        r->remove(first); // gone already
        r->remove(nullptr);
        QCOMPARE(spy.count(), 3);
        QCOMPARE(r->runs().size(), 1);
    }

    void stopWithoutProcessUsesTheOwnersStop()
    {
        auto *r = AgentRegistry::instance();
        int stops = 0;
        auto run = r->add({.agent = "claude",
                           .context = "Shop · Chat",
                           .pid = [] { return std::optional<qint64>(); },
                           .stop = [&stops]() -> QCoro::Task<void> {
                               ++stops;
                               co_return;
                           }});
        awaitTask(r->stop(run));
        QCOMPARE(stops, 1);
        QVERIFY(r->runs().isEmpty());
        const AiLogEntry entry = AiLog::instance()->entries().last();
        QCOMPARE(entry.title, QStringLiteral("Агент остановлен вручную"));
        QCOMPARE(entry.text, QStringLiteral("Claude Code"));
        QCOMPARE(entry.context, QStringLiteral("Shop · Chat"));
        QCOMPARE(entry.source, QStringLiteral("Helper"));
    }

    void failingOwnerStopStillKillsTheProcess()
    {
        auto *r = AgentRegistry::instance();
        auto p = sleeper();
        const qint64 pid = p->pid();
        auto run = r->add({.agent = "codex", .pid = [pid] { return std::optional<qint64>(pid); }, .stop = failingStop});
        awaitTask(r->stop(run));
        QVERIFY(spinUntil([&] { return !p->running(); }));
        QVERIFY(r->runs().isEmpty());
        QCOMPARE(AiLog::instance()->entries().last().text, QStringLiteral("Codex · pid %1").arg(pid));
    }

    // The owner's stop ends its process; by the time the registry looks, the
    // pid belongs to another program, which must live on.
    void reusedPidIsNotKilled()
    {
        auto *r = AgentRegistry::instance();
        std::unique_ptr<ChildProcess> agent = sleeper();
        const qint64 pid = agent->pid();
        std::unique_ptr<ChildProcess> stranger;
        bool chosen = true;
        auto run = r->add({.agent = "codex",
                           .pid = [pid] { return std::optional<qint64>(pid); },
                           .stop = [&]() -> QCoro::Task<void> {
                               agent->kill();
                               if (agent->running()) {
                                   auto ending = qCoro(agent.get(), &ChildProcess::finished);
                                   co_await std::move(ending);
                               }
                               // Another program gets the same pid (other programs may
                               // take it first: try a few times).
                               for (int attempt = 0; attempt < 20 && (!stranger || stranger->pid() != pid); ++attempt) {
                                   if (!nextPidIs(pid)) {
                                       chosen = false;
                                       break;
                                   }
                                   stranger = started(QStringLiteral(NOLVA_TEST_BIN_DIR "/fake-agent"), {"hold-term"});
                               }
                           }});
        awaitTask(r->stop(run));
        if (!chosen || !stranger || stranger->pid() != pid)
            QSKIP("this system does not let the test choose the next pid");
        // Not signalled at all: a SIGTERM would still be pending there.
        QVERIFY(process_probe::alive(pid));
        QVERIFY(!termPending(pid));
    }

    // The area's registrations: the start-up reaping, the work lines of
    // busy agents and the stop of all of them, and the registry's reset.
    void areaInstallsItsRegistrations()
    {
        Startup::resetForTests();
        ExitGuard::resetForTests();
        AgentsArea::install();
        AgentsArea::install(); // again: the same registrations
        QCOMPARE(Startup::registered(), QStringList{"reap agent processes"});
        QVERIFY(ProcessTree::isSubreaper());
        QVERIFY(TestResets::names().contains(QStringLiteral("AgentRegistry")));
        AgentRegistry::instance()->add({.agent = "claude", .stop = noStop});
        TestResets::resetAll();
        QVERIFY(AgentRegistry::instance()->runs().isEmpty());
        Startup::resetForTests();
    }

    // Closing the window (or SIGTERM) lists the agents at work and stops
    // every agent once the user confirms.
    void exitListsBusyAgentsAndStopsAll()
    {
        ExitGuard::resetForTests();
        AgentsArea::install();
        auto *r = AgentRegistry::instance();
        auto busyProcess = sleeper(), idleProcess = sleeper();
        const qint64 busyPid = busyProcess->pid(), idlePid = idleProcess->pid();
        for (auto &[process, busy, context] :
             {std::tuple{busyProcess.get(), true, "Shop · Chat"}, std::tuple{idleProcess.get(), false, "Shop · Idle"}})
            r->add({.agent = busy ? "claude" : "codex",
                    .context = context,
                    .pid = [process] { return std::optional<qint64>(process->pid()); },
                    .busy = [busy] { return busy; },
                    .stop = [process]() -> QCoro::Task<void> {
                        process->terminate();
                        co_return;
                    }});
        ExitGuard *guard = ExitGuard::instance();
        QCOMPARE(guard->activeWork(), QStringList{"Агент «Claude Code» за работой — Shop · Chat"});
        QStringList asked;
        guard->setConfirm([&asked](QStringList lines) -> QCoro::Task<std::optional<bool>> {
            asked = lines;
            co_return true;
        });
        QCOMPARE(awaitTask(guard->onExitRequested()), ExitGuard::Answer::Exit);
        QCOMPARE(asked, QStringList{"Агент «Claude Code» за работой — Shop · Chat"});
        QVERIFY(r->runs().isEmpty());
        QVERIFY(spinUntil([&] { return !process_probe::alive(busyPid) && !process_probe::alive(idlePid); }));
        ExitGuard::resetForTests();
    }

    // With nothing at work there is no question; idle agents stop anyway.
    void exitWithIdleAgentsStopsThem()
    {
        ExitGuard::resetForTests();
        AgentsArea::install();
        auto *r = AgentRegistry::instance();
        int stops = 0;
        r->add({.agent = "kimi",
                .busy = [] { return false; },
                .stop = [&stops]() -> QCoro::Task<void> {
                    ++stops;
                    co_return;
                }});
        bool asked = false;
        ExitGuard::instance()->setConfirm([&asked](QStringList) -> QCoro::Task<std::optional<bool>> {
            asked = true;
            co_return false;
        });
        QCOMPARE(awaitTask(ExitGuard::instance()->onExitRequested()), ExitGuard::Answer::Exit);
        QVERIFY(!asked);
        QCOMPARE(stops, 1);
        QVERIFY(r->runs().isEmpty());
        ExitGuard::resetForTests();
    }

    void stopAllInOrder()
    {
        auto *r = AgentRegistry::instance();
        QStringList order;
        for (const QString name : {"a", "b", "c"})
            r->add({.agent = "cli", .context = name, .stop = [&order, name]() -> QCoro::Task<void> {
                        order << name;
                        co_return;
                    }});
        QCOMPARE(awaitTask(r->stopAll()), 3);
        QCOMPARE(order, (QStringList{"a", "b", "c"}));
        QVERIFY(r->runs().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAgentRegistry)
#include "tst_agent_registry.moc"
