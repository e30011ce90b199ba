// The usage rail under the project screen's side menu, its popover and the
// usage settings, reached through the views port as the project screen and
// the AI settings do, over real usage pollers and scripted agent programs.
#include "core/app_settings.h"
#include "core/async.h"
#include "core/nolva_theme.h"
#include "core/ports.h"
#include "core/test_resets.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agent_setup/agent_usage.h"
#include "services/api/project_sockets.h"
#include "services/api/request_path.h"
#include "support/await.h"
#include "support/process_probe.h"
#include "support/screenshot.h"
#include "support/search_path.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/agent_setup/agent_setup_views_area.h"
#include "ui/agent_setup/agent_usage_rail.h"
#include "ui/common/busy_spinner.h"
#include "ui/ports/agent_setup_views.h"
#include "ui/project/project_fakes.h"
#include "ui/project/project_screen.h"

#include <QCheckBox>
#include <QCoroSignal>
#include <QLabel>
#include <QStandardPaths>
#include <QToolButton>
#include <QtTest>

#include <ctime>

namespace {

// Compared whole with the error line of the codex section in the popover: init() puts a script in
// place for claude alone, so the codex refresh ends in this message.
const QString failedText = QStringLiteral("Не удалось обновить лимиты. Проверьте подключение и вход агента.");

const QByteArray claudeScript
    = "if [ -f \"$HOME/hang\" ]; then : > \"$HOME/started\"; sleep 300 & wait; fi\n"
      "cat <<'EOF'\n"
      "{\"type\":\"result\",\"result\":\"Current session: 35% used \\u00b7 resets 5pm (Europe/Moscow)\\n"
      "Current week (Opus): 91% used \\u00b7 resets 9am\"}\n"
      "EOF";

// Waits for a refresh that is already running; a poller that has not begun one counts as idle and
// this returns at once, so callers start the refresh first.
QCoro::Task<void> untilIdle(UsagePoller *poller)
{
    // The state is asked again after each signal, because changed() alone does not say that the
    // refresh is over.
    while (poller->refreshing()) {
        auto changing = qCoro(poller, &UsagePoller::changed);
        co_await std::move(changing);
    }
}

// Asks whether anything between the widget and its window is hidden, so it does not depend on the
// window being on the screen. Null gives false, so a negated check also passes for a child that
// was not found.
bool visible(const QWidget *w)
{
    return w && w->isVisibleTo(w->window());
}

// Searches the whole tree under root and leaves out hidden labels, so an empty list means that
// none is shown. The order is that of the child tree, and the expected lists below rely on it.
QStringList shownTexts(const QWidget *root, const QString &name)
{
    QStringList out;
    for (const QLabel *label : root->findChildren<QLabel *>(name))
        if (visible(label))
            out << label->text();
    return out;
}

} // namespace

// Each test gets its own settings, search path, service and emptied home directory from init().
// The agent programs run as real processes, so cleanup() has to see them gone before these are
// taken away.
class TestAgentUsageRail : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;
    // HOME as it was before init() pointed it at _home; put back once, after the last test.
    QByteArray _oldHome;
    // Goes into the environment, which the started programs inherit, so cleanup() can look for
    // those still running. The process id keeps two runs at the same time apart.
    QString _mark;
    // Pointers, so that init() can make fresh ones for each test and cleanup() can choose the
    // order in which they go.
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<TempSearchPath> _path;
    std::unique_ptr<StandInService> _service;
    std::shared_ptr<FakeAccount> _account;

    // Only func varies between the tests: "client" gives a screen without the rail, "developer"
    // one with it.
    static Project project(const QString &func)
    {
        Project p;
        p.id = QStringLiteral("p1");
        p.name = QStringLiteral("Проект");
        p.slug = QStringLiteral("slug-p1");
        p.func = func;
        p.wgRole = QStringLiteral("member");
        p.flow = QStringLiteral("classic");
        return p;
    }
    // Writes all three switches, not just the named ones, and waits for each write, so the store
    // is settled when the caller builds a screen.
    void showOnly(const QStringList &agents)
    {
        for (const QString &a : {QStringLiteral("claude"), QStringLiteral("codex"), QStringLiteral("kimi")})
            awaitTask(AppSettings::instance()->setShowAgentUsage(a, agents.contains(a)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // The sign in Etc zone names is reversed: GMT-3 is three hours ahead of UTC. The expected
        // times in texts_data() depend on it, and tzset() makes the C library read the new value.
        qputenv("TZ", "Etc/GMT-3");
        tzset();
        _oldHome = qgetenv("HOME");
        _mark = QStringLiteral("agent-usage-rail-%1").arg(QCoreApplication::applicationPid());
        qputenv("NOLVA_TEST_MARK", _mark.toUtf8());
    }
    void cleanupTestCase() { qputenv("HOME", _oldHome); }

    void init()
    {
        TestResets::resetAll();
        // _home lives as long as the test object, so its directory is emptied by hand; a "hang" or
        // "started" file left by one test would change how the script behaves in the next.
        QDir(_home.path()).removeRecursively();
        QDir().mkpath(_home.path());
        qputenv("HOME", _home.path().toUtf8());
        _settings = std::make_unique<TempSettings>();
        _path = std::make_unique<TempSearchPath>();
        // Only claude gets a script, which gives the tests one agent with data and others without.
        TempSearchPath::script(_path->first(), "claude", claudeScript);
        AgentRunner::resetForTests();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // The address is read after start() has succeeded; cleanup() takes the override off again.
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
        _account = installFake<FakeAccount>(ProjectHooks::account());
        AgentSetupViewsArea::install();
    }

    void cleanup()
    {
        // Polling stops first, so that no new program starts while the next line waits for the
        // marked ones to end.
        AgentUsagePolling::instance()->stop();
        QTRY_VERIFY_WITH_TIMEOUT(process_probe::marked(_mark).isEmpty(), 10000);
        ProjectSockets::closeAll();
        RequestPath::setEndpointOverride(std::nullopt);
        // Runs while the service, the search path and the settings still exist; they are then
        // released in the reverse of the order in which init() made them.
        TestResets::resetAll();
        _service.reset();
        _path.reset();
        _settings.reset();
    }

    void texts_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("reset");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("resetShown");
        // 07:04 UTC is 10:04 in the zone set by initTestCase(), shown as day.month and time.
        QTest::newRow("session, ISO time in UTC+3")
            << "session"
            << ""
            << "2025-03-05T07:04:00.000Z" << QString::fromUtf8("Сессия") << "05.03 10:04";
        // A label is joined to the window's name with a middle dot, and a reset that is not an ISO
        // time is shown as it came.
        QTest::newRow("week with a label, reset words") << "week"
                                                        << "Opus"
                                                        << "9am" << QString::fromUtf8("Неделя · Opus") << "9am";
        QTest::newRow("month total") << "monthTotal"
                                     << ""
                                     << "" << QString::fromUtf8("Месяц · общий") << "";
        // The shift crosses midnight and the year: 22:30 on 31 December plus three hours is 01:30
        // on 1 January.
        QTest::newRow("month code, ISO without milliseconds")
            << "monthCode"
            << ""
            << "2025-12-31T22:30:00Z" << QString::fromUtf8("Месяц · код") << "01.01 01:30";
        // A window given as a number is named as that many minutes.
        QTest::newRow("minutes") << "60"
                                 << ""
                                 << "" << QString::fromUtf8("60 мин") << "";
        // An unknown window keeps its own name instead of being left blank.
        QTest::newRow("other window") << "quarter"
                                      << ""
                                      << "Jan 5, 10pm"
                                      << "quarter"
                                      << "Jan 5, 10pm";
    }

    void texts()
    {
        QFETCH(QString, window);
        QFETCH(QString, label);
        QFETCH(QString, reset);
        QFETCH(QString, name);
        QFETCH(QString, resetShown);
        QCOMPARE(AgentUsageText::windowName(UsageLimit{window, label, 0, reset}), name);
        QCOMPARE(AgentUsageText::formatReset(reset), resetShown);
    }

    // The rows sit on both sides of each limit: 79 is still green, 80 to 89 orange, and red begins
    // at 90 itself.
    void colours_data()
    {
        QTest::addColumn<int>("percent");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("79") << 79 << QColor::fromRgba(0xFF43A047);
        QTest::newRow("80") << 80 << QColor::fromRgba(0xFFF57C00);
        QTest::newRow("89") << 89 << QColor::fromRgba(0xFFF57C00);
        QTest::newRow("90") << 90 << NolvaTokens::red();
        QTest::newRow("100") << 100 << NolvaTokens::red();
    }

    void colours()
    {
        QFETCH(int, percent);
        QFETCH(QColor, colour);
        QCOMPARE(AgentUsageText::colorOf(percent), colour);
    }

    // The rail sits at the bottom of the side menu for team members only;
    // a new installation shows all three agents, "—" while there is no
    // data, then bars for the first windows.
    void railInTheProjectScreen()
    {
        {
            // Kept in its own block so that this screen is gone before the next one is built.
            ProjectScreen customer(project(QStringLiteral("client")));
            QVERIFY(!customer.findChild<AgentUsageRail *>());
        }
        ProjectScreen screen(project(QStringLiteral("developer")));
        auto *rail = screen.findChild<AgentUsageRail *>(QStringLiteral("agent-usage-rail"));
        QVERIFY(rail);
        QCOMPARE(rail->accessibleName(), QString::fromUtf8("Лимиты агентов"));
        screen.resize(900, 600);
        screen.show();
        QVERIFY(visible(rail));
        for (const QString key : {"codex", "claude", "kimi"}) {
            QWidget *line = rail->findChild<QWidget *>(QStringLiteral("agent-usage-rail.") + key);
            QVERIFY(visible(line));
            // The pollers have not been started yet, so each line can only show the dash.
            QCOMPARE(shownTexts(line, "agent-usage-rail.none"), QStringList{QStringLiteral("—")});
        }

        // untilIdle() returns at once for an idle poller, so the check of the bars counts on
        // start() having begun the refreshes.
        AgentUsagePolling::instance()->start(AppSettings::instance());
        UsagePoller *claude = UsagePollers::of(LocalAgent::claude);
        for (UsagePoller *poller : UsagePollers::all())
            awaitTask(untilIdle(poller));
        QWidget *claudeLine = rail->findChild<QWidget *>(QStringLiteral("agent-usage-rail.claude"));
        QVERIFY(shownTexts(claudeLine, "agent-usage-rail.none").isEmpty());
        QList<int> bars;
        for (UsageBar *bar : claudeLine->findChildren<UsageBar *>())
            if (visible(bar))
                bars << bar->percent();
        // In the order of the script's answer: the session at 35, then the week at 91.
        QCOMPARE(bars, (QList<int>{35, 91}));
        QCOMPARE(claude->error(), QString());
        // A refresh that brought nothing leaves the dash in place.
        QCOMPARE(
            shownTexts(rail->findChild<QWidget *>(QStringLiteral("agent-usage-rail.codex")), "agent-usage-rail.none"),
            QStringList{QStringLiteral("—")});
    }

    // The settings' boxes follow the store and drive the pollers; with all
    // boxes cleared the rail and its open popover go, one box brings the
    // rail back and starts that agent's refresh at once.
    void settingsDriveTheRail()
    {
        AgentSetupViews *views = Ports::get<AgentSetupViews>();
        QVERIFY(views);
        // The caller owns the widget that the port hands out, hence the unique_ptr.
        std::unique_ptr<QWidget> settings(views->agentUsageSettings());
        QVERIFY(settings);
        ProjectScreen screen(project(QStringLiteral("developer")));
        auto *rail = screen.findChild<AgentUsageRail *>();
        screen.resize(900, 600);
        screen.show();
        settings->show();
        AgentUsagePolling::instance()->start(AppSettings::instance());
        for (UsagePoller *poller : UsagePollers::all())
            awaitTask(untilIdle(poller));

        QStringList labels;
        for (const QString key : {"codex", "claude", "kimi"}) {
            auto *box = settings->findChild<QCheckBox *>(QStringLiteral("show-agent-usage-") + key);
            QVERIFY(box);
            QVERIFY(box->isChecked());
            labels << box->text();
        }
        QCOMPARE(labels, (QStringList{"Codex", "Claude Code", "Kimi"}));

        for (const QString key : {"codex", "kimi"}) {
            auto *box = settings->findChild<QCheckBox *>(QStringLiteral("show-agent-usage-") + key);
            // A check box reacts only over its indicator and text, and the default click at the
            // centre can miss both when the box is stretched; x = 8 lands near the left edge.
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
            QVERIFY(!box->isChecked());
        }
        // The box changes at once but the store follows later. Kimi was clicked last, so its value
        // is the one waited for.
        QTRY_VERIFY(!AppSettings::instance()->showAgentUsage("kimi"));
        QVERIFY(!UsagePollers::of(LocalAgent::codex)->enabled());
        QVERIFY(!visible(rail->findChild<QWidget *>(QStringLiteral("agent-usage-rail.codex"))));
        // Claude is still ticked, and one shown agent is enough to keep the rail.
        QVERIFY(visible(rail));

        // The last one hidden while the popover is open: both go.
        rail->click();
        QVERIFY(rail->popover());
        // Changed in the store and not by a click, to see that the box, the rail and the popover
        // all follow it.
        awaitTask(AppSettings::instance()->setShowAgentUsage("claude", false));
        QVERIFY(!settings->findChild<QCheckBox *>(QStringLiteral("show-agent-usage-claude"))->isChecked());
        QVERIFY(!visible(rail));
        QVERIFY(!rail->popover());
        for (UsagePoller *poller : UsagePollers::all())
            QVERIFY(!poller->enabled());

        // Ticking one box brings the rail back and refreshes at once.
        auto *claudeBox = settings->findChild<QCheckBox *>(QStringLiteral("show-agent-usage-claude"));
        QTest::mouseClick(claudeBox, Qt::LeftButton, {}, QPoint(8, claudeBox->height() / 2));
        QTRY_VERIFY(AppSettings::instance()->showAgentUsage("claude"));
        QVERIFY(visible(rail));
        // Checked before anything waits for the program to end, so the refresh begun by the tick
        // is still under way.
        QVERIFY(UsagePollers::of(LocalAgent::claude)->refreshing());
        QVERIFY(!visible(rail->findChild<QWidget *>(QStringLiteral("agent-usage-rail.codex"))));
        QVERIFY(visible(rail->findChild<QWidget *>(QStringLiteral("agent-usage-rail.claude"))));
        awaitTask(untilIdle(UsagePollers::of(LocalAgent::claude)));
    }

    // The popover: a popup beside the rail with every window, the error
    // and update lines, a refresh that is busy while any shown poller
    // runs, updated in place while it is open; the rail's tap closes it.
    void popover()
    {
        showOnly({"claude", "codex"});
        ProjectScreen screen(project(QStringLiteral("developer")));
        auto *rail = screen.findChild<AgentUsageRail *>();
        screen.resize(400, 700);
        screen.show();
        AgentUsagePolling::instance()->start(AppSettings::instance());
        for (UsagePoller *poller : UsagePollers::all())
            awaitTask(untilIdle(poller));

        rail->click();
        AgentUsagePopover *popover = rail->popover();
        QVERIFY(popover);
        QVERIFY(popover->windowFlags().testFlag(Qt::Popup));
        // A screen 400 wide gives 400 - 140 = 260, which lies inside the limits of 180 and 318.
        QCOMPARE(popover->width(), std::clamp(screen.width() - 140, 180, 318));
        QVERIFY(popover->height() <= screen.height() - 72);
        const QPoint corner = rail->mapToGlobal(QPoint(rail->width(), rail->height() - 4));
        // QRect::bottomLeft() is the last row inside the rectangle, so one is added to get the
        // edge itself. That edge meets the rail's right side, 4 pixels above the rail's bottom.
        QCOMPARE(popover->geometry().bottomLeft() + QPoint(0, 1), corner);

        QWidget *claude = popover->findChild<QWidget *>(QStringLiteral("agent-usage.claude"));
        QWidget *codex = popover->findChild<QWidget *>(QStringLiteral("agent-usage.codex"));
        QVERIFY(visible(claude));
        QVERIFY(visible(codex));
        QVERIFY(!visible(popover->findChild<QWidget *>(QStringLiteral("agent-usage.kimi"))));
        QCOMPARE(shownTexts(claude, "agent-usage.window.name"), (QStringList{"Сессия", "Неделя · Opus"}));
        QCOMPARE(shownTexts(claude, "agent-usage.window.percent"), (QStringList{"35%", "91%"}));
        QCOMPARE(shownTexts(claude, "agent-usage.window.reset"), (QStringList{"Сброс 5pm", "Сброс 9am"}));
        QVERIFY(shownTexts(claude, "agent-usage.none").isEmpty());
        // The update line belongs to an agent that has been read successfully: claude has one,
        // codex has the error and no such line.
        QCOMPARE(shownTexts(claude, "agent-usage.updated").size(), 1);
        QVERIFY(shownTexts(claude, "agent-usage.updated").first().startsWith("Обновлено "));
        QCOMPARE(shownTexts(codex, "agent-usage.none"), QStringList{"Нет данных"});
        QCOMPARE(shownTexts(codex, "agent-usage.error"), QStringList{failedText});
        QVERIFY(shownTexts(codex, "agent-usage.updated").isEmpty());
        saveScreenshot(popover->grab().toImage(), QStringLiteral("agent-usage-popover"));
        saveScreenshot(screen.grab().toImage(), QStringLiteral("agent-usage-rail"));

        // A refresh running for one shown agent keeps the button busy.
        QFile(_home.filePath("hang")).open(QIODevice::WriteOnly);
        auto *refresh = popover->findChild<QToolButton *>(QStringLiteral("agent-usage.refresh"));
        QCOMPARE(refresh->toolTip(), QString::fromUtf8("Обновить лимиты"));
        // Kept to compare later, when the same widget must still be there after another refresh.
        QWidget *firstRow = claude->findChild<QWidget *>(QStringLiteral("agent-usage.window"));
        QTest::mouseClick(refresh, Qt::LeftButton);
        QVERIFY(UsagePollers::of(LocalAgent::claude)->refreshing());
        QVERIFY(popover->refreshBusy());
        QVERIFY(visible(popover->findChild<BusySpinner *>()));
        // The script writes "started" just before it sleeps, so from here on claude is known to
        // hang and not merely to be slow.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(_home.filePath("started")), 20000);
        awaitTask(untilIdle(UsagePollers::of(LocalAgent::codex)));
        // Codex has finished by now, so only the hanging claude can be keeping the button busy.
        QVERIFY(popover->refreshBusy());
        // The running script has already passed its check and goes on sleeping; removing the file
        // matters for the next run, which must print its answer.
        QFile::remove(_home.filePath("hang"));

        // Turning the hanging agent off ends its program; the popover
        // follows in place and the button is free again.
        awaitTask(AppSettings::instance()->setShowAgentUsage("claude", false));
        QVERIFY(!popover->refreshBusy());
        QVERIFY(!visible(claude));
        // The wait of 10 s is far shorter than the script's 300 s sleep, so it passes only if the
        // program was ended and did not run out by itself.
        QTRY_VERIFY_WITH_TIMEOUT(process_probe::marked(_mark).isEmpty(), 10000);
        awaitTask(AppSettings::instance()->setShowAgentUsage("claude", true));
        awaitTask(untilIdle(UsagePollers::of(LocalAgent::claude)));
        // The same pointer as before shows that the rows were filled again and not rebuilt.
        QCOMPARE(claude->findChild<QWidget *>(QStringLiteral("agent-usage.window")), firstRow);
        QCOMPARE(shownTexts(claude, "agent-usage.window.percent"), (QStringList{"35%", "91%"}));
        QVERIFY(rail->popover());

        // The rail's click is a toggle: it closes an open popover and opens a closed one.
        rail->click();
        QVERIFY(!rail->popover());
        rail->click();
        QVERIFY(rail->popover());
        popover->findChild<QToolButton *>(QStringLiteral("agent-usage.close"))->click();
        QVERIFY(!rail->popover());
    }

    // One row for each branch of the clamp: 250 - 140 = 110 is raised to 180, 400 gives 260
    // unchanged, and 1200 - 140 = 1060 is cut to 318.
    void popoverWidth_data()
    {
        QTest::addColumn<int>("window");
        QTest::addColumn<int>("width");
        QTest::newRow("narrow") << 250 << 180;
        QTest::newRow("middle") << 400 << 260;
        QTest::newRow("wide") << 1200 << 318;
    }

    void popoverWidth()
    {
        QFETCH(int, window);
        QFETCH(int, width);
        // A plain widget serves as the window, so the size is tested without a project screen and
        // with no polling started.
        QWidget host;
        host.resize(window, 500);
        // The host owns the rail as its parent and deletes it at the end of the test.
        auto *rail = new AgentUsageRail(&host);
        host.show();
        rail->click();
        QVERIFY(rail->popover());
        QCOMPARE(rail->popover()->width(), width);
        QVERIFY(rail->popover()->height() <= 500 - 72);
    }
};

// The class is declared in a .cpp file, so the moc output has to be included here, after the
// declaration.
QTEST_MAIN(TestAgentUsageRail)
#include "tst_agent_usage_rail.moc"
