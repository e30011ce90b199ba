// Incremental line decoding of agent output.
#include "services/agents/line_splitter.h"

#include <QStandardPaths>
#include <QtTest>

// Reads of varying sizes go in, whole lines must come out. Each row gives the raw reads and the
// lines they must add up to, so where one read ends and the next begins must never show in the
// result.
class TestLineSplitter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void pieces_data()
    {
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("line ends") << QList<QByteArray>{"a\nb\r\nc\rd\n"} << QStringList{"a", "b", "c", "d"};
        // The "\r" that closes the first read already ends "a", so the "\n" opening the next read
        // has to be taken as the second half of that ending. Counted on its own it would put an
        // empty line between "a" and "b".
        QTest::newRow("crlf split across reads") << QList<QByteArray>{"a\r", "\nb\n"} << QStringList{"a", "b"};
        // The first "\r" ends "a" and the following "\r\n" is a single ending for an empty line,
        // which makes two lines and not three.
        QTest::newRow("cr then empty line") << QList<QByteArray>{"a\r\r\n"} << QStringList{"a", ""};
        // The two bytes of "в" arrive in different reads. Decoding read by read would turn both
        // into replacement characters, so bytes have to be held until their line is complete.
        QTest::newRow("utf8 split") << QList<QByteArray>{"при", "\xd0", "\xb2\xd0\xb5т\n"} << QStringList{"привет"};
        // The literal is broken after \xff because a hex escape takes every hex digit that
        // follows, and "b" is one.
        QTest::newRow("invalid bytes replaced") << QList<QByteArray>{"a\xff"
                                                                     "b\n"}
                                                << QStringList{"a\uFFFDb"};
        QTest::newRow("half line at end") << QList<QByteArray>{"a\nhalf"} << QStringList{"a", "half"};
        QTest::newRow("blank lines kept") << QList<QByteArray>{"\n\n"} << QStringList{"", ""};
    }

    void pieces()
    {
        QFETCH(QList<QByteArray>, reads);
        QFETCH(QStringList, lines);
        LineSplitter s;
        QStringList got;
        for (const QByteArray &r : reads)
            got << s.feed(r);
        got << s.finish();
        QCOMPARE(got, lines);
        // Undecoded, the same lines.
        LineSplitter bytes;
        QList<QByteArray> raw;
        for (const QByteArray &r : reads)
            raw << bytes.feedBytes(r);
        raw << bytes.finishBytes();
        QStringList decoded;
        for (const QByteArray &line : raw)
            decoded << QString::fromUtf8(line);
        QCOMPARE(decoded, lines);
    }

    // A line read whole holds its own size: the journal keeps hundreds.
    void wholeLinesHoldTheirSize()
    {
        LineSplitter s;
        const QByteArray line(1100, 'x');
        const QList<QByteArray> lines = s.feedBytes(line + '\n' + line + '\n');
        QCOMPARE(lines.size(), 2);
        for (const QByteArray &l : lines) {
            QCOMPARE(l, line);
            // For 1100 bytes the bound is 1100 * 5 / 4 = 1375, so a line that kept the room of the
            // whole 2202-byte read would fail here.
            QVERIFY2(l.capacity() < line.size() * 5 / 4, qPrintable(QString::number(l.capacity())));
        }
    }

    void cutAtTheLimit_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("truncated");
        QTest::newRow("rest of the line dropped")
            << 8 << QList<QByteArray>{"0123456789abc\nnext\n"} << QStringList{"01234567", "next"} << 1;
        // The limit counts bytes: "ab" and the first two-byte character take 4, the second would
        // need 6, so it is dropped whole and 4 bytes remain.
        QTest::newRow("character at the cut")
            << 5 << QList<QByteArray>{"ab\xd0\xbf\xd0\xbf\n"} << QStringList{"ab\u043f"} << 1;
        // The first byte of the character at the cut came in an earlier read.
        QTest::newRow("character split across reads at the cut")
            << 5 << QList<QByteArray>{"abcd", "\xd0", "\xbf\n"} << QStringList{"abcd"} << 1;
        // Three bytes are taken and the character needs three more, 6 against a limit of 5, so its
        // first byte, already received, has to go too.
        QTest::newRow("three-byte character split across reads")
            << 5 << QList<QByteArray>{"abc\xe2", "\x82\xac!\n"} << QStringList{"abc"} << 1;
        // Here 3 + 2 is exactly the limit, so nothing is cut and nothing is counted.
        QTest::newRow("character that fits across reads")
            << 5 << QList<QByteArray>{"abc\xd0", "\xbf\n"} << QStringList{"abc\u043f"} << 0;
        // "x" cannot continue \xd0, which makes that byte malformed rather than half of a cut
        // character. It keeps its place as the fourth byte and decodes to U+FFFD, while "xyz" is
        // dropped.
        QTest::newRow("malformed byte at the cut stays visible")
            << 4 << QList<QByteArray>{"abc\xd0", "xyz\n"} << QStringList{"abc\uFFFD"} << 1;
        // A line cut down to nothing still comes out as an empty line and is counted as truncated,
        // so the number of lines stays right.
        QTest::newRow("only character does not fit") << 1 << QList<QByteArray>{"\xd0\xbf"} << QStringList{""} << 1;
        QTest::newRow("unterminated last line cut to nothing")
            << 1 << QList<QByteArray>{"a\n", "\xd0", "\xbf"} << QStringList{"a", ""} << 1;
        QTest::newRow("unterminated long last line") << 3 << QList<QByteArray>{"abcdef"} << QStringList{"abc"} << 1;
    }

    void cutAtTheLimit()
    {
        QFETCH(int, limit);
        QFETCH(QList<QByteArray>, reads);
        QFETCH(QStringList, lines);
        QFETCH(int, truncated);
        LineSplitter s(limit);
        QStringList got;
        for (const QByteArray &r : reads)
            got << s.feed(r);
        got << s.finish();
        QCOMPARE(got, lines);
        QCOMPARE(s.truncatedLines(), truncated);
    }
};

QTEST_GUILESS_MAIN(TestLineSplitter)
#include "tst_line_splitter.moc"
