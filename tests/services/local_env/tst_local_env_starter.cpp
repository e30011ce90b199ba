// The starter Dockerfile of a component: the service puts it into the
// repository, the files come from the origin's default branch into the
// project folder (a real clone of a bare origin behind the git host
// stand-in); when the repository already has a Dockerfile only that file is
// taken.
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

#include "core/test_resets.h"
#include "core/workplace_check.h"
#include "services/local_env/local_env_state.h"
#include "support/await.h"
#include "support/docker_stand_in.h"
#include "support/file_tree.h"
#include "support/spin.h"
#include "support/sync_stand.h"

#include <memory>

class TestLocalEnvStarter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { TestResets::resetAll(); }

    void theStarterComesFromTheOrigin_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("ownIgnore");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QByteArray>("dockerfile");
        QTest::addColumn<QByteArray>("ignore");
        const QString made = QStringLiteral("Заготовка Dockerfile (node-20) — в репозитории и в папке: web/Dockerfile. "
                                            "Поправьте под проект и соберите.");
        QTest::newRow("made") << 200 << QByteArray() << made << QString() << QByteArray("# nolva-starter: node-20\n")
                              << QByteArray("node_modules\n");
        QTest::newRow("own .dockerignore kept") << 200 << QByteArray("mine\n") << made << QString()
                                                << QByteArray("# nolva-starter: node-20\n") << QByteArray("mine\n");
        QTest::newRow("already in the repository")
            << 409 << QByteArray() << QStringLiteral("Dockerfile уже был в репозитории — взял его в папку") << QString()
            << QByteArray("# nolva-starter: node-20\n") << QByteArray();
        QTest::newRow("refused") << 500 << QByteArray() << QString() << QStringLiteral("генератор недоступен")
                                 << QByteArray() << QByteArray();
    }
    void theStarterComesFromTheOrigin()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, ownIgnore);
        QFETCH(QString, notice);
        QFETCH(QString, error);
        QFETCH(QByteArray, dockerfile);
        QFETCH(QByteArray, ignore);

        SyncStand stand;
        stand.seed({{QStringLiteral("README.md"), "shop\n"}});
        const QString folder = stand.path(QStringLiteral("p"));
        stand.sync(folder);
        stand.bindFolder(folder);
        QTemporaryDir tools;
        awaitTask(stand.settings->settings()->setDockerPath(docker_stand_in::scriptedDocker(tools.path())));
        DockerCliConfig cli;
        cli.install();
        WorkplaceChecks::Provider provider;
        provider.check = [](Project, QString) -> QCoro::Task<QList<WorkplaceCheck>> { co_return {}; };
        WorkplaceChecks::setProvider(provider);
        const QJsonObject web{{"name", "web"}, {"source", "build"}, {"path", "web/"}};
        stand.service.answer("GET", "/api/projects/p1/dev-environment", 200,
                             QJsonObject{{"components", QJsonArray{web}}});
        if (!ownIgnore.isEmpty())
            file_tree::write(folder + "/web/.dockerignore", ownIgnore);
        // The service has put the starter into the repository (or had one).
        if (status != 500)
            stand.seed({{QStringLiteral("web/Dockerfile"), "# nolva-starter: node-20\n"},
                        {QStringLiteral("web/.dockerignore"), "node_modules\n"}},
                       QStringLiteral("starter"));
        const QString path = "/api/projects/p1/components/web/dockerfile";
        if (status == 200)
            stand.service.answer("POST", path, 200, QJsonObject{{"label", "node-20"}, {"path", "web/Dockerfile"}});
        else if (status == 409)
            stand.service.answer("POST", path, 409,
                                 QJsonObject{{"detail", "Dockerfile уже есть"}, {"code", "DOCKERFILE_EXISTS"}});
        else
            stand.service.answer("POST", path, 500, QJsonObject{{"detail", "генератор недоступен"}});

        LocalEnvState state(stand.project);
        bool asked = false;
        LocalEnvState::Hooks hooks;
        hooks.askStarter = [&asked](MissingDockerfile) -> QCoro::Task<bool> {
            asked = true;
            co_return true;
        };
        state.setHooks(hooks);
        state.open();
        QVERIFY(spinUntil([&state] { return state.loaded(); }, 20000));
        awaitTask(state.noDockerfile(web), 60000);
        QVERIFY(asked);
        QCOMPARE(state.error(), error);
        QCOMPARE(state.notice(), notice);
        QVERIFY(state.busy().isEmpty());
        QCOMPARE(QFileInfo::exists(folder + "/web/Dockerfile"), !dockerfile.isEmpty());
        if (!dockerfile.isEmpty())
            QCOMPARE(file_tree::read(folder + "/web/Dockerfile"), dockerfile);
        QCOMPARE(QFileInfo::exists(folder + "/web/.dockerignore"), !ignore.isEmpty());
        if (!ignore.isEmpty())
            QCOMPARE(file_tree::read(folder + "/web/.dockerignore"), ignore);
        if (status == 200)
            QCOMPARE(state.env().starterOf(web), QStringLiteral("node-20"));
    }
};

QTEST_GUILESS_MAIN(TestLocalEnvStarter)
#include "tst_local_env_starter.moc"
