// The development questions without their dialog: the typed question, the
// merge of a fetch into the shown list, and the actions against the
// stand-in service, also when the card that started one is gone.
#include "core/test_resets.h"
#include "services/agent_runs/agent_questions_view_state.h"
#include "services/api/api_error.h"
#include "services/api/request_path.h"
#include "support/await.h"
#include "support/stand_in_service.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

// Lets a DevQuestion travel in a QVariant, which the data columns and QFETCH rely on.
Q_DECLARE_METATYPE(DevQuestion)

namespace {

// The actions on question q1 append their own last part to this path, such as "/answer".
const QString base = QStringLiteral("/api/projects/p1/prep/questions/q1");

// Fills in the id and the summary and leaves the other fields at their defaults. The comparisons
// look at whole questions, so a field that was set by mistake would fail them.
DevQuestion typed(const QString &id, const QString &summary)
{
    DevQuestion q;
    q.id = id;
    q.summary = summary;
    return q;
}

} // namespace

class TestAgentQuestionsViewState : public QObject
{
    Q_OBJECT

    std::unique_ptr<StandInService> _service;

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Gives each test and each data row a new service that has no scripted answers and no recorded
    // requests yet.
    void init()
    {
        TestResets::resetAll();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
    }
    void cleanup()
    {
        // The override goes first, so that requests are no longer directed at a service that is
        // being destroyed.
        RequestPath::setEndpointOverride(std::nullopt);
        _service.reset();
    }

    // The first row mixes good and damaged parts to show that a bad part is dropped without losing
    // the question. The second row holds fields of the wrong type or value, which fall back to
    // their defaults.
    void read_data()
    {
        QTest::addColumn<QJsonObject>("json");
        QTest::addColumn<DevQuestion>("question");

        DevQuestion full;
        full.id = "q1";
        full.state = "open";
        full.summary = "Срок?";
        full.requiredAnswer = "Число дней";
        // The blanks are kept: the recommendation is taken over as it was sent, not trimmed.
        full.recommendation = " Год ";
        full.critical = true;
        // Comes from the customer object, whose status is "asked". With "answered", as in the
        // second row, the flag stays false.
        full.waitsForCustomer = true;
        // Three options remain of five entries: the plain string and the one whose label is blank
        // are dropped. "Месяц" has no consequence, so its description takes that place.
        full.options = {{"Год", "Хватит", ""}, {"Навсегда", "Диск", "SRS"}, {"Месяц", "описание", ""}};
        // The second id is sent as the number 7 and read as text.
        full.affectedEntities = {"E-1", "7"};
        // Path and section are joined with an arrow. A source without a section shows its path
        // alone, and one without a path is left out.
        full.sources = {"srs.md → Хранение", "brief.md"};
        full.decision = DevDecision{"Год", true};
        QTest::newRow("every field")
            << QJsonObject{{"id", "q1"},
                           {"state", "open"},
                           {"summary", "Срок?"},
                           {"required_answer", "Число дней"},
                           {"recommendation", " Год "},
                           {"critical", true},
                           {"customer", QJsonObject{{"status", "asked"}}},
                           {"options",
                            QJsonArray{QJsonObject{{"label", "Год"}, {"consequence", "Хватит"}}, "мусор",
                                       QJsonObject{{"label", "  "}},
                                       QJsonObject{{"label", "Навсегда"}, {"consequence", "Диск"}, {"amends", "SRS"}},
                                       QJsonObject{{"label", "Месяц"}, {"description", "описание"}}}},
                           {"affected_entity_ids", QJsonArray{"E-1", 7}},
                           {"source_refs",
                            QJsonArray{QJsonObject{{"path", "srs.md"}, {"section_path", "Хранение"}},
                                       QJsonObject{{"section_path", "без пути"}}, QJsonObject{{"path", "brief.md"}}}},
                           {"decision", QJsonObject{{"answer", "Год"}, {"by_default", true}}}}
            << full;

        // Just the id is expected: a decision that is plain text is no decision, and critical sent
        // as the text "true" does not count as true.
        DevQuestion plain;
        plain.id = "q2";
        QTest::newRow("customer answered, decision not an object, critical as text")
            << QJsonObject{{"id", "q2"},
                           {"customer", QJsonObject{{"status", "answered"}}},
                           {"decision", "Год"},
                           {"critical", "true"}}
            << plain;
    }
    void read()
    {
        QFETCH(QJsonObject, json);
        QFETCH(DevQuestion, question);
        QCOMPARE(DevQuestion::read(json), question);
    }

    // The shown list fixes order and membership, and the fetch supplies new contents. From A, B, C
    // and a fetch of B2, X, A2 comes A2, B2, C: the new X is not added, and C stays although the
    // fetch lacks it.
    void merge()
    {
        const QList<DevQuestion> shown{typed("a", "A"), typed("b", "B"), typed("c", "C")};
        const QList<DevQuestion> fetched{typed("b", "B2"), typed("x", "X"), typed("a", "A2")};
        const QList<DevQuestion> merged = AgentQuestionsViewState::merged(shown, fetched);
        QCOMPARE(merged, (QList<DevQuestion>{typed("a", "A2"), typed("b", "B2"), typed("c", "C")}));
    }

    // The list is read from "items" of the reply. The last check shows that two projects do not
    // share one state object.
    void fetch()
    {
        _service->answer("GET", "/api/projects/p1/prep/questions", 200,
                         QJsonObject{{"items", QJsonArray{QJsonObject{{"id", "a"}, {"summary", "A"}}}}});
        const QList<DevQuestion> fetched = awaitTask(AgentQuestionsViewState::of("p1")->fetch());
        QCOMPARE(fetched, QList<DevQuestion>{typed("a", "A")});
        QVERIFY(AgentQuestionsViewState::of("p1") != AgentQuestionsViewState::of("p2"));
    }

    // Both rows have an accepted answer and differ in what happens to the change request. Filed,
    // the message carries its number, 12; refused, it carries the service's own reason and still
    // says that the answer was accepted.
    void answerAndAmend_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("filed");
        QTest::addColumn<QString>("message");
        QTest::newRow("filed") << 201 << QJsonObject{{"number", 12}}
                               << "Ответ принят, правка №12 создана — ИИ разберёт её по документам, она на вкладке "
                                  "«Правки заказчика»";
        QTest::newRow("refused") << 409 << QJsonObject{{"detail", "Правки закрыты"}}
                                 << "Ответ принят, а правку оформить не вышло: Правки закрыты";
    }
    void answerAndAmend()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, filed);
        QFETCH(QString, message);
        // Two requests follow from one call: the answer to the question, then the change. Both
        // replies have to be scripted before the call.
        _service->answer("POST", base + "/answer", 200, QJsonObject{});
        _service->answer("POST", "/api/projects/p1/changes", status, filed);
        AgentQuestionsViewState *state = AgentQuestionsViewState::of("p1");
        QSignalSpy changed(state, &AgentQuestionsViewState::changed);
        QStringList answered;
        // The callback receives the question's id and stands for the card that started the action.
        // It is called in both rows, thus also when the change is refused.
        QCOMPARE(awaitTask(state->answerAndAmend("q1", "свой", "Навсегда", "Текст правки",
                                                 [&answered](QString id) { answered << id; })),
                 message);
        QCOMPARE(answered, QStringList{"q1"});
        // One notice covers the whole action, although two requests were sent.
        QCOMPARE(changed.size(), 1);
        const QJsonObject sent = _service->requestsTo("POST", base + "/answer").first().json().toObject();
        // Both a typed text and a chosen option were passed; the typed one is sent.
        QCOMPARE(sent.value("answer").toString(), QStringLiteral("свой"));
        QCOMPARE(_service->requestsTo("POST", "/api/projects/p1/changes").first().json().toObject().value("text"),
                 QJsonValue("Текст правки"));
    }

    // A refused answer files no change and tells nobody it was answered.
    void refusedAnswer()
    {
        _service->answer("POST", base + "/answer", 500, QJsonObject{{"detail", "сбой сервиса"}});
        bool answered = false;
        // The typed text is empty here. The failed first request surfaces as an ApiError, and the
        // action stops before its second request, so no reply for the change is scripted.
        QVERIFY_THROWS_EXCEPTION(ApiError,
                                 awaitTask(AgentQuestionsViewState::of("p1")->answerAndAmend(
                                     "q1", {}, "Год", "правка", [&answered](QString) { answered = true; })));
        QVERIFY(!answered);
        QVERIFY(_service->requestsTo("POST", "/api/projects/p1/changes").isEmpty());
    }

    // Each action posts to its own address under the question. For the customer the text is sent
    // along under "text".
    void suggestAndAsk()
    {
        _service->answer("POST", base + "/suggest", 200, QJsonObject{});
        _service->answer("POST", base + "/ask-customer", 200, QJsonObject{});
        AgentQuestionsViewState *state = AgentQuestionsViewState::of("p1");
        awaitTask(state->suggestOptions("q1"));
        awaitTask(state->askCustomer("q1", "Сколько хранить?"));
        QCOMPARE(_service->requestsTo("POST", base + "/suggest").size(), 1);
        QCOMPARE(_service->requestsTo("POST", base + "/ask-customer").first().json().toObject().value("text"),
                 QJsonValue("Сколько хранить?"));
    }
};

QTEST_GUILESS_MAIN(TestAgentQuestionsViewState)
#include "tst_agent_questions_view_state.moc"
