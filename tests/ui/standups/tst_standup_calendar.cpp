// The stand-up calendar and its meeting dialog over the stand-in: views,
// chips, navigation with a reload each time, the legend's colours through
// the user-colour dialog, days, items and the dialog's buttons.
#include "services/standups/standup_texts.h"
#include "support/await.h"
#include "support/standups_bench.h"
#include "ui/settings/settings_screens_area.h"
#include "ui/standups/meeting_dialog.h"
#include "ui/standups/meeting_screen.h"
#include "ui/standups/standup_calendar.h"
#include "ui/standups/team_task_screen.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

namespace {

// Waits for the condition, then runs the event loop twice more, so that work queued by the answer,
// and what that work queues in turn, is done before the checks. The passes run even when the wait
// fails; only the wait's result is returned.
bool settled(const std::function<bool()> &condition)
{
    const bool ok = spinUntil(condition);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return ok;
}

// Visibility is judged relative to the parent, so a page that is not on screen itself does not
// matter, while a widget hidden by itself or by something between it and the parent is left out.
// The parent is never in the result.
QList<QWidget *> visibleNamed(QWidget *parent, const QString &name)
{
    QList<QWidget *> out;
    for (QWidget *w : parent->findChildren<QWidget *>(name))
        if (w->isVisibleTo(parent))
            out << w;
    return out;
}

// The due date is a plain day without a time or zone. The title carries the id, so id "kept" gives
// "Задача kept", which a later test relies on.
QJsonObject task(const QString &id, const QString &day)
{
    return QJsonObject{
        {"id", id}, {"kind", "task"}, {"title", "Задача " + id}, {"due_date", day}, {"color", "#16A34A"}};
}

// Start and end are UTC instants; the hours expected of the week view are those same instants in
// local time, three hours later.
QJsonObject meetingItem(const QString &id, const QString &start, const QString &end)
{
    return QJsonObject{{"id", id},       {"kind", "meeting"}, {"title", "Планёрка"}, {"status", "scheduled"},
                       {"start", start}, {"end", end}};
}

} // namespace

class TstStandupCalendar : public QObject
{
    Q_OBJECT
private:
    // The calendar is a child of a plain page pushed on the navigator, so it lives only as long as
    // that page. The fixed size keeps the layout the same from run to run.
    StandupCalendar *show(StandupsBench &bench, const QString &team, bool compact)
    {
        auto *page = new QWidget;
        auto *calendar = new StandupCalendar(team, compact, page);
        calendar->resize(1000, 800);
        bench.navigator.push(page);
        return calendar;
    }

private Q_SLOTS:
    // Test mode points the standard folders at test locations, so the user's own settings and
    // cache are neither read nor changed.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Qt Test calls this before every test function and before each data row, so no row starts
    // with what the one before it left.
    void init() { TestResets::resetAll(); }

    // Three items are three chips; more show two and "ещё" the rest.
    void chips_data()
    {
        QTest::addColumn<int>("items");
        QTest::addColumn<int>("chips");
        QTest::addColumn<QString>("more");
        // An empty text means that no visible "ещё" label is expected at all.
        QTest::newRow("three") << 3 << 3 << "";
        // A fourth item does not give three chips and "ещё 1": the label takes the third place, so
        // two chips stay and 4 − 2 = 2 are left over.
        QTest::newRow("four") << 4 << 2 << "ещё 2";
        QTest::newRow("seven") << 7 << 2 << "ещё 5";
    }
    void chips()
    {
        QFETCH(int, items);
        QFETCH(int, chips);
        QFETCH(QString, more);
        StandupsBench bench;
        QJsonArray list;
        // All items fall on one day, so they compete for the room of a single cell.
        for (int i = 0; i < items; ++i)
            list.append(task(QString::number(i), "2026-03-10"));
        bench.standups->calendar = QJsonObject{{"items", list}};
        StandupCalendar *calendar = show(bench, QString(), false);
        // The state holds the items before the cells need to show them; the extra event passes let
        // the chips be built.
        QVERIFY(settled([&] { return calendar->state()->items().size() == items; }));
        QWidget *cell = calendar->findChild<QWidget *>("calendar.cell.2026-03-10");
        QVERIFY(cell);
        QCOMPARE(visibleNamed(cell, "calendar.chip").size(), chips);
        const QList<QWidget *> moreLabels = visibleNamed(cell, "calendar.more");
        // A missing label counts as a null string, which compares equal to the empty text of the
        // "three" row.
        QCOMPARE(moreLabels.isEmpty() ? QString() : qobject_cast<QLabel *>(moreLabels.first())->text(), more);
        QCOMPARE(calendar->findChild<QLabel *>("calendar.title")->text(), QString("Март 2026"));
    }

    // Every move and view change asks again, for its own range.
    void navigation()
    {
        StandupsBench bench;
        StandupCalendar *calendar = show(bench, "team-demo", true);
        // The first load must be counted before any click, since the loop below reckons its counts
        // from it.
        QVERIFY(spinUntil([&] { return bench.gets("/api/standups/calendar") == 1; }));
        // Nothing chose a view here: the compact calendar starts as a list.
        QCOMPARE(calendar->state()->view(), CalView::List);
        QCOMPARE(bench.service.requestsTo("GET", "/api/standups/calendar").first().query.queryItemValue("team"),
                 QString("team-demo"));
        const QStringList steps{"calendar.prev", "calendar.next", "calendar.today", "calendar.view.week",
                                "calendar.view.month"};
        // Each title belongs to the step at the same index. From 4 March, a Wednesday, "prev" goes
        // seven days back to 25 February and "next" returns. "Today" then leaves the title as it
        // was but must still reload. The week around that day runs from Monday 2 March to Sunday 8
        // March.
        const QStringList titles{"С 25 февраля", "С 4 марта", "С 4 марта", "2 марта – 8 марта", "Март 2026"};
        for (int i = 0; i < steps.size(); ++i) {
            auto *button = calendar->findChild<QAbstractButton *>(steps.at(i));
            QVERIFY2(button, qPrintable(steps.at(i)));
            button->click();
            // One load came from showing the calendar, so after step 0 the count is 2, after step
            // 1 it is 3, and so on. An exact match also catches a step that loads twice.
            QVERIFY(spinUntil([&] { return bench.gets("/api/standups/calendar") == i + 2; }));
            QCOMPARE(calendar->findChild<QLabel *>("calendar.title")->text(), titles.at(i));
        }
        const RecordedRequest last = bench.service.requestsTo("GET", "/api/standups/calendar").last();
        // The month asks for whole weeks, not for 1 to 31 March. 1 March 2026 is a Sunday, so its
        // week begins on Monday 23 February; midnight at UTC+3 is 21:00 UTC the day before.
        QCOMPARE(last.query.queryItemValue("from", QUrl::FullyDecoded), QString("2026-02-22T21:00:00.000Z"));
        // The end is exclusive midnight of Monday 6 April, after the week that holds 31 March.
        // That makes 42 days, or six rows of seven.
        QCOMPARE(last.query.queryItemValue("to", QUrl::FullyDecoded), QString("2026-04-05T21:00:00.000Z"));
    }

    void weekHours_data()
    {
        QTest::addColumn<QJsonArray>("items");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("rows");
        // Without meetings the grid keeps its default hours: 12 rows from 8:00, the last labelled
        // 19:00.
        QTest::newRow("no meetings") << QJsonArray{} << 8 << 12;
        // Meetings widen the grid at both ends. 04:15 UTC is 07:15 at UTC+3, so the first row is
        // 7:00; 17:40 UTC is 20:40, so the last is 20:00. Rows 7 to 20 make 14.
        QTest::newRow("early and late") << QJsonArray{meetingItem("a", "2026-03-02T04:15:00Z", "2026-03-02T04:45:00Z"),
                                                      meetingItem("b", "2026-03-03T17:10:00Z", "2026-03-03T17:40:00Z")}
                                        << 7 << 14;
    }
    void weekHours()
    {
        QFETCH(QJsonArray, items);
        QFETCH(int, first);
        QFETCH(int, rows);
        StandupsBench bench;
        bench.standups->calendar = QJsonObject{{"items", items}};
        StandupCalendar *calendar = show(bench, QString(), false);
        // In the row without meetings the item count is right even before the load, so the request
        // itself has to be waited for first.
        QVERIFY(spinUntil([&] { return bench.gets("/api/standups/calendar") == 1; }));
        QVERIFY(spinUntil([&] { return calendar->state()->items().size() == items.size(); }));
        // The request count says only that the week was asked for. The spy lets the test wait for
        // an answer too, which the empty row could not tell from its items.
        QSignalSpy answers(&bench.service, &StandInService::answerSent);
        calendar->findChild<QAbstractButton *>("calendar.view.week")->click();
        QVERIFY(answers.wait());
        QVERIFY(settled([&] {
            return bench.gets("/api/standups/calendar") == 2 && calendar->findChild<QWidget *>("calendar.week");
        }));
        QWidget *week = calendar->findChild<QWidget *>("calendar.week");
        QCOMPARE(week->property("startHour").toInt(), first);
        QStringList hours;
        for (QWidget *w : visibleNamed(week, "calendar.hour"))
            hours << qobject_cast<QLabel *>(w)->text();
        QCOMPARE(hours.size(), rows);
        // The hour is not padded with a zero: the early row reads "7:00", not "07:00".
        QCOMPARE(hours.first(), QString("%1:00").arg(first));
        // One visible block stands for each meeting: two in the second row, none in the first.
        QCOMPARE(visibleNamed(week, "calendar.block").size(), items.size());
    }

    void emptyList()
    {
        StandupsBench bench;
        StandupCalendar *calendar = show(bench, "team-demo", true);
        bench.standups->calendar = QJsonObject{{"items", QJsonArray{task("far", "2026-05-01")}}};
        QVERIFY(settled([&] { return calendar->state()->items().size() == 1; }));
        QVERIFY(!visibleNamed(calendar, "calendar.list.none").isEmpty());
    }

    // A legend colour goes through the user-colour dialog, is stored under
    // its key (encoded in the path), and the calendar reloads.
    void legendColour()
    {
        StandupsBench bench;
        SettingsScreensArea::install();
        StandupCalendar *calendar = show(bench, QString(), false);
        // The legend comes with the answer, so its buttons can be looked for only after the load.
        QVERIFY(settled([&] { return !calendar->state()->legend().isEmpty(); }));
        auto *entry = calendar->findChild<QPushButton *>("calendar.color");
        QVERIFY(entry);
        QCOMPARE(entry->toolTip(), QString("Команда «Команда магазина» · Демо-команда — щёлкните, чтобы сменить цвет"));
        const int loads = bench.gets("/api/standups/calendar");
        // The key is "p:p1"; its colon travels as %3A. The answer is registered under the encoded
        // path, so a request with a bare colon would not match it.
        bench.service.answer("PUT", "/api/me/colors/p%3Ap1", 200, QJsonObject{{"color", "#16A34A"}});
        entry->click();
        QDialog *dialog = openDialog("color-picker");
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QString("Цвет «Магазин цветов»"));
        auto *swatch = dialog->findChild<QToolButton *>("color-picker.swatch.#16A34A");
        QVERIFY(swatch);
        // Choosing a swatch is enough to send the colour; no further button is pressed.
        swatch->click();
        QVERIFY(spinUntil([&] { return bench.service.requestsTo("PUT", "/api/me/colors/p%3Ap1").size() == 1; }));
        // The expected object stands in parentheses, because the commas inside its braces would
        // otherwise split the macro's arguments.
        QCOMPARE(
            QJsonDocument::fromJson(bench.service.requestsTo("PUT", "/api/me/colors/p%3Ap1").first().body).object(),
            (QJsonObject{{"color", "#16A34A"}}));
        QVERIFY(spinUntil([&] { return bench.gets("/api/standups/calendar") == loads + 1; }));
        // Closing the dialog without a choice sends nothing and does not reload.
        entry = calendar->findChild<QPushButton *>("calendar.color");
        // The entry was looked up again just before this, since a pointer from before the reload
        // may no longer be valid.
        entry->click();
        QVERIFY(answerDialog("color-picker", "color-picker.close"));
        QVERIFY(spinUntil([&] { return !openDialog("color-picker", 0); }));
        // A reload started by mistake would still be in the queue; this pass lets it run so that
        // the count below can catch it.
        QCoreApplication::processEvents();
        QCOMPARE(bench.gets("/api/standups/calendar"), loads + 1);
    }

    // A reload keeps each shown item's widget: a press begun before it
    // still clicks after it, and changed data is set on the same widget.
    void keptAcrossReload_data()
    {
        QTest::addColumn<QString>("view");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<QString>("name");
        // An empty view name means staying in the starting view: the month when not compact, the
        // list when compact.
        QTest::newRow("month chip") << "" << false << "calendar.chip";
        QTest::newRow("week chip") << "calendar.view.week" << false << "calendar.chip";
        QTest::newRow("week mark") << "calendar.view.week" << true << "calendar.item";
        QTest::newRow("list row") << "" << true << "calendar.row";
    }
    void keptAcrossReload()
    {
        QFETCH(QString, view);
        QFETCH(bool, compact);
        QFETCH(QString, name);
        StandupsBench bench;
        // 5 March is in every view tried here: in March, in the week of 2 to 8 March and in the
        // list that starts on 4 March.
        bench.standups->calendar = QJsonObject{{"items", QJsonArray{task("kept", "2026-03-05")}}};
        StandupCalendar *calendar = show(bench, "team-demo", compact);
        QVERIFY(settled([&] { return calendar->state()->items().size() == 1; }));
        if (!view.isEmpty()) {
            calendar->findChild<QAbstractButton *>(view)->click();
            QVERIFY(settled([&] { return bench.gets("/api/standups/calendar") == 2; }));
        }
        const QList<QWidget *> shown = visibleNamed(calendar, name);
        QCOMPARE(shown.size(), 1);
        // The pointer turns null if the widget is deleted, so a replaced widget fails a check
        // below instead of crashing the test.
        QPointer<QWidget> item = shown.first();
        const QPoint at(5, 5);
        // Only the press is sent now. A click needs its release on the same widget, which follows
        // after both reloads.
        QTest::mousePress(item, Qt::LeftButton, {}, at);
        // The first title equals the one already shown, so that pass reloads unchanged data; the
        // second changes it, so the same widget has to take new text.
        for (const QString &title : {QString("Задача kept"), QString("Задача kept (изм.)")}) {
            QJsonObject changed = task("kept", "2026-03-05");
            changed["title"] = title;
            bench.standups->calendar = QJsonObject{{"items", QJsonArray{changed}}};
            const int loads = bench.gets("/api/standups/calendar");
            calendar->reload();
            QVERIFY(settled([&] { return bench.gets("/api/standups/calendar") == loads + 1; }));
            // In the first pass the title matches from the start, which is why the request count
            // is waited for before it. value(0) gives a default item instead of failing when the
            // list is empty.
            QVERIFY(settled([&] { return calendar->state()->items().value(0).title() == title; }));
            // Deletions put off with deleteLater are carried out now; otherwise a discarded widget
            // would still look alive to the check below.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY2(item, "replaced by a reload");
            // Comparing the whole list also rules out a second copy shown beside the kept widget.
            QCOMPARE(visibleNamed(calendar, name), QList<QWidget *>{item.data()});
            QVERIFY(item->toolTip().startsWith(title));
        }
        // This ends the press begun before the two reloads; the task page opens only if the widget
        // still knows it was pressed.
        QTest::mouseRelease(item, Qt::LeftButton, {}, at);
        QVERIFY(spinUntil([&] { return qobject_cast<TeamTaskScreen *>(bench.top()) != nullptr; }));
    }

    // A day with items opens its dialog; a chosen task opens its page and
    // the calendar reloads once that closes.
    void dayDialog()
    {
        StandupsBench bench;
        StandupCalendar *calendar = show(bench, QString(), false);
        QVERIFY(settled([&] { return calendar->state()->items().size() == 2; }));
        QWidget *emptyCell = calendar->findChild<QWidget *>("calendar.cell.2026-03-11");
        QTest::mouseClick(emptyCell, Qt::LeftButton, {}, QPoint(5, 5));
        // A day without items opens nothing, which shows that the dialog further down comes from
        // the day's items and not from just any click.
        QVERIFY(!openDialog("standup-day", 0));
        QWidget *cell = calendar->findChild<QWidget *>("calendar.cell.2026-03-04");
        QTest::mouseClick(cell, Qt::LeftButton, {}, QPoint(5, 5));
        QDialog *day = openDialog("standup-day");
        QVERIFY(day);
        QCOMPARE(day->windowTitle(), QString("Среда, 4 марта"));
        QWidget *row = day->findChild<QWidget *>("calendar.row");
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(spinUntil([&] { return qobject_cast<TeamTaskScreen *>(bench.top()) != nullptr; }));
        // Counted only once the task page is open, so the one further load can be put down to its
        // closing.
        const int loads = bench.gets("/api/standups/calendar");
        qobject_cast<StandupPage *>(bench.top())->close();
        QVERIFY(spinUntil([&] { return bench.gets("/api/standups/calendar") == loads + 1; }));
    }

    // The dialog's buttons follow the status and the conference server.
    void meetingDialog_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QJsonValue>("sfu");
        QTest::addColumn<bool>("copy");
        QTest::addColumn<int>("join"); // -1 absent, 0 disabled, 1 enabled
        // With a conference server a scheduled meeting can already be joined, not only a live one.
        QTest::newRow("scheduled") << "scheduled" << QJsonValue(true) << true << 1;
        // QJsonValue() is a JSON null, so the field is sent with null in it. It must disable the
        // join just as false does in the next row.
        QTest::newRow("live without sfu") << "live" << QJsonValue() << true << 0;
        QTest::newRow("live sfu false") << "live" << QJsonValue(false) << true << 0;
        // An ended meeting offers neither button, even though the conference server is there.
        QTest::newRow("ended") << "ended" << QJsonValue(true) << false << -1;
    }
    void meetingDialog()
    {
        QFETCH(QString, status);
        QFETCH(QJsonValue, sfu);
        QFETCH(bool, copy);
        QFETCH(int, join);
        StandupsBench bench;
        // The members' ids are strings while the attended id is the number 7, so the dialog has to
        // match them across types to mark "Анна" and leave "Иван" unmarked.
        QJsonObject meeting{
            {"title", "Планёрка"},
            {"status", status},
            {"scheduled_at", "2026-03-05T07:00:00Z"},
            {"duration_min", 45},
            {"team", QJsonObject{{"name", "Команда"}}},
            {"workgroup", "Группа"},
            {"members",
             QJsonArray{QJsonObject{{"id", "7"}, {"name", "Анна"}}, QJsonObject{{"id", "8"}, {"name", "Иван"}}}},
            {"attended", QJsonArray{QJsonObject{{"id", 7}}}},
            {"previous",
             QJsonObject{
                 {"id", "m-past"}, {"title", "Прошлая"}, {"at", "2026-02-26T07:00:00Z"}, {"summary_md", "Итоги"}}}};
        if (!sfu.isUndefined())
            meeting.insert("sfu", sfu);
        bench.standups->meetings.insert("m-x", meeting);
        auto *page = new QWidget;
        bench.navigator.push(page);
        // The returned task is kept while the dialog is open and is awaited only after the click
        // that ends it.
        auto showing = showStandupMeetingDialog(page, "m-x");
        QDialog *dialog = openDialog("standup-meeting");
        QVERIFY(dialog);
        // 07:00 UTC is 10:00 at UTC+3, and 45 minutes later is 10:45.
        QCOMPARE(dialog->findChild<QLabel *>("standup-meeting.time")->text(),
                 QString("Четверг, 5 марта, 10:00–10:45 · 45 мин"));
        QCOMPARE(dialog->findChild<QLabel *>("standup-meeting.status")->text(), StandupTexts::meetingStatus(status));
        QCOMPARE(dialog->findChildren<QLabel *>("standup-meeting.member.attended").size(), 1);
        QCOMPARE(dialog->findChild<QLabel *>("standup-meeting.member.attended")->text(), QString("Анна"));
        QCOMPARE(dialog->findChild<QPushButton *>("standup-meeting.copy-link") != nullptr, copy);
        auto *joinButton = dialog->findChild<QPushButton *>("standup-meeting.join");
        // A missing button gives -1; otherwise the enabled flag becomes 0 or 1, matching the codes
        // of the data rows.
        QCOMPARE(joinButton ? int(joinButton->isEnabled()) : -1, join);
        QCOMPARE(dialog->findChild<QLabel *>("standup-meeting.previous")->text(),
                 QString("Прошлая · Четверг, 26 февраля"));
        QTest::mouseClick(dialog->findChild<QLabel *>("standup-meeting.previous"), Qt::LeftButton, {}, QPoint(3, 3));
        awaitTask(std::move(showing));
        QVERIFY(spinUntil([&] { return qobject_cast<StandupMeetingScreen *>(bench.top()) != nullptr; }));
        // The page opened must load the previous meeting by its own id, not m-x, the one whose
        // dialog was shown.
        QVERIFY(spinUntil([&] { return bench.service.requestsTo("GET", "/api/standups/m-past").size() == 1; }));
    }

    void meetingTimes()
    {
        // There is no bench here, so the zone is set by hand; without it the expected 10:00 would
        // depend on the machine's zone.
        TimeZoneScope zone("Europe/Moscow");
        const auto meeting = [](const QJsonObject &json) { return StandupMeeting::fromJson(json); };
        // Once a meeting has run, the range comes from its real start and end, here 52 minutes,
        // while the figure after the dot is still the planned 30.
        QCOMPARE(StandupMeetingDialog::timeLine(meeting({{"status", "ended"},
                                                         {"started_at", "2026-03-05T07:00:00Z"},
                                                         {"ended_at", "2026-03-05T07:52:00Z"},
                                                         {"duration_min", 30}})),
                 QString("Четверг, 5 марта, 10:00–10:52 · 30 мин"));
        // With no start time there is nothing to print, so the line is empty and not half filled.
        QCOMPARE(StandupMeetingDialog::timeLine(meeting({{"status", "scheduled"}})), QString());
        // Minutes past any sense end the meeting a year on, not past the clock's range.
        QCOMPARE(StandupMeetingDialog::timeLine(meeting(
                     {{"status", "scheduled"}, {"scheduled_at", "2026-03-05T07:00:00Z"}, {"duration_min", 1e18}})),
                 QString("Четверг, 5 марта, 10:00–10:00 · 1e+18 мин"));
        // The numeric id 7 matches the string "7", and the stray "x", which is not an object, is
        // passed over.
        QVERIFY(StandupMeetingDialog::attended(meeting({{"attended", QJsonArray{QJsonObject{{"id", 7}}, "x"}}}), "7"));
        QVERIFY(!StandupMeetingDialog::attended(meeting({{"attended", QJsonArray{QJsonObject{{"id", 7}}}}}), "8"));
    }

    // A calendar closed while its meeting loads shows no dialog.
    void closedDuringLoad()
    {
        StandupsBench bench;
        // The delay runs on the bench's clock, so the answer is held back until the test advances
        // that clock by 1000 ms.
        bench.standups->delays["/api/standups/m-next"] = {1000};
        auto *page = new QWidget;
        bench.navigator.push(page);
        auto showing = showStandupMeetingDialog(page, "m-next");
        // The page may go only after the request is out; popped earlier, it would not test an
        // answer that arrives too late.
        QVERIFY(spinUntil([&] { return bench.service.requestsTo("GET", "/api/standups/m-next").size() == 1; }));
        bench.navigator.pop();
        // The page is really destroyed here, so the answer released next finds no parent for a
        // dialog.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        bench.clock.advance(std::chrono::milliseconds(1000));
        // The task must still run to its end after its page has gone, and only then does a missing
        // dialog prove anything.
        awaitTask(std::move(showing));
        QVERIFY(!openDialog("standup-meeting", 0));
    }
};

// The Q_OBJECT class stands in a .cpp, so moc's output is included after it; without that the
// class's meta-object, through which Qt Test finds the slots, would not link.
QTEST_MAIN(TstStandupCalendar)
#include "tst_standup_calendar.moc"
