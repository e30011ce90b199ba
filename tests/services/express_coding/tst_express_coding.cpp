// test-kind: end-to-end
// The express build and the coding chats connected: a wake of the build
// reaches the build chat of the real coding service and its agent (the
// scripted Claude Code), and the end of that turn reaches the build, which
// then gives the next tick itself; a lane's usage-limit continuation is
// vetted by the build, its worktree prepared, and sent into the lane's
// build chat once the reset time passed on the clock.
#include "core/app_settings.h"
#include "core/clock.h"
#include "core/test_resets.h"
#include "services/agent_runs/agent_resume.h"
#include "services/coding/coding_hooks.h"
#include "services/coding/coding_service.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_delivery.h"
#include "services/express_build/express_lanes.h"
#include "services/express_coding/express_coding_area.h"
#include "services/express_coding/express_coding_bridge.h"
#include "services/express_common/express_paths.h"
#include "support/await.h"
#include "support/express_build_probe.h"
#include "support/express_stand_in.h"
#include "support/git_fixture.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/sync_stand.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString fakeClaude()
{
    return QStringLiteral(NOLVA_TEST_BIN_DIR "/fake-claude");
}

QStringList userTexts(const ChatPtr &chat)
{
    QStringList out;
    if (chat)
        for (const CodingMsg &m : chat->messages)
            if (m.role == QLatin1String("user"))
                out << m.text;
    return out;
}

QString lastAssistant(const ChatPtr &chat)
{
    if (!chat)
        return {};
    for (auto it = chat->messages.crbegin(); it != chat->messages.crend(); ++it)
        if (it->role == QLatin1String("assistant"))
            return it->text;
    return {};
}

} // namespace

class TestExpressCoding : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncStand> _stand;
    std::unique_ptr<QTemporaryDir> _tools;
    QString _folder;
    ExpressBuild *_build = nullptr;

    CodingService *service() { return CodingService::of(_stand->project); }

    // The build chat of version 3 in the main service.
    ChatPtr buildChat()
    {
        for (const ChatPtr &chat : service()->chats())
            if (chat->isExpress() && chat->title == _build->chatTitle())
                return chat;
        return {};
    }

private Q_SLOTS:
    void init()
    {
        _stand = std::make_unique<SyncStand>();
        _folder = _stand->path(QStringLiteral("p"));
        QDir().mkpath(_folder);
        _stand->bindFolder(_folder);
        _tools = std::make_unique<QTemporaryDir>();
        const QString program = _tools->filePath(QStringLiteral("claude"));
        QVERIFY(QFile::link(fakeClaude(), program));
        awaitTask(_stand->settings->settings()->setAgentPath(program));
        qputenv("FAKE_CLAUDE_SCENARIO", QByteArray(NOLVA_TEST_DATA_DIR "/coding/claude_turns.json"));

        ExpressCodingArea::install();
        _build = ExpressBuild::of(_stand->project);
        ExpressBuildProbe::number(*_build) = 3;
        ExpressDelivery(_folder, 3)
            .update({{"phase", "building"},
                     {"revision", "rev-1"},
                     {"attempt_id", "att-1"},
                     {"device_id", AppSettings::instance()->deviceId()},
                     {"seq", 0},
                     {"agent_tune", QJsonObject{{"agent", "claude"}, {"model", ""}, {"effort", ""}}}});
        QVERIFY(_build->confirmed());
        // Nothing changed in the folder since the last tick.
        ExpressBuildProbe::lastHead(*_build) = awaitTask(_build->workspaceHead());
        ExpressBuildProbe::lastStatusText(*_build) = _build->readStatusText();
        ExpressBuildProbe::running(*_build) = true;
    }

    void cleanup()
    {
        if (_build)
            ExpressBuildProbe::running(*_build) = false;
        awaitTask(CodingService::stopAll());
        TestResets::resetAll();
        _build = nullptr;
        _stand.reset();
        _tools.reset();
        qunsetenv("FAKE_CLAUDE_SCENARIO");
    }

    void wakeReachesTheBuildChat()
    {
        // The build's agent is the project's main coding service; a lane has its own.
        ExpressAgent *agent = _build->coding();
        QVERIFY(agent);
        QCOMPARE(agent, CodingExpressAgent::of(service()));
        QVERIFY(_build->laneCoding(QStringLiteral("lane-1")));
        QVERIFY(_build->laneCoding(QStringLiteral("lane-1")) != agent);
        QVERIFY(!_build->usesHelperTicks());

        awaitTask(_build->wake(QStringLiteral("вручную")));
        QVERIFY2(service()->notice().isEmpty(), qPrintable(service()->notice()));
        const ChatPtr chat = buildChat();
        QVERIFY(chat);
        QCOMPARE(service()->current(), chat);
        const QStringList sent = userTexts(chat);
        QCOMPARE(sent.size(), 1);
        for (const CodingMsg &m : chat->messages)
            if (m.role == QLatin1String("user"))
                QCOMPARE(m.label, _build->chatTitle() + QStringLiteral(": продолжить"));
        // The agent got the tick message and answered it in that chat.
        QVERIFY(spinUntil([&] { return !agent->busy() && !lastAssistant(chat).isEmpty(); }, 15000));
        QCOMPARE(lastAssistant(chat), QStringLiteral("echo: ") + sent.first());
        QCOMPARE(agent->sessionChat(), std::optional<ExpressAgent::Chat>({chat->id, chat->title, chat->kind}));
        QVERIFY(agent->hasLiveSession());
        QCOMPARE(CodingHooks::express()->version(_stand->project.id), 3);
    }

    void turnEndReachesTheBuild()
    {
        // Helper ticks: the build gives every tick of the Claude Code agent itself.
        awaitTask(AppSettings::instance()->setAutoContinueLimits(true));
        QVERIFY(_build->usesHelperTicks());
        QVERIFY(CodingHooks::express()->usesHelperTicks(_stand->project.id));

        awaitTask(_build->wake(QStringLiteral("вручную")));
        const ChatPtr chat = buildChat();
        QVERIFY(chat);
        // No tick timer runs: only the turn's end, passed to the build, makes
        // it check again and send the next tick to the same chat.
        QVERIFY(!ExpressBuildProbe::tickTimer(*_build) || !ExpressBuildProbe::tickTimer(*_build)->isActive());
        QVERIFY(spinUntil([&] { return userTexts(chat).size() >= 2; }, 20000));
        QVERIFY(ExpressBuildProbe::wakeCount(*_build) >= 1);
        QVERIFY(buildChat() == chat);
    }

    void clearingTheLimitReachesTheChats()
    {
        // The agent's turn ends on a usage limit of its subscription.
        QTemporaryDir scenario;
        const QString file = scenario.filePath(QStringLiteral("limit.json"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        const qint64 reset = QDateTime::currentSecsSinceEpoch() + 3600;
        out.write(QStringLiteral(R"([
  {"emit": {"type":"system","subtype":"init","session_id":"sess-8","model":"claude-test"}},
  {"expect": "user"},
  {"emit": {"type":"assistant","message":{"content":[{"type":"text","text":"Claude AI usage limit reached|%1"}]}}},
  {"emit": {"type":"result","subtype":"success"}},
  {"drainStdin": true}
])")
                      .arg(reset)
                      .toUtf8());
        out.close();
        qputenv("FAKE_CLAUDE_SCENARIO", QFile::encodeName(file));
        ExpressAgent *agent = _build->coding();
        awaitTask(_build->wake(QStringLiteral("вручную")));
        QVERIFY(spinUntil([&] { return !agent->busy() && !agent->limitNote().isEmpty(); }, 15000));
        QCOMPARE(service()->limitNote(), agent->limitNote());
        QVERIFY(agent->retryAfter());

        agent->clearLimit();
        QCOMPARE(service()->limitNote(), QString());
        QCOMPARE(agent->limitNote(), QString());
        QVERIFY(!agent->retryAfter());
    }

    void laneContinuationAfterTheLimit()
    {
        ManualClock clock(QDateTime(QDate(2026, 12, 19), QTime(12, 0), Qt::UTC));
        const QDateTime now = clock.now();
        git_fixture::must(_folder, {"init", "-q", "-b", "local"});
        git_fixture::commitFile(_folder, "README.md", "магазин\n", "Начало");
        QFile plan(ExpressPaths::path(_folder, QStringLiteral("PLAN.md")));
        QVERIFY(QDir().mkpath(QFileInfo(plan).absolutePath()));
        QVERIFY(plan.open(QIODevice::WriteOnly));
        plan.write("## Версия 3\n\n### Дорожка ui — Экраны\n\n1. [ ] Каталог\n   - проверка: `true`\n");
        plan.close();
        _build->setMode(2, QStringLiteral("Дорожка {{lane}}"));
        _build->lanes()->load();
        _build->lanes()->agent(QStringLiteral("ui"), QStringLiteral("Экраны"))->item = QStringLiteral("1");
        const QString device = AppSettings::instance()->deviceId();
        _stand->service.answer("GET", ExpressStandIn::statePath(_stand->project.id), 200,
                               QJsonObject{{"version",
                                            QJsonObject{{"number", 3},
                                                        {"state", "building"},
                                                        {"revision", "rev-1"},
                                                        {"attempt_id", "att-1"},
                                                        {"device_id", device}}}});

        // The lane's build chat, where its agent hit the limit.
        QVERIFY(service());
        CodingService *lane = CodingService::forLane(_stand->project, QStringLiteral("ui"));
        awaitTask(lane->load());
        const ChatPtr chat
            = awaitTask(lane->newChat({}, QStringLiteral("express"), QStringLiteral("Сборка v3 · Экраны")));
        awaitTask(AppSettings::instance()->setAutoContinueLimits(true));
        AgentResume *resume = AgentResume::instance();
        resume->useSettings(AppSettings::instance());
        resume->setDeliver([](ContinuationPtr c) { return CodingService::deliverLimit(std::move(c)); });
        AgentContinuation continuation;
        continuation.project = _stand->project.id;
        continuation.chat = chat->id;
        continuation.lane = QStringLiteral("ui");
        continuation.agent = QStringLiteral("claude");
        continuation.at = now.addSecs(60);
        continuation.created = now.addSecs(-60);
        continuation.checkpoint = _build->limitCheckpoint(QStringLiteral("ui"));
        QCOMPARE(continuation.checkpoint.value("task").toString(), QStringLiteral("1"));
        QVERIFY(resume->schedule(continuation));
        QVERIFY(_build->waitingForLimit(QStringLiteral("ui")));

        // Before the reset nothing goes out; after it, the message reaches the lane's chat.
        clock.advance(std::chrono::seconds(30));
        QVERIFY(userTexts(chat).isEmpty());
        // Past the reset the clock stands still: the vetting's git commands run on real time.
        clock.advance(std::chrono::seconds(31));
        const bool delivered = spinUntil([&] { return userTexts(chat).contains(continuation.message()); }, 90000);
        QVERIFY2(delivered, qPrintable(lane->notice()));
        QVERIFY(spinUntil([&] { return resume->forProject(_stand->project.id).isEmpty(); }, 30000));
        // The lane was prepared first: its worktree on its own branch.
        const QString worktree = ExpressLanes::lanesRoot(_folder) + QStringLiteral("/ui");
        QCOMPARE(git_fixture::must(worktree, {"rev-parse", "--abbrev-ref", "HEAD"}), QStringLiteral("local-ui"));
        QCOMPARE(lane->laneFolder(), worktree);
        QVERIFY(!_build->messages().continuing());
    }
};

QTEST_GUILESS_MAIN(TestExpressCoding)
#include "tst_express_coding.moc"
