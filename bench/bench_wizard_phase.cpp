// The wizard's phase card with 30 documents, 30 open requirements, 20
// change requests and 40 components, updated after a load that changed one
// document and one change request (from each change of the state to the
// page updated and laid out; the waits for the stand-in are not counted).
// Target: 30 ms median. Floor, from the same run: the raw layout pass of
// the same page, invalidated and laid out again without building anything.
// The first build of the whole page is printed beside them.
#include "bench_report.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "ui/wizard/wizard_screen.h"

#include <QApplication>
// Wall time of the measured work itself, not a time of the program.
#include <QElapsedTimer>
#include <QJsonArray>
#include <QLayout>
#include <QStandardPaths>
#include <QTextStream>

#include <algorithm>

namespace {
double median(QList<qint64> v)
{
    std::sort(v.begin(), v.end());
    // With 21 values this is the 11th in order, with 5 the third; an even count takes the upper of
    // the middle two. Nanoseconds become milliseconds, and an empty list gives 0.
    return v.isEmpty() ? 0 : v[v.size() / 2] / 1e6;
}
} // namespace

int main(int argc, char **argv)
{
    // Must come before QApplication, which picks its platform plugin as it is built. A platform
    // set by the caller is kept; otherwise no display is needed.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TestResets::resetAll();
    QTextStream out(stdout);
    StandInService service;
    // The exit code tells where a run stopped: 1 for the service, 2 for a first load, 3 for the
    // load of a round.
    if (!service.start())
        return 1;
    RequestPath::setEndpointOverride(RequestPath::Endpoint{service.url().toString(), "token-1", "device-1"});
    const QString base = QStringLiteral("/api/projects/p1");

    QJsonArray documents;
    for (int i = 0; i < 30; ++i)
        documents << QJsonObject{{"id", QString("d%1").arg(i)},
                                 {"type", QString("t%1").arg(i)},
                                 {"label", QString("Документ %1").arg(i)},
                                 {"exists", i % 3 != 0},
                                 {"status", "approved"},
                                 {"version", i},
                                 {"source", "ai"},
                                 {"how", QJsonArray{"generate"}}};
    QJsonArray requirements;
    for (int i = 0; i < 30; ++i)
        requirements << QJsonObject{{"id", QString("R-%1").arg(i)},
                                    {"title", "Экспорт заказов в учётную систему"},
                                    {"status", i % 2 ? "partial" : "missing"},
                                    {"status_label", "частично"}};
    QJsonArray components;
    for (int i = 0; i < 40; ++i)
        components << QJsonObject{{"id", QString("c%1").arg(i)},
                                  {"name", QString("Компонент %1").arg(i)},
                                  {"kind", "backend"},
                                  {"stack", "Python"},
                                  {"state", i % 2 ? "approved" : "new"}};
    QJsonArray changes;
    for (int i = 0; i < 20; ++i)
        changes << QJsonObject{{"id", QString("ch%1").arg(i)},
                               {"number", i + 1},
                               {"text", "Заказчик просит отправлять счёт ещё и в WhatsApp"},
                               {"state", "proposed"}};
    // Only documents and change requests are passed in; requirements and components are captured,
    // so they stay the same in every load.
    auto answerAll = [&](const QJsonArray &docs, const QJsonArray &changeItems) {
        const QJsonObject phase{{"key", "dev"},
                                {"stage", 5},
                                {"title", "Разработка"},
                                {"state", "current"},
                                {"blocks", QJsonArray{"review", "changes", "documents", "components"}},
                                {"documents", docs}};
        service.answer(
            "GET", base + "/wizard", 200,
            QJsonObject{{"team", true},
                        {"current_phase", "dev"},
                        {"phases", QJsonArray{phase}},
                        {"actions", QJsonObject{{"documents", true}, {"review", true}}},
                        {"matrix", QJsonObject{{"has_registry", true}, {"total", 60}, {"requirements", requirements}}},
                        {"components", QJsonObject{{"can_lead", true}, {"items", components}}}});
        service.answer("GET", base + "/changes", 200, QJsonObject{{"items", changeItems}});
    };
    answerAll(documents, changes);
    for (const char *path : {"/prep/runs", "/prep/questions", "/reviews"})
        service.answer("GET", base + path, 200, QJsonObject{{"items", QJsonArray{}}});
    service.answer("GET", base + "/review-conclusion", 200, QJsonObject{});
    service.answer("GET", base + "/critic", 200, QJsonObject{{"items", QJsonArray{}}});

    Project project;
    project.id = "p1";
    project.name = "Флора";
    WizardScreen screen(project, {}, 0, std::make_shared<WizardMemory>());
    screen.resize(1200, 900);
    screen.show();
    // Waits for the 20 changes as well as the end of loading, since "not loading" alone could also
    // hold before a load has begun.
    if (!spinUntil([&] { return screen.state()->changes().size() == 20 && !screen.state()->loading(); }, 30000))
        return 2;
    QApplication::processEvents();
    // Built from the memory of the tab, as the tab shown again: the whole page at once.
    auto memory = std::make_shared<WizardMemory>();
    {
        // Lives only to fill the shared memory, and is gone before the builds are timed.
        WizardScreen seed(project, {}, 0, memory);
        if (!spinUntil([&] { return seed.state()->changes().size() == 20 && !seed.state()->loading(); }, 30000))
            return 2;
    }
    QList<qint64> builds;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer b;
        b.start();
        WizardScreen again(project, {}, 0, memory);
        again.resize(1200, 900);
        again.show();
        QApplication::processEvents();
        again.page()->layout()->activate();
        QApplication::processEvents();
        // Read before the screen goes out of scope, so its destruction is not counted.
        builds << b.nsecsElapsed();
    }

    // The load runs with the screen not listening; then the one change of
    // the state is timed to the page updated and laid out.
    QList<qint64> updates;
    QList<qint64> floors;
    // An odd count gives a true middle value. Each round edits copies of the original lists, so
    // edits do not pile up: round 20 sends document 20 with version 120 and change request 0 as
    // "analyzing".
    for (int round = 0; round < 21; ++round) {
        QJsonArray docs = documents;
        QJsonObject d = docs[round % 30].toObject();
        d["version"] = 100 + round;
        // toObject gives a copy, so the edited object has to be put back into the array.
        docs[round % 30] = d;
        QJsonArray changeItems = changes;
        QJsonObject c = changeItems[round % 20].toObject();
        c["state"] = round % 2 ? "applied" : "analyzing";
        changeItems[round % 20] = c;
        answerAll(docs, changeItems);
        // Unblocked again before the result is checked, so the early return leaves no blocked
        // state behind.
        screen.state()->blockSignals(true);
        auto load = screen.state()->load();
        const bool loaded = spinUntil([&] { return load.isReady(); }, 30000);
        screen.state()->blockSignals(false);
        if (!loaded)
            return 3;
        // Clears events left over from the load, which would otherwise be counted in the update.
        QApplication::processEvents();

        bool done = false;
        // Connected before the signal is sent, because the rebuild may end within the emit itself.
        // The lambda holds a reference to this round's flag, so the connection must be cut before
        // the round ends.
        const auto connection = QObject::connect(&screen, &WizardScreen::rebuilt, [&done] { done = true; });
        QElapsedTimer t;
        t.start();
        // Stands for the notification held back during the load.
        Q_EMIT screen.state()->changed();
        while (!done)
            QApplication::processEvents();
        // Forces the layout now, inside the timed span; the events it posts are handled next.
        screen.page()->layout()->activate();
        QApplication::processEvents();
        updates << t.nsecsElapsed();
        QObject::disconnect(connection);

        QElapsedTimer f;
        f.start();
        // Without this, activate would find the layout still valid and do nothing, and the floor
        // would be close to zero.
        screen.page()->layout()->invalidate();
        screen.page()->layout()->activate();
        QApplication::processEvents();
        floors << f.nsecsElapsed();
    }
    const double update = median(updates);
    const double floor = median(floors);
    out << QStringLiteral("phase card update after a load: median %1 ms (target 30 ms)\n").arg(update, 0, 'f', 2);
    // An update of 12 ms over a floor of 4 ms prints ratio 3.0; a zero floor prints 0 instead of
    // dividing by it.
    out << QStringLiteral("floor (raw layout pass of the same page): median %1 ms; ratio %2\n")
               .arg(floor, 0, 'f', 2)
               .arg(floor > 0 ? update / floor : 0, 0, 'f', 1);
    out << QStringLiteral("the whole page built at once from the same records: median %1 ms\n")
               .arg(median(builds), 0, 'f', 2);
    // The stream is buffered, so this puts its lines out before the report is made.
    out.flush();
    bench::report({"wizard phase card update", update, floor, "ms", 30});
    RequestPath::setEndpointOverride(std::nullopt);
    return 0;
}
