// Renders the estimate, the tasks board, the task card and the journal
// offscreen to PNG files under <build>/screenshots for a look by eye.
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/wizard_fixtures.h"
#include "ui/estimate/estimate_view.h"
#include "ui/journal/journal_screen.h"
#include "ui/tasks/task_dialog.h"
#include "ui/tasks/tasks_screen.h"

#include <QDir>
#include <QJsonArray>
#include <QScrollArea>
#include <QtTest>

using namespace wizard_fixtures;

namespace {
// Grabs the widget into <dir>/<name>.png, creating the folder first; a second run overwrites the
// picture. A failing QVERIFY here leaves this helper, not the test that called it: the test is
// marked failed but goes on to its next line.
void save(QWidget &widget, const QString &name)
{
    const QString dir = QStringLiteral(NOLVA_BUILD_DIR) + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    // Lets pending layout and paint events run before the grab, since data that has just arrived
    // may not have reached the widgets' geometry yet.
    QApplication::processEvents();
    const QImage image = widget.grab().toImage();
    QVERIFY(!image.isNull());
    QVERIFY(image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}
} // namespace

// Each test sets its answers, shows a widget, waits for the data and saves a picture. Nothing
// compares pixels, so a test fails when data does not arrive or a file cannot be written, not when
// the drawing looks wrong.
class TstWizardTabShots : public QObject
{
    Q_OBJECT
private:
    // One service for the whole class: answers set in one test stay for the later ones, which
    // works because the tests ask for different paths.
    StandInService *_service = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        TestResets::resetAll();
        _service = new StandInService;
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
    }
    void cleanupTestCase()
    {
        // The override goes before the service does, so that no request path points at a deleted
        // server.
        RequestPath::setEndpointOverride(std::nullopt);
        delete _service;
    }

    void estimate()
    {
        QJsonObject main = wizard_fixtures::estimate("e1", "draft", 0);
        main.insert("note", "Ставка обсуждается с заказчиком");
        main.insert("client_visible", true);
        // The rows' hours, 24 + 16 + 0, make the 40 in the totals below. The totals are written by
        // hand, so a changed row needs them changed too.
        main.insert("rows",
                    QJsonArray{row("Каталог и поиск", 24, {}, {}, "Витрина с фильтрами"),
                               row("Оплата картой", 16, 4000), row("Лицензия картографии", 0, {}, 15000)});
        main.insert("totals", QJsonObject{{"hours", 40}, {"price", 151000}});
        QJsonObject addendum = wizard_fixtures::estimate("a1", "signed", 1);
        addendum.insert("title", "Доп. работы: экспорт в 1С");
        addendum.insert("invoice", QJsonObject{{"number", "С-12"}});
        _service->answer("GET", "/api/projects/p1/estimate", 200, record(main, true, true, QJsonArray{addendum}));
        QScrollArea area;
        area.setWidgetResizable(true);
        auto *view = new EstimateView("p1", "Флора", false, [] {});
        // The scroll area takes ownership of the view, which is why it has no delete here.
        area.setWidget(view);
        area.resize(980, 1100);
        area.show();
        QVERIFY(spinUntil([&] { return view->data().has_value(); }));
        save(area, "estimate");
    }

    void board()
    {
        _service->answer("GET", "/api/projects/p1/epics", 200, epicsRecord());
        _service->answer("GET", "/api/projects/p1/releases", 200, releasesRecord(2));
        Project p;
        p.id = "p1";
        TasksScreen screen(p, true);
        screen.resize(900, 900);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.board().has_value(); }));
        save(screen, "tasks-board");
    }

    void taskCard()
    {
        _service->answer("GET", "/api/projects/p1/tasks/T4", 200, taskRecord());
        TaskDialog card("p1", "T4");
        card.show();
        QVERIFY(spinUntil([&] { return card.task().has_value(); }));
        save(card, "task-card");
    }

    void journal()
    {
        // The page is built from the current time, so the picture may differ between runs.
        _service->answer("GET", "/api/projects/p1/activity", 200,
                         activityPage(40, 900, QDateTime::currentDateTimeUtc(), 50));
        _service->answer("GET", "/api/projects/p1/members", 200, QJsonObject{{"items", QJsonArray{}}});
        Project p;
        p.id = "p1";
        JournalScreen screen(p);
        screen.resize(900, 800);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.items().has_value(); }));
        save(screen, "journal");
    }
};

QTEST_MAIN(TstWizardTabShots)
#include "tst_wizard_tab_shots.moc"
