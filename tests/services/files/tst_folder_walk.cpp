/*
 * Builds small folder trees on disk and checks what FolderWalk::buildTreeSync returns: which
 * entries are kept, in what order and with which paths. The touch helper creates the input, while
 * names and child read the resulting TreeNode levels. Icon choice is tested separately, from file
 * names alone.
 */
#include "services/files/folder_walk.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}
QStringList names(const TreeNode &node)
{
    QStringList out;
    for (const TreeNode &c : node.children)
        out << c.name;
    return out;
}
// Looks at direct children only. The pointer leads into node.children, so it is valid only while
// that tree lives; nullptr means no such name.
const TreeNode *child(const TreeNode &node, const QString &name)
{
    for (const TreeNode &c : node.children)
        if (c.name == name)
            return &c;
    return nullptr;
}
} // namespace

class TstFolderWalk : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void foldersFirstIgnoringCaseAndSkips()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath("Проект");
        touch(root + "/b.txt");
        touch(root + "/A.md");
        touch(root + "/Docs/План.md");
        // src holds nothing but a skipped folder, so it must stay in the tree with no children.
        touch(root + "/api/src/node_modules/x/index.js");
        touch(root + "/api/.cache/blob");
        touch(root + "/node_modules/left-pad/index.js");
        touch(root + "/.git/HEAD");
        touch(root + "/build/out.o");
        // A leading dot alone does not hide an entry: .env is kept, while .git, .cache and
        // .DS_Store are left out.
        touch(root + "/.env");
        touch(root + "/.DS_Store");
        touch(root + "/Build/kept.txt"); // names compare exactly
        QVERIFY(QFile::link(root + "/Docs", root + "/link-to-docs"));
        QVERIFY(QFile::link(root + "/gone", root + "/dangling"));
        // A pipe is neither a file nor a folder; like both links above, it must not appear in the
        // tree.
        QVERIFY(::mkfifo(QFile::encodeName(root + "/pipe").constData(), 0600) == 0);
        const TreeNode tree = FolderWalk::buildTreeSync(root);
        QCOMPARE(tree.name, QString("Проект"));
        // Paths are relative to the root, so the root's own path is empty.
        QCOMPARE(tree.path, QString());
        // Ignoring case puts "api" before "Build"; by character code the capitals would come
        // first.
        QCOMPARE(names(tree), (QStringList{"api", "Build", "Docs", ".env", "A.md", "b.txt"}));
        const TreeNode *api = child(tree, "api");
        QVERIFY(api && api->isDir);
        QCOMPARE(names(*api), QStringList{"src"});
        QCOMPARE(names(*child(*api, "src")), QStringList{});
        QCOMPARE(child(*child(tree, "Docs"), "План.md")->path, QString("Docs/План.md"));
    }

    void unreadableFolderHasNoChildren()
    {
        // Root is not held back by permission bits, so mode 0 would not close the folder.
        if (::geteuid() == 0)
            QSKIP("root reads every folder");
        QTemporaryDir dir;
        touch(dir.filePath("closed/secret.txt"));
        ::chmod(QFile::encodeName(dir.filePath("closed")).constData(), 0);
        // The mode is restored straight after the walk, before the check: a failed QCOMPARE
        // returns at once, and QTemporaryDir could not clear a closed folder.
        const TreeNode tree = FolderWalk::buildTreeSync(dir.path());
        ::chmod(QFile::encodeName(dir.filePath("closed")).constData(), 0700);
        // The closed folder itself is still listed; just its contents are missing.
        QCOMPARE(names(*child(tree, "closed")), QStringList{});
    }

    void icons_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("icon");
        QTest::newRow("readme") << "README"
                                << "description";
        QTest::newRow("markdown") << "Notes.MD"
                                  << "article";
        QTest::newRow("ico") << "logo.ICO"
                             << "image";
        // Not every sound file gets the audio icon: m4a falls to the default, wav does not.
        QTest::newRow("m4a") << "voice.m4a"
                             << "insert_drive_file";
        QTest::newRow("wav") << "a.WAV"
                             << "audiotrack";
        QTest::newRow("gitignore") << ".gitignore"
                                   << "description";
        QTest::newRow("unknown") << "archive.7z"
                                 << "insert_drive_file";
        // There is no extension here, so the whole name decides, as with README.
        QTest::newRow("makefile") << "Makefile"
                                  << "description";
    }
    void icons()
    {
        QFETCH(QString, name);
        QFETCH(QString, icon);
        QCOMPARE(FolderWalk::iconFor(name), icon);
    }
};

QTEST_MAIN(TstFolderWalk)
#include "tst_folder_walk.moc"
