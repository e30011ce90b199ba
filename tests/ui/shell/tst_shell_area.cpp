// The shell plugs itself in: the root's pages, the side panel host and the
// AI log shortcut in its start-up slot.
#include "core/app_shortcuts.h"
#include "core/startup.h"
#include "core/test_resets.h"
#include "services/ai_log/ai_log.h"
#include "support/test_settings.h"
#include "ui/root/root_pages.h"
#include "ui/shell/login_screen.h"
#include "ui/shell/settings_host.h"
#include "ui/shell/shell_area.h"

#include <QApplication>
#include <QLineEdit>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// Counts the Ctrl+Shift+L presses that reach a control.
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

} // namespace

class TestShellArea : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        TestResets::resetAll();
        ShellArea::install();
        ShellArea::install(); // again: harmless
        QVERIFY(Startup::registered().contains(QStringLiteral("AI log shortcut")));
        Startup::runAll();
        QVERIFY(AppShortcuts::listening(QStringLiteral("ai-log")));
    }
    void init()
    {
        SidePanels::resetForTests();
        AiLog::resetForTests();
        AiLog::setTokenPresent({});
    }

    void rootPagesAreTheShells()
    {
        QScopedPointer<QWidget> login(RootPages::createFirstPage(false));
        QVERIFY(qobject_cast<LoginScreen *>(login.data()));
        auto *page = new QWidget();
        QScopedPointer<QWidget> wrapped(RootPages::wrap(page));
        QVERIFY(qobject_cast<SettingsHost *>(wrapped.data()));
        QCOMPARE(page->parentWidget(), wrapped.data());
    }

    void aiLogShortcut_data()
    {
        QTest::addColumn<bool>("settingsOpen");
        QTest::addColumn<bool>("token");
        QTest::addColumn<bool>("toggles");
        QTest::newRow("signed in") << true << true << true;
        QTest::newRow("no token") << true << false << false;
        QTest::newRow("settings not open") << false << true << false;
    }
    // Ctrl+Shift+L toggles the AI log panel when the log is (or becomes)
    // enabled; otherwise the key goes on to the focused control.
    void aiLogShortcut()
    {
        QFETCH(bool, settingsOpen);
        QFETCH(bool, token);
        QFETCH(bool, toggles);
        std::unique_ptr<TempSettings> settings;
        if (settingsOpen)
            settings = std::make_unique<TempSettings>();
        AiLog::setTokenPresent([token] { return token; });
        QWidget window;
        auto *field = new QLineEdit(&window);
        (new QVBoxLayout(&window))->addWidget(field);
        KeySeen seen;
        field->installEventFilter(&seen);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        field->setFocus();
        QTest::keyClick(field, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(AiLogPanel::isOpen(), toggles);
        QCOMPARE(seen.count, toggles ? 0 : 1);
        QTest::keyClick(field, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(!AiLogPanel::isOpen());
        QCOMPARE(seen.count, toggles ? 0 : 2);
    }
};

QTEST_MAIN(TestShellArea)
#include "tst_shell_area.moc"
