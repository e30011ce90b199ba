// test-kind: end-to-end
#include <QDir>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "core/child_process.h"
#include "core/test_resets.h"
#include "services/local_runs/port_conflicts.h"
#include "support/await.h"
#include "support/docker_stand_in.h"
#include "support/manual_clock.h"
#include "support/test_settings.h"

#include <memory>

namespace {

// Joins with tabs because the listing is read back by tab-separated position. A row may have fewer
// columns than the full nine, and the parser must accept that.
QString row(const QStringList &cols)
{
    return cols.join('\t');
}

// A container line of the listing template.
QString container(const QString &name, const QString &project, const QString &dir, const QString &files,
                  const QString &state = "running", const QString &commit = {}, const QString &service = {},
                  const QString &hash = {})
{
    // The order here has to agree with the positions PortConflicts::parse reads: id, name,
    // project, folder, compose files, state, commit, service, hash. The id is derived from the
    // name, so "web" gives "id-web".
    return row({"id-" + name, name, project, dir, files, state, commit, service, hash});
}

} // namespace

class TestPortConflicts : public QObject
{
    Q_OBJECT
private:
    // Owns the folder that holds the scripted docker and its answer file. It is a pointer so that
    // init can give each test, and each data row, a new directory.
    std::unique_ptr<QTemporaryDir> _root;
    // Names the scripted docker as docker_path. It is released before _root, because the path it
    // holds lies inside that folder.
    std::unique_ptr<TempSettings> _settings;
    // Folder of the scripted docker, derived from _root in init. The tests also pass it to
    // toolCalls to read back the arguments docker was given.
    QString _tools;

    // The scripted docker answers every call with this output and code.
    void dockerAnswers(const QString &output, int code = 0, const QString &extra = {})
    {
        // The output goes through a file that the script prints, so tabs, quotes and line breaks
        // in a listing need no shell quoting. Truncating lets a test change the answer halfway
        // through.
        QFile f(_tools + "/answer");
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(output.toUtf8());
        f.close();
        // The extra text runs before the answer is printed, so it must end in a line break. The
        // arg call binds to the literal alone, which leaves percent signs in the extra text
        // untouched.
        docker_stand_in::scriptTool(_tools, "docker",
                                    extra + QString("cat \"$(dirname \"$0\")/answer\"; exit %1").arg(code));
    }

private Q_SLOTS:
    // Sends the standard locations to Qt's test folders, so the user's own configuration and data
    // are not touched.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        TestResets::resetAll();
        // The order matters from here on: _tools is built from _root, the folder must exist before
        // dockerAnswers writes into it, and the settings then point at the script.
        _root = std::make_unique<QTemporaryDir>();
        _tools = _root->path() + "/tools";
        QDir().mkpath(_tools);
        // The default is a docker that succeeds and prints nothing. processHolder depends on it:
        // with no container reported, whoHolds has to look at listening processes.
        dockerAnswers({});
        _settings = std::make_unique<TempSettings>(QVariantMap{{"docker_path", _tools + "/docker"}});
    }
    void cleanup()
    {
        _settings.reset();
        _root.reset();
    }

    void busyPorts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("ports");
        // The number after the last colon counts, so ":::3000" gives 3000. The lines "x" and
        // "later" contribute nothing.
        QTest::newRow("docker then node")
            << "x\nError: Bind for 0.0.0.0:5432 failed: port is already allocated\nlater\n"
               "Error: listen EADDRINUSE: address already in use :::3000\n"
            << QList<int>{5432, 3000};
        // 8080 comes first in the text but second in the result, because matches are collected
        // pattern by pattern and the docker wording is tried before the "listen tcp" one.
        QTest::newRow("pattern order, not text order")
            << "listen tcp 127.0.0.1:8080: bind: address already in use\nBind for 0.0.0.0:9000 failed: port is "
               "already allocated"
            << QList<int>{9000, 8080};
        // The port sits in a different place in each message: after a colon, inside an address
        // tuple, after a quoted address, or directly after the word "port".
        QTest::newRow("go, python, rails, vite")
            << "LISTEN TCP4 :7000: bind:\nerror while attempting to bind on address ('0.0.0.0', 8000)\n"
               "Address already in use - bind(2) for \"127.0.0.1\" port 3001\nPort 5173 is already in use"
            << QList<int>{7000, 8000, 3001, 5173};
        // Two lines name port 80 and give one entry. Port 0 cannot be a real conflict and gives
        // none.
        QTest::newRow("no repeats, zero skipped")
            << "Port 0 is already in use\nport 80 is already in use\nPort 80 is already in use" << QList<int>{80};
        QTest::newRow("nothing") << "all good" << QList<int>{};
    }
    void busyPorts()
    {
        QFETCH(QString, text);
        // The leading :: is needed. Without it the name finds this slot, which takes no arguments,
        // instead of the function being tested.
        QTEST(::busyPorts(text), "ports");
    }

    void parse()
    {
        // The empty line and the line of two spaces vanish, which leaves two containers: one with
        // too few columns and one with eleven, ended by a carriage return.
        const QList<ComposeContainer> got = PortConflicts::parse(
            "\n  \nabc\tweb\n" + row({"1", "n", "p", "/d", "/d/c.yml", "running", "c", "s", "h", "extra", "more"})
            + "\r\n");
        QCOMPARE(got.size(), 2);
        QCOMPARE(got.at(0).id, QStringLiteral("abc"));
        QCOMPARE(got.at(0).name, QStringLiteral("web"));
        // Missing columns become empty strings, and a missing state counts as not running.
        QVERIFY(got.at(0).project.isEmpty() && !got.at(0).running);
        // Columns past the ninth are ignored, and the word "running" has become true.
        QCOMPARE(got.at(1), (ComposeContainer{"1", "n", "p", "/d", "/d/c.yml", true, "c", "s", "h"}));
        // A Windows path is lowered in case and gets forward slashes, while the POSIX path below
        // keeps its case. Both lose their trailing separators, so one folder written in two ways
        // compares equal.
        QCOMPARE(PortConflicts::normalise("C:\\Work\\Shop\\"), QStringLiteral("c:/work/shop"));
        QCOMPARE(PortConflicts::normalise("/Work/Shop//"), QStringLiteral("/Work/Shop"));
    }

    void sameCompose_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("kept");
        // Without a file the container's working folder decides. "other" stays out although its
        // compose file lies below /w/shop, since its folder is /w/elsewhere.
        QTest::newRow("no file: the folder") << "" << QStringList{"root-a", "root-b"};
        // The file resolves to /w/shop/deploy/compose.yml. root-b names it second in its
        // comma-separated list, and sub was started from the file's own folder. "other" names the
        // same file, but its folder is neither of those two.
        QTest::newRow("./sub/compose.yml") << "./deploy/compose.yml" << QStringList{"root-b", "sub"};
        // root-b shares the folder but does not list /w/shop/compose.yml, so the folder alone is
        // not enough once a file is given.
        QTest::newRow("top file") << "compose.yml" << QStringList{"root-a"};
        // The path leads to /w/compose.yml, outside the given folder, and nothing is kept.
        QTest::newRow("climbs out") << "../compose.yml" << QStringList{};
    }
    void sameCompose()
    {
        QFETCH(QString, file);
        const QList<ComposeContainer> all = PortConflicts::parse(
            QStringList{container("root-a", "p1", "/w/shop/", "/w/shop/compose.yml"),
                        container("root-b", "p2", "/w/shop", "/w/other.yml,/w/shop/deploy/compose.yml"),
                        container("other", "p3", "/w/elsewhere", "/w/shop/deploy/compose.yml"),
                        container("sub", "p4", "/w/shop/deploy", "/w/shop/deploy/compose.yml")}
                .join('\n'));
        QStringList kept;
        for (const ComposeContainer &c : ::sameCompose(all, "/w/shop", file))
            kept << c.name;
        QTEST(kept, "kept");
    }

    void containerHolders_data()
    {
        QTest::addColumn<QString>("listing");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("project");
        // One folder is written with a trailing slash and one without. Both must count as the
        // asked folder for the holder to be sameProject.
        QTest::newRow("own stack") << container("shop-web-1", "nolva-shop", "/w/shop/", "") + "\n"
                + container("shop-db-1", "nolva-shop", "/w/shop", "")
                                   << int(HolderKind::sameProject) << QStringList{"shop-web-1", "shop-db-1"}
                                   << "nolva-shop";
        QTest::newRow("other folder") << container("crm-web-1", "crm", "/w/crm", "") << int(HolderKind::docker)
                                      << QStringList{"crm-web-1"} << "crm";
        // Two columns carry no folder to compare, so the holder falls back to plain docker with an
        // empty project.
        QTest::newRow("short columns") << QString("9f\tredis") << int(HolderKind::docker) << QStringList{"redis"} << "";
    }
    void containerHolders()
    {
        QFETCH(QString, listing);
        QFETCH(int, kind);
        dockerAnswers(listing);
        // The scripted docker does not filter by port, so the listing comes back whatever is
        // asked. That the port was passed on is checked through the recorded arguments below.
        const PortHolder holder = awaitTask(PortConflicts::whoHolds(8080, "/w/shop"));
        QCOMPARE(int(holder.kind), kind);
        QTEST(holder.containerNames, "names");
        QTEST(holder.composeProject, "project");
        QCOMPARE(holder.pid, 0);
        QCOMPARE(holder.port, 8080);
        const QList<QStringList> calls = docker_stand_in::toolCalls(_tools, "docker");
        QCOMPARE(calls.last(),
                 (QStringList{"ps", "--format", PortConflicts::listingTemplate(), "--filter", "publish=8080"}));
    }

    // A real listener in a child process; then nothing once it has ended.
    void processHolder()
    {
        ProcessSpec spec;
        spec.program = QStringLiteral(NOLVA_TEST_BIN_DIR "/http-app");
        // Port 0 lets the system choose a free port, so the test cannot collide with another
        // program. The real number is read from the app's output.
        spec.arguments = {"--port", "0"};
        spec.environment = ChildProcess::ownEnvironment();
        ChildProcess *app = awaitTask(ChildProcess::start(spec, this));
        QByteArray out;
        // The context object for the connection is declared after out and so destroyed before it.
        // That cuts the lambda off before its reference to out dangles, even if the app lives
        // longer.
        QObject listening;
        connect(app, &ChildProcess::output, &listening, [&out](const QByteArray &b) { out += b; });
        // Output may arrive in pieces. Waiting for the line break ensures that the port number at
        // the end of the line is complete.
        QTRY_VERIFY_WITH_TIMEOUT(out.contains('\n'), 60000);
        const int port = out.trimmed().split(' ').last().toInt();
        QVERIFY(port > 0);
        QVERIFY(!PortConflicts::listeningInodes(port).isEmpty());

        const PortHolder holder = awaitTask(PortConflicts::whoHolds(port, "/w/shop"));
        QCOMPARE(int(holder.kind), int(HolderKind::process));
        QCOMPARE(holder.pid, app->pid());
        QCOMPARE(holder.command, QStringLiteral("http-app"));
        // The system can hand out a pid again, so the start time is what tells two processes with
        // the same number apart.
        QCOMPARE(holder.startTime, ProcessTree::startTimeOf(app->pid()));
        QVERIFY(holder.containerNames.isEmpty());

        // The spy must exist before the kill, or the finished signal could be missed.
        QSignalSpy ended(app, &ChildProcess::finished);
        app->kill();
        QVERIFY(ended.wait(20000));
        const PortHolder none = awaitTask(PortConflicts::whoHolds(port, "/w/shop"));
        // With the listener gone only the asked port is filled in; the kind is unknown and the pid
        // and start time are 0.
        QCOMPARE(none, (PortHolder{port, HolderKind::unknown, {}, {}, 0, {}, 0}));
    }

    void listeningTables()
    {
        const QString tcp = _root->path() + "/tcp";
        QFile f(tcp);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Same layout as Linux's /proc/net/tcp, with ports in hexadecimal: 1F90 is 8080 and 1F91
        // is 8081. State 0A is a listening socket, 01 an established connection. The last row is
        // cut short and must be skipped.
        f.write("  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
                "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4242 1\n"
                "   1: 0100007F:1F90 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1000        0 4343 1\n"
                "   2: 00000000:1F91 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4444 1\n"
                "   3: short\n");
        f.close();
        // Inode 4343 has the same local port but is a connection, so it is left out. The table
        // that does not exist adds nothing and is no error.
        QCOMPARE(PortConflicts::listeningInodes(8080, {tcp, _root->path() + "/gone"}), QList<quint64>{4242});
        QCOMPARE(PortConflicts::listeningInodes(8081, {tcp}), QList<quint64>{4444});
        QVERIFY(PortConflicts::listeningInodes(9, {tcp}).isEmpty());
    }

    void dockerHangingGoesOnToListeners()
    {
        ManualClock clock;
        // exec replaces the shell with sleep, so the answer is never printed. The calls must give
        // up by the manual clock, moved in one-second steps, rather than after real minutes.
        dockerAnswers({}, 0, "exec sleep 600\n");
        const PortHolder holder = awaitTicking(PortConflicts::whoHolds(1, "/w/shop"), clock, std::chrono::seconds(1));
        QCOMPARE(int(holder.kind), int(HolderKind::unknown));
        // A docker that does not reply reads as no containers for a listing, but as failure for a
        // stop, which must not be reported as done.
        QVERIFY(awaitTicking(PortConflicts::runningIn("/w/shop", {}), clock, std::chrono::seconds(1)).isEmpty());
        QVERIFY(!awaitTicking(PortConflicts::stopContainers({"x"}), clock, std::chrono::seconds(1)));
    }

    void noDockerAtAll()
    {
        // Released first on purpose: a plain assignment would build the new settings while the old
        // ones still exist and destroy the old ones last.
        _settings.reset();
        _settings = std::make_unique<TempSettings>(QVariantMap{{"docker_path", _tools + "/gone/docker"}});
        QVERIFY(awaitTask(PortConflicts::runningIn("/w/shop", "compose.yml")).isEmpty());
        QVERIFY(awaitTask(PortConflicts::leftoverProjects("/w/shop", "compose.yml")).isEmpty());
        QVERIFY(!awaitTask(PortConflicts::stopProject("p")));
        QCOMPARE(int(awaitTask(PortConflicts::whoHolds(1, "/w/shop")).kind), int(HolderKind::unknown));
    }

    void leftovers()
    {
        // Project a has an exited container but also a running one, so it is still in use. Both
        // containers of b are stopped or never started, which makes b a leftover, named once. c
        // belongs to another folder.
        dockerAnswers(QStringList{container("a-web", "a", "/w/shop", "/w/shop/compose.yml", "running"),
                                  container("a-db", "a", "/w/shop", "/w/shop/compose.yml", "exited"),
                                  container("b-web", "b", "/w/shop", "/w/shop/compose.yml", "exited"),
                                  container("b-db", "b", "/w/shop", "/w/shop/compose.yml", "created"),
                                  container("c-web", "c", "/w/other", "/w/other/compose.yml", "exited")}
                          .join('\n'));
        QCOMPARE(awaitTask(PortConflicts::leftoverProjects("/w/shop", "compose.yml")), QStringList{"b"});
        // Without -a docker lists running containers only, and b would not show up at all.
        QCOMPARE(docker_stand_in::toolCalls(_tools, "docker").last().mid(0, 2), (QStringList{"ps", "-a"}));
    }

    void matchesRevision_data()
    {
        // The answer to "config --hash", one service and its hash a line, compared with the hash
        // each container carries.
        QTest::addColumn<QString>("hashes");
        QTest::addColumn<QString>("secondCommit");
        QTest::addColumn<bool>("matches");
        QTest::addColumn<bool>("asked");
        QTest::newRow("same") << "web h1\ndb h2\n"
                              << "c1" << true << true;
        QTest::newRow("changed configuration") << "web h1\ndb h9\n"
                                               << "c1" << false << true;
        // cache is configured but has no container, so the running stack is incomplete even though
        // both existing hashes agree.
        QTest::newRow("service without container") << "web h1\ndb h2\ncache h3\n"
                                                   << "c1" << false << true;
        QTest::newRow("garbage") << "what is this\n"
                                 << "c1" << false << true;
        // The hashes would agree, but db was started from c2. The commits settle it, and docker
        // must not be asked.
        QTest::newRow("commits differ") << "web h1\ndb h2\n"
                                        << "c2" << false << false;
    }
    void matchesRevision()
    {
        QFETCH(QString, hashes);
        QFETCH(QString, secondCommit);
        dockerAnswers(hashes);
        // Only web carries the file list. Its comma-separated entries become one -f each in the
        // same order, which matters because compose lets later files override earlier ones.
        const QList<ComposeContainer> stack = PortConflicts::parse(
            container("web", "nolva-shop", "/w/shop", "/w/shop/compose.yml,/w/shop/.nolva/dev/o.yml", "running", "c1",
                      "web", "h1")
            + "\n" + container("db", "nolva-shop", "/w/shop", "", "running", secondCommit, "db", "h2"));
        QTEST(awaitTask(PortConflicts::matchesRevision(stack, "c1")), "matches");
        const QList<QStringList> calls = docker_stand_in::toolCalls(_tools, "docker");
        QFETCH(bool, asked);
        QCOMPARE(!calls.isEmpty(), asked);
        if (asked)
            QCOMPARE(calls.last(),
                     (QStringList{"compose", "--project-directory", "/w/shop", "-p", "nolva-shop", "-f",
                                  "/w/shop/compose.yml", "-f", "/w/shop/.nolva/dev/o.yml", "config", "--hash", "*"}));
        // An empty revision matches nothing, not even the stack of the "same" row.
        QVERIFY(!awaitTask(PortConflicts::matchesRevision(stack, "")));
    }

    void stopAndRemove()
    {
        // Blank output means no container ids. The project is already stopped, so the call
        // succeeds after the one listing and sends no stop command.
        dockerAnswers("  \n");
        QVERIFY(awaitTask(PortConflicts::stopProject("nolva-shop")));
        QCOMPARE(docker_stand_in::toolCalls(_tools, "docker"),
                 (QList<QStringList>{{"ps", "-q", "--filter", "label=com.docker.compose.project=nolva-shop"}}));
        dockerAnswers("a1\nb2\n");
        QVERIFY(awaitTask(PortConflicts::removeProject("nolva-shop")));
        const QList<QStringList> calls = docker_stand_in::toolCalls(_tools, "docker");
        // Just the last two calls are compared, which leaves out the listing made by stopProject
        // above. Removal lists with -aq to reach stopped containers too, and passes all ids to one
        // rm.
        QCOMPARE(calls.mid(calls.size() - 2),
                 (QList<QStringList>{{"ps", "-aq", "--filter", "label=com.docker.compose.project=nolva-shop"},
                                     {"rm", "-f", "a1", "b2"}}));
        // An empty name or list is refused, unlike a named project without containers, which
        // counts as stopped.
        QVERIFY(!awaitTask(PortConflicts::stopProject("")));
        QVERIFY(!awaitTask(PortConflicts::stopContainers({})));
        // The failing exit code outweighs the id that was printed.
        dockerAnswers("a1\n", 1);
        QVERIFY(!awaitTask(PortConflicts::stopProject("nolva-shop")));
    }
};

// Supplies an event loop without needing a display. The moc include below is required because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestPortConflicts)
#include "tst_port_conflicts.moc"
