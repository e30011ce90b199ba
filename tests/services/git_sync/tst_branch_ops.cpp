// Branch operations over real repositories: switching, pulling a branch
// (conflicts returned, no merge left), local state, the quick change test
// and taking files from the default branch.
#include "services/git_sync/git_runner.h"
#include "services/git_sync/git_sync.h"
#include "support/await.h"
#include "support/file_tree.h"
#include "support/git_fixture.h"
#include "support/sync_stand.h"

#include <QTest>

using namespace git_fixture;

namespace {

// Asks git directly and not GitSync, so the result is checked by other means than the code under
// test. On a detached HEAD git answers "HEAD" here.
QString branchOf(const QString &folder)
{
    return must(folder, {QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD")});
}

// Returns the message of a GitSyncException, or an empty string when the task succeeds, so a test
// that expects a failure also notices a success. Other exceptions pass through.
template<typename T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        awaitTask(std::move(task), 60000);
    } catch (const GitSyncException &error) {
        return error.message();
    }
    return {};
}

} // namespace

// Each test builds its own repositories in temporary folders. The usual course is to seed the
// remote, let the first sync set up the working folder, call one GitSync operation and then look
// at the result with plain git commands.
class TestBranchOps : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void switching();
    void hostileBranch();
    void pullWithConflict();
    void pullMainMerges();
    void localState();
    void changeTest();
    void takeFromMain();
    void ignoredFilesKept_data();
    void ignoredFilesKept();
    void commitWork();
};

void TestBranchOps::switching()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("a.txt"), "1\n"}});
    // Made straight in the bare repository before the first sync, so the folder knows the branch
    // just as origin/feature/remote and has no local one yet.
    must(stand.bare(), {QStringLiteral("branch"), QStringLiteral("feature/remote"), QStringLiteral("main")});
    const QString folder = stand.path(QStringLiteral("p"));
    stand.sync(folder);
    // Left uncommitted on purpose: the switch has to put it away first, and the log of main below
    // shows where it went.
    file_tree::write(folder + QStringLiteral("/work.txt"), "w\n");
    awaitTask(GitSync::switchBranch(folder, QStringLiteral("feature/remote")), 60000);
    QCOMPARE(branchOf(folder), QStringLiteral("feature/remote"));
    // A branch taken from origin must also follow it, or later pulls and pushes would not know
    // where to go.
    QCOMPARE(must(folder, {QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("@{u}")}),
             QStringLiteral("origin/feature/remote"));
    // The work was committed on main before the switch.
    QVERIFY(must(folder, {QStringLiteral("log"), QStringLiteral("main"), QStringLiteral("--format=%s")})
                .contains(QStringLiteral("Работа над проектом")));
    const QString here = must(folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    // Neither the folder nor origin has this name, so the branch is created at the current commit
    // and HEAD does not move.
    awaitTask(GitSync::switchBranch(folder, QStringLiteral("brand-new")), 60000);
    QCOMPARE(branchOf(folder), QStringLiteral("brand-new"));
    QCOMPARE(must(folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}), here);
    QCOMPARE(awaitTask(GitSync::currentBranch(folder)), QStringLiteral("brand-new"));
    must(folder, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("--detach")});
    // An empty name stands for "on no branch", and the same answer is given for a folder that is
    // no repository; neither case throws.
    QCOMPARE(awaitTask(GitSync::currentBranch(folder)), QString());
    QTemporaryDir empty;
    QCOMPARE(awaitTask(GitSync::currentBranch(empty.path())), QString());
}

void TestBranchOps::hostileBranch()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("a.txt"), "1\n"}});
    const QString folder = stand.path(QStringLiteral("p"));
    stand.sync(folder);
    GitRecord record;
    // Set after the first sync, which needs the real work done. From here on the recorder notes
    // the commands that GitRunner starts.
    GitRunner::setCandidatesForTests({recorderPath()});
    // Git would read the first two as options; the other two hold characters that a branch name
    // may not contain.
    for (const QString &bad :
         {QStringLiteral("-f"), QStringLiteral("--orphan=x"), QStringLiteral("a\nb"), QStringLiteral("a b")}) {
        // Cleared for each name, so a command can be traced to the name that caused it.
        record.clear();
        QCOMPARE(failureOf(GitSync::switchBranch(folder, bad)), GitSync::badBranchMessage(bad));
        QCOMPARE(failureOf(GitSync::pullBranch(folder, bad)), GitSync::badBranchMessage(bad));
        // A bad name must be refused before git is run on the folder at all; a refusal after a
        // commit or a fetch would already have changed something.
        for (const QString &command : record.commands())
            QVERIFY2(!command.contains(folder), qPrintable(command));
    }
    QCOMPARE(branchOf(folder), QStringLiteral("main"));
}

void TestBranchOps::pullWithConflict()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("a.txt"), "base\n"}});
    const QString folder = stand.path(QStringLiteral("p"));
    stand.sync(folder);
    const QString other = stand.helper(QStringLiteral("other"));
    must(other, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("topic")});
    // Both sides change the same line from "base", one in a commit on topic and the other in an
    // uncommitted edit, so the merge is bound to conflict.
    commitFile(other, QStringLiteral("a.txt"), "topic\n", QStringLiteral("topic"));
    stand.pushHelper(other, QStringLiteral("topic"));
    file_tree::write(folder + QStringLiteral("/a.txt"), "mine\n");
    const QString before = must(folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    const QStringList conflicted = awaitTask(GitSync::pullBranch(folder, QStringLiteral("topic")), 60000);
    QCOMPARE(conflicted, QStringList{QStringLiteral("a.txt")});
    // Git keeps MERGE_HEAD while a merge is unfinished, so its absence shows that the merge was
    // called off. The file below has its own text again, without conflict markers.
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.git/MERGE_HEAD")));
    QCOMPARE(file_tree::read(folder + QStringLiteral("/a.txt")), QByteArray("mine\n"));
    QVERIFY(must(folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}) != before); // the work was committed
    QCOMPARE(must(folder, {QStringLiteral("status"), QStringLiteral("--porcelain")}), QString());
    // A conflict is returned as a list, while a branch that cannot be fetched is an error and is
    // thrown.
    QVERIFY(failureOf(GitSync::pullBranch(folder, QStringLiteral("nowhere")))
                .startsWith(QStringLiteral("Не удалось забрать nowhere: ")));
}

void TestBranchOps::pullMainMerges()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("a.txt"), "base\n"}});
    const QString folder = stand.path(QStringLiteral("p"));
    stand.sync(folder);
    awaitTask(GitSync::switchBranch(folder, QStringLiteral("work")), 60000);
    // Adds a commit to main on the remote after the folder has left it, so pullMain has to fetch
    // before it can merge.
    stand.seed({{QStringLiteral("b.txt"), "fresh\n"}});
    // An empty list means that the merge met no conflicts.
    QCOMPARE(awaitTask(GitSync::pullMain(folder), 60000), QStringList());
    QCOMPARE(file_tree::read(folder + QStringLiteral("/b.txt")), QByteArray("fresh\n"));
    QCOMPARE(branchOf(folder), QStringLiteral("work"));
}

void TestBranchOps::localState()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("a.txt"), "1\n"}});
    const QString folder = stand.path(QStringLiteral("p"));
    stand.sync(folder);
    // The fields are the status lines, the number of unpushed commits and whether the branch is on
    // the remote.
    QCOMPARE(awaitTask(GitSync::localChanges(folder)), (LocalChanges{{}, 0, true}));
    file_tree::write(folder + QStringLiteral("/a.txt"), "2\n");
    commitFile(folder, QStringLiteral("c.txt"), "c\n", QStringLiteral("one"));
    // Changed once more after the commit, so a.txt is modified whatever that commit took in.
    file_tree::write(folder + QStringLiteral("/a.txt"), "3\n");
    const LocalChanges changes = awaitTask(GitSync::localChanges(folder));
    // The leading space is part of git's format and means "changed but not staged", so the line
    // must not be trimmed.
    QCOMPARE(changes.lines, QStringList{QStringLiteral(" M a.txt")});
    QVERIFY(changes.dirty());
    QCOMPARE(changes.unpushed, 1);
    QVERIFY(changes.onRemote);
    must(folder,
         {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("never-pushed")});
    const LocalChanges fresh = awaitTask(GitSync::localChanges(folder));
    QVERIFY(!fresh.onRemote);
    // The commit made above is not on the remote, and still the count is 0: with no remote branch
    // to compare with, the number says nothing, so onRemote has to be read first.
    QCOMPARE(fresh.unpushed, 0);
    QTemporaryDir empty;
    // With no repository, or no path at all, the answer equals that of a clean folder and nothing
    // is thrown.
    QCOMPARE(awaitTask(GitSync::localChanges(empty.path())), (LocalChanges{{}, 0, true}));
    QCOMPARE(awaitTask(GitSync::localChanges(QString())), (LocalChanges{{}, 0, true}));
}

void TestBranchOps::changeTest()
{
    IsolatedGit isolated;
    QTemporaryDir dir;
    must({}, {QStringLiteral("init"), QStringLiteral("-q"), dir.path()});
    QCOMPARE(awaitTask(GitSync::hasLocalChanges(dir.path())), false);
    // An untracked file is enough to count as a change, even in a repository without a single
    // commit.
    file_tree::write(dir.filePath(QStringLiteral("x")), "x");
    QCOMPARE(awaitTask(GitSync::hasLocalChanges(dir.path())), true);
    QTemporaryDir plain;
    // When git cannot tell, the answer is "changed": a needless synchronisation costs little,
    // while a wrong "no" would leave work behind.
    QCOMPARE(awaitTask(GitSync::hasLocalChanges(plain.path())), true);
    GitRunner::setCandidatesForTests({QStringLiteral("/nonexistent/git")});
    // The folder is clean again, so the "yes" below can come from nothing but git failing to
    // start.
    QFile::remove(dir.filePath(QStringLiteral("x")));
    QCOMPARE(awaitTask(GitSync::hasLocalChanges(dir.path())), true);
    // Puts the search for git back, so the tests that follow find the real one.
    GitRunner::resetForTests();
}

void TestBranchOps::takeFromMain()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("compose.yml"), "v1\n"}});
    const QString folder = stand.path(QStringLiteral("p"));
    stand.sync(folder);
    awaitTask(GitSync::switchBranch(folder, QStringLiteral("mine")), 60000);
    // Taking the file is meant to replace the local edit, so this text must be gone afterwards.
    file_tree::write(folder + QStringLiteral("/compose.yml"), "local edit\n");
    // The remote gets v2 after the folder's last contact with it. Without a fetch the folder would
    // receive v1.
    stand.seed({{QStringLiteral("compose.yml"), "v2\n"}});
    awaitTask(GitSync::takeFromMain(folder, {QStringLiteral("compose.yml")}), 60000);
    QCOMPARE(file_tree::read(folder + QStringLiteral("/compose.yml")), QByteArray("v2\n"));
    QVERIFY(failureOf(GitSync::takeFromMain(folder, {QStringLiteral("missing.txt")}))
                .startsWith(QStringLiteral("Файлы из main не взялись: ")));
}

void TestBranchOps::ignoredFilesKept_data()
{
    QTest::addColumn<QString>("how");
    // The three ways by which a tracked file from git can land on an ignored file of the same
    // name.
    QTest::newRow("switch to a branch of origin") << "remote";
    QTest::newRow("switch to a local branch") << "local";
    QTest::newRow("take the file from main") << "take";
}

void TestBranchOps::ignoredFilesKept()
{
    QFETCH(QString, how);
    SyncStand stand;
    stand.seed({{QStringLiteral(".gitignore"), ".env\n"}, {QStringLiteral("a.txt"), "1\n"}});
    const QString folder = stand.path(QStringLiteral("p"));
    stand.sync(folder);
    // The commit that brings the file the folder's rules ignore.
    const auto commitEnv = [](const QString &clone) {
        file_tree::write(clone + QStringLiteral("/.env"), "SECRET=theirs\n");
        must(clone, {QStringLiteral("add"), QStringLiteral("-f"), QStringLiteral(".env")});
        commitAll(clone, QStringLiteral("env"));
    };
    if (how == QLatin1String("local")) {
        must(folder,
             {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("feature")});
        commitEnv(folder);
        // Going back to main removes .env from the folder, since it is tracked on feature and not
        // on main.
        must(folder, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("main")});
    } else {
        const QString other = stand.helper(QStringLiteral("other"));
        commitEnv(other);
        // For "take" the file has to be on main itself; for "remote" it goes to a branch that the
        // folder has not seen yet.
        stand.pushHelper(other, how == QLatin1String("take") ? QStringLiteral("main") : QStringLiteral("feature"));
    }
    if (how == QLatin1String("take"))
        awaitTask(GitSync::switchBranch(folder, QStringLiteral("mine")), 60000);
    // The user's own file, which the rules hide: it does not show up as a change and is not
    // committed with the work. Git overwrites ignored files on checkout without asking, so the
    // text would be lost if it were not copied first.
    file_tree::write(folder + QStringLiteral("/.env"), "SECRET=mine\n");
    if (how == QLatin1String("take"))
        awaitTask(GitSync::takeFromMain(folder, {QStringLiteral(".env")}), 60000);
    else
        awaitTask(GitSync::switchBranch(folder, QStringLiteral("feature")), 60000);
    QCOMPARE(file_tree::read(folder + QStringLiteral("/.env")), QByteArray("SECRET=theirs\n"));
    // The incoming version gets the name, and the user's version is kept beside it with ".local"
    // added.
    QCOMPARE(file_tree::read(folder + QStringLiteral("/.env.local")), QByteArray("SECRET=mine\n"));
    // The copy stays out of commits.
    QCOMPARE(must(folder,
                  {QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("--"),
                   QStringLiteral(".env.local")}),
             QString());
}

void TestBranchOps::commitWork()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("a.txt"), "1\n"}});
    const QString folder = stand.path(QStringLiteral("p"));
    stand.sync(folder);
    // With nothing to commit the count is 0 and no error is raised.
    QCOMPARE(awaitTask(GitSync::commitWork(folder)), 0);
    file_tree::write(folder + QStringLiteral("/a.txt"), "2\n");
    file_tree::write(folder + QStringLiteral("/b.txt"), "b\n");
    file_tree::write(folder + QStringLiteral("/c.txt"), "c\n");
    // Three files: one changed and two untracked. The message is trimmed before it is used, as the
    // log below shows.
    QCOMPARE(awaitTask(GitSync::commitWork(folder, QStringLiteral("  Своё сообщение  "))), 3);
    QCOMPARE(must(folder, {QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%s")}),
             QStringLiteral("Своё сообщение"));
    // An empty string means that the push went through; reading c.txt from the remote confirms
    // that the commit arrived.
    QCOMPARE(awaitTask(GitSync::pushWork(folder, QString(), false), 60000), QString());
    QCOMPARE(stand.remoteFile(QStringLiteral("c.txt")), QByteArray("c\n"));
}

QTEST_GUILESS_MAIN(TestBranchOps)
#include "tst_branch_ops.moc"
