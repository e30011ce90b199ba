/*
 * Runs real child processes in the process console and checks what the window shows and what it
 * answers to the code that opened it. Three of the tests start a small coroutine that awaits
 * ProcessConsole::show() and stores the answer in a shared optional, while the test body finds the
 * window, waits for a status or output text and presses its buttons. The answer is read after the
 * window is closed: true for a successful run, false for a failed, unstartable or interrupted one.
 * The flood test builds the console directly, as it looks at refresh rate and trimming and needs
 * no answer.
 */
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "core/child_process.h"
#include "core/test_resets.h"
#include "support/await.h"
#include "support/process_probe.h"
#include "support/spin.h"
#include "ui/local_env/process_console.h"

#include <memory>

namespace {

// The script is captured by value because the operation is called later by the console, when the
// argument no longer exists. The parent is handed on to ChildProcess::start() unchanged.
ProcessConsole::StartOp shell(const QString &script)
{
    return [script](QObject *parent) {
        ProcessSpec spec;
        spec.program = QStringLiteral("bash");
        spec.arguments = {QStringLiteral("-c"), script};
        spec.environment = ChildProcess::ownEnvironment();
        return ChildProcess::start(spec, parent);
    };
}

// Polls until a visible console is among the top-level windows and returns null if none appears in
// time. If several are visible, the last one in the list wins, so a test should have one open at a
// time.
ProcessConsole *openConsole()
{
    ProcessConsole *found = nullptr;
    spinUntil([&found] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *c = qobject_cast<ProcessConsole *>(w); c && c->isVisible())
                found = c;
        return found != nullptr;
    });
    return found;
}

QPushButton *button(QWidget *in, const char *name)
{
    return in->findChild<QPushButton *>(QString::fromLatin1(name));
}

} // namespace

class TestProcessConsoleWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { TestResets::resetAll(); }

    void aSuccessfulRunShowsTheHintAndAnswersTrue()
    {
        QWidget host;
        host.show();
        // An empty optional means "not answered yet", which a plain bool could not tell from
        // false. The coroutine holds its own shared pointer, so the target stays valid even if a
        // failed check leaves the test early.
        auto result = std::make_shared<std::optional<bool>>();
        // The lambda captures nothing and takes all it needs as parameters: a coroutine copies its
        // parameters into its frame, while captures stay in the lambda object and can be gone when
        // it resumes.
        auto run = [](QWidget *context, std::shared_ptr<std::optional<bool>> into) -> QCoro::Task<void> {
            auto showing = ProcessConsole::show(context, QStringLiteral("Сборка web"), shell("sleep 0.3; echo built"),
                                                QStringLiteral("Результат — dist/linux"));
            *into = co_await std::move(showing);
        };
        auto task = run(&host, result);
        ProcessConsole *console = openConsole();
        QVERIFY(console);
        QVERIFY(console->windowModality() != Qt::NonModal);
        // The 0.3 second sleep in the script leaves time to see the running state before the
        // status changes.
        QCOMPARE(console->statusText(), QStringLiteral("выполняется"));
        QVERIFY(console->waitingShown());
        QVERIFY(!console->hintShown());
        QCOMPARE(button(console, "console.close")->text(), QStringLiteral("Закрыть и прервать"));
        QVERIFY(spinUntil([console] { return console->statusText() == QStringLiteral("готово"); }, 20000));
        QVERIFY(!console->waitingShown());
        QVERIFY(console->hintShown());
        QCOMPARE(console->view()->toPlainText(), QStringLiteral("built\n"));
        QVERIFY(button(console, "console.stop")->isHidden());
        QCOMPARE(button(console, "console.close")->text(), QStringLiteral("Закрыть"));
        button(console, "console.copy")->click();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("built\n"));
        button(console, "console.close")->click();
        QVERIFY(spinUntil([&result] { return result->has_value(); }));
        // The first star goes through the shared pointer, the second through the optional, which
        // the wait above has shown to hold a value.
        QCOMPARE(**result, true);
    }

    void endings_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("startFails");
        QTest::addColumn<QString>("status");
        QTest::newRow("exit 3") << "echo failing >&2; exit 3" << false << "ошибка, код 3";
        // The empty script of this row is not run: startFails makes the test replace the shell
        // operation. Code -1 stands for a program that gave no exit code because it did not start.
        QTest::newRow("start failure") << "" << true << "ошибка, код -1";
    }
    void endings()
    {
        QFETCH(QString, script);
        QFETCH(bool, startFails);
        QFETCH(QString, status);
        ProcessConsole::StartOp start = shell(script);
        if (startFails)
            start = [](QObject *parent) {
                ProcessSpec spec;
                spec.program = QStringLiteral("/nonexistent/program");
                spec.environment = ChildProcess::ownEnvironment();
                return ChildProcess::start(spec, parent);
            };
        QWidget host;
        host.show();
        auto result = std::make_shared<std::optional<bool>>();
        auto run = [](QWidget *context, ProcessConsole::StartOp op,
                      std::shared_ptr<std::optional<bool>> into) -> QCoro::Task<void> {
            auto showing = ProcessConsole::show(context, QStringLiteral("Задача"), op, QStringLiteral("подсказка"));
            *into = co_await std::move(showing);
        };
        auto task = run(&host, start, result);
        ProcessConsole *console = openConsole();
        // The whole status is compared, code included, so "exit 3" has to come out as "ошибка, код
        // 3" and not just as some error.
        QVERIFY(spinUntil([console, status] { return console->statusText() == status; }, 20000));
        // A hint was passed to show(), so its absence here comes from the failure and not from an
        // empty text.
        QVERIFY(!console->hintShown());
        if (startFails)
            QVERIFY(console->view()->toPlainText().contains("Не удалось запустить /nonexistent/program"));
        else
            QVERIFY(console->view()->toPlainText().contains("failing"));
        button(console, "console.close")->click();
        QVERIFY(spinUntil([&result] { return result->has_value(); }));
        QCOMPARE(**result, false);
    }

    void closingWhileRunningEndsTheTreeAndAnswersFalse()
    {
        QTemporaryDir dir;
        const QString pidFile = dir.path() + "/pids";
        QWidget host;
        host.show();
        auto result = std::make_shared<std::optional<bool>>();
        // The background sleep is a child of bash and so a grandchild of the test. Bash writes its
        // pid with $! and then stays in wait, which keeps the console in its running state.
        auto run = [](QWidget *context, QString pids, std::shared_ptr<std::optional<bool>> into) -> QCoro::Task<void> {
            auto showing = ProcessConsole::show(context, QStringLiteral("Логи web"),
                                                shell("sleep 300 & echo $! > '" + pids + "'; echo started; wait"));
            *into = co_await std::move(showing);
        };
        auto task = run(&host, pidFile, result);
        ProcessConsole *console = openConsole();
        // The script writes the pid file before it prints "started", so once this text shows the
        // file can be read.
        QVERIFY(spinUntil([console] { return console->view()->toPlainText().contains("started"); }, 20000));
        QFile f(pidFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const qint64 grandchild = f.readAll().trimmed().toLongLong();
        QVERIFY(process_probe::alive(grandchild));
        button(console, "console.close")->click();
        QVERIFY(spinUntil([&result] { return result->has_value(); }));
        QCOMPARE(**result, false);
        // The answer may arrive before the processes are gone, hence a separate wait. The sleep
        // lasts 300 seconds and this wait 10, so its end can't be a natural one.
        QVERIFY2(spinUntil([grandchild] { return !process_probe::alive(grandchild); }, 10000),
                 "the process's child survived the console");
    }

    void aFloodIsRefreshedAtMostTwentyTimesASecond()
    {
        ProcessConsole console(QStringLiteral("Поток"), shell("for i in $(seq 1 200000); do echo \"line $i\"; done"),
                               QString());
        // ProcessConsole has its own show() with other parameters, which hides the one of QWidget;
        // the qualified name reaches it.
        console.QWidget::show();
        QElapsedTimer timer;
        timer.start();
        QVERIFY(spinUntil([&console] { return console.statusText() == QStringLiteral("готово"); }, 60000));
        // The floor of 0.05 seconds keeps the limit usable for a very quick run. A run of 1.5
        // seconds allows 30 + 3 = 33 refreshes, the shortest one 1 + 3 = 4.
        const double seconds = std::max(0.05, timer.elapsed() / 1000.0);
        QVERIFY2(console.refreshes() <= int(seconds * 20) + 3,
                 qPrintable(QString::number(console.refreshes()) + " refreshes in " + QString::number(seconds)));
        QVERIFY(console.view()->toPlainText().endsWith(QStringLiteral("line 200000\n")));
        // Output over the limit loses its beginning, not its end: the last line is still there and
        // a marker stands in front. characterCount() also counts the document's closing paragraph
        // separator, so the bound needs some room above the limit.
        QVERIFY(console.view()->toPlainText().startsWith(QStringLiteral("… начало вывода обрезано …")));
        QVERIFY(console.view()->document()->characterCount() <= ConsoleProcess::limit + 2);
    }
};

QTEST_MAIN(TestProcessConsoleWindow)
#include "tst_process_console.moc"
