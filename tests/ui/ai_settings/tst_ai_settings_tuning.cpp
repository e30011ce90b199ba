// The "Тонкая настройка" tab over real settings and the stand-in service:
// agent sections in use order, the other agents folded away, the express
// session size, the service's prompts, the probe lines and the bench-only
// probe section.
#include "ai_settings_fixture.h"
#include "core/backends.h"
#include "core/test_resets.h"
#include "services/agent_runs/agent_tune.h"
#include "support/json_literal.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/ai_settings/ai_settings_tabs.h"

#include <QAbstractButton>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

namespace {

const int tuning = AiSettingsWindow::Tuning;

// Lets the rows write JSON with single quotes, so {'ok':true} becomes {"ok":true}. Every
// apostrophe is replaced, so a value in such a row cannot contain one.
QJsonObject j(const char *text)
{
    return json_literal::obj(QByteArray(text).replace('\'', '"'));
}

// Collects agent titles from the whole subtree, folded sections included, because findChildren
// ignores visibility. The parent's name is checked because the label name alone does not tie a
// heading to an agent.
QStringList headings(QWidget *root)
{
    QStringList titles;
    for (QLabel *label : root->findChildren<QLabel *>("ai-settings.section"))
        if (label->parentWidget() && label->parentWidget()->objectName().startsWith("ai-settings.agent."))
            titles << label->text();
    return titles;
}

} // namespace

// Tests that open a window create the settings, and the service where one is needed, first, so
// that the window starts over known values. probeLine and modelAbout call static formatters and
// need no window.
class TestAiSettingsTuning : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Moves the QStandardPaths locations to test directories, so a run does not touch the
        // user's own files.
        QStandardPaths::setTestModeEnabled(true);
        // The scale is a static member, so this one assignment holds for each window opened by the
        // tests below.
        AiSettingsWindow::animationScale = 0;
    }
    // The reset runs on both sides of a test: a failed QVERIFY leaves the test body early, yet
    // cleanup still runs, and init gives the first test the same start.
    void init() { TestResets::resetAll(); }
    void cleanup() { TestResets::resetAll(); }

    void sections_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("others");
        // Codex holds two jobs but gets one section, first in order and marked as the development
        // agent. Claude follows through the image job, and Kimi is left for the folded list.
        QTest::newRow("codex develops, claude draws")
            << QVariantMap{{"coding_engine", "codex"}, {"mockup_engine", "codex"}, {"image_engine", "claude"}}
            << QStringList{"Codex — агент разработки", "Claude Code"} << "Kimi — сейчас ни на одну работу не назначены";
        // A remote development engine has no section of its own, and "same" for images adds no
        // agent. Kimi is therefore the only section shown, and it carries no development mark.
        QTest::newRow("remote develops") << QVariantMap{{"coding_engine", "remote"},
                                                        {"mockup_engine", "kimi"},
                                                        {"image_engine", "same"}}
                                         << QStringList{"Kimi"}
                                         << "Claude Code, Codex — сейчас ни на одну работу не назначены";
        // The server variant shares the Claude Code section and its development mark. The value
        // "agent" for mockups adds no second section, and the image engine is left unset here.
        QTest::newRow("claude server counts as claude")
            << QVariantMap{{"coding_engine", "claude-server"}, {"mockup_engine", "agent"}}
            << QStringList{"Claude Code — агент разработки"} << "Codex, Kimi — сейчас ни на одну работу не назначены";
    }
    // A section per agent in use, in use order; the development agent is
    // named so; the others fold away under "Другие агенты".
    void sections()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QStringList, titles);
        QFETCH(QString, others);
        // Declared before the window, so the window is built over these values and is destroyed
        // before them.
        TempSettings settings(stored);
        ShownWindow w;
        QWidget *tab = w.tab(tuning);
        QWidget *agents = tab->findChild<QWidget *>("ai-settings.agents");
        QStringList shown;
        // isVisibleTo(tab) asks whether a section would show if the tab did, so sections inside
        // the folded group are skipped whatever the state of the tab itself.
        for (QWidget *section : agents->findChildren<QWidget *>()) {
            if (!section->objectName().startsWith("ai-settings.agent.") || !section->isVisibleTo(tab))
                continue;
            shown << section->findChild<QLabel *>("ai-settings.section")->text();
        }
        QCOMPARE(shown, titles);
        QCOMPARE(tab->findChild<QLabel *>("ai-settings.other-agents.subtitle")->text(), others);
        // The second pass includes the folded sections: the used agents must come first, and used
        // and unused together must make three, so no agent is lost or listed twice.
        const QStringList all = headings(tab);
        QCOMPARE(all.mid(0, titles.size()), titles);
        QCOMPARE(all.size(), 3);
        // Folded agents must not carry the development mark, even though their sections exist in
        // the tree.
        for (const QString &title : all.mid(titles.size()))
            QVERIFY(!title.contains(" — агент разработки"));
        Q_UNUSED(AgentTune::usedAgents());
    }

    void expressContext_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("stored");
        // The size starts at 250, so a refused text shows as 250 staying in place. Refusing 49 and
        // taking 50 fixes the lower bound at 50.
        QTest::newRow("49") << "49" << 250;
        QTest::newRow("abc") << "abc" << 250;
        QTest::newRow("empty") << "" << 250;
        QTest::newRow("50") << "50" << 50;
        // Spaces around the number are ignored for the stored value but stay in the field.
        QTest::newRow(" 60 ") << " 60 " << 60;
    }
    void expressContext()
    {
        QFETCH(QString, typed);
        QFETCH(int, stored);
        TempSettings settings;
        ShownWindow w;
        auto *field = w.in<QLineEdit>(tuning, "ai-settings.field.express_context_k");
        QCOMPARE(field->text(), QStringLiteral("250"));
        field->setFocus();
        field->selectAll();
        // Deleting the selection is an edit of its own. The "empty" row depends on it, since
        // keyClicks then types nothing.
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, typed);
        // A marker write that follows ours in the settings queue.
        auto marker = settings->setWorkDir("/tmp/marker");
        QVERIFY(settle([&] { return settings->workDir() == QLatin1String("/tmp/marker"); }));
        // Once the marker is in the file, an earlier write of the typed text would have landed
        // too. A size of 250 after this point means the text was refused, not that its write is
        // still pending.
        QVERIFY(settle([&] { return settings.fileValues().value("work_dir").toString() == "/tmp/marker"; }));
        QCOMPARE(settings->expressContextK(), stored);
        // The field is not tidied or put back: "49" stays on screen while 250 stays stored.
        QCOMPARE(field->text(), typed);
    }

    // The service's prompt replaces the field only when it is not empty.
    void promoPrompts()
    {
        StandInService service;
        QVERIFY(service.start());
        // The {{project}} placeholder must reach the field and the settings as it is, not filled
        // in.
        service.answer("GET", "/api/promo/prompts/pdf", 200, QJsonObject{{"prompt", "Сделай презентацию {{project}}"}});
        service.answer("GET", "/api/promo/prompts/video", 200, QJsonObject{{"prompt", ""}});
        // The video prompt starts with the user's own text, so an empty answer that overwrote it
        // would be noticed.
        TempSettings settings(
            {{"server_url", service.url().toString()}, {"token", "t-1"}, {"promo_video_prompt", "мой промпт"}});
        ShownWindow w(QStringLiteral("tuning"));
        auto *pdf = w.in<QPlainTextEdit>(tuning, "ai-settings.field.promo_pdf_prompt");
        auto *video = w.in<QPlainTextEdit>(tuning, "ai-settings.field.promo_video_prompt");
        QCOMPARE(video->toPlainText(), QStringLiteral("мой промпт"));
        w.in<QPushButton>(tuning, "ai-settings.promo-prompt.pdf")->click();
        QVERIFY(settle([&] { return pdf->toPlainText() == QStringLiteral("Сделай презентацию {{project}}"); }));
        // The fetched prompt must also be saved, not only displayed. The write is asynchronous,
        // hence a second wait.
        QVERIFY(settle([&] { return settings->promoPdfPrompt() == QStringLiteral("Сделай презентацию {{project}}"); }));
        // A selection left over the new text would let the next key typed replace the whole
        // prompt.
        QVERIFY(!pdf->textCursor().hasSelection());

        // The spy is set up before the click so that it cannot miss a quick answer.
        QSignalSpy answered(&service, &StandInService::answerSent);
        w.in<QPushButton>(tuning, "ai-settings.promo-prompt.video")->click();
        // The count is looked at first because wait() only notices signals that come after it is
        // called.
        QVERIFY(answered.count() > 0 || answered.wait(5000));
        // A negated settle watches for a change that must not come. It uses up its whole time
        // limit when the test passes.
        QVERIFY(!settle([&] { return video->toPlainText() != QStringLiteral("мой промпт"); }, 200));
        QCOMPARE(settings->promoVideoPrompt(), QStringLiteral("мой промпт"));

        // A failing fetch changes nothing either.
        service.answer("GET", "/api/promo/prompts/pdf", 500, QJsonObject{{"detail", "x"}});
        pdf->setPlainText("свой");
        // Waiting until the own text is stored keeps its write from mixing with the effects of the
        // failing fetch.
        QVERIFY(settle([&] { return settings->promoPdfPrompt() == QStringLiteral("свой"); }));
        // The first click already made a request to this address, so the new one is recognised by
        // growth over this count, not by a count above zero.
        const int before = int(service.requestsTo("GET", "/api/promo/prompts/pdf").size());
        w.in<QPushButton>(tuning, "ai-settings.promo-prompt.pdf")->click();
        QVERIFY(settle([&] { return service.requestsTo("GET", "/api/promo/prompts/pdf").size() > before; }));
        QVERIFY(!settle([&] { return pdf->toPlainText() != QStringLiteral("свой"); }, 300));
    }

    void probeLine_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("line");
        // Milliseconds are shown as seconds with one decimal: 1234 becomes 1.2.
        QTest::newRow("ok") << j("{'ok':true,'ms':1234,'model':'qwen','answer':'Да'}")
                            << "✓ qwen ответила за 1.2 с: «Да»";
        // A missing time counts as zero and the line keeps its shape.
        QTest::newRow("ok without ms") << j("{'ok':true,'model':'qwen','answer':'Да'}")
                                       << "✓ qwen ответила за 0.0 с: «Да»";
        // The gateway address is added for a connection error. The next row also has a base, but
        // its HTTP error leaves the address out.
        QTest::newRow("no link") << j("{'ok':false,'model':'qwen','error':'нет связи: refused','base':'http://g/v1'}")
                                 << "✗ qwen: нет связи: refused — шлюз http://g/v1";
        QTest::newRow("other error") << j("{'ok':false,'model':'qwen','error':'HTTP 500','base':'http://g/v1'}")
                                     << "✗ qwen: HTTP 500";
        // An error about a loading model is replaced as a whole by advice to wait, so neither the
        // model name nor the raw text appears.
        QTest::newRow("loading") << j("{'ok':false,'error':'503 Loading model'}")
                                 << "✗ модель ещё загружается на сервере — проверьте через полминуты";
        // Without a model name the word "модель" stands in, and an empty error leaves the line
        // ending in a space.
        QTest::newRow("empty") << QJsonObject() << "✗ модель: ";
        // The string 'true', the string '9' and the number 5 all have the wrong type and count as
        // absent, so the line equals that of an empty answer.
        QTest::newRow("mistyped") << j("{'ok':'true','ms':'9','model':5}") << "✗ модель: ";
    }
    void probeLine()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, line);
        QCOMPARE(AiTuningTab::probeLine(ModelProbeLine::read(answer)), line);
    }

    void modelAbout_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("about");
        // All four parts appear here. The .gguf ending is dropped and thousands are set apart, so
        // 131072 reads as 131 072.
        QTest::newRow("all")
            << j("{'context':131072,'context_train':262144,'slots':4,'model_file':'qwen3-coder-30b.gguf'}")
            << "Модель: qwen3-coder-30b · окно 131 072 токенов на запрос · слотов 4 · модель умеет до 262 144";
        // The trained size is left out when it equals the served one, and so is a slot count of 1.
        // Only the window part remains.
        QTest::newRow("one slot, trained as served")
            << j("{'context':32768,'context_train':32768,'slots':1}") << "окно 32 768 токенов на запрос";
        // Only a final .gguf is cut; one in the middle of the name stays.
        QTest::newRow("gguf only at the end") << j("{'model_file':'a.gguf.bin'}") << "Модель: a.gguf.bin";
        QTest::newRow("million") << j("{'context_train':1048576}") << "модель умеет до 1 048 576";
        QTest::newRow("nothing") << QJsonObject() << "";
        QTest::newRow("mistyped") << j("{'context':'4096','slots':'3','model_file':7}") << "";
    }
    void modelAbout()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, about);
        QCOMPARE(AiTuningTab::modelAbout(ModelProbeLine::read(answer)), about);
    }

    void probe_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("longLine");
        // The nested "long" object goes through the same wording: it names no model, so its line
        // says "модель", followed by its error.
        QTest::newRow("ok with a long model")
            << 200
            << j("{'ok':true,'ms':800,'model':'m','answer':'Да','context':8192,'long':{'ok':false,'error':'HTTP 502'}}")
            << "✓ m ответила за 0.8 с: «Да»"
            << "#2a9d67"
            << "Модель с большим окном: ✗ модель: HTTP 502";
        // A "long" value that is not an object is ignored and does not spoil the main line.
        QTest::newRow("long not an object")
            << 200 << j("{'ok':true,'ms':100,'model':'m','answer':'x','long':5}") << "✓ m ответила за 0.1 с: «x»"
            << "#2a9d67"
            << "";
        // A 404 means the platform has no such check, so the user gets advice to update instead of
        // the service's detail text.
        QTest::newRow("404") << 404 << j("{'detail':'Not Found'}")
                             << "Проверки модели на этой платформе нет — обновите стенд"
                             << "#be222a"
                             << "";
    }
    // The bench's probe: the answer's line, its colour and the long model's.
    void probe()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, answer);
        QFETCH(QString, line);
        QFETCH(QString, colour);
        QFETCH(QString, longLine);
        StandInService service;
        QVERIFY(service.start());
        service.answer("POST", "/api/diagnostics/llm", status, answer);
        TempSettings settings({{"server_url", service.url().toString()}, {"token", "t-1"}});
        QCOMPARE(backendFor(settings->serverUrl()).id, QStringLiteral("bench"));
        ShownWindow w(QStringLiteral("tuning"));
        // Looks the label up anew on each call, so the test does not hold a pointer to a label
        // that was replaced when the answer came. The wait below also allows for a moment without
        // one.
        auto probeLabel = [&] { return w.in<QLabel>(tuning, "ai-settings.probe-line"); };
        QVERIFY(probeLabel()->text().startsWith("Короткий запрос к модели стенда"));
        w.in<QPushButton>(tuning, "ai-settings.probe-model")->click();
        QVERIFY(settle([&] { return probeLabel() && probeLabel()->text() == line; }));
        QVERIFY(probeLabel()->styleSheet().contains(colour, Qt::CaseInsensitive));
        QVERIFY(!w->state()->probing());
        // A missing label counts as an empty text, which lets the rows without a long model expect
        // "".
        auto *longLabel = w.in<QLabel>(tuning, "ai-settings.probe-long");
        QCOMPARE(longLabel ? longLabel->text() : QString(), longLine);
        auto *about = w.in<QLabel>(tuning, "ai-settings.probe-about");
        // The model's description appears only in the first row, the only one with status 200 and
        // a "context" field.
        QCOMPARE(about != nullptr, status == 200 && answer.contains("context"));
        QCOMPARE(service.requestsTo("POST", "/api/diagnostics/llm").size(), qsizetype(1));
    }

    // The production service hides the probe section.
    void probeOnlyOnABench()
    {
        TempSettings settings({{"server_url", productionServerUrl()}});
        ShownWindow w(QStringLiteral("tuning"));
        // The lookup must find no button at all; one that exists but is hidden would fail here.
        QVERIFY(!w.in<QPushButton>(tuning, "ai-settings.probe-model"));
        QVERIFY(ShownWindow::labelsStarting(w.tab(tuning), "Модель стенда").isEmpty());
    }

    // Typed models stay while the setting changes elsewhere; an edit writes.
    void fieldsKeepWhatWasTyped()
    {
        TempSettings settings({{"coding_engine", "claude"}});
        ShownWindow w(QStringLiteral("tuning"));
        auto *model = w.in<QLineEdit>(tuning, "ai-settings.field.agent_model");
        // No model is stored, so "opus" is the default that the field shows.
        QCOMPARE(model->text(), QStringLiteral("opus"));
        model->setFocus();
        model->selectAll();
        QTest::keyClicks(model, "sonnet");
        // The typed value has to be stored before the outside change begins, or the two writes
        // could finish in the other order.
        QVERIFY(settle([&] { return settings->agentModel() == QLatin1String("sonnet"); }));
        auto write = settings->setAgentModel("haiku");
        QVERIFY(settle([&] { return settings->agentModel() == QLatin1String("haiku"); }));
        // The field has focus, so it keeps "sonnet" although the store now says "haiku".
        QCOMPARE(model->text(), QStringLiteral("sonnet"));
        QVERIFY(model->hasFocus());
    }
};

QTEST_MAIN(TestAiSettingsTuning)
#include "tst_ai_settings_tuning.moc"
