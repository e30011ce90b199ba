// The local environment against a real Docker engine (the one scripts/test
// starts: Debian's dockerd with an image made offline from busybox). The
// real docker client reaches the compose plugin of a private DOCKER_CONFIG,
// which carries the compose commands out against that engine. Skips, saying
// why, when no engine could be started.
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "core/child_process.h"
#include "core/signal_wait.h"
#include "core/test_resets.h"
#include "core/workplace_check.h"
#include "services/local_env/local_env.h"
#include "services/local_env/local_env_state.h"
#include "support/await.h"
#include "support/docker_stand_in.h"
#include "support/free_port.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <memory>

namespace {

// The body of an HTTP answer on the port, empty while nothing answers.
QByteArray httpGet(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!spinUntil(
            [&socket] {
                return socket.state() != QAbstractSocket::ConnectingState
                    && socket.state() != QAbstractSocket::HostLookupState;
            },
            5000)
        || socket.state() != QAbstractSocket::ConnectedState)
        return {};
    socket.write("GET / HTTP/1.0\r\nHost: localhost\r\n\r\n");
    QByteArray answer;
    spinUntil(
        [&socket, &answer] {
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        5000);
    answer += socket.readAll();
    const qsizetype body = answer.indexOf("\r\n\r\n");
    return body < 0 ? QByteArray() : answer.mid(body + 4);
}

} // namespace

class TestLocalEnvEngine : public QObject
{
    Q_OBJECT
private:
    QString _engine;
    QString _image;
    QString _docker;
    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<DockerCliConfig> _cli;
    QStringList _consoles;

    QString folder() const { return _root->path() + "/project"; }

    // The engine's ids of the compose project's containers of a service.
    QStringList idsOf(const QString &service)
    {
        ProcessSpec spec;
        spec.program = _docker;
        spec.arguments = {"ps", "-aq", "--no-trunc", "--filter", "label=com.docker.compose.project=nolva-env-shop"};
        if (!service.isEmpty())
            spec.arguments << "--filter"
                           << "label=com.docker.compose.service=" + service;
        spec.environment = ChildProcess::ownEnvironment();
        spec.timeout = std::chrono::seconds(30);
        const ProcessOutcome out = awaitTask(ChildProcess::run(spec), 40000);
        return QString::fromUtf8(out.standardOutput).split('\n', Qt::SkipEmptyParts);
    }

    void removeAll()
    {
        const QStringList ids = idsOf(QString());
        if (ids.isEmpty())
            return;
        ProcessSpec spec;
        spec.program = _docker;
        spec.arguments = QStringList{"rm", "-f", "-v"} + ids;
        spec.environment = ChildProcess::ownEnvironment();
        spec.timeout = std::chrono::seconds(60);
        awaitTask(ChildProcess::run(spec), 70000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _engine = qEnvironmentVariable("NOLVA_TEST_DOCKERD_HOST");
        _image = qEnvironmentVariable("NOLVA_TEST_DOCKERD_IMAGE");
        if (_engine.isEmpty() || _image.isEmpty()) {
            const QString why = qEnvironmentVariable("NOLVA_TEST_DOCKERD_SKIP",
                                                     QStringLiteral("no Docker engine; scripts/test starts one"));
            QSKIP(qPrintable("No Docker engine for this group: " + why));
        }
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
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()},
                                                               {"token", "t"},
                                                               {"sync_dir_p1", folder()},
                                                               {"docker_path", _docker}});
        _cli = std::make_unique<DockerCliConfig>();
        _cli->install();
        _cli->useEngine(_docker);
        WorkplaceChecks::Provider provider;
        provider.check = [](Project, QString) -> QCoro::Task<QList<WorkplaceCheck>> { co_return {}; };
        WorkplaceChecks::setProvider(provider);
        _consoles.clear();
    }

    void cleanup()
    {
        if (_cli)
            removeAll();
        _cli.reset();
        _settings.reset();
        _service.reset();
        _root.reset();
    }

    void theProbeFindsTheEngine()
    {
        const auto [state, detail] = awaitTask(LocalEnv::dockerProbe(), 30000);
        QCOMPARE(state, QStringLiteral("running"));
        QVERIFY2(QRegularExpression("^\\d+\\.\\d+").match(detail).hasMatch(), qPrintable(detail));
    }

    void upServesResetRecreatesAndDownRemoves()
    {
        const int port = freePort();
        const QString serve = "mkdir -p /www && echo served-by-engine > /www/index.html && exec httpd -f -p 127.0.0.1:"
            + QString::number(port) + " -h /www";
        const QJsonObject compose{
            {"services",
             QJsonObject{{"web", QJsonObject{{"image", _image}, {"command", QJsonArray{"sh", "-c", serve}}}},
                         {"db", QJsonObject{{"image", _image}, {"command", QJsonArray{"sleep", "3600"}}}}}}};
        _service->answer(
            "GET", "/api/projects/p1/dev-environment", 200,
            QJsonObject{{"compose", QString::fromUtf8(QJsonDocument(compose).toJson())},
                        {"env_example", "# local\nWEB_PORT=" + QString::number(port) + "\n"},
                        {"components", QJsonArray{QJsonObject{{"name", "web"}, {"source", "image"}, {"port", port}}}},
                        {"services", QJsonArray{QJsonObject{{"name", "db"}, {"kind", "redis"}, {"port", 6379}}}}});
        Project project;
        project.id = "p1";
        // Its own compose project: tst_local_runs_engine shares the engine,
        // runs at the same time and removes "nolva-shop-web".
        project.slug = "env-shop";
        LocalEnvState state(project);
        LocalEnvState::Hooks hooks;
        hooks.console = [this](QString title, LocalEnvState::StartOp start, QString) -> QCoro::Task<bool> {
            QObject owner;
            int code = -1;
            try {
                auto starting = start(&owner);
                ChildProcess *p = co_await std::move(starting);
                if (p->running()) {
                    auto ending = waitForSignal(p, &ChildProcess::finished, std::chrono::seconds(120));
                    co_await std::move(ending);
                }
                code = p->exitCode().value_or(-1);
            } catch (...) {
            }
            _consoles << title + ": " + QString::number(code);
            co_return code == 0;
        };
        hooks.confirmReset = [](QString) -> QCoro::Task<bool> { co_return true; };
        state.setHooks(hooks);
        state.open();
        QVERIFY(spinUntil([&state] { return state.loaded(); }, 30000));
        QCOMPARE(state.dockerState(), QStringLiteral("running"));
        QVERIFY(state.canRun());

        // "Поднять всё": the files are written, both containers run, the
        // web container answers on its port.
        awaitTask(state.up(), 180000);
        QVERIFY2(state.error().isEmpty(), qPrintable(state.error()));
        QCOMPARE(_consoles, QStringList{"Поднять локальное окружение: 0"});
        QVERIFY(state.env().prepared());
        QVERIFY(state.container("web") && state.container("web")->running());
        QVERIFY(state.container("db") && state.container("db")->running());
        QByteArray body;
        QVERIFY2(spinUntil([&body, port] { return !(body = httpGet(port)).isEmpty(); }, 30000),
                 "the web container does not answer on its port");
        QCOMPARE(body, QByteArray("served-by-engine\n"));

        // Reset: the database's container is made anew.
        const QStringList before = idsOf("db");
        QCOMPARE(before.size(), 1);
        awaitTask(state.resetService("db"), 180000);
        QVERIFY2(state.error().isEmpty(), qPrintable(state.error()));
        QCOMPARE(state.notice(), QStringLiteral("db поднята заново, пустой"));
        const QStringList after = idsOf("db");
        QCOMPARE(after.size(), 1);
        QVERIFY(after != before);
        QVERIFY(state.container("db") && state.container("db")->running());

        // "Остановить всё" removes the project's containers; the port is free.
        awaitTask(state.stopAll(), 180000);
        QVERIFY2(state.error().isEmpty(), qPrintable(state.error()));
        QCOMPARE(state.notice(), QStringLiteral("Окружение остановлено; данные баз сохранены"));
        QVERIFY(idsOf(QString()).isEmpty());
        QVERIFY(state.containers().isEmpty());
        QVERIFY(httpGet(port).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLocalEnvEngine)
#include "tst_local_env_engine.moc"
