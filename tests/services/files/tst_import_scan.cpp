/*
 * Checks how picked folders turn into a list of files to import and a list of files left out with
 * a reason. The rules on a path and a size are called directly, with no disk involved. The tree
 * tests lay out real files in a temporary folder, run the scan and compare both result lists as
 * plain strings. The last test starts from a ready-made scan and checks how entries already in the
 * project move from one list to the other.
 */
#include "services/files/import_scan.h"
#include "support/await.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// Creates the parent folders first, so a test can name a deep path in one call. A failed QVERIFY
// here returns from this helper alone; the test is marked as failed but goes on.
void make(const QString &path, qint64 size = 1)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(f.resize(size)); // sparse beyond what is written
}
// Flattens each entry to its relative path, plus " = reason" when there is one. The order is kept,
// so comparing the lists checks the sorting as well.
QStringList rels(const QList<ImportFile> &files)
{
    QStringList out;
    for (const ImportFile &f : files)
        out << f.rel + (f.reason.isEmpty() ? QString() : " = " + f.reason);
    return out;
}
} // namespace

class TstImportScan : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void reasons_data()
    {
        QTest::addColumn<QString>("rel");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("reason");
        QTest::newRow("docx in capitals") << "Отчёт.DOCX" << qint64(10) << "";
        QTest::newRow("old word") << "Архив/old.doc" << qint64(10) << "старый Word (.doc) — сохраните как .docx";
        QTest::newRow("picture") << "scan.jpg" << qint64(10) << "формат .jpg не читается";
        QTest::newRow("no extension") << "Makefile" << qint64(10) << "без расширения — формат неизвестен";
        // The extension runs from the last dot of the whole relative path, in lower case, even
        // when that dot belongs to a folder: here it is ".2024/readme".
        QTest::newRow("dotted folder") << "Отчёты.2024/README" << qint64(10) << "формат .2024/readme не читается";
        // A dot at the very start of the path does not begin an extension, so this falls under "no
        // extension" and not under ".docs/readme".
        QTest::newRow("leading dot only") << ".docs/README" << qint64(10) << "без расширения — формат неизвестен";
        QTest::newRow("empty") << "a.md" << qint64(0) << "пустой файл";
        // The limit is 100 * 1024 * 1024 = 104857600 bytes and is inclusive; the next row is one
        // byte more.
        QTest::newRow("at the limit") << "a.pdf" << qint64(104857600) << "";
        QTest::newRow("over the limit") << "a.pdf" << qint64(104857601) << "больше 100 МБ";
    }
    void reasons()
    {
        QFETCH(QString, rel);
        QFETCH(qint64, size);
        QFETCH(QString, reason);
        QCOMPARE(ImportScans::skipReason(rel, size), reason);
    }

    void folders_data()
    {
        QTest::addColumn<QString>("rel");
        QTest::addColumn<QString>("folder");
        QTest::newRow("two levels") << "Проект/ТЗ/2024/черновики/x.docx"
                                    << "Проект/ТЗ";
        QTest::newRow("top") << "x.docx"
                             << "";
        // The levels are "  ", "A" and " "; the blank ones are dropped and do not use up either of
        // the two places.
        QTest::newRow("blank levels") << "  /A/ /x.md"
                                      << "A";
        QTest::newRow("long level") << QString(70, 'a') + "/x.md" << QString(60, 'a');
        // A cut that falls inside a surrogate pair keeps the pair whole.
        QTest::newRow("surrogate pair") << QString(59, 'a') + QString::fromUtf8("😀") + "b/x.md"
                                        << QString(59, 'a') + QString::fromUtf8("😀");
    }
    void folders()
    {
        QFETCH(QString, rel);
        QFETCH(QString, folder);
        QCOMPARE(ImportScans::folderOf(rel), folder);
    }

    void scanOfATree()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath("Документы");
        make(root + "/Отчёт.DOCX");
        // This lock file, .DS_Store and everything under node_modules must be missing from both
        // lists: they are passed over silently, not reported as skipped.
        make(root + "/~$Отчёт.docx");
        make(root + "/.DS_Store");
        make(root + "/Архив/old.doc");
        make(root + "/scan.jpg");
        make(root + "/node_modules/pkg/readme.md");
        make(root + "/Отчёты.2024/README");
        make(root + "/.docs/notes.md"); // hidden inside a picked folder: left out
        make(root + "/big.pdf", 104857600);
        make(root + "/huge.pdf", 104857601);
        // Links are left out without a reason too, whether their target exists or not.
        QVERIFY(QFile::link(root + "/Отчёт.DOCX", root + "/link.docx"));
        QVERIFY(QFile::link(root + "/gone.md", root + "/dangling.md"));
        // The pipe has a readable extension, so its name alone would let it in. It must be left
        // out by its file type, since opening a pipe for reading can block until somebody writes
        // to it.
        QVERIFY(::mkfifo(QFile::encodeName(root + "/pipe.md").constData(), 0600) == 0);
        // The same hidden name is scanned when it is picked itself, unlike the one inside the
        // other folder.
        make(dir.filePath(".docs/README"));
        make(dir.filePath(".docs/notes.md"));
        // The trailing slash must not spoil the relative names, and the folder that does not exist
        // must add nothing and fail nothing.
        const ImportScan scan = awaitTask(ImportScans::scan({root + "/", dir.filePath(".docs"), dir.filePath("gone")}));
        // The result is sorted by relative path and not by the order of picking: .docs was picked
        // second but comes first.
        QCOMPARE(rels(scan.files), (QStringList{".docs/notes.md", "Документы/big.pdf", "Документы/Отчёт.DOCX"}));
        QCOMPARE(rels(scan.skipped),
                 (QStringList{".docs/README = без расширения — формат неизвестен", "Документы/huge.pdf = больше 100 МБ",
                              "Документы/scan.jpg = формат .jpg не читается",
                              "Документы/Архив/old.doc = старый Word (.doc) — сохраните как .docx",
                              "Документы/Отчёты.2024/README = формат .2024/readme не читается"}));
        QCOMPARE(scan.files.at(1).path, root + "/big.pdf");
        QCOMPARE(scan.files.at(1).size, qint64(104857600));
    }

    void threeHundredAtATime()
    {
        QTemporaryDir dir;
        // Zero padding gives f000 to f349, so the names sort in the order of their numbers.
        for (int i = 0; i < 350; ++i)
            make(dir.filePath(QString("many/f%1.md").arg(i, 3, 10, QChar('0'))));
        make(dir.filePath("many/skip.jpg"));
        const ImportScan scan = ImportScans::scanSync({dir.filePath("many")});
        QCOMPARE(scan.files.size(), 300);
        int limited = 0;
        for (const ImportFile &f : scan.skipped)
            limited += f.reason.startsWith("больше 300 файлов") ? 1 : 0;
        QCOMPARE(limited, 50);
        // 350 readable files minus 300 taken leaves 50 over the limit; the picture makes 51 and
        // keeps its own reason.
        QCOMPARE(scan.skipped.size(), 51);
    }

    void alreadyThereIgnoringCase()
    {
        ImportScan scan;
        scan.files << ImportFile{"/p/Проект/ТЗ/x.docx", "Проект/ТЗ/x.docx", 5, {}}
                   << ImportFile{"/p/Проект/y.docx", "Проект/y.docx", 5, {}};
        // The folder and the name are both compared without regard to case. The second record has
        // a number for its folder and no file name; it must match nothing and do no harm.
        ImportScans::markAlreadyThere(
            scan, {QJsonObject{{"folder", "проект/тз"}, {"file_name", "X.DOCX"}}, QJsonObject{{"folder", 3}}});
        QCOMPARE(rels(scan.files), QStringList{"Проект/y.docx"});
        QCOMPARE(rels(scan.skipped), QStringList{"Проект/ТЗ/x.docx = уже есть в проекте"});
    }
};

QTEST_MAIN(TstImportScan)
#include "tst_import_scan.moc"
