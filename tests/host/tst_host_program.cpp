// test-kind: end-to-end
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>
#include <csignal>
#include <memory>

#include "support/spin.h"
#include "support/stand_in_service.h"

// Runs the real program, offscreen, with its settings, credential-store
// entries and runtime folder in a temporary scope.
class TestHostProgram : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;

    // One run of the program with its standard error collected.
    struct Run
    {
        std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
        QByteArray errors;

        bool waitFor(const QByteArray &text, int ms = 30000)
        {
            return spinUntil(
                       [this, &text] { return errors.contains(text) || process->state() == QProcess::NotRunning; }, ms)
                && errors.contains(text);
        }
        bool waitForEnd(int ms = 30000)
        {
            return spinUntil([this] { return process->state() == QProcess::NotRunning; }, ms);
        }
        qint64 pid() const { return process->processId(); }
    };

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", _home.filePath("config"));
        env.insert("XDG_DATA_HOME", _home.filePath("data"));
        env.insert("XDG_CACHE_HOME", _home.filePath("cache"));
        env.insert("XDG_RUNTIME_DIR", _home.filePath("runtime"));
        env.insert("NOLVA_INSTANCE_DIR", _home.filePath("runtime"));
        env.insert("NOLVA_SETTINGS_FILE", _home.filePath("config/settings.json"));
        env.insert("NOLVA_KEYCHAIN_SERVICE", "nolva-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces));
        env.insert("NOLVA_FAILURE_BOX_AUTOCLOSE", "1");
        return env;
    }

    std::unique_ptr<Run> start(const QProcessEnvironment &env)
    {
        auto run = std::make_unique<Run>();
        Run *raw = run.get();
        run->process->setProcessEnvironment(env);
        connect(run->process.get(), &QProcess::readyReadStandardError, this,
                [raw] { raw->errors += raw->process->readAllStandardError(); });
        run->process->start(program(), {});
        return run;
    }

    // Ends a run through its quit path; true when it ended with code 0.
    static bool quit(Run &run)
    {
        ::kill(pid_t(run.pid()), SIGTERM);
        return run.waitForEnd() && run.process->exitStatus() == QProcess::NormalExit && run.process->exitCode() == 0;
    }

    static QString program() { return QStringLiteral(NOLVA_BUILD_DIR "/src/host/nolva-helper"); }

    // Settings that send the sign-in screen's registration query to
    // `service` at once; the query then waits there for its answer.
    QProcessEnvironment busyEnvironment(const StandInService &service) const
    {
        QFile file(_home.filePath("config/busy-settings.json"));
        QDir().mkpath(_home.filePath("config"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QJsonDocument(QJsonObject{{"server_url", service.url().toString()},
                                                 {"bench_url", service.url().toString()}})
                           .toJson());
        QProcessEnvironment env = environment();
        env.insert("NOLVA_SETTINGS_FILE", file.fileName());
        // A sanitizer finding ends the program with a code of its own, never
        // with the codes of a quit (0) or of a lost display (1).
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":exitcode=86");
        env.insert("UBSAN_OPTIONS", env.value("UBSAN_OPTIONS") + ":exitcode=86");
        return env;
    }

    // An X server of the test's own; its display name, or "" when none starts.
    static QString startDisplay(QProcess &server)
    {
        server.start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                      QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!server.waitForStarted())
            return {};
        if (!spinUntil([&server] { return server.canReadLine() || server.state() == QProcess::NotRunning; }, 20000))
            return {};
        const QByteArray number = server.readLine().trimmed();
        return number.isEmpty() ? QString() : QStringLiteral(":") + QString::fromLatin1(number);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_home.isValid());
        QVERIFY(QDir().mkpath(_home.filePath("runtime")));
        QVERIFY(
            QFile::setPermissions(_home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        if (!QFileInfo::exists(program()))
            QSKIP("nolva-helper is not built");
    }

    void terminateSignalTakesTheQuitPath_data()
    {
        QTest::addColumn<bool>("repeated");
        QTest::newRow("one SIGTERM") << false;
        // Ctrl+C reaches the program and scripts/run passes on a SIGTERM of
        // its own; more may come while the program ends.
        QTest::newRow("SIGINT, then SIGTERM until it has ended") << true;
    }
    void terminateSignalTakesTheQuitPath()
    {
        QFETCH(bool, repeated);
        auto run = start(environment());
        QVERIFY2(run->waitFor("started"), run->errors.constData());
        if (!repeated) {
            QVERIFY(quit(*run));
            return;
        }
        ::kill(pid_t(run->pid()), SIGINT);
        QVERIFY(spinUntil(
            [&run] {
                if (run->process->state() == QProcess::NotRunning)
                    return true;
                ::kill(pid_t(run->pid()), SIGTERM);
                return false;
            },
            30000));
        QCOMPARE(run->process->exitStatus(), QProcess::NormalExit);
        QVERIFY2(run->process->exitCode() == 0, run->errors.constData());
    }

    // Signed out, the start-up steps wait for the sign-in screen's first
    // frame, and then run: the reaping of an earlier run's agents writes
    // its (empty) record.
    void stepsRunAfterTheFirstFrameWhenSignedOut()
    {
        QProcessEnvironment env = environment();
        const QString record = _home.filePath("agents-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".json");
        env.insert("NOLVA_AGENT_PROCESSES_FILE", record);
        auto run = start(env);
        QVERIFY2(run->waitFor("started"), run->errors.constData());
        QVERIFY(spinUntil([&] { return QFileInfo::exists(record); }, 20000));
        QVERIFY(quit(*run));
    }

    // Stopped again and again while a request is in flight: every stop takes
    // the quit path and ends with code 0, with the connection thread
    // stopped before the static objects go.
    void stopsWhileARequestIsInFlight()
    {
        for (int round = 0; round < 6; ++round) {
            StandInService service;
            QVERIFY(service.start());
            service.answer("GET", "/api/auth/options", 200, QJsonObject{{"registration_open", true}}, 600000);
            auto run = start(busyEnvironment(service));
            QVERIFY2(run->waitFor("started"), run->errors.constData());
            QVERIFY2(service.waitForRequests(1, 30000), run->errors.constData());
            ::kill(pid_t(run->pid()), SIGTERM);
            QVERIFY(run->waitForEnd());
            QCOMPARE(run->process->exitStatus(), QProcess::NormalExit);
            QVERIFY2(run->process->exitCode() == 0,
                     qPrintable(QStringLiteral("round %1, code %2: %3")
                                    .arg(round)
                                    .arg(run->process->exitCode())
                                    .arg(QString::fromUtf8(run->errors))));
        }
    }

    // The X server goes away under the running program, again and again:
    // the program ends with code 1 each time, without a sanitizer finding
    // or a heap corruption on its way out.
    void lostDisplayEndsTheProgramCleanly()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("Xvfb is not installed");
        for (int round = 0; round < 4; ++round) {
            QProcess server;
            const QString display = startDisplay(server);
            QVERIFY2(!display.isEmpty(), server.readAllStandardError().constData());
            StandInService service;
            QVERIFY(service.start());
            service.answer("GET", "/api/auth/options", 200, QJsonObject{{"registration_open", true}}, 600000);
            QProcessEnvironment env = busyEnvironment(service);
            env.insert("QT_QPA_PLATFORM", "xcb");
            env.insert("DISPLAY", display);
            env.remove("WAYLAND_DISPLAY");
            auto run = start(env);
            QVERIFY2(run->waitFor("started"), run->errors.constData());
            QVERIFY2(service.waitForRequests(1, 30000), run->errors.constData());
            server.kill();
            QVERIFY(server.waitForFinished(10000));
            QVERIFY(run->waitForEnd());
            QCOMPARE(run->process->exitStatus(), QProcess::NormalExit);
            QVERIFY2(run->process->exitCode() == 1,
                     qPrintable(QStringLiteral("round %1, code %2: %3")
                                    .arg(round)
                                    .arg(run->process->exitCode())
                                    .arg(QString::fromUtf8(run->errors))));
            QVERIFY2(run->errors.contains("The X11 connection broke"), run->errors.constData());
        }
    }

    void unopenableSettingsShowTheFailureAndExitNonZero()
    {
        // The settings path is a folder: the store cannot be read.
        QTemporaryDir broken;
        QProcessEnvironment env = environment();
        env.insert("NOLVA_SETTINGS_FILE", broken.path());
        auto run = start(env);
        QVERIFY(run->waitForEnd());
        QCOMPARE(run->process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(run->process->exitCode(), 1);
        QVERIFY2(run->errors.contains(QFile::encodeName(broken.path())), run->errors.constData());
        QVERIFY2(!run->errors.contains("started"), run->errors.constData());
    }

    // The update from the shell needs no secret: with no credential store
    // to be had (no session bus), it says only what the update itself says.
    void updateFromTheShellAsksNoCredentialStore()
    {
        QProcessEnvironment env = environment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + _home.filePath("no-bus"));
        env.remove("DISPLAY");
        QProcess update;
        update.setProcessEnvironment(env);
        update.start(program(), {"--update"});
        QVERIFY(update.waitForStarted());
        QVERIFY(spinUntil([&update] { return update.state() == QProcess::NotRunning; }, 60000));
        const QString errors = QString::fromUtf8(update.readAllStandardError());
        QCOMPARE(update.exitCode(), 1);
        // A build folder's program is no installed copy.
        QCOMPARE(errors.trimmed(),
                 QStringLiteral("Эта копия запущена не из установленного приложения — сама она не "
                                "обновляется."));
    }

    void secondStartHandsOverToTheRunningOne()
    {
        auto first = start(environment());
        QVERIFY2(first->waitFor("started"), first->errors.constData());

        // The second start must end before it opens anything: with settings
        // it could not open it would fail with code 1.
        QTemporaryDir broken;
        QProcessEnvironment env = environment();
        env.insert("NOLVA_SETTINGS_FILE", broken.path());
        auto second = start(env);
        QVERIFY(second->waitForEnd());
        QCOMPARE(second->process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->process->exitCode(), 0);
        QVERIFY2(second->errors.contains("already running"), second->errors.constData());
        QVERIFY2(!second->errors.contains("started"), second->errors.constData());

        QVERIFY2(first->waitFor("asked for this window"), first->errors.constData());
        QCOMPARE(first->process->state(), QProcess::Running);
        QVERIFY(quit(*first));

        // Once it has ended, the next start runs.
        auto next = start(environment());
        QVERIFY2(next->waitFor("started"), next->errors.constData());
        QVERIFY(quit(*next));
    }

    void startAfterACrashRuns()
    {
        auto crashed = start(environment());
        QVERIFY2(crashed->waitFor("started"), crashed->errors.constData());
        ::kill(pid_t(crashed->pid()), SIGKILL);
        QVERIFY(crashed->waitForEnd());
        // Its lock file and socket file stay behind.
        QVERIFY(QFileInfo::exists(_home.filePath("runtime/nolva-helper.lock")));
        QVERIFY(QFileInfo::exists(_home.filePath("runtime/nolva-helper.socket")));

        auto next = start(environment());
        QVERIFY2(next->waitFor("started"), next->errors.constData());
        QFile lock(_home.filePath("runtime/nolva-helper.lock"));
        QVERIFY(lock.open(QIODevice::ReadOnly));
        QCOMPARE(lock.readAll().trimmed().toLongLong(), next->pid());

        // And it answers later starts itself.
        auto second = start(environment());
        QVERIFY(second->waitForEnd());
        QCOMPARE(second->process->exitCode(), 0);
        QVERIFY2(next->waitFor("asked for this window"), next->errors.constData());
        QVERIFY(quit(*next));
    }
};

QTEST_GUILESS_MAIN(TestHostProgram)
#include "tst_host_program.moc"
