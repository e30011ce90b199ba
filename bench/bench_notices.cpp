// Posts into a full notice history (300 entries) while the notices page
// (420 x 900) and the toasts are shown offscreen, as in the running
// program: each post records the entry, counts it, raises a toast, saves
// counters and history and repaints both views. Prints the median, 99th
// percentile and maximum per post beside the floor (QJsonDocument encoding
// the same 300 entries, what every save has to do at least) and the
// ratio, and the time until the settings file holds the final history.
//   bench_notices [posts]
#include "bench_probe.h"
#include "bench_report.h"
#include "services/notices/notices.h"
#include "support/manual_clock.h"
#include "support/test_settings.h"
#include "ui/notices/notice_overlay.h"
#include "ui/notices/notices_screen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// The time this thread waited to run while it could (scheduler statistics),
// in milliseconds; 0 where the system keeps none.
double runQueueMs()
{
    QFile f(QStringLiteral("/proc/thread-self/schedstat"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().simplified().split(' ');
    return fields.size() >= 2 ? fields.at(1).toDouble() / 1e6 : 0;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const int posts = argc > 1 ? QByteArray(argv[1]).toInt() : 1000;

    ManualClock clock;
    TempSettings settings;
    Notices *notices = Notices::instance();
    const NoticeKind kinds[]
        = {NoticeKind::chat, NoticeKind::coding, NoticeKind::tasks, NoticeKind::infraErrors, NoticeKind::wizard};
    for (int i = 0; i < Notices::historyLimit; ++i) {
        clock.advance(std::chrono::seconds(1));
        notices->post(QStringLiteral("p%1").arg(i % 7), QStringLiteral("Магазин цветов"), kinds[i % 5],
                      QStringLiteral("Агент спрашивает, как назвать раздел %1").arg(i),
                      QStringLiteral("Подробности события: сборка заблокирована, агенту нужен ответ по разделу "
                                     "оплаты и доставки."));
    }
    QWidget window;
    window.resize(1280, 900);
    auto *overlay = new NoticeOverlay(&window);
    overlay->setGeometry(window.rect());
    auto *screen = new NoticesScreen(&window);
    screen->setGeometry(860, 0, 420, 900);
    window.show();
    QApplication::processEvents();

    const auto postOne = [&](int i) {
        clock.advance(std::chrono::seconds(1));
        notices->post(QStringLiteral("p%1").arg(i % 7), QStringLiteral("Магазин цветов"), kinds[i % 5],
                      QStringLiteral("Новое событие %1").arg(i), QStringLiteral("Подробности события %1").arg(i),
                      i % 9 == 0);
        screen->repaint();
        overlay->repaint();
        QApplication::processEvents();
    };
    // Back to back: the window's thread never waits between posts.
    std::vector<double> costs;
    std::vector<double> cpu;
    std::vector<double> waited;
    costs.reserve(size_t(posts));
    QElapsedTimer timer;
    for (int i = 0; i < posts; ++i) {
        const double cpuBefore = bench::threadCpuMs();
        const double queuedBefore = runQueueMs();
        timer.restart();
        postOne(i);
        costs.push_back(double(timer.nsecsElapsed()) / 1e6);
        cpu.push_back(bench::threadCpuMs() - cpuBefore);
        waited.push_back(runQueueMs() - queuedBefore);
    }
    // As posts come to a program: each on an idle event loop, 20 ms apart.
    std::vector<double> paced;
    for (int i = posts; i < posts + posts / 2; ++i) {
        QEventLoop idle;
        QTimer::singleShot(20, &idle, &QEventLoop::quit);
        idle.exec();
        timer.restart();
        postOne(i);
        paced.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    // The floor: encoding the same history as one JSON document.
    std::vector<double> floors;
    for (int i = 0; i < 200; ++i) {
        timer.restart();
        QJsonArray history;
        for (const NoticeEntry &e : notices->history())
            history.append(e.toJson());
        const QByteArray bytes = QJsonDocument(history).toJson(QJsonDocument::Compact);
        floors.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (bytes.isEmpty())
            return 1;
    }

    QElapsedTimer drain;
    drain.start();
    while (settings->writing())
        waitForEvents(5);
    const double drainMs = double(drain.nsecsElapsed()) / 1e6;
    QFile file(settings.filePath());
    const bool final = file.open(QIODevice::ReadOnly)
        && file.readAll().contains(QStringLiteral("Новое событие %1").arg(posts + posts / 2 - 1).toUtf8());

    const double median = percentile(costs, 0.5);
    const double floorMedian = percentile(floors, 0.5);
    std::printf("posts: %d into a history of %lld entries\n", posts, qlonglong(notices->history().size()));
    std::printf("per post: median %.3f ms, p99 %.3f ms, max %.3f ms (target p99 <= 5 ms)\n", median,
                percentile(costs, 0.99), percentile(costs, 1.0));
    std::printf("  the window thread's processor time a post: median %.3f ms, p99 %.3f ms; waiting for a "
                "processor: p99 %.3f ms, max %.3f ms\n",
                percentile(cpu, 0.5), percentile(cpu, 0.99), percentile(waited, 0.99), percentile(waited, 1.0));
    std::printf("posts 20 ms apart, each on an idle event loop: median %.3f ms, p99 %.3f ms\n", percentile(paced, 0.5),
                percentile(paced, 0.99));
    std::printf("floor (QJsonDocument, same entries): median %.3f ms; ratio %.1f\n", floorMedian,
                floorMedian > 0 ? median / floorMedian : 0.0);
    std::printf("settings file final after %.1f ms (target <= 500 ms): %s\n", drainMs, final ? "yes" : "NO");
    bench::report({"notices, per post p99", percentile(costs, 0.99), floorMedian, "ms", 5});
    bench::report({"notices, per post p99, 20 ms apart", percentile(paced, 0.99), floorMedian, "ms", 0});
    // A file that never holds the last post misses however fast it was.
    bench::report({"notices, settings file final", final ? drainMs : 1e9, 0, "ms", 500});
    return 0;
}
