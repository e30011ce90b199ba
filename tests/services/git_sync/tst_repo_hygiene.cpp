// Repository hygiene in real folders: the agent instruction files and
// skills, the .gitignore lines for both kinds of host, dependency folders
// and virtual environments taken out of the index, and writes that never
// follow a link out of the project folder.
#include "services/git_sync/git_runner.h"
#include "services/git_sync/git_sync.h"
#include "services/git_sync/git_sync_internal.h"
#include "support/await.h"
#include "support/file_tree.h"
#include "support/git_fixture.h"
#include "support/scripted_ports.h"
#include "support/sync_stand.h"

#include <QTest>

using namespace git_fixture;
using namespace git_sync_detail;

class TestRepoHygiene : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rulesWritten_data();
    void rulesWritten();
    void ownFilesKept();
    void skillRequestFails();
    void dependenciesUntracked();
    void venvGuard();
    void linksOutUntouched();
    void designSkillsOfTheEngine_data();
    void designSkillsOfTheEngine();
};

void TestRepoHygiene::rulesWritten_data()
{
    QTest::addColumn<QString>("provider");
    QTest::addColumn<bool>("gitea");
    QTest::newRow("gitea") << "gitea" << true;
    QTest::newRow("other host") << "gitlab" << false;
}

void TestRepoHygiene::rulesWritten()
{
    QFETCH(QString, provider);
    QFETCH(bool, gitea);
    SyncStand stand(provider);
    stand.seed({{QStringLiteral("a.txt"), "1\n"}}, QStringLiteral("seed"),
               gitea ? QStringLiteral("local") : QStringLiteral("main"));
    const QString folder = stand.path(QStringLiteral("p"));
    stand.sync(folder);
    QCOMPARE(QString::fromUtf8(file_tree::read(folder + QStringLiteral("/.gitignore"))),
             *GitSync::fixGitignore(QString(), gitea));
    QCOMPARE(QString::fromUtf8(file_tree::read(folder + QStringLiteral("/AGENTS.md"))), GitSync::agentsText());
    QCOMPARE(QString::fromUtf8(file_tree::read(folder + QStringLiteral("/CLAUDE.md"))), GitSync::claudeText());
    QVERIFY(file_tree::read(folder + QStringLiteral("/AGENTS.md"))
                .endsWith("в git и правятся только по заданию сборки.\n"));
    QCOMPARE(file_tree::read(folder + QStringLiteral("/.claude/skills/mockup-to-ui/SKILL.md")),
             QByteArray("# mockup-to-ui\n"));
    QCOMPARE(file_tree::read(folder + QStringLiteral("/.agents/skills/mockup-to-ui/SKILL.md")),
             QByteArray("# mockup-to-ui\n"));
    // Fixing again changes nothing: no commit.
    const QString head = must(folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    const SyncOutcome again = stand.sync(folder);
    QCOMPARE(again.committed, 0);
    QCOMPARE(must(folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}), head);
}

void TestRepoHygiene::ownFilesKept()
{
    SyncStand stand;
    const QByteArray agents = "# Своё\r\nбез перевода строки в конце";
    const QByteArray claude = "свой CLAUDE\n";
    stand.seed({{QStringLiteral("AGENTS.md"), agents},
                {QStringLiteral("CLAUDE.md"), claude},
                {QStringLiteral(".gitignore"), "build/\n"}});
    const QString folder = stand.path(QStringLiteral("p"));
    stand.sync(folder);
    QCOMPARE(file_tree::read(folder + QStringLiteral("/AGENTS.md")), agents);
    QCOMPARE(file_tree::read(folder + QStringLiteral("/CLAUDE.md")), claude);
    QVERIFY(file_tree::read(folder + QStringLiteral("/.gitignore")).startsWith("build/\n.nolva/*\n"));
}

void TestRepoHygiene::skillRequestFails()
{
    SyncStand stand;
    stand.service.answer("GET", QStringLiteral("/api/ui-kit/skill"), 500, QJsonObject{});
    const QString folder = stand.path(QStringLiteral("p"));
    stand.sync(folder);
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/AGENTS.md")));
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/CLAUDE.md")));
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/.gitignore")));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.claude/skills/mockup-to-ui/SKILL.md")));
}

void TestRepoHygiene::dependenciesUntracked()
{
    IsolatedGit isolated;
    QTemporaryDir dir;
    const QString folder = dir.path();
    must({}, {QStringLiteral("init"), QStringLiteral("-q"), folder});
    file_tree::write(folder + QStringLiteral("/node_modules/x.js"), "x");
    file_tree::write(folder + QStringLiteral("/app/.venv/bin/python"), "py");
    file_tree::write(folder + QStringLiteral("/vendor/venv-tools/a.txt"), "keep");
    file_tree::write(folder + QStringLiteral("/src/main.c"), "c");
    commitAll(folder, QStringLiteral("everything"));
    file_tree::write(folder + QStringLiteral("/.gitignore"), "node_modules/\n");
    GitRecord record;
    awaitTask(untrackDependencies(recorderPath(), folder));
    const QString tracked = must(folder, {QStringLiteral("ls-files")});
    QVERIFY(!tracked.contains(QStringLiteral("node_modules/x.js")));
    QVERIFY(!tracked.contains(QStringLiteral("app/.venv/bin/python")));
    QVERIFY(tracked.contains(QStringLiteral("vendor/venv-tools/a.txt")));
    QVERIFY(tracked.contains(QStringLiteral("src/main.c")));
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/node_modules/x.js")));
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/app/.venv/bin/python")));
    QCOMPARE(record.subcommands().count(QStringLiteral("rm")), 1);

    // Nothing tracked any more: no rm at all.
    file_tree::write(folder + QStringLiteral("/.gitignore"), "node_modules/\n.venv/\n");
    commitAll(folder, QStringLiteral("untracked"));
    record.clear();
    awaitTask(untrackDependencies(recorderPath(), folder));
    QCOMPARE(record.subcommands().count(QStringLiteral("rm")), 0);
}

void TestRepoHygiene::venvGuard()
{
    IsolatedGit isolated;
    QTemporaryDir dir;
    const QString folder = dir.path();
    must({}, {QStringLiteral("init"), QStringLiteral("-q"), folder});
    file_tree::write(folder + QStringLiteral("/tool/.venv/pyvenv.cfg"), "home=/usr\n");
    file_tree::write(folder + QStringLiteral("/a.txt"), "a");
    must(folder,
         {QStringLiteral("add"), QStringLiteral("-f"), QStringLiteral("--"), QStringLiteral("tool/.venv/pyvenv.cfg")});
    try {
        awaitTask(checkVenvIndex(QStringLiteral("git"), folder));
        QFAIL("a .venv in the index passed");
    } catch (const GitSyncException &error) {
        QCOMPARE(error.message(), QStringLiteral("В индексе Git осталось окружение: tool/.venv/pyvenv.cfg"));
    }
    // The commit step takes it out of the index first and commits the rest.
    QCOMPARE(awaitTask(commitLocalWork(QStringLiteral("git"), folder)), 2); // "?? a.txt", "?? tool/"
    QVERIFY(!must(folder, {QStringLiteral("ls-files")}).contains(QStringLiteral(".venv")));
    QVERIFY(must(folder, {QStringLiteral("ls-files")}).contains(QStringLiteral("a.txt")));
}

void TestRepoHygiene::designSkillsOfTheEngine_data()
{
    QTest::addColumn<bool>("linkOut");
    QTest::newRow("skills folders inside") << false;
    QTest::newRow(".claude links out") << true;
}

// The prototype engine writes a project's design skills, only where both
// skills folders lie inside the project folder.
void TestRepoHygiene::designSkillsOfTheEngine()
{
    QFETCH(bool, linkOut);
    IsolatedGit isolated;
    QTemporaryDir dir;
    QTemporaryDir outside;
    const QString folder = dir.path();
    if (linkOut)
        QVERIFY(QFile::link(outside.path(), folder + QStringLiteral("/.claude")));
    StandInService service;
    QVERIFY(service.start());
    service.answer("GET", QStringLiteral("/api/ui-kit/skill"), 200, QByteArray("skill\n"), "text/markdown");
    TempSettings settings(
        {{QStringLiteral("server_url"), service.url().toString()}, {QStringLiteral("token"), QStringLiteral("t")}});
    QStringList asked;
    ScriptedPrototypeEngine *engine = ScriptedPrototypeEngine::install();
    engine->skills = [&asked](QString projectId, QString where) {
        asked << projectId + QLatin1Char(' ') + where;
        return []() -> QCoro::Task<void> { co_return; }();
    };
    awaitTask(writeAgentRules(folder, false, QStringLiteral("p1")));
    Ports::remove<PrototypeEngine>();
    QCOMPARE(asked, linkOut ? QStringList() : QStringList{QStringLiteral("p1 ") + folder});
    QCOMPARE(file_tree::read(folder + QStringLiteral("/.agents/skills/mockup-to-ui/SKILL.md")), QByteArray("skill\n"));
}

void TestRepoHygiene::linksOutUntouched()
{
    IsolatedGit isolated;
    QTemporaryDir dir;
    QTemporaryDir outside;
    const QString folder = dir.path();
    QVERIFY(QFile::link(outside.filePath(QStringLiteral("AGENTS.md")), folder + QStringLiteral("/AGENTS.md")));
    QVERIFY(QFile::link(outside.path(), folder + QStringLiteral("/.claude")));
    file_tree::write(outside.filePath(QStringLiteral("ignore")), "outside\n");
    QVERIFY(QFile::link(outside.filePath(QStringLiteral("ignore")), folder + QStringLiteral("/.gitignore")));
    StandInService service;
    QVERIFY(service.start());
    service.answer("GET", QStringLiteral("/api/ui-kit/skill"), 200, QByteArray("skill\n"), "text/markdown");
    TempSettings settings(
        {{QStringLiteral("server_url"), service.url().toString()}, {QStringLiteral("token"), QStringLiteral("t")}});
    awaitTask(writeAgentRules(folder, false, QString()));
    QVERIFY(!QFileInfo::exists(outside.filePath(QStringLiteral("AGENTS.md"))));
    QVERIFY(!QFileInfo::exists(outside.filePath(QStringLiteral("skills"))));
    QCOMPARE(file_tree::read(outside.filePath(QStringLiteral("ignore"))), QByteArray("outside\n"));
    // What lies inside the folder is written as usual.
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/CLAUDE.md")));
    QCOMPARE(file_tree::read(folder + QStringLiteral("/.agents/skills/mockup-to-ui/SKILL.md")), QByteArray("skill\n"));

    // Moving a file aside beside a link out fails with a message.
    QVERIFY(QFile::link(outside.path(), folder + QStringLiteral("/out")));
    file_tree::write(outside.filePath(QStringLiteral("f.txt")), "f");
    SyncOutcome outcome;
    try {
        moveAside(folder, QStringLiteral("out/f.txt"), &outcome);
        QFAIL("moved a file through a link out of the folder");
    } catch (const GitSyncException &error) {
        QCOMPARE(error.message(), QStringLiteral("Запись в папку проекта ведёт по ссылке за её пределы: out/f.txt"));
    }
    QVERIFY(QFileInfo::exists(outside.filePath(QStringLiteral("f.txt"))));
    QVERIFY(!QFileInfo::exists(outside.filePath(QStringLiteral("f.txt.local"))));
}

QTEST_GUILESS_MAIN(TestRepoHygiene)
#include "tst_repo_hygiene.moc"
