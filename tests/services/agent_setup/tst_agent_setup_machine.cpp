// The setup machine over real processes: a real curl fetching install
// scripts from local files, scripted agent programs in a temporary home,
// the stop of an install with its whole tree, the manual install's wait on
// the manual clock, the sign-ins (device code, pasted code, API key), the
// attention raised once and never for the window shown, and the preview.
#include "core/app_settings.h"
#include "core/app_settings_keys.h"
#include "core/exit_guard.h"
#include "core/test_resets.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agent_setup/agent_setup.h"
#include "services/agent_setup/agent_setup_area.h"
#include "support/await.h"
#include "support/clock_drive.h"
#include "support/manual_clock.h"
#include "support/process_probe.h"
#include "support/search_path.h"
#include "support/spin.h"
#include "support/test_settings.h"

#include <QStandardPaths>
#include <QtTest>

namespace {

// Writes an executable shell script and creates its parent directories first. Truncate lets a test
// rewrite the same path. QVERIFY in a helper returns from the helper alone, so after a failed open
// the calling test still runs on.
void writeScript(const QString &path, const QByteArray &body)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("#!/bin/sh\n" + body + "\n");
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A Codex stand-in: "login status" answers from a marker file in its home.
QByteArray codexBody(const QByteArray &login)
{
    // The shell takes the first matching pattern, so the two exact login forms must stand before
    // "login*", which catches a plain "login" (matched as "login " with an empty $2) and other
    // arguments. The login argument is pasted in as shell commands for that last branch. With
    // "exit 0" no marker file is made, so "login status" keeps answering signed out.
    return "case \"$1 $2\" in\n"
           "'login status') if [ -f \"$HOME/.signed\" ]; then echo 'Logged in using ChatGPT'; else echo 'Not logged "
           "in'; exit 1; fi;;\n"
           "'login --with-api-key') read key; if [ \"$key\" = sk-good ]; then : > \"$HOME/.signed\"; echo "
           "'Successfully logged in'; else echo \"Error: invalid api key $key\"; exit 1; fi;;\n"
           "login*) "
        + login
        + ";;\n"
          "esac\n";
}

} // namespace

// Fixture for tests that start real processes. The tests share one home directory, emptied before
// each, and one mark in the environment that child processes inherit, so leftovers of a test can
// be found and waited for.
class TestAgentSetupMachine : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;
    // The HOME of the run before the tests, put back once at the very end.
    QByteArray _oldHome;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<TempSearchPath> _path;
    // Holds the process id, so two runs of this program at the same time do not count each other's
    // children.
    QString _mark;

    // The place the fake installer copies its program to. It lies under HOME, because init()
    // points HOME at _home.
    QString codexPath() const { return _home.filePath(".local/bin/codex"); }

private Q_SLOTS:
    void initTestCase()
    {
        // Moves the QStandardPaths locations to test directories, away from the user's own data.
        QStandardPaths::setTestModeEnabled(true);
        _oldHome = qgetenv("HOME");
        // manualWait expects that no terminal program opens, and a TERMINAL inherited from the
        // developer's shell could name one.
        qunsetenv("TERMINAL");
        _mark = QStringLiteral("setup-machine-%1").arg(QCoreApplication::applicationPid());
        // Must be set before the first child starts, since a process gets its copy of the
        // environment when it is started.
        qputenv("NOLVA_TEST_MARK", _mark.toUtf8());
    }
    void cleanupTestCase() { qputenv("HOME", _oldHome); }

    // Resets shared state first, then rebuilds the world: removeRecursively() deletes the
    // directory itself too, so it has to be made again before HOME points to it. The settings and
    // the search path are fresh objects for each test.
    void init()
    {
        TestResets::resetAll();
        QDir(_home.path()).removeRecursively();
        QDir().mkpath(_home.path());
        qputenv("HOME", _home.path().toUtf8());
        _settings = std::make_unique<TempSettings>();
        _path = std::make_unique<TempSearchPath>();
        AgentRunner::resetForTests();
    }

    void cleanup()
    {
        // Runs after a failed test too. A "sleep 300" left by a fake program outlives the 10
        // seconds allowed here, so a leaked process shows up as a failure instead of disturbing
        // the next test.
        QTRY_VERIFY_WITH_TIMEOUT(process_probe::marked(_mark).isEmpty(), 10000);
        TestResets::resetAll();
        _path.reset();
        _settings.reset();
    }

    // Empty home: install; a real curl fetches the script, the program
    // appears at the installer's place, its login state moves on to done.
    void installFromScript_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("step");
        QTest::newRow("signed in: done") << true << int(SetupStep::done);
        QTest::newRow("signed out: login") << false << int(SetupStep::login);
    }

    // The install is judged by the login state found afterwards. With .signed present the copied
    // program's "login status" exits 0 and the step becomes done; without it the program exits 1
    // and the step is login.
    void installFromScript()
    {
        QFETCH(bool, signedIn);
        QFETCH(int, step);
        // Opening for writing is enough to create the empty marker; the temporary QFile closes it
        // at once.
        if (signedIn)
            QFile(_home.filePath(".signed")).open(QIODevice::WriteOnly);
        const QString installer = _home.filePath("serve/install.sh");
        QDir().mkpath(_home.filePath("serve"));
        QFile program(_home.filePath("serve/codex"));
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.write("#!/bin/sh\n" + codexBody("exit 0") + "\n");
        program.close();
        // The program in serve/ was written without the execute bit, so the script needs the chmod
        // after the copy. Its first line prints CODEX_NON_INTERACTIVE, which lets the log show
        // whether the installer was started with that variable.
        writeScript(installer,
                    "echo \"fetching codex $CODEX_NON_INTERACTIVE\"; mkdir -p \"$HOME/.local/bin\"; cp '"
                        + program.fileName().toUtf8()
                        + "' \"$HOME/.local/bin/codex\"; chmod +x \"$HOME/.local/bin/codex\"; echo installed");
        awaitTask(AppSettings::instance()->setText(SettingKey::AgentInstallerUrl, "file://" + installer, "codex"));

        AgentSetup *setup = AgentSetup::of("codex");
        awaitTask(setup->check());
        QCOMPARE(setup->step(), SetupStep::install);
        QVERIFY(setup->foundPath().isEmpty());
        awaitTask(setup->install());
        QCOMPARE(setup->error(), QString());
        // The 1 is the value of CODEX_NON_INTERACTIVE as the script saw it. Matching both lines as
        // one piece also proves their order and that nothing came between them.
        QVERIFY2(setup->installLog().contains("fetching codex 1\ninstalled"), qPrintable(setup->installLog()));
        QCOMPARE(setup->foundPath(), codexPath());
        QCOMPARE(int(setup->step()), step);
        // Compares with a filled optional, so a login state still unknown fails as well as a wrong
        // one.
        QCOMPARE(setup->loggedIn(), std::optional<bool>(signedIn));
        QVERIFY(!setup->busy());
    }

    void installFailureIsExplained_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("starts");
        // Imitates curl's own message and exit code for an HTTP error; the text expected must be
        // the explanation, not the raw output.
        QTest::newRow("refused") << QByteArray("echo 'curl: (22) The requested URL returned error: 403' >&2; exit 22")
                                 << "Сервер OpenAI отказал в загрузке";
        // The script exits 0 but creates no program, so a clean exit alone must not count as an
        // installed agent.
        QTest::newRow("found nothing") << QByteArray("echo done") << "Установщик закончил работу, но codex не найден.";
    }

    void installFailureIsExplained()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, starts);
        const QString installer = _home.filePath("serve/install.sh");
        writeScript(installer, script);
        awaitTask(AppSettings::instance()->setText(SettingKey::AgentInstallerUrl, "file://" + installer, "codex"));
        AgentSetup *setup = AgentSetup::of("codex");
        // Called with no check() before it, and the step expected after the failure is check. In
        // the other install tests a check() on the empty home has already moved the step to
        // install.
        awaitTask(setup->install());
        QVERIFY2(setup->error().startsWith(starts), qPrintable(setup->error()));
        QCOMPARE(setup->step(), SetupStep::check);
        QVERIFY(!setup->installing());
    }

    // Stopping ends the installer's whole tree (the pipeline's shell and
    // what it started), with the stop text instead of an explanation.
    void stopEndsTheTree()
    {
        const QString installer = _home.filePath("serve/install.sh");
        // The sleep runs in the background and the shell waits for it, so the tree has a parent
        // and a child. Ending the shell alone would leave the sleep behind.
        writeScript(installer, "echo started; sleep 300 & wait");
        awaitTask(AppSettings::instance()->setText(SettingKey::AgentInstallerUrl, "file://" + installer, "codex"));
        AgentSetup *setup = AgentSetup::of("codex");
        // The task is kept, not awaited: it finishes after the stop, and awaiting it here would
        // block until the sleep ends.
        auto running = setup->install();
        // Both conditions are needed. The log shows that the script has begun, and two marked
        // processes show that there is a tree to end; stopping earlier would prove less.
        QTRY_VERIFY_WITH_TIMEOUT(setup->installLog().contains("started") && process_probe::marked(_mark).size() >= 2,
                                 20000);
        QVERIFY(setup->installing());
        awaitTask(setup->cancelInstall());
        // The install task itself must also finish after a stop, not just the cancelling one. It
        // is moved because a QCoro task cannot be copied.
        awaitTask(std::move(running));
        // A stop asked for by the user is reported through info(), and error() stays empty.
        QCOMPARE(setup->info(), QString("Установка остановлена. Нажмите «Установить Codex», чтобы начать заново."));
        QCOMPARE(setup->error(), QString());
        QVERIFY(!setup->busy());
        QTRY_VERIFY_WITH_TIMEOUT(process_probe::marked(_mark).isEmpty(), 10000);
    }

    // The manual way: the program that shows up is found on the next poll;
    // without it the wait ends after 15 minutes with the failure text.
    void manualWait_data()
    {
        QTest::addColumn<bool>("appears");
        QTest::newRow("found") << true;
        QTest::newRow("timed out") << false;
    }

    void manualWait()
    {
        QFETCH(bool, appears);
        ManualClock clock;
        AgentSetup *setup = AgentSetup::of("codex");
        awaitTask(setup->check());
        QCOMPARE(setup->step(), SetupStep::install);
        // Opening returns false here, yet the wait goes on: busy() and waiting() are still true
        // below, since the user can install the program by other means.
        const bool opened = awaitTicking(setup->openManual(), clock);
        QVERIFY(!opened); // no terminal program here
        QVERIFY(setup->busy());
        QVERIFY(setup->waiting());
        if (appears) {
            // Written after the wait has begun, so it can be found by a later poll and not by the
            // check() above.
            writeScript(codexPath(), codexBody("exit 0"));
            clock.advance(AgentSetup::pollPeriod);
        } else {
            // Counts from 0 to 300, so the clock moves 301 poll periods, one at a time, without
            // real waiting.
            for (int i = 0; i <= 300; ++i)
                clock.advance(AgentSetup::pollPeriod);
        }
        // The clock jumps at once, but looking for the program and asking its login state take
        // real time, so the end is polled for.
        QTRY_VERIFY_WITH_TIMEOUT(!setup->busy(), 20000);
        if (appears) {
            QCOMPARE(setup->foundPath(), codexPath());
            QCOMPARE(setup->step(), SetupStep::login);
            QCOMPARE(setup->error(), QString());
        } else {
            QVERIFY2(setup->error().startsWith("Codex так и не появился."), qPrintable(setup->error()));
            QCOMPARE(setup->step(), SetupStep::install);
        }
    }

    // Device code: address and code caught as they come, success seen by
    // the command's exit; the output ended early is ignored afterwards.
    void deviceSignIn()
    {
        // Holds the file that lets the fake program finish. The test creates it when its checks on
        // the unfinished sign-in are done, so they cannot race with the success.
        QTemporaryDir gate;
        const QByteArray go = gate.filePath("go").toUtf8();
        // The address stands inside a terminal hyperlink sequence whose visible text is just "this
        // page", so it has to be read from the escape codes. The code comes in two writes, "AB"
        // and 0.2 seconds later "CD-EFGH", and must be joined to ABCD-EFGH, not taken as "AB".
        writeScript(
            codexPath(),
            codexBody("printf 'Open \\033]8;;https://auth.openai.com/codex/device\\007this page\\033]8;;\\007\\n'; "
                      "printf 'and enter this one-time code: AB'; sleep 0.2; printf 'CD-EFGH\\n'; "
                      "while [ ! -f '"
                      + go + "' ]; do sleep 0.05; done; : > \"$HOME/.signed\"; exit 0"));
        AgentSetup *setup = AgentSetup::of("codex");
        awaitTask(setup->check());
        QCOMPARE(setup->step(), SetupStep::login);
        setup->selectMethod(setup->recipe().methods().at(1));
        auto running = setup->login();
        // The program may not have started yet at this point, so either state is accepted.
        QVERIFY(setup->signingIn() || setup->busy());
        QTRY_COMPARE_WITH_TIMEOUT(setup->loginCode(), QString("ABCD-EFGH"), 20000);
        QCOMPARE(setup->loginUrl(), QString("https://auth.openai.com/codex/device"));
        QCOMPARE(setup->stage(), QString("Откройте страницу входа и введите код — Helper заметит вход сам."));
        QCOMPARE(setup->waitingFor(), QString("подтвердите вход"));
        // Choosing another method while a sign-in runs must change nothing: the id below is still
        // "device".
        setup->selectMethod(setup->recipe().methods().at(0));
        QCOMPARE(setup->method().id, QString("device"));
        // Creates the gate file. The script's loop sees it within about 0.05 seconds, writes
        // .signed and exits 0, and the next "login status" answers signed in.
        QFile(QString::fromUtf8(go)).open(QIODevice::WriteOnly);
        awaitTask(std::move(running));
        QCOMPARE(setup->step(), SetupStep::done);
        QCOMPARE(setup->account(), QString("аккаунт ChatGPT"));
        QVERIFY(!setup->signingIn());
    }

    // A pasted code reaches Claude Code's sign-in under its pseudo-terminal
    // as a line ended by a carriage return; cancelling ends it with its tree.
    void pastedCodeAndCancel()
    {
        // The status answer has a word before its JSON, so the JSON must be found inside the line.
        // The sign-in exits with 9 unless its third argument is --claudeai, which checks the
        // command line of the default method. After reading the code it stays alive, so there is
        // still something to cancel.
        writeScript(_home.filePath(".local/bin/claude"),
                    "case \"$1 $2\" in\n"
                    "'auth status') echo 'Status {\"loggedIn\": false}';;\n"
                    "'auth login') [ \"$3\" = --claudeai ] || exit 9; echo 'Paste code here if prompted >'; read code; "
                    "echo \"got $code\" > \"$HOME/code\"; sleep 300 & wait;;\n"
                    "esac");
        AgentSetup *setup = AgentSetup::of("claude");
        awaitTask(setup->check());
        QCOMPARE(setup->step(), SetupStep::login);
        QCOMPARE(setup->loggedIn(), std::optional<bool>(false));
        auto running = setup->login();
        QTRY_VERIFY_WITH_TIMEOUT(setup->pasteCode(), 20000);
        QCOMPARE(setup->stage(), QString("Запускаю вход…"));
        // A blank code must not be sent. The script reads one line, so an empty one would use up
        // its single read and the real code would never arrive.
        setup->sendCode("   ");
        QVERIFY(!setup->codeSent());
        setup->sendCode("  abc-123 ");
        QVERIFY(setup->codeSent());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(_home.filePath("code")).size() > 0, 20000);
        QFile code(_home.filePath("code"));
        QVERIFY(code.open(QIODevice::ReadOnly));
        // The exact bytes show that the line ended properly: a carriage return kept by the
        // terminal would appear before the newline.
        QCOMPARE(code.readAll(), QByteArray("got abc-123\n"));
        setup->cancelLogin();
        awaitTask(std::move(running));
        QVERIFY(!setup->signingIn());
        QVERIFY(!setup->busy());
        QCOMPARE(setup->step(), SetupStep::login);
        QTRY_VERIFY_WITH_TIMEOUT(process_probe::marked(_mark).isEmpty(), 10000);
    }

    // Two sign-ins asked before the first program started run one program:
    // "Отменить вход" then leaves nothing running.
    void secondSignInReplacesTheFirst()
    {
        writeScript(codexPath(), codexBody("echo started >> \"$HOME/starts\"; sleep 300 & wait"));
        AgentSetup *setup = AgentSetup::of("codex");
        awaitTask(setup->check());
        QCOMPARE(setup->step(), SetupStep::login);
        // Nothing runs the event loop between the two calls, so the second request comes while the
        // first is still starting.
        auto first = setup->login();
        auto second = setup->login();
        // Waits until a program has really run and left its line in the file; a cancel before that
        // would not test the ending of a live process.
        QTRY_VERIFY_WITH_TIMEOUT(setup->signingIn() && QFileInfo(_home.filePath("starts")).size() > 0, 20000);
        setup->cancelLogin();
        // Both tasks must end, the replaced one too, or its caller would wait forever. The limit
        // of 10 seconds is far below the 300 of the sleep.
        awaitTask(std::move(second), 10000);
        awaitTask(std::move(first), 10000);
        QVERIFY(!setup->signingIn());
        QTRY_VERIFY_WITH_TIMEOUT(process_probe::marked(_mark).isEmpty(), 10000);
    }

    // The key goes to the program's input only: a rejected key echoed by
    // the program never reaches the sentence shown.
    void keySignIn_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("step");
        // The spaces around the key stand for a careless paste and must not spoil the sign-in.
        QTest::newRow("accepted") << " sk-good " << QString() << int(SetupStep::done);
        QTest::newRow("rejected") << "sk-secret-12345"
                                  << "Ключ API не подошёл — проверьте, что скопировали его целиком, и попробуйте снова."
                                  << int(SetupStep::login);
        // Two spaces count as no key: the user is asked to paste one and the step stays login.
        QTest::newRow("empty") << "  "
                               << "Вставьте ключ API в поле." << int(SetupStep::login);
    }

    void keySignIn()
    {
        QFETCH(QString, key);
        QFETCH(QString, error);
        QFETCH(int, step);
        writeScript(codexPath(), codexBody("exit 0"));
        AgentSetup *setup = AgentSetup::of("codex");
        awaitTask(setup->check());
        awaitTask(setup->loginWithKey(key));
        QCOMPARE(setup->error(), error);
        QCOMPARE(int(setup->step()), step);
        // Looks for the leak in the rejected row alone. The blank key is left out because two
        // spaces say nothing about a secret, and the accepted key is not echoed by the program.
        if (!key.trimmed().isEmpty() && key.trimmed() != "sk-good")
            QVERIFY(!setup->error().contains(key) && !setup->stage().contains(key)
                    && !setup->loginOutput().contains(key));
    }

    void hidesTheKey()
    {
        // Every occurrence is replaced, also inside brackets: "sk-1 (sk-1)" becomes "*** (***)".
        QCOMPARE(AgentSetup::hideSecret("Error: invalid api key sk-1 (sk-1)", "sk-1"),
                 QString("Error: invalid api key *** (***)"));
        // The same promise one step later: the sentence built from several lines of already masked
        // output must not bring the key back.
        const QString sentence
            = AgentSetup::explainLoginError(AgentRecipe::byId("codex"), AgentRecipe::byId("codex").methods().at(0), 1,
                                            AgentSetup::hideSecret("boom\nbad key sk-1", "sk-1"));
        QVERIFY2(!sentence.contains("sk-1"), qPrintable(sentence));
    }

    // Attention: once per waiting text, never for the agent whose window
    // is shown, gone when the wait ends.
    void attention()
    {
        writeScript(codexPath(), codexBody("exit 0"));
        QStringList posted;
        QObject context;
        // The callback holds a reference to the local list, so it is cleared at the end of the
        // test, before the list goes away.
        SetupAttention::instance()->onWaiting
            = [&](const QString &agent, const QString &title, const QString &) { posted << agent + "|" + title; };
        AgentSetup *setup = AgentSetup::of("codex");
        awaitTask(setup->check());
        QVERIFY(SetupAttention::instance()->entries().isEmpty()); // not engaged yet
        // Two blank keys give the same waiting text twice, and the list below must still hold a
        // single post.
        awaitTask(setup->loginWithKey(""));
        awaitTask(setup->loginWithKey(""));
        QCOMPARE(posted, QStringList{"codex|Codex: нужна ваша помощь"});
        QCOMPARE(SetupAttention::instance()->textOf("codex"), QString("нужна ваша помощь"));
        SetupAttention::instance()->setViewing("codex");
        QVERIFY(SetupAttention::instance()->entries().isEmpty());
        // Changes the waiting text while the window is shown, so the new text must not be posted.
        setup->relogin();
        QCOMPARE(setup->waitingFor(), QString("войдите в аккаунт"));
        SetupAttention::instance()->setViewing(QString());
        // Chooses the method already chosen, now with no window shown. Neither leaving the window
        // nor this call may raise the text that the user has already seen there, so the count
        // stays at 1.
        setup->selectMethod(setup->method());
        QCOMPARE(posted.size(), 1);
        QVERIFY(SetupAttention::instance()->entries().isEmpty());
        SetupAttention::instance()->onWaiting = nullptr;
    }

    // A preview searches, installs and signs in nothing and raises nothing.
    void previewRunsNothing()
    {
        writeScript(codexPath(), codexBody("exit 0"));
        // Built directly and not through of(), so the shared object for codex is not touched; the
        // second argument makes it a preview.
        AgentSetup preview(AgentRecipe::byId("codex"), true);
        awaitTask(preview.check());
        QCOMPARE(preview.step(), SetupStep::install);
        // A working program does lie at codexPath(), so the empty path shows that the preview did
        // not look for it.
        QVERIFY(preview.foundPath().isEmpty());
        awaitTask(preview.install());
        QCOMPARE(preview.error(),
                 QString("Это предпросмотр мастера (Cmd/Ctrl+Shift+G): Codex уже стоит, установка не запускается."));
        // Reports success, while the real machine in manualWait returns false without a terminal,
        // and it leaves no wait behind.
        QVERIFY(awaitTask(preview.openManual()));
        QCOMPARE(preview.waitingFor(), QString());
        QVERIFY(process_probe::marked(_mark).isEmpty());
    }

    void shared()
    {
        // Compares pointers: the same id must give the same object. An unknown id gets the object
        // of claude, not null.
        QCOMPARE(AgentSetup::of("codex"), AgentSetup::of("codex"));
        QCOMPARE(AgentSetup::of("nonsense"), AgentSetup::of("claude"));
    }

    // A newer request completes the earlier one.
    void overlayRequests()
    {
        AgentSetupOverlay *overlay = AgentSetupOverlay::instance();
        bool firstDone = false;
        auto first = overlay->open("codex");
        QObject context;
        // The lambda captures nothing on purpose. Its parameters are kept in the coroutine's
        // frame, but the lambda itself is a temporary, and captures would be gone when the
        // coroutine resumes.
        [](QCoro::Task<void> t, bool *done) -> QCoro::Task<void> {
            co_await std::move(t);
            *done = true;
        }(std::move(first), &firstDone);
        QCOMPARE(overlay->agent(), QString("codex"));
        QVERIFY(!firstDone);
        bool secondDone = false;
        [](QCoro::Task<void> t, bool *done) -> QCoro::Task<void> {
            co_await std::move(t);
            *done = true;
        }(overlay->open("kimi", true), &secondDone);
        // The replaced waiter is resumed through the event loop, so its end is polled for, and the
        // second request must still be open then.
        QTRY_VERIFY(firstDone);
        QVERIFY(!secondDone);
        // Two calls of open() since the reset in init() give serial 2.
        QCOMPARE(overlay->serial(), 2);
        QVERIFY(overlay->preview());
        overlay->close();
        QTRY_VERIFY(secondDone);
        QVERIFY(!overlay->pending());
    }

    // A request replaced and the next one closed before the event loop
    // runs, then the overlay dropped: every waiter ends, once.
    void overlayReplacedAndClosedAtOnce()
    {
        AgentSetupOverlay *overlay = AgentSetupOverlay::instance();
        int done = 0;
        // Counts through a pointer, so a waiter resumed twice would push the number too high. The
        // returned task is dropped; a QCoro coroutine runs on without it.
        const auto wait = [](QCoro::Task<void> t, int *count) -> QCoro::Task<void> {
            co_await std::move(t);
            ++*count;
        };
        // Four waiters end in three ways: codex is replaced by kimi, kimi is closed, claude is
        // replaced by codex, and the last codex is ended by the reset. No event loop runs in
        // between.
        wait(overlay->open("codex"), &done);
        wait(overlay->open("kimi"), &done);
        overlay->close();
        wait(overlay->open("claude"), &done);
        wait(overlay->open("codex"), &done);
        TestResets::resetAll();
        QTRY_COMPARE(done, 4);
        // One more turn of the loop gives a late second resume the chance to show as a fifth
        // count.
        QCoreApplication::processEvents();
        QCOMPARE(done, 4);
    }

    // At exit a running install is a work line, and the stop ends it with
    // its tree (nothing else would once the program is gone).
    void exitEndsARunningInstall()
    {
        // The work line and the stop through ExitGuard are tested with this area installed; the
        // other tests do without it.
        AgentSetupArea::install();
        const QString installer = _home.filePath("serve/install.sh");
        writeScript(installer, "echo started; sleep 300 & wait");
        awaitTask(AppSettings::instance()->setText(SettingKey::AgentInstallerUrl, "file://" + installer, "codex"));
        AgentSetup *setup = AgentSetup::of("codex");
        auto running = setup->install();
        QTRY_VERIFY_WITH_TIMEOUT(setup->installLog().contains("started") && process_probe::marked(_mark).size() >= 2,
                                 20000);
        QCOMPARE(ExitGuard::instance()->activeWork(), QStringList{"Установка Codex"});
        // The test never calls cancelInstall() here, so the install has to be ended by the guard's
        // own stop.
        awaitTask(ExitGuard::instance()->stopAll());
        awaitTask(std::move(running));
        QVERIFY(!setup->installing());
        QVERIFY(ExitGuard::instance()->activeWork().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(process_probe::marked(_mark).isEmpty(), 10000);
    }
};

// Starts a QCoreApplication, so no display is needed. The moc include after it is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestAgentSetupMachine)
#include "tst_agent_setup_machine.moc"
