#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/project/project_view_state.h"
#include "services/project/stage_gate_state.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/stand_in_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

#include <limits>

namespace {
// These paths carry the id p1, the same one that project() and the states below are given; they
// have to change together.
const QString cardPath = QStringLiteral("/api/projects/p1");
const QString countPath = QStringLiteral("/api/projects/p1/interview/questions/count");
const QString changesPath = QStringLiteral("/api/projects/p1/changes");
const QString gatesPath = QStringLiteral("/api/projects/p1/gates");
const QString zeroPath = QStringLiteral("/api/projects/p1/zero-document");

QJsonObject need(const QString &label, const QString &type)
{
    return QJsonObject{{"label", label}, {"artifact_type", type}, {"required_status", "approved"}};
}

// The stage set here is the project's own idea of where it stands, which the gates' answer may
// override.
Project project(int stage = 1)
{
    Project p;
    p.id = "p1";
    p.stage = stage;
    return p;
}
} // namespace

class TstProjectViewState : public QObject
{
    Q_OBJECT
    StandInService *_service = nullptr;

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        // A new service for each test keeps recorded requests and unused scripted answers from
        // reaching the next one.
        _service = new StandInService;
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
    }
    void cleanup()
    {
        // The override goes first, so that no request path still points at the service once it is
        // deleted.
        RequestPath::setEndpointOverride(std::nullopt);
        delete _service;
        _service = nullptr;
    }

    // For name, stage and flow, card() turns a missing value into "" or -1, so in these rows they
    // stand for "not given".
    void card_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("stage");
        QTest::addColumn<QString>("stageName");
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QString>("permission");
        // Both stage_name and phase_label are present, and stage_name wins.
        QTest::newRow("whole") << QJsonObject{{"my", QJsonObject{{"permission", "edit"}}},
                                              {"name", "Магазин"},
                                              {"stage", 3},
                                              {"stage_name", "Сбор"},
                                              {"phase_label", "Фаза"},
                                              {"flow", "express"}}
                               << "Магазин" << 3 << "Сбор"
                               << "express"
                               << "edit";
        // A stage sent as text is accepted with blanks around it, " 4 " giving 4. Without a
        // stage_name the phase label takes its place.
        QTest::newRow("stage as text, phase label")
            << QJsonObject{{"stage", " 4 "}, {"phase_label", "Фаза"}} << "" << 4 << "Фаза"
            << ""
            << "";
        // 4294967299 is 2^32 + 3. Cut down to 32 bits it would pass for stage 3, so a number past
        // the range has to end at the largest int instead.
        QTest::newRow("stage past int") << QJsonObject{{"stage", 4294967299.0}} << "" << std::numeric_limits<int>::max()
                                        << ""
                                        << ""
                                        << "";
        QTest::newRow("stage past int as text")
            << QJsonObject{{"stage", "4294967299"}} << "" << std::numeric_limits<int>::max() << ""
            << ""
            << "";
        // Values of the wrong type are treated as missing, one by one; the card as a whole still
        // loads.
        QTest::newRow("nothing usable") << QJsonObject{{"name", 5}, {"stage", "x"}, {"flow", 1}, {"my", "admin"}} << ""
                                        << -1 << ""
                                        << ""
                                        << "";
    }
    void card()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, name);
        QFETCH(int, stage);
        QFETCH(QString, stageName);
        QFETCH(QString, flow);
        QFETCH(QString, permission);
        _service->answer("GET", cardPath, 200, answer);
        ProjectViewState state("p1");
        const std::optional<ProjectCard> card = awaitTask(state.loadCard());
        QVERIFY(card);
        QCOMPARE(card->name.value_or(QString()), name);
        QCOMPARE(card->stage.value_or(-1), stage);
        QCOMPARE(card->stageName, stageName);
        QCOMPARE(card->flow.value_or(QString()), flow);
        // For the last row "my" is a string, so toObject() gives an empty object and the
        // membership has to be empty too.
        QCOMPARE(card->membership, answer.value("my").toObject());
        QCOMPARE(card->permission, permission);
        QVERIFY(state.card());
    }

    // A failed read keeps what was read before.
    void failuresKeepTheLastValues()
    {
        // Each of the three reads succeeds once and then gets a 500, so the second round runs into
        // values that are already there.
        _service->answerSequence("GET", cardPath,
                                 {StandInAnswer::json(200, QJsonObject{{"name", "Магазин"}}),
                                  StandInAnswer::json(500, QJsonObject{{"detail", "нет"}})});
        _service->answerSequence("GET", countPath,
                                 {StandInAnswer::json(200, QJsonObject{{"open", 4}}),
                                  StandInAnswer::json(500, QJsonObject{{"detail", "нет"}})});
        // Three items come in and 2 are expected as waiting, so the count depends on each item's
        // state and not on the length of the list.
        _service->answerSequence("GET", changesPath,
                                 {StandInAnswer::json(200,
                                                      QJsonObject{{"items",
                                                                   QJsonArray{QJsonObject{{"state", "proposed"}},
                                                                              QJsonObject{{"state", "applied"}},
                                                                              QJsonObject{{"state", "failed"}}}}}),
                                  StandInAnswer::json(500, QJsonObject{{"detail", "нет"}})});
        ProjectViewState state("p1");
        QVERIFY(awaitTask(state.loadCard()));
        QVERIFY(awaitTask(state.loadQuestionCount()));
        QVERIFY(awaitTask(state.loadChangesWaiting()));
        QCOMPARE(state.openQuestions(), 4);
        QCOMPARE(state.changesWaiting(), 2);
        // Created after the successful round, so it sees only what the failed reads do, and they
        // must not announce a change.
        QSignalSpy changed(&state, &ProjectViewState::changed);
        QVERIFY(!awaitTask(state.loadCard()));
        QVERIFY(!awaitTask(state.loadQuestionCount()));
        QVERIFY(!awaitTask(state.loadChangesWaiting()));
        QVERIFY(changed.isEmpty());
        QCOMPARE(*state.card()->name, QString("Магазин"));
        QCOMPARE(state.openQuestions(), 4);
        QCOMPARE(state.changesWaiting(), 2);
    }

    // The service refuses the event with a 500. The task must end all the same, and a single
    // recorded request shows that it is not tried again.
    void openingIsMarked()
    {
        _service->answer("POST", "/api/projects/p1/app-events", 500, QJsonObject{{"detail", "нет"}});
        ProjectViewState state("p1");
        awaitTask(state.markOpened());
        const auto sent = _service->requestsTo("POST", "/api/projects/p1/app-events");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(QJsonDocument::fromJson(sent.first().body).object().value("action").toString(), QString("app.open"));
    }

    void zeroIdea()
    {
        _service->answerSequence("PUT", zeroPath,
                                 {StandInAnswer::json(500, QJsonObject{{"detail", "Не сохранилось"}}),
                                  StandInAnswer::json(200, QJsonObject{{"ok", true}})});
        ZeroIdeaState state("p1");
        // The task is kept and not yet awaited, so that busy() can be seen while the save is under
        // way.
        auto first = state.save("Магазин цветов с доставкой");
        QVERIFY(state.busy());
        QVERIFY(!awaitTask(std::move(first)));
        QVERIFY(!state.busy());
        // The failure stays readable after the save has ended, until a later save succeeds and
        // clears it.
        QVERIFY(state.failure());
        QVERIFY(awaitTask(state.save("Магазин цветов с доставкой")));
        QVERIFY(!state.failure());
        // Looks at the last request, the repeated save, to see that the text went out whole under
        // content_md.
        QCOMPARE(QJsonDocument::fromJson(_service->requestsTo("PUT", zeroPath).last().body)
                     .object()
                     .value("content_md")
                     .toString(),
                 QString("Магазин цветов с доставкой"));
    }

    void gates()
    {
        // The service says stage 2, as text, while the project passed along says 1. Stage 3 lacks
        // one document and has another skipped, and the skipped one has no label.
        const QJsonObject answer{
            {"stage", "2"},
            {"gates",
             QJsonArray{QJsonObject{{"stage", 2}, {"name", "Интервью"}},
                        QJsonObject{{"stage", 3},
                                    {"name", "Сбор"},
                                    {"missing", QJsonArray{need("Бриф", "brief")}},
                                    {"skipped", QJsonArray{QJsonObject{{"artifact_type", "srs"}}}}}}}};
        _service->answer("GET", gatesPath, 200, answer);
        StageGateState state(project());
        awaitTask(state.load());
        // The answer's stage goes before the project's own, so the result is 2 and not 1.
        QCOMPARE(StageGateState::currentStage(state.answer(), project()), 2);
        // The next gate is the one after the current stage: with stage 2 this is the entry for 3,
        // not the first in the list.
        const std::optional<StageGate> next = StageGateState::nextGate(state.answer(), project());
        QVERIFY(next);
        QCOMPARE(next->name, QString("Сбор"));
        QCOMPARE(next->missing.size(), 1);
        QCOMPARE(next->missing[0].shown(), QString("Бриф"));
        QCOMPARE(next->missing[0].requiredStatus, QString("approved"));
        // Without a label the artifact type is shown instead.
        QCOMPARE(next->skipped[0].shown(), QString("srs"));
        // The missing document keeps the gate shut; in advance() a gate with nothing missing
        // counts as ready.
        QVERIFY(!StageGateState::ready(state.answer(), project()));
        // With no answer at all the project's own stage is used.
        QCOMPARE(StageGateState::currentStage(std::nullopt, project(5)), 5);
    }

    // The service's detail becomes the error text and no answer is stored. Without gates there is
    // no stage to move to, so advance() returns nothing and sends no PATCH.
    void gatesFailure()
    {
        _service->answer("GET", gatesPath, 503, QJsonObject{{"detail", "Ворота недоступны"}});
        StageGateState state(project());
        awaitTask(state.load());
        QCOMPARE(state.error(), QString("Ворота недоступны"));
        QVERIFY(!state.answer());
        QVERIFY(!awaitTask(state.advance()));
        QVERIFY(_service->requestsTo("PATCH", "/api/projects/p1").isEmpty());
    }

    // The move is one at a time: a second press while the first runs sends nothing.
    void advance()
    {
        ManualClock clock;
        _service->answer(
            "GET", gatesPath, 200,
            QJsonObject{{"stage", 1}, {"gates", QJsonArray{QJsonObject{{"stage", 2}, {"name", "Интервью"}}}}});
        // The first move is refused with a 409 and the second accepted, so one state goes through
        // both outcomes.
        _service->answerSequence("PATCH", cardPath,
                                 {StandInAnswer::json(409, QJsonObject{{"detail", "Этап уже сменён"}}),
                                  StandInAnswer::json(200, QJsonObject{}, 1000)});
        StageGateState state(project());
        awaitTask(state.load());
        QVERIFY(StageGateState::ready(state.answer(), project()));
        // A refused move returns nothing, shows the service's reason and clears busy(), which is
        // what lets the next attempt through.
        QVERIFY(!awaitTask(state.advance()));
        QCOMPARE(state.error(), QString("Этап уже сменён"));
        QVERIFY(!state.busy());
        // Held without awaiting, so that the second press falls while this move is still running.
        auto move = state.advance();
        QVERIFY(state.busy());
        QVERIFY(!awaitTask(state.advance()));
        // The three are the gates' GET, the refused PATCH and this move's PATCH. The clock is
        // moved on only after the last of them has reached the service.
        QVERIFY(_service->waitForRequests(3));
        clock.advance(std::chrono::seconds(2));
        // The message names the stage by the gate's own name, "Интервью", taken from the answer
        // loaded earlier.
        QCOMPARE(awaitTask(std::move(move)),
                 std::optional<QString>("Проект перешёл на этап «Интервью». Список проектов обновится при следующем "
                                        "открытии."));
        const auto sent = _service->requestsTo("PATCH", cardPath);
        // Two PATCHes for three presses: the one made while busy never reached the service.
        QCOMPARE(sent.size(), 2);
        QCOMPARE(QJsonDocument::fromJson(sent.last().body).object().value("stage").toInt(), 2);
    }
};

// The tests need an event loop for the requests but no windows, so a core application is enough.
QTEST_GUILESS_MAIN(TstProjectViewState)
#include "tst_project_view_state.moc"
