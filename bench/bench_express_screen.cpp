// Figures of the "Экспресс" tab, offscreen at 1280 px: the redraw of a
// record with 300 plan items, 30 components, 5 lanes and 20 pending
// changes (median and 95th percentile of 60 redraws), the parse of a 1 MB
// PLAN.md of 2,000 items and its reuse while the file stays, and the
// scope difference of two 5,000-item plans. Each figure is printed with
// its target, the floor measured in this run (the same work on an empty
// record, and for the open plan tile also a plain list view over a
// standard item model of the same 300 lines; a read of the same file; a
// copy of the two lists) and the ratio.
#include "bench_report.h"
#include "core/app_settings.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/express_build/express_plan.h"
#include "services/express_screens/express_view_state.h"
#include "support/await.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/express/express_plan_tiles.h"
#include "ui/express/express_screen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QListView>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

// Writes three lines for each item and marks every third one done. With padTo above 0 it adds note
// lines after the last item until the UTF-8 size reaches padTo. Such a line is 223 bytes, so the
// result exceeds padTo by at most 222. The size is counted in bytes because Cyrillic letters take
// two each.
QString planText(int items, int version, int padTo = 0)
{
    QString out = QStringLiteral("# План\n\n## Версия %1\n\n").arg(version);
    for (int i = 1; i <= items; ++i)
        out += QStringLiteral("%1. [%2] Экран %1: каталог, корзина и оплата картой с проверкой остатков\n"
                              "   проверка: npm test -- screen%1\n   сценарии: S%1\n")
                   .arg(i)
                   .arg(i % 3 ? QStringLiteral(" ") : QStringLiteral("x"));
    while (padTo > 0 && out.toUtf8().size() < padTo)
        out += QStringLiteral("Примечание: ") + QString(200, QLatin1Char('.')) + QLatin1Char('\n');
    return out;
}

// The record that the local service answers with for project "big". The accepted plan and the plan
// in the build are the same text, so the two hold the same items.
QJsonObject bigRecord()
{
    QJsonArray components;
    for (int i = 0; i < 30; ++i)
        components.append(QJsonObject{{"id", QString::number(i)}, {"name", QStringLiteral("Компонент %1").arg(i)}});
    QJsonArray lanes;
    for (int i = 0; i < 5; ++i)
        lanes.append(QJsonObject{{"id", QStringLiteral("l%1").arg(i)},
                                 {"title", QStringLiteral("дорожка %1").arg(i)},
                                 {"item", QString::number(i + 4)},
                                 {"done", i},
                                 {"total", 20},
                                 {"state", "working"}});
    QJsonArray pending;
    for (int i = 0; i < 20; ++i)
        pending.append(
            QJsonObject{{"turn_id", QStringLiteral("t%1").arg(i)}, {"text", QStringLiteral("Правка %1").arg(i)}});
    return QJsonObject{
        {"readiness", QJsonObject{{"step", "building"}, {"action", "следите за сборкой"}}},
        {"components", components},
        {"original_idea", QStringLiteral("Магазин цветов")},
        {"brief",
         QJsonObject{{"version", 3}, {"content_md", QStringLiteral("# Бриф\n\n") + QString(2000, QLatin1Char('x'))}}},
        {"version",
         QJsonObject{{"number", 1},
                     {"state", "building"},
                     {"pending_changes", pending},
                     {"accepted_plan_md", planText(300, 1)},
                     {"build",
                      QJsonObject{{"done", 100},
                                  {"total", 300},
                                  {"current", "4. Экран 4"},
                                  {"lanes", lanes},
                                  {"plan_md", planText(300, 1)}}}}}};
}

// Both values are in milliseconds.
struct Figures
{
    double median = 0;
    double p95 = 0;
};

// Times whole redraws and sorts them to pick by position. For 60 rounds the median is element 30,
// the upper of the middle two, and the 95th percentile is element 57; for 30 rounds they are
// elements 15 and 28. rounds must be at least 1, as an empty list has no element to pick.
Figures redraws(ExpressScreen &screen, int rounds)
{
    QList<double> ms;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        screen.state()->update();
        // Delivers the events posted by update() inside the timed span. The grab that follows
        // renders the widget at once, so painting is counted too.
        QCoreApplication::processEvents();
        (void)screen.grab();
        ms << t.nsecsElapsed() / 1e6;
    }
    std::sort(ms.begin(), ms.end());
    return {ms.at(ms.size() / 2), ms.at(int(ms.size() * 0.95))};
}

// A floor of 0 prints a ratio of 0 instead of dividing by it. The target has no such guard and
// must not be 0. Note that bench::report takes the floor before the target, unlike this function.
void line(const char *what, double value, double target, double floor)
{
    std::printf("%-44s %9.3f ms  target %7.3f ms  floor %8.3f ms  ratio to floor %.2f  ratio to target %.2f\n", what,
                value, target, floor, floor > 0 ? value / floor : 0.0, value / target);
    bench::report({what, value, floor, "ms", target});
}

} // namespace

int main(int argc, char **argv)
{
    // Must precede QApplication. Any platform set in the environment is overridden, so the figures
    // come from the same platform each time.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TestResets::resetAll();
    StandInService service;
    if (!service.start())
        return 1;
    // The answers are registered before any screen is created, because a screen needs its record
    // before screenFor can return it.
    service.answer("POST", QStringLiteral("/api/projects/*"), 200, QJsonObject{});
    service.answer("GET", QStringLiteral("/api/projects/*/design-briefs"), 200, QJsonObject{{"items", QJsonArray{}}});
    service.answer("GET", QStringLiteral("/api/projects/big/express"), 200, bigRecord());
    service.answer("GET", QStringLiteral("/api/projects/empty/express"), 200,
                   QJsonObject{{"version", QJsonObject{{"number", 1}, {"state", "interview"}}}});
    TempSettings settings(QVariantMap{{"server_url", service.url().toString()}, {"token", "tok"}});
    RequestPath::setEndpointOverride(RequestPath::Endpoint{service.url().toString(), "tok", "device-1"});

    // Returns a shown screen whose record has already arrived, so loading stays out of the redraw
    // figures. The caller deletes it; both screens live until the end of main.
    auto screenFor = [](const QString &id) {
        Project p;
        p.id = id;
        auto *screen = new ExpressScreen(p, {});
        screen->resize(1280, 1000);
        screen->show();
        spinUntil([screen] { return screen->state()->hasRecord(); });
        return screen;
    };
    ExpressScreen *empty = screenFor(QStringLiteral("empty"));
    ExpressScreen *big = screenFor(QStringLiteral("big"));
    big->state()->setStepOpen(3, true); // the plan tile with its 300 items
    big->state()->setStepOpen(5, true);
    // The empty project's screen has the same size and goes through the same steps, so its time is
    // the share of a redraw that does not come from the record's content.
    const Figures floor = redraws(*empty, 60);
    const Figures f = redraws(*big, 60);
    line("redraw median (300 items, 30 comp., 5 lanes)", f.median, 25, floor.median);
    line("redraw p95", f.p95, 50, floor.p95);
    // Opens the tile by changing the state directly, then redraws once untimed, so that the first
    // drawing of the opened tile is not among the 30 rounds.
    big->state()->openTiles.insert(QStringLiteral("express-plan-1"));
    big->state()->update();
    QCoreApplication::processEvents();
    const Figures open = redraws(*big, 30);
    line("redraw median, plan tile open", open.median, 25, floor.median);
    line("redraw p95, plan tile open", open.p95, 50, floor.p95);
    {
        QListView plain;
        QStandardItemModel model;
        // Uses the same plan text as the record, so both lists show the same 300 items. The model
        // takes ownership of the items it is given.
        for (const PlanItem &item : ExpressPlan::parsePlan(planText(300, 1), 1))
            model.appendRow(new QStandardItem(item.number + QStringLiteral(". ") + item.text));
        plain.setModel(&model);
        plain.resize(1280, 1000);
        plain.show();
        QCoreApplication::processEvents();
        QList<double> ms;
        for (int i = 0; i < 30; ++i) {
            QElapsedTimer t;
            t.start();
            // A scroll area paints its content on the viewport, so the update has to be requested
            // there and not on the view itself.
            plain.viewport()->update();
            QCoreApplication::processEvents();
            (void)plain.grab();
            ms << t.nsecsElapsed() / 1e6;
        }
        std::sort(ms.begin(), ms.end());
        const double plainMedian = ms.at(ms.size() / 2);
        // This floor is only printed. The open tile's figures above are reported against the empty
        // screen instead.
        std::printf("%-44s %9.3f ms  (plain list view of the 300 lines); open tile / plain %.2f\n",
                    "floor, plan tile open", plainMedian, plainMedian > 0 ? open.median / plainMedian : 0.0);
    }

    // PLAN.md of 1 MB and 2,000 items.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("PLAN.md"));
    {
        // The inner scope closes the file, which flushes it, before it is opened again for
        // reading.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        // Pads the 2,000 items to at least 1,048,576 bytes. This happens before the timer starts,
        // so the cost of padding is not measured.
        file.write(planText(2000, 1, 1 << 20).toUtf8());
    }
    QElapsedTimer t;
    t.start();
    QFile raw(path);
    if (!raw.open(QIODevice::ReadOnly))
        return 1;
    // Decoding belongs to the floor, because parsing also needs the text and not just the bytes.
    const QString text = QString::fromUtf8(raw.readAll());
    const double readFloor = t.nsecsElapsed() / 1e6;
    t.restart();
    // Taken before both cachedPlan calls. The counter should then rise by exactly one: the first
    // call reads the file and the second reuses the result.
    const int readsBefore = ExpressPlanTiles::planReads();
    const QList<PlanItem> items = ExpressPlanTiles::cachedPlan(path, 1);
    const double parse = t.nsecsElapsed() / 1e6;
    t.restart();
    const QList<PlanItem> again = ExpressPlanTiles::cachedPlan(path, 1);
    const double reuse = t.nsecsElapsed() / 1e6;
    line("PLAN.md 1 MB, 2,000 items parsed", parse, 5, readFloor);
    // Prints "no" when there was a single read and both lists have the same length. "YES"
    // therefore also appears when the lengths differ.
    std::printf("%-44s %d items, re-read while unchanged: %s (%.3f ms)\n", "PLAN.md reuse", int(items.size()),
                ExpressPlanTiles::planReads() - readsBefore == 1 && again.size() == items.size() ? "no" : "YES", reuse);

    // Scope difference of two 5,000-item plans (one item missing, one extra).
    QList<PlanItem> accepted;
    QList<PlanItem> working;
    for (int i = 1; i <= 5000; ++i) {
        PlanItem a;
        a.number = QString::number(i);
        accepted << a;
        PlanItem w;
        // The working plan runs backwards, so equal items do not share a position. At i = 2500 the
        // number would be 2501 but becomes 6000, which makes 2501 the missing item and 6000 the
        // extra one.
        w.number = QString::number(i == 2500 ? 6000 : 5001 - i);
        working << w;
    }
    t.restart();
    // QList copies share their data until one is changed, so the part of this floor that grows
    // with the plan is the loop over the 5,000 numbers.
    const QList<PlanItem> copyA = accepted;
    const QList<PlanItem> copyW = working;
    QStringList numbers;
    for (const PlanItem &item : copyA)
        numbers << item.number;
    const double copyFloor = t.nsecsElapsed() / 1e6;
    t.restart();
    const auto difference = ExpressPlanTiles::scopeDifference(accepted, working);
    const double scope = t.nsecsElapsed() / 1e6;
    line("scope difference, 5,000 items", scope, 1, copyFloor);
    // A result without a value prints 0, the same as an empty list of missing items.
    std::printf("%-44s missing %lld\n", "scope difference result",
                difference ? qlonglong(difference->missing.size()) : 0LL);
    Q_UNUSED(text);
    Q_UNUSED(copyW);

    // The screens go first, while the local service and the endpoint override they were created
    // with are still in place.
    delete big;
    delete empty;
    RequestPath::setEndpointOverride(std::nullopt);
    return 0;
}
