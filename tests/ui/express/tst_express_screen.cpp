// The "Экспресс" tab against the loopback stand-in service: debounced and
// numbered loads, the first-load error and the later banner, the critic
// watch, the two-pane frame, folding and the design step focus, the
// operation runner's cards, the build step's texts and the plan tile,
// updated in place across loads, its buttons under a press, the
// continuation card per view and the missing-agent card following the
// settings.
#include "core/app_settings.h"
#include "core/test_resets.h"
#include "services/account/account.h"
#include "services/agent_runs/agent_resume.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agent_setup/claude_login.h"
#include "services/ai_routing/ai_routing.h"
#include "services/api/request_path.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_screens/express_view_state.h"
#include "services/local_runs/express_run.h"
#include "services/local_runs/version_launch.h"
#include "services/local_runs/version_runs.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/express_build_probe.h"
#include "support/express_stand_in.h"
#include "support/git_fixture.h"
#include "support/manual_clock.h"
#include "support/scripted_views.h"
#include "support/search_path.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/agent_runs/agent_continuation_card.h"
#include "ui/agent_setup/agent_setup_views_area.h"
#include "ui/express/express_blocks.h"
#include "ui/express/express_brief.h"
#include "ui/express/express_build_step.h"
#include "ui/express/express_plan_tiles.h"
#include "ui/express/express_screen.h"
#include "ui/express/express_screen_blocks.h"
#include "ui/express/express_screen_ops.h"
#include "ui/express/express_start.h"
#include "ui/express/express_steps.h"
#include "ui/express/express_team.h"
#include "ui/express/pending_actions_panel.h"
#include "ui/ports/reviews_views.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Both paths contain the id "p1" that project() sets, and many literals below repeat it. The
// scripted answers match by path, so a changed id has to change in all of these places together,
// or the loads find no answer of their own.
const QString expressPath = QStringLiteral("/api/projects/p1/express");
const QString briefsPath = QStringLiteral("/api/projects/p1/design-briefs");

// A fresh value per call. The tests hand separate copies to the screen, ExpressActions,
// ExpressBuild and VersionRuns, and what joins them is the id: a card reported with project() is
// later looked up by the plain string "p1".
Project project()
{
    Project p;
    p.id = QStringLiteral("p1");
    p.name = QStringLiteral("Магазин");
    return p;
}

// Builds the express record as the service returns it. `next` becomes readiness.step, which the
// state gives back as next(), while `number` and `state` describe the version. The two vary
// separately: record("build") still has a version 1 in "interview". Tests that need more keys edit
// the returned object before answering with it.
QJsonObject record(const QString &next, int number = 1, const QString &state = QStringLiteral("interview"))
{
    // Two of these texts are expected on the screen: the action follows "Дальше: " in the header,
    // and the original idea is the preview that step 1 shows while folded.
    return QJsonObject{{"readiness", QJsonObject{{"step", next}, {"action", "ответьте на вопросы"}}},
                       {"version", QJsonObject{{"number", number}, {"state", state}}},
                       {"original_idea", "Магазин цветов"},
                       {"branch", "express"}};
}

// The critic dialog of the reviews' views: records what it was asked to open.
struct CriticDialogs final : ReviewsViews
{
    // One entry per request, as project/document:focus, with " ro" added when the request may not
    // edit. Project p1, document d1, no focus and canEdit false give "p1/d1: ro", the value
    // pressedCardGoesOn compares.
    QStringList opened;
    // Finishes at once with false and opens no window, so the coroutine that asked for the dialog
    // goes on without anyone having to answer it.
    QCoro::Task<bool> showCritic(QWidget *, CriticRequest request) override
    {
        opened << request.projectId + "/" + request.documentId + ":" + request.focus + (request.canEdit ? "" : " ro");
        co_return false;
    }
    QCoro::Task<std::optional<QString>> requestCodeReviewOverride(QWidget *) override { co_return std::nullopt; }
};

// Collects the texts of the QLabel descendants with this object name, hidden ones included,
// because findChildren follows parentage and not visibility. Comparing the result with a
// one-element list therefore checks the text and also that there is exactly one such label. No
// match gives an empty list.
QStringList labelTexts(QWidget *root, const QString &name)
{
    QStringList out;
    for (auto *l : root->findChildren<QLabel *>(name))
        out << l->text();
    return out;
}

} // namespace

// The tests share a manual clock and a local service, both made anew by init(). Delays pass when a
// test advances the clock, whereas answers from the service arrive through the event loop, so many
// waits do both: spinUntil repeats a predicate that also moves the clock. The usual path is to
// script an answer, start a load, wait until the state has applied it, and then look at widgets by
// object name.
class TstExpressScreen : public QObject
{
    Q_OBJECT
    std::unique_ptr<ManualClock> _clock;
    std::unique_ptr<StandInService> _service;
    // Made in init(), but continuationCard replaces it midway because it needs one more key. Tests
    // that change a single setting go through settings() and keep the object.
    std::unique_ptr<TempSettings> _settings;

    // Counts the GETs of the express record since the last clearRequests(). The briefs that a load
    // also reads have their own path and do not enter the number. The cast gives QCOMPARE an int
    // to set beside an int literal.
    int expressGets() const { return int(_service->requestsTo("GET", expressPath).size()); }
    // Moves the clock in slices and handles pending events after each one, so that work started by
    // one timer can set the next before time goes on. The time is rounded up to whole slices:
    // tick(100) makes two of 50 ms, tick(120) would make three, 150 ms in all, and 0 makes none.
    // It does not wait for the network, so a test that expects a request spins afterwards.
    void tick(int ms, int step = 50)
    {
        for (int t = 0; t < ms; t += step) {
            _clock->advance(std::chrono::milliseconds(step));
            QCoreApplication::processEvents();
        }
    }
    // Waits until the load counter has reached `seq` and no further reload is due. Callers read
    // loadSeq() before they start a load and pass that value plus 1; a second load counted from
    // the same reading passes plus 2. The result has to be checked, since a wait that ends without
    // success shows only there.
    bool loadApplied(ExpressScreenState &state, int seq)
    {
        // The predicate advances the clock by 10 ms on each pass. A reload that is merely
        // scheduled waits for time, so without this step reloadPending() could stay true for the
        // whole wait.
        return spinUntil([&] {
            _clock->advance(std::chrono::milliseconds(10));
            return state.loadSeq() >= seq && !state.reloadPending();
        });
    }

private Q_SLOTS:
    // Test mode sends QStandardPaths to separate test locations, so files that the tested code
    // places through it stay apart from those of the person running the tests.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // QtTest calls this before each test function and again before each data row, so rows share
    // nothing through these members. The order counts: the service has to be running before its
    // URL goes into the settings and the endpoint.
    void init()
    {
        _clock = std::make_unique<ManualClock>();
        TestResets::resetAll();
        ExpressTimings::reset();
        // With zero delays the design scroll and the focus scroll need no clock time, which lets
        // foldingAndDesignFocus wait for them without advancing it. Both are set after reset(),
        // which would otherwise undo them.
        ExpressTimings::current().designScroll = std::chrono::milliseconds(0);
        ExpressTimings::current().focusScroll = std::chrono::milliseconds(0);
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // A POST below a project gets an empty success unless a test scripts its own, so an
        // operation that reports to the service does not fail by accident. A test that needs proof
        // that nothing was sent asks requestsTo().
        _service->answer("POST", QStringLiteral("/api/projects/*"), 200, QJsonObject{});
        // A load reads the briefs next to the record. The empty list lets a test that cares about
        // the record alone script one answer; failedBriefsKeepThePreviousOnes replaces it.
        _service->answer("GET", briefsPath, 200, QJsonObject{{"items", QJsonArray{}}});
        // The user id matters beyond signing in: planTileInPlace puts the same "u1" into owner_id
        // to make this user the builder of the version.
        _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()},
                                                               {"token", "tok"},
                                                               {"user_email", "anna@example.com"},
                                                               {"user_id", "u1"}});
        // Directs requests to the local service with the same token the settings hold. It comes
        // after start(), because the URL is that of the running service.
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "tok", "device-1"});
    }

    // QtTest runs this after a failed test too, so what is reset here does not depend on a test
    // reaching its last line. The override goes first, then the shared objects while the settings,
    // the service and the clock still exist, and the clock goes last.
    void cleanup()
    {
        RequestPath::setEndpointOverride(std::nullopt);
        TestResets::resetAll();
        _settings.reset();
        _service.reset();
        _clock.reset();
    }

    // Ten events within half a second give one request, 600 ms after the last.
    void burstOfEventsGivesOneLoad()
    {
        _service->answer("GET", expressPath, 200, record("brief"));
        ExpressScreenState state(project(), {});
        // The first load is finished and its request forgotten before the burst, so the counts
        // below belong to the scheduled loads alone.
        awaitTask(state.load());
        _service->clearRequests();
        // The tenth event comes at 450 ms and the loop ends at 500, so the event is then 50 ms
        // old. The next tick of 500 brings it to 550 ms, still short of 600, and the tick of 100
        // takes it to 650, past the limit.
        for (int i = 0; i < 10; ++i) {
            state.scheduleLoad();
            tick(50);
        }
        QCOMPARE(expressGets(), 0);
        tick(500);
        QCOMPARE(expressGets(), 0);
        tick(100);
        QVERIFY(spinUntil([&] { return expressGets() == 1; }));
        // Two further seconds without an event must add nothing. A timer left over from an earlier
        // event, or one that repeats, would show here as a second request.
        tick(2000);
        QCOMPARE(expressGets(), 1);
    }

    // A slow load that ends after a later one changes nothing.
    void overtakenLoadChangesNothing()
    {
        // The first request is answered after 5000 ms and the second at once, so the answers
        // arrive in the opposite order to the loads. The two records differ in number, step and
        // version state, which makes it visible which one was applied.
        _service->answerSequence("GET", expressPath,
                                 {StandInAnswer::json(200, record("brief", 1), 5000),
                                  StandInAnswer::json(200, record("building", 2, "building"), 0)});
        ExpressScreenState state(project(), {});
        auto slow = state.load();
        // The answers are handed out in the order the requests arrive. The slow load must have
        // reached the service before the fast one starts, or the two could swap their answers.
        QVERIFY(_service->waitForRequests(1));
        auto fast = state.load();
        QVERIFY(spinUntil([&] { return state.hasRecord(); }));
        QCOMPARE(state.number(), 2);
        bool slowDone = false;
        // Connected after the fast record has been applied, so the express answer caught here is
        // the delayed one. `state` as the context object ends the connection together with the
        // state.
        QObject::connect(_service.get(), &StandInService::answerSent, &state,
                         [&](const RecordedRequest &r, int) { slowDone = slowDone || r.path == expressPath; });
        // Steps of 200 ms cover the 5000 ms delay in 25 passes, while the event loop gets its turn
        // between them.
        QVERIFY(spinUntil([&] {
            _clock->advance(std::chrono::milliseconds(200));
            return slowDone;
        }));
        // That the answer was sent is not enough. The slow load itself must have run to its end,
        // otherwise the checks below would pass before it had a chance to put version 1 over
        // version 2.
        QVERIFY(spinUntil([&] { return slow.isReady(); }));
        QCOMPARE(state.number(), 2);
        QCOMPARE(state.next(), QStringLiteral("building"));
        QVERIFY(state.error().isEmpty());
    }

    // A first failure shows the error and "Проверить снова"; after a success a
    // failure keeps the steps and shows a banner; the "load" card follows.
    void firstErrorThenBanner()
    {
        _service->answer("GET", expressPath, 500, QJsonObject{{"detail", "Сервис прилёг"}});
        ExpressScreen screen(project(), {});
        screen.resize(1280, 900);
        screen.show();
        // The test calls no load() here: the screen starts its first one itself, and the failure
        // is waited for.
        QVERIFY(spinUntil([&] { return !screen.state()->error().isEmpty(); }));
        auto *error = screen.findChild<QLabel *>("express.first-error");
        QVERIFY(error && error->isVisible());
        // The text from the service's "detail" stands inside a longer message, so the check looks
        // for it as a part and not for equality.
        QVERIFY(error->text().contains(QStringLiteral("Сервис прилёг")));
        auto *retry = screen.findChild<QPushButton *>("express.retry");
        QVERIFY(retry && retry->isVisible());
        QCOMPARE(retry->text(), QStringLiteral("Проверить снова"));
        // A failed load is also an action card under the key "load", besides the text on the
        // screen. The next good load withdraws it, which is checked after the retry.
        QVERIFY(ExpressActions::instance()->pending("p1", "load"));
        QCOMPARE(ExpressActions::instance()->card("p1", "load").value("title").toString(),
                 QStringLiteral("Состояние экспресса не получено"));

        // The good answer has to be in place before the click, since the click is what starts the
        // new load.
        _service->answer("GET", expressPath, 200, record("brief"));
        retry->click();
        QVERIFY(spinUntil([&] { return screen.state()->hasRecord(); }));
        QVERIFY(screen.state()->error().isEmpty());
        QVERIFY(!ExpressActions::instance()->pending("p1", "load"));
        QVERIFY(screen.steps()->isVisible());

        // A different detail text tells this failure from the first one, so a label left over from
        // before cannot satisfy the check. next() still gives "brief" afterwards: the failed load
        // has not touched the record in hand.
        _service->answer("GET", expressPath, 500, QJsonObject{{"detail", "Снова прилёг"}});
        awaitTask(screen.state()->load());
        QVERIFY(screen.steps()->isVisible());
        QVERIFY(labelTexts(&screen, "express.error.text").join("").contains(QStringLiteral("Снова прилёг")));
        QCOMPARE(screen.state()->next(), QStringLiteral("brief"));
    }

    // The briefs are a second request of the same load and count for less than the record. When
    // they fail, the map of the last success stays and no error is raised, because the record
    // itself arrived.
    void failedBriefsKeepThePreviousOnes()
    {
        _service->answer("GET", expressPath, 200, record("brief"));
        // The component id is a number in the answer and a string key in briefs(): 7 becomes "7".
        _service->answer("GET", briefsPath, 200,
                         QJsonObject{{"items", QJsonArray{QJsonObject{{"component_id", 7}, {"text", "веб"}}}}});
        ExpressScreenState state(project(), {});
        awaitTask(state.load());
        QCOMPARE(state.briefs().keys(), QStringList{"7"});
        _service->answer("GET", briefsPath, 500, QJsonObject{});
        // Awaited with the clock moving, unlike the first load, so that a wait on the clock within
        // the failing load can end.
        awaitTicking(state.load(), *_clock);
        QCOMPARE(state.briefs().keys(), QStringList{"7"});
        QVERIFY(state.error().isEmpty());
    }

    // "thinking" re-reads every 8 s, never while an operation runs; the watch
    // ends once the service reports the work done.
    void criticWatch()
    {
        QJsonObject thinking = record("interview");
        // The mark sits at interview.agent.state, apart from the step and the version state, which
        // stay those of a plain interview record.
        thinking["interview"] = QJsonObject{{"agent", QJsonObject{{"state", "thinking"}}}};
        _service->answer("GET", expressPath, 200, thinking);
        ExpressScreenState state(project(), {});
        awaitTask(state.load());
        QVERIFY(state.criticWatching());
        _service->clearRequests();
        // 8000 ms make the re-read due, and the further 600 ms equal the debounce measured in
        // burstOfEventsGivesOneLoad. Exactly one request may have gone out by then.
        tick(8000, 100);
        tick(600, 100);
        QVERIFY(spinUntil([&] { return expressGets() == 1; }));

        // While an operation runs the ticks load nothing.
        bool release = false;
        // act() runs the coroutine under the given name, and busy() returns that name until it
        // ends. The body loops on `release`, so the test decides when the operation finishes. The
        // flag lives in the test's frame, hence the wait for the end further down.
        auto op = state.act("audit", [&release]() -> QCoro::Task<void> {
            while (!release)
                co_await Clock::sleep(std::chrono::milliseconds(100));
        });
        QCOMPARE(state.busy(), QStringLiteral("audit"));
        _service->clearRequests();
        // 9000 ms are longer than the 8000 ms period, so a re-read falls due within this span. The
        // zero shows that it was held back by the running operation and not merely early.
        tick(9000, 100);
        QCOMPARE(expressGets(), 0);
        release = true;
        // Scripted before the clock moves again, thus before the sleeping operation can notice
        // `release`. The test starts no load after this, so it is the end of the operation that
        // has to bring the record without "thinking" and stop the watch.
        _service->answer("GET", expressPath, 200, record("interview"));
        QVERIFY(spinUntil([&] {
            _clock->advance(std::chrono::milliseconds(100));
            return op.isReady();
        }));
        QVERIFY(state.busy().isEmpty());
        QVERIFY(!state.criticWatching());
    }

    // Both sides of the boundary: 979 px still gives the single column, and 980 px is the first
    // width with two panes.
    void frameWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        QTest::newRow("979") << 979 << false;
        QTest::newRow("980") << 980 << true;
    }
    void frameWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, wide);
        _service->answer("GET", expressPath, 200, record("brief"));
        ExpressScreen screen(project(), {});
        screen.resize(width, 900);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.state()->hasRecord(); }));
        QCOMPARE(screen.wide(), wide);
        auto *scroll = screen.findChild<QScrollArea *>("express.scroll");
        // In one column the brief lies inside the scrolled content and has a fixed height of 560
        // px. With two panes it stands outside the scroll area and takes its height from the 900
        // px window, so it has to be taller than that.
        QCOMPARE(scroll->widget()->isAncestorOf(screen.brief()), !wide);
        if (!wide)
            QCOMPARE(screen.brief()->height(), 560);
        else
            QVERIFY(screen.brief()->height() > 560);
    }

    // Folding: the current step cannot fold; a folded step stays folded after
    // it stops being current; showDesignStep unfolds step 2 and scrolls to it.
    void foldingAndDesignFocus()
    {
        _service->answer("GET", expressPath, 200, record("brief"));
        ExpressScreen screen(project(), {});
        // The window is kept low on purpose. The last check wants a scroll bar value above 0,
        // which is impossible when the whole content fits.
        screen.resize(1280, 260);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.state()->hasRecord(); }));
        ExpressSteps *steps = screen.steps();
        QCOMPARE(steps->card(1)->title(), QStringLiteral("1. Идея и интервью"));
        QVERIFY(steps->card(1)->unfolded());
        steps->card(1)->toggle();
        QVERIFY(steps->card(1)->unfolded());
        // Step 5 is not current and nobody has opened it, so it starts folded. Two toggles take it
        // open and back, in contrast to step 1 above, where a toggle leaves the card unfolded.
        QVERIFY(!steps->card(5)->unfolded());
        steps->card(5)->toggle();
        QVERIFY(steps->card(5)->unfolded());
        steps->card(5)->toggle();
        QVERIFY(!steps->card(5)->unfolded());

        // Step 1 stops being current: it follows the user's choice again.
        steps->card(1)->toggle(); // ignored while current
        // Once the step moves on to "components", step 1 folds, and from then on its toggles act
        // in both directions. The last one leaves it folded, and the following load must not open
        // it again.
        _service->answer("GET", expressPath, 200, record("components"));
        awaitTask(screen.state()->load());
        QVERIFY(!steps->card(1)->unfolded());
        steps->card(1)->toggle();
        QVERIFY(steps->card(1)->unfolded());
        steps->card(1)->toggle();
        QVERIFY(!steps->card(1)->unfolded());
        // After this load neither step 1 nor step 2 is open, which leaves showDesignStep something
        // to unfold.
        _service->answer("GET", expressPath, 200, record("build"));
        awaitTask(screen.state()->load());
        QVERIFY(!steps->card(1)->unfolded());
        QVERIFY(!steps->card(2)->unfolded());

        // The preview (the first idea) shows while folded.
        QVERIFY(steps->card(1)->preview());
        QCOMPARE(labelTexts(steps->card(1), "express.idea.text"), QStringList{"Магазин цветов"});

        // The action is called by its name, without arguments. The step unfolds within the call
        // and can be checked right after it. The scroll comes later, hence two waits: for the
        // pending focus to clear, then for the bar to move.
        screen.projectCall("showDesignStep", {});
        QVERIFY(steps->card(2)->unfolded());
        auto *scroll = screen.findChild<QScrollArea *>("express.scroll");
        QVERIFY(spinUntil([&] { return !screen.state()->designFocusPending(); }));
        QVERIFY(spinUntil([&] { return scroll->verticalScrollBar()->value() > 0; }));
    }

    // Version 3 stands for a later version: step 1 then carries the title of an interview about
    // changes and has no preview. Version 1 in foldingAndDesignFocus has the other title and shows
    // the first idea.
    void headerAndVersionTitles()
    {
        _service->answer("GET", expressPath, 200, record("brief", 3));
        ExpressScreen screen(project(), {});
        screen.resize(1280, 900);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.state()->hasRecord(); }));
        QCOMPARE(labelTexts(&screen, "express.header"), QStringList{"Экспресс · версия 3"});
        QCOMPARE(labelTexts(&screen, "express.next"), QStringList{"Дальше: ответьте на вопросы"});
        QCOMPARE(screen.steps()->card(1)->title(), QStringLiteral("1. Интервью по правкам"));
        QVERIFY(!screen.steps()->card(1)->preview());
    }

    // The runner: no attempt below version 1; a failed "plan" with the
    // environment card open adds no stage card; "fix" never has one.
    void operationCards()
    {
        // The record has version number 0, the case before any version exists. The same 0 is
        // passed to lastFailure() and report() below, so these calls speak of the loaded version.
        _service->answer("GET", expressPath, 200, record("build", 0));
        ExpressScreenState state(project(), {});
        awaitTask(state.load());
        // The co_return after the throw is what makes this lambda a coroutine. Without it the body
        // would be a plain function whose exception leaves at the call, instead of being carried
        // by the task that act() awaits.
        auto fail = []() -> QCoro::Task<void> {
            throw std::runtime_error("Сервис отказал");
            co_return;
        };
        awaitTask(state.act("build", fail));
        QCOMPARE(state.error(), QStringLiteral("Сервис отказал"));
        QVERIFY(ExpressActions::instance()->pending("p1", "stage/build"));
        QCOMPARE(ExpressActions::instance()->card("p1", "stage/build").value("title").toString(),
                 QStringLiteral("Не удалось завершить действие «Подготовить план»"));
        // The failure has raised a card but counts as no attempt: for version 0 the last failed
        // "prepare_plan" stays 0. The operation is called "build" in act() and "prepare_plan"
        // here.
        QCOMPARE(ExpressActions::instance()->lastFailure("p1", 0, "prepare_plan"), 0);

        // Opened by hand, as if the check of the environment had already explained the problem.
        // The failed "plan" still sets its error text; what is left out is the second card about
        // the same trouble.
        ExpressActions::instance()->report(project(), "environment/start-build", "Проверить", "нет git", "Среда", 0);
        awaitTask(state.act("plan", fail));
        QVERIFY(!ExpressActions::instance()->pending("p1", "stage/plan"));
        QCOMPARE(state.error(), QStringLiteral("Сервис отказал"));

        awaitTask(state.act("fix", fail));
        QVERIFY(!ExpressActions::instance()->pending("p1", "stage/fix"));

        // A success resolves its stage card and shows the notice.
        auto ok = []() -> QCoro::Task<void> { co_return; };
        // The third argument names a component and is empty for an operation on the version as a
        // whole. The fourth is the notice to show after a success.
        awaitTask(state.act("build", ok, {}, "Готово"));
        QVERIFY(ExpressActions::instance()->pending("p1", "stage/build")); // "build" resolves when planning ends
        // The card is planted first, so that the success has something to resolve. Without it
        // pending() would be false from the start and the check would prove nothing.
        ExpressActions::instance()->report(project(), "stage/brief", "Открыть этап", "x", "y", 0);
        awaitTask(state.act("brief", ok, {}, "Бриф сохранён новой версией"));
        QVERIFY(!ExpressActions::instance()->pending("p1", "stage/brief"));
        QCOMPARE(state.notice(), QStringLiteral("Бриф сохранён новой версией"));
        QVERIFY(state.error().isEmpty());

        // A component operation refuses a second one on the same component.
        bool release = false;
        int runs = 0;
        auto slow = [&]() -> QCoro::Task<void> {
            ++runs;
            while (!release)
                co_await Clock::sleep(std::chrono::milliseconds(100));
        };
        auto first = state.act("keep:c1", slow, "c1");
        // The component is still taken by "keep:c1", so this call returns without starting its
        // body, although the operation has another name. If the body ran, the await would hang:
        // `release` is false and nobody moves the clock. `runs` staying at 1 confirms it.
        awaitTask(state.act("drop:c1", slow, "c1"));
        QCOMPARE(runs, 1);
        // The component is listed while its operation runs and given free when that ends, which
        // the last check of the test reads.
        QCOMPARE(state.busyComponents(), QSet<QString>{"c1"});
        release = true;
        QVERIFY(spinUntil([&] {
            _clock->advance(std::chrono::milliseconds(100));
            return first.isReady();
        }));
        QVERIFY(state.busyComponents().isEmpty());
    }

    // The whole key decides the step, not its first part: "stage/components" leads to step 2 and
    // "stage/iterate" to step 5. The other rows lead to steps 4 and 3, so with these four the
    // steps from 2 to 5 are covered.
    void focusOpensTheCardsStep_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("step");
        QTest::newRow("stage/components") << "stage/components" << 2;
        QTest::newRow("stage/iterate") << "stage/iterate" << 5;
        QTest::newRow("git/finish") << "git/finish" << 4;
        QTest::newRow("environment/start-build") << "environment/start-build" << 3;
    }
    void focusOpensTheCardsStep()
    {
        QFETCH(QString, key);
        QFETCH(int, step);
        _service->answer("GET", expressPath, 200, record("brief"));
        ExpressScreen screen(project(), {});
        screen.resize(1280, 700);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.state()->hasRecord(); }));
        // The record stands at "brief", and the target step is folded then. This is checked before
        // the call, so that the unfolding below can be put down to focusAction().
        QVERIFY(!screen.steps()->card(step)->unfolded());
        ExpressScreenOps::focusAction(*screen.state(), key);
        QVERIFY(screen.steps()->card(step)->unfolded());
    }

    // An action card pressed in "Требует действия" goes on by itself once
    // its step is open: the brief critic's card opens the critic dialog,
    // the run environment's card starts the version's launch.
    void pressedCardGoesOn_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("step");
        QTest::newRow("critic") << "critic" << 1;
        QTest::newRow("run/environment") << "run/environment" << 5;
    }
    void pressedCardGoesOn()
    {
        QFETCH(QString, key);
        QFETCH(int, step);
        // The blocks are registered before the screen is made, so that the steps can take their
        // bodies from the registry.
        ExpressScreenBlocks::install();
        // The port owns the object from the next line on. The raw pointer is kept to read `opened`
        // and is valid until Ports::remove() at the end of the test.
        auto *dialogs = new CriticDialogs;
        Ports::install<ReviewsViews>(std::unique_ptr<ReviewsViews>(dialogs));
        // The two rows need different records: the critic's card is pressed while the version is
        // still at "brief", the run environment's card when a built version is "ready" to be
        // shown.
        QJsonObject r = key == "critic" ? record("brief") : record("show", 1, "ready");
        // Set in both rows, although one of them uses it: the run row also checks that no critic
        // dialog was opened. can_edit false is the source of the " ro" in the recorded entry.
        r["critic"] = QJsonObject{{"document_id", "d1"}, {"can_edit", false}, {"review", QJsonObject{{"id", "r1"}}}};
        _service->answer("GET", expressPath, 200, r);
        // The service knows of no open actions, so the row looked for below comes from the
        // report() call alone.
        _service->answer("GET", expressPath + "/actions", 200, QJsonObject{{"items", QJsonArray{}}});
        // "Нужна проверка" is the text the row displays and the one the search compares. The
        // closing 1 is the version number of both records.
        ExpressActions::instance()->report(project(), key, "Открыть проверку", "Проверьте", "Нужна проверка", 1);
        ExpressScreen screen(project(), {});
        screen.resize(1280, 900);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.state()->hasRecord(); }));
        PendingRowsView *rows = nullptr;
        int row = -1;
        QVERIFY(spinUntil([&] {
            // The list is looked up anew on each pass, because it may appear only after a pass has
            // moved the clock. `row` stays at -1 until a row with the expected text exists, and
            // that ends the wait.
            _clock->advance(std::chrono::milliseconds(50));
            rows = screen.findChild<PendingRowsView *>("express.actions.rows");
            if (!rows || !rows->isVisible())
                return false;
            for (int i = 0; i < rows->model()->rowCount(); ++i)
                if (rows->model()->index(i, 0).data(Qt::DisplayRole).toString() == "Нужна проверка")
                    row = i;
            return row >= 0;
        }));
        // The button belongs to a row of the view and is no widget of its own that could be
        // clicked. buttonRect() tells where it lies, and the click goes to the viewport, which is
        // where an item view takes its mouse events.
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->buttonRect(row).center());
        QVERIFY(spinUntil([&] {
            _clock->advance(std::chrono::milliseconds(50));
            return screen.steps()->card(step)->unfolded();
        }));
        if (key == "critic") {
            QVERIFY(spinUntil([&] { return !dialogs->opened.isEmpty(); }));
            QCOMPARE(dialogs->opened, QStringList{"p1/d1: ro"});
        } else {
            // No folder is bound: the launch itself says so.
            VersionLaunchSession *session = VersionRuns::session(project(), "v1");
            // The session is asked for by project and the label "v1", and gives the launch that
            // the press has started. Its error is the proof that the launch was tried: the test
            // itself starts nothing.
            QVERIFY(spinUntil([&] { return !session->error().isEmpty(); }));
            QCOMPARE(session->error(), QStringLiteral("Выберите папку проекта во вкладке «Файлы» и повторите запуск."));
            QVERIFY(dialogs->opened.isEmpty());
        }
        Ports::remove<ReviewsViews>();
    }

    // Live change: loads that change what other parts of step 1 show (the
    // first idea arrives, the iteration's changes) keep the interview block
    // and what was typed into it; the iteration's changes are drawn again
    // only when they changed.
    void firstStepKeepsItsParts_data()
    {
        QTest::addColumn<QJsonObject>("before");
        QTest::addColumn<QJsonObject>("after");
        // Counts for versions above 1 alone. The first row is about version 1, which has no
        // iteration part, so its value there is not looked at.
        QTest::addColumn<bool>("iterationKept");
        QJsonObject zero = record("interview");
        // This key makes step 1 show the first-idea block. The record after the load lacks it,
        // toBool() then gives false, and the block has to be gone while the interview stays.
        zero["zero_missing"] = true;
        QTest::newRow("first idea arrives") << zero << record("interview") << true;
        QJsonObject second = record("interview", 2);
        second["changes"] = QJsonObject{{"lists", QJsonArray{QJsonObject{{"content_md", "Экспорт в Excel"}}}}};
        // Assigning a QJsonObject makes an independent value, so changing `third` leaves `second`
        // as it was. The two differ in the listed text alone, which is enough for the iteration
        // part to be drawn again.
        QJsonObject third = second;
        third["changes"] = QJsonObject{{"lists", QJsonArray{QJsonObject{{"content_md", "Экспорт в PDF"}}}}};
        QTest::newRow("iteration changes") << second << third << false;
        QTest::newRow("same record") << second << second << true;
    }
    void firstStepKeepsItsParts()
    {
        QFETCH(QJsonObject, before);
        QFETCH(QJsonObject, after);
        QFETCH(bool, iterationKept);
        ExpressScreenBlocks::install();
        // Set after install(), so it takes the place of the registered interview block. A plain
        // line edit with a known name can be found again and holds text that would be lost if it
        // were rebuilt.
        ExpressBlocks::set(ExpressBlock::Interview, [](ExpressScreenState &, QWidget *parent) {
            auto *w = new QLineEdit(parent);
            w->setObjectName(QStringLiteral("test.interview"));
            return w;
        });
        ExpressBlocks::set(ExpressBlock::ZeroIdea, [](ExpressScreenState &, QWidget *parent) {
            auto *w = new QLabel(QStringLiteral("идея"), parent);
            w->setObjectName(QStringLiteral("test.zero"));
            return w;
        });
        _service->answer("GET", expressPath, 200, before);
        ExpressScreen screen(project(), {});
        screen.resize(1280, 900);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.state()->hasRecord(); }));
        // A QPointer turns null when its widget is deleted. A rebuilt field then fails the
        // comparison below instead of leaving a dangling address behind.
        QPointer<QLineEdit> field = screen.findChild<QLineEdit *>("test.interview");
        QVERIFY(field);
        field->setFocus();
        QTest::keyClicks(field, "Card payment");
        // The record before the load decides whether the iteration part is expected. In the rows
        // here the version number is the same before and after, so the answer holds for both.
        const bool later = before.value("version").toObject().value("number").toInt() > 1;
        QPointer<QWidget> iteration = screen.findChild<QWidget *>("express.iteration");
        QCOMPARE(bool(iteration), later);

        _service->answer("GET", expressPath, 200, after);
        const int seq = screen.state()->loadSeq();
        awaitTicking(screen.state()->load(), *_clock);
        QVERIFY(loadApplied(*screen.state(), seq + 1));
        // A further redraw with nothing new in the state. It must keep the widgets just as the
        // load did.
        screen.state()->update();
        // Widgets given to deleteLater() live on until this event is delivered. Delivering it now
        // makes findChild() and the QPointers show the final state, and not an old widget that is
        // about to go.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(screen.findChild<QLineEdit *>("test.interview"), field.data());
        QCOMPARE(field->text(), QStringLiteral("Card payment"));
        QCOMPARE(bool(screen.findChild<QLabel *>("test.zero")), after.value("zero_missing").toBool());
        if (later) {
            QWidget *now = screen.findChild<QWidget *>("express.iteration");
            QVERIFY(now);
            QCOMPARE(iteration.data() == now, iterationKept);
            const QString list = after.value("changes")
                                     .toObject()
                                     .value("lists")
                                     .toArray()
                                     .at(0)
                                     .toObject()
                                     .value("content_md")
                                     .toString();
            QCOMPARE(labelTexts(&screen, "express.iteration.list"), QStringList{list});
        }
        // The registry is shared by the screens and outlives this test, so the replaced blocks are
        // taken out again.
        ExpressBlocks::clearForTests();
    }

    // Live change: the version becomes fixed while the build report's fold
    // is held down; the press survives and its release unfolds the report.
    void reportFoldSurvivesTheFix()
    {
        ExpressScreenBlocks::install();
        QJsonObject r = record("show", 1, "ready");
        QJsonObject v = r["version"].toObject();
        // The report text makes the fold button appear. It stays the same in the later record,
        // where the version state alone changes, so nothing about the report itself calls for a
        // new button.
        v["report_md"] = "# Адреса";
        r["version"] = v;
        _service->answer("GET", expressPath, 200, r);
        ExpressScreen screen(project(), {});
        screen.resize(1280, 900);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.state()->hasRecord(); }));
        QPointer<QPushButton> fold = screen.findChild<QPushButton *>("express.report");
        QVERIFY(fold);
        // That the button exists is not enough for a mouse press, it has to be shown. The clock
        // moves along in case the layout waits for it.
        QVERIFY(spinUntil([&] {
            _clock->advance(std::chrono::milliseconds(10));
            return fold->isVisible();
        }));
        // Press and release are sent apart so that the load falls between them. A click arises
        // when both reach the same button; a replaced one would get the release without the press.
        QTest::mousePress(fold, Qt::LeftButton);
        v["state"] = "fixed";
        r["version"] = v;
        _service->answer("GET", expressPath, 200, r);
        const int seq = screen.state()->loadSeq();
        awaitTicking(screen.state()->load(), *_clock);
        QVERIFY(loadApplied(*screen.state(), seq + 1));
        QCOMPARE(screen.state()->versionState(), QStringLiteral("fixed"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(fold && fold->isVisible());
        QTest::mouseRelease(fold, Qt::LeftButton);
        QVERIFY(screen.findChild<QWidget *>("express.report.scroll"));
        ExpressBlocks::clearForTests();
    }

    // Live change: the turn journal opened from the versions block stays
    // open while the version becomes fixed and the change signal fires.
    void versionsDialogOutlivesTheFix()
    {
        ExpressScreenBlocks::install();
        QJsonObject r = record("show", 1, "ready");
        QJsonObject v = r["version"].toObject();
        v["revision"] = "r1";
        r["version"] = v;
        // The version appears twice in the record, as the current one and as an entry of the list,
        // with the same number and revision. The versions block is drawn from the record, so the
        // later change below alters the state in both places.
        r["versions"] = QJsonArray{QJsonObject{{"number", 1}, {"state", "ready"}, {"revision", "r1"}}};
        _service->answer("GET", expressPath, 200, r);
        _service->answer("GET", "/api/projects/p1/express/versions/1/journal", 200,
                         QJsonObject{{"items", QJsonArray{}}});
        ExpressScreen screen(project(), {});
        screen.resize(1280, 900);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.state()->hasRecord(); }));
        auto *journal = screen.findChild<QPushButton *>("express.versions.journal");
        QVERIFY(journal);
        journal->click();
        // Held by a QPointer because the dialog is meant to be destroyed at the end. Until then
        // the pointer shows whether a redraw has taken it away.
        QPointer<QDialog> open = openDialog("express.journal");
        QVERIFY(open);

        v["state"] = "fixed";
        r["version"] = v;
        r["versions"] = QJsonArray{QJsonObject{{"number", 1}, {"state", "fixed"}, {"revision", "r1"}}};
        _service->answer("GET", expressPath, 200, r);
        const int seq = screen.state()->loadSeq();
        awaitTicking(screen.state()->load(), *_clock);
        QVERIFY(loadApplied(*screen.state(), seq + 1));
        screen.state()->update();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(open && open->isVisible());
        // Closing the dialog also destroys it, but not within this call. QTRY_VERIFY turns the
        // event loop until the QPointer is null.
        open->reject();
        QTRY_VERIFY(!open);
        ExpressBlocks::clearForTests();
    }

    // Step bodies are placed into the frame from the registered blocks.
    void blocksArePlaced()
    {
        ExpressBlocks::set(ExpressBlock::Interview, [](ExpressScreenState &, QWidget *parent) {
            auto *w = new QLabel(QStringLiteral("интервью"), parent);
            w->setObjectName(QStringLiteral("test.interview"));
            return w;
        });
        _service->answer("GET", expressPath, 200, record("interview"));
        ExpressScreen screen(project(), {});
        screen.resize(1280, 900);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.state()->hasRecord(); }));
        auto *block = screen.findChild<QLabel *>("test.interview");
        QVERIFY(block && screen.steps()->card(1)->isAncestorOf(block));
        // The same block survives reloads (its inputs are never rebuilt).
        awaitTask(screen.state()->load());
        // The address is compared, not the text. A label made anew by the block's factory would
        // look the same but be another object.
        QCOMPARE(screen.findChild<QLabel *>("test.interview"), block);
        ExpressBlocks::clearForTests();
    }

    // The preparation body names the steps that block the plan as the list numbers them.
    void preparationBody()
    {
        QJsonObject r = record("build");
        // The audit block is one text and the design block a list. Each gives a sentence of its
        // own with the number of the step to go to: 1 for the audit, 2 for the designs.
        r["audit_block"] = "решите вопрос о хранении";
        r["design_block"] = QJsonArray{"веб: нет макета"};
        _service->answer("GET", expressPath, 200, r);
        ExpressScreen screen(project(), {});
        screen.resize(1280, 900);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.state()->hasRecord(); }));
        QCOMPARE(labelTexts(&screen, "express.build.audit-block"),
                 QStringList{"Сначала технический аудит: решите вопрос о хранении (шаг 1)."});
        QCOMPARE(labelTexts(&screen, "express.build.design-block"),
                 QStringList{"Сначала макеты (шаг 2): веб: нет макета."});
        auto *start = screen.findChild<QPushButton *>("express.build.start");
        // With both blocks set the button stays visible but cannot be pressed. Its title is the
        // same name that the card of a failed "build" quotes in operationCards.
        QVERIFY(start && !start->isEnabled());
        QCOMPARE(start->text(), QStringLiteral("Подготовить план"));
    }

    // Both rows stay at the step "build", so it is the version state that picks the text. The
    // number in the text comes from the record, which has version 2.
    void finishedBody_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("text");
        QTest::newRow("ready") << "ready"
                               << "Версия 2 собрана.";
        QTest::newRow("fixed") << "fixed"
                               << "Версия 2 собрана и зафиксирована.";
    }
    void finishedBody()
    {
        QFETCH(QString, state);
        QFETCH(QString, text);
        QJsonObject r = record("build", 2, state);
        _service->answer("GET", expressPath, 200, r);
        ExpressScreen screen(project(), {});
        screen.resize(1280, 900);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.state()->hasRecord(); }));
        QCOMPARE(labelTexts(&screen, "express.build.finished"), QStringList{text});
    }

    // The built version's run panel is hosting's: step 5 shows it once the
    // port is there, for this version and the working folder, with the hint
    // of what runs under it, and drops it when the port goes.
    void runPanelFollowsHosting()
    {
        _service->answer("GET", expressPath, 200, record("show", 3, "ready"));
        ExpressScreen screen(project(), {});
        screen.resize(1280, 900);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.state()->hasRecord(); }));
        QVERIFY(screen.steps()->card(5)->unfolded());
        // The port is missing at first and is installed only after the screen is shown. So the
        // test proves that a late arrival is noticed, and not just that the first drawing looks
        // for it.
        QVERIFY(!screen.findChild<QWidget *>("test.run-panel"));

        auto made = std::make_unique<ScriptedHostingViews>();
        made->panel = [](const VersionRunPanelSpec &, QWidget *parent) {
            auto *panel = new QLabel(QStringLiteral("панель запуска"), parent);
            panel->setObjectName("test.run-panel");
            return panel;
        };
        // Taken before the move, after which `made` is empty. The pointer is valid until the port
        // is removed further down.
        ScriptedHostingViews *hosting = made.get();
        Ports::install<HostingViews>(std::move(made));
        QVERIFY(spinUntil([&] { return screen.findChild<QWidget *>("test.run-panel") != nullptr; }));
        QVERIFY(!hosting->asked.isEmpty());
        const VersionRunPanelSpec spec = hosting->asked.last();
        QCOMPARE(spec.project.id, project().id);
        QCOMPARE(spec.versionLabel, QStringLiteral("v3"));
        QVERIFY(spec.workingFolder);
        QCOMPARE(spec.startTitle, QStringLiteral("Запустить всё"));
        QVERIFY(spec.hint);
        // The hint is a function of the parts that are listed. With the last field true the name
        // appears after "Запущено: ", and with false there is nothing to say and the text is
        // empty.
        QVERIFY(spec.hint({{"web", "web", true}}).startsWith(QStringLiteral("Запущено: web. Покажите заказчику")));
        QVERIFY(spec.hint({{"web", "web", false}}).isEmpty());
        // Hosting reporting a change keeps the panel it made (it follows its run itself).
        const QPointer<QWidget> shownPanel = screen.findChild<QWidget *>("test.run-panel");
        Q_EMIT hosting->changed();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(shownPanel);
        // The panel was asked for once in total. A second request would mean that the reported
        // change had made a new panel, even if it looked the same.
        QCOMPARE(hosting->asked.size(), 1);

        Ports::remove<HostingViews>();
        // The panel of a removed port may still wait for its deferred deletion, so each pass
        // delivers these events before it looks.
        QVERIFY(spinUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !screen.findChild<QWidget *>("test.run-panel");
        }));
    }

    // Another machine builds: the recovery point reads "ожидается" without any commit.
    void otherMachine()
    {
        QJsonObject r = record("building", 1, "building");
        QJsonObject v = r["version"].toObject();
        // A device id other than this machine's turns the build into one that runs elsewhere. The
        // record has no source_sha, so the recovery point is still awaited and there is no commit
        // to go on from: the takeover button is disabled.
        v["device_id"] = "another-device";
        r["version"] = v;
        _service->answer("GET", expressPath, 200, r);
        ExpressScreen screen(project(), {});
        screen.resize(1280, 900);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.state()->hasRecord(); }));
        QCOMPARE(labelTexts(&screen, "express.build.other"),
                 QStringList{"Исполнитель на другой машине. Опубликованная точка восстановления: ожидается."});
        auto *takeover = screen.findChild<QPushButton *>("express.build.takeover");
        QVERIFY(takeover && !takeover->isEnabled());
    }

    // Taking another machine's build over without a folder here: the view
    // says where to go and leads there, the refusal says what to do, and its
    // card names the action the user chose and leads to «Файлы» too.
    void otherMachineWithoutFolder()
    {
        QJsonObject r = record("building", 1, "building");
        QJsonObject v = r["version"].toObject();
        v["device_id"] = "another-device";
        // With an attempt and a source commit the takeover button is enabled, unlike in
        // otherMachine. The missing folder does not disable it; the refusal comes after the
        // confirmation.
        v["attempt_id"] = "att-1";
        v["source_sha"] = "abc1234";
        r["version"] = v;
        _service->answer("GET", expressPath, 200, r);
        int filesOpened = 0;
        ExpressCallbacks callbacks;
        // Counts how often the screen asks to open the files tab: once for the button in the view,
        // and once more for the card.
        callbacks.openFiles = [&filesOpened] { ++filesOpened; };
        ExpressScreen screen(project(), callbacks);
        screen.resize(1000, 700);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.state()->hasRecord(); }));
        // The precondition of the whole test: with a bound folder the takeover would take another
        // path.
        QVERIFY(screen.state()->folder().isEmpty());
        QCOMPARE(labelTexts(&screen, "express.build.other"),
                 QStringList{"Исполнитель на другой машине. Опубликованная точка восстановления: abc1234."});
        QCOMPARE(labelTexts(&screen, "express.build.other.no-folder").size(), 1);
        auto *files = screen.findChild<QPushButton *>("express.build.other.to-files");
        QVERIFY(files && files->isEnabled());
        files->click();
        QCOMPARE(filesOpened, 1);

        auto *takeover = screen.findChild<QPushButton *>("express.build.takeover");
        QVERIFY(takeover && takeover->isEnabled());
        // The click opens the confirmation and returns; the takeover starts when its button is
        // pressed through answerDialog().
        takeover->click();
        QVERIFY(answerDialog("express.takeover.confirm", "express.takeover.pass"));
        // Waits for two things, the error and the end of the operation. The card and the error
        // text are read afterwards, when neither changes under the checks.
        QVERIFY(spinUntil([&] { return !screen.state()->error().isEmpty() && screen.state()->busy().isEmpty(); }));
        const QString error = screen.state()->error();
        QVERIFY2(error.contains(QStringLiteral("«Файлах»")) && error.contains(QStringLiteral("abc1234")),
                 qPrintable(error));
        // The refusal comes before the service is told of the takeover: no POST has gone to a path
        // below the express record.
        QVERIFY(_service->requestsTo("POST", "/api/projects/p1/express/*").isEmpty());
        const QJsonObject card = ExpressActions::instance()->card("p1", "stage/takeover");
        QCOMPARE(card.value("title").toString(),
                 QStringLiteral("Не удалось завершить действие «Продолжить на этой машине»"));
        QCOMPARE(card.value("detail").toString(), error);

        // The card leads to «Файлы» as well.
        ExpressScreenOps::focusAction(*screen.state(), QStringLiteral("stage/takeover"));
        // From 1 to 2: focusing this card leads to the files tab through the same callback as the
        // button above.
        QCOMPARE(filesOpened, 2);
    }

    // The plan tile of a team build: rows carry the lanes' marks, and a new
    // load updates the same list in place; the review button shows only for
    // the builder of the version, under the tile or in the scope notice.
    // Step cards update in place: a redraw that changes nothing sets no
    // style again (each set polishes the whole card anew); a step whose
    // mark changes is drawn with its new mark.
    void stepCardsRestyleOnChange()
    {
        // Counts the style changes of the cards it watches and lets them pass, since returning
        // false leaves an event to its receiver. A local class cannot have Q_OBJECT, and an event
        // filter needs none. The object is declared before the screen, so it is destroyed after
        // the cards it is installed on.
        struct StyleChanges : QObject
        {
            int count = 0;
            bool eventFilter(QObject *, QEvent *event) override
            {
                count += event->type() == QEvent::StyleChange ? 1 : 0;
                return false;
            }
        } changes;
        _service->answer("GET", expressPath, 200, record("interview"));
        ExpressScreen screen(project(), {});
        screen.resize(1280, 900);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.state()->hasRecord(); }));
        // Style events left from the first showing are handled before the filter is installed,
        // otherwise they would be counted as changes of the redraw.
        QCoreApplication::processEvents();
        QStringList sheets;
        // card() gives null past the last step, which ends the loop. The number of steps is
        // therefore not written here and may change.
        for (int n = 1; screen.steps()->card(n); ++n) {
            ExpressStepCard *card = screen.steps()->card(n);
            card->installEventFilter(&changes);
            sheets << card->styleSheet();
        }
        // Draws again from an unchanged record. The count of 0 below covers the whole redraw,
        // together with the events it has posted.
        screen.state()->update();
        QCoreApplication::processEvents();
        QCOMPARE(changes.count, 0);

        _service->answer("GET", expressPath, 200, record("building", 2, "building"));
        const int seq = screen.state()->loadSeq();
        awaitTicking(screen.state()->load(), *_clock);
        QVERIFY(loadApplied(*screen.state(), seq + 1));
        QCoreApplication::processEvents();
        QStringList nextSheets;
        for (int n = 1; screen.steps()->card(n); ++n)
            nextSheets << screen.steps()->card(n)->styleSheet();
        // The lists are compared as wholes, so one card with a new mark is enough. The count below
        // shows that the change came as a style event, which also proves that the filter was
        // watching.
        QVERIFY(nextSheets != sheets);
        QVERIFY(changes.count > 0);
    }

    void planTileInPlace()
    {
        // The device id of this machine together with owner "u1" makes the version a build of this
        // user on this machine. That is the builder for whom the review button is shown.
        const QString device = AppSettings::instance()->deviceId();
        const QString plan = QStringLiteral("## Версия 1\n\n1. [ ] Каталог\n2. [ ] Корзина\n3. [ ] Оплата\n");
        // Builds the record from the three parts that vary: lanes, working plan and accepted plan.
        // "done" stays 0 in each of them, yet the header later reads 1 of 3, so the count shown
        // comes from the ticks in the plan text.
        auto build = [&](const QJsonArray &lanes, const QString &planText, const QString &accepted) {
            QJsonObject r = record("building", 1, "building");
            QJsonObject v = r["version"].toObject();
            v["device_id"] = device;
            v["owner_id"] = "u1";
            v["accepted_plan_md"] = accepted;
            v["build"] = QJsonObject{{"plan_md", planText}, {"lanes", lanes}, {"done", 0}, {"total", 3}};
            r["version"] = v;
            return r;
        };
        // A lane names its plan item by number, as a string. "working" gives item 1 the spinner,
        // "limit" marks item 2 as paused, and item 3 has no lane and stays to do.
        const QJsonArray lanes{QJsonObject{{"item", "1"}, {"title", "web"}, {"state", "working"}},
                               QJsonObject{{"item", "2"}, {"title", "app"}, {"state", "limit"}}};
        _service->answer("GET", expressPath, 200, build(lanes, plan, plan));
        ExpressScreen screen(project(), {});
        screen.resize(1280, 900);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.state()->hasRecord(); }));
        // Both the step and the tile have to be open for the list to be seen. openTiles is a plain
        // set that announces nothing when it changes, so update() follows it.
        screen.state()->setStepOpen(3, true);
        screen.state()->openTiles.insert(QStringLiteral("express-plan-1"));
        screen.state()->update();
        ExpressStepCard *step = screen.steps()->card(3);
        QPointer<PlanRowsView> view = step->findChild<PlanRowsView *>("express.plan.items");
        QVERIFY(view);
        QVERIFY(spinUntil([&] { return view->isVisible(); }));
        QPointer<QWidget> body = step->body();
        // Reads the rows from the model at each call, so the same lambda gives the current rows
        // after every load of this test.
        auto rows = [&] { return view->rowsModel()->rows(); };
        QCOMPARE(rows().size(), 3);
        QCOMPARE(rows().at(0).mark, ExpressPlanTiles::Mark::Spinner);
        QCOMPARE(rows().at(0).work, QStringLiteral("делает: web"));
        QCOMPARE(rows().at(1).mark, ExpressPlanTiles::Mark::Paused);
        QCOMPARE(rows().at(1).work, QStringLiteral("app: упёрся в лимит Claude"));
        QCOMPARE(rows().at(2).mark, ExpressPlanTiles::Mark::Todo);
        QCOMPARE(labelTexts(step, "express.plan.header"), QStringList{"План версии 1: сделано 0 из 3"});
        auto *review = step->findChild<QPushButton *>("express.plan.review");
        QVERIFY(review && review->isVisibleTo(&screen) && review->isEnabled());
        // The working plan equals the accepted one here, so there is nothing to report about the
        // scope. Its notice exists but stays hidden until an item is dropped.
        QVERIFY(!step->findChild<QWidget *>("express.scope")->isVisibleTo(&screen));
        // The list has to grow with its rows: three of them need at least three lines of text.
        QVERIFY(view->height() >= 3 * QFontMetrics(view->font()).height());

        // The next load: item 1 done, the paused lane stopped; the same list and rows.
        QSignalSpy resets(view->rowsModel(), &QAbstractItemModel::modelReset);
        const QString next = QStringLiteral("## Версия 1\n\n1. [x] Каталог\n2. [ ] Корзина\n3. [ ] Оплата\n");
        const QJsonArray stopped{QJsonObject{{"item", "2"}, {"title", "app"}, {"state", "stopped"}}};
        _service->answer("GET", expressPath, 200, build(stopped, next, plan));
        const int seq = screen.state()->loadSeq();
        awaitTicking(screen.state()->load(), *_clock);
        QVERIFY(loadApplied(*screen.state(), seq + 1));
        QVERIFY(view && body && step->body() == body);
        // A model reset would make the view forget its selection and current item. The count of 0
        // shows that the changed rows were announced in a finer way.
        QCOMPARE(resets.count(), 0);
        QCOMPARE(rows().at(0).mark, ExpressPlanTiles::Mark::Done);
        QCOMPARE(rows().at(1).tooltip, QStringLiteral("Работа приостановлена — остановлен вручную"));
        QCOMPARE(labelTexts(step, "express.plan.header"), QStringList{"План версии 1: сделано 1 из 3"});

        // Item 2 dropped from the working plan: the notice with its own button, none under the tile.
        const QString shorter = QStringLiteral("## Версия 1\n\n1. [x] Каталог\n3. [ ] Оплата\n");
        _service->answer("GET", expressPath, 200, build(stopped, shorter, plan));
        awaitTicking(screen.state()->load(), *_clock);
        // Plus 2, because `seq` was read before the previous load and this is the second one
        // since.
        QVERIFY(loadApplied(*screen.state(), seq + 2));
        QVERIFY(view && step->body() == body);
        QCOMPARE(rows().size(), 2);
        // The two twos differ in meaning. "Рабочий план: 2" counts the items that are left, 1 and
        // 3, while the last 2 is the number of the accepted item that is missing.
        QCOMPARE(labelTexts(step, "express.scope.text"),
                 QStringList{"Принятый план: 3 пунктов. Рабочий план: 2. Отсутствуют принятые пункты: 2."});
        QVERIFY(step->findChild<QWidget *>("express.scope.review")->isVisibleTo(&screen));
        // The button found at the start still exists and is merely hidden. The notice has its own,
        // so one review button is on view at a time.
        QVERIFY(!review->isVisibleTo(&screen));
    }

    // A load that changes nothing the build step shows leaves its buttons as
    // they are; a change redraws the body, and the buttons under it stay (a
    // press in progress is not lost).
    void buildStepKeepsItsButtons()
    {
        QJsonObject r = record("building", 1, "building");
        QJsonObject v = r["version"].toObject();
        // Progress is the one thing this test varies, from 1 of 4 to 2 of 4. The first of the two
        // loads below brings exactly the same record again.
        v["build"] = QJsonObject{{"done", 1}, {"total", 4}};
        r["version"] = v;
        _service->answer("GET", expressPath, 200, r);
        ExpressScreen screen(project(), {});
        screen.resize(1280, 900);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.state()->hasRecord(); }));
        QPointer<QPushButton> pause = screen.findChild<QPushButton *>("express.build.pause");
        QVERIFY(pause);
        const int seq = screen.state()->loadSeq();
        awaitTicking(screen.state()->load(), *_clock);
        QVERIFY(loadApplied(*screen.state(), seq + 1));
        screen.state()->update();
        // Same address after a load and a redraw without news: the button has not been built
        // again.
        QCOMPARE(screen.findChild<QPushButton *>("express.build.pause"), pause.data());

        v["build"] = QJsonObject{{"done", 2}, {"total", 4}};
        r["version"] = v;
        _service->answer("GET", expressPath, 200, r);
        awaitTicking(screen.state()->load(), *_clock);
        QVERIFY(loadApplied(*screen.state(), seq + 2));
        QCOMPARE(labelTexts(&screen, "express.build.progress"), QStringList{"Сделано 2 из 4"});
        // The live QPointer says that the old button was not deleted, and the next check that no
        // other of the same name comes before it.
        QVERIFY(pause);
        QCOMPARE(screen.findChild<QPushButton *>("express.build.pause"), pause.data());
    }

    // While the build runs, the step holds the inline sign-in cards of both
    // agents (so the floating ones stay hidden); a card shows once its
    // agent's sign-in expires, under the build's buttons.
    void runningBuildHoldsTheLoginCards()
    {
        AgentSetupViewsArea::install();
        QJsonObject r = record("building", 1, "building");
        _service->answer("GET", expressPath, 200, r);
        ExpressScreen screen(project(), {});
        screen.resize(1280, 900);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.state()->hasRecord(); }));
        // Finds the card that sits directly in the build controls now on view. Other build views
        // may hold cards of the same name, so the name alone could give one that nobody sees.
        const auto card = [&screen](const char *name) -> QWidget * {
            for (QWidget *w : screen.findChildren<QWidget *>(name))
                if (w->parentWidget() && w->parentWidget()->objectName() == "express.build.controls"
                    && w->parentWidget()->isVisibleTo(&screen))
                    return w;
            return nullptr;
        };
        QVERIFY(spinUntil([&] { return card("claude.relogin.card") && card("codex.relogin.card"); }));
        // Each agent has one inline card counted, which is what keeps its floating card away. The
        // count does not depend on visibility: the cards are still hidden at this point.
        QCOMPARE(ClaudeLogin::of("claude")->inlineCards(), 1);
        QCOMPARE(ClaudeLogin::of("codex")->inlineCards(), 1);
        QVERIFY(!card("claude.relogin.card")->isVisibleTo(&screen));
        // Reports an expired sign-in for one agent. Its card appears within the call, and the
        // other agent's card has to stay hidden, as the two follow separate sign-ins.
        ClaudeLogin::of("claude")->report(QStringLiteral("Проект · сборка"), QStringLiteral("express:p1"));
        QVERIFY(card("claude.relogin.card")->isVisibleTo(&screen));
        QVERIFY(!card("codex.relogin.card")->isVisibleTo(&screen));
        QVERIFY(screen.findChild<QPushButton *>("express.build.pause")->isVisibleTo(&screen));
    }

    // Live change: a part of the build body held down while another part of
    // it changes (the progress a load brings) is kept; its release acts.
    void unchangedPartOfTheBuildBodyStays()
    {
        QJsonObject r = record("building", 1, "building");
        QJsonObject v = r["version"].toObject();
        v["build"] = QJsonObject{{"done", 1}, {"total", 4}};
        r["version"] = v;
        _service->answer("GET", expressPath, 200, r);
        ExpressScreen screen(project(), {});
        screen.resize(1280, 900);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.state()->hasRecord(); }));
        // Opened by hand, so that the parts of the build body are really on view and can take a
        // mouse press.
        screen.state()->setStepOpen(4, true);
        // of() gives the build object that the screen also follows for this project. The probe
        // writes the note straight into it, which announces nothing, so notifyListeners() has to
        // follow before the card can appear.
        ExpressBuild *b = ExpressBuild::of(project());
        ExpressBuildProbe::reconcileNote(*b) = QStringLiteral("Бриф изменился после запуска");
        b->notifyListeners();
        QPointer<QPushButton> reconcile;
        QVERIFY(spinUntil([&] {
            _clock->advance(std::chrono::milliseconds(10));
            reconcile = screen.findChild<QPushButton *>("express.build.reconcile");
            return reconcile && reconcile->isVisible();
        }));
        QPointer<QWidget> card = screen.findChild<QWidget *>("express.build.reconcile-card");
        // Counts whole clicks. It is set up before the press, so exactly one click must result
        // from a press and a release with a load between them.
        QSignalSpy clicked(reconcile.data(), &QPushButton::clicked);
        QTest::mousePress(reconcile, Qt::LeftButton);
        v["build"] = QJsonObject{{"done", 2}, {"total", 4}};
        r["version"] = v;
        _service->answer("GET", expressPath, 200, r);
        const int seq = screen.state()->loadSeq();
        awaitTicking(screen.state()->load(), *_clock);
        QVERIFY(loadApplied(*screen.state(), seq + 1));
        QCOMPARE(labelTexts(&screen, "express.build.progress"), QStringList{"Сделано 2 из 4"});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The card is still the same object although the progress beside it was redrawn. The check
        // comes after the deferred deletions, so a replaced card would be gone by now.
        QVERIFY(card && card == screen.findChild<QWidget *>("express.build.reconcile-card"));
        QVERIFY(reconcile && reconcile->isVisible());
        QTest::mouseRelease(reconcile, Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
        // The release starts an operation. Waiting for its end keeps it from running on while the
        // screen is being destroyed.
        QVERIFY(spinUntil([&] { return screen.state()->busy().isEmpty(); }));
    }

    // A load that changes the attempt or the team's lanes of the shown
    // version updates the build body in place: the part held down, the
    // focus in it and the tab's scroll position are all still there, and
    // the release acts.
    void buildBodyKeepsFocusScrollAndPressAcrossAChange_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("the attempt") << "attempt";
        QTest::newRow("the team's lanes") << "lanes";
    }
    void buildBodyKeepsFocusScrollAndPressAcrossAChange()
    {
        QFETCH(QString, change);
        QJsonObject r = record("building", 1, "building");
        QJsonObject v = r["version"].toObject();
        v["attempt_id"] = "a1";
        v["build"]
            = QJsonObject{{"done", 1},
                          {"total", 4},
                          {"lanes", QJsonArray{QJsonObject{{"id", "web"}, {"title", "web"}, {"note", "пункт 1"}}}}};
        r["version"] = v;
        _service->answer("GET", expressPath, 200, r);
        ExpressScreen screen(project(), {});
        // The low window gives the scroll bar a range. The check below demands more than 40, since
        // a shorter range would cut the value that is set and later compared.
        screen.resize(1000, 420);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.state()->hasRecord(); }));
        screen.state()->setStepOpen(4, true);
        ExpressBuild *b = ExpressBuild::of(project());
        ExpressBuildProbe::reconcileNote(*b) = QStringLiteral("Бриф изменился после запуска");
        b->notifyListeners();
        QPointer<QPushButton> reconcile;
        QVERIFY(spinUntil([&] {
            _clock->advance(std::chrono::milliseconds(10));
            reconcile = screen.findChild<QPushButton *>("express.build.reconcile");
            return reconcile && reconcile->isVisible();
        }));
        auto *scroll = screen.findChild<QScrollArea *>();
        QVERIFY(scroll && scroll->verticalScrollBar()->maximum() > 40);
        scroll->verticalScrollBar()->setValue(40);
        screen.activateWindow();
        // A widget has keyboard focus only in the active window. Without this wait hasFocus()
        // could be false for reasons that have nothing to do with the redraw.
        QVERIFY(QTest::qWaitForWindowActive(&screen));
        reconcile->setFocus();
        QVERIFY(reconcile->hasFocus());
        QSignalSpy clicked(reconcile.data(), &QPushButton::clicked);
        QTest::mousePress(reconcile, Qt::LeftButton);

        if (change == "attempt") {
            v["attempt_id"] = "a2";
        } else {
            // toObject() returns a copy. The changed lanes have to be put back into `v`, and `v`
            // into `r`, or the scripted answer would still carry the old ones.
            QJsonObject buildMap = v["build"].toObject();
            buildMap["lanes"] = QJsonArray{QJsonObject{{"id", "web"}, {"title", "web"}, {"note", "пункт 2"}},
                                           QJsonObject{{"id", "app"}, {"title", "app"}, {"note", "пункт 3"}}};
            v["build"] = buildMap;
        }
        r["version"] = v;
        _service->answer("GET", expressPath, 200, r);
        const int seq = screen.state()->loadSeq();
        awaitTicking(screen.state()->load(), *_clock);
        QVERIFY(loadApplied(*screen.state(), seq + 1));
        // The old record had one lane and the new one has two. Two lines show that the body did
        // take the change, so the kept focus and press are not those of a body that was left
        // alone.
        if (change == "lanes")
            QCOMPARE(labelTexts(&screen, "express.team.remote.line").size(), 2);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(reconcile && reconcile->isVisible());
        QVERIFY(reconcile->hasFocus());
        // A body taken out and put in again would shorten the content for a moment and pull the
        // bar towards 0, so the exact value is compared.
        QCOMPARE(scroll->verticalScrollBar()->value(), 40);
        QTest::mouseRelease(reconcile, Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
        QVERIFY(spinUntil([&] { return screen.state()->busy().isEmpty(); }));
    }

    // Live change: "Пауза" held down while a load redraws the body; the
    // press survives and its release pauses the build.
    void pauseSurvivesARedraw()
    {
        QJsonObject r = record("building", 1, "building");
        QJsonObject v = r["version"].toObject();
        v["build"] = QJsonObject{{"done", 1}, {"total", 4}};
        r["version"] = v;
        _service->answer("GET", expressPath, 200, r);
        ExpressScreen screen(project(), {});
        screen.resize(1280, 900);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.state()->hasRecord(); }));
        screen.state()->setStepOpen(4, true);
        QPointer<QPushButton> pause = screen.findChild<QPushButton *>("express.build.pause");
        QVERIFY(pause);
        QVERIFY(spinUntil([&] {
            _clock->advance(std::chrono::milliseconds(10));
            return pause->isVisible();
        }));
        QTest::mousePress(pause, Qt::LeftButton);
        v["build"] = QJsonObject{{"done", 2}, {"total", 4}};
        r["version"] = v;
        _service->answer("GET", expressPath, 200, r);
        const int seq = screen.state()->loadSeq();
        awaitTicking(screen.state()->load(), *_clock);
        QVERIFY(loadApplied(*screen.state(), seq + 1));
        QCOMPARE(labelTexts(&screen, "express.build.progress"), QStringList{"Сделано 2 из 4"});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(pause && pause->isVisible());
        QTest::mouseRelease(pause, Qt::LeftButton);
        // The effect is read from the settings, where the pause is stored per project, and not
        // from the button. It is waited for because the click starts work that need not end within
        // the release.
        QVERIFY(spinUntil([] { return AppSettings::instance()->developmentPaused("p1"); }));
    }

    // The continuation card of the main agent shows in the paused, the
    // plan-written and the general view, not in the others, and follows
    // its countdown in place.
    void continuationCard_data()
    {
        // The views are passed as int, since a test column needs a type known to Qt's meta-type
        // system. The test casts them back.
        QTest::addColumn<int>("view");
        QTest::addColumn<bool>("shown");
        QTest::newRow("paused") << int(BuildView::Paused) << true;
        QTest::newRow("plan written") << int(BuildView::PlanWritten) << true;
        QTest::newRow("general") << int(BuildView::General) << true;
        QTest::newRow("other machine") << int(BuildView::OtherMachine) << false;
    }
    void continuationCard()
    {
        QFETCH(int, view);
        QFETCH(bool, shown);
        // The old settings are released before the new ones are made, so the two never exist side
        // by side. The added key switches on automatic continuation after a limit.
        _settings.reset();
        _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()},
                                                               {"token", "tok"},
                                                               {"user_email", "anna@example.com"},
                                                               {"user_id", "u1"},
                                                               {"auto_continue_limits", "1"}});
        // Points the shared resume object to the settings just made, since the ones from init()
        // are gone.
        AgentResume::instance()->useSettings(_settings->settings());
        QJsonObject r = record("building", 1, "building");
        // The view is not set anywhere directly, it follows from the state. Another device id
        // gives the other-machine view, the stored pause gives the paused one, the planning flag
        // the one with the written plan, and without any of them the general view remains.
        if (BuildView(view) == BuildView::OtherMachine) {
            QJsonObject v = r["version"].toObject();
            v["device_id"] = "another-device";
            r["version"] = v;
        }
        _service->answer("GET", expressPath, 200, r);
        ExpressScreen screen(project(), {});
        screen.resize(1280, 900);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.state()->hasRecord(); }));
        if (BuildView(view) == BuildView::Paused)
            awaitTask(_settings->settings()->setDevelopmentPaused("p1", true));
        if (BuildView(view) == BuildView::PlanWritten)
            ExpressBuildProbe::planning(*ExpressBuild::of(project())) = true;
        AgentContinuation c;
        c.project = "p1";
        c.chat = "c1";
        c.agent = "claude";
        // 65 seconds ahead read as "1 мин 5 с". After the 6 seconds below 59 are left, so the text
        // also has to drop its minutes.
        c.at = _clock->now().addSecs(65);
        c.created = _clock->now();
        c.checkpoint = QJsonObject{{"version", 1}};
        QVERIFY(AgentResume::instance()->schedule(c));
        screen.state()->update();
        QList<ExpressBuildStep *> steps;
        // The screen holds more than one build step widget, and these may show different views.
        // Those with the view under test are kept, and there has to be at least one.
        for (ExpressBuildStep *step : screen.findChildren<ExpressBuildStep *>())
            if (step->view() == BuildView(view))
                steps << step;
        QVERIFY(!steps.isEmpty());
        QList<QPointer<AgentContinuationCard>> cards;
        for (ExpressBuildStep *step : steps) {
            cards << step->findChild<AgentContinuationCard *>();
            // The card object exists in each view tested, the other-machine one included; what
            // differs is whether it is visible inside its step.
            QVERIFY(cards.last());
            QCOMPARE(cards.last()->isVisibleTo(step), shown);
        }
        // The countdown is compared for the plan-written and the general view. The cards are kept
        // in QPointers, so the second reading also proves that the text changed in the same
        // widget.
        if (shown && BuildView(view) != BuildView::Paused) {
            QCOMPARE(cards.first()->titles(), QStringList{"Через 1 мин 5 с отправлю «Продолжай»."});
            _clock->advance(std::chrono::seconds(6));
            QCoreApplication::processEvents();
            for (int i = 0; i < cards.size(); ++i) {
                QVERIFY(cards[i] && cards[i]->isVisibleTo(steps[i]));
                QCOMPARE(cards[i]->titles(), QStringList{"Через 59 с отправлю «Продолжай»."});
            }
        }
        // The planned continuation sits in a shared object and would otherwise still be due in the
        // next test.
        AgentResume::resetForTests();
    }

    // Whether the express work needs a local agent at all is the account's:
    // the card follows the account's express flag with no other change.
    void missingAgentCardFollowsTheAccount()
    {
        // Provides a folder on the search path. Together with the short PATH below it keeps an
        // agent installed elsewhere on this machine from being found.
        TempSearchPath path;
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", "/usr/bin:/bin");
        awaitTask(_settings->settings()->setCodingEngine("codex"));
        // The runner keeps what it has found, so it has to look again after the search path
        // changed.
        awaitTask(AgentRunner::instance()->recheck());
        _service->answer("GET", expressPath, 200, record("building", 1, "building"));
        ExpressScreen screen(project(), {});
        screen.resize(1280, 900);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.state()->hasRecord(); }));
        auto card = [&] {
            for (QWidget *w : screen.findChildren<QWidget *>("express.agent-missing"))
                if (w->isVisibleTo(&screen))
                    return w;
            // The cast gives both returns of the lambda the type QWidget *. A bare nullptr would
            // have a type of its own, and the return type could not be deduced.
            return static_cast<QWidget *>(nullptr);
        };
        // The chosen agent is missing already, but the account does not have the express flag yet.
        // The card therefore waits for the account and not for the agent.
        QVERIFY(!card());
        Account::instance()->apply(QJsonObject{{"express", true}});
        QVERIFY(spinUntil([&] { return card() != nullptr; }));
        QCOMPARE(card()->findChild<QLabel *>("express.agent-missing.text")->text(),
                 AiRouting::missingText("codex") + ".");
        Account::instance()->reset();
        QVERIFY(spinUntil([&] { return card() == nullptr; }));
        qputenv("PATH", oldPath);
    }

    // The missing-agent card of the general view follows the agent settings
    // and the agents found, with no change of the express state.
    void missingAgentCardFollowsTheSettings()
    {
        TempSearchPath path;
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", "/usr/bin:/bin");
        // The reverse of the test above: the account has the flag from the start, and it is the
        // chosen engine and the agents found that change.
        Account::instance()->apply(QJsonObject{{"express", true}});
        awaitTask(AgentRunner::instance()->recheck());
        _service->answer("GET", expressPath, 200, record("building", 1, "building"));
        ExpressScreen screen(project(), {});
        screen.resize(1280, 900);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.state()->hasRecord(); }));
        // Before the engine is chosen there is no such card at all, not even a hidden one, so the
        // search needs no look at visibility.
        QVERIFY(!screen.findChild<QWidget *>("express.agent-missing"));
        awaitTask(_settings->settings()->setCodingEngine("codex"));
        auto card = [&] {
            for (QWidget *w : screen.findChildren<QWidget *>("express.agent-missing"))
                if (w->isVisibleTo(&screen))
                    return w;
            return static_cast<QWidget *>(nullptr);
        };
        QVERIFY(spinUntil([&] { return card() != nullptr; }));
        QCOMPARE(card()->findChild<QLabel *>("express.agent-missing.text")->text(),
                 AiRouting::missingText("codex") + ".");
        // Puts a small script named after the agent into the first folder of the search path. The
        // recheck finds it, and the card goes away without any change in the express record.
        TempSearchPath::script(path.first(), "codex", "echo codex-cli 0.1.0");
        awaitTask(AgentRunner::instance()->recheck());
        QVERIFY(spinUntil([&] { return card() == nullptr; }));
        qputenv("PATH", oldPath);
    }

    // A build that runs elsewhere shows the folder's status only when it is this version's.
    void statusOfAnotherVersionIsIgnored_data()
    {
        QTest::addColumn<int>("fileVersion");
        QTest::addColumn<bool>("shown");
        QTest::newRow("this version") << 1 << true;
        QTest::newRow("another version") << 2 << false;
    }
    void statusOfAnotherVersionIsIgnored()
    {
        QFETCH(int, fileVersion);
        QFETCH(bool, shown);
        QTemporaryDir folder;
        // QFile::open() creates no folders, so the path has to exist before the status file is
        // written.
        QDir().mkpath(folder.filePath(".nolva/express"));
        QFile file(folder.filePath(".nolva/express/status.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(
            QJsonDocument(QJsonObject{{"version", fileVersion}, {"state", "building"}, {"done", 4}, {"total", 9}})
                .toJson());
        // Closing writes out what is still buffered. Without it the load could read an empty or
        // partial file.
        file.close();
        // The folder is bound after the file is complete and before the load, so the build finds
        // both when it takes up version 1.
        awaitTask(_settings->settings()->setSyncDir("p1", folder.path()));
        _service->answer("GET", expressPath, 200, record("building", 1, "building"));
        ExpressScreenState state(project(), {});
        awaitTicking(state.load(), *_clock);
        ExpressBuild *b = ExpressBuild::of(project());
        QCOMPARE(b->number(), 1);
        // A missing key gives 0 through toInt(), so the other version's 4 must not show up. The
        // next check is stricter: a status of another version is dropped as a whole, not just in
        // its numbers.
        QCOMPARE(b->status().value("done").toInt(), shown ? 4 : 0);
        QCOMPARE(b->status().isEmpty(), !shown);
    }

    // Without Codex the readiness check raises "setup/express_build", says why
    // and asks the service nothing; once Codex exists the card closes.
    void missingCodexRaisesTheSetupCard()
    {
        TempSearchPath path;
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", "/usr/bin:/bin");
        awaitTask(AgentRunner::instance()->recheck());
        _service->answer("GET", expressPath, 200, record("build"));
        ExpressScreenState state(project(), {});
        awaitTask(state.load());
        // Forgets the requests of the load, so the check for a prepare request below speaks of the
        // readiness check alone.
        _service->clearRequests();
        // The check answers false and does not throw. The reason is left in two places, in the
        // card and in the state's error, which has the text without the full stop that the card in
        // the build view adds.
        QVERIFY(!awaitTask(ExpressStart::agentReady(&state, "express_build", "codex")));
        QVERIFY(ExpressActions::instance()->pending("p1", "setup/express_build"));
        QCOMPARE(ExpressActions::instance()->card("p1", "setup/express_build").value("title").toString(),
                 QStringLiteral("Требуется подключение агента"));
        QCOMPARE(state.error(), AiRouting::missingText("codex"));
        QVERIFY(_service->requestsTo("POST", ExpressStandIn::operationPath("p1", 1, "prepare")).isEmpty());

        // The agent appears, but the runner has to look again before the next check can know of
        // it. That check then closes the card itself; the test resolves nothing by hand.
        TempSearchPath::script(path.first(), "codex", "echo codex-cli 0.1.0");
        awaitTask(AgentRunner::instance()->recheck());
        QVERIFY(awaitTask(ExpressStart::agentReady(&state, "express_build", "codex")));
        QVERIFY(!ExpressActions::instance()->pending("p1", "setup/express_build"));
        qputenv("PATH", oldPath);
    }

    // "Посмотреть вывод": git show of a real commit's log; a commit this
    // folder lacks gives the text saying so.
    void evidenceFromGit()
    {
        git_fixture::IsolatedGit isolated;
        QTemporaryDir dir;
        git_fixture::must(dir.path(), {"init", "-q", "-b", "main"});
        git_fixture::commitFile(dir.path(), ".nolva/express/evidence/check-1.log", "ok: 3 tests\n", "evidence");
        // The id of the commit just made, so the first call has a real log to read and must return
        // its text unchanged, line end included.
        const QString sha = git_fixture::must(dir.path(), {"rev-parse", "HEAD"});
        QCOMPARE(awaitTask(ExpressTeam::evidenceText(dir.path(), sha, ".nolva/express/evidence/check-1.log")),
                 QStringLiteral("ok: 3 tests\n"));
        // Forty times "b" has the form of a full commit id but names none in this new repository.
        // The lookup fails, and the message quotes the id, so the user knows which commit to
        // fetch.
        const QString unknown(40, QLatin1Char('b'));
        QCOMPARE(awaitTask(ExpressTeam::evidenceText(dir.path(), unknown, ".nolva/express/evidence/check-1.log")),
                 QStringLiteral("Получите коммит %1 на этой машине и проверьте снова.").arg(unknown));
        // A path outside the evidence folder runs no git at all.
        QVERIFY(awaitTask(ExpressTeam::evidenceText(dir.path(), sha, "--output=/tmp/x"))
                    .startsWith("Вывод проверки недоступен"));
    }
};

// QTEST_MAIN sets up the application object the widgets need and runs the private slots. The moc
// include after it is required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TstExpressScreen)
#include "tst_express_screen.moc"
