/*
 * Checks how the "nolva/docker_desktop" channel restarts Docker Desktop, with a scripted systemctl
 * in place of the real one. Each test leaves marker files in a state folder to choose how
 * systemctl behaves, calls the channel, and compares both the answer and the recorded systemctl
 * calls. Time limits run on a manual clock that is moved forward while the call is pending, so
 * long waits pass quickly. The setup before each test must come first, since it opens the channels
 * and puts the script on PATH.
 */
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "core/child_process.h"
#include "core/method_channel.h"
#include "core/test_resets.h"
#include "docker_desktop_channel.h"
#include "host_channels.h"
#include "support/await.h"
#include "support/docker_stand_in.h"
#include "support/manual_clock.h"
#include "support/spin.h"

#include <memory>

namespace {

// The scripted systemctl (tests/data/tools/systemctl.sh).
QString systemctlScript()
{
    QFile f(QStringLiteral(NOLVA_TEST_DATA_DIR "/tools/systemctl.sh"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Drives the call; the clock moves only while nothing but a hung stop
// runs, so the limits measure the scripts, not the test's turns.
template<typename T>
T drive(QCoro::Task<T> task, ManualClock &clock)
{
    // The outcome is shared between this loop and the driving coroutine, which fills it in. The
    // driver stays in a local variable so that it lives until the loop is over.
    auto out = std::make_shared<test_detail::Outcome<T>>();
    auto driver = test_detail::drive<T>(std::move(task), out);
    QElapsedTimer timer;
    timer.start();
    // This limit of 60 s is real time, a guard against a call that never ends. The clock under
    // test moves separately, by 250 ms per idle round: 20 s of its time take 80 rounds of about 10
    // ms.
    while (!out->done && timer.elapsed() < 60000) {
        waitForEvents(10);
        bool busy = false;
        // Any child process other than the hung stop's "sleep 300" holds the clock still.
        // Otherwise a slow machine could run into a limit while a script is still working.
        for (qint64 pid : ProcessTree::descendantsOf(QCoreApplication::applicationPid()))
            if (!ProcessTree::commandOf(pid).contains(QLatin1String("sleep 300")))
                busy = true;
        if (!out->done && !busy)
            clock.advance(std::chrono::milliseconds(250));
    }
    if (!out->done)
        throw std::runtime_error("did not finish");
    // Rethrown here so that restart() can catch a MethodCallError as if it had awaited the call
    // itself.
    if (out->error)
        std::rethrow_exception(out->error);
    return std::move(*out->value);
}

} // namespace

class TestDockerDesktopChannel : public QObject
{
    Q_OBJECT
private:
    // New for each test, so markers and recorded calls do not carry over from one to the next.
    std::unique_ptr<QTemporaryDir> _root;
    QByteArray _oldPath;

    QString bin() const { return _root->path() + "/bin"; }
    QString state() const { return _root->path() + "/state"; }
    // For most markers the file's presence is enough, so the content may stay empty. init() must
    // have made the state folder first.
    void mark(const QString &name, const QByteArray &content = {})
    {
        QFile f(state() + "/" + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // Takes the second argument of each call, in order: "--user stop docker-desktop.service" gives
    // "stop". A call that is too short gives an empty string.
    QStringList verbs() const
    {
        QStringList out;
        for (const QStringList &call : docker_stand_in::toolCalls(bin(), "systemctl"))
            out << call.value(1);
        return out;
    }

    // The restart's answer: "" for null, else the error code and message.
    QString restart(ManualClock &clock)
    {
        // A code with a message becomes "CODE|message", one without stays "CODE". An answer that
        // is not null becomes "value", which no test expects, so it fails the comparison.
        try {
            auto calling = MethodChannel("nolva/docker_desktop").invokeMethod("restart");
            const QVariant value = drive(std::move(calling), clock);
            return value.isNull() ? QString() : QStringLiteral("value");
        } catch (const MethodCallError &e) {
            return e.code() + (e.message().isEmpty() ? QString() : "|" + e.message());
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _oldPath = qgetenv("PATH");
    }

    void init()
    {
        TestResets::resetAll();
        HostChannels::open(nullptr);
        _root = std::make_unique<QTemporaryDir>();
        QDir().mkpath(state());
        docker_stand_in::scriptTool(bin(), "systemctl", systemctlScript());
        // Placed ahead of the old PATH, so the script is found before a real systemctl and the
        // machine's own Docker Desktop is left alone.
        docker_stand_in::prependPath(bin());
        qputenv("NOLVA_SYSTEMCTL_STATE", QFile::encodeName(state()));
    }

    void cleanup()
    {
        // PATH goes back before the folder is deleted, so it does not keep naming a folder that is
        // gone.
        qputenv("PATH", _oldPath);
        HostChannels::close();
        _root.reset();
    }

    void aMissingUnitOrManagerIsNotFound_data()
    {
        QTest::addColumn<bool>("manager");
        QTest::newRow("unit unknown") << true;
        QTest::newRow("no user manager") << false;
    }
    void aMissingUnitOrManagerIsNotFound()
    {
        QFETCH(bool, manager);
        // The unit is marked as present here, so the answer can only come from the missing
        // manager.
        if (!manager) {
            mark("unit");
            mark("no-manager");
        }
        ManualClock clock;
        QCOMPARE(restart(clock), QStringLiteral("DOCKER_APP_NOT_FOUND"));
        // One query and nothing more: no stop or start is tried on a unit that was not found.
        QCOMPARE(verbs(), QStringList{"show"});
    }

    void aCleanRestartStopsAndStarts()
    {
        mark("unit");
        ManualClock clock;
        QCOMPARE(restart(clock), QString());
        QVERIFY(verbs().contains("stop"));
        QCOMPARE(verbs().last(), QStringLiteral("start"));
        QVERIFY(!verbs().contains("kill"));
        // Each call must address the user's own manager and name this unit, whatever its verb.
        for (const QStringList &call : docker_stand_in::toolCalls(bin(), "systemctl")) {
            QCOMPARE(call.first(), QStringLiteral("--user"));
            QCOMPARE(call.last(), QStringLiteral("docker-desktop.service"));
        }
    }

    void aHungStopGetsSigkillAndThenTheRestartGivesUp()
    {
        mark("unit");
        mark("stop-hangs");
        ManualClock clock;
        const Stopwatch since;
        QCOMPARE(restart(clock), QStringLiteral("DOCKER_QUIT_TIMEOUT"));
        QVERIFY(since.elapsed() >= std::chrono::seconds(19));
        const auto calls = docker_stand_in::toolCalls(bin(), "systemctl");
        QStringList kills;
        for (const QStringList &call : calls)
            if (call.value(1) == "kill")
                kills << call.join(' ');
        // Exactly one kill is expected, even though the stop goes on hanging.
        QCOMPARE(kills, QStringList{"--user kill --signal=SIGKILL docker-desktop.service"});
        QVERIFY(!verbs().contains("start"));
    }

    void aKillThatWorksLetsTheStartFollow()
    {
        mark("unit");
        mark("stop-hangs");
        // The only difference from the test before, so the start that follows is due to the kill.
        mark("kill-works");
        ManualClock clock;
        QCOMPARE(restart(clock), QString());
        const QStringList v = verbs();
        QVERIFY(v.indexOf("kill") < v.indexOf("start"));
    }

    void aFailedStartSaysWhy()
    {
        mark("unit");
        mark("start-fails");
        ManualClock clock;
        // Compares code and message together, joined by restart().
        QCOMPARE(restart(clock),
                 QStringLiteral("DOCKER_OPEN_FAILED|Job for docker-desktop.service failed because the "
                                "control process exited with error code."));
    }

    void otherMethodsAreNotImplemented()
    {
        try {
            awaitTask(MethodChannel("nolva/docker_desktop").invokeMethod("quit"));
            QFAIL("answered");
        } catch (const MethodCallError &e) {
            QVERIFY(e.notImplemented());
        }
    }
};

QTEST_MAIN(TestDockerDesktopChannel)
#include "tst_docker_desktop_channel.moc"
