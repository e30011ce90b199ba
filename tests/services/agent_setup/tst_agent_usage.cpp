// The usage pollers: the report parsers, refreshes through scripted Claude
// Code and Codex programs and a Kimi Code web server stand-in, the settings switchboard, disabling mid-refresh
// and the 60 s limit, with no program left behind.
#include "core/app_settings.h"
#include "core/async.h"
#include "core/exit_guard.h"
#include "core/startup.h"
#include "core/test_resets.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agent_setup/agent_setup_area.h"
#include "services/agent_setup/agent_setup_service.h"
#include "services/agent_setup/agent_usage.h"
#include "services/ports/agent_setup.h"
#include "support/await.h"
#include "support/clock_drive.h"
#include "support/manual_clock.h"
#include "support/process_probe.h"
#include "support/search_path.h"
#include "support/test_settings.h"

#include <QCoroSignal>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// Expected when no readable answer came: no program, a time-out, a bad HTTP status, malformed JSON
// or UTF-8, or JSON of the wrong shape.
const QString failedText = QStringLiteral("Не удалось обновить лимиты. Проверьте подключение и вход агента.");
// Expected when the agent could be asked but gave no figures: a report without limits, a refused
// request, output that ends early, or Claude Code exiting with a code.
const QString emptyText = QStringLiteral("Лимиты недоступны. Проверьте вход в аккаунт агента.");

// Flattens the limits into one string so that a data row can state them: window, label, percent
// and reset joined by bars, limits by semicolons. An empty field leaves its bars standing, as in
// "week||12|", and an empty list gives an empty string.
QString render(const QList<UsageLimit> &limits)
{
    QStringList parts;
    for (const UsageLimit &l : limits)
        parts << QStringLiteral("%1|%2|%3|%4").arg(l.window, l.label).arg(l.percent).arg(l.resetAt);
    return parts.join(QLatin1Char(';'));
}

// Returns at once when the poller is idle. The state is tested again after each signal, because
// changed() may also fire while a refresh still runs. The poller has to outlive the wait, as its
// pointer is read after every resume.
QCoro::Task<void> untilIdle(UsagePoller *poller)
{
    while (poller->refreshing()) {
        auto changing = qCoro(poller, &UsagePoller::changed);
        co_await std::move(changing);
    }
}

const QByteArray claudeScript
    = "echo \"$@\" > \"$HOME/claude-args\"\n"
      "cat <<'EOF'\n"
      "{\"type\":\"result\",\"result\":\"Current session: 35% used \\u00b7 resets 5pm (Europe/Moscow)\\n"
      "Current week (all models): 12% used\"}\n"
      "EOF";

// Plays the line-by-line conversation: the first line must be initialize and the third the rate
// limit request, else it exits with 3 or 4. Four lines that are no answer to id 2 come before the
// real one (a note, null, an array, a null id) and must be passed over. The final sleep keeps it
// running, so the poller has to end it.
const QByteArray codexServer = "read a; case \"$a\" in *'\"method\":\"initialize\"'*) ;; *) exit 3;; esac\n"
                               "echo '{\"id\":1,\"result\":{}}'\n"
                               "read b; read c\n"
                               "case \"$c\" in *'account/rateLimits/read'*) ;; *) exit 4;; esac\n"
                               "echo '{\"method\":\"note\"}'; echo 'null'; echo '[{\"id\":2}]'; echo '{\"id\":null}'\n"
                               "echo '{\"id\":2,\"result\":{\"rateLimits\":{\"primary\":{\"usedPercent\":42.5,"
                               "\"windowDurationMins\":300,\"resetsAt\":0}}}}'\n"
                               "exec sleep 300";

} // namespace

// Each test gets an emptied home, fresh settings and its own search path, puts scripts there under
// the agents' names, switches usage on for one agent and waits for its poller to become idle.
// Scripts must be written before polling starts, because an enabled poller refreshes at once. Most
// checks end by waiting until no process with the mark is left.
class TestAgentUsage : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;
    // The tests overwrite HOME for the whole process, so the former value is kept and put back
    // once after the last test.
    QByteArray _oldHome;
    std::unique_ptr<TempSettings> _settings;
    // Made anew in init() and dropped in cleanup(), so scripts of one test cannot be found by the
    // next.
    std::unique_ptr<TempSearchPath> _path;
    QString _mark;

    QString home(const QString &name) const { return _home.filePath(name); }
    // Writes the script into the first directory of the search path and resets the runner after
    // that, so the runner starts afresh with the script in place.
    void program(const QString &name, const QByteArray &body)
    {
        TempSearchPath::script(_path->first(), name, body);
        AgentRunner::resetForTests();
    }
    // Builds a shell line that hands mode, log and usage file to the fake server through its
    // environment. $HOME is expanded when the script runs, so it names the current test's home.
    // The mode is not quoted and has to be a single word. With exec the server replaces the shell
    // instead of running as its child.
    QByteArray kimiWeb(const QString &mode) const
    {
        return "FAKE_KIMI_WEB_MODE=" + mode.toUtf8() + " FAKE_KIMI_WEB_LOG=\"$HOME/kimi-log\" "
            + "FAKE_KIMI_WEB_USAGE=\"$HOME/usage.json\" exec " + QByteArray(NOLVA_TEST_BIN_DIR)
            + "/fake-kimi-web \"$@\"";
    }
    // A file that does not exist yet reads as empty, which the tests use as the sign that the
    // server has not started.
    QString kimiLog() const
    {
        QFile file(home("kimi-log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Switches the named agent on and the other two off, so that no other poller starts a program.
    // An empty name matches none and switches all three off.
    void showOnly(const QString &agent)
    {
        for (const QString &a : {QStringLiteral("claude"), QStringLiteral("codex"), QStringLiteral("kimi")})
            awaitTask(AppSettings::instance()->setShowAgentUsage(a, a == agent));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _oldHome = qgetenv("HOME");
        // The process id keeps test runs that go on at the same time from seeing each other's
        // programs.
        _mark = QStringLiteral("agent-usage-%1").arg(QCoreApplication::applicationPid());
        // Set in the environment, which started programs inherit by default, so leftovers can be
        // traced back to this run.
        qputenv("NOLVA_TEST_MARK", _mark.toUtf8());
    }
    void cleanupTestCase() { qputenv("HOME", _oldHome); }

    void init()
    {
        // Singletons are reset before home, settings and search path are replaced, so none is
        // carried over from the test before.
        TestResets::resetAll();
        QDir(_home.path()).removeRecursively();
        // removeRecursively() deletes the directory itself as well, so it has to be made again
        // under the same path.
        QDir().mkpath(_home.path());
        qputenv("HOME", _home.path().toUtf8());
        _settings = std::make_unique<TempSettings>();
        _path = std::make_unique<TempSearchPath>();
        AgentRunner::resetForTests();
    }

    void cleanup()
    {
        // Polling stops first, which ends a program still running; otherwise the wait below could
        // run into its time-out. Singletons are reset next, and the settings and search path they
        // may use are dropped last.
        AgentUsagePolling::instance()->stop();
        QTRY_VERIFY_WITH_TIMEOUT(process_probe::marked(_mark).isEmpty(), 10000);
        TestResets::resetAll();
        _path.reset();
        _settings.reset();
    }

    void claudeReport_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("limits");
        // "all models" is no model name, so the label stays empty; a single model such as Opus in
        // the next row becomes the label.
        QTest::newRow("all models, no reset") << "Current week (all models): 12% used"
                                              << "week||12|";
        // The reset text ends before the time zone in brackets and is kept as words, not turned
        // into a time.
        QTest::newRow("model group and reset words")
            << QString::fromUtf8("Current week (Opus): 80% used · resets 9am (Europe/Berlin)") << "week|Opus|80|9am";
        // Case does not matter, unknown lines are skipped, 150 is cut to 100, and a hyphen
        // separates the reset as well as the middle dot does. The comma in "Jan 5, 10pm" does not
        // end the reset text.
        QTest::newRow("session, case and over 100")
            << "CURRENT SESSION: 150% USED\nnoise\ncurrent week: 3% used - Resets Jan 5, 10pm"
            << "session||100|;week||3|Jan 5, 10pm";
        QTest::newRow("no usage lines") << "Usage is not available for API accounts."
                                        << "";
        // Fourteen digits do not fit a 32-bit integer. The limit is still listed, with 0 and not
        // with the upper bound of 100.
        QTest::newRow("percent too large to read") << "Current session: 99999999999999% used"
                                                   << "session||0|";
    }

    void claudeReport()
    {
        QFETCH(QString, text);
        QFETCH(QString, limits);
        QCOMPARE(render(UsageService::parseUsage(text)), limits);
    }

    void codexReport_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("limits");
        // 42.5 rounds up to 43, and 300 minutes is the session window. A reset of 0 is a real
        // time, the start of 1970, and is not taken as missing.
        QTest::newRow("primary of 300 minutes")
            << QByteArray(R"({"rateLimits":{"primary":{"usedPercent":42.5,"windowDurationMins":300,"resetsAt":0}}})")
            << "session||43|1970-01-01T00:00:00.000Z";
        // The entry for codex is used and the 99 under rateLimits is ignored. 10080 minutes are 7
        // x 24 x 60, hence the week; 60 has no name and stands as the number. 101 is cut to 100,
        // and the fractional reset 1.5 is left empty.
        QTest::newRow("by limit id wins, other lengths")
            << QByteArray(R"({"rateLimitsByLimitId":{"codex":{"primary":{"usedPercent":7,"windowDurationMins":60},
                "secondary":{"usedPercent":101,"windowDurationMins":10080,"resetsAt":1.5}}},
                "rateLimits":{"primary":{"usedPercent":99}}})")
            << "60||7|;week||100|";
        // Without lengths the member decides: secondary is the week. -3 is raised to 0, and the
        // primary limit is left out because its percent is text, not a number.
        QTest::newRow("no lengths: primary and secondary")
            << QByteArray(R"({"rateLimits":{"secondary":{"usedPercent":-3,"resetsAt":1767225600},
                "primary":{"usedPercent":"12"}}})")
            << "week||0|2026-01-01T00:00:00.000Z";
        // An id list without codex does not hide the plain rateLimits, which are used instead.
        QTest::newRow("by limit id without codex")
            << QByteArray(R"({"rateLimitsByLimitId":{"other":{}},"rateLimits":{"primary":{"usedPercent":1}}})")
            << "session||1|";
        // Numbers of this size cannot be converted to an integer, so they count as no length and
        // the windows are named by member again.
        QTest::newRow("lengths past the integer range: by member")
            << QByteArray(R"({"rateLimits":{"primary":{"usedPercent":5,"windowDurationMins":1e300},
                "secondary":{"usedPercent":6,"windowDurationMins":-1e300}}})")
            << "session||5|;week||6|";
        QTest::newRow("no rate limits") << QByteArray(R"({"rateLimits":[1]})") << "";
    }

    void codexReport()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, limits);
        // Broken JSON in a row would reach the parser as an empty object and look like a report
        // without limits, so the row texts have to be valid.
        QCOMPARE(render(CodexUsageService::parseUsage(QJsonDocument::fromJson(json).object())), limits);
    }

    void kimiReport_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("limits");
        // 0.125 is 12.5 percent and rounds to 13; 1.2 and -0.1 are held to 100 and 0. The order is
        // the parser's own, with monthTotal before monthCode, whatever the order in the report. A
        // numeric reset is passed on as its digits, not converted to a date.
        QTest::newRow("four windows, ratios rounded and clamped")
            << QByteArray(R"({"code":0,"data":{"kind":"ok","quota":{"usages":{
                "monthCode":{"usedRatio":0.5},"limit5h":{"usedRatio":0.125,"resetAt":"2025-03-05T07:04:00.000Z"},
                "limit7d":{"usedRatio":1.2,"resetAt":1741158240},"monthTotal":{"usedRatio":-0.1}}}}})")
            << "session||13|2025-03-05T07:04:00.000Z;week||100|1741158240;monthTotal||0|;monthCode||50|";
        // A ratio given as text and a window given as an array are left out without spoiling the
        // rest. 0.004 is 0.4 percent and rounds to 0, which is still a limit to show.
        QTest::newRow("missing and unreadable members skipped")
            << QByteArray(R"({"code":0,"data":{"kind":"ok","quota":{"usages":{
                "limit5h":{"usedRatio":"0.3"},"limit7d":[1],"monthTotal":{"usedRatio":0.004}}}}})")
            << "monthTotal||0|";
        // The figures are well formed, but a code other than 0 rejects the whole report.
        QTest::newRow("non-zero code") << QByteArray(R"({"code":1,"data":{"kind":"ok","quota":{"usages":{
                "limit5h":{"usedRatio":0.1}}}}})")
                                       << "";
        QTest::newRow("error kind") << QByteArray(R"({"code":0,"data":{"kind":"error","message":"login"}})") << "";
        // The code has to be the number 0; the text "0" does not pass as success.
        QTest::newRow("code as text") << QByteArray(R"({"code":"0","data":{"kind":"ok","quota":{"usages":{
                "limit5h":{"usedRatio":0.1}}}}})")
                                      << "";
        QTest::newRow("usages not an object")
            << QByteArray(R"({"code":0,"data":{"kind":"ok","quota":{"usages":[]}}})") << "";
    }

    void kimiReport()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, limits);
        QCOMPARE(render(KimiUsageService::parseUsage(QJsonDocument::fromJson(json).object())), limits);
    }

    // The local web server of Kimi Code: started on a free loopback port,
    // asked with its token, shut down with it; what it answers, and that
    // the token is sent only where it belongs and nothing is left running.
    void kimiRefreshes_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QByteArray>("usage");
        QTest::addColumn<QString>("limits");
        QTest::addColumn<QString>("error");
        // The distinct requests in the order of their first appearance, each with a note whether
        // the token came with it.
        QTest::addColumn<QString>("requests");
        const QByteArray ok = R"({"code":0,"data":{"kind":"ok","quota":{"usages":{"limit5h":{"usedRatio":0.25,
            "resetAt":"2025-03-05T07:04:00.000Z"},"limit7d":{"usedRatio":0.5}}}}})";
        // The health probe goes out without the token; the usage and shutdown requests carry it.
        const QString asked = QStringLiteral("GET /api/v1/healthz no-token;GET /api/v1/oauth/usage token;"
                                             "POST /api/v1/shutdown token");
        QTest::newRow("figures") << "ok" << ok << "session||25|2025-03-05T07:04:00.000Z;week||50|"
                                 << "" << asked;
        // The answer is readable but reports an error, so the text for missing limits is expected,
        // not the one for a failed refresh.
        QTest::newRow("error kind") << "ok" << QByteArray(R"({"code":0,"data":{"kind":"error"}})") << "" << emptyText
                                    << asked;
        QTest::newRow("not JSON") << "ok" << QByteArray("<html>") << "" << failedText << asked;
        // The byte \xff never occurs in UTF-8, so the answer fails even though its structure looks
        // like JSON. The server is still asked to shut down after such a failure.
        QTest::newRow("not UTF-8") << "ok" << QByteArray("{\"code\":0,\"x\":\"\xff\"}") << "" << failedText << asked;
        QTest::newRow("usage status 500") << "http500" << ok << "" << failedText << asked;
        // The server ends before it has answered anything, so the log holds its arguments and no
        // requests.
        QTest::newRow("server exits early") << "exit" << ok << "" << failedText << "";
        // The figures were read before the shutdown, so a server that stays does not turn the
        // refresh into a failure; it is ended after the exit wait.
        QTest::newRow("server ignores the shutdown")
            << "ignore-shutdown" << ok << "session||25|2025-03-05T07:04:00.000Z;week||50|"
            << "" << asked;
    }

    void kimiRefreshes()
    {
        QFETCH(QString, mode);
        QFETCH(QByteArray, usage);
        QFETCH(QString, limits);
        QFETCH(QString, error);
        QFETCH(QString, requests);
        ManualClock clock;
        QFile body(home("usage.json"));
        QVERIFY(body.open(QIODevice::WriteOnly));
        body.write(usage);
        // Closing flushes the body to disk before the server can be started to serve it.
        body.close();
        program("kimi", kimiWeb(mode));
        showOnly("kimi");
        AgentUsagePolling::instance()->start(AppSettings::instance());
        UsagePoller *poller = UsagePollers::of(LocalAgent::kimi);
        // The refresh begins within start(), so the poller is busy already; without this check
        // untilIdle() could return before anything had happened.
        QVERIFY(poller->refreshing());
        // The clock moves once the server runs (its probes' pauses, the 3 s
        // exit wait of a server that stays).
        awaitTickingWhen(untilIdle(poller), clock, std::chrono::milliseconds(100),
                         [this] { return !kimiLog().isEmpty(); });
        QCOMPARE(render(poller->limits()), limits);
        QCOMPARE(poller->error(), error);
        QTRY_VERIFY_WITH_TIMEOUT(process_probe::marked(_mark).isEmpty(), 10000);
        QStringList lines = kimiLog().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(!lines.isEmpty());
        // The first log line holds the server's arguments. It is taken out, and what remains are
        // the requests.
        const QString args = lines.takeFirst();
        // The port must be a number that does not begin with 0, so the server is never started
        // with port 0, and the host is the loopback address.
        QVERIFY2(QRegularExpression("^web --no-open --host 127\\.0\\.0\\.1 --port [1-9][0-9]*$").match(args).hasMatch(),
                 qPrintable(args));
        // The health probe repeats until the server answers, and how often depends on timing, so
        // repeated lines are reduced to one.
        lines.removeDuplicates();
        QCOMPARE(lines.join(QLatin1Char(';')), requests);

        // The same reading must come out of the service that the rest of the program uses, with
        // the same number of windows and the same error.
        AgentSetupService service;
        const std::optional<UsageReading> reading = service.usage("kimi");
        QVERIFY(reading);
        QCOMPARE(reading->windows.size(), poller->limits().size());
        QCOMPARE(reading->error, error);
    }

    // A server that never writes its token fails the refresh after 20 s,
    // gets no shutdown request (there is no token) and is ended after 3 s.
    void kimiWithoutToken()
    {
        ManualClock clock;
        program("kimi", kimiWeb("no-token"));
        showOnly("kimi");
        AgentUsagePolling::instance()->start(AppSettings::instance());
        UsagePoller *poller = UsagePollers::of(LocalAgent::kimi);
        // 100 ms steps carry the refresh through the 20 s wait for the token and the 3 s wait for
        // the exit without that much real time. They begin once the log shows that the server
        // runs.
        awaitTickingWhen(untilIdle(poller), clock, std::chrono::milliseconds(100),
                         [this] { return !kimiLog().isEmpty(); });
        QCOMPARE(poller->error(), failedText);
        QVERIFY(poller->limits().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(process_probe::marked(_mark).isEmpty(), 10000);
        // The log does hold the server's arguments, but neither word occurs in them, so a match
        // could come just from a request.
        QVERIFY(!kimiLog().contains("usage"));
        QVERIFY(!kimiLog().contains("shutdown"));
    }

    // Another program took the port the server was started on: it answers
    // the probe, but never gets the token, and the refresh fails.
    void kimiTokenOnlyToTheServerItStarted()
    {
        ManualClock clock;
        program("kimi", kimiWeb("squatted"));
        showOnly("kimi");
        QTcpServer planted;
        QList<QByteArray> heard;
        connect(&planted, &QTcpServer::newConnection, &planted, [&planted, &heard] {
            // One signal may stand for several waiting connections, so all of them are taken.
            while (QTcpSocket *socket = planted.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [socket, &heard] {
                    // A request can arrive in pieces. They are collected in a property of the
                    // socket until the blank line that ends the headers, and the answered flag
                    // keeps later data from causing a second reply.
                    const QByteArray seen = socket->property("seen").toByteArray() + socket->readAll();
                    socket->setProperty("seen", seen);
                    if (!seen.contains("\r\n\r\n") || socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    heard << seen;
                    // The body {"ok":true} is 11 bytes long, as the length header says; the two
                    // have to be changed together.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n"
                                  "Connection: close\r\n\r\n{\"ok\":true}");
                    // Closes after the pending reply has been written, and the disconnected
                    // handler above then deletes the socket.
                    socket->disconnectFromHost();
                });
            }
        });
        AgentUsagePolling::instance()->start(AppSettings::instance());
        UsagePoller *poller = UsagePollers::of(LocalAgent::kimi);
        // Takes the port as soon as the server was told it.
        const auto plant = [this, &planted] {
            const QRegularExpressionMatch port = QRegularExpression("--port ([0-9]+)").match(kimiLog());
            if (!planted.isListening() && port.hasMatch())
                planted.listen(QHostAddress::LocalHost, port.captured(1).toUShort());
            return planted.isListening();
        };
        awaitTickingWhen(untilIdle(poller), clock, std::chrono::milliseconds(100), plant);
        // Without a recorded request the loop below would pass without having checked anything.
        QVERIFY(!heard.isEmpty());
        for (const QByteArray &request : std::as_const(heard))
            QVERIFY2(!request.toLower().contains("authorization"), request.constData());
        QCOMPARE(poller->error(), failedText);
        QTRY_VERIFY_WITH_TIMEOUT(process_probe::marked(_mark).isEmpty(), 10000);
    }

    // One refresh through a scripted program: its figures, or the error
    // text with the old figures kept; the program never outlives it.
    void refreshes_data()
    {
        QTest::addColumn<QString>("agent");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("limits");
        QTest::addColumn<QString>("error");
        QTest::newRow("claude report") << "claude" << claudeScript << "session||35|5pm;week||12|"
                                       << "";
        // The report has a good usage line, but exit code 1 makes it count as no figures.
        QTest::newRow("claude exits with a code")
            << "claude" << QByteArray("echo '{\"result\":\"Current week: 5% used\"}'; exit 1") << "" << emptyText;
        QTest::newRow("claude without usage lines")
            << "claude" << QByteArray("echo '{\"result\":\"/usage is for subscriptions\"}'") << "" << emptyText;
        // The same line would parse as report text; it fails because the program's output has to
        // be JSON around it.
        QTest::newRow("claude not JSON") << "claude" << QByteArray("echo 'Current week: 5% used'") << "" << failedText;
        // printf turns %% into one percent sign and \377 into the byte 0xFF, which breaks the
        // UTF-8 inside otherwise valid JSON.
        QTest::newRow("claude malformed UTF-8")
            << "claude" << QByteArray("printf '{\"result\":\"Current week: 5%% used \\377\"}'") << "" << failedText;
        QTest::newRow("claude JSON array") << "claude" << QByteArray("echo '[1]'") << "" << failedText;
        QTest::newRow("codex conversation") << "codex" << codexServer << "session||43|1970-01-01T00:00:00.000Z"
                                            << "";
        // The program answers with an error and then stays, so the poller has to give up on the
        // answer itself and end the process, not wait for its exit.
        QTest::newRow("codex refuses")
            << "codex" << QByteArray("read a; echo '{\"id\":1,\"error\":{\"message\":\"no\"}}'; exec sleep 300") << ""
            << emptyText;
        // The script ends after its first answer, so the limits never come. This counts as no
        // figures, not as a failed refresh.
        QTest::newRow("codex output ends early")
            << "codex" << QByteArray("read a; echo '{\"id\":1,\"result\":{}}'") << "" << emptyText;
        // JSON lines that are no answer are passed over, as codexServer shows, but a line that is
        // no JSON at all fails the refresh.
        QTest::newRow("codex line not JSON")
            << "codex" << QByteArray("read a; echo 'Starting server...'; exec sleep 300") << "" << failedText;
        // Each line has to hold exactly one JSON value; the first one is not used on its own.
        QTest::newRow("codex two values on a line")
            << "codex" << QByteArray("read a; echo '{\"id\":1} {\"id\":2}'; exec sleep 300") << "" << failedText;
        QTest::newRow("codex line not UTF-8")
            << "codex" << QByteArray("read a; printf '{\"id\":1,\"x\":\"\\377\"}\\n'; exec sleep 300") << ""
            << failedText;
    }

    void refreshes()
    {
        QFETCH(QString, agent);
        QFETCH(QByteArray, body);
        QFETCH(QString, limits);
        QFETCH(QString, error);
        program(agent, body);
        showOnly(agent);
        AgentUsagePolling::instance()->start(AppSettings::instance());
        UsagePoller *poller = UsagePollers::of(agent == "codex" ? LocalAgent::codex : LocalAgent::claude);
        QVERIFY(poller->enabled());
        QVERIFY(poller->refreshing());
        awaitTask(untilIdle(poller));
        QCOMPARE(render(poller->limits()), limits);
        QCOMPARE(poller->error(), error);
        // The time of the last update is set by figures alone; a refresh that ends in an error
        // leaves it invalid here.
        QCOMPARE(poller->updated().isValid(), !limits.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(process_probe::marked(_mark).isEmpty(), 10000);
        // Among the rows for claude just the one with figures runs claudeScript, which writes the
        // arguments file.
        if (agent == "claude" && limits.size()) {
            QFile args(home("claude-args"));
            QVERIFY(args.open(QIODevice::ReadOnly));
            QCOMPARE(args.readAll(), QByteArray("-p /usage --output-format json\n"));
        }

        // The port hands the reading on; Claude Code's reset words stay words.
        AgentSetupService service;
        // The service is asked under "claude-server" and must give the reading of the same Claude
        // poller.
        const std::optional<UsageReading> reading = service.usage(agent == "claude" ? "claude-server" : agent);
        QVERIFY(reading);
        QCOMPARE(reading->error, error);
        QCOMPARE(reading->updated, poller->updated());
        QCOMPARE(reading->windows.size(), poller->limits().size());
        if (!reading->windows.isEmpty()) {
            const UsageWindow &first = reading->windows.first();
            QCOMPARE(first.percent, double(poller->limits().first().percent));
            // Codex resets are times and go into resetsAt; those of Claude Code are words such as
            // "5pm" and go into resetText.
            QCOMPARE(agent == "codex" ? first.resetsAt : first.resetText, poller->limits().first().resetAt);
        }
    }

    void notInstalled()
    {
        // No script is written, so the search for the program fails. That can happen before
        // start() returns, which is why refreshing() is not checked here; untilIdle() copes with
        // both cases.
        showOnly("codex");
        AgentUsagePolling::instance()->start(AppSettings::instance());
        UsagePoller *poller = UsagePollers::of(LocalAgent::codex);
        awaitTask(untilIdle(poller));
        QCOMPARE(poller->error(), failedText);
        QVERIFY(poller->limits().isEmpty());
    }

    // Switched off, no program starts; switched on, it starts at once;
    // switched off mid-refresh, the program's tree ends and the old
    // figures stay without an error. A second refresh meanwhile is dropped.
    void settingsDrivePolling()
    {
        // Each start adds a line to the runs file, which is counted at the end. When the hang file
        // exists, the sleep runs as a child of the shell, so ending the shell alone would leave a
        // marked process behind.
        program("claude",
                "echo run >> \"$HOME/claude-runs\"\n"
                "if [ -f \"$HOME/hang\" ]; then : > \"$HOME/started\"; sleep 300 & wait; fi\n"
                    + claudeScript);
        program("codex", "echo run >> \"$HOME/codex-runs\"\n" + codexServer);
        showOnly(QString());
        AgentUsagePolling::instance()->start(AppSettings::instance());
        for (UsagePoller *poller : UsagePollers::all())
            QVERIFY(!poller->enabled());
        UsagePoller *claude = UsagePollers::of(LocalAgent::claude);
        // Nothing calls refresh() here: the changed setting alone has to enable the poller and
        // start the first refresh.
        awaitTask(AppSettings::instance()->setShowAgentUsage("claude", true));
        QVERIFY(claude->refreshing());
        QVERIFY(!UsagePollers::of(LocalAgent::codex)->enabled());
        awaitTask(untilIdle(claude));
        QCOMPARE(render(claude->limits()), QString("session||35|5pm;week||12|"));
        const QDateTime updated = claude->updated();
        QVERIFY(!QFile::exists(home("codex-runs")));

        // Opening for writing creates the empty file, and the temporary object closes it at once.
        // From now on the script hangs.
        QFile(home("hang")).open(QIODevice::WriteOnly);
        QSignalSpy changes(claude, &UsagePoller::changed);
        // Detached, because this refresh does not finish by itself and awaiting it would block the
        // test.
        detach(claude->refresh(), claude, "test");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(home("started")), 20000);
        // Returns while the first refresh is still running, which shows that the second request
        // was dropped and not queued behind it.
        awaitTask(claude->refresh());
        QVERIFY(claude->refreshing());
        awaitTask(AppSettings::instance()->setShowAgentUsage("claude", false));
        QVERIFY(!claude->enabled());
        // The poller is idle as soon as the setting is stored; the end of the processes is waited
        // for separately below.
        QVERIFY(!claude->refreshing());
        QTRY_VERIFY_WITH_TIMEOUT(process_probe::marked(_mark).isEmpty(), 10000);
        // Lets events still queued from the ended program be delivered first, so a late result
        // that changed the figures would show in the comparisons.
        QCoreApplication::processEvents();
        QCOMPARE(render(claude->limits()), QString("session||35|5pm;week||12|"));
        QCOMPARE(claude->updated(), updated);
        QCOMPARE(claude->error(), QString());
        QFile runs(home("claude-runs"));
        QVERIFY(runs.open(QIODevice::ReadOnly));
        // One line from the first refresh and one from the hanging one; the dropped request
        // started no program.
        QCOMPARE(runs.readAll().count('\n'), 2);

        AgentUsagePolling::instance()->stop();
        awaitTask(AppSettings::instance()->setShowAgentUsage("codex", true));
        // After stop() the settings no longer reach the pollers, so switching codex on has no
        // effect.
        QVERIFY(!UsagePollers::of(LocalAgent::codex)->enabled());
    }

    // The area starts the polling at start-up and stops it, with the
    // running program, at exit.
    void startUpAndExit()
    {
        program("claude", "echo run > \"$HOME/started\"; sleep 300 & wait");
        showOnly("claude");
        AgentSetupArea::install();
        UsagePoller *poller = UsagePollers::of(LocalAgent::claude);
        // Installing the area just registers the work; polling begins when the start-up steps run.
        QVERIFY(!poller->enabled());
        Startup::runAll();
        QVERIFY(poller->refreshing());
        // Waits until the program really runs, so that the exit below has a process to end.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(home("started")), 20000);
        awaitTask(ExitGuard::instance()->stopAll());
        QVERIFY(!poller->enabled());
        QVERIFY(!poller->refreshing());
        QTRY_VERIFY_WITH_TIMEOUT(process_probe::marked(_mark).isEmpty(), 10000);
        // A refresh cut short by the exit is not a failure, so no error text is left, unlike after
        // a time-out.
        QCOMPARE(poller->error(), QString());
    }

    // Polling stopped and the pollers gone before the event loop turns
    // again: the refresh that waited for its request still ends (no frame
    // is left behind for the leak check at exit).
    void stopThenGone()
    {
        program("claude", "sleep 300 & wait");
        showOnly("claude");
        UsagePoller *poller = UsagePollers::of(LocalAgent::claude);
        // The poller is switched on directly, without the polling or the settings in between, so
        // the test controls exactly when it is switched off.
        poller->setEnabled(true);
        QVERIFY(poller->refreshing());
        poller->setEnabled(false);
        // No event loop turn lies between switching off and this reset, so the suspended refresh
        // has to finish after its poller is gone. The pointer must not be used from here on.
        TestResets::resetAll();
        QTRY_VERIFY_WITH_TIMEOUT(process_probe::marked(_mark).isEmpty(), 10000);
    }

    // A program that never answers is ended at the 60 s limit.
    void limitEndsTheProgram()
    {
        ManualClock clock;
        program("claude", "echo run > \"$HOME/started\"; sleep 300 & wait");
        showOnly("claude");
        AgentUsagePolling::instance()->start(AppSettings::instance());
        UsagePoller *poller = UsagePollers::of(LocalAgent::claude);
        QVERIFY(poller->refreshing());
        // The script sleeps 300 real seconds, so it cannot end by itself in time. The manual clock
        // reaches the 60 s limit in 1 s steps, beginning once the program has left its start file.
        awaitTickingWhen(untilIdle(poller), clock, std::chrono::seconds(1),
                         [this] { return QFile::exists(home("started")); });
        QCOMPARE(poller->error(), failedText);
        QTRY_VERIFY_WITH_TIMEOUT(process_probe::marked(_mark).isEmpty(), 10000);
    }
};

// Supplies the QCoreApplication whose event loop the awaited tasks, sockets and child processes
// depend on, without needing a display.
QTEST_GUILESS_MAIN(TestAgentUsage)
#include "tst_agent_usage.moc"
