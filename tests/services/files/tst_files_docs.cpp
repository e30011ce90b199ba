/*
 * Checks the rules that turn document records into what a file list shows, and the reading of
 * files for preview. Records start as JSON, pass through FileDoc::fromJson and reach FilesDocs,
 * which filters, labels and names them; FileTexts picks a preview kind from a path and reads text
 * up to a limit. The tests share no state: inputs are built in place or come from data rows, and
 * the one test that needs real files makes its own temporary directory.
 */
#include "services/files/file_texts.h"
#include "services/files/files_docs.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

Q_DECLARE_METATYPE(QJsonObject)

namespace {
// Keeps the order of the items, which the checks by position on view.shown rely on.
QList<FileDoc> fileDocs(const QList<QJsonObject> &items)
{
    QList<FileDoc> out;
    for (const QJsonObject &item : items)
        out << FileDoc::fromJson(item);
    return out;
}
} // namespace

class TstFilesDocs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void serviceDocuments_data()
    {
        QTest::addColumn<QJsonObject>("doc");
        QTest::addColumn<bool>("service");
        // A folder counts when one whole part of its path matches, whatever the case; here the
        // first part is enough.
        QTest::newRow("folder in any case") << QJsonObject{{"folder", "Requirements/Old"}, {"title", "x"}} << true;
        QTest::newRow("nested decisions") << QJsonObject{{"folder", "a/DECISIONS"}} << true;
        QTest::newRow("file name") << QJsonObject{{"file_name", "dec-12.md"}} << true;
        // The backslash separates folders too, so the prefix is looked for in REQ-7.pdf and not in
        // the whole string.
        QTest::newRow("backslash path") << QJsonObject{{"file_name", "docs\\REQ-7.pdf"}} << true;
        // The leading blank is ignored, but the prefix must otherwise open the title and carry a
        // dash before its number, as the next two rows show.
        QTest::newRow("title with a blank") << QJsonObject{{"title", " EPIC-3 Вход"}} << true;
        QTest::newRow("no dash") << QJsonObject{{"title", "EPIC3"}} << false;
        QTest::newRow("not at the start") << QJsonObject{{"title", "MYREQ-1"}} << false;
        // "requirements-old" is a different folder name: a matching beginning is not a matching
        // path part.
        QTest::newRow("similar folder") << QJsonObject{{"folder", "requirements-old"}} << false;
        // Values of the wrong JSON type must count as absent instead of matching or failing.
        QTest::newRow("wrong types") << QJsonObject{{"folder", 5}, {"file_name", QJsonArray{}}, {"title", true}}
                                     << false;
    }
    void serviceDocuments()
    {
        QFETCH(QJsonObject, doc);
        QFETCH(bool, service);
        QCOMPARE(FilesDocs::isServiceDoc(FileDoc::fromJson(doc)), service);
    }

    void foldersArchiveAndFallback()
    {
        // Document 5 sits in a service folder and drops out entirely; document 4 is archived. That
        // leaves 1, 2 and 3 in the working view.
        const QList<QJsonObject> docs{
            {{"id", "1"}, {"folder", "b"}},       {{"id", 2}, {"folder", "a/x"}},
            {{"id", "3"}, {"folder", "A"}},       {{"id", "4"}, {"archived", true}, {"folder", "z"}},
            {{"id", "5"}, {"folder", "roadmap"}},
        };
        auto view = FilesDocs::listView(fileDocs(docs), false, {});
        // Sorted without regard to case: "A" comes before "a/x", and "b" is last although its
        // document is first in the input.
        QCOMPARE(view.folders, (QStringList{"A", "a/x", "b"}));
        QCOMPARE(view.archivedCount, 1);
        QCOMPARE(view.shown.size(), 3);
        // The documents themselves keep their input order, and the numeric id 2 has become text.
        QCOMPARE(view.shown.at(1).id, QString("2"));
        view = FilesDocs::listView(fileDocs(docs), false, "a/x");
        QCOMPARE(view.shown.size(), 1);
        view = FilesDocs::listView(fileDocs(docs), true, {});
        QVERIFY(view.archiveShown);
        // The folder list follows the view: in the archive it is built from archived documents, so
        // only "z" remains.
        QCOMPARE(view.folders, QStringList{"z"});
        // An empty archive falls back to the working documents.
        view = FilesDocs::listView(fileDocs({docs.at(0)}), true, {});
        // The caller asked for the archive, so it must read archiveShown to learn which view it
        // really got.
        QVERIFY(!view.archiveShown);
        QCOMPARE(view.shown.size(), 1);
        // Three archived and nothing working: nothing shown, the archive chip counts 3.
        QJsonObject a{{"archived", true}};
        view = FilesDocs::listView(fileDocs({a, a, a}), false, {});
        QVERIFY(view.shown.isEmpty());
        QCOMPARE(view.archivedCount, 3);
    }

    void sizes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("bytes") << qint64(1023) << "1023 Б";
        // 1536 / 1024 = 1.5, which rounds to 2: kilobytes are shown whole, while megabytes keep
        // one decimal.
        QTest::newRow("kilobytes") << qint64(1536) << "2 КБ";
        QTest::newRow("megabyte") << qint64(1048576) << "1.0 МБ";
        // The unit is chosen before rounding. 1048575 is below 1048576, so it stays in kilobytes,
        // and 1023.999 rounds to 1024.
        QTest::newRow("below a megabyte") << qint64(1048575) << "1024 КБ";
    }
    void sizes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(FilesDocs::sizeText(bytes), text);
    }

    void subtitles()
    {
        // There is no version here, and the subtitle falls back to v1.
        const QJsonObject d{
            {"type", "upload"}, {"author", "Ира"}, {"file_size", 1536}, {"folder", "Договоры"}, {"archived", true}};
        QCOMPARE(FilesDocs::subtitle(FileDoc::fromJson(d), false),
                 QString("🗄 архив · Файл · v1 · Ира · 2 КБ · 📁 Договоры"));
        // With true as the second argument the folder part is left out and the rest is unchanged.
        QCOMPARE(FilesDocs::subtitle(FileDoc::fromJson(d), true),
                 QString("🗄 архив · Файл · v1 · Ира · 2 КБ"));
        // An unknown type is printed as it stands, a version given as a string works like a
        // number, and a size of 0 adds no part.
        QCOMPARE(FilesDocs::subtitle(FileDoc::fromJson({{"type", "x"}, {"version", "3"}, {"file_size", 0}}), false),
                 QString("x · v3"));
        // A missing type leaves an empty first part, so the text begins with the separator.
        QCOMPARE(FilesDocs::subtitle(FileDoc::fromJson({{"version", 7}}), false), QString(" · v7"));
    }

    void statusMenus_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("draft") << "draft" << QStringList{"pending_review", "approved"};
        QTest::newRow("review") << "pending_review" << QStringList{"approved", "pending_signature"};
        QTest::newRow("approved") << "approved" << QStringList{"pending_signature", "sign"};
        QTest::newRow("signature") << "pending_signature" << QStringList{"sign"};
        QTest::newRow("rejected") << "rejected" << QStringList{"pending_review"};
        // A signed document offers no further step, and neither does an unknown status.
        QTest::newRow("signed") << "signed" << QStringList{};
        QTest::newRow("other") << "whatever" << QStringList{};
    }
    void statusMenus()
    {
        QFETCH(QString, status);
        QFETCH(QStringList, keys);
        QStringList got;
        for (const auto &a : FilesDocs::statusActions(status))
            got << a.key;
        // Comparing lists fixes the order of the actions as well as their keys.
        QCOMPARE(got, keys);
    }

    void iconsAndLabels()
    {
        QCOMPARE(FilesDocs::typeIcon("frs"), QString("insert_drive_file_outlined"));
        QCOMPARE(FilesDocs::typeIcon("brd"), QString("description_outlined"));
        QCOMPARE(FilesDocs::typeIcon("srs"), QString("description_outlined"));
        QCOMPARE(FilesDocs::typeLabel("client_tz"), QString("ТЗ заказчика"));
        // Unknown types and statuses are shown as their raw text, so a new value still gets a
        // label.
        QCOMPARE(FilesDocs::typeLabel("новое"), QString("новое"));
        QCOMPARE(FilesDocs::statusChip("odd"), QString("odd"));
        // fromRgba reads the number as alpha, red, green, blue: FF is full opacity, then 2A, 9D
        // and 67.
        QCOMPARE(FilesDocs::statusColor("signed"), QColor::fromRgba(0xFF2A9D67));
        QCOMPARE(FileDoc::fromJson({{"id", 42}}).id, QString("42"));
        QVERIFY(FilesDocs::isMainDoc(FileDoc::fromJson({{"type", "spec"}})));
        // The type alone does not decide; being archived takes a document out of the main ones.
        QVERIFY(!FilesDocs::isMainDoc(FileDoc::fromJson({{"type", "spec"}, {"archived", true}})));
    }

    void plainFileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("plain");
        // The two slashes become dashes and the dots stay, so the result is one file name with no
        // folder parts.
        QTest::newRow("climbing out") << "../../x"
                                      << "..-..-x";
        QTest::newRow("backslash") << "a\\b"
                                   << "a-b";
        // "." and ".." contain nothing to replace but name directories, so they get the default
        // name, as an empty name does.
        QTest::newRow("dots") << ".."
                              << "документ";
        QTest::newRow("dot") << "."
                             << "документ";
        QTest::newRow("empty") << ""
                               << "документ";
        // The NUL is joined on as a QChar because one inside a literal would end the string. It is
        // dropped, not replaced by a dash.
        QTest::newRow("nul") << QString("a") + QChar(0) + "b"
                             << "ab";
        QTest::newRow("store's characters") << "a:b*c?.pdf"
                                            << "a-b-c-.pdf";
        QTest::newRow("cyrillic") << "Договор №5.pdf"
                                  << "Договор №5.pdf";
    }
    void plainFileNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, plain);
        QCOMPARE(FilesDocs::plainFileName(name), plain);
    }

    void previewKinds_data()
    {
        QTest::addColumn<QString>("path");
        // The enum travels as int, so it needs no metatype declaration for the data table.
        QTest::addColumn<int>("kind");
        QTest::newRow("markdown in capitals") << "notes.MARKDOWN" << int(FileTexts::Kind::markdown);
        QTest::newRow("json in capitals") << "data.JSON" << int(FileTexts::Kind::text);
        QTest::newRow("svg") << "scheme.svg" << int(FileTexts::Kind::other);
        QTest::newRow("source") << "main.cpp" << int(FileTexts::Kind::other);
        QTest::newRow("webp") << "a.webp" << int(FileTexts::Kind::image);
        // The folder tree still gives .ico an image icon, so the icon and the preview kind can
        // differ.
        QTest::newRow("ico is not shown") << "a.ico" << int(FileTexts::Kind::other);
        QTest::newRow("recording") << "a.opus" << int(FileTexts::Kind::audio);
    }
    void previewKinds()
    {
        QFETCH(QString, path);
        QFETCH(int, kind);
        QCOMPARE(int(FileTexts::kindOf(path)), kind);
    }

    void textsAreCutAndChecked()
    {
        QTemporaryDir dir;
        const QString big = dir.filePath("big.log");
        QFile f(big);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // "я" is two bytes: the 2 MiB cut falls inside one when an odd prefix leads.
        f.write("x");
        // Adds kLimit / 2 + 10 letters of two bytes, so with the "x" the file is 21 bytes over the
        // limit.
        f.write(QString(FileTexts::kLimit / 2 + 10, QChar(0x044F)).toUtf8());
        f.close();
        FileText read = FileTexts::read(big);
        QVERIFY(read.cut);
        QVERIFY(!read.failed);
        // After "x", 2097151 bytes remain for two-byte letters: 1048575 whole ones and half of
        // another. The half is dropped without marking the read as failed, leaving 1048576
        // characters.
        QCOMPARE(read.text.size(), qsizetype(1 + (FileTexts::kLimit - 1) / 2));
        const QString bad = dir.filePath("bad.txt");
        QFile b(bad);
        QVERIFY(b.open(QIODevice::WriteOnly));
        b.write("ok \xff\xfe");
        b.close();
        read = FileTexts::read(bad);
        QVERIFY(read.failed);
        // On failure the text field carries the message to show, not the part that could be
        // decoded.
        QVERIFY(read.text.startsWith("Файл не прочитался: "));
        QVERIFY(FileTexts::read(dir.filePath("none.txt")).failed);
    }

    void recordingNames()
    {
        // The leading slash disappears, the double slash gives a single dash, and ".wav" is added
        // even though the name already ends in it.
        QCOMPARE(FileTexts::audioName("/api/projects/p1//audio/r.wav"), QString("api-projects-p1-audio-r.wav.wav"));
    }
};

QTEST_MAIN(TstFilesDocs)
#include "tst_files_docs.moc"
