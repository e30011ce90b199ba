// Sending a turn: the Claude Code command line, the gates before the agent,
// a real turn through the scripted Claude Code, a pause while the session
// is being prepared, start failures and the one start event per service.
#include "core/test_resets.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agent_setup/agent_setup_area.h"
#include "services/agent_setup/claude_login.h"
#include "services/agents/agent_registry.h"
#include "services/agents/terminal_agent_session.h"
#include "services/ai_routing/ai_routing.h"
#include "services/coding/coding_server_watch.h"
#include "services/coding/coding_service.h"
#include "support/await.h"
#include "support/free_port.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/sync_stand.h"

#include "express_stand_in.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

namespace {

QString fakeClaude()
{
    return QStringLiteral(NOLVA_TEST_BIN_DIR "/fake-claude");
}

QString scenario(const QString &name)
{
    return QStringLiteral(NOLVA_TEST_DATA_DIR "/coding/") + name + QStringLiteral(".json");
}

const QString noFolder = QStringLiteral("Сначала выберите папку проекта во вкладке «Файлы» (кнопка «Синхронизация»)");

} // namespace

class TestCodingSend : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncStand> _stand;
    QString _folder;

    CodingService *service() { return CodingService::of(_stand->project); }

    QList<RecordedRequest> startEvents() const
    {
        QList<RecordedRequest> out;
        for (const RecordedRequest &r :
             _stand->service.requestsTo("POST", QStringLiteral("/api/projects/p1/app-events")))
            if (r.json().toObject().value(QLatin1String("action")).toString() == QLatin1String("app.coding.start"))
                out << r;
        return out;
    }

    // The last message of a role in the current chat.
    static QString last(CodingService *svc, const QString &role)
    {
        if (!svc->current())
            return {};
        const auto &messages = svc->current()->messages;
        for (auto it = messages.crbegin(); it != messages.crend(); ++it)
            if (it->role == role)
                return it->text;
        return {};
    }

private Q_SLOTS:
    void init()
    {
        _stand = std::make_unique<SyncStand>();
        _folder = _stand->path(QStringLiteral("p"));
        QDir().mkpath(_folder);
        _stand->bindFolder(_folder);
        awaitTask(_stand->settings->settings()->setAgentPath(fakeClaude()));
        qputenv("FAKE_CLAUDE_SCENARIO", scenario(QStringLiteral("claude_turns")).toUtf8());
    }

    void cleanup()
    {
        awaitTask(CodingService::stopAll());
        TestResets::resetAll();
        _stand.reset();
        qunsetenv("FAKE_CLAUDE_SCENARIO");
    }

    void commandLine_data()
    {
        QTest::addColumn<QString>("sessionId");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("effort");
        QTest::addColumn<QStringList>("tail");

        QTest::newRow("first session") << QString() << QString() << QString() << QStringList{};
        QTest::newRow("resumed") << QStringLiteral("abc-1") << QStringLiteral("opus") << QStringLiteral("high")
                                 << QStringList{"--model", "opus", "--effort", "high", "--resume", "abc-1"};
        QTest::newRow("codex id is not resumed")
            << QStringLiteral("codex:th-9") << QString() << QString() << QStringList{};
        QTest::newRow("kimi id is not resumed")
            << QStringLiteral("kimi:k-2") << QString() << QString() << QStringList{};
        // A value from a chat file or the settings stays one argument.
        QTest::newRow("values cannot add options")
            << QStringLiteral("x --dangerously-skip-permissions") << QStringLiteral("opus \"--verbose") << QString()
            << QStringList{"--model", "opus \"--verbose", "--resume", "x --dangerously-skip-permissions"};
    }

    void commandLine()
    {
        QFETCH(QString, sessionId);
        QFETCH(QString, model);
        QFETCH(QString, effort);
        QFETCH(QStringList, tail);
        // A program path with spaces.
        QTemporaryDir tools;
        const QString dir = tools.filePath(QStringLiteral("my tools"));
        QDir().mkpath(dir);
        const QString program = dir + QStringLiteral("/claude");
        QVERIFY(QFile::link(fakeClaude(), program));
        awaitTask(_stand->settings->settings()->setAgentPath(program));

        CodingChat chat;
        chat.sessionId = sessionId;
        const QStringList argv = TerminalAgentSession::splitCommand(
            CodingService::claudeCommand(chat, _folder, AgentTune(QStringLiteral("claude"), model, effort)));
        const QStringList fixed{"-p",
                                "--input-format",
                                "stream-json",
                                "--output-format",
                                "stream-json",
                                "--verbose",
                                "--include-partial-messages",
                                "--permission-mode",
                                "acceptEdits",
                                "--permission-prompt-tool",
                                "stdio"};
        QCOMPARE(argv.mid(0, 1 + fixed.size()), QStringList{program} + fixed);
        QCOMPARE(argv.mid(1 + fixed.size(), tail.size()), tail);
        QCOMPARE(argv.mid(1 + fixed.size() + tail.size()), QStringList{"--strict-mcp-config"});
    }

    void programFallsBackToClaude_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("empty") << QString();
        QTest::newRow("blank") << QStringLiteral("   ");
        QTest::newRow("missing file") << QStringLiteral("/nonexistent/bin/claude-code");
    }

    void programFallsBackToClaude()
    {
        QFETCH(QString, path);
        awaitTask(_stand->settings->settings()->setAgentPath(path));
        const QStringList argv
            = TerminalAgentSession::splitCommand(CodingService::claudeCommand(CodingChat{}, _folder, AgentTune()));
        // The program the setup window finds, else the bare name.
        const QString found = AgentRunner::instance()->binaryPath();
        QCOMPARE(argv.first(), found.isEmpty() ? QStringLiteral("claude") : found);
    }

    // A real turn through the scripted Claude Code at a path with spaces; the
    // start event goes once for the service, not once per turn.
    void turnThroughScriptedClaude()
    {
        QTemporaryDir tools;
        const QString dir = tools.filePath(QStringLiteral("agent bin"));
        QDir().mkpath(dir);
        QVERIFY(QFile::link(fakeClaude(), dir + QStringLiteral("/claude")));
        awaitTask(_stand->settings->settings()->setAgentPath(dir + QStringLiteral("/claude")));

        CodingService *svc = service();
        awaitTask(svc->load());
        awaitTask(svc->send(QStringLiteral("Сделай вход по почте")));
        QVERIFY(svc->notice().isEmpty());
        QVERIFY(spinUntil([&] { return !svc->busy() && !last(svc, QStringLiteral("assistant")).isEmpty(); }, 15000));
        QCOMPARE(last(svc, QStringLiteral("assistant")), QStringLiteral("echo: Сделай вход по почте"));
        QCOMPARE(svc->current()->title, QStringLiteral("Сделай вход по почте"));
        QCOMPARE(svc->current()->sessionId, QStringLiteral("sess-7"));
        QVERIFY(QFile::exists(_folder + QStringLiteral("/.claude/skills/mockup-to-ui/SKILL.md")));
        QCOMPARE(AgentRegistry::instance()->runs().size(), 1);
        QCOMPARE(AgentRegistry::instance()->runs().first()->work, QStringLiteral("coding"));

        awaitTask(svc->send(QStringLiteral("Ещё")));
        QVERIFY(spinUntil(
            [&] { return !svc->busy() && last(svc, QStringLiteral("assistant")) == QStringLiteral("echo: Ещё"); },
            15000));
        QVERIFY(spinUntil([&] { return startEvents().size() >= 1; }));
        QCOMPARE(startEvents().size(), 1);
        awaitTask(svc->stop());
        QVERIFY(AgentRegistry::instance()->runs().isEmpty());
    }

    // Claude Code that is not signed in halts the chat with the sign-in text;
    // its English note is no answer in the chat.
    void claudeNotSignedIn()
    {
        qputenv("FAKE_CLAUDE_SCENARIO", NOLVA_TEST_DATA_DIR "/agents/claude/not_signed_in.json");
        CodingService *svc = service();
        awaitTask(svc->load());
        awaitTask(svc->send(QStringLiteral("Сделай вход по почте")));
        QVERIFY(spinUntil([&] { return !svc->busy() && !svc->session(); }, 15000));
        QCOMPARE(svc->notice(), CodingService::loginText(QStringLiteral("claude")));
        QVERIFY(svc->halted());
        QCOMPARE(svc->loginWho(), QStringLiteral("Claude Code"));
        QCOMPARE(last(svc, QStringLiteral("assistant")), QString());
        for (const CodingMsg &m : svc->current()->messages)
            QVERIFY2(!m.text.contains(QStringLiteral("Not logged in")), qPrintable(m.role));
    }

    // A Claude Code that never signed in on this computer is told so, as the
    // sign-in card says, not that its sign-in expired.
    void claudeNeverSignedIn()
    {
        QTemporaryDir config;
        qputenv("CLAUDE_CONFIG_DIR", config.path().toUtf8());
        AgentSetupArea::install();
        qputenv("FAKE_CLAUDE_SCENARIO", NOLVA_TEST_DATA_DIR "/agents/claude/not_signed_in.json");
        CodingService *svc = service();
        awaitTask(svc->load());
        awaitTask(svc->send(QStringLiteral("Сделай вход по почте")));
        QVERIFY(spinUntil([&] { return !svc->busy() && !svc->session(); }, 15000));
        qunsetenv("CLAUDE_CONFIG_DIR");
        QCOMPARE(svc->notice(), CodingService::loginText(QStringLiteral("claude"), true));
        QCOMPARE(AiRouting::loginAgentIn(svc->notice()), QStringLiteral("claude"));
        QVERIFY(ClaudeLogin::of(QStringLiteral("claude"))->firstRun());
        QCOMPARE(ClaudeLogin::of(QStringLiteral("claude"))->title(),
                 QStringLiteral("Claude Code ещё не вошёл в аккаунт"));
    }

    // The built-in agent over a model server where nothing listens (LM Studio
    // not started): the turn ends with a word that the server does not answer.
    void modelServerNotListening()
    {
        AppSettings *settings = _stand->settings->settings();
        awaitTask(settings->setCodingEngine(QStringLiteral("remote")));
        awaitTask(settings->setMockupApiBase(QStringLiteral("http://localhost:%1/v1").arg(freePort())));
        awaitTask(settings->setMockupApiModel(QStringLiteral("qwen")));
        CodingService *svc = service();
        awaitTask(svc->load());
        awaitTask(svc->send(QStringLiteral("Сделай вход по почте")));
        QVERIFY2(spinUntil([&] { return !svc->busy(); }, 20000), qPrintable(svc->notice()));
        QVERIFY2(last(svc, QStringLiteral("assistant")).startsWith(QStringLiteral("Удалённая модель не ответила")),
                 qPrintable(last(svc, QStringLiteral("assistant"))));
    }

    // Claude Code against the user's own model server where nothing
    // listens retries for minutes: the chat says at once that the server
    // does not answer and what to do, and a turn that gets no answer for
    // the watch's wait is interrupted with that word, or stopped when the
    // agent does not end it on the interrupt.
    void ownServerNotAnswering_data()
    {
        QTest::addColumn<QString>("scenarioName");
        QTest::addColumn<bool>("endsOnInterrupt");
        QTest::newRow("ends on the interrupt") << "server_not_answering" << true;
        QTest::newRow("deaf to the interrupt") << "server_not_answering_deaf" << false;
    }
    void ownServerNotAnswering()
    {
        QFETCH(QString, scenarioName);
        QFETCH(bool, endsOnInterrupt);
        qputenv("FAKE_CLAUDE_SCENARIO", scenario(scenarioName).toUtf8());
        const QString address = QStringLiteral("http://127.0.0.1:%1").arg(freePort());
        AppSettings *settings = _stand->settings->settings();
        awaitTask(settings->setCodingEngine(QStringLiteral("claude-server")));
        awaitTask(settings->setAgentServerUrl(address + QStringLiteral("/")));
        ManualClock clock;
        CodingService *svc = service();
        awaitTask(svc->load());
        awaitTask(svc->send(QStringLiteral("Сделай вход по почте")));
        QVERIFY2(spinUntil([&] { return svc->notice().contains(QStringLiteral("не отвечает")); }),
                 qPrintable(svc->notice()));
        QVERIFY(svc->notice().startsWith(QStringLiteral("Сервер модели ") + address
                                         + QStringLiteral(" не отвечает, Claude Code повторяет запрос (попытка ")));
        QVERIFY(svc->notice().endsWith(QStringLiteral("«Свой сервер модели».")));
        QVERIFY(svc->busy());

        clock.advance(CodingServerWatch::wait - std::chrono::seconds(1));
        QVERIFY(svc->busy());
        clock.advance(std::chrono::seconds(1));
        const QString stopped = CodingServerWatch::stoppedText(address);
        QCOMPARE(svc->notice(), stopped);
        QVERIFY(stopped.startsWith(QStringLiteral("Сервер модели ") + address
                                   + QStringLiteral(" не отвечает, ход остановлен. Запустите сервер модели")));
        if (endsOnInterrupt) {
            QVERIFY(spinUntil([&] { return !svc->busy(); }));
            // The turn ended; the conversation goes on in the same process.
            QVERIFY(svc->session() && svc->session()->alive());
        } else {
            QVERIFY(svc->busy());
            clock.advance(CodingServerWatch::settle);
            QVERIFY(spinUntil([&] { return !svc->busy(); }));
            QVERIFY(!svc->session());
        }
        QCOMPARE(svc->notice(), stopped);
    }

    // A server that answers after a retry takes its notice back, and the
    // turn runs on past the watch's wait.
    void ownServerAnswersLate()
    {
        qputenv("FAKE_CLAUDE_SCENARIO", scenario(QStringLiteral("server_wakes")).toUtf8());
        AppSettings *settings = _stand->settings->settings();
        awaitTask(settings->setCodingEngine(QStringLiteral("claude-server")));
        awaitTask(settings->setAgentServerUrl(QStringLiteral("http://127.0.0.1:%1").arg(freePort())));
        ManualClock clock;
        CodingService *svc = service();
        awaitTask(svc->load());
        awaitTask(svc->send(QStringLiteral("Сделай вход по почте")));
        QVERIFY(spinUntil([&] { return svc->notice().contains(QStringLiteral("не отвечает")); }));
        // The stand-in answers on its next input.
        QVERIFY(svc->session());
        awaitTask(svc->session()->send(QStringLiteral("дальше")));
        QVERIFY(spinUntil([&] { return !svc->busy(); }));
        QCOMPARE(last(svc, QStringLiteral("assistant")), QStringLiteral("сервер ожил"));
        QCOMPARE(svc->notice(), QString());
        clock.advance(CodingServerWatch::wait + CodingServerWatch::settle);
        QCOMPARE(svc->notice(), QString());
        QVERIFY(svc->session() && svc->session()->alive());
    }

    // The skill is never written through a link that leads out of the folder.
    void skillsStayInside()
    {
        QTemporaryDir outside;
        QVERIFY(QFile::link(outside.path(), _folder + QStringLiteral("/.claude")));
        awaitTask(CodingService::ensureSkills(_folder, QStringLiteral("p1")));
        QVERIFY(QDir(outside.path()).isEmpty());
    }

    void titleOfFirstMessage_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        const QString forty(40, QLatin1Char('a'));
        QTest::newRow("40 characters") << forty << forty;
        QTest::newRow("41 characters") << forty + QStringLiteral("b") << forty + QStringLiteral("…");
    }

    void titleOfFirstMessage()
    {
        QFETCH(QString, text);
        QFETCH(QString, title);
        _stand->bindFolder(QString());
        CodingService *svc = service();
        awaitTask(svc->load());
        awaitTask(svc->newChat());
        awaitTask(svc->send(text));
        QCOMPARE(svc->current()->title, title);
        // Refused at the folder, after the message entered the chat.
        QCOMPARE(svc->notice(), noFolder);
        QCOMPARE(svc->current()->messages.size(), 1);
        QVERIFY(!svc->busy());
    }

    void gates()
    {
        auto express = std::make_shared<ExpressStandIn>();
        CodingHooks::express().install(express);
        CodingService *svc = service();
        awaitTask(svc->load());
        const ChatPtr chat = awaitTask(svc->newChat());

        express->pausedNow = true;
        awaitTask(svc->send(QStringLiteral("пауза")));
        QCOMPARE(svc->notice(), QStringLiteral("Разработка на паузе. Снимите паузу, чтобы отправить поручение."));
        QVERIFY(chat->messages.isEmpty());
        express->pausedNow = false;

        // A continuation held for the chat blocks the user's messages.
        awaitTask(_stand->settings->settings()->setAutoContinueLimits(true));
        AgentResume::instance()->useSettings(_stand->settings->settings());
        AgentContinuation c;
        c.project = QStringLiteral("p1");
        c.chat = chat->id;
        c.agent = QStringLiteral("claude");
        c.at = QDateTime::currentDateTime().addSecs(3600);
        c.created = QDateTime::currentDateTime();
        QVERIFY(AgentResume::instance()->schedule(c));
        awaitTask(svc->send(QStringLiteral("сейчас")));
        QCOMPARE(svc->notice(),
                 QStringLiteral("Для этого чата запланировано автопродолжение после лимита. Дождитесь "
                                "сброса или отмените его."));
        QVERIFY(chat->messages.isEmpty());
        AgentResume::instance()->cancel(AgentResume::instance()->forChat(QStringLiteral("p1"), {}, chat->id));

        // A turn that holds: messages to its chat are dropped silently, to
        // another chat they are refused with the chat's name.
        qputenv("FAKE_CLAUDE_SCENARIO", scenario(QStringLiteral("claude_hold")).toUtf8());
        awaitTask(svc->send(QStringLiteral("держи ход")));
        QVERIFY(svc->busy());
        svc->setNotice({});
        awaitTask(svc->send(QStringLiteral("второе")));
        QVERIFY(svc->notice().isEmpty());
        // The agent's live text may already be in the chat; the user's
        // second message must not be.
        QCOMPARE(std::count_if(chat->messages.cbegin(), chat->messages.cend(),
                               [](const CodingMsg &m) { return m.role == QLatin1String("user"); }),
                 1);
        const ChatPtr other = awaitTask(svc->newChat({}, {}, QStringLiteral("Другой")));
        awaitTask(svc->send(QStringLiteral("туда")));
        QCOMPARE(svc->notice(),
                 QStringLiteral("Агент ещё работает в чате «") + chat->title
                     + QStringLiteral("» — дождитесь конца хода или остановите его там"));
        QVERIFY(other->messages.isEmpty());
        awaitTask(svc->stop());
        QVERIFY(!svc->busy());
    }

    // The pause comes while the skills are fetched: the session is never
    // started and the turn ends as cancelled.
    void pauseDuringSlowStart()
    {
        auto express = std::make_shared<ExpressStandIn>();
        CodingHooks::express().install(express);
        _stand->service.handle("GET", QStringLiteral("/api/ui-kit/skill"), [express](const RecordedRequest &) {
            express->pausedNow = true;
            return StandInAnswer::bytes(200, "# skill\n", "text/markdown");
        });
        CodingService *svc = service();
        awaitTask(svc->load());
        awaitTask(svc->send(QStringLiteral("начни")));
        QCOMPARE(svc->notice(), QStringLiteral("Отправка отменена."));
        QVERIFY(!svc->busy());
        QVERIFY(!svc->hasLiveSession());
        QVERIFY(AgentRegistry::instance()->runs().isEmpty());
        QVERIFY(startEvents().isEmpty());
        QCOMPARE(svc->current()->messages.size(), 1);
    }

    void startFailure()
    {
        // An existing file that cannot be run.
        const QString program = _stand->path(QStringLiteral("not-a-program"));
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("text\n");
        file.close();
        awaitTask(_stand->settings->settings()->setAgentPath(program));
        CodingService *svc = service();
        awaitTask(svc->load());
        awaitTask(svc->send(QStringLiteral("запусти")));
        QVERIFY2(
            svc->notice().startsWith(QStringLiteral("Не удалось запустить агента.\n(") + program + QLatin1Char(')')),
            qPrintable(svc->notice()));
        QVERIFY(!svc->busy());
        QVERIFY(AgentRegistry::instance()->runs().isEmpty());
        QCOMPARE(svc->current()->messages.first().text, QStringLiteral("запусти"));
    }
};

QTEST_MAIN(TestCodingSend)
#include "tst_coding_send.moc"
