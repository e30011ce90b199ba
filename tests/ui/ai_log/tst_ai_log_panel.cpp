// The AI log panel in the program: Ctrl+Shift+L through the application's
// shortcuts on the root window with its hosts, the panel's page in the side
// panel, a fresh screen at each opening, and the service's AI log polled
// (over the loopback stand-in) only while the panel is open, an item of the
// wrong shape passed over.
#include "core/app_shortcuts.h"
#include "core/startup.h"
#include "core/test_resets.h"
#include "services/ai_log/ai_log.h"
#include "services/ai_log/ai_log_area.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/ai_log/ai_log_hotkey.h"
#include "ui/ai_log/ai_log_model.h"
#include "ui/ai_log/ai_log_screen.h"
#include "ui/ai_log/ai_log_view_area.h"
#include "ui/root/root_window.h"
#include "ui/shell/settings_host.h"
#include "ui/shell/shell_area.h"
#include "ui/shell/shell_hooks.h"

#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// Counts the L presses that reach a control.
class KeySeen : public QObject
{
public:
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_L)
            ++count;
        return false;
    }
};

struct FreshAfter
{
    ~FreshAfter() { TestResets::resetAll(); }
};

void install()
{
    AiLogArea::install();
    ShellArea::install();
    AiLogViewArea::install();
    AiLogViewArea::install(); // again: harmless
    Startup::runAll();
}

} // namespace

class TestAiLogPanel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { TestResets::resetAll(); }
    void cleanup() { TestResets::resetAll(); }

    void installs()
    {
        install();
        QVERIFY(Startup::registered().contains(QStringLiteral("AI log shortcut")));
        QVERIFY(AppShortcuts::listening(QStringLiteral("ai-log")));
        AiLogHotkey::listen(); // again: one handler
        QVERIFY(ShellHooks::hasPage(ShellPage::AiLog));
        QScopedPointer<QWidget> page(ShellHooks::createPage(ShellPage::AiLog));
        QVERIFY(qobject_cast<AiLogScreen *>(page.data()));
    }

    void hotkey_data()
    {
        QTest::addColumn<bool>("settingsOpen");
        QTest::addColumn<bool>("token");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("toggles");
        const int ctrlShift = int(Qt::ControlModifier | Qt::ShiftModifier);
        QTest::newRow("signed in") << true << true << ctrlShift << true;
        QTest::newRow("no token") << true << false << ctrlShift << false;
        QTest::newRow("settings not open") << false << true << ctrlShift << false;
        QTest::newRow("with Super") << true << true << int(ctrlShift | Qt::MetaModifier) << false;
        QTest::newRow("without Shift") << true << true << int(Qt::ControlModifier) << false;
    }
    // Ctrl+Shift+L on the root window: without a token (or the store, or with
    // other keys held) it goes on to the focused field; with one it opens
    // the panel with the log screen, then closes it.
    void hotkey()
    {
        QFETCH(bool, settingsOpen);
        QFETCH(bool, token);
        QFETCH(int, modifiers);
        QFETCH(bool, toggles);
        std::unique_ptr<TempSettings> settings;
        if (settingsOpen)
            settings = std::make_unique<TempSettings>(token ? QVariantMap{{"token", "t-1"}} : QVariantMap{});
        install();
        // The panel's polling is not what this test is about: it asks no service.
        AiLog::setPlatformFetch({});
        RootWindow root(false);
        root.resize(1200, 800);
        root.show();
        QVERIFY(QTest::qWaitForWindowActive(&root));
        auto *field = root.findChild<QLineEdit *>();
        QVERIFY(field);
        KeySeen seen;
        field->installEventFilter(&seen);
        field->setFocus();
        auto *host = root.findChild<SettingsHost *>();
        QVERIFY(host);

        QTest::keyClick(field, Qt::Key_L, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(AiLogPanel::isOpen(), toggles);
        QCOMPARE(seen.count, toggles ? 0 : 1);
        QCOMPARE(bool(host->findChild<AiLogScreen *>()), toggles);
        QCOMPARE(host->shownPanel(), toggles ? QStringLiteral("ai-log") : QString());
        QTest::keyClick(field, Qt::Key_L, Qt::KeyboardModifiers(modifiers));
        QVERIFY(!AiLogPanel::isOpen());
        QCOMPARE(seen.count, toggles ? 0 : 2);
        // The repeats of a key held down are not the shortcut.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_L, Qt::KeyboardModifiers(modifiers), QStringLiteral("L"), true);
        QApplication::sendEvent(field, &repeat);
        QVERIFY(!AiLogPanel::isOpen());
    }

    // The service's log is asked for only while the panel is open; a reopened
    // panel starts with all sources, tools shown, follow on, all collapsed;
    // an item of the wrong shape does not hold up the ones after it.
    void pollingFollowsThePanel()
    {
        ManualClock clock;
        FreshAfter fresh;
        StandInService service;
        QVERIFY(service.start());
        TempSettings settings({{"server_url", service.url().toString()}, {"token", "t-1"}});
        QList<qint64> asked;
        service.handle("GET", "/api/ai-log", [&asked](const RecordedRequest &request) {
            const qint64 after = request.query.queryItemValue("after").toLongLong();
            asked << after;
            QJsonArray items;
            if (after < 7)
                items.append(QJsonObject{{"id", 7},
                                         {"ts", "2026-01-15T11:59:01.000"},
                                         {"model", "qwen"},
                                         {"project", "Shop"},
                                         {"answer", QString(3000, QLatin1Char('a'))}});
            if (after < 8)
                items.append(QJsonObject{{"id", 8}, {"ts", "2026-01-15T11:59:02.000"}, {"usage", "много"}});
            if (after < 9)
                items.append(QJsonObject{
                    {"id", 9}, {"ts", "2026-01-15T11:59:03.000"}, {"model", "qwen"}, {"error", "нет связи"}});
            return StandInAnswer::json(200, QJsonObject{{"items", items}});
        });
        install();
        QVERIFY(AiLog::instance()->enabled());
        SettingsHost host(new QLabel(QStringLiteral("page")));
        host.resize(1200, 800);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        clock.advance(std::chrono::seconds(6));
        QVERIFY(asked.isEmpty());

        AiLogPanel::open();
        QVERIFY(spinUntil([&] { return AiLog::instance()->entries().size() == 3; }));
        QCOMPARE(asked, QList<qint64>{0});
        clock.advance(std::chrono::milliseconds(AiLog::notifyMs));
        QPointer<AiLogScreen> screen = host.findChild<AiLogScreen *>();
        QVERIFY(screen);
        QApplication::processEvents();
        QCOMPARE(screen->model()->rowCount(), 3);
        const AiLogEntry &note = screen->model()->entry(2);
        QCOMPARE(note.source, QStringLiteral("Helper"));
        QCOMPARE(note.title, QStringLiteral("Запись журнала платформы пропущена"));
        QCOMPARE(note.text, QStringLiteral("id 8"));
        QCOMPARE(screen->model()->entry(1).kind, AiLogKind::error);

        // Every 2 s, after the last id, while open.
        clock.advance(std::chrono::milliseconds(AiLog::platformPollMs));
        QVERIFY(spinUntil([&] { return asked.size() == 2; }));
        QCOMPARE(asked.last(), 9);

        // Change what a screen keeps, close, and nothing more is asked.
        screen->findChild<QToolButton *>("ai-log.tools")->click();
        screen->findChild<QToolButton *>("ai-log.follow")->click();
        screen->toggleExpanded(screen->model()->entry(0).seq);
        for (QToolButton *chip : screen->findChildren<QToolButton *>("ai-log.source"))
            if (chip->text() == QStringLiteral("Helper"))
                chip->click();
        QCOMPARE(screen->model()->sourceFilter(), QStringLiteral("Helper"));
        AiLogPanel::close();
        QVERIFY(!AiLog::instance()->platformPolling());
        clock.advance(std::chrono::seconds(10));
        QApplication::processEvents();
        QCOMPARE(asked.size(), 2);
        QVERIFY(spinUntil([&] { return screen.isNull(); }));

        AiLogPanel::open();
        QVERIFY(spinUntil([&] { return asked.size() == 3; }));
        QCOMPARE(asked.last(), 9);
        auto *fresh2 = host.findChild<AiLogScreen *>();
        QVERIFY(fresh2);
        QVERIFY(fresh2->model()->sourceFilter().isEmpty());
        QVERIFY(fresh2->model()->showTools());
        QVERIFY(fresh2->follow());
        QVERIFY(fresh2->state().expanded.isEmpty());
        QCOMPARE(fresh2->model()->rowCount(), 3);
        AiLogPanel::close();
    }
};

QTEST_MAIN(TestAiLogPanel)
#include "tst_ai_log_panel.moc"
