// A component that prints 1 KB lines as fast as it can for 10 s, started
// through a run. Prints the longest stall of the event loop (the target is
// below 50 ms), how often the run's listeners were told per second (the
// target is at most 20) and the lines kept at the end (the last 200). The
// floor is the longest stall of the same idle event loop over 2 s before
// the flood, printed with the ratio.
#include "bench_report.h"
#include "services/local_runs/express_run.h"
#include "support/await.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    Project project;
    project.id = QStringLiteral("bench");
    project.slug = QStringLiteral("bench");
    ExpressRun *run = ExpressRun::forVersion(project, QStringLiteral("bench"), dir.path());
    ExpressComponent flood;
    flood.name = QStringLiteral("flood");
    flood.key = QStringLiteral("flood");
    flood.plan = RunPlan(QStringLiteral("command"), QStringLiteral("."));
    flood.plan.run = QStringLiteral("line=$(head -c 1023 /dev/zero | tr '\\0' x); exec timeout 10 yes \"$line\"");

    int notified = 0;
    QObject::connect(run, &ExpressRun::changed, run, [&notified] { ++notified; });
    QElapsedTimer beat;
    qint64 worst = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&beat, &worst] { worst = std::max(worst, beat.restart()); });
    beat.start();
    ticker.start();
    {
        QElapsedTimer idle;
        idle.start();
        while (idle.elapsed() < 2000)
            waitForEvents(20);
    }
    const qint64 floor = worst;
    worst = 0;
    QElapsedTimer wall;
    wall.start();
    awaitTask(run->startOne(flood), 30000);
    const int before = notified;
    while (run->state(QStringLiteral("flood")) != QLatin1String("stopped")
           && run->state(QStringLiteral("flood")) != QLatin1String("failed") && wall.elapsed() < 20000)
        waitForEvents(20);
    const double seconds = wall.elapsed() / 1000.0;
    const int told = notified - before;
    std::printf("flood of 1 KB lines for %.1f s: longest event-loop stall %lld ms (target < 50 ms)\n", seconds,
                static_cast<long long>(worst));
    std::printf("floor: longest stall of the idle event loop over 2 s: %lld ms; ratio %.1f\n",
                static_cast<long long>(floor), double(worst) / double(std::max<qint64>(floor, 1)));
    std::printf("listeners told %d times, %.1f per second (target <= 20)\n", told, told / seconds);
    bench::report({"local run flood: longest stall", double(worst), double(std::max<qint64>(floor, 1)), "ms", 50});
    std::printf("lines kept: %lld, state %s\n", static_cast<long long>(run->log(QStringLiteral("flood")).size()),
                qPrintable(run->state(QStringLiteral("flood"))));
    std::fflush(stdout);
    ExpressRun::resetForTests();
    return worst < 50 && told / seconds <= 20 ? 0 : 1;
}
