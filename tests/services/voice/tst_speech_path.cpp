// The choice between this computer and the service for speech to text, and
// the transcription queue on the local path, with the scripted whisper-cli
// and the loopback service.
#include "core/ports.h"
#include "core/project_paths.h"
#include "core/test_resets.h"
#include "services/ports/voice.h"
#include "services/voice/speech_transcription.h"
#include "services/voice/transcribe_queue.h"
#include "services/voice/voice_area.h"
#include "services/voice/whisper_engine.h"
#include "support/await.h"
#include "support/search_path.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

// Exercises the choice of path, both ways of transcribing and the queue from end to end, with a
// scripted program and a loopback service in place of the real ones. The program takes its
// behaviour from files in a scenario folder and logs its calls in "runs"; the service gives
// prepared answers and records the requests. init builds a new folder, program and service for
// each test, and the test then calls settings(), which stores the service's address, before it
// touches speech or the queue. Outcomes are read from the job, the recorded requests and "runs".
// cleanup waits for the queue to go idle before it takes these down.
Q_DECLARE_METATYPE(SpeechTranscription)

namespace {

// The directory comes from a macro and is joined to the name at compile time. Tests run a copy in
// the temporary folder, so one of them can delete its program without touching this file.
const QString fakeCli = QStringLiteral(NOLVA_TEST_BIN_DIR "/fake-whisper-cli");
// Which of these two addresses gets the upload shows who transcribed: the first receives a
// finished transcript with apply 0, the second an empty transcript with apply 1.
const QString localUpload = QStringLiteral("/api/projects/p1/interview/recordings");
const QString serverUpload = QStringLiteral("/api/projects/p1/interview/recordings/server");

// Creates missing parent folders, so a caller can name a file in a folder that is not there yet.
// Old content is replaced, and a short write counts as failure.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, so a missing "runs" file shows up as a failed check
// on its content.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One second of a 440 Hz tone, 16 kHz mono 16-bit PCM.
QByteArray tone()
{
    // writeRawData puts down just the four letters of a chunk name; operator<< on a C string would
    // add a length and a terminating zero and break the header.
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    // QDataStream writes big-endian unless told otherwise, while the numbers in a RIFF file are
    // little-endian. This must come before the first number.
    s.setByteOrder(QDataStream::LittleEndian);
    s.writeRawData("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 36 more header bytes plus 16000 samples of 2
    // bytes, so 32036 in a file of 32044 bytes.
    s << quint32(36 + 32000);
    s.writeRawData("WAVEfmt ", 8);
    // In order: format block of 16 bytes, PCM, one channel, 16000 samples a second, 32000 bytes a
    // second (16000 × 2), 2 bytes per sample frame, 16 bits per sample. Changing the rate or width
    // means changing the dependent numbers and both sizes too.
    s << quint32(16) << quint16(1) << quint16(1) << quint32(16000) << quint32(32000) << quint16(2) << quint16(16);
    s.writeRawData("data", 4);
    s << quint32(32000);
    // The peak of 8000 stays well inside the 16-bit range of 32767. Sample 0 is 0; sample 9 is at
    // 0.2475 of a period, almost the crest, and rounds to 7999.
    for (int i = 0; i < 16000; ++i)
        s << qint16(std::lround(8000 * std::sin(2 * M_PI * 440 * i / 16000.0)));
    return out;
}

// Gives the first part of that name. The marker keeps a part that was not sent apart from one sent
// empty, which the checks on an empty language and an empty transcript depend on.
QByteArray field(const RecordedRequest &request, const QByteArray &name)
{
    for (const RecordedRequest::Part &part : request.multipart())
        if (part.name == name)
            return part.content;
    return "<absent>";
}

} // namespace

class TstSpeechPath : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Test mode moves the standard writable locations to separate folders, so the user's own data
    // is left alone. It runs once, ahead of the first init.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // The temporary folder has to exist before the rest, because scenario(), program() and
    // modelFile() are paths inside it. Settings are left to the tests, since each needs different
    // ones.
    void init()
    {
        TestResets::resetAll();
        _dir = std::make_unique<QTemporaryDir>();
        ProjectPaths::setSupportForTests(_dir->filePath("support"));
        QDir().mkpath(scenario());
        // Set in this process's environment, from which a started program inherits it; that is how
        // the scripted program learns where its scenario lies.
        qputenv("NOLVA_FAKE_WHISPER", scenario().toUtf8());
        _path = std::make_unique<TempSearchPath>();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // copy() refuses to overwrite, which the new folder rules out, and it carries the
        // permissions over, so the copy can be executed.
        QVERIFY(QFile::copy(fakeCli, program()));
        QVERIFY(writeBytes(modelFile(), "lmgg"));
        // The newline at the end is deliberate: the tests expect the transcript without it, so
        // they also cover the trimming of the program's output.
        QVERIFY(writeBytes(scenario() + "/stdout", "Привет, мир\n"));
    }

    // The wait comes first because a running job still needs the service and the folder. The
    // folder goes last, as the program and the scenario files lie in it.
    void cleanup()
    {
        QVERIFY(spinUntil([] { return !TranscribeQueue::instance()->busy(); }, 30000));
        qunsetenv("NOLVA_FAKE_WHISPER");
        TestResets::resetAll();
        _settings.reset();
        _service.reset();
        _path.reset();
        _dir.reset();
    }

    // "server" in the settings goes to the service without looking for the
    // program; otherwise this computer once program and model are found.
    void selects_data()
    {
        QTest::addColumn<QString>("stt");
        QTest::addColumn<bool>("program");
        QTest::addColumn<bool>("model");
        // The enum can be a column type, and be fetched again in selects(), thanks to the metatype
        // declaration at the top.
        QTest::addColumn<SpeechTranscription>("path");
        // Program and model are both there in this row, so nothing but the setting can explain the
        // choice of the service.
        QTest::newRow("server forced") << "server" << true << true << SpeechTranscription::server;
        QTest::newRow("local with both") << "local" << true << true << SpeechTranscription::local;
        QTest::newRow("unset prefers local") << "" << true << true << SpeechTranscription::local;
        QTest::newRow("local without a model") << "local" << true << false << SpeechTranscription::server;
        QTest::newRow("local without a program") << "local" << false << true << SpeechTranscription::server;
    }
    void selects()
    {
        QFETCH(QString, stt);
        QFETCH(bool, program);
        QFETCH(bool, model);
        QFETCH(SpeechTranscription, path);
        // A part that is "not there" is an empty path in the settings; the files themselves exist
        // in all rows. The local variable hides the method of the same name, hence
        // this->program().
        QVariantMap values{{"whisper_path", program ? this->program() : QString()},
                           {"whisper_model", model ? modelFile() : QString()}};
        // The "unset" row leaves the key out altogether instead of storing an empty string.
        if (!stt.isEmpty())
            values.insert("interview_stt", stt);
        settings(values);
        // The two rows that fall back to the service differ here from the forced one: the search
        // did run for them, so home() is filled although the result is the same.
        QCOMPARE(awaitTask(Speech::select()), path);
        // Forced to the service, nothing was looked for: the warm-up never ran.
        QCOMPARE(Whisper::instance()->home().isEmpty(), stt == "server");
        // Availability ignores the setting: in the forced row select() gives the service while
        // localAvailable() is still true.
        QCOMPARE(Speech::localAvailable(), program && model);
    }

    // Both paths get the stored language: "ru" when none was ever stored,
    // and an empty one («Определять автоматически») lets whisper detect it
    // and sends the service an empty field. Only the local path reports progress.
    void transcribesOnBothPaths_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid: never stored
        QTest::addColumn<QString>("local");   // whisper-cli's "-l"
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("never stored") << QVariant() << "ru" << QByteArray("ru");
        QTest::newRow("automatic") << QVariant(QString()) << "auto" << QByteArray("");
        QTest::newRow("english") << QVariant(QStringLiteral("en")) << "en" << QByteArray("en");
    }
    void transcribesOnBothPaths()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, local);
        QFETCH(QByteArray, sent);
        QVariantMap values{{"whisper_path", program()}, {"whisper_model", modelFile()}};
        // QVariant(QString()) is valid, so the "automatic" row does store an empty language. Only
        // the row with an invalid QVariant leaves the key out, and the default "ru" applies.
        if (stored.isValid())
            values.insert("language", stored);
        settings(values);
        // The spaces around the text check that the service's answer is trimmed as well.
        _service->answer("POST", "/api/dictation/transcribe", 200, QJsonObject{{"text", "  С сервера  "}});
        const QString file = recording("a.wav");
        QList<double> progress;
        QCOMPARE(awaitTask(Speech::transcribe(SpeechTranscription::local, file, [&](double f) { progress << f; })),
                 QStringLiteral("Привет, мир"));
        QCOMPARE(progress.last(), 1.0);
        const QByteArray runs = readAll(scenario() + "/runs");
        // "runs" holds one argument per line. With the newlines on both sides the match takes "-l"
        // and its value as whole arguments, so "en" cannot match the start of a longer value.
        QVERIFY2(runs.contains("\n-l\n" + local.toUtf8() + "\n"), runs.constData());
        // Emptied so that the list, still empty after the second call, proves that the service
        // path never reported progress.
        progress.clear();
        QCOMPARE(awaitTask(Speech::transcribe(SpeechTranscription::server, file, [&](double f) { progress << f; })),
                 QStringLiteral("С сервера"));
        QCOMPARE(progress, QList<double>());
        const QList<RecordedRequest> requests = _service->requestsTo("POST", "/api/dictation/transcribe");
        // Both calls have finished by now, so a single request also shows that the local one sent
        // no audio to the service.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(field(requests.first(), "language"), sent);
    }

    // Two answers on the local path: transcribed one after the other, the
    // first one's upload running while the second is transcribed; each
    // answer sent once, then uploaded with its transcript and apply 0.
    void twoLocalAnswersInOrder()
    {
        settings({{"whisper_path", program()}, {"whisper_model", modelFile()}, {"interview_stt", "local"}});
        _service->answer("POST", "/api/projects/p1/interview/questions/*", 200, QJsonObject{{"ok", true}});
        // The first upload's answer is held back to keep that job in uploadingAudio while the
        // second is transcribed. Without the delay the overlap could be too short to see.
        _service->answerSequence("POST", localUpload,
                                 {StandInAnswer::json(200, QJsonObject{{"id", "r1"}}, 1500),
                                  StandInAnswer::json(200, QJsonObject{{"id", "r2"}})});
        TranscribeQueue *queue = TranscribeQueue::instance();
        queue->enqueue(job("q1", recording("a.wav")));
        QVERIFY(queue->busy());
        queue->enqueue(job("q2", recording("b.wav")));
        // The references are taken once and then watched: they show the later changes of the same
        // jobs.
        const JobRef first = queue->jobs().at(0);
        const JobRef second = queue->jobs().at(1);
        bool overlapped = false;
        // The queue outlives this function, and the lambda captures locals by reference. Declared
        // after them, the context is destroyed before them and cuts the connection in time.
        QObject context;
        connect(queue, &TranscribeQueue::changed, &context, [&] {
            // Looked at on each change signal, since the overlap may be over by the time the
            // second job is done. Once seen, the flag stays set.
            if (first->status == JobStatus::uploadingAudio && second->status != JobStatus::queued
                && second->status != JobStatus::selecting)
                overlapped = true;
        });
        QVERIFY(spinUntil([&] { return second->status == JobStatus::done; }, 30000));
        QCOMPARE(first->status, JobStatus::done);
        QVERIFY(overlapped);
        QVERIFY(!first->server && !second->server);
        QCOMPARE(first->transcript, QStringLiteral("Привет, мир"));
        QCOMPARE(queue->answersSent(), 2);
        const QList<RecordedRequest> answers = _service->requestsTo("POST", "/api/projects/p1/interview/questions/*");
        QCOMPARE(answers.size(), 2);
        QVERIFY(answers.at(0).path.contains("/q1/"));
        QVERIFY(answers.at(1).path.contains("/q2/"));
        const QList<RecordedRequest> uploads = _service->requestsTo("POST", localUpload);
        QCOMPARE(uploads.size(), 2);
        QCOMPARE(field(uploads.at(0), "question_id"), QByteArray("q1"));
        QCOMPARE(field(uploads.at(0), "transcript"), QByteArray("Привет, мир"));
        QCOMPARE(field(uploads.at(0), "apply"), QByteArray("0"));
        QCOMPARE(field(uploads.at(1), "question_id"), QByteArray("q2"));
        QCOMPARE(first->recordingId, QStringLiteral("r1"));
        // A local answer stays in the answering map once done.
        QCOMPARE(queue->answering("p1").keys(), (QStringList{"q1", "q2"}));
    }

    // An answer sent from this computer whose upload failed is uploaded
    // again on retry with apply 0: no new transcription, no second answer.
    // While the program search still waits for the login shell, the job is
    // selecting and the queue busy.
    void failedLocalUploadIsRetriedWithoutAnswering()
    {
        settings({{"whisper_path", program()}, {"whisper_model", modelFile()}, {"interview_stt", "local"}});
        _service->answer("POST", "/api/projects/p1/interview/questions/*", 200, QJsonObject{{"ok", true}});
        _service->answerSequence("POST", localUpload,
                                 {StandInAnswer::json(500, QJsonObject{{"detail", "Хранилище недоступно"}}),
                                  StandInAnswer::json(200, QJsonObject{{"id", "r1"}})});
        // Makes the program search wait for the shell again. It has to come before enqueue, or the
        // job could leave the selecting state too soon for the check below.
        ShellEnv::resetForTests();
        TranscribeQueue *queue = TranscribeQueue::instance();
        queue->enqueue(job("q1", recording("a.wav")));
        const JobRef failed = queue->jobs().first();
        // No events have been processed since enqueue, so this is the state that enqueue itself
        // leaves. busy() has to count a selecting job even though neither the transcription nor
        // the upload is running.
        QCOMPARE(failed->status, JobStatus::selecting);
        QVERIFY(!queue->fastRunning() && !queue->uploadRunning());
        QVERIFY(queue->busy());
        QVERIFY(spinUntil([&] { return failed->status == JobStatus::failed; }, 20000));
        QVERIFY2(failed->error.contains("Хранилище недоступно"), qPrintable(failed->error));
        QVERIFY(failed->answerSent);
        // The failed status and an idle queue are awaited separately, so that the retry starts
        // with nothing else going on.
        QVERIFY(spinUntil([&] { return !queue->busy(); }));
        queue->retry(failed);
        // Both states are right: the upload may start within retry() or wait for its turn. A
        // return to selecting or transcribing would be wrong.
        QVERIFY(failed->status == JobStatus::uploadQueued || failed->status == JobStatus::uploadingAudio);
        QVERIFY(spinUntil([&] { return failed->status == JobStatus::done; }, 20000));
        const QList<RecordedRequest> uploads = _service->requestsTo("POST", localUpload);
        QCOMPARE(uploads.size(), 2);
        QCOMPARE(field(uploads.at(1), "apply"), QByteArray("0"));
        QCOMPARE(field(uploads.at(1), "transcript"), QByteArray("Привет, мир"));
        QCOMPARE(_service->requestsTo("POST", "/api/projects/p1/interview/questions/*").size(), 1);
        // Runs are set apart by a blank line in the log, so one "\n\n" means the program ran once,
        // for the first attempt.
        QCOMPARE(readAll(scenario() + "/runs").count("\n\n"), 1);
        QCOMPARE(queue->answersSent(), 1);
    }

    // A transcription that failed is routed afresh on retry: with the
    // program gone meanwhile, the service takes it.
    void failedTranscriptionGoesToTheServerOnceLocalIsGone()
    {
        settings({{"whisper_path", program()}, {"whisper_model", modelFile()}, {"interview_stt", "local"}});
        // The scripted program now exits with code 1 and prints the text below to its error
        // output. The job's error must begin with that code and end with that text, without its
        // newline.
        QVERIFY(writeBytes(scenario() + "/exit", "1"));
        QVERIFY(writeBytes(scenario() + "/stderr", "whisper_full: failed to decode\n"));
        _service->answer("POST", serverUpload, 200, QJsonObject{{"id", "s1"}});
        TranscribeQueue *queue = TranscribeQueue::instance();
        queue->enqueue(job("q1", recording("a.wav")));
        const JobRef failed = queue->jobs().first();
        QVERIFY(spinUntil([&] { return failed->status == JobStatus::failed; }, 20000));
        QVERIFY2(failed->error.startsWith("Расшифровка не получилась (код 1)"), qPrintable(failed->error));
        QVERIFY(failed->error.endsWith("whisper_full: failed to decode"));
        // A failed local run does not switch to the service by itself; the job changes path only
        // when it is retried.
        QVERIFY(!failed->server);
        QVERIFY(spinUntil([&] { return !queue->busy(); }));
        // The settings still name the deleted program, so the retry has to notice that the file is
        // gone and not rely on the stored path or the earlier search.
        QVERIFY(QFile::remove(program()));
        queue->retry(failed);
        QVERIFY(spinUntil([&] { return failed->status == JobStatus::done; }, 20000));
        QVERIFY(failed->server);
        QCOMPARE(failed->recordingId, QStringLiteral("s1"));
        const QList<RecordedRequest> uploads = _service->requestsTo("POST", serverUpload);
        QCOMPARE(uploads.size(), 1);
        // The empty transcript with apply 1 leaves both transcribing and answering to the service,
        // which is why no answer may have been posted from here.
        QCOMPARE(field(uploads.first(), "transcript"), QByteArray());
        QCOMPARE(field(uploads.first(), "apply"), QByteArray("1"));
        QCOMPARE(_service->requestsTo("POST", "/api/projects/p1/interview/questions/*").size(), 0);
        QCOMPARE(_service->requestsTo("POST", localUpload).size(), 0);
    }

    // The voice port gives the settings panel the local setup and starts it.
    void thePortShowsLocalSpeech()
    {
        settings({{"whisper_path", program()}});
        VoiceArea::install();
        Voice *voice = Ports::get<Voice>();
        QCOMPARE(voice->localSpeech().phase, QStringLiteral("idle"));
        QCOMPARE(voice->localSpeech().program, program());
        QCOMPARE(voice->localSpeech().model, QString());
        // The model is put into the support folder only after the first checks, which expect none.
        // The installation then finds it there.
        QVERIFY(QDir().mkpath(_dir->filePath("support/whisper")));
        QVERIFY(writeBytes(_dir->filePath("support/whisper/ggml-base.bin"), "lmgg"));
        QSignalSpy changed(voice, &Voice::changed);
        QVERIFY(awaitTask(voice->installLocalSpeech(), 30000));
        // A lower bound, as the number of progress steps in between is not part of the contract.
        QVERIFY(changed.count() >= 2);
        const Voice::LocalSpeech state = voice->localSpeech();
        QCOMPARE(state.phase, QStringLiteral("ready"));
        QCOMPARE(state.progress, 1.0);
        QCOMPARE(state.error, QString());
        QCOMPARE(state.model, _dir->filePath("support/whisper/ggml-base.bin"));
        // The installation also stores the model it found, so the setting and the port's state
        // must agree.
        QCOMPARE(_settings->settings()->whisperModel(), state.model);
        Ports::remove<Voice>();
    }

private:
    // These paths are worked out from _dir at each call, so they are valid only between init and
    // cleanup.
    QString scenario() const { return _dir->filePath("scenario"); }
    QString program() const { return _dir->filePath("whisper-cli"); }
    QString modelFile() const { return _dir->filePath("ggml-test.bin"); }

    // The address and token are inserted last and win over the same keys in the given values. The
    // service must already be started, as its address is read here.
    void settings(const QVariantMap &values)
    {
        QVariantMap all = values;
        all.insert("server_url", _service->url().toString());
        all.insert("token", "t");
        _settings = std::make_unique<TempSettings>(all);
    }

    // QVERIFY returns without a value and so cannot be used in a function that returns a path; a
    // failed write ends the whole run instead.
    QString recording(const QString &name)
    {
        const QString path = _dir->filePath(name);
        if (!writeBytes(path, tone()))
            qFatal("cannot write the recording");
        return path;
    }

    // The duration of 1 matches the one-second tone that recording() writes. Inside the body the
    // local variable hides the function's name.
    static TranscribeJob job(const QString &question, const QString &file)
    {
        TranscribeJob job;
        job.projectId = "p1";
        job.kind = JobKind::answer;
        job.file = file;
        job.questionId = question;
        job.questionText = QStringLiteral("Что вы хотите?");
        job.durationS = 1;
        return job;
    }

    // Held by pointers so that init can make new ones for each test and cleanup can choose the
    // order in which they go.
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<TempSearchPath> _path;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
};

QTEST_MAIN(TstSpeechPath)
#include "tst_speech_path.moc"
