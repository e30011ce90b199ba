#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// The sanitizer build of scripts/test: every kind of finding ends the
// program that made it with a failure and leaves a report, also in a program
// that a test starts (not only in the test itself), and a clean program
// passes untouched.
class TestSanitizers : public QObject
{
    Q_OBJECT

    static QString probe() { return QStringLiteral(NOLVA_TEST_BIN_DIR "/sanitizer-probe"); }

    struct Run
    {
        int exitCode = -1;
        QProcess::ExitStatus status = QProcess::CrashExit;
        QString reports; // every report file's text
        int reportFiles = 0;
    };

    // Runs the probe with the options scripts/test gives, its reports kept
    // in a folder of this test (not in the run's own).
    static Run runProbe(const QString &mode)
    {
        QTemporaryDir logs;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const auto withLog = [&env, &logs](const QString &name, const QString &prefix) {
            QString options = env.value(name);
            if (!options.isEmpty())
                options += QLatin1Char(':');
            env.insert(name, options + QStringLiteral("log_path=") + logs.filePath(prefix));
        };
        withLog(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("asan"));
        withLog(QStringLiteral("UBSAN_OPTIONS"), QStringLiteral("ubsan"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(probe(), {mode});
        Run run;
        if (!process.waitForFinished(60000))
            return run;
        run.exitCode = process.exitCode();
        run.status = process.exitStatus();
        for (const QFileInfo &file : QDir(logs.path()).entryInfoList(QDir::Files)) {
            QFile f(file.filePath());
            if (f.open(QIODevice::ReadOnly)) {
                run.reports += QString::fromUtf8(f.readAll());
                ++run.reportFiles;
            }
        }
        return run;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
#ifndef NOLVA_SANITIZED_BUILD
        QSKIP("not a sanitizer build");
#endif
        QVERIFY(QFileInfo(probe()).isExecutable());
    }

    void findingsFailTheProgram_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("finding");
        QTest::newRow("leak") << "leak"
                              << "detected memory leaks";
        QTest::newRow("heap overflow") << "heap-overflow"
                                       << "heap-buffer-overflow";
        QTest::newRow("use after free") << "after-free"
                                        << "heap-use-after-free";
        QTest::newRow("signed overflow") << "signed-overflow"
                                         << "signed integer overflow";
        QTest::newRow("float to integer out of range") << "float-cast"
                                                       << "outside the range of representable values";
    }
    void findingsFailTheProgram()
    {
        QFETCH(QString, mode);
        QFETCH(QString, finding);
        const Run run = runProbe(mode);
        QVERIFY2(run.status == QProcess::CrashExit || run.exitCode != 0,
                 qPrintable(QStringLiteral("the probe passed: %1").arg(run.reports)));
        QCOMPARE(run.reportFiles, 1);
        QVERIFY2(run.reports.contains(finding), qPrintable(run.reports));
        // The report names the line of the fault, so it can be found.
        QVERIFY2(run.reports.contains(QStringLiteral("sanitizer_probe.cpp")), qPrintable(run.reports));
    }

    void cleanProgramPasses()
    {
        const Run run = runProbe(QStringLiteral("none"));
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.reportFiles == 0, qPrintable(run.reports));
    }
};

QTEST_GUILESS_MAIN(TestSanitizers)
#include "tst_sanitizers.moc"
