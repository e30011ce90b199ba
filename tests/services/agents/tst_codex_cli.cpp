// The Codex command-line pieces: the flag probe against real programs, the
// argument lists, the writable git folders of real repositories and
// worktrees, the MCP options and the readers of event lines.
#include "core/test_resets.h"
#include "services/agents/codex_cli.h"
#include "support/await.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// One binary plays several Codex versions: the probe test links to it under different names and
// expects different help output from each.
const QString fakeCodex = QStringLiteral(NOLVA_TEST_BIN_DIR "/fake-codex");

// An existing file is replaced, which the worktree test relies on when it rewrites git's own
// files. The file is closed on return, so the code under test reads the full content. False means
// that it could not be opened or was written short.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The identity is given on the command line, so commits work on a machine without any git
// configuration. A missing git, a timeout of 30 seconds and a non-zero exit code all give false.
bool git(const QString &dir, const QStringList &args)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("git"), QStringList{"-c", "user.email=t@e.st", "-c", "user.name=T"} + args);
    return p.waitForFinished(30000) && p.exitCode() == 0;
}

} // namespace

class TestCodexCli : public QObject
{
    Q_OBJECT
    QTemporaryDir _dir;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_dir.isValid());
    }

    // QtTest pairs this with the test of the same name by the _data suffix and runs that test once
    // per row. The column names must match the QFETCH names there.
    void probeReadsTheHelpText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("fullAuto");
        QTest::addColumn<bool>("sandbox");
        QTest::addColumn<QStringList>("taskFlags");
        // When the help text offers both flags, the task arguments use the --sandbox pair and
        // leave --full-auto out.
        QTest::newRow("both flags") << "codex" << true << true << QStringList{"--sandbox", "workspace-write"};
        QTest::newRow("only --full-auto") << "codex-fullauto" << true << false << QStringList{"--full-auto"};
        // Output without a usage line does not count as help, so the caps are the fallback: no
        // --full-auto, but --sandbox. The missing program in the next row ends with the same
        // values.
        QTest::newRow("help without Usage")
            << "codex-nousage" << false << true << QStringList{"--sandbox", "workspace-write"};
        QTest::newRow("program missing") << "missing" << false << true << QStringList{"--sandbox", "workspace-write"};
    }

    void probeReadsTheHelpText()
    {
        QFETCH(QString, name);
        QFETCH(bool, fullAuto);
        QFETCH(bool, sandbox);
        QFETCH(QStringList, taskFlags);
        // Each row has its own folder and the link carries the row's name, which tells the fake
        // program whom to play. For "missing" the folder exists but stays empty.
        const QString path = _dir.filePath("bin-" + name + "/" + name);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        if (name != QLatin1String("missing"))
            QVERIFY(QFile::link(fakeCodex, path));
        TestResets::resetAll();
        const CodexCaps caps = awaitTask(CodexCaps::of(path));
        QCOMPARE(caps.fullAuto, fullAuto);
        QCOMPARE(caps.sandbox, sandbox);
        // Effort is passed before the model but comes after it in the result. The effort value
        // keeps its quotes because Codex reads -c values as TOML, and the prompt has to be the
        // last argument.
        const QStringList args = codexTaskArgs(caps, "/work/p", "high", "gpt-5");
        const QStringList expected = QStringList{"exec"} + taskFlags
            + QStringList{"--skip-git-repo-check",
                          "--json",
                          "-C",
                          "/work/p",
                          "-m",
                          "gpt-5",
                          "-c",
                          "model_reasoning_effort=\"high\"",
                          "Прочитай файл .nolva-task.md в этой папке и выполни задание из него."};
        QCOMPARE(args, expected);

        // The answer (also the fallback) is kept until forget.
        QFile::remove(path);
        // The program is gone by now, so equal caps can only come from memory. After forget() the
        // probe runs again, finds nothing and gives the fallback.
        QCOMPARE(awaitTask(CodexCaps::of(path)), caps);
        CodexCaps::forget();
        QCOMPARE(awaitTask(CodexCaps::of(path)), CodexCaps::fallback());
    }

    void turnArguments()
    {
        const QStringList sandbox{"-c", "sandbox_mode=\"workspace-write\""};
        const QStringList mcp{"-c", "mcp_servers.a.url=\"u\""};
        // Empty effort, model, MCP options and thread id add nothing, not even an empty option.
        // The final "-" makes Codex read the prompt from standard input.
        QCOMPARE(
            codexTurnArgs({}, {}, {}, sandbox, {}),
            (QStringList{"exec", "--skip-git-repo-check", "--json", "-c", "sandbox_mode=\"workspace-write\"", "-"}));
        // A thread id turns the call into "exec resume" and goes right before the "-". The options
        // keep a fixed order: sandbox, MCP, model, effort.
        QCOMPARE(codexTurnArgs("low", mcp, "o3", sandbox, "th-1"),
                 (QStringList{"exec", "resume", "--skip-git-repo-check", "--json", "-c",
                              "sandbox_mode=\"workspace-write\"", "-c", "mcp_servers.a.url=\"u\"", "-m", "o3", "-c",
                              "model_reasoning_effort=\"low\"", "th-1", "-"}));
        QCOMPARE(codexTaskArgs(CodexCaps::fallback(), "/d", {}, {}),
                 (QStringList{"exec", "--sandbox", "workspace-write", "--skip-git-repo-check", "--json", "-C", "/d",
                              "Прочитай файл .nolva-task.md в этой папке и выполни задание из него."}));
    }

    void gitRootsOfRealRepositories()
    {
        const QString base = _dir.filePath("git");
        QVERIFY(QDir().mkpath(base + "/main"));
        QVERIFY(git(base + "/main", {"init", "-q"}));
        QVERIFY(writeFile(base + "/main/a.txt", "a"));
        QVERIFY(git(base + "/main", {"add", "."}));
        QVERIFY(git(base + "/main", {"commit", "-qm", "a"}));
        // A plain .git folder: one root, as written.
        QCOMPARE(codexGitRoots(base + "/main"), QStringList{base + "/main/.git"});

        // A linked worktree reached through a symbolic link, with relative paths.
        QVERIFY(git(base + "/main", {"worktree", "add", "-q", base + "/lane", "-b", "lane"}));
        QVERIFY(QFile::link(base + "/main", base + "/main-link"));
        // The expected paths are canonical because the roots of a worktree are resolved through
        // links. canonicalFilePath() is empty for a path that does not exist, so this has to come
        // after git init.
        const QString canonicalMain = QFileInfo(base + "/main/.git").canonicalFilePath();
        // Replaces git's own absolute path. The relative one counts from the folder of the .git
        // file: lane/../main-link/.git/worktrees/lane, which resolves through the link to
        // main/.git/worktrees/lane.
        QVERIFY(writeFile(base + "/lane/.git", "gitdir: ../main-link/.git/worktrees/lane\n"));
        // This path counts from the worktree's git folder, not from the lane: two levels up from
        // .git/worktrees/lane is .git itself. The shared folder comes first in the result, then
        // the worktree's own.
        QVERIFY(writeFile(base + "/main/.git/worktrees/lane/commondir", "../..\n"));
        QCOMPARE(codexGitRoots(base + "/lane"), (QStringList{canonicalMain, canonicalMain + "/worktrees/lane"}));

        const QStringList args = codexSandboxArgs(base + "/lane");
        // Three "-c" pairs, with the writable roots as the last one. Their value is a compact JSON
        // array of strings, which is also a valid TOML array.
        QCOMPARE(args.size(), 6);
        QCOMPARE(args[4], QStringLiteral("-c"));
        QCOMPARE(args[5],
                 "sandbox_workspace_write.writable_roots="
                     + QString::fromUtf8(QJsonDocument(QJsonArray{canonicalMain, canonicalMain + "/worktrees/lane"})
                                             .toJson(QJsonDocument::Compact)));

        // Without commondir: the git folder alone.
        QVERIFY(QDir().mkpath(base + "/sub/gitdir"));
        // The line has no newline at its end and a path relative to the .git file; both are
        // accepted.
        QVERIFY(writeFile(base + "/sub/.git", "gitdir: gitdir"));
        QCOMPARE(codexGitRoots(base + "/sub"), QStringList{QFileInfo(base + "/sub/gitdir").canonicalFilePath()});

        // No .git, or a .git file without a gitdir line.
        QVERIFY(QDir().mkpath(base + "/none"));
        QCOMPARE(codexGitRoots(base + "/none"), QStringList());
        // With no roots the whole pair is left out instead of passing an empty array, so 6
        // arguments become 4.
        QCOMPARE(codexSandboxArgs(base + "/none").size(), 4);
        QVERIFY(QDir().mkpath(base + "/odd"));
        QVERIFY(writeFile(base + "/odd/.git", "nothing here"));
        QCOMPARE(codexGitRoots(base + "/odd"), QStringList());
    }

    void mcpArguments_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("args");
        // QJsonObject sorts its keys, so walking one would put alpha first; the expected order is
        // that of the file. The header is trimmed and ${Z_TOKEN} is reduced to the variable's
        // name, so the token itself stays off the command line. Quotes inside a URL are escaped
        // again.
        QTest::newRow("url servers in file order, bearer from a variable")
            << QByteArray("{\"mcpServers\": {\"zeta\": {\"url\": \"http://z/\\\"q\\\"\", \"headers\": "
                          "{\"Authorization\": \" Bearer ${Z_TOKEN} \"}}, \"alpha\": {\"url\": \"http://a\"}}}")
            << QStringList{"-c", "mcp_servers.zeta.url=\"http://z/\\\"q\\\"\"",
                           "-c", "mcp_servers.zeta.bearer_token_env_var=\"Z_TOKEN\"",
                           "-c", "mcp_servers.alpha.url=\"http://a\""};
        // A dot in a name would split the key mcp_servers.a.b.url in the wrong place, so such
        // names are skipped, as are names with blanks. A server without a URL is skipped too. A
        // literal token drops only the header: the server "lit" keeps its URL.
        QTest::newRow("bad names, command servers and literal tokens") << QByteArray(
            "{\"mcpServers\": {\"has blank\": {\"url\": \"u\"}, \"a.b\": {\"url\": \"u\"}, \"cmd\": {\"command\": "
            "\"x\"}, \"lit\": {\"url\": \"http://l\", \"headers\": {\"Authorization\": \"Bearer abc\"}}}}")
                                                                       << QStringList{
                                                                              "-c", "mcp_servers.lit.url=\"http://l\""};
        // A file that cannot be parsed, one without mcpServers and a folder without the file all
        // give an empty list, not an error.
        QTest::newRow("not JSON") << QByteArray("{oops") << QStringList();
        QTest::newRow("no server map") << QByteArray("{\"servers\": {}}") << QStringList();
    }

    void mcpArguments()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, args);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(".mcp.json"), file));
        QCOMPARE(codexMcpArgs(dir.path()), args);
        QCOMPARE(codexMcpArgs(dir.filePath("missing")), QStringList());
    }

    void errorTexts_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("reconnect");
        // The parts are joined by blanks in a fixed order: message, code, status, retry time.
        QTest::newRow("failed with fields") << "{\"type\":\"turn.failed\",\"error\":{\"message\":\"bad\",\"code\":"
                                               "\"rate_limit\",\"status_code\":429,\"retry_after\":12}}"
                                            << "bad rate_limit 429 Retry-After: 12"
                                            << "";
        // 500 already stands in the message, so the status is not added a second time.
        QTest::newRow("code already in the message")
            << "{\"type\":\"turn.failed\",\"error\":{\"message\":\"HTTP 500 failure\",\"status\":500}}"
            << "HTTP 500 failure"
            << "";
        // The message is itself a JSON text. It is unpacked, and the inner message comes before
        // the inner code although the code is first in the body.
        QTest::newRow("provider error body as the message")
            << "{\"type\":\"turn.failed\",\"error\":{\"message\":\"{\\\"error\\\":{\\\"code\\\":\\\"invalid_request_"
               "error\\\",\\\"message\\\":\\\"no such model\\\"}}\"}}"
            << "no such model invalid_request_error"
            << "";
        QTest::newRow("error event with a provider body")
            << "{\"type\":\"error\",\"message\":\"{\\\"error\\\":{\\\"message\\\":\\\"Not logged in\\\"}}\"}"
            << "Not logged in"
            << "";
        QTest::newRow("plain error value") << "{\"type\":\"turn.failed\",\"error\":\"  gone  \"}"
                                           << "gone"
                                           << "";
        QTest::newRow("no error value") << "{\"type\":\"turn.failed\"}"
                                        << ""
                                        << "";
        QTest::newRow("error event") << "  {\"type\":\"error\",\"message\":\" stream cut \"}"
                                     << "stream cut"
                                     << "";
        // A reconnect notice has the type "error" but is not a failure: codexError() stays empty
        // and only codexReconnectMessage() returns the text.
        QTest::newRow("reconnect notice") << "{\"type\":\"error\",\"message\":\"Reconnecting... 2/5\"}"
                                          << ""
                                          << "Reconnecting... 2/5";
        QTest::newRow("other type") << "{\"type\":\"turn.completed\"}"
                                    << ""
                                    << "";
        QTest::newRow("not JSON") << "error: plain"
                                  << ""
                                  << "";
        QTest::newRow("broken JSON") << "{\"type\":"
                                     << ""
                                     << "";
    }

    void errorTexts()
    {
        QFETCH(QString, line);
        QFETCH(QString, error);
        QFETCH(QString, reconnect);
        QCOMPARE(codexError(line), error);
        // codexError() takes the raw line, the reconnect reader a parsed event. Broken JSON gives
        // a null document whose object is empty, so the second reader then sees an event without a
        // type.
        const QJsonObject event = QJsonDocument::fromJson(line.trimmed().toUtf8()).object();
        QCOMPARE(codexReconnectMessage(event), reconnect);
    }

    void loginLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("login");
        QTest::newRow("plain") << "Error: Not logged in" << true;
        // The same phrase as in the row above, but a leading time stamp marks a log line, which
        // does not count.
        QTest::newRow("time-stamped log line") << "2026-12-19T05:00:00.1Z ERROR Not logged in" << false;
        QTest::newRow("please sign in") << "please signin to continue" << true;
        QTest::newRow("login again") << "You need to log in again." << true;
        QTest::newRow("codex login") << "run `codex login`" << true;
        // A 401 counts only when it names the OpenAI API. The next row has the same status from a
        // local address, which says nothing about the Codex login.
        QTest::newRow("401 of the API") << "unexpected status 401 Unauthorized: url https://api.openai.com/v1/responses"
                                        << true;
        QTest::newRow("401 elsewhere") << "401 Unauthorized from http://127.0.0.1/v1" << false;
        QTest::newRow("refresh token") << "failed to refresh_token" << true;
        // A login missing on an MCP server is not a login missing in Codex.
        QTest::newRow("MCP mention") << "MCP server: Not logged in" << false;
        // 1990 + 14 = 2004 characters: a line this long is refused even though it ends in a known
        // phrase.
        QTest::newRow("too long") << QString(1990, 'x') + " Not logged in" << false;
        // In JSON the error of a failed turn is searched. The item in the next row is text of the
        // conversation, which may quote the phrase without any login problem.
        QTest::newRow("JSON failure") << "{\"type\":\"turn.failed\",\"error\":{\"message\":\"token_expired\"}}" << true;
        QTest::newRow("JSON message item")
            << "{\"type\":\"item.completed\",\"item\":{\"text\":\"Not logged in\"}}" << false;
        QTest::newRow("empty") << "   " << false;
    }

    void loginLines()
    {
        QFETCH(QString, line);
        QFETCH(bool, login);
        QCOMPARE(codexLoginLine(line), login);
    }

    void recoveryAndForeignIds()
    {
        // A known status yields a text that names it; an unknown failure yields an empty string.
        QVERIFY(codexRecoveryText("429 Too Many Requests").contains("(429)"));
        QCOMPARE(codexRecoveryText("something else broke"), QString());
        QVERIFY(foreignToClaude("codex:t-1"));
        // The prefix alone decides, even with no id behind it. An id without a prefix and an empty
        // one are not foreign.
        QVERIFY(foreignToClaude("kimi:"));
        QVERIFY(!foreignToClaude("0b5d-claude"));
        QVERIFY(!foreignToClaude(""));
    }
};

// Supplies main() with a QCoreApplication, so the tests run without a display. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCodexCli)
#include "tst_codex_cli.moc"
