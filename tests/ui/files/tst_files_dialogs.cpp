// test-kind: widget
// The files tab's question: it opens under its own telemetry layer, or,
// asked without a route, leaves the screen under it as it was.
#include "core/async.h"
#include "core/test_resets.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/telemetry_watch.h"
#include "ui/files/files_dialogs.h"

#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

// Asks a question through askFiles over a shown window and follows Telemetry::currentScreen()
// before, during and after it. Both rows open the same dialog and press cancel; they differ only
// in the telemetry flag, so the screen expected while it is open is the dialog's own name in one
// and "files" in the other. The coroutine runs detached and reports through two local flags, which
// the test polls while the event loop turns. Before each row, init() clears the shared telemetry
// state and installs the watchers again.
class TestFilesDialogs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        Telemetry::resetForTests();
        Telemetry::watchInput();
        TelemetryWatch::install();
    }

    void questionLayer_data()
    {
        QTest::addColumn<bool>("telemetry");
        QTest::addColumn<QString>("screen");
        QTest::newRow("with its route") << true << "dialog/express-head-commit";
        QTest::newRow("without a route") << false << "files";
    }
    void questionLayer()
    {
        QFETCH(bool, telemetry);
        QFETCH(QString, screen);
        Telemetry::screen(QStringLiteral("files"));
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(Telemetry::currentScreen(), QStringLiteral("files"));
        FilesQuestion q;
        q.id = QStringLiteral("express-head-commit");
        q.telemetry = telemetry;
        q.title = QStringLiteral("Сверьте коммит с исходной машиной");
        q.text = QStringLiteral("История этой версии не содержит SHA.");
        q.yes = QStringLiteral("Развернуть этот коммит");
        bool done = false;
        // Starts as true, so the false expected after cancel can only have been written by the
        // coroutine.
        bool answer = true;
        // The question is taken by value: the coroutine suspends at co_await, so its frame needs a
        // copy of its own.
        auto asking = [](QWidget *context, FilesQuestion question, bool *done, bool *answer) -> QCoro::Task<void> {
            *answer = co_await askFiles(context, std::move(question));
            *done = true;
        };
        detach(asking(&window, q, &done, &answer), &window, QStringLiteral("test: question"));
        QPointer<QDialog> dialog;
        QTRY_VERIFY((dialog = window.findChild<QDialog *>(QStringLiteral("dialog/express-head-commit")))
                    && dialog->isVisible());
        // The layers are committed on the next turn of the loop: one turn
        // queued after the dialog showed has seen that commit.
        bool turned = false;
        QTimer::singleShot(0, &window, [&turned] { turned = true; });
        QTRY_VERIFY(turned);
        // Without a route the expected value already holds before the dialog opens, so this proves
        // something only after the turn awaited above.
        QTRY_COMPARE(Telemetry::currentScreen(), screen);
        dialog->findChild<QPushButton *>(QStringLiteral("express-head-commit.cancel"))->click();
        QTRY_VERIFY(done);
        QVERIFY(!answer);
        QTRY_COMPARE(Telemetry::currentScreen(), QStringLiteral("files"));
    }
};

QTEST_MAIN(TestFilesDialogs)
#include "tst_files_dialogs.moc"
