// The AI settings window's service side without the window: the
// administrator lookup, the model probe as a typed answer and its
// failures, and a probe started again while one is shown.
#include "core/test_resets.h"
#include "services/ai_routing/ai_settings_view_state.h"
#include "support/await.h"
#include "support/json_literal.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

namespace {

// Lets the rows write JSON with single quotes instead of escaped double ones: {'ok':true} becomes
// {"ok":true} before it is parsed. A text passed here can't hold an apostrophe of its own, since
// that would become a quote too.
QJsonObject j(const char *text)
{
    return json_literal::obj(QByteArray(text).replace('\'', '"'));
}

} // namespace

class TestAiSettingsViewState : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Test mode moves the standard paths to separate test locations, so settings written here
    // don't land among the user's own.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { TestResets::resetAll(); }

    void admin_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("me");
        QTest::addColumn<bool>("admin");
        // How many GET requests to /api/me the service must have seen, which tells a lookup that
        // was refused from one that was not made.
        QTest::addColumn<int>("asked");
        QTest::newRow("administrator") << "t" << 200 << j("{'admin':true}") << true << 1;
        QTest::newRow("not an administrator") << "t" << 200 << j("{'admin':false}") << false << 1;
        // The text 'true' is not the boolean true, so it grants nothing. The lookup itself still
        // counts as answered.
        QTest::newRow("mistyped") << "t" << 200 << j("{'admin':'true'}") << false << 1;
        QTest::newRow("failed lookup") << "t" << 500 << j("{'detail':'x'}") << false << 1;
        // The service would answer "administrator" here, so the expected false can come only from
        // not asking: asked is 0.
        QTest::newRow("signed out") << "" << 200 << j("{'admin':true}") << false << 0;
    }
    void admin()
    {
        QFETCH(QString, token);
        QFETCH(int, status);
        QFETCH(QJsonObject, me);
        QFETCH(bool, admin);
        QFETCH(int, asked);
        StandInService service;
        QVERIFY(service.start());
        service.answer("GET", "/api/me", status, me);
        TempSettings settings({{"server_url", service.url().toString()}, {"token", token}});
        AiSettingsViewState state;
        // The spy is attached before the lookup starts, so a signal emitted early in loadAdmin()
        // is counted as well.
        QSignalSpy changed(&state, &AiSettingsViewState::adminChanged);
        awaitTask(state.loadAdmin());
        QCOMPARE(state.admin(), admin);
        QCOMPARE(int(service.requestsTo("GET", "/api/me").size()), asked);
        // An answered lookup signals once, even when the result is false; a failed one (500) does
        // not signal. Signed out has status 200 but asked 0, so 0 signals are expected.
        QCOMPARE(changed.size(), status == 200 ? asked : 0);
    }

    void probe_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("answer");
        // The text probeError() must give. Where it is empty, the row expects a typed answer in
        // probe() instead.
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("longModel");
        QTest::newRow("ok with a long model")
            << 200
            << j("{'ok':true,'ms':900,'model':'qwen','answer':'Да','context':4096,'slots':2,"
                 "'long':{'ok':false,'error':'нет связи','base':'http://gw'}}")
            << QString() << true << true;
        // A `long` of the wrong type is dropped by itself: the main model's result stays valid and
        // longModel stays empty.
        QTest::newRow("long not an object") << 200 << j("{'ok':true,'long':'x'}") << QString() << true << false;
        // A model that fails is still an answer from the service, so the failure shows as model.ok
        // == false and probeError() stays empty.
        QTest::newRow("failed model") << 200 << j("{'ok':false,'error':'Loading model'}") << QString() << false
                                      << false;
        // A 404 gets a text of its own in place of the service's detail, while the 500 in the next
        // row passes the detail through.
        QTest::newRow("no probe on the service")
            << 404 << j("{'detail':'Not Found'}") << "Проверки модели на этой платформе нет — обновите стенд" << false
            << false;
        QTest::newRow("service failure") << 500 << j("{'detail':'Шлюз упал'}") << "Шлюз упал" << false << false;
    }
    void probe()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, answer);
        QFETCH(QString, error);
        QFETCH(bool, ok);
        QFETCH(bool, longModel);
        StandInService service;
        QVERIFY(service.start());
        service.answer("POST", "/api/diagnostics/llm", status, answer);
        TempSettings settings({{"server_url", service.url().toString()}, {"token", "t"}});
        AiSettingsViewState state;
        awaitTask(state.runProbe());
        QVERIFY(!state.probing());
        QCOMPARE(state.probeError(), error);
        // Answer and error exclude each other: probe() holds a value exactly when the expected
        // error is empty.
        QCOMPARE(bool(state.probe()), error.isEmpty());
        // Failure rows end here, because the checks below read through probe().
        if (!state.probe())
            return;
        QCOMPARE(state.probe()->model.ok, ok);
        QCOMPARE(bool(state.probe()->longModel), longModel);
        if (longModel) {
            QCOMPARE(state.probe()->model.ms, 900.0);
            QCOMPARE(state.probe()->model.context, 4096.0);
            QCOMPARE(state.probe()->longModel->error, QStringLiteral("нет связи"));
            QCOMPARE(state.probe()->longModel->base, QStringLiteral("http://gw"));
        }
    }

    // A new probe drops the shown answer or failure at once and shows the
    // busy mark until its own answer.
    void probeAgain()
    {
        StandInService service;
        QVERIFY(service.start());
        // The first run fails at once. The second answer is held back, so the probe is still under
        // way when the state between the two is checked.
        service.answerSequence("POST", "/api/diagnostics/llm",
                               {StandInAnswer::json(500, j("{'detail':'упало'}")),
                                StandInAnswer::json(200, j("{'ok':true,'model':'qwen'}"), 200)});
        TempSettings settings({{"server_url", service.url().toString()}, {"token", "t"}});
        AiSettingsViewState state;
        awaitTask(state.runProbe());
        QCOMPARE(state.probeError(), QStringLiteral("упало"));
        // Attached after the first probe has ended, so the counts below belong to the second one
        // alone.
        QSignalSpy changed(&state, &AiSettingsViewState::probeChanged);
        // The task is kept without being awaited. It has already run up to its first wait, so the
        // cleared state can be checked before the answer arrives.
        auto again = state.runProbe();
        QVERIFY(state.probing());
        QVERIFY(state.probeError().isEmpty());
        QVERIFY(!state.probe());
        // One signal for the cleared, busy state; the second follows with the answer.
        QCOMPARE(changed.size(), 1);
        awaitTask(std::move(again));
        QCOMPARE(changed.size(), 2);
        QVERIFY(!state.probing());
        QCOMPARE(state.probe()->model.model, QStringLiteral("qwen"));
    }

    void promoPrompt()
    {
        StandInService service;
        QVERIFY(service.start());
        service.answer("GET", "/api/promo/prompts/pdf", 200, j("{'prompt':'Сделай {{project}}'}"));
        service.answer("GET", "/api/promo/prompts/video", 500, j("{'detail':'нет'}"));
        TempSettings settings({{"server_url", service.url().toString()}, {"token", "t"}});
        AiSettingsViewState state;
        // The double braces must come through untouched: the placeholder is part of the prompt's
        // text.
        QCOMPARE(awaitTask(state.promoPrompt(QStringLiteral("pdf"))), QStringLiteral("Сделай {{project}}"));
        // A failure gives no prompt: the stored one stays.
        QCOMPARE(awaitTask(state.promoPrompt(QStringLiteral("video"))), QString());
    }
};

// Runs with a core application and no GUI, so the test needs no display.
QTEST_GUILESS_MAIN(TestAiSettingsViewState)
#include "tst_ai_settings_view_state.moc"
