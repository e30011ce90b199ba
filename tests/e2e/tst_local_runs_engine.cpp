// A component of the product run against a real Docker engine (the one
// scripts/test starts, with a bridge of its own so that ports are
// published): its image is built from the busybox image, a container of
// another project holding its port makes the first start fail, freeing the
// port and starting again serves the component, and stopping it leaves no
// container and a free port. Skips, saying why, when no such engine runs.
#include <QDir>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "core/child_process.h"
#include "core/test_resets.h"
#include "services/local_runs/express_run.h"
#include "services/local_runs/port_conflicts.h"
#include "support/await.h"
#include "support/docker_stand_in.h"
#include "support/file_tree.h"
#include "support/free_port.h"
#include "support/git_fixture.h"
#include "support/spin.h"
#include "support/test_settings.h"

#include <memory>

namespace {

// The body of an HTTP answer on the loopback port, empty while nothing answers.
QByteArray httpGet(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("GET / HTTP/1.0\r\nHost: localhost\r\n\r\n");
    QByteArray answer;
    while (socket.isOpen()) {
        answer += socket.readAll();
        if (socket.state() != QAbstractSocket::ConnectedState || !socket.waitForReadyRead(5000))
            break;
    }
    if (socket.isOpen())
        answer += socket.readAll();
    const qsizetype body = answer.indexOf("\r\n\r\n");
    return body < 0 ? QByteArray() : answer.mid(body + 4);
}

bool portFree(int port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::Any, quint16(port));
}

} // namespace

class TestLocalRunsEngine : public QObject
{
    Q_OBJECT
private:
    QString _engine;
    QString _image;
    QString _docker;
    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<git_fixture::IsolatedGit> _git;
    Project _project;

    QString folder() const { return _root->path() + "/shop"; }

    ProcessOutcome docker(const QStringList &args)
    {
        ProcessSpec spec;
        spec.program = _docker;
        spec.arguments = args;
        spec.environment = ChildProcess::ownEnvironment();
        spec.timeout = std::chrono::seconds(120);
        return awaitTask(ChildProcess::run(spec), 150000);
    }

    QStringList containersNamed(const QString &name)
    {
        const ProcessOutcome out = docker({"ps", "-aq", "--filter", "name=^" + name + "$", "--format", "{{.Names}}"});
        return out.stdoutText().split('\n', Qt::SkipEmptyParts);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _engine = qEnvironmentVariable("NOLVA_TEST_DOCKERD_HOST");
        _image = qEnvironmentVariable("NOLVA_TEST_DOCKERD_IMAGE");
        if (_engine.isEmpty() || _image.isEmpty())
            QSKIP(qPrintable("No Docker engine for this group: "
                             + qEnvironmentVariable("NOLVA_TEST_DOCKERD_SKIP", "scripts/test starts one")));
        if (qEnvironmentVariable("NOLVA_TEST_DOCKERD_PORTS") != "1")
            QSKIP(qPrintable("The test engine publishes no ports: "
                             + qEnvironmentVariable("NOLVA_TEST_DOCKERD_PORTS_SKIP", "no bridge")));
        _docker = docker_stand_in::client();
        if (_docker.isEmpty())
            QSKIP("No docker client installed");
        qputenv("DOCKER_HOST", _engine.toUtf8());
    }

    void init()
    {
        TestResets::resetAll();
        _root = std::make_unique<QTemporaryDir>();
        QDir().mkpath(folder());
        _project = Project{};
        _project.id = "p-e2e";
        _project.slug = "shop";
        _settings = std::make_unique<TempSettings>(
            QVariantMap{{"docker_path", _docker}, {"sync_dir_" + _project.id, folder()}});
        _git = std::make_unique<git_fixture::IsolatedGit>();
        ExpressRun::setEnvironmentCheck([](QString, bool) -> QCoro::Task<void> { co_return; });
    }

    void cleanup()
    {
        ExpressRun::setEnvironmentCheck({});
        TestResets::resetAll();
        if (!_docker.isEmpty()) {
            docker({"rm", "-f", "nolva-e2e-holder", "nolva-shop-web"});
            docker({"rmi", "-f", "nolva-shop-web:local"});
        }
        _git.reset();
        _settings.reset();
        _root.reset();
    }

    void conflictFreedServedAndStoppedClean()
    {
        const int port = freePort();
        QVERIFY(port > 0);
        const QString p = QString::number(port);
        file_tree::write(folder() + "/www/index.html", "served-by-component\n");
        file_tree::write(folder() + "/Dockerfile",
                         ("FROM " + _image + "\nCOPY www /www\nEXPOSE " + p + "\nCMD [\"httpd\", \"-f\", \"-p\", \"" + p
                          + "\", \"-h\", \"/www\"]\n")
                             .toUtf8());
        file_tree::write(folder() + "/.nolva/express/run.json",
                         QStringLiteral(R"([{"name":"web","kind":"dockerfile","dockerfile":"Dockerfile","port":%1}])")
                             .arg(port)
                             .toUtf8());

        // Another project's container publishes the port first.
        const ProcessOutcome held
            = docker({"run", "-d", "--name", "nolva-e2e-holder", "--label", "com.docker.compose.project=other", "-p",
                      p + ":" + p, _image, "httpd", "-f", "-p", p, "-h", "/"});
        QVERIFY2(held.ok(), qPrintable(held.stderrText()));

        ExpressRun *run = ExpressRun::of(_project);
        QCOMPARE(run->load().size(), 1);
        awaitTask(run->startAll(), 300000);
        QVERIFY(spinUntil([run] { return run->holder("web").has_value(); }, 60000));
        QCOMPARE(run->state("web"), QStringLiteral("failed"));
        const PortHolder holder = *run->holder("web");
        QCOMPARE(int(holder.kind), int(HolderKind::docker));
        QCOMPARE(holder.containerNames, QStringList{"nolva-e2e-holder"});
        QCOMPARE(holder.composeProject, QStringLiteral("other"));

        // Freeing the port stops the other container; the second start runs.
        awaitTask(run->freeAndRetry("web"), 300000);
        QCOMPARE(run->state("web"), QStringLiteral("running"));
        QVERIFY(!run->holder("web"));
        QCOMPARE(containersNamed("nolva-shop-web"), QStringList{"nolva-shop-web"});
        QByteArray body;
        QVERIFY2(spinUntil([&body, port] { return (body = httpGet(port)) == "served-by-component\n"; }, 30000),
                 body.constData());

        // Stopping removes the container; nothing listens on the port.
        awaitTask(run->stopAll(), 300000);
        QCOMPARE(run->state("web"), QStringLiteral("stopped"));
        QVERIFY(containersNamed("nolva-shop-web").isEmpty());
        QVERIFY(spinUntil([port] { return portFree(port); }, 30000));
        QVERIFY(httpGet(port).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLocalRunsEngine)
#include "tst_local_runs_engine.moc"
