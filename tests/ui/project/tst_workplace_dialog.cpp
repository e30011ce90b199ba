/*
 * Drives the workplace dialog and its row widget with scripted checks whose answers are held until
 * the test lets them go. init() makes a new Gate and installs two coroutines as the provider; a
 * dialog starts the full check when it is built, and that check waits for the Gate's signal. A
 * test can so look at the busy dialog, call release(), spin until busy() is false and then look at
 * rows, buttons and reported lists. The coroutines find the Gate through g_gate, so a test that
 * started a check lets it end before cleanup() deletes the Gate.
 */
#include "core/workplace_check.h"
#include "support/spin.h"
#include "ui/project/workplace_dialog.h"

#include "core/nolva_theme.h"
#include <QApplication>
#include <QClipboard>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <utility>

// Holds the checks' answers back until the test releases them.
class Gate : public QObject
{
    Q_OBJECT
public:
    // Read after the wait, like login and failure, so a test may still change the answer after the
    // dialog has started its check, up to release().
    QList<WorkplaceCheck> result;
    WorkplaceCheck login;
    // Counted when a check begins, before it waits, so a call shows here even while its answer is
    // held back.
    int checkCalls = 0;
    int loginCalls = 0;
    QString lastFolder;
    // Set: the next check fails with it, thrown as it is (a failure that is
    // no std::exception gets past the checks' own handling).
    QString failure;
    // A signal is not remembered: this wakes the checks waiting at that moment, and a check begun
    // later needs a release() of its own.
    void release() { Q_EMIT opened(); }
Q_SIGNALS:
    void opened();
};

namespace {
// The provider's functions get no argument that could carry the Gate, so they find it here. It is
// null between tests.
Gate *g_gate = nullptr;

WorkplaceCheck mk(const QString &key, bool ok, bool required = true, const QString &problem = {},
                  const QString &fix = {})
{
    WorkplaceCheck c;
    c.key = key;
    c.label = "Проверка " + key;
    c.ok = ok;
    c.required = required;
    c.problem = problem;
    c.fix = fix;
    return c;
}

QCoro::Task<QList<WorkplaceCheck>> gatedCheck(Project, QString folder)
{
    // Read once, so that the count, the wait and the answer belong to the same Gate across the
    // suspension.
    Gate *gate = g_gate;
    ++gate->checkCalls;
    gate->lastFolder = folder;
    // The time limit ends the wait even if no release() comes. Its outcome is not looked at, so
    // the check then goes on as if it had been released.
    co_await qCoro(gate, &Gate::opened, std::chrono::seconds(20));
    // std::exchange empties the text as it is thrown, so one failure set by a test breaks one
    // check and the next check passes.
    if (!gate->failure.isEmpty())
        throw std::exchange(gate->failure, QString());
    auto copy = gate->result;
    co_return copy;
}

// Waits for the same signal as the full check, so a single release() frees whichever of the two is
// running.
QCoro::Task<WorkplaceCheck> gatedLogin()
{
    Gate *gate = g_gate;
    ++gate->loginCalls;
    co_await qCoro(gate, &Gate::opened, std::chrono::seconds(20));
    if (!gate->failure.isEmpty())
        throw std::exchange(gate->failure, QString());
    auto copy = gate->login;
    co_return copy;
}

// The keys in the order of the rows, so comparing them checks both which rows there are and how
// they are sorted.
QStringList keys(const WorkplaceDialog &d)
{
    QStringList out;
    for (auto *row : d.rows())
        out << row->check().key;
    return out;
}
} // namespace

class TstWorkplaceDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // A new Gate for each test starts the counters at zero. The provider must be in place
        // before a dialog is built, because the constructor already asks for the checks.
        g_gate = new Gate;
        WorkplaceChecks::setProvider({gatedCheck, gatedLogin});
    }
    void cleanup()
    {
        // The provider goes first and the Gate last, since the provider's functions read g_gate.
        // The empty opener takes away one that a test may have set.
        WorkplaceChecks::resetForTests();
        WorkplaceDialog::setTerminalOpener({});
        delete g_gate;
        g_gate = nullptr;
    }

    void openedWithoutChecks()
    {
        g_gate->result = {mk("git", true), mk("platform", false)};
        QList<QList<WorkplaceCheck>> told;
        // std::nullopt says that no earlier checks are known, so the dialog starts with a note and
        // a progress bar instead of rows. The last argument receives the list when a full check
        // ends.
        WorkplaceDialog dialog(Project{}, "/work/p", std::nullopt,
                               [&told](const QList<WorkplaceCheck> &l) { told << l; });
        dialog.show();
        auto *progress = dialog.findChild<QProgressBar *>("workplace.progress");
        QVERIFY(progress->isVisibleTo(&dialog));
        QVERIFY(dialog.rows().isEmpty());
        QVERIFY(dialog.findChild<QLabel *>("workplace.note")->isVisibleTo(&dialog));
        // Both check buttons are locked during the check that the constructor began, not only
        // during one begun by a click.
        QVERIFY(!dialog.findChild<QPushButton *>("workplace.check")->isEnabled());
        QVERIFY(!dialog.findChild<QPushButton *>("workplace.login-check")->isEnabled());
        QCOMPARE(g_gate->lastFolder, QString("/work/p"));

        g_gate->release();
        QVERIFY(spinUntil([&] { return !dialog.busy(); }));
        QCOMPARE(keys(dialog), (QStringList{"git", "platform"}));
        QVERIFY(!progress->isVisibleTo(&dialog));
        QCOMPARE(told.size(), 1);
        // The list is reported as the provider gave it, the failed "platform" check included.
        QCOMPARE(told.first(), g_gate->result);
        QVERIFY(dialog.findChild<QPushButton *>("workplace.check")->isEnabled());
    }

    // A check that fails says so, keeps the rows it had and frees the
    // buttons; the next check that passes takes the notice away.
    void failedCheckIsSaid_data()
    {
        QTest::addColumn<bool>("login");
        QTest::addColumn<QString>("title");
        QTest::newRow("full check") << false << "Не удалось проверить рабочее место";
        QTest::newRow("agent sign-in check") << true << "Не удалось проверить вход агента";
    }
    void failedCheckIsSaid()
    {
        QFETCH(bool, login);
        QFETCH(QString, title);
        g_gate->result = {mk("git", true)};
        QList<QList<WorkplaceCheck>> told;
        WorkplaceDialog dialog(Project{}, "/work/p", std::nullopt,
                               [&told](const QList<WorkplaceCheck> &l) { told << l; });
        dialog.resize(1000, 700);
        dialog.show();
        // The first check has to pass, so that there is a row to keep and one report to compare
        // with when the next check fails.
        g_gate->release();
        QVERIFY(spinUntil([&] { return !dialog.busy(); }));
        QCOMPARE(told.size(), 1);
        auto *notice = dialog.findChild<QWidget *>("workplace.error");
        QVERIFY(notice && !notice->isVisibleTo(&dialog));

        // Set after the first check has ended; set earlier, it would have been used up by that
        // one.
        g_gate->failure = QStringLiteral("нет доступа к папке");
        dialog.findChild<QPushButton *>(login ? "workplace.login-check" : "workplace.check")->click();
        QVERIFY(dialog.busy());
        g_gate->release();
        QVERIFY(spinUntil([&] { return !dialog.busy(); }));
        QCOMPARE(dialog.failure(), title);
        QVERIFY(notice->isVisibleTo(&dialog));
        QCOMPARE(keys(dialog), QStringList{"git"});
        // Still the one report from the opening check: a failed check hands nothing to the
        // callback.
        QCOMPARE(told.size(), 1);
        QVERIFY(dialog.findChild<QPushButton *>("workplace.check")->isEnabled());
        QVERIFY(!dialog.findChild<QProgressBar *>("workplace.progress")->isVisibleTo(&dialog));

        // The failure was emptied when it was thrown, so this check passes. The full check clears
        // the notice in both data rows, also the one left by the sign-in check.
        dialog.findChild<QPushButton *>("workplace.check")->click();
        g_gate->release();
        QVERIFY(spinUntil([&] { return !dialog.busy(); }));
        QVERIFY(dialog.failure().isEmpty());
        QVERIFY(!notice->isVisibleTo(&dialog));
    }

    // The dialog is built like the cards around it: a heading, the checks in
    // a card, buttons drawn from the theme tokens.
    void styledLikeTheCards()
    {
        // Known checks are passed so that a row exists at once, without waiting for the answer.
        // The callback may be empty.
        WorkplaceDialog dialog(Project{}, "", QList<WorkplaceCheck>{mk("git", false)}, {});
        QLabel *title = dialog.findChild<QLabel *>("workplace.title");
        QVERIFY(title);
        QCOMPARE(title->text(), QString("Рабочее место"));
        QFrame *card = dialog.findChild<QFrame *>("workplace.checks");
        QVERIFY(card);
        QVERIFY(card->isAncestorOf(dialog.rows().first()));
        // The colour is taken from the current theme, not written out here, so a change of the
        // theme's primary colour does not break the test.
        const QString primary = NolvaTokens::css(NolvaTokens::current().primary());
        for (const char *name : {"workplace.check", "workplace.login-check", "workplace.terminal", "workplace.close"})
            QVERIFY2(dialog.findChild<QPushButton *>(name)->styleSheet().contains(primary), name);
        // The constructor's check is still waiting; it has to end before the dialog on the stack
        // and the Gate go away.
        g_gate->release();
        QVERIFY(spinUntil([&] { return !dialog.busy(); }));
    }

    void knownChecksShowAtOnceThenReplaced()
    {
        g_gate->result = {mk("folder", true)};
        WorkplaceDialog dialog(Project{}, "", QList<WorkplaceCheck>{mk("git", false), mk("platform", true)}, {});
        // The rows passed in are shown although the check is running, with the progress bar beside
        // them.
        QCOMPARE(keys(dialog), (QStringList{"git", "platform"}));
        QVERIFY(dialog.findChild<QProgressBar *>("workplace.progress")->isVisibleTo(&dialog));
        g_gate->release();
        QVERIFY(spinUntil([&] { return !dialog.busy(); }));
        // The new list replaces the old one and is not merged with it: "git" and "platform" are
        // gone and "folder" alone is left.
        QCOMPARE(keys(dialog), QStringList{"folder"});
    }

    void loginCheckGoesLastAndIsNotReported()
    {
        // The sign-in entry stands first on purpose, so that finding it last at the end shows that
        // it was moved.
        g_gate->result = {mk("agent-login", false), mk("git", true), mk("folder", true)};
        int told = 0;
        WorkplaceDialog dialog(Project{}, "", std::nullopt, [&told](const QList<WorkplaceCheck> &) { ++told; });
        g_gate->release();
        QVERIFY(spinUntil([&] { return !dialog.busy(); }));
        QCOMPARE(told, 1);

        g_gate->login = mk("agent-login", true);
        dialog.findChild<QPushButton *>("workplace.login-check")->click();
        QVERIFY(dialog.busy());
        // At most one check at a time from the buttons.
        dialog.findChild<QPushButton *>("workplace.check")->click();
        // The one call is the constructor's. The click on the full check was ignored because the
        // sign-in check was running.
        QCOMPARE(g_gate->checkCalls, 1);
        g_gate->release();
        QVERIFY(spinUntil([&] { return !dialog.busy(); }));
        // The failed "agent-login" from the full list is replaced, not doubled: three entries went
        // in and three rows remain, the last one now passed.
        QCOMPARE(keys(dialog), (QStringList{"git", "folder", "agent-login"}));
        QVERIFY(dialog.rows().last()->check().ok);
        // The sign-in check adds no second report; the callback hears of full checks.
        QCOMPARE(told, 1);
    }

    void closingDropsTheResult()
    {
        g_gate->result = {mk("git", true)};
        int told = 0;
        auto *dialog
            = new WorkplaceDialog(Project{}, "", std::nullopt, [&told](const QList<WorkplaceCheck> &) { ++told; });
        dialog->show();
        // The dialog is closed while its check still waits. reject() does not delete it, so its
        // rows can be read afterwards.
        dialog->reject();
        g_gate->release(); // the waiting checks resume at once
        QCoreApplication::processEvents();
        QCOMPARE(told, 0);
        QVERIFY(dialog->rows().isEmpty());
        delete dialog;

        // Deleted while the check runs: the late answer finds nothing to touch.
        auto *gone
            = new WorkplaceDialog(Project{}, "", std::nullopt, [&told](const QList<WorkplaceCheck> &) { ++told; });
        delete gone;
        g_gate->release(); // the waiting checks resume at once
        QCoreApplication::processEvents();
        QCOMPARE(told, 0);
    }

    void rowShowsStatus_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("required");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<bool>("fixShown");
        // Version, problem and fix are filled in for each data row, so a fix that is not shown for
        // the passed check is left out because of its status, not for want of text.
        QTest::newRow("passed") << true << true << QColor::fromRgba(0xFF2A9D67) << false;
        QTest::newRow("failed required") << false << true << QColor::fromRgba(0xFFBE222A) << true;
        QTest::newRow("failed optional") << false << false << QColor::fromRgba(0xFFD79628) << true;
    }
    void rowShowsStatus()
    {
        QFETCH(bool, ok);
        QFETCH(bool, required);
        QFETCH(QColor, colour);
        QFETCH(bool, fixShown);
        WorkplaceCheck c = mk("git", ok, required, "старая версия", "sudo apt install git");
        c.version = "2.39";
        c.why = "без git нет синхронизации";
        WorkplaceCheckRow row(c);
        QCOMPARE(WorkplaceCheckRow::statusColor(c), colour);
        // The version is joined to the label with a dot: "Проверка git" and "2.39" give "Проверка
        // git · 2.39".
        QCOMPARE(row.findChild<QLabel *>("workplace.label")->text(), QString("Проверка git · 2.39"));
        auto *problem = row.findChild<QLabel *>("workplace.problem");
        // QColor::name() gives the colour without its alpha, as in "#be222a", the form the style
        // sheet is searched for. A passed check has its problem text in grey instead of the status
        // colour.
        QVERIFY(problem->styleSheet().contains(ok ? "#626a75" : colour.name()));
        QVERIFY(row.findChild<QLabel *>("workplace.why"));
        QCOMPARE(row.findChild<QLabel *>("workplace.fix") != nullptr, fixShown);
        if (fixShown) {
            auto *copy = row.findChild<QToolButton *>("workplace.copy-install");
            QCOMPARE(copy->toolTip(), QString("Скопировать команду"));
            copy->click();
            QCOMPARE(QApplication::clipboard()->text(), QString("sudo apt install git"));
        }
    }

    void terminalOpensInFolderWhileChecking()
    {
        QTemporaryDir dir;
        // The blank and the semicolon would split the path or start a second command if it were
        // pasted into a shell line, so the test passes when the folder reaches the terminal as one
        // piece.
        const QString project = dir.filePath("project dir; echo x");
        QVERIFY(QDir().mkpath(project));
        const QString script = dir.filePath("term.sh");
        const QString out = dir.filePath("cwd.txt");
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QString("#!/bin/sh\npwd > '%1'\n").arg(out).toUtf8());
        // Closing writes the buffered text to disk; the script must be complete before it is run.
        // The next step makes it executable.
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("TERMINAL", script.toUtf8());

        WorkplaceDialog dialog(Project{}, project, std::nullopt, {});
        // The check is held for the whole test, so the terminal button is shown to work without
        // waiting for it.
        QVERIFY(dialog.busy());
        auto *terminal = dialog.findChild<QPushButton *>("workplace.terminal");
        QVERIFY(terminal->isEnabled());
        terminal->click();
        // Waits for content, not for the file: the shell creates it for the redirection before pwd
        // has written anything.
        QVERIFY(spinUntil([&] { return QFile(out).size() > 0; }));
        QFile result(out);
        QVERIFY(result.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(result.readAll()).trimmed(), project);
        // The variable belongs to the whole process, so it is removed before other tests open a
        // terminal.
        qunsetenv("TERMINAL");
        g_gate->release();
        QVERIFY(spinUntil([&] { return !dialog.busy(); }));
    }

    // A terminal that cannot be started is said in the dialog, not lost.
    void missingTerminalIsReported()
    {
        qputenv("TERMINAL", "/nonexistent/terminal-program");
        WorkplaceDialog dialog(Project{}, QDir::tempPath(), std::nullopt, {});
        // The dialog is shown because isVisible(), unlike isVisibleTo(), is false while the window
        // itself is hidden.
        dialog.show();
        auto *error = dialog.findChild<QLabel *>("workplace.terminal-error");
        QVERIFY(error);
        QVERIFY(!error->isVisible());
        dialog.findChild<QPushButton *>("workplace.terminal")->click();
        QVERIFY(error->isVisible());
        QVERIFY(dialog.terminalError().startsWith("Не удалось открыть терминал"));
        QVERIFY(dialog.terminalError().contains("TERMINAL"));
        // A terminal that starts clears the message.
        WorkplaceDialog::setTerminalOpener([](const QString &) { return true; });
        // TERMINAL still names the missing program, so this success comes from the opener that was
        // just set.
        dialog.findChild<QPushButton *>("workplace.terminal")->click();
        QVERIFY(!error->isVisible());
        qunsetenv("TERMINAL");
        g_gate->release();
        QVERIFY(spinUntil([&] { return !dialog.busy(); }));
    }

    void withoutProviderNothingPretendsToPass()
    {
        // Undoes the provider from init(), so these checks do not wait for the Gate and no
        // release() is needed.
        WorkplaceChecks::resetForTests();
        WorkplaceDialog dialog(Project{}, "", std::nullopt, {});
        QVERIFY(spinUntil([&] { return !dialog.busy(); }));
        QCOMPARE(dialog.rows().size(), 1);
        QVERIFY(!dialog.rows().first()->check().ok);
        dialog.findChild<QPushButton *>("workplace.login-check")->click();
        QVERIFY(spinUntil([&] { return !dialog.busy(); }));
        // The full check gives one failed "workplace" row in place of a list, and the sign-in
        // check adds a failed row of its own after it.
        QCOMPARE(keys(dialog), (QStringList{"workplace", "agent-login"}));
        QVERIFY(!dialog.rows().last()->check().ok);
    }
};

// Runs the tests with a QApplication, which widgets need. The include below brings in the
// meta-object code for the Q_OBJECT classes declared in this source file.
QTEST_MAIN(TstWorkplaceDialog)
#include "tst_workplace_dialog.moc"
