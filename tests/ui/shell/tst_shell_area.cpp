// The shell plugs itself in: the root's pages and the side panel host.
#include "core/test_resets.h"
#include "services/ai_log/ai_log.h"
#include "ui/root/root_pages.h"
#include "ui/shell/login_screen.h"
#include "ui/shell/settings_host.h"
#include "ui/shell/shell_area.h"

#include <QApplication>
#include <QStandardPaths>
#include <QtTest>

class TestShellArea : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        TestResets::resetAll();
        // Done once for the whole run and after the full reset; init() then clears only the side
        // panels and the AI log between tests.
        ShellArea::install();
        ShellArea::install(); // again: harmless
    }
    void init()
    {
        SidePanels::resetForTests();
        AiLog::resetForTests();
        AiLog::setTokenPresent({});
    }

    void rootPagesAreTheShells()
    {
        // The caller owns the created widget, hence the scoped pointer.
        QScopedPointer<QWidget> login(RootPages::createFirstPage(false));
        QVERIFY(qobject_cast<LoginScreen *>(login.data()));
        auto *page = new QWidget();
        QScopedPointer<QWidget> wrapped(RootPages::wrap(page));
        QVERIFY(qobject_cast<SettingsHost *>(wrapped.data()));
        // Wrapping makes the host the page's parent, so deleting the wrapper deletes the page too
        // and the test must not do it itself.
        QCOMPARE(page->parentWidget(), wrapped.data());
    }
};

QTEST_MAIN(TestShellArea)
#include "tst_shell_area.moc"
