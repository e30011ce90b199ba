// The local history over real repositories: pages of commits, one commit's
// changes (renames, binaries, awkward names), diffs and the switch guard.
#include "core/state_error.h"
#include "services/git_sync/local_git.h"
#include "support/await.h"
#include "support/file_tree.h"
#include "support/git_fixture.h"

#include <QTemporaryDir>
#include <QTest>

using namespace git_fixture;

namespace {

// The branch is named explicitly so that tests can rely on main whatever git's default is. The
// folder is a child of dir, so the returned path is good only while the caller's QTemporaryDir
// lives. The repository has no commit yet, and headOf() needs one first.
QString newRepo(QTemporaryDir &dir)
{
    const QString repo = dir.path() + QStringLiteral("/repo");
    must({}, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main"), repo});
    return repo;
}

// Asks git directly, so the expected sha does not come from the LocalGit code under test.
QString headOf(const QString &repo)
{
    return must(repo, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
}

} // namespace

// Each repository test builds its own history in a temporary folder with plain git commands, then
// runs the LocalGit task to its end through awaitTask and compares the result with what was
// committed. parsers() needs no repository and feeds hand-written git output straight to the
// parsing functions.
class TestLocalGit : public QObject
{
    Q_OBJECT

private:
    // Qt Test uses one object for all test functions, so this is rebuilt by init() and dropped by
    // cleanup() around each function and each data row. Nothing of one run's IsolatedGit reaches
    // the next.
    std::unique_ptr<IsolatedGit> _git;

private Q_SLOTS:
    void init() { _git = std::make_unique<IsolatedGit>(); }
    void cleanup() { _git.reset(); }

    void notARepository();
    void pages_data();
    void pages();
    void rootAndRename();
    void binaryAndLongPatch();
    void awkwardNames();
    void separatorInMessage();
    void switchGuard();
    void switchKeepsIgnoredFile();
    void russianUser();
    void parsers();
};

void TestLocalGit::notARepository()
{
    // The folder exists but git init was never run in it. head() and branches() answer with empty
    // values and blockers() with a text for the user, while commits() throws a StateError that
    // names the git command.
    QTemporaryDir dir;
    QVERIFY(!LocalGit::isRepo(dir.path()));
    QVERIFY(!LocalGit::isRepo(QString()));
    QCOMPARE(awaitTask(LocalGit::head(dir.path())), LocalHead{});
    QVERIFY(awaitTask(LocalGit::branches(dir.path())).isEmpty());
    QCOMPARE(awaitTask(LocalGit::blockers(Project{}, dir.path())),
             QStringLiteral("Папка проекта не выбрана или в ней нет git"));
    try {
        awaitTask(LocalGit::commits(dir.path(), QStringLiteral("HEAD")));
        QFAIL("a log outside a repository");
    } catch (const StateError &error) {
        QVERIFY(error.message().startsWith(QStringLiteral("git log HEAD: fatal:")));
    }
}

void TestLocalGit::pages_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("skip");
    QTest::addColumn<int>("items");
    QTest::addColumn<bool>("more");
    // The rows sit on the edge of a page of 30: exactly 30 commits leave nothing more, the 31st
    // sets more, and skipping 30 of 31 leaves a last page of one.
    QTest::newRow("30") << 30 << 0 << 30 << false;
    QTest::newRow("31") << 31 << 0 << 30 << true;
    QTest::newRow("31, skip 30") << 31 << 30 << 1 << false;
}

void TestLocalGit::pages()
{
    QFETCH(int, count);
    QFETCH(int, skip);
    QFETCH(int, items);
    QFETCH(bool, more);
    QTemporaryDir dir;
    const QString repo = newRepo(dir);
    for (int i = 1; i <= count; ++i)
        commitFile(repo, QStringLiteral("f.txt"), QByteArray::number(i) + "\n", QStringLiteral("commit %1").arg(i));
    const LocalCommitPage page = awaitTask(LocalGit::commits(repo, QStringLiteral("main"), skip));
    QCOMPARE(page.items.size(), items);
    QCOMPARE(page.more, more);
    // The log runs newest first, so the first item is commit number count - skip. For 31 commits
    // with 30 skipped that is "commit 1".
    const LocalCommit &first = page.items.first();
    QCOMPARE(first.subject, QStringLiteral("commit %1").arg(count - skip));
    QCOMPARE(first.author, QStringLiteral("Test Person"));
    QVERIFY(first.at.contains(QLatin1Char('T')));
    QCOMPARE(first.sha.size(), 40);
    QVERIFY(first.sha.startsWith(first.shortSha));
    QCOMPARE(first.files, 1);
    // f.txt holds a single line that each later commit replaces, hence one addition and one
    // deletion. The first commit has no line to delete, so the row that ends on it (31 - 30 = 1)
    // is left out.
    if (count - skip > 1) {
        QCOMPARE(first.additions, 1);
        QCOMPARE(first.deletions, 1);
    }
    QCOMPARE(awaitTask(LocalGit::branches(repo)), QStringList{QStringLiteral("main")});
    const LocalHead head = awaitTask(LocalGit::head(repo));
    QCOMPARE(head.branch, QStringLiteral("main"));
    QCOMPARE(head.sha, headOf(repo));
}

void TestLocalGit::rootAndRename()
{
    QTemporaryDir dir;
    const QString repo = newRepo(dir);
    commitFile(repo, QStringLiteral("dir/a/f.txt"), "one\ntwo\nthree\nfour\nfive\n", QStringLiteral("root"));
    const QString root = headOf(repo);
    // A root commit has no parent to compare with, so its base is the empty tree and the five
    // lines of the file count as additions.
    const LocalCommitDetails rootDetails = awaitTask(LocalGit::commit(repo, root));
    QCOMPARE(rootDetails.base, LocalGit::emptyTree());
    QCOMPARE(rootDetails.changes.size(), 1);
    QCOMPARE(rootDetails.changes.at(0).status, QStringLiteral("A"));
    QCOMPARE(rootDetails.changes.at(0).additions, 5);
    QCOMPARE(rootDetails.branches, QStringList{QStringLiteral("main")});

    // A move without an edit must come back as one change with both paths and zero counts, not as
    // a deletion plus an addition. The status is the bare letter R, without git's similarity
    // score.
    must(repo, {QStringLiteral("mv"), QStringLiteral("dir/a/f.txt"), QStringLiteral("plain.txt")});
    commitAll(repo, QStringLiteral("rename only"));
    const LocalCommitDetails renamed = awaitTask(LocalGit::commit(repo, headOf(repo)));
    QCOMPARE(renamed.base, root);
    QCOMPARE(renamed.changes.size(), 1);
    QCOMPARE(
        renamed.changes.at(0),
        (LocalChange{QStringLiteral("plain.txt"), QStringLiteral("dir/a/f.txt"), QStringLiteral("R"), 0, 0, false}));

    // A rename inside a folder with an edit: numstat's "dir/{a => b}/f" form is not needed.
    must(repo, {QStringLiteral("mv"), QStringLiteral("plain.txt"), QStringLiteral("plain2.txt")});
    // git mv does not create the target folder, so it has to exist first. Both moves land in one
    // commit, so plain2.txt never enters the history and the old path stays plain.txt. The added
    // sixth line leaves the file similar enough for git to pair the two names, and gives the one
    // addition.
    QDir().mkpath(repo + QStringLiteral("/dir/b"));
    must(repo, {QStringLiteral("mv"), QStringLiteral("plain2.txt"), QStringLiteral("dir/b/f.txt")});
    file_tree::write(repo + QStringLiteral("/dir/b/f.txt"), "one\ntwo\nthree\nfour\nfive\nsix\n");
    commitAll(repo, QStringLiteral("move with edit"));
    const LocalCommitDetails moved = awaitTask(LocalGit::commit(repo, headOf(repo)));
    QCOMPARE(moved.changes.size(), 1);
    QCOMPARE(moved.changes.at(0).path, QStringLiteral("dir/b/f.txt"));
    QCOMPARE(moved.changes.at(0).oldPath, QStringLiteral("plain.txt"));
    QCOMPARE(moved.changes.at(0).additions, 1);
}

void TestLocalGit::binaryAndLongPatch()
{
    QTemporaryDir dir;
    const QString repo = newRepo(dir);
    commitFile(repo, QStringLiteral("start.txt"), "x\n", QStringLiteral("start"));
    const QString start = headOf(repo);
    // Byte i is i * 7 cut to eight bits, so the first is zero. Git takes a file with a zero byte
    // near its start for binary.
    QByteArray binary(4096, '\0');
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char(i * 7);
    file_tree::write(repo + QStringLiteral("/image.bin"), binary);
    QByteArray big;
    // The patch repeats each line of the file with a plus sign in front, so it is larger than
    // these 300000 bytes. It has to exceed LocalGit::patchLimit for the cut below to happen.
    while (big.size() < 300000)
        big += "a line of the long file that makes the patch large\n";
    file_tree::write(repo + QStringLiteral("/big.txt"), big);
    commitAll(repo, QStringLiteral("binary and big"));
    const QString head = headOf(repo);

    const LocalCommitDetails details = awaitTask(LocalGit::commit(repo, head));
    QCOMPARE(details.changes.size(), 2);
    for (const LocalChange &change : details.changes) {
        QCOMPARE(change.binary, change.path == QLatin1String("image.bin"));
        QCOMPARE(change.status, QStringLiteral("A"));
    }
    // A binary file is flagged as such and not as truncated. The long text is the opposite case:
    // its patch is cut to exactly patchLimit characters and marked truncated.
    const LocalDiff imageDiff = awaitTask(LocalGit::diff(repo, start, head, QStringLiteral("image.bin"), {}));
    QVERIFY(imageDiff.binary);
    QVERIFY(!imageDiff.truncated);
    const LocalDiff bigDiff = awaitTask(LocalGit::diff(repo, start, head, QStringLiteral("big.txt"), {}));
    QCOMPARE(bigDiff.patch.size(), LocalGit::patchLimit);
    QVERIFY(bigDiff.truncated);
    QVERIFY(!bigDiff.binary);
}

void TestLocalGit::awkwardNames()
{
    QTemporaryDir dir;
    const QString repo = newRepo(dir);
    // Gives the next commit a parent, so details.base is a real commit and the seed file stays out
    // of the changes.
    commitFile(repo, QStringLiteral("seed"), "s\n", QStringLiteral("seed"));
    // By default git prints names with quotes, tabs, line breaks or non-ASCII letters quoted and
    // escaped, and a leading dash can pass for an option. The paths must come back exactly as
    // written here.
    const QStringList names{QStringLiteral("Документ с пробелом.md"), QStringLiteral("quote\"d.txt"),
                            QStringLiteral("line\nbreak.txt"), QStringLiteral("-leading.txt"),
                            QStringLiteral("tab\tname.txt")};
    for (const QString &name : names)
        file_tree::write(repo + QLatin1Char('/') + name, "content\n");
    commitAll(repo, QStringLiteral("names"));
    const LocalCommitDetails details = awaitTask(LocalGit::commit(repo, headOf(repo)));
    QStringList paths;
    for (const LocalChange &change : details.changes) {
        paths << change.path;
        QCOMPARE(change.additions, 1);
    }
    // Both lists are sorted because the order of the changes is not what is being checked.
    QStringList expected = names;
    expected.sort();
    paths.sort();
    QCOMPARE(paths, expected);
    // The name must reach git as a path and not as an option, or the patch would lack the added
    // line.
    const LocalDiff diff
        = awaitTask(LocalGit::diff(repo, details.base, details.sha, QStringLiteral("-leading.txt"), {}));
    QVERIFY(diff.patch.contains(QStringLiteral("+content")));
}

void TestLocalGit::separatorInMessage()
{
    QTemporaryDir dir;
    const QString repo = newRepo(dir);
    // This is the character that splits the fields of a log record, as parsers() shows. Placed in
    // the subject and the body, it must not shift the author, the email or the line between
    // subject and body.
    const QString us = LocalGit::separator();
    file_tree::write(repo + QStringLiteral("/a"), "a\n");
    must(repo, {QStringLiteral("add"), QStringLiteral("-A")});
    const QString message = QStringLiteral("Тема") + us + QStringLiteral("с разделителем\n\nТело") + us
        + QStringLiteral("с разделителем\nи второй строкой");
    must(repo, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), message});
    const LocalCommitDetails details = awaitTask(LocalGit::commit(repo, headOf(repo)));
    QCOMPARE(details.subject, QStringLiteral("Тема") + us + QStringLiteral("с разделителем"));
    QCOMPARE(details.body, QStringLiteral("Тело") + us + QStringLiteral("с разделителем\nи второй строкой"));
    QCOMPARE(details.author, QStringLiteral("Test Person"));
    QCOMPARE(details.email, QStringLiteral("person@example.test"));
    // The list of commits is checked too, as its records carry the author after the subject.
    const LocalCommitPage page = awaitTask(LocalGit::commits(repo, QStringLiteral("HEAD")));
    QCOMPARE(page.items.size(), 1);
    QCOMPARE(page.items.at(0).subject, details.subject);
    QCOMPARE(page.items.at(0).author, QStringLiteral("Test Person"));
}

void TestLocalGit::switchGuard()
{
    QTemporaryDir dir;
    const QString repo = newRepo(dir);
    commitFile(repo, QStringLiteral("a.txt"), "1\n", QStringLiteral("one"));
    const QString first = headOf(repo);
    commitFile(repo, QStringLiteral("a.txt"), "2\n", QStringLiteral("two"));
    const QString second = headOf(repo);
    // Both commits change a.txt, so an uncommitted edit to it would get in the way of a switch.
    Project project;
    project.id = QStringLiteral("p1");

    file_tree::write(repo + QStringLiteral("/a.txt"), "edited\n");
    // checkout() reports a refusal as a text for the user and success as an empty string. After
    // the refusal HEAD must still be the second commit.
    const QString refused = awaitTask(LocalGit::checkout(project, repo, first, true));
    QCOMPARE(refused,
             QStringLiteral("В папке не закоммичено файлов: 1 — сначала закоммитьте или отправьте их, иначе "
                            "они перемешаются с другой версией кода"));
    QCOMPARE(headOf(repo), second);

    // Restoring the file removes the edit, and the same call then goes through. It leaves HEAD on
    // a commit with no branch, so the branch name is empty until main is checked out with false.
    must(repo, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("--"), QStringLiteral("a.txt")});
    QCOMPARE(awaitTask(LocalGit::checkout(project, repo, first, true)), QString());
    QCOMPARE(headOf(repo), first);
    QCOMPARE(awaitTask(LocalGit::head(repo)).branch, QString());
    QCOMPARE(awaitTask(LocalGit::checkout(project, repo, QStringLiteral("main"), false)), QString());
    QCOMPARE(awaitTask(LocalGit::head(repo)).branch, QStringLiteral("main"));
    // A failed switch also returns a text, with git's own message after the prefix. An unknown
    // name and one that looks like an option both leave main checked out.
    QVERIFY(awaitTask(LocalGit::checkout(project, repo, QStringLiteral("nope"), false))
                .startsWith(QStringLiteral("Не переключилось: fatal:")));
    QVERIFY(awaitTask(LocalGit::checkout(project, repo, QStringLiteral("--orphan=x"), false))
                .startsWith(QStringLiteral("Не переключилось: ")));
    QCOMPARE(awaitTask(LocalGit::head(repo)).branch, QStringLiteral("main"));
}

void TestLocalGit::switchKeepsIgnoredFile()
{
    QTemporaryDir dir;
    const QString repo = newRepo(dir);
    file_tree::write(repo + QStringLiteral("/.gitignore"), ".env\n");
    file_tree::write(repo + QStringLiteral("/.env"), "SECRET=old\n");
    // The -f is needed because .gitignore already excludes .env, and git add refuses an ignored
    // path named outright.
    must(repo, {QStringLiteral("add"), QStringLiteral("-f"), QStringLiteral(".gitignore"), QStringLiteral(".env")});
    must(repo, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("with env")});
    const QString first = headOf(repo);
    // The file left git later and lives on as the user's own.
    must(repo, {QStringLiteral("rm"), QStringLiteral("-q"), QStringLiteral("--cached"), QStringLiteral(".env")});
    must(repo, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("untrack env")});
    // The file is now untracked and ignored, yet the first commit holds its own .env. Git
    // overwrites ignored files on a switch without asking, so the user's text has to be set aside
    // beforehand.
    file_tree::write(repo + QStringLiteral("/.env"), "SECRET=mine\n");
    Project project;
    project.id = QStringLiteral("p1");
    QCOMPARE(awaitTask(LocalGit::checkout(project, repo, first, true)), QString());
    QCOMPARE(headOf(repo), first);
    // The commit's version takes the name .env and the user's text survives in .env.local. The
    // .env pattern does not match .env.local, so the empty status below also requires the copy to
    // be ignored by some other rule.
    QCOMPARE(file_tree::read(repo + QStringLiteral("/.env")), QByteArray("SECRET=old\n"));
    QCOMPARE(file_tree::read(repo + QStringLiteral("/.env.local")), QByteArray("SECRET=mine\n"));
    QCOMPARE(must(repo, {QStringLiteral("status"), QStringLiteral("--porcelain")}), QString());
}

void TestLocalGit::russianUser()
{
    QTemporaryDir dir;
    const QString repo = newRepo(dir);
    commitFile(repo, QStringLiteral("a.txt"), "1\n2\n", QStringLiteral("one"));
    commitFile(repo, QStringLiteral("a.txt"), "1\n3\n4\n", QStringLiteral("two"));
    RussianUser russian;
    if (!russian.ready())
        QSKIP("a Russian locale could not be made here");
    const LocalCommitPage page = awaitTask(LocalGit::commits(repo, QStringLiteral("main")));
    QCOMPARE(page.items.size(), 2);
    QCOMPARE(page.items.at(0).files, 1);
    QCOMPARE(page.items.at(0).additions, 2);
    QCOMPARE(page.items.at(0).deletions, 1);
}

void TestLocalGit::parsers()
{
    const QChar us = LocalGit::separator();
    // A record opens with @@ and the separator, then sha, short sha, subject, author and date,
    // with the totals on a later line. The second record has no totals and gets zeros. The third
    // has too few fields and is skipped, so two items remain.
    const QString log = QStringLiteral("@@") + us + QStringLiteral("aaa") + us + QStringLiteral("a") + us
        + QStringLiteral("Subject") + us + QStringLiteral("Ann") + us
        + QStringLiteral("2026-01-02T03:04:05+03:00\n\n 2 files changed, 3 insertions(+), 1 deletion(-)\n")
        + QStringLiteral("@@") + us + QStringLiteral("bbb") + us + QStringLiteral("b") + us + QStringLiteral("Empty")
        + us + QStringLiteral("Bob") + us + QStringLiteral("2026-01-01T00:00:00Z\n") + QStringLiteral("@@") + us
        + QStringLiteral("short block\n");
    const LocalCommitPage page = LocalGit::parseLog(log);
    QCOMPARE(page.items.size(), 2);
    QCOMPARE(page.items.at(0), (LocalCommit{"aaa", "a", "Subject", "Ann", "2026-01-02T03:04:05+03:00", 2, 3, 1}));
    QCOMPARE(page.items.at(1), (LocalCommit{"bbb", "b", "Empty", "Bob", "2026-01-01T00:00:00Z", 0, 0, 0}));

    // In this NUL-separated form a rename leaves the path after the second tab empty and gives the
    // old and the new name as the next two entries. Dashes in place of counts mark a binary file.
    // The zeros are appended as single characters because a C string would end at the first one.
    const QByteArray numstat = QByteArray("3\t1\tsrc/a.c") + '\0' + "-\t-\tbin.png" + '\0' + "0\t0\t" + '\0' + "old/x"
        + '\0' + "new/x" + '\0';
    // R100 is followed by two paths where M and A have one, so a reader that takes one path per
    // status would lose step after a rename.
    const QByteArray status = QByteArray("M") + '\0' + "src/a.c" + '\0' + "A" + '\0' + "bin.png" + '\0' + "R100" + '\0'
        + "old/x" + '\0' + "new/x" + '\0';
    // The counts and the binary flag come from the first text and the letter from the second:
    // src/a.c gets 3 and 1 with M, bin.png gets zeros with A, and R100 is shortened to R.
    const auto changes = LocalGit::parseChanges(numstat, status);
    QCOMPARE(changes.size(), 3);
    QCOMPARE(changes.at(0), (LocalChange{"src/a.c", "", "M", 3, 1, false}));
    QCOMPARE(changes.at(1), (LocalChange{"bin.png", "", "A", 0, 0, true}));
    QCOMPARE(changes.at(2), (LocalChange{"new/x", "old/x", "R", 0, 0, false}));
}

QTEST_GUILESS_MAIN(TestLocalGit)
#include "tst_local_git.moc"
