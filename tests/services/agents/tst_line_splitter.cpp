// Incremental line decoding of agent output.
#include "services/agents/line_splitter.h"

#include <QStandardPaths>
#include <QtTest>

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
        QTest::newRow("crlf split across reads") << QList<QByteArray>{"a\r", "\nb\n"} << QStringList{"a", "b"};
        QTest::newRow("cr then empty line") << QList<QByteArray>{"a\r\r\n"} << QStringList{"a", ""};
        QTest::newRow("utf8 split") << QList<QByteArray>{"при", "\xd0", "\xb2\xd0\xb5т\n"} << QStringList{"привет"};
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
    }

    void longLineIsCutAtTheLimit()
    {
        LineSplitter s(8);
        QStringList got = s.feed("0123456789abc\nnext\n");
        QCOMPARE(got, (QStringList{"01234567", "next"}));
        QCOMPARE(s.truncatedLines(), 1);
        // A cut never splits a character.
        LineSplitter u(5);
        got = u.feed("ab\xd0\xbf\xd0\xbf\n");
        QCOMPARE(got, QStringList{"abп"});
    }
};

QTEST_GUILESS_MAIN(TestLineSplitter)
#include "tst_line_splitter.moc"
