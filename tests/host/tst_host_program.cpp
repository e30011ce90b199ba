#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>
#include <csignal>

#include "support/spin.h"

// Runs the real program, offscreen, with its settings and credential-store
// entries in a temporary scope.
class TestHostProgram : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", _home.filePath("config"));
        env.insert("XDG_DATA_HOME", _home.filePath("data"));
        env.insert("XDG_CACHE_HOME", _home.filePath("cache"));
        env.insert("NOLVA_SETTINGS_FILE", _home.filePath("config/settings.json"));
        env.insert("NOLVA_KEYCHAIN_SERVICE", "nolva-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces));
        env.insert("NOLVA_FAILURE_BOX_AUTOCLOSE", "1");
        return env;
    }

    static QString program() { return QStringLiteral(NOLVA_BUILD_DIR "/src/host/nolva-helper"); }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_home.isValid());
        if (!QFileInfo::exists(program()))
            QSKIP("nolva-helper is not built");
    }

    void terminateSignalTakesTheQuitPath()
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        QByteArray output;
        connect(&process, &QProcess::readyReadStandardError, this, [&] { output += process.readAllStandardError(); });
        process.start(program(), {});
        QVERIFY(process.waitForStarted(10000));
        QVERIFY2(
            spinUntil([&] { return output.contains("started") || process.state() == QProcess::NotRunning; }, 20000),
            output.constData());
        QVERIFY2(output.contains("started"), output.constData());
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY(spinUntil([&] { return process.state() == QProcess::NotRunning; }, 20000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }

    void unopenableSettingsShowTheFailureAndExitNonZero()
    {
        // The settings path is a folder: the store cannot be read.
        QTemporaryDir broken;
        QProcessEnvironment env = environment();
        env.insert("NOLVA_SETTINGS_FILE", broken.path());
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program(), {});
        QVERIFY(process.waitForStarted(10000));
        QVERIFY(spinUntil([&] { return process.state() == QProcess::NotRunning; }, 20000));
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(errors.contains(broken.path()), qPrintable(errors));
        QVERIFY2(!errors.contains("started"), qPrintable(errors));
    }
};

QTEST_GUILESS_MAIN(TestHostProgram)
#include "tst_host_program.moc"
