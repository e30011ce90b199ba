// test-kind: end-to-end
// Team-mode state in a real folder: lanes.json written and read back, a
// writer killed with SIGKILL again and again never leaves a broken file, a
// broken, other-version or hostile file starts the lanes empty or skips
// what does not fit, the lanes root beside the folder, and the lane lines
// of the shared exclude file in real worktrees.
#include "services/express_build/express_lanes.h"

#include "core/app_settings.h"
#include "core/test_resets.h"
#include "services/express_build/express_build.h"
#include "services/express_common/express_paths.h"
#include "support/await.h"
#include "support/express_build_probe.h"
#include "support/express_stand_in.h"
#include "support/git_fixture.h"
#include "support/test_settings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

using ExpressStandIn::readFile;
using ExpressStandIn::shop;

// Creates the parent folders first, because the folder of lanes.json doesn't exist yet in a fresh
// project. Opening write-only empties an existing file, so old bytes never trail behind shorter
// new ones. A failed open goes unreported here and shows up in the caller's comparisons.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

// Points the project at the folder, then gives its build a version, three agents and a prompt, the
// values that head lanes.json. The ExpressLanes is replaced by a new one that has read nothing
// yet, so pointers taken from an earlier lanes() are dead after a second call.
ExpressBuild *teamBuild(const QString &folder, int version)
{
    // Waits until the folder is stored, since the lanes' file paths derive from it.
    awaitTask(AppSettings::instance()->setSyncDir(QStringLiteral("p1"), folder));
    ExpressBuild *build = ExpressBuild::of(shop());
    ExpressBuildProbe::number(*build) = version;
    ExpressBuildProbe::agents(*build) = 3;
    ExpressBuildProbe::lanePrompt(*build) = QStringLiteral("Работай в своей дорожке.");
    ExpressBuildProbe::lanes(*build) = std::make_unique<ExpressLanes>(build);
    return build;
}

// The child of the kill loop: writes a big lanes.json over and over.
int writeForever(const QString &folder)
{
    // The writer is a separate process that never runs init(), so it needs temporary settings of
    // its own.
    TempSettings settings;
    ExpressBuild *build = teamBuild(folder, 3);
    ExpressLanes &lanes = *build->lanes();
    // Set by hand, because this process builds its state from nothing instead of calling load().
    lanes.loaded = true;
    // 600 lanes with 60 finished items each make 36,000 entries, which keeps one save long enough
    // to be caught halfway. The parent checks for exactly 600 lanes, so the two numbers must
    // change together.
    for (int i = 0; i < 600; ++i) {
        LaneAgent *lane = lanes.agent(QStringLiteral("lane-%1").arg(i), QStringLiteral("Дорожка %1").arg(i));
        // Lane 2 gets 200 to 259; with k below 100 no two lanes share an item number.
        for (int k = 0; k < 60; ++k)
            lane->done.append(QString::number(i * 100 + k));
        lane->ready.append({QStringLiteral("7"), QString(40, u'a')});
    }
    // Has no exit: the parent ends it with a kill. The task changes from "item:0" to "item:1" and
    // so on, so no two saves have the same content.
    for (qint64 round = 0;; ++round) {
        lanes.task = QStringLiteral("item:") + QString::number(round);
        lanes.save();
        std::fputs("saved\n", stdout);
        // Output to a pipe is buffered in blocks, so without the flush the parent would see
        // "saved" long after the save it reports.
        std::fflush(stdout);
    }
}

// Waits until the process has a file named lanes.json* open.
bool writingNow(qint64 pid)
{
    // Polls the Linux /proc listing of the process's open files without sleeping, because the file
    // is open only briefly at a time. False means that 20 seconds passed without a hit.
    QElapsedTimer timer;
    timer.start();
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    while (timer.elapsed() < 20000) {
        for (const QString &fd : QDir(fds).entryList(QDir::System | QDir::Files)) {
            // Matching part of the path also catches lanes.json.tmp. A descriptor closed since the
            // listing gives an empty target and simply doesn't match.
            if (QFile::symLinkTarget(fds + u'/' + fd).contains(QLatin1String("/lanes.json")))
                return true;
        }
        // Lets QProcess take in the child's output while this loop waits.
        QCoreApplication::processEvents();
    }
    return false;
}

} // namespace

// One temporary directory serves the whole run, while settings, git environment and project folder
// are made anew around each test. The tests reach the lanes through teamBuild() and compare both
// the object's state and the bytes on disk.
class TestExpressLanes : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<git_fixture::IsolatedGit> _git;

    // A level below the temporary directory, so that "shop.lanes", which sits beside the project,
    // also lands inside it and goes away with it.
    QString folder() const { return _dir.path() + QStringLiteral("/shop"); }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Drops the state of the shared objects before new settings exist, then deletes the whole
    // directory, including worktrees of the previous test, and makes an empty project folder.
    void init()
    {
        TestResets::resetAll();
        _settings = std::make_unique<TempSettings>();
        _git = std::make_unique<git_fixture::IsolatedGit>();
        QDir(_dir.path()).removeRecursively();
        QVERIFY(QDir().mkpath(folder()));
    }

    // The shared objects are reset while the temporary settings still exist; after that git and
    // settings go in the reverse order of their creation.
    void cleanup()
    {
        TestResets::resetAll();
        _git.reset();
        _settings.reset();
    }

    // Covers the three kinds of lane state: "ui" keeps its default, "api" is stuck with a reason,
    // and "db" is working with a leftover reason. After reading, just "api" keeps its state; a
    // working lane comes back idle, because its work doesn't outlive the object.
    void roundTrip()
    {
        ExpressBuild *build = teamBuild(folder(), 3);
        ExpressLanes &lanes = *build->lanes();
        lanes.task = QStringLiteral("merge");
        lanes.sent = {{QStringLiteral("ui"), QStringLiteral("2")}, {QStringLiteral("api"), QStringLiteral("4")}};
        LaneAgent *ui = lanes.agent(QStringLiteral("ui"), QStringLiteral("Экраны"));
        ui->item = QStringLiteral("3");
        ui->done = {QStringLiteral("2"), QStringLiteral("1")};
        ui->ready = {{QStringLiteral("2"), QStringLiteral("abc")}};
        ui->blocked = {{QStringLiteral("5"), QStringLiteral("нет доступа")}};
        LaneAgent *api = lanes.agent(QStringLiteral("api"), QStringLiteral("Сервер"));
        api->state = QStringLiteral("stuck");
        api->stuck = QStringLiteral("копия не создалась");
        LaneAgent *db = lanes.agent(QStringLiteral("db"), QStringLiteral("База"));
        db->state = QStringLiteral("working");
        db->stuck = QStringLiteral("не пишется");
        lanes.save();

        const QByteArray text = readFile(lanes.stateFile());
        QVERIFY(lanes.stateFile().endsWith(QStringLiteral("/.nolva/express/lanes.json")));
        // One blank of indentation, keys in their order, "stuck" only for a stuck lane.
        QVERIFY2(text.startsWith("{\n \"version\": 3,\n \"agents\": 3,\n \"lane_prompt\": "), text.constData());
        // Lanes stay in the order they were made. A QJsonObject would sort them as api, db, ui, so
        // the writer can't simply go through one.
        QVERIFY(text.indexOf("\"ui\"") < text.indexOf("\"api\"") && text.indexOf("\"api\"") < text.indexOf("\"db\""));
        QVERIFY(text.contains("\"title\": \"Экраны\",\n   \"item\": \"3\""));
        // The count takes in keys and values alike: the reason of "api" is there once, the
        // leftover one of "db" is not written, and no state value "stuck" appears. Reading derives
        // the state from the reason.
        QCOMPARE(text.count("\"stuck\""), 1);
        QVERIFY(!QFileInfo::exists(lanes.stateFile() + ".tmp"));

        // A second object on the same build has nothing in memory, so whatever it holds must come
        // from the file.
        ExpressLanes again(build);
        again.load();
        QCOMPARE(again.task, QStringLiteral("merge"));
        QCOMPARE(again.sent, lanes.sent);
        QCOMPARE(int(again.laneAgents.size()), 3);
        const LaneAgent *back = again.find(QStringLiteral("ui"));
        QCOMPARE(back->title, QStringLiteral("Экраны"));
        QCOMPARE(back->item, QStringLiteral("3"));
        QCOMPARE(back->done, (QStringList{"2", "1"}));
        QCOMPARE(back->ready, ui->ready);
        QCOMPARE(back->blocked, ui->blocked);
        QCOMPARE(back->state, QStringLiteral("idle"));
        QCOMPARE(again.find(QStringLiteral("api"))->state, QStringLiteral("stuck"));
        QCOMPARE(again.find(QStringLiteral("api"))->stuck, QStringLiteral("копия не создалась"));
        QCOMPARE(again.find(QStringLiteral("db"))->state, QStringLiteral("idle"));
        // Reading happens once per object.
        writeFile(lanes.stateFile(), "{}");
        again.load();
        QCOMPARE(int(again.laneAgents.size()), 3);
    }

    // Each row gives the bytes on disk, the version of the build that reads them, the lane ids
    // expected in file order, and the expected main task.
    void storedFiles_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("version");
        QTest::addColumn<QStringList>("lanes");
        QTest::addColumn<QString>("task");

        // Of the four "sent" entries just ["ui", 2] is a pair; the others have three elements, are
        // no list, or have one element. storedFiles() therefore expects the single pair "ui", "2".
        const QByteArray good = "{\"version\": 3, \"main\": {\"task\": \"plan\", \"sent\": [[\"ui\", 2], [1, 2, 3], "
                                "\"x\", [\"api\"]]}, \"lanes\": {\"ui\": {\"title\": \"Экраны\"}, \"api\": {}}}";
        QTest::newRow("version 3 for build 3") << good << 3 << QStringList{"ui", "api"} << "plan";
        QTest::newRow("version 3 for build 4") << good << 4 << QStringList() << "";
        // The replacement touches the version alone, as the 3 in [1, 2, 3] is followed by a
        // bracket. Versions are compared as text, so "3" fits build 3 while 3.0 in the next row
        // does not.
        QTest::newRow("version as text") << QByteArray(good).replace("3,", "\"3\",") << 3 << QStringList{"ui", "api"}
                                         << "plan";
        QTest::newRow("version 3.0 is another text")
            << QByteArray(good).replace("3,", "3.0,") << 3 << QStringList() << "";
        QTest::newRow("truncated") << good.left(good.size() / 2) << 3 << QStringList() << "";
        QTest::newRow("not JSON") << QByteArray("\x01\x02 lanes") << 3 << QStringList() << "";
        QTest::newRow("an array") << QByteArray("[1, 2]") << 3 << QStringList() << "";
        QTest::newRow("no main") << QByteArray("{\"version\": 3, \"lanes\": {\"ui\": {}}}") << 3 << QStringList{"ui"}
                                 << "";
        // Damage is contained where it occurs: a main that is a number costs the task, a lane that
        // is no object is dropped, and a lane whose fields have wrong types still stays.
        QTest::newRow("lanes of wrong types")
            << QByteArray("{\"version\": 3, \"main\": 5, \"lanes\": {\"ui\": 3, \"db\": {\"done\": \"x\", "
                          "\"ready\": [1]}}}")
            << 3 << QStringList{"db"} << "";
        // An id becomes a folder name below the lanes root, so "../../etc" would lead out of it.
        // Keys that laneId() refuses are skipped one by one without losing the good lane beside
        // them.
        QTest::newRow("hostile keys skipped")
            << QByteArray("{\"version\": 3, \"lanes\": {\"../../etc\": {}, \"UI\": {}, \"a/b\": {}, \"-x\": {}, "
                          "\"\": {}, \".git\": {}, \"ok_1-2\": {}, \"a b\": {}}}")
            << 3 << QStringList{"ok_1-2"} << "";
    }

    void storedFiles()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, version);
        QFETCH(QStringList, lanes);
        QFETCH(QString, task);
        // The file is written after teamBuild() and before load(), because an object reads its
        // file just once.
        ExpressBuild *build = teamBuild(folder(), version);
        writeFile(build->lanes()->stateFile(), file);
        build->lanes()->load();
        QStringList ids;
        for (const auto &lane : build->lanes()->laneAgents)
            ids.append(lane->id);
        QCOMPARE(ids, lanes);
        QCOMPARE(build->lanes()->task, task);
        if (QTest::currentDataTag() == QByteArray("version 3 for build 3")) {
            // Two-element entries only, their elements as text; a missing title is the id.
            QCOMPARE(build->lanes()->sent, (QList<QPair<QString, QString>>{{"ui", "2"}}));
            QCOMPARE(build->lanes()->find("api")->title, QStringLiteral("api"));
        }
        // Saving overwrites whatever was there with this version's state.
        build->lanes()->save();
        const QJsonObject saved = QJsonDocument::fromJson(readFile(build->lanes()->stateFile())).object();
        // toInt() gives 0 for text, so this also shows that the version is saved as a number, even
        // in the row that read it as "3".
        QCOMPARE(saved.value("version").toInt(), version);
        QCOMPARE(saved.value("lanes").toObject().keys().size(), lanes.size());
    }

    // Runs this same program as the writer for eight rounds and kills it in the middle of its
    // work. The write may finish between being seen and the kill, which is why one round would
    // prove little.
    void killedWriterAlwaysLeavesAWholeFile()
    {
        // A fixed seed gives the same save counts on each run.
        QRandomGenerator rng(42);
        for (int round = 0; round < 8; ++round) {
            QProcess child;
            auto env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("NOLVA_LANES_WRITER"), folder());
            child.setProcessEnvironment(env);
            child.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(child.waitForStarted());
            // The upper bound is exclusive, so this is 1 to 3. At least one finished save
            // guarantees that there is a file to check.
            const int saves = int(rng.bounded(1, 4));
            int seen = 0;
            while (seen < saves) {
                QVERIFY2(child.waitForReadyRead(60000), "the writer stopped writing");
                seen += int(child.readAll().count("saved"));
            }
            // Killed while it has the state file (or its temporary file) open for writing.
            QVERIFY2(writingNow(child.processId()), "the writer was never seen writing");
            ::kill(pid_t(child.processId()), SIGKILL);
            // The process must be gone before the file is read, or a last rename could still come
            // in between.
            QVERIFY(child.waitForFinished(30000));
            const QString file = ExpressPaths::path(folder(), QStringLiteral("lanes.json"));
            const QJsonDocument doc = QJsonDocument::fromJson(readFile(file));
            QVERIFY2(doc.isObject(), qPrintable(QStringLiteral("round %1: lanes.json is broken").arg(round)));
            // Valid JSON isn't enough; all 600 lanes show that the content is complete.
            QCOMPARE(doc.object().value("lanes").toObject().size(), 600);
        }
    }

    void failedSaveKeepsTheFile()
    {
        ExpressBuild *build = teamBuild(folder(), 3);
        build->lanes()->agent("ui", "Экраны");
        build->lanes()->save();
        const QByteArray before = readFile(build->lanes()->stateFile());
        // A folder where the temporary file would go: the save fails quietly.
        QVERIFY(QDir().mkpath(build->lanes()->stateFile() + ".tmp/x"));
        build->lanes()->agent("db", "База");
        build->lanes()->save();
        QCOMPARE(readFile(build->lanes()->stateFile()), before);
    }

    // Slashes at the end are dropped before ".lanes" is appended; otherwise "/shop/" would give
    // "/shop/.lanes", inside the project instead of beside it. Doubled slashes collapse too.
    void lanesRootBesideTheFolder()
    {
        QCOMPARE(ExpressLanes::lanesRoot(_dir.path() + "/shop/"), _dir.path() + "/shop.lanes");
        QCOMPARE(ExpressLanes::lanesRoot(_dir.path() + "/shop"), _dir.path() + "/shop.lanes");
        QCOMPARE(ExpressLanes::lanesRoot(_dir.path() + "//shop//"), _dir.path() + "/shop.lanes");
        ExpressBuild *build = teamBuild(folder() + "/", 3);
        QCOMPARE(build->lanes()->laneDir("ui"), _dir.path() + "/shop.lanes/ui");
    }

    // Small Latin letters, digits, dash and underscore pass, but not a dash in front. Capitals are
    // refused here, not converted; lowering them is left to the plan parser.
    void laneIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("ok");
        QTest::newRow("plain") << "ui" << true;
        QTest::newRow("digits and marks") << "b-1_x" << true;
        QTest::newRow("upper case") << "Ui" << false;
        QTest::newRow("leading dash") << "-ui" << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("cyrillic") << "дорожка" << false;
        QTest::newRow("empty") << "" << false;
    }

    void laneIds()
    {
        QFETCH(QString, id);
        QFETCH(bool, ok);
        QCOMPARE(ExpressLanes::laneId(id), ok);
    }

    void excludeLinesInTheSharedExcludeFile()
    {
        git_fixture::must(folder(), {"init", "-q", "-b", "main"});
        // git can't branch a worktree off a repository without a commit.
        git_fixture::commitFile(folder(), "README.md", "shop", "first");
        const QString worktree = ExpressLanes::lanesRoot(folder()) + "/ui";
        git_fixture::must(folder(), {"worktree", "add", "-q", "-b", "lane-ui", worktree});
        const QString excludeFile = folder() + "/.git/info/exclude";
        writeFile(excludeFile, "# user's own\n*.log");

        // Run from the worktree: its common directory is the project's .git.
        ExpressBuild *build = teamBuild(worktree, 3);
        awaitTask(build->lanes()->prepareForPlan());
        QVERIFY(build->lanes()->excluded);
        // The express rules of the ignore lists come first, then the lanes' lines.
        const QByteArray expected = "# user's own\n*.log\n.nolva/*\n!.nolva/express/\n"
                                    "# Nolva Helper: помощники сборки экспресса\n"
                                    ".nolva/express/lanes.json\n.nolva/express/lanes.json.tmp\n"
                                    ".nolva/express/lane-status.json\n"
                                    ".nolva/express/lane-ports.json\n.nolva/express/LANE.md\n";
        QCOMPARE(readFile(excludeFile), expected);
        // Once per object; and a full file is left byte for byte as it is.
        awaitTask(build->lanes()->prepareForPlan());
        awaitTask(build->lanes()->exclude());
        QCOMPARE(readFile(excludeFile), expected);
        // git really ignores the lanes' files in the worktree.
        writeFile(worktree + "/.nolva/express/lanes.json", "{}");
        writeFile(worktree + "/.nolva/express/lanes.json.tmp", "{}");
        // "!.nolva/express/" takes that folder out of the ignore rule again, so it is the lanes'
        // own lines that hide these two files. With "all", git lists files singly instead of
        // summing up an untracked folder.
        QVERIFY(git_fixture::must(worktree, {"status", "--porcelain", "--untracked-files=all"}).isEmpty());

        // Asked for "/docs": only that line is added.
        awaitTask(build->lanes()->exclude(true));
        // Each addition brings its own heading line, even when an earlier one is already in the
        // file.
        QCOMPARE(readFile(excludeFile), expected + "# Nolva Helper: помощники сборки экспресса\n/docs\n");
    }

    void excludeInTheDocumentsLayout()
    {
        git_fixture::must(folder(), {"init", "-q", "-b", "main"});
        // The marker file is what switches the project to the documents layout.
        writeFile(ExpressPaths::markerIn(folder()), "1\n");
        const QString excludeFile = folder() + "/.git/info/exclude";
        const QByteArray lines
            = ".nolva/*\n!.nolva/express/\n.nolva/express/lanes.json\n"
              ".nolva/express/lanes.json.tmp\n.nolva/express/lane-status.json\n.nolva/express/lane-ports.json\n"
              ".nolva/express/LANE.md\n";
        // The blanks around "/docs" check that the line is recognized after trimming. The other
        // rules are already there without a heading and must not be added twice.
        writeFile(excludeFile, lines + " /docs \n");
        ExpressBuild *build = teamBuild(folder(), 3);
        // "/docs" goes and is not asked for again; the lane file of the documents layout is added.
        awaitTask(build->lanes()->exclude(true));
        QCOMPARE(readFile(excludeFile), lines + "# Nolva Helper: помощники сборки экспресса\ndocs/express/LANE.md\n");
    }

    void noRepositoryNoLines()
    {
        ExpressBuild *build = teamBuild(folder(), 3);
        awaitTask(build->lanes()->prepareForPlan());
        // The flag is set even with nothing to write to, so the step counts as done, and no .git
        // folder is created on the way.
        QVERIFY(build->lanes()->excluded);
        QVERIFY(!QFileInfo::exists(folder() + "/.git"));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Must come before the tests are started: a child that ran them would start writers of its own
    // instead of writing. This branch is why the file has its own main().
    if (qEnvironmentVariableIsSet("NOLVA_LANES_WRITER"))
        return writeForever(qEnvironmentVariable("NOLVA_LANES_WRITER"));
    TestExpressLanes test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_express_lanes.moc"
