#include "core/test_resets.h"
#include "services/api/project_sockets.h"
#include "services/api/request_path.h"
#include "services/ports/activity_links.h"
#include "services/project/live_events.h"
#include "services/project_events/project_events.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/scripted_ports.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/project/project_fakes.h"
#include "ui/project/project_screen.h"
#include "ui/project/recording_tab.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {
// Gives an action a short name for the table below. The three kinds of call read alike, as
// "tasks.load", so the table does not tell whether a payload or a type goes with the call.
QString actionText(const LiveAction &a)
{
    switch (a.kind) {
    case LiveAction::SetFlow:
        return "flow:" + a.arg;
    case LiveAction::Call:
    case LiveAction::CallWithPayload:
    case LiveAction::CallWithType:
        return tabTargetKey(a.target) + "." + a.op;
    case LiveAction::RefreshBusy:
        return "busy";
    case LiveAction::BumpWizard:
        return "gen";
    case LiveAction::RefreshDocsSoon:
        return "docs";
    case LiveAction::LoadQuestionCount:
        return "questions";
    case LiveAction::LoadChangesWaiting:
        return "changes";
    case LiveAction::PokeSync:
        return "sync";
    case LiveAction::RefreshCodingFlow:
        return "coding-flow";
    case LiveAction::LoadCard:
        return "card";
    }
    return {};
}

// Fields are joined by bars and "error" is added at the end. An empty text leaves its bar
// standing, so an error without a text ends in "||error".
QString noticeText(const ProjectNotice &n)
{
    return n.kind + "|" + n.title + "|" + n.text + (n.error ? "|error" : "");
}

// A file that cannot be opened gives an empty array, which is why replay() checks for that before
// it sends anything.
QJsonArray frames(const QString &file)
{
    QFile f(QStringLiteral(NOLVA_TEST_DATA_DIR) + "/frames/" + file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).array();
}
} // namespace

class TstLiveEvents : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    // The registered factories and the recording tabs hold its address, so it is a member and is
    // emptied in init(), never replaced by another object.
    TabCalls _calls;
    FakeNotices *_notices = nullptr;
    std::shared_ptr<FakeFolderSync> _sync;
    std::shared_ptr<FakeCoding> _coding;
    // A plain pointer for looking in: the ports own the object once init() has installed it.
    FakeDocsCopy *_docs = nullptr;
    ScriptedVoice *_meetings = nullptr;

    QStringList noticeTexts() const
    {
        QStringList out;
        for (const auto &n : _notices->posted)
            out << noticeText(n);
        return out;
    }
    // Counts the requests the service has received since it started, including those the screen
    // makes on opening. Tests compare it with an earlier reading.
    int busyLoads() const { return int(_service->requestsTo("GET", "/api/projects/p1/busy").size()); }
    // The sentinel is the last frame a replay sends. Once the meeting port has seen it, the frames
    // sent before it on the same socket have been handled too.
    bool sentinelArrived() const
    {
        return !_meetings->whole.isEmpty() && _meetings->whole.last().value("room").toString() == "sentinel";
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // Any request under /api/ that has no answer of its own gets an empty object, so the
        // screen's loads finish without each address being scripted.
        _service->answer("*", "/api/*", 200, QJsonObject{});
        // The service must be running by now, since its address goes into the override.
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
        _settings = std::make_unique<TempSettings>(QVariantMap{{"user_id", "u1"}});
        _calls = {};
        _notices = installPort<SettingsNotices, FakeNotices>();
        _sync = installFake<FakeFolderSync>(ProjectHooks::folderSync());
        _coding = installFake<FakeCoding>(ProjectHooks::codingChats());
        // The pointer is kept before ownership passes to the ports, so the tests can still read
        // the counters.
        _docs = new FakeDocsCopy;
        Ports::install<Documents>(std::unique_ptr<Documents>(_docs));
        _meetings = ScriptedVoice::install();
        // The chat tab is not in this list, so the replay of chat messages checks its requests to
        // the service and not recorded calls.
        registerRecordingTabs({ProjectTabId::Express, ProjectTabId::Wizard, ProjectTabId::Tasks, ProjectTabId::Files,
                               ProjectTabId::Infra, ProjectTabId::Artifacts, ProjectTabId::Promo,
                               ProjectTabPart::Prototype, ProjectTabPart::Design},
                              &_calls);
    }
    void cleanup()
    {
        // The sockets close first, while the service they are connected to is still there.
        ProjectSockets::closeAll();
        RequestPath::setEndpointOverride(std::nullopt);
        _settings.reset();
        _service.reset();
        TestResets::resetAll();
    }

    // The routing table, one event at a time.
    void route_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QJsonObject>("payload");
        // The expected actions are compared in order, so the table fixes the sequence as well as
        // the set.
        QTest::addColumn<QStringList>("actions");
        QTest::newRow("artifacts") << "artifacts.updated" << QJsonObject{}
                                   << QStringList{"artifacts.scheduleLoad", "promo.scheduleLoad"};
        QTest::newRow("change") << "change.updated" << QJsonObject{}
                                << QStringList{"busy", "changes", "gen", "wizard.scheduleLoad", "tasks.load"};
        QTest::newRow("chat") << "chat.message" << QJsonObject{} << QStringList{"chat.load"};
        QTest::newRow("code review") << "code_review.updated" << QJsonObject{}
                                     << QStringList{"express.scheduleLoad", "coding-flow"};
        QTest::newRow("critic") << "critic.updated" << QJsonObject{} << QStringList{"gen", "wizard.reloadCritic"};
        // A known event that needs no action. It differs from an unknown one in the "known" flag,
        // which route() checks.
        QTest::newRow("deploy") << "deploy.changed" << QJsonObject{} << QStringList{};
        // Neither "gen" nor a wizard call may appear here, unlike in the row for an updated
        // mockup.
        QTest::newRow("design: nothing of the wizard")
            << "design.updated" << QJsonObject{} << QStringList{"express.scheduleLoad", "design.onProjectEvent"};
        QTest::newRow("doc") << "doc.updated" << QJsonObject{}
                             << QStringList{"express.scheduleLoad", "busy",      "files.load", "docs", "gen",
                                            "wizard.scheduleLoad",  "tasks.load"};
        QTest::newRow("docs") << "docs.changed" << QJsonObject{} << QStringList{"docs", "sync"};
        QTest::newRow("express") << "express.updated" << QJsonObject{}
                                 << QStringList{"express.scheduleLoad", "artifacts.scheduleLoad", "promo.scheduleLoad"};
        QTest::newRow("interview") << "interview.updated" << QJsonObject{}
                                   << QStringList{
                                          "express.scheduleLoad", "busy",      "questions", "coding-flow", "gen",
                                          "wizard.scheduleLoad",  "tasks.load"};
        QTest::newRow("materials") << "materials.updated" << QJsonObject{}
                                   << QStringList{"busy", "files.loadMaterials"};
        // A pin concerns both the design and the mockup; a pointer, further down, goes to the
        // mockup alone.
        QTest::newRow("pin") << "mockup.pin" << QJsonObject{}
                             << QStringList{"design.onProjectEvent", "mockup.onProjectEvent"};
        QTest::newRow("mockup updated") << "mockup.updated" << QJsonObject{}
                                        << QStringList{"express.scheduleLoad", "mockup.onProjectEvent", "gen",
                                                       "wizard.scheduleLoad"};
        QTest::newRow("mockup pointer") << "mockup.pointer" << QJsonObject{} << QStringList{"mockup.onProjectEvent"};
        QTest::newRow("prep changed") << "prep.changed" << QJsonObject{}
                                      << QStringList{"busy", "questions",           "coding-flow",
                                                     "gen",  "wizard.scheduleLoad", "tasks.load"};
        QTest::newRow("prep progress") << "prep.progress" << QJsonObject{} << QStringList{"wizard.onPrepProgress"};
        QTest::newRow("stage") << "project.stage" << QJsonObject{}
                               << QStringList{"card", "gen", "wizard.scheduleLoad", "tasks.load"};
        // Two fields of the payload add actions of their own: "flow" sets the flow before
        // everything else, and "code_review_mode" refreshes the coding flow.
        QTest::newRow("project updated with flow and review mode")
            << "project.updated" << QJsonObject{{"flow", "express"}, {"code_review_mode", "x"}}
            << QStringList{"flow:express", "express.scheduleLoad", "coding-flow",
                           "gen",          "wizard.scheduleLoad",  "tasks.load"};
        // A number in place of the flow's name is passed over. The other actions of a project
        // update still follow, and without "code_review_mode" there is no "coding-flow".
        QTest::newRow("project updated, flow not a text")
            << "project.updated" << QJsonObject{{"flow", 3}}
            << QStringList{"express.scheduleLoad", "gen", "wizard.scheduleLoad", "tasks.load"};
        QTest::newRow("question") << "question.asked" << QJsonObject{} << QStringList{"questions"};
        QTest::newRow("repo") << "repo.pushed" << QJsonObject{}
                              << QStringList{"sync", "coding-flow", "gen", "wizard.scheduleLoad", "tasks.load"};
        QTest::newRow("unknown") << "nobody.knows" << QJsonObject{} << QStringList{};
    }
    void route()
    {
        QFETCH(QString, type);
        QFETCH(QJsonObject, payload);
        QFETCH(QStringList, actions);
        // Routing needs no screen and no service: it takes the event and the context and returns
        // the actions as data.
        const LiveRoute r = LiveEvents::route(type, payload, LiveContext{"p1", "P", "u1", false});
        QStringList got;
        for (const auto &a : r.actions)
            got << actionText(a);
        QCOMPARE(got, actions);
        QCOMPARE(r.known, type != "nobody.knows");
    }

    // Recorded frames sent through the stand-in's web socket to a live screen.
    void replay_data()
    {
        // "calls" are written as "tab title.operation=count" and "hooks" as "name=count". Their
        // order within a row is free, while the notices have to come in the order given.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("func");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QStringList>("notices");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("hooks");
        // Two notices for three messages: replay() also expects three reloads of the channel at
        // its end.
        QTest::newRow("chat messages") << "chat_messages.json"
                                       << "developer"
                                       << "Чаты" << QStringList{"chat|Анна|Посмотрите макет", "chat|Сообщение|plan.pdf"}
                                       << QStringList{} << QStringList{};
        QTest::newRow("infrastructure jobs")
            << "infra_jobs.json"
            << "developer"
            << "Инфраструктура"
            << QStringList{"infraErrors|Задача «migrate» упала|prod|error", "infraEvents|Задача «задача»: выполнена|",
                           "infraEvents|Задача «seed»: остановлена|",
                           "infraErrors|Новые ошибки приложения|новых: 3|error",
                           "infraEvents|Инфраструктура обновлена|"}
            << QStringList{"Инфраструктура.reloadErrors=1"} << QStringList{};
        // Three document events load the files tab three times, but the delayed refresh of the
        // documents happens once for the whole burst.
        QTest::newRow("document burst") << "doc_burst.json"
                                        << "developer"
                                        << "Файлы" << QStringList{}
                                        << QStringList{"Файлы.load=3", "Файлы.refreshDocs=1"} << QStringList{"busy=3"};
        // The same frames are replayed again in the next row for a developer. The analyst gets one
        // notice more, the question to the customer.
        QTest::newRow("reviews for an analyst")
            << "reviews_and_changes.json"
            << "ba"
            << "ИИ-мастер"
            << QStringList{"tasks|Оплата: принят|",
                           "tasks|Эпик: на доработку|",
                           "tasks|Ревью пуша: есть замечания|",
                           "tasks|Ревью пуша: расхождение со спецификацией||error",
                           "wizard|Правка заказчика разобрана|нужно ваше решение: «ИИ-мастер» → «Правки заказчика»",
                           "wizard|Правку не удалось разобрать|откройте её в «ИИ-мастере» и разберите ещё раз|error",
                           "tasks|Версия продукта обновлена|",
                           "questions|Вопрос заказчику от разработки|Нужен ли экспорт?"}
            << QStringList{"ИИ-мастер.scheduleLoad=8"} << QStringList{"busy=2", "coding-flow=5"};
        // The eight calls now go to the tasks tab, because that is the one opened here. A tab that
        // has not been built gets no calls.
        QTest::newRow("question for a developer")
            << "reviews_and_changes.json"
            << "developer"
            << "Задачи"
            << QStringList{"tasks|Оплата: принят|",
                           "tasks|Эпик: на доработку|",
                           "tasks|Ревью пуша: есть замечания|",
                           "tasks|Ревью пуша: расхождение со спецификацией||error",
                           "wizard|Правка заказчика разобрана|нужно ваше решение: «ИИ-мастер» → «Правки заказчика»",
                           "wizard|Правку не удалось разобрать|откройте её в «ИИ-мастере» и разберите ещё раз|error",
                           "tasks|Версия продукта обновлена|"}
            << QStringList{"Задачи.load=8"} << QStringList{"busy=2", "coding-flow=5"};
        // These frames leave the tabs alone: they go to the meeting port, or ask for the server's
        // notices again.
        QTest::newRow("meeting and notification frames")
            << "meeting_and_notifications.json"
            << "developer"
            << "ИИ-мастер" << QStringList{} << QStringList{}
            << QStringList{"meeting:conf.peer_left=1", "meeting:conf.peers=1", "meeting:signal=1", "server-notices=1"};
        // An absent or null payload reads as an empty one: the notice is
        // posted and the card reloaded all the same.
        QTest::newRow("events without a payload")
            << "no_payload.json"
            << "developer"
            << "ИИ-мастер"
            << QStringList{"infraEvents|Инфраструктура обновлена|", "chat|Сообщение|вложение",
                           "infraErrors|Новые ошибки приложения|новых: |error"}
            << QStringList{"ИИ-мастер.scheduleLoad=1"} << QStringList{"card=1"};
        // The one wizard load is an exact count, so a malformed frame that caused another would
        // fail the row.
        QTest::newRow("unknown and malformed frames change nothing")
            << "bad_frames.json"
            << "developer"
            << "ИИ-мастер" << QStringList{} << QStringList{"ИИ-мастер.scheduleLoad=1"} << QStringList{};
    }
    void replay()
    {
        QFETCH(QString, file);
        QFETCH(QString, func);
        QFETCH(QString, tab);
        QFETCH(QStringList, notices);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, hooks);

        Project p;
        p.id = "p1";
        p.name = "Магазин";
        p.func = func;
        ProjectScreen screen(p);
        // The chat tab is opened on its team channel; the other tabs are shown without a part.
        screen.showTab(tab, tab == "Чаты" ? QString("С командой") : QString());
        QCOMPARE(screen.currentTitle(), tab);
        // The service broadcasts to those who have joined the room, so a frame sent earlier would
        // reach nobody.
        QVERIFY(spinUntil([&] { return _service->joins().contains("project:p1"); }));
        if (tab == "Чаты")
            QVERIFY(_service->waitForRequests(1)
                    && spinUntil([&] { return !_service->requestsTo("GET", "/api/projects/p1/chat").isEmpty(); }));
        // The loads made by opening the screen must have arrived before the counts are taken, or
        // they would pass for effects of the frames.
        QVERIFY(
            spinUntil([&] { return busyLoads() >= 1 && !_service->requestsTo("GET", "/api/projects/p1").isEmpty(); }));
        const int chatLoadsBefore = int(_service->requestsTo("GET", "/api/projects/p1/chat").size());
        // Later readings are compared with these three, because the service keeps counting from
        // its start.
        const int busyBefore = busyLoads();
        const int cardsBefore = int(_service->requestsTo("GET", "/api/projects/p1").size());
        // What opening the screen has already recorded is dropped, so that the rest comes from the
        // frames alone.
        _calls.clear();
        _notices->posted.clear();
        _coding->flows = 0;
        _meetings->frames.clear();
        _notices->serverRefreshes = 0;

        if (file == "bad_frames.json") {
            // An unknown type is logged once; a list payload reaches nobody.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("\"nobody.knows\" ignored: no area handles it"));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("frame dropped \\(payload is not an object\\)"));
            // Each ignoreMessage above accepts one message and fails the test if it never comes.
            // Any further "ignored: " warning now fails it as well, which is how "once" is
            // checked.
            QTest::failOnWarning(QRegularExpression("ignored: "));
        }
        const QJsonArray list = frames(file);
        // A missing or unreadable file would otherwise send nothing and let a row with no expected
        // effects pass.
        QVERIFY(!list.isEmpty());
        for (const auto &frame : list)
            _service->broadcast("project:p1", frame.toObject());
        // Sent as a "signal" so that it travels the meeting's way and changes nothing in the tabs.
        _service->broadcast("project:p1", QJsonObject{{"type", "signal"}, {"room", "sentinel"}});
        QVERIFY(spinUntil([&] { return sentinelArrived(); }));
        // The sentinel was recorded as a frame like any other. It is taken off so that it does not
        // add to the count of "meeting:signal".
        _meetings->frames.removeLast();

        // Adds up equal calls: three loads of the files tab become one line, "Файлы.load=3". The
        // map puts the lines in key order.
        auto callCounts = [&] {
            QStringList out;
            QMap<QString, int> counts;
            for (const auto &c : _calls.calls)
                counts[c.first + "." + c.second] += 1;
            for (auto it = counts.begin(); it != counts.end(); ++it)
                out << it.key() + "=" + QString::number(it.value());
            return out;
        };
        // Something that did not happen gets no line at all, so a row without effects is compared
        // with an empty list.
        auto hookCounts = [&] {
            QMap<QString, int> counts;
            if (busyLoads() > busyBefore)
                counts["busy"] = busyLoads() - busyBefore;
            const int cards = int(_service->requestsTo("GET", "/api/projects/p1").size()) - cardsBefore;
            if (cards > 0)
                counts["card"] = cards;
            if (_coding->flows > 0)
                counts["coding-flow"] = _coding->flows;
            if (_notices->serverRefreshes > 0)
                counts["server-notices"] = _notices->serverRefreshes;
            for (const QString &type : std::as_const(_meetings->frames))
                counts["meeting:" + type] += 1;
            QStringList out;
            for (auto it = counts.begin(); it != counts.end(); ++it)
                out << it.key() + "=" + QString::number(it.value());
            return out;
        };
        // The expected lists are sorted as well, which lets the table name its effects in any
        // order.
        QStringList sortedCalls = calls, sortedHooks = hooks;
        sortedCalls.sort();
        sortedHooks.sort();
        // The documents refresh follows 2 s after the last document event;
        // busy lists and cards are requests still on their way.
        spinUntil([&] { return callCounts() == sortedCalls && hookCounts() == sortedHooks; });
        // The result of the wait above is not checked. If it ran out, these comparisons fail and
        // show what differs.
        QCOMPARE(noticeTexts(), notices);
        QCOMPARE(callCounts(), sortedCalls);
        QCOMPARE(hookCounts(), sortedHooks);
        if (file == "chat_messages.json") {
            // Every chat message reloads the open channel, own ones too.
            QVERIFY(spinUntil(
                [&] { return _service->requestsTo("GET", "/api/projects/p1/chat").size() == chatLoadsBefore + 3; }));
        }
    }

    void flowChangeFromTheChannel()
    {
        Project p;
        p.id = "p1";
        p.func = "developer";
        ProjectScreen screen(p);
        // Starts on the tasks tab, so that the later move to Express is seen to come from the
        // event.
        screen.selectTab(ProjectTabId::Tasks);
        QVERIFY(spinUntil([&] { return _service->joins().contains("project:p1"); }));
        for (const auto &frame : frames("flow_change.json"))
            _service->broadcast("project:p1", frame.toObject());
        QVERIFY(spinUntil([&] { return screen.flow() == "express"; }));
        // The new flow also moves the user to the Express tab, without a click.
        QCOMPARE(screen.currentTab(), ProjectTabId::Express);
        // Exactly one refresh, counted from the opening of the screen.
        QCOMPARE(_coding->flows, 1);
    }

    void mockupUpdateRaisesTheWizardGeneration()
    {
        Project p;
        p.id = "p1";
        ProjectScreen screen(p);
        screen.selectTab(ProjectTabId::Files);
        const int before = screen.wizardGeneration();
        // The event is handed to the screen directly, without the socket. The generation is read
        // before it, so only the step of one matters, not the number it starts from.
        screen.handleEvent("mockup.updated", {});
        QCOMPARE(screen.wizardGeneration(), before + 1);
        // The wizard tab was never opened, so there is no screen to call. The generation rises all
        // the same.
        QCOMPARE(_calls.count("ИИ-мастер", "scheduleLoad"), 0); // not built
    }

    void docsCopyWithoutTheFilesTab()
    {
        // Without the "Файлы" tab, the copy in the chosen folder is refreshed
        // once, 2 s after the last document event.
        awaitTask(_settings->settings()->setSyncDir("p1", _settings->folder()));
        // Takes over the time before the screen exists, so that the waiting below is driven by
        // advance().
        ManualClock clock;
        Project p;
        p.id = "p1";
        ProjectScreen screen(p);
        screen.handleEvent("docs.changed", {});
        clock.advance(1500ms);
        // The second event at 1.5 s starts the two seconds anew.
        screen.handleEvent("doc.created", {});
        clock.advance(1999ms);
        // By now 3.499 s have passed since the first event and 1.999 s since the second. A wait
        // that did not start over would have ended already.
        QCOMPARE(_docs->syncs, 0);
        // This millisecond completes 2 s after the second event, and the two events together cause
        // one sync.
        clock.advance(1ms);
        QCOMPARE(_docs->syncs, 1);
        QCOMPARE(_docs->folder, _settings->folder());
        QCOMPARE(_calls.count("Файлы", "refreshDocs"), 0);
    }

    // The meeting's and the prototype viewer's messages go out on the
    // channel of the project concerned, from the ports installed before the
    // links as well as from those installed after them.
    void outgoingFrames()
    {
        // This port was installed in init(), before the links; the viewer below is installed after
        // them. Both orders have to work.
        ScriptedVoice *meeting = _meetings;
        ActivityLinks::install();
        ScriptedPrototypeEngine *viewer = ScriptedPrototypeEngine::install();
        Project p;
        p.id = "p1";
        ProjectScreen screen(p);
        QVERIFY(spinUntil([&] { return _service->joins().contains("project:p1"); }));
        // Names the project the meeting belongs to, which decides the channel its messages take.
        meeting->meeting = "p1";
        Q_EMIT meeting->meetingMessage(QJsonObject{{"type", "join"}, {"room", "conf:c9"}});
        viewer->served = "p1";
        // The "extra" field is there to be dropped: the frame sent carries just the position and
        // the screen.
        Q_EMIT viewer->viewerPointer(QJsonObject{{"x", 10}, {"y", 20}, {"screen", "home"}, {"extra", true}});
        viewer->served.clear();
        Q_EMIT viewer->viewerPointer(QJsonObject{{"x", 1}, {"y", 2}, {"screen", "x"}}); // no project: nothing sent
        meeting->meeting = "p2";
        Q_EMIT meeting->meetingMessage(QJsonObject{{"type", "join"}, {"room", "conf:other"}}); // p2 has no channel
        // Waits for the frames that are expected; the exact count after it shows that the two
        // messages without a channel added none.
        QVERIFY(spinUntil([&] { return _service->socketFrames().size() >= 3; }));
        const auto sent = _service->socketFrames();
        QCOMPARE(sent.size(), 3); // the join frame of the channel, then the two
        // The meeting's message goes out with its own room, not with that of the project channel.
        QCOMPARE(sent.at(1).value("room").toString(), QString("conf:c9"));
        const QJsonObject pointer = sent.at(2);
        // The pointer, by contrast, is wrapped: it becomes the payload of a "mockup" frame
        // addressed to the project's room.
        QCOMPARE(pointer.value("type").toString(), QString("mockup"));
        QCOMPARE(pointer.value("room").toString(), QString("project:p1"));
        QCOMPARE(pointer.value("payload").toObject(), (QJsonObject{{"x", 10}, {"y", 20}, {"screen", "home"}}));
    }
};

// Runs the slots above, with init() and cleanup() around every test and every data row, so each
// replay gets a new service and new fakes.
QTEST_MAIN(TstLiveEvents)
#include "tst_live_events.moc"
