// The tasks board with 2,000 tasks (100 epics of 20, ten times the demo's
// data) read from the loopback stand-in, in a window of 1000x700:
// - the first screen: from the stand-in's answer until the board is laid
//   out and drawn (target 100 ms);
// - an update of one task: the board read again with one task's title
//   changed, from the answer until it is drawn (99th percentile of 20,
//   target 16 ms);
// - scrolling end to end, 300 px a frame, each frame laid out and drawn
//   (99th percentile, target 16 ms);
// - the memory the board took, per 1,000 tasks.
// Floor: the same answers fetched with QNetworkAccessManager, parsed with
// QJsonDocument into a QStringListModel under a plain QListView (an epic's
// line, then its tasks' lines; an update sets the one changed row), the
// same steps.
#include "bench_loopback.h"
#include "bench_probe.h"
#include "bench_report.h"
#include "bench_scroll.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/tasks/tasks_screen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStringListModel>

#include <cstdio>

namespace {

// 100 epics of 20 make the 2,000 tasks that the report labels spell out as text, so a change to
// either constant has to be carried into those labels too.
constexpr int kEpics = 100;
constexpr int kTasks = 20;
// Equal to kTasks, so updates 1 to 20 edit each task of the first epic once: the 20th wraps round
// to task 0.
constexpr int kUpdates = 20;
constexpr int kStep = 300;

// Version 0 has no edit. A higher version marks one title in the first epic, at task version %
// kTasks: 3 edits T0-3 and 20 edits T0-0. Titles are built afresh per call, so an earlier
// version's edit is absent from the next one.
QJsonObject board(int version)
{
    QJsonArray epics;
    for (int e = 0; e < kEpics; ++e) {
        QJsonArray tasks;
        for (int t = 0; t < kTasks; ++t) {
            QString title = QStringLiteral("Задача %1.%2: форма, проверка ввода и тексты ошибок").arg(e).arg(t);
            if (version > 0 && e == 0 && t == version % kTasks)
                title += QStringLiteral(" — правка %1").arg(version);
            tasks.append(QJsonObject{{"id", QStringLiteral("T%1-%2").arg(e).arg(t)},
                                     {"title", title},
                                     {"status",
                                      t % 3 == 0       ? "done"
                                          : t % 3 == 1 ? "inprogress"
                                                       : "todo"},
                                     {"available", t % 2 == 0}});
        }
        // The 7 done matches the statuses above: t % 3 == 0 holds for 0, 3, 6, 9, 12, 15 and 18.
        // It is written by hand and has to follow a change of kTasks.
        epics.append(QJsonObject{{"id", QStringLiteral("E%1").arg(e)},
                                 {"title", QStringLiteral("Эпик %1").arg(e)},
                                 {"status", e % 2 ? "inprogress" : "todo"},
                                 {"tasks_done", 7},
                                 {"tasks_total", kTasks},
                                 {"tasks", tasks}});
    }
    // The totals agree with the epics: 7 * 100 = 700 done of 2,000 tasks is the 35 percent in
    // "progress", also written by hand.
    return QJsonObject{{"totals",
                        QJsonObject{{"epics_done", 0},
                                    {"epics", kEpics},
                                    {"tasks_done", 7 * kEpics},
                                    {"tasks", kEpics * kTasks},
                                    {"progress", 35}}},
                       {"epics", epics}};
}

// One set of results for the screen and one for the plain list. Times are in milliseconds and
// perThousand is in megabytes; frames is only printed.
struct Figures
{
    double first = 0;
    double update = 0;
    double scroll = 0;
    double perThousand = 0;
    int frames = 0;
};

// Gives an empty string while there is no board, no epic or too few tasks, so a wait polling it
// just goes on instead of reading out of range.
QString firstTitle(const std::optional<TasksBoard> &b, int task)
{
    if (!b || b->epics.isEmpty() || b->epics.first().tasks.size() <= task)
        return {};
    return b->epics.first().tasks.at(task).title;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before QApplication, which picks its platform plugin when constructed. A
    // platform already set in the environment is kept.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TestResets::resetAll();
    TempSettings settings;

    StandInService service;
    if (!service.start())
        return 1;
    RequestPath::setEndpointOverride(RequestPath::Endpoint{service.url().toString(), "token-1", "device-1"});
    service.answer("GET", "/api/projects/p1/releases", 200,
                   QJsonObject{{"items", QJsonArray{}}, {"candidates", QJsonArray{}}});
    // The handler below reads this by reference at each request, so setting it before a load
    // decides which board comes back.
    int version = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 answeredAt = 0;
    service.handle("GET", "/api/projects/p1/epics", [&](const RecordedRequest &) {
        const StandInAnswer answer = StandInAnswer::json(200, board(version));
        // Stamped after the answer is built, so making the JSON for 2,000 tasks stays out of the
        // figures.
        answeredAt = clock.nsecsElapsed();
        return answer;
    });
    // Counts from the latest answer, in milliseconds: 5,000,000 ns gives 5.0.
    const auto since = [&] { return double(clock.nsecsElapsed() - answeredAt) / 1e6; };
    const int taskCount = kEpics * kTasks;

    Figures screen;
    {
        const double base = bench::memoryMb();
        Project project;
        project.id = "p1";
        auto *tasks = new TasksScreen(project, true);
        tasks->resize(1000, 700);
        tasks->show();
        if (!spinUntil([&] { return tasks->board().has_value(); }, 60000))
            return 1;
        // Lets pending layout events run first; repaint() then draws at once rather than queueing
        // a paint, so the time read next includes the drawing.
        QApplication::processEvents();
        tasks->viewport()->repaint();
        screen.first = since();
        // The divisor is 2 here: growth of 10 MB is reported as 5 MB per 1,000 tasks.
        screen.perThousand = (bench::memoryMb() - base) / (taskCount / 1000.0);
        std::vector<double> updates;
        for (int k = 1; k <= kUpdates; ++k) {
            version = k;
            tasks->projectCall("load", {});
            // The board already has a value from the previous read, so the wait is for this
            // round's own edit text in the task that board() changed.
            if (!spinUntil(
                    [&] { return firstTitle(tasks->board(), k % kTasks).contains(QStringLiteral("правка %1").arg(k)); },
                    20000))
                return 1;
            QApplication::processEvents();
            tasks->viewport()->repaint();
            updates.push_back(since());
        }
        screen.update = bench::percentile(updates, 99);
        const std::vector<double> frames = bench::scrollFrames(tasks, kStep);
        screen.scroll = bench::percentile(frames, 99);
        screen.frames = int(frames.size());
        delete tasks;
    }

    Figures plain;
    {
        const double base = bench::memoryMb();
        QNetworkAccessManager net;
        QListView view;
        // Makes the scroll bar count pixels, the unit of kStep, instead of rows.
        view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        auto *model = new QStringListModel(&view);
        view.setModel(model);
        view.resize(1000, 700);
        view.show();
        QApplication::processEvents();
        // Flattens the board to 21 rows an epic, its title and then its tasks, 2,100 in all. Task
        // t of the first epic lands on row 1 + t.
        const auto fetch = [&] {
            const QJsonArray epics
                = bench::getJson(net, service.url().toString() + QStringLiteral("/api/projects/p1/epics"))
                      .value("epics")
                      .toArray();
            QStringList lines;
            for (const QJsonValue &e : epics) {
                lines << e.toObject().value("title").toString();
                for (const QJsonValue &t : e.toObject().value("tasks").toArray())
                    lines << t.toObject().value("title").toString() + QStringLiteral(" · ")
                            + t.toObject().value("status").toString();
            }
            return lines;
        };
        // The screen's updates left this at 20; both sides have to start from the unedited board.
        version = 0;
        model->setStringList(fetch());
        QApplication::processEvents();
        view.viewport()->repaint();
        plain.first = since();
        plain.perThousand = (bench::memoryMb() - base) / (taskCount / 1000.0);
        std::vector<double> updates;
        for (int k = 1; k <= kUpdates; ++k) {
            version = k;
            const QStringList lines = fetch();
            // The 1 skips the first epic's title row: k = 3 gives row 4, and k = 20 gives row 1.
            const int row = 1 + k % kTasks;
            model->setData(model->index(row), lines.at(row));
            QApplication::processEvents();
            view.viewport()->repaint();
            updates.push_back(since());
        }
        plain.update = bench::percentile(updates, 99);
        const std::vector<double> frames = bench::scrollFrames(&view, kStep);
        plain.scroll = bench::percentile(frames, 99);
        plain.frames = int(frames.size());
    }

    std::printf("%d epics of %d tasks; scrolled in %d frames of %d px (the plain list: %d)\n", kEpics, kTasks,
                screen.frames, kStep, plain.frames);
    std::fflush(stdout);
    bool met
        = bench::report({"tasks board 2,000: first screen after the answer", screen.first, plain.first, "ms", 100});
    // The call stands before && met so that it still runs, and prints its figure, after an earlier
    // target was missed.
    met = bench::report({"tasks board 2,000: one task updated, p99", screen.update, plain.update, "ms", 16}) && met;
    met = bench::report({"tasks board 2,000: scroll frames p99", screen.scroll, plain.scroll, "ms", 16}) && met;
    // The result is dropped: memory has no target and does not affect the exit code.
    bench::report({"tasks board 2,000: memory per 1,000 tasks", screen.perThousand, plain.perThousand, "MB", 0});
    RequestPath::setEndpointOverride(std::nullopt);
    return met ? 0 : 1;
}
