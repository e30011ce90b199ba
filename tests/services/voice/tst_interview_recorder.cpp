// The interview recorder on a real microphone: an input of this test on the
// private sound server, fed with speech made by espeak-ng. Time on a manual clock;
// audio arrives in real time and the tests wait for its bytes.
#include "core/exit_guard.h"
#include "core/test_resets.h"
#include "services/ports/activity_links.h"
#include "services/ports/voice.h"
#include "services/voice/interview_recorder.h"
#include "services/voice/voice_area.h"
#include "services/voice/wav_tools.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/private_mic.h"
#include "support/skip.h"
#include "support/spin.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace std::chrono_literals;

namespace {

// Goes from the highest byte down, since the file stores the lowest first. The cast to quint8
// keeps bytes of 0x80 and above from being widened as negative numbers. The caller makes sure that
// four bytes are there.
quint32 u32At(const QByteArray &bytes, int at)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | quint8(bytes[at + i]);
    return v;
}

quint16 u16At(const QByteArray &bytes, int at)
{
    return quint16(quint8(bytes[at]) | (quint8(bytes[at + 1]) << 8));
}

// Checks a finished recording: 16 kHz mono 16-bit PCM whose sizes match.
QString wavProblem(const QString &path)
{
    // An empty answer means a good file; otherwise the text says what is wrong. Tests compare it
    // with an empty string, so a failure prints the reason.
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return "cannot read " + path;
    const QByteArray bytes = in.readAll();
    // The length check comes first because the fixed offsets below reach up to byte 43. Requiring
    // "fmt " right after "WAVE" is what makes those offsets valid.
    if (bytes.size() < 44 || !bytes.startsWith("RIFF") || bytes.mid(8, 8) != "WAVEfmt ")
        return "not a WAV";
    if (u16At(bytes, 20) != 1 || u16At(bytes, 22) != 1 || u32At(bytes, 24) != 16000 || u16At(bytes, 34) != 16)
        return "not 16 kHz mono PCM";
    // Both sizes have to match the finished file: with one second of audio, 32000 bytes, the file
    // has 32044, the RIFF field says 32036 and the data field 32000. A header left unfilled after
    // recording fails here.
    if (u32At(bytes, 4) != quint32(bytes.size() - 8) || u32At(bytes, 40) != quint32(bytes.size() - 44))
        return QStringLiteral("sizes %1/%2 for %3 bytes").arg(u32At(bytes, 4)).arg(u32At(bytes, 40)).arg(bytes.size());
    return {};
}

} // namespace

// Two kinds of time meet in these tests. File names and elapsed times follow the manual clock and
// are compared exactly, while audio bytes arrive in real time and are waited for with a lower
// bound. The recorder is one shared object, so it is stopped and reset between tests.
class TstInterviewRecorder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _mic = std::make_unique<PrivateMic>();
        // A reason here skips only the tests that record; names, formats and levels are still
        // checked.
        _soundSkip = _mic->skipReason();
        if (!_soundSkip.isEmpty())
            return;
        _speech = _files.filePath("speech.wav");
        // The sentence is synthesised once and played by several tests.
        QVERIFY(PrivateMic::speak("Здравствуйте. Расскажите, пожалуйста, о вашем проекте.", _speech));
    }

    void cleanupTestCase() { _mic.reset(); }

    void init()
    {
        TestResets::resetAll();
        // A new folder for each test: names start out free, and a listing shows only what this
        // test left. Replacing the pointer removes the previous folder.
        _dir = std::make_unique<QTemporaryDir>();
    }

    void cleanup()
    {
        // A failed check leaves its test at once, perhaps in mid-recording. The recording is ended
        // before the reset and before the next test starts on the same recorder.
        if (InterviewRecorder::instance()->recording())
            awaitTask(InterviewRecorder::instance()->stop());
        if (_mic)
            _mic->stopPlaying();
        TestResets::resetAll();
    }

    void routines_data()
    {
        QTest::addColumn<QString>("got");
        QTest::addColumn<QString>("want");
        // Four decimals turn the level into text, so that one table can serve times, levels and
        // names. The level is 10^(dBFS/20): -20 gives 0.1.
        const auto level = [](double dbfs) { return QString::number(InterviewRecorder::levelFromDbfs(dbfs), 'f', 4); };
        QTest::newRow("3 s") << InterviewRecorder::formatElapsed(3s) << "0:03";
        QTest::newRow("65 s") << InterviewRecorder::formatElapsed(65s) << "1:05";
        // Minutes run on past the hour, with no hours field: 75 min 3 s is "75:03".
        QTest::newRow("60 min") << InterviewRecorder::formatElapsed(60min) << "60:00";
        QTest::newRow("75:03") << InterviewRecorder::formatElapsed(75min + 3s) << "75:03";
        QTest::newRow("-160 dBFS") << level(-160) << "0.0000";
        QTest::newRow("-20 dBFS") << level(-20) << "0.1000";
        // The formula alone would give about 2 for +6 dBFS; the level is held at 1.
        QTest::newRow("+6 dBFS") << level(6) << "1.0000";
        // A reading that is no number must count as silence.
        QTest::newRow("not a number") << level(std::nan("")) << "0.0000";
        const QDateTime at(QDate(2026, 3, 4), QTime(5, 6, 7));
        QTest::newRow("file name") << InterviewRecorder::recordingFileName("interview", at)
                                   << "interview-20260304-050607.wav";
    }

    void routines()
    {
        QFETCH(QString, got);
        QFETCH(QString, want);
        QCOMPARE(got, want);
    }

    // A name taken in the same second gets "-2", "-3", …; nothing is overwritten.
    void namesOfTheSameSecond_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("fresh");
        QTest::newRow("free") << QStringList{} << "answer-20260304-050607.wav";
        QTest::newRow("taken") << QStringList{"answer-20260304-050607.wav"} << "answer-20260304-050607-2.wav";
        QTest::newRow("twice") << QStringList{"answer-20260304-050607.wav", "answer-20260304-050607-2.wav"}
                               << "answer-20260304-050607-3.wav";
        // The "@" tells the test to make a link to a target that doesn't exist. An ordinary
        // existence check follows links and would call this name free, but a recording written
        // there would go through the link.
        QTest::newRow("a link") << QStringList{"@answer-20260304-050607.wav"} << "answer-20260304-050607-2.wav";
    }

    void namesOfTheSameSecond()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, fresh);
        for (const QString &name : existing) {
            if (name.startsWith('@'))
                QVERIFY(QFile::link(_dir->filePath("nowhere"), _dir->filePath(name.mid(1))));
            else
                QVERIFY(QFile(_dir->filePath(name)).open(QIODevice::WriteOnly));
        }
        const QDateTime at(QDate(2026, 3, 4), QTime(5, 6, 7));
        QCOMPARE(InterviewRecorder::freshRecordingPath(_dir->path(), "answer", at), _dir->filePath(fresh));
    }

    // Start, answer, pause, resume, end: the answer leaves the pause out,
    // in its bytes and in its elapsed time.
    void answerLeavesThePauseOut()
    {
        SKIP_IF_REASON(_soundSkip);
        // The clock starts at 10:00:00 and moves only by advance(): 3 s recording, 2 s paused, 1 s
        // resumed. That makes 6 s for the full track and 4 s for the answer.
        ManualClock clock(QDateTime(QDate(2026, 3, 4), QTime(10, 0, 0)));
        InterviewRecorder *rec = InterviewRecorder::instance();
        QVERIFY(awaitTask(rec->start(_dir->path(), mic(), "p1")));
        QVERIFY(rec->recording());
        QCOMPARE(rec->projectId(), QStringLiteral("p1"));
        QVERIFY(awaitTask(rec->beginAnswer(mic())));
        QCOMPARE(rec->phase(), AnswerPhase::recording);
        // 16 kHz mono with 2 bytes a sample is 32000 bytes a second, so this waits for half a
        // second of real audio.
        QVERIFY(spinUntil([&] { return rec->answerBytes() >= 16000; }, 20000));
        clock.advance(3s);
        rec->pauseAnswer();
        QCOMPARE(rec->phase(), AnswerPhase::paused);
        // Both counts are taken after the pause; the answer's must stand still from here while the
        // other grows.
        const qint64 atPause = rec->answerBytes();
        const qint64 fullAtPause = rec->fullBytes();
        // Speech during the pause gives the full track something to hear, which the peak check at
        // the end relies on.
        play();
        // A second of real audio reaches the full track, none the answer.
        QVERIFY(spinUntil([&] { return rec->fullBytes() >= fullAtPause + 32000; }, 20000));
        clock.advance(2s);
        QCOMPARE(rec->answerBytes(), atPause);
        // Still the 3 s from before the pause, though the clock has moved on by 2 s.
        QCOMPARE(rec->answerElapsed(), 3000ms);
        rec->resumeAnswer();
        // The resumed audio is added to the same segment, so its count goes on from the paused
        // value.
        QVERIFY(spinUntil([&] { return rec->answerBytes() >= atPause + 16000; }, 20000));
        clock.advance(1s);
        const std::optional<QString> answer = awaitTask(rec->endAnswer());
        QVERIFY(answer);
        QCOMPARE(rec->phase(), AnswerPhase::none);
        // The elapsed time can still be read after the segment has ended: 3 s + 1 s.
        QCOMPARE(rec->answerElapsed(), 4000ms);
        QCOMPARE(wavProblem(*answer), QString());
        // answerBytes() counts audio only; the 44 bytes are the header.
        QCOMPARE(QFileInfo(*answer).size(), 44 + rec->answerBytes());
        QCOMPARE(QFileInfo(*answer).fileName(), QStringLiteral("answer-20260304-100000.wav"));
        QCOMPARE(rec->fullElapsed(), 6000ms);
        const std::optional<QString> full = awaitTask(rec->stop());
        QVERIFY(full);
        // The name carries the time of the start, although the clock stands at 10:00:06 by now.
        QCOMPARE(*full, _dir->filePath("interview-20260304-100000.wav"));
        QCOMPARE(wavProblem(*full), QString());
        QVERIFY(!rec->recording());
        QCOMPARE(rec->projectId(), QString());
        // The speech was heard on the full track.
        QVERIFY(Wav::wavPeakLevel(*full).value_or(0) >= Wav::silentPeak);
    }

    // Two segments begun in the same second keep both files.
    void twoSegmentsInOneSecond()
    {
        SKIP_IF_REASON(_soundSkip);
        // This clock isn't advanced in the test, so both segments get the same time stamp and must
        // be told apart by the suffix.
        ManualClock clock(QDateTime(QDate(2026, 3, 4), QTime(10, 0, 0)));
        InterviewRecorder *rec = InterviewRecorder::instance();
        QVERIFY(awaitTask(rec->start(_dir->path(), mic())));
        QStringList answers;
        for (int i = 0; i < 2; ++i) {
            QVERIFY(awaitTask(rec->beginAnswer(mic())));
            // 4096 bytes are 128 ms of sound, enough for the segment to hold audio.
            QVERIFY(spinUntil([&] { return rec->answerBytes() >= 4096; }, 20000));
            const std::optional<QString> answer = awaitTask(rec->endAnswer());
            QVERIFY(answer);
            answers << QFileInfo(*answer).fileName();
        }
        QCOMPARE(answers, (QStringList{"answer-20260304-100000.wav", "answer-20260304-100000-2.wav"}));
        // Both files are read again at the end, so a second segment that damaged the first would
        // show up.
        for (const QString &name : std::as_const(answers))
            QCOMPARE(wavProblem(_dir->filePath(name)), QString());
    }

    // Stopping with a segment open closes it, keeps its file and answers
    // only the full track; a second start while recording changes nothing.
    void stopWithAnOpenSegment()
    {
        SKIP_IF_REASON(_soundSkip);
        ManualClock clock;
        InterviewRecorder *rec = InterviewRecorder::instance();
        QVERIFY(awaitTask(rec->start(_dir->path(), mic(), "p1")));
        // Refused while recording: the project stays "p1", and the refusal isn't reported as an
        // error.
        QVERIFY(!awaitTask(rec->start(_dir->path(), mic(), "p2")));
        QCOMPARE(rec->projectId(), QStringLiteral("p1"));
        QCOMPARE(rec->error(), QString());
        QVERIFY(awaitTask(rec->beginAnswer(mic())));
        QVERIFY(!awaitTask(rec->beginAnswer(mic())));
        QVERIFY(spinUntil([&] { return rec->answerBytes() >= 4096; }, 20000));
        // Pausing first makes stop() close the segment from its paused state.
        rec->pauseAnswer();
        // Taken before stop(), which answers only the full track's path.
        const QString answerPath = rec->answerPath();
        const std::optional<QString> full = awaitTask(rec->stop());
        QVERIFY(full);
        QCOMPARE(*full, rec->fullPath());
        QCOMPARE(rec->phase(), AnswerPhase::none);
        // The segment's sizes must be filled in although endAnswer() was not called.
        QCOMPARE(wavProblem(answerPath), QString());
    }

    // A recording stopped at once holds no audio: no file is answered or left.
    void instantStopLeavesNoFile()
    {
        SKIP_IF_REASON(_soundSkip);
        ManualClock clock;
        InterviewRecorder *rec = InterviewRecorder::instance();
        QVERIFY(awaitTask(rec->start(_dir->path(), mic())));
        QCOMPARE(awaitTask(rec->stop()), std::optional<QString>());
        // A file with just a header would be listed here too, so nothing at all may remain.
        QCOMPARE(QDir(_dir->path()).entryList(QDir::Files), QStringList());
    }

    // Silence from the start makes the microphone count as silent at 20 s;
    // speech played into the input clears it.
    void silentMicrophone()
    {
        SKIP_IF_REASON(_soundSkip);
        ManualClock clock;
        InterviewRecorder *rec = InterviewRecorder::instance();
        QVERIFY(awaitTask(rec->start(_dir->path(), mic())));
        // 38 steps of 500 ms make 19 s, just short of the limit. Two more steps reach 20 s and the
        // microphone counts as silent.
        for (int i = 0; i < 38; ++i)
            clock.advance(500ms);
        QCOMPARE(rec->silentFor(), 19000ms);
        QVERIFY(!rec->micSilent());
        clock.advance(500ms);
        clock.advance(500ms);
        QVERIFY(rec->micSilent());
        play();
        QVERIFY(spinUntil(
            [&] {
                // Speech arrives in real time but the silence is measured on the manual clock, so
                // the clock has to keep moving while the test waits.
                clock.advance(500ms);
                return !rec->micSilent();
            },
            20000));
        QCOMPARE(rec->silentFor(), 0ms);
    }

    void inputThatIsNotThere()
    {
        SKIP_IF_REASON(_soundSkip);
        InterviewRecorder *rec = InterviewRecorder::instance();
        QSignalSpy changed(rec, &InterviewRecorder::changed);
        QVERIFY(!awaitTask(rec->start(_dir->path(), "no-such-input")));
        QCOMPARE(rec->error(), QStringLiteral("Нет доступа к микрофону"));
        QVERIFY(!rec->recording());
        // The failed start is announced exactly once, which lets a listener show the error.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(QDir(_dir->path()).entryList(QDir::Files), QStringList());
        // Looking up an unknown id gives nothing, and no other input in its place.
        QVERIFY(!InterviewRecorder::deviceById("no-such-input"));
    }

    // While the interview records, the quit question names it and the
    // elapsed time moves once a second on the clock.
    void theQuitQuestionNamesTheInterview()
    {
        SKIP_IF_REASON(_soundSkip);
        ManualClock clock;
        // Both are installed before the port is fetched and the recording starts.
        VoiceArea::install();
        ActivityLinks::install();
        Voice *voice = Ports::get<Voice>();
        QSignalSpy portChanged(voice, &Voice::changed);
        InterviewRecorder *rec = InterviewRecorder::instance();
        QVERIFY(!voice->recordingInterview());
        QVERIFY(awaitTask(rec->start(_dir->path(), mic(), "p1")));
        QVERIFY(voice->recordingInterview());
        QCOMPARE(portChanged.count(), 1);
        const QString line = QStringLiteral("Запись интервью — она оборвётся на этом месте");
        QVERIFY(ExitGuard::instance()->activeWork().contains(line));
        // Created after the start, so that it counts only the changes made by the clock.
        QSignalSpy ticks(rec, &InterviewRecorder::changed);
        clock.advance(1s);
        clock.advance(1s);
        QCOMPARE(ticks.count(), 2);
        QCOMPARE(InterviewRecorder::formatElapsed(rec->fullElapsed()), QStringLiteral("0:02"));
        // Still the one signal from the start: the recorder reports each second, the port only
        // that a recording began or ended.
        QCOMPARE(portChanged.count(), 1);
        awaitTask(rec->stop());
        QVERIFY(!voice->recordingInterview());
        QCOMPARE(portChanged.count(), 2);
        // The quit question must drop the line once the recording is over, or it would warn about
        // work already finished.
        QVERIFY(!ExitGuard::instance()->activeWork().contains(line));
    }

private:
    void play() { _mic->play(_speech); }
    QString mic() const { return _mic->device(); }

    QString _soundSkip;
    // Lives as long as the test object, unlike _dir, because the speech file is used by several
    // tests.
    QTemporaryDir _files;
    QString _speech;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<PrivateMic> _mic;
};

QTEST_MAIN(TstInterviewRecorder)
#include "tst_interview_recorder.moc"
