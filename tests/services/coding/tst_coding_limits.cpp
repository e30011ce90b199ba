// Usage limits: the limit note, the window in which a continuation is
// scheduled (reset times from the text and from a fresh usage poller), and
// the delivery of a due continuation: sent, wait and gone.
#include "core/app_settings.h"
#include "core/clock.h"
#include "core/project_paths.h"
#include "core/test_resets.h"
#include "services/agent_runs/agent_resume.h"
#include "services/coding/coding_hooks.h"
#include "services/coding/coding_service.h"
#include "services/ports/agent_setup.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/test_settings.h"

#include "coding_fixture.h"

#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

namespace {

// Plays the agent setup side of the service: it serves the usage reading a test puts in, and
// records reported logins with the callback that resumes the chat.
class UsageStandIn : public AgentSetupPort
{
public:
    // Answers only for claude and only once a test has set a reading; otherwise the result is
    // empty, as if no poller had ever read anything.
    std::optional<UsageReading> usage(const QString &agent) const override
    {
        if (agent != QLatin1String("claude") || !reading)
            return std::nullopt;
        return reading;
    }
    // Agent and key are stored as one string for a simple comparison, while the message text is
    // ignored. The parameter hides the member of the same name, hence this->; a second report
    // would overwrite the callback of the first.
    void reportChatLogin(const QString &agent, const QString &, const QString &key, std::function<void()> resume,
                         const QString & = {}) override
    {
        logins << agent + QLatin1Char(' ') + key;
        this->resume = std::move(resume);
    }
    std::optional<UsageReading> reading;
    QStringList logins;
    std::function<void()> resume;
};

// Passed with the session, so that a limit is put down to claude; the scheduled continuation is
// checked for this name.
const AgentTune claude{QStringLiteral("claude"), QString(), QString()};

} // namespace

class TestCodingLimits : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualClock> _clock;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<QTemporaryDir> _tmp;
    NoticeRecorder *_notices = nullptr;
    UsageStandIn *_usage = nullptr;
    CodingService *_svc = nullptr;
    ChatPtr _chat;
    ScriptedSession *_session = nullptr;
    // The fixed noon from which expected times are counted. It does not follow the clock when a
    // delivery moves it.
    QDateTime _now;

    // Asks AgentResume anew on each call, so it shows the current state; empty when nothing is
    // scheduled for this chat.
    ContinuationPtr held() const { return AgentResume::instance()->forChat(QStringLiteral("p1"), {}, _chat->id); }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        _now = QDateTime(QDate(2026, 12, 19), QTime(12, 0));
        _clock = std::make_unique<ManualClock>(_now);
        TestResets::resetAll();
        // The agent path points to the fake agent from the test binaries, so a delivery that
        // starts a session runs that and no real one.
        _settings = std::make_unique<TempSettings>(QVariantMap{{"token", "t"},
                                                               {"auto_continue_limits", true},
                                                               {"server_url", "http://127.0.0.1:9"},
                                                               {"user_id", "u1"},
                                                               {"agent_path", NOLVA_TEST_BIN_DIR "/fake-claude"}});
        _tmp = std::make_unique<QTemporaryDir>();
        ProjectPaths::setSupportForTests(_tmp->path() + "/support");
        bindFolder(*_tmp, "p1");
        // Continuations are opt-in: the setting is turned on through its setter, then AgentResume
        // is pointed at the settings.
        awaitTask(AppSettings::instance()->setAutoContinueLimits(true));
        AgentResume::instance()->useSettings(AppSettings::instance());
        // Guards the whole class: were the feature off, the rows that expect no continuation would
        // pass without testing anything.
        QVERIFY(AgentResume::instance()->enabled());
        _notices = installPort<SettingsNotices, NoticeRecorder>();
        _usage = installPort<AgentSetupPort, UsageStandIn>();
        _svc = CodingService::of(testProject());
        awaitTask(_svc->load());
        _chat = awaitTask(_svc->newChat());
        // A continuation needs a chat in which the user has written; agentOnlyChatIsNotContinued()
        // removes this message again.
        _chat->messages.append(CodingMsg::make("user", "Сделай вход"));
        // Ten minutes back, so it is older than the continuation made by schedule(), created one
        // minute back. A later user message would count as the user taking over.
        _chat->messages.last().at = _now.addSecs(-600);
        _session = new ScriptedSession;
        _svc->attachSession(_session, _chat, claude);
    }

    void cleanup()
    {
        // Sessions are stopped and awaited first, while settings and clock still exist, because
        // some tests start a real process of the fake agent.
        awaitTask(CodingService::stopAll());
        TestResets::resetAll();
        _settings.reset();
        _clock.reset();
        _notices = nullptr;
        _usage = nullptr;
        // The variable belongs to the whole process and would otherwise pass the scenario on to
        // the next test.
        qunsetenv("FAKE_CLAUDE_SCENARIO");
    }

    void limitText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // Built in local time and turned into epoch seconds, so the expected 07:05 20.12 holds in
        // any time zone.
        const QDateTime at(QDate(2026, 12, 20), QTime(7, 5));
        QTest::newRow("epoch") << QStringLiteral("Claude AI usage limit reached|%1").arg(at.toSecsSinceEpoch())
                               << QStringLiteral("Лимит Claude исчерпан, сброс в 07:05 20.12");
        // Without a number at the end, the agent's own words are kept and only trimmed.
        QTest::newRow("no epoch") << QStringLiteral("  You've hit your limit · resets 3pm  ")
                                  << QStringLiteral("You've hit your limit · resets 3pm");
        // Ten digits are read as a time; with eleven the text is left exactly as it came.
        QTest::newRow("eleven digits are no epoch")
            << QStringLiteral("usage limit reached|17672256001") << QStringLiteral("usage limit reached|17672256001");
    }

    void limitText()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(CodingService::limitText(text), shown);
    }

    void isLimitMessage_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("limit");
        QTest::newRow("usage limit reached") << QStringLiteral("Claude usage limit reached") << true;
        QTest::newRow("case") << QStringLiteral("You HIT YOUR LIMIT") << true;
        QTest::newRow("opus") << QStringLiteral("Opus limit reached, switching") << true;
        QTest::newRow("resets") << QStringLiteral("5-hour limit reached · resets 3pm") << true;
        QTest::newRow("out of extra usage") << QStringLiteral("You are out of extra usage") << true;
        // The word limit on its own does not count, so an agent that talks about loops or bounds
        // does not set off a limit note.
        QTest::newRow("limit alone") << QStringLiteral("the limit of the loop") << false;
        // The phrase with its space has 20 characters, and 380 more make 400. At that length the
        // text is taken for ordinary prose that mentions a limit, even though the phrase matches.
        QTest::newRow("400 characters") << QStringLiteral("usage limit reached ") + QString(380, 'x') << false;
    }

    void isLimitMessage()
    {
        QFETCH(QString, text);
        QFETCH(bool, limit);
        QCOMPARE(CodingService::isLimitMessage(text), limit);
    }

    // The window of a continuation: reset time from the text or from a
    // usage poller that read less than 12 minutes ago; not more than 60 s
    // past, at most 35 days ahead.
    void scheduling_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pollerAgeMin"); // -1: no reading
        QTest::addColumn<int>("percent");
        QTest::addColumn<bool>("scheduled");
        QTest::addColumn<qint64>("dueIn"); // seconds from now
        // Qt Test calls the data function before init, so _now cannot be relied on yet; the same
        // noon is built again here.
        const qint64 now = QDateTime(QDate(2026, 12, 19), QTime(12, 0)).toSecsSinceEpoch();
        auto epoch = [now](qint64 by) { return QStringLiteral("Claude AI usage limit reached|%1").arg(now + by); };
        const QString bare = QStringLiteral("You've hit your limit");
        // The continuation is due 3 seconds after the reset: 3600 + 3 = 3603.
        QTest::newRow("an hour ahead") << epoch(3600) << -1 << 0 << true << qint64(3603);
        // A reset just past is still accepted, since 30 is within the 60 seconds; -30 + 3 = -27
        // means it is already due.
        QTest::newRow("30 s past") << epoch(-30) << -1 << 0 << true << qint64(-27);
        QTest::newRow("two minutes past") << epoch(-120) << -1 << 0 << false << qint64(0);
        QTest::newRow("36 days ahead") << epoch(36 * 86400) << -1 << 0 << false << qint64(0);
        QTest::newRow("no time") << bare << -1 << 0 << false << qint64(0);
        // The text names no time, so the reset comes from the reading: 5 minutes old, its window
        // used up, with the reset an hour ahead, which again gives 3603.
        QTest::newRow("fresh poller") << bare << 5 << 100 << true << qint64(3603);
        QTest::newRow("old poller") << bare << 13 << 100 << false << qint64(0);
        // At 99 percent this window cannot be the one that stopped the agent, so its reset time is
        // not used and nothing is scheduled.
        QTest::newRow("window not used up") << bare << 5 << 99 << false << qint64(0);
    }

    void scheduling()
    {
        QFETCH(QString, text);
        QFETCH(int, pollerAgeMin);
        QFETCH(int, percent);
        QFETCH(bool, scheduled);
        QFETCH(qint64, dueIn);
        // A negative age leaves the port without a reading, so only the text can supply a time.
        if (pollerAgeMin >= 0) {
            UsageReading reading;
            reading.updated = _now.addSecs(-60 * pollerAgeMin);
            reading.windows << UsageWindow{double(percent), _now.addSecs(3600).toString(Qt::ISODate), {}};
            // A used-up window whose reset has passed does not count.
            reading.windows << UsageWindow{100, _now.addSecs(-600).toString(Qt::ISODate), {}};
            _usage->reading = reading;
        }
        _session->play({AgentText{text}});
        // The note does not depend on whether a continuation could be scheduled; only the notice
        // text below differs.
        QCOMPARE(_svc->limitNote(), CodingService::limitText(text));
        QCOMPARE(_notices->posted.size(), 1);
        const ProjectNotice notice = _notices->posted.first();
        QCOMPARE(notice.title, QStringLiteral("Агент упёрся в лимит Claude Code"));
        QCOMPARE(bool(held()), scheduled);
        if (!scheduled) {
            // With no known time the notice asks the user to say when to go on; otherwise it ends
            // with the countdown.
            QCOMPARE(notice.text, _svc->limitNote() + QStringLiteral(". Напишите ему, когда продолжать."));
            return;
        }
        QCOMPARE(_now.secsTo(held()->at), dueIn);
        QCOMPARE(held()->agent, QStringLiteral("claude"));
        QCOMPARE(notice.text, _svc->limitNote() + QStringLiteral(". ") + held()->countdown(_now));
    }

    // A chat that only the agent wrote into is not continued.
    void agentOnlyChatIsNotContinued()
    {
        // Drops the user message from init. The text below carries a valid reset ten minutes
        // ahead, so the missing user message is the only reason why nothing is scheduled.
        _chat->messages.clear();
        _session->play({AgentText{QStringLiteral("usage limit reached|%1").arg(_now.addSecs(600).toSecsSinceEpoch())}});
        QVERIFY(!_svc->limitNote().isEmpty());
        QVERIFY(!held());
    }

    // Sits among the slots, but Qt Test runs only those that return void and take no arguments, so
    // this stays a helper. It returns the object AgentResume now holds, not the local copy.
    ContinuationPtr schedule()
    {
        AgentContinuation c;
        c.project = QStringLiteral("p1");
        c.chat = _chat->id;
        c.agent = QStringLiteral("claude");
        // Due in a minute, but the tests pass the object straight to deliverLimit and do not wait
        // for that moment.
        c.at = _now.addSecs(60);
        c.created = _now.addSecs(-60);
        AgentResume::instance()->schedule(c);
        return held();
    }

    void deliverSent()
    {
        // Set before the delivery, because a process started by it inherits the environment of
        // this one.
        qputenv("FAKE_CLAUDE_SCENARIO", NOLVA_TEST_DATA_DIR "/coding/claude_turns.json");
        // Ends the scripted session, so the delivery finds none running and has to get an agent
        // going by itself.
        awaitTask(_svc->stop());
        const ContinuationPtr c = schedule();
        QVERIFY(c);
        QCOMPARE(awaitTicking(CodingService::deliverLimit(c), *_clock), ResumeDelivery::sent);
        // The agent may already have answered: find the message sent to it.
        const auto found = std::find_if(_chat->messages.crbegin(), _chat->messages.crend(),
                                        [](const CodingMsg &m) { return m.role == QLatin1String("user"); });
        QVERIFY(found != _chat->messages.crend());
        const CodingMsg &sent = *found;
        // The label lets the chat tell this message from one the user typed.
        QCOMPARE(sent.label, QStringLiteral("Автопродолжение после лимита"));
        QCOMPARE(sent.text, c->message());
        QCOMPARE(_notices->posted.last().title, QStringLiteral("Агенту отправлено «Продолжай»"));
        QCOMPARE(_notices->posted.last().text, _chat->title);
    }

    // Obstacles that can pass, such as a pause, open questions or an expired login, give wait.
    // Changes that leave the continuation without purpose give gone. The result is kept as int, so
    // the enum needs no metatype.
    void deliverWaitsAndGoes_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("answer");
        QTest::newRow("paused") << "paused" << int(ResumeDelivery::wait);
        QTest::newRow("questions pending") << "questions" << int(ResumeDelivery::wait);
        QTest::newRow("login expired") << "login" << int(ResumeDelivery::wait);
        QTest::newRow("user took over") << "user" << int(ResumeDelivery::gone);
        QTest::newRow("engine switched") << "codex" << int(ResumeDelivery::gone);
        QTest::newRow("chat deleted") << "deleted" << int(ResumeDelivery::gone);
        QTest::newRow("switched off") << "off" << int(ResumeDelivery::gone);
    }

    void deliverWaitsAndGoes()
    {
        QFETCH(QString, situation);
        QFETCH(int, answer);
        const ContinuationPtr c = schedule();
        QVERIFY(c);
        // Taken before the situation is set up, so the last check also covers messages the setup
        // itself might add.
        const int before = int(_chat->messages.size());
        if (situation == "paused") {
            awaitTask(AppSettings::instance()->setDevelopmentPaused("p1", true));
        } else if (situation == "questions") {
            AgentPermissionRequest r;
            r.requestId = "q";
            r.toolName = "AskUserQuestion";
            r.input = QJsonObject{{"questions",
                                   QJsonArray{QJsonObject{{"question", "Какой цвет?"},
                                                          {"options", QJsonArray{QJsonObject{{"label", "Синий"}}}}}}}};
            _session->play({r});
            QVERIFY(_svc->pendingQuestions());
        } else if (situation == "login") {
            _session->play({AgentLoginExpired{"Invalid API key · Please run /login", "claude"}});
        } else if (situation == "user") {
            CodingMsg m = CodingMsg::make("user", "Сам продолжу");
            // Now is later than the creation time a minute ago, and this is what marks the user as
            // having taken over; the message from init is older and does not.
            m.at = _now;
            _chat->messages.append(m);
        } else if (situation == "codex") {
            // The continuation was made for claude, so after the switch its agent no longer
            // matches the engine.
            awaitTask(AppSettings::instance()->setCodingEngine("codex"));
        } else if (situation == "deleted") {
            // The test keeps its own pointer to the continuation, so it can still be delivered
            // after the chat is gone.
            awaitTask(_svc->deleteChat(_chat));
        } else if (situation == "off") {
            awaitTask(AppSettings::instance()->setAutoContinueLimits(false));
            // AgentResume has to be given the settings again to take up the switch.
            AgentResume::instance()->useSettings(AppSettings::instance());
            // The continuation object is no longer the current one.
        }
        QCOMPARE(int(awaitTicking(CodingService::deliverLimit(c), *_clock)), answer);
        if (situation == "questions" || situation == "login")
            QCOMPARE(c->status,
                     QStringLiteral("Продолжение ждёт, пока освободится чат и будут решены вопросы агента."));
        // Wait and gone must not write into the chat. Two situations are left out: the user one
        // adds a message itself, and a deleted chat has no list worth comparing.
        if (situation != "deleted" && situation != "user")
            QCOMPARE(int(_chat->messages.size()), before);
    }

    // A halted login is reported with its key; after the new sign-in the
    // chat gets the restore message.
    void loginResume()
    {
        // The restored chat goes on with an agent, which is the fake one playing this scenario.
        qputenv("FAKE_CLAUDE_SCENARIO", NOLVA_TEST_DATA_DIR "/coding/claude_turns.json");
        _session->play({AgentLoginExpired{"Invalid API key · Please run /login", "claude"}});
        QVERIFY(_svc->halted());
        QCOMPARE(_usage->logins, QStringList{"claude coding:p1#"});
        QVERIFY(_usage->resume);
        // Calling the stored callback plays a finished sign-in: it lifts the halt and sends the
        // restore message, with no terminal or login page involved.
        _usage->resume();
        QVERIFY(spinUntil([&] { return _chat->messages.last().role == QLatin1String("user"); }));
        QCOMPARE(_chat->messages.last().text,
                 QStringLiteral("Вход в Claude Code восстановлен — продолжай с того места, где остановился."));
        QVERIFY(!_svc->halted());
    }
};

// Unlike the guiless variant, QTEST_MAIN picks the application class by the Qt modules the test is
// built with. The moc source is included after it, since the Q_OBJECT class is declared in this
// .cpp file.
QTEST_MAIN(TestCodingLimits)
#include "tst_coding_limits.moc"
