// The tool-paths block's states on real programs: the search over a
// temporary search path, python run for its version, the real docker
// client against a socket without a daemon, and the settings file
// refusing a write.
#include "services/settings/tool_paths.h"

#include "core/app_settings.h"
#include "core/method_channel.h"
#include "core/native_picker.h"
#include "core/test_resets.h"
#include "support/await.h"
#include "support/docker_stand_in.h"
#include "support/search_path.h"
#include "support/spin.h"
#include "support/test_settings.h"

#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace {

// Files cannot grow beyond `bytes` in this process: the settings file refuses writes.
class FileSizeLimit
{
public:
    // Lowers the limit for the whole process, so every file written while it holds is affected,
    // not just the settings.
    explicit FileSizeLimit(rlim_t bytes)
    {
        // By default this signal ends the process when a write passes the limit. Ignored, it lets
        // the write fail with an error the program can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &_before);
        // Only the soft limit is changed. The hard one keeps its value, which is what allows lift
        // to raise the soft limit again without privileges.
        rlimit limited = _before;
        limited.rlim_cur = bytes;
        _set = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() { lift(); }
    bool active() const { return _set; }
    void lift()
    {
        // Does its work once: after an explicit lift the destructor finds the flag down and leaves
        // the limits alone.
        if (_set)
            setrlimit(RLIMIT_FSIZE, &_before);
        _set = false;
    }

private:
    rlimit _before{};
    bool _set = false;
};

// Writes an executable shell script and returns its path. The file is closed before anyone runs
// it, as Linux refuses to execute a file still open for writing; without the execute permission
// findExecutable would pass it over.
QString script(const QString &path, const QByteArray &body)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("#!/bin/sh\n" + body);
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// The search over the temporary search path only (the machine's fixed
// folders could hold a docker of their own).
ToolPaths::Search searchIn(const QStringList &folders)
{
    // The folders live in the lambda, not in the coroutine. That holds because the body never
    // suspends and is done when the call returns; with a co_await before the lookup they would
    // have to be copied first.
    return [folders](QString name) -> QCoro::Task<QString> {
        const QString found = QStandardPaths::findExecutable(name, folders);
        // A program that is not found comes back as its bare name, "docker" for "docker", and
        // findAndCheck has to read that as nothing found.
        co_return found.isEmpty() ? name : found;
    };
}

// The expected status lines, compared letter by letter: a change of wording in the program has to
// be made here too.
const QString kNoPython = QStringLiteral("Python не найден — выберите python3 вручную.");
const QString kNoDocker = QStringLiteral("Docker не найден — выберите docker вручную.");
// Only the beginning of the status; the text after the colon differs between machines, and
// findAndCheck just requires that there is some.
const QString kNoEngine = QStringLiteral("Программа найдена, но Docker Desktop не запущен: ");

} // namespace

class TestToolPaths : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // A socket path that does not exist keeps the docker client from reaching a daemon, even
        // on a machine where one is running.
        qputenv("DOCKER_HOST", "unix:///nonexistent/nolva-tool-paths/docker.sock");
    }
    void init() { TestResets::resetAll(); }

    void findAndCheck_data();
    void findAndCheck();
    void refusedWriteShowsOnlyForTheTextThatFailed();
    void refusedWriteDuringTheSearch();
    void pickingAndSearchingExcludeEachOther();
};

void TestToolPaths::findAndCheck_data()
{
    QTest::addColumn<QString>("storedPython"); // "good", "broken", "gone", "" (none)
    QTest::addColumn<QString>("storedDocker"); // "gone", ""
    QTest::addColumn<bool>("onPath");          // python3 and docker on the search path
    QTest::addColumn<QString>("python");       // expected stored python: "found", "same", ""
    QTest::addColumn<QString>("pythonStatus"); // "*" any start error
    QTest::addColumn<QString>("dockerStatus"); // a prefix

    QTest::newRow("nothing stored, nothing found") << ""
                                                   << "" << false << "" << kNoPython << kNoDocker;
    // Both stored paths lead nowhere and both programs are on the search path: the found ones take
    // their place in the settings.
    QTest::newRow("found programs replace hand paths") << "gone"
                                                       << "gone" << true << "found"
                                                       << "Python 3.99.1" << kNoEngine;
    // The script exits with 2, and the status shows its error output first, then its normal output
    // on the next line.
    QTest::newRow("hand paths stay and are checked") << "broken"
                                                     << "" << false << "same"
                                                     << "python не ответил: broken install\nPython ?" << kNoDocker;
    // The system words its start error itself, so the row only asks for some text other than "not
    // found".
    QTest::newRow("hand path that cannot start") << "gone"
                                                 << "gone" << false << "same"
                                                 << "*" << kNoDocker;
}

void TestToolPaths::findAndCheck()
{
    QFETCH(QString, storedPython);
    QFETCH(QString, storedDocker);
    QFETCH(bool, onPath);
    QFETCH(QString, python);
    QFETCH(QString, pythonStatus);
    QFETCH(QString, dockerStatus);
    // Only the rows that put programs on the search path need the real client; the others run
    // without it.
    if (onPath && docker_stand_in::client().isEmpty())
        QSKIP("no docker client installed (scripts/test installs docker.io)");

    QTemporaryDir own;
    const QString good = script(own.filePath("python-good"), "echo 'Python 3.99.1'\n");
    const QString broken
        = script(own.filePath("python-broken"), "echo 'Python ?'\necho 'broken install' >&2\nexit 2\n");
    const QString gone = own.filePath("nowhere/python3");
    // The words in the data table stand for paths that exist only once this run has its temporary
    // folder. The empty word maps to an empty path, which is "nothing stored".
    const QMap<QString, QString> hand{{"good", good}, {"broken", broken}, {"gone", gone}, {"", ""}};
    const QString goneDocker = own.filePath("nowhere/docker");
    TempSettings temp(
        {{"python_path", hand.value(storedPython)}, {"docker_path", storedDocker == "gone" ? goneDocker : QString()}});
    TempSearchPath search;
    QString foundPython;
    QString foundDocker;
    if (onPath) {
        // Python is a script with a known version, docker a link to the real client, both in the
        // first of the two folders searched.
        foundPython = script(QDir(search.first()).filePath("python3"), "echo 'Python 3.99.1'\n");
        foundDocker = TempSearchPath::link(search.first(), "docker", docker_stand_in::client());
    }

    ToolPaths paths;
    paths.setSearch(searchIn({search.first(), search.second()}));
    QMap<ToolPaths::Tool, QString> filled;
    // Ends the connection when the function is left, before the map it writes to and the sender
    // are destroyed.
    QObject context;
    connect(&paths, &ToolPaths::filled, &context,
            [&filled](ToolPaths::Tool tool, const QString &path) { filled.insert(tool, path); });
    awaitTask(paths.findAndCheck(), 60000);

    QVERIFY(!paths.state().searching);
    // "found" in the python column speaks for docker as well, since a row has both programs on the
    // search path or neither.
    if (python == "found") {
        QCOMPARE(temp->pythonPath(), foundPython);
        QCOMPARE(temp->dockerPath(), foundDocker);
        QCOMPARE(filled.value(ToolPaths::Tool::Python), foundPython);
        QCOMPARE(filled.value(ToolPaths::Tool::Docker), foundDocker);
    } else {
        // Nothing found: the stored paths and the fields stay as they were.
        QVERIFY(filled.isEmpty());
        QCOMPARE(temp->pythonPath(), hand.value(storedPython));
        QCOMPARE(temp->dockerPath(), storedDocker == "gone" ? goneDocker : QString());
    }
    if (pythonStatus == "*") {
        QVERIFY(!paths.state().pythonStatus.isEmpty());
        QVERIFY(paths.state().pythonStatus != kNoPython);
    } else {
        QCOMPARE(paths.state().pythonStatus, pythonStatus);
    }
    // The full status is printed on a failure, as a bare prefix check would not show what came
    // instead.
    QVERIFY2(paths.state().dockerStatus.startsWith(dockerStatus), qPrintable(paths.state().dockerStatus));
    if (dockerStatus == kNoEngine)
        QVERIFY(paths.state().dockerStatus.size() > kNoEngine.size());
}

void TestToolPaths::refusedWriteShowsOnlyForTheTextThatFailed()
{
    // The padding alone is 600 characters, so a rewritten settings file passes the 256 byte limit
    // whatever path is saved. The settings are made before the limit is set, or they could not be
    // written either.
    TempSettings temp({{"padding", QString(600, 'x')}, {"docker_path", "/usr/bin/docker"}});
    ToolPaths paths;
    FileSizeLimit full(256);
    QVERIFY(full.active());

    // The field still holds the refused text: the status says so.
    awaitTask(paths.savePath(ToolPaths::Tool::Docker, "/opt/docker"));
    QCOMPARE(paths.status(ToolPaths::Tool::Docker),
             QStringLiteral("Путь не сохранился. Измените его или выберите файл ещё раз."));
    // The refused text stays out of the settings: the earlier path is still the one in force.
    QCOMPARE(temp->dockerPath(), QStringLiteral("/usr/bin/docker"));
    // The failure belongs to one tool; the other one's line stays empty.
    QCOMPARE(paths.status(ToolPaths::Tool::Python), QString());

    // Two edits in a row: whenever the first one's failure arrives, the
    // line ends up saying only that the last text was not saved.
    auto first = paths.savePath(ToolPaths::Tool::Docker, "/opt/d");
    // Started while the first task has not been awaited yet, so the two saves may overlap.
    auto second = paths.savePath(ToolPaths::Tool::Docker, "/opt/do");
    awaitTask(std::move(first));
    awaitTask(std::move(second));
    QCOMPARE(paths.status(ToolPaths::Tool::Docker),
             QStringLiteral("Путь не сохранился. Измените его или выберите файл ещё раз."));
    QCOMPARE(temp->dockerPath(), QStringLiteral("/usr/bin/docker"));

    full.lift();
    // The same object recovers once writing works: the save clears the old failure, and the spaces
    // around the path are cut before it is stored.
    awaitTask(paths.savePath(ToolPaths::Tool::Docker, "  /opt/docker  "));
    QCOMPARE(paths.status(ToolPaths::Tool::Docker), QString());
    QCOMPARE(temp.reopen()->dockerPath(), QStringLiteral("/opt/docker"));
}

void TestToolPaths::refusedWriteDuringTheSearch()
{
    TempSettings temp({{"padding", QString(600, 'x')}});
    TempSearchPath search;
    const QString found = script(QDir(search.first()).filePath("python3"), "echo 'Python 3.99.1'\n");
    ToolPaths paths;
    paths.setSearch(searchIn({search.first()}));
    // Set after the script and the settings are on disk: the search still finds python3, and only
    // storing its path fails.
    FileSizeLimit full(256);
    QVERIFY(full.active());
    awaitTask(paths.findAndCheck(), 60000);
    QCOMPARE(paths.state().pythonStatus,
             QStringLiteral("Не удалось закончить поиск или сохранить пути. Попробуйте ещё раз."));
    // The failed write must still end the search, or the block would go on showing one.
    QVERIFY(!paths.state().searching);
    QCOMPARE(temp->pythonPath(), QString());
    Q_UNUSED(found);
}

void TestToolPaths::pickingAndSearchingExcludeEachOther()
{
    TempSettings temp({{"python_path", "/hand/python3"}});
    // The host's file dialog: held open until the test answers.
    std::optional<MethodReply> pending;
    // The test plays the host and keeps the reply object, which leaves the dialog "open" after the
    // handler has returned.
    MethodChannel(QString::fromLatin1(NativePicker::channelName), MethodChannel::Host)
        .setMethodCallHandler([&pending](const MethodCall &, const MethodReply &reply) { pending = reply; });
    ToolPaths paths;
    int searches = 0;
    // Counts how often the search is entered; it finds nothing, as it returns the name it was
    // given.
    paths.setSearch([&searches](QString name) -> QCoro::Task<QString> {
        ++searches;
        co_return name;
    });
    // Not awaited here: the task can finish only after the test answers the host call.
    auto picking = paths.pick(ToolPaths::Tool::Python);
    QVERIFY(spinUntil([&] { return pending.has_value(); }));
    QVERIFY(paths.state().picking);
    // With a dialog open both calls must return without doing anything. A second pick let through
    // would wait for an answer that nobody gives.
    awaitTask(paths.findAndCheck());
    awaitTask(paths.pick(ToolPaths::Tool::Docker));
    QCOMPARE(searches, 0);

    // Cancelled: neither the field nor the store changes.
    QSignalSpy filled(&paths, &ToolPaths::filled);
    // An empty value is the host's way to say the dialog was cancelled.
    pending->success(QVariant());
    awaitTask(std::move(picking));
    QVERIFY(!paths.state().picking);
    QCOMPARE(filled.count(), 0);
    QCOMPARE(temp->pythonPath(), QStringLiteral("/hand/python3"));

    // Chosen: into the field and the store.
    pending.reset();
    auto again = paths.pick(ToolPaths::Tool::Python);
    QVERIFY(spinUntil([&] { return pending.has_value(); }));
    pending->success(QStringLiteral("/chosen/python3"));
    awaitTask(std::move(again));
    // The spy has been counting since before the cancel, so 1 means this choice alone filled the
    // field.
    QCOMPARE(filled.count(), 1);
    QCOMPARE(temp->pythonPath(), QStringLiteral("/chosen/python3"));
    // The handler refers to a local variable of this function, so it is taken off the channel
    // before that variable goes away.
    MethodChannel(QString::fromLatin1(NativePicker::channelName), MethodChannel::Host).setMethodCallHandler({});
}

QTEST_GUILESS_MAIN(TestToolPaths)
#include "tst_tool_paths.moc"
