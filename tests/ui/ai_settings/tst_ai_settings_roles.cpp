// The "Кто что делает" tab over real settings: the development agent with
// its descriptions and status boxes, the command presets, the pictures'
// status-box rule, the AI-work model clearing the routing table, the
// administrator's table (shown by "/api/me" of the stand-in service) and the
// auto-continue switch.
#include "ai_settings_fixture.h"
#include "core/test_resets.h"
#include "services/account/account.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/ai_settings/ai_settings_parts.h"
#include "ui/ai_settings/ai_settings_tabs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Held as a plain int because the window helpers take the tab by number; each lookup below
// searches within this one tab.
const int roles = AiSettingsWindow::Roles;

// A window whose user is an administrator of the stand-in service.
struct AdminWindow
{
    // Declaration order is also a lifetime rule: members are destroyed in reverse, so the window
    // goes first, then the settings it was built over, and the service last.
    StandInService service;
    // These two are pointers because they can't be built in the member list: the settings need the
    // service's address, which is asked for once the service has been started in the constructor's
    // body.
    std::unique_ptr<TempSettings> settings;
    std::unique_ptr<ShownWindow> shown;

    // Takes the map by value and adds to it. The address and token are inserted after the caller's
    // values, so a test can choose any other setting but not these two.
    explicit AdminWindow(QVariantMap values = {})
    {
        (void)service.start();
        // Registered before the window exists, so the answer is ready whenever the window asks who
        // the user is.
        service.answer("GET", "/api/me", 200, QJsonObject{{"id", "u1"}, {"admin", true}});
        values.insert("server_url", service.url().toString());
        values.insert("token", "t-1");
        settings = std::make_unique<TempSettings>(values);
        // Built last, over finished settings. The wait after it ignores its result: if the
        // administrator answer does not arrive, the constructor still returns and the test fails
        // later, at its first lookup or check of the table.
        shown = std::make_unique<ShownWindow>();
        (void)spinUntil([&] { return (*shown)->admin(); });
    }
    QWidget *tab() const { return shown->tab(roles); }
};

} // namespace

// Tests that need a window put the settings on the stack before it, so the window reads the
// prepared values while being built and is destroyed before them. Slots ending in "_data" feed
// rows to the slot of the same name.
class TestAiSettingsRoles : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Moves the standard paths to Qt's test locations, so a run does not touch the settings of
        // the person running it.
        QStandardPaths::setTestModeEnabled(true);
        AiSettingsWindow::animationScale = 0;
    }
    // QtTest calls this pair around each data row, not just each test function. That matters for
    // process-wide state such as the account singleton, which tableShownTo changes on every row.
    void init() { TestResets::resetAll(); }
    void cleanup() { TestResets::resetAll(); }

    void codingEngine_data()
    {
        // "stored" is the raw setting and "shown" the combo box data expected for it; the two
        // differ for some rows. "about" is only the beginning of the description, and "hints" is
        // compared in order.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("cli");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("about");
        QTest::addColumn<QStringList>("hints");
        // A stored "nolva" has no entry of its own here: the box shows "claude", with Claude's
        // description and status box.
        QTest::newRow("nolva") << "nolva"
                               << ""
                               << "claude"
                               << "Агент работает в папке проекта вашей подпиской Claude." << QStringList{"claude"};
        // An unrecognised value falls back to "claude" as well, instead of leaving the box without
        // a choice.
        QTest::newRow("unknown") << "что-то"
                                 << ""
                                 << "claude"
                                 << "Агент работает в папке" << QStringList{"claude"};
        // Two boxes for one engine, in this order: the Claude program first, then the server
        // behind it.
        QTest::newRow("claude-server") << "claude-server"
                                       << ""
                                       << "claude-server"
                                       << "Claude Code работает как обычно" << QStringList{"claude", "server"};
        QTest::newRow("codex") << "codex"
                               << ""
                               << "codex"
                               << "Агент — Codex CLI" << QStringList{"codex"};
        QTest::newRow("kimi") << "kimi"
                              << ""
                              << "kimi"
                              << "Агент — Kimi Code CLI" << QStringList{"kimi"};
        QTest::newRow("remote") << "remote"
                                << ""
                                << "remote"
                                << "Агента ведёт сам Helper" << QStringList{"remote"};
        // A command that has no {token} in it gets no status box at all; the next row adds {token}
        // and the own-server box appears.
        QTest::newRow("cli plain") << "cli"
                                   << "qwen -p {prompt}"
                                   << "cli"
                                   << "Агент — другая программа" << QStringList{};
        QTest::newRow("cli with token") << "cli"
                                        << "aider --openai-api-key {token} --message {prompt}"
                                        << "cli"
                                        << "Агент — другая программа" << QStringList{"server"};
    }
    // The shown engine, its description and the status boxes under it; the
    // command field only for "cli".
    void codingEngine()
    {
        QFETCH(QString, stored);
        QFETCH(QString, cli);
        QFETCH(QString, shown);
        QFETCH(QString, about);
        QFETCH(QStringList, hints);
        TempSettings settings({{"coding_engine", stored}, {"agent_cli", cli}});
        ShownWindow w;
        auto *box = w.in<QComboBox>(roles, "ai-settings.coding-engine");
        QCOMPARE(box->currentData().toString(), shown);
        QVERIFY(w.in<QLabel>(roles, "ai-settings.coding-about")->text().startsWith(about));
        QCOMPARE(ShownWindow::hints(w.in<QWidget>(roles, "ai-settings.coding-hints")), hints);
        // isVisibleTo asks whether the field would show if the tab did, so the check tells "hidden
        // for this engine" apart from "the tab itself is not on screen".
        QCOMPARE(w.in<QWidget>(roles, "ai-settings.agent-cli")->isVisibleTo(w.tab(roles)),
                 shown == QLatin1String("cli"));
        if (shown == QLatin1String("cli"))
            QCOMPARE(w.in<QLineEdit>(roles, "ai-settings.field.agent_cli")->text(), cli);
    }

    // Choosing an engine stores it; a preset chip stores its command and
    // shows it in the field; the status boxes follow.
    void choosingAndPresets()
    {
        TempSettings settings;
        ShownWindow w;
        auto *box = w.in<QComboBox>(roles, "ai-settings.coding-engine");
        // Setting the index from code does not emit activated(), which Qt keeps for a user's
        // choice, so the signal is sent by hand. The index has to be set first because the signal
        // carries it.
        box->setCurrentIndex(box->findData("cli"));
        Q_EMIT box->activated(box->currentIndex());
        QVERIFY(settle([&] { return settings->codingEngine() == QLatin1String("cli"); }));
        QVERIFY(settle([&] { return w.in<QWidget>(roles, "ai-settings.agent-cli")->isVisibleTo(w.tab(roles)); }));
        QPushButton *aider = nullptr;
        // The preset chips share one object name, so the wanted one is picked by its label.
        for (auto *chip : w.tab(roles)->findChildren<QPushButton *>("ai-settings.preset"))
            if (chip->text() == QLatin1String("Aider + LM Studio"))
                aider = chip;
        QVERIFY(aider);
        aider->click();
        // The preset is stored as a template: {model}, {base}, {token} and {prompt} must reach the
        // setting unexpanded.
        const QString command = "aider --yes-always --no-auto-commits --model openai/{model} --openai-api-base "
                                "{base}/v1 --openai-api-key {token} --message {prompt}";
        QVERIFY(settle([&] { return settings->agentCli() == command; }));
        QCOMPARE(w.in<QLineEdit>(roles, "ai-settings.field.agent_cli")->text(), command);
        QVERIFY(settle([&] {
            return ShownWindow::hints(w.in<QWidget>(roles, "ai-settings.coding-hints")) == QStringList{"server"};
        }));
        // Typed commands are stored trimmed.
        QLineEdit *field = w.in<QLineEdit>(roles, "ai-settings.field.agent_cli");
        // Selecting everything makes the first key replace the preset; without it the typed text
        // would be mixed into the old command.
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, "qwen -p {prompt}  ");
        QVERIFY(settle([&] { return settings->agentCli() == QLatin1String("qwen -p {prompt}"); }));
        // The new command has no {token}, so the own-server box brought by the preset has to go
        // away again.
        QVERIFY(settle([&] { return ShownWindow::hints(w.in<QWidget>(roles, "ai-settings.coding-hints")).isEmpty(); }));
        // The field keeps its two trailing spaces although the setting lost them. Writing the
        // trimmed value back would break typing: after "qwen " the space would vanish, and the
        // next keys would give "qwen-p".
        QCOMPARE(field->text(), QStringLiteral("qwen -p {prompt}  "));
    }

    void pictures_data()
    {
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("mockup");
        QTest::addColumn<QStringList>("hints");
        // With codex chosen for both pictures and mockups, the pictures part shows no box of its
        // own; in the next row the mockups go to the agent, and the codex box appears.
        QTest::newRow("codex drawing for codex") << "codex"
                                                 << "codex" << QStringList{};
        QTest::newRow("codex drawing for the agent") << "codex"
                                                     << "agent" << QStringList{"codex"};
        QTest::newRow("remote") << "remote"
                                << "agent" << QStringList{"image"};
        QTest::newRow("same") << "same"
                              << "kimi" << QStringList{};
    }
    void pictures()
    {
        QFETCH(QString, image);
        QFETCH(QString, mockup);
        QFETCH(QStringList, hints);
        TempSettings settings({{"image_engine", image}, {"mockup_engine", mockup}});
        ShownWindow w;
        QCOMPARE(ShownWindow::hints(w.in<QWidget>(roles, "ai-settings.image-hints")), hints);
        // The button's object name ends with the stored value, so for "remote" this checks
        // "ai-settings.image-engine.remote".
        QVERIFY(w.in<QAbstractButton>(roles, "ai-settings.image-engine." + image)->isChecked());
    }

    // The own-server status box without address and model: the amber icon
    // and the default address; the picture model without an address.
    void serverStatusLines()
    {
        // The calls below receive only the link, not the settings, so the temporary settings must
        // be in place before them.
        TempSettings settings({{"coding_engine", "claude-server"}});
        QCOMPARE(AiSettingsParts::apiStatusLine(AiLink::server), QString("http://localhost:1234 · модель не выбрана"));
        QVERIFY(!AiSettingsParts::apiReady(AiLink::server));
        // The reverse of the server's case: here the address is missing while the model has a
        // default, so the line names both the consequence and "gpt-image-1".
        QCOMPARE(AiSettingsParts::apiStatusLine(AiLink::image),
                 QString("адрес не указан — заказанные картинки останутся заглушками · gpt-image-1"));
        QCOMPARE(AiSettingsParts::apiStatusLine(AiLink::nolva), settings->nolvaModelDefault());
        ShownWindow w;
        auto *status = w.in<QWidget>(roles, "ai-settings.api-status.server");
        QVERIFY(status);
        // The label named "not-ready" is the visible side of apiReady() being false above.
        QVERIFY(status->findChild<QLabel *>("not-ready"));
    }

    // A status box's "Адрес и тест" goes to the connection's card.
    void addressAndTest()
    {
        // This engine puts the "remote" status box on the tab, and with it the button clicked
        // below.
        TempSettings settings({{"coding_engine", "remote"}});
        ShownWindow w;
        w.in<QPushButton>(roles, "ai-settings.goto.remote")->click();
        QCOMPARE(w->currentTab(), int(AiSettingsWindow::Connections));
        QCOMPARE(w->focus(), QStringLiteral("remote"));
        QVERIFY(settle([&] { return w->cardOf("remote")->property("highlighted").toBool(); }));
    }

    // Choosing the agent on this computer while the table is on clears it.
    void docsEngineClearsTheTable()
    {
        // With the table on, neither docs button is checked, even though "nolva" is stored: the
        // table decides, not the switch.
        AdminWindow a({{"ai_table_on", "1"}, {"ai_table_local", "interview"}, {"docs_engine", "nolva"}});
        auto *docs = a.tab()->findChild<QAbstractButton *>("ai-settings.docs-engine.local");
        QVERIFY(!docs->isChecked());
        QVERIFY(!a.tab()->findChild<QAbstractButton *>("ai-settings.docs-engine.nolva")->isChecked());
        QVERIFY(a.tab()->findChild<QLabel *>("ai-settings.ai-table.block.subtitle")->text().startsWith("Включено"));
        docs->click();
        // Only the table's flag is waited for; the engine is then read at once. So the engine must
        // be stored no later than the moment the table goes off.
        QVERIFY(settle([&] { return !a.settings->settings()->aiTableOn(); }));
        QCOMPARE(a.settings->settings()->docsEngine(), QStringLiteral("local"));
        // The label is looked up afresh on each try and checked for null, so a block rebuilt in
        // the meantime leaves no stale pointer.
        QVERIFY(settle([&] {
            auto *subtitle = a.tab()->findChild<QLabel *>("ai-settings.ai-table.block.subtitle");
            return subtitle && subtitle->text().startsWith("Сейчас всё решает переключатель выше");
        }));
        QVERIFY(a.tab()->findChild<QAbstractButton *>("ai-settings.docs-engine.local")->isChecked());
        QVERIFY(a.tab()->findChild<QLabel *>("ai-settings.docs-about")->text().startsWith("Всю работу ИИ"));
    }

    void tableClicks_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QString>("click");
        QTest::addColumn<QString>("expected");
        // With the table off, a click starts from a default local set: coding, design,
        // express_build, mockup and promo. Ticking interview adds it, and the stored list comes
        // out in alphabetical order.
        QTest::newRow("interview from off")
            << QVariantMap{{"docs_engine", "nolva"}} << "ai-settings.ai-table.interview.local"
            << "coding,design,express_build,interview,mockup,promo";
        // Brief already belongs to the service in the default set, so the list stays as it was;
        // the click must nevertheless store it and turn the table on.
        QTest::newRow("ticked box still stores")
            << QVariantMap{{"docs_engine", "nolva"}} << "ai-settings.ai-table.brief.nolva"
            << "coding,design,express_build,mockup,promo";
        // With the table already on, the stored set is the starting point, not the default one:
        // "coding,promo" minus coding leaves "promo".
        QTest::newRow("folder work to the service")
            << QVariantMap{{"ai_table_on", "1"}, {"ai_table_local", "coding,promo"}}
            << "ai-settings.ai-table.coding.nolva"
            << "promo";
        // Nothing is left on this computer, so the stored list is empty while the table itself is
        // on.
        QTest::newRow("all to the service") << QVariantMap{{"docs_engine", "nolva"}} << "ai-settings.ai-table.platform"
                                            << "";
        QTest::newRow("all here") << QVariantMap{{"docs_engine", "nolva"}} << "ai-settings.ai-table.local"
                                  << "assistant,brief,changes,coding,components,conference,critic,design,"
                                     "design_system,documents,express_build,interview,materials,mockup,other,prep,"
                                     "promo,review";
    }
    // Every click of the table stores the whole set and turns the table on,
    // "docs_engine" staying "nolva".
    void tableClicks()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QString, click);
        QFETCH(QString, expected);
        AdminWindow a(stored);
        // A part made while the window is shown appears once the event loop runs.
        QVERIFY(settle([&] {
            auto *block = a.tab()->findChild<QWidget *>("ai-settings.ai-table.block");
            return block && block->isVisibleTo(a.tab());
        }));
        auto *header = a.tab()->findChild<QAbstractButton *>("ai-settings.ai-table.block.header");
        QVERIFY(header);
        // The header is a toggle, so it is clicked only when closed; clicking an open one would
        // fold the block and hide the button sought next.
        if (!header->isChecked())
            header->click();
        auto *button = a.tab()->findChild<QAbstractButton *>(click);
        QVERIFY(button);
        QVERIFY(button->isVisibleTo(a.tab()));
        button->click();
        // Reads the settings file and not the object in memory, which proves that the click was
        // written out.
        QVERIFY(settle([&] { return a.settings->fileValues().value("ai_table_on").toString() == QLatin1String("1"); }));
        QVERIFY(settle([&] { return a.settings->fileValues().value("ai_table_local").toString() == expected; }));
        QCOMPARE(a.settings->settings()->docsEngine(), QStringLiteral("nolva"));
        // The rows follow the stored table.
        const bool interviewLocal = expected.split(',').contains("interview");
        QVERIFY(settle([&] {
            auto *box = a.tab()->findChild<QCheckBox *>("ai-settings.ai-table.interview.local");
            return box && box->isChecked() == interviewLocal;
        }));
        if (expected.isEmpty())
            QVERIFY(a.tab()->findChild<QCheckBox *>("ai-settings.ai-table.coding.nolva")->isChecked());
    }

    void tableShownTo_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonValue>("admin");
        QTest::addColumn<bool>("token");
        QTest::addColumn<bool>("express");
        QTest::addColumn<bool>("shown");
        QTest::newRow("administrator") << 200 << QJsonValue(true) << true << false << true;
        QTest::newRow("not one") << 200 << QJsonValue(false) << true << false << false;
        // The body still says "admin": true, but the status is 503, so it must not count.
        QTest::newRow("failing") << 503 << QJsonValue(true) << true << false << false;
        // The service would answer "administrator" here too; without a token the table stays
        // hidden.
        QTest::newRow("signed out") << 200 << QJsonValue(true) << false << false << false;
        // Express mode outweighs administrator rights: the table is hidden though the service
        // confirms them.
        QTest::newRow("express administrator") << 200 << QJsonValue(true) << true << true << false;
    }
    void tableShownTo()
    {
        QFETCH(int, status);
        QFETCH(QJsonValue, admin);
        QFETCH(bool, token);
        QFETCH(bool, express);
        QFETCH(bool, shown);
        StandInService service;
        QVERIFY(service.start());
        service.answer("GET", "/api/me", status, QJsonObject{{"id", "u1"}, {"admin", admin}});
        QVariantMap values{{"server_url", service.url().toString()}};
        if (token)
            values.insert("token", "t-1");
        TempSettings settings(values);
        // Applied before the window is built, so express mode is already known when the tab
        // decides what to show.
        Account::instance()->apply(QJsonObject{{"express", express}});
        ShownWindow w;
        // Makes sure the question was really asked, so that a missing table in the negative rows
        // is not just a window that has not got that far.
        if (token)
            QVERIFY(spinUntil([&] { return !service.requestsTo("GET", "/api/me").isEmpty(); }));
        const auto table = [&] { return w.in<QWidget>(roles, "ai-settings.ai-table.block"); };
        if (shown) {
            QVERIFY(settle([&] { return table() != nullptr; }));
        } else {
            // Arrival of the request does not mean its answer was handled, so absence has to last
            // for a while. Passing means using up the whole wait, hence the short limit.
            QVERIFY(!settle([&] { return table() != nullptr; }, 300));
        }
    }

    void autoContinue()
    {
        TempSettings settings;
        ShownWindow w;
        auto *toggle = w.in<QCheckBox>(roles, "ai-settings.auto-continue");
        QVERIFY(!toggle->isChecked());
        toggle->click();
        QVERIFY(settle([&] { return settings->autoContinueLimits(); }));
        // The in-memory value is checked first, then the file, where the switch is written as "1".
        QVERIFY(settle([&] { return settings.fileValues().value("auto_continue_limits").toString() == "1"; }));
        toggle->click();
        QVERIFY(settle([&] { return !settings->autoContinueLimits(); }));
        QVERIFY(!toggle->isChecked());
    }
};

// Supplies main() with a QApplication, which widgets require. The .moc include after it is needed
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestAiSettingsRoles)
#include "tst_ai_settings_roles.moc"
