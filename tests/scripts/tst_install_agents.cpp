/*
 * Runs the install script with npm pointed at a closed loopback port, then checks that the exit
 * code, the reason file and the printed output tell the same story and that no sign of an install
 * is left. It accepts both machines with npm and machines without it, each with its own expected
 * reason.
 */
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

// scripts/install-agents against a registry that cannot be reached: it
// fails, installs nothing and leaves the reason the agent tests skip with.
class TestInstallAgents : public QObject
{
    Q_OBJECT

    static QString script() { return QStringLiteral(NOLVA_SOURCE_DIR "/scripts/install-agents"); }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void unreachableRegistryLeavesItsReason()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A loopback port nobody listens on.
        quint16 port = 0;
        {
            // listen() without a port lets the system pick a free one. The inner scope destroys
            // the server again, so connections to that port are refused at once instead of
            // hanging.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        const QString agents = dir.filePath("agents");
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A home and an npm cache inside the temporary directory keep the user's npm settings and
        // already downloaded packages from changing the result.
        env.insert("HOME", dir.filePath("home"));
        env.insert("npm_config_cache", dir.filePath("npm-cache"));
        env.insert("npm_config_registry", QStringLiteral("http://127.0.0.1:%1/").arg(port));
        // Without retries npm gives up on the first refused connection instead of waiting between
        // attempts.
        env.insert("npm_config_fetch_retries", "0");
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("bash"), {script(), agents});
        QVERIFY(process.waitForFinished(120000));
        const QString output = QString::fromUtf8(process.readAll());
        QCOMPARE(process.exitCode(), 1);

        QFile reason(QDir(agents).filePath("install-failed.txt"));
        QVERIFY2(reason.open(QIODevice::ReadOnly), qPrintable(output));
        const QString why = QString::fromUtf8(reason.readAll()).trimmed();
        // The script inherits this process's PATH, so the lookup here predicts which of the two
        // reasons it has to write.
        if (QStandardPaths::findExecutable("npm").isEmpty()) {
            QCOMPARE(why, QStringLiteral("npm is missing"));
        } else {
            // npm's own words for the cause, on one line.
            QVERIFY2(why.startsWith("npm install failed with code ") && why.contains("ECONNREFUSED"), qPrintable(why));
            QVERIFY(!why.contains('\n'));
        }
        QVERIFY(output.contains("Agent programs not installed: " + why));
        // Nothing counts as installed, so the next run tries again.
        const QStringList stamps = QDir(agents).entryList({".installed-*"}, QDir::Files | QDir::Hidden);
        QVERIFY2(stamps.isEmpty(), qPrintable(stamps.join(' ')));
        QVERIFY(!QFileInfo::exists(QDir(agents).filePath("node_modules/.bin/kimi")));
    }
};

QTEST_GUILESS_MAIN(TestInstallAgents)
#include "tst_install_agents.moc"
