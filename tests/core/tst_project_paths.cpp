/*
 * Drives ProjectPaths, which answers where a project's chats, mockups, designs and temporary files
 * live and moves legacy data into the .nolva of a bound folder along the way. A test binds a
 * project through AppSettings, awaits the task that yields a path or report, and then looks at the
 * files on both sides. The settings and the support path are shared state, so init() and cleanup()
 * reset them around each test. Deferred moves and listed designs arrive after the awaited call has
 * returned, so those tests advance a manual clock or spin until the result shows.
 */
#include "core/app_settings.h"
#include "core/project_paths.h"
#include "core/test_resets.h"

#include "support/await.h"
#include "support/file_tree.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/test_settings.h"

#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace file_tree;

using namespace std::chrono_literals;

class TestProjectPaths : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> _tmp;
    std::unique_ptr<ManualClock> _clock; // the 20 s retry moves only with it
    std::unique_ptr<TempSettings> _settings;
    QString _support;
    QString root() const { return _tmp->path(); }
    static AppSettings *settings() { return AppSettings::instance(); }
    // The folder has to exist before it counts as bound: folder() returns an empty string for a
    // directory that is set but not on disk, as unboundFallbacks() shows.
    void bind(const QString &id, const QString &folder)
    {
        QDir().mkpath(folder);
        awaitTask(settings()->setSyncDir(id, folder));
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        _clock = std::make_unique<ManualClock>();
        TestResets::resetAll();
        _tmp = std::make_unique<QTemporaryDir>();
        _settings = std::make_unique<TempSettings>();
        _support = root() + "/support";
        // Only the path is set. The folder is not created here, so tests can see what ProjectPaths
        // creates by itself.
        ProjectPaths::setSupportForTests(_support);
    }
    // Takes things down in the opposite order to init(): the reset runs while the manual clock
    // still exists, and the clock goes last. The temporary tree stays until the next init()
    // replaces it.
    void cleanup()
    {
        _settings.reset();
        TestResets::resetAll();
        _clock.reset();
    }

    // Without a usable folder the paths fall back to the support folder, and ensure() has no
    // report to give because there is nowhere to move data to.
    void unboundFallbacks()
    {
        QCOMPARE(ProjectPaths::folder("p1"), QString());
        // Set but missing on disk counts as unbound, so p1 keeps its fallbacks for the rest of
        // this test.
        awaitTask(settings()->setSyncDir("p1", root() + "/missing"));
        QCOMPARE(ProjectPaths::folder("p1"), QString());
        QCOMPARE(awaitTask(ProjectPaths::chatsDir("p1", "slug")), _support + "/coding/p1");
        QCOMPARE(awaitTask(ProjectPaths::chatsDir("p1", "slug", "lane-2")), _support + "/coding/p1/lanes/lane-2");
        QCOMPARE(awaitTask(ProjectPaths::mockupsRoot("p1", "slug")), _support + "/mockups/slug");
        QCOMPARE(awaitTask(ProjectPaths::designsRoot("p1")), _support + "/designs");
        QCOMPARE(awaitTask(ProjectPaths::designCopy("p1", "d1")), _support + "/designs/d1");
        QCOMPARE(awaitTask(ProjectPaths::demoDir("p1")), _support + "/demo");
        QCOMPARE(awaitTask(ProjectPaths::support()), _support);
        // Asking for a lane's chats has created the folder, while designCopy() only named a path
        // and left it absent.
        QVERIFY(QFileInfo(_support + "/coding/p1/lanes/lane-2").isDir());
        QVERIFY(!QFileInfo(_support + "/designs/d1").exists());

        // With a work directory set, the mockups of an unbound project are looked up there by slug
        // and no longer under support.
        awaitTask(settings()->setWorkDir(root() + "/work"));
        QCOMPARE(awaitTask(ProjectPaths::mockupsRoot("p1", "slug")), root() + "/work/slug");
        QVERIFY(!awaitTask(ProjectPaths::ensure("p1", "slug")).has_value());
    }

    // A bound project uses its own .nolva/tmp and ignores the fallback name. Without a project the
    // folder lies in the system temp directory, named after the fallback if there is one and
    // otherwise "nolva-" plus the name.
    void tmpDirs_data()
    {
        QTest::addColumn<QString>("project");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QString>("expected"); // "$T" system temp, "$F" bound folder
        QTest::newRow("no project, no fallback") << ""
                                                 << "docs"
                                                 << ""
                                                 << "$T/nolva-docs";
        QTest::newRow("no project, fallback") << ""
                                              << "docs"
                                              << "gen-1"
                                              << "$T/gen-1";
        QTest::newRow("bound project") << "bound"
                                       << "docs"
                                       << "gen-1"
                                       << "$F/.nolva/tmp/docs";
        QTest::newRow("unbound project") << "free"
                                         << "docs"
                                         << ""
                                         << "$T/nolva-docs";
        // Slashes in the name turn into dashes: "../../x" becomes "..-..-x", a single path
        // component that stays below tmp.
        QTest::newRow("name cannot climb") << "bound"
                                           << "../../x"
                                           << ""
                                           << "$F/.nolva/tmp/..-..-x";
    }
    void tmpDirs()
    {
        QFETCH(QString, project);
        QFETCH(QString, name);
        QFETCH(QString, fallback);
        QFETCH(QString, expected);
        // A private system temp folder: parallel runs must not share /tmp/nolva-docs.
        const QByteArray savedTmp = qgetenv("TMPDIR");
        // Runs on every way out, including the early return of a failed QCOMPARE, so later tests
        // get the old environment back.
        auto restoreTmp = qScopeGuard([savedTmp] {
            // A null value means the variable was not set at all. Writing it back would leave
            // TMPDIR set but empty, which is a different state.
            if (savedTmp.isNull())
                qunsetenv("TMPDIR");
            else
                qputenv("TMPDIR", savedTmp);
        });
        const QString systemTemp = root() + "/system-temp";
        QVERIFY(QDir().mkpath(systemTemp));
        qputenv("TMPDIR", QFile::encodeName(systemTemp));
        // Confirms that QDir picked up the new TMPDIR before any expected path is built from it.
        QCOMPARE(QDir::tempPath(), systemTemp);
        bind("bound", root() + "/proj");
        // The placeholders can only be filled in here, because the root has another name on every
        // run.
        expected.replace("$T", QDir::tempPath()).replace("$F", root() + "/proj");
        const QString dir = awaitTask(ProjectPaths::tmpDir(project, name, fallback));
        QCOMPARE(dir, expected);
        QVERIFY(QFileInfo(dir).isDir());
        if (dir.startsWith(QDir::tempPath()))
            QDir(dir).removeRecursively();
    }

    // A move runs once for a pair of folder and slug. The first request carries the legacy chats
    // over, a repeat hands back the earlier report without touching the disk, and a new slug
    // starts another run.
    void bindingMovesChatsOnce()
    {
        write(_support + "/coding/p1/chat-1.json", "{\"a\":1}");
        const QString folder = root() + "/proj";
        bind("p1", folder);
        QCOMPARE(ProjectPaths::folder("p1"), folder);
        // Asking for the path is what starts the move; no call to ensure() comes before it.
        QCOMPARE(awaitTask(ProjectPaths::chatsDir("p1", "slug")), folder + "/.nolva/chats");
        QCOMPARE(read(folder + "/.nolva/chats/chat-1.json"), QByteArray("{\"a\":1}"));
        QVERIFY(!exists(_support + "/coding/p1"));
        const auto first = ProjectPaths::lastReport("p1");
        QVERIFY(first.has_value());
        QCOMPARE(first->moved, 1);

        // Done for this folder and slug: a later legacy file stays put.
        write(_support + "/coding/p1/chat-2.json", "{}");
        const auto again = awaitTask(ProjectPaths::ensure("p1", "slug"));
        QVERIFY(again.has_value());
        // This is still the report of the first run. The file chat-2.json was added later and
        // stays in support.
        QCOMPARE(again->moved, 1);
        QVERIFY(exists(_support + "/coding/p1/chat-2.json"));

        // A new slug runs again and takes its mockups and recordings.
        write(_support + "/mockups/slug2/index.html", "<html/>");
        write(_support + "/recordings/slug2/full-1.wav", "RIFF");
        // The run for slug2 plans the chats again as well, which is how chat-2.json gets across in
        // the end.
        QCOMPARE(awaitTask(ProjectPaths::mockupsRoot("p1", "slug2")), folder + "/.nolva/mockups");
        QVERIFY(exists(folder + "/.nolva/mockups/index.html"));
        QVERIFY(exists(folder + "/.nolva/media/full-1.wav"));
        QVERIFY(exists(folder + "/.nolva/chats/chat-2.json"));
    }

    // Each row turns another level of the chats path into a symbolic link: .nolva, chats or a
    // single lane. The last row's link stays within the project and must keep working.
    void chatsNeverLeaveTheFolderThroughALink_data()
    {
        QTest::addColumn<QString>("link"); // relative to the project folder
        QTest::addColumn<bool>("inside");  // the link points into the project folder
        QTest::addColumn<QString>("lane");
        QTest::newRow(".nolva out") << ".nolva" << false << "";
        QTest::newRow("chats out") << ".nolva/chats" << false << "";
        QTest::newRow("lane out") << ".nolva/chats/lanes/l1" << false << "l1";
        QTest::newRow(".nolva inside") << ".nolva" << true << "";
    }

    // A link that leads out of the project folder must end in a PathError before anything is
    // written through it. One that points inside is followed.
    void chatsNeverLeaveTheFolderThroughALink()
    {
        QFETCH(QString, link);
        QFETCH(bool, inside);
        QFETCH(QString, lane);
        // Gives the move something to carry, so a link followed by mistake would leave a trace in
        // outside.
        write(_support + "/coding/p1/chat-1.json", "{\"a\":1}");
        const QString folder = root() + "/proj";
        const QString outside = root() + "/outside";
        QDir().mkpath(outside);
        bind("p1", folder);
        const QString target = inside ? folder + "/kept" : outside;
        QDir().mkpath(target);
        // Creates the parents only, because the link itself has to take the last name of the path
        // and QFile::link() does not replace an existing entry.
        QDir().mkpath(QFileInfo(folder + '/' + link).absolutePath());
        QVERIFY(QFile::link(target, folder + '/' + link));
        QString failure;
        QString dir;
        try {
            dir = awaitTask(ProjectPaths::chatsDir("p1", "slug", lane));
        } catch (const PathError &e) {
            failure = e.message();
        }
        QVERIFY(files(outside).isEmpty());
        // A list of files would miss an empty folder, so every kind of entry is counted here,
        // hidden ones included.
        QVERIFY(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
        if (inside) {
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            // The returned path keeps its spelling through the link, while the bytes land in the
            // link's target, kept/chats.
            QCOMPARE(dir, folder + "/.nolva/chats");
            QCOMPARE(read(folder + "/kept/chats/chat-1.json"), QByteArray("{\"a\":1}"));
        } else {
            QCOMPARE(failure, "Папка чатов ведёт по ссылке за пределы папки проекта: " + link);
        }
    }

    // While a busy check answers true for the project, ensure() moves nothing and the request is
    // remembered. An explicit retry obeys the same check as the timed one.
    void busyProjectIsDeferredUntilFree()
    {
        bool building = true;
        const int check = ProjectPaths::addBusyCheck([&building](const QString &id) { return building && id == "p1"; });
        // The check refers to the local variable building, so it must be gone before that variable
        // is. Being declared later, the guard is destroyed first.
        auto removeCheck = qScopeGuard([check] { ProjectPaths::removeBusyCheck(check); });
        write(_support + "/coding/p1/chat.json", "{}");
        write(_support + "/mockups/sl/page.html", "x");
        const QString folder = root() + "/proj";
        bind("p1", folder);
        QVERIFY(!awaitTask(ProjectPaths::ensure("p1", "sl")).has_value());
        QVERIFY(exists(_support + "/coding/p1/chat.json"));
        QVERIFY(ProjectPaths::hasDeferred());

        awaitTask(ProjectPaths::retryDeferred());
        QVERIFY(exists(_support + "/coding/p1/chat.json"));
        QVERIFY(ProjectPaths::hasDeferred());

        // The periodic retry finds the build still running.
        _clock->advance(20s);
        QVERIFY(exists(_support + "/coding/p1/chat.json"));
        QVERIFY(ProjectPaths::hasDeferred());

        building = false;
        // The next retry takes over once the build has ended.
        _clock->advance(19s);
        // Only 19 of the 20 seconds since the last retry have passed, so nothing may move yet; the
        // next second completes the interval.
        QVERIFY(exists(_support + "/coding/p1/chat.json"));
        _clock->advance(1s);
        // The clock only sets the retry going. The move finishes in later event loop turns, and
        // the deferred mark may go later still, so both are polled.
        QVERIFY(spinUntil([&] { return exists(folder + "/.nolva/chats/chat.json"); }));
        QVERIFY(exists(folder + "/.nolva/mockups/page.html")); // the remembered slug
        QVERIFY(spinUntil([] { return !ProjectPaths::hasDeferred(); }));
    }

    void anotherFolderTakesOverOldData()
    {
        const QString oldFolder = root() + "/old", newFolder = root() + "/new";
        write(oldFolder + "/.nolva/chats/c.json", "{}");
        write(oldFolder + "/.nolva/express/status.md", "s");
        write(oldFolder + "/.nolva/index.json", R"({"doc": {"stamp": "1"}})");
        bind("p1", oldFolder);
        awaitTask(ProjectPaths::ensure("p1"));
        bind("p1", newFolder);
        // The old folder is passed in explicitly, because the settings hold only the new one by
        // now.
        const auto report = awaitTask(ProjectPaths::folderChosen("p1", oldFolder, "slug"));
        QVERIFY(report.has_value());
        QVERIFY(report->errors.isEmpty());
        QCOMPARE(files(newFolder + "/.nolva"), (QStringList{"chats/c.json", "index.json"}));
        QCOMPARE(files(oldFolder + "/.nolva"), QStringList{"express/status.md"});
    }

    // For p1 with the slug "shop", root/work/shop would be the legacy mockups folder, yet it is
    // the bound folder of another project. That binding must keep it from being moved.
    void otherProjectsFoldersAreProtected()
    {
        const QString work = root() + "/work";
        awaitTask(settings()->setWorkDir(work));
        bind("other", work + "/shop"); // another project bound to the old mockups place
        write(work + "/shop/src/main.c", "int main;");
        const QString folder = root() + "/proj";
        bind("p1", folder);
        awaitTask(ProjectPaths::ensure("p1", "shop"));
        QVERIFY(exists(work + "/shop/src/main.c"));
        QVERIFY(!exists(folder + "/.nolva/mockups"));
    }

    // Names that climb must not reach outside. Joined as they are, support/mockups/../../victim
    // would be root/victim, and support/coding/free/lanes/../../../escape would be support/escape.
    void outsideNamesStayInside()
    {
        write(root() + "/victim/keep.txt", "k");
        const QString folder = root() + "/support/x/proj";
        bind("p1", folder);
        awaitTask(ProjectPaths::ensure("p1", "../../victim"));
        QVERIFY(exists(root() + "/victim/keep.txt"));
        const QString dir = awaitTask(ProjectPaths::chatsDir("free", "s", "../../../escape"));
        QVERIFY(dir.startsWith(_support + "/coding/free/lanes/"));
    }

    // For a bound project designCopy() moves the requested design out of the shared cache, so it
    // is gone from there afterwards. Designs that nobody asks for or lists stay in the cache.
    void designCopiesComeFromTheSharedCache()
    {
        write(_support + "/designs/d1/index.html", "<d1/>");
        write(_support + "/designs/d2/index.html", "<d2/>");
        write(_support + "/designs/d3/index.html", "<d3/>");
        const QString folder = root() + "/proj";
        bind("p1", folder);
        QCOMPARE(awaitTask(ProjectPaths::designCopy("p1", "d1")), folder + "/.nolva/designs/d1");
        QCOMPARE(read(folder + "/.nolva/designs/d1/index.html"), QByteArray("<d1/>"));
        QVERIFY(!exists(_support + "/designs/d1"));

        // Designs the service lists for the project are taken over after a move.
        const auto realSource = ProjectPaths::designIdsSource();
        // The source is shared by the whole process, so it is put back even if a check below
        // fails.
        auto restore = qScopeGuard([realSource] { ProjectPaths::setDesignIdsSource(realSource); });
        ProjectPaths::setDesignIdsSource([](QString) -> QCoro::Task<QStringList> {
            // Only d2 has a folder in the cache; the empty id and the unknown one must do no harm.
            co_return QStringList{"d2", "", "nope"};
        });
        bind("p2", root() + "/proj2");
        awaitTask(ProjectPaths::ensure("p2"));
        // The listed designs are fetched after ensure() has returned, so their arrival is waited
        // for.
        QVERIFY(spinUntil([&] { return exists(root() + "/proj2/.nolva/designs/d2/index.html"); }));
        QVERIFY(exists(_support + "/designs/d3/index.html"));

        // A failing query leaves the cache alone.
        static bool asked = false;
        // The flag is static so that the lambda needs no capture: captures live in the closure
        // object, not in the coroutine's own frame.
        ProjectPaths::setDesignIdsSource([](QString) -> QCoro::Task<QStringList> {
            asked = true;
            throw std::runtime_error("offline");
            // Never reached, but it makes the lambda a coroutine. Without it the exception would
            // leave the call itself instead of being delivered through the task.
            co_return QStringList{};
        });
        bind("p3", root() + "/proj3");
        awaitTask(ProjectPaths::ensure("p3"));
        QVERIFY(spinUntil([] { return asked; }));
        // The flag is set before the exception is thrown, so pending events are run to let the
        // failure be handled before the cache is looked at.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(exists(_support + "/designs/d3/index.html"));
    }
};

QTEST_GUILESS_MAIN(TestProjectPaths)
#include "tst_project_paths.moc"
