// test-kind: end-to-end
// The final local test of a build commit over real git with a bare origin
// and real processes: a clean folder at the commit is checked in place, a
// folder with the user's change in a separate copy (the change untouched);
// a changed recipe, commit or attempt stores nothing; the scenario of a
// commit and its refusals; the version tag only on the commit accepted on
// this machine for this revision, pushed to the origin.
#include "core/app_settings.h"
#include "core/async.h"
#include "core/shell_env.h"
#include "core/state_error.h"
#include "core/test_resets.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_delivery.h"
#include "services/local_runs/express_run.h"
#include "services/local_runs/version_runs.h"
#include "support/await.h"
#include "support/express_build_probe.h"
#include "support/file_tree.h"
#include "support/free_port.h"
#include "support/git_fixture.h"
#include "support/test_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

Project shop()
{
    Project p;
    p.id = QStringLiteral("p1");
    p.name = QStringLiteral("Магазин");
    p.slug = QStringLiteral("shop");
    return p;
}

const QString httpApp = QStringLiteral(NOLVA_TEST_BIN_DIR "/http-app");

template<typename T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        awaitTask(std::move(task), 120000);
    } catch (const StateError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

class TestExpressFinalCheck : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<git_fixture::IsolatedGit> _git;
    ExpressBuild *_build = nullptr;
    int _port = 0;

    QString folder() const { return _root->path() + QStringLiteral("/shop"); }
    QString origin() const { return _root->path() + QStringLiteral("/origin.git"); }
    ExpressDelivery delivery() const { return ExpressDelivery(folder(), 3); }
    QString head() const { return git_fixture::must(folder(), {"rev-parse", "HEAD"}).trimmed(); }

    // A run.json with one runnable component (or only a library) and a
    // plain-command scenario, committed and pushed.
    QString commitRecipe(const QString &command, bool isolated = false, bool libraryOnly = false,
                         const QString &path = QStringLiteral(".nolva/express/run.json"))
    {
        const QJsonArray components = libraryOnly
            ? QJsonArray{QJsonObject{{"name", "core"}, {"kind", "library"}}}
            : QJsonArray{QJsonObject{{"name", "web"},
                                     {"kind", "command"},
                                     {"run", QStringLiteral("exec '%1' --port %2").arg(httpApp).arg(_port)},
                                     {"port", _port}}};
        QJsonObject acceptance{{"scenario", "Каталог открывается"},
                               {"commands", QJsonArray{QJsonArray{"sh", "-c", command}}}};
        if (isolated)
            acceptance.insert("mode", "isolated");
        const QJsonObject recipe{{"components", components}, {"acceptance", acceptance}};
        git_fixture::commitFile(folder(), path, QJsonDocument(recipe).toJson(), "Рецепт");
        git_fixture::must(folder(), {"push", "-q", "origin", "HEAD:local"});
        return head();
    }
    QJsonObject receipt() const { return delivery().state(); }
    QStringList copies() const
    {
        return QDir(VersionRuns::root(folder())).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        TestResets::resetAll();
        awaitTask(ShellEnv::path());
        _root = std::make_unique<QTemporaryDir>();
        _settings = std::make_unique<TempSettings>(QVariantMap{{"user_id", "u1"}, {"user_email", "anna@example.com"}});
        _git = std::make_unique<git_fixture::IsolatedGit>();
        git_fixture::must(_root->path(), {"init", "-q", "--bare", "-b", "local", origin()});
        git_fixture::must(_root->path(), {"clone", "-q", origin(), folder()});
        git_fixture::must(folder(), {"checkout", "-q", "-b", "local"});
        git_fixture::commitFile(folder(), ".gitignore", ".nolva/*\n!.nolva/express/\n", "Начало");
        git_fixture::commitFile(folder(), "README.md", "магазин\n", "Описание");
        awaitTask(AppSettings::instance()->setSyncDir(QStringLiteral("p1"), folder()));
        _port = freePort();
        _build = ExpressBuild::of(shop());
        ExpressBuildProbe::number(*_build) = 3;
        delivery().update({{"phase", "building"},
                           {"revision", "rev-1"},
                           {"attempt_id", "att-1"},
                           {"device_id", AppSettings::instance()->deviceId()}});
    }

    void cleanup()
    {
        for (ExpressRun *run : ExpressRun::all())
            awaitTask(run->stopAll(), 60000);
        TestResets::resetAll();
        _git.reset();
        _settings.reset();
        _root.reset();
    }

    void cleanFolderIsCheckedInPlaceAndTagged()
    {
        const QString commit = commitRecipe(QStringLiteral("test -f .nolva/express/run.json"));
        const LocalAcceptance recipe = awaitTask(_build->acceptanceRecipe(commit), 60000);
        QCOMPARE(recipe.scenario(), QStringLiteral("Каталог открывается"));
        QStringList phases;
        const QJsonObject result = awaitTask(
            _build->verifyLocal(recipe, {}, commit, {}, false, [&phases](const QString &p) { phases << p; }), 120000);
        QCOMPARE(phases, (QStringList{"environment", "scenario", "environment", "commit"}));
        QCOMPARE(result.value("commit_sha").toString(), commit);
        QCOMPARE(result.value("components").toObject(), (QJsonObject{{"web", commit}}));
        QCOMPARE(result.value("machine_id").toString(), AppSettings::instance()->deviceId());
        QCOMPARE(result.value("revision").toString(), QStringLiteral("rev-1"));
        QVERIFY(!result.contains("mode"));
        QCOMPARE(receipt().value("acceptance").toObject(), result);
        QVERIFY(receipt().value("acceptance_dir").isNull());
        QVERIFY(copies().isEmpty());

        const ExpressBuild::VersionTag tag = awaitTask(_build->tagVersion(3), 60000);
        QCOMPARE(tag.tag, QStringLiteral("express-v3"));
        QCOMPARE(tag.sha, commit);
        QCOMPARE(git_fixture::must(origin(), {"rev-parse", "refs/tags/express-v3^{commit}"}).trimmed(), commit);
    }

    void userChangeIsCheckedInACopyAndLeftUntouched()
    {
        const QString commit = commitRecipe(QStringLiteral("test -f .nolva/express/run.json && test ! -f draft.txt"));
        file_tree::write(folder() + "/README.md", "мой черновик\n");
        file_tree::write(folder() + "/draft.txt", "ещё не готово\n");
        const LocalAcceptance recipe = awaitTask(_build->acceptanceRecipe(commit), 60000);
        QStringList stages;
        const QJsonObject result = awaitTask(
            _build->verifyLocal(recipe, {}, commit, {}, false, {}, [&stages](const QString &s) { stages << s; }),
            120000);
        QVERIFY(stages.contains(QStringLiteral("Готовлю отдельную копию коммита сборки…")));
        const QString copy = receipt().value("acceptance_dir").toString();
        QVERIFY(copy.startsWith(VersionRuns::root(folder()) + QStringLiteral("/acceptance-v3-")));
        QCOMPARE(result.value("commit_sha").toString(), commit);
        QCOMPARE(git_fixture::must(copy, {"rev-parse", "HEAD"}).trimmed(), commit);
        // The user's change is where it was.
        QCOMPARE(file_tree::read(folder() + "/README.md"), QByteArray("мой черновик\n"));
        QVERIFY(QFileInfo::exists(folder() + "/draft.txt"));
        // The copy's run was stopped and forgotten.
        for (ExpressRun *run : ExpressRun::all())
            QVERIFY(!run->running());
        // The tag step checks the copy, not the changed folder.
        const ExpressBuild::VersionTag tag = awaitTask(_build->tagVersion(3, QStringLiteral("rev-1")), 60000);
        QCOMPARE(tag.sha, commit);
    }

    // The build goes while the scenario runs in the copy; the scenario then
    // fails. The check ends without touching the build on its way out
    // (stopping the copy's run and forgetting it read the deleted build).
    void buildDeletedWhileTheScenarioRunsEndsTheCheck()
    {
        const QString started = _root->path() + QStringLiteral("/scenario-started");
        const QString gate = _root->path() + QStringLiteral("/scenario-gate");
        const QString commit = commitRecipe(
            QStringLiteral("touch '%1'; while [ ! -e '%2' ]; do sleep 0.05; done; exit 3").arg(started, gate));
        file_tree::write(folder() + "/draft.txt", "ещё не готово\n");
        const LocalAcceptance recipe = awaitTask(_build->acceptanceRecipe(commit), 60000);
        auto checking = _build->verifyLocal(recipe, {}, commit);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(started), 120000);
        ExpressBuild::resetForTests();
        _build = nullptr;
        file_tree::write(gate, "");
        QCOMPARE(failureOf(std::move(checking)), QString::fromUtf8(ContextGone().what()));
    }

    void isolatedScenarioStartsNothing()
    {
        const QString commit = commitRecipe(QStringLiteral("test -f .nolva/express/run.json"), true);
        const LocalAcceptance recipe = awaitTask(_build->acceptanceRecipe(commit), 60000);
        QVERIFY(recipe.isolated());
        const QJsonObject result = awaitTask(_build->verifyLocal(recipe, {}, commit, {}, true), 120000);
        QCOMPARE(result.value("mode").toString(), QStringLiteral("isolated"));
        QCOMPARE(result.value("components").toObject(), (QJsonObject{{"web", commit}}));
        QVERIFY(receipt().value("acceptance_dir").isString());
        for (ExpressRun *run : ExpressRun::all())
            QVERIFY(!run->running());
    }

    void changesDuringTheCheckStoreNothing_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("message");
        QTest::newRow("a new attempt installed")
            << QStringLiteral("sed -i 's/att-1/att-2/' .nolva/helper/express/v3/receipt.json")
            << QStringLiteral("Во время проверки изменился исполнитель или редакция. Повторите проверку.");
        QTest::newRow("a new commit") << QStringLiteral(
            "git -c user.name=a -c user.email=a@example.com commit -q --allow-empty -m x")
                                      << QStringLiteral("Коммит изменился во время проверки.");
        QTest::newRow("a failing scenario") << QStringLiteral("exit 3") << QString();
    }

    void changesDuringTheCheckStoreNothing()
    {
        QFETCH(QString, command);
        QFETCH(QString, message);
        const QString commit = commitRecipe(command);
        // An earlier result is cleared at the start.
        delivery().update({{"acceptance", QJsonObject{{"commit_sha", commit}}}});
        const LocalAcceptance recipe = awaitTask(_build->acceptanceRecipe(commit), 60000);
        const QString failure = failureOf(_build->verifyLocal(recipe, {}, commit));
        if (message.isEmpty())
            QVERIFY2(failure.contains(QStringLiteral("завершилась с кодом 3")), qPrintable(failure));
        else
            QCOMPARE(failure, message);
        QVERIFY(receipt().value("acceptance").isNull());
        QVERIFY(receipt().value("acceptance_dir").isNull());
        QCOMPARE(failureOf(_build->tagVersion(3)),
                 QStringLiteral("Локальная проверка текущего коммита ещё не пройдена."));
    }

    void changedRecipeIsRefused()
    {
        const QString commit = commitRecipe(QStringLiteral("true"));
        const LocalAcceptance shown
            = LocalAcceptance::fromRecipe(R"({"acceptance":{"scenario":"Другой","commands":[["sh","-c","true"]]}})");
        QCOMPARE(failureOf(_build->verifyLocal(shown, {}, commit)),
                 QStringLiteral("Рецепт изменился. Откройте текущий сценарий и проверьте его команды."));
        QVERIFY(receipt().value("acceptance").isNull());
        const LocalAcceptance otherCommands = LocalAcceptance::fromRecipe(
            R"({"acceptance":{"scenario":"Каталог открывается","commands":[["false"]]}})");
        QCOMPARE(failureOf(_build->verifyLocal(otherCommands, {}, commit)),
                 QStringLiteral("Рецепт изменился. Откройте текущий сценарий и проверьте его команды."));
    }

    void libraryOnlyRecipeLeavesNoCopy()
    {
        const QString commit = commitRecipe(QStringLiteral("true"), true, true);
        const LocalAcceptance recipe = awaitTask(_build->acceptanceRecipe(commit), 60000);
        QCOMPARE(failureOf(_build->verifyLocal(recipe, {}, commit, {}, true)),
                 QStringLiteral("В рецепте нет запускаемых компонентов."));
        QVERIFY(copies().isEmpty());
        QVERIFY(receipt().value("acceptance_dir").isNull());
    }

    void recipeOfACommit_data()
    {
        QTest::addColumn<QString>("commit");
        QTest::addColumn<QString>("message");
        const QString bad = QStringLiteral("У готовой сборки нет действительного SHA. Обновите состояние Экспресса.");
        QTest::newRow("upper case") << "UPPER" << bad;
        QTest::newRow("short") << "abc1234" << bad;
        QTest::newRow("no run.json") << "head"
                                     << QStringLiteral("Коммит сборки или его run.json не найден. "
                                                       "Синхронизируйте папку проекта в «Файлах» и "
                                                       "повторите финальный тест.");
        QTest::newRow("legacy folder") << "legacy" << QString();
    }

    void recipeOfACommit()
    {
        QFETCH(QString, commit);
        QFETCH(QString, message);
        if (commit == "UPPER")
            commit = head().toUpper();
        else if (commit == "head")
            commit = head();
        else if (commit == "legacy")
            commit = commitRecipe(QStringLiteral("true"), false, false, QStringLiteral(".express/run.json"));
        const QString failure = failureOf(_build->acceptanceRecipe(commit));
        QCOMPARE(failure, message);
    }

    void tagRefusals_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::newRow("another machine") << "machine_id"
                                         << "другая-машина";
        QTest::newRow("another revision") << "revision"
                                          << "rev-0";
        QTest::newRow("another commit") << "commit_sha" << QString(40, u'a');
        QTest::newRow("accepted as expected") << QString() << QString();
    }

    void tagRefusals()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        const QString commit = head();
        QJsonObject accepted{
            {"commit_sha", commit}, {"revision", "rev-1"}, {"machine_id", AppSettings::instance()->deviceId()}};
        if (!field.isEmpty())
            accepted.insert(field, value);
        delivery().update({{"acceptance", accepted}, {"acceptance_dir", QJsonValue::Null}});
        QCOMPARE(failureOf(_build->tagVersion(4)),
                 QStringLiteral("Активная версия изменилась. Откройте текущий выпуск и повторите проверку."));
        if (field.isEmpty()) {
            QCOMPARE(awaitTask(_build->tagVersion(3), 60000).sha, commit);
            return;
        }
        QCOMPARE(failureOf(_build->tagVersion(3)),
                 QStringLiteral("Локальная проверка текущего коммита ещё не пройдена."));
        QVERIFY(git_fixture::git(origin(), {"rev-parse", "--verify", "-q", "refs/tags/express-v3"}).text().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestExpressFinalCheck)
#include "tst_express_final_check.moc"
