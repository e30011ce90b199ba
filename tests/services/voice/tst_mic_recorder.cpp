// The microphone recorder as the program gets it: through its factory,
// from the media module that this test does not link and that loads on
// first use. Records an input of this test on the private sound server,
// fed with speech made by espeak-ng; the level on a manual clock. Without
// the module (this test again, beside a copy of the app library that has
// no module next to it) every recording fails with the reason.
#include "core/loaded_module.h"
#include "core/test_resets.h"
#include "services/voice/interview_recorder.h"
#include "services/voice/mic_recorder.h"
#include "services/voice/wav_tools.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/private_mic.h"
#include "support/skip.h"
#include "support/spin.h"
#include "support/test_settings.h"
#include "ui/shell/spoken_idea.h"
#include "ui/voice/idea_microphone.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

#include <dlfcn.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

bool mediaModuleMapped()
{
    const QByteArray file = QFile::encodeName(LoadedModule::path("media"));
    void *handle = dlopen(file.constData(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

const char *const withoutModule = "NOLVA_TEST_WITHOUT_MEDIA_MODULE";

// The child's side: what the microphone gives without its module.
int reportWithoutModule()
{
    TempSettings settings;
    QJsonObject out;
    out["loaded"] = LoadedModule::load("media");
    out["inputs"] = int(MicRecorder::inputs().size());
    out["access"] = MicRecorder::hasAccess();
    out["noAccess"] = MicRecorder::noAccessText();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("never.wav"));
    std::unique_ptr<MicRecorder> recorder = makeMicRecorder();
    try {
        recorder->start(file, RecorderConfig{});
        out["start"] = QStringLiteral("started");
    } catch (const std::runtime_error &error) {
        out["start"] = QString::fromUtf8(error.what());
    }
    out["recording"] = recorder->recording();
    out["stop"] = recorder->stop();
    out["file"] = QFileInfo::exists(file);
    InterviewRecorder *interview = InterviewRecorder::instance();
    out["interview"] = awaitTask(interview->start(dir.path())) ? QStringLiteral("started") : interview->error();
    out["devices"] = int(InterviewRecorder::inputDevices().size());
    // The spoken idea without the voice engine records through the module too.
    SpokenIdea idea({});
    idea.startRecord();
    out["idea"] = idea.recordError();
    // And so does the voice engine's microphone.
    SpokenIdea::setMicrophone([] { return std::make_unique<IdeaMicrophone>(); });
    SpokenIdea spoken({});
    spoken.startRecord();
    out["engine idea"] = spoken.recordError();
    QFile stdOut;
    if (!stdOut.open(stdout, QIODevice::WriteOnly))
        return 2;
    stdOut.write(QJsonDocument(out).toJson(QJsonDocument::Compact));
    return 0;
}

} // namespace

class TstMicRecorder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs first: nothing has asked for the microphone yet.
    void theModuleIsNotLoadedBeforeFirstUse() { QVERIFY(!mediaModuleMapped()); }

    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        TestResets::resetAll();
    }

    void init() { TestResets::resetAll(); }

    void recordsThroughTheFactory()
    {
        SKIP_IF_REASON(soundSkip());
        ManualClock clock;
        std::unique_ptr<MicRecorder> recorder = makeMicRecorder();
        QVERIFY(mediaModuleMapped());
        QSignalSpy levels(recorder.get(), &MicRecorder::level);
        QSignalSpy failures(recorder.get(), &MicRecorder::failed);
        const QString path = _dir.filePath(QStringLiteral("speech-recorded.wav"));
        RecorderConfig config;
        config.deviceId = _mic->device();
        recorder->start(path, config);
        QVERIFY(recorder->recording());
        _mic->play(_speech);
        // Two seconds of 16 kHz 16-bit mono audio.
        QVERIFY(spinUntil([&] { return recorder->bytesWritten() >= 64000; }, 20000));
        clock.advance(MicRecorder::levelInterval);
        QCOMPARE(levels.count(), 1);
        const qint64 bytes = recorder->bytesWritten();
        QCOMPARE(recorder->stop(), path);
        QVERIFY(!recorder->recording());
        QCOMPARE(failures.count(), 0);
        QVERIFY(QFileInfo(path).size() >= 44 + bytes);
        QVERIFY(Wav::wavPeakLevel(path).value_or(0) >= Wav::silentPeak);
        // A second start on the same path never writes over the recording.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, recorder->start(path, config));
        QVERIFY(!recorder->recording());
    }

    // Without the voice engine the spoken idea records through Qt
    // Multimedia, which the module registers as it loads.
    void theIdeaRecordsThroughTheModule()
    {
        SKIP_IF_REASON(soundSkip());
        SpokenIdea idea({});
        idea.startRecord();
        // Qt Multimedia's own answer: recording, or why it cannot write WAV here.
        QVERIFY2(idea.recording() || idea.recordError().contains(QStringLiteral("GStreamer")),
                 qPrintable(idea.recordError()));
        if (idea.recording()) {
            idea.stopRecord();
            QTRY_VERIFY_WITH_TIMEOUT(!idea.recording(), 20000);
            QVERIFY2(!idea.recordError().contains(QStringLiteral("модуль программы")), qPrintable(idea.recordError()));
            QFile::remove(idea.recordedFile());
        }
    }

    // The inputs come from the module as records of ours.
    void findsInputs_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("found");
        QTest::newRow("this test's input") << QStringLiteral("@mic") << true;
        QTest::newRow("the default input") << QString() << true;
        QTest::newRow("an input not there") << QStringLiteral("no-such-input") << false;
    }

    void findsInputs()
    {
        SKIP_IF_REASON(soundSkip());
        QFETCH(QString, id);
        QFETCH(bool, found);
        if (id == QStringLiteral("@mic"))
            id = _mic->device();
        const std::optional<AudioInput> input = MicRecorder::findInput(id);
        QCOMPARE(input.has_value(), found);
        if (!input)
            return;
        QVERIFY(!input->description.isEmpty());
        if (id.isEmpty())
            QVERIFY(input->isDefault);
        else
            QCOMPARE(input->id, id);
        QVERIFY(MicRecorder::hasAccess());
        QCOMPARE(MicRecorder::noAccessText(), QStringLiteral("Нет доступа к микрофону"));
    }

    // Without the module nothing records, nothing is listed, nothing
    // crashes, and the user reads why.
    void withoutTheModule_data()
    {
        const QString reason = QStringLiteral("Нет доступа к микрофону: не загрузился модуль программы media: ");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("want");
        QTest::addColumn<bool>("prefix");
        QTest::newRow("not loaded") << "loaded" << QVariant(false) << false;
        QTest::newRow("no inputs") << "inputs" << QVariant(0) << false;
        QTest::newRow("no access") << "access" << QVariant(false) << false;
        QTest::newRow("the reason told") << "noAccess" << QVariant(reason) << true;
        QTest::newRow("start fails") << "start" << QVariant(reason) << true;
        QTest::newRow("not recording") << "recording" << QVariant(false) << false;
        QTest::newRow("stop gives nothing") << "stop" << QVariant(QString()) << false;
        QTest::newRow("no file") << "file" << QVariant(false) << false;
        QTest::newRow("the interview fails") << "interview" << QVariant(reason) << true;
        QTest::newRow("no devices") << "devices" << QVariant(0) << false;
        QTest::newRow("the idea is not recorded")
            << "idea" << QVariant(QStringLiteral("Запись не началась: не загрузился модуль программы media: ")) << true;
        QTest::newRow("the engine's idea is not recorded")
            << "engine idea" << QVariant(QStringLiteral("Запись не началась: ") + reason) << true;
    }

    void withoutTheModule()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, want);
        QFETCH(bool, prefix);
        runWithoutModule();
        QVERIFY2(_child.contains(key), qPrintable(key));
        const QVariant got = _child.value(key).toVariant();
        if (prefix) {
            QVERIFY2(got.toString().startsWith(want.toString()), qPrintable(got.toString()));
            QVERIFY2(got.toString().contains(QStringLiteral("libnolva_media.so")), qPrintable(got.toString()));
        } else {
            QCOMPARE(got.toString(), want.toString());
        }
    }

private:
    // This test run again with its app library linked into a folder of its
    // own: the loader looks for the module beside it and finds none.
    void runWithoutModule()
    {
        if (!_childRan) {
            _childRan = true;
            const QString library = QFileInfo(LoadedModule::path("media")).absolutePath() + "/libnolva_app.so";
            const QString lonely = _dir.filePath(QStringLiteral("lonely"));
            QDir().mkpath(lonely);
            if (::link(QFile::encodeName(library).constData(),
                       QFile::encodeName(lonely + "/libnolva_app.so").constData())
                != 0)
                QFAIL(qPrintable(QStringLiteral("cannot link %1 into %2: %3")
                                     .arg(library, lonely, QString::fromLocal8Bit(std::strerror(errno)))));
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(withoutModule), QStringLiteral("1"));
            env.insert(QStringLiteral("LD_LIBRARY_PATH"), lonely);
            child.setProcessEnvironment(env);
            child.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(child.waitForFinished(60000));
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QVERIFY2(child.exitCode() == 0, child.readAllStandardError().constData());
            _child = QJsonDocument::fromJson(child.readAllStandardOutput()).object();
        }
    }

    // Why the sound tests cannot run here (empty when they can); the
    // private input and the speech are made on the first call.
    QString soundSkip()
    {
        if (!_mic) {
            _mic = std::make_unique<PrivateMic>();
            _soundSkip = _mic->skipReason();
            if (_soundSkip.isEmpty()
                && !PrivateMic::speak(QStringLiteral("Раз, два, три. Проверка записи."), _dir.filePath("speech.wav")))
                _soundSkip = QStringLiteral("espeak-ng made no speech");
            _speech = _dir.filePath("speech.wav");
        }
        return _soundSkip;
    }

    QTemporaryDir _dir;
    QString _soundSkip;
    QString _speech;
    std::unique_ptr<PrivateMic> _mic;
    bool _childRan = false;
    QJsonObject _child;
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(withoutModule)) {
        QStandardPaths::setTestModeEnabled(true);
        return reportWithoutModule();
    }
    TstMicRecorder test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mic_recorder.moc"
