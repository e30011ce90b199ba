// The "Подключения" tab over real settings, the credential store, the
// stand-in service as a model server and scripted agent programs: the
// cards, address edits and "Авто", the broken path, the token warning of
// the service's model, keys kept out of the settings file, tests (two at
// once, failing, and one whose address changed meanwhile) and picking a
// listed model.
#include "ai_settings_fixture.h"
#include "core/test_resets.h"
#include "services/ai_checks/ai_checks.h"
#include "services/ports/agent_setup.h"
#include "support/install_port.h"
#include "support/manual_clock.h"
#include "support/search_path.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/ai_settings/ai_settings_tabs.h"

#include <QAction>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QToolButton>
#include <QtTest>

#include <stdexcept>

namespace {

const int connections = AiSettingsWindow::Connections;

QJsonObject modelList(const QStringList &ids)
{
    QJsonArray data;
    for (const QString &id : ids)
        data.append(QJsonObject{{"id", id}});
    return QJsonObject{{"data", data}};
}

QString resultText(const ShownWindow &w, const QString &link)
{
    return w.in<QLabel>(connections, "ai-settings.result." + link)->text();
}

QToolButton *modelsButton(const ShownWindow &w, const QString &key)
{
    return w.in<QToolButton>(connections, "ai-settings.field." + key + ".models");
}

// Types into a field as the user does: focus, replace everything.
void retype(QLineEdit *field, const QString &text)
{
    field->setFocus();
    field->selectAll();
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Backspace);
    else
        QTest::keyClicks(field, text);
}

// The agent setup's busy flag and quick sign-in check.
class SignInCheck final : public AgentSetupPort
{
public:
    std::function<bool(const QString &)> isBusy;
    std::function<QCoro::Task<AgentSignIn>(QString)> check;
    bool busy(const QString &agent) const override { return isBusy && isBusy(agent); }
    QCoro::Task<AgentSignIn> checkSignIn(QString agent) override { return check(agent); }
};

} // namespace

class TestAiSettingsConnections : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        AiSettingsWindow::animationScale = 0;
    }
    void init() { TestResets::resetAll(); }
    void cleanup() { TestResets::resetAll(); }

    // Seven cards in order, each with its use chips or "не используется".
    void cards()
    {
        TempSettings settings({{"coding_engine", "codex"}, {"mockup_engine", "agent"}, {"image_engine", "same"}});
        ShownWindow w(QStringLiteral("connections"));
        QWidget *tab = w.tab(connections);
        QStringList order;
        for (QWidget *child : tab->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (child->objectName().startsWith("ai-settings.card."))
                order << child->objectName().mid(17);
        QCOMPARE(order, (QStringList{"claude", "codex", "kimi", "server", "remote", "image", "nolva"}));
        for (AiLink link : AiLinks::all()) {
            QWidget *card = w->cardOf(AiLinks::name(link));
            const QStringList uses = AiChecks::usesOf(link);
            QStringList chips;
            for (QLabel *chip : card->findChildren<QLabel *>("ai-settings.chip"))
                chips << chip->text();
            QCOMPARE(chips, uses);
            QCOMPARE(card->findChild<QLabel *>("ai-settings.chip.unused") != nullptr, uses.isEmpty());
        }
        QVERIFY(!AiChecks::usesOf(AiLink::codex).isEmpty());
        QVERIFY(AiChecks::usesOf(AiLink::kimi).isEmpty());
    }

    // The section of a connection opens its card highlighted and scrolled
    // so that its top stands 5 % down the visible height.
    void revealed()
    {
        TempSettings settings;
        ShownWindow w(QStringLiteral("nolva"), QSize(900, 500));
        QScrollArea *scroll = w->scrollOf(connections);
        QVERIFY(settle([&] { return scroll->verticalScrollBar()->value() > 0; }));
        QWidget *card = w->cardOf("nolva");
        QVERIFY(card->property("highlighted").toBool());
        QVERIFY(!w->cardOf("server")->property("highlighted").toBool());
        const int top = card->mapTo(scroll->widget(), QPoint()).y() - scroll->verticalScrollBar()->value();
        const int wanted = int(0.05 * scroll->viewport()->height());
        QVERIFY2(top == wanted || scroll->verticalScrollBar()->value() == scroll->verticalScrollBar()->maximum(),
                 qPrintable(QString::number(top)));
    }

    // A test of the own server lists its models; an address edit drops the
    // result line and the model list; a picked model is stored.
    void serverTestAndAddressEdit()
    {
        StandInService service;
        QVERIFY(service.start());
        service.answer("GET", "/v1/models", 200, modelList({"qwen/qwen3-coder-30b", "gemma"}));
        TempSettings settings({{"agent_server_url", service.url().toString()}});
        ShownWindow w(QStringLiteral("server"));
        QCOMPARE(resultText(w, "server"), AiConnectionsTab::testAbout(AiLink::server));
        QVERIFY(!modelsButton(w, "agent_server_model"));
        w.in<QPushButton>(connections, "ai-settings.test.server")->click();
        QVERIFY(
            settle([&] { return resultText(w, "server").startsWith("⚠") || resultText(w, "server").startsWith("✓"); }));
        QToolButton *pick = nullptr;
        QVERIFY(settle([&] { return (pick = modelsButton(w, "agent_server_model")) != nullptr; }));
        QCOMPARE(pick->toolTip(), QStringLiteral("Модели сервера"));

        // Picking a listed model stores it.
        QList<QAction *> models = pick->menu()->actions();
        QCOMPARE(models.size(), 2);
        models.at(1)->trigger();
        QVERIFY(settle([&] { return settings->agentServerModel() == QLatin1String("gemma"); }));
        QCOMPARE(w.in<QLineEdit>(connections, "ai-settings.field.agent_server_model")->text(), QStringLiteral("gemma"));

        retype(w.in<QLineEdit>(connections, "ai-settings.address.server"), service.url().toString() + "/x");
        QCOMPARE(resultText(w, "server"), AiConnectionsTab::testAbout(AiLink::server));
        QVERIFY(settle([&] { return modelsButton(w, "agent_server_model") == nullptr; }));
        QVERIFY(settle([&] { return settings->agentServerUrlSet() == service.url().toString() + "/x"; }));
    }

    // A test that ends after its address was edited keeps no result.
    void staleResult()
    {
        ManualClock clock;
        StandInService service;
        QVERIFY(service.start());
        service.answer("GET", "/v1/models", 200, modelList({"qwen"}), 2000);
        TempSettings settings({{"mockup_api_base", service.url().toString() + "/v1"}, {"mockup_api_model", "qwen"}});
        ShownWindow w(QStringLiteral("remote"));
        w.in<QPushButton>(connections, "ai-settings.test.remote")->click();
        QVERIFY(settle([&] { return !service.requestsTo("GET", "/v1/models").isEmpty(); }));
        QCOMPARE(resultText(w, "remote"), QStringLiteral("проверяю…"));
        retype(w.in<QLineEdit>(connections, "ai-settings.address.remote"), "http://127.0.0.1:9/v1");
        QVERIFY(settle([&] { return settings->mockupApiBaseSet() == QLatin1String("http://127.0.0.1:9/v1"); }));
        QSignalSpy answered(&service, &StandInService::answerSent);
        clock.advance(std::chrono::milliseconds(2000));
        QVERIFY(answered.count() > 0 || answered.wait(5000));
        QVERIFY(settle([&] { return !w->testing.contains(AiLink::remote); }));
        QVERIFY(!w->checks.contains(AiLink::remote));
        QCOMPARE(resultText(w, "remote"), AiConnectionsTab::testAbout(AiLink::remote));
        QVERIFY(!modelsButton(w, "mockup_api_model"));

        // Unchanged, the result is kept.
        retype(w.in<QLineEdit>(connections, "ai-settings.address.remote"), service.url().toString() + "/v1");
        w.in<QPushButton>(connections, "ai-settings.test.remote")->click();
        // The answer's delay runs on the clock from the request's arrival.
        QVERIFY(settle([&] { return service.requestsTo("GET", "/v1/models").size() == 2; }));
        clock.advance(std::chrono::milliseconds(2000));
        QVERIFY(settle([&] { return w->checks.contains(AiLink::remote); }));
        QCOMPARE(resultText(w, "remote"), w->checks.value(AiLink::remote).line());
        QVERIFY(resultText(w, "remote").startsWith("✓"));
    }

    // Two tests at once show their own progress; a failure is red.
    void twoTestsAtOnce()
    {
        ManualClock clock;
        StandInService service;
        QVERIFY(service.start());
        service.answer("GET", "/v1/models", 200, modelList({"qwen"}), 1000);
        TempSettings settings({{"agent_server_url", service.url().toString()},
                               {"agent_server_model", "qwen"},
                               {"mockup_api_base", service.url().toString() + "/v1"},
                               {"mockup_api_model", "qwen"},
                               {"image_api_base", "localhost:1234"}});
        ShownWindow w(QStringLiteral("connections"));
        w.in<QPushButton>(connections, "ai-settings.test.server")->click();
        w.in<QPushButton>(connections, "ai-settings.test.remote")->click();
        QVERIFY(settle([&] { return service.requestsTo("GET", "/v1/models").size() == 2; }));
        for (const QString link : {"server", "remote"}) {
            QCOMPARE(resultText(w, link), QStringLiteral("проверяю…"));
            QVERIFY(w.in<QProgressBar>(connections, "ai-settings.testing." + link)->isVisibleTo(w.tab(connections)));
            QVERIFY(!w.in<QPushButton>(connections, "ai-settings.test." + link)->isVisibleTo(w.tab(connections)));
        }
        clock.advance(std::chrono::milliseconds(1000));
        QVERIFY(settle([&] { return w->checks.contains(AiLink::server) && w->checks.contains(AiLink::remote); }));
        QVERIFY(resultText(w, "server").startsWith("✓"));
        QVERIFY(resultText(w, "remote").startsWith("✓"));
        QVERIFY(w.in<QPushButton>(connections, "ai-settings.test.server")->isVisibleTo(w.tab(connections)));

        // An address without a scheme fails, in red, without a request.
        w.in<QPushButton>(connections, "ai-settings.test.image")->click();
        QVERIFY(settle([&] { return w->checks.contains(AiLink::image); }));
        QCOMPARE(resultText(w, "image"), QStringLiteral("✗ адрес должен начинаться с http:// или https:// · 0.0 с"));
        QVERIFY(w.in<QLabel>(connections, "ai-settings.result.image")
                    ->styleSheet()
                    .contains("#be222a", Qt::CaseInsensitive));
    }

    // A test that throws is a failed result with the error's text, in red;
    // addresses with blanks are stored trimmed while the field keeps them.
    void throwingTestAndBlanks()
    {
        TempSearchPath path;
        TempSearchPath::script(path.first(), "claude", "echo '2.1.0 (Claude Code)'");
        installPort<AgentSetupPort, SignInCheck>()->check = [](QString) -> QCoro::Task<AgentSignIn> {
            throw std::runtime_error("проверка входа упала");
            co_return AgentSignIn{};
        };
        TempSettings settings;
        ShownWindow w(QStringLiteral("claude"));
        w.in<QPushButton>(connections, "ai-settings.test.claude")->click();
        QVERIFY(settle([&] { return w->checks.contains(AiLink::claude); }));
        QCOMPARE(resultText(w, "claude"), QStringLiteral("✗ проверка входа упала · 0.0 с"));
        QVERIFY(w.in<QLabel>(connections, "ai-settings.result.claude")
                    ->styleSheet()
                    .contains("#be222a", Qt::CaseInsensitive));
        Ports::remove<AgentSetupPort>();

        auto *address = w.in<QLineEdit>(connections, "ai-settings.address.server");
        retype(address, "  http://127.0.0.1:1234  ");
        QVERIFY(settle([&] { return settings->agentServerUrlSet() == QLatin1String("http://127.0.0.1:1234"); }));
        QCOMPARE(address->text(), QStringLiteral("  http://127.0.0.1:1234  "));
        QVERIFY(w.in<QToolButton>(connections, "ai-settings.auto.server")->isVisibleTo(w.tab(connections)));
    }

    // "Авто" clears a program's path and the note shows the found program;
    // a missing file is amber. The picture card never offers "Авто".
    void programAddress()
    {
        TempSearchPath path;
        const QString found = TempSearchPath::script(path.first(), "codex", "exit 0");
        TempSettings settings({{"codex_path", "/nonexistent/codex"}, {"image_api_base", "https://x/v1"}});
        ShownWindow w(QStringLiteral("codex"));
        QWidget *card = w->cardOf("codex");
        QLabel *broken = nullptr;
        QVERIFY(settle([&] { return (broken = card->findChild<QLabel *>("ai-settings.note.broken")) != nullptr; }));
        QVERIFY(broken->styleSheet().contains("#d79628", Qt::CaseInsensitive));
        auto *autoButton = w.in<QToolButton>(connections, "ai-settings.auto.codex");
        QVERIFY(autoButton->isVisibleTo(w.tab(connections)));
        autoButton->click();
        QVERIFY(settle([&] { return settings->codexPath().isEmpty(); }));
        QCOMPARE(w.in<QLineEdit>(connections, "ai-settings.address.codex")->text(), QString());
        QVERIFY(!autoButton->isVisibleTo(w.tab(connections)));
        QVERIFY(settle([&] {
            QLabel *note = card->findChild<QLabel *>("ai-settings.note");
            return note && note->text().contains(found) && !card->findChild<QLabel *>("ai-settings.note.broken");
        }));
        QVERIFY(!w.in<QToolButton>(connections, "ai-settings.auto.image")->isVisibleTo(w.tab(connections)));
        retype(w.in<QLineEdit>(connections, "ai-settings.address.image"), "https://y/v1");
        QVERIFY(!w.in<QToolButton>(connections, "ai-settings.auto.image")->isVisibleTo(w.tab(connections)));
    }

    // A manual address of the service's model warns about the sign-in token.
    void serviceModelWarning()
    {
        TempSettings settings;
        ShownWindow w(QStringLiteral("nolva"));
        QLabel *warning = w.in<QLabel>(connections, "ai-settings.token-warning");
        QVERIFY(!warning->isVisibleTo(w.tab(connections)));
        retype(w.in<QLineEdit>(connections, "ai-settings.address.nolva"), "https://gate.example/api/llm/v1");
        QVERIFY(settle([&] { return warning->isVisibleTo(w.tab(connections)); }));
        QVERIFY(w.in<QToolButton>(connections, "ai-settings.auto.nolva")->isVisibleTo(w.tab(connections)));
        retype(w.in<QLineEdit>(connections, "ai-settings.address.nolva"), "");
        QVERIFY(settle([&] { return !warning->isVisibleTo(w.tab(connections)); }));
        QCOMPARE(settings->nolvaModelBase(), QString());
    }

    // Keys and the token go to the credential store, never to the file; the
    // fields hide what is typed.
    void secrets()
    {
        TempSettings settings;
        ShownWindow w(QStringLiteral("connections"));
        const QList<QPair<QString, QString>> typed{
            {"agent_server_token", "tQ7z"}, {"mockup_api_key", "kR1x"}, {"image_api_key", "kI2y"}};
        for (const auto &[key, value] : typed) {
            auto *field = w.in<QLineEdit>(connections, "ai-settings.field." + key);
            QVERIFY(field);
            QCOMPARE(field->echoMode(), QLineEdit::Password);
            retype(field, value);
        }
        QVERIFY(settle(
            [&] {
                return settings->agentServerToken() == "tQ7z" && settings->mockupApiKey() == "kR1x"
                    && settings->imageApiKey() == "kI2y";
            },
            30000));
        AppSettings *reopened = settings.reopen();
        QCOMPARE(reopened->mockupApiKey(), QStringLiteral("kR1x"));
        const QByteArray content = QJsonDocument(QJsonObject::fromVariantMap(settings.fileValues())).toJson();
        QVERIFY(!content.isEmpty());
        for (const auto &[key, value] : typed)
            QVERIFY2(!content.contains(value.toUtf8()), qPrintable(key));
    }

    // «Тест» pressed right after typing tests what the fields hold, though
    // their writes to the settings are still queued behind one another.
    void testsWhatIsTyped()
    {
        StandInService service;
        QVERIFY(service.start());
        service.answer("GET", "/v1/models", 200, modelList({"standard-model"}));
        TempSettings settings({{"agent_server_url", service.url().toString()}});
        ShownWindow w(QStringLiteral("server"));
        retype(w.in<QLineEdit>(connections, "ai-settings.field.agent_server_token"), "tok-1");
        retype(w.in<QLineEdit>(connections, "ai-settings.field.agent_server_model"), "standard-model");
        w.in<QPushButton>(connections, "ai-settings.test.server")->click();
        QVERIFY(settle([&] { return resultText(w, "server").startsWith("✓"); }));
        QVERIFY2(resultText(w, "server").contains("«standard-model» есть"), qPrintable(resultText(w, "server")));
        const QList<RecordedRequest> asked = service.requestsTo("GET", "/v1/models");
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().header("Authorization"), QByteArray("Bearer tok-1"));
    }

    // Typing into a key field while the settings notify and the card is
    // rebuilt keeps focus, cursor and selection; typed text stays when the
    // setting changes elsewhere.
    void typingSurvivesRebuilds()
    {
        StandInService service;
        QVERIFY(service.start());
        service.answer("GET", "/v1/models", 200, modelList({"a", "b"}));
        TempSettings settings({{"mockup_api_base", service.url().toString() + "/v1"}});
        ShownWindow w(QStringLiteral("remote"));
        auto *key = w.in<QLineEdit>(connections, "ai-settings.field.mockup_api_key");
        retype(key, "sk-abcdef");
        key->setSelection(3, 3);
        QVERIFY(key->hasFocus());
        // The test's model list rebuilds the row the field stands in.
        AiConnectionsTab *tab = qobject_cast<AiConnectionsTab *>(w.tab(connections));
        QVERIFY(tab);
        auto done = tab->test(AiLink::remote);
        QVERIFY(settle([&] { return modelsButton(w, "mockup_api_model") != nullptr; }));
        QVERIFY(settle([&] { return settings->mockupApiKey() == QLatin1String("sk-abcdef"); }));
        QCOMPARE(w.in<QLineEdit>(connections, "ai-settings.field.mockup_api_key"), key);
        QVERIFY(key->isVisibleTo(w.tab(connections)));
        QVERIFY(key->hasFocus());
        QCOMPARE(key->selectionStart(), 3);
        QCOMPARE(key->selectedText(), QStringLiteral("abc"));
        QTest::keyClicks(key, "Z");
        QVERIFY(settle([&] { return settings->mockupApiKey() == QLatin1String("sk-Zdef"); }));

        // Another writer changes the model: the typed field keeps its text.
        auto *model = w.in<QLineEdit>(connections, "ai-settings.field.mockup_api_model");
        retype(model, "typed-model");
        QVERIFY(settle([&] { return settings->mockupApiModel() == QLatin1String("typed-model"); }));
        auto write = settings->setMockupApiModel("elsewhere");
        QVERIFY(settle([&] { return settings->mockupApiModel() == QLatin1String("elsewhere"); }));
        QCOMPARE(model->text(), QStringLiteral("typed-model"));
    }
};

QTEST_MAIN(TestAiSettingsConnections)
#include "tst_ai_settings_connections.moc"
