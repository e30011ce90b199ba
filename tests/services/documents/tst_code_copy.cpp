// The agent's private copy of a code folder over generated trees: tool
// folders by exact name, binary names, the size, total and count limits,
// links, pipes and sockets passed over; and the quick code test.
#include "services/documents/code_copy.h"
#include "support/await.h"
#include "support/file_tree.h"

#include <QLocalServer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// Each test builds a tree in src, copies it to dst and compares the files found there and the
// counts returned. Both folders lie side by side in one temporary folder, so the copy never ends
// up inside its own source.
class TestCodeCopy : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Has a Cyrillic name, so the tests also run on a path outside ASCII.
    QString src;
    QString dst;

    // The default content is one byte, so in most tests the number of bytes equals the number of
    // files.
    void put(const QString &relative, const QByteArray &bytes = "x") { file_tree::write(src + "/" + relative, bytes); }
    // Sets the length by resizing, so a file at the 2 MiB limit needs no buffer of that size.
    void putSized(const QString &relative, qint64 size)
    {
        put(relative, QByteArray());
        QFile f(src + "/" + relative);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.resize(size));
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        src = dir->path() + "/код";
        dst = dir->path() + "/copy";
        QVERIFY(QDir().mkpath(src));
        QVERIFY(QDir().mkpath(dst));
    }

    // One tree with a case for each rule. Seven files come through; lib/ gives none, since it
    // holds only tool folders and a .DS_Store.
    void tree()
    {
        put("main.dart");
        // Tool folders match by exact case: "Build" is copied while "lib/build" below is left out.
        // Extensions are the other way round, as logo.PNG is recognised in capitals.
        put("Build/keep.txt");
        put("Node_modules/keep.js");
        put("node_modules/dep/index.js");
        put(".git/HEAD");
        put("lib/build/gen.dart");
        put("lib/deep/nolva-out/brd.md");
        put("Документы/заметки.md", "привет");
        put("logo.PNG");
        put("bundle.tar.gz");
        put(".gitignore");
        put("Dockerfile");
        put("notes.Md");
        put(".DS_Store");
        put("lib/.DS_Store");
        // Three kinds of link: to a file, to a folder and to nothing. None is copied and none
        // counts as skipped.
        QVERIFY(QFile::link(src + "/main.dart", src + "/link.dart"));
        QVERIFY(QFile::link(src + "/lib", src + "/linked-dir"));
        QVERIFY(QFile::link(src + "/missing", src + "/dangling"));
        // Opening a pipe for reading blocks until somebody writes to it, so a copy that tried to
        // open this one would hang the test.
        QCOMPARE(::mkfifo(QFile::encodeName(src + "/pipe").constData(), 0644), 0);
        QLocalServer socket;
        // The socket file exists only while the server is listening, so the server has to live
        // until the copy is done.
        QVERIFY(socket.listen(src + "/sock"));

        const CodeCopy copy = awaitTask(CodeCopies::copyForAgent(src, dst));
        const QStringList copied = file_tree::files(dst);
        QCOMPARE(copied,
                 (QStringList{".gitignore", "Build/keep.txt", "Dockerfile", "Node_modules/keep.js", "main.dart",
                              "notes.Md", "Документы/заметки.md"}));
        QCOMPARE(copy.files, qint64(7));
        // Six files of one byte plus "привет", which takes 12 bytes in UTF-8: 18 in all.
        QCOMPARE(copy.bytes, qint64(6 + QByteArray("привет").size()));
        QCOMPARE(copy.skipped, qint64(4)); // logo.PNG, bundle.tar.gz, two .DS_Store
        QCOMPARE(file_tree::read(dst + "/Документы/заметки.md"), QByteArray("привет"));
    }

    // Files inside tool folders do not count as skipped either: the result equals that of an empty
    // folder.
    void emptyAndOnlyToolFolders()
    {
        QCOMPARE(CodeCopies::copyForAgentNow(src, dst), CodeCopy{});
        put("node_modules/a.js");
        put("dist/b.js");
        QCOMPARE(CodeCopies::copyForAgentNow(src, dst), CodeCopy{});
    }

    // The limit itself is allowed: 2 * 1024 * 1024 = 2097152 bytes are copied, one byte more is
    // skipped.
    void fileSize_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("copied");
        QTest::newRow("2 MiB") << qint64(2097152) << true;
        QTest::newRow("2 MiB + 1") << qint64(2097153) << false;
    }
    void fileSize()
    {
        QFETCH(qint64, size);
        QFETCH(bool, copied);
        putSized("big.txt", size);
        const CodeCopy copy = CodeCopies::copyForAgentNow(src, dst);
        QCOMPARE(copy.files, qint64(copied ? 1 : 0));
        QCOMPARE(copy.skipped, qint64(copied ? 0 : 1));
        QCOMPARE(QFileInfo::exists(dst + "/big.txt"), copied);
        if (copied)
            QCOMPARE(QFileInfo(dst + "/big.txt").size(), size);
    }

    // The top folder's files come before its sub-folders: a and b fill the
    // total exactly, c passes it, the empty file still fits.
    void totalAndCount()
    {
        putSized("a.txt", 6);
        putSized("b.txt", 4);
        putSized("sub/c.txt", 1);
        putSized("sub/e.txt", 0);
        CodeCopyLimits limits;
        limits.totalBytes = 10;
        const CodeCopy copy = CodeCopies::copyForAgentNow(src, dst, limits);
        // Files, bytes, skipped. 6 + 4 reaches the limit of 10, c.txt would make it 11 and is
        // skipped, and e.txt adds 0: three files, ten bytes, one skipped. Passing the limit once
        // does not end the copy.
        QCOMPARE(copy, (CodeCopy{3, 10, 1}));
        QVERIFY(QFileInfo::exists(dst + "/sub/e.txt"));

        // A fresh target, so files from the first run cannot mix with this one. Of the four files
        // three fit the count and the fourth is skipped.
        QTemporaryDir again;
        CodeCopyLimits count;
        count.files = 3;
        const CodeCopy counted = CodeCopies::copyForAgentNow(src, again.path(), count);
        QCOMPARE(counted.files, qint64(3));
        QCOMPARE(counted.skipped, qint64(1));
    }

    // The extra separators must not shift the point where the source path is cut off, or names in
    // the copy would be wrong.
    void trailingSeparator()
    {
        put("a/b.txt");
        put("c.txt");
        QCOMPARE(CodeCopies::copyForAgentNow(src + "//", dst), (CodeCopy{2, 2, 0}));
        QCOMPARE(file_tree::files(dst), (QStringList{"a/b.txt", "c.txt"}));
    }

    // A folder chosen through a link is copied from where the link points;
    // links below it are still passed over.
    void chosenThroughLink_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("as given") << QString();
        QTest::newRow("trailing separator") << QString("/");
    }
    void chosenThroughLink()
    {
        QFETCH(QString, suffix);
        put("main.py");
        put("lib/util.py", "yy");
        QTemporaryDir outside;
        // Stands for a file outside the chosen folder. It is linked once through its folder and
        // once directly, and must not reach the copy either way.
        file_tree::write(outside.path() + "/secret.txt", "s");
        QVERIFY(QFile::link(outside.path(), src + "/outside"));
        QVERIFY(QFile::link(outside.path() + "/secret.txt", src + "/secret.txt"));
        const QString chosen = dir->path() + "/chosen";
        QVERIFY(QFile::link(src, chosen));
        // A link to a link, so the chosen folder has to be followed to its end and not just one
        // step.
        QVERIFY(QFile::link(chosen, dir->path() + "/chosen-again"));

        // main.py has 1 byte and util.py 2, so 3 bytes. The two links below the folder are not
        // counted as skipped.
        QCOMPARE(CodeCopies::copyForAgentNow(dir->path() + "/chosen-again" + suffix, dst), (CodeCopy{2, 3, 0}));
        QCOMPARE(file_tree::files(dst), (QStringList{"lib/util.py", "main.py"}));
    }

    // The hooks make one file fail when its size is read and another when it is copied. Neither
    // stops the rest, and only one of the two failures is counted as skipped.
    void unreadableAndUncopiable()
    {
        put("size.txt");
        put("copy.txt");
        put("fine.txt");
        CodeCopyLimits limits;
        limits.sizeFails = [](const QString &p) { return p.endsWith("size.txt"); };
        limits.copyFails = [](const QString &p) { return p.endsWith("copy.txt"); };
        QCOMPARE(CodeCopies::copyForAgentNow(src, dst, limits), (CodeCopy{1, 1, 1}));
        QCOMPARE(file_tree::files(dst), QStringList{"fine.txt"});
    }

    // Two ways to count as code: a project file at the top, which is enough alone, or three source
    // files at most two folders down. "makefile below" has just two source files, and its Makefile
    // is not at the top.
    void looksLikeCode_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("code");
        QTest::newRow("makefile on top") << QStringList{"Makefile"} << true;
        QTest::newRow("csproj on top") << QStringList{"App.csproj"} << true;
        QTest::newRow("makefile below") << QStringList{"sub/Makefile", "a.py", "b.py"} << false;
        QTest::newRow("three ts two down") << QStringList{"a/b/x.ts", "a/b/y.ts", "a/b/z.ts"} << true;
        QTest::newRow("three levels down") << QStringList{"a/b/c/x.ts", "a/b/c/y.ts", "a/b/c/z.ts"} << false;
        // Only c.js counts here, one of the three needed. The .github row shows that a leading dot
        // alone does not exclude a folder.
        QTest::newRow("in node_modules") << QStringList{"node_modules/a.js", "node_modules/b.js", "c.js"} << false;
        QTest::newRow("in .git") << QStringList{".git/a.c", ".git/b.c", "c.c"} << false;
        QTest::newRow(".github counts") << QStringList{".github/a.py", ".github/b.py", "c.py"} << true;
        QTest::newRow("text only") << QStringList{"README.md", "notes.txt", "a.json"} << false;
        QTest::newRow("capital extension") << QStringList{"A.PY", "B.Py", "c.py"} << true;
    }
    void looksLikeCode()
    {
        QFETCH(QStringList, files);
        QFETCH(bool, code);
        for (const QString &f : files)
            put(f);
        QCOMPARE(awaitTask(CodeCopies::looksLikeCode(src)), code);
    }

    void looksLikeCodeMissingAndLinks()
    {
        QVERIFY(!CodeCopies::looksLikeCodeNow(dir->path() + "/none"));
        // An empty path would mean the current folder to QDir, so it has to be refused rather than
        // searched.
        QVERIFY(!CodeCopies::looksLikeCodeNow(QString()));
        QTemporaryDir other;
        file_tree::write(other.path() + "/Makefile", "all:");
        QVERIFY(QFile::link(other.path(), src + "/linked"));
        put("a.py");
        QVERIFY(!CodeCopies::looksLikeCodeNow(src));
        // The chosen folder itself may be a link.
        QVERIFY(QFile::link(other.path(), dir->path() + "/chosen"));
        QVERIFY(CodeCopies::looksLikeCodeNow(dir->path() + "/chosen"));
    }
};

QTEST_GUILESS_MAIN(TestCodeCopy)
#include "tst_code_copy.moc"
