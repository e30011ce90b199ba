// Folding a differently cased documents folder in real repositories: moves,
// drops, conflicts and the choice, a refused push, the temporary index,
// local edits kept, links not followed, and the case-insensitive rename.
#include "services/git_sync/git_sync.h"
#include "services/git_sync/git_sync_internal.h"
#include "support/await.h"
#include "support/file_tree.h"
#include "support/git_fixture.h"
#include "support/sync_stand.h"

#include <QDirIterator>
#include <QTest>

using namespace git_fixture;

namespace {

// Lists the fold's temporary folders in the current temp path. Tests compare this list before and
// after a run instead of expecting it empty, so they check just what that run left behind.
QStringList foldTemporaries()
{
    return QDir(QDir::tempPath()).entryList({QStringLiteral("nolva-docs-fold-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

// Builds options whose chooser writes the question into *asked and gives a fixed answer;
// std::nullopt plays a user who declines. Only the pointer is captured, so the caller's list has
// to outlive the sync.
SyncOptions choosing(std::optional<DocsChoice> answer, QList<DocsDuplicate> *asked)
{
    SyncOptions options;
    // The lambda is a coroutine, and its captures live in the closure, not in the coroutine frame.
    // The options object holding the closure must therefore exist until the task ends. The
    // duplicates come by value, so the frame owns its own list.
    options.chooseDocs = [answer, asked](QList<DocsDuplicate> duplicates) -> QCoro::Task<std::optional<DocsChoice>> {
        *asked = duplicates;
        co_return answer;
    };
    return options;
}

} // namespace

// Each test builds its own SyncStand with a seeded remote, runs a sync into folder p and then
// checks three places: the reported outcome, the remote's files and the working folder.
class TestDocsFold : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A temporary folder of its own, so other suites' runs do not show up
    // among the fold's temporaries.
    void initTestCase()
    {
        QVERIFY(_tmp.isValid());
        // QDir::tempPath() reads TMPDIR on Unix and returns a canonical path, which is why the
        // check below canonicalises its side too. Without that, a temp folder reached through a
        // link would fail the comparison.
        qputenv("TMPDIR", _tmp.path().toLocal8Bit());
        QCOMPARE(QDir::tempPath(), QDir(_tmp.path()).canonicalPath());
    }
    // Qt Test calls this after each test function and data row, failed ones included. The empty
    // function takes back the override set by caseInsensitiveRename(), which is process-wide and
    // would otherwise reach later tests.
    void cleanup() { git_sync_detail::setSameDirectoryForTests({}); }

    void moveOnClone();
    void dropSameContent();
    void conflicts_data();
    void conflicts();
    void refusedPushChangesNothing();
    void localEditsKept();
    void ignoredNoteKept();
    void linksNotFollowed();
    void caseInsensitiveRename();

private:
    QTemporaryDir _tmp;
};

void TestDocsFold::moveOnClone()
{
    SyncStand stand;
    // DOCS is a plain file whose name differs from docs only in case. It has to survive, since
    // only folders are folded.
    stand.seed({{QStringLiteral("docs/a.md"), "a\n"},
                {QStringLiteral("Docs/b.md"), "b\n"},
                {QStringLiteral("DOCS"), "file\n"}});
    const QStringList before = foldTemporaries();
    const QString folder = stand.path(QStringLiteral("p"));
    QList<DocsDuplicate> asked;
    // The answer is an empty choice and should not be needed: Docs/b.md has no counterpart in
    // docs/, so the chooser must not be called and asked stays empty.
    const SyncOutcome outcome = stand.sync(folder, choosing(DocsChoice{}, &asked));
    QVERIFY(asked.isEmpty());
    // Docs/b.md is the one moved file. docs/a.md was already in place and DOCS is not part of the
    // fold, so neither is counted.
    QCOMPARE(outcome.foldedFiles, 1);
    QCOMPARE(outcome.foldedFrom, QStringLiteral("Docs"));
    QVERIFY(outcome.message().contains(QStringLiteral("папка Docs приведена к docs: перенесено файлов — 1")));
    const QStringList remote = stand.remoteFiles();
    QVERIFY(remote.contains(QStringLiteral("docs/b.md")));
    QVERIFY(remote.contains(QStringLiteral("DOCS")));
    for (const QString &path : remote)
        QVERIFY2(!path.startsWith(QLatin1String("Docs/")), qPrintable(path));
    QCOMPARE(file_tree::read(folder + QStringLiteral("/docs/b.md")), QByteArray("b\n"));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/Docs")));
    // The --grep filter is applied before -1 cuts the list, so this finds the newest commit with
    // that word even if another commit sits on top of it.
    const QString subject = must(folder,
                                 {QStringLiteral("log"), QStringLiteral("--format=%s|%an|%ae"), QStringLiteral("-1"),
                                  QStringLiteral("--grep=приведена")});
    QCOMPARE(subject,
             QStringLiteral("Папка Docs приведена к docs — служебная папка документов|Nolva Helper|dev@example.test"));
    // The temporaries must be gone after a successful fold as well as after the refused one in
    // refusedPushChangesNothing().
    QCOMPARE(foldTemporaries(), before);
}

void TestDocsFold::dropSameContent()
{
    SyncStand stand;
    // Equal bytes give equal git blobs, so removing Docs/a.md loses nothing and there is nothing
    // to ask about.
    stand.seed({{QStringLiteral("docs/a.md"), "same\n"}, {QStringLiteral("Docs/a.md"), "same\n"}});
    const SyncOutcome outcome = stand.sync(stand.path(QStringLiteral("p")));
    // A dropped duplicate is not counted as folded. With a count of 0, it is foldedFrom that tells
    // that a fold took place.
    QCOMPARE(outcome.foldedFiles, 0);
    QCOMPARE(outcome.foldedFrom, QStringLiteral("Docs"));
    QVERIFY(!stand.remoteFiles().contains(QStringLiteral("Docs/a.md")));
    QCOMPARE(stand.remoteFile(QStringLiteral("docs/a.md")), QByteArray("same\n"));
}

void TestDocsFold::conflicts_data()
{
    QTest::addColumn<int>("mode"); // 0 no chooser, 1 declined, 2 both, 3 other
    QTest::newRow("no chooser") << 0;
    QTest::newRow("declined") << 1;
    QTest::newRow("both") << 2;
    QTest::newRow("other") << 3;
}

// One body serves four rows. Modes 0 and 1 must stop with a message and leave the remote alone;
// modes 2 and 3 must finish and differ in which content ends up under which name.
void TestDocsFold::conflicts()
{
    QFETCH(int, mode);
    SyncStand stand;
    // The file names differ in case as well as the folders. On a case-insensitive disk
    // docs/Spec.md and docs/spec.md would be one file, so the pair must count as a conflict.
    stand.seed(
        {{QStringLiteral("docs/Spec.md"), "docs version\n"}, {QStringLiteral("Docs/spec.md"), "other version\n"}});
    const QString tip = stand.remoteTip();
    const QString folder = stand.path(QStringLiteral("p"));
    QList<DocsDuplicate> asked;
    // Mode 0 leaves these options untouched, so chooseDocs stays empty and the sync has nobody to
    // ask.
    SyncOptions options;
    if (mode == 1)
        options = choosing(std::nullopt, &asked);
    // The answer is keyed by the path in docs/, with that side's spelling, and not by
    // Docs/spec.md.
    if (mode == 2)
        options = choosing(DocsChoice{{QStringLiteral("docs/Spec.md"), DocsKeep::Both}}, &asked);
    if (mode == 3)
        options = choosing(DocsChoice{{QStringLiteral("docs/Spec.md"), DocsKeep::Other}}, &asked);
    if (mode <= 1) {
        const QString message = stand.failure(folder, options);
        if (mode == 0)
            QCOMPARE(message,
                     QStringLiteral("В репозитории две папки документов — Docs и docs — и в них есть файлы с "
                                    "одинаковыми именами, но разным содержимым (1). Откройте «Файлы» → "
                                    "«Синхронизировать»: Helper спросит, какую версию оставить."));
        else
            QCOMPARE(message,
                     QStringLiteral("Синхронизация остановлена: не выбрано, какие версии документов оставить. "
                                    "Папка Docs осталась как была."));
        // Whether nobody could be asked or the user declined, the branch must still point at the
        // commit read before the sync.
        QCOMPARE(stand.remoteTip(), tip);
        return;
    }
    const SyncOutcome outcome = stand.sync(folder, options);
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.at(0).path, QStringLiteral("docs/Spec.md"));
    // Both sides carry a valid change date, so a chooser can show which version is newer.
    QVERIFY(asked.at(0).docsChanged.isValid());
    QVERIFY(asked.at(0).otherChanged.isValid());
    // The count is 1 for both answers: the file from Docs/ arrives in docs/ either under a second
    // name or in place of the existing one.
    QCOMPARE(outcome.foldedFiles, 1);
    if (mode == 2) {
        QCOMPARE(stand.remoteFile(QStringLiteral("docs/Spec.md")), QByteArray("docs version\n"));
        QCOMPARE(stand.remoteFile(QStringLiteral("docs/Spec (Docs).md")), QByteArray("other version\n"));
        QCOMPARE(file_tree::read(folder + QStringLiteral("/docs/Spec (Docs).md")), QByteArray("other version\n"));
    } else {
        // With Other the content comes from Docs/spec.md, but the file keeps the name it had in
        // docs/.
        QCOMPARE(stand.remoteFile(QStringLiteral("docs/Spec.md")), QByteArray("other version\n"));
        QCOMPARE(file_tree::read(folder + QStringLiteral("/docs/Spec.md")), QByteArray("other version\n"));
    }
}

void TestDocsFold::refusedPushChangesNothing()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("docs/a.md"), "a\n"}});
    const QString folder = stand.path(QStringLiteral("p"));
    // The folder is cloned while the remote has only docs/. The differently cased folder arrives
    // with the next seed, so the refusal below meets an existing clone with a HEAD to protect.
    stand.sync(folder);
    stand.seed({{QStringLiteral("Docs/b.md"), "b\n"}});
    // A pre-receive hook that exits with a non-zero code makes git reject the whole push. It is
    // installed after the last seed so that it can only get in the way of the fold.
    file_tree::write(stand.bare() + QStringLiteral("/hooks/pre-receive"),
                     "#!/bin/sh\necho 'fold refused by policy' >&2\nexit 1\n");
    // Git skips a hook that is not executable, and the push would then go through.
    QFile::setPermissions(stand.bare() + QStringLiteral("/hooks/pre-receive"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString tip = stand.remoteTip();
    const QString head = must(folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    const QStringList before = foldTemporaries();
    const QString message = stand.failure(folder);
    // Only the fixed opening is compared; the reason after the colon is left open.
    QVERIFY2(message.startsWith(
                 QStringLiteral("В репозитории папка Docs вместо docs. На маке и Windows она ложится с docs в "
                                "одну папку, и синхронизация не проходит. Helper перенёс бы её в docs, но "
                                "репозиторий не принял изменение: ")),
             qPrintable(message));
    QCOMPARE(stand.remoteTip(), tip);
    // The local branch must not run ahead to a fold commit that the remote turned down, and Docs
    // must not appear on disk either.
    QCOMPARE(must(folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}), head);
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/Docs")));
    QCOMPARE(foldTemporaries(), before);
}

void TestDocsFold::localEditsKept()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("docs/roadmap/a.md"), "a\n"}, {QStringLiteral("Docs/b.md"), "b\n"}});
    const QString folder = stand.path(QStringLiteral("p"));
    // The first run folds at once; a folder cloned before the fold is made by hand.
    must({}, {QStringLiteral("clone"), QStringLiteral("-q"), stand.bare(), folder});
    // The clone above recorded the bare path as origin. It is replaced with the stand's clone URL.
    must(folder, {QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("origin"), stand.cloneUrl()});
    // One edit is in a file the fold moves, the other in a file it leaves where it is. Both are
    // uncommitted and both must end up beside their file as .local copies.
    file_tree::write(folder + QStringLiteral("/Docs/b.md"), "my edit of b\n");
    file_tree::write(folder + QStringLiteral("/docs/roadmap/a.md"), "my edit of a\n");
    const SyncOutcome outcome = stand.sync(folder);
    QCOMPARE(outcome.foldedFrom, QStringLiteral("Docs"));
    QCOMPARE(file_tree::read(folder + QStringLiteral("/docs/b.md.local")), QByteArray("my edit of b\n"));
    QCOMPARE(file_tree::read(folder + QStringLiteral("/docs/roadmap/a.md.local")), QByteArray("my edit of a\n"));
    // The entry names the old place and the new one, because the copy follows the file from Docs/
    // to docs/.
    QVERIFY(outcome.keptLocal.contains(QStringLiteral("Docs/b.md → docs/b.md.local")));
    QVERIFY(outcome.keptLocal.contains(QStringLiteral("docs/roadmap/a.md → docs/roadmap/a.md.local")));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/Docs")));
}

void TestDocsFold::ignoredNoteKept()
{
    SyncStand stand;
    stand.seed({{QStringLiteral(".gitignore"), "docs/*\n"}, {QStringLiteral("Docs/b.md"), "b\n"}});
    const QString folder = stand.path(QStringLiteral("p"));
    must({}, {QStringLiteral("clone"), QStringLiteral("-q"), stand.bare(), folder});
    must(folder, {QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("origin"), stand.cloneUrl()});
    // The user's own note, ignored, where the fold puts Docs/b.md.
    file_tree::write(folder + QStringLiteral("/docs/b.md"), "my note\n");
    // Git treats ignored files as expendable and overwrites them on a checkout or merge without a
    // word. The note therefore has to be set aside before docs/b.md is written.
    const SyncOutcome outcome = stand.sync(folder);
    QCOMPARE(outcome.foldedFrom, QStringLiteral("Docs"));
    QCOMPARE(file_tree::read(folder + QStringLiteral("/docs/b.md")), QByteArray("b\n"));
    QCOMPARE(file_tree::read(folder + QStringLiteral("/docs/b.md.local")), QByteArray("my note\n"));
    // Here the right side is the bare file name, as the copy stays in the same folder as the note.
    QVERIFY2(outcome.keptLocal.contains(QStringLiteral("docs/b.md → b.md.local")), qPrintable(outcome.message()));
    QVERIFY(!stand.remoteFiles().contains(QStringLiteral("docs/b.md.local")));
}

void TestDocsFold::linksNotFollowed()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("docs/a.md"), "a\n"}, {QStringLiteral("Docs/b.md"), "b\n"}});
    const QString folder = stand.path(QStringLiteral("p"));
    must({}, {QStringLiteral("clone"), QStringLiteral("-q"), stand.bare(), folder});
    must(folder, {QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("origin"), stand.cloneUrl()});
    QTemporaryDir outside;
    file_tree::write(outside.filePath(QStringLiteral("secret.txt")), "outside\n");
    // An untracked link inside Docs/ leads to a folder outside the repository. The move has to
    // carry the link itself; walking through it would touch or copy files that do not belong to
    // the project.
    QVERIFY(QFile::link(outside.path(), folder + QStringLiteral("/Docs/elsewhere")));
    stand.sync(folder);
    QVERIFY(QFileInfo(folder + QStringLiteral("/docs/elsewhere")).isSymLink());
    QCOMPARE(file_tree::read(outside.filePath(QStringLiteral("secret.txt"))), QByteArray("outside\n"));
    // Neither a flattened copy in docs/ nor a path through the link may appear, on disk or in the
    // remote.
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/docs/secret.txt")));
    QVERIFY(!stand.remoteFiles().contains(QStringLiteral("docs/elsewhere/secret.txt")));
}

void TestDocsFold::caseInsensitiveRename()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("Docs/b.md"), "b\n"}, {QStringLiteral("src/x.c"), "x\n"}});
    const QString folder = stand.path(QStringLiteral("p"));
    must({}, {QStringLiteral("clone"), QStringLiteral("-q"), stand.bare(), folder});
    must(folder, {QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("origin"), stand.cloneUrl()});
    // On ext4 docs/ and Docs/ are two folders; the test tells the fold they are one.
    QDir().mkpath(folder + QStringLiteral("/docs"));
    // Only the last path component is compared, in lower case: p/Docs and p/docs count as one
    // folder, p/src and p/docs do not.
    git_sync_detail::setSameDirectoryForTests([](const QString &a, const QString &b) {
        return QFileInfo(a).fileName().toLower() == QFileInfo(b).fileName().toLower();
    });
    const SyncOutcome outcome = stand.sync(folder);
    QCOMPARE(outcome.foldedFiles, 1);
    QCOMPARE(file_tree::read(folder + QStringLiteral("/docs/b.md")), QByteArray("b\n"));
    // This looks at the real, case-sensitive disk, so it proves that the name itself changed and
    // not just that the two were treated as equal.
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/Docs")));
    // The pattern begins with a dot, so QDir::Hidden is needed; without it the list would be empty
    // even with a leftover there.
    QVERIFY(QDir(folder).entryList({QStringLiteral(".docs-fold-*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
}

QTEST_GUILESS_MAIN(TestDocsFold)
#include "tst_docs_fold.moc"
