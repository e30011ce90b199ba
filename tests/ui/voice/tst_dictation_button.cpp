// The dictation button offscreen, reached the way screens reach it
// (DictationButtons::create over the installed views), recording real
// speech from this test's own input on the private sound server and
// transcribing through the loopback service: text by both settings,
// the audio file instead of text, empty recordings, the silence strip from
// the eighth second, the kept file and its retry, unique names within one
// second, and leaving during a transcription.
#include "core/ports.h"
#include "core/test_resets.h"
#include "support/await.h"
#include "support/manual_clock.h"

#include "support/private_mic.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/common/dictation_hook.h"
#include "ui/ports/voice_views.h"
#include "ui/project/zero_idea_card.h"
#include "ui/shell/spoken_idea.h"
#include "ui/voice/dictation_button.h"
#include "ui/voice/mic_silent_bar.h"
#include "ui/voice/voice_views_area.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

// A macro because QSKIP returns from the function it stands in; inside a helper it would leave
// only the helper and the test would go on without an input.
#define NEEDS_MIC()                                                                                                    \
    if (!_mic->skipReason().isEmpty())                                                                                 \
    QSKIP(qPrintable(_mic->skipReason()))

namespace {

const QString transcribePath = QStringLiteral("/api/dictation/transcribe");

// What the button handed to its callbacks, in order of arrival. A dictation that runs to its end
// adds true, then false to busy; files and sizes grow together, one entry each per recording
// handed over.
struct Calls
{
    QStringList texts;
    QList<bool> busy;
    QStringList files;
    QList<qint64> sizes;
};

} // namespace

// Lets failuresKeepTheFile_data() hold whole service answers in a column.
Q_DECLARE_METATYPE(StandInAnswer)

class TstDictationButton : public QObject
{
    Q_OBJECT

    std::unique_ptr<PrivateMic> _mic;
    QTemporaryDir _dir;
    // Path of the spoken sample, made once in initTestCase() and played by each test that needs
    // sound. Stays empty when there is no usable input.
    QString _speech;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<ManualClock> _clock;
    Calls _calls;

    // Called by each test after its check for the input, not by QtTest, so a skipped test starts
    // no service and a test can choose the recogniser. The order matters: the clock is installed
    // before anything that may read it, and the service runs before its address goes into the
    // settings.
    void setUp(const QString &stt = QStringLiteral("server"))
    {
        TestResets::resetAll();
        // A recording left by an earlier test could hold a name this one expects to be free.
        QDir(DictationButton::folder()).removeRecursively();
        _calls = {};
        _clock = std::make_unique<ManualClock>();
        // Clock keeps using this object, so _clock has to live until cleanup() installs nullptr.
        Clock::install(_clock.get());
        _service = std::make_unique<StandInService>();
        _service->start();
        // main_device points the recording at the private input instead of the machine's own
        // microphone.
        QVariantMap values{{"server_url", _service->url().toString()}, {"token", "t"}, {"main_device", _mic->device()}};
        if (!stt.isEmpty())
            values.insert("interview_stt", stt);
        _settings = std::make_unique<TempSettings>(values);
        VoiceViewsArea::install();
    }

    // The button has no parent, so the caller owns it and must delete it before the fixture goes:
    // its callbacks write to _calls. Null when the installed views made some other widget.
    DictationButton *make(bool withAudioFile = false)
    {
        DictationButtons::AudioFileHandler onAudioFile;
        if (withAudioFile)
            onAudioFile = [this](QString file) -> QCoro::Task<void> {
                _calls.files << file;
                // Measured inside the handler, since the button removes the file once this
                // coroutine completes.
                _calls.sizes << QFileInfo(file).size();
                co_return;
            };
        QWidget *made = DictationButtons::create(
            nullptr, "Надиктовать", [this](const QString &text) { _calls.texts << text; }, onAudioFile,
            [this](bool busy) { _calls.busy << busy; });
        auto *button = qobject_cast<DictationButton *>(made);
        if (button) {
            button->resize(420, 160);
            button->show();
        }
        return button;
    }

    // Null for an unknown name, and callers use the result unchecked, so name has to match an
    // objectName the button sets.
    static QPushButton *child(DictationButton *button, const char *name)
    {
        return button->findChild<QPushButton *>(QString::fromLatin1(name));
    }

    // Starts, lets the input hear the speech, stops; the recorded file.
    QString speakInto(DictationButton *button)
    {
        child(button, "dictation.start")->click();
        // Recording starts asynchronously. The limit is 20 s of real time, as the sound server
        // does not follow the manual clock.
        if (!spinUntil([&] { return button->recording(); }, 20000))
            return {};
        const QString file = button->plannedPath();
        _mic->play(_speech);
        if (!spinUntil([&] { return QFileInfo(file).size() > 40000; }, 20000))
            return {};
        // Returns right after the click, with the transcription still ahead, so callers have to
        // wait for its result. An empty path means the recording never started or did not grow.
        // The sample may still be playing; cleanup() stops it.
        child(button, "dictation.stop")->click();
        return file;
    }

    // Judged relative to the button, whatever its own parents do. A child that does not exist
    // counts as hidden.
    bool shows(DictationButton *button, const char *name) const
    {
        QWidget *w = button->findChild<QWidget *>(QString::fromLatin1(name));
        return w && w->isVisibleTo(button);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _mic = std::make_unique<PrivateMic>();
        // Returns instead of skipping: QSKIP here would skip the whole test case, including
        // transcriptionLabel(), which needs no input.
        if (!_mic->skipReason().isEmpty())
            return;
        _speech = _dir.filePath("speech.wav");
        QVERIFY(PrivateMic::speak("Проверка диктовки, раз, два, три", _speech));
    }
    // Runs after skipped tests too, when setUp() never made these objects; resetting an empty
    // pointer is harmless. The clock is uninstalled before it is destroyed, so Clock is not left
    // with a dangling pointer.
    void cleanup()
    {
        _mic->stopPlaying();
        _settings.reset();
        _service.reset();
        Ports::remove<VoiceViews>();
        Clock::install(nullptr);
        _clock.reset();
    }
    void cleanupTestCase()
    {
        _mic.reset();
        TestResets::resetAll();
    }

    // With the voice views in, the new-project dialog's spoken idea records
    // through the voice engine: 16 kHz mono 16-bit PCM from the main input,
    // not Qt Multimedia's 44.1 kHz stereo.
    void spokenIdeaRecordsThroughTheVoiceEngine()
    {
        if (!_mic->skipReason().isEmpty())
            QSKIP(qPrintable(_mic->skipReason()));
        setUp();
        // A recording of the same second is already there: it is kept.
        const QString earlier
            = SpokenIdea::ensureRecordingsFolder() + "/" + SpokenIdea::recordingFileName(Clock::instance()->now());
        // The manual clock stands still, so startRecord() below arrives at this very name and has
        // to choose another.
        QFile old(earlier);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("earlier");
        old.close();
        SpokenIdea idea([](const QString &) {});
        idea.startRecord();
        QVERIFY2(idea.recording(), qPrintable(idea.recordError()));
        const QString file = idea.plannedFile();
        // chopped(4) drops ".wav", so "x.wav" becomes "x-2.wav".
        QCOMPARE(file, earlier.chopped(4) + "-2.wav");
        _mic->play(_speech);
        // At 16000 samples of 2 bytes a second, 40000 bytes are about 1.25 s of sound.
        QVERIFY(spinUntil([&] { return QFileInfo(file).size() > 40000; }, 20000));
        idea.stopRecord();
        // Stopping is asynchronous as well. The header is read only after recordedFile() is set,
        // when its length field can be relied on.
        QVERIFY(spinUntil([&] { return !idea.recording() && !idea.recordedFile().isEmpty(); }, 20000));
        _mic->stopPlaying();
        QFile wav(idea.recordedFile());
        QVERIFY(wav.open(QIODevice::ReadOnly));
        const QByteArray head = wav.read(44);
        QCOMPARE(head.mid(0, 4), QByteArray("RIFF"));
        // WAV numbers are little-endian. The uchar casts keep bytes from 0x80 up from turning
        // negative: the rate's bytes 80 3E 00 00 give 0x3E80, which is 16000.
        const auto u16 = [&](int at) { return quint16(uchar(head[at]) | uchar(head[at + 1]) << 8); };
        const auto u32 = [&](int at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
        QCOMPARE(u16(20), quint16(1)); // PCM
        // The fixed offsets expect a plain 44-byte header: channels at 22, rate at 24, bits per
        // sample at 34 and the length of the data at 40.
        QCOMPARE(u16(22), quint16(1));
        QCOMPARE(u32(24), quint32(16000));
        QCOMPARE(u16(34), quint16(16));
        QVERIFY(u32(40) > 40000);
        QFile kept(earlier);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("earlier"));
        // Both files lie outside _dir and are not removed with it; left behind, they could push
        // the next run's name on to "-3".
        QFile::remove(earlier);
        QFile::remove(file);
    }

    // The time left is elapsed × (1 − progress) / progress: 10 s at 0.5 leaves 10 s, and 100 s at
    // 0.25 leaves 300 s, shown as 5:00. A negative progress means unknown. No estimate is shown at
    // 4%, though it would come to 240 s, nor with 2 s left, nor at the end.
    void transcriptionLabel_data()
    {
        QTest::addColumn<double>("progress");
        QTest::addColumn<int>("elapsedS");
        QTest::addColumn<QString>("label");
        QTest::newRow("unknown") << -1.0 << 5 << "Расшифровываю…";
        QTest::newRow("half after 10 s") << 0.5 << 10 << "Расшифровка 50% · осталось ~10 с";
        QTest::newRow("quarter after 100 s") << 0.25 << 100 << "Расшифровка 25% · осталось ~5:00";
        QTest::newRow("too early to tell") << 0.04 << 10 << "Расшифровка 4%";
        QTest::newRow("done") << 1.0 << 10 << "Расшифровка 100%";
        QTest::newRow("two seconds left") << 0.5 << 2 << "Расшифровка 50%";
    }
    void transcriptionLabel()
    {
        QFETCH(double, progress);
        QFETCH(int, elapsedS);
        QFETCH(QString, label);
        QCOMPARE(DictationButton::transcriptionLabel(progress, std::chrono::seconds(elapsedS)), label);
    }

    void textFromTheChosenPath_data()
    {
        QTest::addColumn<QString>("stt");
        QTest::newRow("service") << "server";
        // No local recogniser is installed here: the service hears it.
        QTest::newRow("local preferred") << "local";
    }
    void textFromTheChosenPath()
    {
        QFETCH(QString, stt);
        NEEDS_MIC();
        setUp(stt);
        // The blanks and the line break around the text are deliberate: the handler has to receive
        // it trimmed.
        _service->answer("POST", transcribePath, 200, QJsonObject{{"text", "  Проверка диктовки \n"}});
        DictationButton *button = make();
        QVERIFY(button);
        std::unique_ptr<DictationButton> owner(button);
        QCOMPARE(child(button, "dictation.start")->text(), QString("Надиктовать"));
        const QString file = speakInto(button);
        QVERIFY(!file.isEmpty());
        QVERIFY(QFileInfo(file).absolutePath().endsWith("/nolva-helper-dictation"));
        // In QFileDevice's permission bits 0x0070 is the group and 0x0007 is others, so the folder
        // must be closed to everyone but its owner.
        QCOMPARE(QFileInfo(QFileInfo(file).absolutePath()).permissions() & 0x0077, QFileDevice::Permissions());
        QTRY_COMPARE_WITH_TIMEOUT(_calls.texts, QStringList{"Проверка диктовки"}, 20000);
        // The text arrives before the transcription counts as over; the busy flag and the file are
        // checked only after that.
        QTRY_VERIFY(!button->transcribing());
        QCOMPARE(_calls.busy, (QList<bool>{true, false}));
        QVERIFY(!QFileInfo::exists(file));
        // Exactly one request in both rows, so the preferred local recogniser falls back to the
        // service without asking twice.
        QCOMPARE(_service->requestsTo("POST", transcribePath).size(), 1);
        QVERIFY(button->error().isEmpty());
        QVERIFY(!shows(button, "dictation.retry"));
    }

    // The idea card of a project without an idea offers the button; what
    // was said lands in the idea.
    void reachedFromTheIdeaCard()
    {
        NEEDS_MIC();
        setUp();
        _service->answer("POST", transcribePath, 200, QJsonObject{{"text", "Сервис для записи к врачу"}});
        ZeroIdeaCard card("p1", "", {});
        // The card owns this button, so no unique_ptr takes it here. Its text goes to the card's
        // own handler and not into _calls.
        auto *button = card.findChild<DictationButton *>();
        QVERIFY(button);
        QCOMPARE(child(button, "dictation.start")->text(), QString("Надиктовать"));
        QVERIFY(!speakInto(button).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(card.text(), QString("Сервис для записи к врачу"), 20000);
    }

    // With the service chosen, a screen that takes the recording gets the
    // file, never text; the file goes once its handler completes.
    void audioFileInsteadOfText()
    {
        NEEDS_MIC();
        setUp();
        DictationButton *button = make(true);
        std::unique_ptr<DictationButton> owner(button);
        const QString file = speakInto(button);
        QVERIFY(!file.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(_calls.files, QStringList{file}, 20000);
        QTRY_VERIFY(!button->transcribing());
        QVERIFY(_calls.sizes.first() > 40000);
        QVERIFY(_calls.texts.isEmpty());
        QVERIFY(!QFileInfo::exists(file));
        // No answer was set up for this path either: the handler replaces the request instead of
        // following it.
        QVERIFY(_service->requestsTo("POST", transcribePath).isEmpty());
        QCOMPARE(_calls.busy, (QList<bool>{true, false}));
    }

    // A stop at once leaves (almost) nothing; a second dictation of the same
    // second gets a name of its own.
    void emptyRecordingAndNamesOfOneSecond()
    {
        NEEDS_MIC();
        setUp();
        DictationButton *button = make();
        std::unique_ptr<DictationButton> owner(button);
        child(button, "dictation.start")->click();
        QTRY_VERIFY_WITH_TIMEOUT(button->recording(), 20000);
        const QString first = button->plannedPath();
        // Stopped before any sound was played, so what was recorded counts as empty.
        child(button, "dictation.stop")->click();
        QTRY_COMPARE(button->error(), QString("Запись пустая — повторите"));
        QVERIFY(shows(button, "dictation.error"));
        // Busy is taken back even though nothing was transcribed; otherwise the screen would wait
        // for ever.
        QCOMPARE(_calls.busy, (QList<bool>{true, false}));
        QVERIFY(_calls.texts.isEmpty());
        QVERIFY(_service->requestsTo("POST", transcribePath).isEmpty());

        child(button, "dictation.start")->click();
        QTRY_VERIFY_WITH_TIMEOUT(button->recording(), 20000);
        QVERIFY(button->error().isEmpty());
        // The clock has not moved and the first file is still on disk, so the same second's name
        // is taken and "-2" is added.
        QCOMPARE(button->plannedPath(), first.chopped(4) + "-2.wav");
        QVERIFY(QFileInfo::exists(first));
        child(button, "dictation.stop")->click();
        QTRY_VERIFY(!button->recording());
    }

    // Silence shows the strip from the eighth second; sound hides it again;
    // the elapsed time follows the clock; a change of the views port while
    // recording disturbs nothing.
    void silenceStripFromTheEighthSecond()
    {
        NEEDS_MIC();
        setUp();
        DictationButton *button = make();
        std::unique_ptr<DictationButton> owner(button);
        child(button, "dictation.start")->click();
        QTRY_VERIFY_WITH_TIMEOUT(button->recording(), 20000);
        // 15 steps of 500 ms make 7.5 s, just short of the limit. The sixteenth step below reaches
        // 8.0 s, which brings up the strip and the "0:08" on the stop button.
        for (int i = 0; i < 15; ++i) {
            _clock->advance(500ms);
            QCoreApplication::processEvents();
        }
        QVERIFY(!button->micSilent());
        QVERIFY(!shows(button, "mic.silent"));
        // Sent between the last quiet step and the deciding one: a button that rebuilt itself on
        // this signal would lose its recording or begin counting the silence anew.
        Q_EMIT Ports::get<VoiceViews>()->changed();
        _clock->advance(500ms);
        QVERIFY(button->micSilent());
        QVERIFY(shows(button, "mic.silent"));
        QCOMPARE(button->findChild<QLabel *>("mic.silent.text")->text(), MicSilentBar::text());
        QCOMPARE(child(button, "dictation.stop")->text(), QString("Остановить · 0:08"));
        _mic->play(_speech);
        QVERIFY(spinUntil(
            [&] {
                // The speech plays in real time while the silence is judged by the manual clock,
                // so each poll has to move the clock as well.
                _clock->advance(500ms);
                return !shows(button, "mic.silent");
            },
            20000));
        QVERIFY(button->level() > 0);
        child(button, "dictation.stop")->click();
        QTRY_VERIFY(!button->recording());
    }

    // A failed transcription keeps the file and offers a retry of the same
    // file; a new recording drops a kept file.
    void keptFileAndRetry()
    {
        NEEDS_MIC();
        setUp();
        // Used up in order: the first recording fails, its retry succeeds, and the recording after
        // that fails so that there is a kept file for the next start to drop.
        _service->answerSequence("POST", transcribePath,
                                 {StandInAnswer::json(503, QJsonObject{{"detail", "Распознавание недоступно"}}),
                                  StandInAnswer::json(200, QJsonObject{{"text", "Со второго раза"}}),
                                  StandInAnswer::json(503, QJsonObject{{"detail", "Распознавание недоступно"}})});
        DictationButton *button = make();
        std::unique_ptr<DictationButton> owner(button);
        const QString file = speakInto(button);
        QVERIFY(!file.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!button->keptFile().isEmpty(), 20000);
        QCOMPARE(button->keptFile(), file);
        QVERIFY2(button->error().startsWith("Расшифровка не вышла: "), qPrintable(button->error()));
        QVERIFY(button->error().contains("Распознавание недоступно"));
        QVERIFY(QFileInfo::exists(file));
        QVERIFY(shows(button, "dictation.retry"));
        // A failure ends the busy state too; the retry then adds a true and false pair of its own.
        QCOMPARE(_calls.busy, (QList<bool>{true, false}));

        child(button, "dictation.retry")->click();
        QTRY_COMPARE_WITH_TIMEOUT(_calls.texts, QStringList{"Со второго раза"}, 20000);
        QTRY_VERIFY(!button->transcribing());
        QCOMPARE(_calls.busy, (QList<bool>{true, false, true, false}));
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(button->keptFile().isEmpty());
        QVERIFY(!shows(button, "dictation.retry"));

        const QString second = speakInto(button);
        QTRY_COMPARE_WITH_TIMEOUT(button->keptFile(), second, 20000);
        child(button, "dictation.start")->click();
        QTRY_VERIFY_WITH_TIMEOUT(button->recording(), 20000);
        // The kept file goes as soon as the new recording runs, not when it ends, and from then on
        // there is nothing to retry.
        QVERIFY(!QFileInfo::exists(second));
        QVERIFY(button->keptFile().isEmpty());
        child(button, "dictation.stop")->click();
        QTRY_VERIFY(!button->recording());
    }

    // What the service could not do is shown and the file kept.
    void failuresKeepTheFile_data()
    {
        QTest::addColumn<StandInAnswer>("answer");
        QTest::addColumn<QString>("shown");
        // A 200 reply without "text" counts as a failure, although the request itself went
        // through.
        QTest::newRow("answer without text") << StandInAnswer::json(200, QJsonObject{{"other", 1}})
                                             << "Расшифровка не вышла: Речь в записи не распознана";
        // The reason for a cut connection is not fixed here, so only the prefix is compared; the
        // size check in the test makes sure that some reason follows it.
        QTest::newRow("connection cut") << StandInAnswer::cut() << "Расшифровка не вышла: ";
    }
    void failuresKeepTheFile()
    {
        QFETCH(StandInAnswer, answer);
        QFETCH(QString, shown);
        NEEDS_MIC();
        setUp();
        _service->answer("POST", transcribePath, answer);
        DictationButton *button = make();
        std::unique_ptr<DictationButton> owner(button);
        const QString file = speakInto(button);
        QTRY_COMPARE_WITH_TIMEOUT(button->keptFile(), file, 20000);
        QVERIFY2(button->error().startsWith(shown), qPrintable(button->error()));
        QVERIFY(button->error().size() > QString("Расшифровка не вышла: ").size());
        QVERIFY(QFileInfo::exists(file));
        QVERIFY(_calls.texts.isEmpty());
    }

    // The screen closes while the service transcribes: the file stays until
    // the answer, then goes; nothing is handed over any more.
    void leavingDuringATranscription()
    {
        NEEDS_MIC();
        setUp();
        // The 5000 ms delay runs on the manual clock, so the answer is held back until the test
        // advances it by 5 s.
        _service->answer("POST", transcribePath, StandInAnswer::json(200, QJsonObject{{"text", "Поздно"}}, 5000));
        // No unique_ptr here, as the test deletes the button itself in mid-transcription.
        DictationButton *button = make();
        const QString file = speakInto(button);
        QVERIFY(!file.isEmpty());
        // The request must have reached the service before the button is deleted; otherwise the
        // test would cover leaving before the upload.
        QTRY_COMPARE_WITH_TIMEOUT(_service->requestsTo("POST", transcribePath).size(), 1, 20000);
        QVERIFY(button->transcribing());
        QVERIFY(!child(button, "dictation.start")->isEnabled());
        delete button;
        // The upload outlives the button, so removing the file falls to something other than the
        // widget.
        QVERIFY(QFileInfo::exists(file));
        _clock->advance(5s);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(file), 20000);
        QVERIFY(_calls.texts.isEmpty());
        // The closing false never comes: after the deletion no callback is called, neither for
        // text nor for busy.
        QCOMPARE(_calls.busy, QList<bool>{true});
    }
};

QTEST_MAIN(TstDictationButton)
#include "tst_dictation_button.moc"
