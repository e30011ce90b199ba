// The wizard's phase card with 30 documents, 30 open requirements, 20
// change requests and 40 components, rebuilt after a load (the state's
// change, the queued build, the layout pass of the shown page). Target:
// 30 ms median. Floor, from the same run: the raw layout pass of the same
// page, invalidated and laid out again without building anything.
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
    return v.isEmpty() ? 0 : v[v.size() / 2] / 1e6;
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TestResets::resetAll();
    QTextStream out(stdout);
    StandInService service;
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
    const QJsonObject phase{{"key", "dev"},
                            {"stage", 5},
                            {"title", "Разработка"},
                            {"state", "current"},
                            {"blocks", QJsonArray{"review", "changes", "documents", "components"}},
                            {"documents", documents}};
    service.answer(
        "GET", base + "/wizard", 200,
        QJsonObject{{"team", true},
                    {"current_phase", "dev"},
                    {"phases", QJsonArray{phase}},
                    {"actions", QJsonObject{{"documents", true}, {"review", true}}},
                    {"matrix", QJsonObject{{"has_registry", true}, {"total", 60}, {"requirements", requirements}}},
                    {"components", QJsonObject{{"can_lead", true}, {"items", components}}}});
    service.answer("GET", base + "/changes", 200, QJsonObject{{"items", changes}});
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
    if (!spinUntil([&] { return screen.state()->changes().size() == 20; }, 30000))
        return 2;
    QApplication::processEvents();

    QList<qint64> updates;
    QList<qint64> floors;
    for (int round = 0; round < 21; ++round) {
        bool done = false;
        const auto c = QObject::connect(&screen, &WizardScreen::rebuilt, [&done] { done = true; });
        QElapsedTimer t;
        t.start();
        Q_EMIT screen.state()->changed();
        while (!done)
            QApplication::processEvents();
        screen.page()->layout()->activate();
        QApplication::processEvents();
        updates << t.nsecsElapsed();
        QObject::disconnect(c);

        QElapsedTimer f;
        f.start();
        screen.page()->layout()->invalidate();
        screen.page()->layout()->activate();
        QApplication::processEvents();
        floors << f.nsecsElapsed();
    }
    const double update = median(updates);
    const double floor = median(floors);
    out << QStringLiteral("phase card update after a load: median %1 ms (target 30 ms)\n").arg(update, 0, 'f', 2);
    out << QStringLiteral("floor (raw layout pass of the same page): median %1 ms; ratio %2\n")
               .arg(floor, 0, 'f', 2)
               .arg(floor > 0 ? update / floor : 0, 0, 'f', 1);
    RequestPath::setEndpointOverride(std::nullopt);
    return 0;
}
