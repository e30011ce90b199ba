// Setup commands run to their end: output of both streams, the time-out
// with the tree ended, a program that cannot start; terminal text made
// plain and its last line.
#include "core/child_process.h"
#include "core/test_resets.h"
#include "services/agent_setup/agent_setup.h"
#include "support/await.h"
#include "support/clock_drive.h"
#include "support/manual_clock.h"
#include "support/process_probe.h"
#include "support/search_path.h"
#include "support/test_settings.h"

#include <QStandardPaths>
#include <QtTest>

// Goes from running commands, through cleaning their terminal text, to the sentences and login
// details read from that text. The parser tables need no agent: they pass recorded kinds of output
// directly to AgentSetup. The cases that do start programs use small shell scripts or system
// tools.
class TestAgentSetup : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { TestResets::resetAll(); }

    void runs_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("output");
        // Both streams land in one text, in the order in which they were written.
        QTest::newRow("both streams") << QByteArray("echo out; echo err >&2; exit 0") << 0 << "out\nerr\n";
        QTest::newRow("exit code") << QByteArray("echo fail; exit 3") << 3 << "fail\n";
        // cat ends at once because it finds its input closed. With an open input it would wait
        // until the time-out.
        QTest::newRow("input is closed") << QByteArray("cat; echo done") << 0 << "done\n";
        // Octal 377 is the byte 0xFF, which is never valid in UTF-8, so it turns into the
        // replacement character and the text around it survives.
        QTest::newRow("malformed bytes") << QByteArray("printf 'a\\377b\\n'") << 0 << QString("a\uFFFDb\n");
    }

    void runs()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, code);
        QFETCH(QString, output);
        TempSearchPath path;
        const QString program = TempSearchPath::script(path.first(), "tool", body);
        const SetupRun run = awaitTask(AgentSetup::run({program}, std::chrono::seconds(30)));
        QCOMPARE(run.code, code);
        QCOMPARE(run.output, output);
    }

    void timeOutEndsTheTree()
    {
        TempSearchPath path;
        // The script and its sleep inherit this mark through the environment, which lets the last
        // check look for survivors of this very run.
        const QString mark = QStringLiteral("setup-%1").arg(QCoreApplication::applicationPid());
        qputenv("NOLVA_TEST_MARK", mark.toUtf8());
        const QString started = path.first() + "/started";
        // The sleep in the background gives the shell a child, so ending the shell alone would
        // leave a process behind for 300 s. The marker file is created after the echo, so its
        // existence proves that the line was printed.
        const QString program = TempSearchPath::script(
            path.first(), "slow", ("echo started; : > '" + started + "'; sleep 300 & wait").toUtf8());
        ManualClock clock;
        // The clock moves only once the script has printed its line.
        const SetupRun run = awaitTickingWhen(AgentSetup::run({program}, std::chrono::seconds(8)), clock,
                                              std::chrono::milliseconds(500), [&] { return QFile::exists(started); });
        qunsetenv("NOLVA_TEST_MARK");
        // The same code the timeout command uses, so a caller can tell an expired run from a
        // program's own failure.
        QCOMPARE(run.code, 124);
        // Output from before the limit is kept. The time-out sentence follows after an empty line.
        QCOMPARE(run.output, QString("started\n\nне закончилось за 8 с (timed out)"));
        QVERIFY(process_probe::marked(mark).isEmpty());
    }

    void timeoutLines()
    {
        // From one minute up the limit is given in minutes, 600 / 60 = 10, and below that in
        // seconds.
        QCOMPARE(AgentSetup::timeoutLine(std::chrono::seconds(600)), QString("не закончилось за 10 минут (timed out)"));
        QCOMPARE(AgentSetup::timeoutLine(std::chrono::seconds(60)), QString("не закончилось за 1 минут (timed out)"));
        QCOMPARE(AgentSetup::timeoutLine(std::chrono::seconds(15)), QString("не закончилось за 15 с (timed out)"));
    }

    void cannotStart_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::newRow("missing") << false;
        QTest::newRow("not executable") << true;
    }

    void cannotStart()
    {
        QFETCH(bool, exists);
        TempSearchPath path;
        // The last argument leaves the script without the right to execute, so the file is found
        // but cannot be started.
        const QString program
            = exists ? TempSearchPath::script(path.first(), "plain", "exit 0", false) : path.first() + "/nothing-here";
        const SetupRun run = awaitTask(AgentSetup::run({program, "--version"}));
        // Both causes give 127, the shell's code for a command not found. A shell would use 126
        // for the file that is not executable.
        QCOMPARE(run.code, 127);
        QVERIFY2(run.output.startsWith(program + ": "), qPrintable(run.output));
        // The 2 stands for the colon and the blank after the program. Some reason has to follow,
        // but its wording is left open.
        QVERIFY(run.output.size() > program.size() + 2);
    }

    void plain_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("plain");
        // Programs move the cursor where others print blanks, so dropping the sequence would glue
        // words together. One blank replaces it, whatever the distance.
        QTest::newRow("cursor forward") << "a\x1b[3Cb"
                                        << "a b";
        // A jump to another position becomes a line break, since the text after it stands
        // elsewhere on the screen.
        QTest::newRow("cursor position") << "one\x1b[2;5Htwo"
                                         << "one\ntwo";
        // The address is removed and the visible label stays. The two sequences end differently,
        // one with ESC and a backslash, the other with BEL, and both endings must be recognised.
        QTest::newRow("hyperlink") << "\x1b]8;;https://x\x1b\\link\x1b]8;;\x07"
                                   << "link";
        QTest::newRow("colours") << "\x1b[1;31mred\x1b[0m"
                                 << "red";
        // The literal is split because D is a hexadecimal digit and would otherwise be read as
        // part of the \x escape.
        QTest::newRow("two-character escape") << "a\x1b"
                                                 "Db"
                                              << "ab";
        // A lone carriage return becomes a line break, while CR with LF gives one break and not
        // two.
        QTest::newRow("tabs kept, CR") << "a\tb\rc\r\nd"
                                       << "a\tb\nc\nd";
        QTest::newRow("control characters") << QString("a\x01\x7f"
                                                       "b")
                                            << "ab";
    }

    void plain()
    {
        QFETCH(QString, text);
        QFETCH(QString, plain);
        QCOMPARE(AgentSetup::plain(text), plain);
    }

    void lastLine()
    {
        // The escapes have to go before the blanks are trimmed, or the colour codes would shield
        // the blanks inside them. The blank lines at the end are passed over.
        QCOMPARE(AgentSetup::lastLine("first\n\x1b[32m  second  \x1b[0m\n\n  \r\n"), QString("second"));
        // Lines of nothing but blanks and tabs leave no last line at all.
        QCOMPARE(AgentSetup::lastLine("  \n\t\n"), QString());
    }

    void lastLines_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("expected");
        // Ten lines less the six kept leaves four dropped, so the text begins at l5.
        QTest::newRow("ten lines keep the last six") << 10 << "l5\nl6\nl7\nl8\nl9\nl10";
        QTest::newRow("three lines stay") << 3 << "l1\nl2\nl3";
    }

    void lastLines()
    {
        QFETCH(int, count);
        QFETCH(QString, expected);
        QString text;
        for (int i = 1; i <= count; ++i)
            text += QStringLiteral("l%1  \n\n   \n").arg(i);
        QCOMPARE(AgentSetup::lastLines(text), expected);
        // Indentation at the front is kept here, in contrast to lastLine, which trims both ends.
        QCOMPARE(AgentSetup::lastLines("  indented\x1b[0m  \n"), QString("  indented"));
    }

    void shellQuoting_data()
    {
        QTest::addColumn<QString>("word");
        QTest::newRow("single quote") << "it's";
        // If the shell evaluated the word, the printed text would differ from it.
        QTest::newRow("command substitution") << "$(touch pwned) `id`";
        QTest::newRow("blanks and semicolons") << "a b; c";
    }

    // Every word reaches the program as it is, through a real shell.
    void shellQuoting()
    {
        QFETCH(QString, word);
        QTemporaryDir dir;
        const QString out = dir.filePath("out");
        const QString title = word;
        // A single quote cannot be escaped inside single quotes, so the quoting is closed, an
        // escaped quote is added and the quoting is opened again.
        QCOMPARE(AgentSetup::shQuote("it's"), QString("'it'\\''s'"));
        // The word is used as the title too, so both places where foreign text enters the script
        // are tried at once.
        const QString script = AgentSetup::windowScript({"/usr/bin/printf", "%s", word}, title);
        QVERIFY(script.startsWith("#!/bin/bash\nclear\n"));
        QVERIFY(script.endsWith("echo 'Готово — это окно можно закрыть и вернуться в Nolva Helper.'\n"));
        QFile file(dir.filePath("s.sh"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(script.toUtf8());
        // Closing writes out what is still buffered, so bash reads the complete script.
        file.close();
        // The script begins with clear, which needs a terminal type in TERM even though no
        // terminal is attached.
        const SetupRun run
            = awaitTask(AgentSetup::run({"/bin/bash", file.fileName()}, std::chrono::seconds(30), {{"TERM", "dumb"}}));
        QCOMPARE(run.code, 0);
        // printf with %s ends without a line break, so the one after the word has to come from the
        // script.
        QVERIFY2(run.output.contains(title + "\n\n" + word + "\n"), qPrintable(run.output));
        QVERIFY(!QFile::exists(dir.filePath("pwned")));
    }

    // The pseudo-terminal wrapper: exit code passed on, piped input reaches
    // the program, a 50×1000 terminal, words unchanged.
    void loginUnderPty()
    {
        TempSearchPath path;
        // Reports what the program sees from inside: the line it read, the size of the terminal,
        // whether its input is one, and every argument closed by a bar.
        const QString program = TempSearchPath::script(
            path.first(), "agent",
            "read line; stty size; [ -t 0 ] && echo tty; printf '%s|' \"$@\"; echo \"got:$line\"; exit 3");
        const QStringList command = AgentSetup::loginLaunch({program, "it's", "a b"}, true);
        QCOMPARE(command.first(), QString("script"));
        // Without the terminal the command is passed on unchanged, with no wrapper in front.
        QCOMPARE(AgentSetup::loginLaunch({program}, false), QStringList{program});
        // ChildProcess is used directly because this case has to feed a line to the program, while
        // AgentSetup::run gives it a closed input.
        ProcessSpec spec;
        spec.program = command.first();
        spec.arguments = command.mid(1);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // script starts its command through the shell named in SHELL. A fixed one keeps the result
        // independent of the user's own shell.
        env.insert("SHELL", "/bin/sh");
        spec.environment = env;
        spec.timeout = std::chrono::seconds(30);
        spec.input = "hello\n";
        spec.mergeOutput = true;
        const ProcessOutcome outcome = awaitTask(ChildProcess::run(spec));
        // A terminal ends its lines with CR and LF, so the text is made plain before it is
        // searched.
        const QString text = AgentSetup::plain(outcome.stdoutText());
        QCOMPARE(outcome.exitCode, 3);
        // stty prints rows first and then columns.
        QVERIFY2(text.contains("50 1000"), qPrintable(text));
        QVERIFY2(text.contains("tty"), qPrintable(text));
        // The bars show that the arguments arrived as two words, with the quote and the blank
        // intact.
        QVERIFY2(text.contains("it's|a b|got:hello"), qPrintable(text));
    }

    void windowLaunchers()
    {
        // The environment is built by hand, so the terminal configured on the test machine has no
        // influence on the list.
        QProcessEnvironment env;
        env.insert("TERMINAL", "foot");
        const QList<QStringList> launchers = AgentSetup::windowLaunchers("/tmp/s.sh", env);
        // The user's own choice comes first and takes the file directly. The others differ in the
        // option that precedes the command, -e or two dashes, so these must not be mixed up.
        QCOMPARE(launchers,
                 (QList<QStringList>{{"foot", "/tmp/s.sh"},
                                     {"x-terminal-emulator", "-e", "/tmp/s.sh"},
                                     {"gnome-terminal", "--", "/tmp/s.sh"},
                                     {"konsole", "-e", "/tmp/s.sh"},
                                     {"xterm", "-e", "/tmp/s.sh"}}));
        // With no file to run, the option goes as well and the terminal is opened bare.
        QCOMPARE(AgentSetup::windowLaunchers({}, QProcessEnvironment()).last(), QStringList{"xterm"});
        // Only the word with a blank gets quotes, and they are double quotes, unlike those of
        // shQuote.
        QCOMPARE(AgentSetup::commandText({"/opt/my tools/claude", "auth", "login"}),
                 QString("\"/opt/my tools/claude\" auth login"));
    }

    // A terminal that fails at once does not count as opened; the next one is tried.
    void openWindowTriesTheNextLauncher()
    {
        TempSearchPath path;
        QTemporaryDir dir;
        const QString ran = dir.filePath("ran");
        TempSearchPath::script(path.first(), "broken-terminal", "exit 1");
        // shift drops the -e that the launcher list puts before the file, so the first argument is
        // then the window script, whose output goes to the file.
        TempSearchPath::script(path.first(), "x-terminal-emulator",
                               ("shift; /bin/bash \"$1\" > '" + ran + "'").toUtf8());
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", path.first().toUtf8() + ":" + oldPath);
        qputenv("TERMINAL", "broken-terminal");
        const bool opened = awaitTask(AgentSetup::openWindow("codex", {"/bin/echo", "signed"}, "Вход в Codex"));
        // Restored before the checks, because a failing check leaves the function at once and
        // would skip this.
        qputenv("PATH", oldPath);
        qunsetenv("TERMINAL");
        QVERIFY(opened);
        // The terminal may still be running when openWindow returns. The redirection creates the
        // file before anything is written, so the size is awaited and not mere existence.
        QTRY_VERIFY(QFile(ran).size() > 0);
        QFile file(ran);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("Вход в Codex\n\nsigned\n"));
    }

    void claudeStatus_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("account");
        QTest::addColumn<int>("loggedIn"); // -1 none, 0 false, 1 true
        // Text before and after the object is ignored, and the plan name max is shown with a
        // capital letter.
        QTest::newRow("text around the object")
            << "Status:\n{\"loggedIn\": true, \"email\": \"a@b.c\", \"subscriptionType\": \"max\"}\ndone"
            << "a@b.c · подписка Max" << 1;
        QTest::newRow("api key") << "{\"loggedIn\": true, \"authMethod\": \"api_key\", \"subscriptionType\": \"\"}"
                                 << "ключ API" << 1;
        QTest::newRow("signed out") << "{\"loggedIn\": false}"
                                    << "" << 0;
        // Only a JSON boolean answers the question. A text leaves the state unknown, which is not
        // the same as signed out.
        QTest::newRow("loggedIn as text") << "{\"loggedIn\": \"true\"}"
                                          << "" << -1;
        QTest::newRow("broken json") << "{\"loggedIn\": tru}"
                                     << "" << -1;
        // Both braces are there but in the wrong order, so they enclose nothing.
        QTest::newRow("no object") << "} nothing {"
                                   << "" << -1;
        // The array around it is no obstacle: the object inside is still found and read.
        QTest::newRow("an array") << "[{\"loggedIn\": true}]"
                                  << "" << 1;
    }

    void claudeStatus()
    {
        QFETCH(QString, output);
        QFETCH(QString, account);
        QFETCH(int, loggedIn);
        const LoginState state = AgentSetup::parseClaudeStatus(output);
        QCOMPARE(state.account, account);
        // Maps the optional to a number, -1 for unknown, so that the table can hold it in a plain
        // int column.
        QCOMPARE(state.loggedIn.has_value() ? int(*state.loggedIn) : -1, loggedIn);
    }

    void codexStatus_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("account");
        QTest::addColumn<int>("loggedIn");
        // The text outranks the exit code: 0 alone would mean signed in.
        QTest::newRow("not logged in, code 0") << 0 << "Not logged in"
                                               << "" << 0;
        // This Codex does not know the status command, so its failure says nothing about the login
        // and the state stays unknown. A failure without such a message counts as signed out, as
        // the next row shows.
        QTest::newRow("old codex") << 2 << "error: unrecognized subcommand 'status'"
                                   << "" << -1;
        QTest::newRow("other failure") << 1 << "boom"
                                       << "" << 0;
        // The colour codes are removed first. The key is taken over in the masked form that Codex
        // printed.
        QTest::newRow("key") << 0 << "\x1b[32mLogged in using an API key - sk-test-***67890\x1b[0m"
                             << "ключ API sk-test-***67890" << 1;
        QTest::newRow("chatgpt") << 0 << "Logged in using ChatGPT"
                                 << "аккаунт ChatGPT" << 1;
        QTest::newRow("access token") << 0 << "Logged in with access token"
                                      << "токен доступа" << 1;
        // Success without a word counts as signed in, but no account can be named.
        QTest::newRow("nothing said") << 0 << ""
                                      << "" << 1;
    }

    void codexStatus()
    {
        QFETCH(int, code);
        QFETCH(QString, output);
        QFETCH(QString, account);
        QFETCH(int, loggedIn);
        const LoginState state = AgentSetup::parseCodexStatus(code, output);
        QCOMPARE(state.account, account);
        QCOMPARE(state.loggedIn.has_value() ? int(*state.loggedIn) : -1, loggedIn);
    }

    void kimiCredentials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("loggedIn");
        QTest::newRow("access token") << "kimi-code.json"
                                      << "{\"access_token\": \"t\"}" << true;
        // A refresh token is enough, since a new access token can be obtained with it.
        QTest::newRow("refresh token only") << "a.json"
                                            << "{\"access_token\": \"\", \"refresh_token\": \"r\"}" << true;
        // The name does end in .json, so the temporary ending needs a rule of its own. The token
        // inside is good, which leaves the name as the sole reason for the refusal.
        QTest::newRow("temporary file") << "a.tmp.json"
                                        << "{\"access_token\": \"t\"}" << false;
        QTest::newRow("broken json") << "a.json"
                                     << "{\"access_token\": " << false;
        QTest::newRow("not json name") << "a.txt"
                                       << "{\"access_token\": \"t\"}" << false;
        QTest::newRow("empty tokens") << "a.json"
                                      << "{\"access_token\": null}" << false;
    }

    void kimiCredentials()
    {
        QFETCH(QString, name);
        QFETCH(QString, content);
        QFETCH(bool, loggedIn);
        QTemporaryDir home;
        QDir().mkpath(home.filePath(".kimi/credentials"));
        QFile file(home.filePath(".kimi/credentials/") + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content.toUtf8());
        file.close();
        // Holds nothing but HOME, so the credentials of the person running the tests are out of
        // reach.
        QProcessEnvironment env;
        env.insert("HOME", home.path());
        QMap<QString, QString> files;
        // The files of all folders are merged into one map of name and content. The others need
        // not exist; they then add nothing.
        for (const QString &folder : AgentSetup::kimiCredentialDirs(env))
            files.insert(AgentSetup::jsonFiles(folder));
        QCOMPARE(AgentSetup::parseKimiCredentials(files), loggedIn);
    }

    // KIMI_CODE_HOME replaces the first folder only; links are not followed.
    void kimiFolders()
    {
        QTemporaryDir home;
        QProcessEnvironment env;
        env.insert("HOME", home.path());
        env.insert("KIMI_CODE_HOME", home.filePath("custom"));
        // The order matters as well: the folder from the variable comes before the fixed one.
        QCOMPARE(AgentSetup::kimiCredentialDirs(env),
                 (QStringList{home.filePath("custom/credentials"), home.filePath(".kimi/credentials")}));
        QDir().mkpath(home.filePath(".kimi-code/credentials"));
        QDir().mkpath(home.filePath(".kimi/credentials"));
        // The target holds a good token and the link has an acceptable name, so an empty result
        // can only come from refusing the link.
        QFile outside(home.filePath("outside.json"));
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.write("{\"access_token\": \"t\"}");
        outside.close();
        QFile::link(outside.fileName(), home.filePath(".kimi/credentials/link.json"));
        QVERIFY(AgentSetup::jsonFiles(home.filePath(".kimi/credentials")).isEmpty());
    }

    void recipes()
    {
        TempSettings settings;
        QCOMPARE(AgentRecipe::byId("").id(), QString("claude"));
        QCOMPARE(AgentRecipe::byId("codex").title(), QString("Codex"));
        QCOMPARE(AgentRecipe::byId("kimi").vendor(), QString("Moonshot AI"));
        const AgentRecipe &codex = AgentRecipe::byId("codex");
        // The first two words are compared here, and the pipeline that bash is to run is checked
        // separately below.
        QCOMPARE(codex.installCommand().mid(0, 2), (QStringList{"/bin/bash", "-c"}));
        QVERIFY(codex.installPipeline().endsWith("/codex/install.sh' | sh"));
        QCOMPARE(codex.installEnv().value("CODEX_NON_INTERACTIVE"), QString("1"));
        // The position in methods() matters: 1 is the login by device code for Codex, and
        // loginErrors refers to the methods by the same numbers.
        QCOMPARE(codex.loginCommand("/p/codex", codex.methods().at(1)),
                 (QStringList{"/p/codex", "login", "--device-auth"}));
        const AgentRecipe &claude = AgentRecipe::byId("claude");
        QCOMPARE(claude.loginCommand("/p/claude", claude.methods().at(0)),
                 (QStringList{"/p/claude", "auth", "login", "--claudeai"}));
        // Without the special login the program is started bare and asks for the login itself.
        QCOMPARE(claude.terminalLoginCommand("/p/claude", false), QStringList{"/p/claude"});
    }

    void installErrors_data()
    {
        QTest::addColumn<QString>("agent");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("starts");
        QTest::newRow("curl missing") << "claude" << 127 << "bash: curl: command not found"
                                      << "Нет программы curl";
        // The name of the tool alone is not enough. The next row has it without the word required
        // and gets the general sentence, which quotes the code and the output.
        QTest::newRow("sha256sum required") << "claude" << 1 << "sha256sum is required"
                                            << "Нет программы проверки";
        QTest::newRow("sha256sum alone falls through") << "claude" << 1 << "sha256sum: bad line"
                                                       << "Установка не удалась (код 1): sha256sum: bad line.";
        QTest::newRow("tar required") << "claude" << 1 << "tar is required to unpack"
                                      << "Нет программы tar";
        QTest::newRow("checksum") << "claude" << 1 << "Checksum verification failed"
                                  << "Установщик скачался с ошибкой";
        // The number is recognised after a blank, as curl prints it. At the start of a line, as in
        // the next row, it proves nothing and the general sentence with code 22 is used.
        QTest::newRow("403 after a space") << "codex" << 22 << "curl: (22) The requested URL returned error: 403"
                                           << "Сервер OpenAI отказал в загрузке: Codex";
        QTest::newRow("403 at line start") << "codex" << 22 << "403\n"
                                           << "Установка не удалась (код 22): 403.";
        // Bash stumbling over an opening angle bracket is the sign that HTML came in place of a
        // script.
        QTest::newRow("web page") << "claude" << 2 << "bash: line 1: syntax error near unexpected token `<'"
                                  << "Вместо установщика пришла веб-страница";
        // The sentence that timeoutLine adds is matched here, so its wording and this rule have to
        // change together.
        QTest::newRow("time-out is a lost connection") << "claude" << 124 << "\nне закончилось за 10 минут (timed out)"
                                                       << "Нет связи с claude.ai.";
        QTest::newRow("disk full") << "claude" << 1 << "No space left on device"
                                   << "На диске не хватает места.";
        // The folder named depends on the recipe, here that of Kimi.
        QTest::newRow("permission kimi") << "kimi" << 1 << "mkdir: Permission denied"
                                         << "Нет прав на запись в домашнюю папку (~/.kimi-code).";
        // With nothing to quote, the colon after the code is left out.
        QTest::newRow("empty output") << "claude" << 5 << ""
                                      << "Установка не удалась (код 5). Нажмите";
    }

    void installErrors()
    {
        QFETCH(QString, agent);
        QFETCH(int, code);
        QFETCH(QString, output);
        QFETCH(QString, starts);
        const QString sentence = AgentSetup::explainInstallError(AgentRecipe::byId(agent), code, output);
        // Only the beginning is compared, so the advice that follows can be reworded without
        // touching the table.
        QVERIFY2(sentence.startsWith(starts), qPrintable(sentence));
    }

    void loginErrors_data()
    {
        QTest::addColumn<QString>("agent");
        QTest::addColumn<int>("method");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("starts");
        // The same output means different things by method. With the device code it is a setting
        // to switch on; in the next row, with the browser login, it is just an unknown error that
        // gets quoted.
        QTest::newRow("device not enabled") << "codex" << 1 << "Error: not enabled"
                                            << "Вход кодом устройства";
        QTest::newRow("not enabled in browser") << "codex" << 0 << "Error: not enabled"
                                                << "Вход не удался (код 1): Error: not enabled.";
        QTest::newRow("port taken") << "codex" << 0 << "EADDRINUSE 127.0.0.1:1455"
                                    << "Вход уже идёт в другом окне";
        QTest::newRow("expired") << "codex" << 1 << "device auth timed out"
                                 << "Код входа истёк.";
        QTest::newRow("denied") << "codex" << 0 << "access_denied"
                                << "Вход отменён";
        // A 401 blames the key only when a key was used. The row after it has the same text with
        // the browser login and falls back to the general sentence.
        QTest::newRow("401 with key") << "codex" << 2 << "401 Unauthorized"
                                      << "Ключ API не подошёл";
        QTest::newRow("401 without key") << "codex" << 0 << "401 Unauthorized"
                                         << "Вход не удался (код 1)";
        QTest::newRow("no key") << "codex" << 2 << "No API key provided"
                                << "Вставьте ключ API";
        // Both a refusal and a broken connection are in the text. The refusal has to be tested
        // first, or the user would be told to check the network.
        QTest::newRow("refusal before network") << "codex" << 0 << "HTTP 403 connection reset"
                                                << "Сервер OpenAI отказал во входе";
        QTest::newRow("network") << "kimi" << 0 << "fetch failed"
                                 << "Нет связи с сервером входа Moonshot AI.";
        QTest::newRow("raw mode") << "claude" << 0 << "Raw mode is not supported on the current process.stdin"
                                  << "Без окна терминала";
        QTest::newRow("empty") << "claude" << 0 << ""
                               << "Вход не удался (код 1). Нажмите «Повторить» или «Через окно терминала».";
    }

    void loginErrors()
    {
        QFETCH(QString, agent);
        QFETCH(int, method);
        QFETCH(QString, output);
        QFETCH(QString, starts);
        const AgentRecipe &recipe = AgentRecipe::byId(agent);
        // The exit code is fixed at 1, which is where the code in the general sentences comes
        // from.
        const QString sentence = AgentSetup::explainLoginError(recipe, recipe.methods().at(method), 1, output);
        QVERIFY2(sentence.startsWith(starts), qPrintable(sentence));
    }

    void loginPrompt_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("paste");
        // The target of a terminal hyperlink is complete even when the visible text is a short
        // label, so it is preferred. The request to paste a code is noticed independently of the
        // address.
        QTest::newRow("hyperlink beats a shorter plain address")
            << "\x1b]8;;https://claude.ai/oauth/authorize?x=1\x07Sign in\x1b]8;;\x07 or https://claude.ai/\nPaste code "
               "here if prompted >"
            << "https://claude.ai/oauth/authorize?x=1"
            << "" << true;
        // The second address begins with the whole of the first, so the first is taken for a cut
        // copy and the longer one is used.
        QTest::newRow("whole copy of an address wins without hyperlinks")
            << "Open https://auth.openai.com/x\nthen https://auth.openai.com/x?y=2"
            << "https://auth.openai.com/x?y=2"
            << "" << false;
        // A callback on the own machine is where the browser returns to, not a page to open, so it
        // is not offered.
        QTest::newRow("only a local callback") << "listening on http://localhost:1455/auth/callback"
                                               << ""
                                               << "" << false;
        // The bracket and the full stop belong to the sentence and are cut from the end of the
        // address.
        QTest::newRow("trailing punctuation") << "Visit https://www.kimi.com/device). Now"
                                              << "https://www.kimi.com/device"
                                              << "" << false;
        // Two codes are on offer. The one inside the address wins, since it is what the opened
        // page will use.
        QTest::newRow("user_code parameter wins")
            << "Go to https://x.com/verify?user_code=ABCD-1234 and enter code WXYZ-9876"
            << "https://x.com/verify?user_code=ABCD-1234"
            << "ABCD-1234" << false;
        QTest::newRow("code after keyword") << "Enter this code: WXYZ-9876"
                                            << ""
                                            << "WXYZ-9876" << false;
        // Apart from its case this is the code of the row above, so capitals are what sets a code
        // apart from ordinary words.
        QTest::newRow("lower-case code not taken") << "Enter this code: wxyz-9876"
                                                   << ""
                                                   << "" << false;
        // A long run of capitals could be a plain word, so it needs a digit. The next row changes
        // just the last letter to 1 and is accepted.
        QTest::newRow("twelve letters without digit") << "device code ABCDEFGHIJKL"
                                                      << ""
                                                      << "" << false;
        QTest::newRow("twelve with a digit") << "device code ABCDEFGHIJK1"
                                             << ""
                                             << "ABCDEFGHIJK1" << false;
        // The colour codes stand between the keyword and the code, so they have to be removed
        // before the search.
        QTest::newRow("russian keyword") << "Ваш код: \x1b[1mQ7W8E9\x1b[0m"
                                         << ""
                                         << "Q7W8E9" << false;
    }

    void loginPrompt()
    {
        QFETCH(QString, output);
        QFETCH(QString, url);
        QFETCH(QString, code);
        QFETCH(bool, paste);
        const LoginPrompt prompt = AgentSetup::parseLoginPrompt(output);
        // Address, code and paste are compared separately, because a prompt may hold any one of
        // them without the others.
        QCOMPARE(prompt.url, url);
        QCOMPARE(prompt.code, code);
        QCOMPARE(prompt.paste, paste);
    }
};

QTEST_GUILESS_MAIN(TestAgentSetup)
#include "tst_agent_setup.moc"
