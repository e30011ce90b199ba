// The prototype tab with 300 versions in 40 components: switching the
// component and painting the tab, beside its floor: a QListWidget refilled
// with the same component's rows and painted. Target: 100 ms per switch.
#include "bench_report.h"
#include "core/async.h"
#include "core/text_format.h"
#include "services/api/request_path.h"
#include "services/mockups/mockup_service.h"
#include "support/await.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/mockups/mockup_screen.h"
#include "ui/mockups/mockups_area.h"

#include <QApplication>
#include <QStandardPaths>
// Wall time of the measured work itself, not a time of the program.
#include <QElapsedTimer>
#include <QJsonArray>
#include <QListWidget>
#include <QTextStream>

int main(int argc, char **argv)
{
    // Set before QApplication is built, which picks its platform plugin then. A platform named in
    // the environment is kept; unset or empty means offscreen.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTextStream out(stdout);
    TempSettings settings;
    StandInService service;
    service.start();
    RequestPath::setEndpointOverride(RequestPath::Endpoint{service.url().toString(), "token", "device"});
    QJsonArray versions;
    QJsonArray entries;
    for (int c = 0; c < 40; ++c)
        entries.append(QJsonObject{
            {"component", QJsonObject{{"id", QString("c%1").arg(c)}, {"name", QString("Компонент %1").arg(c)}}},
            {"latest", QJsonObject{{"id", QString("v%1-0").arg(c)}, {"status", "draft"}}}});
    // Versions go round the components: i = 299 gives "v19-7" of component c19 with version number
    // 1. As 300 = 7 * 40 + 20, components c0 to c19 get 8 versions and c20 to c39 get 7.
    for (int i = 0; i < 300; ++i)
        versions.append(QJsonObject{{"id", QString("v%1-%2").arg(i % 40).arg(i / 40)},
                                    {"version", 300 - i},
                                    {"title", QString("Версия с длинным названием %1").arg(i)},
                                    {"status", i % 3 ? "draft" : "shared"},
                                    {"screens", 4},
                                    {"open_pins", i % 5},
                                    {"format", "blocks"},
                                    {"component_id", QString("c%1").arg(i % 40)}});
    service.answer("GET", "/api/projects/p1/mockups", 200, QJsonObject{{"items", versions}});
    service.answer("GET", "/api/projects/p1/dev-components/mockups", 200, QJsonObject{{"items", entries}});
    service.answer("GET", "/api/projects/p1/mockups/*", 200,
                   QJsonObject{{"id", "x"}, {"format", "blocks"}, {"document", QJsonObject{}}, {"pins", QJsonArray{}}});
    MockupsArea::install();
    ProjectTabContext context;
    context.project.id = "p1";
    context.project.name = "Магазин";
    std::unique_ptr<QWidget> page(ProjectTabRegistry::createPart(ProjectTabPart::Prototype, context, nullptr));
    page->resize(1300, 900);
    page->show();
    auto *tab = qobject_cast<MockupTabScreen *>(page.get());
    awaitTask(tab->state()->load(), 30000);

    double worst = 0;
    double total = 0;
    const int switches = 40;
    for (int s = 0; s < switches; ++s) {
        QElapsedTimer t;
        t.start();
        // The index starts at c1 and wraps to c0 at s = 39, so each switch picks another component
        // than the one before. The task is not awaited: only what selectComponent does before it
        // returns, plus the grab, falls into the measured time.
        detach(tab->state()->selectComponent(QString("c%1").arg((s + 1) % 40)), tab, "bench switch");
        page->grab();
        const double ms = t.nsecsElapsed() / 1e6;
        worst = std::max(worst, ms);
        total += ms;
        // The time is already taken, so this reload does not count towards the switch.
        awaitTask(tab->state()->load(), 30000);
    }

    QListWidget floorList;
    floorList.resize(300, 900);
    floorList.show();
    double floorTotal = 0;
    for (int s = 0; s < switches; ++s) {
        QElapsedTimer t;
        t.start();
        floorList.clear();
        // The floor goes through all 300 versions to find the 7 or 8 rows of the component, so its
        // time includes that JSON lookup as well as filling and painting the list.
        for (const QJsonValue &v : std::as_const(versions))
            if (v.toObject().value("component_id").toString() == QString("c%1").arg((s + 1) % 40))
                floorList.addItem(v.toObject().value("title").toString());
        floorList.grab();
        floorTotal += t.nsecsElapsed() / 1e6;
    }
    out << QString("300 versions in 40 components: switch and paint %1 ms on average, %2 ms at worst; a QListWidget "
                   "of the rows %3 ms\n")
               .arg(TextFormat::decimal(total / switches, 1), TextFormat::decimal(worst, 1),
                    TextFormat::decimal(floorTotal / switches, 1));
    out.flush();
    // The worst switch is held against the 100 ms, while the floor passed beside it is an average.
    const bool met = bench::report({"prototype tab switch", worst, floorTotal / switches, "ms", 100});
    // The page goes first, while the service and the endpoint its state was loaded from are still
    // set up.
    page.reset();
    MockupService::resetForTests();
    RequestPath::setEndpointOverride(std::nullopt);
    return met ? 0 : 1;
}
