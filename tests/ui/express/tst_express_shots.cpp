// The main states of the "Экспресс" tab drawn offscreen to PNG files under
// <build>/screenshots for a look by eye.
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_screens/express_view_state.h"
#include "support/manual_clock.h"
#include "support/screenshot.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/express/express_screen.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QtTest>

#include <functional>

namespace {

// The event loop runs before the grab, so that layout and paint work still queued by the screen
// gets into the picture. The name takes the tab's prefix: "narrow" is saved as "express-narrow".
void save(QWidget &widget, const QString &name)
{
    QApplication::processEvents();
    saveScreenshot(widget.grab().toImage(), QStringLiteral("express-") + name);
}

// Builds the Markdown that plan_md carries. The first two items are ticked and the rest are open,
// which agrees with the done count of 2 in the records below. In plan(12) the third item reads "3.
// [ ] Экран 3: каталог и корзина" and its check names screen3.
QString plan(int items, int version = 1)
{
    QString out = QStringLiteral("# План\n\n## Версия %1\n\n").arg(version);
    for (int i = 1; i <= items; ++i)
        out += QStringLiteral("%1. [%2] Экран %1: каталог и корзина\n   проверка: npm test -- screen%1\n")
                   .arg(i)
                   .arg(i < 3 ? QStringLiteral("x") : QStringLiteral(" "));
    return out;
}

} // namespace

class TstExpressShots : public QObject
{
    Q_OBJECT
    std::unique_ptr<ManualClock> _clock;
    // Has to be started before its address goes into the settings and the endpoint override.
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;

    // Draws one state of the tab. The answer is set before the screen is built, so the first load
    // already gets this record; prepare, if given, runs after the record has arrived and changes a
    // loaded state.
    void shoot(const QJsonObject &record, const QString &name, int width = 1280,
               const std::function<void(ExpressScreen &)> &prepare = {})
    {
        _service->answer("GET", QStringLiteral("/api/projects/p1/express"), 200, record);
        Project p;
        p.id = QStringLiteral("p1");
        ExpressScreen screen(p, {});
        screen.resize(width, 1000);
        screen.show();
        // An error ends the wait just as a record does. If neither comes, QVERIFY returns from
        // shoot() alone: the test is marked failed, this picture is skipped and states() goes on
        // to the next one.
        QVERIFY(spinUntil([&] { return screen.state()->hasRecord() || !screen.state()->error().isEmpty(); }));
        if (prepare) {
            prepare(screen);
            // Gives the screen a turn of the event loop to follow what prepare changed.
            QCoreApplication::processEvents();
        }
        save(screen, name);
    }

private Q_SLOTS:
    // Moves the standard writable locations to test folders before the first test, so the user's
    // own files stay out of the run.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // Made before the first reset and released last in cleanup(), so the clock exists during
        // both resets.
        _clock = std::make_unique<ManualClock>();
        TestResets::resetAll();
        ExpressScreensArea::install(); // the other parts' blocks in their places
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // A general empty answer for whatever the opened screen posts; the shots depend on the GET
        // record alone.
        _service->answer("POST", QStringLiteral("/api/projects/*"), 200, QJsonObject{});
        _service->answer("GET", QStringLiteral("/api/projects/p1/design-briefs"), 200,
                         QJsonObject{{"items", QJsonArray{}}});
        _settings = std::make_unique<TempSettings>(
            QVariantMap{{"server_url", _service->url().toString()}, {"token", "tok"}, {"user_id", "u1"}});
        // The same address and token as in the settings above, so both ways of finding the service
        // lead to the local one.
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "tok", "device-1"});
    }
    void cleanup()
    {
        // The override holds the address of a service that is about to go, so it is dropped first.
        // The objects are then released in the reverse order of their making.
        RequestPath::setEndpointOverride(std::nullopt);
        TestResets::resetAll();
        _settings.reset();
        _service.reset();
        _clock.reset();
    }

    // One test function takes the shots in turn over one service. Each shoot() sets a new answer
    // for the same path, so the order matters for the last part, where that path starts to fail.
    void states()
    {
        // Shared by the six records below. Its version counts the brief's own revisions and is
        // separate from the version number of the build.
        const QJsonObject brief{{"version", 2},
                                {"updated_at", "2026-12-01T10:15:00Z"},
                                {"content_md", "# Магазин цветов\n\n- каталог\n- корзина\n- оплата картой"}};
        shoot(QJsonObject{{"readiness", QJsonObject{{"step", "interview"}, {"action", "ответьте на вопросы интервью"}}},
                          {"version", QJsonObject{{"number", 1}, {"state", "interview"}}},
                          {"original_idea", "Интернет-магазин цветов с доставкой по городу"},
                          {"brief", brief}},
              "interview");
        // The step is already "build", while audit_block and design_block each name a reason that
        // holds the plan back. The version state is still "interview", so the step and the state
        // differ here on purpose of the record.
        shoot(QJsonObject{{"readiness", QJsonObject{{"step", "build"}}},
                          {"version", QJsonObject{{"number", 1}, {"state", "interview"}}},
                          {"audit_block", "решите вопрос о хранении файлов"},
                          {"design_block", QJsonArray{"веб: нет утверждённого макета"}},
                          {"branch", "express"},
                          {"brief", brief}},
              "plan-blocked");
        // A build by one agent: no lanes, and "current" names item 3, the first unticked item of
        // plan(12).
        shoot(QJsonObject{{"readiness", QJsonObject{{"step", "building"}}},
                          {"version",
                           QJsonObject{{"number", 1},
                                       {"state", "building"},
                                       {"agents", 1},
                                       {"build",
                                        QJsonObject{{"done", 2},
                                                    {"total", 12},
                                                    {"current", "3. Экран 3: каталог и корзина"},
                                                    {"last_command", "npm test"},
                                                    {"plan_md", plan(12)}}}}},
                          {"brief", brief}},
              "building");
        // A team build with the plan tile open: moving, paused and finished items.
        QJsonArray lanes{QJsonObject{{"item", "3"}, {"title", "дорожка web"}, {"state", "working"}},
                         QJsonObject{{"item", "4"}, {"title", "дорожка app"}, {"state", "limit"}}};
        // The lanes stand on items 3 and 4, the first two open ones. The plan heading gets version
        // 2 to agree with the record's number.
        shoot(QJsonObject{{"readiness", QJsonObject{{"step", "building"}}},
                          {"version",
                           QJsonObject{
                               {"number", 2},
                               {"state", "building"},
                               {"agents", 3},
                               {"build",
                                QJsonObject{{"done", 2}, {"total", 12}, {"lanes", lanes}, {"plan_md", plan(12, 2)}}}}},
                          {"brief", brief}},
              "plan-team", 1280, [](ExpressScreen &screen) {
                  // The tile key ends in the version number, so "express-plan-2" fits the record
                  // with number 2. openTiles is changed directly, hence the explicit update()
                  // after it.
                  screen.state()->setStepOpen(3, true);
                  screen.state()->openTiles.insert(QStringLiteral("express-plan-2"));
                  screen.state()->update();
              });
        shoot(
            QJsonObject{
                {"readiness", QJsonObject{{"step", "show"}}},
                {"version",
                 QJsonObject{{"number", 1}, {"state", "ready"}, {"report_md", "## Адреса\n\n- http://localhost:3000"}}},
                {"brief", brief}},
            "ready");
        // The same height at 900 pixels instead of 1280, to see how the rows fit a narrow window.
        shoot(QJsonObject{{"readiness", QJsonObject{{"step", "brief"}}},
                          {"version", QJsonObject{{"number", 1}, {"state", "interview"}}},
                          {"brief", brief}},
              "narrow", 900);
        // The path used by the earlier shots now fails. The part below does not go through
        // shoot(), because shoot() sets a 200 answer itself. A new screen has no earlier record to
        // show, so this is a failure of the very first load.
        _service->answer("GET", QStringLiteral("/api/projects/p1/express"), 500,
                         QJsonObject{{"detail", "Сервис недоступен"}});
        Project p;
        p.id = QStringLiteral("p1");
        ExpressScreen screen(p, {});
        screen.resize(1280, 600);
        screen.show();
        // Waits for the error alone, since no record can come from a 500 answer.
        QVERIFY(spinUntil([&] { return !screen.state()->error().isEmpty(); }));
        save(screen, "first-error");
    }
};

// Supplies main() with a QApplication, which widgets need. The moc file is included after it
// because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(TstExpressShots)
#include "tst_express_shots.moc"
