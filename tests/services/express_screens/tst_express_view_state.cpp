// The express tab's state without widgets, against the loopback stand-in
// service: the typed facts of a load, the tab's operations on the service
// (their requests, notices, failure texts and cards), a change arriving
// while an operation runs, the accepted plan read from the service, and the
// fixing pass asking through its questions.
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_screens/express_build_view_state.h"
#include "services/express_screens/express_fix_flow.h"
#include "services/express_screens/express_view_state.h"
#include "services/files/code_receipt.h"
#include "support/await.h"
#include "support/clock_drive.h"
#include "support/manual_clock.h"
#include "support/scripted_ports.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>
#include <limits>

namespace {

// The express record is read from here, by the first load and again by the reload after an
// operation.
const QString expressPath = QStringLiteral("/api/projects/p1/express");
const QString briefsPath = QStringLiteral("/api/projects/p1/design-briefs");

// The id matches the "p1" in the scripted paths. No folder is set, which the fixing test relies
// on.
Project project()
{
    Project p;
    p.id = QStringLiteral("p1");
    p.name = QStringLiteral("Магазин");
    return p;
}

// An express record at the interview stage of version 1. Tests that load it several times pass
// different brief versions to tell which answer the state shows.
QJsonObject record(int briefVersion = 2)
{
    return QJsonObject{
        {"readiness", QJsonObject{{"step", "brief"}, {"action", "проверьте бриф"}}},
        {"version", QJsonObject{{"number", 1}, {"state", "interview"}, {"report_md", "# Отчёт"}}},
        {"original_idea", "Магазин цветов"},
        {"branch", "express"},
        {"agents", 3},
        {"brief",
         QJsonObject{{"version", briefVersion}, {"updated_at", "2026-03-01T09:05:00Z"}, {"content_md", "# Бриф"}}}};
}

// A body that is not a JSON object gives an empty object, so it fails the comparison with the
// expected body.
QJsonObject bodyOf(const RecordedRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// Questions of the fixing pass with scripted answers.
class ScriptedQuestions final : public ExpressFixQuestions
{
public:
    bool shown = true;
    // Counts the calls of confirm(), so that a test can show the pass ended before it asked
    // anything.
    int confirmations = 0;
    bool present() const override { return shown; }
    QCoro::Task<std::optional<bool>> confirm(LocalAcceptance, QString, QString, QString, int) override
    {
        ++confirmations;
        // An empty optional is neither yes nor no: the question got no answer.
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> chooseDevice(QString, QList<RunDevice>) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> overrideReason() override { co_return std::nullopt; }
};

} // namespace

// Lets QTest carry the function as a data column and QFETCH read it back, which needs a declared
// metatype.
Q_DECLARE_METATYPE(std::function<void(ExpressScreenState &)>)

class TstExpressViewState : public QObject
{
    Q_OBJECT
    std::unique_ptr<ManualClock> _clock;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;

private Q_SLOTS:
    // A version number or agents count past int's range is held at its end
    // instead of wrapping into a small one (4294967299 read as 3).
    void numbersPastInt()
    {
        constexpr int most = std::numeric_limits<int>::max();
        // The values are 2^32 + 3 and 2^32 + 2, so wrapping would give 3 and 2. A double holds
        // both exactly, so the limit met here is that of int and not of the JSON number.
        const QJsonObject version{{"number", 4294967299.0}, {"agents", 4294967298.0}};
        const ExpressVersionFacts facts = ExpressVersionFacts::from(version);
        QCOMPARE(facts.number, most);
        QCOMPARE(facts.agents, std::optional<int>(most));
        // of() takes a whole record and looks for "version" inside it, while from() above takes
        // the version object itself.
        const ExpressVersionCode code = ExpressVersionCode::of(QJsonObject{{"version", version}});
        QCOMPARE(code.number, most);
        // The label is built from the number already held at the end of the range.
        QCOMPARE(code.label, QStringLiteral("v2147483647"));
    }

    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        // Made first and dropped last, so the clock outlives the service and the settings.
        _clock = std::make_unique<ManualClock>();
        TestResets::resetAll();
        ExpressTimings::reset();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // The two answers every load needs. A test that wants another record scripts the same path
        // again before it loads.
        _service->answer("GET", expressPath, 200, record());
        _service->answer("GET", briefsPath, 200,
                         QJsonObject{{"items", QJsonArray{QJsonObject{{"component_id", "c1"}, {"text", "веб"}}}}});
        _settings = std::make_unique<TempSettings>(
            QVariantMap{{"server_url", _service->url().toString()}, {"token", "tok"}, {"user_id", "u1"}});
        // Gives requests the same address and token as the settings. It has to follow start(),
        // since the address is that of the running service.
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "tok", "device-1"});
    }

    void cleanup()
    {
        // Taken back before the service goes, so that the address of a stopped service does not
        // reach the next test.
        RequestPath::setEndpointOverride(std::nullopt);
        // The cards and the builds are shared objects looked up by project, and the tests all use
        // "p1". Without these resets a card or a build of one test would meet the next.
        ExpressActions::resetForTests();
        ExpressBuild::resetForTests();
        _settings.reset();
        _service.reset();
        _clock.reset();
    }

    void loadGivesTypedFacts()
    {
        ExpressScreenState state(project(), {});
        awaitTask(state.load());
        QVERIFY(state.hasRecord());
        QCOMPARE(state.number(), 1);
        // next() and nextAction() come from the step and the action of readiness, and reportMd()
        // below from the nested version.
        QCOMPARE(state.next(), QStringLiteral("brief"));
        QCOMPARE(state.nextAction(), QStringLiteral("проверьте бриф"));
        QCOMPARE(state.originalIdea(), QStringLiteral("Магазин цветов"));
        QCOMPARE(state.branch(), QStringLiteral("express"));
        QCOMPARE(state.recordAgents(), std::optional<int>(3));
        QCOMPARE(state.reportMd(), QStringLiteral("# Отчёт"));
        QVERIFY(!state.zeroMissing());
        const ExpressBriefRecord brief = state.brief();
        QVERIFY(brief.present);
        // The brief's version arrives as the number 2 and is kept as text.
        QCOMPARE(brief.version, QStringLiteral("2"));
        QCOMPARE(brief.content, QStringLiteral("# Бриф"));
        // The trailing Z is honoured: 09:05 is read as UTC and not as local time.
        QCOMPARE(brief.updatedAt, QDateTime(QDate(2026, 3, 1), QTime(9, 5), Qt::UTC));
        // The briefs come from the second request and are keyed by component_id.
        QCOMPARE(state.briefs().keys(), QStringList{"c1"});

        // A brief that is not an object is no brief; no agents count stays none.
        _service->answer("GET", expressPath, 200,
                         QJsonObject{{"version", QJsonObject{{"number", 2}}}, {"brief", "текст"}, {"agents", "три"}});
        // Loading again on the same state shows that facts are replaced, not merged: the brief and
        // the agents count of the first record must not linger. With readiness absent, the next
        // step falls back to "start".
        awaitTask(state.load());
        QVERIFY(!state.brief().present);
        QVERIFY(!state.recordAgents());
        QCOMPARE(state.next(), QStringLiteral("start"));

        _service->answer("GET", expressPath, 200,
                         QJsonObject{{"audit_block", "решите вопрос о хранении"},
                                     {"design_block", QJsonArray{"веб: нет макета"}},
                                     {"version",
                                      QJsonObject{{"number", 2},
                                                  {"state", "building"},
                                                  {"device_id", "d1"},
                                                  {"owner_id", "u1"},
                                                  {"attempt_id", "a1"},
                                                  {"revision", "r1"},
                                                  {"plan_sha", "p1"},
                                                  {"source_sha", "s1"},
                                                  {"accepted_plan_md", "- [ ] 1. Каталог"},
                                                  {"completion_block", "нет отчёта"},
                                                  {"agents", 2},
                                                  {"build", QJsonObject{{"plan_md", "- [x] 1. Каталог"}}}}}});
        // Here the agents count sits inside the version and not at the top of the record as in
        // record(), and it is read through versionFacts().
        awaitTask(state.load());
        const ExpressVersionFacts facts = state.versionFacts();
        QCOMPARE(facts.number, 2);
        QCOMPARE(facts.state, QStringLiteral("building"));
        QCOMPARE(facts.deviceId, QStringLiteral("d1"));
        QCOMPARE(facts.ownerId, QStringLiteral("u1"));
        QCOMPARE(facts.attemptId, QStringLiteral("a1"));
        QCOMPARE(facts.revision, QStringLiteral("r1"));
        // The value "p1" shows that the recovery commit is taken from plan_sha, although
        // source_sha is present too.
        QCOMPARE(facts.recoveryCommit, QStringLiteral("p1"));
        // The build's own plan and the accepted plan differ in the tick alone, [x] against [ ], so
        // a mix-up of the two fields would show in these two lines.
        QCOMPARE(facts.planMd, QStringLiteral("- [x] 1. Каталог"));
        QCOMPARE(facts.acceptedPlanMd, QStringLiteral("- [ ] 1. Каталог"));
        QCOMPARE(facts.completionBlock, QStringLiteral("нет отчёта"));
        QCOMPARE(facts.agents, std::optional<int>(2));
        QCOMPARE(state.auditBlock(), QStringLiteral("решите вопрос о хранении"));
        QCOMPARE(state.designBlock(), QStringList{"веб: нет макета"});
    }

    // Each operation sends its request, then reloads; a refusal leaves the
    // service's text as the error and the stage card, and no notice.
    void operations_data()
    {
        // The card column names the action card a refusal must leave. An empty body column means
        // the request's body is not compared, and an empty notice means success shows none.
        QTest::addColumn<std::function<void(ExpressScreenState &)>>("start");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("notice");
        // saveBrief() returns a task, so detach lets it run without anyone awaiting it; the other
        // two rows just call their method. All three are followed through busy().
        QTest::newRow("brief") << std::function<void(ExpressScreenState &)>([](ExpressScreenState &s) {
            detach(s.saveBrief(QStringLiteral("# Новый бриф")), &s, QStringLiteral("test"));
        }) << "/api/projects/p1/express/brief"
                               << QJsonObject{{"content_md", "# Новый бриф"}} << "stage/brief"
                               << "Бриф сохранён новой версией";
        QTest::newRow("audit") << std::function<void(ExpressScreenState &)>([](ExpressScreenState &s) {
            s.runTechAudit();
        }) << "/api/projects/p1/express/versions/1/audit"
                               << QJsonObject{} << "stage/audit" << QString();
        // The empty note is part of the request and is compared as well. The 1 in the path is the
        // version number of the loaded record.
        QTest::newRow("decide") << std::function<void(ExpressScreenState &)>([](ExpressScreenState &s) {
            s.decideAudit({{"i1", "accept"}});
        }) << "/api/projects/p1/express/versions/1/audit/decide"
                                << QJsonObject{{"decisions", QJsonObject{{"i1", "accept"}}}, {"note", ""}}
                                << "stage/decide" << QString();
    }
    void operations()
    {
        QFETCH(std::function<void(ExpressScreenState &)>, start);
        QFETCH(QString, path);
        QFETCH(QJsonObject, body);
        QFETCH(QString, card);
        QFETCH(QString, notice);

        ExpressScreenState state(project(), {});
        awaitTask(state.load());
        _service->answer("POST", path, 200, QJsonObject{});
        // Forgets the requests of the first load, so the counts below belong to the operation
        // alone.
        _service->clearRequests();
        start(state);
        // The mark must be set as soon as start returns. Otherwise the wait below would end at
        // once, before the operation had done its work.
        QVERIFY(!state.busy().isEmpty());
        QVERIFY(spinUntil([&] { return state.busy().isEmpty(); }));
        const QList<RecordedRequest> sent = _service->requestsTo("POST", path);
        QCOMPARE(sent.size(), 1);
        if (!body.isEmpty())
            QCOMPARE(bodyOf(sent.first()), body);
        QCOMPARE(state.notice(), notice);
        QVERIFY(state.error().isEmpty());
        // The single GET is the reload after the successful request.
        QCOMPARE(_service->requestsTo("GET", expressPath).size(), 1);

        // The same state runs the operation again, now refused. It still holds the notice of the
        // first run, so the empty notice checked below shows that the old one was cleared.
        _service->answer("POST", path, 409, QJsonObject{{"detail", "Версия уже собирается"}});
        start(state);
        QVERIFY(spinUntil([&] { return state.busy().isEmpty(); }));
        // The service's text need only be contained, so the error may carry more words around it.
        QVERIFY2(state.error().contains(QStringLiteral("Версия уже собирается")), qPrintable(state.error()));
        QVERIFY(state.notice().isEmpty());
        // The refusal is also left as a card under the project, where it can be found apart from
        // this state.
        QVERIFY(ExpressActions::instance()->pending("p1", card));
    }

    // A load and the build's change while the brief is being saved: the new
    // record applies at once, the busy mark holds until the save ends, and
    // the reload after it shows the service's answer.
    void changeDuringAnOperation()
    {
        ExpressScreenState state(project(), {});
        // initState() starts the first load by itself and gives no task to await, hence the wait
        // for the record.
        state.initState();
        QVERIFY(spinUntil([&] { return state.hasRecord(); }));
        // A delay of 5000 ms on the save keeps it open through the load and the build's change
        // below.
        _service->answer("POST", "/api/projects/p1/express/brief", 200, QJsonObject{}, 5000);
        int changes = 0;
        QObject context;
        connect(&state, &ExpressScreenState::changed, &context, [&] { ++changes; });
        // The task is held so that the save runs on while the test does other things; it is
        // awaited near the end.
        auto saving = state.saveBrief(QStringLiteral("# Новый бриф"));
        QVERIFY(spinUntil([&] { return !_service->requestsTo("POST", "/api/projects/p1/express/brief").isEmpty(); }));
        QCOMPARE(state.busy(), QStringLiteral("brief"));

        _service->answer("GET", expressPath, 200, record(3));
        // The record read during the save is applied right away, yet the load must not clear the
        // mark that belongs to the save.
        awaitTask(state.load());
        QCOMPARE(state.brief().version, QStringLiteral("3"));
        QCOMPARE(state.busy(), QStringLiteral("brief"));
        // Taken after the load, so that a signal counted from here on comes from the build's
        // change.
        const int before = changes;
        ExpressBuild::of(project())->notifyListeners();
        // The change need not arrive at once; each check moves the clock 50 ms for it. Reaching
        // the save's 5000 ms would take 100 such steps, and the busy check that follows confirms
        // the save is still open.
        QVERIFY(spinUntil([&] {
            _clock->advance(std::chrono::milliseconds(50));
            return changes > before;
        }));
        QCOMPARE(state.busy(), QStringLiteral("brief"));

        // Scripted before the save can end. Version 4 can then be seen only if the state reloads
        // after the save, as the load above gave 3.
        _service->answer("GET", expressPath, 200, record(4));
        // The save's answer waits on the clock, so the clock has to move while the task is
        // awaited; a plain await would leave it standing.
        awaitTicking(std::move(saving), *_clock);
        QVERIFY(state.busy().isEmpty());
        QCOMPARE(state.brief().version, QStringLiteral("4"));
        QCOMPARE(state.notice(), QStringLiteral("Бриф сохранён новой версией"));
    }

    // Each load retires the critic's review of a prototype draft that is no
    // longer shown (the draft shown now, "" for none) and closes the card of
    // a review that had a message.
    void loadRetiresReviewsOfDraftsNoLongerShown()
    {
        QList<QStringList> retired;
        ScriptedPrototypeEngine::Mockups mockups;
        // Records each call and reports true for c1 and c2, as if their reviews had a message. c3
        // gets false, so its card must survive.
        mockups.retireSemantic = [&retired](const QString &project, const QString &component, const QString &shown) {
            retired << QStringList{project, component, shown};
            return component == QLatin1String("c1") || component == QLatin1String("c2");
        };
        ScriptedPrototypeEngine::install()->mockups = mockups;
        // One card per component exists before the load, so a missing card afterwards was closed
        // by it.
        for (const char *source : {"mockup/c1", "mockup/c2", "mockup/c3"})
            ExpressActions::instance()->report(project(), source, "Открыть внешний вид", "критик",
                                               "Прототип требует проверки", 1);
        QJsonObject r = record();
        // Four cases. c1 has a draft m2 over the approved m1, so m2 is shown. The latest of c2 is
        // itself approved, so no draft is shown and "" is passed. The latest of c3 has no status
        // and still counts as a draft, m5. The component of c4 is text and not an object, so the
        // entry is skipped.
        r["mockups"]
            = QJsonArray{QJsonObject{{"component", QJsonObject{{"id", "c1"}}},
                                     {"latest", QJsonObject{{"id", "m2"}, {"status", "draft"}}},
                                     {"approved", QJsonObject{{"id", "m1"}}}},
                         QJsonObject{{"component", QJsonObject{{"id", "c2"}}},
                                     {"latest", QJsonObject{{"id", "m4"}, {"status", "approved"}}},
                                     {"approved", QJsonObject{{"id", "m4"}}}},
                         QJsonObject{{"component", QJsonObject{{"id", "c3"}}}, {"latest", QJsonObject{{"id", "m5"}}}},
                         QJsonObject{{"component", "c4"}}};
        _service->answer("GET", expressPath, 200, r);
        ExpressScreenState state(project(), {});
        awaitTask(state.load());
        // Three calls for four entries, in the order of the record.
        QCOMPARE(retired, (QList<QStringList>{{"p1", "c1", "m2"}, {"p1", "c2", ""}, {"p1", "c3", "m5"}}));
        QVERIFY(!ExpressActions::instance()->pending("p1", "mockup/c1"));
        QVERIFY(!ExpressActions::instance()->pending("p1", "mockup/c2"));
        // This card stays because the retiring call returned false for c3, though it was made for
        // that component too.
        QVERIFY(ExpressActions::instance()->pending("p1", "mockup/c3"));
    }

    void acceptedPlanFromTheService()
    {
        // The path is built from the version's number and revision, 2 and r7 here.
        _service->answer("GET", "/api/projects/p1/express/versions/2/revisions/r7", 200,
                         QJsonObject{{"plan_md", "- [ ] 1. Каталог"}});
        ExpressBuildViewState *build = ExpressBuildViewState::of(project());
        const QJsonObject version{{"number", 2}, {"revision", "r7"}};
        QCOMPARE(awaitTask(ExpressScreenState::acceptedPlan(build, version)), QStringLiteral("- [ ] 1. Каталог"));
        // Without a revision there is no plan to look up: the result is an empty string and not an
        // exception.
        QCOMPARE(awaitTask(ExpressScreenState::acceptedPlan(build, QJsonObject{{"number", 2}})), QString());
    }

    // Without a project folder the pass fails before asking; with questions
    // nobody answers any more it ends cancelled, without an error.
    void fixAsksThroughItsQuestions()
    {
        ExpressScreenState state(project(), {});
        awaitTask(state.load());
        auto questions = std::make_shared<ScriptedQuestions>();
        // fix() returns at once, and the end of the pass shows in the busy mark being cleared.
        state.fix(questions);
        QVERIFY(spinUntil([&] { return state.busy().isEmpty(); }));
        QVERIFY2(state.fixError().contains(QStringLiteral("Не найден рецепт запуска")), qPrintable(state.fixError()));
        QCOMPARE(questions->confirmations, 0);
        // The failure is filed under the run scenario, whose recipe was not found, and not under
        // the fixing stage itself.
        QVERIFY(ExpressActions::instance()->pending("p1", "run/scenario"));
        QVERIFY(!ExpressActions::instance()->pending("p1", "stage/fix"));

        // The fields come from three levels: the review mode from the top of the record, the
        // revision and attempt from the version, and the commit, state and plan path from the
        // build inside it. recordedSha is the build's commit_sha.
        const ExpressFixRecord facts = ExpressFixRecord::from(QJsonObject{
            {"code_review_mode", "required"},
            {"version",
             QJsonObject{
                 {"number", 4},
                 {"revision", "r2"},
                 {"attempt_id", "a9"},
                 {"report_md", "# Отчёт"},
                 {"build",
                  QJsonObject{
                      {"commit_sha", "abc"}, {"state", "done"}, {"plan_md", "p"}, {"plan_path", "PLAN.md"}}}}}});
        QCOMPARE(facts.number, 4);
        QCOMPARE(facts.revision, QStringLiteral("r2"));
        QCOMPARE(facts.attemptId, QStringLiteral("a9"));
        QCOMPARE(facts.recordedSha, QStringLiteral("abc"));
        QCOMPARE(facts.buildState, QStringLiteral("done"));
        QCOMPARE(facts.planPath, QStringLiteral("PLAN.md"));
        QCOMPARE(facts.reviewMode, QStringLiteral("required"));
    }
};

QTEST_GUILESS_MAIN(TstExpressViewState)
#include "tst_express_view_state.moc"
