// The shared formatters of numbers, durations and times.
#include "core/text_format.h"

#include <QtTest>

using namespace std::chrono_literals;

class TestTextFormat : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void durations_data();
    void durations();
    void times();
};

void TestTextFormat::durations_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("seconds");
    QTest::addColumn<QString>("tenths");
    QTest::newRow("whole") << qint64(3000) << "3"
                           << "3.0";
    QTest::newRow("half") << qint64(2500) << "2.5"
                          << "2.5";
    QTest::newRow("rounded") << qint64(449) << "0.4"
                             << "0.4";
    QTest::newRow("zero") << qint64(0) << "0"
                          << "0.0";
}

void TestTextFormat::durations()
{
    QFETCH(qint64, ms);
    QFETCH(QString, seconds);
    QFETCH(QString, tenths);
    QCOMPARE(TextFormat::seconds(std::chrono::milliseconds(ms)), seconds);
    QCOMPARE(TextFormat::secondsTenths(std::chrono::milliseconds(ms)), tenths);
}

void TestTextFormat::times()
{
    const QDateTime at(QDate(2026, 3, 7), QTime(9, 5, 4, 32));
    QCOMPARE(TextFormat::clockTime(at), QStringLiteral("09:05:04"));
    QCOMPARE(TextFormat::clockTimeMs(at), QStringLiteral("09:05:04.032"));
    QCOMPARE(TextFormat::dayTime(at), QStringLiteral("07.03 09:05"));
    QCOMPARE(TextFormat::dateTime(at), QStringLiteral("07.03.2026 09:05"));
    QCOMPARE(TextFormat::fileStamp(at), QStringLiteral("20260307-090504"));
    QCOMPARE(TextFormat::localIso(at), QStringLiteral("2026-03-07T09:05:04.032"));
}

QTEST_GUILESS_MAIN(TestTextFormat)
#include "tst_text_format.moc"
