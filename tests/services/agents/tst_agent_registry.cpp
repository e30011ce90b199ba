// The registry of running agents: ids, notifications and hand stops.
#include "services/agents/agent_registry.h"
#include "services/ai_log/ai_log.h"
#include "support/await.h"
#include "support/process_probe.h"
#include "support/spin.h"

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>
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
} // namespace

class TestAgentRegistry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        AgentRegistry::resetForTests();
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
        QProcess p;
        p.start("sleep", {"300"});
        QVERIFY(p.waitForStarted());
        const qint64 pid = p.processId();
        QVERIFY(spinUntil([&] { return QFile::exists(QStringLiteral("/proc/%1").arg(pid)); }));
        auto run = r->add({.agent = "codex", .pid = [pid] { return std::optional<qint64>(pid); }, .stop = failingStop});
        awaitTask(r->stop(run));
        QVERIFY(p.waitForFinished(10000));
        QVERIFY(r->runs().isEmpty());
        QCOMPARE(AiLog::instance()->entries().last().text, QStringLiteral("Codex · pid %1").arg(pid));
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
