/*
 * Exercises ProjectLayout on real directory trees: the path helpers, plan(), which turns existing
 * source folders into a list of MoveStep, and apply() and merge(), which move the files and record
 * the outcome in a MoveReport. A test lays out sources and targets below a temporary root that
 * init() renews, then compares the steps, the report and the files left on both sides. Some tests
 * call merge() directly and others feed plan() into apply(), so planning and moving are checked
 * both apart and together.
 */
#include "core/project_layout.h"

#include "support/file_tree.h"

#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace file_tree;

namespace {
// Text that is not valid JSON, or whose top level is not an object, comes back as an empty object,
// so a later comparison fails instead of crashing.
QJsonObject readJson(const QString &path)
{
    return QJsonDocument::fromJson(read(path)).object();
}

// Reduces a plan to its kinds in step order, so one comparison checks both which steps exist and
// their sequence.
QStringList kinds(const QList<MoveStep> &steps)
{
    QStringList out;
    for (const auto &s : steps)
        out << s.kind;
    return out;
}
} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for its partner.
class TestProjectLayout : public QObject
{
    Q_OBJECT
    QString root() const { return _tmp->path(); }
    // Replaced before each test function and data row. QTemporaryDir deletes its tree when
    // destroyed, so the assignment also removes what the previous test left.
    std::unique_ptr<QTemporaryDir> _tmp;

private Q_SLOTS:
    // Sends QStandardPaths to its test locations, away from the user's real data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { _tmp = std::make_unique<QTemporaryDir>(); }

    void pathsOfTheLayout()
    {
        QCOMPARE(ProjectLayout::nolvaIn("/p"), QString("/p/.nolva"));
        QCOMPARE(ProjectLayout::inProject("/p", "chats"), QString("/p/.nolva/chats"));
        QCOMPARE(ProjectLayout::legacyChats("/s", "42"), QString("/s/coding/42"));
        QCOMPARE(ProjectLayout::legacyMockups("/s", "slug"), QString("/s/mockups/slug"));
        QCOMPARE(ProjectLayout::legacyDesigns("/s"), QString("/s/designs"));
        QCOMPARE(ProjectLayout::legacyStore("/s", "42"), QString("/s/.nolva/42"));
        // The outer parentheses keep the commas of the braced initializer from splitting the
        // macro's arguments.
        QCOMPARE((MoveStep{"chats", "/a", "/b"}.toString()), QString("chats: /a → /b"));
        MoveReport r;
        r.moved = 2;
        r.suffixed << "x";
        // The suffixed figure is the length of the list, so one entry prints as 1; the counters
        // left alone print as 0.
        QCOMPARE(r.toString(), QString("перенесено 2, скопировано файлов 0, дублей 0, рядом с суффиксом 1, ошибок 0"));
    }

    // A step is planned only for a source that exists on disk, so the seven folders created below
    // give seven steps. The order is part of the contract: mockups named by slug come before those
    // named by project id, and the work directory before support.
    void planListsExistingSourcesInOrder()
    {
        const QString support = root() + "/support", folder = root() + "/proj", work = root() + "/work";
        QDir().mkpath(folder);
        for (const QString &d : {work + "/slug", work + "/42", support + "/mockups/42", support + "/coding/42",
                                 support + "/designs/d1", support + "/.nolva/42", support + "/recordings/slug"})
            QDir().mkpath(d);
        // Exists on disk but is not among designIds, so no step may mention it.
        QDir().mkpath(support + "/designs/d2-not-asked");
        MovePlanOptions o;
        o.slug = "slug";
        o.workDir = work;
        // Of these three ids only d1 yields a step; the empty id and the one without a folder are
        // skipped.
        o.designIds = {"d1", "", "missing"};
        const auto steps = ProjectLayout::plan(folder, "42", support, o);
        QCOMPARE(kinds(steps),
                 (QStringList{"mockups", "mockups", "mockups", "chats", "designs", "store", "recordings"}));
        QCOMPARE(steps[0].from, work + "/slug");
        QCOMPARE(steps[1].from, work + "/42");
        QCOMPARE(steps[2].from, support + "/mockups/42");
        QCOMPARE(steps[0].to, folder + "/.nolva/mockups");
        QCOMPARE(steps[4].to, folder + "/.nolva/designs/d1");
        // The store's content goes into .nolva itself rather than a subfolder, and recordings
        // change their name to media.
        QCOMPARE(steps[5].to, folder + "/.nolva");
        QCOMPARE(steps[6].to, folder + "/.nolva/media");
        // Nothing under support is named "other" and no options are passed, so the plan is empty.
        QVERIFY(ProjectLayout::plan(folder, "other", support).isEmpty());
    }

    // Covers taking over an earlier project folder. Its .nolva entries become steps called
    // "previous:" plus the entry name, index.json becomes a store step aimed at the file itself,
    // and express is left where it is.
    void previousFolderEntries()
    {
        const QString support = root() + "/support", folder = root() + "/proj", prev = root() + "/old";
        QDir().mkpath(folder);
        write(prev + "/.nolva/index.json", "{}");
        write(prev + "/.nolva/chats/a.json", "{}");
        write(prev + "/.nolva/express/status.md", "x");
        QDir().mkpath(prev + "/.nolva/demo");
        MovePlanOptions o;
        o.previousFolder = prev;
        const auto steps = ProjectLayout::plan(folder, "42", support, o);
        QCOMPARE(kinds(steps), (QStringList{"previous:chats", "previous:demo", "store"}));
        QCOMPARE(steps[2].to, folder + "/.nolva/index.json");

        // The project folder spelled with a trailing slash must still count as the same place, or
        // its data would be planned to move onto itself.
        o.previousFolder = folder + "/";
        write(folder + "/.nolva/chats/b.json", "{}");
        QVERIFY(ProjectLayout::plan(folder, "42", support, o).isEmpty());

        // Carried out: everything but "express" arrives, the old index is combined.
        write(folder + "/.nolva/index.json", R"({"own": 1})");
        o.previousFolder = prev;
        const MoveReport r = ProjectLayout::apply(ProjectLayout::plan(folder, "42", support, o));
        QVERIFY(r.errors.isEmpty());
        QCOMPARE(files(folder + "/.nolva"), (QStringList{"chats/a.json", "chats/b.json", "index.json"}));
        // The empty demo folder does not show in the file list above, so it needs a check of its
        // own.
        QVERIFY(QFileInfo(folder + "/.nolva/demo").isDir());
        QCOMPARE(files(prev + "/.nolva"), QStringList{"express/status.md"});
        // The one copy is the combined index.json; the other entries stay on one file system and
        // are moved.
        QCOMPARE(r.copied, 1);
    }

    // Each row sets the legacy mockups folder, root/workDir/slug, against the project's own folder
    // or a protected one, and says whether plan() may take it.
    void guardedSourcesAreNotPlanned_data()
    {
        QTest::addColumn<QString>("workDir"); // relative to root
        QTest::addColumn<QString>("protect"); // relative to root, empty: none
        QTest::addColumn<bool>("planned");
        // The project folder is root/work/slug, or root/proj.
        QTest::newRow("legacy is the project folder") << "work"
                                                      << "" << false;
        // The test body sets both paths for this row itself, so workDir stays empty here.
        QTest::newRow("legacy contains the project folder") << ""
                                                            << "" << false;
        QTest::newRow("legacy is another project's folder") << "other"
                                                            << "other/slug" << false;
        QTest::newRow("legacy inside another project's folder") << "other/src"
                                                                << "other" << false;
        QTest::newRow("legacy contains another project's folder") << "other"
                                                                  << "other/slug/inner" << false;
        // The source root/other/.nolva/slug lies inside a protected folder and is planned all the
        // same: the guard makes an exception for what is under .nolva.
        QTest::newRow("legacy inside another project's .nolva") << "other/.nolva"
                                                                << "other" << true;
        QTest::newRow("unrelated") << "work"
                                   << "elsewhere" << true;
    }
    void guardedSourcesAreNotPlanned()
    {
        QFETCH(QString, workDir);
        QFETCH(QString, protect);
        QFETCH(bool, planned);
        const QString support = root() + "/support";
        QString folder = root() + "/proj";
        QString work = root() + "/" + workDir;
        // Two rows need a project folder placed relative to the source, which the columns cannot
        // express, so they are recognised by their tag. Renaming such a row without changing the
        // text here drops its setup.
        if (QString(QTest::currentDataTag()) == "legacy is the project folder")
            folder = work + "/slug";
        if (QString(QTest::currentDataTag()) == "legacy contains the project folder") {
            folder = root() + "/work/slug/app";
            work = root() + "/work";
        }
        QDir().mkpath(folder);
        // The source exists in every row, so a missing step comes from the guard and not from an
        // absent folder.
        QDir().mkpath(work + "/slug");
        MovePlanOptions o;
        o.slug = "slug";
        o.workDir = work;
        if (!protect.isEmpty())
            o.protect << root() + "/" + protect;
        const auto steps = ProjectLayout::plan(folder, "42", support, o);
        // The support folder is never created, which leaves the slug folder as the only source
        // that could give a step.
        QCOMPARE(steps.size(), planned ? 1 : 0);
    }

    // On a clash the target's file stays as it is. Equal content counts as a duplicate and the
    // source copy goes; different content is put beside it with a suffix. Folders present on both
    // sides are merged entry by entry, and the emptied source disappears.
    void mergeSettlesClashes()
    {
        const QString from = root() + "/from", to = root() + "/to";
        write(from + "/same.txt", "same");
        write(to + "/same.txt", "same");
        write(from + "/diff.txt", "new");
        write(to + "/diff.txt", "old");
        write(from + "/only.txt", "only");
        write(from + "/sub/deep/x.txt", "x");
        write(to + "/sub/y.txt", "y");
        QDir().mkpath(from + "/empty/inner");
        MoveReport r;
        ProjectLayout::merge(from, to, r);
        QCOMPARE(r.duplicates, 1);
        QCOMPARE(r.suffixed, QStringList{to + "/diff.txt.old"});
        QCOMPARE(read(to + "/diff.txt"), QByteArray("old"));
        QCOMPARE(read(to + "/diff.txt.old"), QByteArray("new"));
        QCOMPARE(files(to),
                 (QStringList{"diff.txt", "diff.txt.old", "only.txt", "same.txt", "sub/deep/x.txt", "sub/y.txt"}));
        QVERIFY(QFileInfo(to + "/empty/inner").isDir());
        QVERIFY(!exists(from));

        // The name diff.txt.old is taken by now, so the next suffix is old2 and the earlier copy
        // is not overwritten.
        write(from + "/diff.txt", "newer");
        MoveReport again;
        ProjectLayout::merge(from, to, again);
        QCOMPARE(again.suffixed, QStringList{to + "/diff.txt.old2"});
        QCOMPARE(read(to + "/diff.txt.old2"), QByteArray("newer"));
    }

    void mergeIntoMissingTargetMovesWhole()
    {
        // The parents root/b/c do not exist yet, so merge() has to create them before it can move
        // anything.
        const QString from = root() + "/a/from", to = root() + "/b/c/to";
        write(from + "/x/1.txt", "1");
        MoveReport r;
        ProjectLayout::merge(from, to, r);
        QCOMPARE(r.moved, 1);
        QCOMPARE(files(to), QStringList{"x/1.txt"});
        QVERIFY(!exists(from));
        MoveReport none;
        // A source that does not exist leaves all three counters summed here at zero.
        ProjectLayout::merge(root() + "/nothing", to, none);
        QCOMPARE(none.moved + none.copied + none.duplicates, 0);
    }

    // A link must be moved as itself; following it would drag the files of outside into the
    // project. The file keep.txt makes the target exist, so the folders are merged rather than
    // moved whole.
    void symbolicLinksMoveAsLinks()
    {
        const QString from = root() + "/from", to = root() + "/to";
        write(root() + "/outside/target.txt", "t");
        QDir().mkpath(from);
        QVERIFY(QFile::link(root() + "/outside", from + "/link"));
        write(to + "/keep.txt", "k");
        MoveReport r;
        ProjectLayout::merge(from, to, r);
        QVERIFY(QFileInfo(to + "/link").isSymLink());
        QCOMPARE(QFileInfo(to + "/link").symLinkTarget(), root() + "/outside");
        QVERIFY(exists(root() + "/outside/target.txt"));
    }

    // The two indexes are joined key by key: a key found on one side is kept, the media objects
    // are merged one level down, and where both sides hold a plain value the target's wins.
    void storeIndexesCombine()
    {
        const QString support = root() + "/support", folder = root() + "/proj";
        write(support + "/.nolva/42/index.json",
              R"({"doc1": {"stamp": "1"}, "both": "source", "media": {"a.wav": {"at": "1"}}})");
        write(support + "/.nolva/42/media/a.wav", "aaa");
        write(folder + "/.nolva/index.json",
              R"({"doc2": {"stamp": "2"}, "both": "target", "media": {"b.wav": {"at": "2"}}})");
        const MoveReport r = ProjectLayout::apply(ProjectLayout::plan(folder, "42", support));
        QVERIFY(r.errors.isEmpty());
        QCOMPARE(r.copied, 1);
        const QJsonObject index = readJson(folder + "/.nolva/index.json");
        QCOMPARE(index.keys(), (QStringList{"both", "doc1", "doc2", "media"}));
        QCOMPARE(index.value("both").toString(), QString("target"));
        QCOMPARE(index.value("media").toObject().keys(), (QStringList{"a.wav", "b.wav"}));
        // Pins the raw text. QJsonDocument's own indented form uses four spaces, this file one;
        // "both" comes first because the keys are sorted.
        QVERIFY(read(folder + "/.nolva/index.json").startsWith("{\n \"both\""));
        QVERIFY(!exists(support + "/.nolva/42"));
        QVERIFY(exists(folder + "/.nolva/media/a.wav"));
    }

    // An index that cannot be parsed cannot be combined, so it is handled like any other clash:
    // the target stays and the source is kept beside it.
    void brokenIndexIsKeptBeside()
    {
        const QString from = root() + "/from", to = root() + "/to";
        write(from + "/index.json", "{not json");
        write(to + "/index.json", R"({"a": 1})");
        MoveReport r;
        ProjectLayout::merge(from, to, r, true);
        QCOMPARE(r.suffixed, QStringList{to + "/index.json.old"});
        QCOMPARE(readJson(to + "/index.json").value("a").toInt(), 1);
    }

    // A folder cannot be created below a plain file, so the first step has to fail. Its source
    // must survive, and the second step must still run.
    void failedStepDoesNotStopOthers()
    {
        const QString blocker = root() + "/blocker";
        write(blocker, "a file where a folder should be");
        write(root() + "/a/1.txt", "1");
        write(root() + "/b/2.txt", "2");
        const MoveReport r = ProjectLayout::apply(
            {{"chats", root() + "/a", blocker + "/inner/a"}, {"chats", root() + "/b", root() + "/target"}});
        QCOMPARE(r.errors.size(), 1);
        QVERIFY(r.errors[0].startsWith(root() + "/a: "));
        QVERIFY(exists(root() + "/a/1.txt"));
        QCOMPARE(read(root() + "/target/2.txt"), QByteArray("2"));
    }

    // A rename cannot cross file systems, so merge() has to copy the files and then delete the
    // source. The test needs two devices and is skipped where /dev/shm is absent or shares one
    // with the temporary root.
    void crossVolumeMoveCopies()
    {
        // The word struct is required, because stat is also the name of a function.
        struct stat a
        {
        }, b{};
        if (::stat("/dev/shm", &b) != 0 || ::stat(qPrintable(root()), &a) != 0 || a.st_dev == b.st_dev)
            QSKIP("no second file system at hand");
        QTemporaryDir other(QStringLiteral("/dev/shm/nolva-layout-XXXXXX"));
        QVERIFY(other.isValid());
        write(other.path() + "/src/f.txt", QByteArray(3 << 20, 'z'));
        write(other.path() + "/src/sub/g.txt", "g");
        QDir().mkpath(other.path() + "/src");
        QVERIFY(QFile::link("f.txt", other.path() + "/src/l"));
        write(root() + "/dst/keep.txt", "k");
        MoveReport r;
        ProjectLayout::merge(other.path() + "/src", root() + "/dst", r);
        QCOMPARE(r.copied, 2);
        // The two copies are f.txt and sub/g.txt; the link holds no content to copy and counts as
        // moved.
        QCOMPARE(r.moved, 1);
        QCOMPARE(read(root() + "/dst/f.txt").size(), 3 << 20);
        QVERIFY(QFileInfo(root() + "/dst/l").isSymLink());
        QVERIFY(!exists(other.path() + "/src"));
    }

    // The files a and b are equally long and differ only in the byte after the first 2 MiB, so
    // neither their size nor their beginning tells them apart. A missing file equals nothing.
    void sameContentComparesBytes()
    {
        write(root() + "/a", QByteArray(2 << 20, 'a') + "x");
        write(root() + "/b", QByteArray(2 << 20, 'a') + "y");
        write(root() + "/c", QByteArray(2 << 20, 'a') + "x");
        QVERIFY(!ProjectLayout::sameContent(root() + "/a", root() + "/b"));
        QVERIFY(ProjectLayout::sameContent(root() + "/a", root() + "/c"));
        QVERIFY(!ProjectLayout::sameContent(root() + "/a", root() + "/missing"));
    }
};

QTEST_GUILESS_MAIN(TestProjectLayout)
#include "tst_project_layout.moc"
