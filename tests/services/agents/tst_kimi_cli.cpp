// The Kimi command-line pieces: the flag probe against real programs, the
// argument lists, session ids, readable lines, tool names and exit texts.
#include "core/test_resets.h"
#include "services/agents/kimi_cli.h"
#include "support/await.h"
#include "support/json_literal.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString fakeKimi = QStringLiteral(NOLVA_TEST_BIN_DIR "/fake-kimi");
}

// Most tests here feed text or JSON to free functions and compare the results row by row. The
// others follow KimiCaps: it is filled from a program's help text and then decides how the
// argument builders spell their options. Probe results are cached for the whole process, so the
// tests that run a program reset that cache first.
class TestKimiCli : public QObject
{
    Q_OBJECT
    QTemporaryDir _dir;

private Q_SLOTS:
    // Test mode keeps QStandardPaths away from the user's own files. The later tests create their
    // programs below the temporary directory, so it is checked here once.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_dir.isValid());
    }

    void probeReadsTheHelpText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("print");
        QTest::addColumn<bool>("inputFormat");
        QTest::addColumn<QStringList>("taskArgs");
        // The part that all rows share. Only --print is put in front of it when the probe found
        // that flag; inputFormat does not matter here, as the first two rows show.
        const QStringList plain{"-p", "do it", "--output-format", "stream-json", "-m", "k2"};
        QTest::newRow("both flags") << "kimi" << true << true << QStringList{"--print"} + plain;
        QTest::newRow("print only") << "kimi-turn" << true << false << QStringList{"--print"} + plain;
        QTest::newRow("neither (newer release)") << "kimi-bare" << false << false << plain;
        QTest::newRow("program missing") << "missing" << false << false << plain;
    }

    void probeReadsTheHelpText()
    {
        QFETCH(QString, name);
        QFETCH(bool, print);
        QFETCH(bool, inputFormat);
        QFETCH(QStringList, taskArgs);
        // Each row has a directory of its own, named after the program, so no two rows probe the
        // same path.
        const QString path = _dir.filePath("bin-" + name + "/" + name);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        // The missing row gets its directory but no link, so the probe meets a path where nothing
        // can be started.
        if (name != QLatin1String("missing"))
            QVERIFY(QFile::link(fakeKimi, path));
        // Drops cached probe results, so that the next call really runs the program.
        TestResets::resetAll();
        const KimiCaps caps = awaitTask(KimiCaps::of(path));
        QCOMPARE(caps.print, print);
        QCOMPARE(caps.inputFormat, inputFormat);
        QCOMPARE(kimiTaskArgs("do it", caps, "k2"), taskArgs);
        // From here on the program no longer exists. An equal answer from the second call can
        // therefore only come from the cache. In the missing row there is nothing to remove, and
        // the result is ignored.
        QFile::remove(path);
        QCOMPARE(awaitTask(KimiCaps::of(path)), caps);
        // After forget() the probe has to run again, finds no program and returns the fallback
        // values instead of failing.
        KimiCaps::forget();
        QCOMPARE(awaitTask(KimiCaps::of(path)), KimiCaps::fallback());
    }

    // The spellings column lists what the parser should choose: the short form for the prompt if
    // there is one, and the long form for session and continue. The last column tells whether the
    // text was recognised as help at all.
    void helpLayouts_data()
    {
        QTest::addColumn<QString>("help");
        QTest::addColumn<bool>("print");
        QTest::addColumn<bool>("inputFormat");
        QTest::addColumn<QStringList>("spellings"); // prompt, session, continue
        QTest::addColumn<bool>("read");
        // The description of --prompt contains the word print, yet print must be false: only an
        // option named --print counts. In the same way --output-format must not be taken for
        // --input-format.
        QTest::newRow("newer release")
            << "Usage: kimi [options] [command]\n\nThe Starting Point for Next-Gen Agents\n\nOptions:\n"
               "  -V, --version                 output the version number\n"
               "  -S, --session [id]            Resume a session. With ID: resume that session. Without ID:\n"
               "                                interactively pick.\n"
               "  -c, --continue                Continue the previous session for the working directory. (default:\n"
               "                                false)\n"
               "  -m, --model <model>           LLM model alias to use for this invocation.\n"
               "  -p, --prompt <prompt>         Run one prompt non-interactively and print the response.\n"
               "  --output-format <format>      Output format for prompt mode. Defaults to text. (choices: \"text\",\n"
               "                                \"stream-json\")\n"
               "  -h, --help                    Show help.\n\nCommands:\n"
               "  provider                      Manage LLM providers non-interactively.\n"
            << false << false << QStringList{"-p", "--session", "--continue"} << true;
        // Here one option has three spellings, -p, --prompt and --command, and -p is still the one
        // chosen. The continue option has a capital short form, which does not matter because its
        // long form is used.
        QTest::newRow("older release")
            << "Usage: kimi [OPTIONS]\n\nOptions:\n  -S, --session TEXT   Session ID to resume.\n"
               "  -C, --continue       Continue the previous session.\n"
               "  --print              Run in print mode (non-interactive).\n"
               "  --input-format [text|stream-json]\n  --output-format [text|stream-json]\n"
               "  -p, --prompt, --command TEXT  User prompt to the agent.\n"
            << true << true << QStringList{"-p", "--session", "--continue"} << true;
        // Covers options that lack the usual form: --prompt has no short one, -C has no long one,
        // and the session option is called --resume. Each is used as the text gives it.
        QTest::newRow("other spellings")
            << "Options:\n  --prompt TEXT\n  -r, --resume ID  Resume a session.\n  -C  Continue the last session.\n"
            << false << false << QStringList{"--prompt", "--resume", "-C"} << true;
        // What an old Node prints for a program it cannot load.
        QTest::newRow("not a help text")
            << "file:///opt/kimi/dist/main.mjs:20\nimport zlib, { createZstdDecompress } from \"node:zlib\";\n"
               "SyntaxError: The requested module 'node:zlib' does not provide an export named 'createZstdDecompress'\n"
            << false << false << QStringList{"-p", "--session", "--continue"} << false;
    }

    void helpLayouts()
    {
        QFETCH(QString, help);
        QFETCH(bool, print);
        QFETCH(bool, inputFormat);
        QFETCH(QStringList, spellings);
        QFETCH(bool, read);
        // Parses the text directly, with no program and no cache, so the rows need no reset.
        const KimiCaps caps = KimiCaps::fromHelp(help);
        QCOMPARE(caps.print, print);
        QCOMPARE(caps.inputFormat, inputFormat);
        QCOMPARE((QStringList{caps.promptOption, caps.sessionOption, caps.continueOption}), spellings);
        // Tells a help text without the optional flags from a text that is no help at all. The
        // flags and spellings alone cannot, since the newer release and the load error give the
        // same ones.
        QCOMPARE(caps.helpRead, read);
        // The argument lists speak the binary's spelling.
        QCOMPARE(kimiTurnArgs("hi", caps, "", false, "s-1").mid(caps.print ? 1 : 0),
                 (QStringList{spellings[0], "hi", "--output-format", "stream-json", spellings[1], "s-1"}));
        // With an empty id and the second argument true, the list is the continue option alone, in
        // the spelling the help text gave.
        QCOMPARE(kimiResumeArgs("", true, caps), QStringList{spellings[2]});
    }

    void probeRunsWithTheSessionsVariables()
    {
        // A program whose interpreter is found only on the search path the
        // session gives it (as Kimi Code needs a newer Node than the one
        // first on the login shell's path).
        const QString interpreters = _dir.filePath("interpreters");
        QVERIFY(QDir().mkpath(interpreters));
        // The shell is linked under a made-up name, so env finds it only if this directory is on
        // the search path.
        QVERIFY(QFile::link("/bin/sh", interpreters + "/nolva-test-node"));
        const QString program = _dir.filePath("bin-env/kimi");
        QVERIFY(QDir().mkpath(QFileInfo(program).path()));
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/usr/bin/env nolva-test-node\necho 'Options:'\necho '  -p, --prompt <prompt>'\n"
                     "echo '  --print  Run in print mode'\n");
        // The file has to be closed before it is run: its text must be on disk, and Linux refuses
        // to execute a file that is open for writing.
        script.close();
        // A newly written file is not executable, and without this bit both probes would fail.
        QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
        TestResets::resetAll();
        // env cannot find the interpreter here, so the script prints no help. The probe must
        // report that as help not read and must not throw.
        const KimiCaps without = awaitTask(KimiCaps::of(program));
        QVERIFY(!without.helpRead);
        QVERIFY(!without.print);
        // Without this the second call could be answered from the failed first probe.
        KimiCaps::forget();
        // The directory is put in front of the existing path instead of replacing it, so that env
        // itself can still be found through it.
        const KimiCaps with
            = awaitTask(KimiCaps::of(program, {{"PATH", interpreters + ':' + qEnvironmentVariable("PATH")}}));
        QVERIFY(with.helpRead);
        QVERIFY(with.print);
    }

    // Compares complete lists, so the order of the options is fixed too. A given session id wins
    // over the wish to continue; --continue is used only when the id is empty.
    void argumentLists()
    {
        const KimiCaps print{true, false};
        QCOMPARE(kimiResumeArgs("abc", true), (QStringList{"--session", "abc"}));
        QCOMPARE(kimiResumeArgs("", true), QStringList{"--continue"});
        QCOMPARE(kimiResumeArgs("", false), QStringList());
        QCOMPARE(kimiSessionArgs("", false, ""),
                 (QStringList{"--print", "--input-format", "stream-json", "--output-format", "stream-json"}));
        // Here --continue stands before the model, while the turn arguments below put the model
        // before the session.
        QCOMPARE(kimiSessionArgs("k2", true, ""),
                 (QStringList{"--print", "--input-format", "stream-json", "--output-format", "stream-json",
                              "--continue", "-m", "k2"}));
        // Both the continue flag and an id are given, and only --session s-1 appears.
        QCOMPARE(
            kimiTurnArgs("hi", print, "k2", true, "s-1"),
            (QStringList{"--print", "-p", "hi", "--output-format", "stream-json", "-m", "k2", "--session", "s-1"}));
        QCOMPARE(kimiTurnArgs("hi", KimiCaps::fallback(), "", false, ""),
                 (QStringList{"-p", "hi", "--output-format", "stream-json"}));
        // Changes a single spelling and leaves the rest at the defaults, to show that the session
        // arguments use it.
        KimiCaps resume;
        resume.sessionOption = "--resume";
        // Skips the five fixed arguments, from --print to the second stream-json, and compares
        // only the session part.
        QCOMPARE(kimiSessionArgs("", false, "s-2", resume).mid(5), (QStringList{"--resume", "s-2"}));
    }

    void newIdsAreVersion4Uuids()
    {
        QSet<QString> seen;
        // The 4 at the start of the third group is the version, and 8, 9, a or b at the start of
        // the fourth is the variant, as RFC 4122 lays them out. Capital letters and braces would
        // fail the match.
        const QRegularExpression uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
        for (int i = 0; i < 200; ++i) {
            const QString id = newKimiSessionId();
            QVERIFY2(uuid.match(id).hasMatch(), qPrintable(id));
            seen.insert(id);
        }
        // A set drops duplicates, so 200 members mean that none of the ids was repeated.
        QCOMPARE(seen.size(), 200);
    }

    // An id is accepted in several phrasings, but only with at least eight characters and a digit
    // among them. So zz99zz99 with eight passes, ab12345 with seven does not, and neither does
    // abcdefghij, which has ten characters but no digit.
    void sessionIdsInLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("id");
        QTest::newRow("kimi -r") << "To resume: kimi -r 5f1c2d3e-aaaa"
                                 << "5f1c2d3e-aaaa";
        // The capitals in the command show that letter case is ignored when looking for the
        // phrase.
        QTest::newRow("kimi --session") << "KIMI --SESSION abc_1234567"
                                        << "abc_1234567";
        QTest::newRow("resuming session") << "Resuming session: x1234567y"
                                          << "x1234567y";
        QTest::newRow("session_id json") << "{\"session_id\": \"ab12cd34ef\"}"
                                         << "ab12cd34ef";
        // The quotes round the value are not part of the id.
        QTest::newRow("session-id=") << "session-id='zz99zz99'"
                                     << "zz99zz99";
        QTest::newRow("seven characters") << "kimi -r ab12345"
                                          << "";
        QTest::newRow("no digit") << "kimi -r abcdefghij"
                                  << "";
        QTest::newRow("nothing") << "all good"
                                 << "";
    }

    void sessionIdsInLines()
    {
        QFETCH(QString, line);
        QFETCH(QString, id);
        QCOMPARE(kimiSessionIn(line), id);
    }

    // Plain text is trimmed and kept, a message from the assistant is shortened to its text and
    // tool calls, and the rest gives an empty string.
    void readableLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain text") << "  starting up  "
                                    << "starting up";
        QTest::newRow("empty") << "  "
                               << "";
        // The arguments are a JSON string inside the JSON here and the name sits in a function
        // object. The next row has a plain object and a name directly in the call, so both shapes
        // must be read.
        QTest::newRow("shell without slash")
            << "{\"role\":\"assistant\",\"content\":\"\",\"tool_calls\":[{\"id\":\"1\",\"function\":{\"name\":"
               "\"Shell\",\"arguments\":\"{\\\"command\\\":\\\"make all\\\"}\"}}]}"
            << "· Shell make all";
        // After C++ and JSON unescaping the path is src\app/main.cpp, and only its last part is
        // shown. The text comes first and each tool call goes on a line of its own.
        QTest::newRow("text and a path")
            << "{\"role\":\"assistant\",\"content\":[{\"type\":\"text\",\"text\":\"Читаю\"}],\"tool_calls\":[{\"name\":"
               "\"ReadFile\",\"arguments\":{\"path\":\"src\\\\app/main.cpp\"}}]}"
            << "Читаю\n· ReadFile main.cpp";
        QTest::newRow("tool line") << "{\"role\":\"tool\",\"content\":\"x\"}"
                                   << "";
        // A line that starts like JSON but does not parse is dropped, unlike plain text, which is
        // shown.
        QTest::newRow("broken JSON") << "{\"role\":"
                                     << "";
    }

    void readableLines()
    {
        QFETCH(QString, line);
        QFETCH(QString, text);
        QCOMPARE(kimiLine(line), text);
    }

    // The names are mapped to a common set, and where a tool works on a file its path is copied to
    // file_path. The original key stays in the input.
    void toolNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("args");
        QTest::addColumn<QString>("mapped");
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("Shell") << "Shell" << QByteArray("{\"command\":\"ls\"}") << "Bash"
                               << QByteArray("{\"command\":\"ls\"}");
        QTest::newRow("ReadFile with path") << "ReadFile" << QByteArray("{\"path\":\"a\"}") << "Read"
                                            << QByteArray("{\"path\":\"a\",\"file_path\":\"a\"}");
        // A file_path that is already there wins: b is kept and not overwritten by the a from
        // path.
        QTest::newRow("WriteFile keeps file_path") << "WriteFile" << QByteArray("{\"path\":\"a\",\"file_path\":\"b\"}")
                                                   << "Write" << QByteArray("{\"path\":\"a\",\"file_path\":\"b\"}");
        QTest::newRow("StrReplaceFile") << "StrReplaceFile" << QByteArray("{\"path\":\"a\"}") << "Edit"
                                        << QByteArray("{\"path\":\"a\",\"file_path\":\"a\"}");
        QTest::newRow("SearchWeb") << "SearchWeb" << QByteArray("{\"query\":\"q\"}") << "WebSearch"
                                   << QByteArray("{\"query\":\"q\"}");
        QTest::newRow("FetchURL") << "FetchURL" << QByteArray("{\"url\":\"u\"}") << "WebFetch"
                                  << QByteArray("{\"url\":\"u\"}");
        // Glob gets its directory copied to path. The next row shows that a path already given is
        // left alone.
        QTest::newRow("Glob with directory") << "Glob" << QByteArray("{\"directory\":\"d\"}") << "Glob"
                                             << QByteArray("{\"directory\":\"d\",\"path\":\"d\"}");
        QTest::newRow("Glob with path") << "Glob" << QByteArray("{\"directory\":\"d\",\"path\":\"p\"}") << "Glob"
                                        << QByteArray("{\"directory\":\"d\",\"path\":\"p\"}");
        // The names of the newer releases: common names, "path" for files.
        QTest::newRow("Bash") << "Bash" << QByteArray("{\"command\":\"ls\"}") << "Bash"
                              << QByteArray("{\"command\":\"ls\"}");
        // Newer releases already use the common name, but the input still needs the added
        // file_path. Other keys such as n_lines pass through unchanged.
        QTest::newRow("Read with path") << "Read" << QByteArray("{\"path\":\"a\",\"n_lines\":5}") << "Read"
                                        << QByteArray("{\"path\":\"a\",\"file_path\":\"a\",\"n_lines\":5}");
        QTest::newRow("Write with path") << "Write" << QByteArray("{\"path\":\"a\",\"content\":\"x\"}") << "Write"
                                         << QByteArray("{\"path\":\"a\",\"file_path\":\"a\",\"content\":\"x\"}");
        QTest::newRow("Edit with path") << "Edit" << QByteArray("{\"path\":\"a\",\"old_string\":\"x\"}") << "Edit"
                                        << QByteArray("{\"path\":\"a\",\"file_path\":\"a\",\"old_string\":\"x\"}");
        QTest::newRow("Agent") << "Agent" << QByteArray("{\"description\":\"d\",\"prompt\":\"p\"}") << "Task"
                               << QByteArray("{\"description\":\"d\",\"prompt\":\"p\"}");
        // An unknown tool keeps its name and its input. Its path is not copied, because nothing
        // says that it names a file.
        QTest::newRow("unknown") << "Think" << QByteArray("{\"path\":\"a\"}") << "Think"
                                 << QByteArray("{\"path\":\"a\"}");
    }

    void toolNames()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, args);
        QFETCH(QString, mapped);
        QFETCH(QByteArray, input);
        const KimiToolView view = kimiToolView(name, json_literal::obj(args));
        QCOMPARE(view.name, mapped);
        // Both sides are JSON objects, so the order of the keys in the expected text does not
        // matter.
        QCOMPARE(view.input, json_literal::obj(input));
    }

    // A note is made only if the role is meta and the type is turn.step.retrying. The last two
    // rows each break one of these conditions and expect an empty string.
    void retryNotes_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("note");
        // The attempt shown is next_attempt, so 2 and 10 give "попытка 2 из 10". The delay, the
        // error name and the status code do not appear in the note.
        QTest::newRow("retrying") << QByteArray(
            "{\"role\":\"meta\",\"type\":\"turn.step.retrying\",\"failed_attempt\":1,"
            "\"next_attempt\":2,\"max_attempts\":10,\"delay_ms\":506.4,\"error_name\":\"APIStatusError\","
            "\"error_message\":\"500 server busy\",\"status_code\":500}")
                                  << "Kimi повторяет запрос к модели (попытка 2 из 10): 500 server busy";
        // Without counts and a message the bracket and the colon are left out too, so no empty or
        // zero values are shown.
        QTest::newRow("without counts") << QByteArray("{\"role\":\"meta\",\"type\":\"turn.step.retrying\"}")
                                        << "Kimi повторяет запрос к модели";
        QTest::newRow("resume hint") << QByteArray(
            "{\"role\":\"meta\",\"type\":\"session.resume_hint\",\"session_id\":\"session_1\"}")
                                     << "";
        QTest::newRow("assistant") << QByteArray("{\"role\":\"assistant\",\"type\":\"turn.step.retrying\"}") << "";
    }

    void retryNotes()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, note);
        QCOMPARE(kimiRetryNote(json_literal::obj(line)), note);
    }

    void exitTexts()
    {
        QCOMPARE(kimiExitText(0), QString());
        // Only the beginning of these texts is compared, so the advice after it can be reworded
        // without touching the test.
        QVERIFY(kimiExitText(1).startsWith("Kimi: ошибка без повтора"));
        QVERIFY(kimiExitText(75).startsWith("Kimi: временный сбой"));
        // A code without a text of its own gets the general sentence with its number in it.
        QCOMPARE(kimiExitText(2), QStringLiteral("Kimi завершился с кодом 2"));
    }
};

// The probes start programs and wait for them through the event loop, for which a QCoreApplication
// without a display is enough.
QTEST_GUILESS_MAIN(TestKimiCli)
#include "tst_kimi_cli.moc"
