// Stand-ups: one transcript poll merging 5,000 lines into 5,000, keyed and
// sorted, beside a plain std::sort of the same lines from the same run;
// and the calendar's month view with 500 items laid out offscreen, beside
// Qt laying out a plain grid of the same cells and labels.
#include "bench_report.h"
#include "core/clock.h"
#include "core/test_resets.h"
#include "services/standups/calendar_data.h"
#include "services/standups/transcript.h"
#include "support/test_settings.h"
#include "ui/standups/standup_calendar.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QJsonArray>
#include <QLabel>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A line depends only on its number, so two calls with overlapping ranges give equal lines for the
// shared ids. The multiplication scatters the times over 0 to 1999.9 s, out of id order: 1 gives
// 791.9, 3 gives 375.7. 7919 shares no factor with 20000, so times do not repeat within 20,000
// consecutive ids.
QList<QJsonObject> lines(int from, int count)
{
    QList<QJsonObject> out;
    out.reserve(count);
    for (int i = from; i < from + count; ++i)
        out << QJsonObject{{"id", i},
                           {"track_id", QString("t%1").arg(i % 7)},
                           {"at_s", (i * 7919) % 20000 / 10.0},
                           {"speaker", "Анна"},
                           {"text", QString("Фраза номер %1 о задачах команды").arg(i)}};
    return out;
}

// Returns the fastest run in milliseconds. Whatever `work` does is timed, including the
// destruction of its locals, so set-up that should not count has to stay outside it.
double bestOf(int runs, const std::function<void()> &work)
{
    double best = 1e18;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        work();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    // Comes first because the meetings below are built in local time and converted to UTC; the
    // zone decides which instants they get.
    pinLocalTimeZone();
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    bool met = true;

    // Half of the received lines are new, half replace stored ones.
    const QList<QJsonObject> stored = lines(0, 5000);
    const QList<QJsonObject> received = lines(2500, 5000);
    // The transcript holds the earlier poll's lines; one poll merges the
    // received ones. Best of 15: a poll is short, and the machine's other
    // work shows in a few runs.
    double merge = 1e18;
    // Does not use bestOf, which would also time the filling with stored lines. Each run needs a
    // fresh transcript: in a reused one the received lines would already be there.
    for (int r = 0; r < 15; ++r) {
        Transcript::Lines current;
        current.merge(stored, 0);
        QElapsedTimer t;
        t.start();
        current.merge(received, 0);
        merge = std::min(merge, t.nsecsElapsed() / 1e6);
    }
    const double plain = bestOf(15, [&] {
        // Nothing is dropped as a duplicate: all 10,000 lines are sorted, though ids 2500 to 4999
        // occur twice. Joining the lists is timed as well.
        QList<QJsonObject> all = stored + received;
        std::sort(all.begin(), all.end(), [](const QJsonObject &a, const QJsonObject &b) {
            return a.value("at_s").toDouble() < b.value("at_s").toDouble();
        });
    });
    met &= bench::report({"transcript merge 5000+5000", merge, plain, "ms", 5});

    TempSettings settings;
    QJsonArray items;
    const QDate today = Clock::instance()->now().date();
    const QDate first(today.year(), today.month(), 1);
    for (int i = 0; i < 500; ++i) {
        // Every month has at least 28 days, so no item leaves the current month. 500 items make 18
        // on each of the first 24 days and 17 on the other four.
        const QDate day = first.addDays(i % 28);
        // As 28 is even, a day gets one kind only: the 1st holds meetings, the 2nd tasks, and so
        // on.
        if (i % 2)
            items.append(QJsonObject{{"id", QString("t%1").arg(i)},
                                     {"kind", "task"},
                                     {"title", QString("Задача %1").arg(i)},
                                     {"due_date", day.toString(Qt::ISODate)},
                                     {"color", "#16A34A"}});
        else
            items.append(QJsonObject{{"id", QString("m%1").arg(i)},
                                     {"kind", "meeting"},
                                     {"title", QString("Встреча %1").arg(i)},
                                     {"start", QDateTime(day, QTime(9 + i % 8, 0)).toUTC().toString(Qt::ISODate)},
                                     {"color", "#2563EB"},
                                     {"status", "scheduled"}});
    }
    // Converted ahead of time, so the plain grid's figure does not include reading JSON, while the
    // calendar is handed the JSON answer itself.
    QList<CalItem> calItems;
    for (const QJsonValue &v : items)
        calItems << CalItem(v.toObject());
    const QJsonObject answer{{"items", items}};

    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *calendar = new StandupCalendar(QString(), false);
    column->addWidget(calendar);
    window.resize(1100, 900);
    window.show();
    // The window is shown and its first events handled before timing starts, so the month figure
    // covers applying an answer to an open window.
    QApplication::processEvents();
    const double month = bestOf(5, [&] {
        calendar->state()->apply(answer);
        // Forces the layout now instead of waiting for a posted request; processEvents then
        // delivers what is queued, painting included.
        window.layout()->activate();
        QApplication::processEvents();
    });

    // Every run builds, shows and destroys a whole window inside the timed work, grouping the
    // items by day as well.
    const double grid = bestOf(5, [&] {
        QWidget plainWindow;
        auto *layout = new QGridLayout(&plainWindow);
        const QHash<QString, QList<CalItem>> days = Calendar::byDay(calItems);
        const QList<QDate> cells = Calendar::grid(today);
        // Six weeks of seven days: cell 9 lands in row 1, column 2. Calendar::grid must give at
        // least 42 dates, as at() does not accept an index past the end.
        for (int i = 0; i < 42; ++i) {
            auto *cell = new QFrame;
            auto *cellColumn = new QVBoxLayout(cell);
            cellColumn->addWidget(new QLabel(QString::number(cells.at(i).day())));
            const QList<CalItem> dayItems = days.value(cells.at(i).toString(Qt::ISODate));
            // At most three titles a cell, so a day of 18 items shows 3 and a day without items
            // none. The explicit type is needed because 3 is an int and size() a qsizetype.
            for (int k = 0; k < std::min<qsizetype>(3, dayItems.size()); ++k)
                cellColumn->addWidget(new QLabel(dayItems.at(k).title()));
            layout->addWidget(cell, i / 7, i % 7);
        }
        plainWindow.resize(1100, 900);
        plainWindow.show();
        plainWindow.layout()->activate();
        QApplication::processEvents();
    });
    met &= bench::report({"month view, 500 items", month, grid, "ms", 50});
    return met ? 0 : 1;
}
