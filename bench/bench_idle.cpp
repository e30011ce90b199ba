// Idle cost: Nolva Helper signed in against the demo stand-in with ten
// project tabs open (each tab's screen built once), left alone for a
// while, beside a plain Qt Widgets window of ten tabs of labels idling for
// the same time in the same process. Prints the processor time each used
// as a share of one core, and the fastest timer that kept firing (timer
// events per receiver, an application-wide event filter).
//   bench_idle [seconds]   (60 by default)
#include "app_entry.h"
#include "bench_report.h"
#include "core/bench_reveal.h"
#include "core/open_projects.h"
#include "models/project.h"
#include "services/api/transfers.h"
#include "support/await.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "tools/demo_service.h"
#include "ui/root/root_navigator.h"
#include "ui/root/root_window.h"
#include "ui/shell/login_screen.h"
#include "ui/shell/project_tabs_view.h"
#include "ui/shell/projects_screen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTimer>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Counts timer events per receiver and timer while it is installed.
class TimerCount : public QObject
{
public:
    struct Entry
    {
        QString what;
        int count = 0;
    };
    QHash<QPair<const QObject *, int>, Entry> timers;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Timer) {
            Entry &e = timers[{watched, static_cast<QTimerEvent *>(event)->timerId()}];
            if (e.count++ == 0) {
                e.what = QString::fromLatin1(watched->metaObject()->className());
                if (auto *timer = qobject_cast<QTimer *>(watched))
                    e.what += QStringLiteral(" every %1 ms").arg(timer->interval());
                if (!watched->objectName().isEmpty())
                    e.what += QLatin1Char(' ') + watched->objectName();
                if (QObject *p = watched->parent())
                    e.what += QStringLiteral(" in ") + QString::fromLatin1(p->metaObject()->className())
                        + (p->objectName().isEmpty() ? QString() : QLatin1Char(' ') + p->objectName());
            }
        }
        return false;
    }
};

struct Idle
{
    double coreShare = 0; // processor time over wall time, in per cent of one core
    double fastestMs = 0; // the shortest mean interval of a timer that fired at least three times, else the whole time
    QList<TimerCount::Entry> busiest;
};

// Lets the event loop run alone for `seconds`.
Idle idleFor(int seconds)
{
    TimerCount count;
    qApp->installEventFilter(&count);
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = cpuSeconds();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu = cpuSeconds() - cpu0;
    const double ms = double(wall.elapsed());
    qApp->removeEventFilter(&count);
    Idle idle;
    idle.coreShare = 100.0 * cpu * 1000.0 / ms;
    QList<TimerCount::Entry> entries = count.timers.values();
    std::sort(entries.begin(), entries.end(),
              [](const TimerCount::Entry &a, const TimerCount::Entry &b) { return a.count > b.count; });
    idle.fastestMs = !entries.isEmpty() && entries.first().count >= 3 ? ms / entries.first().count : ms;
    idle.busiest = entries.mid(0, 5);
    return idle;
}

bool quiet()
{
    int calm = 0;
    return spinUntil(
        [&calm] {
            bool running = false;
            for (QNetworkReply *reply : ApiTransport::network().findChildren<QNetworkReply *>())
                running = running || reply->isRunning();
            calm = running ? 0 : calm + 1;
            return calm >= 5;
        },
        60000);
}

Idle floorIdle(int seconds)
{
    QWidget window;
    window.resize(1400, 900);
    auto *layout = new QVBoxLayout(&window);
    auto *tabs = new QTabWidget;
    layout->addWidget(tabs);
    for (int i = 1; i <= 10; ++i) {
        auto *page = new QWidget;
        auto *column = new QVBoxLayout(page);
        for (int j = 0; j < 20; ++j)
            column->addWidget(new QLabel(QStringLiteral("Склад %1 — строка %2").arg(i).arg(j)));
        column->addWidget(new QPushButton(QStringLiteral("Открыть")));
        tabs->addTab(page, QStringLiteral("Проект %1").arg(i));
    }
    window.show();
    QCoreApplication::processEvents();
    return idleFor(seconds);
}

void printBusiest(const char *who, const Idle &idle, int seconds)
{
    for (const TimerCount::Entry &e : idle.busiest)
        std::printf("  %s: %d timer events in %d s: %s\n", who, e.count, seconds, qPrintable(e.what));
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const int seconds = argc > 1 ? std::max(5, atoi(argv[1])) : 60;

    const Idle floor = floorIdle(seconds);

    AppEntry::installAreas();
    StandInService service;
    DemoService::install(service, 8);
    if (!service.start()) {
        std::fprintf(stderr, "the stand-in did not start\n");
        return 1;
    }
    TempSettings settings({{"server_url", "http://127.0.0.1:9"}});
    OpenProjects::resetForTests();
    RootWindow root(false);
    root.resize(1400, 900);
    root.show();
    auto *login = qobject_cast<LoginScreen *>(root.navigator()->top());
    if (!login) {
        std::fprintf(stderr, "no sign-in screen\n");
        return 1;
    }
    if (!BenchReveal::instance()->visible())
        awaitTask(BenchReveal::instance()->toggle());
    QPushButton *bench = nullptr;
    spinUntil([&] { return (bench = login->findChild<QPushButton *>("login.backend.bench")); });
    bench->click();
    login->findChild<QLineEdit *>("login.bench_url")->setText(service.url().toString());
    login->findChild<QLineEdit *>("login.email")->setText("demo@nolva.local");
    login->findChild<QLineEdit *>("login.password")->setText("demo");
    login->findChild<QPushButton *>("login.submit")->click();
    if (!spinUntil([&] { return qobject_cast<ProjectTabsView *>(root.navigator()->top()); }, 30000)) {
        std::fprintf(stderr, "not signed in\n");
        return 1;
    }
    auto *tabs = qobject_cast<ProjectTabsView *>(root.navigator()->top());
    ProjectsScreen *list = tabs->projectsScreen();
    spinUntil([&] { return list->model()->rowCount() == 10; }, 30000);
    // Each project opens in its tab and is shown once, so its screen is built.
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        const Project project = list->model()->index(row, 0).data(ProjectsModel::ProjectRole).value<Project>();
        OpenProjects::instance()->open(project);
        spinUntil(
            [&] { return tabs->projectPage(project.id) && tabs->currentContent() == tabs->projectPage(project.id); },
            10000);
        quiet();
    }
    const int open = int(OpenProjects::instance()->projects().size());
    // What the screens start on their own settles first.
    quiet();
    const Idle helper = idleFor(seconds);

    std::printf("%d project tabs open, %d s idle each\n", open, seconds);
    printBusiest("floor", floor, seconds);
    printBusiest("helper", helper, seconds);
    bool met = bench::report({"idle processor time, 10 tabs", helper.coreShare, floor.coreShare, "% core", 1.0});
    met = bench::report({"fastest repeating timer, 10 tabs", helper.fastestMs, floor.fastestMs, "ms", 1000.0, true})
        && met;
    return met ? 0 : 2;
}
