#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "core/child_process.h"
#include "core/test_resets.h"
#include "services/local_env/local_env.h"
#include "support/await.h"
#include "support/docker_stand_in.h"
#include "support/manual_clock.h"
#include "support/process_probe.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <memory>

using docker_stand_in::psRow;

namespace {

QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void write(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
}

QString line(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// The docker processes of ours that run "docker info".
QList<qint64> dockerInfoChildren()
{
    QList<qint64> out;
    for (qint64 pid : ProcessTree::descendantsOf(QCoreApplication::applicationPid()))
        if (ProcessTree::commandOf(pid).contains(QLatin1String("info --format")))
            out << pid;
    return out;
}

int finishedCode(ChildProcess *process)
{
    if (!process->running())
        return process->exitCode().value_or(-99);
    QSignalSpy spy(process, &ChildProcess::finished);
    if (!spy.wait(20000))
        return -100;
    return spy.first().first().toInt();
}

// Connects to the output as the started process is handed over, before
// the event loop can deliver its first lines.
QCoro::Task<ChildProcess *> collecting(QCoro::Task<ChildProcess *> starting, std::shared_ptr<QByteArray> into,
                                       QObject *owner)
{
    ChildProcess *p = co_await std::move(starting);
    QObject::connect(p, &ChildProcess::output, owner, [into](const QByteArray &b) { *into += b; });
    co_return p;
}

} // namespace

class TestLocalEnv : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<DockerEngineStandIn> _engine;
    std::unique_ptr<DockerCliConfig> _cli;
    Project _project;

    QString folder() const { return _root->path() + "/project"; }
    LocalEnv env() const { return LocalEnv(_project, folder()); }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        if (docker_stand_in::client().isEmpty())
            QSKIP("no docker client installed (scripts/test installs docker.io)");
    }

    // docker's English lines become a Russian reason; Russian ones stay.
    void dockerTrouble_data()
    {
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("said");
        QTest::newRow("daemon down")
            << "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?"
            << "движок Docker не запущен или недоступен по своему адресу";
        QTest::newRow("socket rights")
            << "permission denied while trying to connect to the Docker daemon socket at unix:///var/run/docker.sock"
            << "нет прав на обращение к движку Docker — добавьте пользователя в группу docker и войдите в систему "
               "заново";
        QTest::newRow("refused") << "error during connect: Get \"http://x/v1.24/info\": connection refused"
                                 << "движок Docker не принимает подключения";
        QTest::newRow("other") << "Error response from daemon: engine is starting"
                               << "движок Docker ответил ошибкой (текст ошибки — в подсказке)";
        QTest::newRow("already Russian") << "docker не ответил за 15 секунд — движок ещё запускается?"
                                         << "docker не ответил за 15 секунд — движок ещё запускается?";
        QTest::newRow("empty") << ""
                               << "";
    }
    void dockerTrouble()
    {
        QFETCH(QString, detail);
        QTEST(LocalEnv::dockerTrouble(detail), "said");
    }

    void init()
    {
        TestResets::resetAll();
        _root = std::make_unique<QTemporaryDir>();
        QDir().mkpath(folder());
        _project = Project{};
        _project.id = "p-0123456789";
        _project.slug = "shop";
        _project.name = "Магазин";
        _settings = std::make_unique<TempSettings>(
            QVariantMap{{"docker_path", docker_stand_in::client()}, {"sync_dir_" + _project.id, folder()}});
        _engine = std::make_unique<DockerEngineStandIn>();
        QVERIFY(_engine->listenTcp());
        qputenv("DOCKER_HOST", _engine->host().toUtf8());
        qunsetenv("DOCKER_CONTEXT");
        _cli = std::make_unique<DockerCliConfig>();
        QVERIFY(_cli->isValid());
        _cli->install();
    }

    void cleanup()
    {
        _cli.reset();
        _engine.reset();
        _settings.reset();
        _root.reset();
        qunsetenv("DOCKER_HOST");
    }

    void namesAndTheComposePrefix()
    {
        const LocalEnv e = env();
        QCOMPARE(e.devDir(), folder() + "/.nolva/dev");
        QCOMPARE(e.composeProject(), QStringLiteral("nolva-shop"));
        QCOMPARE(e.compose({"ps"}),
                 (QStringList{"compose", "-f", folder() + "/.nolva/dev/compose.yml", "--env-file",
                              folder() + "/.nolva/dev/.env", "-p", "nolva-shop", "ps"}));
        Project bare = _project;
        bare.slug.clear();
        QCOMPARE(LocalEnv(bare, folder()).composeProject(), QStringLiteral("nolva-p-012345"));
        bare.id = "short";
        QCOMPARE(LocalEnv(bare, folder()).composeProject(), QStringLiteral("nolva-short"));
    }

    void theContainerListRunsComposeOnlyWithAComposeFile()
    {
        const LocalEnv e = env();
        QCOMPARE(awaitTask(e.containers()), QList<LocalContainer>());
        QVERIFY(_cli->calls().isEmpty());

        write(e.composeFile(), "services: {}\n");
        _cli->script({{"ps", QJsonObject{{"out", line(psRow("web", "Running", "Up 2 minutes", {{80, 8080}}))}}}});
        const QList<LocalContainer> found = awaitTask(e.containers());
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first().service, QStringLiteral("web"));
        QVERIFY(found.first().running());
        QCOMPARE(found.first().ports.value(80), 8080);
        QCOMPARE(_cli->calls(),
                 (QList<QStringList>{{"-f", e.composeFile(), "--env-file", e.envFile(), "-p", "nolva-shop", "ps",
                                      "--all", "--format", "json"}}));

        _cli->script({{"ps", QJsonObject{{"code", 1}, {"err", "no such project"}}}});
        QCOMPARE(awaitTask(e.containers()), QList<LocalContainer>());
    }

    void parsePs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("services");
        QTest::addColumn<QStringList>("states");
        QTest::addColumn<QList<int>>("webPorts");
        const QJsonObject web = psRow("web", "RUNNING", "Up", {{80, 8080}, {443, 0}});
        const QJsonObject db = psRow("db", "exited", "Exited (0)", {{5432, 55432}});
        QJsonObject noPublishers{{"Service", "worker"}, {"State", "running"}};
        QTest::newRow("array") << QString::fromUtf8(QJsonDocument(QJsonArray{web, db}).toJson())
                               << QStringList{"web", "db"} << QStringList{"running", "exited"} << QList<int>{8080};
        QTest::newRow("object per line") << line(web) + "\n" + line(db) + "\n"
                                         << QStringList{"web", "db"} << QStringList{"running", "exited"}
                                         << QList<int>{8080};
        QTest::newRow("broken line among valid ones")
            << line(web) + "\n{not json\n" + line(noPublishers) << QStringList{"web", "worker"}
            << QStringList{"running", "running"} << QList<int>{8080};
        QTest::newRow("one object") << line(db) << QStringList{"db"} << QStringList{"exited"} << QList<int>{};
        QTest::newRow("empty") << QString("  \n") << QStringList{} << QStringList{} << QList<int>{};
        QTest::newRow("not objects") << QString("[1, \"x\", null]") << QStringList{} << QStringList{} << QList<int>{};
        QJsonObject later = web;
        later.insert("Publishers",
                     QJsonArray{QJsonObject{{"TargetPort", 80}, {"PublishedPort", 1}},
                                QJsonObject{{"TargetPort", 80}, {"PublishedPort", 2}},
                                QJsonObject{{"TargetPort", 81}}});
        QTest::newRow("later publisher wins, absent port none")
            << line(later) << QStringList{"web"} << QStringList{"running"} << QList<int>{2};
        QJsonObject outOfRange = web;
        outOfRange.insert("Publishers",
                          QJsonArray{QJsonObject{{"TargetPort", 80}, {"PublishedPort", 8080}},
                                     QJsonObject{{"TargetPort", 4294967376.0}, {"PublishedPort", 9}},
                                     QJsonObject{{"TargetPort", 0}, {"PublishedPort", 10}}});
        QTest::newRow("targets outside the port range are none")
            << line(outOfRange) << QStringList{"web"} << QStringList{"running"} << QList<int>{8080};
    }
    void parsePs()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, services);
        QFETCH(QStringList, states);
        QFETCH(QList<int>, webPorts);
        const QList<LocalContainer> found = LocalEnv::parsePs(text);
        QStringList gotServices, gotStates;
        for (const LocalContainer &c : found) {
            gotServices << c.service;
            gotStates << c.state;
            if (c.service == "web")
                QCOMPARE(c.ports.values(), webPorts);
        }
        QCOMPARE(gotServices, services);
        QCOMPARE(gotStates, states);
    }

    void mergeEnv_data()
    {
        QTest::addColumn<QString>("existing");
        QTest::addColumn<QString>("example");
        QTest::addColumn<QString>("merged");
        QTest::newRow("new file: heading and variables")
            << QString() << QString("# Окружение\nA=1\n\n# comment\nB=\n") << QString("# Окружение\nA=1\nB=\n");
        QTest::newRow("everything present: unchanged")
            << QString("A=9\nB=secret\n\n\n") << QString("# other\nA=1\nB=2 # other comment\n")
            << QString("A=9\nB=secret\n\n\n");
        QTest::newRow("missing appended after trimmed text")
            << QString("A=9\n\n\n") << QString("A=1\nC=3\n") << QString("A=9\nC=3\n");
        QTest::newRow("commented out does not count")
            << QString("# B=1\n") << QString("B=2\n") << QString("# B=1\nB=2\n");
        QTest::newRow("indented comment of the example is a variable")
            << QString("A=1") << QString("  #X=1\n") << QString("A=1\n  #X=1\n");
        QTest::newRow("indented comment of the file is a comment")
            << QString("  #A=1\n") << QString("A=2\n") << QString("  #A=1\nA=2\n");
        QTest::newRow("repeated example name appended twice")
            << QString("Z=0") << QString("D=1\nD=2\n") << QString("Z=0\nD=1\nD=2\n");
        QTest::newRow("CRLF file keeps its values")
            << QString("A=9\r\nB=\r\n") << QString("A=1\nB=2\nC=3\n") << QString("A=9\r\nB=\nC=3\n");
    }
    void mergeEnv()
    {
        QFETCH(QString, existing);
        QFETCH(QString, example);
        QFETCH(QString, merged);
        QCOMPARE(LocalEnv::mergeEnv(existing, example), merged);
    }

    void emptySecrets_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("empty and blank values") << QString("A=\nB=  \nC=1\n") << QStringList{"A", "B"};
        QTest::newRow("comments and lines without =") << QString("# A=\n  # B=\nC\n") << QStringList{};
        QTest::newRow("two quotes are a value") << QString("A=\"\"\n") << QStringList{};
        QTest::newRow("repeated name") << QString("A=\nA=\n") << QStringList{"A", "A"};
        QTest::newRow("CRLF") << QString("A=\r\nB=x\r\n C = \r\n") << QStringList{"A", "C"};
    }
    void emptySecrets()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, names);
        QCOMPARE(LocalEnv::emptySecretsIn(text), names);
        write(env().envFile(), text.toUtf8());
        QCOMPARE(env().emptySecrets(), names);
    }

    void connectionUrl_data()
    {
        QTest::addColumn<QJsonObject>("service");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        QTest::newRow("postgres given")
            << QJsonObject{{"kind", "postgres"}, {"user", "u"}, {"password", "p"}, {"database", "d"}, {"port", 5432}}
            << 55432 << "postgresql://u:p@localhost:55432/d"
            << "postgresql://u:•••@localhost:55432/d";
        QTest::newRow("postgres defaults")
            << QJsonObject{{"kind", "postgres"}} << 6000 << "postgresql://app:vyq@localhost:6000/app"
            << "postgresql://app:•••@localhost:6000/app";
        QTest::newRow("password with @ : /")
            << QJsonObject{{"kind", "postgres"}, {"user", "me@x"}, {"password", "a@b:c/d?e"}, {"database", "db/1"}} << 7
            << "postgresql://me%40x:a%40b%3Ac%2Fd%3Fe@localhost:7/db%2F1"
            << "postgresql://me%40x:•••@localhost:7/db%2F1";
        QTest::newRow("redis") << QJsonObject{{"kind", "redis"}, {"port", 6379}} << 16379 << "redis://localhost:16379/0"
                               << "redis://localhost:16379/0";
        QTest::newRow("no kind is redis") << QJsonObject{} << 1 << "redis://localhost:1/0"
                                          << "redis://localhost:1/0";
    }
    void connectionUrl()
    {
        QFETCH(QJsonObject, service);
        QFETCH(int, port);
        QFETCH(QString, url);
        QFETCH(QString, shown);
        QCOMPARE(LocalEnv::connectionUrl(service, port), url);
        QCOMPARE(LocalEnv::maskedUrl(service, port), shown);
        const QUrl parsed(url);
        QCOMPARE(parsed.port(), port);
        QCOMPARE(parsed.host(), QStringLiteral("localhost"));
    }

    void starterTexts_data()
    {
        QTest::addColumn<QJsonObject>("component");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("task");
        const QString rules = "Правила платформы — в AGENTS.md, раздел про инфраструктуру: без apt-get и apk (нужные "
                              "бинарники — через COPY --from=<образ>), многоэтапная сборка, в итоговом образе — только "
                              "то, что нужно для запуска. Проверь, что `docker build ";
        QTest::newRow("root web") << QJsonObject{{"name", "web"}, {"port", 3000}}
                                  << QStringList{"Dockerfile", ".dockerignore"}
                                  << "Добавь Dockerfile в корень репозитория для компонента «web» (веб, слушает порт "
                                     "3000). "
                + rules + ".` проходит, и закоммить.";
        QTest::newRow("worker in a folder") << QJsonObject{{"name", "jobs"}, {"kind", "worker"}, {"path", "svc/jobs"}}
                                            << QStringList{"svc/jobs/Dockerfile", "svc/jobs/.dockerignore"}
                                            << "Добавь Dockerfile в svc/jobs/ для компонента «jobs» (фоновый воркер). "
                + rules + "svc/jobs` проходит, и закоммить.";
        QTest::newRow("trailing slashes") << QJsonObject{{"name", "api"}, {"path", "api///"}, {"port", "8000"}}
                                          << QStringList{"api/Dockerfile", "api/.dockerignore"}
                                          << "Добавь Dockerfile в api//// для компонента «api» (веб, слушает порт "
                                             "8000). "
                + rules + "api///` проходит, и закоммить.";
        QTest::newRow("dot") << QJsonObject{{"name", "x"}, {"path", "."}, {"port", "eighty"}}
                             << QStringList{"Dockerfile", ".dockerignore"}
                             << "Добавь Dockerfile в корень репозитория для компонента «x» (веб, слушает порт 0). "
                + rules + ".` проходит, и закоммить.";
    }
    void starterTexts()
    {
        QFETCH(QJsonObject, component);
        QFETCH(QStringList, files);
        QFETCH(QString, task);
        QCOMPARE(LocalEnv::starterFiles(component), files);
        QCOMPARE(LocalEnv::dockerfileTask(component), task);
    }

    void dockerfilesAndStarters()
    {
        const LocalEnv e = env();
        const QJsonObject image{{"name", "redis-ui"}, {"source", "image"}};
        const QJsonObject built{{"name", "web"}, {"source", "build"}, {"path", "web"}};
        QVERIFY(e.hasDockerfile(image));
        QVERIFY(!e.hasDockerfile(built));
        QCOMPARE(e.starterOf(built), QString());
        write(folder() + "/web/Dockerfile", "# nolva-starter:  node-20 \nFROM node:20\n");
        QVERIFY(e.hasDockerfile(built));
        QCOMPARE(e.starterOf(built), QStringLiteral("node-20"));
        write(folder() + "/web/Dockerfile", "FROM node:20\n# nolva-starter: x\n");
        QCOMPARE(e.starterOf(built), QString());
        QCOMPARE(e.buildPath(QJsonObject{{"path", ""}}), folder());
        QCOMPARE(e.buildPath(QJsonObject{{"path", "a/b"}}), folder() + "/a/b");
        QCOMPARE(e.buildPath(QJsonObject{{"path", "../outside"}}), QString());
        QVERIFY(!e.hasDockerfile(QJsonObject{{"source", "build"}, {"path", "../../etc"}}));
        QCOMPARE(e.distOf(QJsonObject{{"path", "app"}}, "linux"), folder() + "/app/dist/linux");
    }

    void probe_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("detailPart");
        QTest::newRow("running") << int(DockerEngineStandIn::Mode::Normal) << "running"
                                 << "27.5.1-standin";
        QTest::newRow("stopped") << int(DockerEngineStandIn::Mode::Error) << "stopped"
                                 << "";
    }
    void probe()
    {
        QFETCH(int, mode);
        QFETCH(QString, state);
        QFETCH(QString, detailPart);
        _engine->setMode(DockerEngineStandIn::Mode(mode));
        const DockerProbe p = awaitTask(LocalEnv::dockerProbe());
        QCOMPARE(p.state, state);
        QVERIFY2(p.detail.contains(detailPart), qPrintable(p.detail));
        if (state == "running")
            QCOMPARE(p.detail, detailPart);
    }

    void aMissingDockerIsMissing()
    {
        awaitTask(_settings->settings()->setDockerPath(_root->path() + "/no-docker-here"));
        QCOMPARE(awaitTask(LocalEnv::dockerProbe()), (DockerProbe{"missing", ""}));
    }

    void aHungProbeIsEndedAtItsLimit()
    {
        _engine->setMode(DockerEngineStandIn::Mode::Hang);
        ManualClock clock;
        auto out = std::make_shared<std::optional<DockerProbe>>();
        auto run = [](std::shared_ptr<std::optional<DockerProbe>> into) -> QCoro::Task<void> {
            *into = co_await LocalEnv::dockerProbe();
        };
        auto task = run(out);
        QVERIFY(spinUntil([] { return !dockerInfoChildren().isEmpty(); }, 20000));
        QVERIFY(spinUntil([this] { return !_engine->paths().isEmpty(); }, 20000));
        const QList<qint64> hung = dockerInfoChildren();
        // The limit is armed once the program runs.
        QVERIFY(spinUntil([&clock] { return clock.dueIn(LocalEnv::probeLimit); }));
        clock.advance(std::chrono::seconds(14));
        QCoreApplication::processEvents();
        QVERIFY(!out->has_value());
        clock.advance(std::chrono::seconds(2));
        QVERIFY(spinUntil([&out] { return out->has_value(); }, 10000));
        QCOMPARE((*out)->state, QStringLiteral("stopped"));
        QCOMPARE((*out)->detail, QStringLiteral("docker не ответил за 15 секунд — движок ещё запускается?"));
        clock.advance(std::chrono::seconds(2));
        for (qint64 pid : hung)
            QVERIFY2(spinUntil([pid] { return !process_probe::alive(pid); }, 10000), "the hung docker still runs");
    }

    void copyDataReplacesAnEarlierCopy()
    {
        const LocalEnv e = env();
        write(e.composeFile(), "services: {}\n");
        _cli->script({{"cp", QJsonObject{{"copy", true}}}});
        write(e.devDir() + "/data/web/old.txt", "earlier copy");
        const QString path = awaitTask(e.copyData("web"));
        QCOMPARE(path, e.devDir() + "/data/web");
        QVERIFY(QFile::exists(path + "/from-container.txt"));
        QVERIFY(!QFile::exists(path + "/old.txt"));
        const QStringList cp = _cli->commands().last();
        QCOMPARE(cp.mid(0, 2), (QStringList{"cp", "web:/data"}));
        QVERIFY(cp.value(2).startsWith(e.devDir() + "/data/web.part-"));
        QCOMPARE(QDir(e.devDir() + "/data").entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"web"});
    }

    void aFailedCopyKeepsTheEarlierOneAndSaysWhy()
    {
        const LocalEnv e = env();
        write(e.composeFile(), "services: {}\n");
        write(e.devDir() + "/data/web/old.txt", "earlier copy");
        _cli->script({{"cp", QJsonObject{{"code", 1}, {"err", "Error: no such path /data\n"}, {"out", "  "}}}});
        try {
            awaitTask(e.copyData("web"));
            QFAIL("copied");
        } catch (const LocalEnvError &error) {
            QCOMPARE(error.text(), QStringLiteral("Error: no such path /data"));
        }
        QVERIFY(QFile::exists(e.devDir() + "/data/web/old.txt"));
        QCOMPARE(QDir(e.devDir() + "/data").entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"web"});
    }

    void outsideNamesDeleteWriteAndRunNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("..") << "..";
        QTest::newRow("../..") << "../..";
        QTest::newRow("absolute") << "/etc";
        QTest::newRow("option") << "--all";
        QTest::newRow("empty") << "";
        QTest::newRow("dot") << ".";
    }
    void outsideNamesDeleteWriteAndRunNothing()
    {
        QFETCH(QString, name);
        const LocalEnv e = env();
        write(e.composeFile(), "services: {}\n");
        write(e.devDir() + "/data/web/keep.txt", "k");
        write(folder() + "/.nolva/other.txt", "o");
        _cli->script({{"cp", QJsonObject{{"copy", true}}}, {"exec", QJsonObject{{"out", "dump"}}}});
        QVERIFY_THROWS_EXCEPTION(LocalEnvError, awaitTask(e.copyData(name)));
        QVERIFY_THROWS_EXCEPTION(LocalEnvError, awaitTask(e.dump(QJsonObject{{"name", name}, {"kind", "postgres"}})));
        QVERIFY_THROWS_EXCEPTION(
            LocalEnvError, awaitTask(e.dump(QJsonObject{{"name", "db"}, {"user", name.isEmpty() ? "-U" : name}})));
        QVERIFY(QFile::exists(e.composeFile()));
        QVERIFY(QFile::exists(e.devDir() + "/data/web/keep.txt"));
        QVERIFY(QFile::exists(folder() + "/.nolva/other.txt"));
        QVERIFY(!QFileInfo::exists(e.devDir() + "/dumps") || QDir(e.devDir() + "/dumps").isEmpty());
        QVERIFY(_cli->calls().isEmpty());
    }

    void dumpIsNamedByItsTime()
    {
        ManualClock clock(QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9, 321)));
        const LocalEnv e = env();
        write(e.composeFile(), "services: {}\n");
        _cli->script({{"exec", QJsonObject{{"out", "-- PostgreSQL database dump\n"}}}});
        const QString file = awaitTicking(e.dump(QJsonObject{{"name", "db"}, {"kind", "postgres"}}), clock);
        QCOMPARE(file, e.devDir() + "/dumps/db-2025-03-07-14-05-09.sql");
        QCOMPARE(readAll(file), QStringLiteral("-- PostgreSQL database dump\n"));
        QCOMPARE(_cli->commands().last(), (QStringList{"exec", "-T", "db", "pg_dump", "-U", "app", "app"}));
    }

    void aFailedDumpWritesNothing()
    {
        const LocalEnv e = env();
        write(e.composeFile(), "services: {}\n");
        _cli->script(
            {{"exec", QJsonObject{{"code", 1}, {"out", "partial"}, {"err", "pg_dump: error: connection refused\n"}}}});
        try {
            awaitTask(e.dump(QJsonObject{{"name", "db"}, {"user", "u"}, {"database", "d"}}));
            QFAIL("dumped");
        } catch (const LocalEnvError &error) {
            QCOMPARE(error.text(), QStringLiteral("pg_dump: error: connection refused"));
        }
        QCOMPARE(_cli->commands().last(), (QStringList{"exec", "-T", "db", "pg_dump", "-U", "u", "d"}));
        QVERIFY(QDir(e.devDir() + "/dumps").entryList(QDir::Files).isEmpty());
    }

    void buildTargetEndings_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says");
        QTest::newRow("no build script") << QByteArray() << 2
                                         << "Нет scripts/ci/build-linux.sh — договорённость в AGENTS.md";
        QTest::newRow("nothing in dist") << QByteArray("echo building\n") << 3
                                         << "Пусто в dist/linux — скрипт ничего не положил";
        QTest::newRow("failing script") << QByteArray("exit 7\n") << 7 << "== сборка linux";
        QTest::newRow("built") << QByteArray("mkdir -p dist/$NOLVA_TARGET && echo bin > dist/$NOLVA_TARGET/app\n") << 0
                               << "== готово: dist/linux";
    }
    void buildTargetEndings()
    {
        QFETCH(QByteArray, script);
        QFETCH(int, code);
        QFETCH(QString, says);
        const QString app = folder() + "/apps/desk";
        QDir().mkpath(app);
        write(app + "/scripts/ci/test.sh", "echo tests ran\n");
        if (!script.isEmpty())
            write(app + "/scripts/ci/build-linux.sh", script);
        QObject owner;
        auto output = std::make_shared<QByteArray>();
        ChildProcess *p = awaitTask(
            collecting(env().buildTarget(QJsonObject{{"name", "desk"}, {"path", "apps/desk"}}, "linux", {}, &owner),
                       output, &owner));
        QCOMPARE(finishedCode(p), code);
        const QString text = QString::fromUtf8(*output);
        QVERIFY2(text.contains("== тесты") && text.contains("tests ran"), qPrintable(text));
        QVERIFY2(text.contains(says), qPrintable(text));
    }

    void buildTargetCopiesTheLibsOfItsDependencies()
    {
        const QString core = folder() + "/libs-src/core";
        const QString ui = folder() + "/libs-src/ui";
        const QString app = folder() + "/app";
        write(core + "/dist/linux/libcore.so", "core");
        write(core + "/dist/linux/include/core.h", "header");
        QDir().mkpath(ui);
        write(app + "/libs/linux/stale.txt", "kept");
        write(app + "/libs/linux/libcore.so", "old");
        write(app + "/scripts/ci/build-linux.sh", "mkdir -p dist/linux && cp -r libs/linux dist/linux/bundle\n");
        const QList<QJsonObject> all{QJsonObject{{"name", "core"}, {"path", "libs-src/core"}},
                                     QJsonObject{{"name", "ui"}, {"path", "libs-src/ui"}}};
        QObject owner;
        ChildProcess *p = awaitTask(env().buildTarget(
            QJsonObject{{"name", "app"}, {"path", "app"}, {"depends_on", QJsonArray{"core", "ui", "nowhere"}}}, "linux",
            all, &owner));
        QCOMPARE(finishedCode(p), 0);
        QCOMPARE(readAll(app + "/libs/linux/libcore.so"), QStringLiteral("core"));
        QCOMPARE(readAll(app + "/libs/linux/include/core.h"), QStringLiteral("header"));
        QCOMPARE(readAll(app + "/libs/linux/stale.txt"), QStringLiteral("kept"));
        QVERIFY(QFile::exists(app + "/dist/linux/bundle/libcore.so"));
    }

    void buildTargetRefusesOutsidePaths()
    {
        QObject owner;
        QVERIFY_THROWS_EXCEPTION(LocalEnvError,
                                 awaitTask(env().buildTarget(QJsonObject{{"path", "../x"}}, "linux", {}, &owner)));
        QVERIFY_THROWS_EXCEPTION(LocalEnvError,
                                 awaitTask(env().buildTarget(QJsonObject{{"path", "a"}}, "../linux", {}, &owner)));
    }

    void prepareWritesTheComposeFileAndMergesTheEnvironment()
    {
        StandInService service;
        QVERIFY(service.start());
        awaitTask(_settings->settings()->setServerUrl(service.url().toString()));
        service.answer("GET", "/api/projects/" + _project.id + "/dev-environment", 200,
                       QJsonObject{{"compose", "services:\n  web: {}\n"}, {"env_example", "# Пример\nA=1\nB=\n"}});
        const LocalEnv e = env();
        write(e.envFile(), "A=kept\r\n");
        const QJsonObject description = awaitTask(e.prepare());
        QCOMPARE(description.value("compose").toString(), QStringLiteral("services:\n  web: {}\n"));
        QCOMPARE(readAll(e.composeFile()), QStringLiteral("services:\n  web: {}\n"));
        QCOMPARE(readAll(e.envFile()), QStringLiteral("A=kept\nB=\n"));
        QVERIFY(e.prepared());

        service.answer("GET", "/api/projects/" + _project.id + "/dev-environment", 500, QJsonObject{{"detail", "x"}});
        write(e.composeFile(), "earlier");
        QVERIFY_THROWS_EXCEPTION(std::exception, awaitTask(e.prepare()));
        QCOMPARE(readAll(e.composeFile()), QStringLiteral("earlier"));
    }
};

QTEST_GUILESS_MAIN(TestLocalEnv)
#include "tst_local_env.moc"
