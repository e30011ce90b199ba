// The teams list, a team's board and the task editor over the stand-in:
// reached from the projects screen, laid out by width, controls by role,
// what each action sends, and reloads when opened pages close.
#include "core/async.h"
#include "services/standups/standup_state.h"
#include "services/standups/standup_texts.h"
#include "support/await.h"
#include "support/screenshot.h"
#include "support/type_text.h"
#include "ui/common/snack_bar.h"
#include "ui/ports/standups_views.h"
#include "ui/shell/projects_screen.h"
#include "ui/standups/kelra_ask_screen.h"
#include "ui/standups/meeting_screen.h"
#include "ui/standups/standup_calendar.h"
#include "ui/standups/standups_screen.h"
#include "ui/standups/team_board_screen.h"
#include "ui/standups/team_task_screen.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QToolButton>
#include <QtTest>

// The stand-up screens' test bench: the service stand-in with the demo
// stand-ups, settings pointing at it (signed in as "u-demo"), a fixed
// clock, the root navigator with a base page, the area installed, and the
// browser and clipboard recorded.
#include "support/standups_bench.h"

namespace {

// Returns the first descendant with this name and type, or null when there is none. Names repeat
// from row to row, so for a list of tasks or meetings this is the first row's widget.
template<typename W = QWidget>
W *child(QWidget *parent, const QString &name)
{
    return parent->findChild<W *>(name);
}

// Asks whether any widget of this name would be visible when parent is. Controls that a role or
// status rules out may exist but stay hidden, so finding one is not proof that the user sees it.
bool shown(QWidget *parent, const QString &name)
{
    for (QWidget *w : parent->findChildren<QWidget *>(name))
        if (w->isVisibleTo(parent))
            return true;
    return false;
}

// Gathers the visible labels' texts in object tree order, without sorting by position. Tests that
// compare the whole list therefore also check the order in which the rows were built.
QStringList texts(QWidget *parent, const QString &name)
{
    QStringList out;
    for (QLabel *l : parent->findChildren<QLabel *>(name))
        if (l->isVisibleTo(parent))
            out << l->text();
    return out;
}

// Widgets added to a shown page appear on the next turn of the loop.
bool settled(const std::function<bool()> &condition)
{
    // The outcome is stored before the extra turns, so a timeout is still reported as false. The
    // second turn handles what the first one queued, such as layout after a show.
    const bool ok = spinUntil(condition);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return ok;
}

// A body that is not a JSON object comes out as an empty object, so a malformed request fails on
// the fields a test compares and does not crash it.
QJsonObject bodyOf(const RecordedRequest &r)
{
    return QJsonDocument::fromJson(r.body).object();
}

// Makes a meeting that was scheduled but has no start. For id "p0" the title is "Встреча p0"; at
// is a UTC time in ISO form.
QJsonObject meetingRecord(const QString &id, const QString &status, const QString &at)
{
    return QJsonObject{{"id", id},
                       {"title", "Встреча " + id},
                       {"status", status},
                       {"scheduled_at", at},
                       {"started_at", QJsonValue::Null}};
}

} // namespace

// Every test works on a new bench whose clock stands on 2026-03-04, three hours ahead of UTC. The
// expected dates and times below, such as 16:00 for 13:00Z, rest on both, so a change to the
// bench's day or zone breaks them.
class TstStandupsScreens : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Runs before every test function and again before every data row, so rows of one table start
    // from the same state.
    void init() { TestResets::resetAll(); }

    // "Планёрка" of the projects screen opens the teams list; a team card
    // opens its board, and closing the board reloads the list.
    void reachedFromProjects()
    {
        StandupsBench bench;
        // An empty project list is enough: the button to the teams must work without projects, and
        // the callback for choosing one can do nothing.
        bench.service.answer("GET", "/api/projects", 200, QJsonObject{{"items", QJsonArray{}}});
        auto *projects = new ProjectsScreen([](const Project &) {});
        bench.navigator.push(projects);
        auto *button = child<QPushButton>(projects, "projects.standups");
        // click() on a disabled button is silently ignored, so the state is checked first to make
        // a failure point at the button and not at the page that did not open.
        QVERIFY(button && button->isEnabled());
        button->click();
        auto *list = qobject_cast<StandupsScreen *>(bench.top());
        QVERIFY(list);
        QVERIFY(spinUntil([&] { return !texts(list, "standups.team.line").isEmpty(); }));
        QCOMPARE(texts(list, "standups.team.line").first(),
                 QString("Следующая: чт, 05.03 10:00 · открытых задач: 2 · черновиков: 1"));
        // The page loads its calendar besides the teams. The count of team list loads is taken
        // once that request is in, so the first load is not mistaken for the reload after the
        // board closes.
        QVERIFY(spinUntil([&] { return bench.gets("/api/standups/calendar") >= 1; }));
        const int loads = bench.gets("/api/standups");
        QTest::mouseClick(child(list, "standups.team.team-demo"), Qt::LeftButton, {}, QPoint(20, 20));
        auto *board = qobject_cast<TeamBoardScreen *>(bench.top());
        QVERIFY(board);
        QVERIFY(spinUntil([&] { return board->state()->board().has_value(); }));
        QCOMPARE(board->title(), QString("Планёрка · Команда магазина"));
        child<QToolButton>(board, "standup-team.back")->click();
        QVERIFY(spinUntil([&] { return bench.gets("/api/standups") == loads + 1; }));
        // The same list object must be on top again, reloaded in place and not pushed a second
        // time.
        QCOMPARE(bench.top(), list);
    }

    void noTeams()
    {
        StandupsBench bench;
        // No teams is a normal answer with its own text, and the calendar is hidden with it. A
        // failed request, tried below on the same page, must lead to the error text instead.
        bench.standups->teams = {};
        auto *list = new StandupsScreen;
        bench.navigator.push(list);
        QVERIFY(spinUntil([&] { return shown(list, "standups.empty"); }));
        QCOMPARE(
            child<QLabel>(list, "standups.empty")->text(),
            QString("Вы не участник ни одной команды. Команды собирает администратор во вкладке «Команда» на сайте."));
        QVERIFY(!list->calendar()->isVisibleTo(list));
        bench.standups->failing.insert("/api/standups");
        // load() is started by hand and not awaited here; the wait below watches the page, which
        // is what the user would see.
        detach(list->state()->load(), list, "load");
        QVERIFY(spinUntil([&] { return shown(list, "standups.error"); }));
    }

    void layouts_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        // The limit itself counts as wide: 1100 gives two columns side by side, and one pixel less
        // gives the narrow layout.
        QTest::newRow("1100") << 1100 << true;
        QTest::newRow("1099") << 1099 << false;
    }
    void layouts()
    {
        QFETCH(int, width);
        QFETCH(bool, wide);
        StandupsBench bench;
        bench.navigator.resize(width, 800);
        auto *list = new StandupsScreen;
        bench.navigator.push(list);
        QVERIFY(spinUntil([&] { return list->state()->teams().has_value(); }));
        // The layout is chosen from the width the columns really got, and that arrives with a
        // later layout pass. Checking wide() before it would read the answer for an older size.
        QVERIFY(spinUntil([&] { return list->columns()->width() == width; }));
        QCOMPARE(list->columns()->wide(), wide);
        auto *board = new TeamBoardScreen("team-demo");
        bench.navigator.push(board);
        QVERIFY(spinUntil([&] { return board->state()->board().has_value(); }));
        QVERIFY(spinUntil([&] { return board->columns()->width() == width; }));
        QCOMPARE(board->columns()->wide(), wide);
        // Crossing the width moves the cards without rebuilding them.
        QWidget *calendar = board->calendar();
        // Each row crosses the limit in its own direction: the wide case shrinks from 1100 to 900
        // and the narrow one grows from 1099 to 1300.
        bench.navigator.resize(wide ? 900 : 1300, 800);
        QVERIFY(spinUntil([&] { return board->columns()->wide() != wide; }));
        // The same calendar object must survive the move, since a rebuilt one would lose its
        // loaded items and chosen month.
        QCOMPARE(board->calendar(), calendar);
    }

    // An administrator schedules, cancels and gives tasks; a member sees
    // none of that and no controls on other people's tasks.
    void roles_data()
    {
        QTest::addColumn<bool>("admin");
        QTest::newRow("administrator") << true;
        QTest::newRow("member") << false;
    }
    void roles()
    {
        QFETCH(bool, admin);
        StandupsBench bench;
        QJsonObject board = bench.standups->boards.value("team-demo");
        // This replaces the whole team object, so the name is given again next to the role.
        // Removing "next" makes the board show its line for no planned meeting, whose wording
        // depends on the role; the meetings list is untouched and still offers something to
        // cancel.
        board.insert("team", QJsonObject{{"name", "Команда магазина"}, {"admin", admin}});
        board.remove("next");
        bench.standups->boards.insert("team-demo", board);
        auto *screen = new TeamBoardScreen("team-demo");
        bench.navigator.push(screen);
        QVERIFY(settled([&] { return screen->state()->board().has_value(); }));
        QCOMPARE(child<QLabel>(screen, "standup-team.next.none")->text(),
                 admin ? QString("Планёрка не назначена — назначьте её в «Расписании» ниже.")
                       : QString("Планёрка не назначена."));
        QCOMPARE(shown(screen, "standup-team.schedule.form"), admin);
        QCOMPARE(shown(screen, "standup-team.meeting.cancel"), admin);
        QCOMPARE(shown(screen, "standup-team.task.assignee"), admin);
        // The draft is Анна's: only an administrator acts on it.
        QCOMPARE(shown(screen, "standup-team.task.confirm"), admin);
        // The open task is the user's own: its box is enabled for both.
        QVERIFY(child<QCheckBox>(screen, "standup-team.task.done")->isEnabled());
        // Done tasks of others: reopen only for an administrator.
        QCOMPARE(shown(screen, "standup-team.task.reopen"), admin);
        QVERIFY(shown(screen, "standup-team.task.done-row"));
        QVERIFY(!shown(screen, "standup-team.no-sfu"));
        QVERIFY(child<QPushButton>(screen, "standup-team.meet-now")->isEnabled());

        // A member's task carries no assignee; a whitespace title sends nothing.
        typeText(child<QLineEdit>(screen, "standup-team.task.title"), "   ");
        child<QPushButton>(screen, "standup-team.task.add")->click();
        child<QLineEdit>(screen, "standup-team.task.title")->setText(" Отчёт ");
        // The assignee box exists for a member too, only hidden, and the test sets it in both
        // rows. The member's request must still go out without assignee_id, so the role decides
        // and not the box's value.
        auto *assignee = child<QComboBox>(screen, "standup-team.task.assignee");
        assignee->setCurrentIndex(assignee->findData("u-anna"));
        child<QPushButton>(screen, "standup-team.task.add")->click();
        QVERIFY(spinUntil([&] { return bench.service.requestsTo("POST", "/api/teams/team-demo/tasks").size() == 1; }));
        const QJsonObject body = bodyOf(bench.service.requestsTo("POST", "/api/teams/team-demo/tasks").first());
        QCOMPARE(body.value("title").toString(), QString("Отчёт"));
        QCOMPARE(body.contains("assignee_id"), admin);
        // The field empties once the task has been added, ready for the next one.
        QVERIFY(spinUntil([&] { return child<QLineEdit>(screen, "standup-team.task.title")->text().isEmpty(); }));
    }

    void withoutSfu()
    {
        StandupsBench bench;
        QJsonObject board = bench.standups->boards.value("team-demo");
        board.remove("sfu");
        bench.standups->boards.insert("team-demo", board);
        // The board's answer is held for 2000 ms of the bench's clock, which leaves time to look
        // at the page before any data is there.
        bench.standups->delays["/api/teams/team-demo/standup"] = {2000};
        auto *screen = new TeamBoardScreen("team-demo");
        bench.navigator.push(screen);
        QVERIFY(!child<QPushButton>(screen, "standup-team.meet-now")->isEnabled());
        // The request must have reached the service before the clock moves. A step taken earlier
        // would pass before the delay had begun, and the answer would stay held.
        QVERIFY(spinUntil([&] { return bench.gets("/api/teams/team-demo/standup") == 1; }));
        bench.clock.advance(std::chrono::milliseconds(2000));
        QVERIFY(settled([&] { return screen->state()->board().has_value(); }));
        // The button was off while the board was unknown and must stay off now that the board is
        // known to lack "sfu". Joining is off as well, and a note tells the user why.
        QVERIFY(!child<QPushButton>(screen, "standup-team.meet-now")->isEnabled());
        QVERIFY(!child<QPushButton>(screen, "standup-team.join")->isEnabled());
        QVERIFY(shown(screen, "standup-team.no-sfu"));
    }

    // Six past meetings are all listed; of seven the six newest with a
    // button naming seven. Of 13 done tasks the 12 latest.
    void pastAndDone_data()
    {
        QTest::addColumn<int>("past");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("button");
        QTest::newRow("six") << 6 << 6 << false;
        QTest::newRow("seven") << 7 << 6 << true;
    }
    void pastAndDone()
    {
        QFETCH(int, past);
        QFETCH(int, rows);
        QFETCH(bool, button);
        StandupsBench bench;
        QJsonObject board = bench.standups->boards.value("team-demo");
        QJsonArray meetings;
        // The meetings run from p0 on 10 February to p6 on 16 February, oldest first. With seven
        // of them the cut to six must drop p0, the oldest, although it leads the list.
        for (int i = 0; i < past; ++i)
            meetings.append(meetingRecord(QString("p%1").arg(i), "ended", QString("2026-02-%1T07:00:00Z").arg(10 + i)));
        board.insert("meetings", meetings);
        QJsonArray tasks;
        // Days are padded to two digits, so task 0 is done on 2026-03-01 and task 12 on
        // 2026-03-13. They too are sent oldest first, which means the order on the page has to
        // come from done_at.
        for (int i = 0; i < 13; ++i)
            tasks.append(QJsonObject{{"id", QString("d%1").arg(i)},
                                     {"title", QString("Задача %1").arg(i)},
                                     {"status", "done"},
                                     {"assignee", "Анна"},
                                     {"done_at", QString("2026-03-%1T10:00:00Z").arg(1 + i, 2, 10, QChar('0'))}});
        board.insert("tasks", tasks);
        bench.standups->boards.insert("team-demo", board);
        auto *screen = new TeamBoardScreen("team-demo");
        bench.navigator.push(screen);
        QVERIFY(settled([&] { return screen->state()->board().has_value(); }));
        // Counts by the ids made above, so other meeting rows or widgets on the page can't change
        // the result.
        const auto pastRows = [&] {
            int n = 0;
            for (int i = 0; i < past; ++i)
                n += shown(screen, QString("standup-team.meeting.p%1").arg(i)) ? 1 : 0;
            return n;
        };
        QCOMPARE(pastRows(), rows);
        QCOMPARE(shown(screen, "standup-team.meeting.p0"), !button);
        QCOMPARE(shown(screen, "standup-team.past.all"), button);
        if (button) {
            // The fixed 7 is right because only the row with seven meetings has the button. It
            // names the full count, not the one meeting still hidden.
            QCOMPARE(child<QPushButton>(screen, "standup-team.past.all")->text(), QString("Показать все (7)"));
            child<QPushButton>(screen, "standup-team.past.all")->click();
            QVERIFY(spinUntil([&] { return pastRows() == past; }));
            QVERIFY(!shown(screen, "standup-team.past.all"));
        }
        const QStringList done = texts(screen, "standup-team.task.done-row");
        // Thirteen done tasks leave twelve lines: the newest, task 12, leads and task 0 falls off
        // the end. Unlike past meetings, no button is checked here.
        QCOMPARE(done.size(), 12);
        QCOMPARE(done.first(), QString("✓ Анна: Задача 12"));
        QVERIFY(!done.contains("✓ Анна: Задача 0"));
    }

    // "просрочено" for a task due yesterday, not for one due today.
    void overdueLines()
    {
        StandupsBench bench;
        QJsonObject board = bench.standups->boards.value("team-demo");
        // Neither task has a due_at, so the lines show a day without a time. The bench's today is
        // 4 March: 3 March is overdue, while a task due on the day itself still has until its end.
        board.insert(
            "tasks",
            QJsonArray{QJsonObject{{"id", "a"}, {"title", "Вчера"}, {"status", "open"}, {"due_date", "2026-03-03"}},
                       QJsonObject{{"id", "b"}, {"title", "Сегодня"}, {"status", "open"}, {"due_date", "2026-03-04"}}});
        bench.standups->boards.insert("team-demo", board);
        auto *screen = new TeamBoardScreen("team-demo");
        bench.navigator.push(screen);
        QVERIFY(settled([&] { return screen->state()->board().has_value(); }));
        QCOMPARE(texts(screen, "standup-team.task.line"), (QStringList{"к 03.03 · просрочено", "к 04.03"}));
    }

    // A due time the service moved shows after a reload, on a draft and on
    // an open task alike, though the due day stayed.
    void dueTimeFollows()
    {
        StandupsBench bench;
        // Builds the same two tasks with only due_at free to change. A page that compared just the
        // due day would see no difference and keep the old time.
        const auto tasks = [](const QString &dueAt) {
            return QJsonArray{QJsonObject{{"id", "d"},
                                          {"title", "Черновик"},
                                          {"status", "draft"},
                                          {"due_date", "2026-03-05"},
                                          {"due_at", dueAt}},
                              QJsonObject{{"id", "o"},
                                          {"title", "Открытая"},
                                          {"status", "open"},
                                          {"due_date", "2026-03-05"},
                                          {"due_at", dueAt}}};
        };
        QJsonObject board = bench.standups->boards.value("team-demo");
        board.insert("tasks", tasks("2026-03-05T13:00:00Z"));
        bench.standups->boards.insert("team-demo", board);
        auto *screen = new TeamBoardScreen("team-demo");
        bench.navigator.push(screen);
        QVERIFY(settled([&] { return screen->state()->board().has_value(); }));
        // 13:00Z is shown as 16:00 and, after the change below, 15:30Z as 18:30. The draft and the
        // open task have separate lines, so both are read.
        QCOMPARE(texts(screen, "standup-team.draft.line"), QStringList{"к 05.03 16:00"});
        QCOMPARE(texts(screen, "standup-team.task.line"), QStringList{"к 05.03 16:00"});
        board.insert("tasks", tasks("2026-03-05T15:30:00Z"));
        bench.standups->boards.insert("team-demo", board);
        const int boards = bench.gets("/api/teams/team-demo/standup");
        child<QToolButton>(screen, "standup-team.refresh")->click();
        QVERIFY(spinUntil([&] { return bench.gets("/api/teams/team-demo/standup") == boards + 1; }));
        // The wait is on the text and not only on the request count, because the request is
        // recorded before its answer has reached the page.
        QVERIFY(settled([&] { return texts(screen, "standup-team.task.line") == QStringList{"к 05.03 18:30"}; }));
        QCOMPARE(texts(screen, "standup-team.draft.line"), QStringList{"к 05.03 18:30"});
    }

    // The day and time pickers make the start; it travels in UTC. The
    // title typed survives a reload that arrives meanwhile.
    void scheduling()
    {
        StandupsBench bench;
        auto *screen = new TeamBoardScreen("team-demo");
        bench.navigator.push(screen);
        QVERIFY(settled([&] { return screen->state()->board().has_value(); }));
        auto *schedule = child<QPushButton>(screen, "standup-team.schedule");
        // Without a start the button is off. It comes on only after both pickers have been
        // confirmed.
        QVERIFY(!schedule->isEnabled());
        typeText(child<QLineEdit>(screen, "standup-team.schedule.title"), "Ретро");
        const int boards = bench.gets("/api/teams/team-demo/standup");
        child<QToolButton>(screen, "standup-team.refresh")->click();
        QVERIFY(spinUntil([&] { return bench.gets("/api/teams/team-demo/standup") == boards + 1; }));
        QCOMPARE(child<QLineEdit>(screen, "standup-team.schedule.title")->text(), QString("Ретро"));

        child<QPushButton>(screen, "standup-team.schedule.pick-time")->click();
        QDialog *day = openDialog("date-picker");
        QVERIFY(day);
        // The range runs from 365 days before the bench's today to 730 days after it. From
        // 2026-03-04 that gives 2025-03-04 and, as 2028 has a 29 February, 2028-03-03 and not the
        // 4th.
        QCOMPARE(child<QCalendarWidget>(day, "date-picker.calendar")->minimumDate(), QDate(2025, 3, 4));
        QCOMPARE(child<QCalendarWidget>(day, "date-picker.calendar")->maximumDate(), QDate(2028, 3, 3));
        child<QCalendarWidget>(day, "date-picker.calendar")->setSelectedDate(QDate(2026, 3, 10));
        child<QPushButton>(day, "date-picker.confirm")->click();
        QDialog *time = openDialog("time-picker");
        QVERIFY(time);
        child<QTimeEdit>(time, "time-picker.time")->setTime(QTime(9, 15));
        // Cancelling the time leaves the start unset.
        child<QPushButton>(time, "time-picker.no")->click();
        // The zero asks about this moment without waiting for a dialog to appear. Once the picker
        // is gone, the day already confirmed must not count as a start by itself.
        QVERIFY(spinUntil([&] { return !openDialog("time-picker", 0); }));
        QVERIFY(!screen->meetingStart());
        // The second run starts again from the day, since nothing was kept from the cancelled one.
        child<QPushButton>(screen, "standup-team.schedule.pick-time")->click();
        day = openDialog("date-picker");
        child<QCalendarWidget>(day, "date-picker.calendar")->setSelectedDate(QDate(2026, 3, 10));
        child<QPushButton>(day, "date-picker.confirm")->click();
        time = openDialog("time-picker");
        child<QTimeEdit>(time, "time-picker.time")->setTime(QTime(9, 15));
        child<QPushButton>(time, "time-picker.confirm")->click();
        QVERIFY(spinUntil([&] { return schedule->isEnabled(); }));
        // Index 2 is the 45 minute entry, as the request below shows.
        child<QComboBox>(screen, "standup-team.schedule.duration")->setCurrentIndex(2);
        schedule->click();
        QVERIFY(
            spinUntil([&] { return bench.service.requestsTo("POST", "/api/teams/team-demo/standups").size() == 1; }));
        const QJsonObject body = bodyOf(bench.service.requestsTo("POST", "/api/teams/team-demo/standups").first());
        // 09:15 on the page becomes 06:15 in UTC. The whole body is compared, so an extra field
        // would fail too, and weekly is true here without the test having touched it.
        QCOMPARE(body,
                 (QJsonObject{{"title", "Ретро"},
                              {"scheduled_at", "2026-03-10T06:15:00.000Z"},
                              {"duration_min", 45},
                              {"weekly", true}}));
        QVERIFY(spinUntil([&] { return child<QLineEdit>(screen, "standup-team.schedule.title")->text().isEmpty(); }));
        // After a successful request the title and the start are cleared, so a second click can't
        // schedule the same meeting twice. The duration stays at 45 for the next one.
        QVERIFY(!screen->meetingStart());
        QVERIFY(spinUntil([&] { return shown(screen, "standup-team.meeting.m-s1"); }));
        QCOMPARE(child<QComboBox>(screen, "standup-team.schedule.duration")->currentData().toInt(), 45);
    }

    // "Нет" sends nothing; "Отменить" cancels and reloads.
    void cancelDialog()
    {
        StandupsBench bench;
        auto *screen = new TeamBoardScreen("team-demo");
        bench.navigator.push(screen);
        // The cancel control belongs to a loaded meeting row, so the test waits for it and not
        // just for the page.
        QVERIFY(spinUntil([&] { return shown(screen, "standup-team.meeting.cancel"); }));
        child<QToolButton>(screen, "standup-team.meeting.cancel")->click();
        QVERIFY(answerDialog("standup-cancel", "standup-cancel.no"));
        QVERIFY(spinUntil([&] { return !openDialog("standup-cancel", 0); }));
        // This is checked after the dialog has closed, when an answer of "no" would already have
        // sent its request.
        QVERIFY(bench.service.requestsTo("DELETE", "/api/standups/m-next").isEmpty());
        child<QToolButton>(screen, "standup-team.meeting.cancel")->click();
        // The board reloads under the open dialog; the dialog stays and still works.
        QDialog *dialog = openDialog("standup-cancel");
        QVERIFY(dialog);
        const int boards = bench.gets("/api/teams/team-demo/standup");
        screen->load();
        QVERIFY(spinUntil([&] { return bench.gets("/api/teams/team-demo/standup") == boards + 1; }));
        QCoreApplication::processEvents();
        QCOMPARE(openDialog("standup-cancel", 0), dialog);
        QVERIFY(answerDialog("standup-cancel", "standup-cancel.confirm"));
        QVERIFY(spinUntil([&] { return bench.service.requestsTo("DELETE", "/api/standups/m-next").size() == 1; }));
        // The row leaves after the board has been read again, so its absence shows the reload as
        // well as the accepted request.
        QVERIFY(spinUntil([&] { return !shown(screen, "standup-team.meeting.m-next"); }));
    }

    // Meet now opens the meeting's page, which opens the meeting in the
    // browser; no meeting id is said so.
    void meetNow()
    {
        StandupsBench bench;
        auto *list = new StandupsScreen;
        bench.navigator.push(list);
        QVERIFY(spinUntil([&] { return shown(list, "standups.meet-now"); }));
        child<QPushButton>(list, "standups.meet-now")->click();
        QVERIFY(spinUntil([&] { return qobject_cast<StandupMeetingScreen *>(bench.top()) != nullptr; }));
        // Exactly one address is opened. It is built from the service's address and the id in the
        // answer, m-now, and the snack bar then tells the user to look in the browser.
        QVERIFY(spinUntil([&] { return bench.opened.urls.size() == 1; }));
        QCOMPARE(bench.opened.urls.first().toString(), bench.service.url().toString() + "/app/standup/m/m-now");
        QCOMPARE(SnackBar::lastMessage(), QString("Встреча открыта в браузере"));
        const int loads = bench.gets("/api/standups");
        child<QToolButton>(bench.top(), "meeting.back")->click();
        QVERIFY(spinUntil([&] { return bench.gets("/api/standups") == loads + 1; }));

        // The second attempt runs on the same list page, which must be usable again after the
        // first.
        bench.standups->nowId.clear();
        child<QPushButton>(list, "standups.meet-now")->click();
        QVERIFY(spinUntil([&] { return SnackBar::lastMessage() == QString("Платформа не создала встречу"); }));
        // A failed attempt reloads the list as well, which makes two loads above the count taken
        // earlier: one for the return from the meeting's page and one for this.
        QVERIFY(spinUntil([&] { return bench.gets("/api/standups") == loads + 2; }));
        QCOMPARE(bench.top(), list);
        QCOMPARE(bench.opened.urls.size(), 1);
    }

    // The list leaves while "meet now" is on its way: the meeting's page
    // still opens, and its closing reaches nothing of the gone list.
    void meetNowOutlivesTheList()
    {
        StandupsBench bench;
        // The answer is held for one second of the bench's clock, so the list can be closed
        // between the request and its answer.
        bench.service.answer("POST", "/api/teams/team-demo/standups/now",
                             StandInAnswer::json(200, QJsonObject{{"id", "m-now"}}, 1000));
        QPointer<StandupsScreen> list = new StandupsScreen;
        bench.navigator.push(list);
        QVERIFY(spinUntil([&] { return shown(list, "standups.meet-now"); }));
        child<QPushButton>(list, "standups.meet-now")->click();
        // Popping before the request is out would test something else: the action has to be under
        // way when its page goes.
        QVERIFY(spinUntil(
            [&] { return bench.service.requestsTo("POST", "/api/teams/team-demo/standups/now").size() == 1; }));
        bench.navigator.pop();
        // Pages are deleted through deleteLater. This call carries out those deletions at once, so
        // the guarded pointer must already be null on the next line and the rest runs without the
        // list.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!list);
        bench.clock.advance(std::chrono::seconds(1));
        QVERIFY(spinUntil([&] { return qobject_cast<StandupMeetingScreen *>(bench.top()) != nullptr; }));
        const int loads = bench.gets("/api/standups");
        child<QToolButton>(bench.top(), "meeting.back")->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // With the list gone, closing the meeting's page leads straight to the navigator's base
        // page. The count below then shows that no reload was started on the list's behalf.
        QCOMPARE(bench.top()->objectName(), QString("base"));
        QCOMPARE(bench.gets("/api/standups"), loads);
    }

    // The editor's changes: only what differs, as the service expects it.
    void taskChanges_data()
    {
        QTest::addColumn<QJsonObject>("task");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QJsonObject>("changes");
        // A full task with every field the editor compares. Each row changes at most one of them,
        // so anything else in the result would be a field sent without need.
        const QJsonObject timed{{"title", "Отчёт"},
                                {"details", "текст"},
                                {"status", "open"},
                                {"assignee_id", "u-anna"},
                                {"project_id", "p1"},
                                {"due_date", "2026-03-06"},
                                {"due_at", "2026-03-06T13:00:00Z"}};
        QTest::newRow("unchanged") << timed << "" << QJsonObject{};
        // The day goes along with the time although it did not change, because a time is sent only
        // together with its day.
        QTest::newRow("time only") << timed << "time=18:30"
                                   << QJsonObject{{"due_date", "2026-03-06"}, {"due_time", "18:30"}};
        // A cleared time is sent as an empty string, while a cleared assignee or project below is
        // sent as null.
        QTest::newRow("time cleared") << timed << "time=" << QJsonObject{{"due_date", "2026-03-06"}, {"due_time", ""}};
        // A title of spaces only is not sent, yet the form still counts as edited; the check of
        // dirty() at the end of the test covers that.
        QTest::newRow("emptied title") << timed << "title=  " << QJsonObject{};
        QTest::newRow("title trimmed") << timed << "title= Отчёт 2 " << QJsonObject{{"title", "Отчёт 2"}};
        // Details keep their outer spaces, so the same text with spaces around it is a change. The
        // title is trimmed before it is compared and sent.
        QTest::newRow("details untrimmed") << timed << "details= текст " << QJsonObject{{"details", " текст "}};
        QTest::newRow("no assignee") << timed << "assignee=" << QJsonObject{{"assignee_id", QJsonValue::Null}};
        QTest::newRow("no project") << timed << "project=" << QJsonObject{{"project_id", QJsonValue::Null}};
        // An id that arrives as the number 7 must equal the form's text "7". Otherwise an
        // untouched task would look edited and resend its assignee.
        QTest::newRow("numeric ids") << QJsonObject{{"title", "Х"}, {"assignee_id", 7}} << "assignee=7"
                                     << QJsonObject{};
    }
    void taskChanges()
    {
        QFETCH(QJsonObject, task);
        QFETCH(QString, edit);
        QFETCH(QJsonObject, changes);
        StandupsBench bench;
        bench.standups->tasks.insert("x", QJsonObject{{"task", task}, {"can_edit", true}});
        // The state is tested without its page: load it, set one field as the form would, then ask
        // what would be sent.
        TeamTaskState state("x");
        awaitTask(state.load());
        // The form's time is derived from due_at, so 13:00Z fills in 16:00. A task without due_at
        // leaves it empty.
        QCOMPARE(state.dueTime, task.contains("due_at") ? QString("16:00") : QString());
        // The edit is split at its first "=". "time=" thus gives the field "time" with an empty
        // value, and an empty edit matches no field and leaves the form as loaded.
        const QString field = edit.section('=', 0, 0);
        const QString value = edit.section('=', 1);
        if (field == "time")
            state.dueTime = value;
        else if (field == "title")
            state.title = value;
        else if (field == "details")
            state.details = value;
        else if (field == "assignee")
            state.assigneeId = value;
        else if (field == "project")
            state.projectId = value;
        QCOMPARE(state.formChanges(), changes);
        // "assignee=7" is the one edit that puts back the value already there, so it must not mark
        // the form as changed.
        QCOMPARE(state.dirty(), !edit.isEmpty() && edit != "assignee=7");
    }

    // Status buttons by status; busy disables them until the reload ends;
    // a saved change refills the form.
    void taskButtons_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("buttons");
        QTest::newRow("draft") << "draft" << QStringList{"team-task.confirm", "team-task.cancel", "team-task.delete"};
        QTest::newRow("open") << "open" << QStringList{"team-task.done", "team-task.cancel", "team-task.delete"};
        QTest::newRow("done") << "done" << QStringList{"team-task.reopen", "team-task.delete"};
        QTest::newRow("cancelled") << "cancelled" << QStringList{"team-task.reopen", "team-task.delete"};
    }
    void taskButtons()
    {
        QFETCH(QString, status);
        QFETCH(QStringList, buttons);
        StandupsBench bench;
        // The task sits inside the answer, and both are value copies. The changed task has to be
        // put back into the answer, and the answer back into the bench, before the page loads it.
        QJsonObject answer = bench.standups->tasks.value("demo-task");
        QJsonObject task = answer.value("task").toObject();
        task.insert("status", status);
        answer.insert("task", task);
        bench.standups->tasks.insert("demo-task", answer);
        auto *screen = new TeamTaskScreen("demo-task");
        bench.navigator.push(screen);
        QVERIFY(settled([&] { return screen->state()->answer().has_value(); }));
        // The names are tried in one fixed order that matches the expected lists. "team-task.save"
        // is among them though no row expects it, since it must stay hidden while nothing has been
        // edited.
        QStringList visible;
        for (const char *name : {"team-task.save", "team-task.confirm", "team-task.done", "team-task.reopen",
                                 "team-task.cancel", "team-task.delete"})
            if (shown(screen, name))
                visible << name;
        QCOMPARE(visible, buttons);
        QCOMPARE(child<QLabel>(screen, "team-task.status")->text(), StandupTexts::taskStatus(status));
        // Set only after the first load, so that the page opens without delay and it is the
        // click's request that is held.
        bench.standups->delays["/api/team-tasks/demo-task"] = {500};
        // In every row the first button is one that changes the status: confirm, done or reopen.
        // One check of the sent body therefore serves all four rows.
        child<QPushButton>(screen, buttons.first())->click();
        QVERIFY(spinUntil([&] { return screen->state()->busy(); }));
        for (const QString &name : buttons)
            QVERIFY(!child<QPushButton>(screen, name)->isEnabled());
        // The stand-in holds the answer once the request is in.
        QVERIFY(spinUntil([&] { return bench.service.requestsTo("*", "/api/team-tasks/demo-task").size() == 2; }));
        bench.clock.advance(std::chrono::milliseconds(500));
        QVERIFY(spinUntil([&] { return !screen->state()->busy(); }));
        // Delete is offered for each of the four statuses, so it can be checked whatever status
        // the task has now.
        QVERIFY(child<QPushButton>(screen, "team-task.delete")->isEnabled());
        const QJsonObject sent = bodyOf(bench.service.requestsTo("PATCH", "/api/team-tasks/demo-task").first());
        QVERIFY(sent.contains("status"));
    }

    // A task given to someone who left the team; typing shows "Сохранить";
    // deleting closes the page; Kelra's page reloads the task on return.
    void taskEditor()
    {
        StandupsBench bench;
        QJsonObject answer = bench.standups->tasks.value("demo-task");
        QJsonObject task = answer.value("task").toObject();
        // "u-gone" is not among the team's members. The editor must still list this person, or the
        // box would show someone else and saving could reassign the task.
        task.insert("assignee_id", "u-gone");
        task.insert("assignee", "Пётр");
        // 75 seconds into the meeting is shown as 01:15 next to the task's source.
        task.insert("source_at_s", 75);
        task.insert("source_quote", "сделаю к пятнице");
        answer.insert("task", task);
        bench.standups->tasks.insert("demo-task", answer);
        auto *screen = new TeamTaskScreen("demo-task");
        bench.navigator.push(screen);
        QVERIFY(settled([&] { return screen->state()->answer().has_value(); }));
        QCOMPARE(screen->title(), QString("Задача · Команда магазина"));
        auto *assignee = child<QComboBox>(screen, "team-task.assignee");
        QCOMPARE(assignee->itemText(0), QString("Без исполнителя"));
        // The extra entry comes last, after the members, and is the one selected. Its data is
        // still the id, so the form sees no change of assignee.
        QCOMPARE(assignee->itemText(assignee->count() - 1), QString("Пётр · не в команде"));
        QCOMPARE(assignee->currentData().toString(), QString("u-gone"));
        QCOMPARE(child<QLabel>(screen, "team-task.source-at")->text(), QString(" · 01:15"));
        QCOMPARE(child<QLabel>(screen, "team-task.quote")->text(), QString("как сказано: «сделаю к пятнице»"));
        QVERIFY(!shown(screen, "team-task.save"));
        typeText(child<QLineEdit>(screen, "team-task.title"), "!");
        QVERIFY(shown(screen, "team-task.save"));
        // setText does not emit textEdited, the signal that stands for the user's typing, so the
        // test emits it by hand. With the loaded title back in place nothing differs any more, and
        // the save button goes away.
        child<QLineEdit>(screen, "team-task.title")->setText("Созвон с заказчиком");
        emit child<QLineEdit>(screen, "team-task.title")->textEdited("Созвон с заказчиком");
        QVERIFY(!shown(screen, "team-task.save"));
        // The time button is offered once a day is set.
        QVERIFY(shown(screen, "team-task.due-time"));
        child<QPushButton>(screen, "team-task.due-time")->click();
        QDialog *time = openDialog("time-picker");
        QVERIFY(time);
        // The picker opens at the task's present due time. Declining it leaves that time as it
        // was.
        QCOMPARE(child<QTimeEdit>(time, "time-picker.time")->time(), QTime(16, 0));
        child<QPushButton>(time, "time-picker.no")->click();

        // A title typed before asking Kelra stays after her page; a field
        // left alone takes what the service has now.
        typeText(child<QLineEdit>(screen, "team-task.title"), " до пятницы");
        const int loads = bench.gets("/api/team-tasks/demo-task");
        child<QPushButton>(screen, "team-task.ask-kelra")->click();
        auto *ask = qobject_cast<KelraAskScreen *>(bench.top());
        QVERIFY(ask);
        // Both fields change on the service while the other page is open. On return the title must
        // keep what was typed, and only the details may be replaced.
        task.insert("title", "Созвон (переименован)");
        task.insert("details", "Келра дописала повестку");
        answer.insert("task", task);
        bench.standups->tasks.insert("demo-task", answer);
        child<QToolButton>(ask, "kelra-ask.back")->click();
        QVERIFY(spinUntil([&] { return bench.gets("/api/team-tasks/demo-task") == loads + 1; }));
        QVERIFY(spinUntil([&] { return screen->state()->details == "Келра дописала повестку"; }));
        QCOMPARE(child<QLineEdit>(screen, "team-task.title")->text(), QString("Созвон с заказчиком до пятницы"));
        QCOMPARE(child<QPlainTextEdit>(screen, "team-task.details")->toPlainText(), QString("Келра дописала повестку"));
        // The kept title still differs from the newly loaded one, so there is something to save.
        QVERIFY(shown(screen, "team-task.save"));

        // The page is deleted after the service has accepted the request, so it is watched through
        // a guarded pointer. The unsaved title does not hold the page open.
        QPointer<TeamTaskScreen> page(screen);
        child<QPushButton>(screen, "team-task.delete")->click();
        QVERIFY(spinUntil([&] { return page.isNull(); }));
        QCOMPARE(bench.service.requestsTo("DELETE", "/api/team-tasks/demo-task").size(), 1);
    }

    // The link paths of the service's notifications, through the port.
    void links()
    {
        StandupsBench bench;
        StandupsViews *views = Ports::get<StandupsViews>();
        QVERIFY(views);
        // The part after "?" is ignored, and "t/" marks a task. A single name after "/standup/" is
        // a team, and nothing at all is the teams list.
        views->openStandupLink("/standup/t/demo-task?x");
        QVERIFY(qobject_cast<TeamTaskScreen *>(bench.top()));
        views->openStandupLink("/standup/team-demo");
        QVERIFY(qobject_cast<TeamBoardScreen *>(bench.top()));
        views->openStandupLink("/standup");
        QVERIFY(qobject_cast<StandupsScreen *>(bench.top()));
        // Taken after the three pages above were pushed. From here on no link may add a page.
        const int depth = bench.navigator.depth();
        // A meeting link goes to the browser instead of a page of the program. Only the id is
        // used, so "/more" is dropped and "/app" is put in front of the path.
        views->openStandupLink("/standup/m/m-next/more");
        QCOMPARE(bench.opened.urls.size(), 1);
        QCOMPARE(bench.opened.urls.first().path(), QString("/app/standup/m/m-next"));
        // A path of an unknown kind and one with nothing after the slash are both ignored: no page
        // opens and no address is handed to the browser.
        views->openStandupLink("/standup/a/b");
        views->openStandupLink("/standup/");
        QCOMPARE(bench.navigator.depth(), depth);
        QCOMPARE(bench.opened.urls.size(), 1);
    }

    // Pictures of the demo's pages for a look by eye.
    void screenshots()
    {
        StandupsBench bench;
        bench.navigator.resize(1280, 900);
        auto *list = new StandupsScreen;
        bench.navigator.push(list);
        // The calendar loads apart from the teams, so both are awaited; a picture taken after the
        // first alone could show an empty calendar.
        QVERIFY(settled(
            [&] { return list->state()->teams().has_value() && !list->calendar()->state()->items().isEmpty(); }));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        saveScreenshot(bench.navigator.grab().toImage(), "standups-list");
        auto *board = new TeamBoardScreen("team-demo");
        bench.navigator.push(board);
        QVERIFY(settled(
            [&] { return board->state()->board().has_value() && !board->calendar()->state()->items().isEmpty(); }));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        saveScreenshot(bench.navigator.grab().toImage(), "standups-board");
        auto *task = new TeamTaskScreen("demo-task");
        bench.navigator.push(task);
        // Each page waits for its own data before it is captured. The extra turns of the loop then
        // let new widgets be laid out and painted.
        QVERIFY(settled([&] { return task->state()->answer().has_value(); }));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        saveScreenshot(bench.navigator.grab().toImage(), "standups-task");
        auto *meeting = new StandupMeetingScreen("m-past", StandupJoin::None);
        bench.navigator.push(meeting);
        QVERIFY(settled([&] { return meeting->meeting().has_value(); }));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        saveScreenshot(bench.navigator.grab().toImage(), "standups-meeting");
    }

    void readOnlyTask()
    {
        StandupsBench bench;
        QJsonObject answer = bench.standups->tasks.value("demo-task");
        // The right to edit comes with the task's answer, apart from the team role. The role is
        // set to a plain member here as well, so neither gives a reason to show controls.
        answer.insert("can_edit", false);
        answer.insert("team", QJsonObject{{"name", "Команда магазина"}, {"admin", false}});
        bench.standups->tasks.insert("demo-task", answer);
        auto *screen = new TeamTaskScreen("demo-task");
        bench.navigator.push(screen);
        QVERIFY(settled([&] { return screen->state()->answer().has_value(); }));
        QVERIFY(shown(screen, "team-task.read-only"));
        QVERIFY(!shown(screen, "team-task.delete"));
        QVERIFY(!shown(screen, "team-task.title"));
        // The assignee is a plain label here instead of the editor's box. Asking about the task
        // changes nothing in the form, so that button stays on.
        QCOMPARE(child<QLabel>(screen, "team-task.assignee.text")->text(), QString("Демо Пользователь"));
        QVERIFY(child<QPushButton>(screen, "team-task.ask-kelra")->isEnabled());
    }
};

// Runs every private slot above as a test, with the _data slots feeding the rows of the tests they
// are named after. The moc include has to follow the class it describes.
QTEST_MAIN(TstStandupsScreens)
#include "tst_standups_screens.moc"
