// The move of a legacy .express folder into .nolva/express and the ignore
// rules that keep the express folder in git, on real repositories: nothing
// to do, a missing .gitignore, a folder outside git, a tracked folder moved
// with git, two copies of a file (identical ones go, differing ones stay as
// ".old"), a rebase in progress, and the build's shared preparation with
// the reasons that hold it back.
#include "core/app_settings.h"
#include "core/shell_env.h"
#include "core/test_resets.h"
#include "services/express_build/express_build.h"
#include "services/express_common/express_paths.h"
#include "support/await.h"
#include "support/express_agent_stand_in.h"
#include "support/express_build_probe.h"
#include "support/express_stand_in.h"
#include "support/git_fixture.h"
#include "support/test_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using ExpressStandIn::shop;
using ExpressStandIn::writeFile;

// The marker "<missing>" tells an absent file from an empty one, which lets a comparison also
// state that a file must not exist.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The order matters, as the last matching rule wins in git. The star excludes the contents and not
// the directory itself; git could not bring back a folder whose parent is excluded.
const QByteArray kRules = ".nolva/*\n!.nolva/express/\n";

} // namespace

// pending() tells whether there is work to do. prepare() does it and returns an empty string, or
// the reason why it was held back.
class TestExpressPrepare : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<git_fixture::IsolatedGit> _git;

    QString folder() const { return _dir.path() + QStringLiteral("/shop"); }
    // The ignore rules of this clone alone. Git does not commit this file, so the same rules also
    // have to stand in .gitignore for other clones.
    QString exclude() const { return folder() + QStringLiteral("/.git/info/exclude"); }
    int commits() const { return git_fixture::must(folder(), {"rev-list", "--count", "HEAD"}).toInt(); }
    bool pending() const { return awaitTask(ExpressPaths::pending(folder())); }
    QString prepare() const { return awaitTask(ExpressPaths::prepare(folder(), QStringLiteral("anna@example.com"))); }

    // Called by the tests that need it and not by init(), because some of them need a folder
    // outside git.
    void repository()
    {
        QVERIFY(QDir().mkpath(folder()));
        git_fixture::must(folder(), {"init", "-q", "-b", "main"});
        git_fixture::commitFile(folder(), "README.md", "магазин\n", "Начало");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        awaitTask(ShellEnv::path());
    }

    void init()
    {
        _git = std::make_unique<git_fixture::IsolatedGit>();
        // Only removes the folder. Each test builds its own starting state, so forgetting to
        // create the folder shows up at once.
        QDir(folder()).removeRecursively();
    }

    void cleanup() { _git.reset(); }

    void aReadyFolderIsLeftAlone()
    {
        repository();
        // The rules stand both in the committed .gitignore and in the local exclude file. With no
        // legacy folder either, nothing is left to prepare.
        writeFile(folder() + "/.gitignore", kRules);
        git_fixture::commitAll(folder(), "Правила");
        writeFile(exclude(), kRules);
        QVERIFY(!pending());
        QCOMPARE(prepare(), QString());
        // The start and the rules; prepare() added no commit of its own.
        QCOMPARE(commits(), 2);
    }

    void aMissingIgnoreFileIsMadeAndCommittedAlone()
    {
        repository();
        writeFile(folder() + "/work.txt", "в работе\n");
        git_fixture::must(folder(), {"add", "work.txt"});
        QVERIFY(pending());
        QCOMPARE(prepare(), QString());
        QCOMPARE(readFile(folder() + "/.gitignore"), kRules);
        // Compared by its end, as "git init" may fill this file with template comments, and what
        // was there has to stay.
        QVERIFY(readFile(exclude()).endsWith(kRules));
        QCOMPARE(git_fixture::must(folder(), {"log", "-1", "--format=%s|%an"}),
                 QStringLiteral(".gitignore: папка экспресса .nolva/express — в git|Nolva Helper"));
        // A plain commit of the index would list work.txt here as well.
        QCOMPARE(git_fixture::must(folder(), {"show", "--name-only", "--format=", "HEAD"}),
                 QStringLiteral(".gitignore"));
        // The user's staged file stays staged and out of the commit.
        QVERIFY(git_fixture::must(folder(), {"status", "--porcelain"}).contains("A  work.txt"));
        QVERIFY(!pending());
    }

    void outsideGitTheFolderMovesOnDisk()
    {
        QVERIFY(QDir().mkpath(folder()));
        // There is no repository here, so the move is a matter of files alone.
        writeFile(folder() + "/.express/PLAN.md", "план");
        QVERIFY(pending());
        QCOMPARE(prepare(), QString());
        QVERIFY(!QFileInfo::exists(folder() + "/.express"));
        QCOMPARE(readFile(folder() + "/.nolva/express/PLAN.md"), QByteArray("план"));
        // Preparation must not turn an ordinary folder into a repository.
        QVERIFY(!QFileInfo::exists(folder() + "/.git"));
        QVERIFY(!pending());
    }

    void aTrackedFolderMovesWithGit()
    {
        repository();
        // This text names the old folder twice, so a move that left the contents alone would send
        // the reader to paths that are gone.
        writeFile(folder() + "/.express/BUILD.md", "Читай .express/PLAN.md и пиши в .express/status.json\n");
        writeFile(folder() + "/.express/PLAN.md", "план\n");
        git_fixture::commitAll(folder(), "Экспресс");
        QVERIFY(pending());
        QCOMPARE(prepare(), QString());
        QCOMPARE(git_fixture::must(folder(), {"log", "-1", "--format=%s"}),
                 QStringLiteral("Служебная папка экспресса: .express → .nolva/express"));
        // -M makes git report renames. R100 means that the plan arrived with its contents
        // unchanged and keeps its history; BUILD.md is not held to this, as its text changes.
        const QString moved = git_fixture::must(folder(), {"show", "-M", "--name-status", "--format=", "HEAD"});
        QVERIFY2(moved.contains("R100\t.express/PLAN.md\t.nolva/express/PLAN.md"), qPrintable(moved));
        QCOMPARE(readFile(folder() + "/.nolva/express/BUILD.md"),
                 QByteArray("Читай .nolva/express/PLAN.md и пиши в .nolva/express/status.json\n"));
        QVERIFY(!QFileInfo::exists(folder() + "/.express"));
        // Limited to the two folders. Empty output means that the deletion, the addition and the
        // rewritten text all went into commits.
        QCOMPARE(git_fixture::must(folder(), {"status", "--porcelain", "--", ".nolva", ".express"}), QString());
        QVERIFY(!pending());
    }

    void twoCopiesOfAFile_data()
    {
        QTest::addColumn<QByteArray>("legacy");
        QTest::addColumn<bool>("keptAsOld");
        QTest::newRow("identical: the legacy copy goes") << QByteArray("{\"state\":\"building\"}") << false;
        QTest::newRow("differing: kept beside it") << QByteArray("{\"state\":\"done\"}") << true;
    }

    void twoCopiesOfAFile()
    {
        QFETCH(QByteArray, legacy);
        QFETCH(bool, keptAsOld);
        repository();
        const QByteArray current = "{\"state\":\"building\"}";
        writeFile(folder() + "/.express/status.json", legacy);
        // Exists in the legacy folder only, and in a subfolder, so it has to move normally
        // whatever happens to status.json.
        writeFile(folder() + "/.express/notes/a.md", "заметка");
        writeFile(folder() + "/.nolva/express/status.json", current);
        QCOMPARE(prepare(), QString());
        QVERIFY(!QFileInfo::exists(folder() + "/.express"));
        // The copy in the new folder is the one in use and keeps its contents in both rows.
        QCOMPARE(readFile(folder() + "/.nolva/express/status.json"), current);
        QCOMPARE(readFile(folder() + "/.nolva/express/notes/a.md"), QByteArray("заметка"));
        // A differing legacy copy is set aside under ".old" so that nothing is lost. An identical
        // one would add nothing and leaves no file.
        QCOMPARE(readFile(folder() + "/.nolva/express/status.json.old"), keptAsOld ? legacy : QByteArray("<missing>"));
    }

    void aSecondDifferingCopyTakesTheNextOldName()
    {
        QVERIFY(QDir().mkpath(folder()));
        writeFile(folder() + "/.nolva/express/status.json", "1");
        writeFile(folder() + "/.nolva/express/status.json.old", "2");
        writeFile(folder() + "/.express/status.json", "3");
        // The move is called directly, without git or ignore rules around it. With status.json and
        // status.json.old both taken, the third text has to go to ".old2" and overwrite neither.
        ExpressPaths::_move(folder() + "/.express", folder() + "/.nolva/express");
        QCOMPARE(readFile(folder() + "/.nolva/express/status.json"), QByteArray("1"));
        QCOMPARE(readFile(folder() + "/.nolva/express/status.json.old"), QByteArray("2"));
        QCOMPARE(readFile(folder() + "/.nolva/express/status.json.old2"), QByteArray("3"));
    }

    void aRebaseHoldsEverythingBack()
    {
        repository();
        writeFile(folder() + "/.express/PLAN.md", "план\n");
        git_fixture::commitAll(folder(), "Экспресс");
        // Git keeps the state of a rebase in this directory, so its mere presence looks like one
        // in progress and no real rebase is needed.
        QVERIFY(QDir().mkpath(folder() + "/.git/rebase-merge"));
        // Remembered because the hold must cover the ignore rules as well: neither the exclude
        // file nor .gitignore may be touched.
        const QByteArray excludeBefore = readFile(exclude());
        QCOMPARE(prepare(),
                 QStringLiteral("в папке идёт слияние или перенос коммитов — служебная папка экспресса "
                                "переедет, когда он закончится"));
        QVERIFY(QFileInfo::exists(folder() + "/.express/PLAN.md"));
        QVERIFY(!QFileInfo::exists(folder() + "/.gitignore"));
        QCOMPARE(readFile(exclude()), excludeBefore);
        QCOMPARE(commits(), 2);
    }

    void theBuildWaitsForWorkingAgents()
    {
        TestResets::resetAll();
        // Local to the test, and created after the reset and before the build is used, so the
        // build works with these values.
        TempSettings settings(QVariantMap{{"user_email", "anna@example.com"}});
        repository();
        awaitTask(AppSettings::instance()->setSyncDir(QStringLiteral("p1"), folder()));
        ExpressBuild *build = ExpressBuild::of(shop());
        ScriptedExpressAgent agent(folder());
        agent.installAsMain();
        // Written but not committed, which decides the last commit expected at the end.
        writeFile(folder() + "/.express/PLAN.md", "план\n");

        ExpressBuildProbe::running(*build) = true;
        QCOMPARE(awaitTask(build->prepareFolder()), QStringLiteral("идёт сборка экспресса"));
        // Cleared again so that the next refusal can come from the busy agent alone.
        ExpressBuildProbe::running(*build) = false;
        agent.isBusy = true;
        QCOMPARE(awaitTask(build->prepareFolder()),
                 QStringLiteral("в чате с ИИ или у помощника сборки работает агент"));
        // Two refused calls must have left the legacy folder in place.
        QVERIFY(QFileInfo::exists(folder() + "/.express/PLAN.md"));
        agent.isBusy = false;

        // Two callers share one preparation.
        auto first = build->prepareFolder();
        auto second = build->prepareFolder();
        QCOMPARE(awaitTask(std::move(first)), QString());
        QCOMPARE(awaitTask(std::move(second)), QString());
        // The mark of a running preparation must be gone, or later calls would take it as still
        // open.
        QVERIFY(!build->launcher().preparingFolder());
        QCOMPARE(readFile(folder() + "/.nolva/express/PLAN.md"), QByteArray("план\n"));
        // The legacy folder was never tracked, so there is no rename to commit, and the ignore
        // rules make the last commit.
        QCOMPARE(git_fixture::must(folder(), {"log", "-1", "--format=%s"}),
                 QStringLiteral(".gitignore: папка экспресса .nolva/express — в git"));
        // Runs while the scripted agent and the settings still exist, before they go out of scope
        // at the end of the test.
        ExpressBuild::resetForTests();
    }
};

QTEST_MAIN(TestExpressPrepare)
#include "tst_express_prepare.moc"
