/*
 * Checks the rules that turn standup data into links, texts and request bodies, with no service
 * involved. Most tests are tables: a _data() slot fills the rows and the slot of the same name
 * fetches one row at a time. Routines that depend on local time run inside a TimeZoneScope, which
 * has to exist before any local date is built or formatted. The expected texts are the exact
 * Russian strings, so a change of wording, separator or padding fails here.
 */
#include "core/test_resets.h"
#include "services/standups/standup_links.h"
#include "services/standups/standup_state.h"
#include "services/standups/standup_texts.h"
#include "support/test_settings.h"
#include "support/time_zone_scope.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

// Lets the enum travel through QVariant, which the "kind" column and its QFETCH rely on. It has to
// stand at global scope, ahead of the class that uses it.
Q_DECLARE_METATYPE(StandupLink::Kind)

class TstStandupRoutines : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { TestResets::resetAll(); }

    // Each row gives a path with the kind and id expected from it; a path that matches no form
    // gives None with an empty id.
    void links_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<StandupLink::Kind>("kind");
        QTest::addColumn<QString>("id");
        using K = StandupLink::Kind;
        QTest::newRow("meeting") << "/standup/m/abc-1" << K::Meeting << "abc-1";
        // The id ends at the next slash, and the rest of the path is ignored.
        QTest::newRow("meeting with more") << "/standup/m/ID/more" << K::Meeting << "ID";
        // A query mark ends the id as well, so "ID?x" gives "ID".
        QTest::newRow("task with query") << "/standup/t/ID?x" << K::Task << "ID";
        QTest::newRow("team") << "/standup/team_7" << K::Team << "team_7";
        // Without an id after it, "m" is read as an ordinary team id.
        QTest::newRow("m without id is a team") << "/standup/m" << K::Team << "m";
        QTest::newRow("list") << "/standup" << K::List << "";
        // The slash promises a team id that does not come, so this is not the list.
        QTest::newRow("trailing slash") << "/standup/" << K::None << "";
        // A team link takes a single segment; "a" is not one of the prefixes that allow a second.
        QTest::newRow("two segments") << "/standup/a/b" << K::None << "";
        // In a regular expression "$" also matches before a final newline, so a pattern closed
        // that way would wrongly accept this path.
        QTest::newRow("team with newline") << "/standup/a\n" << K::None << "";
        QTest::newRow("non-ASCII id") << "/standup/команда" << K::None << "";
        QTest::newRow("case") << "/Standup" << K::None << "";
        QTest::newRow("other") << "/p/p1/docs" << K::None << "";
    }
    void links()
    {
        QFETCH(QString, path);
        QFETCH(StandupLink::Kind, kind);
        QFETCH(QString, id);
        const StandupLink link = StandupLink::parse(path);
        QCOMPARE(link.kind, kind);
        QCOMPARE(link.id, id);
    }

    // The meeting's web address follows the configured server at each use.
    void meetingLink()
    {
        // The configured address ends in a slash, yet the link must not contain a double one.
        TempSettings settings({{"server_url", "http://127.0.0.1:9/"}});
        QCOMPARE(StandupLinks::meetingLink("m-1"), QString("http://127.0.0.1:9/app/standup/m/m-1"));
        // The setting is changed between two calls and waited for, so a link built from a
        // remembered address would fail the next check.
        QCoro::waitFor(settings->setServerUrl("https://other.test"));
        // The id is escaped for the path: the space in "a b" becomes %20.
        QCOMPARE(StandupLinks::meetingLink("a b"), QString("https://other.test/app/standup/m/a%20b"));
    }

    void numbers_data()
    {
        QTest::addColumn<QJsonValue>("seconds");
        QTest::addColumn<QString>("mmss");
        // Fractions are cut, not rounded: 59.9 stays at 59 seconds.
        QTest::newRow("59.9") << QJsonValue(59.9) << "00:59";
        QTest::newRow("75") << QJsonValue(75) << "01:15";
        // From 3600 seconds on the hours appear, without padding, while minutes and seconds keep
        // two digits: 3723 is 1 hour, 2 minutes and 3 seconds.
        QTest::newRow("one hour") << QJsonValue(3600) << "1:00:00";
        QTest::newRow("3723") << QJsonValue(3723) << "1:02:03";
        // Negative, absent and non-numeric values all show as zero.
        QTest::newRow("negative") << QJsonValue(-4) << "00:00";
        QTest::newRow("absent") << QJsonValue() << "00:00";
        QTest::newRow("text") << QJsonValue("x") << "00:00";
        // 1e300 does not fit a qint64, and converting it unchecked would be undefined behaviour in
        // C++. The largest qint64 is expected instead, which reads "2562047788015215:30:07".
        QTest::newRow("huge") << QJsonValue(1e300)
                              << QString::number(std::numeric_limits<qint64>::max() / 3600) + ":"
                + StandupTexts::two((std::numeric_limits<qint64>::max() % 3600) / 60) + ":"
                + StandupTexts::two(std::numeric_limits<qint64>::max() % 60);
    }
    void numbers()
    {
        QFETCH(QJsonValue, seconds);
        QFETCH(QString, mmss);
        QCOMPARE(StandupTexts::mmss(seconds), mmss);
        QCOMPARE(StandupTexts::two(5), QString("05"));
        QCOMPARE(StandupTexts::two(7), QString("07"));
        // Padding sets a minimum width; longer numbers are not cut.
        QCOMPARE(StandupTexts::two(123), QString("123"));
        // The year is written without padding, so 987 keeps three digits, while month and day get
        // two.
        QCOMPARE(StandupTexts::isoDay(QDate(987, 3, 7)), QString("987-03-07"));
        QCOMPARE(StandupTexts::key(QDate(2026, 3, 7)), QString("2026-03-07"));
    }

    // Dates in two zones, one with daylight saving.
    void dates_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("dueAt");
        QTest::addColumn<QString>("hhmm");
        // 06:05 UTC is 09:05 in Moscow, three hours ahead, and 07:05 in Berlin in winter, one hour
        // ahead. The due time of 16:30 UTC moves likewise to 19:30 and 17:30.
        QTest::newRow("Moscow") << QByteArray("Europe/Moscow") << "пн, 02.02 09:05"
                                << "07.03 19:30"
                                << "09:05";
        QTest::newRow("Berlin") << QByteArray("Europe/Berlin") << "пн, 02.02 07:05"
                                << "07.03 17:30"
                                << "07:05";
    }
    void dates()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, when);
        QFETCH(QString, dueAt);
        QFETCH(QString, hhmm);
        TimeZoneScope scope(zone);
        QCOMPARE(StandupTexts::when(QJsonValue("2026-02-02T06:05:00Z")), when);
        // Empty, unreadable and absent times all give an empty text rather than an error.
        QCOMPARE(StandupTexts::when(QJsonValue("")), QString());
        QCOMPARE(StandupTexts::when(QJsonValue("вчера")), QString());
        QCOMPARE(StandupTexts::when(QJsonValue()), QString());
        // The day is read as written, without a zone change.
        QCOMPARE(StandupTexts::day(QJsonValue("2026-03-07")), QString("07.03"));
        // In UTC this moment is already 04:30 on 8 March, but the written day, the 7th, is what
        // counts.
        QCOMPARE(StandupTexts::day(QJsonValue("2026-03-07T23:30:00-05:00")), QString("07.03"));
        QCOMPARE(StandupTexts::day(QJsonValue(7)), QString());
        // A due date alone shows just the day. A readable due_at takes its place and adds the
        // local time, and an unreadable one falls back to the date.
        QCOMPARE(StandupTexts::dueOf(TeamTask::fromJson({{"due_date", "2026-03-07"}})), QString("07.03"));
        QCOMPARE(
            StandupTexts::dueOf(TeamTask::fromJson({{"due_date", "2026-03-07"}, {"due_at", "2026-03-07T16:30:00Z"}})),
            dueAt);
        QCOMPARE(StandupTexts::dueOf(TeamTask::fromJson({{"due_date", "2026-03-07"}, {"due_at", "скоро"}})),
                 QString("07.03"));
        QCOMPARE(StandupTexts::hhmm(StandupTexts::at(QJsonValue("2026-02-02T06:05:00Z"))), hhmm);
        QCOMPARE(StandupTexts::hhmm(QDateTime()), QString());
        // The day has no leading zero and the month stands in the genitive, as Russian dates need.
        QCOMPARE(StandupTexts::dayTitle(QDate(2026, 1, 5)), QString("Понедельник, 5 января"));
        QCOMPARE(StandupTexts::dayTitle(QDate(2026, 3, 1)), QString("Воскресенье, 1 марта"));
    }

    // Meetings and tasks have separate sets of labels, so each status is put through both. A
    // status that one set does not know comes back unchanged: "live" is "идёт" for a meeting and
    // stays "live" for a task.
    void labels_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("meeting");
        QTest::addColumn<QString>("task");
        QTest::newRow("scheduled") << "scheduled"
                                   << "запланирована"
                                   << "scheduled";
        QTest::newRow("live") << "live"
                              << "идёт"
                              << "live";
        QTest::newRow("ended") << "ended"
                               << "завершена"
                               << "ended";
        QTest::newRow("processing") << "processing"
                                    << "разбирается"
                                    << "processing";
        QTest::newRow("transcribed") << "transcribed"
                                     << "разобрана"
                                     << "transcribed";
        QTest::newRow("failed") << "failed"
                                << "разбор не удался"
                                << "failed";
        QTest::newRow("draft") << "draft"
                               << "draft"
                               << "черновик";
        QTest::newRow("open") << "open"
                              << "open"
                              << "в работе";
        QTest::newRow("done") << "done"
                              << "done"
                              << "сделана";
        QTest::newRow("cancelled") << "cancelled"
                                   << "cancelled"
                                   << "отменена";
        // Known to neither set, so a new status from the service would still be shown as it came.
        QTest::newRow("unknown") << "paused"
                                 << "paused"
                                 << "paused";
    }
    void labels()
    {
        QFETCH(QString, status);
        QFETCH(QString, meeting);
        QFETCH(QString, task);
        QCOMPARE(StandupTexts::meetingStatus(status), meeting);
        QCOMPARE(StandupTexts::taskStatus(status), task);
    }

    // The list's team line: drafts only above zero, no next meeting said so.
    void teamLine_data()
    {
        QTest::addColumn<QJsonObject>("team");
        QTest::addColumn<QString>("line");
        // The time is 06:05 UTC, shown as 09:05 because the test runs in the Moscow zone.
        QTest::newRow("drafts") << QJsonObject{{"next_at", "2026-02-02T06:05:00Z"},
                                               {"open_tasks", 3},
                                               {"draft_tasks", 2}}
                                << "Следующая: пн, 02.02 09:05 · открытых задач: 3 · черновиков: 2";
        QTest::newRow("no drafts") << QJsonObject{{"next_at", QJsonValue::Null}, {"open_tasks", 1}, {"draft_tasks", 0}}
                                   << "Планёрка не назначена · открытых задач: 1";
        // A missing next_at reads like a null one, and a missing draft count like zero; the open
        // tasks are shown even at zero.
        QTest::newRow("drafts absent") << QJsonObject{{"open_tasks", 0}} << "Планёрка не назначена · открытых задач: 0";
    }
    void teamLine()
    {
        QFETCH(QJsonObject, team);
        QFETCH(QString, line);
        TimeZoneScope scope("Europe/Moscow");
        QCOMPARE(StandupsListState::teamLine(StandupTeam::fromJson(team)), line);
    }

    // The scheduled start travels in UTC with milliseconds and "Z"; the
    // title trimmed, sent even when empty.
    void scheduleBody_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("utc");
        // The same 10:30 on the wall clock is 07:30 UTC in Moscow and 08:30 UTC in Berlin, where
        // summer time is two hours ahead.
        QTest::newRow("Moscow") << QByteArray("Europe/Moscow") << "2026-07-01T07:30:00.000Z";
        QTest::newRow("Berlin summer") << QByteArray("Europe/Berlin") << "2026-07-01T08:30:00.000Z";
    }
    void scheduleBody()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, utc);
        // The QDateTime below is in local time, so the zone has to be set before it is converted.
        TimeZoneScope scope(zone);
        const QJsonObject body
            = TeamBoardState::scheduleBody("  Планёрка ", QDateTime(QDate(2026, 7, 1), QTime(10, 30)), 45, false);
        QCOMPARE(body.value("scheduled_at").toString(), utc);
        QCOMPARE(body.value("title").toString(), QString("Планёрка"));
        QCOMPARE(body.value("duration_min").toInt(), 45);
        QCOMPARE(body.value("weekly").toBool(), false);
        // Comparing the value itself tells an empty title from a missing key; toString() would
        // give an empty string for both.
        QCOMPARE(
            TeamBoardState::scheduleBody("   ", QDateTime(QDate(2026, 7, 1), QTime(10, 30)), 30, true).value("title"),
            QJsonValue(""));
    }

    void taskBody()
    {
        // A title of spaces and tabs gives no body at all, even with the other fields filled.
        QVERIFY(!TeamBoardState::taskBody("  \t ", "p1", "u1", QDate(2026, 3, 7)));
        // Empty ids and a missing day leave their keys out instead of sending empty values.
        // Comparing whole objects also catches a key too many.
        QCOMPARE(*TeamBoardState::taskBody(" Отчёт ", "", "", std::nullopt), (QJsonObject{{"title", "Отчёт"}}));
        QCOMPARE(
            *TeamBoardState::taskBody("Отчёт", "p1", "u1", QDate(2026, 3, 7)),
            (QJsonObject{{"title", "Отчёт"}, {"project_id", "p1"}, {"assignee_id", "u1"}, {"due_date", "2026-03-07"}}));
    }

    // "просрочено" for yesterday, not today; a missing day is never late.
    void overdue()
    {
        // The current day is passed in, so the result does not depend on when the test runs.
        const QDate today(2026, 3, 7);
        QVERIFY(TeamBoardState::overdue(TeamTask::fromJson({{"due_date", "2026-03-06"}}), today));
        QVERIFY(!TeamBoardState::overdue(TeamTask::fromJson({{"due_date", "2026-03-07"}}), today));
        QVERIFY(!TeamBoardState::overdue(TeamTask::fromJson({{"due_date", QJsonValue::Null}}), today));
        // A task with no fields set behaves like one whose due_date is null.
        QVERIFY(!TeamBoardState::overdue(TeamTask(), today));
    }
};

QTEST_GUILESS_MAIN(TstStandupRoutines)
#include "tst_standup_routines.moc"
