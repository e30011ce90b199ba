#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "core/exit_guard.h"
#include "core/project_paths.h"
#include "core/test_resets.h"
#include "services/agents/agent_processes.h"
#include "services/demo_tunnels/demo_tunnels.h"
#include "services/demo_tunnels/demo_tunnels_area.h"
#include "services/demo_tunnels/frp_binary.h"
#include "support/await.h"
#include "support/docker_stand_in.h"
#include "support/frp_release.h"
#include "support/process_probe.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <memory>
#include <sys/stat.h>

// QFETCH and addColumn carry values through the meta-type system, so this optional has to be
// declared, at global scope, before frpcEvent_data uses it.
Q_DECLARE_METATYPE(std::optional<DemoTunnels::Event>)

namespace {

// Written into each scripted configuration; the first tunnel test looks for it in the file on disk
// to show that the service's text arrived there.
const QString kToken = QStringLiteral("secret-token-7f3a");

// The service's frpc configuration with the stand-in's script lines.
QString toml(const QStringList &steps)
{
    // The two settings come first, then one line per step. Steps are TOML comments, so the text
    // stays a valid configuration; an empty list leaves just the two settings.
    QString text = QStringLiteral("serverAddr = \"127.0.0.1\"\nauth.token = \"") + kToken + "\"\n";
    for (const QString &s : steps)
        text += QStringLiteral("# script: ") + s + QLatin1Char('\n');
    return text;
}

// A missing file yields an empty list, so callers can poll before the process has written
// anything. toLongLong gives 0 for text that is no number, which also drops the empty piece after
// the last newline.
QList<qint64> pidsIn(const QString &file)
{
    QList<qint64> out;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.toLongLong() > 0)
            out << line.toLongLong();
    return out;
}

// Turns the absent state into the text "none", so comparisons and failure messages can print it
// like any other state.
QString stateOf(DemoTunnels *t, const QString &c)
{
    return t->state(c).value_or(QStringLiteral("none"));
}

} // namespace

class TestDemoTunnels : public QObject
{
    Q_OBJECT
private:
    // Root of everything a test writes: project folder, support folder, pid file and process
    // record. The other fixtures refer to paths beneath it, so it is created before them and
    // released last.
    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    Project _project;

    QString folder() const { return _root->path() + "/project"; }
    QString pidFile() const { return _root->path() + "/frpc.pids"; }
    QString demoDir() const { return folder() + "/.nolva/demo"; }
    // Looked up by project at each use. The tests rely on getting the same object back within one
    // test: they connect to it, start a tunnel and read its state through separate calls.
    DemoTunnels *tunnels() { return DemoTunnels::of(_project); }

    // Puts the fake frpc where FrpBinary looks for the real one, so a start needs no download.
    // QFile::copy does not overwrite, so a second call for the same path fails the check. A failed
    // QVERIFY leaves this helper, not the calling test.
    void installProgram()
    {
        const QString path = FrpBinary::programPath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        QVERIFY(QFile::copy(QStringLiteral(NOLVA_TEST_BIN_DIR "/fake-frpc"), path));
        // The execute bit is what lets the copy be started as a process.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // Sets the answer to the next start request, with the script inside frpc_toml. Without a url
    // the address is built from the component name. A later call for the same component takes the
    // place of the earlier one, which the restart tests use to change the script.
    void answerStart(const QString &component, const QStringList &steps, const QString &url = {})
    {
        _service->answer("POST", "/api/projects/p1/demo/" + component + "/start", 200,
                         QJsonObject{{"url", url.isEmpty() ? "https://" + component + ".demo.nolva.ru" : url},
                                     {"frpc_toml", toml(steps)}});
    }

    // Polls for up to 20 seconds while events keep running, as process output arrives through the
    // event loop. It returns on the first match, so a state that is reached twice needs another
    // signal as well. The message shows the state and error reached instead.
    void waitFor(const QString &component, const QString &state)
    {
        QVERIFY2(spinUntil([&] { return stateOf(tunnels(), component) == state; }, 20000),
                 qPrintable(stateOf(tunnels(), component) + " / " + tunnels()->error(component)));
    }

private Q_SLOTS:
    // Points QStandardPaths at its test locations, so the run stays away from the user's own
    // settings and data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        // Clears what an earlier test left in the singletons before the new paths are set.
        TestResets::resetAll();
        _root = std::make_unique<QTemporaryDir>();
        QDir().mkpath(folder());
        ProjectPaths::setSupportForTests(_root->path() + "/support");
        // Keeps the record of started processes inside this test's folder, so reaping cannot touch
        // processes recorded by a real run of the program.
        qputenv("NOLVA_AGENT_PROCESSES_FILE", QFile::encodeName(_root->path() + "/agent-processes.json"));
        _service = std::make_unique<StandInService>();
        // Has to run before the settings are built, because they take the service's URL.
        QVERIFY(_service->start());
        _project = Project{};
        _project.id = "p1";
        _project.slug = "shop";
        _project.name = "Магазин";
        _settings = std::make_unique<TempSettings>(
            QVariantMap{{"server_url", _service->url().toString()}, {"token", "t"}, {"sync_dir_p1", folder()}});
        // Default for demo POST requests a test does not set up, such as stop. Answers given for
        // an exact path win over this pattern.
        _service->answer("POST", "/api/projects/p1/demo/*", 200, QJsonObject{});
    }

    void cleanup()
    {
        // Comes first, while the service and the folder still exist, since resetting may concern
        // tunnels that use both. The folder goes last.
        TestResets::resetAll();
        _settings.reset();
        _service.reset();
        _root.reset();
        qunsetenv("NOLVA_AGENT_PROCESSES_FILE");
    }

    void frpcEvent_data()
    {
        QTest::addColumn<QString>("line");
        // An empty optional means that the line says nothing about the tunnel's state.
        QTest::addColumn<std::optional<DemoTunnels::Event>>("event");
        using E = DemoTunnels::Event;
        // Expected for both kinds of connection failure below: the raw dial error is replaced by
        // one sentence for the user.
        const QString network = "нет связи с сервером показа — frpc переподключится сам, как появится сеть";
        QTest::newRow("online") << "2026/01/15 [I] [proxy_manager.go:1] [web] start proxy success"
                                << std::optional<E>(E{"online", ""});
        // Logging in is not enough to be online; that takes the proxy's own success line.
        QTest::newRow("login") << "[I] login to server success, get run id [x]"
                               << std::optional<E>(E{"connecting", ""});
        QTest::newRow("refused") << "[W] connect to server error: dial tcp 1.2.3.4:7000: connect: connection refused"
                                 << std::optional<E>(E{"failed", network});
        QTest::newRow("timeout") << "login to the server failed: dial tcp: i/o timeout"
                                 << std::optional<E>(E{"failed", network});
        // The colour codes are stripped from both ends and the text before the reason is cut,
        // leaving "token mismatch".
        QTest::newRow("coloured") << "\x1b[1;31m[E] login to the server failed: token mismatch\x1b[0m"
                                  << std::optional<E>(E{"failed", "token mismatch"});
        QTest::newRow("proxy start error") << "[W] [web] proxy [web] start error: port already used"
                                           << std::optional<E>(E{"failed", "port already used"});
        // The line reports an error but gives no reason after it, so a general text stands in.
        QTest::newRow("empty detail") << "pong message contains error"
                                      << std::optional<E>(E{"failed", "сервер показа отказал"});
        QTest::newRow("other") << "[I] start frpc service for config file" << std::optional<E>();
    }
    void frpcEvent()
    {
        QFETCH(QString, line);
        QFETCH(std::optional<DemoTunnels::Event>, event);
        QCOMPARE(DemoTunnels::frpcEvent(line), event);
    }

    void namesAndLabels()
    {
        QCOMPARE(DemoTunnels::configName("shop", "web"), QStringLiteral("shop-web.toml"));
        // Each slash and the space become a dash while dots stay, so "../../etc/x y" turns into
        // "..-..-etc-x-y". With no separator left, the name cannot lead out of the demo folder.
        QCOMPARE(DemoTunnels::configName("shop", "../../etc/x y"), QStringLiteral("shop-..-..-etc-x-y.toml"));
        // An empty source means the current development and a number means a saved version.
        // sourceLabel gives the nominative form, sourceWhat the accusative one used after a verb.
        QCOMPARE(DemoTunnels::sourceLabel(""), QStringLiteral("текущая разработка"));
        QCOMPARE(DemoTunnels::sourceLabel("3"), QStringLiteral("версия 3"));
        QCOMPARE(DemoTunnels::sourceWhat(""), QStringLiteral("текущую разработку"));
        QCOMPARE(DemoTunnels::sourceWhat("3"), QStringLiteral("версию 3"));
    }

    void aTunnelGoesOnlineReconnectsAndComesBack()
    {
        installProgram();
        // The pauses keep the printed lines apart, so each state can be seen on its own. The pid
        // file is written last and thus marks the end of the script.
        answerStart("web",
                    {"print [I] login to server success", "sleep 150", "print [I] [web] start proxy success",
                     "sleep 150", "colour [E] login to the server failed: token mismatch", "sleep 150",
                     "print [I] [web] start proxy success", "pidfile " + pidFile()});
        QStringList seen;
        // Connected before the start so that the first "connecting" is caught. Repeated signals
        // with the same state and error are folded into one entry.
        connect(tunnels(), &DemoTunnels::changed, this, [this, &seen] {
            const QString entry = stateOf(tunnels(), "web") + "|" + tunnels()->error("web");
            if (seen.isEmpty() || seen.last() != entry)
                seen << entry;
        });
        awaitTask(tunnels()->start("web", 3000, ""));
        // Online is reached twice, and waitFor alone could return at the first one. Waiting for
        // the pid file first ensures that the whole script has run.
        QVERIFY(spinUntil([this] { return !pidsIn(pidFile()).isEmpty(); }, 20000));
        waitFor("web", "online");
        // A refusal while frpc is still running goes back to "connecting" with the reason, not to
        // "failed"; the next success clears the reason.
        QCOMPARE(seen, (QStringList{"connecting|", "online|", "connecting|token mismatch", "online|"}));
        QCOMPARE(tunnels()->onlineUrl("web", ""), QStringLiteral("https://web.demo.nolva.ru"));
        // The address is given out just for the source being shown: the tunnel runs the current
        // development, so asking for version 2 yields an empty string.
        QCOMPARE(tunnels()->onlineUrl("web", "2"), QString());
        QVERIFY(tunnels()->showing("web", ""));
        QVERIFY(!tunnels()->showing("web", "2"));

        const auto starts = _service->requestsTo("POST", "/api/projects/p1/demo/web/start");
        QCOMPARE(starts.size(), 1);
        QCOMPARE(starts.first().json().toObject().value("local_port").toInt(), 3000);
        QCOMPARE(starts.first().json().toObject().value("device").toString(), _settings->settings()->deviceId());

        // The configuration holds the token: its owner alone may read it.
        const QString file = tunnels()->configFile("web");
        QCOMPARE(file, demoDir() + "/shop-web.toml");
        struct stat st
        {};
        QCOMPARE(stat(QFile::encodeName(file).constData(), &st), 0);
        // st_mode also holds the file type, for example 0100600 for a regular file; the mask
        // leaves 0600.
        QCOMPARE(int(st.st_mode & 0777), 0600);
        QFile config(file);
        QVERIFY(config.open(QIODevice::ReadOnly));
        QVERIFY(config.readAll().contains(kToken.toUtf8()));
    }

    void networkFailuresSayTheNetworkIsMissing()
    {
        installProgram();
        answerStart("api", {"print [W] connect to server error: dial tcp 10.0.0.1:7000: connect: connection refused"});
        awaitTask(tunnels()->start("api", 8000, ""));
        // Waits on the error, because the state is "connecting" from the start and would tell
        // nothing.
        QVERIFY(spinUntil([this] { return !tunnels()->error("api").isEmpty(); }, 20000));
        QCOMPARE(stateOf(tunnels(), "api"), QStringLiteral("connecting"));
        QCOMPARE(tunnels()->error("api"),
                 QStringLiteral("нет связи с сервером показа — frpc переподключится сам, как появится сеть"));
    }

    void aCrashedFrpcIsMarkedFailedWithItsCode()
    {
        installProgram();
        answerStart("web", {"print [I] login to server success", "exit 3"});
        awaitTask(tunnels()->start("web", 3000, ""));
        waitFor("web", "failed");
        // Unlike a lost connection, an exit of the process ends in "failed", and the script's exit
        // code 3 appears in the text.
        QCOMPARE(tunnels()->error("web"), QStringLiteral("frpc завершился (код 3)"));
        QVERIFY(!tunnels()->running("web"));
        QVERIFY(DemoTunnels::workingNow().isEmpty());
        // A failed tunnel starts anew.
        answerStart("web", {"print start proxy success"});
        awaitTask(tunnels()->start("web", 3000, ""));
        waitFor("web", "online");
    }

    void stopEndsTheTreeTellsTheServiceAndDeletesTheFile()
    {
        installProgram();
        // The pid file receives two ids, the program's and its child's. The onterm step prints a
        // success line during shutdown, which must not bring the stopped tunnel back online.
        answerStart("web",
                    {"pidfile " + pidFile(), "child", "onterm [I] [web] start proxy success",
                     "print [I] login to server success"});
        awaitTask(tunnels()->start("web", 3000, ""));
        QVERIFY(spinUntil([this] { return pidsIn(pidFile()).size() == 2; }, 20000));
        const QList<qint64> tree = pidsIn(pidFile());
        const QString file = tunnels()->configFile("web");
        QVERIFY(QFile::exists(file));
        QSignalSpy changes(tunnels(), &DemoTunnels::changed);
        awaitTask(tunnels()->stop("web"));
        // Both processes have to go: ending frpc alone would leave its child running.
        for (qint64 pid : tree)
            QVERIFY2(spinUntil([pid] { return !process_probe::alive(pid); }, 10000), "a tunnel process survived");
        QCOMPARE(_service->requestsTo("POST", "/api/projects/p1/demo/web/stop").size(), 1);
        QVERIFY(!QFile::exists(file));
        // Its last line ("online") and its exit change nothing.
        spinFor(100);
        QVERIFY(!tunnels()->state("web"));
        QVERIFY(tunnels()->error("web").isEmpty());
        // The address outlives the stop, although the state, the error and the component's entry
        // are gone.
        QCOMPARE(tunnels()->address("web"), QStringLiteral("https://web.demo.nolva.ru"));
        QVERIFY(!tunnels()->components().contains("web"));
    }

    void theSameSourceStartsNothing()
    {
        installProgram();
        answerStart("web", {"print start proxy success"});
        awaitTask(tunnels()->start("web", 3000, "2"));
        waitFor("web", "online");
        const qint64 pid = tunnels()->pid("web");
        // The same component with the same source is already online, so this call sends no second
        // request and keeps the process, as the unchanged pid shows.
        awaitTask(tunnels()->start("web", 3000, "2"));
        QCOMPARE(_service->requestsTo("POST", "/api/projects/p1/demo/web/start").size(), 1);
        QCOMPARE(tunnels()->pid("web"), pid);
    }

    void anotherSourceIsStoppedFirst()
    {
        installProgram();
        answerStart("web", {"pidfile " + pidFile(), "print start proxy success"});
        awaitTask(tunnels()->start("web", 3000, ""));
        waitFor("web", "online");
        QVERIFY(spinUntil([this] { return !pidsIn(pidFile()).isEmpty(); }));
        const qint64 first = pidsIn(pidFile()).first();
        // Drops the first start's request, so the order checked below holds just what the change
        // of source sends.
        _service->clearRequests();
        // This script has no pidfile step, so the pid file still names the first process.
        answerStart("web", {"print start proxy success"});
        awaitTask(tunnels()->start("web", 3100, "2"));
        QVERIFY(!process_probe::alive(first) || spinUntil([first] { return !process_probe::alive(first); }));
        QStringList order;
        for (const RecordedRequest &r : _service->requests())
            order << r.path;
        // The service must hear of the stop before the new start; in the reverse order the stop
        // could end the new showing.
        QCOMPARE(order, (QStringList{"/api/projects/p1/demo/web/stop", "/api/projects/p1/demo/web/start"}));
        waitFor("web", "online");
        QCOMPARE(*tunnels()->source("web"), QStringLiteral("2"));
        QVERIFY(tunnels()->showing("web", "2"));
    }

    void badInputFromTheServiceOrFrpc_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("error");
        // The configuration is valid here, so the missing address alone causes the failure. The
        // last row has the key but with a number in place of text, which counts as missing.
        QTest::newRow("no url") << QJsonObject{{"frpc_toml", toml({})}}
                                << "сервер показа не прислал адрес или настройку туннеля";
        QTest::newRow("no frpc_toml") << QJsonObject{{"url", "https://x"}}
                                      << "сервер показа не прислал адрес или настройку туннеля";
        QTest::newRow("frpc_toml not text") << QJsonObject{{"url", "https://x"}, {"frpc_toml", 5}}
                                            << "сервер показа не прислал адрес или настройку туннеля";
    }
    void badInputFromTheServiceOrFrpc()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, error);
        installProgram();
        _service->answer("POST", "/api/projects/p1/demo/web/start", 200, answer);
        awaitTask(tunnels()->start("web", 3000, ""));
        QCOMPARE(stateOf(tunnels(), "web"), QStringLiteral("failed"));
        QCOMPARE(tunnels()->error("web"), error);
        QVERIFY(!tunnels()->running("web"));
        // No configuration may be left behind by a rejected answer. A folder that was not created
        // also lists as empty.
        QVERIFY(QDir(demoDir()).entryList(QDir::Files).isEmpty());
    }

    void oddOutputIsReadOnward()
    {
        installProgram();
        // The success line comes last, so reaching "online" shows that the invalid UTF-8, the very
        // long line, the empty line and the coloured one did not stop the reading.
        answerStart("web", {"badutf8", "long 1048576", "print", "colour noise", "print start proxy success"});
        awaitTask(tunnels()->start("web", 3000, ""));
        waitFor("web", "online");
    }

    void aServiceRefusalIsShownAndNoFrpcRuns()
    {
        installProgram();
        // The answer's detail text is shown to the user unchanged as the tunnel's error.
        _service->answer("POST", "/api/projects/p1/demo/web/start", 403, QJsonObject{{"detail", "Показ выключен"}});
        awaitTask(tunnels()->start("web", 3000, ""));
        QCOMPARE(stateOf(tunnels(), "web"), QStringLiteral("failed"));
        QCOMPARE(tunnels()->error("web"), QStringLiteral("Показ выключен"));
    }

    void aFailedPreparationDoesNotAskTheService()
    {
        // No program is installed in this test, so the start has to obtain one first. With an
        // empty digest table there is no archive for this system, and it fails before any request
        // for a tunnel goes out.
        FrpBinary::setDigestsForTests({});
        awaitTask(tunnels()->start("web", 3000, ""));
        QCOMPARE(stateOf(tunnels(), "web"), QStringLiteral("failed"));
        QCOMPARE(tunnels()->error("web"), QStringLiteral("для этой системы (linux_amd64.tar.gz) frpc нет"));
        QVERIFY(_service->requestsTo("POST", "/api/projects/p1/demo/web/start").isEmpty());
    }

    void downloadCheckUnpackAndTunnelEndToEnd()
    {
        const QByteArray archive = frp_release::pack();
        // The digest is taken from the very bytes served below; packing a second time could give
        // different bytes and fail the check.
        FrpBinary::setDigestsForTests({{"linux_amd64.tar.gz", frp_release::digest(archive)}});
        frp_release::useStandIn(*_service);
        const QString name = "frp_0.71.1_linux_amd64.tar.gz";
        // The mirror answers 404, so the download has to go on to the release address.
        _service->answer("GET", frp_release::mirrorPath(name), 404, QJsonObject{});
        _service->answer("GET", frp_release::releasePath(name), 200, archive, "application/gzip");
        answerStart("web", {"print start proxy success"});
        awaitTask(tunnels()->start("web", 3000, ""));
        waitFor("web", "online");
        QVERIFY(QFileInfo(FrpBinary::programPath()).isExecutable());
    }

    void quittingListsAndStopsEveryTunnel()
    {
        installProgram();
        DemoTunnelsArea::install();
        answerStart("web", {"pidfile " + pidFile(), "child", "print start proxy success"});
        // This tunnel exits at once and ends as "failed", so it must not appear in the list of
        // active work below.
        answerStart("api", {"exit 1"});
        awaitTask(tunnels()->start("web", 3000, ""));
        awaitTask(tunnels()->start("api", 8000, ""));
        waitFor("web", "online");
        waitFor("api", "failed");
        QVERIFY(spinUntil([this] { return pidsIn(pidFile()).size() == 2; }));
        QCOMPARE(ExitGuard::instance()->activeWork(), QStringList{"Показ заказчику «Магазин» · web"});
        awaitTask(ExitGuard::instance()->stopAll(std::chrono::seconds(10)));
        for (qint64 pid : pidsIn(pidFile()))
            QVERIFY(spinUntil([pid] { return !process_probe::alive(pid); }, 10000));
        QVERIFY(!tunnels()->state("web"));
        // Quitting takes the same path as a normal stop as far as the service is concerned: it is
        // told once.
        QCOMPARE(_service->requestsTo("POST", "/api/projects/p1/demo/web/stop").size(), 1);
        QVERIFY(ExitGuard::instance()->activeWork().isEmpty() || ExitGuard::instance()->activeWork() == QStringList());
    }

    void aTunnelLeftByACrashIsReapedAtTheNextStart()
    {
        installProgram();
        answerStart("web", {"pidfile " + pidFile(), "child", "print start proxy success"});
        awaitTask(tunnels()->start("web", 3000, ""));
        waitFor("web", "online");
        QVERIFY(spinUntil([this] { return pidsIn(pidFile()).size() == 2; }));
        const QList<qint64> tree = pidsIn(pidFile());
        QFile record(AgentProcesses::recordPath());
        QVERIFY(record.open(QIODevice::ReadOnly));
        // The record has to name the process while it is still running, since after a crash
        // nothing else would lead to it.
        QVERIFY(record.readAll().contains(QByteArray::number(tree.first())));
        // The next start of the program reaps what the record names.
        QVERIFY(awaitTask(AgentProcesses::reapOrphans()) >= 1);
        for (qint64 pid : tree)
            QVERIFY2(spinUntil([pid] { return !process_probe::alive(pid); }, 10000), "a left tunnel survived");
    }

    void refreshAndAddresses()
    {
        // enabled() is an optional, so this tests that no answer is known yet, not that showing is
        // off. The failed refresh below must leave it unknown.
        QVERIFY(!tunnels()->enabled());
        _service->answer("GET", "/api/projects/p1/demo", 500, QJsonObject{{"detail", "x"}});
        QCOMPARE(awaitTask(tunnels()->refresh()).size(), 0);
        QVERIFY(!tunnels()->enabled());
        // The text "true" is not a JSON boolean and reads as false. The item 7 is not an object
        // and is skipped, so one of the two items remains.
        _service->answer(
            "GET", "/api/projects/p1/demo", 200,
            QJsonObject{{"enabled", "true"},
                        {"items", QJsonArray{QJsonObject{{"component", "web"}, {"url", "https://w"}}, 7}}});
        QCOMPARE(awaitTask(tunnels()->refresh()).size(), 1);
        QCOMPARE(tunnels()->enabled(), std::optional<bool>(false));
        QCOMPARE(tunnels()->address("web"), QStringLiteral("https://w"));

        // Of three items one survives: "api" has an empty address and "db" has none.
        _service->answer("POST", "/api/projects/p1/demo/hosts", 200,
                         QJsonObject{{"items",
                                      QJsonArray{QJsonObject{{"component", "web"}, {"url", "https://w2"}},
                                                 QJsonObject{{"component", "api"}, {"url", ""}},
                                                 QJsonObject{{"component", "db"}}}}});
        const auto got = awaitTask(tunnels()->addresses({"web", "api", "db"}, QString()));
        QCOMPARE(got, (QMap<QString, QString>{{"web", "https://w2"}}));
        QCOMPARE(_service->requestsTo("POST", "/api/projects/p1/demo/hosts").first().json().toObject(),
                 (QJsonObject{{"components", QJsonArray{"web", "api", "db"}}}));
        // The empty run folder passed above means that no file is written for a build.
        QVERIFY(!QFileInfo::exists(folder() + "/.nolva/express/demo.json"));

        // With a run folder the addresses are kept for the build in its express folder.
        _service->answer("POST", "/api/projects/p1/demo/hosts", 200,
                         QJsonObject{{"items",
                                      QJsonArray{QJsonObject{{"component", "web"}, {"url", "https://w2"}},
                                                 QJsonObject{{"component", "api"}, {"url", "https://a"}}}}});
        QCOMPARE(awaitTask(tunnels()->addresses({"web", "api"}, folder())).size(), 2);
        QFile demo(folder() + "/.nolva/express/demo.json");
        QVERIFY(demo.open(QIODevice::ReadOnly));
        // The text is compared whole, so two-space indentation, unescaped Cyrillic and the missing
        // final newline all count. Components are sorted by name: "api" precedes "web" although it
        // was asked for second.
        QCOMPARE(QString::fromUtf8(demo.readAll()),
                 QStringLiteral("{\n"
                                "  \"about\": \"Адреса показа заказчику с машины разработчика. Постоянные: приложение "
                                "для показа собирается с адресом показа бэкенда.\",\n"
                                "  \"components\": {\n"
                                "    \"api\": \"https://a\",\n"
                                "    \"web\": \"https://w2\"\n"
                                "  }\n"
                                "}"));
    }
};

// Provides an event loop without a GUI, which processes, sockets and timers need. The moc output
// is included because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestDemoTunnels)
#include "tst_demo_tunnels.moc"
