// test-kind: end-to-end
#include <QDir>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "core/child_process.h"
#include "core/state_error.h"
#include "core/test_resets.h"
#include "services/local_runs/express_run.h"
#include "services/local_runs/version_launch.h"
#include "services/local_runs/version_runs.h"
#include "support/await.h"
#include "support/docker_stand_in.h"
#include "support/file_tree.h"
#include "support/git_fixture.h"
#include "support/spin.h"
#include "support/test_settings.h"

#include <memory>

#include <csignal>
#include <unistd.h>

namespace {

// Distinct loopback ports for the copies, standing in for the build's
// port allocation in these tests.
QCoro::Task<QList<QPair<QString, int>>> loopbackPorts(QStringList names)
{
    QList<QPair<QString, int>> out;
    // Each server stays open in this list until all names have a port, so the system cannot hand
    // the same number out twice. They close when the coroutine ends, which leaves the ports free
    // for whoever asked.
    QList<std::shared_ptr<QTcpServer>> held;
    for (const QString &name : names) {
        // listen() gets no port number, so the system picks a free one. serverPort() is read after
        // it because it is 0 until the server listens.
        auto server = std::make_shared<QTcpServer>();
        if (!server->listen(QHostAddress::LocalHost))
            throw StateError("no port");
        out.append({name, server->serverPort()});
        held << server;
    }
    co_return out;
}

} // namespace

// Each test gets its own temporary root with a git repository of two commits, a scripted docker
// first in PATH and settings that tie the project to the repository folder. VersionRuns keeps
// state shared by the whole process, so init() and cleanup() both reset it, and a test may count
// on finding no copies and no sessions.
class TestVersionRuns : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<git_fixture::IsolatedGit> _git;
    QString _tools;
    // PATH as it was before the scripted docker was put in front. cleanup() must put it back, or
    // the next test would inherit a directory that is already deleted.
    QByteArray _oldPath;
    Project _project;
    // Hashes of the two commits. The tag v1 points at _v1, while _v2 has no tag and can be reached
    // by its hash alone.
    QString _v1;
    QString _v2;

    // The folder sits one level below the root because copies go to its sibling "shop.versions".
    // That sibling is then still inside the temporary root and disappears with it.
    QString folder() const { return _root->path() + "/work/shop"; }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        _root = std::make_unique<QTemporaryDir>();
        // The folder has to exist before the git commands below run in it.
        QDir().mkpath(folder());
        _tools = _root->path() + "/tools";
        docker_stand_in::scriptedDocker(_tools);
        _oldPath = docker_stand_in::prependPath(_tools);
        _project = Project{};
        _project.id = "p-5";
        _project.slug = "shop";
        // The key ends with the project's id, here "sync_dir_p-5". This setting is how a
        // preparation finds the repository when no folder is passed, and a project with another id
        // has none (see refusals()).
        _settings = std::make_unique<TempSettings>(
            QVariantMap{{"docker_path", _tools + "/docker"}, {"sync_dir_" + _project.id, folder()}});
        _git = std::make_unique<git_fixture::IsolatedGit>();
        git_fixture::must(folder(), {"init", "-q", "-b", "main"});
        // The .env files are ignored, so a checkout of a commit does not bring them. A copy has
        // them when the preparation carries them over from the project folder.
        file_tree::write(folder() + "/.gitignore", ".env\napi/.env\n");
        // Two entries are ports. The third, "note", holds text and must not turn up among the
        // moved ports.
        file_tree::write(folder() + "/.nolva/express/ports.json", R"({"web":3000,"db":5432,"note":"x"})");
        // The cwd values decide which subfolders have a .env to carry. "./api/" lies inside the
        // project, while "../../escape" and "/tmp" lead out of it and must be left alone.
        file_tree::write(folder() + "/.nolva/express/run.json",
                         R"([{"name":"api","kind":"command","cwd":"./api/","port":3000},
                             {"name":"bad","kind":"command","cwd":"../../escape"},
                             {"name":"abs","kind":"command","cwd":"/tmp"}])");
        // The file mixes ports to move with numbers that merely contain one: 30000 and 13000 both
        // include the digits 3000. A plain text replacement would damage them, so they show that
        // whole numbers are matched.
        git_fixture::commitFile(folder(), "compose.yml",
                                "ports:\n  - \"3000:3000\"\n  - 5432:5432\n  - 30000:1\nversion: 13000\n", "v1");
        _v1 = git_fixture::must(folder(), {"rev-parse", "HEAD"}).trimmed();
        // Tagged before the second commit, so v1 stays on the first one.
        git_fixture::must(folder(), {"tag", "v1"});
        git_fixture::commitFile(folder(), "README.md", "later\n", "v2");
        _v2 = git_fixture::must(folder(), {"rev-parse", "HEAD"}).trimmed();
        file_tree::write(folder() + "/.env", "PORT=3000\nDB=5432\n");
        file_tree::write(folder() + "/api/.env", "API=3000\n");
        // Set after resetAll() above, so that the reset cannot take the replacement away again.
        VersionRuns::setFreePorts(loopbackPorts);
    }
    void cleanup()
    {
        VersionRuns::setFreePorts({});
        TestResets::resetAll();
        // Git isolation and settings are released while the root still exists, and PATH stops
        // naming the tools directory before that directory is deleted.
        _git.reset();
        _settings.reset();
        qputenv("PATH", _oldPath);
        _root.reset();
    }

    // Pure path rules, with no files involved. A label becomes one directory name: in "v 3/beta"
    // the space and the slash both turn into dashes, and "..", which would climb out of the root,
    // becomes "version". insideCwd() gives an empty string for a path that leaves the project: in
    // "a/../../x" the first ".." cancels "a" and the second one leaves.
    void places()
    {
        QCOMPARE(VersionRuns::root("/work/shop/"), QStringLiteral("/work/shop.versions"));
        QCOMPARE(VersionRuns::root("/work/shop"), QStringLiteral("/work/shop.versions"));
        QCOMPARE(VersionRuns::dirOf("/work/shop", "v 3/beta"), QStringLiteral("/work/shop.versions/v-3-beta"));
        QCOMPARE(VersionRuns::dirOf("/work/shop", ".."), QStringLiteral("/work/shop.versions/version"));
        QCOMPARE(VersionRuns::insideCwd("./api/"), QStringLiteral("api"));
        QCOMPARE(VersionRuns::insideCwd("../x"), QString());
        QCOMPARE(VersionRuns::insideCwd("a/../../x"), QString());
        QCOMPARE(VersionRuns::insideCwd("/etc"), QString());
    }

    // A local tag without a fetch; .env files once; ports moved with the
    // marker; a second prepare changes nothing.
    void tagCopyWithPortsMoved()
    {
        QVERIFY(!VersionRuns::prepared(_project, "v1"));
        // The third argument is a commit and the fourth a tag. With an empty commit the tag
        // decides what is checked out. An empty result means success, otherwise it is the error
        // text.
        QCOMPARE(awaitTask(VersionRuns::prepare(_project, "v1", {}, "v1"), 60000), QString());
        const QString copy = VersionRuns::dirOf(folder(), "v1");
        QCOMPARE(copy, _root->path() + "/work/shop.versions/v1");
        QVERIFY(VersionRuns::prepared(_project, "v1"));
        QCOMPARE(git_fixture::must(copy, {"rev-parse", "HEAD"}).trimmed(), _v1);

        const QJsonObject marker = QJsonDocument::fromJson(file_tree::read(copy + "/.nolva-version.json"))
                                       .object()
                                       .value("ports")
                                       .toObject();
        // The marker maps each old port, as text, to its new one. Comparing the whole key list
        // also shows that "note" added nothing.
        QCOMPARE(marker.keys(), (QStringList{"3000", "5432"}));
        const int web = marker.value("3000").toInt();
        const int db = marker.value("5432").toInt();
        // toInt() gives 0 for a missing or non-numeric value, so the check above zero also proves
        // that both entries are there.
        QVERIFY(web > 0 && db > 0 && web != db);
        // With 3000 moved to 40001, for example, the first line must read "40001:40001", both
        // sides changed, while 30000 and 13000 stay as they were.
        QCOMPARE(QString::fromUtf8(file_tree::read(copy + "/compose.yml")),
                 QStringLiteral("ports:\n  - \"%1:%1\"\n  - %2:%2\n  - 30000:1\nversion: 13000\n").arg(web).arg(db));
        QCOMPARE(QString::fromUtf8(file_tree::read(copy + "/.env")),
                 QStringLiteral("PORT=%1\nDB=%2\n").arg(web).arg(db));
        // This file is reached through the cwd "./api/" in run.json. It holds the same new number
        // as compose.yml, so the services of one copy still agree with each other.
        QCOMPARE(QString::fromUtf8(file_tree::read(copy + "/api/.env")), QStringLiteral("API=%1\n").arg(web));
        // The cwd outside the copy was not written to.
        QVERIFY(!QFile::exists(_root->path() + "/escape/.env"));
        QVERIFY(!QFile::exists("/tmp/.env") || file_tree::read("/tmp/.env") != "PORT=3000\nDB=5432\n");

        // The project folder's .env changes; the copy keeps its own.
        file_tree::write(folder() + "/.env", "PORT=1\n");
        // Kept as bytes to compare after the second preparation. If that one drew new ports or
        // moved the file again, the numbers would no longer match the marker read above.
        const QByteArray before = file_tree::read(copy + "/compose.yml");
        QCOMPARE(awaitTask(VersionRuns::prepare(_project, "v1", {}, "v1"), 60000), QString());
        QCOMPARE(file_tree::read(copy + "/compose.yml"), before);
        QCOMPARE(QString::fromUtf8(file_tree::read(copy + "/.env")),
                 QStringLiteral("PORT=%1\nDB=%2\n").arg(web).arg(db));

        // The run for a label works in the copy's directory, not in the project folder.
        ExpressRun *run = VersionRuns::run(_project, "v1");
        QCOMPARE(run->dir(), copy);
        QCOMPARE(run->version(), QStringLiteral("v1"));

        QCOMPARE(awaitTask(VersionRuns::remove(_project, "v1"), 60000), QString());
        QVERIFY(!QFileInfo::exists(copy));
        QVERIFY(!VersionRuns::prepared(_project, "v1"));
    }

    // A preparation killed (kill -9) at any moment of the port move, then
    // the normal preparation again: every file of the copy is its file at
    // the commit (the project folder's, and its .env files) with the ports
    // of the marker, none an old one.
    void aPortMoveKilledAnywhereIsFinishedByTheNextPreparation()
    {
        // Each of the 150 lines names both ports, so a file that was moved in part or not at all
        // cannot pass the comparison below.
        QString many;
        for (int i = 0; i < 150; ++i)
            many += QStringLiteral("file %1: http://127.0.0.1:3000/api, db on 5432\n").arg(i);
        // The number is padded to three digits, giving f000.txt to f149.txt. This many files makes
        // the move long enough to be cut at many different points.
        for (int i = 0; i < 150; ++i)
            file_tree::write(folder() + QStringLiteral("/src/f%1.txt").arg(i, 3, 10, QLatin1Char('0')), many.toUtf8());
        // This commit takes in the 150 files written above as well. The check for more than 150
        // tracked files further down relies on it.
        git_fixture::commitFile(folder(), "src/last.txt", "3000\n", "many files");
        // The child started with --prepare-copy has this tag name built in, so the two must stay
        // the same.
        git_fixture::must(folder(), {"tag", "many"});
        const QRegularExpression old("\\b(3000|5432)\\b");
        int interrupted = 0;
        // k is the number of the directory change at which the child is killed. Running from 1 to
        // 24 cuts the preparation at a different step each time, and each round has its own label
        // and so a new copy.
        for (int k = 1; k <= 24; ++k) {
            const QString label = QStringLiteral("k%1").arg(k);
            const QString copy = VersionRuns::dirOf(folder(), label);
            QDir().mkpath(VersionRuns::root(folder()));
            // The worktree is checked out here, before the child starts. The watcher can only
            // watch directories that exist, and this way the checkout itself does not use up the
            // counted events.
            git_fixture::must(folder(), {"worktree", "add", "-q", "--detach", copy, "many"});
            // Watching a directory does not cover its subdirectories, so src and .nolva/express
            // are listed separately.
            QFileSystemWatcher watcher({copy, copy + "/src", copy + "/.nolva/express"});
            ProcessSpec spec;
            // The preparation runs in a second process of this same program, so SIGKILL can end it
            // at any instant without taking the test along.
            spec.program = QCoreApplication::applicationFilePath();
            spec.arguments = {"--prepare-copy", folder(), label};
            spec.environment = ChildProcess::ownEnvironment();
            spec.workingDirectory = _root->path();
            ChildProcess *child = awaitTask(ChildProcess::start(spec, this));
            int events = 0;
            const auto count = [&](const QString &) {
                // The comparison is for equality, so the kill happens at most once. If the child
                // finishes before its k-th event it is left alone and counts as not interrupted.
                // SIGKILL gives it no chance to tidy up, which is the case under test.
                if (++events == k && child->running()) {
                    ::kill(pid_t(child->pid()), SIGKILL);
                    child->kill();
                }
            };
            // The child is the context object, so the connection ends when the child is deleted
            // and the lambda's references are not used after this round.
            connect(&watcher, &QFileSystemWatcher::directoryChanged, child, count);
            // The watcher's signals arrive through the event loop, so the wait has to keep it
            // running.
            QVERIFY(spinUntil([child] { return !child->running(); }, 120000));
            // The child exits with 0 when its preparation returned no error. Any other code counts
            // as cut short.
            interrupted += child->exitCode() != 0;
            delete child;

            // The ordinary preparation, in this process, on whatever the killed one left behind.
            QCOMPARE(awaitTask(VersionRuns::prepare(_project, label, {}, "many"), 60000), QString());
            const QJsonObject marker = QJsonDocument::fromJson(file_tree::read(copy + "/.nolva-version.json"))
                                           .object()
                                           .value("ports")
                                           .toObject();
            QCOMPARE(marker.keys(), (QStringList{"3000", "5432"}));
            // Builds the expected text in two steps. Old ports are first wrapped, "3000" to
            // "<3000>", and the wrapped forms then replaced. Replacing directly could move a
            // number twice: with 3000 to 5432 and 5432 to 41000, the first port would end up as
            // 41000.
            const auto moved = [&](const QString &text) {
                QString out = text;
                out.replace(old, "<\\1>");
                out.replace("<3000>", QString::number(marker.value("3000").toInt()));
                out.replace("<5432>", QString::number(marker.value("5432").toInt()));
                return out;
            };
            // The list comes from git in the copy, and the expected text from the same path in the
            // project folder, whose files have not changed since the commit.
            const QStringList tracked = git_fixture::must(copy, {"ls-files"}).split('\n', Qt::SkipEmptyParts);
            QVERIFY(tracked.size() > 150);
            for (const QString &file : tracked)
                QCOMPARE(QString::fromUtf8(file_tree::read(copy + "/" + file)),
                         moved(QString::fromUtf8(file_tree::read(folder() + "/" + file))));
            // These two are ignored by git and so missing from the list above.
            for (const QString &env : {QStringLiteral(".env"), QStringLiteral("api/.env")})
                QCOMPARE(QString::fromUtf8(file_tree::read(copy + "/" + env)),
                         moved(QString::fromUtf8(file_tree::read(folder() + "/" + env))));
        }
        qInfo("%d of 24 preparations were cut short", interrupted);
        // Without a lower limit the test could pass with every child finishing before its kill,
        // and then nothing about recovery would have been tried.
        QVERIFY(interrupted >= 8);
    }

    // A move cut short by a power loss: its record was flushed, its staged
    // files never reached the disk (empty). The next preparation writes the
    // edits from the record; a record of the older form, naming a staged
    // file only, still puts that file in place.
    void aMoveWhoseStagedFilesWereLostIsFinishedFromItsRecord()
    {
        const QString copy = VersionRuns::dirOf(folder(), "lost");
        QDir().mkpath(VersionRuns::root(folder()));
        // A checkout made by hand has no marker yet, so together with the files below it looks
        // like a copy whose move had begun but not ended.
        git_fixture::must(folder(), {"worktree", "add", "-q", "--detach", copy, "v1"});
        // Staged file 0 is empty, as after the loss. File 1 is intact, since its entry in the
        // record has no content to fall back on.
        file_tree::write(copy + "/.nolva-version.moving/0", "");
        file_tree::write(copy + "/.nolva-version.moving/1", "moved/\n");
        file_tree::write(
            copy + "/.nolva-version.moving.json",
            QJsonDocument(
                QJsonObject{
                    {"ports", QJsonObject{{"3000", 41000}, {"5432", 41001}}},
                    {"files",
                     QJsonArray{QJsonObject{{"file", "compose.yml"}, {"staged", "0"}, {"content", "ports: 41000\n"}},
                                QJsonObject{{"file", ".gitignore"}, {"staged", "1"}}}}})
                .toJson());
        QCOMPARE(awaitTask(VersionRuns::prepare(_project, "lost", {}, "v1"), 60000), QString());
        // The text comes from the record's "content". Had the empty staged file been used,
        // compose.yml would now be empty.
        QCOMPARE(file_tree::read(copy + "/compose.yml"), QByteArray("ports: 41000\n"));
        QCOMPARE(file_tree::read(copy + "/.gitignore"), QByteArray("moved/\n"));
        const QJsonObject marker = QJsonDocument::fromJson(file_tree::read(copy + "/.nolva-version.json"))
                                       .object()
                                       .value("ports")
                                       .toObject();
        // The finished move keeps the ports of the record. New ones from loopbackPorts() would
        // disagree with the edits already planned.
        QCOMPARE(marker, (QJsonObject{{"3000", 41000}, {"5432", 41001}}));
        // Record and staging directory must both be gone, or a later preparation would take the
        // move for unfinished.
        QVERIFY(!QFileInfo::exists(copy + "/.nolva-version.moving.json"));
        QVERIFY(!QFileInfo::exists(copy + "/.nolva-version.moving"));
    }

    // The port move writes nothing outside the copy: not through a tracked
    // symbolic link where a .env file is carried, nor for a move record that
    // came with the repository.
    void thePortMoveStaysInsideTheCopy()
    {
        const QString outside = _root->path() + "/outside.txt";
        file_tree::write(outside, "API=3000\n");
        // The ordinary .env is replaced by a link of the same name, placed where the preparation
        // would write the carried file.
        QFile::remove(folder() + "/api/.env");
        QVERIFY(QFile::link(outside, folder() + "/api/.env"));
        // .gitignore lists api/.env, so git takes the link only with -f.
        git_fixture::must(folder(), {"add", "-f", "api/.env"});
        git_fixture::commitAll(folder(), "a link out");
        git_fixture::must(folder(), {"tag", "linked"});
        QCOMPARE(awaitTask(VersionRuns::prepare(_project, "linked", {}, "linked"), 60000), QString());
        const QString copy = VersionRuns::dirOf(folder(), "linked");
        QVERIFY(QFileInfo(copy + "/api/.env").isSymLink());
        // Shows that ports were really moved in this copy. Otherwise the untouched outside file
        // would prove nothing.
        QVERIFY(!QString::fromUtf8(file_tree::read(copy + "/compose.yml")).contains(QRegularExpression("\\b3000\\b")));
        QCOMPARE(file_tree::read(outside), QByteArray("API=3000\n"));

        // The record is committed, so the checkout of the tag puts it into the new copy before any
        // move has begun there. Obeying it would create taken.txt from a path that leads out of
        // the copy.
        file_tree::write(folder() + "/.nolva-version.moving.json",
                         R"({"ports":{"3000":1},"files":[{"file":"taken.txt","staged":"../../../outside.txt"}]})");
        git_fixture::commitAll(folder(), "a move record");
        git_fixture::must(folder(), {"tag", "recorded"});
        QCOMPARE(awaitTask(VersionRuns::prepare(_project, "recorded", {}, "recorded"), 60000), QString());
        QCOMPARE(file_tree::read(outside), QByteArray("API=3000\n"));
        QVERIFY(!QFile::exists(VersionRuns::dirOf(folder(), "recorded") + "/taken.txt"));
    }

    // With the last argument true the copy is the commit as it stands: no marker, no carried .env
    // and the original ports. It is named by commit here, with the tag left empty.
    void exactCopyKeepsItsPorts()
    {
        QCOMPARE(awaitTask(VersionRuns::prepare(_project, "acceptance-v2-1700000000000000", _v2, {}, {}, true), 60000),
                 QString());
        const QString copy = VersionRuns::dirOf(folder(), "acceptance-v2-1700000000000000");
        QVERIFY(!QFile::exists(copy + "/.nolva-version.json"));
        QVERIFY(!QFile::exists(copy + "/.env"));
        QVERIFY(file_tree::read(copy + "/compose.yml").contains("3000:3000"));
        // A label that is not the acceptance copy's own leaves the copy in place. The full label,
        // as given to prepare(), removes it.
        awaitTask(VersionRuns::discardAcceptanceCopy(folder(), "v2"));
        QVERIFY(QFileInfo::exists(copy));
        awaitTask(VersionRuns::discardAcceptanceCopy(folder(), "acceptance-v2-1700000000000000"));
        QVERIFY(!QFileInfo::exists(copy));
    }

    // Refusals come back as the returned text and are not thrown, so each case compares the result
    // of prepare().
    void refusals()
    {
        // A copy at one commit is not moved to another.
        QCOMPARE(awaitTask(VersionRuns::prepare(_project, "v", _v1, {}), 60000), QString());
        QCOMPARE(awaitTask(VersionRuns::prepare(_project, "v", _v2, {}), 60000),
                 QStringLiteral("Локальная копия версии указывает на другой коммит. Выберите другую папку."));
        QCOMPARE(awaitTask(VersionRuns::prepare(_project, "x", {}, {})),
                 QStringLiteral("У версии нет метки в git и сохранённого коммита"));
        // A tag that is not here and cannot be fetched.
        const QString missing = awaitTask(VersionRuns::prepare(_project, "v9", {}, "v9"), 60000);
        // Only the fixed beginning is compared, because what follows the colon is not the same on
        // every machine.
        QVERIFY2(missing.startsWith("Метки «v9» нет в подтверждённой копии. Проверьте репозиторий и доступ: "),
                 qPrintable(missing));
        Project unbound = _project;
        // There is no "sync_dir_p-none" setting, so this project has no folder to take a version
        // from.
        unbound.id = "p-none";
        QCOMPARE(awaitTask(VersionRuns::prepare(unbound, "v1", {}, "v1")),
                 QStringLiteral("Сначала выберите папку проекта во вкладке «Файлы»: версия берётся из её репозитория"));
    }

    // The first five columns are inputs and the last three the expected target. "HERE" stands for
    // this device's id, which is known only at run time and filled in by launchTargets().
    void launchTargets_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("local");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("sha");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<bool>("workspace");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("canStart");
        // Built on this device and ready: the working folder is used, and the target is the local
        // commit b1, not c1.
        QTest::newRow("built here") << "HERE"
                                    << "b1" << true << "c1"
                                    << "v1" << true << "b1" << true;
        // Built on another device: the working folder is not used and the target is c1.
        QTest::newRow("built elsewhere") << "other"
                                         << "" << true << "c1"
                                         << "v1" << false << "c1" << true;
        // With neither a commit nor a tag there is nothing to check out, so the working folder is
        // used with an empty target and a start is still allowed.
        QTest::newRow("nothing to name") << "other"
                                         << "" << true << ""
                                         << "" << true << "" << true;
        // The same device and commits as in the first row, but not ready: the working folder is
        // passed over and c1 is the target.
        QTest::newRow("not ready") << "HERE"
                                   << "b1" << false << "c1"
                                   << "" << false << "c1" << true;
        // The one row that cannot start: not ready, so no working folder, and no commit or tag to
        // copy from.
        QTest::newRow("not ready, nothing") << "HERE"
                                            << "" << false << ""
                                            << "" << false << "" << false;
    }
    void launchTargets()
    {
        QFETCH(QString, device);
        if (device == "HERE")
            device = AppSettings::instance()->deviceId();
        QFETCH(QString, local);
        QFETCH(bool, ready);
        QFETCH(QString, sha);
        QFETCH(QString, tag);
        const VersionLaunchTarget t = VersionLaunchTarget::express(device, local, ready, sha, tag);
        QTEST(t.useWorkspace, "workspace");
        QTEST(t.sha, "target");
        QTEST(t.canStart(), "canStart");
    }

    // Two sessions aiming at the working folder: the second waits until
    // the first one's run stops, then takes the folder over.
    void twoSessionsCompete()
    {
        // The job has to keep running while the sessions compete. With exec the sleep takes the
        // shell's place, so there is no shell left between the run and the process it stops.
        file_tree::write(folder() + "/.nolva/express/run.json",
                         R"([{"name":"job","kind":"command","run":"exec sleep 600"}])");
        VersionLaunchSession *first = VersionRuns::session(_project, "v1");
        VersionLaunchSession *second = VersionRuns::session(_project, "v2");
        // Asking again for the same label gives the same session object, so its state is shared by
        // whoever holds it.
        QCOMPARE(VersionRuns::session(_project, "v1"), first);
        const VersionLaunchTarget here{{}, {}, true};
        awaitTask(first->start(here), 60000);
        QVERIFY2(first->error().isEmpty(), qPrintable(first->error()));
        // The run is the project's own, the one ExpressRun::of() gives, which is why two sessions
        // can get in each other's way here.
        QCOMPARE(first->run(), ExpressRun::of(_project));
        QCOMPARE(first->run()->state("job"), QStringLiteral("running"));

        awaitTask(second->start(here), 60000);
        // A start that is refused reports through error() and leaves the session idle, ready to be
        // started again.
        QCOMPARE(second->error(),
                 QStringLiteral("В рабочей папке ещё запущена версия v1. Остановите её в «Артефактах» "
                                "и повторите запуск."));
        QVERIFY(!second->busy());

        awaitTask(first->stop(), 60000);
        awaitTask(second->start(here), 60000);
        QVERIFY(second->error().isEmpty());
        QCOMPARE(second->run(), ExpressRun::of(_project));
        // The first session lets go of the run once the second has taken the folder over.
        QVERIFY(!first->run());
        awaitTask(second->stop(), 60000);

        // The final test refuses while the folder is another's.
        awaitTask(second->start(here), 60000);
        // Unlike start(), runAcceptance() throws its refusal as a StateError, so the text is
        // caught here. It stays empty if nothing is thrown, and the comparison then fails.
        QString refused;
        try {
            awaitTask(first->runAcceptance(
                [](VersionLaunchSession::Update) -> QCoro::Task<QJsonObject> { co_return QJsonObject{}; }));
        } catch (const StateError &e) {
            refused = e.message();
        }
        QCOMPARE(refused,
                 QStringLiteral("В рабочей папке запущена другая версия. Остановите её в Артефактах и "
                                "повторите финальный тест."));
        awaitTask(second->stop(), 60000);
        QStringList stages;
        QObject listening; // the connection goes with the function's locals
        // Collects the stage at each change, since the texts are replaced while the test runs and
        // could not be read afterwards.
        connect(first, &VersionLaunchSession::changed, &listening, [&] { stages << first->stage(); });
        const QJsonObject result
            = awaitTask(first->runAcceptance([](VersionLaunchSession::Update update) -> QCoro::Task<QJsonObject> {
                  // The text passed to update() becomes the session's stage. The object returned
                  // by the callback is handed back as the result of runAcceptance().
                  update("Проверка 1 из 1");
                  co_return QJsonObject{{"ok", true}};
              }));
        QVERIFY(result.value("ok").toBool());
        QVERIFY(stages.contains("Готовлю финальный тест…"));
        QVERIFY(stages.contains("Проверка 1 из 1"));
        QVERIFY(!first->busy());
    }

    // connectTo() gives the session its run without starting anything. As no docker failure came
    // before, restartDockerAndRetry() has nothing to recover from and must not signal a change.
    void noRecoveryNoRestart()
    {
        VersionLaunchSession *s = VersionRuns::session(_project, "v1");
        s->connectTo(VersionLaunchTarget{{}, {}, true});
        QVERIFY(s->run());
        // Created after connectTo(), so the signals of connecting are not counted.
        QSignalSpy changed(s, &VersionLaunchSession::changed);
        awaitTask(s->restartDockerAndRetry(VersionLaunchTarget{{}, {}, true}));
        QCOMPARE(changed.size(), 0);
    }
};

// "--prepare-copy <project folder> <label>": the preparation of a version
// copy at the tag "many" as its own program, for the tests that kill it.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    // Handled before QTest sees the arguments, as it would not know this option. argc is 4 with
    // the program's own name counted.
    if (argc == 4 && qstrcmp(argv[1], "--prepare-copy") == 0) {
        // The replacement set in init() belongs to the parent process, so the child has to set its
        // own.
        VersionRuns::setFreePorts(loopbackPorts);
        // The project is empty and the folder is passed as the last argument, because the child
        // has no settings that lead to it.
        const QString error = awaitTask(VersionRuns::prepare(Project{}, QString::fromLocal8Bit(argv[3]), {},
                                                             QStringLiteral("many"), QString::fromLocal8Bit(argv[2])),
                                        600000);
        // Not through exit(): the test only reads the files.
        ::_exit(error.isEmpty() ? 0 : 3);
    }
    TestVersionRuns test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_version_runs.moc"
