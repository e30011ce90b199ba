// Failure kinds, retry-after delays and limit reset times of agent errors.
#include "services/agents/agent_failure.h"

#include <QStandardPaths>
#include <QtTest>

// The data table stores its cells by meta type, so the failure kind has to be declared before it
// can be a column and be fetched again.
Q_DECLARE_METATYPE(AgentFailure)

class TestAgentFailure : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // The rows cover wording as well as numbers, since a provider's error may carry either one.
    void classify_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<AgentFailure>("kind");
        QTest::newRow("429") << "HTTP 429 Too Many Requests" << AgentFailure::rateLimit;
        QTest::newRow("rate-limit") << "rate-limit hit" << AgentFailure::rateLimit;
        QTest::newRow("401") << "401 Unauthorized" << AgentFailure::login;
        QTest::newRow("api key") << "Invalid API key given" << AgentFailure::login;
        QTest::newRow("quota") << "You exceeded your current quota" << AgentFailure::quota;
        // The text fits two kinds, a used-up limit and a 401. Quota has to be checked before
        // login, or the user would be asked to sign in again for nothing.
        QTest::newRow("quota wins") << "usage limit reached (401)" << AgentFailure::quota;
        // A status code counts only as a whole number, not as the first digits of a longer one.
        QTest::newRow("4290 is no 429") << "code 4290" << AgentFailure::other;
        QTest::newRow("other") << "segmentation fault" << AgentFailure::other;
    }

    void classify()
    {
        QFETCH(QString, text);
        QFETCH(AgentFailure, kind);
        QCOMPARE(classifyAgentFailure(text), kind);
    }

    void retryAt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("delayMs"); // -1: no time
        // A number without a unit is read as seconds: 120 becomes 120000 ms.
        QTest::newRow("header") << "Retry-After: 120" << qint64(120000);
        // Fractions are kept: 1.5 × 60 × 1000 = 90000. Cutting to whole minutes first would give
        // 60000.
        QTest::newRow("minutes") << "try again in 1.5 minutes" << qint64(90000);
        // The unit must be read as "ms" before "m" is tried, or 250 ms would turn into 250
        // minutes.
        QTest::newRow("ms") << "retry in 250ms" << qint64(250);
        QTest::newRow("seconds word") << "Please retry in 30 seconds." << qint64(30000);
        QTest::newRow("m") << "retry in 2m" << qint64(120000);
        // Hours are hours, not seconds.
        QTest::newRow("hours") << "retry in 3h" << qint64(3 * 3600 * 1000);
        QTest::newRow("hours word") << "Try again in 2 hours" << qint64(2 * 3600 * 1000);
        // An unknown unit gives no time rather than a wrong one.
        QTest::newRow("weeks") << "retry in 2 weeks" << qint64(-1);
        // A huge delay is cut to 365 days, 365 × 86400 × 1000 = 31536000000 ms. That is more than
        // 32 bits hold, hence the 64-bit column.
        QTest::newRow("capped") << "retry-after: 99999999999" << qint64(31536000000LL);
        QTest::newRow("none") << "no hint here" << qint64(-1);
    }

    void retryAt()
    {
        QFETCH(QString, text);
        QFETCH(qint64, delayMs);
        // The time is passed in rather than read from the clock, so the delay can be compared to
        // the exact millisecond.
        const QDateTime now(QDate(2026, 3, 10), QTime(12, 0));
        const auto at = providerRetryAt(text, now);
        if (delayMs < 0) {
            QVERIFY(!at.has_value());
        } else {
            // A failed check returns from the function, so the empty value is not dereferenced
            // below.
            QVERIFY(at.has_value());
            QCOMPARE(now.msecsTo(*at), delayMs);
        }
    }

    void resetAt_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected"); // invalid: none
        const QDate day(2026, 3, 10);
        // Now is 17:30 and the reset was at 17:00. Half an hour past is still taken as today's
        // reset; in the next row 90 minutes past means tomorrow's.
        QTest::newRow("an hour ago stays today")
            << QDateTime(day, QTime(17, 30)) << "resets 5pm" << QDateTime(day, QTime(17, 0));
        QTest::newRow("past passes to tomorrow")
            << QDateTime(day, QTime(18, 30)) << "resets 5pm" << QDateTime(day.addDays(1), QTime(17, 0));
        // A lone 5 could be morning or evening, so no time is given. With minutes, as in the next
        // row, it is read on the 24-hour clock as 05:00.
        QTest::newRow("bare hour") << QDateTime(day, QTime(1, 0)) << "resets 5" << QDateTime();
        QTest::newRow("morning") << QDateTime(day, QTime(1, 0)) << "resets 5:00" << QDateTime(day, QTime(5, 0));
        // 12am is midnight, so 12:30am is 00:30, twenty minutes after now, and not half past noon.
        QTest::newRow("12am") << QDateTime(day, QTime(0, 10)) << "reset at 12:30am" << QDateTime(day, QTime(0, 30));
        // A date that is not in the calendar gives no time; it is not moved on to March.
        QTest::newRow("feb 30") << QDateTime(day, QTime(18, 0)) << "resets Feb 30 at 5pm" << QDateTime();
        // From 17:00 on 9 March to 18:00 on 10 March is 25 hours, too long ago to be the current
        // reset, so the year moves on. The next row is one hour past and keeps its year.
        QTest::newRow("25 hours ago: next year")
            << QDateTime(day, QTime(18, 0)) << "resets Mar 9 at 5pm" << QDateTime(QDate(2027, 3, 9), QTime(17, 0));
        QTest::newRow("today") << QDateTime(day, QTime(18, 0)) << "resets Mar 10 at 5pm"
                               << QDateTime(day, QTime(17, 0));
        QTest::newRow("day first") << QDateTime(day, QTime(9, 0)) << "reset 12 Mar at 17:00"
                                   << QDateTime(QDate(2026, 3, 12), QTime(17, 0));
        // The hour stays 17:00 whatever zone stands in the brackets. 5 January has passed by
        // March, so the year becomes 2027.
        QTest::newRow("zone ignored") << QDateTime(day, QTime(9, 0)) << "resets Jan 5, 5pm (Europe/Berlin)"
                                      << QDateTime(QDate(2027, 1, 5), QTime(17, 0));
        QTest::newRow("bad minute") << QDateTime(day, QTime(9, 0)) << "resets 10:75" << QDateTime();
    }

    void resetAt()
    {
        QFETCH(QDateTime, now);
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const auto at = parseSessionResetAt(text, now);
        if (!expected.isValid()) {
            QVERIFY(!at.has_value());
        } else {
            QVERIFY(at.has_value());
            QCOMPARE(*at, expected);
        }
    }

    void sessionLimitText()
    {
        QVERIFY(looksLikeSessionLimit("Claude usage limit reached and will reset at 5pm"));
        // The limit alone is not enough, the text must also speak of a reset. A weekday without an
        // hour will do, as the next line shows.
        QVERIFY(!looksLikeSessionLimit("Claude usage limit reached"));
        QVERIFY(looksLikeSessionLimit("Weekly limit hit · resets Mon"));
    }
};

QTEST_GUILESS_MAIN(TestAgentFailure)
#include "tst_agent_failure.moc"
