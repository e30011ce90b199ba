// The AI settings window's frame: where showAiSettings opens it (the host's
// overlay, a dialog on the root window, nowhere), sections and tabs, a
// second opening, closing by Escape and by the barrier, the page behind kept
// from focus, the panel's size, the administrator lookup over the stand-in
// service, the summary with a waiting agent, and the fields following a
// setting changed elsewhere while the window is open.
#include "ai_settings_fixture.h"
#include "core/test_resets.h"
#include "services/account/account.h"
#include "services/ports/agent_setup.h"
#include "support/await.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/ai_settings/ai_settings_area.h"
#include "ui/ai_settings/ai_settings_host.h"
#include "ui/ai_settings/ai_settings_overlay.h"
#include "ui/ai_settings/ai_settings_summary.h"
#include "ui/ai_settings/ai_settings_window.h"
#include "ui/root/root_navigator.h"
#include "ui/root/root_pages.h"
#include "ui/root/root_window.h"
#include "ui/shell/settings_host.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabBar>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// Whether an opening has ended.
struct Opening
{
    // The flag lives on the heap and is shared with the coroutine, so it stays valid when the
    // Opening is moved or goes away before the task ends.
    std::shared_ptr<bool> done = std::make_shared<bool>(false);
    QCoro::Task<void> task;
};

// Both parameters are taken by value because a coroutine keeps copies of them in its frame. A
// reference could dangle after the first suspension.
QCoro::Task<void> track(QCoro::Task<void> task, std::shared_ptr<bool> done)
{
    // Suspends for as long as the opening lasts, so the flag turns true only after showAiSettings
    // has finished.
    co_await std::move(task);
    *done = true;
}

// A QCoro task starts running at once, so a window that opens without waiting is already there
// when this returns. Tests use that by checking the window on the next line.
Opening show(std::optional<QString> section)
{
    Opening o;
    o.task = track(showAiSettings(nullptr, std::move(section)), o.done);
    return o;
}

// A page with a field, inside the AI settings host.
struct Mounted
{
    // Members are initialised in the order of declaration: the page must exist before the field
    // takes it as parent and the host wraps it.
    QWidget *page = new QWidget();
    QLineEdit *field = new QLineEdit(page);
    AiSettingsHost host{page};

    explicit Mounted(QSize size = {1000, 900})
    {
        (new QVBoxLayout(page))->addWidget(field);
        host.resize(size);
        host.show();
        // Focus and key checks need an active window, since a widget in an inactive one does not
        // hold the application's focus.
        QVERIFY(QTest::qWaitForWindowActive(&host));
    }
    // Null while no window is open, which the tests use to check that it has closed.
    AiSettingsWindow *window() const { return host.shownWindow(); }
};

struct Waiting : AgentSetupPort
{
    QList<AgentAttention> waits;
    int probes = 0;
    int updateChecks = 0;
    QList<AgentAttention> attention() const override { return waits; }
    QCoro::Task<void> probeAll(bool) override
    {
        ++probes;
        co_return;
    }
    QCoro::Task<void> checkAllUpdates() override
    {
        ++updateChecks;
        co_return;
    }
};

// The text of a line or prompt field.
QString fieldText(QWidget *field)
{
    if (auto *line = qobject_cast<QLineEdit *>(field))
        return line->text();
    if (auto *prompt = qobject_cast<QPlainTextEdit *>(field))
        return prompt->toPlainText();
    // A null or unexpected widget ends up here, since qobject_cast gives null for both. The marker
    // text then makes a comparison fail with a readable message.
    return QStringLiteral("<no field>");
}

} // namespace

// Lets SettingKey travel through a test data column, which stores its values as QVariant. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(SettingKey)

class TestAiSettingsWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // With the scale at zero the tests can check sizes and visibility right after an opening.
        AiSettingsWindow::animationScale = 0;
    }
    void init() { TestResets::resetAll(); }
    void cleanup() { TestResets::resetAll(); }

    void sections_data()
    {
        QTest::addColumn<QVariant>("section");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("focus");
        // An invalid QVariant stands for no section at all, which differs from an unknown text but
        // leads to the same first tab.
        QTest::newRow("none") << QVariant() << 0 << "";
        QTest::newRow("roles") << QVariant("roles") << 0 << "";
        QTest::newRow("other text") << QVariant("что-то") << 0 << "";
        QTest::newRow("connections") << QVariant("connections") << 1 << "";
        QTest::newRow("tuning") << QVariant("tuning") << 2 << "";
        QTest::newRow("running") << QVariant("running") << 3 << "";
        // Each of these names opens the connections tab and is also the expected focus, so the
        // link serves as both input and result.
        for (const char *link : {"claude", "codex", "kimi", "server", "remote", "image", "nolva"})
            QTest::newRow(link) << QVariant(link) << 1 << link;
    }
    // A section opens its tab; a connection's name also highlights its card.
    void sections()
    {
        QFETCH(QVariant, section);
        QFETCH(int, tab);
        QFETCH(QString, focus);
        Mounted mounted;
        // Creating the Mounted page registered exactly one host. A host left by an earlier test
        // would make this 2 and could receive the window instead.
        QCOMPARE(AiSettingsOverlay::instance()->hosts(), 1);
        const std::optional<QString> s = section.isValid() ? std::optional(section.toString()) : std::nullopt;
        Opening opening = show(s);
        // No event loop runs between the opening and these checks, so the window must appear
        // within the call itself.
        QVERIFY(mounted.window());
        QCOMPARE(mounted.window()->currentTab(), tab);
        QCOMPARE(mounted.window()->focus(), focus);
        QVERIFY(mounted.window()->isVisible());
        // The task stays open as long as the window stands; a caller that awaits it continues only
        // after the close.
        QVERIFY(!*opening.done);
        AiSettingsOverlay::instance()->close();
        // The task may need a few turns of the event loop to finish after the close, hence the
        // wait.
        QVERIFY(spinUntil([&] { return *opening.done; }));
        QVERIFY(!mounted.window());
    }

    void sectionForAgents()
    {
        // The server variant of Claude has a card under another name, "server". An agent without a
        // card, such as "cli", and an empty name lead to the roles section.
        const QList<QPair<QString, QString>> table{
            {"claude", "claude"}, {"claude-server", "server"}, {"codex", "codex"}, {"kimi", "kimi"},
            {"remote", "remote"}, {"nolva", "nolva"},          {"cli", "roles"},   {"", "roles"}};
        for (const auto &[agent, section] : table)
            QCOMPARE(AiSettingsOverlay::sectionFor(agent), section);
    }

    // A second opening ends the first and shows a fresh window; closing a
    // closed overlay tells no one.
    void secondOpening()
    {
        Mounted mounted;
        QSignalSpy changes(AiSettingsOverlay::instance(), &AiSettingsOverlay::changed);
        Opening first = show(QStringLiteral("tuning"));
        // A QPointer turns null when the window is deleted, so the test can tell a deleted window
        // from a hidden one.
        QPointer<AiSettingsWindow> firstWindow = mounted.window();
        QVERIFY(firstWindow);
        Opening second = show(QStringLiteral("server"));
        QVERIFY(mounted.window() != firstWindow);
        // The old window is hidden at once but still exists here, so reading it is valid. Its
        // deletion comes later.
        QVERIFY(firstWindow->isHidden());
        QVERIFY(spinUntil([&] {
            // Plain event processing inside a running test does not carry out deleteLater, so
            // these events are sent by hand.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return firstWindow.isNull();
        }));
        QVERIFY(spinUntil([&] { return *first.done; }));
        // Ending the first opening must not end the second, although both go through the same
        // overlay.
        QVERIFY(!*second.done);
        QVERIFY(mounted.window());
        QCOMPARE(mounted.window()->currentTab(), 1);
        QCOMPARE(mounted.window()->focus(), QStringLiteral("server"));
        AiSettingsOverlay::instance()->close();
        QVERIFY(spinUntil([&] { return *second.done; }));
        // The count is taken after the real close, so any growth comes from the second, empty
        // close.
        const int seen = changes.count();
        AiSettingsOverlay::instance()->close();
        QCOMPARE(changes.count(), seen);
    }

    // Escape and a click on the barrier close the window; a click on the
    // panel does not.
    void escapeAndBarrier()
    {
        Mounted mounted;
        Opening byEscape = show({});
        QTest::keyClick(mounted.window(), Qt::Key_Escape);
        QVERIFY(spinUntil([&] { return *byEscape.done; }));
        QVERIFY(!AiSettingsOverlay::instance()->isOpen());

        Opening byBarrier = show({});
        AiSettingsWindow *window = mounted.window();
        // The panel's geometry is in the window's coordinates, the same ones that mouseClick
        // takes.
        const QRect panel = window->panel()->geometry();
        QTest::mouseClick(window, Qt::LeftButton, {}, panel.center());
        QVERIFY(AiSettingsOverlay::instance()->isOpen());
        // A point halfway between the window's corner and the panel's. With the 760 x 765 panel
        // centred in 1000 x 900, the panel starts at (120, 67) and the click lands at (60, 34), on
        // the barrier.
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(panel.left() / 2, panel.top() / 2 + 1));
        QVERIFY(spinUntil([&] { return *byBarrier.done; }));
        QVERIFY(!mounted.window());
    }

    // While the window stands, the page behind takes no focus and Tab goes
    // round inside the window.
    void pageBehindTakesNoFocus()
    {
        Mounted mounted;
        // The field holds focus before the opening, so the check below shows that the window took
        // it away.
        mounted.field->setFocus();
        QVERIFY(mounted.field->hasFocus());
        Opening opening = show(QStringLiteral("connections"));
        AiSettingsWindow *window = mounted.window();
        QVERIFY(!mounted.field->hasFocus());
        mounted.field->setFocus();
        // Focus that the page grabs may come back to the window only after some events, so the
        // test waits for it.
        QVERIFY(spinUntil([&] {
            QWidget *focused = QApplication::focusWidget();
            return focused == window || window->isAncestorOf(focused);
        }));
        for (int i = 0; i < 12; ++i) {
            // The key goes to whichever widget has focus at that moment, so each step continues
            // from where the last one ended.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *focused = QApplication::focusWidget();
            QVERIFY(focused == window || window->isAncestorOf(focused));
        }
        AiSettingsOverlay::instance()->close();
        // The page can take focus again right after the close, without waiting for the window to
        // be deleted.
        mounted.field->setFocus();
        QVERIFY(mounted.field->hasFocus());
    }

    void sizes_data()
    {
        QTest::addColumn<QSize>("app");
        QTest::addColumn<QSize>("panel");
        QTest::addColumn<bool>("scrolling");
        // The expected sizes fit a width of the app less 48, at most 760, and a height of 85
        // percent: 1000 - 48 = 952 is cut to 760, and 900 gives 765.
        QTest::newRow("1000 x 900") << QSize(1000, 900) << QSize(760, 765) << false;
        // Small apps meet the lower limits: 252 is raised to 320 and about 127 to 200, so the
        // panel is larger than the app itself.
        QTest::newRow("300 x 150") << QSize(300, 150) << QSize(320, 200) << true;
        QTest::newRow("600 wide") << QSize(600, 700) << QSize(552, 595) << true;
        // Together with the row above this marks where the tabs stop scrolling: a panel 552 wide
        // scrolls, one 560 wide does not.
        QTest::newRow("608 wide") << QSize(608, 700) << QSize(560, 595) << false;
    }
    void sizes()
    {
        QFETCH(QSize, app);
        QFETCH(QSize, panel);
        QFETCH(bool, scrolling);
        // The calculation is checked alone first, so a wrong formula can be told from a wrong
        // layout.
        QCOMPARE(AiSettingsWindow::panelSize(app), panel);
        Mounted mounted(app);
        Opening opening = show({});
        QCOMPARE(mounted.window()->panel()->size(), panel);
        QCOMPARE(mounted.window()->panel()->geometry().center(), mounted.host.rect().center());
        QCOMPARE(mounted.window()->tabs()->usesScrollButtons(), scrolling);
        // The tabs either stretch over the full width or scroll, never both.
        QCOMPARE(mounted.window()->tabs()->expanding(), !scrolling);
        QStringList titles;
        for (int i = 0; i < mounted.window()->tabs()->count(); ++i)
            titles << mounted.window()->tabs()->tabText(i);
        // The parentheses around the list keep the macro from taking its commas as separators
        // between arguments.
        QCOMPARE(titles, (QStringList{"Кто что делает", "Подключения", "Тонкая настройка", "Запущенные агенты"}));
        AiSettingsOverlay::instance()->close();
    }

    // Without a host, a dialog on the root window; Escape closes only it.
    void dialogForm()
    {
        // A navigator without an AI settings host, so the opening has to fall back to the dialog.
        RootNavigator navigator;
        navigator.push(new QLabel(QStringLiteral("page")));
        navigator.resize(1000, 900);
        navigator.show();
        QVERIFY(QTest::qWaitForWindowActive(&navigator));
        Opening opening = show(QStringLiteral("kimi"));
        QDialog *dialog = nullptr;
        // The dialog may appear only after some events. The lambda stores what it finds, so the
        // pointer is valid once the wait succeeds.
        QVERIFY(spinUntil([&] {
            dialog = navigator.findChild<QDialog *>(QStringLiteral("ai-settings.dialog"));
            return dialog && dialog->isVisible();
        }));
        auto *window = dialog->findChild<AiSettingsWindow *>();
        QVERIFY(window);
        QVERIFY(!window->inOverlay());
        QCOMPARE(window->currentTab(), 1);
        // The dialog takes the same size as the overlay's panel would in an app of 1000 x 900.
        QCOMPARE(dialog->size(), QSize(760, 765));
        QTest::keyClick(window, Qt::Key_Escape);
        QVERIFY(spinUntil([&] { return *opening.done; }));
        QVERIFY(navigator.isVisible());
        // Escape must not travel on to the navigator: its page is still there after the dialog has
        // gone.
        QCOMPARE(navigator.depth(), 1);
    }

    void nowhereToShow()
    {
        // A precondition: a navigator left by an earlier test would give the dialog a place to
        // open.
        QVERIFY(!RootNavigator::current());
        Opening opening = show(QStringLiteral("roles"));
        // Nothing is shown, so the task ends within the call. An awaiting caller would otherwise
        // hang, as there is no window to close.
        QVERIFY(*opening.done);
    }

    // The root wraps its pages in the host when the area is installed.
    void rootWrapper()
    {
        TempSettings settings;
        // The area is installed both before and after the settings host's wrapper is registered.
        // The checks below show that repeating it adds no second host and that the AI host ends up
        // outside the settings host.
        AiSettingsArea::install();
        RootPages::registerWrapper(RootPages::SettingsHost, [](QWidget *child) { return new SettingsHost(child); });
        AiSettingsArea::install();
        RootWindow root(false);
        auto *host = root.findChild<AiSettingsHost *>();
        QVERIFY(host);
        QVERIFY(qobject_cast<SettingsHost *>(host->child()));
        QCOMPARE(AiSettingsOverlay::instance()->hosts(), 1);
    }

    void admin_data()
    {
        QTest::addColumn<bool>("token");
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonValue>("admin");
        QTest::addColumn<bool>("isAdmin");
        QTest::newRow("admin") << true << 200 << QJsonValue(true) << true;
        QTest::newRow("not admin") << true << 200 << QJsonValue(false) << false;
        // An undefined value means that the test leaves "admin" out of the answer altogether.
        QTest::newRow("no field") << true << 200 << QJsonValue(QJsonValue::Undefined) << false;
        // The string "true" has the wrong type, so it must not grant the flag.
        QTest::newRow("not a boolean") << true << 200 << QJsonValue("true") << false;
        // The flag is true in the row, but with status 500 the service sends an error body without
        // it.
        QTest::newRow("failing") << true << 500 << QJsonValue(true) << false;
        QTest::newRow("signed out") << false << 200 << QJsonValue(true) << false;
    }
    // The administrator flag comes from "/api/me" and only as the boolean
    // true; a failure shows nothing.
    void admin()
    {
        QFETCH(bool, token);
        QFETCH(int, status);
        QFETCH(QJsonValue, admin);
        QFETCH(bool, isAdmin);
        StandInService service;
        QVERIFY(service.start());
        QJsonObject me{{"id", "u1"}, {"email", "a@b.c"}};
        if (!admin.isUndefined())
            me.insert("admin", admin);
        service.answer("GET", "/api/me", status,
                       status == 200 ? QJsonValue(me) : QJsonValue(QJsonObject{{"detail", "x"}}));
        QVariantMap values{{"server_url", service.url().toString()}};
        if (token)
            values.insert("token", "t-1");
        // Without a token in the values the window counts as signed out, even though the service
        // is reachable.
        TempSettings settings(values);
        Mounted mounted;
        Opening opening = show({});
        AiSettingsWindow *window = mounted.window();
        QSignalSpy changed(window, &AiSettingsWindow::stateChanged);
        if (token) {
            // The request is awaited first, so the negative check below starts when an answer is
            // due and not before anything was asked.
            QVERIFY(spinUntil([&] { return !service.requestsTo("GET", "/api/me").isEmpty(); }));
            if (isAdmin)
                QVERIFY(spinUntil([&] { return window->admin(); }));
            else
                QVERIFY(!spinUntil([&] { return window->admin(); }, 300));
        } else {
            // Signed out, the window must not ask at all: no request of any kind may arrive during
            // the 200 ms.
            QVERIFY(!spinUntil([&] { return !service.requests().isEmpty(); }, 200));
        }
        QCOMPARE(window->admin(), isAdmin);
        AiSettingsOverlay::instance()->close();
    }

    // A window gone before "/api/me" answers drops the answer.
    void adminAnswerAfterTheWindowWent()
    {
        StandInService service;
        QVERIFY(service.start());
        // The last argument holds the answer back, which leaves time to close the window between
        // the request and the reply.
        service.answer("GET", "/api/me", 200, QJsonObject{{"admin", true}}, 200);
        TempSettings settings({{"server_url", service.url().toString()}, {"token", "t-1"}});
        Mounted mounted;
        Opening opening = show({});
        QVERIFY(spinUntil([&] { return !service.requests().isEmpty(); }));
        AiSettingsOverlay::instance()->close();
        // The answer is still held back at this point, so a spy created after the close sees it
        // leave.
        QSignalSpy answered(&service, &StandInService::answerSent);
        QVERIFY(answered.wait(5000));
        // Gives the late reply a chance to be handled. It must neither reach the deleted window
        // nor bring one back.
        QApplication::processEvents();
        QVERIFY(!mounted.window());
    }

    // After the first frame the window asks the agent setup to probe and to
    // check updates, once.
    void probesAfterTheFirstFrame()
    {
        auto views = std::make_unique<Waiting>();
        // The port takes over ownership on installation, so the test keeps a plain pointer to read
        // the counters. It is valid as long as that port stays installed.
        Waiting *hook = views.get();
        Ports::install<AgentSetupPort>(std::move(views));
        Mounted mounted;
        Opening opening = show({});
        QVERIFY(spinUntil([&] { return hook->probes == 1; }));
        // Read without a further wait: the update check must have been requested by the time the
        // first probe is seen.
        QCOMPARE(hook->updateChecks, 1);
        AiSettingsOverlay::instance()->close();
    }

    // The summary: no badge without the agent setup; with a waiting agent
    // the "!" and the amber line, and the button opens at that agent's card.
    void summary()
    {
        TempSettings settings;
        Mounted mounted;
        // Built before any agent setup is installed, and kept to show later that an existing
        // summary notices the new port.
        AiSettingsSummary bare;
        // This summary is never shown, so isVisible() would be false in any case. isHidden() tells
        // whether the label itself was hidden.
        QVERIFY(bare.findChild<QLabel *>("settings.ai.badge")->isHidden());
        QVERIFY(bare.findChild<QLabel *>("settings.ai.waiting")->isHidden());
        QVERIFY(bare.openSection().isEmpty());
        QVERIFY(bare.findChild<QLabel *>("settings.ai.note")->text().startsWith("Кто что делает, подключения агентов"));

        auto views = std::make_unique<Waiting>();
        // Two agents wait, and the first in the list decides both the amber line and the card that
        // the button opens.
        views->waits = {{"codex", "вход"}, {"kimi", "установка"}};
        Ports::install<AgentSetupPort>(std::move(views));
        AiSettingsSummary summary;
        // The isVisible() checks that follow need the summary on screen.
        summary.show();
        QVERIFY(summary.findChild<QLabel *>("settings.ai.badge")->isVisible());
        QCOMPARE(summary.findChild<QLabel *>("settings.ai.badge")->text(), QStringLiteral("!"));
        QCOMPARE(summary.findChild<QLabel *>("settings.ai.waiting")->text(), QStringLiteral("Codex ждёт вас: вход"));
        // The older summary changed as well, without being rebuilt.
        QVERIFY(!bare.findChild<QLabel *>("settings.ai.badge")->isHidden());
        summary.findChild<QPushButton *>("settings.ai.open")->click();
        QVERIFY(mounted.window());
        QCOMPARE(mounted.window()->currentTab(), 1);
        QCOMPARE(mounted.window()->focus(), QStringLiteral("codex"));
        AiSettingsOverlay::instance()->close();

        // The agent setup reports that nothing waits any more.
        auto none = std::make_unique<Waiting>();
        // Installing an empty setup replaces the former one, and the summary updates at once, with
        // no event loop in between.
        Ports::install<AgentSetupPort>(std::move(none));
        QVERIFY(summary.findChild<QLabel *>("settings.ai.badge")->isHidden());
        QVERIFY(summary.openSection().isEmpty());
    }

    // A setting changed elsewhere while the window is open shows in its field
    // at once; the field the user is typing in keeps what was typed, and
    // nothing is written back.
    void fieldsFollowTheStore_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<SettingKey>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("agent command") << int(AiSettingsWindow::Roles) << SettingKey::AgentCli << "my-agent --quiet";
        QTest::newRow("build folder") << int(AiSettingsWindow::Tuning) << SettingKey::WorkDir << "/tmp/другая папка";
        // The number is handed over as text, since the test writes each setting through the same
        // setText call.
        QTest::newRow("context size") << int(AiSettingsWindow::Tuning) << SettingKey::ExpressContextK << "120";
        QTest::newRow("Claude Code model") << int(AiSettingsWindow::Tuning) << SettingKey::AgentModel << "sonnet";
        // A value of two lines, which needs the prompt field and checks that the line break
        // survives.
        QTest::newRow("prototype prompt")
            << int(AiSettingsWindow::Tuning) << SettingKey::MockupPrompt << "Собери прототип\nпо брифу";
    }
    void fieldsFollowTheStore()
    {
        QFETCH(int, tab);
        QFETCH(SettingKey, key);
        QFETCH(QString, value);
        TempSettings settings;
        ShownWindow w;
        // The stored name of a setting is also the end of its field's object name:
        // express_context_k belongs to ai-settings.field.express_context_k.
        const QString stored = settings->keyOf(key);
        // Looked up as a plain QWidget because the rows include both line and prompt fields.
        auto *field = w.in<QWidget>(tab, "ai-settings.field." + stored);
        QVERIFY(field);
        // A field that already showed the value would pass the check below without following
        // anything.
        QVERIFY(fieldText(field) != value);
        QSignalSpy written(settings.settings(), &AppSettings::keyChanged);

        awaitTask(settings->setText(key, value));
        // Compared right after the write has finished, with no extra wait, so the field must
        // follow at once.
        QCOMPARE(fieldText(field), value);
        // Exactly one change: had the field written its new text back to the store, a second
        // signal would be counted.
        QCOMPARE(written.count(), 1);

        // Typed text stays while the store changes under it.
        field->setFocus();
        // Focus is what marks the field as being edited, so it must be in place before the key
        // goes in.
        QVERIFY(spinUntil([&] { return field->hasFocus(); }));
        QTest::keyClicks(field, "7");
        // The text is read back because the place of the cursor decides where the 7 lands: 120
        // could become 1207 or 7120.
        const QString typed = fieldText(field);
        QVERIFY(typed.contains('7'));
        awaitTask(settings->setText(key, value + "-извне"));
        // The outside value differs from the typed text, so a field that still followed the store
        // would show it here.
        QCOMPARE(fieldText(field), typed);
    }
};

QTEST_MAIN(TestAiSettingsWindow)
#include "tst_ai_settings_window.moc"
