// test-kind: end-to-end
// The program that users run: the plain optimised build scripts/run makes
// (NOLVA_PLAIN_BUILD_DIR; scripts/test builds it beside the sanitizer
// build), linked with its start-up placement. Started on the demo stand-in
// under an X server of its own, signed in through a stored token, it shows
// the projects list and ends through its quit path.
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <csignal>
#include <ctime>

#include "core/app_settings.h"
#include "support/await.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "tools/demo_service.h"

class TestPlainProgram : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;

    // Empty when the variable is unset, which initTestCase() turns into a skip.
    static QString program()
    {
        const QString build = qEnvironmentVariable("NOLVA_PLAIN_BUILD_DIR");
        return build.isEmpty() ? QString() : build + QStringLiteral("/src/host/nolva-helper");
    }

    // An X server of the test's own; its display name, or "" when none starts.
    static QString startDisplay(QProcess &server)
    {
        server.start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                      QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!server.waitForStarted())
            return {};
        // Ends on the first full line or when the server dies. In the second case readLine() gives
        // nothing and the caller gets an empty name.
        if (!spinUntil([&server] { return server.canReadLine() || server.state() == QProcess::NotRunning; }, 20000))
            return {};
        const QByteArray number = server.readLine().trimmed();
        // -displayfd prints the bare number, so 7 becomes ":7".
        return number.isEmpty() ? QString() : QStringLiteral(":") + QString::fromLatin1(number);
    }

private Q_SLOTS:
    // A skip here skips the tests of the whole class, so a machine without the plain build or Xvfb
    // reports a skip and not a failure.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_home.isValid());
        if (program().isEmpty())
            QSKIP("no plain build named (NOLVA_PLAIN_BUILD_DIR; scripts/test builds one)");
        if (!QFileInfo::exists(program()))
            QSKIP(qPrintable(program() + QStringLiteral(" is not built")));
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("Xvfb is not installed");
    }

    void signedInStartShowsTheProjects()
    {
        StandInService service;
        QVERIFY(service.start());
        DemoService::install(service);

        // The account as a sign-in leaves it: the service's address in the
        // settings file, the token in the credential store.
        const QString settingsFile = _home.filePath(QStringLiteral("config/settings.json"));
        // A fresh name for each run keeps the token apart from the user's credentials and from
        // those of other runs.
        const QString keychain = QStringLiteral("nolva-plain-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        {
            AppSettings *settings = awaitTask(AppSettings::open(settingsFile, keychain));
            QVERIFY(settings->credentialsAvailable());
            awaitTask(settings->setServerUrl(service.url().toString()));
            awaitTask(settings->setBenchUrl(service.url().toString()));
            awaitTask(settings->setUserEmail(QStringLiteral("demo@nolva.local")));
            awaitTask(settings->setToken(QStringLiteral("demo-token")));
            // The helper is another process and reads the file and the credential store for
            // itself, so pending writes must be finished before it starts.
            QVERIFY(awaitTask(settings->waitDrained(std::chrono::seconds(10))));
            // Drops this process's settings instance; `settings` is not used beyond this block.
            AppSettings::resetForTests();
        }

        QProcess display;
        const QString displayName = startDisplay(display);
        QVERIFY2(!displayName.isEmpty(), "Xvfb did not start");

        QDir().mkpath(_home.filePath(QStringLiteral("runtime")));
        // A runtime folder must be open to its owner alone, as the XDG rules demand, and mkpath()
        // follows the umask instead.
        QFile::setPermissions(_home.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Test runs often set this to "offscreen". Removed, it lets the helper choose its platform
        // as it does for a user, on the display named below.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("DISPLAY"), displayName);
        // The config, data, cache and runtime folders all lie under _home, so the helper neither
        // sees nor changes the user's own.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), _home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), _home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), _home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _home.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("NOLVA_INSTANCE_DIR"), _home.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("NOLVA_SETTINGS_FILE"), settingsFile);
        env.insert(QStringLiteral("NOLVA_KEYCHAIN_SERVICE"), keychain);
        env.insert(QStringLiteral("NOLVA_FAILURE_BOX_AUTOCLOSE"), QStringLiteral("1"));
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The start time in nanoseconds: 12 s and 5 ns give 12000000005. The seconds are widened
        // to 64 bits before multiplying. The monotonic clock is common to all processes of the
        // machine, so the helper can measure against this value.
        env.insert(QStringLiteral("NOLVA_STARTUP_TRACE"),
                   QString::number(qint64(now.tv_sec) * 1000000000LL + now.tv_nsec));

        QProcess helper;
        QByteArray errors;
        helper.setProcessEnvironment(env);
        // Gathered as it arrives: the text carries the "projects shown" mark waited for below and
        // explains a failure.
        connect(&helper, &QProcess::readyReadStandardError, this, [&] { errors += helper.readAllStandardError(); });
        helper.start(program(), {});
        QVERIFY2(spinUntil([&] { return errors.contains("projects shown") || helper.state() == QProcess::NotRunning; },
                           120000),
                 errors.constData());
        // The wait also ends when the helper exits, so the mark itself is checked once more.
        QVERIFY2(errors.contains("projects shown"), errors.constData());
        // The list came from the service over the network interface, not from something stored
        // earlier.
        QVERIFY(!service.requestsTo("GET", QStringLiteral("/api/projects")).isEmpty());

        ::kill(pid_t(helper.processId()), SIGTERM);
        QVERIFY(spinUntil([&] { return helper.state() == QProcess::NotRunning; }, 30000));
        // Unhandled, SIGTERM would kill the process and Qt would report CrashExit. NormalExit with
        // code 0 shows that the helper caught the signal and left through its own quit path.
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QVERIFY2(helper.exitCode() == 0, errors.constData());
        // The display is stopped last, since a helper that lost its X server would not end
        // normally.
        display.terminate();
        display.waitForFinished(10000);
    }
};

// This process opens no window itself; only the helper needs a display, and it gets its own.
QTEST_GUILESS_MAIN(TestPlainProgram)
#include "tst_plain_program.moc"
