// The express git steps over real repositories: receiving a published
// version (checks before any git in the folder, newer tips, tags, product
// files), the result commit with "commit --only", the verified tag and the
// folder preparation with its pre-commit hook.
#include "services/git_sync/git_runner.h"
#include "services/git_sync/git_sync.h"
#include "support/await.h"
#include "support/file_tree.h"
#include "support/git_fixture.h"
#include "support/sync_stand.h"

#include <QTest>

using namespace git_fixture;

namespace {

// Runs the task and returns the message of its GitSyncException, or an empty string when it
// succeeded. The task's result is thrown away, and an exception of another type is not caught
// here.
QString failureOf(QCoro::Task<QString> task)
{
    try {
        awaitTask(std::move(task), 60000);
    } catch (const GitSyncException &error) {
        return error.message();
    }
    return {};
}

// A Task<void> does not convert to a Task<QString>, so steps without a result need their own
// overload.
QString failureOf(QCoro::Task<void> task)
{
    try {
        awaitTask(std::move(task), 60000);
    } catch (const GitSyncException &error) {
        return error.message();
    }
    return {};
}

} // namespace

// The tests share the pattern of seeding branch local, receiving it into a folder with
// receiveExpress() and then working on that folder. Only the preparation and hook tests start from
// a plain git init.
class TestExpressGit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void refusedBeforeGit_data();
    void refusedBeforeGit();
    void newerTipEndsAtSha();
    void tags();
    void materialsOnly();
    void busyFolderRefused();
    void resultCommit();
    void resultListChanged();
    void verifiedTagTwice();
    void prepareFolder();
    void hooksKept();
};

void TestExpressGit::refusedBeforeGit_data()
{
    QTest::addColumn<QString>("branch");
    QTest::addColumn<QString>("sha");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("message");
    // The two SHA rows break one rule each: the first has valid hex digits but one too few, the
    // second has 40 characters that are not hex.
    QTest::newRow("39 digits") << "local" << QString(39, QLatin1Char('a')) << ""
                               << "Неизвестный SHA опубликованной версии.";
    QTest::newRow("not hex") << "local" << QString(40, QLatin1Char('g')) << ""
                             << "Неизвестный SHA опубликованной версии.";
    // Two dots mean a range in git, and a ref name may not contain them.
    QTest::newRow("bad ref") << "a..b"
                             << ""
                             << ""
                             << "Недопустимое имя ветки: a..b";
    // Passed on to git, a name that begins with a dash would be read as an option.
    QTest::newRow("option branch") << "--orphan"
                                   << ""
                                   << ""
                                   << "Недопустимое имя ветки: --orphan";
    QTest::newRow("bad tag") << "local"
                             << ""
                             << "v1..2"
                             << "Неверная ссылка на версию проекта.";
}

void TestExpressGit::refusedBeforeGit()
{
    QFETCH(QString, branch);
    QFETCH(QString, sha);
    QFETCH(QString, tag);
    QFETCH(QString, message);
    SyncStand stand;
    // The branch local really exists in the remote, so a refusal can come only from the bad
    // argument in the row.
    stand.seed({{QStringLiteral("src/a.c"), "a\n"}}, QStringLiteral("v1"), QStringLiteral("local"));
    const QString folder = stand.path(QStringLiteral("deploy"));
    GitRecord record;
    // The recorder takes the place of git after the seed is done, so that what is checked below
    // comes from the receive call.
    GitRunner::setCandidatesForTests({recorderPath()});
    QCOMPARE(failureOf(GitSync::receiveExpress(stand.project.id, folder, branch, false, std::nullopt, sha, tag)),
             message);
    // Git may still run for a check that does not concern the folder; what must not happen is a
    // command that names it.
    for (const QString &command : record.commands())
        QVERIFY2(!command.contains(folder), qPrintable(command));
    QVERIFY(!QFileInfo::exists(folder));
}

void TestExpressGit::newerTipEndsAtSha()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("src/a.c"), "1\n"}}, QStringLiteral("v1"), QStringLiteral("local"));
    // The SHA is read between the two seeds, so it names v1 while the branch tip has moved on to
    // v2.
    const QString published = stand.remoteTip(QStringLiteral("local"));
    stand.seed({{QStringLiteral("src/a.c"), "2\n"}}, QStringLiteral("v2"), QStringLiteral("local"));
    const QString folder = stand.path(QStringLiteral("deploy"));
    // The SHA is passed in upper case and must come back in the lower-case form git prints. The
    // folder has to stop at this commit although the branch is already one ahead.
    const QString got = awaitTask(GitSync::receiveExpress(stand.project.id, folder, QStringLiteral("local"), false,
                                                          QStringList{}, published.toUpper()),
                                  60000);
    QCOMPARE(got, published);
    QCOMPARE(must(folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}), published);
    QCOMPARE(file_tree::read(folder + QStringLiteral("/src/a.c")), QByteArray("1\n"));
    // The new folder's origin must be the project's clone URL.
    QCOMPARE(must(folder, {QStringLiteral("remote"), QStringLiteral("get-url"), QStringLiteral("origin")}),
             stand.cloneUrl());
    // Fetch-only leaves the folder where it is.
    const QString tip = stand.remoteTip(QStringLiteral("local"));
    // The fourth argument turns on fetch-only: the call returns the remote tip, v2, while HEAD
    // stays at v1.
    QCOMPARE(awaitTask(GitSync::receiveExpress(stand.project.id, folder, QStringLiteral("local"), true), 60000), tip);
    QCOMPARE(must(folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}), published);
    // A later receive fast-forwards.
    QCOMPARE(awaitTask(GitSync::receiveExpress(stand.project.id, folder, QStringLiteral("local"), false), 60000), tip);
    QCOMPARE(file_tree::read(folder + QStringLiteral("/src/a.c")), QByteArray("2\n"));
    // A commit the branch does not hold is missing.
    const QString stranger = QString(40, QLatin1Char('1'));
    QCOMPARE(failureOf(GitSync::receiveExpress(stand.project.id, folder, QStringLiteral("local"), true, std::nullopt,
                                               stranger)),
             QStringLiteral("В refs/heads/local отсутствует ожидаемый коммит ") + stranger
                 + QStringLiteral(". Опубликуйте его на исходной машине и повторите."));
}

void TestExpressGit::tags()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("src/a.c"), "1\n"}}, QStringLiteral("v1"), QStringLiteral("local"));
    const QString first = stand.remoteTip(QStringLiteral("local"));
    stand.seed({{QStringLiteral("src/a.c"), "2\n"}}, QStringLiteral("v2"), QStringLiteral("local"));
    // The tag is made in the bare repository on the older commit, so tag and branch tip differ.
    must(stand.bare(), {QStringLiteral("tag"), QStringLiteral("express-v1"), first});
    const QString folder = stand.path(QStringLiteral("deploy"));
    // The expected commit is the tagged one, and the call returns it rather than the newer branch
    // tip.
    QCOMPARE(awaitTask(GitSync::receiveExpress(stand.project.id, folder, QStringLiteral("local"), true, std::nullopt,
                                               first, QStringLiteral("express-v1")),
                       60000),
             first);
    const QString second = stand.remoteTip(QStringLiteral("local"));
    // The second commit is on the branch, yet the call fails: once a tag is given, the commit is
    // looked for in the tag. The message accordingly names refs/tags and not refs/heads.
    QCOMPARE(failureOf(GitSync::receiveExpress(stand.project.id, folder, QStringLiteral("local"), true, std::nullopt,
                                               second, QStringLiteral("express-v1"))),
             QStringLiteral("В refs/tags/express-v1 отсутствует ожидаемый коммит ") + second
                 + QStringLiteral(". Опубликуйте его на исходной машине и повторите."));
}

void TestExpressGit::materialsOnly()
{
    SyncStand stand;
    // None of these counts as product by itself: a page under docs/, the README and the ignore
    // rules.
    stand.seed({{QStringLiteral("docs/site/index.html"), "<p>\n"},
                {QStringLiteral("README.md"), "r\n"},
                {QStringLiteral(".gitignore"), "x\n"}},
               QStringLiteral("materials"), QStringLiteral("local"));
    const QString tip = stand.remoteTip(QStringLiteral("local"));
    const QString folder = stand.path(QStringLiteral("deploy"));
    // The exception is caught here and not through failureOf(), because the commit it carries is
    // checked as well as its text.
    try {
        awaitTask(GitSync::receiveExpress(stand.project.id, folder, QStringLiteral("local"), false, QStringList{}),
                  60000);
        QFAIL("materials were taken for a product");
    } catch (const ExpressMaterialsOnly &error) {
        QCOMPARE(error.commit(), tip);
        QCOMPARE(error.message(),
                 QStringLiteral("В коммите ") + tip
                     + QStringLiteral(" пока только материалы проекта и служебные файлы. После первого "
                                      "опубликованного изменения продукта проверьте снова."));
    }
    // The refusal has to come before the files are laid out in the folder.
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/README.md")));
    // The same commit is accepted once the docs/site folder is listed as product. The leading ./
    // and the closing slash must not keep the entry from matching docs/site/index.html.
    QCOMPARE(awaitTask(GitSync::receiveExpress(stand.project.id, folder, QStringLiteral("local"), false,
                                               QStringList{QStringLiteral("./docs/site/")}),
                       60000),
             tip);
}

void TestExpressGit::busyFolderRefused()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("src/a.c"), "1\n"}}, QStringLiteral("v1"), QStringLiteral("local"));
    const QString folder = stand.path(QStringLiteral("deploy"));
    awaitTask(GitSync::receiveExpress(stand.project.id, folder, QStringLiteral("local"), false), 60000);
    // The second version both changes a file the folder has and adds one it lacks; the last step
    // below needs the new one.
    stand.seed({{QStringLiteral("src/a.c"), "2\n"}, {QStringLiteral("src/new.c"), "n\n"}}, QStringLiteral("v2"),
               QStringLiteral("local"));
    const QString busy
        = QStringLiteral("В папке есть своя работа или другая ветка. Выберите отдельную папку для развёртывания.");
    // An uncommitted edit to a tracked file is the first reason to refuse.
    file_tree::write(folder + QStringLiteral("/src/a.c"), "edited\n");
    QCOMPARE(failureOf(GitSync::receiveExpress(stand.project.id, folder, QStringLiteral("local"), false)), busy);
    // The edit is undone first, so that the next refusal can only come from the branch.
    must(folder, {QStringLiteral("checkout"), QStringLiteral("--"), QStringLiteral("src/a.c")});
    // The new branch points at the same commit as local; its name alone is enough for a refusal.
    must(folder, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("other")});
    QCOMPARE(failureOf(GitSync::receiveExpress(stand.project.id, folder, QStringLiteral("local"), false)), busy);
    must(folder, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("local")});
    // An untracked file does not refuse the folder, but one the merge would overwrite stops it.
    file_tree::write(folder + QStringLiteral("/src/new.c"), "mine\n");
    // The message differs from the busy one, as this failure comes from the update itself and not
    // from the check of the folder.
    QCOMPARE(failureOf(GitSync::receiveExpress(stand.project.id, folder, QStringLiteral("local"), false)),
             QStringLiteral("Локальные файлы мешают обновлению. Выберите свободную папку."));
    QCOMPARE(file_tree::read(folder + QStringLiteral("/src/new.c")), QByteArray("mine\n"));
}

void TestExpressGit::resultCommit()
{
    SyncStand stand;
    stand.seed({{QStringLiteral(".nolva/express/PLAN.md"), "plan\n"}, {QStringLiteral("src/a.c"), "a\n"}},
               QStringLiteral("v1"), QStringLiteral("local"));
    const QString folder = stand.path(QStringLiteral("build"));
    awaitTask(GitSync::receiveExpress(stand.project.id, folder, QStringLiteral("local"), false), 60000);
    // The result holds three kinds of change: a tracked file deleted, a report under docs/express
    // and a new evidence file.
    QFile::remove(folder + QStringLiteral("/.nolva/express/PLAN.md"));
    file_tree::write(folder + QStringLiteral("/docs/express/REPORT.md"), "report\n");
    file_tree::write(folder + QStringLiteral("/.nolva/express/evidence/a.png"), "png");
    // Staged work outside the result stays out of its commit.
    file_tree::write(folder + QStringLiteral("/src/a.c"), "staged\n");
    must(folder, {QStringLiteral("add"), QStringLiteral("src/a.c")});
    const QStringList files = awaitTask(GitSync::expressResultFiles(folder));
    // The deleted plan is listed too, or its removal would never be committed. The list is in byte
    // order, with capital P before small e, and src/a.c is not part of it.
    QCOMPARE(files,
             (QStringList{QStringLiteral(".nolva/express/PLAN.md"), QStringLiteral(".nolva/express/evidence/a.png"),
                          QStringLiteral("docs/express/REPORT.md")}));
    // HEAD and the list are handed back to the save, which compares them with the folder's state
    // and refuses if either has changed, as resultListChanged() shows.
    const QString head = must(folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    const QString commit = awaitTask(GitSync::saveExpressResult(folder, stand.record(), head, files, 7), 60000);
    // The returned commit is already the tip of the remote branch, so saving includes the push.
    QCOMPARE(commit, stand.remoteTip(QStringLiteral("local")));
    QCOMPARE(must(folder, {QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%s|%an")}),
             QStringLiteral("Сохранить результат сборки v7|Nolva Helper"));
    const QStringList remote = stand.remoteFiles(QStringLiteral("local"));
    QVERIFY(!remote.contains(QStringLiteral(".nolva/express/PLAN.md")));
    QVERIFY(remote.contains(QStringLiteral("docs/express/REPORT.md")));
    // The staged edit did not go out with the result: the remote still has the first version.
    QCOMPARE(stand.remoteFile(QStringLiteral("src/a.c"), QStringLiteral("local")), QByteArray("a\n"));
    // It is not lost either, and stays staged in the folder for its owner's next commit.
    QVERIFY(must(folder, {QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("--name-only")})
                .contains(QStringLiteral("src/a.c")));
}

void TestExpressGit::resultListChanged()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("src/a.c"), "a\n"}}, QStringLiteral("v1"), QStringLiteral("local"));
    const QString folder = stand.path(QStringLiteral("build"));
    awaitTask(GitSync::receiveExpress(stand.project.id, folder, QStringLiteral("local"), false), 60000);
    file_tree::write(folder + QStringLiteral("/.nolva/express/PLAN.md"), "p\n");
    file_tree::write(folder + QStringLiteral("/.nolva/express/REPORT.md"), "r\n");
    const QString head = must(folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    // These are the right two files in swapped order. The list is compared as a sequence, so even
    // this counts as changed; callers should pass on what expressResultFiles() gave them.
    QCOMPARE(failureOf(GitSync::saveExpressResult(
                 folder, stand.record(), head,
                 {QStringLiteral(".nolva/express/REPORT.md"), QStringLiteral(".nolva/express/PLAN.md")}, 1)),
             QStringLiteral("Состав файлов изменился. Проверьте список ещё раз."));
    // The empty list is wrong here too, since two result files exist, but the message is about the
    // commit. HEAD is thus checked before the list.
    QCOMPARE(failureOf(GitSync::saveExpressResult(folder, stand.record(), QString(40, QLatin1Char('0')), {}, 1)),
             QStringLiteral("Изменились ветка local или коммит. Откройте сохранение результата ещё раз."));
    QJsonObject other = stand.record();
    // The record now names another repository than the folder's origin. HEAD is right and the list
    // is again wrong, so the origin check must also come before the one on the list.
    other.insert(QStringLiteral("clone_url"), QStringLiteral("https://elsewhere.example/r.git"));
    try {
        awaitTask(GitSync::saveExpressResult(folder, other, head, {}, 1), 60000);
        QFAIL("a foreign origin was pushed to");
    } catch (const GitForeignOrigin &error) {
        QCOMPARE(error.projectUrl(), QStringLiteral("https://elsewhere.example/r.git"));
    }
}

void TestExpressGit::verifiedTagTwice()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("src/a.c"), "a\n"}}, QStringLiteral("v1"), QStringLiteral("local"));
    const QString folder = stand.path(QStringLiteral("build"));
    const QString sha
        = awaitTask(GitSync::receiveExpress(stand.project.id, folder, QStringLiteral("local"), false), 60000);
    // Publishing the same tag for the same commit twice must succeed, so that a step interrupted
    // after the push can simply be repeated.
    awaitTask(GitSync::publishVerifiedTag(folder, QStringLiteral("express-v3"), sha), 60000);
    awaitTask(GitSync::publishVerifiedTag(folder, QStringLiteral("express-v3"), sha), 60000);
    // Comparing with the commit itself works because the tag is a lightweight one; for an
    // annotated tag rev-parse would print the id of the tag object.
    QCOMPARE(must(stand.bare(), {QStringLiteral("rev-parse"), QStringLiteral("refs/tags/express-v3")}), sha);
    commitFile(folder, QStringLiteral("src/b.c"), "b\n", QStringLiteral("later"));
    const QString later = must(folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    // An existing tag is not moved to another commit, even to a descendant of the tagged one.
    QCOMPARE(failureOf(GitSync::publishVerifiedTag(folder, QStringLiteral("express-v3"), later)),
             QStringLiteral("Локальный тег express-v3 уже указывает на другой коммит."));
    // For git tag, -d is the option that deletes tags, so it must be refused as a name.
    QCOMPARE(failureOf(GitSync::publishVerifiedTag(folder, QStringLiteral("-d"), sha)),
             QStringLiteral("Не удалось создать тег -d."));
}

void TestExpressGit::prepareFolder()
{
    IsolatedGit isolated;
    QTemporaryDir dir;
    const QString folder = dir.path();
    must({}, {QStringLiteral("init"), QStringLiteral("-q"), folder});
    // The file has no newline at its end. Appending the rule directly would give build/.venv/ and
    // spoil both rules, so a line break has to go in first.
    file_tree::write(folder + QStringLiteral("/.gitignore"), "build/");
    // Only the first component is usable. An empty path and an entry that is not an object must
    // not make the preparation fail.
    file_tree::write(folder + QStringLiteral("/.nolva/express/components.json"),
                     "{\"components\": [{\"path\": \"api\"}, {\"path\": \"\"}, \"x\"]}");
    file_tree::write(folder + QStringLiteral("/node_modules/m.js"), "m");
    must(folder, {QStringLiteral("add"), QStringLiteral("-f"), QStringLiteral("node_modules/m.js")});
    awaitTask(GitSync::prepareExpressGit(folder), 60000);
    QCOMPARE(file_tree::read(folder + QStringLiteral("/.gitignore")), QByteArray("build/\n.venv/\n"));
    const QString hook = folder + QStringLiteral("/.git/hooks/pre-commit");
    QCOMPARE(QString::fromUtf8(file_tree::read(hook)), GitSync::preCommitHook());
    // Git runs the hook only if it is executable, so the right text alone would not be enough.
    QVERIFY(QFileInfo(hook).isExecutable());
    // node_modules is not ignored here, so it stays; a .venv that slips in is stopped by the hook.
    file_tree::write(folder + QStringLiteral("/t/.venv/lib.py"), "x");
    // The rule .venv/ already covers this path at any depth; -f gets past it, and then only the
    // hook can stop the commit.
    must(folder, {QStringLiteral("add"), QStringLiteral("-f"), QStringLiteral("t/.venv/lib.py")});
    const Run commit = git(folder, {QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("with venv")});
    QVERIFY(!commit.ok());
    QVERIFY(QString::fromUtf8(commit.err).contains(QStringLiteral("Nolva: .venv in Git index: t/.venv/lib.py")));

    // A marker path of a component the rules do not exclude.
    file_tree::write(folder + QStringLiteral("/.gitignore"), ".venv/\n!api/.venv/\n");
    // In .gitignore the last matching rule wins, so the line with the exclamation mark takes
    // api/.venv/ back in. The check finds it by asking git about a file path made from the
    // component's path, api.
    QVERIFY(failureOf(GitSync::prepareExpressGit(folder))
                .startsWith(QStringLiteral("Правила Git не исключают api/.venv/pyvenv.cfg: ")));
    file_tree::write(folder + QStringLiteral("/.nolva/express/components.json"), "{broken");
    // Odd entries in a valid file are tolerated, but a file that is not JSON has to be reported.
    QVERIFY(!failureOf(GitSync::prepareExpressGit(folder)).isEmpty());
}

// Three repositories show when no hook is installed: the user has one, the hooks live in another
// folder, or the hook's name is taken by a link that leads nowhere.
void TestExpressGit::hooksKept()
{
    IsolatedGit isolated;
    QTemporaryDir dir;
    const QString own = dir.filePath(QStringLiteral("own"));
    must({}, {QStringLiteral("init"), QStringLiteral("-q"), own});
    file_tree::write(own + QStringLiteral("/.git/hooks/pre-commit"), "#!/bin/sh\n# mine\n");
    awaitTask(GitSync::prepareExpressGit(own), 60000);
    // The user's own hook must stay as it was, byte for byte, with nothing added to it.
    QCOMPARE(file_tree::read(own + QStringLiteral("/.git/hooks/pre-commit")), QByteArray("#!/bin/sh\n# mine\n"));

    const QString paths = dir.filePath(QStringLiteral("paths"));
    must({}, {QStringLiteral("init"), QStringLiteral("-q"), paths});
    // With core.hooksPath set, git no longer looks in .git/hooks, so a hook put there would never
    // run. The folder it names belongs to the user and must not be written to either.
    must(paths, {QStringLiteral("config"), QStringLiteral("core.hooksPath"), QStringLiteral(".githooks")});
    awaitTask(GitSync::prepareExpressGit(paths), 60000);
    QVERIFY(!QFileInfo::exists(paths + QStringLiteral("/.git/hooks/pre-commit")));
    QVERIFY(!QFileInfo::exists(paths + QStringLiteral("/.githooks/pre-commit")));

    // A dangling link counts as an existing hook.
    const QString linked = dir.filePath(QStringLiteral("linked"));
    must({}, {QStringLiteral("init"), QStringLiteral("-q"), linked});
    // QFileInfo::exists() follows links and reports false for this one. A test by that alone would
    // take the name for free, and writing the hook would then create the link's target outside the
    // repository.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), linked + QStringLiteral("/.git/hooks/pre-commit")));
    awaitTask(GitSync::prepareExpressGit(linked), 60000);
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("nowhere"))));
}

QTEST_GUILESS_MAIN(TestExpressGit)
#include "tst_express_git.moc"
