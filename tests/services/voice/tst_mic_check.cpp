// The microphone check on an input of this test on the private sound
// server: heard while speech plays into it, silent otherwise, failed for a
// missing input; the verdict table and the settings opener on a search
// path of our own.
#include "core/test_resets.h"
#include "services/voice/mic_check.h"
#include "services/voice/mic_recorder.h"
#include "services/voice/wav_tools.h"
#include "support/await.h"
#include "support/private_mic.h"
#include "support/spin.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// Lets the verdict be a column of the test tables and be read back by QFETCH. It has to stand at
// global scope, before the first use.
Q_DECLARE_METATYPE(MicVerdict)

class TstMicCheck : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _mic = std::make_unique<PrivateMic>();
        // With a reason set, only the real checks are skipped; verdicts and the settings opener
        // need no sound.
        _soundSkip = _mic->skipReason();
        if (!_soundSkip.isEmpty())
            return;
        _speech = _files.filePath("speech.wav");
        QVERIFY(PrivateMic::speak("Раз, два, три. Проверка микрофона, проверка связи.", _speech));
    }

    void cleanupTestCase() { _mic.reset(); }

    void init() { TestResets::resetAll(); }

    void verdicts_data()
    {
        QTest::addColumn<double>("peak");
        QTest::addColumn<MicVerdict>("verdict");
        QTest::addColumn<QString>("text");
        QTest::newRow("half") << 0.5 << MicVerdict::ok << "Микрофон слышно, уровень 50%.";
        // The verdict goes by the peak and not by the rounded percentage: 0.004 is 0.4 %, shown as
        // 0 % and still heard, while 0.0039 is silence.
        QTest::newRow("0.004 heard") << 0.004 << MicVerdict::ok << "Микрофон слышно, уровень 0%.";
        QTest::newRow("0.0039 silent")
            << 0.0039 << MicVerdict::silence
            << "Микрофон молчит. Проверьте в настройках звука, что выбран нужный вход и он не выключен.";
        QTest::newRow("full") << 1.0 << MicVerdict::ok << "Микрофон слышно, уровень 100%.";
    }

    void verdicts()
    {
        QFETCH(double, peak);
        QFETCH(MicVerdict, verdict);
        QFETCH(QString, text);
        const MicCheckResult result = MicCheck::judge(peak);
        QCOMPARE(result.verdict, verdict);
        QCOMPARE(MicCheck::explain(result), text);
    }

    // Two real checks in a row, silent and then with speech, and one on an
    // input that is not there; no test file stays behind.
    void checks_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("speak");
        QTest::addColumn<MicVerdict>("verdict");
        QTest::addColumn<QString>("text");
        // An empty device stands for this test's own input, whose name is known only at run time.
        QTest::newRow("silence") << "" << false << MicVerdict::silence << "Микрофон молчит";
        // Only the start of the text is given, since the measured level differs from run to run.
        QTest::newRow("speech") << "" << true << MicVerdict::ok << "Микрофон слышно, уровень ";
        QTest::newRow("missing input") << "no-such-input" << false << MicVerdict::failed
                                       << "Записать не вышло: Нет доступа к микрофону";
    }

    void checks()
    {
        QFETCH(QString, device);
        QFETCH(bool, speak);
        QFETCH(MicVerdict, verdict);
        QFETCH(QString, text);
        if (!_soundSkip.isEmpty())
            QSKIP(qPrintable(_soundSkip));
        // (The test folder outlives a run; a killed run may have left one.)
        const auto checkFiles = [] { return QDir(Wav::privateFolder()).entryList({"nolva-mic-*"}, QDir::Files); };
        // The listing before the check is compared with the one after it, so files left by an
        // earlier run don't count.
        const QStringList before = checkFiles();
        // The speech starts before the check, so there is sound while it listens.
        if (speak)
            _mic->play(_speech);
        const MicCheckResult result = awaitTask(MicCheck::run(device.isEmpty() ? _mic->device() : device), 20000);
        // Stopped before the verdicts are compared: a failing check returns at once, and the
        // speech would run on into the next row.
        _mic->stopPlaying();
        QVERIFY2(result.verdict == verdict, qPrintable(MicCheck::explain(result)));
        // The explanation itself is the failure message, which shows the level or the error met.
        QVERIFY2(MicCheck::explain(result).startsWith(text), qPrintable(MicCheck::explain(result)));
        QCOMPARE(checkFiles(), before);
    }

    void openSettings_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("started");
        QTest::addColumn<QString>("arguments");
        // With both programs present pavucontrol is preferred; the GNOME settings are the second
        // choice.
        QTest::newRow("both") << QStringList{"pavucontrol", "gnome-control-center"} << "pavucontrol"
                              << "--tab=4";
        QTest::newRow("GNOME only") << QStringList{"gnome-control-center"} << "gnome-control-center"
                                    << "sound";
        QTest::newRow("none") << QStringList{} << ""
                              << "";
    }

    void openSettings()
    {
        QFETCH(QStringList, installed);
        QFETCH(QString, started);
        QFETCH(QString, arguments);
        QTemporaryDir bin;
        const QString log = bin.filePath("called");
        for (const QString &name : installed) {
            QFile script(bin.filePath(name));
            QVERIFY(script.open(QIODevice::WriteOnly));
            // The line is written to a temporary name and then moved, so the log appears only when
            // complete. The test waits for the file to exist and can read it straight away.
            script.write(
                QStringLiteral("#!/bin/sh\necho \"%1 $*\" > '%2.tmp' && mv '%2.tmp' '%2'\n").arg(name, log).toUtf8());
            // Closed before it is run, because a file still open for writing can't be executed.
            script.close();
            QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        const QByteArray path = qgetenv("PATH");
        // The test's folder comes first so that its scripts win; the system folders stay because
        // the scripts need mv.
        qputenv("PATH", (bin.path() + ":/usr/bin:/bin").toUtf8());
        const QString result = MicCheck::openSettings();
        // Put back before any comparison, as a failing one would return and leave the changed path
        // to later tests.
        qputenv("PATH", path);
        QCOMPARE(result, started);
        if (started.isEmpty())
            return;
        // openSettings() returns without waiting for the program, so its log may appear a little
        // later.
        QVERIFY(spinUntil([&] { return QFile::exists(log); }, 20000));
        QFile called(log);
        QVERIFY(called.open(QIODevice::ReadOnly));
        // Name and arguments are compared as one line, for example "pavucontrol --tab=4".
        QCOMPARE(QString::fromUtf8(called.readAll()).trimmed(), started + " " + arguments);
    }

private:
    QString _soundSkip;
    QTemporaryDir _files;
    QString _speech;
    std::unique_ptr<PrivateMic> _mic;
};

QTEST_MAIN(TstMicCheck)
#include "tst_mic_check.moc"
