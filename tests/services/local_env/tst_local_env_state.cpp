#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "core/async.h"
#include "core/child_process.h"
#include "core/signal_wait.h"
#include "core/test_resets.h"
#include "core/workplace_check.h"
#include "services/local_env/local_env_state.h"
#include "support/await.h"
#include "support/docker_stand_in.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using docker_stand_in::psRow;

namespace {

void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

QString lines(const QList<QJsonObject> &rows)
{
    QString out;
    for (const QJsonObject &r : rows)
        out += QString::fromUtf8(QJsonDocument(r).toJson(QJsonDocument::Compact)) + "\n";
    return out;
}

const EnvRow *rowOf(const EnvCard &card, const QString &title)
{
    for (const EnvRow &r : card.rows)
        if (r.title == title)
            return &r;
    return nullptr;
}

const EnvAction *actionOf(const EnvRow *row, const QString &id)
{
    if (!row)
        return nullptr;
    for (const EnvAction &a : row->actions)
        if (a.id == id)
            return &a;
    return nullptr;
}

// Whether a docker probe of this test hangs (the scripted docker sleeping).
bool hanging()
{
    for (qint64 pid : ProcessTree::descendantsOf(QCoreApplication::applicationPid()))
        if (ProcessTree::commandOf(pid).contains(QLatin1String("sleep 300")))
            return true;
    return false;
}

struct Console
{
    QString title;
    QString hint;
    int code = -1;
};

} // namespace

class TestLocalEnvState : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<DockerCliConfig> _cli;
    Project _project;
    QList<Console> _consoles;
    QStringList _copied;
    bool _starterConsent = false;
    bool _resetConsent = true;
    int _checks = 0;

    QString folder() const { return _root->path() + "/project"; }
    QString bin() const { return _root->path() + "/bin"; }
    QList<QStringList> dockerCalls() const { return docker_stand_in::toolCalls(bin(), "docker"); }
    int probes() const
    {
        int n = 0;
        for (const QStringList &c : dockerCalls())
            n += c.value(0) == "info";
        return n;
    }

    void describe(const QJsonObject &description)
    {
        _service->answer("GET", "/api/projects/p1/dev-environment", 200, description);
    }

    std::unique_ptr<LocalEnvState> makeState()
    {
        auto state = std::make_unique<LocalEnvState>(_project);
        LocalEnvState::Hooks hooks;
        hooks.console = [this](QString title, LocalEnvState::StartOp start, QString hint) -> QCoro::Task<bool> {
            QObject owner;
            Console c{title, hint, -1};
            try {
                auto starting = start(&owner);
                ChildProcess *p = co_await std::move(starting);
                if (p->running()) {
                    auto ending = waitForSignal(p, &ChildProcess::finished, std::chrono::seconds(20));
                    co_await std::move(ending);
                }
                c.code = p->exitCode().value_or(-1);
            } catch (...) {
                c.code = -1;
            }
            _consoles << c;
            co_return c.code == 0;
        };
        hooks.askStarter = [this](MissingDockerfile) -> QCoro::Task<bool> { co_return _starterConsent; };
        hooks.confirmReset = [this](QString) -> QCoro::Task<bool> { co_return _resetConsent; };
        hooks.copy = [this](QString text) { _copied << text; };
        state->setHooks(hooks);
        return state;
    }

    std::unique_ptr<LocalEnvState> opened()
    {
        auto state = makeState();
        state->open();
        LocalEnvState *raw = state.get();
        if (!spinUntil([raw] { return raw->loaded(); }, 20000))
            qWarning("the state did not load");
        return state;
    }

    void prepared() { write(folder() + "/.nolva/dev/compose.yml", "services: {}\n"); }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        TestResets::resetAll();
        _root = std::make_unique<QTemporaryDir>();
        QDir().mkpath(folder());
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        _project = Project{};
        _project.id = "p1";
        _project.slug = "shop";
        const QString docker = docker_stand_in::scriptedDocker(bin());
        _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()},
                                                               {"token", "t"},
                                                               {"sync_dir_p1", folder()},
                                                               {"docker_path", docker}});
        _cli = std::make_unique<DockerCliConfig>();
        _cli->install();
        _consoles.clear();
        _copied.clear();
        _starterConsent = false;
        _resetConsent = true;
        _checks = 0;
        WorkplaceChecks::Provider provider;
        provider.check = [this](Project, QString) -> QCoro::Task<QList<WorkplaceCheck>> {
            ++_checks;
            WorkplaceCheck c;
            c.key = "git";
            c.ok = false;
            c.required = true;
            co_return QList<WorkplaceCheck>{c};
        };
        WorkplaceChecks::setProvider(provider);
        describe(QJsonObject{});
    }

    void cleanup()
    {
        _cli.reset();
        _settings.reset();
        _service.reset();
        _root.reset();
    }

    void aProjectWithoutAFolderCannotRun()
    {
        awaitTask(_settings->settings()->setSyncDir("p1", QString()));
        auto state = opened();
        QVERIFY(!state->hasDir());
        QVERIFY(!state->canRun());
        QCOMPARE(state->dockerState(), QStringLiteral("running"));
        QVERIFY(!state->env().prepared());
        QVERIFY(_cli->calls().isEmpty());
    }

    void theFirstReloadChecksTheWorkplaceOnce()
    {
        auto state = opened();
        QVERIFY(spinUntil([&state] { return state->checks().has_value(); }));
        QCOMPARE(_checks, 1);
        awaitTask(state->reload());
        awaitTask(state->reload());
        QCOMPARE(_checks, 1);
        awaitTask(state->check());
        QCOMPARE(_checks, 2);
    }

    void aFailedDescriptionKeepsThePreviousOne()
    {
        describe(QJsonObject{{"components", QJsonArray{QJsonObject{{"name", "web"}}}}});
        auto state = opened();
        QCOMPARE(state->list("components").size(), 1);
        _service->answer("GET", "/api/projects/p1/dev-environment", 500, QJsonObject{{"detail", "Сервис недоступен"}});
        awaitTask(state->reload());
        QCOMPARE(state->error(), QStringLiteral("Сервис недоступен"));
        QCOMPARE(state->list("components").size(), 1);
        QCOMPARE(state->dockerState(), QStringLiteral("running"));
    }

    void dockerStartingIsNoticedAtTheNextTick()
    {
        docker_stand_in::setScriptedEngine(bin(), "stopped");
        prepared();
        _cli->script({{"ps", QJsonObject{{"out", lines({psRow("web", "running", "Up", {{80, 8080}})})}}}});
        ManualClock clock;
        auto state = makeState();
        state->open();
        QVERIFY(spinUntil([&state] { return state->loaded(); }, 20000));
        QCOMPARE(state->dockerState(), QStringLiteral("stopped"));
        QVERIFY(state->dockerDetail().contains("Cannot connect to the Docker daemon"));
        QVERIFY(state->polling());
        QVERIFY(state->containers().isEmpty());
        const int before = probes();
        docker_stand_in::setScriptedEngine(bin(), "running");
        clock.advance(std::chrono::seconds(5));
        QVERIFY(spinUntil([&state] { return state->notice() == QStringLiteral("Docker запущен"); }, 20000));
        QCOMPARE(probes(), before + 1);
        QCOMPARE(state->dockerState(), QStringLiteral("running"));
        QCOMPARE(state->containers().size(), 1);
        QVERIFY(!state->polling());
        clock.advance(std::chrono::seconds(30));
        QCoreApplication::processEvents();
        QCOMPARE(probes(), before + 1);
    }

    void theWatchEndsAtThe121stTick()
    {
        docker_stand_in::setScriptedEngine(bin(), "stopped");
        ManualClock clock;
        auto state = makeState();
        state->open();
        QVERIFY(spinUntil([&state] { return state->loaded(); }, 20000));
        const int before = probes();
        for (int tick = 1; tick <= 125; ++tick) {
            clock.advance(std::chrono::seconds(5));
            QVERIFY(spinUntil([&state] { return !state->probing(); }, 20000));
            QCOMPARE(state->polling(), tick <= 120);
        }
        QCOMPARE(probes() - before, 121);
        QCOMPARE(state->tick(), 121);
    }

    void aHungProbeIsNotJoinedByTheNextTick()
    {
        docker_stand_in::setScriptedEngine(bin(), "stopped");
        ManualClock clock;
        auto state = makeState();
        state->open();
        QVERIFY(spinUntil([&state] { return state->loaded(); }, 20000));
        docker_stand_in::setScriptedEngine(bin(), "hang");
        const int before = probes();
        clock.advance(std::chrono::seconds(5));
        // The probe hangs (the scripted docker is in its sleep) and its
        // limit is armed.
        QVERIFY(spinUntil([&] { return probes() == before + 1 && clock.dueIn(LocalEnv::probeLimit) && hanging(); }));
        QVERIFY(state->probing());
        QStringList shown;
        QObject listening;
        connect(state.get(), &LocalEnvState::changed, &listening, [&] { shown << state->dockerDetail(); });
        const auto ended = [&shown] { return shown.join('\n').contains("15 секунд"); };
        // Later probes find the engine stopped.
        docker_stand_in::setScriptedEngine(bin(), "stopped");
        // Two more ticks while the probe hangs start nothing.
        clock.advance(std::chrono::seconds(5));
        clock.advance(std::chrono::seconds(5));
        QCoreApplication::processEvents();
        QCOMPARE(probes(), before + 1);
        QVERIFY(state->probing());
        // At its limit the hung probe is ended (SIGKILL after the grace
        // when SIGTERM is not enough); then ticks probe again.
        clock.advance(std::chrono::seconds(5));
        // The clock goes on in small steps until the hung probe's end is
        // seen (its limit may have been armed a little later, the kill has
        // a grace); ticks meanwhile start nothing. Its end is taken from
        // the details the state showed: a tick due at the same moment may
        // start the next probe at once.
        for (int step = 0; step < 80 && !spinUntil(ended, 250); ++step) {
            QCOMPARE(probes(), before + 1);
            clock.advance(std::chrono::milliseconds(500));
        }
        QVERIFY2(ended(), qPrintable(shown.join(" | ")));
        QVERIFY(spinUntil([] { return !hanging(); }, 10000));
        // Then ticks probe again.
        clock.advance(std::chrono::seconds(5));
        QVERIFY(spinUntil([this, before] { return probes() >= before + 2; }));
    }

    void upStartsWhatHasADockerfileAndNamesTheRest()
    {
        write(folder() + "/api/Dockerfile", "FROM scratch\n");
        describe(QJsonObject{{"compose", "services: {}\n"},
                             {"components",
                              QJsonArray{QJsonObject{{"name", "web"}, {"source", "build"}, {"path", "web"}},
                                         QJsonObject{{"name", "api"}, {"source", "build"}, {"path", "api"}}}},
                             {"services", QJsonArray{QJsonObject{{"name", "db"}, {"kind", "postgres"}}}}});
        auto state = opened();
        awaitTask(state->up());
        QCOMPARE(_consoles.size(), 1);
        QCOMPARE(_consoles.first().title, QStringLiteral("Поднять локальное окружение"));
        QCOMPARE(_consoles.first().hint, QStringLiteral("Пропущены — нет Dockerfile: web."));
        QStringList up;
        for (const QStringList &c : _cli->commands())
            if (c.value(0) == "up")
                up = c;
        QCOMPARE(up, (QStringList{"up", "-d", "--build", "api", "db"}));
        QCOMPARE(state->notice(), QStringLiteral("Поднято без web: у них нет Dockerfile"));
        QVERIFY(state->error().isEmpty());
    }

    void upWithNothingToStartSaysSo()
    {
        describe(QJsonObject{{"compose", "services: {}\n"},
                             {"components",
                              QJsonArray{QJsonObject{{"name", "web"}, {"source", "build"}},
                                         QJsonObject{{"name", "bot"}, {"source", "build"}}}}});
        auto state = opened();
        awaitTask(state->up());
        QVERIFY(_consoles.isEmpty());
        QCOMPARE(state->error(),
                 QStringLiteral("Поднимать нечего: ни у одного компонента нет Dockerfile (web, bot). "
                                "Нажмите «Собрать» у компонента — там задание агенту."));
    }

    void upStopsAfterAFailedPreparation()
    {
        auto state = opened();
        _service->answer("GET", "/api/projects/p1/dev-environment", 500, QJsonObject{{"detail", "нет манифеста"}});
        awaitTask(state->up());
        QCOMPARE(state->error(), QStringLiteral("нет манифеста"));
        QVERIFY(_consoles.isEmpty());
        QVERIFY(_cli->calls().isEmpty());
        QVERIFY(state->busy().isEmpty());
    }

    void aFailedRmStopsTheReset()
    {
        prepared();
        _cli->script({{"ps", QJsonObject{{"out", lines({psRow("db", "running", "Up", {{5432, 55432}})})}}},
                      {"rm db", QJsonObject{{"code", 1}, {"err", "Error: volume is in use\n"}}}});
        describe(
            QJsonObject{{"services", QJsonArray{QJsonObject{{"name", "db"}, {"kind", "postgres"}, {"port", 5432}}}}});
        auto state = opened();
        _cli->clearCalls();
        awaitTask(state->resetService("db"));
        QCOMPARE(state->error(), QStringLiteral("Error: volume is in use"));
        QVERIFY(state->notice().isEmpty());
        QStringList verbs;
        for (const QStringList &c : _cli->commands())
            verbs << c.value(0);
        QCOMPARE(verbs, (QStringList{"rm", "ps"}));

        _cli->script({{"ps", QJsonObject{{"out", lines({psRow("db", "running", "Up", {{5432, 55432}})})}}}});
        _cli->clearCalls();
        awaitTask(state->resetService("db"));
        QCOMPARE(state->notice(), QStringLiteral("db поднята заново, пустой"));
        QCOMPARE(_cli->commands().value(0), (QStringList{"rm", "-s", "-f", "-v", "db"}));
        QCOMPARE(_cli->commands().value(1), (QStringList{"up", "-d", "db"}));
        _resetConsent = false;
        _cli->clearCalls();
        awaitTask(state->resetService("db"));
        QVERIFY(_cli->calls().isEmpty());
    }

    // The panel closes (its state goes) while an action waits: on "rm" of a
    // reset (held by a gate before docker), or on the description the
    // preparation fetches (held on the clock). The action then ends
    // without touching the state, and nothing more is started.
    void anActionOutlivedByItsPanelEndsQuietly_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("reset") << "reset";
        QTest::newRow("prepare") << "prepare";
        QTest::newRow("up") << "up";
    }
    void anActionOutlivedByItsPanelEndsQuietly()
    {
        QFETCH(QString, action);
        prepared();
        const QJsonObject description{
            {"compose", "services: {}\n"},
            {"services", QJsonArray{QJsonObject{{"name", "db"}, {"kind", "postgres"}, {"port", 5432}}}}};
        describe(description);
        auto state = opened();
        _cli->clearCalls();
        const QString gate = _root->path() + "/rm-gate";
        std::optional<ManualClock> clock;
        QCoro::Task<void> running;
        if (action == "reset") {
            QCOMPARE(::mkfifo(QFile::encodeName(gate).constData(), 0600), 0);
            QVERIFY(QFile::rename(bin() + "/docker", bin() + "/docker-real"));
            docker_stand_in::scriptTool(bin(), "docker",
                                        QString("for a in \"$@\"; do [ \"$a\" = rm ] && read -r _ < '%1'; done\n"
                                                "exec \"$(dirname \"$0\")/docker-real\" \"$@\"")
                                            .arg(gate));
            running = state->resetService("db");
            QVERIFY(spinUntil([this] {
                for (const QStringList &c : dockerCalls())
                    if (c.contains("rm"))
                        return true;
                return false;
            }));
        } else {
            clock.emplace();
            _service->answer("GET", "/api/projects/p1/dev-environment", 200, description, 1000);
            const int before = int(_service->requestsTo("GET", "/api/projects/p1/dev-environment").size());
            running = action == "prepare" ? state->prepareEnv() : state->up();
            QVERIFY(spinUntil(
                [&] { return _service->requestsTo("GET", "/api/projects/p1/dev-environment").size() > before; }));
        }
        state.reset();
        if (action == "reset") {
            const int fd = ::open(QFile::encodeName(gate).constData(), O_WRONLY);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, "\n", 1), ssize_t(1));
            ::close(fd);
        } else {
            clock->advance(std::chrono::seconds(1));
        }
        QVERIFY_THROWS_EXCEPTION(ContextGone, awaitTask(std::move(running), 20000));
        QVERIFY(_consoles.isEmpty());
        for (const QStringList &c : _cli->commands())
            QVERIFY2(c.value(0) != "up", qPrintable(c.join(' ')));
    }

    void secretsAndStateAfterActions()
    {
        prepared();
        write(folder() + "/.nolva/dev/.env", "A=\r\nB=1\nC= \n");
        auto state = opened();
        QCOMPARE(state->env().emptySecrets(), (QStringList{"A", "C"}));
        awaitTask(state->stopAll());
        QCOMPARE(state->notice(), QStringLiteral("Окружение остановлено; данные баз сохранены"));
        int downs = 0;
        for (const QStringList &c : _cli->commands())
            downs += c.value(0) == "down";
        QCOMPARE(downs, 1);
    }

    void theResourceCardsFollowTheDescription()
    {
        prepared();
        write(folder() + "/api/Dockerfile", "# nolva-starter: python-3.12\nFROM python\n");
        write(folder() + "/app/dist/macos/App.app", "x");
        _cli->script({{"ps",
                       QJsonObject{{"out",
                                    lines({psRow("api", "running", "Up 3 minutes", {{8000, 18000}}),
                                           psRow("db", "exited", "Exited (0)", {{5432, 55432}}),
                                           psRow("cache", "running", "Up", {})})}}}});
        describe(QJsonObject{
            {"components",
             QJsonArray{QJsonObject{{"name", "web"}, {"source", "build"}, {"path", "web"}, {"port", 3000}},
                        QJsonObject{{"name", "api"}, {"source", "build"}, {"path", "api"}, {"port", "8000"}},
                        QJsonObject{{"name", "admin"}, {"source", "image"}, {"kind", "worker"}}, "not an object",
                        QJsonObject{{"name", "../../x"}}, QJsonObject{{"port", 1}}}},
            {"services",
             QJsonArray{QJsonObject{{"name", "db"}, {"kind", "postgres"}, {"port", 5432}, {"password", "p@ss"}},
                        QJsonObject{{"name", "cache"}, {"kind", "redis"}, {"port", 6379}}}},
            {"jobs",
             QJsonArray{QJsonObject{{"name", "migrate"},
                                    {"component", "api"},
                                    {"command", QJsonArray{"alembic", "upgrade", 5}}},
                        QJsonObject{{"name", "reindex"}, {"component", "api"}, {"command", "not a list"}}}},
            {"platform_builds",
             QJsonArray{QJsonObject{
                 {"name", "app"}, {"path", "app"}, {"targets", QJsonArray{"linux", "windows", "macos", "ios"}}}}},
            {"notes", QJsonArray{"одна", 2}}});
        auto state = opened();

        const EnvCard builds = state->buildsCard();
        QCOMPARE(builds.rows.size(), 6);
        QCOMPARE(rowOf(builds, "web")->subtitle,
                 QStringLiteral("нет Dockerfile в web — «Собрать» предложит заготовку"));
        QCOMPARE(rowOf(builds, "api")->subtitle,
                 QStringLiteral("заготовка Dockerfile от платформы (python-3.12) — поправьте под проект"));
        QVERIFY(!rowOf(builds, "admin"));
        QCOMPARE(rowOf(builds, "app · linux")->subtitle, QStringLiteral("scripts/ci/build-linux.sh"));
        QVERIFY(actionOf(rowOf(builds, "app · linux"), "local.build.run")->enabled);
        QVERIFY(!actionOf(rowOf(builds, "app · linux"), "local.dist.reveal"));
        for (const QString &t : {QStringLiteral("windows"), QStringLiteral("macos"), QStringLiteral("ios")})
            QVERIFY(!actionOf(rowOf(builds, "app · " + t), "local.build.run")->enabled);
        QCOMPARE(rowOf(builds, "app · windows")->subtitle, QStringLiteral("собирается на Windows"));
        QCOMPARE(rowOf(builds, "app · macos")->subtitle, QStringLiteral("собирается на macOS"));
        QCOMPARE(rowOf(builds, "app · ios")->subtitle, QStringLiteral("собирается на macOS"));

        const EnvCard components = state->componentsCard();
        QCOMPARE(components.rows.size(), 3);
        QCOMPARE(rowOf(components, "web")->subtitle, QStringLiteral("нет Dockerfile — не запустить"));
        QVERIFY(!actionOf(rowOf(components, "web"), "local.logs")->enabled);
        QCOMPARE(rowOf(components, "api")->subtitle, QStringLiteral("http://localhost:18000 · Up 3 minutes"));
        QCOMPARE(rowOf(components, "api")->link, QStringLiteral("http://localhost:18000"));
        QVERIFY(actionOf(rowOf(components, "api"), "local.restart"));
        QVERIFY(actionOf(rowOf(components, "api"), "local.stop"));
        QVERIFY(!actionOf(rowOf(components, "api"), "local.component.start"));
        QCOMPARE(rowOf(components, "admin")->icon, QStringLiteral("memory"));
        QVERIFY(actionOf(rowOf(components, "admin"), "local.component.start")->enabled);

        const EnvCard jobs = state->jobsCard();
        QCOMPARE(rowOf(jobs, "migrate")->subtitle, QStringLiteral("компонент api · alembic upgrade 5"));
        QCOMPARE(rowOf(jobs, "reindex")->subtitle, QStringLiteral("компонент api"));

        const EnvCard services = state->servicesCard();
        const EnvRow *db = rowOf(services, "db · PostgreSQL");
        QCOMPARE(db->subtitle, QStringLiteral("postgresql://app:•••@localhost:55432/app"));
        QVERIFY(actionOf(db, "local.url.copy"));
        QVERIFY(!actionOf(db, "local.db.dump"));
        QVERIFY(actionOf(db, "local.db.reset"));
        const EnvRow *cache = rowOf(services, "cache · Redis");
        QCOMPARE(cache->subtitle, QStringLiteral("не поднята"));
        QVERIFY(!actionOf(cache, "local.url.copy"));
        QVERIFY(actionOf(cache, "local.db.reset"));
        actionOf(db, "local.url.copy")->run();
        QCOMPARE(_copied, QStringList{"postgresql://app:p%40ss@localhost:55432/app"});
        QCOMPARE(state->notice(), QStringLiteral("Строка подключения скопирована"));

        const EnvCard files = state->filesCard();
        QVERIFY(actionOf(rowOf(files, "api:/data"), "local.db.files")->enabled);
        QVERIFY(!actionOf(rowOf(files, "web:/data"), "local.db.files")->enabled);
    }

    void emptyCardsSayWhy()
    {
        describe(QJsonObject{{"components", QJsonArray{QJsonObject{{"name", "x"}, {"source", "image"}}}}});
        auto state = opened();
        QVERIFY(state->buildsCard().rows.isEmpty());
        QCOMPARE(state->buildsCard().empty, QStringLiteral("Собирать нечего: компоненты берутся готовыми образами"));
        QCOMPARE(state->jobsCard().empty, QStringLiteral("Задач не объявлено"));
        QCOMPARE(state->servicesCard().empty, QStringLiteral("Баз нет — их заказывают в dev/prod"));
    }

    void theMissingDockerfileLeadsToTheDialogNotDocker()
    {
        prepared();
        const QJsonObject web{{"name", "web"}, {"source", "build"}, {"path", "web"}};
        describe(QJsonObject{{"components", QJsonArray{web}}});
        auto state = opened();
        _cli->clearCalls();
        awaitTask(state->buildComponent(web));
        awaitTask(state->startComponent(web));
        QVERIFY(_consoles.isEmpty());
        QVERIFY(_cli->calls().isEmpty());
    }

    void aJobRunsItsCommandInItsComponent()
    {
        prepared();
        auto state = opened();
        awaitTask(
            state->runJob(QJsonObject{{"name", "migrate"}, {"component", "api"}, {"command", QJsonArray{"a", "b"}}}));
        awaitTask(state->runJob(QJsonObject{{"name", "bare"}, {"component", "api"}}));
        QCOMPARE(_consoles.value(0).title, QStringLiteral("Задача migrate · локально"));
        QList<QStringList> runs;
        for (const QStringList &c : _cli->commands())
            if (c.value(0) == "run")
                runs << c;
        QCOMPARE(runs, (QList<QStringList>{{"run", "--rm", "api", "a", "b"}, {"run", "--rm", "api"}}));
    }

    void copyingDataWithoutAContainerFolderShowsDockersError()
    {
        prepared();
        _cli->script(
            {{"cp", QJsonObject{{"code", 1}, {"err", "Error response from daemon: Could not find the file /data"}}}});
        auto state = opened();
        awaitTask(state->copyFiles("api"));
        QCOMPARE(state->error(), QStringLiteral("Error response from daemon: Could not find the file /data"));
        QVERIFY(!QFileInfo::exists(folder() + "/.nolva/dev/data/api"));
    }
};

QTEST_GUILESS_MAIN(TestLocalEnvState)
#include "tst_local_env_state.moc"
