// Auto-sync on a manual clock over a real watched folder: the ignored
// paths, one run per burst of changes, the periodic and attach runs, holding
// back while an agent writes, the retries after offline and failed runs, the
// poke window, switching it off, and the watcher's limit.
#include "core/test_resets.h"
#include "services/api/api_error.h"
#include "services/git_sync/auto_sync.h"
#include "services/git_sync/folder_watcher.h"
#include "services/git_sync/git_errors.h"
#include "services/git_sync/git_sync_area.h"
#include "services/git_sync/git_sync_hooks.h"
#include "services/ports/reviews.h"
#include "support/await.h"
#include "support/file_tree.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/test_settings.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// What the fake synchronisation does on its next calls.
struct Script
{
    // Both counters go up when a call begins, so a run that throws or is still waiting is counted
    // too.
    int runs = 0;
    int checks = 0;
    bool changes = true;
    // Read anew on each call, so a test can let one run fail and the next one succeed.
    enum class Ending { Ok, PushOffline, PushOther, Offline, Failed } ending = Ending::Ok;
};

// There is no co_await inside, so a run is over as soon as it is started, within the clock step
// that triggers it. The script is passed by pointer and must outlive the task.
QCoro::Task<SyncOutcome> fakeSync(Script *script)
{
    ++script->runs;
    SyncOutcome outcome;
    switch (script->ending) {
    case Script::Ending::Ok:
        break;
    case Script::Ending::PushOffline:
        // A failed push is returned in the outcome and not thrown: the rest of the synchronisation
        // has succeeded. The wording matters, because the text is what tells a lost connection
        // from a refusal.
        outcome.pushError = QStringLiteral("fatal: unable to access 'https://h/': Failed to connect to h port 443");
        break;
    case Script::Ending::PushOther:
        outcome.pushError = QStringLiteral("! [remote rejected] HEAD -> main (protected branch)");
        break;
    case Script::Ending::Offline:
        // A thrown error means the whole run came to nothing, so unlike a push error it does not
        // raise the revision.
        throw ApiError::connection(QStringLiteral("connection refused"));
    case Script::Ending::Failed:
        throw GitSyncException(QStringLiteral("В репозитории две папки документов — Docs и docs"));
    }
    co_return outcome;
}

// A synchronisation that takes ten seconds on the manual clock.
QCoro::Task<SyncOutcome> slowSync(Script *script)
{
    ++script->runs;
    // The run has been counted already, so a test sees it in runs while it is still going. It ends
    // when the test moves the manual clock on by ten seconds.
    auto wait = Clock::sleep(std::chrono::seconds(10));
    co_await std::move(wait);
    co_return SyncOutcome{};
}

// Stands in for the quick look at whether the folder has anything to synchronise. Counting it
// apart from the runs shows which triggers ask first and which go straight to a run.
QCoro::Task<bool> fakeChanges(Script *script)
{
    ++script->checks;
    co_return script->changes;
}

// The reviews' one full reconciliation, for the project the test names.
class FullReviewRunning final : public Reviews
{
public:
    // Set by the test through a pointer it keeps, so a review can be ended while the port is
    // installed.
    FullReviewProgress progress;
    FullReviewProgress fullReview() const override { return progress; }
    QCoro::Task<FullReviewOutcome> runFullReview(Project) override { co_return FullReviewOutcome(); }
    QCoro::Task<IndependentReviewOutcome> independentReview(ReviewTarget, std::function<void(const QString &)>) override
    {
        co_return IndependentReviewOutcome();
    }
};

// Just the writing flag varies; the other answers stay "no" and "none", so a held run can be put
// down to writing alone.
class Writing : public CodingActivity
{
public:
    bool writing = false;
    bool writingFor(const QString &) const override { return writing; }
    bool busyFor(const QString &) const override { return false; }
    QSet<qint64> ownProcessesFor(const QString &) const override { return {}; }
};

} // namespace

// Every test works on the one AutoSync instance, with its time taken from the manual clock and its
// synchronisation and change test replaced by the fakes. File-system events are real, so a test
// that writes a file first calls settle() to let the event in and then moves the clock to let the
// timers fire.
class TestAutoSync : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<ManualClock> _clock;
    Script _script;
    Project _project;

    // The same path is stored in the settings under the project's key, which is how AutoSync finds
    // the folder.
    QString folder() const { return _dir->filePath(QStringLiteral("project")); }
    AutoSync *autoSync() const { return AutoSync::instance(); }

    // Lets the watcher's events arrive (they are real file-system events).
    void settle()
    {
        // This spends real time while the manual clock stands still, so a debounce started by an
        // event has its full length left afterwards.
        for (int i = 0; i < 5; ++i)
            spinFor(30);
    }

    // Brings a test to the common starting point: the project is watched and its attach run is
    // over. From here runs is 1 and checks is 0, since the attach run does not ask the change
    // test.
    void start()
    {
        autoSync()->watch(_project);
        QVERIFY(autoSync()->watcherActive(_project.id));
        _clock->advance(AutoSync::attachDelay);
        QCOMPARE(_script.runs, 1);
    }

private Q_SLOTS:
    void ignored_data();
    void ignored();
    void offlineWords();

    void init()
    {
        TestResets::resetAll();
        _dir = std::make_unique<QTemporaryDir>();
        // An empty .git folder is enough for AutoSync to take the project on; no real git runs in
        // these tests.
        QDir().mkpath(folder() + QStringLiteral("/.git"));
        // The key ends in the project's id, so it has to agree with the id set below.
        _settings = std::make_unique<TempSettings>(QVariantMap{{QStringLiteral("sync_dir_p1"), folder()}});
        _clock = std::make_unique<ManualClock>();
        _script = Script{};
        _project.id = QStringLiteral("p1");
        // The fakes get a pointer to the member and not a copy, so what a test changes in _script
        // later counts for the following runs.
        autoSync()->setSyncForTests([this](Project, QString) { return fakeSync(&_script); });
        autoSync()->setChangeTestForTests([this](QString) { return fakeChanges(&_script); });
    }
    void cleanup()
    {
        // The reset comes first, while the clock, the settings and the folder still exist, because
        // the shared objects may still use them.
        TestResets::resetAll();
        // Done here and not at the end of watchLimit, since a failed check leaves the test
        // function early and the limit of one would pass on to the next test.
        FolderWatcher::setLimitForTests(-1);
        _clock.reset();
        _settings.reset();
        _dir.reset();
    }

    void burstGivesOneRun();
    void ignoredChangesStartNothing();
    void expressStatusStartsCheck();
    void cleanFolderNotSynchronised();
    void periodicRuns();
    void holdBackWhileWriting();
    void holdBackWhileTheFullReviewRuns_data();
    void holdBackWhileTheFullReviewRuns();
    void endings_data();
    void endings();
    void pokeWindow();
    void changeDuringRun();
    void switchedOff();
    void noGitNoRun();
    void unwatchStops();
    void watchLimit();
    void newFoldersWatched();
    void projectScreenHook();
};

void TestAutoSync::ignored_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("skip");
    QTest::newRow(".git") << "/.git/index" << true;
    QTest::newRow("node_modules") << "/web/node_modules/x/y.js" << true;
    QTest::newRow("build") << "/build/out.o" << true;
    // Folder names count at any depth but must match whole: "build" is skipped under src, while
    // "builder" in the next row is not.
    QTest::newRow("nested build") << "/src/build/x.js" << true;
    QTest::newRow("builder") << "/src/builder/x.js" << false;
    QTest::newRow(".nolva/chats") << "/.nolva/chats/c.json" << true;
    // The folder itself is skipped although one path inside it is not; the express folder and its
    // status file are the exception.
    QTest::newRow(".nolva") << "/.nolva" << true;
    QTest::newRow("express status") << "/.nolva/express/status.json" << false;
    QTest::newRow("express folder") << "/.nolva/express" << false;
    // The exception needs the whole folder name too, so a name that merely begins with "express"
    // stays ignored.
    QTest::newRow("expressive") << "/.nolva/expressive/x" << true;
    // Backslashes separate folders just as slashes do, or the name would never be found in such a
    // path.
    QTest::newRow("windows separators") << "\\Pods\\x" << true;
    QTest::newRow("yarn.lock") << "/yarn.lock" << true;
    QTest::newRow("swap file") << "/src/.a.c.swp" << true;
    QTest::newRow("tmp") << "/x.tmp" << true;
    QTest::newRow("backup") << "/notes.md~" << true;
    QTest::newRow("source") << "/src/main.c" << false;
    QTest::newRow("case matters") << "/Build/x" << false;
    // A path without a leading slash is judged in the same way.
    QTest::newRow("target") << "target/debug/app" << true;
}

void TestAutoSync::ignored()
{
    QFETCH(QString, path);
    QFETCH(bool, skip);
    QCOMPARE(AutoSync::ignored(path), skip);
}

void TestAutoSync::offlineWords()
{
    QVERIFY(AutoSync::offline(QStringLiteral("fatal: unable to access 'x': Could not resolve host: h")));
    QVERIFY(AutoSync::offline(QStringLiteral("ssh: connect to host h port 22: Connection refused")));
    QVERIFY(AutoSync::offline(QStringLiteral("Operation timed out")));
    // The server was reached and said no, so waiting for the connection would not help.
    QVERIFY(!AutoSync::offline(QStringLiteral("non-fast-forward")));
    // An API error is judged by its kind: this text has none of the git phrases above. A status of
    // 500 means that a server did answer, so it is not offline.
    QVERIFY(AutoSync::offline(std::make_exception_ptr(ApiError::connection(QStringLiteral("оборвалось")))));
    QVERIFY(!AutoSync::offline(std::make_exception_ptr(ApiError(500, QStringLiteral("сервер")))));
    // A git error is judged by its text, and the telling phrase may stand after the first line.
    QVERIFY(AutoSync::offline(
        std::make_exception_ptr(GitSyncException(QStringLiteral("git pull не прошёл:\nfatal: unable to access")))));
}

void TestAutoSync::burstGivesOneRun()
{
    start();
    file_tree::write(folder() + QStringLiteral("/a.txt"), "1");
    settle();
    _clock->advance(3s);
    // The second write starts the debounce again. At 3 + 3.9 = 6.9 seconds after the first write
    // nothing has run yet; at 4.1 seconds after the second one a single run follows for both.
    file_tree::write(folder() + QStringLiteral("/a.txt"), "2");
    settle();
    _clock->advance(3900ms);
    QCOMPARE(_script.runs, 1);
    _clock->advance(200ms);
    QCOMPARE(_script.checks, 1);
    QCOMPARE(_script.runs, 2);
    QCOMPARE(autoSync()->stateFor(_project.id), SyncState::idle);
    // One for the attach run and one for this run; each run that succeeds raises the revision.
    QCOMPARE(autoSync()->revisionFor(_project.id), 2);
}

void TestAutoSync::ignoredChangesStartNothing()
{
    start();
    for (const char *path : {"/.git/index", "/node_modules/a.js", "/build/x.o", "/.nolva/chats/c.json", "/yarn.lock"})
        file_tree::write(folder() + QLatin1String(path), "x");
    settle();
    _clock->advance(10s);
    // Looking at checks is stricter than looking at runs: an ignored change must not even wake the
    // change test.
    QCOMPARE(_script.checks, 0);
    QCOMPARE(_script.runs, 1);
}

void TestAutoSync::expressStatusStartsCheck()
{
    // Made before the watch begins, so the watcher knows the folder from the start and the test
    // does not depend on picking up new folders.
    QDir().mkpath(folder() + QStringLiteral("/.nolva/express"));
    start();
    file_tree::write(folder() + QStringLiteral("/.nolva/express/status.json"), "{}");
    settle();
    _clock->advance(AutoSync::debounce);
    QCOMPARE(_script.checks, 1);
    QCOMPARE(_script.runs, 2);
}

void TestAutoSync::cleanFolderNotSynchronised()
{
    start();
    _script.changes = false;
    file_tree::write(folder() + QStringLiteral("/a.txt"), "1");
    settle();
    _clock->advance(AutoSync::debounce);
    // The debounce did end and the change test was asked; its "no" is what stopped the run.
    QCOMPARE(_script.checks, 1);
    QCOMPARE(_script.runs, 1);
}

void TestAutoSync::periodicRuns()
{
    start();
    _clock->advance(AutoSync::period);
    QCOMPARE(_script.runs, 2);
    _clock->advance(AutoSync::period);
    QCOMPARE(_script.runs, 3);
    // Periodic runs skip the change test, since the server may have news even when the folder has
    // not changed.
    QCOMPARE(_script.checks, 0);
}

void TestAutoSync::holdBackWhileWriting()
{
    auto writing = std::make_shared<Writing>();
    writing->writing = true;
    // Installed before watch(), so that the attach run already meets it.
    GitSyncHooks::coding().install(writing);
    autoSync()->watch(_project);
    _clock->advance(AutoSync::attachDelay);
    QCOMPARE(_script.runs, 0);
    // The first attempt at attachDelay was put off by holdBack; this second attempt finds the
    // agent still writing and is put off by the same time again.
    _clock->advance(AutoSync::holdBack);
    QCOMPARE(_script.runs, 0);
    writing->writing = false;
    // The end of the writing is not announced to AutoSync. It is noticed at the next attempt, a
    // full holdBack after the last one, so one millisecond earlier there is still no run.
    _clock->advance(AutoSync::holdBack - 1ms);
    QCOMPARE(_script.runs, 0);
    _clock->advance(1ms);
    QCOMPARE(_script.runs, 1);
    GitSyncHooks::coding().remove();
}

void TestAutoSync::holdBackWhileTheFullReviewRuns_data()
{
    QTest::addColumn<QString>("reviewed");
    // A review of this project holds the run back; a review of another one does not, so its attach
    // run goes ahead at once.
    QTest::addColumn<int>("heldRuns"); // runs while the review goes on
    QTest::newRow("this project") << "p1" << 0;
    QTest::newRow("another project") << "p2" << 1;
}

void TestAutoSync::holdBackWhileTheFullReviewRuns()
{
    QFETCH(QString, reviewed);
    QFETCH(int, heldRuns);
    // The port takes ownership below, and the raw pointer stays valid while the port is installed.
    // It is kept to end the review later.
    auto *reviews = new FullReviewRunning;
    reviews->progress = FullReviewProgress{true, reviewed, {}, {}};
    Ports::install<Reviews>(std::unique_ptr<Reviews>(reviews));
    autoSync()->watch(_project);
    _clock->advance(AutoSync::attachDelay);
    _clock->advance(AutoSync::holdBack);
    QCOMPARE(_script.runs, heldRuns);
    // With another project under review nothing was held back, so there is nothing left to let go.
    if (heldRuns > 0)
        return;
    reviews->progress.running = false;
    _clock->advance(AutoSync::holdBack);
    QCOMPARE(_script.runs, 1);
}

void TestAutoSync::endings_data()
{
    QTest::addColumn<int>("ending");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("error");
    // The expected revision beside it tells the two kinds of trouble apart: 1 when just the push
    // failed, 0 when the run threw.
    QTest::addColumn<int>("retry"); // ms, 0: none
    QTest::addColumn<int>("revision");
    QTest::newRow("push offline") << int(Script::Ending::PushOffline) << int(SyncState::offline)
                                  << "нет связи с сервером: работа закоммичена и уйдёт, когда связь вернётся" << 60000
                                  << 1;
    // A refusal by the server leaves the state idle and plans no early retry, because trying again
    // soon would give the same answer; git's own text is shown as it is.
    QTest::newRow("push refused") << int(Script::Ending::PushOther) << int(SyncState::idle)
                                  << "! [remote rejected] HEAD -> main (protected branch)" << 0 << 1;
    QTest::newRow("offline") << int(Script::Ending::Offline) << int(SyncState::offline)
                             << "нет связи с сервером — повторю сам" << 60000 << 0;
    QTest::newRow("failed") << int(Script::Ending::Failed) << int(SyncState::failed)
                            << "В репозитории две папки документов — Docs и docs" << 300000 << 0;
}

void TestAutoSync::endings()
{
    QFETCH(int, ending);
    QFETCH(int, state);
    QFETCH(QString, error);
    QFETCH(int, retry);
    QFETCH(int, revision);
    _script.ending = Script::Ending(ending);
    // Created before start(), so it catches both signals of the attach run.
    QSignalSpy notified(autoSync(), &AutoSync::changed);
    start();
    QCOMPARE(notified.count(), 2); // the run started, the run ended
    QCOMPARE(int(autoSync()->stateFor(_project.id)), state);
    QCOMPARE(autoSync()->errorFor(_project.id), error);
    QCOMPARE(autoSync()->revisionFor(_project.id), revision);
    // The clock has not moved since the run ended, so the times are equal. A failed run sets the
    // time as well.
    QCOMPARE(autoSync()->lastFor(_project.id), Clock::instance()->now());
    // Lets the next run succeed, which shows that the state recovers.
    _script.ending = Script::Ending::Ok;
    if (retry == int(AutoSync::failedRetry.count())) {
        // Not the offline retry; the periodic run (due first) or the retry follows.
        _clock->advance(AutoSync::offlineRetry);
        QCOMPARE(_script.runs, 1);
        // Brings the total since the failure to the 300000 ms of the table row.
        _clock->advance(std::chrono::milliseconds(retry) - AutoSync::offlineRetry);
        QCOMPARE(_script.runs, 2);
        QCOMPARE(autoSync()->stateFor(_project.id), SyncState::idle);
    } else if (retry) {
        // For 60000 ms this stops at 59999, where nothing may have run; the last millisecond
        // brings the retry, which also clears the error.
        _clock->advance(std::chrono::milliseconds(retry - 1));
        QCOMPARE(_script.runs, 1);
        _clock->advance(1ms);
        QCOMPARE(_script.runs, 2);
        QCOMPARE(autoSync()->stateFor(_project.id), SyncState::idle);
        QCOMPARE(autoSync()->errorFor(_project.id), QString());
    } else {
        // The period is counted from watch(), and start() has already used attachDelay of it. This
        // stops one millisecond before the periodic run is due.
        _clock->advance(AutoSync::period - AutoSync::attachDelay - 1ms);
        QCOMPARE(_script.runs, 1);
    }
}

void TestAutoSync::pokeWindow()
{
    start();
    _clock->advance(10s);
    // Ten seconds after the last run a poke is too early and is dropped, not put off: two seconds
    // later nothing has run.
    autoSync()->poke(_project.id);
    _clock->advance(2s);
    QCOMPARE(_script.runs, 1);
    _clock->advance(8s);
    // Now twenty seconds have passed since the run, so the poke counts. It starts the run after
    // one second and not at once.
    autoSync()->poke(_project.id);
    _clock->advance(999ms);
    QCOMPARE(_script.runs, 1);
    _clock->advance(1ms);
    QCOMPARE(_script.runs, 2);
    // An id that is not watched must simply be passed over; the test asks no more than that the
    // call returns.
    autoSync()->poke(QStringLiteral("unknown"));
}

void TestAutoSync::changeDuringRun()
{
    // The ordinary fake ends at once and leaves no moment in which a run is going on, so this test
    // needs the slow one.
    autoSync()->setSyncForTests([this](Project, QString) { return slowSync(&_script); });
    autoSync()->watch(_project);
    _clock->advance(AutoSync::attachDelay);
    QCOMPARE(_script.runs, 1);
    QVERIFY(autoSync()->syncingFor(_project.id));
    file_tree::write(folder() + QStringLiteral("/a.txt"), "1");
    settle();
    file_tree::write(folder() + QStringLiteral("/b.txt"), "2");
    settle();
    // A poke during a run does nothing either.
    autoSync()->poke(_project.id);
    // Ends the run. Ten seconds are longer than the debounce, yet checks is still 0: changes seen
    // during a run wait until it is over.
    _clock->advance(10s);
    QVERIFY(!autoSync()->syncingFor(_project.id));
    QCOMPARE(_script.runs, 1);
    QCOMPARE(_script.checks, 0);
    // The debounce starts when the run ends, and the two files together cause one check and one
    // run.
    _clock->advance(AutoSync::debounce);
    QCOMPARE(_script.checks, 1);
    QCOMPARE(_script.runs, 2);
    // The second run ends too, so nothing is left waiting.
    _clock->advance(10s);
    QVERIFY(!autoSync()->syncingFor(_project.id));
}

void TestAutoSync::switchedOff()
{
    start();
    awaitTask(_settings->settings()->setAutoSync(false));
    // Switching off takes effect on projects already watched: the watcher goes, and below neither
    // a change, a poke nor two whole periods start anything.
    QVERIFY(!autoSync()->watcherActive(_project.id));
    QCOMPARE(autoSync()->stateFor(_project.id), SyncState::idle);
    file_tree::write(folder() + QStringLiteral("/a.txt"), "1");
    settle();
    autoSync()->poke(_project.id);
    _clock->advance(AutoSync::period * 2);
    QCOMPARE(_script.runs, 1);
    QCOMPARE(_script.checks, 0);
    // No second call to watch() is needed. The project was remembered, and it starts again like a
    // new one, with its attach run after attachDelay.
    awaitTask(_settings->settings()->setAutoSync(true));
    QVERIFY(autoSync()->watcherActive(_project.id));
    _clock->advance(AutoSync::attachDelay);
    QCOMPARE(_script.runs, 2);
}

void TestAutoSync::noGitNoRun()
{
    QDir(folder() + QStringLiteral("/.git")).removeRecursively();
    autoSync()->watch(_project);
    // A whole period covers the attach run and the periodic one. A folder without git is left
    // alone silently, with no error for the user.
    _clock->advance(AutoSync::period);
    QCOMPARE(_script.runs, 0);
    QCOMPARE(autoSync()->errorFor(_project.id), QString());
}

void TestAutoSync::unwatchStops()
{
    start();
    // Created after start(), so the signals of the attach run are not counted.
    QSignalSpy notified(autoSync(), &AutoSync::changed);
    autoSync()->unwatch(_project.id);
    // Told on the next turn of the event loop, once what goes with the
    // project's screen has gone.
    QCOMPARE(notified.count(), 0);
    // Turns the event loop until the signal arrives, which the count of 0 just before shows is not
    // sent from inside unwatch().
    QTRY_COMPARE(notified.count(), 1);
    QVERIFY(!autoSync()->watching(_project.id));
    _clock->advance(AutoSync::period * 2);
    QCOMPARE(_script.runs, 1);
    // The revision was 1 after the attach run; unwatching drops everything kept about the project.
    QCOMPARE(autoSync()->revisionFor(_project.id), 0);
}

void TestAutoSync::watchLimit()
{
    // With these the project has more folders than the limit of one allows, so the watcher gives
    // up. Both lines must come before watch(), which is when the folders are counted.
    QDir().mkpath(folder() + QStringLiteral("/a/b"));
    FolderWatcher::setLimitForTests(1);
    autoSync()->watch(_project);
    QVERIFY(!autoSync()->watcherActive(_project.id));
    // The timers run all the same.
    _clock->advance(AutoSync::attachDelay);
    QCOMPARE(_script.runs, 1);
    _clock->advance(AutoSync::period);
    QCOMPARE(_script.runs, 2);
}

void TestAutoSync::newFoldersWatched()
{
    start();
    QDir().mkpath(folder() + QStringLiteral("/fresh/deeper"));
    settle();
    _clock->advance(AutoSync::debounce);
    // Creating the folders may itself have caused a check, so the count is noted here and the test
    // looks at the difference.
    const int checks = _script.checks;
    // Both levels appeared in one go, so the watcher must take in the inner folder too and not
    // just the one it was told about.
    file_tree::write(folder() + QStringLiteral("/fresh/deeper/x.c"), "x");
    settle();
    _clock->advance(AutoSync::debounce);
    QCOMPARE(_script.checks, checks + 1);
}

void TestAutoSync::projectScreenHook()
{
    GitSyncArea::install();
    // Kept as a reference because the spy needs the holder itself, which sends the signal; the
    // arrow reaches the hook inside.
    auto &hook = ProjectHooks::folderSync();
    QVERIFY(hook);
    QSignalSpy changed(&hook, &ProjectHookSignal::changed);
    hook->watch(_project);
    QVERIFY(autoSync()->watching(_project.id));
    _script.ending = Script::Ending::Failed;
    _clock->advance(AutoSync::attachDelay);
    QVERIFY(changed.count() >= 2);
    QVERIFY(!hook->syncing(_project.id));
    const SyncAlert alert = hook->alert(_project.id);
    QCOMPARE(alert.kind, SyncAlert::Failed);
    QCOMPARE(alert.error, QStringLiteral("В репозитории две папки документов — Docs и docs"));
    _script.ending = Script::Ending::Offline;
    // The failed run is tried again within failedRetry and now ends offline, so the alert follows
    // the latest run and does not stay with the first error.
    _clock->advance(AutoSync::failedRetry);
    QCOMPARE(hook->alert(_project.id).kind, SyncAlert::Offline);
    hook->unwatch(_project.id);
    QVERIFY(!autoSync()->watching(_project.id));
    // The last run ended offline, but a project no longer watched has no alert.
    QCOMPARE(hook->alert(_project.id).kind, SyncAlert::None);
}

QTEST_GUILESS_MAIN(TestAutoSync)
#include "tst_auto_sync.moc"
