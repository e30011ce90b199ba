// The setup window, opened through the views port as the AI settings and
// the chats do: one window at a time, the waiting agent first, buttons by
// state, the preview, and fields kept while the setup changes under them.
#include "core/nolva_theme.h"
#include "core/ports.h"
#include "core/startup.h"
#include "core/test_resets.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agent_setup/agent_setup.h"
#include "services/agent_setup/claude_login.h"
#include "services/agent_setup/local_agent_probe.h"
#include "services/ports/settings_notices.h"
#include "support/await.h"
#include "support/search_path.h"
#include "support/test_settings.h"
#include "ui/agent_setup/agent_setup_views_area.h"
#include "ui/agent_setup/agent_setup_window.h"
#include "ui/agent_setup/claude_login_card.h"
#include "ui/agent_setup/local_agent_status.h"
#include "ui/ports/agent_setup_views.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QToolButton>
#include <QtTest>

namespace {

void writeScript(const QString &path, const QByteArray &body)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write("#!/bin/sh\n" + body + "\n");
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QPushButton *button(QWidget *w, const QString &name)
{
    return w->findChild<QPushButton *>(name);
}

bool shown(QWidget *w)
{
    return w && w->isVisibleTo(w->window());
}

// The colour painted just inside a widget's left edge, half way down
// (inside its border and padding, clear of any text).
QColor paintedInside(QWidget *w)
{
    const QImage image = w->grab().toImage();
    return image.pixelColor(4, image.height() / 2);
}

} // namespace

class TestAgentSetupWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;
    QByteArray _oldHome;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<TempSearchPath> _path;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _oldHome = qgetenv("HOME");
        qunsetenv("TERMINAL");
    }
    void cleanupTestCase() { qputenv("HOME", _oldHome); }

    void init()
    {
        TestResets::resetAll();
        QDir(_home.path()).removeRecursively();
        QDir().mkpath(_home.path());
        qputenv("HOME", _home.path().toUtf8());
        _settings = std::make_unique<TempSettings>();
        _path = std::make_unique<TempSearchPath>();
        AgentRunner::resetForTests();
        AgentSetupViewsArea::install();
    }

    void cleanup()
    {
        if (AgentSetupWindow *w = AgentSetupWindow::current())
            delete w;
        TestResets::resetAll();
        _path.reset();
        _settings.reset();
    }

    // A second request replaces the first window; the agent shown raises no attention.
    void oneWindowAtATime()
    {
        AgentSetupViews *views = Ports::get<AgentSetupViews>();
        QVERIFY(views && views->canSetUp("codex"));
        QVERIFY(!views->canSetUp("other"));
        views->setUp("codex", nullptr);
        QPointer<AgentSetupWindow> first = AgentSetupWindow::current();
        QVERIFY(first);
        QCOMPARE(first->agent(), QString("codex"));
        QCOMPARE(SetupAttention::instance()->viewing(), QString("codex"));
        views->setUp("kimi", nullptr);
        QTRY_VERIFY(!first);
        QCOMPARE(AgentSetupWindow::current()->agent(), QString("kimi"));
        AgentSetupWindow::current()->close();
        QTRY_VERIFY(!AgentSetupWindow::current());
        QCOMPARE(SetupAttention::instance()->viewing(), QString());
    }

    void waitingAgentFirst_data()
    {
        QTest::addColumn<QStringList>("waiting");
        QTest::addColumn<QString>("shown");
        QTest::newRow("nobody waits") << QStringList{} << "claude";
        QTest::newRow("codex then kimi") << QStringList{"codex", "kimi"} << "codex";
    }

    void waitingAgentFirst()
    {
        QFETCH(QStringList, waiting);
        QFETCH(QString, shown);
        writeScript(_home.filePath(".local/bin/codex"), "exit 1");
        writeScript(_home.filePath(".kimi-code/bin/kimi"), "exit 1");
        for (const QString &agent : waiting) {
            AgentSetup *setup = AgentSetup::of(agent);
            awaitTask(setup->check());
            awaitTask(setup->loginWithKey(QString())); // engaged, a failure to show
        }
        QCOMPARE(SetupAttention::instance()->entries().size(), waiting.size());
        AgentSetupWindow *w = AgentSetupWindow::openWaiting(QString());
        QCOMPARE(w->agent(), shown);
        QCOMPARE(SetupAttention::instance()->textOf(shown), QString());
    }

    // Manual install awaited: stop and check-now shown, install disabled;
    // the window's own note says the terminal did not open.
    void manualInstallButtons()
    {
        AgentSetupWindow *w = AgentSetupWindow::open("codex", nullptr);
        AgentSetup *setup = w->setup();
        QTRY_COMPARE(setup->step(), SetupStep::install);
        QTRY_VERIFY(!setup->busy());
        QCOMPARE(button(w, "agent-setup.install")->text(), QString("Установить Codex"));
        QVERIFY(!shown(button(w, "agent-setup.install.cancel")));
        QTest::mouseClick(button(w, "agent-setup.install.manual"), Qt::LeftButton);
        QVERIFY(setup->manual());
        QVERIFY(!shown(button(w, "agent-setup.install.manual")));
        QVERIFY(w->findChild<QLabel *>("agent-setup.command")->text().startsWith("curl -fsSL "));
        QTest::mouseClick(button(w, "agent-setup.manual.terminal"), Qt::LeftButton);
        QTRY_VERIFY(setup->busy());
        QTRY_COMPARE(w->note(), QString("Терминал открыть не удалось — откройте его сами (например, Ctrl+Alt+T)."));
        QVERIFY(shown(button(w, "agent-setup.install.cancel")));
        QVERIFY(shown(button(w, "agent-setup.check")));
        QVERIFY(!button(w, "agent-setup.install")->isEnabled());
        QTest::mouseClick(button(w, "agent-setup.install.cancel"), Qt::LeftButton);
        QTRY_VERIFY(!setup->busy());
        QCOMPARE(w->findChild<QLabel *>("agent-setup.install.info")->text(),
                 QString("Ожидание установки остановлено. Если окно установщика ещё открыто — закройте его."));
    }

    // The API-key method: no "Войти", the key row instead; the typed key
    // stays in its field while the setup changes.
    void keyMethodAndLiveChange()
    {
        writeScript(_home.filePath(".local/bin/codex"), "echo 'Not logged in'; exit 1");
        awaitTask(AgentSetup::of("codex")->check());
        AgentSetupWindow *w = AgentSetupWindow::open("codex", nullptr);
        AgentSetup *setup = w->setup();
        QCOMPARE(setup->step(), SetupStep::login);
        QVERIFY(shown(button(w, "agent-setup.login.start")));
        QTest::mouseClick(button(w, "agent-setup.login.method.key"), Qt::LeftButton);
        QCOMPARE(setup->method().id, QString("key"));
        QVERIFY(!shown(button(w, "agent-setup.login.start")));
        auto *field = w->findChild<QLineEdit *>("agent-setup.login.key-field");
        QVERIFY(shown(field));
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        QTest::keyClicks(field, "sk-typed");
        setup->selectMethod(setup->method()); // a change while typing
        QCOMPARE(w->findChild<QLineEdit *>("agent-setup.login.key-field"), field);
        QCOMPARE(field->text(), QString("sk-typed"));
        QVERIFY(!shown(w->findChild<QWidget *>("agent-setup.login.panel")));
    }

    // A program not found before and set by its path since is found when
    // the window opens: the window shows the program the chats run.
    void configuredProgramFoundOnOpen()
    {
        AgentSetup *setup = AgentSetup::of("claude");
        awaitTask(setup->check(true));
        QCOMPARE(setup->step(), SetupStep::install);
        const QString program = _home.filePath("tools/claude-2.1");
        writeScript(program, "case \"$1 $2\" in 'auth status') echo '{\"loggedIn\": true}';; esac");
        awaitTask(_settings->settings()->setAgentPath(program));
        AgentSetupWindow *w = AgentSetupWindow::open("claude", nullptr);
        QTRY_COMPARE(w->findChild<QLabel *>("agent-setup.found")->text(), "Claude Code найден: " + program);
        QTRY_COMPARE(setup->step(), SetupStep::done);
    }

    // The boxes carry their tints (an error red in red, the information
    // amber), and the chosen agent and sign-in method show as chosen.
    void tintedBoxesAndChosenSegments()
    {
        writeScript(_home.filePath(".local/bin/codex"), "echo 'Not logged in'; exit 1");
        awaitTask(AgentSetup::of("codex")->check());
        AgentSetupWindow *w = AgentSetupWindow::open("codex", nullptr);
        w->resize(900, 700);
        w->show();
        AgentSetup *setup = w->setup();
        QCOMPARE(setup->step(), SetupStep::login);
        QTest::mouseClick(button(w, "agent-setup.login.method.key"), Qt::LeftButton);
        QTest::mouseClick(button(w, "agent-setup.login.key"), Qt::LeftButton);
        auto *error = w->findChild<QLabel *>("agent-setup.login.error");
        QTRY_VERIFY(shown(error));
        const QColor red = NolvaTokens::red();
        const QColor errorFill = paintedInside(error);
        QVERIFY2(errorFill.red() > errorFill.green() + 10 && errorFill.red() > errorFill.blue() + 10,
                 qPrintable(errorFill.name()));
        error->ensurePolished();
        QCOMPARE(error->palette().color(QPalette::WindowText), red);

        const QColor plain = paintedInside(button(w, "agent-setup.agent.claude"));
        const QColor chosen = paintedInside(button(w, "agent-setup.agent.codex"));
        QVERIFY2(chosen != plain, qPrintable(chosen.name()));
        QCOMPARE(paintedInside(button(w, "agent-setup.login.method.key")), chosen);
        QCOMPARE(paintedInside(button(w, "agent-setup.login.method.browser")), plain);
        w->switchTo("kimi");
        QCOMPARE(paintedInside(button(w, "agent-setup.agent.codex")), plain);
        QCOMPARE(paintedInside(button(w, "agent-setup.agent.kimi")), chosen);
    }

    // A preview shows its own instance for its agent only and never offers
    // another account; "Я вошёл" is taken at its word.
    void preview()
    {
        AgentSetupWindow *w = AgentSetupWindow::open("claude", nullptr, true);
        AgentSetup *own = w->setup();
        QVERIFY(own->preview());
        QTRY_COMPARE(own->step(), SetupStep::install);
        w->switchTo("codex");
        QCOMPARE(w->setup(), AgentSetup::of("codex"));
        w->switchTo("claude");
        QCOMPARE(w->setup(), own);
        QTest::mouseClick(button(w, "agent-setup.install"), Qt::LeftButton);
        QTRY_VERIFY(own->error().startsWith("Это предпросмотр мастера"));
        own->relogin();
        QVERIFY(!button(w, "agent-setup.login.start")->isEnabled());
        QVERIFY(button(w, "agent-setup.login.confirm")->isEnabled());
        QTest::mouseClick(button(w, "agent-setup.login.confirm"), Qt::LeftButton);
        QTRY_COMPARE(own->step(), SetupStep::done);
        QVERIFY(!shown(button(w, "agent-setup.relogin")));
        QVERIFY(shown(button(w, "agent-setup.done")));
        QVERIFY(SetupAttention::instance()->entries().isEmpty());
    }

    // Ctrl+Shift+G opens Claude Code's window, a preview once it is
    // installed; other combinations leave the field alone.
    void setupHotkey_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("opens");
        const int cs = int(Qt::ControlModifier | Qt::ShiftModifier);
        QTest::newRow("ctrl+shift+g, missing") << cs << false << true;
        QTest::newRow("ctrl+shift+g, installed: preview") << cs << true << true;
        QTest::newRow("g") << int(Qt::NoModifier) << false << false;
        QTest::newRow("ctrl+g") << int(Qt::ControlModifier) << false << false;
        QTest::newRow("shift+g") << int(Qt::ShiftModifier) << false << false;
        QTest::newRow("super+shift+g") << int(Qt::MetaModifier | Qt::ShiftModifier) << false << false;
    }

    void setupHotkey()
    {
        QFETCH(int, modifiers);
        QFETCH(bool, installed);
        QFETCH(bool, opens);
        if (installed)
            writeScript(_path->first() + "/claude", "exit 0");
        awaitTask(AgentRunner::instance()->recheck());
        Startup::runAll();
        QLineEdit field;
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        QTest::keyClick(&field, Qt::Key_G, Qt::KeyboardModifiers(modifiers));
        AgentSetupWindow *w = AgentSetupWindow::current();
        QCOMPARE(w != nullptr, opens);
        if (w) {
            QCOMPARE(w->agent(), QString("claude"));
            QCOMPARE(w->setup()->preview(), installed);
            QCOMPARE(field.text(), QString());
        }
    }

    // Status rows through the port: not found, then found and signed in;
    // the waiting agent says so with "Открыть" and the badge.
    void statusRows()
    {
        AgentSetupViews *views = Ports::get<AgentSetupViews>();
        std::unique_ptr<QWidget> row(views->localAgentStatus("codex", false));
        auto *status = qobject_cast<LocalAgentStatus *>(row.get());
        QVERIFY(status);
        QVERIFY(!views->localAgentStatus("other", false));
        AgentSetup *setup = AgentSetup::of("codex");
        awaitTask(setup->check(true));
        QCOMPARE(status->text(), QString("Не найден на этом компьютере"));
        QCOMPARE(status->buttonText(), QString("Подключить"));
        writeScript(_home.filePath(".local/bin/codex"),
                    "[ \"$1 $2\" = 'login status' ] && echo 'Logged in using an API key - sk-***90'; exit 0");
        awaitTask(LocalAgentProbe::instance()->all());
        QCOMPARE(status->text(), QString("Вошёл: ключ API sk-***90"));
        QCOMPARE(status->buttonText(), QString("Проверить вход"));
        awaitTask(LocalAgentProbe::instance()->all()); // within 30 s: nothing
        setup->relogin();
        awaitTask(setup->loginWithKey(" "));
        QCOMPARE(status->text(), QString("Ждёт вас: нужна ваша помощь"));
        QCOMPARE(status->buttonText(), QString("Открыть"));
        QVERIFY(!row->findChild<QLabel *>("agents.open.badge")->isHidden());
    }

    // Shown once the program search found no Claude Code, never once it is there; its button opens the window.
    void claudeBanner_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::newRow("missing") << false;
        QTest::newRow("installed") << true;
    }

    void claudeBanner()
    {
        QFETCH(bool, installed);
        if (installed)
            writeScript(_path->first() + "/claude", "exit 0");
        QWidget screen;
        QWidget *banner = Ports::get<AgentSetupViews>()->claudeMissingBanner({"express_build"}, true, &screen);
        QVERIFY(banner);
        QVERIFY(banner->isHidden() || AgentRunner::instance()->searched());
        QTRY_VERIFY(AgentRunner::instance()->searched());
        QTRY_COMPARE(banner->isHidden(), installed);
        if (!installed) {
            QTest::mouseClick(button(banner, "claude.install"), Qt::LeftButton);
            QVERIFY(AgentSetupWindow::current());
            QCOMPARE(AgentSetupWindow::current()->agent(), QString("claude"));
            QVERIFY(!AgentSetupWindow::current()->setup()->preview());
        }
    }

    // The floating cards: Codex lifts above Claude Code's, an inline card
    // on a shown page hides the floating one (one on a hidden page does
    // not), the close button drops the episode.
    void loginOverlays()
    {
        QWidget root;
        root.resize(1000, 800);
        auto *claude = new ClaudeLoginLayer("claude", &root);
        auto *codex = new ClaudeLoginLayer("codex", &root);
        claude->setGeometry(root.rect());
        codex->setGeometry(root.rect());
        root.show();
        QVERIFY(claude->isHidden() && codex->isHidden());
        ClaudeLogin::of("codex")->report("Проект · чат");
        QVERIFY(!codex->isHidden());
        QCOMPARE(codex->cardRect().bottom() + 1, 800 - 12);
        QCOMPARE(codex->cardRect().left(), 12);
        QCOMPARE(codex->cardRect().width(), 420);
        ClaudeLogin::of("claude")->report("Разработка");
        QVERIFY(!claude->isHidden());
        QCOMPARE(codex->cardRect().bottom() + 1, 800 - 200);
        {
            // An inline card counts only while its page is shown.
            auto *pages = new QStackedWidget(&root);
            pages->addWidget(new QWidget);
            auto *page = new QWidget;
            pages->addWidget(page);
            pages->show();
            auto *inlineCard = new ClaudeLoginCard("claude", {}, false, page);
            QCOMPARE(ClaudeLogin::of("claude")->inlineCards(), 0);
            QVERIFY(!claude->isHidden());
            pages->setCurrentWidget(page);
            QCOMPARE(ClaudeLogin::of("claude")->inlineCards(), 1);
            QVERIFY(claude->isHidden());
            QVERIFY(inlineCard->isVisible());
            pages->setCurrentIndex(0);
            QCOMPARE(ClaudeLogin::of("claude")->inlineCards(), 0);
            QTRY_VERIFY(!claude->isHidden()); // a departure is told on the next turn
            pages->setCurrentWidget(page);
            QCOMPARE(ClaudeLogin::of("claude")->inlineCards(), 1);
            delete pages;
        }
        QCOMPARE(ClaudeLogin::of("claude")->inlineCards(), 0);
        // The card's going is announced on the next turn of the event loop.
        QTRY_VERIFY(!claude->isHidden());
        auto *stalled = codex->findChild<QLabel *>("codex.relogin.stalled");
        QCOMPARE(stalled->text(), QString("Встало: Проект · чат"));
        QTest::mouseClick(codex->findChild<QToolButton *>("codex.relogin.close"), Qt::LeftButton);
        QVERIFY(!ClaudeLogin::of("codex")->expired());
        QVERIFY(codex->isHidden());
        QCOMPARE(codex->cardRect().bottom() + 1, 800 - 200); // Claude Code's card still shows
    }

    // Claude Code that never kept a sign-in here is not signed in yet, not
    // expired; once it has its credentials file a stall reads as expired.
    void firstRunCardSaysNotSignedInYet()
    {
        ClaudeLogin::of("claude")->report("Проект · чат");
        {
            ClaudeLoginCard card("claude", [] {});
            QCOMPARE(card.findChild<QLabel *>("claude.relogin.title")->text(),
                     QString("Claude Code ещё не вошёл в аккаунт"));
            QCOMPARE(button(&card, "claude.relogin")->text(), QString("Войти"));
        }
        writeScript(_home.filePath(".claude/.credentials.json"), "{}");
        ClaudeLoginCard card("claude", [] {});
        QCOMPARE(card.findChild<QLabel *>("claude.relogin.title")->text(), QString("Вход в Claude Code истёк"));
        QCOMPARE(button(&card, "claude.relogin")->text(), QString("Войти заново"));
    }

    // A click on an agent notice opens the window of the waiting agent.
    void noticeOpensTheWindow()
    {
        struct Notices final : SettingsNotices
        {
            std::function<void(const QString &)> open;
            void setOpenAgent(std::function<void(const QString &)> o) override { open = std::move(o); }
        };
        auto notices = std::make_unique<Notices>();
        Notices *installed = notices.get();
        Ports::install<SettingsNotices>(std::move(notices));
        QVERIFY(installed->open);
        installed->open("kimi");
        QCOMPARE(AgentSetupWindow::current()->agent(), QString("kimi"));
        installed->open(QString());
        QCOMPARE(AgentSetupWindow::current()->agent(), QString("claude"));
    }
};

QTEST_MAIN(TestAgentSetupWindow)
#include "tst_agent_setup_window.moc"
