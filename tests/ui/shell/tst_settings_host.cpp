/*
 * Drives the side-panel host, its panels and its two buttons as real widgets and checks which
 * panel is open, how wide it gets, who receives Escape, what its pages hold and what telemetry
 * hears. The panels are reached through static calls, so a test opens or closes them there and
 * then reads the outcome from a SettingsHost of its own. init() clears that shared state before
 * each test, so each test installs the ports, page factories and token check it needs. Open state
 * is mostly compared at once, while animated widths, deletions and telemetry need the event loop
 * and are awaited with spinUntil.
 */
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QtTest>

#include "core/test_resets.h"
#include "services/ai_log/ai_log.h"
#include "services/ports/agent_setup.h"
#include "services/ports/settings_notices.h"
#include "services/telemetry/telemetry.h"
#include "support/spin.h"
#include "ui/ports/settings_notices_views.h"
#include "ui/shell/settings_host.h"
#include "ui/shell/shell_hooks.h"

namespace {

// Reports whatever number the test wrote into count. The field has to be set before the object is
// moved into Ports, because the test keeps no pointer to it afterwards.
struct Unread : SettingsNotices
{
    int count = 0;
    int unreadHistory() const override { return count; }
};

// Changing agent announces nothing by itself: the test has to emit changed() afterwards for a
// button to read the list again.
struct Attention : AgentSetupPort
{
    QString agent;
    QList<AgentAttention> attention() const override
    {
        // No name means an empty list, so a freshly installed port asks for no attention and the
        // gear stays without a badge.
        if (agent.isEmpty())
            return {};
        return {{agent, QStringLiteral("подтвердите вход")}};
    }
};

// The pages of the settings and notifications.
struct SettingsPage : SettingsNoticesViews
{
    // Each call builds a new label without a parent, so the caller has to take it over. The two
    // texts differ so that a test can tell which of the pages landed in a panel.
    QWidget *settingsPage() override { return new QLabel(QStringLiteral("настройки")); }
    QWidget *noticesPage() override { return new QLabel(QStringLiteral("уведомления")); }
};

} // namespace

// The test object doubles as an event filter: escapeClosesThePanel installs it on the page, and
// the signal turns each Escape seen there into something a lambda can count.
class TestSettingsHost : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void escapeSeen();

public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only the press counts, so the release half of a QTest::keyClick does not add a second
        // Escape.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
            Q_EMIT escapeSeen();
        // The base filter returns false, so the key is only observed and still reaches the watched
        // widget.
        return QObject::eventFilter(watched, event);
    }

private Q_SLOTS:
    // Test mode points QStandardPaths at separate locations, which keeps the run away from the
    // user's own settings and data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        AiLog::resetForTests();
        // An empty check leaves the AI log without a token. Tests that open its panel set a check
        // returning true first; aiLogNeedsAToken relies on it being empty.
        AiLog::setTokenPresent({});
    }

    // Every open closes the other panels; the host shows the one left open.
    void onePanelAtATime_data()
    {
        // The steps run in order, and the other columns describe the end state. An empty name with
        // width 0 means that no panel is left open.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("width");
        QTest::newRow("settings") << QStringList{"settings"} << "settings" << 420;
        QTest::newRow("settings then notices") << QStringList{"settings", "notices"} << "notices" << 420;
        QTest::newRow("notices then settings") << QStringList{"notices", "settings"} << "settings" << 420;
        QTest::newRow("notices then ai log") << QStringList{"notices", "ai-log"} << "ai-log" << 600;
        QTest::newRow("ai log then settings") << QStringList{"ai-log", "settings"} << "settings" << 420;
        // The first step opens the panel, so the toggle finds it open and has to shut it instead
        // of opening it again.
        QTest::newRow("toggle twice") << QStringList{"settings", "settings-toggle"} << "" << 0;
        QTest::newRow("ai log toggled off") << QStringList{"ai-log", "ai-log-toggle"} << "" << 0;
    }
    void onePanelAtATime()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, shown);
        QFETCH(int, width);
        // Set for every row, since an AI log step would otherwise open nothing and leave the
        // earlier panel showing.
        AiLog::setTokenPresent([] { return true; });
        SettingsHost host(new QLabel(QStringLiteral("page")));
        host.resize(1600, 900); // room for the widest panels
        host.show();
        for (const QString &step : steps) {
            if (step == "settings")
                SettingsPanel::open();
            else if (step == "settings-toggle")
                SettingsPanel::toggle();
            else if (step == "notices")
                NoticesPanel::open();
            else if (step == "ai-log")
                AiLogPanel::open();
            else if (step == "ai-log-toggle")
                AiLogPanel::toggle();
        }
        // The name and the target width are compared at once because they change with the open
        // call; the real width is still moving and is awaited at the end.
        QCOMPARE(host.shownPanel(), shown);
        QCOMPARE(host.panelTargetWidth(), width);
        // Counts the open flags of the panels themselves. The host could show the right one while
        // another stayed open behind it, which would make the sum 2.
        const int open = int(SettingsPanel::instance()->isOpen()) + int(NoticesPanel::instance()->isOpen())
            + int(AiLogPanel::isOpen());
        QCOMPARE(open, shown.isEmpty() ? 0 : 1);
        // Polling has to follow the panel however it was closed: in "ai log then settings" nobody
        // closes the AI log directly, yet polling must be off at the end.
        QCOMPARE(AiLog::instance()->platformPolling(), shown == "ai-log");
        QVERIFY(spinUntil([&] { return host.panel()->width() == width; }));
    }

    // A narrower window gives the panel less: the page beside it keeps
    // its room, and the panel's own buttons stay inside the window.
    void panelWidthLeavesThePageUsable_data()
    {
        // The expected width is the smaller of the panel's full width and two fifths of the host.
        // For the AI log, 1280 gives 512, while 1600 would give 640 and stops at 600; for the
        // settings, 1280 would give 512 and stops at 420.
        QTest::addColumn<QString>("panel");
        QTest::addColumn<int>("hostWidth");
        QTest::addColumn<int>("width");
        QTest::newRow("ai log 1000") << "ai-log" << 1000 << 400;
        QTest::newRow("ai log 1280") << "ai-log" << 1280 << 512;
        QTest::newRow("ai log 1600") << "ai-log" << 1600 << 600;
        QTest::newRow("settings 1000") << "settings" << 1000 << 400;
        QTest::newRow("settings 1280") << "settings" << 1280 << 420;
        QTest::newRow("notices 800") << "notices" << 800 << 320;
    }
    void panelWidthLeavesThePageUsable()
    {
        QFETCH(QString, panel);
        QFETCH(int, hostWidth);
        QFETCH(int, width);
        AiLog::setTokenPresent([] { return true; });
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        // Without margins the host is exactly as wide as the window, so hostWidth can be compared
        // with the geometry of both.
        column->setContentsMargins(0, 0, 0, 0);
        auto *page = new QLabel(QStringLiteral("page"));
        auto *host = new SettingsHost(page);
        column->addWidget(host);
        // Starting wide lets the panel open at its full width, so in the narrower rows the later
        // resize really has to shrink it.
        window.resize(1600, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (panel == "ai-log")
            AiLogPanel::open();
        else if (panel == "notices")
            NoticesPanel::open();
        else
            SettingsPanel::open();
        // Resized while open: the panel follows the window at once.
        window.resize(hostWidth, 700);
        QCOMPARE(host->panelTargetWidth(), width);
        QVERIFY(spinUntil([&] { return host->panel()->width() == width; }));
        // A layout does not let a window go below its minimum size. An equal width shows that the
        // page and the panel together did not demand more than hostWidth.
        QCOMPARE(window.width(), hostWidth);
        // QRect::right() is the last column inside the rectangle: a panel that ends flush with a
        // 1000 wide host gives 999 and passes, one column further fails.
        QVERIFY(host->panel()->geometry().right() < hostWidth);
        // The page is owed its minimum, or, in a host too narrow for both minimums, whatever
        // remains beside the narrowest panel.
        QVERIFY(page->width() >= std::min(SettingsHost::pageMinimum, hostWidth - SettingsHost::panelMinimum));
        // Two fifths written in whole numbers to avoid rounding: a 400 panel in a 1000 host gives
        // 2000 on both sides and just passes. The second half lets a panel at its own minimum
        // exceed that share.
        QVERIFY(host->panel()->width() * 5 <= hostWidth * 2 || width == SettingsHost::panelMinimum);
    }

    // Escape closes whichever panel is open, with the focus in the page or
    // in the panel; with every panel closed it is left to the page.
    void escapeClosesThePanel_data()
    {
        QTest::addColumn<QString>("panel");
        QTest::addColumn<bool>("focusInPanel");
        // Three panels with the focus in either place make six rows; the formatted row name tells
        // them apart in the output.
        for (const char *name : {"settings", "notices", "ai-log"}) {
            QTest::addRow("%s, focus in the page", name) << QString(name) << false;
            QTest::addRow("%s, focus in the panel", name) << QString(name) << true;
        }
    }
    void escapeClosesThePanel()
    {
        QFETCH(QString, panel);
        QFETCH(bool, focusInPanel);
        AiLog::setTokenPresent([] { return true; });
        // The AI log view is built by this factory when its panel opens, so the test never holds
        // the pointer and finds the field by its object name instead.
        ShellHooks::setPage(ShellPage::AiLog, [] {
            auto *field = new QLineEdit();
            field->setObjectName(QStringLiteral("panel.field"));
            return field;
        });
        auto *page = new QLineEdit();
        SettingsHost host(page);
        host.resize(1600, 900);
        host.show();
        host.activateWindow();
        // Keyboard focus only takes effect in an active window, so the setFocus() calls below
        // depend on this wait.
        QVERIFY(QTest::qWaitForWindowActive(&host));
        int pageEscapes = 0;
        page->installEventFilter(this);
        // The host is the connection's context, so the connection ends with it. The test object
        // outlives each row, and without that a later Escape would call a lambda whose counter is
        // gone.
        connect(this, &TestSettingsHost::escapeSeen, &host, [&pageEscapes] { ++pageEscapes; });
        page->setFocus();
        QTest::keyClick(page, Qt::Key_Escape);
        QCOMPARE(pageEscapes, 1); // no panel: the page has the key
        if (panel == "ai-log")
            AiLogPanel::open();
        else if (panel == "notices")
            NoticesPanel::open();
        else
            SettingsPanel::open();
        QCOMPARE(host.shownPanel(), panel);
        QWidget *target = page;
        if (focusInPanel) {
            // The AI log field already exists through the page factory; the other two panels get a
            // field pushed onto their stack, which makes it the page on show.
            QLineEdit *inPanel = nullptr;
            if (panel == "ai-log") {
                inPanel = host.aiLogStack()->findChild<QLineEdit *>("panel.field");
            } else {
                inPanel = new QLineEdit();
                (panel == "notices" ? host.noticesStack() : host.settingsStack())->push(inPanel);
            }
            QVERIFY(inPanel);
            inPanel->setFocus();
            target = inPanel;
        }
        QTest::keyClick(target, Qt::Key_Escape);
        QCOMPARE(host.shownPanel(), QString());
        QVERIFY(!SettingsPanel::instance()->isOpen());
        QVERIFY(!NoticesPanel::instance()->isOpen());
        QVERIFY(!AiLogPanel::isOpen());
        // Still 1 after the second Escape: the open panel took the key before the page's filter
        // could see it, even in the rows where the page had the focus.
        QCOMPARE(pageEscapes, 1);
    }

    // With the empty check left by init(), open() has to be refused outright, so the panel's own
    // state, the host and the polling are all checked.
    void aiLogNeedsAToken()
    {
        SettingsHost host(nullptr);
        AiLogPanel::open();
        QVERIFY(!AiLogPanel::isOpen());
        QCOMPARE(host.shownPanel(), QString());
        QVERIFY(!AiLog::instance()->platformPolling());
    }

    // Switched off (sign-out): the AI log panel closes and its polling stops.
    void aiLogSwitchedOffClosesThePanel()
    {
        AiLog::setTokenPresent([] { return true; });
        SettingsHost host(nullptr);
        AiLogPanel::open();
        QCOMPARE(host.shownPanel(), QStringLiteral("ai-log"));
        AiLog::instance()->setEnabled(false);
        // The close may arrive through the event loop, so it is awaited first and polling is
        // checked only once the panel is gone.
        QVERIFY(spinUntil([&] { return host.shownPanel().isEmpty(); }));
        QVERIFY(!AiLog::instance()->platformPolling());
    }

    // No host is needed here, because the panels keep their open state themselves. The second
    // open() finds the panel already open and must not call the hook again.
    void noticesHookOnlyWhenOpeningFromClosed()
    {
        int calls = 0;
        NoticesPanel::setOnOpened([&] { ++calls; });
        NoticesPanel::open();
        NoticesPanel::open();
        QCOMPARE(calls, 1);
        // Opening the settings closes the notices, so the toggle that follows opens them from
        // closed and brings the count to 2.
        SettingsPanel::open();
        NoticesPanel::toggle();
        QCOMPARE(calls, 2);
    }

    // Settings pages pushed in the panel survive a close; the AI log view is new each time.
    void panelPagesKeepOrStartAfresh()
    {
        AiLog::setTokenPresent([] { return true; });
        int aiLogPages = 0;
        ShellHooks::setPage(ShellPage::AiLog, [&] {
            ++aiLogPages;
            return new QLabel(QStringLiteral("log"));
        });
        SettingsHost host(nullptr);
        SettingsPanel::open();
        auto *pushed = new QLabel(QStringLiteral("pushed"));
        host.settingsStack()->push(pushed);
        SettingsPanel::close();
        SettingsPanel::open();
        // The same widget has to be on top after the reopening, not merely an equal one, so
        // pointers are compared.
        QCOMPARE(host.settingsStack()->currentWidget(), pushed);
        QCOMPARE(PanelStack::of(pushed), host.settingsStack());

        AiLogPanel::open();
        // The QPointer turns null when the view is deleted, which a plain pointer could not show.
        QPointer<QWidget> first = host.aiLogStack()->currentWidget();
        AiLogPanel::close();
        AiLogPanel::open();
        QCOMPARE(aiLogPages, 2);
        // The factory's second call is visible at once, but the old view may still be waiting for
        // its deletion, so that is awaited.
        QVERIFY(spinUntil([&] { return first.isNull(); }));
    }

    void buttonsToggleAndBadge_data()
    {
        // The badge shows exact numbers up to 99 and "99+" beyond, so 150 becomes "99+" while the
        // tooltip keeps 150. Zero gives an empty badge and a tooltip without a number.
        QTest::addColumn<int>("unread");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("none") << 0 << ""
                              << "Уведомления";
        QTest::newRow("seven") << 7 << "7"
                               << "Уведомления: непрочитанных 7";
        QTest::newRow("ninety-nine") << 99 << "99"
                                     << "Уведомления: непрочитанных 99";
        QTest::newRow("hundred fifty") << 150 << "99+"
                                       << "Уведомления: непрочитанных 150";
    }
    void buttonsToggleAndBadge()
    {
        QFETCH(int, unread);
        QFETCH(QString, badge);
        QFETCH(QString, tooltip);
        auto hook = std::make_unique<Unread>();
        hook->count = unread;
        // Installed before the buttons exist, so the bell has to read the count when it is built;
        // gearShowsAgentAttention covers a port that arrives later.
        Ports::install<SettingsNotices>(std::move(hook));
        NoticesButton bell;
        SettingsButton gear;
        bell.show();
        gear.show();
        QCOMPARE(bell.badgeText(), badge);
        QCOMPARE(bell.toolTip(), tooltip);
        QTest::mouseClick(&bell, Qt::LeftButton);
        QVERIFY(NoticesPanel::instance()->isOpen());
        QVERIFY(bell.isChecked());
        QTest::mouseClick(&gear, Qt::LeftButton);
        QVERIFY(SettingsPanel::instance()->isOpen());
        QVERIFY(!NoticesPanel::instance()->isOpen());
        QVERIFY(gear.isChecked());
        // The bell was not clicked this time: its checked state has to follow its panel, which the
        // gear's click closed.
        QVERIFY(!bell.isChecked());
        QTest::mouseClick(&gear, Qt::LeftButton);
        QVERIFY(!SettingsPanel::instance()->isOpen());
    }

    // Closing slides the panel out with its content; only once it is shut
    // does the blank page take its place and the AI log view go.
    void panelSlidesOutWithItsContent_data()
    {
        QTest::addColumn<QString>("panel");
        QTest::newRow("settings") << "settings";
        QTest::newRow("ai log") << "ai-log";
    }
    void panelSlidesOutWithItsContent()
    {
        QFETCH(QString, panel);
        AiLog::setTokenPresent([] { return true; });
        Ports::install<SettingsNoticesViews>(std::make_unique<SettingsPage>());
        ShellHooks::setPage(ShellPage::AiLog, [] { return new QLabel(QStringLiteral("журнал")); });
        SettingsHost host(new QLabel(QStringLiteral("page")));
        host.resize(1600, 900); // room for the widest panels
        host.show();
        auto *pages = host.findChild<QStackedWidget *>(QStringLiteral("settings.panel.pages"));
        const bool aiLog = panel == QLatin1String("ai-log");
        if (aiLog)
            AiLogPanel::open();
        else
            SettingsPanel::open();
        const int width = aiLog ? SettingsHost::wideWidth : SettingsHost::normalWidth;
        // Waits for the full width, so that closing starts from a fully open panel and there is a
        // slide to watch.
        QVERIFY(spinUntil([&] { return host.panel()->width() == width; }));
        QPointer<QWidget> content = pages->currentWidget();
        QCOMPARE(content.data(), aiLog ? static_cast<QWidget *>(host.aiLogStack()) : host.settingsStack());
        if (aiLog)
            AiLogPanel::close();
        else
            SettingsPanel::close();
        // The host reports no panel as soon as the close is asked for, although the content is
        // still sliding out.
        QCOMPARE(host.shownPanel(), QString());
        int slidingFrames = 0;
        // Ends when the panel is shut, or early if the content is swapped while some width
        // remains. A swap at width 200, say, stops the loop there and the comparison with 0 below
        // fails.
        QVERIFY(spinUntil([&] {
            if (host.panel()->width() > 0) {
                ++slidingFrames;
                if (pages->currentWidget() != content)
                    return true;
            }
            return host.panel()->width() == 0;
        }));
        // A panel that jumped straight to 0 would pass the loop without a single look at its
        // content, so at least one visible frame is required.
        QVERIFY(slidingFrames > 0);
        QCOMPARE(host.panel()->width(), 0);
        QVERIFY(spinUntil([&] { return pages->currentWidget() != content; }));
        QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("settings.panel.none"));
        QVERIFY(!pages->isEnabled());
        // The AI log's content is deleted after the slide, while the settings stack lives on and
        // keeps the pages pushed onto it.
        if (aiLog)
            QVERIFY(content.isNull());
        else
            QVERIFY(content);
    }

    // Pages pushed with a route are telemetry layers while their panel shows them.
    void panelPagesReportToTelemetry()
    {
        Telemetry::resetForTests();
        // This screen lies beneath the panel's layers and has to come back whenever the panel
        // closes.
        Telemetry::screen(QStringLiteral("projects"));
        SettingsHost host(nullptr);
        SettingsPanel::open();
        QVERIFY(spinUntil([] { return Telemetry::currentScreen() == QLatin1String("settings"); }));
        host.settingsStack()->push(new QLabel(QStringLiteral("профиль")), QStringLiteral("settings/profile"));
        QVERIFY(spinUntil([] { return Telemetry::currentScreen() == QLatin1String("settings/profile"); }));
        SettingsPanel::close();
        QVERIFY(spinUntil([] { return Telemetry::currentScreen() == QLatin1String("projects"); }));
        // The pushed page stayed on the stack through the close, so its route returns rather than
        // the panel's first one.
        SettingsPanel::open();
        QVERIFY(spinUntil([] { return Telemetry::currentScreen() == QLatin1String("settings/profile"); }));
        host.settingsStack()->pop();
        QVERIFY(spinUntil([] { return Telemetry::currentScreen() == QLatin1String("settings"); }));
        // A page without a route, or named "-", is not tracked.
        host.settingsStack()->push(new QLabel(QStringLiteral("скрытая")), QStringLiteral("-"));
        // Nothing is expected to change, so there is no condition to wait for; one pass of the
        // event loop gives a wrong report its chance to appear.
        QCoreApplication::processEvents();
        QCOMPARE(Telemetry::currentScreen(), QStringLiteral("settings"));
        SettingsPanel::close();
        QVERIFY(spinUntil([] { return Telemetry::currentScreen() == QLatin1String("projects"); }));
    }

    // Each panel shows the page of the settings and notifications, or an
    // empty page without them; the page is built when its panel first opens.
    void panelPagesComeFromThePort_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("stack");
        // With the port installed this is a label's text; without it, it is the object name of the
        // empty page.
        QTest::addColumn<QString>("shown");
        QTest::newRow("settings") << true << "settings.panel.settings"
                                  << "настройки";
        QTest::newRow("notices") << true << "settings.panel.notices"
                                 << "уведомления";
        QTest::newRow("settings, absent") << false << "settings.panel.settings"
                                          << "settings.empty";
        QTest::newRow("notices, absent") << false << "settings.panel.notices"
                                         << "notices.empty";
    }
    void panelPagesComeFromThePort()
    {
        QFETCH(bool, installed);
        QFETCH(QString, stack);
        QFETCH(QString, shown);
        if (installed)
            Ports::install<SettingsNoticesViews>(std::make_unique<SettingsPage>());
        SettingsHost host(new QLabel(QStringLiteral("page")));
        auto *pages = host.findChild<QWidget *>(stack);
        QVERIFY(pages);
        // Searches the whole tree under the stack for either a label text or an object name, so
        // one check serves both kinds of row. It asks whether the page exists, not whether it is
        // visible.
        const auto shows = [&] {
            bool found = false;
            for (QWidget *w : pages->findChildren<QWidget *>()) {
                const auto *label = qobject_cast<QLabel *>(w);
                found = found || (label && label->text() == shown) || w->objectName() == shown;
            }
            return found;
        };
        // Nothing may match before the panel opens, which is what shows that the page is built on
        // opening and not with the host.
        QVERIFY(!shows());
        if (stack == QLatin1String("settings.panel.notices"))
            NoticesPanel::open();
        else
            SettingsPanel::open();
        QVERIFY(shows());
    }

    void gearShowsAgentAttention()
    {
        SettingsButton gear;
        QCOMPARE(gear.toolTip(), QStringLiteral("Настройки"));
        // Registered after the button was built, then changing: both redraw it.
        Ports::install<AgentSetupPort>(std::make_unique<Attention>());
        QVERIFY(!gear.hasBadge());
        // The cast holds because this test installed an Attention just above. The field changes
        // silently, and the signal on the next line makes the gear read it.
        static_cast<Attention *>(Ports::get<AgentSetupPort>())->agent = QStringLiteral("claude");
        Q_EMIT Ports::get<AgentSetupPort>()->changed();
        QVERIFY(gear.hasBadge());
        QCOMPARE(gear.toolTip(), QStringLiteral("Настройки — агент ждёт вас"));
    }
};

// Provides main() with a QApplication. The class with Q_OBJECT sits in a .cpp, so its moc output
// has to be included after it.
QTEST_MAIN(TestSettingsHost)
#include "tst_settings_host.moc"
