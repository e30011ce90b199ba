// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/prototype/ordered_json.h"
#include "support/json_literal.h"

#include <QCborMap>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Feeds JSON text to OrderedJson::parse and checks either the QCborValue it gives or the text
// OrderedJson::write makes of it. The tests are driven by rows: each _data method fills the
// columns that the method of the same name fetches. Strings are judged against QJsonDocument,
// while maps are compared as exact bytes, because key order is part of what must survive.
class TestOrderedJson : public QObject
{
    Q_OBJECT

private slots:
    // Strings read as QJsonDocument reads them, and written back to text it reads the same.
    void strings_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("plain") << QByteArray("\"Привет, мир\"");
        QTest::newRow("empty") << QByteArray("\"\"");
        QTest::newRow("escape first") << QByteArray("\"\\nРозы\"");
        QTest::newRow("escape last") << QByteArray("\"Розы\\t\"");
        QTest::newRow("escapes between runs") << QByteArray("\"a\\\"б\\\\в\\/г\\bд\\fе\\rж\"");
        QTest::newRow("unicode escapes and a pair") << QByteArray("\"x\\u0416y\\ud83d\\ude00z\\u0001\"");
        QTest::newRow("only escapes") << QByteArray("\"\\n\\n\"");
    }
    void strings()
    {
        QFETCH(QByteArray, json);
        const QString expected = json_literal::value(json).toString();
        QString error;
        const QCborValue read = OrderedJson::parse(json, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(read.toString(), expected);
        const QByteArray written = OrderedJson::write(read);
        // The brackets are needed because QJsonDocument takes an object or array at the top level,
        // not a bare string.
        QCOMPARE(QJsonDocument::fromJson("[" + written + "]").array().at(0).toString(), expected);
    }

    void badStrings_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("unterminated") << QByteArray("\"abc");
        QTest::newRow("unterminated after an escape") << QByteArray("\"ab\\n");
        // A single backslash here: C++ turns it into a real tab byte, which JSON forbids inside a
        // string unless escaped.
        QTest::newRow("control character") << QByteArray("\"a\tb\"");
        QTest::newRow("bad escape") << QByteArray("\"a\\qb\"");
        QTest::newRow("backslash at the end") << QByteArray("\"a\\");
    }
    void badStrings()
    {
        QFETCH(QByteArray, json);
        QString error;
        // Failure shows in two ways that must agree: an undefined value and a non-empty error
        // text.
        QVERIFY(OrderedJson::parse(json, &error).isUndefined());
        QVERIFY(!error.isEmpty());
    }

    // Plain ASCII keys and texts take a shorter way in than escaped or
    // non-ASCII ones; both ways meet in one map.
    void keysAndTexts_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("ascii") << QByteArray("{\"id\":\"n1\",\"\":\"\"}") << QByteArray("{\"id\":\"n1\",\"\":\"\"}");
        QTest::newRow("non-ascii key and text") << QByteArray("{\"ключ\":\"знач\",\"k\":\"a\\u0001\"}")
                                                << QByteArray("{\"ключ\":\"знач\",\"k\":\"a\\u0001\"}");
        // Key a keeps position one but takes the value 3, so a, b, a comes out as a, b.
        QTest::newRow("repeated key, the last value in the first place")
            << QByteArray("{\"a\":1,\"b\":2,\"a\":3}") << QByteArray("{\"a\":3,\"b\":2}");
        QTest::newRow("repeated key, once escaped")
            << QByteArray("{\"a\":1,\"b\":2,\"\\u0061\":\"x\"}") << QByteArray("{\"a\":\"x\",\"b\":2}");
        QTest::newRow("repeated key, once non-ascii first")
            << QByteArray("{\"é\":1,\"\\u00e9\":2}") << QByteArray("{\"é\":2}");
        QTest::newRow("ascii text then an escape")
            << QByteArray("[\"ab\\\"c\",\"d\"]") << QByteArray("[\"ab\\\"c\",\"d\"]");
        // Byte 0x7f is still ASCII and JSON doesn't require escaping it, so it passes through raw.
        QTest::newRow("delete character") << QByteArray("[\"a\x7f\"]") << QByteArray("[\"a\x7f\"]");
    }
    void keysAndTexts()
    {
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, written);
        QString error;
        const QCborValue read = OrderedJson::parse(json, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(OrderedJson::write(read), written);
    }

    void keysKeepTheirOrder()
    {
        // The order z, a, m is deliberately not alphabetical: a sorting map would give a, m, z.
        const QByteArray text = "{\"z\":1,\"a\":\"\\u00e9\",\"m\":[true,null]}";
        const QCborValue read = OrderedJson::parse(text);
        // The writer puts é out as itself, so the expected text is the input with that one escape
        // replaced.
        QCOMPARE(OrderedJson::write(read), QByteArray(text).replace("\\u00e9", "é"));
    }
};

QTEST_GUILESS_MAIN(TestOrderedJson)
#include "tst_ordered_json.moc"
