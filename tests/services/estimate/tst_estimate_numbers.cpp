/*
 * Checks how amounts in an estimate are written, read back and turned into prices. Writing and
 * reading share one notation: blanks between groups of three digits and a comma before the cents.
 * Reading tells a blank field, which is zero, from text that is no number, which gives no value.
 * The row price and the estimate's rate accept numbers as well as such texts, and fall back to a
 * default where a value can't be used. The tests share no state and may run in any order.
 */
#include "services/estimate/estimate_numbers.h"

#include <QJsonObject>
#include <QtTest>

#include <optional>

// Lets a data column hold an optional, so a row can expect "no value" as well as a number.
Q_DECLARE_METATYPE(std::optional<double>)

class TstEstimateNumbers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void money_data()
    {
        QTest::addColumn<double>("amount");
        QTest::addColumn<QString>("text");
        QTest::newRow("millions") << 1234567.0 << "1 234 567";
        // Cents are written with two digits or, when they are zero, not at all.
        QTest::newRow("half") << 1234.5 << "1 234,50";
        QTest::newRow("cents") << 0.05 << "0,05";
        QTest::newRow("whole") << 12.0 << "12";
        QTest::newRow("zero") << 0.0 << "0";
        QTest::newRow("thousand") << 1000.0 << "1 000";
        QTest::newRow("edge") << 999999.99 << "999 999,99";
        QTest::newRow("negative") << -1500.0 << "-1 500";
        QTest::newRow("negative half") << -0.5 << "-0,50";
        // Rounding comes before the choice to show cents: 1.999 becomes 2.00 and is then written
        // as a whole number.
        QTest::newRow("rounds up to whole") << 1.999 << "2";
        // Halves are judged on the decimal digits, not the binary value
        // (1.005 is stored a little below 1.005).
        QTest::newRow("1.005") << 1.005 << "1,01";
        QTest::newRow("2.675") << 2.675 << "2,68";
        QTest::newRow("negative 2.675") << -2.675 << "-2,68";
        // The carry runs through every digit and adds a new group, so grouping has to follow
        // rounding.
        QTest::newRow("carry over groups") << 999999.995 << "1 000 000";
        // Rounds to zero, and the minus sign must go with it.
        QTest::newRow("tiny negative is zero") << -0.001 << "0";
        QTest::newRow("not finite") << std::numeric_limits<double>::infinity() << "0";
    }
    void money()
    {
        QFETCH(double, amount);
        QFETCH(QString, text);
        QCOMPARE(EstimateNumbers::money(amount), text);
    }

    void parse_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<std::optional<double>>("value");
        QTest::newRow("blank") << "  " << std::optional<double>(0.0);
        QTest::newRow("point") << "1.5" << std::optional<double>(1.5);
        QTest::newRow("comma") << "1,5" << std::optional<double>(1.5);
        QTest::newRow("groups") << "15 000" << std::optional<double>(15000.0);
        QTest::newRow("groups and comma") << "1 234,50" << std::optional<double>(1234.5);
        QTest::newRow("no-break blank") << QString::fromUtf8("15\u00a0000") << std::optional<double>(15000.0);
        QTest::newRow("negative") << "-250" << std::optional<double>(-250.0);
        QTest::newRow("leading point") << ",25" << std::optional<double>(0.25);
        QTest::newRow("exponent") << "1e3" << std::optional<double>(1000.0);
        QTest::newRow("letters") << "abc" << std::optional<double>();
        // A blank is accepted only as a group separator, with three digits after it; here there
        // are two.
        QTest::newRow("broken groups") << "1 50" << std::optional<double>();
        QTest::newRow("two points") << "1.2.3" << std::optional<double>();
        QTest::newRow("sum sign") << "100 ₽" << std::optional<double>();
        // Well formed, but too large for a double, so it is refused rather than read as infinity.
        QTest::newRow("infinite") << "1e999" << std::optional<double>();
    }
    void parse()
    {
        QFETCH(QString, typed);
        QFETCH(std::optional<double>, value);
        // Comparing optionals also compares whether there is a value, so 0.0 and "no value" don't
        // pass for each other.
        QCOMPARE(EstimateNumbers::parse(typed), value);
    }

    void rowPrice_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<double>("sum");
        QTest::newRow("default rate") << QJsonObject{{"hours", 10}} << 30000.0;
        QTest::newRow("own rate") << QJsonObject{{"hours", 10}, {"rate", 4000}} << 40000.0;
        // A zero rate counts as not set, so the default applies: 10 × 3000.
        QTest::newRow("zero own rate") << QJsonObject{{"hours", 10}, {"rate", 0}} << 30000.0;
        QTest::newRow("fixed price") << QJsonObject{{"hours", 0}, {"price", 15000}} << 15000.0;
        // Texts are read in the typed notation: 2.5 × 2000 = 5000.
        QTest::newRow("numbers as texts") << QJsonObject{{"hours", "2,5"}, {"rate", "2 000"}} << 5000.0;
        // Hours that can't be read leave the fixed price in force, as do zero and negative hours
        // in the other rows.
        QTest::newRow("unreadable hours") << QJsonObject{{"hours", "abc"}, {"price", 700}} << 700.0;
        QTest::newRow("unreadable rate") << QJsonObject{{"hours", 2}, {"rate", "много"}} << 6000.0;
        QTest::newRow("negative hours") << QJsonObject{{"hours", -3}, {"price", 100}} << 100.0;
        QTest::newRow("nothing") << QJsonObject{} << 0.0;
    }
    void rowPrice()
    {
        QFETCH(QJsonObject, row);
        QFETCH(double, sum);
        QCOMPARE(EstimateNumbers::rowPrice(row, 3000), sum);
    }

    void rateOfEstimate()
    {
        QCOMPARE(EstimateNumbers::rateOf({}), 3000.0);
        QCOMPARE(EstimateNumbers::rateOf({{"rate", "2500"}}), 2500.0);
        QCOMPARE(EstimateNumbers::rateOf({{"rate", "abc"}}), 3000.0);
        // A boolean is not taken for the number 1; the default rate stands.
        QCOMPARE(EstimateNumbers::rateOf({{"rate", true}}), 3000.0);
    }
};

QTEST_GUILESS_MAIN(TstEstimateNumbers)
#include "tst_estimate_numbers.moc"
