// The coding screen over the real coding service, real chat files and
// scripted agent sessions: the chat list with nested lane chats, the input
// bar's buttons and tooltips, the permission and question banners, the
// error area's remedies, the readiness check's 24-hour gate, the no-folder
// banner, the pause switch, deleting a chat, and a refused task going back
// into the field.
#include "core/app_settings.h"
#include "core/async.h"
#include "services/agent_setup/claude_login.h"
#include "services/ai_routing/ai_routing.h"
#include "services/coding/coding_hooks.h"
#include "services/workplace/workplace.h"
#include "support/fit_check.h"
#include "ui/agent_questions/questions_form.h"
#include "ui/agent_setup/agent_setup_views_area.h"
#include "ui/coding/chat_list.h"
#include "ui/coding/confirm_dialog.h"
#include "ui/coding/conversation_view.h"
#include "ui/common/long_list_view.h"
#include "ui/ports/agent_setup_views.h"

#include "coding_screen_fixture.h"
#include "support/install_port.h"

#include <QJsonArray>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QToolButton>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// The agent setup's windows: which agents it sets up, which it was asked for.
class SetupWindows final : public AgentSetupViews
{
public:
    // Tests fill this after the port is installed and then emit changed() themselves, because
    // writing to the list notifies nobody.
    QStringList offered;
    QStringList opened;
    bool canSetUp(const QString &agent) const override { return offered.contains(agent); }
    // A call without a context widget is not recorded, so an entry in opened proves both the
    // agent's name and that the caller passed a widget.
    void setUp(const QString &agent, QWidget *context) override
    {
        if (context)
            opened << agent;
    }
};

// Flattens the tiles into strings so that one comparison covers order, nesting and roles. A nested
// tile gets two leading spaces and a role goes into brackets: "  Фронтенд", "Сборка v3 [главный
// агент]".
QStringList titles(const QList<ChatTile> &tiles)
{
    QStringList out;
    for (const ChatTile &t : tiles)
        out << (t.nested ? QStringLiteral("  ") : QString()) + t.title()
                + (t.role.isEmpty() ? "" : " [" + t.role + "]");
    return out;
}

// Searches the whole tree below root and returns null when nothing has that name. Some tests rely
// on the null to show that a widget was never built or has been removed, which is a stronger claim
// than isHidden().
QWidget *named(QWidget *root, const QString &name)
{
    return root->findChild<QWidget *>(name);
}

// Builds what a scripted session plays when the agent wants permission. The id comes back in the
// recorded answer, which is how a test tells which of several waiting requests was answered.
AgentPermissionRequest request(const QString &id, const QString &tool, const QString &description,
                               QList<PermissionRule> rules = {}, QJsonObject input = {})
{
    AgentPermissionRequest r;
    r.requestId = id;
    r.toolName = tool;
    r.description = description;
    r.suggestions = std::move(rules);
    r.input = std::move(input);
    return r;
}

// Builds the input of an AskUserQuestion request with one entry per text. Each entry has the
// single option "Да", so a test that wants another answer has to type its own.
QJsonObject questionsInput(const QStringList &texts)
{
    QJsonArray list;
    for (const QString &t : texts)
        list << QJsonObject{{"question", t},
                            {"header", "Тема"},
                            {"multiSelect", false},
                            {"options", QJsonArray{QJsonObject{{"label", "Да"}, {"description", ""}}}}};
    return {{"questions", list}};
}

} // namespace

// The tests drive the screen through its widgets, found by object name, and through the service
// behind it. Much of the screen's updating is asynchronous, so a check after a change usually
// waits with spinUntil(); a direct check right after a call means that the effect is expected at
// once. init() and cleanup() renew the stand for every data row.
class TstCodingScreen : public QObject
{
    Q_OBJECT

    CodingScreenStand _stand;

private Q_SLOTS:
    // Keeps the settings these tests write, such as the pause and the allow-all switch, out of the
    // real user's locations.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { _stand.setUp(); }
    void cleanup() { _stand.tearDown(); }

    // Lane chats of a version are nested under the first main build chat of
    // that version; a group without one comes after all main chats.
    void chatListNestsLaneChats()
    {
        // The ids decide the order, highest first. Two main chats are builds of v3, so the test
        // can show that the lane chat goes under the first of them, 400, and not under the repeat,
        // 200.
        _stand.putChat("400", "Сборка v3", "express");
        _stand.putChat("300", "Обычный чат");
        _stand.putChat("200", "Сборка v3 · повтор", "express");
        _stand.putChat("100", "Сборка v5", "dev");
        _stand.putChat("10", "Сборка v3 · Фронтенд", {}, "l1");
        // This lane chat's title is not that of a build, so it gets no tile: seven chats are put
        // in place and six rows are expected.
        _stand.putChat("11", "Не сборка", {}, "l1");
        _stand.putChat("20", "Сборка v7 · Бэкенд", {}, "l2");
        CodingScreen *screen = _stand.open();
        QVERIFY(_stand.loaded(screen));
        QVERIFY(spinUntil([&] { return CodingService::lanesOf(_stand.project.id).size() == 2; }));
        // The model fills as the services load, so the row count is awaited before the order is
        // compared. A nested tile drops the part it shares with its parent: "Сборка v3 · Фронтенд"
        // shows as "Фронтенд". Version 7 has no main chat, so "Бэкенд" comes last but stays
        // nested.
        QVERIFY(spinUntil([&] { return screen->chatModel()->rowCount() == 6; }));
        QCOMPARE(titles(screen->chatModel()->tiles()),
                 (QStringList{"Сборка v3 [главный агент]", "  Фронтенд", "Обычный чат",
                              "Сборка v3 · повтор [главный агент]", "Сборка v5", "  Бэкенд"}));
        const QModelIndex nested = screen->chatModel()->index(1);
        QCOMPARE(nested.data(ChatListModel::RoleTextRole).toString(), QString("помощник"));
        QVERIFY(nested.data(ChatListModel::NestedRole).toBool());

        // A lane asking for permission says so in its tile.
        CodingService *lane = CodingService::lanesOf(_stand.project.id).first();
        // The lane taken here must be the one behind row 1, because the role text is read from
        // that row and the same tile is opened next.
        auto *session = CodingScreenStand::working(lane, lane->chats().first());
        session->play({request("r1", "Bash", "ls")});
        QVERIFY(
            spinUntil([&] { return nested.data(ChatListModel::RoleTextRole).toString() == "помощник · спрашивает"; }));

        // Opening the nested tile shows the lane's service on the right.
        screen->openTile(1);
        QVERIFY(spinUntil([&] { return screen->shown() == lane; }));
        // The screen shows the lane's service, while the choice itself is kept in the main service
        // as its viewed lane.
        QCOMPARE(_stand.main()->viewLane(), lane->lane());
        QVERIFY(spinUntil([&] { return screen->chatModel()->index(1).data(ChatListModel::SelectedRole).toBool(); }));
        QVERIFY(!screen->chatModel()->index(0).data(ChatListModel::SelectedRole).toBool());
        // "Новый чат" returns to the main service.
        screen->newChat();
        // The count goes from four main chats to five, so the new chat was added to the main
        // service although a lane was on show when it was asked for.
        QVERIFY(spinUntil([&] { return screen->shown() == _stand.main() && _stand.main()->chats().size() == 5; }));
    }

    // While a turn runs in chat A, chat B offers a disabled send naming A;
    // A offers the stop button, which interrupts the turn.
    void sendAndStopButtons()
    {
        _stand.putChat("200", "Чат A", "express");
        _stand.putChat("100", "Чат B");
        CodingScreen *screen = _stand.open();
        QVERIFY(_stand.loaded(screen));
        CodingService *svc = _stand.main();
        ChatPtr a = svc->chatById("200");
        ChatPtr b = svc->chatById("100");
        // Chat B is put on show before the turn starts in A, so the first checks see a screen with
        // nothing running and an enabled send button.
        awaitTask(svc->switchTo(b));
        QVERIFY(screen->sendButton()->isEnabled());
        QCOMPARE(screen->sendButton()->toolTip(), QString("Отправить"));

        auto *session = CodingScreenStand::working(svc, a);
        QVERIFY(spinUntil([&] { return !screen->sendButton()->isEnabled(); }));
        QCOMPARE(screen->sendButton()->toolTip(), QString("Агент работает в чате «Чат A»"));
        auto *stop = screen->findChild<QPushButton *>("coding.interrupt");
        // The stop button stays away in chat B even though the service is busy: the turn belongs
        // to A and can be stopped only from there.
        QVERIFY(stop->isHidden());

        awaitTask(svc->switchTo(a));
        // Send and stop share the place: once the working chat is on show, one must be hidden and
        // the other visible, so both are awaited together.
        QVERIFY(spinUntil([&] { return !stop->isHidden() && screen->sendButton()->isHidden(); }));
        QCOMPARE(stop->toolTip(), QString("Остановить ход"));
        // Row 0 is chat A, whose id 200 sorts above 100.
        QVERIFY(screen->chatModel()->index(0).data(ChatListModel::BusyRole).toBool());
        stop->click();
        QVERIFY(spinUntil([&] { return session->interrupts == 1; }));
    }

    // The task field keeps room to type in the narrowest page (the least
    // width beside a side panel, less the project's rail; the AI log's
    // page at 1000 px) and takes the rest where there is more; the screen
    // itself fits the narrowest page.
    void taskFieldKeepsItsRoom_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("least");
        // The two narrow pages only have to keep the minimum width for the task. The wide one asks
        // for 400, so a field that simply stayed at its minimum would be noticed there if that
        // minimum is smaller.
        QTest::newRow("beside a side panel") << 448 << CodingScreen::minimumTaskWidth;
        QTest::newRow("beside the AI log at 1000") << 488 << CodingScreen::minimumTaskWidth;
        QTest::newRow("beside the AI log at 1600") << 888 << 400;
    }
    void taskFieldKeepsItsRoom()
    {
        QFETCH(int, page);
        QFETCH(int, least);
        _stand.putChat("100", "Чат B");
        CodingScreen *screen = _stand.open();
        QVERIFY(_stand.loaded(screen));
        screen->resize(page, 640);
        // The layout must come to rest after the resize, or the widths read below would be those
        // of the old size.
        fit::settle();
        // Checked against 448 on every row, not against the row's own page: a larger minimum would
        // keep the screen from fitting the narrowest page, whatever its present size.
        QVERIFY2(screen->minimumSizeHint().width() <= 448,
                 qPrintable(QString::number(screen->minimumSizeHint().width())));
        QVERIFY2(screen->taskField()->width() >= least, qPrintable(QString::number(screen->taskField()->width())));
        // Returns one line for each fault it finds in the input bar, so a failure prints what
        // could not be reached and not just that something was wrong.
        const QStringList faults = fit::unreachable(screen->findChild<QWidget *>("coding.input-bar"));
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
    }

    // The permission banner names the chat the agent works in when the user
    // looks at another one; "Всегда" only with suggested rules.
    void permissionBanner_data()
    {
        QTest::addColumn<bool>("sameChat");
        QTest::addColumn<bool>("rules");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("text");
        QTest::newRow("same chat, allow") << true << false << "coding.permission.allow"
                                          << "Агент просит: Bash — ls -la";
        QTest::newRow("other chat, always") << false << true << "coding.permission.always"
                                            << "Агент в чате «Чат A» просит: Bash — ls -la";
        // Suggested rules are present here as well, so the row shows that denying works with all
        // three buttons on show.
        QTest::newRow("deny") << true << true << "coding.permission.deny"
                              << "Агент просит: Bash — ls -la";
    }
    void permissionBanner()
    {
        QFETCH(bool, sameChat);
        QFETCH(bool, rules);
        QFETCH(QString, button);
        QFETCH(QString, text);
        _stand.putChat("200", "Чат A", "express");
        _stand.putChat("100", "Чат B");
        CodingScreen *screen = _stand.open();
        QVERIFY(_stand.loaded(screen));
        CodingService *svc = _stand.main();
        // The agent works in chat 200 in every row; what changes is the chat on show. Seen from
        // chat 100, the banner has to add "в чате «Чат A»".
        awaitTask(svc->switchTo(svc->chatById(sameChat ? "200" : "100")));
        auto *session = CodingScreenStand::working(svc, svc->chatById("200"));
        QList<PermissionRule> suggested;
        if (rules)
            suggested << PermissionRule{"Bash", QString("ls:*")};
        // Both requests arrive together, so the second has to wait behind the first. It has no
        // description, and its banner text must therefore end right after the tool's name,
        // "просит: Edit".
        session->play({request("r1", "Bash", "ls -la", suggested), request("r2", "Edit", "")});
        QWidget *banner = named(screen, "coding.permission-banner");
        QVERIFY(spinUntil([&] { return !banner->isHidden(); }));
        QCOMPARE(screen->findChild<QLabel *>("coding.permission.text")->text(), text);
        QCOMPARE(!named(screen, "coding.permission.always")->isHidden(), rules);
        // The working row waits while a prompt does.
        QCOMPARE(screen->conversation()->model()->working(), QString());
        static_cast<QPushButton *>(named(screen, button))->click();
        QVERIFY(spinUntil([&] { return session->answers.size() == 1; }));
        // The click must answer the request that was on show, r1, and leave r2 waiting.
        QCOMPARE(session->answers.first().requestId, QString("r1"));
        // "Allow" and "always" both count as consent here; only the deny button gives false.
        QCOMPARE(session->answers.first().allow, button != "coding.permission.deny");
        // The next request shows at once, without suggestions.
        QVERIFY(spinUntil(
            [&] { return screen->findChild<QLabel *>("coding.permission.text")->text().endsWith("просит: Edit"); }));
        // The button was visible for r1 in the rows with rules, so this also checks that it does
        // not linger from one request to the next.
        QVERIFY(named(screen, "coding.permission.always")->isHidden());
    }

    // The banner quotes the first question and counts the rest, so three questions give "(и ещё
    // 2)" while a single one gets no suffix.
    void questionBanner_data()
    {
        QTest::addColumn<QStringList>("questions");
        QTest::addColumn<QString>("text");
        QTest::newRow("one") << QStringList{"Какой стек?"} << "Агент спрашивает: Какой стек?";
        QTest::newRow("three") << QStringList{"Какой стек?", "База?", "Хостинг?"}
                               << "Агент спрашивает: Какой стек? (и ещё 2)";
    }
    void questionBanner()
    {
        QFETCH(QStringList, questions);
        QFETCH(QString, text);
        _stand.putChat("200", "Чат A", "express");
        CodingScreen *screen = _stand.open();
        QVERIFY(_stand.loaded(screen));
        CodingService *svc = _stand.main();
        auto *session = CodingScreenStand::working(svc, svc->chatById("200"));
        // The tool's name sends this request to the question banner and not to the permission
        // banner, although both kinds arrive as permission requests.
        session->play({request("q1", "AskUserQuestion", "", {}, questionsInput(questions))});
        QWidget *banner = named(screen, "coding.question-banner");
        QVERIFY(spinUntil([&] { return !banner->isHidden(); }));
        QCOMPARE(screen->findChild<QLabel *>("coding.question.text")->text(), text);

        // "Ответить" opens the form; its answers go back to the agent.
        static_cast<QPushButton *>(named(screen, "coding.questions.answer"))->click();
        QuestionsForm *form = nullptr;
        QVERIFY(spinUntil([&] { return (form = screen->findChild<QuestionsForm *>()) != nullptr; }));
        // Every question gets an answer of its own before the form is sent, so no question is left
        // open whichever row runs.
        for (int i = 0; i < questions.size(); ++i)
            form->setOwn(i, "ответ " + QString::number(i));
        form->answerButton()->click();
        // All the questions belong to one request, so three typed answers still make one answer to
        // the session.
        QVERIFY(spinUntil([&] { return session->answers.size() == 1; }));
        QVERIFY(session->answers.first().allow);
        QVERIFY(spinUntil([&] { return banner->isHidden(); }));
    }

    // Declining straight from the banner, without opening the form, must still answer the request,
    // with allow false. Were the banner merely hidden, the agent would go on waiting.
    void declinedQuestionsGoAway()
    {
        _stand.putChat("200", "Чат A", "express");
        CodingScreen *screen = _stand.open();
        QVERIFY(_stand.loaded(screen));
        CodingService *svc = _stand.main();
        auto *session = CodingScreenStand::working(svc, svc->chatById("200"));
        session->play({request("q1", "AskUserQuestion", "", {}, questionsInput({"Что?"}))});
        QWidget *banner = named(screen, "coding.question-banner");
        QVERIFY(spinUntil([&] { return !banner->isHidden(); }));
        static_cast<QPushButton *>(named(screen, "coding.questions.decline"))->click();
        QVERIFY(spinUntil([&] { return banner->isHidden(); }));
        QCOMPARE(session->answers.size(), 1);
        QVERIFY(!session->answers.first().allow);
    }

    // The remedies under the notice follow its wording.
    void errorAreaRemedies_data()
    {
        // Each row gives a notice, whether the install button shows, and the text of the setup
        // button, where an empty text means that it stays hidden. Two different Kimi notices lead
        // to the same remedy, and a plain network error gets none.
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("install");
        QTest::addColumn<QString>("setup");
        QTest::newRow("no program") << "Программа агента не найдена. Проверьте путь к claude в настройках." << true
                                    << "";
        QTest::newRow("codex missing") << "Для этого нужен Codex — на этом компьютере он не найден" << false
                                       << "Подключить Codex";
        QTest::newRow("kimi missing") << "Kimi не найден — подключите в «Настройки» → «Работа с ИИ» → «Подключения»"
                                      << false << "Подключить Kimi";
        QTest::newRow("kimi error")
            << "Kimi: ошибка без повтора — проверьте вход в Kimi (kimi login), квоту подписки и настройки Kimi" << false
            << "Подключить Kimi";
        QTest::newRow("other") << "Сеть недоступна" << false << "";
    }
    void errorAreaRemedies()
    {
        QFETCH(QString, notice);
        QFETCH(bool, install);
        QFETCH(QString, setup);
        CodingScreen *screen = _stand.open();
        QVERIFY(_stand.loaded(screen));
        QWidget *area = named(screen, "coding.error-area");
        QVERIFY(area->isHidden());
        // The notice is set on the service and not on the screen, so the test also covers the path
        // by which the screen learns of it. An empty notice takes the whole area away again.
        _stand.main()->setNotice(notice);
        QVERIFY(spinUntil([&] { return !area->isHidden(); }));
        QCOMPARE(screen->findChild<QLabel *>("coding.notice")->text(), notice);
        QCOMPARE(!named(screen, "coding.claude-install")->isHidden(), install);
        auto *agent = static_cast<QPushButton *>(named(screen, "coding.agent-setup"));
        QCOMPARE(!agent->isHidden(), !setup.isEmpty());
        if (!setup.isEmpty())
            QCOMPARE(agent->text(), setup);
        _stand.main()->setNotice({});
        QVERIFY(spinUntil([&] { return area->isHidden(); }));
    }

    // A notice that names an expired sign-in shows that agent's inline card
    // under it (which keeps the floating card hidden); it follows the
    // notice and goes with it.
    void loginCardFollowsTheNotice()
    {
        AgentSetupViewsArea::install();
        CodingScreen *screen = _stand.open();
        QVERIFY(_stand.loaded(screen));
        QWidget *area = named(screen, "coding.error-area");
        // The sign-in text has a prefix here, so the screen must find it inside the notice;
        // comparing the whole text would miss it.
        _stand.main()->setNotice(QStringLiteral("Ошибка: ") + AiRouting::claudeLoginText());
        QVERIFY(spinUntil([&] { return !area->isHidden(); }));
        QWidget *claude = named(area, "claude.relogin.card");
        QVERIFY(claude);
        QVERIFY(!claude->isHidden());
        QVERIFY(named(claude, "claude.relogin"));
        // This count is what holds the floating card back, so it must rise with the inline card
        // and fall when the card goes. A count left at 1 would keep the floating card hidden
        // although no inline one is left.
        QCOMPARE(ClaudeLogin::of("claude")->inlineCards(), 1);

        _stand.main()->setNotice(AiRouting::codexLoginText());
        // The old card must be gone from the tree and not just hidden, since named() finds hidden
        // widgets too. Both halves are awaited together because the cards change places.
        QVERIFY(spinUntil([&] { return named(area, "codex.relogin.card") && !named(area, "claude.relogin.card"); }));
        QCOMPARE(ClaudeLogin::of("claude")->inlineCards(), 0);
        QCOMPARE(ClaudeLogin::of("codex")->inlineCards(), 1);

        // The error area stays for this notice, but it names no sign-in, so the card must go even
        // though a notice is still on show.
        _stand.main()->setNotice(QStringLiteral("Сеть недоступна"));
        QVERIFY(spinUntil([&] { return !named(area, "codex.relogin.card"); }));
        QCOMPARE(ClaudeLogin::of("codex")->inlineCards(), 0);
        _stand.main()->setNotice({});
    }

    // The remedy opens the agent setup's window of its agent: off without the
    // agent setup, on once it arrives while the notice is shown.
    void remediesOpenTheAgentSetup_data()
    {
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("agent");
        QTest::newRow("no program") << "Программа агента не найдена. Проверьте путь к claude в настройках."
                                    << "coding.claude-install"
                                    << "claude";
        QTest::newRow("codex missing") << "Для этого нужен Codex — на этом компьютере он не найден"
                                       << "coding.agent-setup"
                                       << "codex";
        QTest::newRow("kimi error")
            << "Kimi: ошибка без повтора — проверьте вход в Kimi (kimi login), квоту подписки и настройки Kimi"
            << "coding.agent-setup"
            << "kimi";
    }
    // Takes the button through its states while one notice stays up: no agent setup, a setup that
    // does not know the agent, one that does, and none again. The button is visible throughout and
    // only its enabled state changes.
    void remediesOpenTheAgentSetup()
    {
        QFETCH(QString, notice);
        QFETCH(QString, button);
        QFETCH(QString, agent);
        CodingScreen *screen = _stand.open();
        QVERIFY(_stand.loaded(screen));
        _stand.main()->setNotice(notice);
        auto *remedy = static_cast<QPushButton *>(named(screen, button));
        QVERIFY(spinUntil([&] { return !remedy->isHidden(); }));
        QVERIFY(!remedy->isEnabled());

        auto *windows = installPort<AgentSetupViews, SetupWindows>();
        QVERIFY(!remedy->isEnabled()); // it offers no window for the agent yet
        // The list has to be filled before changed() is emitted, because the signal is what makes
        // the screen ask canSetUp() again. The check follows without a wait, so the button must
        // react within the signal.
        windows->offered = QStringList{agent};
        Q_EMIT windows->changed();
        QVERIFY(remedy->isEnabled());
        remedy->click();
        // SetupWindows records a call only if it came with a widget, so this also shows that the
        // screen passed a context for the window.
        QCOMPARE(windows->opened, QStringList{agent});

        Ports::remove<AgentSetupViews>();
        // Removing the port must switch the button off at once. Left enabled, it would offer a
        // window that nobody can open any more.
        QVERIFY(!remedy->isEnabled());
        _stand.main()->setNotice({});
    }

    // One readiness check per project a day, shared by all screens; only
    // failed required rows raise the banner.
    void workplaceCheckOncePerDay()
    {
        // The last field says whether a row is required. Node.js fails too but is optional, so the
        // banner names Git and Docker alone.
        _stand.checkRows = {WorkplaceCheck{"git", "Git", false, {}, "не найден", {}, {}, true},
                            WorkplaceCheck{"node", "Node.js", false, {}, "не найден", {}, {}, false},
                            WorkplaceCheck{"docker", "Docker", false, {}, "не найден", {}, {}, true},
                            Workplace::folder(_stand.folder, false)};
        CodingScreen *first = _stand.open();
        QVERIFY(spinUntil([&] { return !named(first, "coding.workplace-banner")->isHidden(); }));
        QCOMPARE(_stand.checks, 1);
        QCOMPARE(first->findChild<QLabel *>("coding.workplace.text")->text(),
                 QString("🧰 Рабочее место: не хватает — Git, Docker"));
        // Deleting the screen shows that the time of the last check is kept outside it: the next
        // screen of the same project must not start a second one.
        delete first;

        CodingScreen *again = _stand.open();
        // Gives a check that should not happen the chance to start, so that the unchanged count
        // below means something.
        QCoreApplication::processEvents();
        QCOMPARE(_stand.checks, 1);
        QVERIFY(named(again, "coding.workplace-banner")->isHidden());
        delete again;

        // Requests still under way are finished first, so that none is pending when the clock
        // jumps a whole day.
        QVERIFY(_stand.settleRequests());
        // Exactly 24 hours are enough to open the gate again; no extra margin is added here.
        _stand.clock->advance(24h);
        CodingScreen *nextDay = _stand.open();
        QVERIFY(spinUntil([&] { return _stand.checks == 2; }));
        QCoreApplication::processEvents();
        QCOMPARE(nextDay->workplaceProblems(), (QStringList{"Git", "Docker"}));
        QVERIFY(spinUntil([&] { return !named(nextDay, "coding.workplace-banner")->isHidden(); }));
    }

    // The banner's emoji is drawn in colour from the emoji font, not as an
    // empty box in the text's colour.
    void workplaceEmojiIsDrawn()
    {
        _stand.checkRows = {WorkplaceCheck{"git", "Git", false, {}, "не найден", {}, {}, true},
                            Workplace::folder(_stand.folder, false)};
        CodingScreen *screen = _stand.open();
        QVERIFY(spinUntil([&] { return !named(screen, "coding.workplace-banner")->isHidden(); }));
        QCoreApplication::processEvents();
        auto *label = screen->findChild<QLabel *>("coding.workplace.text");
        QVERIFY(label->text().startsWith(QString::fromUtf8("\xF0\x9F\xA7\xB0")));
        const QImage shot = label->grab().toImage();
        // left(2) covers the whole emoji: a character of four UTF-8 bytes takes two UTF-16 units
        // in a QString. The width is multiplied by the pixel ratio because the grabbed image is
        // measured in device pixels while the font metrics are not.
        const int emoji
            = int(QFontMetrics(label->font()).horizontalAdvance(label->text().left(2)) * shot.devicePixelRatio());
        int coloured = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < std::min(shot.width(), emoji + 4); ++x) {
                const QColor c = shot.pixelColor(x, y);
                // Grey, black and white have no saturation, so plain text or an empty box in such
                // a colour adds nothing to the count; the second limit leaves out very dark
                // pixels, whose hue says little.
                if (c.hsvSaturation() > 120 && c.value() > 80)
                    ++coloured;
            }
        QVERIFY2(coloured > 20, qPrintable(QString::number(coloured)));
    }

    // A folder found not writable stays reported while it is unchanged; the
    // live folder row decides once the folder changes.
    void workplaceFolderRowIsLive()
    {
        // Starts from the row the live check gives for this folder and marks it as failed. The
        // live row on its own would not report the problem, so what the screen lists must come
        // from the stored check.
        WorkplaceCheck notWritable = Workplace::folder(_stand.folder, false);
        notWritable.ok = false;
        notWritable.problem = Workplace::notWritable();
        _stand.checkRows = {notWritable};
        CodingScreen *screen = _stand.open();
        QVERIFY(spinUntil([&] { return _stand.checks == 1; }));
        QVERIFY(spinUntil([&] { return screen->workplaceProblems() == QStringList{"Папка проекта"}; }));
        // Binds the project to another folder. The stored row was about the old one, so after
        // refresh() the live row has to replace it; the checks below do not wait, so this must
        // happen within the call.
        const QString other = bindFolder(*_stand.tmp, _stand.project.id, "other");
        screen->refresh();
        QVERIFY(QDir(other).exists());
        QCOMPARE(screen->workplaceProblems(), QStringList());
        QVERIFY(named(screen, "coding.workplace-banner")->isHidden());
    }

    void noFolderBanner()
    {
        // init() has already built a stand with a folder, so it is taken down and built again
        // without one. cleanup() then takes down this second stand.
        _stand.tearDown();
        _stand.setUp(false);
        int opened = 0;
        CodingScreenParams withFiles;
        withFiles.onOpenFiles = [&opened] { ++opened; };
        CodingScreen *screen = _stand.open(withFiles);
        QVERIFY(_stand.loaded(screen));
        QVERIFY(!named(screen, "coding.no-dir")->isHidden());
        auto *pick = static_cast<QPushButton *>(named(screen, "coding.pick-folder"));
        QVERIFY(pick->isEnabled());
        pick->click();
        QCOMPARE(opened, 1);
        // The first screen goes before the second is opened, so the button found next belongs to
        // the screen without onOpenFiles. With no action to run, that button has to be disabled.
        delete screen;
        CodingScreen *without = _stand.open();
        QVERIFY(!static_cast<QPushButton *>(named(without, "coding.pick-folder"))->isEnabled());
    }

    // An express project shows neither the skip-coding card nor the flow
    // bar, but still the pause switch; the switch stores the pause.
    void expressAndPause()
    {
        CodingScreenParams express;
        express.express = true;
        CodingScreen *screen = _stand.open(express);
        QVERIFY(_stand.loaded(screen));
        // Both parts must be missing altogether and not just hidden: flowBar() is null and the
        // card cannot be found by name.
        QVERIFY(!screen->flowBar());
        QVERIFY(!named(screen, "coding.skip-card"));
        auto *pause = static_cast<QPushButton *>(named(screen, "coding.pause"));
        QCOMPARE(pause->text(), QString("Пауза"));
        QVERIFY(named(screen, "coding.paused")->isHidden());
        pause->click();
        // The new label is awaited first because storing the pause takes a moment; by the time it
        // shows, the setting must already hold the new value. The second click takes the same way
        // back.
        QVERIFY(spinUntil([&] { return pause->text() == "Снять паузу"; }));
        QVERIFY(AppSettings::instance()->developmentPaused(_stand.project.id));
        QVERIFY(!named(screen, "coding.paused")->isHidden());
        pause->click();
        QVERIFY(spinUntil([&] { return pause->text() == "Пауза"; }));
        QVERIFY(!AppSettings::instance()->developmentPaused(_stand.project.id));
    }

    // Deleting asks first; "Отмена" keeps the chat and its file.
    void deleteAsksFirst_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("cancel") << false;
        QTest::newRow("delete") << true;
    }
    void deleteAsksFirst()
    {
        QFETCH(bool, confirm);
        _stand.putChat("200", "Лишний");
        _stand.putChat("100", "Нужный");
        CodingScreen *screen = _stand.open();
        QVERIFY(_stand.loaded(screen));
        QVERIFY(spinUntil([&] { return screen->chatModel()->rowCount() == 2; }));
        // Row 0 is "Лишний", as the higher id, 200, comes first. The title of the dialog confirms
        // that the right chat is about to go.
        screen->deleteTile(0);
        ConfirmDialog *dialog = nullptr;
        QVERIFY(spinUntil([&] { return (dialog = screen->findChild<ConfirmDialog *>()) != nullptr; }));
        QCOMPARE(dialog->windowTitle(), QString("Удалить чат «Лишний»?"));
        if (confirm)
            dialog->confirmButton()->click();
        else
            dialog->reject();
        const QString file = _stand.chatsDir() + "/200.json";
        if (confirm) {
            // The file is checked as soon as the row is gone, without another wait, so the file
            // has to be removed by the time the list shrinks.
            QVERIFY(spinUntil([&] { return screen->chatModel()->rowCount() == 1; }));
            QVERIFY(!QFile::exists(file));
        } else {
            // Waiting for the dialog to close gives a mistaken deletion time to show before the
            // row count and the file are checked.
            QVERIFY(spinUntil([&] { return !screen->findChild<ConfirmDialog *>(); }));
            QCOMPARE(screen->chatModel()->rowCount(), 2);
            QVERIFY(QFile::exists(file));
        }
    }

    // A task the service refuses before it entered the chat goes back into
    // the emptied field, with the service's notice.
    void refusedTaskReturnsToField_data()
    {
        QTest::addColumn<QString>("why");
        QTest::addColumn<QString>("notice");
        QTest::newRow("paused") << "paused"
                                << "Разработка на паузе. Снимите паузу, чтобы отправить поручение.";
        QTest::newRow("busy in another chat")
            << "busy"
            << "Агент ещё работает в чате «Чат A» — дождитесь конца хода или остановите его там";
    }
    void refusedTaskReturnsToField()
    {
        QFETCH(QString, why);
        QFETCH(QString, notice);
        _stand.putChat("200", "Чат A", "express");
        _stand.putChat("100", "Чат B");
        // The pause is stored before the screen opens, so the service is already paused when the
        // task is sent. The busy case is set up later because it needs the loaded chats.
        if (why == "paused")
            awaitTask(AppSettings::instance()->setDevelopmentPaused(_stand.project.id, true));
        CodingScreen *screen = _stand.open();
        QVERIFY(_stand.loaded(screen));
        CodingService *svc = _stand.main();
        awaitTask(svc->switchTo(svc->chatById("100")));
        if (why == "busy")
            CodingScreenStand::working(svc, svc->chatById("200"));
        // The spaces around the text make the return visible: the field must end up with the
        // trimmed task, which differs from what was typed. Without them the wait below would pass
        // at once, even if send() had done nothing.
        screen->taskField()->setPlainText("  Сделай форму входа  ");
        // send() is called directly because in the busy case the send button is disabled, as
        // sendAndStopButtons() shows, and a click on it would do nothing.
        screen->send();
        QVERIFY(spinUntil([&] { return screen->taskField()->toPlainText() == "Сделай форму входа"; }));
        // The refusal must come before the task enters the chat; otherwise the user would have it
        // both in the conversation and in the field, and sending it again would double it.
        QVERIFY(svc->chatById("100")->messages.isEmpty());
        QCOMPARE(svc->notice(), notice);
    }

    // The list comes back where it was when the service's screen is opened
    // again.
    void offsetRestored()
    {
        QList<CodingMsg> many;
        // Sixty messages of repeated text make the list far taller than its view, which the scroll
        // position of 200 needs. Even numbers are the user's and odd ones the agent's.
        for (int i = 0; i < 60; ++i)
            many << CodingMsg::make(i % 2 ? "assistant" : "user", QString("Сообщение %1 ").arg(i).repeated(20));
        _stand.putChat("100", "Длинный", {}, {}, many);
        CodingScreen *screen = _stand.open();
        QVERIFY(_stand.loaded(screen));
        QScrollBar *bar = screen->conversation()->list()->verticalScrollBar();
        // With no stored offset the list opens at its end, so the jump to 200 is a real change of
        // place.
        QVERIFY(spinUntil([&] { return bar->maximum() > 500 && bar->value() == bar->maximum(); }));
        bar->setValue(200);
        // The position is stored in the service as soon as the bar moves, not when the screen
        // closes, so it outlives the screen deleted below.
        QCOMPARE(_stand.main()->scrollOffset(), 200.0);
        delete screen;

        CodingScreen *again = _stand.open();
        QScrollBar *bar2 = again->conversation()->list()->verticalScrollBar();
        // Waits until the messages have been laid out. A bar whose range is still short could not
        // take the value 200.
        QVERIFY(spinUntil([&] { return bar2->maximum() > 500; }));
        QVERIFY(spinUntil([&] { return bar2->value() == 200; }));
        QVERIFY(!again->conversation()->atBottom());
    }

    // A turn through the scripted Claude Code: the agent asks to run a
    // command, the banner answers it, the turn ends with the chat kept.
    void permissionAnsweredFromBanner()
    {
        awaitTask(AppSettings::instance()->setAgentPath(QStringLiteral(NOLVA_TEST_BIN_DIR "/fake-claude")));
        // Set before the task is sent, because the agent's process inherits the environment as it
        // is when the process starts.
        qputenv("FAKE_CLAUDE_SCENARIO", QByteArray(NOLVA_TEST_DATA_DIR "/coding/claude_permission.json"));
        CodingScreen *screen = _stand.open();
        QVERIFY(_stand.loaded(screen));
        QVERIFY(_stand.settleRequests());
        screen->taskField()->setPlainText("Прогони тесты");
        // Return in the field sends the task as the button would, and the field must be empty
        // straight after the key press.
        QTest::keyClick(screen->taskField(), Qt::Key_Return);
        QCOMPARE(screen->taskField()->toPlainText(), QString());
        QWidget *banner = named(screen, "coding.permission-banner");
        // The session's own timers run on the manual clock.
        auto ticking = [&](const std::function<bool()> &done) {
            return spinUntil(
                [&] {
                    _stand.clock->advance(std::chrono::milliseconds(50));
                    return done();
                },
                15000);
        };
        const bool asked = ticking([&] { return !banner->isHidden(); });
        // On failure this prints the service's notice, which may say why the turn did not get as
        // far as asking.
        QVERIFY2(asked, qPrintable(_stand.main()->notice()));
        QCOMPARE(screen->findChild<QLabel *>("coding.permission.text")->text(),
                 QString("Агент просит: Bash — Run tests"));
        // The scripted request brings suggested rules, since "Всегда" is hidden without them.
        QVERIFY(!named(screen, "coding.permission.always")->isHidden());
        QVERIFY(!screen->findChild<QPushButton *>("coding.interrupt")->isHidden());
        static_cast<QPushButton *>(named(screen, "coding.permission.allow"))->click();
        CodingService *svc = _stand.main();
        // Both conditions are awaited together: the banner goes when the answer is given, while
        // the turn still has to run to its end.
        QVERIFY(ticking([&] { return banner->isHidden() && !svc->busy(); }));
        QVERIFY(spinUntil([&] { return !screen->sendButton()->isHidden(); }));
        QCOMPARE(svc->current()->messages.first().role, QString("user"));
        QCOMPARE(svc->current()->messages.first().text, QString("Прогони тесты"));
        QCOMPARE(svc->current()->sessionId, QString("sess-perm"));
        // The task stayed out of the field: it entered the chat.
        QCOMPARE(screen->taskField()->toPlainText(), QString());
        // The agent is stopped before its scenario variable is removed, and the variable is
        // removed so that it does not carry over into tests that run later in the same process.
        awaitTask(CodingService::stopAll());
        qunsetenv("FAKE_CLAUDE_SCENARIO");
    }

    // The main service counts as viewed while any screen of it lives.
    void viewingWhileAnyScreenLives()
    {
        // Two screens share one service, so closing the first must not end the viewing. A plain
        // flag cleared by each closing screen would fail at the check after the first delete.
        CodingScreen *first = _stand.open();
        CodingService *svc = first->main();
        QVERIFY(svc->viewing());
        CodingScreen *second = _stand.open();
        delete first;
        QVERIFY(svc->viewing());
        delete second;
        QVERIFY(!svc->viewing());
    }

    // The allow-all chip stores the setting and says what it does.
    void allowAllChip()
    {
        CodingScreen *screen = _stand.open();
        QVERIFY(_stand.loaded(screen));
        auto *chip = screen->findChild<QToolButton *>("coding.allow-all");
        QVERIFY(!chip->isChecked());
        QVERIFY(chip->toolTip().startsWith("Разрешать агенту все действия без вопросов."));
        chip->click();
        // The setting is awaited before the tooltip because the click stores it first and the chip
        // then follows the stored value.
        QVERIFY(spinUntil([&] { return AppSettings::instance()->codingAllowAll(); }));
        QVERIFY(spinUntil([&] { return chip->toolTip().startsWith("Агенту разрешено всё"); }));
        QVERIFY(chip->isChecked());
    }

    // The chats page beside a side panel (or the AI log) in a 1000-wide
    // window still leaves the chip its words, beside a field to type in.
    void allowAllChipKeepsItsTextWhenNarrow()
    {
        CodingScreen *screen = _stand.open();
        QVERIFY(_stand.loaded(screen));
        screen->resize(464, 560);
        auto *chip = screen->findChild<QToolButton *>("coding.allow-all");
        auto *field = screen->findChild<QPlainTextEdit *>("coding.task");
        QVERIFY(spinUntil([&] { return chip->isVisible() && chip->width() > 0; }));
        QCoreApplication::processEvents();
        QCOMPARE(chip->text(), QString("Разрешать всё"));
        // text() returns the full words even when the chip paints them shortened, so the width is
        // compared with what the text and the icon need together.
        QVERIFY2(chip->width() >= chip->fontMetrics().horizontalAdvance(chip->text()) + chip->iconSize().width(),
                 qPrintable(QString::number(chip->width())));
        QVERIFY(field->width() >= CodingScreen::minimumTaskWidth);
        // Both rectangles are mapped to the screen's coordinates, as geometry() is relative to the
        // parent and the two widgets need not share one. Only then do the checks for overlap and
        // for staying inside the screen make sense.
        const QRect chipAt(chip->mapTo(screen, QPoint(0, 0)), chip->size());
        const QRect fieldAt(field->mapTo(screen, QPoint(0, 0)), field->size());
        QVERIFY(!chipAt.intersects(fieldAt));
        QVERIFY(screen->rect().contains(chipAt));
    }
};

QTEST_MAIN(TstCodingScreen)
#include "tst_coding_screen.moc"
