// The materials payload's readers and the wizard's decisions: state labels,
// the result line, steps, proposal outcomes, the apply summary, pending ids
// over bad input, and a merged reply beating an older load still under way.
#include "models/json_read.h"
#include "services/api/request_path.h"
#include "services/documents/materials_wizard_state.h"
#include "support/await.h"
#include "support/json_literal.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QtTest>

namespace {

// JSON written with single quotes.
QJsonDocument parsed(const QString &json)
{
    // Every apostrophe becomes a double quote, so a fixture can't hold an apostrophe inside its
    // values.
    return json_literal::document(QString(json).replace(QLatin1Char('\''), QLatin1Char('"')).toUtf8());
}

// The text as the service sends it: keys in their written order.
QByteArray raw(const char *json)
{
    return QString::fromUtf8(json).replace(QLatin1Char('\''), QLatin1Char('"')).toUtf8();
}

// For fixtures whose root is an object. With an array at the root, object() would give an empty
// object and the row would test the wrong input.
QJsonObject obj(const char *json)
{
    return parsed(QString::fromUtf8(json)).object();
}

} // namespace

class TestMaterialsWizardState : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<StandInService> service;

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Runs before every test function and every data row, so recorded requests, prepared answers
    // and the clock's time don't carry over from one to the next.
    void init()
    {
        clock = std::make_unique<ManualClock>();
        Clock::install(clock.get());
        service = std::make_unique<StandInService>();
        QVERIFY(service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{service->url().toString(), "token-1", "device-1"});
    }
    // Takes things down in the reverse order of init: the endpoint override goes before the
    // service it points to, and the clock is uninstalled before it is destroyed, because
    // Clock::install was given a bare pointer.
    void cleanup()
    {
        RequestPath::setEndpointOverride(std::nullopt);
        service.reset();
        Clock::install(nullptr);
        clock.reset();
    }

    void materialState_data()
    {
        QTest::addColumn<QJsonObject>("material");
        QTest::addColumn<QString>("label");
        QTest::newRow("no state") << QJsonObject() << "";
        QTest::newRow("new") << obj("{'state':'new'}") << "новый";
        QTest::newRow("changed") << obj("{'state':'changed'}") << "изменился после разбора";
        QTest::newRow("failed") << obj("{'state':'failed'}") << "разбор не удался";
        QTest::newRow("analyzed") << obj("{'state':'analyzed'}") << "разобран, ждёт решения";
        // For a done material the label comes from the decision in its review, not from the state
        // alone.
        QTest::newRow("example") << obj("{'state':'done','review':{'decided_action':'example'}}")
                                 << "образец заказчика";
        QTest::newRow("keep") << obj("{'state':'done','review':{'decided_action':'keep'}}") << "оставлен целиком";
        QTest::newRow("archive") << obj("{'state':'done','review':{'decided_action':'archive'}}") << "в архиве";
        QTest::newRow("main") << obj("{'state':'done','review':{'decided_action':'main'}}")
                              << "в архиве, выжимка — в своде";
        // Without a usable review, whether absent or not an object, a done material reads the same
        // as one decided "main".
        QTest::newRow("done without review") << obj("{'state':'done'}") << "в архиве, выжимка — в своде";
        QTest::newRow("review not an object") << obj("{'state':'done','review':[1]}") << "в архиве, выжимка — в своде";
        // A state with no label of its own is shown as it came, so it stays visible to the user.
        QTest::newRow("unknown") << obj("{'state':'queued'}") << "queued";
    }
    void materialState()
    {
        QFETCH(QJsonObject, material);
        QFETCH(QString, label);
        QCOMPARE(Materials::materialState(Material::fromJson(material)), label);
    }

    void materialsResult_data()
    {
        QTest::addColumn<QJsonObject>("result");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QJsonObject() << "";
        // Zero counts are left out, so a result of zeros reads the same as an empty one.
        QTest::newRow("zeros") << obj("{'archived':0,'asked':0}") << "";
        QTest::newRow("two parts") << obj("{'asked':1,'archived':2}") << "в архив: 2, вопросов заказчику: 1";
        // 2.7 is cut down to 2, and the count that came as the text "3" is not read as a number,
        // so its part is missing.
        QTest::newRow("fractions truncated") << obj("{'kept':2.7,'applied':'3'}") << "оставлено целиком: 2";
        // Fixes the order of the parts and gives each count a different value, so two swapped
        // counters would show.
        QTest::newRow("all") << obj("{'archived':1,'summarized':2,'examples':3,'kept':4,'applied':5,"
                                    "'not_written':6,'apply_failed':7,'asked':8}")
                             << "в архив: 1, в своде: 2, образцов: 3, оставлено целиком: 4, правок внесено: 5, "
                                "не записано после просмотра: 6, правок не внесено: 7, вопросов заказчику: 8";
    }
    void materialsResult()
    {
        QFETCH(QJsonObject, result);
        QFETCH(QString, text);
        QCOMPARE(Materials::materialsResult(MaterialsResult::fromJson(result)), text);
    }

    void materialsStep_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("done");
        QTest::addColumn<int>("step");
        QTest::newRow("none") << "" << false << 0;
        QTest::newRow("analyzing") << "analyzing" << false << 1;
        QTest::newRow("ready") << "ready" << true << 2;
        QTest::newRow("applying") << "applying" << false << 3;
        QTest::newRow("review") << "review" << false << 3;
        // The flag matters for the applied state: with it the wizard stands on the last step, 4,
        // and without it goes back to 0, as if no run existed.
        QTest::newRow("applied shown") << "applied" << true << 4;
        QTest::newRow("applied not shown") << "applied" << false << 0;
        QTest::newRow("failed") << "failed" << false << 0;
    }
    void materialsStep()
    {
        QFETCH(QString, state);
        QFETCH(bool, done);
        QFETCH(int, step);
        QCOMPARE(Materials::materialsStep(state, done), step);
    }

    void proposalOutcome_data()
    {
        QTest::addColumn<QJsonObject>("proposal");
        QTest::addColumn<QString>("text");
        QTest::newRow("applied") << obj("{'state':'applied'}") << "внесена новой версией";
        QTest::newRow("failed") << obj("{'state':'failed'}") << "не внесена";
        // A note is added after the outcome for a failed proposal, but for a rejected one it
        // replaces the text altogether, as the "дубль" row shows.
        QTest::newRow("failed, note") << obj("{'state':'failed','note':'конфликт'}") << "не внесена: конфликт";
        QTest::newRow("asked") << obj("{'state':'asked'}") << "ушла вопросом заказчику в интервью";
        QTest::newRow("accepted") << obj("{'state':'accepted'}") << "ждёт проверки черновика";
        QTest::newRow("rejected") << obj("{'state':'rejected'}") << "не вносили";
        QTest::newRow("rejected, note") << obj("{'state':'rejected','note':'дубль'}") << "дубль";
        // Any state without its own text counts as still undecided.
        QTest::newRow("other") << obj("{'state':'new'}") << "ждёт решения";
    }
    void proposalOutcome()
    {
        QFETCH(QJsonObject, proposal);
        QFETCH(QString, text);
        QCOMPARE(Materials::proposalOutcome(MaterialProposal::fromJson(proposal)), text);
    }

    void applySummary_data()
    {
        using Map = QMap<QString, QString>;
        QTest::addColumn<QString>("docs");
        QTest::addColumn<Map>("actions");
        QTest::addColumn<QString>("proposals");
        QTest::addColumn<Map>("choices");
        QTest::addColumn<bool>("drafts");
        QTest::addColumn<QStringList>("lines");
        // Document 2 has neither a review nor a user's action and still counts as a reference:
        // both go to the archive and both into the digest. The three proposals without a choice
        // make one line of their own.
        QTest::newRow("two references, three undecided")
            << "[{'id':1,'review':{'action':'reference'}},{'id':2}]" << Map() << "[{'id':1},{'id':2},{'id':3}]" << Map()
            << true
            << QStringList{"В архив: 2 (выжимка 2 из них — в «Свод материалов») — вернуть можно кнопкой в архиве",
                           "Без решения — не вносим и не спрашиваем: 3"};
        // Document 1 has an error and no action, so no line counts it. Of the rest, 4 (main) and 5
        // (archive) make "В архив: 2", but only 4 adds to the digest, hence 1 of them; 2 and 3 get
        // a line each. The id '5' comes as text and is read like the numeric ones.
        QTest::newRow("error left out, user actions")
            << "[{'id':1,'review':{'error':'сбой'}},{'id':2},{'id':3},{'id':4},{'id':'5','review':{'action':'archive'}}"
               "]"
            << Map{{"2", "example"}, {"3", "keep"}, {"4", "main"}} << "[]" << Map() << true
            << QStringList{"В архив: 2 (выжимка 1 из них — в «Свод материалов») — вернуть можно кнопкой в архиве",
                           "Образцами заказчика: 1", "Оставить целиком: 1"};
        // With nothing for the digest, the whole bracketed part is dropped instead of showing a
        // zero.
        QTest::newRow("archive only, no digest part")
            << "[{'id':1,'review':{'action':'archive'}}]" << Map() << "[]" << Map() << true
            << QStringList{"В архив: 1 — вернуть можно кнопкой в архиве"};
        // Proposal 2 is accepted, but as a contradiction it is asked about instead, so asking
        // counts 2 and 3 while accepting counts only 1. The unknown choice "maybe" falls in with
        // the undecided.
        QTest::newRow("decisions with drafts")
            << "[]" << Map() << "[{'id':1},{'id':2,'kind':'contradiction'},{'id':3},{'id':4},{'id':5}]"
            << Map{{"1", "accept"}, {"2", "accept"}, {"3", "ask"}, {"4", "reject"}, {"5", "maybe"}} << true
            << QStringList{"Внести в основные документы: 1 — ИИ подготовит черновик, запишете его вы после сравнения",
                           "Спросить заказчика в интервью: 2", "Не вносить: 1",
                           "Без решения — не вносим и не спрашиваем: 1"};
        // Without draft support the line says that the text is written at once as a new version,
        // with no comparison first.
        QTest::newRow("without drafts") << "[]" << Map() << "[{'id':7}]" << Map{{"7", "accept"}} << false
                                        << QStringList{
                                               "Внести в основные документы: 1 — ИИ запишет сразу новой версией"};
        QTest::newRow("nothing") << "[]" << Map() << "[]" << Map() << false << QStringList();
    }
    void applySummary()
    {
        using Map = QMap<QString, QString>;
        QFETCH(QString, docs);
        // The alias is needed here: QFETCH is a macro, and the comma inside QMap<QString, QString>
        // would split its arguments.
        QFETCH(Map, actions);
        QFETCH(QString, proposals);
        QFETCH(Map, choices);
        QFETCH(bool, drafts);
        QFETCH(QStringList, lines);
        // The lists go through the payload reader, so ids and absent fields take the same form as
        // in a real reply.
        const MaterialsPayload payload = MaterialsPayload::fromJson(
            {{"materials", parsed(docs).array()}, {"proposals", parsed(proposals).array()}});
        QCOMPARE(Materials::applySummary(payload.materials, actions, payload.proposals, choices, drafts), lines);
    }

    void keyOrder_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("keys");
        // Sorted keys would be archive, keep, reference, so this row fails if the order is taken
        // from a QJsonObject, which sorts its keys. The values' types don't matter.
        QTest::newRow("service order") << QByteArray(
            "{\"run\":{},\"actions\":{\"reference\":\"В свод\",\"archive\":\"x\",\"keep\":1}}")
                                       << QStringList{"reference", "archive", "keep"};
        // The "actions" inside a material must not be taken for the top-level one, and the braces
        // and escaped quote inside a string must not upset the nesting. The escape in the key is
        // decoded, giving "z1".
        QTest::newRow("nested and escaped before it")
            << QByteArray(" { \"materials\" : [ {\"actions\":{\"no\":1}}, \"}\\\"{\" ], \"actions\" : { \"z\\u0031\" : "
                          "[1,{\"a\":2}] , \"b\":null } } ")
            << QStringList{"z1", "b"};
        QTest::newRow("not an object under the key") << QByteArray("{\"actions\":[\"a\"]}") << QStringList();
        QTest::newRow("absent") << QByteArray("{\"kinds\":{\"a\":1}}") << QStringList();
        // Text that breaks off gives no keys at all, not even "a", which had been read in full.
        QTest::newRow("cut text") << QByteArray("{\"actions\":{\"a\":1,\"b") << QStringList();
        QTest::newRow("not an object") << QByteArray("[1,2]") << QStringList();
        QTest::newRow("empty") << QByteArray() << QStringList();
    }
    void keyOrder()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, keys);
        QCOMPARE(json_order::objectKeys(text, "actions"), keys);
    }

    // Bad items skipped, ids by their text form, run documents in payload order.
    void readersOverBadInput()
    {
        // Sent as raw text because building it from a QJsonObject would sort "actions" and lose
        // the order checked below.
        service->answer(
            "GET", "/api/projects/p1/materials", 200,
            raw("{'materials':[7,{'id':12,'state':'new'},'x',{'id':'12','state':'changed'},"
                "{'id':3,'state':'done'},{'id':4,'state':'failed'},{'id':2.0,'state':'analyzed'}],"
                "'run':{'state':'ready','document_ids':[4,'3',99]},'drafts':null,"
                "'can_act':'true','actions':{'reference':'В свод','archive':'В архив','example':'Образец'}}"),
            "application/json");
        // The last argument is the selection to start with. It is given before any material is
        // loaded and must survive the reload.
        MaterialsWizardState state("p1", false, {"12"});
        awaitTask(state.reload());
        // 7 and 'x' are not objects and are skipped, the two entries with id 12 give one id, 3 is
        // done and so not pending, and 2.0 becomes "2".
        QCOMPARE(state.pendingIds(), QStringList({"12", "4", "2"}));
        QCOMPARE(state.selection(), QStringList{"12"});
        QVERIFY(state.selected("12"));
        QStringList run;
        for (const Material &doc : state.runDocs())
            run << doc.id;
        // The run lists 4 before 3, but the payload has 3 first and that order wins. 99 has no
        // material and is left out.
        QCOMPARE(run, QStringList({"3", "4"}));
        // The "drafts" key is present, though null, and that is enough to count as support.
        QVERIFY(state.draftsSupported());
        // The text 'true' is not the boolean, so acting stays off.
        QVERIFY(!state.canAct());
        QCOMPARE(state.view(), MaterialsWizardState::View::Review);
        // The selectors keep the service's order of "actions".
        QStringList actions;
        for (const auto &[key, label] : state.labels("actions"))
            actions << key + "=" + label;
        QCOMPARE(actions, QStringList({"reference=В свод", "archive=В архив", "example=Образец"}));
        state.pick("12", false);
        QVERIFY(state.selection().isEmpty());
        // Picked twice on purpose: the id must stand in the selection once.
        state.pick("4", true);
        state.pick("4", true);
        QCOMPARE(state.selection(), QStringList{"4"});
    }

    // A draft decision's reply merged while an older load still runs: the
    // late answer does not roll the drafts back.
    void mergedReplyBeatsOlderLoad()
    {
        // Both loads report the draft as ready. The second answer is held back by 400 ms of the
        // manual clock, so it arrives after the decision with data that is by then out of date.
        service->answerSequence(
            "GET", "/api/projects/p1/materials",
            {StandInAnswer::json(200, obj("{'run':{'state':'review'},'drafts':[{'id':1,'state':'ready'}]}")),
             StandInAnswer::json(200, obj("{'run':{'state':'review'},'drafts':[{'id':1,'state':'ready'}]}"), 400)});
        service->answer("POST", "/api/projects/p1/materials/drafts/1", 200,
                        obj("{'state':'accepted','drafts':[{'id':1,'state':'accepted'}],'run':{'state':'applied'}}"));
        MaterialsWizardState state("p1", false, {});
        awaitTask(state.reload());
        // Started but not awaited, so this load is still under way while the decision is sent and
        // its reply merged.
        auto late = state.reload();
        QString snack;
        QObject context;
        // The context is declared after the string that the lambda captures by reference, so it is
        // destroyed first and takes the connection with it.
        connect(&state, &MaterialsWizardState::snack, &context, [&snack](const QString &t) { snack = t; });
        awaitTask(state.decideDraft("1", true));
        // The older load's answer waits on the manual clock until now.
        QVERIFY(spinUntil([&] { return service->requestsTo("GET", "/api/projects/p1/materials").size() == 2; }));
        clock->advance(std::chrono::milliseconds(400));
        awaitTask(std::move(late));
        // Had the late answer been taken in, the draft would be "ready" again and the run back in
        // "review".
        QCOMPARE(state.drafts().first().state, QStringLiteral("accepted"));
        QCOMPARE(state.runState(), QStringLiteral("applied"));
        QVERIFY(state.actedHere());
        QCOMPARE(state.view(), MaterialsWizardState::View::Done);
        // The quotes are empty because the drafts in these replies carry no name, only an id and a
        // state.
        QCOMPARE(snack, QStringLiteral("«» — записан новой версией"));
        // The second argument of decideDraft is sent as "accept", and the body holds nothing else.
        QCOMPARE(service->requestsTo("POST", "/api/projects/p1/materials/drafts/1").first().json().toObject(),
                 QJsonObject({{"accept", true}}));
    }
};

// Unlike QTEST_GUILESS_MAIN, this creates a GUI or widgets application when the test is built with
// those modules.
QTEST_MAIN(TestMaterialsWizardState)
#include "tst_materials_wizard_state.moc"
