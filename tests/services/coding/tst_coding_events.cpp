// The live session's events into chat messages, permission requests and
// questions, and the sign-in halt, over a played session and real chat files.
#include "core/test_resets.h"
#include "services/coding/coding_service.h"
#include "support/manual_clock.h"
#include "support/test_settings.h"

#include "coding_fixture.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

using namespace std::chrono_literals;
using Events = QList<AgentEvent>;
// Registers the list under its alias so that addColumn and QFETCH in the transcript table can
// carry a whole event sequence as one typed cell.
Q_DECLARE_METATYPE(Events)

class TstCodingEvents : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualClock> _clock;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<QTemporaryDir> _tmp;
    // Not owned here: installPort hands out the pointer, and cleanup nulls it once resetAll has
    // run, so no test looks at the recorder of the one before.
    NoticeRecorder *_notices = nullptr;
    CodingService *_svc = nullptr;
    ChatPtr _chat;
    // Made with a bare new in init and handed to attachSession; this class keeps the pointer only
    // to play events and read the answers, and never deletes it.
    ScriptedSession *_session = nullptr;

    // Flattens the messages to role|text, with |tool added only when a tool is set, as in
    // assistant|Hello or tool|{"command":"ls"}|Bash. Ids, times and labels are left out, so a
    // comparison through it says nothing about them.
    static QStringList shown(const ChatPtr &chat)
    {
        QStringList out;
        for (const CodingMsg &m : chat->messages)
            out << m.role + "|" + m.text + (m.tool.isEmpty() ? QString() : "|" + m.tool);
        return out;
    }
    // The input is the same ls command whatever the tool, so tests tell requests apart by id. The
    // rules become the suggestions; the default empty list gives a request that no remembered rule
    // can let through.
    static AgentPermissionRequest request(const QString &id, const QString &tool, QList<PermissionRule> rules = {},
                                          const QString &description = {})
    {
        AgentPermissionRequest r;
        r.requestId = id;
        r.toolName = tool;
        r.description = description;
        r.input = QJsonObject{{"command", "ls"}};
        r.suggestions = std::move(rules);
        return r;
    }
    // The tool name is what makes the service open questions instead of a permission prompt. The
    // id is fixed to q1, so tests with several of these tell the answers apart by position.
    static AgentPermissionRequest questions(const QJsonArray &list)
    {
        AgentPermissionRequest r;
        r.requestId = "q1";
        r.toolName = "AskUserQuestion";
        r.input = QJsonObject{{"questions", list}};
        return r;
    }
    static QJsonObject question(const QString &text, const QStringList &labels, bool multi = false)
    {
        QJsonArray options;
        for (const QString &l : labels)
            options.append(QJsonObject{{"label", l}, {"description", "о " + l}});
        return QJsonObject{{"question", text}, {"header", "H"}, {"multiSelect", multi}, {"options", options}};
    }

private Q_SLOTS:
    // Test mode moves the QStandardPaths writable locations away from the real ones, so the tests
    // leave the user's own data alone. It has to be on before any test touches a path.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // The clock comes first and goes last in cleanup, so the resets, the settings and the
        // service all run under manual time.
        _clock = std::make_unique<ManualClock>();
        TestResets::resetAll();
        _settings = std::make_unique<TempSettings>();
        _tmp = std::make_unique<QTemporaryDir>();
        // Support path and project folder are bound to the temporary directory before the service
        // loads, so the chat files land where transcript() later looks for them.
        ProjectPaths::setSupportForTests(_tmp->path() + "/support");
        bindFolder(*_tmp, "p1");
        // Installed before the service is fetched, so every notice of the test ends up in this
        // recorder, counted from zero.
        _notices = installPort<SettingsNotices, NoticeRecorder>();
        _svc = CodingService::of(testProject());
        awaitTask(_svc->load());
        _chat = awaitTask(_svc->newChat());
        _session = new ScriptedSession;
        _svc->attachSession(_session, _chat);
    }
    void cleanup()
    {
        // The reverse of init: the resets run while settings and clock still exist, and only then
        // are those two dropped. The temporary directory stays until the next init replaces it.
        TestResets::resetAll();
        _settings.reset();
        _clock.reset();
        _notices = nullptr;
    }

    // Each row gives the events to play, the chat in the form of shown(), and the notice left at
    // the end; an empty notice means the service has nothing to report.
    void transcript_data()
    {
        QTest::addColumn<Events>("events");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("notice");

        // The final text replaces the collected deltas instead of following them: Hel and lo, then
        // Hello, leave one message and not HelloHello.
        QTest::newRow("deltas then the final text")
            << Events{AgentTextDelta{"Hel"}, AgentTextDelta{"lo"}, AgentText{"Hello"}, AgentTurnDone{}}
            << QStringList{"assistant|Hello"} << "";
        QTest::newRow("final text without deltas")
            << Events{AgentText{"Hi"}, AgentTurnDone{}} << QStringList{"assistant|Hi"} << "";
        // With no final text, the turn end itself settles the live message: a and b become one
        // message ab, whose role turns from assistant-live to assistant.
        QTest::newRow("turn end after deltas only")
            << Events{AgentTextDelta{"a"}, AgentTextDelta{"b"}, AgentTurnDone{}} << QStringList{"assistant|ab"} << "";
        // A tool call closes the running text. The x stays assistant-live, since neither a final
        // text nor a turn end came for it, and done opens a message of its own after the tool
        // instead of replacing x.
        QTest::newRow("a tool between texts")
            << Events{AgentTextDelta{"x"}, AgentToolUse{"Bash", {{"command", "ls"}}}, AgentText{"done"}}
            << QStringList{"assistant-live|x", "tool|{\"command\":\"ls\"}|Bash", "assistant|done"} << "";
        // QJsonObject keeps its keys sorted, so content would come before path; the separate key
        // list restores the order in which the agent wrote them.
        QTest::newRow("tool input in the agent's order")
            << Events{AgentToolUse{"Edit", {{"path", "a"}, {"content", "b"}}, {"path", "content"}}}
            << QStringList{"tool|{\"path\":\"a\",\"content\":\"b\"}|Edit"} << "";
        // A non-zero exit builds the notice from the code and the last status. The pending par
        // still reaches the chat, but stays a live message because the turn never ended.
        QTest::newRow("exit in the middle of a turn")
            << Events{AgentStatus{"boom"}, AgentTextDelta{"par"}, AgentExited{1}} << QStringList{"assistant-live|par"}
            << "Агент завершился с кодом 1: boom";
        // The MCP line comes later than first and still does not displace it, so the notice names
        // the more useful text. Statuses add no messages to the chat.
        QTest::newRow("MCP lines never the last status")
            << Events{AgentStatus{"first"}, AgentStatus{"MCP: nolva connected"}, AgentExited{2}} << QStringList{}
            << "Агент завершился с кодом 2: first";
        // Code 0 after a finished turn is no failure, so the notice stays empty.
        QTest::newRow("a clean exit") << Events{AgentText{"ok"}, AgentTurnDone{}, AgentExited{0}}
                                      << QStringList{"assistant|ok"} << "";
    }
    void transcript()
    {
        QFETCH(Events, events);
        QFETCH(QStringList, messages);
        QFETCH(QString, notice);
        _session->play(events);
        QCOMPARE(shown(_chat), messages);
        QCOMPARE(_svc->notice(), notice);
        // Holds also for the rows that end in a text or a tool call: playing events does not by
        // itself make the service busy.
        QVERIFY(!_svc->busy());
        // After a turn end or an exit the chat file holds the same; before,
        // the messages go with the next write.
        const bool ended = std::holds_alternative<AgentTurnDone>(events.last())
            || std::holds_alternative<AgentExited>(events.last());
        // Two rows stop here, the tool between texts and the tool input order, as neither ends
        // with a turn end or an exit.
        if (!ended)
            return;
        // Chat files are written asynchronously; reading before the queue is drained could find no
        // file or an older state.
        awaitTask(_svc->drainWrites());
        QFile f(_tmp->path() + "/p1/.nolva/chats/" + _chat->id + ".json");
        QVERIFY(f.open(QIODevice::ReadOnly));
        const auto read = ChatFile::decode(f.readAll(), _clock->now());
        QVERIFY(read);
        // Only the number of messages is compared. The MCP row has none, yet its file must still
        // exist and decode.
        QCOMPARE(read->messages.size(), _chat->messages.size());
    }

    // Streamed text reaches the chat at most every 250 ms and at once before
    // any other event; the message list is not rebuilt per fragment.
    void streamedTextIsCollected()
    {
        QSignalSpy changed(_svc, &CodingService::changed);
        _session->play({AgentTextDelta{"a"}});
        // The first fragment is shown at once, with one change signal; only the ones after it are
        // held back.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(_chat->messages.last().text, QString("a"));
        // Kept to prove below that later text goes into the same message and does not replace it
        // with a new one.
        const quint64 uid = _chat->messages.last().uid;
        // The manual clock stands still during the loop, so all 50 fragments fall into one window:
        // no further signal, and the chat still shows a.
        for (int i = 0; i < 50; ++i)
            _session->play({AgentTextDelta{"b"}});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(_chat->messages.last().text, QString("a"));
        // Exactly 250 ms is enough, and the 50 collected fragments arrive together in a single
        // second signal.
        _clock->advance(250ms);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(_chat->messages.last().text, QString("a") + QString(50, 'b'));
        QCOMPARE(_chat->messages.last().uid, uid);
        // The c falls into a fresh window and would have to wait, but the usage event right behind
        // it pushes it out first, so no clock step is needed here.
        _session->play({AgentTextDelta{"c"}, AgentUsage{1234}});
        QCOMPARE(_chat->messages.last().text, QString("a") + QString(50, 'b') + "c");
        QCOMPARE(_svc->usageTokens(), 1234);
        QCOMPARE(_chat->messages.size(), 1);
    }

    void sessionIdAndReplacedSessions()
    {
        _session->play({AgentSessionId{"sess-1"}});
        QCOMPARE(_chat->sessionId, QString("sess-1"));
        // Events of a session that was replaced are not taken.
        auto *next = new ScriptedSession;
        // The replaced session is played on after the switch, so the test relies on attachSession
        // leaving the old object alive at least that long.
        ScriptedSession *old = _session;
        _svc->attachSession(next, _chat);
        old->play({AgentText{"from the old one"}});
        QCOMPARE(_chat->messages.size(), 0);
        next->play({AgentText{"from the new one"}});
        QCOMPARE(shown(_chat), QStringList{"assistant|from the new one"});
    }

    void unreadWhileNotViewing()
    {
        _session->play({AgentText{"one"}});
        QCOMPARE(_svc->unread(), 1);
        // Viewing stops the counting but does not clear what was counted: after the second text
        // the number is still 1, and only markRead brings it to 0.
        _svc->setViewing(true);
        _session->play({AgentText{"two"}});
        QCOMPARE(_svc->unread(), 1);
        _svc->markRead();
        QCOMPARE(_svc->unread(), 0);
    }

    void limitMessages()
    {
        // The limit arrives as ordinary agent text. The number after the bar is shown as a local
        // time, which depends on the time zone, so only the beginning of the note is compared.
        _session->play({AgentText{"Claude AI usage limit reached|1767225600"}});
        QVERIFY(_svc->limitNote().startsWith("Лимит Claude исчерпан, сброс в "));
        QCOMPARE(_notices->posted.size(), 1);
        QCOMPARE(_notices->posted.last().title, QString("Агент упёрся в лимит Claude Code"));
        QVERIFY(_notices->posted.last().error);
        // A second limit before the next send changes nothing.
        _session->play({AgentStatus{"You've hit your limit · resets 3pm"}});
        QCOMPARE(_notices->posted.size(), 1);
        // An ordinary text shows that the agent works again, so it clears the note.
        _session->play({AgentText{"all good"}});
        QCOMPARE(_svc->limitNote(), QString());
    }

    // "Always" remembers the rule texts of a request's suggestions.
    void alwaysRules()
    {
        // One rule with content and one without cover both spellings of the rule text: Bash(docker
        // compose:*) with brackets, and the plain tool name Read.
        const QList<PermissionRule> rules{{"Bash", QString("docker compose:*")}, {"Read", std::nullopt}};
        _session->play({request("r1", "Bash", rules, "Запустить docker")});
        QVERIFY(_svc->permission());
        QCOMPARE(_notices->posted.last().title, QString("Агент просит разрешения"));
        QCOMPARE(_notices->posted.last().text, QString("Запустить docker"));
        QCOMPARE(_notices->posted.last().link, "coding-chat:/" + _chat->id);
        // A permission request posts a notice but does not count as unread, unlike questions,
        // which raise the counter in questionsAnswered().
        QCOMPARE(_svc->unread(), 0);
        // The first argument allows the call, the second stores its suggestions as always-rules.
        _svc->answerPermission(true, true);
        QCOMPARE(_svc->alwaysRules(), (QSet<QString>{"Bash(docker compose:*)", "Read"}));
        QVERIFY(!_svc->permission());

        // The same two rules pass; one of them with a third asks; none asks.
        _session->play({request("r2", "Bash", rules)});
        QVERIFY(!_svc->permission());
        // One unknown rule is enough to ask: Bash is remembered, Write is not.
        _session->play({request("r3", "Bash", {rules.at(0), {"Write", std::nullopt}})});
        QCOMPARE(_svc->permission()->requestId, QString("r3"));
        // Without suggestions there is nothing to match, so r4 must ask rather than pass as an
        // empty set of rules. As r3 is still shown, it waits in the queue.
        _session->play({request("r4", "Bash")});
        QCOMPARE(_svc->permissionQueue().size(), 1);
        _svc->answerPermission(false);
        QCOMPARE(_svc->permission()->requestId, QString("r4"));
        _svc->answerPermission(true);
        // Four answers in the order of the requests; the one at index 1 was given for r2 by the
        // rules, with no prompt shown.
        QCOMPARE(_session->answers.size(), 4);
        QCOMPARE(_session->answers.at(0).requestId, QString("r1"));
        QVERIFY(_session->answers.at(1).allow);
        QCOMPARE(_session->answers.at(1).requestId, QString("r2"));
        QVERIFY(!_session->answers.at(2).allow);
        QCOMPARE(_session->answers.at(2).denyMessage, QString("Человек запретил этот вызов"));
        // A plain allow carries no input; only answered questions send one back.
        QVERIFY(!_session->answers.at(0).input);
    }

    // Turning allow-all on allows the shown and the queued requests in order.
    void allowAllOverThreeQueued()
    {
        _session->play({request("a", "Bash"), request("b", "Edit"), request("c", "Write")});
        QCOMPARE(_svc->permission()->requestId, QString("a"));
        QCOMPARE(_svc->permissionQueue().size(), 2);
        // Awaited, because the setting is changed by a task; the checks below need both the flag
        // and the answers it sets off.
        awaitTask(_svc->setAllowAll(true));
        QVERIFY(_svc->allowAll());
        QVERIFY(!_svc->permission());
        QVERIFY(_svc->permissionQueue().isEmpty());
        QStringList order;
        for (const auto &a : _session->answers)
            order << a.requestId + (a.allow ? "+" : "-");
        QCOMPARE(order, (QStringList{"a+", "b+", "c+"}));
        // From now on every request passes without asking.
        _session->play({request("d", "Bash")});
        QVERIFY(!_svc->permission());
        QCOMPARE(_session->answers.last().requestId, QString("d"));
        awaitTask(_svc->setAllowAll(false));
        _session->play({request("e", "Bash")});
        QCOMPARE(_svc->permission()->requestId, QString("e"));
    }

    void cancellations()
    {
        // The id b comes twice on purpose. With a shown, the queue is b, c, b, and one
        // cancellation has to remove both entries, leaving only c.
        _session->play({request("a", "Bash"), request("b", "Edit"), request("c", "Write"), request("b", "Edit")});
        _session->play({AgentPermissionCancelled{"b"}});
        QCOMPARE(_svc->permission()->requestId, QString("a"));
        QCOMPARE(_svc->permissionQueue().size(), 1);
        // Cancelling the shown request moves the next queued one up, just as an answer would.
        _session->play({AgentPermissionCancelled{"a"}});
        QCOMPARE(_svc->permission()->requestId, QString("c"));
        QVERIFY(_svc->permissionQueue().isEmpty());
        // A cancellation with an empty id drops everything, here the shown c and the queued d.
        _session->play({request("d", "Bash"), AgentPermissionCancelled{""}});
        QVERIFY(!_svc->permission());
        QVERIFY(_svc->permissionQueue().isEmpty());
        // The agent itself withdrew these requests, so none of them gets an answer, not even a
        // denial.
        QVERIFY(_session->answers.isEmpty());
    }

    void questionsAnswered()
    {
        _session->play({questions({question("Какая база?", {"Postgres", "SQLite"}),
                                   question("Что ещё?", {"Кэш", "Очередь"}, true), question("Пропуск", {"A"})})});
        QVERIFY(_svc->pendingQuestions());
        QCOMPARE(_svc->pendingQuestions()->questions.size(), 3);
        QCOMPARE(_svc->unread(), 1);
        QCOMPARE(_notices->posted.last().title, QString("Агент спрашивает"));
        QCOMPARE(_notices->posted.last().text, QString("Какая база?"));
        // One list per question, in the order asked. An own answer that is not among the options
        // is accepted, and an empty list means the question was skipped.
        _svc->answerQuestions({{"Postgres"}, {"Кэш", "Очередь", "свой ответ"}, {}});
        QVERIFY(!_svc->pendingQuestions());
        QCOMPARE(_session->answers.size(), 1);
        QVERIFY(_session->answers.at(0).allow);
        // The answers go back inside the input, keyed by question text, with several choices
        // joined by a comma. A skipped question gets no key, and the original questions stay next
        // to them.
        const QJsonObject answers = _session->answers.at(0).input->value("answers").toObject();
        QCOMPARE(answers.value("Какая база?").toString(), QString("Postgres"));
        QCOMPARE(answers.value("Что ещё?").toString(), QString("Кэш, Очередь, свой ответ"));
        QVERIFY(!answers.contains("Пропуск"));
        QVERIFY(_session->answers.at(0).input->contains("questions"));
        // The whole round leaves one status message in the chat, with the skipped question left
        // out.
        QCOMPARE(_chat->messages.last().role, QString("status"));
        QCOMPARE(_chat->messages.last().text,
                 QString("❓ Какая база?\n→ **Postgres**\n\n❓ Что ещё?\n→ **Кэш, Очередь, свой ответ**"));
    }

    void questionsDeclinedAndUnusable()
    {
        _session->play({questions({question("Да?", {"Да"})})});
        _svc->declineQuestions();
        QVERIFY(!_svc->pendingQuestions());
        QCOMPARE(_session->answers.last().denyMessage,
                 QString("Человек ответит в чате — задай вопрос обычным текстом."));
        // Nothing usable: denied at once with the chat text.
        _session->play({questions({QJsonObject{{"question", "без вариантов"}}, "не объект"})});
        QVERIFY(!_svc->pendingQuestions());
        QCOMPARE(_session->answers.last().denyMessage,
                 QString("Задай вопрос обычным текстом в чате — человек ответит сообщением."));
        // Here the questions are not even a list. The request must not fall back to an ordinary
        // permission prompt; it is denied as well, which makes three answers in all.
        AgentPermissionRequest bad = questions({});
        bad.input = QJsonObject{{"questions", "строка"}};
        _session->play({bad});
        QVERIFY(!_svc->permission());
        QCOMPARE(_session->answers.size(), 3);
    }

    // The exit of the agent drops every open prompt.
    void exitDropsPrompts()
    {
        // Both kinds of prompt are open at once, and even an exit with code 0 closes them and
        // detaches the session.
        _session->play({request("a", "Bash"), questions({question("Да?", {"Да"})}), AgentExited{0}});
        QVERIFY(!_svc->permission());
        QVERIFY(!_svc->pendingQuestions());
        QVERIFY(!_svc->session());
    }

    void loginHalt()
    {
        _session->play({AgentLoginExpired{"Invalid API key · Please run /login", "claude"}});
        QVERIFY(_svc->halted());
        QCOMPARE(_svc->notice(),
                 QString("Вход в Claude Code истёк — нажмите «Войти заново»: откроется терминал и страница входа"));
        QCOMPARE(_svc->loginWho(), QString("Claude Code"));
        // The first report holds.
        _session->play({AgentLoginExpired{"другой текст", "codex"}});
        QCOMPARE(_svc->loginAgent(), QString("claude"));
        // Lifts the halt together with the notice that came with it.
        _svc->clearHalt();
        QVERIFY(!_svc->halted());
        QCOMPARE(_svc->notice(), QString());

        auto *codex = new ScriptedSession;
        _svc->attachSession(codex, _chat);
        // The exit with code 1 follows the expired login at once; the sign-in text has to survive
        // it, not give way to the exit-code notice.
        codex->play({AgentLoginExpired{"not logged in", "codex"}, AgentExited{1}});
        QCOMPARE(_svc->loginWho(), QString("Codex"));
        QCOMPARE(_svc->notice(), CodingService::loginText("codex"));
        _svc->clearHalt();
        QCOMPARE(_svc->notice(), QString());
        // clearHalt leaves other notices alone.
        _svc->setNotice("другое");
        _svc->clearHalt();
        QCOMPARE(_svc->notice(), QString("другое"));
    }
};

// A core application is enough, as nothing here draws, and it still supplies the event loop for
// the awaited tasks. The generated moc source is included below because the Q_OBJECT class lives
// in this .cpp file.
QTEST_GUILESS_MAIN(TstCodingEvents)
#include "tst_coding_events.moc"
