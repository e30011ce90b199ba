// test-kind: end-to-end
// The build object against the loopback stand-in service and a real folder:
// the service's plan check of the current draft (verdicts, 404 not sent
// again, a stall retried, a changed draft checked again) and the kit
// install of a build (receipt keys of the same attempt and of a new
// revision, ports.json kept, team mode from the kit).
#include "core/app_settings.h"
#include "core/exit_guard.h"
#include "core/shell_env.h"
#include "core/test_resets.h"
#include "services/api/api_hooks.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_build_area.h"
#include "services/express_build/express_delivery.h"
#include "services/express_build/express_lanes.h"
#include "services/express_build/express_plan.h"
#include "services/express_build/express_registry.h"
#include "services/express_common/express_files.h"
#include "services/express_common/express_paths.h"
#include "services/git_sync/git_sync_hooks.h"
#include "services/project_events/project_hooks.h"
#include "support/await.h"
#include "support/express_build_probe.h"
#include "support/express_stand_in.h"
#include "support/git_fixture.h"
#include "support/manual_clock.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

using ExpressStandIn::shop;
using ExpressStandIn::writeFile;

// An unreadable file gives the text "<missing>" and not an empty array, so a failed comparison
// shows that the file was absent and an empty file stays distinguishable from it.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Builds the kit that install() takes. The hashes must cover each file under its own path and also
// the prompt, which is listed under .nolva/express/BUILD.md because install() writes it there.
QJsonObject task(const QString &revision, const QString &attempt, const QJsonObject &extra = {})
{
    const QByteArray prompt = "Собери версию 3.";
    QJsonObject t{{"files", QJsonObject{{"docs/brief.md", "Бриф"}}},
                  {"prompt", QString::fromUtf8(prompt)},
                  {"hashes",
                   QJsonObject{{"docs/brief.md", ExpressFiles::sha256("Бриф")},
                               {".nolva/express/BUILD.md", ExpressFiles::sha256(prompt)}}},
                  {"revision", revision},
                  {"attempt_id", attempt},
                  {"phase", "planning"},
                  {"event_seq", 4}};
    // Entries of extra go in last and replace a default whole, not merged: an extra "hashes"
    // object would drop both hashes above. A caller that needs one more hash therefore edits the
    // finished object.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        t.insert(it.key(), it.value());
    return t;
}

const QByteArray kPlan = "## Версия 3\n\n1. [ ] Каталог\n   - проверка: `npm test`\n";

} // namespace

// Qt Test runs init() and cleanup() around each test function and again around each data row, so
// no row sees the build, service or clock of the row before. Only the temporary folder lasts for
// the whole run.
class TestExpressBuild : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<ManualClock> _clock;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<git_fixture::IsolatedGit> _git;
    // Not owned here: the registry hands it out and TestResets::resetAll() empties that registry,
    // so the pointer must not be used after a reset until init() fetches a new build.
    ExpressBuild *_build = nullptr;

    QString folder() const { return _dir.path() + QStringLiteral("/shop"); }
    // A new object on each call. What one call stores with update() is read back by the next
    // through state(), so the receipt lives outside the object, and the tests see what install()
    // wrote without sharing an instance with it.
    ExpressDelivery delivery() const { return ExpressDelivery(folder(), 3); }
    QString checkPath() const { return ExpressStandIn::operationPath("p1", 3, "plan-check"); }
    // Counts from the creation of the service in init(), so within a test the number adds up: 1
    // after the first check sent, 2 after the second.
    qsizetype checks() const { return _service->requestsTo("POST", checkPath()).size(); }

    // Sets up the state of a written but unapproved plan directly, without running install(). The
    // revision and attempt stored here are the ones the plan check is expected to send along with
    // the draft.
    void planning()
    {
        delivery().update({{"phase", "planning"},
                           {"revision", "rev-1"},
                           {"attempt_id", "att-1"},
                           {"device_id", AppSettings::instance()->deviceId()}});
        writeFile(ExpressPaths::path(folder(), "PLAN.md"), kPlan);
    }

private Q_SLOTS:
    // Test mode moves Qt's standard locations to separate test folders, so the runs leave the
    // user's own settings and data alone. It has to be on before anything asks for such a
    // location.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // The order matters: the clock is made after the shell path is found, the settings need the
    // address of the started service, and the build is fetched once settings, repository and sync
    // folder are in place.
    void init()
    {
        TestResets::resetAll();
        // The login shell's search path is found on the real clock, once per test.
        awaitTask(ShellEnv::path());
        _clock = std::make_unique<ManualClock>();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // A catch-all so that requests a test does not care about still succeed with an empty
        // object. Tests set their own answer for the plan-check path later, and that one has to
        // win over this.
        _service->answer("POST", QStringLiteral("/api/projects/*"), 200, QJsonObject{});
        _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()},
                                                               {"token", "tok"},
                                                               {"user_email", "anna@example.com"},
                                                               {"user_id", "u1"},
                                                               {"user_name", "Анна"}});
        _git = std::make_unique<git_fixture::IsolatedGit>();
        // The temporary folder is shared by all tests. Without the removal, git init would keep
        // the commits of the previous test, and its receipt and plan files would still lie there.
        QDir(folder()).removeRecursively();
        QVERIFY(QDir().mkpath(folder()));
        git_fixture::must(folder(), {"init", "-q", "-b", "main"});
        // A first commit is needed because later steps resolve HEAD and push main, and neither
        // works in a repository without commits.
        git_fixture::commitFile(folder(), "README.md", "магазин\n", "Начало");
        awaitTicking(AppSettings::instance()->setSyncDir(QStringLiteral("p1"), folder()), *_clock);
        _build = ExpressBuild::of(shop());
        // No start() runs in these tests, so the version is set through the probe. It must be the
        // same 3 that delivery(), checkPath() and the plan heading use.
        ExpressBuildProbe::number(*_build) = 3;
    }

    // The reset comes first, while the service, settings and clock that a build may still be using
    // exist. The rest goes in the reverse order of its creation in init(), the clock last.
    void cleanup()
    {
        TestResets::resetAll();
        _git.reset();
        _settings.reset();
        _service.reset();
        _clock.reset();
    }

    // "Valid" in the name means a well-formed answer: the first verdict turns the plan down, and
    // that refusal with its message and repair must be kept just like an approval.
    void validVerdictIsKeptForItsDraft()
    {
        planning();
        _service->answer(
            "POST", checkPath(),
            ExpressStandIn::planVerdict(false, "Нет контрактов", ExpressStandIn::contractsRepair(3, "1. [ ] Каталог")));
        awaitTask(_build->reviewPlan());
        const auto review = _build->planReview();
        QVERIFY(review.has_value());
        QVERIFY(!review->valid);
        QCOMPARE(review->message, QStringLiteral("Нет контрактов"));
        QVERIFY(review->repair.has_value());
        QCOMPARE(review->repair->line, 3);
        const QJsonObject body = ExpressStandIn::bodies(*_service, checkPath()).first();
        // The draft is sent as the whole text of PLAN.md, including its last line break, not only
        // the section of this version.
        QCOMPARE(body.value("plan_md").toString(), QString::fromUtf8(kPlan));
        QCOMPARE(body.value("attempt_id").toString(), QStringLiteral("att-1"));
        QCOMPARE(body.value("revision").toString(), QStringLiteral("rev-1"));

        // The same draft is not sent again; a changed one is, and the old review no longer applies.
        awaitTask(_build->reviewPlan());
        QCOMPARE(checks(), 1);
        writeFile(ExpressPaths::path(folder(), "PLAN.md"), kPlan + "2. [ ] Корзина\n");
        // No check runs between the write and this call, so planReview() itself has to notice that
        // the file no longer holds the text the verdict was given for.
        QVERIFY(!_build->planReview().has_value());
        // The answer changes from refusal to approval before the second call, so a valid review
        // afterwards can only come from the second request.
        _service->answer("POST", checkPath(), ExpressStandIn::planVerdict(true));
        awaitTask(_build->reviewPlan());
        QCOMPARE(checks(), 2);
        QVERIFY(_build->planReview().has_value());
        QVERIFY(_build->planReview()->valid);
    }

    // The number is the total after two calls, not what the second call adds: 1 means the second
    // call sent nothing, 2 means it asked again. An unusable answer with status 200 settles the
    // draft like a 404, while a stall or a 500 leaves it open.
    void failedChecks_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("sentAfterSecondCall");
        QTest::newRow("404: no check for this draft") << "404" << 1;
        QTest::newRow("stall past 12 s: tried again") << "stall" << 2;
        QTest::newRow("500: tried again") << "500" << 2;
        QTest::newRow("no boolean valid: no review") << "malformed" << 1;
    }

    void failedChecks()
    {
        QFETCH(QString, answer);
        QFETCH(int, sentAfterSecondCall);
        planning();
        if (answer == QLatin1String("404"))
            _service->answer("POST", checkPath(), 404, QJsonObject{{"detail", "нет"}});
        else if (answer == QLatin1String("stall"))
            _service->answer("POST", checkPath(), StandInAnswer::stall());
        else if (answer == QLatin1String("500"))
            _service->answer("POST", checkPath(), 500, QJsonObject{{"detail", "сбой"}});
        else
            _service->answer("POST", checkPath(), 200, QJsonObject{{"valid", "yes"}});
        // The task is held and not awaited at once, because in the stall row it cannot end until
        // this function has moved the clock.
        auto first = _build->reviewPlan();
        if (answer == QLatin1String("stall")) {
            // The request must have reached the service before the clock moves; otherwise the time
            // could pass before the wait for an answer has begun.
            QTRY_COMPARE(checks(), 1);
            // Checks both sides of the 12 s limit: at 11999 ms the call is still waiting, and 2 ms
            // more make 12001 ms, which ends it.
            _clock->advance(11999ms);
            QVERIFY(!first.isReady());
            _clock->advance(2ms);
        }
        awaitTask(std::move(first));
        QVERIFY(!_build->planReview().has_value());
        QCOMPARE(checks(), 1);
        // From here the service would approve the draft. If a row still has no review after the
        // second call, that is because the build did not ask, not because the service refused
        // again.
        _service->answer("POST", checkPath(), ExpressStandIn::planVerdict(true));
        awaitTask(_build->reviewPlan());
        QCOMPARE(checks(), sentAfterSecondCall);
        // A review exists exactly in the rows where a second request went out, since the first
        // round leaves none in any row.
        QCOMPARE(_build->planReview().has_value(), sentAfterSecondCall == 2);
    }

    // Installs three times: a new kit, the same kit again, then the same attempt id under a new
    // revision. The receipt is altered between the first two, which shows what a repeated install
    // leaves alone and what a new revision clears.
    void installKeepsTheAttemptsReceiptKeys()
    {
        awaitTicking(_build->install(task("rev-1", "att-1")), *_clock);
        QJsonObject receipt = delivery().state();
        QCOMPARE(receipt.value("revision").toString(), QStringLiteral("rev-1"));
        QCOMPARE(receipt.value("phase").toString(), QStringLiteral("planning"));
        QCOMPARE(receipt.value("device_id").toString(), AppSettings::instance()->deviceId());
        // The receipt's sequence starts from the kit's event_seq, which is 4 in task().
        QCOMPARE(receipt.value("seq").toInt(), 4);
        QVERIFY(readFile(ExpressPaths::path(folder(), "BUILD.md")).contains("Собери версию 3."));
        // Kept as raw bytes, so the later comparisons also catch a file that was written anew with
        // the same keys but other ports.
        const QByteArray ports = readFile(ExpressPaths::path(folder(), "ports.json"));
        QVERIFY(QJsonDocument::fromJson(ports).isObject());
        QVERIFY(!QJsonDocument::fromJson(ports).object().isEmpty());
        const int generation = _build->generation();

        // The same attempt again: its sequence and its state stay.
        delivery().update({{"seq", 9}, {"launch_ack", QJsonObject{{"x", 1}}}, {"last_commit", "abc"}});
        // A marker put in by hand: it must outlast the repeated install and be emptied by the new
        // revision, as the generation must stay and then rise by one.
        ExpressBuildProbe::lastStatusText(*_build) = QStringLiteral("{}");
        awaitTicking(_build->install(task("rev-1", "att-1")), *_clock);
        receipt = delivery().state();
        // The 9 stored above wins over the 4 in the kit; going back would reuse sequence numbers
        // of the same attempt.
        QCOMPARE(receipt.value("seq").toInt(), 9);
        QVERIFY(receipt.value("launch_ack").isObject());
        QCOMPARE(_build->generation(), generation);
        QCOMPARE(ExpressBuildProbe::lastStatusText(*_build), QStringLiteral("{}"));
        QCOMPARE(readFile(ExpressPaths::path(folder(), "ports.json")), ports);

        // A new revision starts over.
        awaitTicking(_build->install(task("rev-2", "att-1")), *_clock);
        receipt = delivery().state();
        QCOMPARE(receipt.value("seq").toInt(), 4);
        // isNull() is false for a missing key, which reads as undefined. The check therefore asks
        // for the key to be present with an explicit null, and the same holds for last_commit.
        QVERIFY(receipt.value("launch_ack").isNull());
        QVERIFY(receipt.value("last_commit").isNull());
        QCOMPARE(_build->generation(), generation + 1);
        QVERIFY(ExpressBuildProbe::lastStatusText(*_build).isEmpty());
        QCOMPARE(readFile(ExpressPaths::path(folder(), "ports.json")), ports);
    }

    // Team mode needs both more than one agent and a lane prompt. The first row has the prompt but
    // one agent, the last has three agents but no prompt, and neither gets lanes.
    void installSetsTeamModeFromTheKit_data()
    {
        QTest::addColumn<int>("agents");
        QTest::addColumn<QString>("lanePrompt");
        QTest::addColumn<bool>("team");
        QTest::newRow("one agent") << 1 << QStringLiteral("Дорожка") << false;
        QTest::newRow("three agents") << 3 << QStringLiteral("Работай в своей дорожке.") << true;
        QTest::newRow("three agents, no lane prompt") << 3 << QString() << false;
    }

    void installSetsTeamModeFromTheKit()
    {
        QFETCH(int, agents);
        QFETCH(QString, lanePrompt);
        QFETCH(bool, team);
        QJsonObject extra{{"agents", agents}};
        QJsonObject t = task("rev-1", "att-1", extra);
        if (!lanePrompt.isEmpty()) {
            t.insert("lane_prompt", lanePrompt);
            // toObject() returns a copy, so the changed hashes have to be inserted again. The lane
            // prompt gets its hash under LANE.md, just as the main prompt has one under BUILD.md.
            QJsonObject hashes = t.value("hashes").toObject();
            hashes.insert(".nolva/express/LANE.md", ExpressFiles::sha256(lanePrompt.toUtf8()));
            t.insert("hashes", hashes);
        }
        awaitTicking(_build->install(t), *_clock);
        // The agent count is taken over as it stands in the kit even when no lanes are made: the
        // last row still reports 3.
        QCOMPARE(_build->agents(), agents);
        QCOMPARE(bool(_build->lanes()), team);
        if (team) {
            const QJsonObject saved = QJsonDocument::fromJson(readFile(_build->lanes()->stateFile())).object();
            QCOMPARE(saved.value("version").toInt(), 3);
            QCOMPARE(saved.value("agents").toInt(), agents);
            QVERIFY(!saved.value("lane_prompt").toString().isEmpty());
        }
    }

    void buildResultCommit_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("matches");
        QTest::newRow("the same result") << QString() << true;
        QTest::newRow("keys the program adds differ") << "program keys" << true;
        QTest::newRow("version written as text") << "version text" << true;
        QTest::newRow("another report") << "report" << false;
        QTest::newRow("another plan section") << "plan" << false;
        QTest::newRow("another status") << "status" << false;
        QTest::newRow("no report") << "empty report" << false;
        QTest::newRow("not a commit id") << "head" << false;
    }

    // Commits a status, plan and report, then changes at most one part of what is reported and
    // asks whether the commit still holds that result. With one change per row, a wrong answer
    // points to a single comparison.
    void buildResultCommit()
    {
        QFETCH(QString, change);
        QFETCH(bool, matches);
        const QJsonObject status{{"version", 3}, {"state", "done"}, {"done", 1}, {"total", 1}};
        const QByteArray plan = "## Версия 3\n\n1. [x] Каталог\n";
        const QString report = QStringLiteral("# Отчёт\n\nГотово.\n");
        writeFile(ExpressPaths::path(folder(), "status.json"), QJsonDocument(status).toJson());
        writeFile(ExpressPaths::path(folder(), "PLAN.md"), plan);
        writeFile(ExpressPaths::path(folder(), "REPORT.md"), report.toUtf8());
        git_fixture::commitAll(folder(), "Версия 3");
        QString head = git_fixture::must(folder(), {"rev-parse", "HEAD"});
        QJsonObject reported = status;
        QString reportText = report;
        // Cut from the same text that was committed, so the rows that leave the plan alone compare
        // like with like.
        QString section = ExpressPlan::planSection(QString::fromUtf8(plan), 3);
        // These three keys are not in the committed status.json, and the result must match all the
        // same: the comparison may not demand that both objects have equal keys.
        if (change == QLatin1String("program keys")) {
            reported.insert("seq", 7);
            reported.insert("commit_sha", head);
            reported.insert("attempt_id", "att-9");
        } else if (change == QLatin1String("version text")) {
            // The committed file has the number 3 and the report the text "3"; both count as the
            // same version.
            reported.insert("version", "3");
        } else if (change == QLatin1String("report")) {
            reportText += QStringLiteral("Ещё строка.\n");
        } else if (change == QLatin1String("plan")) {
            section = QStringLiteral("## Версия 3\n\n1. [ ] Каталог");
        } else if (change == QLatin1String("status")) {
            reported.insert("done", 0);
        } else if (change == QLatin1String("empty report")) {
            reportText = QStringLiteral("  \n");
        } else if (change == QLatin1String("head")) {
            // Git would resolve this name to the very commit made above, and everything else still
            // matches, so the refusal rests only on the form of the id.
            head = QStringLiteral("HEAD");
        }
        const QString planPath = ExpressPaths::gitPath(folder(), "PLAN.md");
        QCOMPARE(awaitTask(_build->matchesBuildResult(head, 3, reported, reportText, section, planPath)), matches);
    }

    // The status in memory says done, but the repository holds only the first commit from init().
    // post() must then return false, queue nothing, turn the state back to building and raise the
    // action that asks for the commit.
    void doneWithoutTheResultCommitAsksForIt()
    {
        delivery().update({{"phase", "building"}, {"revision", "rev-1"}, {"attempt_id", "att-1"}});
        writeFile(ExpressPaths::path(folder(), "PLAN.md"), kPlan);
        // Status and report go into the build's memory through the probe; neither is written to
        // the folder or committed.
        ExpressBuildProbe::status(*_build) = QJsonObject{{"version", 3}, {"state", "done"}, {"done", 1}, {"total", 1}};
        ExpressBuildProbe::report(*_build) = QStringLiteral("# Отчёт\n");
        QVERIFY(!awaitTask(_build->post()));
        QVERIFY(delivery().pending().isEmpty());
        QCOMPARE(_build->status().value("state").toString(), QStringLiteral("building"));
        QCOMPARE(_build->stageText(), QStringLiteral("Жду коммит агента с итоговым планом, статусом и отчётом"));
        QVERIFY(ExpressActions::instance()->pending("p1", "git/finish"));
    }

    void publicationOfAReportedCommit()
    {
        const QString remote = _dir.path() + QStringLiteral("/remote.git");
        // The bare repository lies beside the project folder, where the removal in init() does not
        // reach it, so it is cleared here.
        QDir(remote).removeRecursively();
        git_fixture::must(_dir.path(), {"init", "-q", "--bare", remote});
        git_fixture::must(folder(), {"remote", "add", "origin", remote});
        git_fixture::must(folder(), {"push", "-q", "origin", "main"});
        ExpressBuildProbe::branch(*_build) = QStringLiteral("main");
        // Taken after the push and before the next commit: this id is on the origin, while the one
        // read below exists only in the local repository.
        const QString published = git_fixture::must(folder(), {"rev-parse", "HEAD"});
        git_fixture::commitFile(folder(), "src/app.js", "1\n", "Каталог");
        const QString local = git_fixture::must(folder(), {"rev-parse", "HEAD"});

        awaitTask(_build->checkPublication(local));
        QVERIFY(ExpressActions::instance()->pending("p1", "git/publish"));
        const QJsonObject card = ExpressActions::instance()->card("p1", "git/publish");
        QCOMPARE(card.value("title").toString(), QStringLiteral("Коммит ещё не подтверждён в репозитории"));
        QVERIFY(card.value("detail").toString().contains(local));

        // The local branch is still one commit ahead, yet the card goes away: it depends on the
        // commit asked about, not on whether the branch is fully pushed.
        awaitTask(_build->checkPublication(published));
        QVERIFY(!ExpressActions::instance()->pending("p1", "git/publish"));
    }

    void legacyTaskReferences_data()
    {
        QTest::addColumn<QJsonObject>("task");
        QTest::addColumn<QJsonObject>("fixed");
        // Only a folder name that stands on its own is rewritten, also before a slash, a backtick
        // or the end of the text; in "site.express" the same letters belong to a longer word. The
        // note stays as it is because that field is not among the rewritten ones.
        QTest::newRow("texts") << QJsonObject{{"prompt", "Читай .express/BUILD.md, не site.express"},
                                              {"lane_prompt", "См. `.express`."},
                                              {"loop", "my-express .express"},
                                              {"note", ".express"}}
                               << QJsonObject{{"prompt", "Читай .nolva/express/BUILD.md, не site.express"},
                                              {"lane_prompt", "См. `.nolva/express`."},
                                              {"loop", "my-express .nolva/express"},
                                              {"note", ".express"}};
        // Only the leading folder of a key counts. A "./" in front is dropped with the rewrite,
        // while the same name deeper in a path, or as the start of a longer name, stays.
        QTest::newRow("file keys") << QJsonObject{{"files",
                                                   QJsonObject{{".express/BUILD.md", "a"},
                                                               {"./.express/PLAN.md", "b"},
                                                               {"docs/.express/x.md", "c"},
                                                               {".expressive/y.md", "d"}}}}
                                   << QJsonObject{{"files",
                                                   QJsonObject{{".nolva/express/BUILD.md", "a"},
                                                               {".nolva/express/PLAN.md", "b"},
                                                               {"docs/.express/x.md", "c"},
                                                               {".expressive/y.md", "d"}}}};
        // Values of an unexpected type come back unchanged: a number as prompt and a text as files
        // neither raise an error nor get converted.
        QTest::newRow("wrong types stay")
            << QJsonObject{{"prompt", 3}, {"files", "x"}} << QJsonObject{{"prompt", 3}, {"files", "x"}};
    }

    void legacyTaskReferences()
    {
        // QFETCH declares a local variable with the column's name, so inside this function "task"
        // is the fetched object and hides the helper function of that name.
        QFETCH(QJsonObject, task);
        QFETCH(QJsonObject, fixed);
        QCOMPARE(ExpressPaths::fixTask(task), fixed);
    }

    void areaRegistrations()
    {
        // Must come before the questions below: they go through the exit guard and the hooks of
        // other areas, which learn of express builds from this registration.
        ExpressBuildArea::install();
        ExpressBuildProbe::running(*_build) = true;
        QVERIFY(ExitGuard::instance()->activeWork().contains(QStringLiteral("Экспресс «Магазин»: сборка v3")));
        QVERIFY(GitSyncHooks::expressRunning("p1"));
        QVERIFY(!GitSyncHooks::expressRunning("p2"));
        const WorkState work = ProjectHooks::work(WorkSource::ExpressBuild)->stateFor("p1");
        QVERIFY(work.running);
        QCOMPARE(work.text, QStringLiteral("сборка v3"));
        QCOMPARE(ApiHooks::fixTask({{"prompt", ".express/BUILD.md"}}).value("prompt").toString(),
                 QStringLiteral(".nolva/express/BUILD.md"));
        // Clearing the flag is enough to change the hook's answer with no new registration, so the
        // hook reads the build's state at the time of the question.
        ExpressBuildProbe::running(*_build) = false;
        QVERIFY(!GitSyncHooks::expressRunning("p1"));
    }

    // One build per project, found without making one, gone after the test reset.
    void registryKeepsOneBuildPerProject()
    {
        QCOMPARE(ExpressBuild::of(shop()), _build);
        QCOMPARE(ExpressRegistry::find(QStringLiteral("p1")), _build);
        // The failed lookup must not leave an entry behind, which the list on the next line
        // confirms by holding only the first build.
        QCOMPARE(ExpressRegistry::find(QStringLiteral("p2")), nullptr);
        QCOMPARE(ExpressRegistry::all(), QList<ExpressBuild *>{_build});
        Project other = shop();
        other.id = QStringLiteral("p2");
        // Made through ExpressRegistry and then found through ExpressBuild: both names must lead
        // to the same set of builds.
        ExpressBuild *second = ExpressRegistry::of(other);
        QVERIFY(second != _build);
        QCOMPARE(ExpressBuild::find(QStringLiteral("p2")), second);
        QCOMPARE(ExpressBuild::all(), (QList<ExpressBuild *>{_build, second}));
        QCOMPARE(ExpressBuild::statusFor(QStringLiteral("p2")), QString());
        TestResets::resetAll();
        // The reset above has removed the build, so the member is cleared to keep a stale pointer
        // from being used. cleanup() resets once more, with an empty registry.
        _build = nullptr;
        QVERIFY(ExpressBuild::all().isEmpty());
        QCOMPARE(ExpressBuild::find(QStringLiteral("p1")), nullptr);
    }

    void refusedKitChangesNothing()
    {
        awaitTicking(_build->install(task("rev-1", "att-1")), *_clock);
        const QJsonObject before = delivery().state();
        // The refused kit carries another revision and attempt, so even a partly applied install
        // would show up as a difference from the saved receipt.
        QJsonObject bad = task("rev-2", "att-2");
        bad.insert("files", QJsonObject{{"../escape.md", "x"}});
        bool refused = false;
        try {
            awaitTicking(_build->install(bad), *_clock);
        } catch (const StateError &) {
            refused = true;
        }
        QVERIFY(refused);
        QCOMPARE(delivery().state(), before);
        // From the project folder "shop", the path "../escape.md" leads to the temporary folder
        // itself, so that is where a file written outside the project would appear.
        QVERIFY(!QFileInfo::exists(_dir.path() + "/escape.md"));
    }
};

// Runs on a core application without a display. The include after it brings in the moc output,
// needed because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestExpressBuild)
#include "tst_express_build.moc"
