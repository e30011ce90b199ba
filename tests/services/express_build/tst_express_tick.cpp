// test-kind: end-to-end
// The tick check of a running build over a real git folder, the scripted
// agent and the manual clock: changes of status.json and of the head go to
// the report queue once, foreign statuses never; blocked notices once per
// key; idle, dead and stalled agents woken, the third reason stops the
// build; a full context rotates the chat; a done status ends the loop; an
// unwritable queue keeps the change for the next tick; the tick messages;
// the plan request; checkpoints and the wait of a queued change.
#include "core/app_settings.h"
#include "core/clock.h"
#include "core/shell_env.h"
#include "core/test_resets.h"
#include "services/agent_runs/agent_resume.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_delivery.h"
#include "services/express_build/express_lanes.h"
#include "services/express_common/express_paths.h"
#include "services/ports/settings_notices.h"
#include "services/project_events/project_hooks.h"
#include "support/await.h"
#include "support/express_agent_stand_in.h"
#include "support/express_build_probe.h"
#include "support/express_stand_in.h"
#include "support/git_fixture.h"
#include "support/install_port.h"
#include "support/manual_clock.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

using ExpressStandIn::shop;
using ExpressStandIn::writeFile;

// Compact JSON with QJsonObject's sorted keys, so the same object gives the same bytes each time.
// Tests rely on this when they write a status again and expect its text not to count as a change.
QByteArray json(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Stands in for the notices port and records what the build posts. The tab and refresh calls do
// nothing and the unread counts are 0, so a test that needs one of them has to extend this class.
class RecordedNotices : public SettingsNotices
{
public:
    // Kept in order of posting, so first() and last() tell an earlier notice from a later one. It
    // starts empty in each test, because init() installs a new object.
    QList<ProjectNotice> posted;
    void post(const ProjectNotice &notice) override { posted.append(notice); }
    void setTab(const QString &, const QString &, const QString &) override {}
    void refreshServerNotices() override {}
    int unreadOnTab(const QString &, const QString &) const override { return 0; }
    int unreadOnSection(const QString &, const QString &) const override { return 0; }
};

// One closed item and two open ones in a chain: 2 waits for 1, 3 waits for 2, so item 2 is the
// next that can start. Tests edit this text by exact byte patterns such as "[ ]" and "1. [x]";
// changing the markers or their spacing would make those replacements miss silently.
const QByteArray kPlan = "# План\n\n## Версия 3\n\n"
                         "1. [x] Каталог\n   - проверка: `npm test`\n"
                         "2. [ ] **Корзина**\n   - проверка: `npm run cart`\n   - после: 1\n"
                         "3. [ ] Оплата\n   - проверка: `npm run pay`\n   - после: 2\n";

} // namespace

// Each test starts from what init() builds: project p1 in a fresh repository with one commit, and
// version 3 marked as running. A test writes status.json, sets the scripted agent's fields, moves
// the manual clock and calls tick(), then looks at the queue, the notices, the messages sent and
// the build itself. Internal state with no public setter goes through ExpressBuildProbe.
class TestExpressTick : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // These helpers live for one test. init() creates them in the order declared here and
    // cleanup() drops them in reverse, so a new helper needs its place in both lists.
    std::unique_ptr<ManualClock> _clock;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<git_fixture::IsolatedGit> _git;
    std::unique_ptr<ScriptedExpressAgent> _agent;
    // Not owned here: installPort() hands it out and cleanup() clears it right after the port is
    // removed.
    RecordedNotices *_notices = nullptr;
    // Taken from ExpressBuild::of() in init() and not deleted by this class. The pointer must not
    // be kept past cleanup().
    ExpressBuild *_build = nullptr;

    // The lanes' worktrees go to a sibling folder, "shop.lanes", and not inside this one, so
    // init() has to clear both.
    QString folder() const { return _dir.path() + QStringLiteral("/shop"); }
    QString statusFile() const { return ExpressPaths::path(folder(), QStringLiteral("status.json")); }
    // A new object per call, so nothing can be kept in it between calls. A test changes the
    // build's state with delivery().update() and reads the queue with delivery().pending(), and 3
    // must match the number set on the build in init().
    ExpressDelivery delivery() const { return ExpressDelivery(folder(), 3); }

    void writeStatus(const QJsonObject &status) { writeFile(statusFile(), json(status)); }
    // Returns when the check has finished, so its results can be compared at once. It does not
    // move the manual clock, and a delivery the check started may still be under way afterwards.
    void tick() { awaitTask(_build->check()); }
    QString head() const { return git_fixture::must(folder(), {"rev-parse", "HEAD"}); }

private Q_SLOTS:
    // Sends QStandardPaths to the test locations for the whole process, so it has to run before
    // the first init() touches settings.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        // Clears what an earlier test may have left in shared objects, before this test puts in
        // its own clock, settings and agent.
        TestResets::resetAll();
        // The login shell's search path is found on the real clock, once per test.
        awaitTask(ShellEnv::path());
        // A fixed time in UTC lets tests compare whole timestamps. From here on, time in the build
        // moves by advance() or awaitTicking(), not by waiting.
        _clock = std::make_unique<ManualClock>(QDateTime(QDate(2026, 12, 19), QTime(12, 0), Qt::UTC));
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // A default success for POST requests under a project. Tests that need a refusal set an
        // answer for a narrower path later, after init().
        _service->answer("POST", QStringLiteral("/api/projects/*"), 200, QJsonObject{});
        _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()},
                                                               {"token", "tok"},
                                                               {"user_email", "anna@example.com"},
                                                               {"user_id", "u1"},
                                                               {"user_name", "Анна"}});
        // Must exist before the first git command below, so that those commands run in the
        // isolated setup.
        _git = std::make_unique<git_fixture::IsolatedGit>();
        // The temporary directory lives as long as the test object, not one test. Without these
        // removals a test would find the repository, the queue and the worktrees of the one before
        // it.
        QDir(folder()).removeRecursively();
        QDir(_dir.path() + QStringLiteral("/shop.lanes")).removeRecursively();
        QVERIFY(QDir().mkpath(folder()));
        git_fixture::must(folder(), {"init", "-q", "-b", "main"});
        // A repository without a commit has no HEAD to resolve, so head() and the build's own "git
        // rev-parse HEAD" need this first commit.
        git_fixture::commitFile(folder(), "README.md", "магазин\n", "Начало");
        // Ties project p1 to the folder before the build is asked for and looks for its files
        // there.
        awaitTask(AppSettings::instance()->setSyncDir(QStringLiteral("p1"), folder()));
        _build = ExpressBuild::of(shop());
        ExpressBuildProbe::number(*_build) = 3;
        // The state a started build would have. From seq 0 the first queued report gets number 1,
        // the attempt and revision are stamped on each queued status, and the agent "codex" makes
        // the tick messages full texts instead of a /loop command.
        delivery().update({{"phase", "building"},
                           {"revision", "rev-1"},
                           {"attempt_id", "att-1"},
                           {"device_id", AppSettings::instance()->deviceId()},
                           {"seq", 0},
                           {"agent_tune", QJsonObject{{"agent", "codex"}, {"model", ""}, {"effort", ""}}}});
        // Set directly instead of through a launch, so no tick timer comes with it. Tests check
        // when they call tick(), and those that look at the timer's removal put one in themselves.
        ExpressBuildProbe::running(*_build) = true;
        _agent = std::make_unique<ScriptedExpressAgent>(folder());
        _agent->installAsMain();
        // Closes the circle from agent to build: when a scripted turn ends, the build is told and
        // checks the folder itself. The done test depends on this, as it makes no further tick()
        // after the agent's turn. With _build as context the connection ends with either object.
        connect(_agent.get(), &ScriptedExpressAgent::turnEnded, _build,
                [this](const QString &chat) { _build->codexTurnDone(chat); });
        _notices = installPort<SettingsNotices, RecordedNotices>();
    }

    void cleanup()
    {
        // The port goes first and the shared objects are reset while the agent, settings, service
        // and clock still exist. Dropping those earlier would leave the reset working with objects
        // that are gone.
        Ports::remove<SettingsNotices>();
        _notices = nullptr;
        TestResets::resetAll();
        _agent.reset();
        _git.reset();
        _settings.reset();
        _service.reset();
        _clock.reset();
    }

    void firstTickQueuesTheStatusOnceAndNeverAForeignOne()
    {
        // The service holds the reports back, so the queue shows what the tick queued.
        _service->answer("POST", ExpressStandIn::statusPath(QStringLiteral("p1"), 3), 503,
                         QJsonObject{{"detail", "занято"}});
        // A live agent with activity right now gives the tick no reason to wake it, so the test
        // sees reports alone. The empty sent list below confirms it.
        _agent->live = true;
        _agent->activity = _clock->now();
        const QJsonObject status{{"version", 3}, {"state", "building"}, {"current", "2"}, {"done", 1}, {"total", 3}};
        writeStatus(status);
        tick();
        QStringList waiting = delivery().pending();
        QCOMPARE(waiting.size(), 1);
        // The sequence number, padded to 16 digits, is the file name, so sorting by name is also
        // sorting by number. With seq 0 in the state the first file is 1.
        QCOMPARE(QFileInfo(waiting.first()).fileName(), QStringLiteral("0000000000000001.json"));
        // The written status had none of these four fields: attempt, revision and number come from
        // the delivery state, and the commit from the repository.
        const QJsonObject queued = ExpressDelivery::read(waiting.first()).value("status").toObject();
        QCOMPARE(queued.value("attempt_id").toString(), QStringLiteral("att-1"));
        QCOMPARE(queued.value("revision").toString(), QStringLiteral("rev-1"));
        QCOMPARE(queued.value("seq").toInt(), 1);
        QCOMPARE(queued.value("commit_sha").toString(), head());
        QCOMPARE(_build->status().value("current").toString(), QStringLiteral("2"));
        QVERIFY(_agent->phases.contains(QStringLiteral("git rev-parse HEAD: ") + head()));
        QCOMPARE(_agent->checks.size(), 1);

        // Nothing changed: nothing queued.
        tick();
        QCOMPARE(delivery().pending().size(), 1);

        // Another version's status is seen as a change every time and never accepted.
        writeStatus({{"version", 4}, {"state", "done"}, {"current", "9"}});
        tick();
        tick();
        // The foreign status says "done", which would have ended the loop if accepted. The queue
        // stays at one file, the current item stays 2 and the build goes on running.
        QCOMPARE(delivery().pending().size(), 1);
        QCOMPARE(_build->status().value("current").toString(), QStringLiteral("2"));
        QVERIFY(_build->running());
        QVERIFY(_agent->sent.isEmpty());

        // A new commit is a change too, queued under the next number.
        writeStatus(status);
        // The status above is byte for byte the first one, and the foreign text in between was not
        // accepted, so the new commit alone makes this a change.
        git_fixture::commitFile(folder(), "src/app.js", "1\n", "Каталог");
        tick();
        waiting = delivery().pending();
        QCOMPARE(waiting.size(), 2);
        QCOMPARE(QFileInfo(waiting.last()).fileName(), QStringLiteral("0000000000000002.json"));
        QCOMPARE(ExpressDelivery::read(waiting.last()).value("status").toObject().value("commit_sha").toString(),
                 head());

        // The tick's reports are delivered by the 15 s retry once the service takes them, oldest first.
        // The delivery the last tick started ends first, so its refusal sets the retry on this clock.
        QTRY_VERIFY_WITH_TIMEOUT(!_build->reports().delivering(), 30000);
        // The answer must change before the clock moves: the 15 s advance sets off the retry, and
        // a retry that still met 503 would leave both files in the queue.
        _service->answer("POST", ExpressStandIn::statusPath(QStringLiteral("p1"), 3), 200, QJsonObject{});
        _clock->advance(15s);
        // The requests travel over a real local connection, so this waits in real time and not on
        // the manual clock.
        QTRY_VERIFY_WITH_TIMEOUT(delivery().pending().isEmpty(), 30000);
        // The list also holds the attempts that were refused. The last body carries the newer
        // commit, which shows that report 2 went out after report 1.
        const QList<QJsonObject> sent = ExpressStandIn::bodies(*_service, ExpressStandIn::statusPath("p1", 3));
        QCOMPARE(sent.last().value("status").toObject().value("commit_sha").toString(), head());
    }

    void blockedNoticeOncePerKeyAndOneWakeAfterAnAnswer()
    {
        _agent->live = true;
        _agent->activity = _clock->now();
        // The spaces around the note are there to be trimmed; the notice text below has none.
        writeStatus({{"version", 3}, {"state", "blocked"}, {"current", "2"}, {"note", "  Нужен ключ оплаты  "}});
        tick();
        QCOMPARE(_notices->posted.size(), 1);
        QCOMPARE(_notices->posted.first().title, QStringLiteral("Сборка заблокирована"));
        QCOMPARE(_notices->posted.first().text, QStringLiteral("Нужен ключ оплаты"));
        QCOMPARE(_notices->posted.first().kind, QStringLiteral("express"));
        QVERIFY(_notices->posted.first().error);

        // The same key again (other text, same item): no second notice; no wake without an answer.
        writeStatus({{"version", 3}, {"state", "blocked"}, {"current", "2"}, {"note", "Ключ всё ещё нужен"}});
        tick();
        // 700 s is past the longest idle limit that idleWake() tests, 600 s, so only the blocked
        // state can be what holds the wake back.
        _clock->advance(700s);
        tick();
        QCOMPARE(_notices->posted.size(), 1);
        QVERIFY(_agent->sent.isEmpty());

        // An answer lets one wake through.
        ExpressBuildProbe::wakeBlocked(*_build) = true;
        tick();
        // The flag lets one message through and is cleared by it. After another 700 s the count is
        // still 1, so one answer does not turn into a row of wakes.
        QCOMPARE(_agent->sent.size(), 1);
        QCOMPARE(_agent->sent.first().reason, QStringLiteral("таймер"));
        QCOMPARE(_agent->sent.first().label, QStringLiteral("Сборка v3: продолжить"));
        QVERIFY(!ExpressBuildProbe::wakeBlocked(*_build));
        _clock->advance(700s);
        tick();
        QCOMPARE(_agent->sent.size(), 1);

        // A question is a notice of its own, not an error.
        writeStatus(
            {{"version", 3},
             {"state", "building"},
             {"current", "2"},
             {"questions", QJsonArray{QJsonObject{{"text", "  "}}, QJsonObject{{"text", "Какой цвет кнопки?"}}}}});
        // The first question is blank and is passed over; the notice takes its text from the
        // second.
        tick();
        QCOMPARE(_notices->posted.size(), 2);
        QCOMPARE(_notices->posted.last().title, QStringLiteral("Агенту нужен ответ"));
        QCOMPARE(_notices->posted.last().text, QStringLiteral("Какой цвет кнопки?"));
        QVERIFY(!_notices->posted.last().error);
    }

    void idleWake_data()
    {
        QTest::addColumn<bool>("helperTicks");
        QTest::addColumn<int>("quietMs");
        QTest::addColumn<bool>("woken");
        // The limit depends on who runs the ticks: 2 s when the helper does, 600 s when the agent
        // has its own loop. Both are exclusive, so 2000 ms of quiet does not wake and 2001 ms
        // does.
        QTest::newRow("helper ticks, exactly 2 s") << true << 2000 << false;
        QTest::newRow("helper ticks, past 2 s") << true << 2001 << true;
        QTest::newRow("own loop, 2 s") << false << 2001 << false;
        QTest::newRow("own loop, exactly 600 s") << false << 600000 << false;
        QTest::newRow("own loop, past 600 s") << false << 600001 << true;
    }

    void idleWake()
    {
        QFETCH(bool, helperTicks);
        QFETCH(int, quietMs);
        QFETCH(bool, woken);
        _agent->helperTicks = helperTicks;
        _agent->live = true;
        writeStatus({{"version", 3}, {"state", "building"}, {"current", "1"}});
        // Without this tick the next one would meet a changed status, count it as progress, and
        // the quiet time would not be what is tested.
        tick(); // the change: progress now
        _agent->activity = _clock->now();
        // Activity was set to the present just before, so the quiet time at the second tick is
        // exactly quietMs, to the millisecond.
        _clock->advance(std::chrono::milliseconds(quietMs));
        tick();
        QCOMPARE(_agent->sent.size(), woken ? 1 : 0);
    }

    void thirdReasonStopsTheBuild()
    {
        // Parented to the build and put in place of the timer a real launch would have made, so
        // the test can see that stopping clears it.
        ClockTimer *timer = new ClockTimer(_build);
        timer->setInterval(15s);
        timer->start();
        ExpressBuildProbe::tickTimer(*_build) = timer;
        writeStatus({{"version", 3}, {"state", "building"}, {"current", "2"}});
        tick();
        // No session: dead. Woken twice, then the third reason stops it.
        tick();
        QCOMPARE(_agent->sent.size(), 1);
        // Status and head stay the same through these ticks, so no progress clears the count: one
        // wake before this step, two after it, and the third reason sends nothing and stops the
        // build.
        _clock->advance(3s);
        tick();
        QCOMPARE(_agent->sent.size(), 2);
        QCOMPARE(ExpressBuildProbe::wakeCount(*_build), 2);
        _clock->advance(3s);
        tick();
        QCOMPARE(_agent->sent.size(), 2);
        QVERIFY(!_build->running());
        QVERIFY(!ExpressBuildProbe::tickTimer(*_build));
        QVERIFY(_build->message().startsWith(QStringLiteral("Сборка встала: 3 раза подряд без нового пункта. Откройте "
                                                            "чат «Сборка v3» в «Чатах» → «С ИИ»")));
        // The scripted agent records an action as title, button and text joined by "|". The text
        // is the build's own message, so the chat and the build say the same thing.
        QCOMPARE(_agent->actions,
                 QStringList{QStringLiteral("Задача осталась незавершённой|Повторить|") + _build->message()});
        // The stop notice is of kind "coding", unlike the "express" kind of the blocked notice.
        QCOMPARE(_notices->posted.size(), 1);
        QCOMPARE(_notices->posted.first().kind, QStringLiteral("coding"));
        QCOMPARE(_notices->posted.first().title, QStringLiteral("Экспресс: сборка встала"));
        QVERIFY(_notices->posted.first().error);
    }

    void stalledTurnInterruptedThenStopped()
    {
        // The status is taken first, so no fresh change counts as progress later, when the busy
        // turn is measured.
        writeStatus({{"version", 3}, {"state", "building"}, {"current", "2"}});
        tick();
        _agent->live = true;
        _agent->isBusy = true;
        // The interrupt is made to have no effect, which forces the build past it to the harder
        // step of stopping the session. With the turn ending on the interrupt, the stop would not
        // be tested.
        _agent->interruptEndsTurn = false;
        _agent->activity = _clock->now();
        _clock->advance(1800s);
        tick();
        QCOMPARE(_agent->interrupts, 0); // exactly 1800 s is not yet a stall
        _clock->advance(1s);
        // The check itself waits on the manual clock after the interrupt. A plain tick() would
        // hang there, so the clock is moved in steps of 500 ms while the check runs.
        awaitTicking(_build->check(), *_clock, 500ms);
        QCOMPARE(_agent->interrupts, 1);
        // Stopped after 60 s; a fresh session for the tick, the context not resumable.
        QCOMPARE(_agent->stops, (QList<bool>{false, true}));
        QCOMPARE(_agent->sent.size(), 1);
        QCOMPARE(_agent->sent.first().reason, QStringLiteral("таймер"));
    }

    void fullContextRotatesTheChat()
    {
        // The next number comes from the chats of the same version and kind. "v30" merely shares
        // the prefix and "· 9" is of kind "coding", so the highest that counts is 3 and the new
        // chat is "· 4", not "· 10".
        _agent->chatList = {{"c1", "Сборка v3", "express"},
                            {"c2", "Сборка v3 · 2", "express"},
                            {"c9", "Сборка v30", "express"},
                            {"c3", "Сборка v3 · 3", "express"},
                            {"c4", "Сборка v3 · 9", "coding"}};
        _agent->current = QStringLiteral("c3");
        _agent->live = true;
        _agent->activity = _clock->now();
        // Enough to count as a full context. The agent is live and active, so neither a dead
        // session nor idleness can explain the message that follows.
        _agent->tokens = 250000;
        writeStatus({{"version", 3}, {"state", "building"}, {"current", "2"}});
        // The first tick takes the status as a change, the second finds the full context and
        // rotates.
        tick();
        tick();
        QCOMPARE(_agent->chatList.last().title, QStringLiteral("Сборка v3 · 4"));
        QCOMPARE(_agent->chatList.last().kind, QStringLiteral("express"));
        QCOMPARE(_agent->stops, QList<bool>{false});
        QCOMPARE(_agent->sent.size(), 1);
        QCOMPARE(_agent->sent.first().chat, _agent->chatList.last().id);
        QCOMPARE(_agent->sent.first().label, QStringLiteral("Сборка v3: новая сессия"));
        QVERIFY(_agent->sent.first().text.contains(QStringLiteral("Новая сессия или редакция")));
        // Moving to a new chat is not a wake, so it brings the build no closer to the three
        // reasons that stop it.
        QCOMPARE(ExpressBuildProbe::wakeCount(*_build), 0);
    }

    void doneStatusReadsTheReportAndEndsTheLoop()
    {
        // The service holds the reports back, so the queue shows what the tick queued.
        _service->answer("POST", ExpressStandIn::statusPath(QStringLiteral("p1"), 3), 503,
                         QJsonObject{{"detail", "занято"}});
        ClockTimer *timer = new ClockTimer(_build);
        timer->setInterval(15s);
        timer->start();
        ExpressBuildProbe::tickTimer(*_build) = timer;
        const QJsonObject done{{"version", 3}, {"state", "done"}, {"current", "3"}, {"done", 3}, {"total", 3}};
        QByteArray plan = kPlan;
        // Replaces both open boxes at once, so the plan the agent writes has all three items
        // closed and agrees with the "done" status of 3 out of 3.
        plan.replace("[ ]", "[x]");
        // The agent finishes the version and commits the result, like a real one.
        _agent->steps = {{QStringLiteral("Выполни один тик"),
                          {{".nolva/express/PLAN.md", plan, {}},
                           {".nolva/express/REPORT.md", "# Отчёт\n\nВсё готово.\n", {}},
                           {".nolva/express/status.json", json(done), {}},
                           {{}, {}, "git add -A && git -c user.name=A -c user.email=a@b commit -qm 'Версия 3'"}}}};
        // An ordinary building status comes first and becomes the first queued report; the agent's
        // "done" becomes the second. The agent commits last, after its three files are written, so
        // the head already holds the report when the turn ends.
        writeStatus({{"version", 3}, {"state", "building"}, {"current", "3"}});
        tick();
        tick(); // no session: woken, and the turn's end is checked
        QTRY_VERIFY2(!_build->running(),
                     qPrintable(_build->message() + _build->stageText() + ExpressBuildProbe::lastStatusText(*_build)
                                + git_fixture::must(folder(), {"log", "--oneline"})));
        // running() can turn false while the last check is still at work, so the report and the
        // queue are read after the check is over.
        QTRY_VERIFY(!_build->ticks().checking());
        QCOMPARE(_build->report(), QStringLiteral("# Отчёт\n\nВсё готово.\n"));
        QVERIFY(!ExpressBuildProbe::tickTimer(*_build));
        const QStringList waiting = delivery().pending();
        QCOMPARE(waiting.size(), 2);
        // The final entry carries the report text beside the status, and its commit is the one the
        // agent made in its turn, not the one from init().
        const QJsonObject queued = ExpressDelivery::read(waiting.last());
        QCOMPARE(queued.value("report").toString(), _build->report());
        QCOMPARE(queued.value("status").toObject().value("commit_sha").toString(), head());
        QCOMPARE(_agent->sent.size(), 1);
    }

    void unwritableQueueKeepsTheChangeForTheNextTick()
    {
        // The service holds the reports back, so the queue shows what the tick queued.
        _service->answer("POST", ExpressStandIn::statusPath(QStringLiteral("p1"), 3), 503,
                         QJsonObject{{"detail", "занято"}});
        _agent->live = true;
        _agent->activity = _clock->now();
        // A plain file where the queue's folder belongs makes creating the folder fail on each
        // platform, without touching permissions. It has to be in place before the first tick, as
        // that is when the queue is first written.
        writeFile(delivery().queueRoot(), "not a folder");
        writeStatus({{"version", 3}, {"state", "building"}, {"current", "2"}});
        tick();
        QVERIFY(_build->message().startsWith(
            QStringLiteral("Ход пока не сохранён локально. Проверьте свободное место и доступ к папке: ")));
        QVERIFY(ExpressActions::instance()->pending("p1", "sync/report"));
        QCOMPARE(ExpressActions::instance()->card("p1", "sync/report").value("title").toString(),
                 QStringLiteral("Сохраните ход на этой машине"));
        // The status text is remembered after it is safely queued. Left empty here, it makes the
        // same file count as a change again, so the next tick queues it with no new write from the
        // agent.
        QVERIFY(ExpressBuildProbe::lastStatusText(*_build).isEmpty());
        QFile::remove(delivery().queueRoot());
        tick();
        QCOMPARE(delivery().pending().size(), 1);
        QVERIFY(!ExpressBuildProbe::lastStatusText(*_build).isEmpty());
    }

    void tickMessages()
    {
        writeFile(ExpressPaths::path(folder(), "PLAN.md"), kPlan);
        // The build's agent runs its own loop.
        delivery().update({{"agent_tune", QJsonObject{{"agent", "claude"}, {"model", ""}, {"effort", ""}}}});
        QCOMPARE(_build->ticks().nextMessage(true),
                 QStringLiteral("/loop Выполни один тик по .nolva/express/BUILD.md"));

        delivery().update({{"agent_tune", QJsonObject{{"agent", "codex"}, {"model", ""}, {"effort", ""}}}});
        const QString full = _build->ticks().nextMessage(true); // the revision is new: full
        // The message for an agent without its own loop. Building it also marks the revision as
        // told: the same call further down gives the short form.
        QVERIFY(full.startsWith(QStringLiteral("Выполни один тик по .nolva/express/BUILD.md. Цикла `/loop` нет")));
        QVERIFY(full.endsWith(QStringLiteral(" Новая сессия или редакция: прочитай весь комплект, текущие решения, "
                                             "ответы, план и состояние версии 3.")));

        // Stands for the head seen at the last check. The next message remembers it, and the one
        // after that uses it as the start of the diff range.
        ExpressBuildProbe::lastHead(*_build) = QStringLiteral("aaa111");
        QString shortText = _build->ticks().nextMessage(true);
        QStringList lines = shortText.split(u'\n');
        QCOMPARE(lines.size(), 5);
        QVERIFY(!lines.at(0).contains(QStringLiteral("Новая сессия")));
        QCOMPARE(lines.at(1), QStringLiteral("Версия 3, редакция задания rev-1."));
        // Item 1 is closed and 3 waits for 2, so 2 is the one to do. The bold marks around the
        // title and the backticks around the check are taken off.
        QCOMPARE(lines.at(2), QStringLiteral("Следующий открытый пункт 2: Корзина. Проверка: npm run cart."));
        QCOMPARE(lines.at(3), QStringLiteral("Зависит от: 1."));
        QCOMPARE(lines.at(4),
                 QStringLiteral("Проверь новые ответы и изменения решений рядом с "
                                ".nolva/express/BUILD.md. Полный план и договорённости доступны там же."));

        // The previous message was built at aaa111, so the agent is pointed at what has changed
        // since then: aaa111..HEAD. The message before had no such line, as there was no earlier
        // head to compare with.
        ExpressBuildProbe::lastHead(*_build) = QStringLiteral("bbb222");
        shortText = _build->ticks().nextMessage(true);
        QVERIFY(shortText.contains(QStringLiteral("\nИзменения: git diff --stat aaa111..HEAD.\n")));
        // With false the message leaves out the line about the next item.
        QVERIFY(!_build->ticks().nextMessage(false).contains(QStringLiteral("Следующий")));

        // Every remaining item waits for another.
        QByteArray waiting = kPlan;
        // With item 1 marked "!" instead of closed, 2 waits for 1 and 3 waits for 2, so no open
        // item can start.
        waiting.replace("1. [x]", "1. [!]");
        writeFile(ExpressPaths::path(folder(), "PLAN.md"), waiting);
        _build->ticks().nextMessage(true);
        QVERIFY(_build->ticks().nextMessage(true).contains(
            QStringLiteral("Все оставшиеся пункты ждут зависимостей. Сохрани причину блокировки и закончи ход.")));
    }

    void planRequest_data()
    {
        QTest::addColumn<QString>("agent");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        // Whether a "plan" action is left pending for the user. It is when the agent was asked and
        // no plan came; a busy agent or a limit gives a message alone.
        QTest::addColumn<bool>("card");
        QTest::newRow("writes the plan") << "writes" << true << QString() << false;
        QTest::newRow("writes nothing")
            << "silent" << false
            << QStringLiteral("Агент закончил ход, но не сохранил раздел «Версия 3» с задачами в PLAN.md. Посмотрите "
                              "ответ в чате или повторите подготовку.")
            << true;
        QTest::newRow("never gets it")
            << "refuses" << false
            << QStringLiteral("Агент не получил задание на подготовку плана. Проверьте чат и повторите подготовку.")
            << true;
        QTest::newRow("busy") << "busy" << false
                              << QStringLiteral("Агент занят в чате «Обсуждение». Дождитесь конца хода и повторите "
                                                "подготовку.")
                              << false;
        QTest::newRow("limit") << "limit" << false << QStringLiteral("Лимит Claude до 15:00") << false;
    }

    void planRequest()
    {
        QFETCH(QString, agent);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        QFETCH(bool, card);
        // A plan is prepared before the build runs, so the running state from init() is taken back
        // and the phase is set to planning.
        ExpressBuildProbe::running(*_build) = false;
        delivery().update({{"phase", "planning"}});
        // With no actions the turn ends without writing a file, which is the "silent" row. The
        // other rows change one thing each, so a failure points at its cause.
        ScriptedStep step{QStringLiteral("Составь план версии 3"), {}, false};
        if (agent == QLatin1String("writes"))
            step.actions = {{".nolva/express/PLAN.md", kPlan, {}}};
        _agent->steps = {step};
        if (agent == QLatin1String("refuses"))
            _agent->refuseSend = true;
        if (agent == QLatin1String("limit"))
            _agent->limit = QStringLiteral("Лимит Claude до 15:00");
        if (agent == QLatin1String("busy")) {
            _agent->chatList = {{"c7", "Обсуждение", "coding"}};
            _agent->current = QStringLiteral("c7");
            _agent->isBusy = true;
            _agent->live = true;
        }
        const bool answered = awaitTask(_build->planPrepared());
        // The answer can arrive before the planning flag goes down, and the message and the action
        // are compared after both.
        QTRY_VERIFY(!_build->planning());
        // On a failing row both sides must be false: no plan was given and a message says why.
        QCOMPARE(answered || _build->message().isEmpty(), ok);
        QCOMPARE(_build->message(), error);
        QCOMPARE(ExpressActions::instance()->pending("p1", "plan"), card);
        // The agent is busy in another chat, so nothing is sent and no build chat is made; the
        // checks below would not apply.
        if (agent == QLatin1String("busy")) {
            QVERIFY(_agent->sent.isEmpty());
            return;
        }
        // The refused and limit rows get here too, so the scripted agent lists a message even when
        // the build gets no plan from it.
        QCOMPARE(_agent->sent.size(), 1);
        QCOMPARE(_agent->sent.first().label, QStringLiteral("Составить план v3"));
        QVERIFY(_agent->sent.first().text.startsWith(
            QStringLiteral("Составь план версии 3 по .nolva/express/BUILD.md. Сохрани план с номерами")));
        QCOMPARE(_agent->chatList.first().title, QStringLiteral("Сборка v3"));
        if (ok)
            QVERIFY(_build->awaitingPlanApproval());
    }

    void statusLine_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QJsonObject>("status");
        QTest::addColumn<QString>("agentState");
        QTest::addColumn<QString>("line");
        // Shared by the first three rows, so what differs between their lines comes from the
        // running flag and the stage, not from the status.
        const QJsonObject some{{"state", "building"}, {"done", 2}, {"total", 5}};
        QTest::newRow("stopped") << false << QString() << some << QString() << QString();
        // The stage text shows even when the build is not running, as during preparation, and
        // replaces the progress.
        QTest::newRow("stage wins") << false << QStringLiteral("проверяю репозиторий") << some << QString()
                                    << QStringLiteral("проверяю репозиторий");
        QTest::newRow("progress") << true << QString() << some << QString() << QStringLiteral("сборка v3: 2 из 5");
        // With a total of 0 the count is left out, so the line does not read "3 из 0".
        QTest::newRow("no total") << true << QString() << QJsonObject{{"done", 3}, {"total", 0}} << QString()
                                  << QStringLiteral("сборка v3");
        QTest::newRow("blocked") << true << QString() << QJsonObject{{"state", "blocked"}, {"total", 5}} << QString()
                                 << QStringLiteral("сборка v3 заблокирована");
        QTest::newRow("limit") << true << QString() << QJsonObject{} << "limit"
                               << QStringLiteral("сборка v3 · лимит Claude");
        QTest::newRow("codex sign-in") << true << QString() << QJsonObject{} << "codex"
                                       << QStringLiteral("сборка v3 · вход в Codex истёк");
        QTest::newRow("claude sign-in") << true << QString() << QJsonObject{} << "claude"
                                        << QStringLiteral("сборка v3 · вход в Claude Code истёк");
        QTest::newRow("by hand") << true << QString() << QJsonObject{} << "hand"
                                 << QStringLiteral("сборка v3 · агент остановлен вручную");
    }

    void statusLine()
    {
        QFETCH(bool, running);
        QFETCH(QString, stage);
        QFETCH(QJsonObject, status);
        QFETCH(QString, agentState);
        QFETCH(QString, line);
        // Asking about a project without a build gives an empty line, and the find() after it
        // shows that asking did not create one.
        QCOMPARE(ExpressBuild::statusFor("p2"), QString());
        QVERIFY(!ExpressBuild::find("p2"));
        ExpressBuildProbe::running(*_build) = running;
        ExpressBuildProbe::stageText(*_build) = stage;
        ExpressBuildProbe::status(*_build) = status;
        // The column names the agent's trouble: "limit" and "hand" have fields of their own, and
        // other text is the agent whose sign-in has expired.
        if (agentState == QLatin1String("limit"))
            _agent->limit = QStringLiteral("Лимит до 15:00");
        else if (agentState == QLatin1String("hand"))
            _agent->byHand = true;
        else if (!agentState.isEmpty())
            _agent->expiredAgent = agentState;
        QCOMPARE(ExpressBuild::statusFor("p1"), line);
        // This list follows the running flag alone. The row with a stage but no running build has
        // a status line and still does not appear here.
        QCOMPARE(ExpressBuild::workingNow(),
                 running ? QStringList{QStringLiteral("Экспресс «Магазин»: сборка v3")} : QStringList{});
    }

    void stopAllEndsEveryLoopWithoutTellingAgents()
    {
        // A started timer on the manual clock, so that the armed count at the end can show it was
        // really stopped and not just forgotten.
        ClockTimer *timer = new ClockTimer(_build);
        timer->setInterval(15s);
        timer->start();
        ExpressBuildProbe::tickTimer(*_build) = timer;
        _agent->live = true;
        awaitTask(ExpressBuild::stopAll());
        QVERIFY(!_build->running());
        QVERIFY(!ExpressBuildProbe::tickTimer(*_build));
        QVERIFY(ExpressBuild::workingNow().isEmpty());
        // The agent is live, so it could have been told to stop. The list stays empty because
        // stopAll() ends the build's own loops and leaves the sessions alone.
        QVERIFY(_agent->stops.isEmpty());
        QCOMPARE(_clock->armedCount(), 0);
    }

    void laneAgentsWorkInTheirWorktrees()
    {
        ScriptedExpressAgent lane(folder());
        // The installed function outlives this test body, while the lane agent is a local. Through
        // QPointer a later call gets null instead of a dangling pointer.
        QPointer<ScriptedExpressAgent> helper(&lane);
        ExpressAgents::install([helper](const Project &, const QString &id) -> ExpressAgent * {
            return id == QLatin1String("ui") ? helper.data() : nullptr;
        });
        // The number of agents and the lanes object are set before the lane's agent is asked for,
        // in place of a launch with two agents.
        ExpressBuildProbe::agents(*_build) = 2;
        ExpressBuildProbe::lanes(*_build) = std::make_unique<ExpressLanes>(_build);
        _build->lanes()->agent("ui", "Экраны");
        QCOMPARE(lane.laneTitle, QStringLiteral("Экраны"));
        // The agent was made with the main folder; asking for the lane's agent moved it to the
        // lane's own worktree beside it.
        QCOMPARE(lane.folder, _dir.path() + QStringLiteral("/shop.lanes/ui"));
    }

    void checkpoints()
    {
        ExpressBuildProbe::status(*_build) = QJsonObject{{"state", "building"}, {"current", "2"}};
        QJsonObject retry = _build->retryCheckpoint();
        QCOMPARE(
            retry,
            (QJsonObject{
                {"attempt_id", "att-1"}, {"revision", "rev-1"}, {"retry_after", QJsonValue::Null}, {"task", "2"}}));
        // A lane without lanes has no task.
        QCOMPARE(_build->retryCheckpoint("ui").value("task").toString(), QString());
        // With a known reset time the field becomes UTC text with milliseconds; without one it was
        // null above.
        _agent->reset = QDateTime(QDate(2026, 12, 19), QTime(15, 0), Qt::UTC);
        QCOMPARE(_build->retryCheckpoint().value("retry_after").toString(), QStringLiteral("2026-12-19T15:00:00.000Z"));

        QJsonObject limit = _build->limitCheckpoint();
        QCOMPARE(limit.value("version").toInt(), 3);
        QCOMPARE(limit.value("phase").toString(), QStringLiteral("building"));
        QCOMPARE(limit.value("device").toString(), AppSettings::instance()->deviceId());
        QCOMPARE(limit.value("task").toString(), QStringLiteral("2"));
        // A finished build in the building phase has nothing to continue, so the checkpoint is
        // empty. The status keeps "done" for the next two cases, where the phase decides: planning
        // still gives a checkpoint, launching does not.
        ExpressBuildProbe::status(*_build).insert("state", "done");
        QVERIFY(_build->limitCheckpoint().isEmpty());
        delivery().update({{"phase", "planning"}});
        QVERIFY(!_build->limitCheckpoint().isEmpty());
        delivery().update({{"phase", "launching"}});
        QVERIFY(_build->limitCheckpoint().isEmpty());
    }

    void waitingForLimit_data()
    {
        QTest::addColumn<QString>("lane");
        QTest::addColumn<QJsonObject>("checkpoint");
        QTest::addColumn<bool>("main");
        QTest::addColumn<bool>("ui");
        QTest::newRow("main agent's build chat") << QString() << QJsonObject{{"version", 3}} << true << false;
        QTest::newRow("a lane's chat") << QStringLiteral("ui") << QJsonObject{{"version", 3}} << false << true;
        // The version has to be a whole number equal to 3. Text "3" and 3.5 are not matched, so
        // neither conversion nor rounding may creep into the comparison.
        QTest::newRow("version as text") << QString() << QJsonObject{{"version", "3"}} << false << false;
        QTest::newRow("version 3.5") << QString() << QJsonObject{{"version", 3.5}} << false << false;
        QTest::newRow("no checkpoint") << QString() << QJsonObject{} << false << false;
    }

    void waitingForLimit()
    {
        QFETCH(QString, lane);
        QFETCH(QJsonObject, checkpoint);
        QFETCH(bool, main);
        QFETCH(bool, ui);
        // Automatic continuation is switched on and handed to AgentResume before schedule() is
        // called, which must accept the entry below.
        awaitTask(AppSettings::instance()->setAutoContinueLimits(true));
        AgentResume::instance()->useSettings(AppSettings::instance());
        AgentContinuation continuation;
        continuation.project = QStringLiteral("p1");
        continuation.chat = QStringLiteral("c1");
        continuation.lane = lane;
        continuation.agent = QStringLiteral("claude");
        // An hour ahead on a clock this test does not move, so the continuation stays waiting
        // through all the checks.
        continuation.at = _clock->now().addSecs(3600);
        continuation.created = _clock->now();
        continuation.checkpoint = checkpoint;
        QVERIFY(AgentResume::instance()->schedule(continuation));
        QCOMPARE(_build->waitingForLimit(), main);
        QCOMPARE(_build->waitingForLimit("ui"), ui);
        // All rows are scheduled successfully, but the build counts the ones whose checkpoint is
        // its own version; the last three rows give 0.
        QCOMPARE(_build->continuations().size(), (main || ui) ? 1 : 0);
        // Waiting for the limit, the main agent is not woken.
        writeStatus({{"version", 3}, {"state", "building"}, {"current", "2"}});
        tick();
        tick();
        // The first tick takes the change and the second would wake the dead agent. A wait of the
        // main agent holds that back; a wait in the lane's chat does not.
        QCOMPARE(_agent->sent.isEmpty(), main);
    }

    void queuedChangeWaitsWhileAnyAgentIsBusy_data()
    {
        QTest::addColumn<bool>("mainBusy");
        QTest::newRow("main agent busy") << true;
        QTest::newRow("a lane agent busy") << false;
    }

    void queuedChangeWaitsWhileAnyAgentIsBusy()
    {
        QFETCH(bool, mainBusy);
        ScriptedExpressAgent lane(folder());
        QPointer<ScriptedExpressAgent> main(_agent.get());
        QPointer<ScriptedExpressAgent> helper(&lane);
        // Replaces the main agent installed in init(), so this function has to return it for the
        // empty id as well as the lane's for "ui". Both go through QPointer, because the lane is a
        // local of this test.
        ExpressAgents::install([main, helper](const Project &, const QString &id) -> ExpressAgent * {
            return id.isEmpty() ? main.data() : (id == QLatin1String("ui") ? helper.data() : nullptr);
        });
        ExpressBuildProbe::agents(*_build) = 2;
        ExpressBuildProbe::lanes(*_build) = std::make_unique<ExpressLanes>(_build);
        _build->lanes()->agent("ui", "Экраны");
        (mainBusy ? _agent->isBusy : lane.isBusy) = true;
        const QJsonObject change{{"turn_id", "t1"}, {"data", QJsonObject{{"disposition", "apply"}}}};
        // Stored in the delivery state, where the build finds its queued change. The turn_id
        // becomes part of the request path checked at the end.
        delivery().update({{"queued_change", change}});
        writeStatus({{"version", 3}, {"state", "building"}, {"current", "2"}});
        tick();
        // One busy agent, main or lane, is enough to leave the change alone: it is still stored
        // unchanged, the build runs on and the service has had no decision request.
        QVERIFY(!ExpressBuildProbe::applyingChange(*_build));
        QVERIFY(_build->running());
        QCOMPARE(_build->queuedChange(), std::optional<QJsonObject>(change));
        QVERIFY(_service->requestsTo("POST", ExpressStandIn::operationPath("p1", 3, "changes/t1/decide")).isEmpty());
    }

    void refusedChangeKeepsTheBuildAndTheChange()
    {
        _agent->live = true;
        _agent->activity = _clock->now();
        const QJsonObject change{{"turn_id", "t1"}, {"data", QJsonObject{{"disposition", "apply"}}}};
        delivery().update({{"queued_change", change}});
        _service->answer("POST", ExpressStandIn::operationPath("p1", 3, "changes/t1/decide"), 500,
                         QJsonObject{{"detail", "сбой"}});
        // Called directly and not through a tick, so waking and reporting stay out of the picture.
        // The clock is moved while the task runs, as it may wait on time.
        awaitTicking(_build->ticks().applyQueuedChange(), *_clock);
        const auto sent
            = ExpressStandIn::bodies(*_service, ExpressStandIn::operationPath("p1", 3, "changes/t1/decide"));
        // One request for one attempt: the refusal does not lead to a second request within the
        // same call. The body names the commit the decision was made at.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().value("source_sha").toString(), head());
        QCOMPARE(sent.first().value("disposition").toString(), QStringLiteral("apply"));
        QVERIFY(_build->running());
        // The refusal comes before anything is taken apart: the agent keeps its session and the
        // change stays queued. The pending "change/apply" action lets the user try again.
        QVERIFY(_agent->stops.isEmpty());
        QCOMPARE(_build->queuedChange(), std::optional<QJsonObject>(change));
        QVERIFY(ExpressActions::instance()->pending("p1", "change/apply"));
        QVERIFY(!_build->message().isEmpty());
        // The flag must go down after a failure too; left up, it would say that the change is
        // still being applied.
        QVERIFY(!ExpressBuildProbe::applyingChange(*_build));
    }
};

// Runs on a core application without a window system. The moc include below is needed because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestExpressTick)
#include "tst_express_tick.moc"
