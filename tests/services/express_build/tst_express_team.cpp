// test-kind: end-to-end
// Team mode over a real repository, real lane worktrees and scripted
// agents: which lane gets which item (places, own unmerged items, unknown
// dependencies), reminders then a stuck agent with its card and notice,
// kick, finished lane work merged or blocked, the main agent's plan,
// merge and finish assignments, lane chats with their context lines and
// rotation, worktrees on their branches, refused branch names, the status
// lines, summary and merge text, the permissions file, limit continuations
// (with the relaunch of a stopped build), retries of failed turns, the
// one-agent team message and the lanes in status reports.
#include "core/app_settings.h"
#include "core/clock.h"
#include "core/shell_env.h"
#include "core/test_resets.h"
#include "services/agent_runs/agent_resume.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_delivery.h"
#include "services/express_build/express_lanes.h"
#include "services/express_common/express_build_errors.h"
#include "services/express_common/express_files.h"
#include "services/express_common/express_paths.h"
#include "services/git_sync/git_sync.h"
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

#include <map>

using namespace std::chrono_literals;

namespace {

using ExpressStandIn::readFile;
using ExpressStandIn::shop;
using ExpressStandIn::writeFile;

// Keeps the posted notices for the checks on stuck agents. The remaining calls of the port have no
// effect and report nothing unread.
class RecordedNotices : public SettingsNotices
{
public:
    QList<ProjectNotice> posted;
    void post(const ProjectNotice &notice) override { posted.append(notice); }
    void setTab(const QString &, const QString &, const QString &) override {}
    void refreshServerNotices() override {}
    int unreadOnTab(const QString &, const QString &) const override { return 0; }
    int unreadOnSection(const QString &, const QString &) const override { return 0; }
};

// "a:1,2;b:3" -> lanes a and b with items; "m:7" items of the main agent;
// "1>2" in an item: item 1 waits for 2 ("1>2+9" for two).
QByteArray planText(const QString &spec, const QString &doneItems = {})
{
    // Builds the Markdown of a plan for version 3. doneItems lists numbers separated by commas,
    // where "1" marks item 1 as [x] and "!1" marks it as [!]; items not listed stay open.
    const QStringList done = doneItems.split(u',', Qt::SkipEmptyParts);
    QByteArray text = "# План\n\n## Версия 3\n\n";
    // The main agent's items are collected apart from the lanes and written first. Placed after a
    // lane heading they would read as items of that lane, whatever the order of groups in the
    // spec.
    QByteArray main;
    QByteArray lanes;
    for (const QString &group : spec.split(u';', Qt::SkipEmptyParts)) {
        const QString lane = group.section(u':', 0, 0);
        QByteArray items;
        for (const QString &entry : group.section(u':', 1).split(u',', Qt::SkipEmptyParts)) {
            // For "1>2+9" the part before the sign gives the id 1, and the rest becomes "2, 9" for
            // the dependency line. An entry without the sign yields an empty rest and gets no such
            // line.
            const QString id = entry.section(u'>', 0, 0);
            const QString after = entry.section(u'>', 1).replace(u'+', QStringLiteral(", "));
            const char mark = done.contains(id) ? 'x' : done.contains(u'!' + id) ? '!' : ' ';
            items += id.toUtf8() + ". [" + mark + "] Работа " + id.toUtf8() + "\n   - проверка: `true`\n";
            if (!after.isEmpty())
                items += "   - после: " + after.toUtf8() + "\n";
        }
        if (lane == QLatin1String("m"))
            main += items;
        else
            lanes += "\n### Дорожка " + lane.toUtf8() + " — Дорожка " + lane.toUpper().toUtf8() + "\n\n" + items;
    }
    return text + main + lanes;
}

} // namespace

// Runs the lane scheduler against a real git repository, with scripted agents in place of real
// ones. A test writes PLAN.md, calls tick() to let the scheduler read files and hand out work, and
// then checks the lanes' state and the messages the scripts received. Time and agent replies
// advance only as the test says; git commands take real time.
class TestExpressTeam : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<ManualClock> _clock;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<git_fixture::IsolatedGit> _git;
    std::unique_ptr<ScriptedExpressAgent> _main;
    // Owns the scripted agents by lane id. The build receives plain pointers to them, so entries
    // stay until cleanup() has reset the program state.
    std::map<QString, std::unique_ptr<ScriptedExpressAgent>> _lanes;
    RecordedNotices *_notices = nullptr;
    ExpressBuild *_build = nullptr;

    QString folder() const { return _dir.path() + QStringLiteral("/shop"); }
    QString laneFolder(const QString &id) const { return _dir.path() + QStringLiteral("/shop.lanes/") + id; }
    // There is no lanes object in one-agent mode, so this may be used only while the build is in
    // team mode. oneAgentMessage() switches the mode and asks the build itself.
    ExpressLanes &lanes() { return *_build->lanes(); }
    void writePlan(const QByteArray &text) { writeFile(ExpressPaths::path(folder(), QStringLiteral("PLAN.md")), text); }
    void tick() { awaitTask(lanes().tick()); }
    // Creates the agent at the first request, whether that comes from the build or from the test.
    // Both get the same object, so a test can prepare steps before the lane has been given work.
    ScriptedExpressAgent &laneAgent(const QString &id)
    {
        auto &slot = _lanes[id];
        if (!slot)
            slot = std::make_unique<ScriptedExpressAgent>(laneFolder(id));
        return *slot;
    }
    LaneAgent *lane(const QString &id) { return lanes().find(id); }
    // Puts state, reason and item into one comparable string, for example "waiting|пункт 2 ждёт
    // 1|" with no item at the end. A lane the scheduler does not know gives "-".
    QString line(const LaneAgent *l) { return l ? l->state + u'|' + l->stuck + u'|' + l->item : QStringLiteral("-"); }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        TestResets::resetAll();
        awaitTask(ShellEnv::path());
        _clock = std::make_unique<ManualClock>(QDateTime(QDate(2026, 12, 19), QTime(12, 0), Qt::UTC));
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        _service->answer("POST", QStringLiteral("/api/projects/*"), 200, QJsonObject{});
        _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()},
                                                               {"token", "tok"},
                                                               {"user_email", "anna@example.com"},
                                                               {"user_id", "u1"},
                                                               {"user_name", "Анна"}});
        // Set up before the first git command, so that the repository below is made under the
        // isolated configuration.
        _git = std::make_unique<git_fixture::IsolatedGit>();
        QDir(folder()).removeRecursively();
        // The worktrees lie beside the project folder and not in it, so removing the project alone
        // would leave the previous test's lanes in place.
        QDir(_dir.path() + QStringLiteral("/shop.lanes")).removeRecursively();
        QVERIFY(QDir().mkpath(folder()));
        git_fixture::must(folder(), {"init", "-q", "-b", "local"});
        // A worktree needs a commit to branch from. The branch is called "local", which is where
        // the lane names local-a and local-b in the tests come from.
        git_fixture::commitFile(folder(), "README.md", "магазин\n", "Начало");
        // The folder as a build prepared it: its ignore rules committed, so the lanes share them.
        awaitTask(GitSync::prepareExpressGit(folder()));
        git_fixture::must(folder(), {"add", ".gitignore"});
        git_fixture::must(folder(), {"commit", "-qm", "Правила"});
        awaitTask(AppSettings::instance()->setSyncDir(QStringLiteral("p1"), folder()));
        _build = ExpressBuild::of(shop());
        ExpressBuildProbe::number(*_build) = 3;
        ExpressDelivery(folder(), 3)
            .update({{"phase", "building"},
                     {"revision", "rev-1"},
                     {"attempt_id", "att-1"},
                     {"device_id", AppSettings::instance()->deviceId()},
                     {"seq", 0}});
        ExpressBuildProbe::running(*_build) = true;
        // Two places and the template of the lane instruction. The names in double braces are
        // filled in per lane when its LANE.md is written; assignment() compares the finished text.
        _build->setMode(2, QStringLiteral("Ты — дорожка {{lane}} «{{lane_title}}» на ветке {{lane_branch}}."));
        _main = std::make_unique<ScriptedExpressAgent>(folder());
        // An empty id stands for the main agent, another id for a lane. The pointers remain owned
        // by this fixture.
        ExpressAgents::install([this](const Project &, const QString &id) -> ExpressAgent * {
            return id.isEmpty() ? static_cast<ExpressAgent *>(_main.get()) : &laneAgent(id);
        });
        _notices = installPort<SettingsNotices, RecordedNotices>();
    }

    // The reset comes before the scripted agents are destroyed, because the build and its lanes
    // hold plain pointers to them. The isolated git setup goes after the agents that may run git.
    void cleanup()
    {
        Ports::remove<SettingsNotices>();
        _notices = nullptr;
        TestResets::resetAll();
        _lanes.clear();
        _main.reset();
        _git.reset();
        _settings.reset();
        _service.reset();
        _clock.reset();
    }

    // ---- Which lane gets which item ----

    void assignment_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<int>("agents");
        QTest::addColumn<QString>("finishedInA");  // done by lane a, not merged yet
        QTest::addColumn<QStringList>("expected"); // state|stuck|item of lanes a, b, c

        // Three lanes have open items but two may work at once. Places go in plan order, so a and
        // b start and c waits as "queued" with the limit named in its reason.
        QTest::newRow("two places for three lanes")
            << "a:1;b:2;c:3" << 2 << ""
            << QStringList{"working||1", "working||2", "queued|ждёт свободного места: одновременно — 2|"};
        // Item 1 is finished in lane a but not merged. Its commit is already on a's own branch, so
        // item 2, which waits for it, can start there.
        QTest::newRow("the lane's own unmerged item counts")
            << "a:1,2>1;b:3" << 2 << "1" << QStringList{"working||2", "working||3", "-"};
        // The same finished item does not help lane b, whose branch lacks the commit until the
        // merge. Lane b waits, and lane a, with nothing open, waits for its merge.
        QTest::newRow("another lane's unmerged item does not")
            << "a:1;b:2>1" << 2 << "1" << QStringList{"merging|ждёт слияния: 1|", "waiting|пункт 2 ждёт 1|", "-"};
        // No item has the number 99, so the dependency can never be met. The lane waits and names
        // the number; the other lane is not held up.
        QTest::newRow("a dependency no item has")
            << "a:1>99;b:2" << 3 << "" << QStringList{"waiting|пункт 1 ждёт 99|", "working||2", "-"};
    }

    void assignment()
    {
        QFETCH(QString, plan);
        QFETCH(int, agents);
        QFETCH(QString, finishedInA);
        QFETCH(QStringList, expected);
        ExpressBuildProbe::agents(*_build) = agents;
        writePlan(planText(plan));
        // Imitates an earlier run: item 1 is in "done" and also in "ready", the list of commits
        // still to be merged. Forty letters "a" take the place of a commit hash, since nothing in
        // this test looks the commit up.
        if (!finishedInA.isEmpty()) {
            lanes().load();
            LaneAgent *a = lanes().agent("a", "Дорожка A");
            a->done.append(finishedInA);
            a->ready.append({finishedInA, QString(40, u'a')});
        }
        tick();
        QCOMPARE((QStringList{line(lane("a")), line(lane("b")), line(lane("c"))}), expected);
        for (const QString &id : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
            // Waiting, merging and queued lanes have no item, so there is no worktree content or
            // message to compare for them. A missing lane is skipped as well.
            const LaneAgent *l = lane(id);
            if (!l || l->item.isEmpty())
                continue;
            // A lane given an item works in its worktree on its branch, told by its LANE.md.
            QCOMPARE(git_fixture::must(laneFolder(id), {"rev-parse", "--abbrev-ref", "HEAD"}), "local-" + id);
            QCOMPARE(readFile(ExpressPaths::path(laneFolder(id), "LANE.md")),
                     ("Ты — дорожка " + id + " «Дорожка " + id.toUpper() + "» на ветке local-" + id + ".").toUtf8());
            const ScriptedSend &sent = laneAgent(id).sent.last();
            QCOMPARE(sent.label, "Пункт " + l->item);
            QVERIFY(
                sent.text.startsWith("Пункт " + l->item + ": Работа " + l->item
                                     + "\n\nВыполни его по `.nolva/express/LANE.md`.\nВерсия 3, редакция rev-1.\n"));
        }
    }

    // ---- Reminders, stuck, kick ----

    void laneRemindedTwiceThenStuck()
    {
        // The scripted agent has no steps and does not mark its item. The first tick sends the
        // item, the second and third send reminders, and the fourth gives up and marks the lane as
        // stuck.
        writePlan(planText("a:1"));
        tick(); // item 1 sent
        QCOMPARE(lane("a")->item, "1");
        tick();
        tick();
        QCOMPARE(laneAgent("a").sent.size(), 3);
        QCOMPARE(laneAgent("a").sent[1].label, "Продолжить пункт 1");
        QVERIFY(laneAgent("a").sent[2].text.startsWith(
            "Пункт 1 ещё не отмечен в `.nolva/express/lane-status.json`. Продолжи его по `.nolva/express/LANE.md` и "
            "отметь."));
        tick();
        QCOMPARE(line(lane("a")), "stuck|пункт 1 не закончен после 2 напоминаний|1");
        QCOMPARE(
            laneAgent("a").actions,
            QStringList{"Задача дорожки «Дорожка A» не выполнена|Повторить|пункт 1 не закончен после 2 напоминаний"});
        QCOMPARE(_notices->posted.size(), 1);
        QCOMPARE(_notices->posted[0].title, "Экспресс: Помощник «Дорожка A» встал");
        QVERIFY(_notices->posted[0].error);
        tick(); // a stuck lane is left alone
        QCOMPARE(laneAgent("a").sent.size(), 3);
        // Stored stuck, it comes back stuck.
        QVERIFY(readFile(lanes().stateFile()).contains("пункт 1 не закончен"));

        // Kick starts the count again. The lane keeps item 1, gets a continue message and stands
        // at one reminder, so that message already counts as the first of the new round.
        awaitTask(lanes().kick());
        QCOMPARE(laneAgent("a").sent.size(), 4);
        QCOMPARE(laneAgent("a").sent.last().label, "Продолжить пункт 1");
        QCOMPARE(lane("a")->reminders, 1);
        QCOMPARE(lane("a")->state, "working");
    }

    void mainRemindedTwiceThenStuck()
    {
        // With no PLAN.md the main agent's assignment is to write the plan. The limit is the same
        // as for lanes: one assignment, two reminders, then stuck at the fourth tick.
        tick(); // no plan yet
        QCOMPARE(lanes().task, "plan");
        QCOMPARE(_main->sent.last().label, "Составить план v3 дорожками");
        QVERIFY(_main->sent.last().text.startsWith("Составь план версии 3 по `.nolva/express/BUILD.md`"));
        tick();
        tick();
        QCOMPARE(_main->sent.size(), 3);
        QCOMPARE(_main->sent[2].label, "Напоминание");
        QCOMPARE(_main->sent[2].text,
                 "Раздела «Версия 3» в `.nolva/express/PLAN.md` ещё нет — допиши план дорожками и "
                 "закоммить.");
        tick();
        const QString note = "поручение не выполнено после 2 напоминаний: пишет план дорожками";
        QCOMPARE(lanes().state, "stuck");
        QCOMPARE(lanes().note, note);
        QCOMPARE(lanes().mainLine(), note);
        QCOMPARE(_main->actions, QStringList{"Поручение главного агента не выполнено|Повторить|" + note});
        QCOMPARE(_notices->posted.last().title, "Экспресс: Главный агент встал");
        // A stuck main agent gets no further messages from ticks; the count stays at 3 until the
        // user's kick.
        tick();
        QCOMPARE(_main->sent.size(), 3);
        awaitTask(lanes().kick());
        QCOMPARE(_main->sent.size(), 4);
        QCOMPARE(lanes().reminders, 1);
    }

    // ---- Finished lane work ----

    void finishedLaneWork_data()
    {
        QTest::addColumn<bool>("commit");
        QTest::newRow("with a commit") << true;
        QTest::newRow("without a commit") << false;
    }

    void finishedLaneWork()
    {
        QFETCH(bool, commit);
        writePlan(planText("a:1"));
        ScriptedExpressAgent &a = laneAgent("a");
        // Plays a lane agent that marks its item and, in one of the two rows, also commits. "item"
        // is the number 1 here and a string in other tests; both forms are accepted for item 1.
        ScriptedStep step;
        step.when = QStringLiteral("Пункт 1:");
        step.actions.append({".nolva/express/lane-status.json",
                             R"({"item": 1, "state": "done", "checks": [{"name": "npm test", "ok": true}]})",
                             {}});
        if (commit)
            step.actions.append({{}, {}, "echo экран > ui.txt && git add ui.txt && git commit -qm 'Экран'"});
        a.steps.append(step);
        tick();
        // The step runs real shell and git commands, which the manual clock does not control, so
        // this waits in real time for up to 30 s.
        QTRY_VERIFY_WITH_TIMEOUT(!a.busy(), 30000);
        // The result file is read by a tick after the turn has ended. This one takes the item off
        // the lane, files it as finished or failed, and gives the main agent the merge.
        tick();
        QCOMPARE(a.checks.size(), 1);
        const LaneAgent *l = lane("a");
        QCOMPARE(l->item, QString());
        QCOMPARE(line(l), "merging|ждёт слияния: 1|");
        QCOMPARE(lanes().task, "merge");
        QCOMPARE(lanes().sent, (QList<QPair<QString, QString>>{{"a", "1"}}));
        QCOMPARE(_main->sent.last().label, "Влить дорожки");
        const QString first = "Влей дорожки по `.nolva/express/BUILD.md` (поручение «Влей дорожки»):";
        // A "done" mark is believed only together with a new commit on the lane's branch. With
        // one, the item enters "done" and the merge text names the exact commit to take.
        if (commit) {
            const QString head = git_fixture::must(laneFolder("a"), {"rev-parse", "HEAD"});
            QCOMPARE(l->done, QStringList{"1"});
            QCOMPARE(_main->sent.last().text, first + "\n- ветка `local-a`, коммит `" + head + "` — пункт 1");
            QCOMPARE(lanes().readyItems(), (QList<QPair<QString, QString>>{{"1", "Дорожка A"}}));
        } else {
            // Without a new commit the same mark counts as a failure. The item goes into the
            // second part of the message, where the main agent is told to mark it [!] with the
            // reason.
            QVERIFY(l->done.isEmpty());
            QCOMPARE(_main->sent.last().text,
                     first
                         + "\n\nНе вышли у помощников — отметь `[!]` с причиной:\n- пункт 1 (дорожка Дорожка A): "
                           "Дорожка отметила пункт готовым, но не передала новый коммит в local-a.");
        }
        QCOMPARE(lanes().mainLine(), "вливает: Дорожка A — пункт 1");
        QVERIFY(!a.live); // a lane without open items has its session stopped

        // The main agent marks the item: the lane is done, the version finished.
        writePlan(planText("a:1", commit ? "1" : "!1"));
        // The lane becomes "done" through the mark in the main PLAN.md, not through its own
        // report. [x] and [!] both close the item, so either row ends with the assignment to
        // finish the version.
        tick();
        QCOMPARE(line(lane("a")), "done||");
        QCOMPARE(lanes().task, "finish");
        QCOMPARE(_main->sent.last().label, "Завершить версию 3");
        QVERIFY(lanes().readyItems().isEmpty());

        // Finish removes the clean worktree and keeps the branch.
        const QString dirty = git_fixture::must(laneFolder("a"), {"status", "--porcelain", "--ignored"});
        // The files that the program itself placed in the worktree do not count as changes, so the
        // folder can be removed. The git status taken just before is printed if it stays.
        awaitTask(lanes().finish());
        QVERIFY2(!QFileInfo::exists(laneFolder("a")), qPrintable(dirty));
        QVERIFY(!git_fixture::must(folder(), {"branch", "--list", "local-a"}).isEmpty());
    }

    // What the program itself put into a lane (copies of the project's
    // files, its ignore lines) does not keep the worktree; the lane's own
    // unsaved work does.
    void finishKeepsOnlyUnsavedLaneWork_data()
    {
        // "change" names what the lane agent altered after the program had placed its copies. The
        // empty value leaves them as they were, and only then is the worktree removed.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("removed");
        QTest::newRow("only the program's copies") << "" << true;
        QTest::newRow("a copy the lane changed") << "copy" << false;
        QTest::newRow("a new file of the lane") << "new" << false;
        QTest::newRow("a tracked file the lane changed") << "tracked" << false;
    }

    void finishKeepsOnlyUnsavedLaneWork()
    {
        QFETCH(QString, change);
        QFETCH(bool, removed);
        // The project's kit files and ignore lines, not committed when the lane branched.
        writeFile(ExpressPaths::path(folder(), "BUILD.md"), "Собери версию 3.\n");
        // Neither this file nor BUILD.md is in a commit, so a new worktree does not have them from
        // git. The scheduler has to copy them from the project folder.
        writeFile(ExpressPaths::path(folder(), "ports.json"), R"({"web": 4100})");
        // The added line is not committed either. The lane branches from a commit without it, so
        // the same line later appears as a change in the lane.
        writeFile(folder() + "/.gitignore", readFile(folder() + "/.gitignore") + ".venv/\n");
        writePlan(planText("a:1"));
        tick();
        const QString lane = laneFolder("a");
        QCOMPARE(readFile(ExpressPaths::path(lane, "BUILD.md")), QByteArray("Собери версию 3.\n"));
        // .gitignore is tracked, so git reports it as modified in the lane. Its content equals the
        // project's file, however, and that marks it as the program's change and not as the lane's
        // work.
        writeFile(lane + "/.gitignore", readFile(folder() + "/.gitignore"));
        if (change == QLatin1String("copy"))
            writeFile(ExpressPaths::path(lane, "BUILD.md"), "Собери версию 3 иначе.\n");
        else if (change == QLatin1String("new"))
            writeFile(lane + "/notes.txt", "заметки\n");
        else if (change == QLatin1String("tracked"))
            writeFile(lane + "/README.md", "витрина\n");

        // finish() compares the copies with their sources. Those that still match are taken away,
        // and the folder is kept if something remains that differs.
        awaitTask(lanes().finish());
        QCOMPARE(!QFileInfo::exists(lane), removed);
        QVERIFY(!git_fixture::must(folder(), {"branch", "--list", "local-a"}).isEmpty());
        if (!removed) {
            // Nothing of the lane's is lost, and the program's copies went.
            const QString left = git_fixture::must(lane, {"status", "--porcelain", "--untracked-files=all"});
            // Untracked files are listed one by one in this status, so a copy left inside .nolva
            // would appear by name and not be hidden behind its folder.
            QVERIFY2(!left.contains(".gitignore") && !left.contains("ports.json"), qPrintable(left));
            if (change == QLatin1String("copy"))
                QCOMPARE(readFile(ExpressPaths::path(lane, "BUILD.md")), QByteArray("Собери версию 3 иначе.\n"));
            else if (change == QLatin1String("new"))
                QCOMPARE(readFile(lane + "/notes.txt"), QByteArray("заметки\n"));
            else
                QCOMPARE(readFile(lane + "/README.md"), QByteArray("витрина\n"));
        }
    }

    void unmarkedLaneStatus_data()
    {
        QTest::addColumn<QByteArray>("status");
        // Four files that say nothing usable about item 1: it is about item 2, breaks off in the
        // middle, is an array, or has no state.
        QTest::newRow("another item") << QByteArray(R"({"item": "2", "state": "done"})");
        QTest::newRow("broken") << QByteArray("{\"item\": \"1\", ");
        QTest::newRow("not a map") << QByteArray("[1]");
        QTest::newRow("no state") << QByteArray(R"({"item": "1"})");
    }

    void unmarkedLaneStatus()
    {
        QFETCH(QByteArray, status);
        writePlan(planText("a:1"));
        tick();
        writeFile(ExpressPaths::path(laneFolder("a"), "lane-status.json"), status);
        tick();
        // Such a file is treated like a missing one. The lane keeps its item and gets the usual
        // reminder, and no check results are recorded.
        QCOMPARE(laneAgent("a").sent.last().label, "Продолжить пункт 1");
        QCOMPARE(lane("a")->item, "1");
        QVERIFY(laneAgent("a").checks.isEmpty());
    }

    void blockedLaneItem()
    {
        writePlan(planText("a:1;b:2>1"));
        tick();
        // The spaces around the note are part of the case: they are trimmed before the note is
        // stored beside the item's number.
        writeFile(ExpressPaths::path(laneFolder("a"), "lane-status.json"),
                  R"({"item": "1", "state": "blocked", "note": "  нет ключа API  "})");
        tick();
        QCOMPARE(lane("a")->blocked, (QList<QPair<QString, QString>>{{"1", "нет ключа API"}}));
        // The main agent marks it [!]: item 2 waits on a blocked item.
        writePlan(planText("a:1;b:2>1", "!1"));
        _main->sent.clear();
        // Clears the main agent's assignment, as if the one from the previous tick were over, so
        // that the next tick decides anew from the plan.
        lanes().task.clear();
        tick();
        // Item 2 depends on item 1, which is now marked [!]. No lane can go on and there is
        // nothing to merge, so the main agent waits and the note lists the blocking numbers.
        QCOMPARE(lanes().state, "waiting");
        QCOMPARE(lanes().note, "Оставшиеся задачи ждут заблокированные пункты: 1.");
        // Called with true, kick has the main agent check the blocked items again, because a mere
        // continue message would have no open work to point to.
        awaitTask(lanes().kick(true));
        QCOMPARE(_main->sent.last().label, "Перепроверить блокировку: 1");
        QVERIFY(_main->sent.last().text.startsWith("Проверь блокировку пунктов 1 по `.nolva/express/PLAN.md`"));
    }

    void mainItemsThenFinish()
    {
        // Both items belong to the main agent and item 2 depends on item 1. They are handed out
        // singly as "item:1" and "item:2", and "finish" follows once both are marked.
        writePlan(planText("m:1,2>1"));
        tick();
        QCOMPARE(lanes().task, "item:1");
        QCOMPARE(_main->sent.last().label, "Пункт 1");
        QCOMPARE(_main->sent.last().text,
                 "Выполни пункт 1 по `.nolva/express/BUILD.md` (ты — главный агент): Работа 1");
        QCOMPARE(lanes().mainLine(), "пункт 1: Работа 1");
        QCOMPARE(lanes().activeItems().value(0).first, "1");
        writePlan(planText("m:1,2>1", "1"));
        tick();
        QCOMPARE(lanes().task, "item:2");
        writePlan(planText("m:1,2>1", "1,2"));
        tick();
        QCOMPARE(lanes().task, "finish");
        QCOMPARE(_main->sent.last().text,
                 "Все пункты версии 3 влиты или заблокированы — заверши версию по разделу «Готово» "
                 "`.nolva/express/BUILD.md`. Сохрани итоговые статус, план, отчёт и доказательства в Git вместе с "
                 "готовым кодом и опубликуй коммит в рабочую ветку.");
    }

    // ---- Messages to lanes ----

    void laneContextLinesAndRotation()
    {
        // Sends messages by say() without a tick, so the lane has no item and the texts contain
        // nothing from the scheduler's own instructions.
        writePlan(planText("a:1"));
        lanes().load();
        lanes().agent("a", "Дорожка A");
        ScriptedExpressAgent &a = laneAgent("a");
        // The first message in a chat is trimmed and followed by the version line and the request
        // to load the whole lane context. The second goes to the same chat and asks only to
        // compare what has changed.
        QVERIFY(awaitTask(lanes().say("a", "  Проверь экран  ")));
        QVERIFY(awaitTask(lanes().say("a", "Ещё раз")));
        QCOMPARE(a.sent.size(), 2);
        QCOMPARE(a.sent[0].text,
                 "Проверь экран\nВерсия 3, редакция rev-1.\nЗагрузи полный контекст дорожки по "
                 ".nolva/express/LANE.md, включая текущий план и договорённости.");
        QVERIFY(a.sent[1].text.endsWith("\nСверь изменения от главной ветки, открытый пункт и новые ответы по "
                                        ".nolva/express/LANE.md."));
        QCOMPARE(a.chatList.size(), 1);
        QCOMPARE(a.chatList[0].title, "Сборка v3 · Дорожка A");
        // A full context: a new chat, and the full line again.
        a.tokens = 250'000;
        // At 250,000 tokens the old chat counts as full. The lane stops it, opens a second one
        // whose title ends in "2", and repeats the full context line, since the new chat knows
        // nothing yet.
        QVERIFY(awaitTask(lanes().say("a", "Дальше")));
        QCOMPARE(a.chatList.size(), 2);
        QCOMPARE(a.chatList[1].title, "Сборка v3 · Дорожка A · 2");
        QCOMPARE(a.current, a.chatList[1].id);
        QCOMPARE(a.stops, QList<bool>{false});
        QVERIFY(a.sent[2].text.contains("Загрузи полный контекст дорожки"));
        // A refused message makes the lane stuck.
        a.tokens = 0;
        a.refuseSend = true;
        a.noticeText = QStringLiteral("Чат занят");
        // The agent refuses the message, and its notice text becomes the reason the lane is stuck.
        // The item is empty because none was handed out.
        QVERIFY(!awaitTask(lanes().say("a", "Ещё")));
        QCOMPARE(line(lane("a")), "stuck|Чат занят|");
        // An unknown lane and a text of nothing but spaces both give false.
        QVERIFY(!awaitTask(lanes().say("x", "Нет такой")));
        QVERIFY(!awaitTask(lanes().say("a", "   ")));
    }

    // ---- Worktrees ----

    void worktreeOnItsBranch()
    {
        // Calls the preparation step directly. It returns an empty string on success and the text
        // of the problem otherwise.
        lanes().load();
        LaneAgent *ui = lanes().agent("ui", "Экраны");
        QCOMPARE(awaitTask(lanes()._prepare(ui)), QString());
        const QString dir = laneFolder("ui");
        QCOMPARE(git_fixture::must(dir, {"rev-parse", "--abbrev-ref", "HEAD"}), "local-ui");
        const QByteArray ports = readFile(dir + "/.nolva/express/lane-ports.json");
        const QJsonObject map = QJsonDocument::fromJson(ports).object();
        // QJsonObject returns its keys sorted, so the list is compared in alphabetical order and
        // not in the order of the file.
        QCOMPARE(map.keys(), (QStringList{"admin", "api", "db", "extra", "web"}));
        git_fixture::commitFile(dir, "ui.txt", "экран\n", "Экран");
        const QString laneHead = git_fixture::must(dir, {"rev-parse", "HEAD"});
        // Prepared again: ports kept; removed and prepared: the existing branch is used.
        QCOMPARE(awaitTask(lanes()._prepare(ui)), QString());
        // The file is compared byte by byte: a second preparation must keep the port numbers,
        // because the lane's running programs may already use them.
        QCOMPARE(readFile(dir + "/.nolva/express/lane-ports.json"), ports);
        // Force is given so that local files in the lane cannot stop the removal. The branch
        // survives it with the lane's commit.
        git_fixture::must(folder(), {"worktree", "remove", "--force", dir});
        QCOMPARE(awaitTask(lanes()._prepare(ui)), QString());
        // The head is still the lane's own commit. Had the branch been made again from the
        // project's branch, the work in ui.txt would be gone from it.
        QCOMPARE(git_fixture::must(dir, {"rev-parse", "HEAD"}), laneHead);
        // The lane's files stay out of git.
        QCOMPARE(git_fixture::must(dir, {"status", "--porcelain", "--", ".nolva"}), QString());
    }

    void refusedBranchName_data()
    {
        QTest::addColumn<QString>("branch");
        // A leading dash would be read by git as an option, two dots are its syntax for a range,
        // and control characters are not allowed in a reference name.
        QTest::newRow("option") << "-x";
        QTest::newRow("two dots") << "a..b";
        QTest::newRow("control character") << QStringLiteral("a\u0001b");
    }

    void refusedBranchName()
    {
        QFETCH(QString, branch);
        // The project's branch is the first part of the lane's branch name, so a bad name here
        // makes the lane's name bad too.
        ExpressBuildProbe::branch(*_build) = branch;
        lanes().load();
        LaneAgent *ui = lanes().agent("ui", "Экраны");
        const QString error = awaitTask(lanes()._prepare(ui));
        QVERIFY2(error.startsWith("Ветка дорожки «Экраны» отклонена: Недопустимое имя ветки"), qPrintable(error));
        // The name is refused before git is called to create something: there is no folder and no
        // new branch, and the list still shows just the current one.
        QVERIFY(!QFileInfo::exists(laneFolder("ui")));
        QCOMPARE(git_fixture::must(folder(), {"branch", "--list"}), "* local");
    }

    // ---- Lines, summary, merge text ----

    void statusLines()
    {
        writePlan(planText("a:1,2;b:3"));
        // Loads the plan without a tick, so no agent is started and the states set by hand below
        // stay as they are.
        lanes().plan = ExpressPlan::parseLanePlan(_build->readPlan(), 3);
        LaneAgent *a = lanes().agent("a", "Экраны");
        LaneAgent *b = lanes().agent("b", "Сервер");
        // This lane is not in the plan, as happens when a plan is rewritten. It keeps its place in
        // the summary with a total of 0.
        LaneAgent *gone = lanes().agent("old", "Старая");
        a->state = "working";
        a->item = "2";
        a->done = {"1"};
        b->state = "queued";
        b->stuck = "ждёт свободного места: одновременно — 2";
        gone->state = "done";
        // The plan has no item 7. The line then ends after the colon with an empty title, and the
        // summary still names the number.
        lanes().task = "item:7";
        QCOMPARE(lanes().laneLine(*a), "пункт 2: Работа 2");
        QCOMPARE(lanes().laneLine(*b), "ждёт свободного места: одновременно — 2");
        QCOMPARE(lanes().laneLine(*gone), "своё сделал, всё влито");
        QCOMPARE(lanes().mainLine(), "пункт 7: "); // no such item: an empty title
        const QJsonArray summary = lanes().summary();
        // The main agent comes first with an empty id, followed by the three lanes in the order
        // they were added. Lane a shows 1 done of 2, counted from its own list and the plan's
        // items.
        QCOMPARE(summary.size(), 4);
        QCOMPARE(summary[0].toObject(),
                 (QJsonObject{
                     {"id", ""}, {"title", "Главный агент"}, {"state", "idle"}, {"item", "7"}, {"note", "пункт 7: "}}));
        QCOMPARE(summary[1].toObject().value("done").toInt(), 1);
        QCOMPARE(summary[1].toObject().value("total").toInt(), 2);
        QCOMPARE(summary[3].toObject().value("total").toInt(), 0);
        QCOMPARE(lanes().activeItems().size(), 2);
        QVERIFY(lanes().activeItems()[1].second.moving());
    }

    void mergeText_data()
    {
        QTest::addColumn<QList<QStringList>>("ready");
        QTest::addColumn<QList<QStringList>>("blocked");
        QTest::addColumn<QString>("expected");
        const QString first = "Влей дорожки по `.nolva/express/BUILD.md` (поручение «Влей дорожки»):";
        QTest::newRow("one item") << QList<QStringList>{{"ui", "1", "c1"}} << QList<QStringList>{}
                                  << first + "\n- ветка `local-ui`, коммит `c1` — пункт 1";
        // Entries are grouped by lane in the order the lanes first appear. "ui" has c1 and then
        // c2; the text names c2 alone, because merging the later commit brings the earlier one of
        // the same branch with it.
        QTest::newRow("two of one lane, the last commit")
            << QList<QStringList>{{"ui", "1", "c1"}, {"api", "4", "c4"}, {"ui", "2", "c2"}} << QList<QStringList>{}
            << first + "\n- ветка `local-ui`, коммит `c2` — пункты 1, 2\n- ветка `local-api`, коммит `c4` — пункт 4";
        // No lane called "ghost" exists here, so its id is used where the title would stand. With
        // nothing ready, the list of branches is left out.
        QTest::newRow("only blocked") << QList<QStringList>{} << QList<QStringList>{{"ghost", "5", "нет доступа"}}
                                      << first
                + "\n\nНе вышли у помощников — отметь `[!]` с причиной:\n- пункт 5 (дорожка ghost): нет доступа";
    }

    void mergeText()
    {
        // A ready entry is lane, item and commit; a blocked one is lane, item and reason.
        QFETCH(QList<QStringList>, ready);
        QFETCH(QList<QStringList>, blocked);
        QFETCH(QString, expected);
        QCOMPARE(lanes()._mergeText(ready, blocked), expected);
    }

    void currentItem_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<QString>("current");
        QTest::addColumn<int>("index");
        // Indexes count from 0 through the list, whatever the printed number. Number 2 occurs
        // twice on purpose, done at index 1 and open at index 3.
        const QString plan = "## Версия 1\n\n1. [ ] Каталог — список\n2. [x] Вход\n3. [ ] Корзина\n2. [ ] Вход снова\n";
        // Two items carry the number 2. The open one wins, so the result is 3 and not 1; the words
        // after the number do not matter.
        QTest::newRow("number, not done") << plan << "2. что-то" << 3;
        // A number is also recognised before a bracket. It leads to index 2 although the first
        // open item is at index 0.
        QTest::newRow("number before an earlier todo") << plan << "3) Корзина" << 2;
        QTest::newRow("text up to the dash") << plan << "Каталог: фильтры" << 0;
        // The beginning of a title is enough when there is no number: "Корз" finds "Корзина" at
        // index 2.
        QTest::newRow("text start") << plan << "Корз" << 2;
        QTest::newRow("empty") << plan << "" << 0;
        // Items marked [x] or [!] are not open, so an empty text has no item to fall back on and
        // the answer is -1. The next row shows that a number still finds a blocked item.
        QTest::newRow("nothing todo") << QString("## Версия 1\n\n1. [x] А\n2. [!] Б\n") << "" << -1;
        QTest::newRow("number of a blocked item") << QString("## Версия 1\n\n1. [x] А\n2. [!] Б\n") << "2. Б" << 1;
    }

    void currentItem()
    {
        QFETCH(QString, plan);
        QFETCH(QString, current);
        QFETCH(int, index);
        QCOMPARE(currentPlanItem(ExpressPlan::parsePlan(plan, 1), current), index);
    }

    void savedAgents_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("agents");
        // One agent is the answer unless the file is readable, belongs to the same version and
        // holds a real number. The text "4" does not count as one, and -5 is raised to 1.
        QTest::newRow("same version") << QByteArray(R"({"version": 3, "agents": 4})") << 4;
        QTest::newRow("other version") << QByteArray(R"({"version": 2, "agents": 4})") << 1;
        QTest::newRow("no number") << QByteArray(R"({"version": 3, "agents": "4"})") << 1;
        QTest::newRow("broken") << QByteArray("{") << 1;
        QTest::newRow("below one") << QByteArray(R"({"version": 3, "agents": -5})") << 1;
    }

    void savedAgents()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, agents);
        writeFile(ExpressPaths::path(folder(), "lanes.json"), file);
        QCOMPARE(ExpressLanes::savedAgents(folder(), 3), agents);
    }

    // ---- Permissions ----

    void permissions_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<bool>("lane");
        QTest::addColumn<QStringList>("allowHead");
        QTest::addColumn<bool>("keptBroken");
        QTest::newRow("none") << QByteArray() << false << QStringList{"Edit", "Write"} << false;
        // The user's own rules keep their order at the front and the repeated one is dropped.
        // "Read" is already there, so of the program's rules "Edit" comes next.
        QTest::newRow("user rules first, once")
            << QByteArray(R"js({"model": "opus", "permissions": {"allow": ["Bash(go:*)", "Read", "Bash(go:*)"],
                           "deny": ["Bash(rm:*)"]}})js")
            << false << QStringList{"Bash(go:*)", "Read", "Edit"} << false;
        QTest::newRow("lane") << QByteArray() << true << QStringList{"Edit", "Write"} << false;
        // A file that cannot be parsed has no rules to merge. It is set aside under another name
        // and a new file with the program's rules takes its place.
        QTest::newRow("broken kept aside")
            << QByteArray("{\"model\": \"opus\",") << false << QStringList{"Edit", "Write"} << true;
    }

    void permissions()
    {
        QFETCH(QByteArray, before);
        QFETCH(bool, lane);
        QFETCH(QStringList, allowHead);
        QFETCH(bool, keptBroken);
        const QString dir = folder() + "/.claude";
        const QString file = dir + "/settings.local.json";
        if (!before.isEmpty())
            writeFile(file, before);
        ExpressBuild::writePermissions(folder(), lane);
        const QByteArray once = readFile(file);
        ExpressBuild::writePermissions(folder(), lane);
        // Permissions are written again whenever a folder is prepared, so a repeated call has to
        // leave the same bytes and not append the rules a second time.
        QCOMPARE(readFile(file), once); // a second merge adds nothing
        const QJsonObject rules = QJsonDocument::fromJson(once).object();
        const QJsonObject permissions = rules.value("permissions").toObject();
        QStringList allow;
        for (const QJsonValue &v : permissions.value("allow").toArray())
            allow.append(v.toString());
        QStringList deny;
        for (const QJsonValue &v : permissions.value("deny").toArray())
            deny.append(v.toString());
        QCOMPARE(allow.mid(0, allowHead.size()), allowHead);
        // A set drops repeated values, so equal sizes show that no rule stands in the list twice.
        QCOMPARE(QSet<QString>(allow.begin(), allow.end()).size(), allow.size());
        QVERIFY(allow.contains("Bash(git push origin local:*)"));
        QVERIFY(!allow.contains("Bash(docker:*)"));
        // A lane gets an additional denial of a plain push, since its work reaches the project
        // through the main agent's merge. A forced push is denied in both modes.
        QCOMPARE(deny.contains("Bash(git push:*)"), lane);
        QVERIFY(deny.contains("Bash(git push --force:*)"));
        QVERIFY(ExpressBuild::permissionsGranted(folder()));
        // Keys outside the permissions are left alone. After a broken file there is nothing to
        // carry over, so that row is excluded.
        if (before.contains("model") && !keptBroken)
            QCOMPARE(rules.value("model").toString(), "opus");
        const QStringList aside = QDir(dir).entryList({"settings.local.json.broken-*"}, QDir::Files);
        QCOMPARE(aside.size(), keptBroken ? 1 : 0);
        if (keptBroken)
            QCOMPARE(readFile(dir + '/' + aside.first()), before);
    }

    // ---- Limit continuations ----

    void continuation_data()
    {
        QTest::addColumn<QString>("lane");
        QTest::addColumn<QJsonObject>("checkpointChange");
        // The base case fits in every respect, and a row changes one side of it: the checkpoint
        // saved at the limit, the service's record, or the local status and plan. "gone" means the
        // work it belonged to is no longer current, "wait" that it may still be sent later.
        QTest::addColumn<QJsonObject>("recordChange");
        QTest::addColumn<QJsonObject>("status");
        QTest::addColumn<QString>("planDone");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("expected");
        const QJsonObject none;
        // "current" is 4, which is what the main agent's rows are compared with: task "4" fits,
        // "5" does not, and an empty task is not compared at all.
        const QJsonObject building{{"version", 3}, {"state", "building"}, {"current", "4"}};
        QTest::newRow("lane: sent") << "a" << none << none << building << "" << false << "sent";
        QTest::newRow("main: sent") << "" << QJsonObject{{"task", "4"}} << none << building << "" << false << "sent";
        QTest::newRow("main: no task") << "" << QJsonObject{{"task", ""}} << none << building << "" << false << "sent";
        QTest::newRow("paused") << "a" << none << none << building << "" << true << "wait";
        QTest::newRow("another device") << "a" << QJsonObject{{"device", "other"}} << none << building << "" << false
                                        << "gone";
        QTest::newRow("another attempt") << "a" << QJsonObject{{"attempt_id", "att-0"}} << none << building << ""
                                         << false << "gone";
        QTest::newRow("another phase") << "a" << QJsonObject{{"phase", "planning"}} << none << building << "" << false
                                       << "gone";
        QTest::newRow("service: fixed") << "a" << none << QJsonObject{{"state", "fixed"}} << building << "" << false
                                        << "gone";
        QTest::newRow("service: another executor")
            << "a" << none << QJsonObject{{"device_id", "other"}} << building << "" << false << "gone";
        QTest::newRow("service: another revision")
            << "a" << none << QJsonObject{{"revision", "rev-2"}} << building << "" << false << "gone";
        QTest::newRow("service: another number")
            << "a" << none << QJsonObject{{"number", 4}} << building << "" << false << "gone";
        QTest::newRow("status done") << "a" << none << none << QJsonObject{{"version", 3}, {"state", "done"}} << ""
                                     << false << "gone";
        QTest::newRow("open questions") << "a" << none << none
                                        << QJsonObject{{"version", 3},
                                                       {"state", "building"},
                                                       {"questions", QJsonArray{QJsonObject{{"id", "q1"}}}}}
                                        << "" << false << "wait";
        QTest::newRow("main: another current")
            << "" << QJsonObject{{"task", "5"}} << none << building << "" << false << "gone";
        // The plan marks item 1 as done while the lane was waiting for its limit, so there is
        // nothing left to continue.
        QTest::newRow("lane: task closed") << "a" << none << none << building << "1" << false << "gone";
        // Item 2 is still open but the lane is holding item 1. The task may yet come up, so the
        // continuation waits and is not dropped.
        QTest::newRow("lane: item changed")
            << "a" << QJsonObject{{"task", "2"}} << none << building << "" << false << "wait";
        QTest::newRow("lane: unknown lane")
            << "zz" << QJsonObject{{"task", ""}} << none << building << "" << false << "wait";
    }

    void continuation()
    {
        QFETCH(QString, lane);
        QFETCH(QJsonObject, checkpointChange);
        QFETCH(QJsonObject, recordChange);
        QFETCH(QJsonObject, status);
        QFETCH(QString, planDone);
        QFETCH(bool, paused);
        QFETCH(QString, expected);
        const QString device = AppSettings::instance()->deviceId();
        writePlan(planText("a:1,2", planDone));
        writeFile(ExpressPaths::path(folder(), "status.json"), QJsonDocument(status).toJson());
        lanes().load();
        // Gives the lane the item named by the checkpoint, as it was when the limit was hit. No
        // tick is made, so the worktree does not exist yet.
        lanes().agent("a", "Дорожка A")->item = "1";
        QJsonObject checkpoint{{"attempt_id", "att-1"}, {"revision", "rev-1"}, {"retry_after", QJsonValue::Null},
                               {"task", "1"},           {"version", 3},        {"phase", "building"},
                               {"device", device}};
        // Changes are laid over the complete checkpoint key by key, so a row names just the fields
        // in which it differs.
        for (auto it = checkpointChange.begin(); it != checkpointChange.end(); ++it)
            checkpoint.insert(it.key(), it.value());
        QJsonObject record{{"number", 3},
                           {"state", "building"},
                           {"revision", "rev-1"},
                           {"attempt_id", "att-1"},
                           {"device_id", device}};
        for (auto it = recordChange.begin(); it != recordChange.end(); ++it)
            record.insert(it.key(), it.value());
        _service->answer("GET", ExpressStandIn::statePath("p1"), 200, QJsonObject{{"version", record}});
        ExpressBuildProbe::pauseRequested(*_build) = paused;
        auto continuation = std::make_shared<AgentContinuation>();
        continuation->project = "p1";
        continuation->lane = lane;
        continuation->chat = "chat-1";
        continuation->checkpoint = checkpoint;
        const ResumeDelivery answer = awaitTask(_build->prepareLimitContinuation(continuation));
        // Indexed by the value of the enum, so the names have to stand in the order in which its
        // values are declared.
        const QString names[] = {"sent", "gone", "wait"};
        QCOMPARE(names[int(answer)], expected);
        // The flag is set for the time of the call. It has to be clear after each outcome, or the
        // build would go on believing that a continuation is under way.
        QVERIFY(!_build->messages().continuing());
        // A lane continuation is sent only into a prepared worktree.
        if (expected == QLatin1String("sent") && !lane.isEmpty())
            QCOMPARE(git_fixture::must(laneFolder(lane), {"rev-parse", "--abbrev-ref", "HEAD"}), "local-" + lane);
    }

    // ---- A stopped build relaunched for a limit continuation ----

    void continuationRelaunch_data()
    {
        QTest::addColumn<QString>("preparedAttempt");
        QTest::addColumn<QString>("preparedPhase");
        QTest::addColumn<bool>("scheduled");
        QTest::addColumn<QString>("expected");
        // The build was stopped, so it is prepared again through the service. What the service
        // answers must still match the checkpoint, both in attempt and in phase, before the agent
        // is told to go on.
        QTest::newRow("relaunched") << "att-1"
                                    << "building" << true << "sent";
        QTest::newRow("another attempt prepared") << "att-2"
                                                  << "building" << true << "gone";
        QTest::newRow("prepared for planning") << "att-1"
                                               << "planning" << true << "gone";
        QTest::newRow("no longer the current continuation") << "att-1"
                                                            << "building" << false << "wait";
    }

    void continuationRelaunch()
    {
        QFETCH(QString, preparedAttempt);
        QFETCH(QString, preparedPhase);
        QFETCH(bool, scheduled);
        QFETCH(QString, expected);
        const QString device = AppSettings::instance()->deviceId();
        // init() leaves the build running; this turns it into the stopped build that needs a
        // relaunch.
        ExpressBuildProbe::running(*_build) = false;
        writePlan(planText("m:4;a:1,2"));
        writeFile(ExpressPaths::path(folder(), "status.json"),
                  QJsonDocument(QJsonObject{{"version", 3}, {"state", "building"}, {"current", "4"}}).toJson());
        _service->answer("GET", ExpressStandIn::statePath("p1"), 200,
                         QJsonObject{{"version",
                                      QJsonObject{{"number", 3},
                                                  {"state", "building"},
                                                  {"revision", "rev-1"},
                                                  {"attempt_id", "att-1"},
                                                  {"device_id", device}}}});
        // Prompt and lane prompt are kept as bytes because the hashes below are taken from exactly
        // what the answer carries. For LANE.md that is the template with its braces and not the
        // text filled in for a lane.
        const QByteArray prompt = "Собери версию 3.";
        const QByteArray lanePrompt = "Ты — дорожка {{lane}}.";
        const QString preparePath = ExpressStandIn::operationPath("p1", 3, "prepare");
        _service->answer("POST", preparePath, 200,
                         QJsonObject{{"files", QJsonObject{{"docs/brief.md", "Бриф"}}},
                                     {"prompt", QString::fromUtf8(prompt)},
                                     {"hashes",
                                      QJsonObject{{"docs/brief.md", ExpressFiles::sha256("Бриф")},
                                                  {".nolva/express/BUILD.md", ExpressFiles::sha256(prompt)},
                                                  {".nolva/express/LANE.md", ExpressFiles::sha256(lanePrompt)}}},
                                     {"revision", "rev-1"},
                                     {"attempt_id", preparedAttempt},
                                     {"phase", preparedPhase},
                                     {"event_seq", 1},
                                     {"agents", 2},
                                     {"lane_prompt", QString::fromUtf8(lanePrompt)}});
        // Automatic continuation is switched on before schedule() is called, which has to succeed
        // in the rows with a scheduled entry.
        awaitTask(AppSettings::instance()->setAutoContinueLimits(true));
        AgentResume::instance()->useSettings(AppSettings::instance());
        AgentContinuation stored;
        stored.project = "p1";
        stored.chat = "chat-1";
        stored.agent = "claude";
        stored.at = _clock->now().addSecs(60);
        stored.created = _clock->now();
        stored.checkpoint
            = QJsonObject{{"attempt_id", "att-1"}, {"revision", "rev-1"}, {"retry_after", QJsonValue::Null},
                          {"task", "4"},           {"version", 3},        {"phase", "building"},
                          {"device", device}};
        // A copy with equal content that the schedule does not know. The row "no longer the
        // current continuation" passes this one and gets "wait".
        ContinuationPtr continuation = std::make_shared<AgentContinuation>(stored);
        if (scheduled) {
            QVERIFY(AgentResume::instance()->schedule(stored));
            // Takes the object that the schedule itself holds. Equal fields are not enough, since
            // the build asks whether this very continuation is still the current one.
            continuation = AgentResume::instance()->forChat("p1", "", "chat-1");
            QVERIFY(continuation);
        }
        const ResumeDelivery answer = awaitTask(_build->prepareLimitContinuation(continuation));
        const QString names[] = {"sent", "gone", "wait"};
        QCOMPARE(names[int(answer)], expected);
        QVERIFY(!_build->messages().continuing());
        // The preparation asked for the saved number of agents from this head.
        const QJsonObject body = ExpressStandIn::bodies(*_service, preparePath).value(0);
        // Two agents is the number set by setMode() in init(), and the commit is the head of the
        // project folder. The request is made in each row, because the answer is what the decision
        // rests on.
        QCOMPARE(body.value("agents").toInt(), 2);
        QCOMPARE(body.value("source_sha").toString(), git_fixture::must(folder(), {"rev-parse", "HEAD"}));
        // The build counts as running, with its tick timer active, only after the message was
        // sent. In the other rows the preparation alone must not leave it half started.
        QCOMPARE(_build->running(), expected == QLatin1String("sent"));
        QCOMPARE(bool(ExpressBuildProbe::tickTimer(*_build) && ExpressBuildProbe::tickTimer(*_build)->isActive()),
                 expected == QLatin1String("sent"));
    }

    // ---- Retrying a failed turn ----

    void retryFailedTurn_data()
    {
        QTest::addColumn<QString>("lane");
        QTest::addColumn<QJsonObject>("cardChange");
        QTest::addColumn<QJsonObject>("checkpointChange");
        QTest::addColumn<QJsonObject>("recordChange");
        QTest::addColumn<QString>("planDone");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<int>("retryInSeconds");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("outcome"); // message, closed, nothing
        const QJsonObject none;
        // The full text of one refusal; "elsewhere" is the beginning of another. The check
        // compares beginnings because some messages end in details such as a time.
        const QString changed = QStringLiteral("Задание сменило редакцию или исполнителя. Откройте текущую карточку.");
        const QString elsewhere = QStringLiteral("Откройте исходную версию на машине исполнителя");
        QTest::newRow("lane: continue instruction") << "a" << none << none << none << "" << false << 0 << ""
                                                    << "message";
        QTest::newRow("main without a task: continue instruction")
            << "" << none << QJsonObject{{"task", ""}} << none << "" << false << 0 << ""
            << "message";
        // The sequence differs from that of the stored card, so this is an old copy. It is ignored
        // without an error, and the stored card stays open.
        QTest::newRow("outdated card") << "a" << QJsonObject{{"sequence", -5}} << none << none << "" << false << 0 << ""
                                       << "nothing";
        // The card is checked before the service's record. One made on another computer or for
        // another version is turned away with a hint where to go.
        QTest::newRow("another computer") << "a" << QJsonObject{{"machine_id", "other"}} << none << none << "" << false
                                          << 0 << elsewhere << "nothing";
        QTest::newRow("another version") << "a" << QJsonObject{{"version", 2}} << none << none << "" << false << 0
                                         << elsewhere << "nothing";
        QTest::newRow("service: another revision")
            << "a" << none << none << QJsonObject{{"revision", "rev-2"}} << "" << false << 0 << changed << "nothing";
        QTest::newRow("service: fixed") << "a" << none << none << QJsonObject{{"state", "fixed"}} << "" << false << 0
                                        << changed << "nothing";
        QTest::newRow("service: another executor")
            << "a" << none << none << QJsonObject{{"device_id", "other"}} << "" << false << 0 << changed << "nothing";
        // The continue instruction checks ownership again, which wants this computer named.
        QTest::newRow("service: no executor named")
            << "a" << none << none << QJsonObject{{"device_id", ""}} << "" << false << 0
            << "Редакция или исполнитель изменились. Откройте текущую карточку сборки."
            << "nothing";
        QTest::newRow("checkpoint: another attempt")
            << "a" << none << QJsonObject{{"attempt_id", "att-0"}} << none << "" << false << 0 << changed << "nothing";
        // A running turn must not receive a second instruction; the user gets the reason and the
        // card stays for later.
        QTest::newRow("turn running") << "a" << none << none << none << "" << true << 0 << "Агент выполняет ход"
                                      << "nothing";
        // The reset time lies 90 s ahead, so the retry is refused and the time is named. In the
        // next row it lies 90 s back and no longer matters.
        QTest::newRow("provider retry ahead")
            << "a" << none << none << none << "" << false << 90 << "Провайдер указал время повтора: "
            << "nothing";
        QTest::newRow("provider retry passed") << "a" << none << none << none << "" << false << -90 << ""
                                               << "message";
        // Item 1 is already marked in the plan, with [x] here and with [!] in the next row. There
        // is nothing to continue, so the card closes without a message.
        QTest::newRow("lane task marked done") << "a" << none << none << none << "1" << false << 0 << ""
                                               << "closed";
        QTest::newRow("lane task marked failed") << "a" << none << none << none << "!1" << false << 0 << ""
                                                 << "closed";
        // The checkpoint speaks of item 5 while the status says the main agent is at 4. The
        // interrupted work is no longer current, and the card closes.
        QTest::newRow("main moved on") << "" << none << QJsonObject{{"task", "5"}} << none << "" << false << 0 << ""
                                       << "closed";
    }

    void retryFailedTurn()
    {
        QFETCH(QString, lane);
        QFETCH(QJsonObject, cardChange);
        QFETCH(QJsonObject, checkpointChange);
        QFETCH(QJsonObject, recordChange);
        QFETCH(QString, planDone);
        QFETCH(bool, busy);
        QFETCH(int, retryInSeconds);
        QFETCH(QString, error);
        QFETCH(QString, outcome);
        const QString device = AppSettings::instance()->deviceId();
        writePlan(planText("m:4;a:1,2", planDone));
        writeFile(ExpressPaths::path(folder(), "status.json"),
                  QJsonDocument(QJsonObject{{"version", 3}, {"state", "building"}, {"current", "4"}}).toJson());
        lanes().load();
        lanes().agent("a", "Дорожка A")->item = "1";
        // Prepares the lane's worktree. The retry message names the head commit of that folder,
        // and the check below reads it there too.
        QVERIFY(awaitTask(lanes().readyForContinuation("a", "1")));
        const QString source = lane.isEmpty() ? QStringLiteral("agent/main") : QStringLiteral("agent/") + lane;
        QJsonObject checkpoint{{"attempt_id", "att-1"},
                               {"revision", "rev-1"},
                               {"retry_after", QJsonValue::Null},
                               {"task", lane.isEmpty() ? "4" : "1"}};
        for (auto it = checkpointChange.begin(); it != checkpointChange.end(); ++it)
            checkpoint.insert(it.key(), it.value());
        ExpressActions::instance()->report(shop(), source, "Повторить", "Ход агента прервался", "Сбой хода", 3,
                                           checkpoint);
        QJsonObject card;
        // Takes the card as the store keeps it, with its sequence and machine, and changes a copy.
        // The stored card remains valid, which is what makes the changed one outdated or foreign.
        for (const QJsonObject &kept : ExpressActions::instance()->local()) {
            if (kept.value("source").toString() == source)
                card = kept;
        }
        QVERIFY(!card.isEmpty());
        for (auto it = cardChange.begin(); it != cardChange.end(); ++it)
            card.insert(it.key(), it.value());
        QJsonObject record{{"number", 3},
                           {"state", "building"},
                           {"revision", "rev-1"},
                           {"attempt_id", "att-1"},
                           {"device_id", device}};
        for (auto it = recordChange.begin(); it != recordChange.end(); ++it)
            record.insert(it.key(), it.value());
        _service->answer("GET", ExpressStandIn::statePath("p1"), 200, QJsonObject{{"version", record}});
        ScriptedExpressAgent &agent = lane.isEmpty() ? *_main : laneAgent(lane);
        agent.isBusy = busy;
        // The turn failed on a usage limit.
        agent.limit = QStringLiteral("Лимит до 15:00");
        // Zero means that the provider gave no time. Otherwise the time is set relative to the
        // manual clock, before or after the present.
        if (retryInSeconds != 0)
            agent.reset = _clock->now().addSecs(retryInSeconds);
        // Preparing the lane may already have produced messages, so the checks count from here and
        // not from zero.
        const qsizetype sentBefore = agent.sent.size();

        QString thrown;
        try {
            awaitTask(_build->retryFailedTurn(card));
        } catch (const ExpressBuildException &failure) {
            thrown = failure.message();
        }
        // Every text starts with an empty string, so a row that expects no error needs the exact
        // comparison; the beginning alone would accept any failure.
        if (error.isEmpty())
            QCOMPARE(thrown, QString());
        else
            QVERIFY2(thrown.startsWith(error), qPrintable(thrown));
        if (retryInSeconds > 0)
            QCOMPARE(thrown, error + agent.reset->toLocalTime().toString("yyyy-MM-dd HH:mm:ss.zzz"));
        // The mark that a retry is under way must be gone after an exception too, or the lane
        // could not be retried again.
        QVERIFY(!_build->retryingLane(lane));

        const QString folderOfAgent = lane.isEmpty() ? folder() : laneFolder(lane);
        const QString head = git_fixture::must(folderOfAgent, {"rev-parse", "HEAD"});
        if (outcome == QLatin1String("message")) {
            // Exactly one new message, which names the task and the current head so that the agent
            // compares the work already done before it goes on.
            QCOMPARE(agent.sent.size(), sentBefore + 1);
            const QString task = checkpoint.value("task").toString();
            QVERIFY2(agent.sent.last().text.contains("Продолжи прерванное поручение " + task + ". Сверь HEAD " + head
                                                     + ", статус, уже сделанные изменения и критерий задачи. "
                                                       "Выполни только оставшуюся работу."),
                     qPrintable(agent.sent.last().text));
        } else {
            // The tick of a closed card may hand out the next item, never the continue instruction.
            for (qsizetype i = sentBefore; i < agent.sent.size(); ++i)
                QVERIFY2(!agent.sent.at(i).text.contains("Продолжи прерванное поручение"),
                         qPrintable(agent.sent.at(i).text));
        }
        // The card outlives both a refusal and a sent message, since the turn has not succeeded
        // yet. It closes only when its task is no longer open.
        QCOMPARE(ExpressActions::instance()->pending("p1", source), outcome != QLatin1String("closed"));
        // A closed card takes the chat's usage-limit text with it.
        QCOMPARE(agent.limitsCleared, outcome == QLatin1String("closed") ? 1 : 0);
        QCOMPARE(agent.limit.isEmpty(), outcome == QLatin1String("closed"));
    }

    // ---- Team messages and reports ----

    void oneAgentMessage_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("message");
        // "result" is what say() returns. For an accepted text the label carries the trimmed words
        // after "Вы: ", for an empty one it is the general label for going on.
        QTest::newRow("text") << "  Добавь тёмную тему \n"
                              << "building" << true << false << true << "Вы: Добавь тёмную тему"
                              << "";
        QTest::newRow("empty text") << "  "
                                    << "building" << true << false << true << "Сборка v3: продолжить"
                                    << "";
        // A message to a stopped build starts it again, which includes the tick timer; the row
        // differs from the first in "running".
        QTest::newRow("stopped build starts again") << "Продолжай"
                                                    << "building" << false << false << true << "Вы: Продолжай"
                                                    << "";
        QTest::newRow("turn running") << "Стоп"
                                      << "building" << true << true << false << ""
                                      << "Агент сейчас работает — дождитесь конца хода";
        // In this phase the launch is not confirmed yet, and in the next row no build is under
        // way. The message is refused before it reaches the agent or the answers file.
        QTest::newRow("launching") << "Стоп"
                                   << "launching" << true << false << false << ""
                                   << "Дождитесь подтверждения запуска или повторите запуск утверждённого плана.";
        QTest::newRow("other phase") << "Стоп"
                                     << "ready" << true << false << false << ""
                                     << "Откройте текущий этап и получите подтверждённый план перед запуском агента.";
    }

    void oneAgentMessage()
    {
        QFETCH(QString, text);
        QFETCH(QString, phase);
        QFETCH(bool, running);
        QFETCH(bool, busy);
        QFETCH(bool, result);
        QFETCH(QString, label);
        QFETCH(QString, message);
        const QString device = AppSettings::instance()->deviceId();
        // Leaving team mode removes the lanes object, which the next line confirms. From here on
        // lanes() must not be used.
        _build->setMode(1, {});
        QVERIFY(!_build->lanes());
        ExpressBuildProbe::running(*_build) = running;
        ExpressDelivery(folder(), 3).update({{"phase", phase}});
        writePlan(planText("m:4"));
        writeFile(ExpressPaths::path(folder(), "status.json"),
                  QJsonDocument(QJsonObject{{"version", 3}, {"state", "building"}, {"current", "4"}}).toJson());
        _service->answer("GET", ExpressStandIn::statePath("p1"), 200,
                         QJsonObject{{"version",
                                      QJsonObject{{"number", 3},
                                                  {"state", "building"},
                                                  {"revision", "rev-1"},
                                                  {"attempt_id", "att-1"},
                                                  {"device_id", device}}}});
        _main->isBusy = busy;
        // A value other than 0, so that an accepted message can be seen to start the count of
        // wake-ups anew.
        ExpressBuildProbe::wakeCount(*_build) = 2;

        QCOMPARE(awaitTask(_build->say(text)), result);
        QCOMPARE(_build->message(), message);
        const QByteArray answers = readFile(_build->answersFile());
        if (result) {
            QCOMPARE(_main->sent.size(), 1);
            QCOMPARE(_main->sent.first().label, label);
            QCOMPARE(ExpressBuildProbe::wakeCount(*_build), 0);
            QVERIFY(_build->running());
            if (!running)
                QVERIFY(ExpressBuildProbe::tickTimer(*_build) && ExpressBuildProbe::tickTimer(*_build)->isActive());
            // A text from the user is also recorded in the answers file, trimmed and under a
            // heading for team messages. The empty text is a mere push to continue and leaves no
            // entry.
            if (text.trimmed().isEmpty())
                QVERIFY(answers.isEmpty());
            else
                QVERIFY2(
                    answers.contains(QStringLiteral(" — Сообщение команды\n  → %1\n").arg(text.trimmed()).toUtf8()),
                    answers.constData());
        } else {
            // A refused text leaves no trace in either place, so the user can send it again
            // without a double entry.
            QVERIFY(_main->sent.isEmpty());
            QVERIFY(answers.isEmpty());
        }
    }

    void teamReportCarriesTheLanes()
    {
        writePlan(planText("a:1,2;b:3"));
        lanes().load();
        lanes().agent("a", "Дорожка A")->item = "1";
        tick();
        ExpressBuildProbe::status(*_build) = QJsonObject{{"version", 3}, {"state", "building"}, {"current", "1"}};
        const QString head = git_fixture::must(folder(), {"rev-parse", "HEAD"});
        // post() puts the current status into the queue, and retryReports() carries it to the
        // service. The lanes are added on the way, as the status set by the probe has none.
        QVERIFY(awaitTask(_build->post(head, head)));
        awaitTask(_build->retryReports());
        // value(0) gives an empty object when nothing was sent, so the check below fails with a
        // readable text and does not read past the end of the list.
        const QJsonObject sent = ExpressStandIn::bodies(*_service, ExpressStandIn::statusPath("p1", 3))
                                     .value(0)
                                     .value("status")
                                     .toObject();
        QVERIFY2(sent.contains("lanes"), QJsonDocument(sent).toJson().constData());
        QCOMPARE(sent.value("lanes").toArray(), lanes().summary());
        QVERIFY(!lanes().summary().isEmpty());

        // One agent: no lanes in the queued report.
        _build->setMode(1, {});
        ExpressBuildProbe::status(*_build) = QJsonObject{{"version", 3}, {"state", "building"}, {"current", "2"}};
        // Without an acknowledgement this phase holds reports back, so the new one stays in the
        // queue and its file can be read from disk.
        ExpressDelivery(folder(), 3).update({{"phase", "launching"}});
        QVERIFY(awaitTask(_build->post(head, head)));
        const QStringList queued = ExpressDelivery(folder(), 3).pending();
        QVERIFY(!queued.isEmpty());
        // Queue files are named by rising sequence numbers, so the last is the report just posted.
        const QByteArray single = readFile(queued.last());
        const QJsonObject queuedStatus = QJsonDocument::fromJson(single).object().value("status").toObject();
        QCOMPARE(queuedStatus.value("current").toString(), QStringLiteral("2"));
        QVERIFY(!queuedStatus.contains("lanes"));
    }
};

QTEST_GUILESS_MAIN(TestExpressTeam)
#include "tst_express_team.moc"
