// The result files of review agents: fenced, wordy, garbage, lists and
// files that are no regular files.
#include "services/coding/review_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// Feeds agent answers to ReviewFiles in two ways: as text to parseResult and as files on disk to
// readReview, readImpact and readText. The two table tests show different degrees of tolerance,
// since a verdict is dug out of surrounding text while an impact file must be a bare object with
// an items list. The last test covers the step before parsing, where a path is turned down for its
// kind or its size. Results are optional, and an empty one means nothing usable was found.
class TstReviewFiles : public QObject
{
    Q_OBJECT

    static QString put(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
        return path;
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void parseResult_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("verdict"); // empty: no result
        QTest::newRow("plain") << "{\"verdict\":\"accepted\"}"
                               << "accepted";
        QTest::newRow("fenced json") << "```json\n{\"verdict\":\"rework\",\"findings\":[]}\n```\n"
                                     << "rework";
        QTest::newRow("fenced bare") << "```\n{\"verdict\":\"accepted\"}\n```"
                                     << "accepted";
        QTest::newRow("words around") << "Итог:\n{\"verdict\":\"accepted\"}\nвсё."
                                      << "accepted";
        QTest::newRow("garbage") << "нет вердикта"
                                 << "";
        // The object inside the list is found and used, unlike an impact file, where a list is
        // refused.
        QTest::newRow("a list") << "[{\"verdict\":\"accepted\"}]"
                                << "accepted";
        QTest::newRow("broken object") << "{\"verdict\": "
                                       << "";
        // Both braces are present, but the closing one comes first, so there is no object between
        // them.
        QTest::newRow("braces reversed") << "} {"
                                         << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("two objects") << "{\"a\":1} {\"b\":2}"
                                     << "";
    }
    void parseResult()
    {
        QFETCH(QString, text);
        QFETCH(QString, verdict);
        const auto result = ReviewFiles::parseResult(text);
        QCOMPARE(bool(result), !verdict.isEmpty());
        if (result)
            QCOMPARE(result->value("verdict").toString(), verdict);
    }

    void impactFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("items"); // -1: no result
        QTest::newRow("items") << QByteArray("{\"items\":[{\"id\":\"T1\"},{\"id\":\"T2\"}]}") << 2;
        // An empty list is a valid answer with 0 items, which must stay distinct from no result.
        QTest::newRow("empty items") << QByteArray("{\"items\":[]}") << 0;
        QTest::newRow("a list") << QByteArray("[{\"id\":\"T1\"}]") << -1;
        QTest::newRow("no items") << QByteArray("{\"tasks\":[]}") << -1;
        QTest::newRow("items not a list") << QByteArray("{\"items\":{}}") << -1;
        // The fence that parseResult accepts makes an impact file unusable.
        QTest::newRow("fenced") << QByteArray("```json\n{\"items\":[]}\n```") << -1;
        QTest::newRow("garbage") << QByteArray("\xff\xfe") << -1;
    }
    void impactFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, items);
        QTemporaryDir dir;
        const auto result = ReviewFiles::readImpact(put(dir, "impact.json", bytes));
        // size() can never be -1, so the absent result cannot be confused with an empty list.
        QCOMPARE(result ? int(result->size()) : -1, items);
    }

    void onlyRegularFiles()
    {
        QTemporaryDir dir;
        QVERIFY(!ReviewFiles::readReview(dir.filePath("missing.json")));
        QVERIFY(!ReviewFiles::readReview(dir.path()));
        const QString fifo = dir.filePath("fifo.json");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QElapsedTimer t;
        t.start();
        // Nothing writes to this FIFO, so opening it would block; the timer shows that both
        // readers turn it down promptly.
        QVERIFY(!ReviewFiles::readReview(fifo));
        QVERIFY(!ReviewFiles::readImpact(fifo));
        QVERIFY(t.elapsed() < 1000);
        // 64 blanks and 22 characters of JSON make 86 bytes. The blanks do not disturb the review,
        // but the size exceeds the limit of 16 passed to readText below.
        const QString big = put(dir, "big.json", QByteArray(64, ' ') + "{\"verdict\":\"accepted\"}");
        QVERIFY(ReviewFiles::readReview(big));
        QVERIFY(!ReviewFiles::readText(big, 16));
        // The path is quoted in the message exactly as it was given.
        QCOMPARE(ReviewFiles::outsideText("../x.json"), QString("Платформа указала путь вне папки проекта: ../x.json"));
    }
};

QTEST_GUILESS_MAIN(TstReviewFiles)
#include "tst_review_files.moc"
