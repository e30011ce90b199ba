// test-kind: end-to-end
#include <QDir>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "core/child_process.h"
#include "core/state_error.h"
#include "core/test_resets.h"
#include "services/local_runs/express_run.h"
#include "support/await.h"
#include "support/clock_drive.h"
#include "support/docker_stand_in.h"
#include "support/file_tree.h"
#include "support/free_port.h"
#include "support/git_fixture.h"
#include "support/manual_clock.h"
#include "support/process_probe.h"
#include "support/test_settings.h"

#include <memory>

namespace {

const QString httpApp = QStringLiteral(NOLVA_TEST_BIN_DIR "/http-app");

QString messageOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const StateError &error) {
        return error.message();
    }
    return {};
}

} // namespace

class TestExpressAcceptance : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<git_fixture::IsolatedGit> _git;
    QString _tools;
    QByteArray _oldPath;
    Project _project;
    QString _head;

    QString folder() const { return _root->path() + "/shop"; }

    // docker: "inspect" answers the container's commit from the file
    // "commit" (running), "ps" the file "ps"; everything else succeeds.
    void scriptDocker()
    {
        docker_stand_in::scriptTool(_tools, "docker",
                                    "d=$(dirname \"$0\")\n"
                                    "case \"$1\" in\n"
                                    "  inspect) echo \"true $(cat \"$d/commit\" 2>/dev/null)\" ;;\n"
                                    "  ps) cat \"$d/ps\" 2>/dev/null ;;\n"
                                    "esac\nexit 0");
    }
    void containerCommit(const QString &commit) { file_tree::write(_tools + "/commit", commit.toUtf8()); }

    ExpressRun *runWith(const QString &runJson)
    {
        file_tree::write(folder() + "/.nolva/express/run.json", runJson.toUtf8());
        ExpressRun *run = ExpressRun::of(_project);
        run->load();
        return run;
    }
    QList<ExpressComponent> listed(ExpressRun *run) { return run->runnable(); }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        _root = std::make_unique<QTemporaryDir>();
        QDir().mkpath(folder());
        _tools = _root->path() + "/tools";
        QDir().mkpath(_tools);
        scriptDocker();
        _oldPath = docker_stand_in::prependPath(_tools);
        _project = Project{};
        _project.id = "p-3";
        _project.slug = "shop";
        _settings = std::make_unique<TempSettings>(
            // A service that is not there: the demo addresses a start looks up fail at once.
            QVariantMap{{"docker_path", _tools + "/docker"},
                        {"sync_dir_" + _project.id, folder()},
                        {"server_url", "http://127.0.0.1:9"}});
        _git = std::make_unique<git_fixture::IsolatedGit>();
        git_fixture::must(folder(), {"init", "-q", "-b", "main"});
        file_tree::write(folder() + "/.gitignore", ".nolva/\n");
        git_fixture::commitFile(folder(), "Dockerfile", "FROM busybox\n", "app");
        _head = git_fixture::must(folder(), {"rev-parse", "HEAD"}).trimmed();
    }
    void cleanup()
    {
        ExpressRun::setEnvironmentCheck({});
        TestResets::resetAll();
        _git.reset();
        _settings.reset();
        qputenv("PATH", _oldPath);
        _root.reset();
    }

    void confirmedComponentsAreOnlyProbed()
    {
        const int port = freePort();
        containerCommit(_head);
        ExpressRun *run = runWith(QStringLiteral(R"([{"name":"db","kind":"dockerfile","dockerfile":"Dockerfile"},
            {"name":"web","kind":"command","run":"exec '%1' --port %2","port":%2}])")
                                      .arg(httpApp, QString::number(port)));
        awaitTask(run->startAll(), 60000);
        QCOMPARE(run->state("web"), QStringLiteral("running"));
        QCOMPARE(run->commit("web"), _head);
        ChildProcess *web = run->process("web");
        const int builds = int(
            docker_stand_in::toolCalls(_tools, "docker")
                .count(QStringList{"build", "-f", folder() + "/Dockerfile", "-t", "nolva-shop-db:local", folder()}));
        QStringList stages;
        awaitTask(run->prepareAcceptance(listed(run), _head, {}, [&stages](const QString &s) { stages << s; }), 60000);
        QCOMPARE(stages, (QStringList{"Сверяю запущенные компоненты с коммитом…", "Жду готовности компонентов…"}));
        QCOMPARE(run->process("web"), web);
        QCOMPARE(int(docker_stand_in::toolCalls(_tools, "docker")
                         .count(QStringList{"build", "-f", folder() + "/Dockerfile", "-t", "nolva-shop-db:local",
                                            folder()})),
                 builds);
        QCOMPARE(awaitTask(run->verifyStarted(listed(run), _head)),
                 (QMap<QString, QString>{{"db", _head}, {"web", _head}}));

        // The container turns out to be another build's.
        containerCommit("other");
        const QString problem = messageOf([&] { awaitTask(run->verifyStarted(listed(run), _head)); });
        QCOMPARE(problem,
                 QStringLiteral("Контейнер «db» остановлен или принадлежит другой сборке. Повторите финальный "
                                "тест, чтобы Helper проверил запуск снова."));
        awaitTask(run->stopAll());
    }

    // A stale database restarts the app that needs it.
    void staleDatabaseRestartsItsApp()
    {
        const int port = freePort();
        containerCommit(_head);
        ExpressRun *run = runWith(QStringLiteral(R"([{"name":"db","kind":"dockerfile","dockerfile":"Dockerfile"},
            {"name":"web","kind":"command","run":"exec '%1' --port %2","port":%2}])")
                                      .arg(httpApp, QString::number(port)));
        awaitTask(run->startAll(), 60000);
        const qint64 firstPid = run->process("web")->pid();
        containerCommit("stale");
        docker_stand_in::scriptTool(_tools, "docker",
                                    "d=$(dirname \"$0\")\n"
                                    "case \"$1\" in\n"
                                    "  inspect) echo \"true $(cat \"$d/commit\")\" ;;\n"
                                    "  run) cp \"$d/fresh\" \"$d/commit\" ;;\n"
                                    "esac\nexit 0");
        file_tree::write(_tools + "/fresh", _head.toUtf8());
        QStringList stages;
        awaitTask(run->prepareAcceptance(listed(run), _head, {}, [&stages](const QString &s) { stages << s; }), 60000);
        QVERIFY(stages.contains("Запускаю нужные компоненты из проверяемого коммита…"));
        QCOMPARE(run->state("db"), QStringLiteral("running"));
        QCOMPARE(run->state("web"), QStringLiteral("running"));
        QVERIFY(run->process("web")->pid() != firstPid);
        QCOMPARE(awaitTask(run->verifyStarted(listed(run), _head)).size(), 2);
        awaitTask(run->stopAll());
    }

    void twoStacksStopTheTest()
    {
        const QString ps
            = QStringList{"c1", "a-db-1", "a", folder(), folder() + "/compose.yml", "running", "", "db", "h"}.join('\t')
            + "\n"
            + QStringList{"c2", "b-db-1", "b", folder(), folder() + "/compose.yml", "running", "", "db", "h"}.join('\t')
            + "\n";
        file_tree::write(_tools + "/ps", ps.toUtf8());
        ExpressRun *run = runWith(R"([{"name":"db","kind":"compose","compose_file":"compose.yml"}])");
        const QString problem
            = messageOf([&] { awaitTask(run->prepareAcceptance(listed(run), _head, {}, {}), 60000); });
        QCOMPARE(problem,
                 QStringLiteral("Для «db» работают несколько стеков. Остановите лишние в Docker и повторите тест."));
    }

    void deviceCancelled()
    {
        docker_stand_in::scriptTool(_tools, "adb",
                                    "printf 'List of devices attached\\nemulator-5554 device model:a\\n"
                                    "R58M123ABCD device model:b\\n'");
        ExpressRun *run = runWith(R"([{"name":"app","kind":"android","run":"./gradlew installDebug"}])");
        QStringList asked;
        const QString problem = messageOf([&] {
            awaitTask(run->prepareAcceptance(
                          listed(run), _head,
                          [&asked](QString name, QList<RunDevice> devices) -> QCoro::Task<std::optional<QString>> {
                              asked << name + ":" + QString::number(devices.size());
                              co_return std::nullopt;
                          },
                          {}),
                      60000);
        });
        QCOMPARE(problem, QStringLiteral("Выбор устройства отменён. Можно повторить приёмку."));
        QCOMPARE(asked, QStringList{"app:2"});
    }

    void readinessWaitEndsAfter300s()
    {
        // The clock runs far faster than the tools: no environment check here.
        ExpressRun::setEnvironmentCheck([](QString, bool) -> QCoro::Task<void> { co_return; });
        ManualClock clock;
        ExpressRun *run = runWith(R"([{"name":"app","kind":"android","device":"emulator-5554",
                                       "run":"echo building; exec sleep 900"}])");
        const auto before = clock.steady();
        QString problem;
        try {
            // The clock waits while a tool runs (git, probes): only the app's sleep may go on meanwhile.
            awaitTickingWhen(
                run->prepareAcceptance(listed(run), _head, {}, {}), clock, std::chrono::seconds(5),
                [] { return !process_probe::otherChildRuns({QStringLiteral("sleep")}); }, 60000);
        } catch (const StateError &error) {
            problem = error.message();
        }
        QCOMPARE(problem,
                 QStringLiteral("Не дождались готовности «app». building\nПроверьте состояние и журнал в блоке "
                                "локального запуска, затем повторите финальный тест."));
        QVERIFY(clock.steady() - before >= ExpressRun::readinessWait);
        QCOMPARE(run->state("app"), QStringLiteral("starting"));
        awaitTask(run->stopAll());
    }

    void emptyAndBusy()
    {
        ExpressRun *run = runWith("[]");
        QCOMPARE(messageOf([&] { awaitTask(run->prepareAcceptance({}, _head, {}, {})); }),
                 QStringLiteral("В рецепте нет запускаемых компонентов."));
        QCOMPARE(messageOf([&] { awaitTask(run->verifyStarted({}, _head)); }),
                 QStringLiteral("В рецепте нет запускаемых компонентов."));
    }
};

QTEST_GUILESS_MAIN(TestExpressAcceptance)
#include "tst_express_acceptance.moc"
