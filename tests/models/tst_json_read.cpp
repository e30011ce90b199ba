// Reading JSON numbers and values: numbers past the 64-bit range, negative,
// fractional and non-finite ones are held, never converted as they are.
#include "models/json_read.h"
#include "support/json_literal.h"

#include <QJsonDocument>
#include <QStandardPaths>
#include <QTest>

#include <cmath>
#include <limits>

namespace {
// The held ends are compared exactly: a double at or above 2^63 must give this maximum, because
// casting it to qint64 straight away is undefined behaviour in C++.
constexpr qint64 maxInt = std::numeric_limits<qint64>::max();
constexpr qint64 minInt = std::numeric_limits<qint64>::min();
} // namespace

class TestJsonRead : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the other slots. Test mode moves the QStandardPaths locations to separate
    // test directories, so code that resolves a path does not reach the user's own files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // QTest pairs this slot with numbers() by the _data suffix and runs numbers() once per row.
    // Values must be streamed in column order and with the column's exact type, hence the qint64()
    // wrappers.
    void numbers_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<qint64>("integer"); // fallback 7
        QTest::addColumn<qint64>("count");   // fallback 7
        QTest::addColumn<bool>("isNumber");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << QJsonValue(42) << qint64(42) << qint64(42) << true << "42";
        QTest::newRow("fraction cut toward zero") << QJsonValue(2.9) << qint64(2) << qint64(2) << true << "2.9";
        // integer cuts toward zero, so -2.9 gives -2 and not -3, while count holds anything
        // negative at 0.
        QTest::newRow("negative fraction") << QJsonValue(-2.9) << qint64(-2) << qint64(0) << true << "-2.9";
        QTest::newRow("negative") << QJsonValue(-1234) << qint64(-1234) << qint64(0) << true << "-1234";
        QTest::newRow("token count past the range") << QJsonValue(9.3e18) << maxInt << maxInt << true << "9.3e+18";
        QTest::newRow("just inside the range") << QJsonValue(9.2e18) << qint64(9200000000000000000LL)
                                               << qint64(9200000000000000000LL) << true << "9.2e+18";
        // maxInt itself has no exact double and rounds up to 2^63, so a range check written as
        // "greater than double(maxInt)" would let this value through to the cast.
        QTest::newRow("exactly 2^63") << QJsonValue(9223372036854775808.0) << maxInt << maxInt << true
                                      << "9223372036854776000";
        QTest::newRow("huge") << QJsonValue(1e300) << maxInt << maxInt << true << "1e+300";
        QTest::newRow("huge negative") << QJsonValue(-1e300) << minInt << qint64(0) << true << "-1e+300";
        QTest::newRow("2^53 in digits") << QJsonValue(9007199254740992.0) << qint64(9007199254740992LL)
                                        << qint64(9007199254740992LL) << true << "9007199254740992";
        // Infinity takes the fallback and not an end of the range: it is no number here, though
        // its text is still given.
        QTest::newRow("infinite") << QJsonValue(std::numeric_limits<double>::infinity()) << qint64(7) << qint64(7)
                                  << false << "inf";
        QTest::newRow("not a number") << QJsonValue(std::numeric_limits<double>::quiet_NaN()) << qint64(7) << qint64(7)
                                      << false << "nan";
        // Digits inside a text are not parsed: 12 would be readable, yet both readers return the
        // fallback 7.
        QTest::newRow("number as text") << QJsonValue("12") << qint64(7) << qint64(7) << false << "12";
        QTest::newRow("boolean") << QJsonValue(true) << qint64(7) << qint64(7) << false << "true";
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << qint64(7) << qint64(7) << false << "";
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << qint64(7) << qint64(7) << false << "";
    }

    void numbers()
    {
        QFETCH(QJsonValue, value);
        QFETCH(qint64, integer);
        QFETCH(qint64, count);
        QFETCH(bool, isNumber);
        QFETCH(QString, text);
        // The fallback 7 differs from 0 and from both ends, so a row shows whether a value was
        // held or replaced.
        QCOMPARE(json_read::integer(value, 7), integer);
        QCOMPARE(json_read::count(value, 7), count);
        QCOMPARE(json_read::number(value).has_value(), isNumber);
        QCOMPARE(json_read::text(value), text);
    }

    void numbersAsTheServiceWritesThem()
    {
        // The same values decoded from text, as they arrive.
        const QJsonObject o = json_literal::obj("{\"input_tokens\": 9.2e18, \"big\": 1e19, \"id\": 12.0, \"neg\": -5}");
        QCOMPARE(json_read::integer(o.value("big")), maxInt);
        QCOMPARE(json_read::count(o.value("neg")), qint64(0));
        QCOMPARE(json_read::text(o.value("id")), QString("12"));
        // clamped takes no fallback, so NaN has to become a fixed value, 0.
        QCOMPARE(json_read::clamped(std::nan("")), qint64(0));
        QCOMPARE(json_read::clamped(-0.5), qint64(0));
    }

    void parseObject()
    {
        // value_or turns a failed parse into an empty object, so a failure shows up as a mismatch
        // instead of a read from an empty optional.
        QCOMPARE(json_read::parseObject("  {\"a\": 1}  ").value_or(QJsonObject()), (QJsonObject{{"a", 1}}));
        QVERIFY(!json_read::parseObject("[1]"));
        QVERIFY(!json_read::parseObject("{oops"));
        QVERIFY(!json_read::parseObject("plain text"));
    }
};

QTEST_GUILESS_MAIN(TestJsonRead)
#include "tst_json_read.moc"
