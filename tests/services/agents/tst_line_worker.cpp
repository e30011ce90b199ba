// Agent output split and parsed on the line worker's thread, handed back in
// the order read.
#include "services/agents/line_worker.h"
#include "support/spin.h"

#include <QJsonDocument>
#include <QStandardPaths>
#include <QtTest>
#include <memory>

namespace {

using Stream = AgentLine::Stream;
using Piece = std::pair<Stream, QByteArray>;

// "out:<bytes>" with " {…}" (the object as compact JSON) when it parsed,
// or "err:<text>".
QString shown(const AgentLine &line)
{
    if (line.stream == Stream::Error)
        return QStringLiteral("err:") + line.text;
    // Percent encoding keeps malformed bytes visible, so \xff shows as %FF instead of a
    // replacement character. The JSON punctuation and the space are exempt to keep the expected
    // lines readable.
    QString out = QStringLiteral("out:") + QString::fromLatin1(line.bytes.toPercentEncoding("{}\":,[] "));
    if (line.record)
        out += QStringLiteral(" ")
            + QString::fromUtf8(QJsonDocument(line.record->object).toJson(QJsonDocument::Compact));
    return out;
}

// The worker's receiver: takes what each ready call gives, and hands the
// lines back to be freed, as the reader does.
struct Receiver
{
    // Members are destroyed in reverse order, so the worker goes first, while the context, the
    // list and the flag its callback uses are still there.
    QObject context;
    QStringList lines;
    bool ended = false;
    std::unique_ptr<LineWorker> worker = std::make_unique<LineWorker>(&context, [this] {
        bool last = false;
        QList<AgentLine> taken = worker->take(&last);
        // Lines may come in the same call as the end, as the flag is raised only further down.
        // Lines in a later call leave this marker, which no expected list holds, so the comparison
        // fails.
        if (ended && !taken.isEmpty())
            lines << QStringLiteral("after the end");
        for (const AgentLine &line : std::as_const(taken))
            lines << shown(line);
        ended = ended || last;
        worker->recycle(std::move(taken));
    });
};

} // namespace

Q_DECLARE_METATYPE(QList<Piece>)

class TestLineWorker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void linesInOrder_data()
    {
        QTest::addColumn<QList<Piece>>("pieces");
        // The lines handed before the end, then those the end adds.
        QTest::addColumn<QStringList>("ready");
        QTest::addColumn<QStringList>("atEnd");
        // "[1]" is valid JSON but not an object, so it gets no record, just like the broken line.
        // The space before "x" has to survive.
        QTest::newRow("objects parsed, other lines as read")
            << QList<Piece>{{Stream::Output, "{\"a\":1}\n[1]\n{broken\n x\n"}}
            << QStringList{"out:{\"a\":1} {\"a\":1}", "out:[1]", "out:{broken", "out: x"} << QStringList{};
        QTest::newRow("output and error interleaved as read")
            << QList<Piece>{{Stream::Output, "{\"n\":1}\n"},
                            {Stream::Error, "warn\n"},
                            {Stream::Output, "{\"n\":2}\n"},
                            {Stream::Error, "again\r\n"}}
            << QStringList{"out:{\"n\":1} {\"n\":1}", "err:warn", "out:{\"n\":2} {\"n\":2}", "err:again"}
            << QStringList{};
        // Each stream keeps its own unfinished line: the error bytes \xd0 and \xb9 join into "й"
        // although output came between them. At the end the output's half line is handed over
        // before the error's, and without a closing brace it has no record.
        QTest::newRow("a line across pieces, half lines at the end")
            << QList<Piece>{{Stream::Output, "{\"t\":\"при"},
                            {Stream::Error, "e\xd0"},
                            {Stream::Output, "вет\"}\n{\"half\""},
                            {Stream::Error, "\xb9"}}
            << QStringList{"out:" + QString::fromLatin1(QByteArray("{\"t\":\"привет\"}").toPercentEncoding("{}\":,[] "))
                           + " {\"t\":\"привет\"}"}
            << QStringList{"out:{\"half\"", "err:eй"};
        // Long enough for the second thread to parse half of it.
        QByteArray burst;
        QStringList burstLines;
        // Every tenth line, from 3 to 293, is broken: 30 of the 300. A result put back in the
        // wrong place would therefore show as a record on the wrong line.
        for (int i = 0; i < 300; ++i) {
            const QByteArray line
                = i % 10 == 3 ? "{broken " + QByteArray::number(i) : "{\"i\":" + QByteArray::number(i) + "}";
            burst += line + '\n';
            // The expected text comes from parsing each line alone on the test's own thread, so
            // the burst has to match that both in content and in order.
            burstLines << shown(LineWorker::outputLine(line));
        }
        QTest::newRow("a burst in one piece") << QList<Piece>{{Stream::Output, burst}} << burstLines << QStringList{};
        QTest::newRow("malformed bytes kept, never parsed") << QList<Piece>{{Stream::Output, "{\"a\":\"\xff\"}\n"}}
                                                            << QStringList{"out:{\"a\":\"%FF\"}"} << QStringList{};
    }

    void linesInOrder()
    {
        QFETCH(QList<Piece>, pieces);
        QFETCH(QStringList, ready);
        QFETCH(QStringList, atEnd);
        Receiver r;
        for (const Piece &piece : pieces)
            r.worker->feed(piece.first, piece.second);
        // The complete lines have to arrive before end() is called, which shows that they do not
        // wait for it. The wait stops at the expected count or more, and the comparison then
        // catches any extra line.
        QVERIFY(spinUntil([&] { return r.lines.size() >= ready.size(); }));
        QCOMPARE(r.lines, ready);
        r.worker->end();
        QVERIFY(spinUntil([&] { return r.ended; }));
        QCOMPARE(r.lines, ready + atEnd);
    }

    // The exit is handled after the last output: the end comes after every
    // line fed before it, in order, and nothing after it.
    void endComesLast()
    {
        Receiver r;
        QStringList expected;
        for (int i = 0; i < 2000; ++i) {
            const QByteArray line = "{\"i\":" + QByteArray::number(i) + ",\"pad\":\"" + QByteArray(500, 'x') + "\"}";
            // Every seventh line, starting with 0, goes to the error stream, 286 of 2000. Order is
            // thus checked across both streams over more than a megabyte of input.
            r.worker->feed(i % 7 ? Stream::Output : Stream::Error, line + '\n');
            AgentLine as = LineWorker::outputLine(line);
            // An error line carries only its text, with no bytes and no record, even though this
            // text happens to be valid JSON.
            if (i % 7 == 0) {
                as = AgentLine{Stream::Error, {}, std::nullopt, QString::fromUtf8(line)};
            }
            expected << shown(as);
        }
        // With no line ending this piece can come out only through end(). It is a complete object,
        // so it still has to be parsed.
        r.worker->feed(Stream::Output, "{\"half\":1}");
        expected << QStringLiteral("out:{\"half\":1} {\"half\":1}");
        r.worker->end();
        QVERIFY(spinUntil([&] { return r.ended; }));
        QCOMPARE(r.lines.size(), expected.size());
        QCOMPARE(r.lines, expected);
    }

    void cancelDropsTheRest()
    {
        Receiver r;
        r.worker->feed(Stream::Output, "{\"a\":1}\n");
        r.worker->feed(Stream::Error, "half");
        r.worker->cancel();
        r.worker->feed(Stream::Output, "{\"b\":2}\n");
        r.worker->end();
        // Taking directly shows that even the line completed before cancel() is gone, and that
        // neither the later feed() nor end() brings anything back. The event loop is then run so
        // that a ready call already queued would show itself.
        QVERIFY(r.worker->take().isEmpty());
        QCoreApplication::processEvents();
        QVERIFY(r.lines.isEmpty());
        QVERIFY(!r.ended);
    }

    // Deleted while it splits a long stream: its thread is joined, and no
    // call reaches the receiver after it.
    void deletedWhileBusy()
    {
        auto context = std::make_unique<QObject>();
        int calls = 0;
        auto worker = std::make_unique<LineWorker>(context.get(), [&calls] { ++calls; });
        // Each piece is 2011 bytes, so 500 feeds of ten make 5000 lines and about 10 MB, enough to
        // keep the thread at work when the worker is deleted. The event loop does not run before
        // that, so any counted call would have come straight from the worker's thread or have run
        // late.
        const QByteArray piece = QByteArray("{\"pad\":\"") + QByteArray(2000, 'y') + "\"}\n";
        for (int i = 0; i < 500; ++i)
            worker->feed(Stream::Output, piece.repeated(10));
        worker.reset();
        context.reset();
        QCoreApplication::processEvents();
        QCOMPARE(calls, 0);
    }
};

QTEST_GUILESS_MAIN(TestLineWorker)
#include "tst_line_worker.moc"
