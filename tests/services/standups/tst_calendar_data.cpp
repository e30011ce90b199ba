#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/standups/calendar_data.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/standup_stand_in.h"
#include "support/test_settings.h"
#include "support/time_zone_scope.h"

#include <QJsonArray>
#include <QtTest>

// Lets QTest carry CalView as a column type, as ranges_data() needs.
Q_DECLARE_METATYPE(CalView)

namespace {

// Writes the times in UTC, as the items in the other tests have them. Without a valid end the
// field is left out entirely, which is how the tests reach the default meeting length.
CalItem meeting(const QDateTime &start, const QDateTime &end = {}, const QString &id = "m")
{
    QJsonObject o{{"id", id}, {"kind", "meeting"}, {"start", start.toUTC().toString(Qt::ISODate)}};
    if (end.isValid())
        o.insert("end", end.toUTC().toString(Qt::ISODate));
    return CalItem(o);
}

// Gives a wall-clock time in the local zone; with the hour left out it is the midnight that range
// bounds are compared with.
QDateTime local(int y, int m, int d, int h = 0, int min = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min));
}

} // namespace

class TstCalendarData : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { TestResets::resetAll(); }

    // The grid starts on the Monday on or before the 1st. For March 2026 the 1st is a Sunday, so
    // it starts on 23 February, and 41 days later it ends on 5 April.
    void grid_data()
    {
        QTest::addColumn<QDate>("anchor");
        QTest::addColumn<QDate>("first");
        QTest::addColumn<QDate>("last");
        QTest::newRow("1st on Monday") << QDate(2026, 6, 17) << QDate(2026, 6, 1) << QDate(2026, 7, 12);
        QTest::newRow("1st on Sunday") << QDate(2026, 3, 31) << QDate(2026, 2, 23) << QDate(2026, 4, 5);
        // This February fills exactly four weeks, yet the grid still has six rows and runs on to
        // 14 March.
        QTest::newRow("February from a Monday") << QDate(2027, 2, 10) << QDate(2027, 2, 1) << QDate(2027, 3, 14);
    }
    void grid()
    {
        QFETCH(QDate, anchor);
        QFETCH(QDate, first);
        QFETCH(QDate, last);
        TimeZoneScope scope("Europe/Berlin");
        const QList<QDate> days = Calendar::grid(anchor);
        QCOMPARE(days.size(), 42);
        QCOMPARE(days.first(), first);
        QCOMPARE(days.last(), last);
        QCOMPARE(days.first().dayOfWeek(), 1);
        const auto [from, to] = Calendar::range(CalView::Month, anchor);
        QCOMPARE(from, local(first.year(), first.month(), first.day()));
        // The range's end is exclusive: midnight after the last visible day. Adding a calendar
        // day, not 24 hours, keeps it at midnight when the clocks change.
        QCOMPARE(to, local(last.year(), last.month(), last.day()).addDays(1));
    }

    void ranges_data()
    {
        QTest::addColumn<CalView>("view");
        QTest::addColumn<QDate>("anchor");
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<QDateTime>("to");
        // A Sunday belongs to the week that began six days earlier: 8 March gives 2 March up to,
        // but not including, 9 March.
        QTest::newRow("week from a Sunday")
            << CalView::Week << QDate(2026, 3, 8) << local(2026, 3, 2) << local(2026, 3, 9);
        // Across the change to summer time: seven calendar days, not 168 hours.
        QTest::newRow("week over DST") << CalView::Week << QDate(2026, 3, 25) << local(2026, 3, 23)
                                       << local(2026, 3, 30);
        // The list starts on the anchor itself, not on a Monday, and 28 days from 5 March reach 2
        // April.
        QTest::newRow("28-day list") << CalView::List << QDate(2026, 3, 5) << local(2026, 3, 5) << local(2026, 4, 2);
    }
    void ranges()
    {
        QFETCH(CalView, view);
        QFETCH(QDate, anchor);
        QFETCH(QDateTime, from);
        QFETCH(QDateTime, to);
        TimeZoneScope scope("Europe/Berlin");
        const auto [gotFrom, gotTo] = Calendar::range(view, anchor);
        QCOMPARE(gotFrom, from);
        QCOMPARE(gotTo, to);
    }

    void titlesAndSteps()
    {
        QCOMPARE(Calendar::title(CalView::Month, QDate(2026, 3, 5)), QString("Март 2026"));
        // The title names the last day shown, 8 March, although the range for the same week ends
        // at midnight on 9 March.
        QCOMPARE(Calendar::title(CalView::Week, QDate(2026, 3, 5)), QString("2 марта – 8 марта"));
        QCOMPARE(Calendar::title(CalView::List, QDate(2026, 3, 5)), QString("С 5 марта"));
        // A month step lands on the 1st, so stepping back from 31 March cannot run into a day
        // February does not have.
        QCOMPARE(Calendar::shifted(CalView::Month, QDate(2026, 3, 31), -1), QDate(2026, 2, 1));
        QCOMPARE(Calendar::shifted(CalView::Week, QDate(2026, 3, 4), 1), QDate(2026, 3, 11));
        // The list shows 28 days but moves by seven: 4 March goes back to 25 February, so
        // neighbouring pages overlap.
        QCOMPARE(Calendar::shifted(CalView::List, QDate(2026, 3, 4), -1), QDate(2026, 2, 25));
    }

    void hours_data()
    {
        QTest::addColumn<QList<CalItem>>("meetings");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        // With no meetings the grid keeps its default span, 8 to 20.
        QTest::newRow("none") << QList<CalItem>{} << 8 << 20;
        // The span only widens, and to whole hours: a start at 7:15 rounds down to 7 and an end at
        // 20:40 rounds up to 21.
        QTest::newRow("early and late") << QList<CalItem>{meeting(local(2026, 3, 2, 7, 15), local(2026, 3, 2, 7, 45)),
                                                          meeting(local(2026, 3, 3, 20, 10), local(2026, 3, 3, 20, 40))}
                                        << 7 << 21;
        // A 23:30 meeting ends on the next day: the grid runs to midnight.
        QTest::newRow("past midnight") << QList<CalItem>{meeting(local(2026, 3, 2, 23, 30))} << 8 << 24;
        // The end's own hour is 1, but it lies on a later day, so it counts as midnight and not as
        // an early hour.
        QTest::newRow("two days long") << QList<CalItem>{meeting(local(2026, 3, 2, 22, 0), local(2026, 3, 4, 1, 0))}
                                       << 8 << 24;
    }
    void hours()
    {
        QFETCH(QList<CalItem>, meetings);
        QFETCH(int, start);
        QFETCH(int, end);
        TimeZoneScope scope("Europe/Moscow");
        const auto [gotStart, gotEnd] = Calendar::hours(meetings);
        QCOMPARE(gotStart, start);
        QCOMPARE(gotEnd, end);
    }

    // Three overlapping meetings share two lanes; the next one is alone.
    void lanes()
    {
        TimeZoneScope scope("Europe/Moscow");
        const QDate day(2026, 3, 2);
        // The list is not in time order: "d" stands before "c". Lanes must follow the start times,
        // not the positions in the list.
        const QList<CalItem> meetings{meeting(local(2026, 3, 2, 10, 0), local(2026, 3, 2, 11, 0), "a"),
                                      meeting(local(2026, 3, 2, 10, 30), local(2026, 3, 2, 11, 30), "b"),
                                      meeting(local(2026, 3, 2, 12, 0), local(2026, 3, 2, 12, 10), "d"),
                                      meeting(local(2026, 3, 2, 11, 0), local(2026, 3, 2, 12, 0), "c")};
        const QList<CalBlock> blocks = Calendar::dayBlocks(meetings, day, 8, 20);
        QCOMPARE(blocks.size(), 4);
        QHash<QString, CalBlock> byId;
        // A block's item is an index into the list passed in, so the meeting's id is looked up
        // there.
        for (const CalBlock &b : blocks)
            byId.insert(meetings.at(b.item).id(), b);
        QCOMPARE(byId["a"].lane, 0);
        QCOMPARE(byId["b"].lane, 1);
        // "c" starts at 11:00, just as "a" ends. Touching is not overlapping, so it can reuse lane
        // 0 while "b" still holds lane 1.
        QCOMPARE(byId["c"].lane, 0);
        // "a" and "c" never overlap, but "b" overlaps both and ties them into one group. The whole
        // group shares a lane count, so its blocks are equally wide.
        for (const char *id : {"a", "b", "c"})
            QCOMPARE(byId[id].lanes, 2);
        // "d" starts at 12:00, when "c" has just ended, so it opens a new group and gets the full
        // width.
        QCOMPARE(byId["d"].lanes, 1);
        QCOMPARE(byId["d"].lane, 0);
        // A 10-minute meeting is drawn as its 30-minute block.
        QCOMPARE(byId["d"].heightMinutes, 30);
        // Offsets are counted from the grid's first hour: 10:00 on a grid from 8 is 120 minutes
        // down.
        QCOMPARE(byId["a"].topMinutes, 120);
    }

    void blocks()
    {
        TimeZoneScope scope("Europe/Moscow");
        const QDate day(2026, 3, 2);
        // All three meetings carry the same default id, so the blocks are told apart by index
        // below.
        const QList<CalItem> meetings{meeting(local(2026, 3, 2, 9, 0)), meeting(local(2026, 3, 2, 23, 30)),
                                      meeting(local(2026, 3, 2, 6, 0), local(2026, 3, 2, 6, 20))};
        const QList<CalBlock> blocks = Calendar::dayBlocks(meetings, day, 8, 24);
        QHash<int, CalBlock> byItem;
        for (const CalBlock &b : blocks)
            byItem.insert(b.item, b);
        // No end was sent, so the block gets the default half hour.
        QCOMPARE(byItem[0].heightMinutes, 30);
        // Past midnight: drawn to the bottom of the grid on its start day.
        QCOMPARE(byItem[1].topMinutes, 15 * 60 + 30);
        QCOMPARE(byItem[1].heightMinutes, 30);
        // Before the grid: clamped to its top, never shorter than 15 minutes.
        QCOMPARE(byItem[2].topMinutes, 0);
        QCOMPARE(byItem[2].heightMinutes, 15);
    }

    void itemsAndFilters()
    {
        TimeZoneScope scope("Europe/Moscow");
        // The undated items matter here: "t3" has an empty date, "t4" one that is not in ISO form,
        // and "m3" has no start. "t1" carries a start as well as a due date, to show which of them
        // places it.
        const QList<CalItem> items{
            CalItem({{"id", "t1"},
                     {"kind", "task"},
                     {"due_date", "2026-03-02"},
                     {"mine", true},
                     {"start", "2026-03-02T05:00:00Z"}}),
            CalItem({{"id", "t2"}, {"kind", "other"}, {"due_date", "2026-03-02"}}),
            CalItem({{"id", "t3"}, {"kind", "task"}, {"due_date", ""}}),
            CalItem({{"id", "t4"}, {"kind", "task"}, {"due_date", "2.3.2026"}}),
            CalItem({{"id", "m1"}, {"kind", "meeting"}, {"start", "2026-03-02T09:00:00Z"}}),
            CalItem({{"id", "m2"}, {"kind", "meeting"}, {"start", "2026-03-02T06:00:00Z"}}),
            CalItem({{"id", "m3"}, {"kind", "meeting"}}),
        };
        QVERIFY(!items.at(1).isMeeting);
        const auto ids = [](const QList<CalItem> &list) {
            QStringList out;
            for (const CalItem &i : list)
                out << i.id();
            return out;
        };
        // The meeting filter looks at the kind alone, so "m3" is shown although it has no start.
        QCOMPARE(ids(Calendar::visible(items, "m")), (QStringList{"m1", "m2", "m3"}));
        // Adding "o" narrows the tasks to the one marked as mine.
        QCOMPARE(ids(Calendar::visible(items, "to")), (QStringList{"t1"}));
        QCOMPARE(ids(Calendar::visible(items, "")), QStringList());
        const QHash<QString, QList<CalItem>> days = Calendar::byDay(items);
        // Items without a usable date get no day at all, rather than a key of their own.
        QCOMPARE(days.keys(), QStringList{"2026-03-02"});
        // Meetings come first, ordered by start. "t1" starts at 05:00 UTC, before both of them,
        // but as a task it still follows.
        QCOMPARE(ids(days.value("2026-03-02")), (QStringList{"m2", "m1", "t2", "t1"}));
    }

    void itemTexts()
    {
        TimeZoneScope scope("Europe/Moscow");
        // The projects array holds a plain string between two objects; it is skipped, so the
        // subtitle reads "А, Б".
        const CalItem m({{"kind", "meeting"},
                         {"title", "Планёрка"},
                         {"status", "live"},
                         {"start", "2026-03-02T07:00:00Z"},
                         {"projects", QJsonArray{QJsonObject{{"name", "А"}}, "x", QJsonObject{{"name", "Б"}}}},
                         {"in_room", 3},
                         {"has_video", true},
                         {"color", "2563eb"},
                         {"team", QJsonObject{{"name", "Команда"}}},
                         {"workgroup", "Группа"}});
        QCOMPARE(m.subtitle(), QString("А, Б"));
        // 07:00 UTC is 10:00 in Moscow. With no end sent, nothing follows the dash: the default
        // length is used for drawing but is not shown as a fact.
        QCOMPARE(m.hint(),
                 QString("Планёрка\n10:00– · идёт\nПроекты: А, Б\nСейчас в комнате: 3\nЕсть видеозапись\nКоманда "
                         "«Команда» · Группа"));
        // Six hex digits are accepted without a leading "#".
        QCOMPARE(m.color(), QColor(0x25, 0x63, 0xEB));
        QCOMPARE(m.blockEnd(), m.start.addSecs(1800));
        const CalItem t({{"kind", "task"},
                         {"title", "Отчёт"},
                         {"due_date", "2026-03-02"},
                         {"late", true},
                         {"assignee", "Анна"},
                         {"color", "#abc"}});
        QCOMPARE(t.subtitle(), QString("Анна"));
        QCOMPARE(t.hint(), QString("Отчёт\nЗадача · срок 2026-03-02 · просрочено\nКто: Анна\nКоманда «» · "));
        // The short form "#abc" is not accepted and gives the fallback colour.
        QCOMPARE(t.color(), QColor::fromRgba(0xFF64748B));
        // A task has no length, so it gets no default half hour either.
        QVERIFY(!t.blockEnd().isValid());
        // An unknown status still gets an icon, so a new one from the server does not leave a gap.
        QCOMPARE(Calendar::meetingIcon("processing").name, Calendar::meetingIcon("ended").name);
        QCOMPARE(Calendar::meetingIcon("whatever").name, QString("videocam"));
    }

    // The request's bounds in UTC, the team only when set; a reply for a
    // range a newer request replaced is dropped.
    void reloads_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("Moscow") << QByteArray("Europe/Moscow") << "2026-03-04T21:00:00.000Z"
                                << "2026-04-01T21:00:00.000Z";
        // Each bound uses the offset of its own date. Midnight on 5 March is 23:00 UTC the day
        // before, while midnight on 2 April, after the change to summer time, is 22:00 UTC.
        QTest::newRow("Berlin") << QByteArray("Europe/Berlin") << "2026-03-04T23:00:00.000Z"
                                << "2026-04-01T22:00:00.000Z";
    }
    void reloads()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, from);
        QFETCH(QString, to);
        TimeZoneScope scope(zone);
        // Created after the zone is set, so that 15:00 is local time there. The state starts from
        // this day, hence the 28-day range from 5 March.
        ManualClock clock(QDateTime(QDate(2026, 3, 5), QTime(15, 0)));
        StandInService service;
        QVERIFY(service.start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{service.url().toString(), "t", "d"});
        StandupStandIn standups(service);
        CalendarState calendar("team/1", true);
        awaitTask(calendar.reload());
        const RecordedRequest first = service.requestsTo("GET", "/api/standups/calendar").first();
        QCOMPARE(first.query.queryItemValue("from", QUrl::FullyDecoded), from);
        QCOMPARE(first.query.queryItemValue("to", QUrl::FullyDecoded), to);
        // The slash in the team's id has to survive as part of the query value.
        QCOMPARE(first.query.queryItemValue("team", QUrl::FullyDecoded), QString("team/1"));
        QCOMPARE(calendar.scope(), QString("team"));

        standups.calendar = QJsonObject{{"items", QJsonArray{QJsonObject{{"id", "old"}}}}};
        // The delay holds back one reply only: the third request below is answered without the
        // clock moving.
        standups.delays["/api/standups/calendar"] = {1000};
        auto slow = calendar.reload();
        QVERIFY(spinUntil([&] { return service.requestsTo("GET", "/api/standups/calendar").size() == 2; }));
        // The bare 5 among the items is not an object and is dropped, which is why one item is
        // expected.
        standups.calendar = QJsonObject{{"items", QJsonArray{QJsonObject{{"id", "new"}}, 5}},
                                        {"legend", QJsonArray{QJsonObject{{"key", "p:p1"}}}},
                                        {"palette", QJsonArray{"#2563EB"}}};
        // Moving the range sends a request by itself; nothing calls reload() here.
        calendar.shift(1);
        QVERIFY(spinUntil([&] { return service.requestsTo("GET", "/api/standups/calendar").size() == 3; }));
        QVERIFY(spinUntil([&] { return !calendar.items().isEmpty(); }));
        // Only now can the older reply arrive, after the newer one has been applied. It must not
        // bring "old" back.
        clock.advance(std::chrono::milliseconds(1000));
        awaitTask(std::move(slow));
        QCOMPARE(calendar.items().size(), 1);
        QCOMPARE(calendar.items().first().id(), QString("new"));
        QCOMPARE(calendar.palette(), QStringList{"#2563EB"});
        QCOMPARE(calendar.legend().size(), 1);

        // A failed reload sets the error but keeps the items loaded before.
        standups.failing.insert("/api/standups/calendar");
        awaitTask(calendar.reload());
        QCOMPARE(calendar.error(), QString("Сервис недоступен"));
        QCOMPARE(calendar.items().first().id(), QString("new"));
        RequestPath::setEndpointOverride(std::nullopt);
    }

    // The filters are stored per scope and come back after a restart.
    void filtersRestored()
    {
        TempSettings settings;
        {
            CalendarState all(QString(), false);
            QCOMPARE(all.show(), QString("mt"));
            QCOMPARE(all.view(), CalView::Month);
            // A toggle removes a letter that is present and adds one that is missing: "mt" becomes
            // "m", then "mo", then "mot".
            all.toggle('t');
            all.toggle('o');
            all.toggle('t');
            QCOMPARE(all.show(), QString("mot"));
        }
        // The first state is already destroyed, so the next one can learn the filters only from
        // the stored settings.
        settings.reopen();
        CalendarState all(QString(), false);
        QCOMPARE(all.show(), QString("mot"));
        // Another scope does not see the stored "mot": it has its own defaults, with the list as
        // its first view.
        CalendarState team("t1", true);
        QCOMPARE(team.show(), QString("mt"));
        QCOMPARE(team.view(), CalView::List);
    }
};

QTEST_GUILESS_MAIN(TstCalendarData)
#include "tst_calendar_data.moc"
