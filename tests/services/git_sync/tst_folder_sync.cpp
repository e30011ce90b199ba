// test-kind: end-to-end
// A folder synchronisation over real git, the smart-HTTP git host and the
// service stand-in: clone, adopt, pull, files in the way, divergence,
// conflicts and their resolution, pushes, the per-folder queue, summaries.
#include "services/git_sync/git_runner.h"
#include "services/git_sync/git_sync.h"
#include "services/git_sync/git_sync_hooks.h"
#include "services/ports/documents.h"
#include "support/await.h"
#include "support/file_tree.h"
#include "support/git_fixture.h"
#include "support/process_probe.h"
#include "support/spin.h"
#include "support/sync_stand.h"

#include <QDirIterator>
#include <QTest>

using namespace git_fixture;

namespace {

// Every file below root (.git included) with its bytes.
QMap<QString, QByteArray> snapshot(const QString &root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        out.insert(QDir(root).relativeFilePath(file), file_tree::read(file));
    }
    return out;
}

// One run whose end is recorded; failures count as an end too.
QCoro::Task<void> runRecorded(Project project, QString folder, SyncOptions options, QStringList *events, QString name,
                              bool *done)
{
    try {
        auto task = GitSync::sync(project, folder, options);
        co_await std::move(task);
    } catch (...) {
    }
    *events << name + QStringLiteral(" end");
    *done = true;
}

QString headOf(const QString &folder)
{
    return must(folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
}

// Another machine commits files the folder's rules ignore.
void pushIgnored(SyncStand &stand, const QString &name, const QMap<QString, QByteArray> &files,
                 const QString &branch = QStringLiteral("main"))
{
    const QString other = stand.helper(name);
    if (branch != QLatin1String("main"))
        must(other,
             {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-B"), branch,
              QStringLiteral("origin/") + branch});
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        file_tree::write(other + QLatin1Char('/') + it.key(), it.value());
        must(other, {QStringLiteral("add"), QStringLiteral("-f"), QStringLiteral("--"), it.key()});
    }
    commitAll(other, QStringLiteral("their files"));
    stand.pushHelper(other, branch);
}

void writeAll(const QString &folder, const QMap<QString, QByteArray> &files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        file_tree::write(folder + QLatin1Char('/') + it.key(), it.value());
}

} // namespace

class TestFolderSync : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void freshClone();
    void hiddenFilesOnlyAdopted();
    void emptyRemote();
    void workCommittedAndPushed();
    void settledRunOnlyChecks_data();
    void settledRunOnlyChecks();
    void foreignOrigin_data();
    void foreignOrigin();
    void filesInTheWay();
    void hookRefusesCommit();
    void ignoredFilesSurvive_data();
    void ignoredFilesSurvive();
    void ignoredFoldersSurvive_data();
    void ignoredFoldersSurvive();
    void ignoredFileAndConflict_data();
    void ignoredFileAndConflict();
    void ignoredFilesSurviveBranchMoves_data();
    void ignoredFilesSurviveBranchMoves();
    void missingRemoteRef();
    void platformWinsDivergence();
    void sourceConflict();
    void resolveConflictCopiesBytes_data();
    void resolveConflictCopiesBytes();
    void rejectedPushRebases();
    void queueOrder();
    void noClonedUrl();
    void hostileRecord_data();
    void hostileRecord();
    void noGit();
    void ownBranch();
    void legacyBranch();
    void switchOriginKeepsOld();
    void detachedHead();
    void silentRemote();
    void documentsSteps();
};

void TestFolderSync::freshClone()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("README.md"), "hello\n"}});
    const QString folder = stand.path(QStringLiteral("missing/project"));
    QStringList stages;
    SyncOptions options;
    options.onStage = [&stages](const QString &stage) { stages << stage; };
    const SyncOutcome outcome = stand.sync(folder, options);
    QVERIFY(outcome.cloned);
    QVERIFY(outcome.message().startsWith(QStringLiteral("папка проекта склонирована")));
    QCOMPARE(file_tree::read(folder + QStringLiteral("/README.md")), QByteArray("hello\n"));
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/AGENTS.md")));
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/CLAUDE.md")));
    QVERIFY(QFileInfo(folder + QStringLiteral("/docs")).isDir());
    // The rules were committed and pushed.
    QVERIFY(outcome.committed >= 3);
    QVERIFY(outcome.pushError.isEmpty());
    QCOMPARE(stand.remoteTip(), headOf(folder));
    QVERIFY(stand.remoteFiles().contains(QStringLiteral("AGENTS.md")));
    QCOMPARE(must(folder, {QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%an <%ae>")}),
             QStringLiteral("Nolva Helper <dev@example.test>"));
    // Origin is the plain URL; no token anywhere in the configuration.
    QCOMPARE(must(folder, {QStringLiteral("remote"), QStringLiteral("get-url"), QStringLiteral("origin")}),
             stand.cloneUrl());
    const QByteArray config = file_tree::read(folder + QStringLiteral("/.git/config"));
    QVERIFY(!config.contains(stand.lastToken().toUtf8()));
    QCOMPARE(stand.tokensIssued(), 1);
    QCOMPARE(stages.first(), QStringLiteral("обновляю файлы платформы в репозитории"));
    QVERIFY(stages.contains(QStringLiteral("клонирую репозиторий в папку")));
    QVERIFY(stages.contains(QStringLiteral("отправляю изменения в репозиторий")));

    // A second run finds nothing to do.
    const SyncOutcome again = stand.sync(folder);
    QCOMPARE(again.committed, 0);
    QVERIFY(again.pulled);
    QCOMPARE(stand.tokensIssued(), 1);
    QVERIFY(spinUntil(
        [&] { return stand.service.requestsTo("POST", QStringLiteral("/api/projects/p1/app-events")).size() == 2; }));
    SyncOptions quiet;
    quiet.quiet = true;
    stand.service.clearRequests();
    stand.sync(folder, quiet);
    QVERIFY(stand.service.requestsTo("POST", QStringLiteral("/api/projects/p1/app-events")).isEmpty());
}

void TestFolderSync::hiddenFilesOnlyAdopted()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("src/app.c"), "int main;\n"}});
    const QString folder = stand.path(QStringLiteral("adopt"));
    file_tree::write(folder + QStringLiteral("/.env"), "SECRET=1\n");
    QStringList stages;
    SyncOptions options;
    options.onStage = [&stages](const QString &stage) { stages << stage; };
    const SyncOutcome outcome = stand.sync(folder, options);
    QVERIFY(outcome.cloned);
    QVERIFY(stages.contains(QStringLiteral("подключаю репозиторий к папке")));
    QVERIFY(!stages.contains(QStringLiteral("клонирую репозиторий в папку")));
    QCOMPARE(file_tree::read(folder + QStringLiteral("/.env")), QByteArray("SECRET=1\n"));
    QCOMPARE(file_tree::read(folder + QStringLiteral("/src/app.c")), QByteArray("int main;\n"));
    QCOMPARE(must(folder, {QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD")}),
             QStringLiteral("main"));
}

void TestFolderSync::emptyRemote()
{
    SyncStand stand;
    const QString adopted = stand.path(QStringLiteral("own-work"));
    file_tree::write(adopted + QStringLiteral("/notes.txt"), "mine\n");
    const SyncOutcome outcome = stand.sync(adopted);
    QVERIFY(outcome.cloned);
    QVERIFY(outcome.pushError.isEmpty());
    QCOMPARE(stand.remoteFile(QStringLiteral("notes.txt")), QByteArray("mine\n"));

    SyncStand fresh;
    const QString cloned = fresh.path(QStringLiteral("clone"));
    const SyncOutcome first = fresh.sync(cloned);
    QVERIFY(first.cloned);
    QVERIFY(first.pushError.isEmpty());
    QVERIFY(fresh.remoteFiles().contains(QStringLiteral("AGENTS.md")));
}

void TestFolderSync::workCommittedAndPushed()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("a.txt"), "1\n"}});
    const QString folder = stand.path(QStringLiteral("p"));
    stand.sync(folder);
    file_tree::write(folder + QStringLiteral("/a.txt"), "2\n");
    file_tree::write(folder + QStringLiteral("/new file.txt"), "n\n");
    file_tree::write(folder + QStringLiteral("/Новый.md"), "н\n");
    const SyncOutcome outcome = stand.sync(folder);
    QCOMPARE(outcome.committed, 3);
    QVERIFY(outcome.pushError.isEmpty());
    QCOMPARE(stand.remoteFile(QStringLiteral("a.txt")), QByteArray("2\n"));
    QCOMPARE(stand.remoteFile(QStringLiteral("Новый.md")), QByteArray("н\n"));
    QVERIFY(outcome.message().contains(QStringLiteral("своя работа отправлена в репозиторий: 3 файл(ов)")));
    QCOMPARE(must(folder, {QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%s")}),
             QStringLiteral("Работа над проектом (Dev Person)"));
}

void TestFolderSync::settledRunOnlyChecks_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("nothing") << QString();
    QTest::newRow("local edit") << QStringLiteral("local");
    QTest::newRow("remote commit") << QStringLiteral("remote");
    QTest::newRow("new skill text") << QStringLiteral("skill");
    QTest::newRow("other own branch") << QStringLiteral("branch");
}

// Once a run has done every step, a run that finds nothing changed on
// either side stops after the checks; any change brings every step back.
void TestFolderSync::settledRunOnlyChecks()
{
    QFETCH(QString, change);
    SyncStand stand;
    stand.seed({{QStringLiteral("a.txt"), "1\n"}});
    const QString folder = stand.path(QStringLiteral("p"));
    stand.sync(folder);
    const SyncOutcome second = stand.sync(folder);
    QCOMPARE(second.committed, 0);
    SyncOptions options;
    if (change == QLatin1String("local")) {
        file_tree::write(folder + QStringLiteral("/a.txt"), "2\n");
    } else if (change == QLatin1String("remote")) {
        const QString other = stand.helper(QStringLiteral("other"));
        commitFile(other, QStringLiteral("theirs.txt"), "theirs\n", QStringLiteral("theirs"));
        stand.pushHelper(other);
    } else if (change == QLatin1String("skill")) {
        stand.service.answer("GET", QStringLiteral("/api/ui-kit/skill"), 200, QByteArray("# mockup-to-ui v2\n"),
                             "text/markdown");
    } else if (change == QLatin1String("branch")) {
        options.myBranch = QStringLiteral("mine");
    }
    GitRecord record;
    GitRunner::setCandidatesForTests({recorderPath()});
    const SyncOutcome outcome = stand.sync(folder, options);
    GitRunner::resetForTests();
    QStringList subs = record.subcommands();
    subs.removeAll(QStringLiteral("--version"));
    if (change.isEmpty()) {
        QCOMPARE(subs,
                 (QStringList{QStringLiteral("remote"), QStringLiteral("fetch"), QStringLiteral("status"),
                              QStringLiteral("for-each-ref"), QStringLiteral("status")}));
        // As a run that pulled and found nothing new.
        QCOMPARE(outcome.message(), QStringLiteral("свежее из репозитория забрано"));
        QVERIFY(outcome.pulled);
        // Still settled: the next run checks only, too.
        GitRecord again;
        GitRunner::setCandidatesForTests({recorderPath()});
        stand.sync(folder);
        GitRunner::resetForTests();
        QCOMPARE(again.subcommands().count(QStringLiteral("status")), 2);
        QVERIFY(!again.subcommands().contains(QStringLiteral("pull")));
        return;
    }
    if (change == QLatin1String("remote")) {
        QVERIFY2(subs.contains(QStringLiteral("pull")), qPrintable(subs.join(' ')));
        QVERIFY(outcome.pulled);
        QCOMPARE(file_tree::read(folder + QStringLiteral("/theirs.txt")), QByteArray("theirs\n"));
    } else if (change == QLatin1String("branch")) {
        QVERIFY2(subs.contains(QStringLiteral("checkout")), qPrintable(subs.join(' ')));
        QCOMPARE(must(folder, {QStringLiteral("branch"), QStringLiteral("--show-current")}), QStringLiteral("mine"));
        QVERIFY(stand.remoteFiles(QStringLiteral("mine")).contains(QStringLiteral("a.txt")));
    } else {
        // Both copies of the skill change with its text.
        QCOMPARE(outcome.committed, change == QLatin1String("local") ? 1 : 2);
        QVERIFY(subs.contains(QStringLiteral("commit")));
        QVERIFY(subs.contains(QStringLiteral("push")));
        if (change == QLatin1String("local"))
            QCOMPARE(stand.remoteFile(QStringLiteral("a.txt")), QByteArray("2\n"));
        else
            QCOMPARE(stand.remoteFile(QStringLiteral(".claude/skills/mockup-to-ui/SKILL.md")),
                     QByteArray("# mockup-to-ui v2\n"));
    }
    // Settled again: the next run checks only.
    GitRecord after;
    GitRunner::setCandidatesForTests({recorderPath()});
    stand.sync(folder, options);
    GitRunner::resetForTests();
    QVERIFY2(!after.subcommands().contains(QStringLiteral("pull")), qPrintable(after.subcommands().join(' ')));
    QVERIFY(!after.subcommands().contains(QStringLiteral("commit")));
}

void TestFolderSync::foreignOrigin_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("another repository") << "other";
    QTest::newRow("no origin") << "none";
}

void TestFolderSync::foreignOrigin()
{
    QFETCH(QString, kind);
    SyncStand stand;
    stand.seed({{QStringLiteral("a.txt"), "1\n"}});
    const QString folder = stand.path(QStringLiteral("foreign"));
    must({}, {QStringLiteral("init"), QStringLiteral("-q"), folder});
    commitFile(folder, QStringLiteral("mine.txt"), "mine\n", QStringLiteral("mine"));
    file_tree::write(folder + QStringLiteral("/dirty.txt"), "uncommitted\n");
    if (kind == QLatin1String("other"))
        must(folder,
             {QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("origin"),
              QStringLiteral("https://user:pass@elsewhere.example/x/y.git")});
    const auto before = snapshot(folder);
    try {
        stand.sync(folder);
        QFAIL("a foreign origin was synchronised");
    } catch (const GitForeignOrigin &error) {
        QCOMPARE(error.projectUrl(), stand.cloneUrl());
        if (kind == QLatin1String("other")) {
            QCOMPARE(error.currentUrl(), QStringLiteral("https://elsewhere.example/x/y.git"));
            QVERIFY(error.message().startsWith(
                QStringLiteral("Папка подключена к другому репозиторию: https://elsewhere.example/x/y.git. ")));
            QVERIFY(!error.message().contains(QStringLiteral("pass")));
        } else {
            QVERIFY(error.currentUrl().isEmpty());
            QVERIFY(error.message().startsWith(QStringLiteral("В папке свой git без удалённого репозитория.")));
        }
    }
    QCOMPARE(snapshot(folder), before);

    // The repository's web address counts as the same repository.
    if (kind == QLatin1String("other")) {
        QJsonObject record = stand.record();
        record.insert(QStringLiteral("web_url"), QStringLiteral("https://elsewhere.example/x/y"));
        stand.setRecord(record);
        must(folder, {QStringLiteral("add"), QStringLiteral("-A")});
        must(folder, {QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("wip")});
        QCOMPARE(stand.failure(folder).contains(QStringLiteral("другому репозиторию")), false);
    }
}

void TestFolderSync::filesInTheWay()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("a.txt"), "theirs\n"}, {QStringLiteral("Отчёт с пробелом.txt"), "их\n"}});
    // A folder being connected holds files the checkout would overwrite; the first free names are taken.
    const QString folder = stand.path(QStringLiteral("adopt"));
    file_tree::write(folder + QStringLiteral("/a.txt"), "mine\n");
    file_tree::write(folder + QStringLiteral("/a.txt.local"), "older\n");
    file_tree::write(folder + QStringLiteral("/Отчёт с пробелом.txt"), "моё\n");
    const SyncOutcome outcome = stand.sync(folder);
    QVERIFY(outcome.cloned);
    QCOMPARE(file_tree::read(folder + QStringLiteral("/a.txt")), QByteArray("theirs\n"));
    QCOMPARE(file_tree::read(folder + QStringLiteral("/a.txt.local.2")), QByteArray("mine\n"));
    QCOMPARE(file_tree::read(folder + QStringLiteral("/a.txt.local")), QByteArray("older\n"));
    QCOMPARE(file_tree::read(folder + QStringLiteral("/Отчёт с пробелом.txt.local")), QByteArray("моё\n"));
    QVERIFY(outcome.keptLocal.contains(QStringLiteral("a.txt → a.txt.local.2")));
    QVERIFY(outcome.keptLocal.contains(QStringLiteral("Отчёт с пробелом.txt → Отчёт с пробелом.txt.local")));
    QVERIFY(outcome.message().endsWith(QStringLiteral("ваша версия сохранена рядом: ")
                                       + outcome.keptLocal.join(QStringLiteral(", "))));

    // In a clone, a file written after the commit (by an agent, while the run goes on) meets the pull.
    const QString clone = stand.path(QStringLiteral("clone"));
    stand.sync(clone);
    stand.seed({{QStringLiteral("b.txt"), "theirs\n"}});
    SyncOptions during;
    during.myBranch = QStringLiteral("main");
    during.onStage = [clone](const QString &stage) {
        if (stage == QStringLiteral("перехожу в свою ветку main"))
            file_tree::write(clone + QStringLiteral("/b.txt"), "mine\n");
    };
    const SyncOutcome pulled = stand.sync(clone, during);
    QVERIFY(pulled.pulled);
    QCOMPARE(file_tree::read(clone + QStringLiteral("/b.txt")), QByteArray("theirs\n"));
    QCOMPARE(file_tree::read(clone + QStringLiteral("/b.txt.local")), QByteArray("mine\n"));
    QVERIFY(pulled.keptLocal.contains(QStringLiteral("b.txt → b.txt.local")));
}

void TestFolderSync::hookRefusesCommit()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("a.txt"), "1\n"}});
    const QString folder = stand.path(QStringLiteral("p"));
    stand.sync(folder);
    const QString tip = stand.remoteTip();
    const QString hook = folder + QStringLiteral("/.git/hooks/pre-commit");
    file_tree::write(hook, "#!/bin/sh\necho 'lint: a.txt has a tab' >&2\nexit 1\n");
    QFile::setPermissions(hook, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    file_tree::write(folder + QStringLiteral("/a.txt"), "2\n");
    const QString message = stand.failure(folder);
    QVERIFY2(message.startsWith(QStringLiteral("Git не принял коммит: его остановил хук репозитория (pre-commit). "
                                               "Ваши изменения на месте, но не закоммичены и не отправлены.")),
             qPrintable(message));
    QVERIFY2(message.endsWith(QStringLiteral("Ответ хука:\nlint: a.txt has a tab")), qPrintable(message));
    QCOMPARE(file_tree::read(folder + QStringLiteral("/a.txt")), QByteArray("2\n"));
    QCOMPARE(stand.remoteTip(), tip);
    try {
        awaitTask(GitSync::commitWork(folder, QStringLiteral("agent work")), 60000);
        QFAIL("a refused commit counted as made");
    } catch (const GitSyncException &error) {
        QVERIFY(error.message().contains(QStringLiteral("lint: a.txt has a tab")));
    }

    // Changes git does not stage leave nothing to commit, and that is no refusal.
    QFile::remove(hook);
    stand.sync(folder);
    const QString sub = folder + QStringLiteral("/vendor/lib");
    must({}, {QStringLiteral("init"), QStringLiteral("-q"), sub});
    commitFile(sub, QStringLiteral("x.txt"), "x\n", QStringLiteral("lib"));
    must(folder, {QStringLiteral("add"), QStringLiteral("vendor/lib")});
    must(folder, {QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("lib")});
    file_tree::write(sub + QStringLiteral("/untracked.txt"), "u\n");
    QCOMPARE(awaitTask(GitSync::commitWork(folder, {}), 60000), 0);
}

void TestFolderSync::ignoredFilesSurvive_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("mine");
    QTest::addColumn<bool>("ownCommit");
    QTest::newRow(".env, fast-forward") << ".env" << QByteArray("SECRET=mine\n") << false;
    QTest::newRow("note under docs, fast-forward") << "docs/note.md" << QByteArray("моя заметка\n") << false;
    QTest::newRow(".env, own work rebased") << ".env" << QByteArray("SECRET=mine\n") << true;
    QTest::newRow("same bytes as theirs") << ".env" << QByteArray("SECRET=theirs\n") << false;
}

void TestFolderSync::ignoredFilesSurvive()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, mine);
    QFETCH(bool, ownCommit);
    const QByteArray theirs = path == QLatin1String(".env") ? QByteArray("SECRET=theirs\n") : QByteArray("их\n");
    SyncStand stand;
    stand.seed({{QStringLiteral(".gitignore"), ".env\n"}, {QStringLiteral("a.txt"), "1\n"}});
    const QString folder = stand.path(QStringLiteral("p"));
    stand.sync(folder);
    file_tree::write(folder + QLatin1Char('/') + path, mine);
    if (ownCommit)
        commitFile(folder, QStringLiteral("mine.txt"), "mine\n", QStringLiteral("mine"));
    pushIgnored(stand, QStringLiteral("other"), {{path, theirs}});
    const SyncOutcome outcome = stand.sync(folder);
    QVERIFY(outcome.pulled);
    QCOMPARE(outcome.rebased, ownCommit);
    QCOMPARE(file_tree::read(folder + QLatin1Char('/') + path), theirs);
    const QString copy = path + QStringLiteral(".local");
    if (mine == theirs) {
        QVERIFY(!QFileInfo::exists(folder + QLatin1Char('/') + copy));
        QVERIFY(outcome.keptLocal.isEmpty());
        return;
    }
    QCOMPARE(file_tree::read(folder + QLatin1Char('/') + copy), mine);
    QVERIFY2(outcome.keptLocal.contains(path + QStringLiteral(" → ") + QFileInfo(copy).fileName()),
             qPrintable(outcome.message()));
    // The copy stays as private as the file was: not committed, not sent.
    QVERIFY(!stand.remoteFiles().contains(copy));
    QCOMPARE(must(folder, {QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("--ignored")})
                 .contains(copy),
             true);
    QCOMPARE(stand.remoteTip(), headOf(folder));
}

void TestFolderSync::ignoredFoldersSurvive_data()
{
    using Files = QMap<QString, QByteArray>;
    QTest::addColumn<QString>("rules");
    QTest::addColumn<Files>("mine");
    QTest::addColumn<Files>("theirs");
    QTest::addColumn<Files>("copies");
    QTest::addColumn<QString>("listed");
    QTest::addColumn<bool>("tracked"); // the folder holds tracked files too
    QTest::newRow("ignored folder where a file comes")
        << "cache/\n"
        << Files{{"cache/a.log", "a\n"}, {"cache/sub/b.log", "b\n"}} << Files{{"cache", "file\n"}}
        << Files{{"cache.local/a.log", "a\n"}, {"cache.local/sub/b.log", "b\n"}} << "cache → cache.local" << false;
    QTest::newRow("ignored file where a folder comes")
        << "tools\n"
        << Files{{"tools", "mine\n"}} << Files{{"tools/run.sh", "run\n"}} << Files{{"tools.local", "mine\n"}}
        << "tools → tools.local" << false;
    QTest::newRow("ignored and tracked files where a file comes")
        << "*.log\n"
        << Files{{"data/x.log", "x\n"}} << Files{{"data", "file\n"}} << Files{{"data.local/x.log", "x\n"}}
        << "data/x.log → data.local/x.log" << true;
}

void TestFolderSync::ignoredFoldersSurvive()
{
    using Files = QMap<QString, QByteArray>;
    QFETCH(QString, rules);
    QFETCH(Files, mine);
    QFETCH(Files, theirs);
    QFETCH(Files, copies);
    QFETCH(QString, listed);
    QFETCH(bool, tracked);
    SyncStand stand;
    Files seed{{QStringLiteral(".gitignore"), rules.toUtf8()}, {QStringLiteral("a.txt"), "1\n"}};
    if (tracked)
        seed.insert(QStringLiteral("data/keep.txt"), "keep\n");
    stand.seed(seed);
    const QString folder = stand.path(QStringLiteral("p"));
    stand.sync(folder);
    writeAll(folder, mine);
    if (tracked) {
        // Their commit turns the folder into a file.
        const QString other = stand.helper(QStringLiteral("other"));
        must(other, {QStringLiteral("rm"), QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("data")});
        writeAll(other, theirs);
        must(other, {QStringLiteral("add"), QStringLiteral("-f"), QStringLiteral("data")});
        commitAll(other, QStringLiteral("data as a file"));
        stand.pushHelper(other);
    } else {
        pushIgnored(stand, QStringLiteral("other"), theirs);
    }
    const SyncOutcome outcome = stand.sync(folder);
    QVERIFY2(outcome.pulled, qPrintable(outcome.message()));
    for (auto it = theirs.cbegin(); it != theirs.cend(); ++it)
        QCOMPARE(file_tree::read(folder + QLatin1Char('/') + it.key()), it.value());
    for (auto it = copies.cbegin(); it != copies.cend(); ++it) {
        QCOMPARE(file_tree::read(folder + QLatin1Char('/') + it.key()), it.value());
        QVERIFY(!stand.remoteFiles().contains(it.key()));
    }
    QVERIFY2(outcome.keptLocal.contains(listed), qPrintable(outcome.message()));
    QCOMPARE(must(folder, {QStringLiteral("status"), QStringLiteral("--porcelain")}), QString());
    QCOMPARE(stand.remoteTip(), headOf(folder));
}

void TestFolderSync::ignoredFileAndConflict_data()
{
    QTest::addColumn<QByteArray>("mine");
    QTest::newRow("own bytes") << QByteArray("SECRET=mine\n");
    QTest::newRow("same bytes as theirs") << QByteArray("SECRET=theirs\n");
}

void TestFolderSync::ignoredFileAndConflict()
{
    QFETCH(QByteArray, mine);
    const bool same = mine == QByteArray("SECRET=theirs\n");
    SyncStand stand;
    stand.seed({{QStringLiteral(".gitignore"), ".env\n"}, {QStringLiteral("src/a.c"), "base\n"}});
    const QString folder = stand.path(QStringLiteral("p"));
    stand.bindFolder(folder);
    stand.sync(folder);
    file_tree::write(folder + QStringLiteral("/.env"), mine);
    file_tree::write(folder + QStringLiteral("/src/a.c"), "mine\n");
    const QString other = stand.helper(QStringLiteral("other"));
    file_tree::write(other + QStringLiteral("/src/a.c"), "theirs\n");
    file_tree::write(other + QStringLiteral("/.env"), "SECRET=theirs\n");
    must(other, {QStringLiteral("add"), QStringLiteral("-f"), QStringLiteral(".env")});
    commitAll(other, QStringLiteral("theirs"));
    stand.pushHelper(other);
    const QByteArray exclude = file_tree::read(folder + QStringLiteral("/.git/info/exclude"));
    const QString message = stand.failure(folder);
    QVERIFY2(message.contains(QStringLiteral("Ничего не потеряно: папка осталась как была.")), qPrintable(message));
    // As it was: the ignored file in its place, no copy, no rule left behind.
    QCOMPARE(file_tree::read(folder + QStringLiteral("/.env")), mine);
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.env.local")));
    QCOMPARE(file_tree::read(folder + QStringLiteral("/.git/info/exclude")), exclude);
    QCOMPARE(file_tree::read(folder + QStringLiteral("/src/a.c")), QByteArray("mine\n"));

    // Taking the repository's side keeps the user's bytes beside it.
    const SyncOutcome resolved = awaitTask(GitSync::resolveConflict(stand.project, QStringLiteral("theirs")), 120000);
    QCOMPARE(file_tree::read(folder + QStringLiteral("/.env")), QByteArray("SECRET=theirs\n"));
    if (same) {
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.env.local")));
        QCOMPARE(file_tree::read(folder + QStringLiteral("/.git/info/exclude")), exclude);
        return;
    }
    QCOMPARE(file_tree::read(folder + QStringLiteral("/.env.local")), QByteArray("SECRET=mine\n"));
    QVERIFY(resolved.keptLocal.contains(QStringLiteral(".env → .env.local")));
    QVERIFY(!stand.remoteFiles().contains(QStringLiteral(".env.local")));
}

void TestFolderSync::ignoredFilesSurviveBranchMoves_data()
{
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("myBranch");
    QTest::newRow("own branch of the folder") << "gitlab"
                                              << "dev/ann";
    QTest::newRow("leaving the legacy branch") << "gitea"
                                               << "";
}

void TestFolderSync::ignoredFilesSurviveBranchMoves()
{
    QFETCH(QString, provider);
    QFETCH(QString, myBranch);
    const QString branch = myBranch.isEmpty() ? QStringLiteral("local") : myBranch;
    SyncStand stand(provider);
    stand.setProvider(QStringLiteral("gitlab"));
    stand.seed({{QStringLiteral(".gitignore"), ".env\n"}, {QStringLiteral("a.txt"), "1\n"}});
    must(stand.bare(), {QStringLiteral("branch"), branch, QStringLiteral("main")});
    pushIgnored(stand, QStringLiteral("other"), {{QStringLiteral(".env"), "SECRET=theirs\n"}}, branch);
    const QString folder = stand.path(QStringLiteral("p"));
    stand.sync(folder);
    if (!myBranch.isEmpty())
        must(folder, {QStringLiteral("branch"), myBranch, QStringLiteral("origin/") + myBranch});
    file_tree::write(folder + QStringLiteral("/.env"), "SECRET=mine\n");
    stand.setProvider(provider);
    SyncOptions options;
    options.myBranch = myBranch;
    const SyncOutcome outcome = stand.sync(folder, options);
    QCOMPARE(must(folder, {QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD")}),
             branch);
    QCOMPARE(file_tree::read(folder + QStringLiteral("/.env")), QByteArray("SECRET=theirs\n"));
    QCOMPARE(file_tree::read(folder + QStringLiteral("/.env.local")), QByteArray("SECRET=mine\n"));
    QVERIFY2(outcome.keptLocal.contains(QStringLiteral(".env → .env.local")), qPrintable(outcome.message()));
    QVERIFY(!stand.remoteFiles(branch).contains(QStringLiteral(".env.local")));
}

void TestFolderSync::missingRemoteRef()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("a.txt"), "1\n"}});
    const QString folder = stand.path(QStringLiteral("p"));
    stand.sync(folder);
    must(folder, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("gone")});
    must(folder, {QStringLiteral("config"), QStringLiteral("branch.gone.remote"), QStringLiteral("origin")});
    must(folder, {QStringLiteral("config"), QStringLiteral("branch.gone.merge"), QStringLiteral("refs/heads/gone")});
    must(folder, {QStringLiteral("update-ref"), QStringLiteral("refs/remotes/origin/gone"), QStringLiteral("HEAD")});
    const SyncOutcome outcome = stand.sync(folder);
    QVERIFY(!outcome.pulled);
}

void TestFolderSync::platformWinsDivergence()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("docs/roadmap/plan.md"), "base\n"}, {QStringLiteral("src/a.c"), "a\n"}});
    const QString folder = stand.path(QStringLiteral("p"));
    stand.sync(folder);
    const QString other = stand.helper(QStringLiteral("other"));
    commitFile(other, QStringLiteral("docs/roadmap/plan.md"), "platform\n", QStringLiteral("platform"));
    stand.pushHelper(other);
    file_tree::write(folder + QStringLiteral("/docs/roadmap/plan.md"), "mine\n");
    file_tree::write(folder + QStringLiteral("/src/b.c"), "b\n");
    const SyncOutcome outcome = stand.sync(folder);
    QVERIFY2(outcome.rebased,
             qPrintable(outcome.message() + QLatin1Char('\n')
                        + must(folder,
                               {QStringLiteral("log"), QStringLiteral("--oneline"), QStringLiteral("--graph"),
                                QStringLiteral("--all")})));
    QVERIFY(outcome.pulled);
    QVERIFY(outcome.keptLocal.contains(QStringLiteral("docs/roadmap/plan.md — взята версия платформы")));
    QCOMPARE(file_tree::read(folder + QStringLiteral("/docs/roadmap/plan.md")), QByteArray("platform\n"));
    QCOMPARE(file_tree::read(folder + QStringLiteral("/src/b.c")), QByteArray("b\n"));
    QCOMPARE(stand.remoteTip(), headOf(folder));
    QCOMPARE(must(folder, {QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%P")})
                 .count(QLatin1Char(' ')),
             1);
    QCOMPARE(must(folder, {QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%an")}),
             QStringLiteral("Nolva Helper"));
    QVERIFY(outcome.pushError.isEmpty());
}

void TestFolderSync::sourceConflict()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("src/a.c"), "base\n"}, {QStringLiteral("docs/express/PLAN.md"), "plan\n"}});
    const QString folder = stand.path(QStringLiteral("p"));
    stand.sync(folder);
    const QString other = stand.helper(QStringLiteral("other"));
    commitFile(other, QStringLiteral("src/a.c"), "theirs\n", QStringLiteral("theirs"));
    commitFile(other, QStringLiteral("docs/express/PLAN.md"), "their plan\n", QStringLiteral("their plan"));
    stand.pushHelper(other);
    file_tree::write(folder + QStringLiteral("/src/a.c"), "mine\n");
    file_tree::write(folder + QStringLiteral("/docs/express/PLAN.md"), "my plan\n");
    try {
        stand.sync(folder);
        QFAIL("the conflict passed");
    } catch (const GitSyncException &error) {
        QVERIFY(error.message().startsWith(QStringLiteral("Вы и платформа поменяли одни и те же файлы")));
        QCOMPARE(error.fixes().size(), 2);
        QCOMPARE(error.fixes().at(0).id, QStringLiteral("ours"));
        QCOMPARE(error.fixes().at(0).command, QStringLiteral("git merge -X ours origin/main"));
        QCOMPARE(error.fixes().at(1).title, QStringLiteral("Взять из репозитория"));
        QStringList files = error.files();
        files.sort();
        QCOMPARE(files, (QStringList{QStringLiteral("docs/express/PLAN.md"), QStringLiteral("src/a.c")}));
    }
    // No merge or rebase left; the local work stays committed.
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.git/MERGE_HEAD")));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.git/rebase-merge")));
    QCOMPARE(file_tree::read(folder + QStringLiteral("/src/a.c")), QByteArray("mine\n"));
    QCOMPARE(must(folder, {QStringLiteral("status"), QStringLiteral("--porcelain")}), QString());
}

void TestFolderSync::resolveConflictCopiesBytes_data()
{
    QTest::addColumn<QString>("side");
    QTest::addColumn<bool>("identity");
    QTest::newRow("theirs") << "theirs" << true;
    QTest::newRow("ours") << "ours" << true;
    QTest::newRow("theirs without a git identity") << "theirs" << false;
}

void TestFolderSync::resolveConflictCopiesBytes()
{
    QFETCH(QString, side);
    QFETCH(bool, identity);
    SyncStand stand(QStringLiteral("gitlab"), identity);
    QByteArray base(3000, '\0');
    QByteArray mine = base;
    QByteArray theirs = base;
    for (int i = 0; i < base.size(); ++i) {
        mine[i] = char(0x80 + i % 120);
        theirs[i] = char(0xff - i % 77);
    }
    stand.seed({{QStringLiteral("src/logo.bin"), base}, {QStringLiteral("src/a.c"), "base\n"}});
    const QString folder = stand.path(QStringLiteral("p"));
    stand.bindFolder(folder);
    stand.sync(folder);
    const QString other = stand.helper(QStringLiteral("other"));
    commitFile(other, QStringLiteral("src/logo.bin"), theirs, QStringLiteral("theirs"));
    commitFile(other, QStringLiteral("src/a.c"), "theirs\n", QStringLiteral("theirs text"));
    stand.pushHelper(other);
    file_tree::write(folder + QStringLiteral("/src/logo.bin"), mine);
    file_tree::write(folder + QStringLiteral("/src/a.c"), "mine\n");
    // A copy of an earlier resolution is in the way of the first name.
    const QString suffix = side == QLatin1String("ours") ? QStringLiteral(".repo") : QStringLiteral(".local");
    file_tree::write(folder + QStringLiteral("/src/a.c") + suffix, "older copy\n");
    if (!identity) {
        // Without an identity the program's own commit is made with its identity anyway.
        QVERIFY(!stand.failure(folder).isEmpty());
    } else {
        QVERIFY(!stand.failure(folder).isEmpty());
    }
    const SyncOutcome outcome = awaitTask(GitSync::resolveConflict(stand.project, side), 120000);
    QVERIFY(outcome.pulled);
    QVERIFY(outcome.pushError.isEmpty());
    if (side == QLatin1String("theirs")) {
        QCOMPARE(file_tree::read(folder + QStringLiteral("/src/logo.bin.local")), mine);
        QCOMPARE(file_tree::read(folder + QStringLiteral("/src/logo.bin")), theirs);
        QCOMPARE(file_tree::read(folder + QStringLiteral("/src/a.c.local.2")), QByteArray("mine\n"));
        QVERIFY(outcome.keptLocal.contains(QStringLiteral("src/logo.bin.local")));
    } else {
        QCOMPARE(file_tree::read(folder + QStringLiteral("/src/logo.bin.repo")), theirs);
        QCOMPARE(file_tree::read(folder + QStringLiteral("/src/logo.bin")), mine);
        QCOMPARE(file_tree::read(folder + QStringLiteral("/src/a.c.repo.2")), QByteArray("theirs\n"));
    }
    QCOMPARE(file_tree::read(folder + QStringLiteral("/src/a.c") + suffix), QByteArray("older copy\n"));
    QCOMPARE(stand.remoteTip(), headOf(folder));
}

void TestFolderSync::rejectedPushRebases()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("a.txt"), "1\n"}});
    const QString folder = stand.path(QStringLiteral("p"));
    stand.bindFolder(folder);
    stand.sync(folder);
    commitFile(folder, QStringLiteral("mine.txt"), "mine\n", QStringLiteral("mine"));
    const QString other = stand.helper(QStringLiteral("other"));
    commitFile(other, QStringLiteral("theirs.txt"), "theirs\n", QStringLiteral("theirs"));
    stand.pushHelper(other);
    GitRecord record;
    GitRunner::setCandidatesForTests({recorderPath()});
    const QString error = awaitTask(GitSync::pushWork(folder, stand.cloneUrl(), false), 120000);
    QCOMPARE(error, QString());
    const QStringList subs = record.subcommands();
    QCOMPARE(subs.count(QStringLiteral("push")), 2);
    QVERIFY(subs.contains(QStringLiteral("rebase")));
    QCOMPARE(stand.remoteFile(QStringLiteral("mine.txt")), QByteArray("mine\n"));
    QCOMPARE(stand.remoteFile(QStringLiteral("theirs.txt")), QByteArray("theirs\n"));
}

void TestFolderSync::queueOrder()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("a.txt"), "1\n"}});
    const QString folder = stand.path(QStringLiteral("p"));
    stand.sync(folder);
    const QString link = stand.path(QStringLiteral("link-to-p"));
    QVERIFY(QFile::link(folder, link));
    const QString second = stand.path(QStringLiteral("q"));
    stand.service.answer("POST", QStringLiteral("/api/projects/p1/repo/publish-docs"), 200,
                         QJsonObject{{QStringLiteral("files"), 0}}, 700);
    QStringList events;
    const auto options = [&events](const QString &name) {
        SyncOptions o;
        o.onStage = [&events, name](const QString &stage) {
            if (stage == QStringLiteral("обновляю файлы платформы в репозитории"))
                events << name + QStringLiteral(" start");
        };
        o.quiet = true;
        return o;
    };
    // The first run fails (its origin is made foreign); the second waits for it all the same.
    must(folder,
         {QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("origin"),
          QStringLiteral("https://elsewhere.example/r.git")});
    bool firstDone = false;
    bool secondDone = false;
    bool otherDone = false;
    auto first = runRecorded(stand.project, folder, options(QStringLiteral("first")), &events, QStringLiteral("first"),
                             &firstDone);
    auto secondRun = runRecorded(stand.project, link, options(QStringLiteral("second")), &events,
                                 QStringLiteral("second"), &secondDone);
    auto otherRun = runRecorded(stand.project, second, options(QStringLiteral("other")), &events,
                                QStringLiteral("other"), &otherDone);
    QVERIFY(spinUntil([&] { return firstDone && secondDone && otherDone; }, 120000));
    const QString order = events.join(QStringLiteral(", "));
    QVERIFY2(events.indexOf(QStringLiteral("first start")) >= 0, qPrintable(order));
    // Another folder runs side by side; the same folder (by another path) waits for the first run's end.
    QVERIFY2(events.indexOf(QStringLiteral("other start")) < events.indexOf(QStringLiteral("first end")),
             qPrintable(order));
    QVERIFY2(events.indexOf(QStringLiteral("second start")) > events.indexOf(QStringLiteral("first end")),
             qPrintable(order));
}

void TestFolderSync::noClonedUrl()
{
    SyncStand stand;
    QJsonObject record = stand.record();
    record.insert(QStringLiteral("exists"), false);
    record.remove(QStringLiteral("clone_url"));
    stand.setRecord(record);
    const QString folder = stand.path(QStringLiteral("p"));
    QCOMPARE(stand.failure(folder), QStringLiteral("у проекта нет адреса репозитория"));
    QCOMPARE(stand.service.requestsTo("POST", QStringLiteral("/api/projects/p1/repo")).size(), 1);
    QCOMPARE(stand.service.requestsTo("GET", QStringLiteral("/api/projects/p1/repo")).size(), 2);
    QCOMPARE(stand.service.requestsTo("POST", QStringLiteral("/api/projects/p1/repo/publish-docs")).size(), 1);
    QVERIFY(!QFileInfo::exists(folder));
}

void TestFolderSync::hostileRecord_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("myBranch");
    QTest::addColumn<QString>("message");
    const QString bad = QStringLiteral("Платформа прислала недопустимый адрес репозитория");
    QTest::newRow("ext transport") << "ext::sh -c touch% /tmp/nolva-pwned"
                                   << "" << bad;
    QTest::newRow("option") << "--upload-pack=touch /tmp/nolva-pwned"
                            << "" << bad;
    QTest::newRow("file") << "file:///etc"
                          << "" << bad;
    QTest::newRow("plain http elsewhere") << "http://git.example.com/r.git"
                                          << "" << bad;
    QTest::newRow("branch option") << ""
                                   << "--orphan=x"
                                   << "Недопустимое имя ветки: --orphan=x";
    QTest::newRow("branch with space") << ""
                                       << "a b"
                                       << "Недопустимое имя ветки: a b";
}

void TestFolderSync::hostileRecord()
{
    QFETCH(QString, url);
    QFETCH(QString, myBranch);
    QFETCH(QString, message);
    SyncStand stand;
    stand.seed({{QStringLiteral("a.txt"), "1\n"}});
    const QString folder = stand.path(QStringLiteral("p"));
    stand.sync(folder);
    const auto before = snapshot(folder);
    if (!url.isEmpty()) {
        QJsonObject record = stand.record();
        record.insert(QStringLiteral("clone_url"), url);
        stand.setRecord(record);
    } else {
        stand.service.answer("GET", QStringLiteral("/api/projects/p1/merge-requests"), 200,
                             QJsonObject{{QStringLiteral("my_branch"), myBranch}});
    }
    GitRecord record;
    GitRunner::setCandidatesForTests({recorderPath()});
    QCOMPARE(stand.failure(folder), message);
    for (const QString &command : record.commands())
        QVERIFY2(!command.contains(QStringLiteral("-C ") + folder), qPrintable(command));
    QCOMPARE(snapshot(folder), before);
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/nolva-pwned")));
}

void TestFolderSync::noGit()
{
    SyncStand stand;
    GitRecord record;
    record.setBroken(true);
    GitRunner::setCandidatesForTests({recorderPath(), QStringLiteral("/nonexistent/git")});
    QCOMPARE(stand.failure(stand.path(QStringLiteral("p"))),
             QStringLiteral("git не найден. Установите git и повторите синхронизацию."));
    QCOMPARE(record.commands(), QStringList{QStringLiteral("--version")});
    QVERIFY(stand.service.requests().isEmpty());
    QCOMPARE(awaitTask(GitSync::hasLocalChanges(stand.path(QStringLiteral("p")))), true);
}

void TestFolderSync::ownBranch()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("a.txt"), "1\n"}});
    const QString folder = stand.path(QStringLiteral("p"));
    stand.sync(folder);
    SyncOptions options;
    options.myBranch = QStringLiteral("dev/ann");
    QStringList stages;
    options.onStage = [&stages](const QString &s) { stages << s; };
    file_tree::write(folder + QStringLiteral("/b.txt"), "b\n");
    const SyncOutcome outcome = stand.sync(folder, options);
    QVERIFY(stages.contains(QStringLiteral("перехожу в свою ветку dev/ann")));
    QCOMPARE(must(folder, {QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD")}),
             QStringLiteral("dev/ann"));
    QVERIFY(outcome.pushError.isEmpty());
    QVERIFY(!stand.remoteTip(QStringLiteral("dev/ann")).isEmpty());
}

void TestFolderSync::legacyBranch()
{
    SyncStand stand(QStringLiteral("gitea"));
    stand.seed({{QStringLiteral("a.txt"), "1\n"}});
    must(stand.bare(), {QStringLiteral("branch"), QStringLiteral("local"), QStringLiteral("main")});
    stand.seed({{QStringLiteral("l.txt"), "local\n"}}, QStringLiteral("local"), QStringLiteral("local"));
    const QString folder = stand.path(QStringLiteral("p"));
    stand.setProvider(QStringLiteral("gitlab"));
    stand.sync(folder);
    commitFile(folder, QStringLiteral("mine.txt"), "mine\n", QStringLiteral("mine on main"));
    stand.setProvider(QStringLiteral("gitea"));
    const SyncOutcome outcome = stand.sync(folder);
    QCOMPARE(must(folder, {QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD")}),
             QStringLiteral("local"));
    QCOMPARE(file_tree::read(folder + QStringLiteral("/mine.txt")), QByteArray("mine\n"));
    QCOMPARE(file_tree::read(folder + QStringLiteral("/l.txt")), QByteArray("local\n"));
    QVERIFY(outcome.pushError.isEmpty());
    QCOMPARE(stand.remoteFile(QStringLiteral("mine.txt"), QStringLiteral("local")), QByteArray("mine\n"));
}

void TestFolderSync::switchOriginKeepsOld()
{
    SyncStand stand;
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("f"));
    must({}, {QStringLiteral("init"), QStringLiteral("-q"), folder});
    must(folder,
         {QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("origin"),
          QStringLiteral("https://a.example/x.git")});
    must(folder,
         {QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("before-nolva"),
          QStringLiteral("https://b.example/x.git")});
    must(folder,
         {QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("before-nolva-2"),
          QStringLiteral("https://c.example/x.git")});
    QCOMPARE(awaitTask(GitSync::switchOrigin(folder, stand.cloneUrl())), QStringLiteral("before-nolva-3"));
    QCOMPARE(must(folder, {QStringLiteral("remote"), QStringLiteral("get-url"), QStringLiteral("before-nolva-3")}),
             QStringLiteral("https://a.example/x.git"));
    QCOMPARE(must(folder, {QStringLiteral("remote"), QStringLiteral("get-url"), QStringLiteral("origin")}),
             stand.cloneUrl());
    const QString bare = dir.filePath(QStringLiteral("g"));
    must({}, {QStringLiteral("init"), QStringLiteral("-q"), bare});
    QCOMPARE(awaitTask(GitSync::switchOrigin(bare, stand.cloneUrl())), QString());
    try {
        awaitTask(GitSync::switchOrigin(bare, QStringLiteral("ext::sh -c x")));
        QFAIL("a hostile URL was connected");
    } catch (const GitSyncException &error) {
        QCOMPARE(error.message(), QStringLiteral("Платформа прислала недопустимый адрес репозитория"));
    }
}

void TestFolderSync::detachedHead()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("a.txt"), "1\n"}});
    const QString folder = stand.path(QStringLiteral("p"));
    stand.sync(folder);
    must(folder, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("--detach")});
    const QString tip = stand.remoteTip();
    file_tree::write(folder + QStringLiteral("/b.txt"), "b\n");
    const SyncOutcome outcome = stand.sync(folder);
    QCOMPARE(outcome.committed, 1);
    QCOMPARE(outcome.pushError, QStringLiteral("папка не на ветке (HEAD отсоединён) — коммит не отправлен"));
    QVERIFY(!outcome.message().contains(QStringLiteral("своя работа отправлена")));
    QVERIFY(!outcome.rebased);
    QCOMPARE(stand.remoteTip(), tip);
}

void TestFolderSync::silentRemote()
{
    SyncStand stand;
    stand.host.setSilent(true);
    GitRunner::setWaitLimitForTests(std::chrono::seconds(2));
    GitRecord record;
    GitRunner::setCandidatesForTests({recorderPath()});
    const QString folder = stand.path(QStringLiteral("p"));
    QCOMPARE(stand.failure(folder),
             QStringLiteral("git clone не уложился в 180 секунд — проверьте сеть и адрес репозитория"));
    for (const QJsonObject &entry : record.entries())
        QVERIFY(!process_probe::groupAlive(entry.value(QStringLiteral("pid")).toInteger()));
}

namespace {
// The documents copy of a later area, as the synchronisation sees it.
class FakeDocs final : public Documents
{
public:
    QStringList own;
    QList<DocChange> changes;
    bool fail = false;
    QCoro::Task<QList<DocChange>> sync(QString, QString) override
    {
        if (fail)
            throw GitSyncException(QStringLiteral("манифест не прочитан"));
        co_return changes;
    }
    QCoro::Task<QStringList> newOwnFiles(QString, QString) override { co_return own; }
};
} // namespace

void TestFolderSync::documentsSteps()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("a.txt"), "1\n"}});
    const QString folder = stand.path(QStringLiteral("p"));
    stand.sync(folder);
    auto *docs = new FakeDocs;
    Ports::install<Documents>(std::unique_ptr<Documents>(docs));
    docs->own = {QStringLiteral("docs/brief.pdf"), QStringLiteral("docs/broken.pdf")};
    DocChange changed;
    changed.path = QStringLiteral("docs/a.md");
    docs->changes = {changed, changed};
    file_tree::write(folder + QStringLiteral("/docs/brief.pdf"), "%PDF brief");
    file_tree::write(folder + QStringLiteral("/docs/broken.pdf"), "%PDF broken");
    file_tree::write(folder + QStringLiteral("/outside.txt"), "o");
    stand.service.handle("POST", QStringLiteral("/api/projects/p1/documents"), [](const RecordedRequest &request) {
        for (const auto &part : request.multipart()) {
            if (part.name == "path" && part.content == "docs/broken.pdf")
                return StandInAnswer::json(422,
                                           QJsonObject{{QStringLiteral("detail"), QStringLiteral("файл не принят")}});
        }
        return StandInAnswer::json(200, QJsonObject{{QStringLiteral("id"), QStringLiteral("d1")}});
    });
    QStringList offered;
    QStringList stages;
    SyncOptions options;
    options.onStage = [&stages](const QString &stage) { stages << stage; };
    options.confirmUpload = [&offered, folder](QStringList paths) -> QCoro::Task<QStringList> {
        offered = paths;
        co_return paths + QStringList{folder + QStringLiteral("/outside.txt")};
    };
    const SyncOutcome outcome = stand.sync(folder, options);
    QCOMPARE(offered,
             (QStringList{folder + QStringLiteral("/docs/brief.pdf"), folder + QStringLiteral("/docs/broken.pdf")}));
    QCOMPARE(outcome.docsUploaded, 1);
    QCOMPARE(outcome.uploaded, 1);
    QCOMPARE(outcome.uploadErrors, QStringList{QStringLiteral("broken.pdf: файл не принят")});
    QCOMPARE(outcome.docChanges.size(), 2);
    QVERIFY(stages.contains(QStringLiteral("загружаю файлы на платформу")));
    QVERIFY(stages.contains(QStringLiteral("сверяю документы с платформой")));
    QVERIFY(outcome.message().contains(QStringLiteral("документы обновлены: 2")));
    QVERIFY(outcome.message().contains(QStringLiteral("в docs/ для команды загружено: 1")));
    QVERIFY(outcome.message().contains(QStringLiteral("не загружено: broken.pdf: файл не принят")));
    const auto uploads = stand.service.requestsTo("POST", QStringLiteral("/api/projects/p1/documents"));
    QCOMPARE(uploads.size(), 3);

    // A confirmation that chooses nothing uploads nothing; a failing copy is recorded.
    stages.clear();
    docs->fail = true;
    options.confirmUpload = [](QStringList) -> QCoro::Task<QStringList> { co_return QStringList(); };
    const SyncOutcome second = stand.sync(folder, options);
    QVERIFY(!stages.contains(QStringLiteral("загружаю файлы на платформу")));
    QCOMPARE(second.docsError, QStringLiteral("манифест не прочитан"));
    QCOMPARE(stand.service.requestsTo("POST", QStringLiteral("/api/projects/p1/documents")).size(), 3);

    // Without a confirmation no search is made.
    docs->own.clear();
    SyncOptions plain;
    stand.sync(folder, plain);
    Ports::remove<Documents>();
}

QTEST_GUILESS_MAIN(TestFolderSync)
#include "tst_folder_sync.moc"
