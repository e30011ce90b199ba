// The running agents panel: the rows of the registry with their texts,
// "Остановить все (N)", a stop under way in one row only, the refresh every
// 2 s and the since text.
#include "core/test_resets.h"
#include "services/agent_runs/wake_up.h"
#include "services/agents/agent_registry.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "ui/agent_runs/agent_runs_panel.h"
#include "ui/common/busy_spinner.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

namespace {

// A stop that ends when the test lets it.
class Release : public QObject
{
public:
    // Set this before calling wake(): the waiting coroutine checks the flag when it is woken, and
    // would go on waiting if it were still false.
    bool open = false;
    WakeUp wake;
};

// Stands for an agent that is slow to stop. It holds a bare pointer, so the Release has to outlive
// it; the tests let it go and wait for stopping() to empty before they return.
QCoro::Task<void> heldStop(Release *release)
{
    auto waiting = release->wake.until([release] { return release->open; });
    co_await std::move(waiting);
}
} // namespace

class TestAgentRunsPanel : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualClock> _clock;

    // The marker tells a label that is missing from one that is empty.
    static QString textOf(QWidget &panel, const QString &name)
    {
        auto *label = panel.findChild<QLabel *>(name);
        return label ? label->text() : QStringLiteral("<none>");
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        // Local time, unlike a UTC clock, so that the start time in the rows reads 14:03 in
        // whatever zone the test runs.
        _clock = std::make_unique<ManualClock>(QDateTime(QDate(2026, 3, 5), QTime(14, 3)));
    }
    void cleanup()
    {
        // The registry's runs are dropped while the manual clock is still in place.
        TestResets::resetAll();
        _clock.reset();
    }

    void emptyAndExample()
    {
        AgentRunsPanel panel;
        panel.show();
        QCOMPARE(textOf(panel, "agent-runs.none"), QString("Сейчас ни один агент не запущен."));
        QVERIFY(textOf(panel, "agent-runs.explain").startsWith("Агенты, которых Helper запустил на этом компьютере"));

        bool busy = false;
        AgentRunSpec spec;
        spec.agent = "claude";
        spec.work = "coding";
        spec.context = "Магазин · Чат";
        spec.pid = [] { return std::optional<qint64>(4242); };
        // busy is captured by reference, so changing the variable further down changes what the
        // panel reads, without the registry being told.
        spec.busy = [&busy] { return busy; };
        const AgentRunPtr run = AgentRegistry::instance()->add(spec);
        // Moves 14:03 on to 14:43. The row keeps its start time and shows the 40 minutes passed.
        _clock->advance(std::chrono::minutes(40));
        // The names of a row's widgets start with the run's id, which the registry gives out, so
        // the key has to be built after add().
        const QString key = "agent-run-" + QString::number(run->id);
        QCOMPARE(panel.findChild<QPushButton *>("agents.stop-all")->text(), QString("Остановить все (1)"));
        QCOMPARE(textOf(panel, key + ".title"), QString("Claude Code · Кодинг"));
        // Without a model the text names the agent's default one. The pid is there because the run
        // has a function that gives it.
        QCOMPARE(textOf(panel, key + ".details"),
                 QString("модель: по умолчанию агента · ждёт хода · с 14:03 (40 мин) · pid 4242"));
        QVERIFY(!panel.findChild<QLabel *>(key + ".state")->property("busy").toBool());
        // The refresh every 2 s picks up the busy state.
        busy = true;
        // Nothing announces the change of busy; the periodic refresh has to read it again.
        _clock->advance(AgentRunsPanel::refresh);
        QVERIFY(panel.findChild<QLabel *>(key + ".state")->property("busy").toBool());
        QVERIFY(textOf(panel, key + ".details").contains("работает"));
    }

    // With its one agent being stopped the panel still counts it.
    void oneStopUnderWay()
    {
        // Declared before the panel, so it is destroyed after it.
        Release release;
        AgentRunSpec held;
        held.agent = "claude";
        held.work = "coding";
        held.stop = [&release] { return heldStop(&release); };
        const AgentRunPtr run = AgentRegistry::instance()->add(held);
        AgentRunsPanel panel;
        panel.show();
        const QString key = "agent-run-" + QString::number(run->id);
        panel.findChild<QPushButton *>(key + ".stop")->click();
        // Checked with no spin after the click, so the spinner has to be in place when click()
        // returns.
        QVERIFY(panel.findChild<BusySpinner *>(key + ".stopping"));
        // The run stays in the registry until its stop has finished, so the count is still 1.
        QCOMPARE(panel.findChild<QPushButton *>("agents.stop-all")->text(), QString("Остановить все (1)"));
        release.open = true;
        release.wake.wake();
        // Two waits, because the run leaving the registry and the panel clearing its own set are
        // separate steps.
        QVERIFY(spinUntil([&] { return AgentRegistry::instance()->runs().isEmpty(); }));
        QVERIFY(spinUntil([&] { return panel.stopping().isEmpty(); }));
    }

    // A work the panel has no name for is shown as it is, unlike "coding" in the earlier test.
    // Model and effort are named when set, the pid part is left out without a function for it, and
    // an empty context gives no label.
    void builtInAndUnknownWork()
    {
        AgentRunSpec spec;
        spec.agent = "remote";
        spec.work = "translation";
        spec.model = "qwen";
        spec.effort = "high";
        const AgentRunPtr run = AgentRegistry::instance()->add(spec);
        AgentRunsPanel panel;
        panel.show();
        const QString key = "agent-run-" + QString::number(run->id);
        QCOMPARE(textOf(panel, key + ".title"), QString("своя удалённая модель · translation"));
        QCOMPARE(textOf(panel, key + ".details"), QString("модель: qwen · усилие: high · ждёт хода · с 14:03 (0 мин)"));
        QVERIFY(!panel.findChild<QLabel *>(key + ".context"));
    }

    // Each row tracks its own stop: while the first agent is held, the second keeps its button,
    // can be stopped and finishes on its own.
    void stopUnderWayInOneRow()
    {
        Release release;
        AgentRunSpec held;
        held.agent = "codex";
        held.work = "mockup";
        held.stop = [&release] { return heldStop(&release); };
        const AgentRunPtr first = AgentRegistry::instance()->add(held);
        // This run has no stop function, yet stopping it still has to end with the run gone from
        // the registry, as the check at the end shows.
        AgentRunSpec plain;
        plain.agent = "kimi";
        plain.work = "design";
        const AgentRunPtr second = AgentRegistry::instance()->add(plain);
        AgentRunsPanel panel;
        panel.show();
        const QString one = "agent-run-" + QString::number(first->id);
        const QString two = "agent-run-" + QString::number(second->id);
        QCOMPARE(panel.findChild<QPushButton *>("agents.stop-all")->text(), QString("Остановить все (2)"));
        panel.findChild<QPushButton *>(one + ".stop")->click();
        QVERIFY(panel.findChild<BusySpinner *>(one + ".stopping"));
        QVERIFY(!panel.findChild<QPushButton *>(one + ".stop"));
        QVERIFY(panel.findChild<QPushButton *>(two + ".stop"));
        QVERIFY(!panel.findChild<BusySpinner *>(two + ".stopping"));
        // The panel keeps the ids of the runs being stopped, so the state does not depend on a
        // row's place in the list.
        QCOMPARE(panel.stopping(), QSet<int>{first->id});
        // The other row can still be stopped.
        panel.findChild<QPushButton *>(two + ".stop")->click();
        // The second stop completes while the first is still held, so one slow agent does not hold
        // up another.
        QVERIFY(spinUntil([&] { return !panel.stopping().contains(second->id); }));
        release.open = true;
        release.wake.wake();
        QVERIFY(spinUntil([&] { return panel.stopping().isEmpty(); }));
        QVERIFY(AgentRegistry::instance()->runs().isEmpty());
        QCOMPARE(textOf(panel, "agent-runs.none"), QString("Сейчас ни один агент не запущен."));
    }

    // A press on "Остановить" that spans the 2 s refresh and a registry
    // change is delivered: the row and its button are kept by the run's id.
    void pressAcrossARefreshStops()
    {
        Release release;
        AgentRunSpec held;
        held.agent = "claude";
        held.work = "coding";
        held.stop = [&release] { return heldStop(&release); };
        const AgentRunPtr run = AgentRegistry::instance()->add(held);
        AgentRunsPanel panel;
        panel.show();
        const QString key = "agent-run-" + QString::number(run->id);
        // The QPointers turn null if the row is rebuilt, which would lose the press: a new button
        // would not be down when the release arrives.
        QPointer<QPushButton> stop = panel.findChild<QPushButton *>(key + ".stop");
        QPointer<QWidget> title = panel.findChild<QLabel *>(key + ".title");
        QVERIFY(stop);
        QTest::mousePress(stop, Qt::LeftButton);
        _clock->advance(AgentRunsPanel::refresh);
        AgentRunSpec other;
        other.agent = "codex";
        other.work = "coding";
        AgentRegistry::instance()->add(other);
        // The count is read with no clock step after add(), so the panel takes in a registry
        // change at once and not at its next refresh.
        QCOMPARE(panel.findChild<QPushButton *>("agents.stop-all")->text(), QString("Остановить все (2)"));
        QVERIFY(stop && panel.findChild<QPushButton *>(key + ".stop") == stop);
        QTest::mouseRelease(stop, Qt::LeftButton);
        // The release makes a click only on the button that took the press, so the started stop
        // proves that it was the same one.
        QVERIFY(panel.stopping().contains(run->id));
        QVERIFY(panel.findChild<BusySpinner *>(key + ".stopping"));
        // Even going over to the stopping state keeps the row's title label; just the button gives
        // way to the spinner.
        QCOMPARE(panel.findChild<QLabel *>(key + ".title"), title.data());
        release.open = true;
        release.wake.wake();
        QVERIFY(spinUntil([&] { return panel.stopping().isEmpty(); }));
    }

    void sinceText_data()
    {
        QTest::addColumn<QTime>("started");
        QTest::addColumn<int>("minutes");
        QTest::addColumn<QString>("text");
        // 72 minutes become 1 h 12 min, and the hour of the start is padded to two digits.
        QTest::newRow("over an hour") << QTime(9, 5) << 72 << "с 09:05 (1 ч 12 мин)";
        QTest::newRow("minutes") << QTime(14, 3) << 40 << "с 14:03 (40 мин)";
        QTest::newRow("just now") << QTime(0, 0) << 0 << "с 00:00 (0 мин)";
    }

    void sinceText()
    {
        QFETCH(QTime, started);
        QFETCH(int, minutes);
        QFETCH(QString, text);
        const QDateTime s(QDate(2026, 3, 5), started);
        // The extra 30 s check that minutes are cut off and not rounded up: 40 * 60 + 30 s still
        // reads as 40 minutes, and 30 s as 0.
        QCOMPARE(AgentRunsPanel::sinceText(s, s.addSecs(minutes * 60 + 30)), text);
    }
};

QTEST_MAIN(TestAgentRunsPanel)
#include "tst_agent_runs_panel.moc"
