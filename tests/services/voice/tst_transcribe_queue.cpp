// The transcription queue against the loopback service. No Whisper program
// is found in the test's environment, so every job takes the server path:
// the service gets the audio with server=1 and transcribes it itself.
#include "core/local_store.h"
#include "core/test_resets.h"
#include "services/voice/transcribe_queue.h"
#include "services/voice/voice_area.h"
#include "support/await.h"
#include "support/scripted_ports.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// Follows jobs from enqueue to done, failed, retried and pruned, with a loopback service taking
// the uploads. A test first prepares the service's answers, because an upload may start as soon as
// events run, then enqueues jobs over small files and spins until the wanted status shows. The
// recorded requests then tell what was sent and in which order. The queue is a shared instance, so
// init and cleanup reset the state around each test, and cleanup first waits until no job is
// running.
Q_DECLARE_METATYPE(JobKind)

namespace {

const QString uploadPath = QStringLiteral("/api/projects/p1/interview/recordings/server");

// A missing part gives the marker and an empty one gives empty bytes, so the check for an empty
// transcript also proves that the field was sent.
QByteArray field(const RecordedRequest &request, const QByteArray &name)
{
    for (const RecordedRequest::Part &part : request.multipart())
        if (part.name == name)
            return part.content;
    return "<absent>";
}

} // namespace

class TstTranscribeQueue : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // The service is started before the settings are made, since they store its address. They ask
    // for "local" on purpose: the jobs still go to the service because no program is found.
    void init()
    {
        TestResets::resetAll();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        _settings = std::make_unique<TempSettings>(
            QVariantMap{{"server_url", _service->url().toString()}, {"token", "t"}, {"interview_stt", "local"}});
        _dir = std::make_unique<QTemporaryDir>();
    }

    // The port is removed after each test, though only one installs it, so a test that stops early
    // leaves none behind. The folder stays until the next init replaces it.
    void cleanup()
    {
        QVERIFY(spinUntil([] { return !TranscribeQueue::instance()->busy(); }, 20000));
        Ports::remove<Voice>();
        TestResets::resetAll();
        _settings.reset();
        _service.reset();
    }

    void uploadsForTheService_data()
    {
        QTest::addColumn<JobKind>("kind");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QJsonValue>("id");
        QTest::addColumn<QString>("recordingId");
        QTest::newRow("answer") << JobKind::answer << "q1" << QJsonValue("r7") << "r7";
        // The service may give the id as a number; the job keeps it as text, so 12 becomes "12".
        QTest::newRow("answer without question") << JobKind::answer << "" << QJsonValue(12) << "12";
        // A null value means that the reply has no "id" at all. The job is still done, with an
        // empty recording id.
        QTest::newRow("full track") << JobKind::full << "" << QJsonValue() << "";
    }

    void uploadsForTheService()
    {
        QFETCH(JobKind, kind);
        QFETCH(QString, question);
        QFETCH(QJsonValue, id);
        QFETCH(QString, recordingId);
        QJsonObject reply{{"ok", true}};
        if (!id.isNull())
            reply.insert("id", id);
        // The answer is delayed so that the uploadingAudio state lasts long enough for the polling
        // below to catch it.
        _service->answer("POST", uploadPath, StandInAnswer::json(200, reply, 200));
        TranscribeQueue *queue = TranscribeQueue::instance();
        queue->enqueue(job(kind, question, "a.wav"));
        QVERIFY(queue->busy());
        QVERIFY(queue->pendingFor("p1"));
        QVERIFY(!queue->pendingFor("p2"));
        QVERIFY(spinUntil([&] { return queue->jobs().first()->status == JobStatus::uploadingAudio; }));
        // A job without a question has no key to stand under, so the map lacks "q1" in the last
        // two rows even while the upload runs.
        QCOMPARE(queue->answering("p1").contains("q1"), !question.isEmpty());
        QVERIFY(spinUntil([&] { return queue->jobs().first()->status == JobStatus::done; }, 20000));
        const JobRef done = queue->jobs().first();
        QVERIFY(done->server);
        QCOMPARE(done->progress, 1.0);
        QCOMPARE(done->recordingId, recordingId);
        // A server job leaves the answering map once uploaded: the service answers.
        QVERIFY(queue->answering("p1").isEmpty());
        // done is the job's state and busy() the queue's, and the second may lag behind the first;
        // pendingFor is checked only once the queue is idle.
        QVERIFY(spinUntil([&] { return !queue->busy(); }));
        QVERIFY(!queue->pendingFor("p1"));

        const QList<RecordedRequest> uploads = _service->requestsTo("POST", uploadPath);
        QCOMPARE(uploads.size(), 1);
        QCOMPARE(field(uploads.first(), "kind"), kind == JobKind::answer ? QByteArray("answer") : "full");
        QCOMPARE(field(uploads.first(), "question_id"), question.toUtf8());
        QCOMPARE(field(uploads.first(), "transcript"), QByteArray());
        QCOMPARE(field(uploads.first(), "duration_s"), QByteArray("4"));
        QCOMPARE(field(uploads.first(), "apply"), QByteArray("1"));
        // The settings made in init hold no language, so the default is sent.
        QCOMPARE(field(uploads.first(), "language"), QByteArray("ru"));
        QCOMPARE(_service->requestsTo("POST", "/api/projects/p1/interview/questions*").size(), 0);
        // The uploaded recording must also be entered in the project's local index, under its bare
        // file name and not its full path.
        const QJsonObject index = awaitTask(LocalStore::index("p1"));
        QVERIFY(index.value("media").toObject().contains("a.wav"));
    }

    // A failed upload keeps the job with the service's text; a retry
    // uploads again and sends no answer of its own.
    void failedUploadIsRetried()
    {
        // Answers are used in this order: the first attempt gets the 500, the retry the 200.
        _service->answerSequence("POST", uploadPath,
                                 {StandInAnswer::json(500, QJsonObject{{"detail", "Хранилище недоступно"}}),
                                  StandInAnswer::json(200, QJsonObject{{"id", "r1"}})});
        TranscribeQueue *queue = TranscribeQueue::instance();
        queue->enqueue(job(JobKind::answer, "q1", "a.wav"));
        QVERIFY(spinUntil([&] { return queue->jobs().first()->status == JobStatus::failed; }, 20000));
        const JobRef failed = queue->jobs().first();
        QVERIFY2(failed->error.contains("Хранилище недоступно"), qPrintable(failed->error));
        // A failed job leaves the answering map, so the question does not look as if its answer
        // were still on the way.
        QVERIFY(queue->answering("p1").isEmpty());
        QVERIFY(spinUntil([&] { return !queue->busy(); }));
        queue->retry(failed);
        // Checked before events run again, so retry() itself has to clear the old error.
        QCOMPARE(failed->error, QString());
        QVERIFY(spinUntil([&] { return failed->status == JobStatus::done; }, 20000));
        QCOMPARE(failed->recordingId, QStringLiteral("r1"));
        QCOMPARE(_service->requestsTo("POST", uploadPath).size(), 2);
        QCOMPARE(_service->requestsTo("POST", "/api/projects/p1/interview/questions*").size(), 0);
        // A job that has not failed is not retried.
        queue->retry(failed);
        QCOMPARE(failed->status, JobStatus::done);
    }

    // Uploads run one at a time in enqueue order.
    void uploadsInOrder()
    {
        _service->answer("POST", uploadPath, StandInAnswer::json(200, QJsonObject{{"id", "r"}}, 100));
        TranscribeQueue *queue = TranscribeQueue::instance();
        queue->enqueue(job(JobKind::answer, "q1", "a.wav"));
        queue->enqueue(job(JobKind::answer, "q2", "b.wav"));
        QVERIFY(spinUntil([&] { return queue->jobs().at(0)->status == JobStatus::uploadingAudio; }));
        // With the first upload held open by the delay, the second job has already been given its
        // path and waits only for the upload before it.
        QCOMPARE(queue->jobs().at(1)->status, JobStatus::uploadQueued);
        QVERIFY(spinUntil([&] { return queue->jobs().at(1)->status == JobStatus::done; }, 20000));
        const QList<RecordedRequest> uploads = _service->requestsTo("POST", uploadPath);
        QCOMPARE(uploads.size(), 2);
        QCOMPARE(field(uploads.at(0), "question_id"), QByteArray("q1"));
        QCOMPARE(field(uploads.at(1), "question_id"), QByteArray("q2"));
    }

    // At most 100 finished jobs stay; a failed job is never pruned.
    void pruningKeepsAHundred()
    {
        // Two answers serve 102 uploads: the first job gets the 500, and the last answer is
        // repeated for the rest.
        _service->answerSequence("POST", uploadPath,
                                 {StandInAnswer::json(500, QJsonObject{}), StandInAnswer::json(200, QJsonObject{})});
        TranscribeQueue *queue = TranscribeQueue::instance();
        for (int i = 0; i < 102; ++i)
            queue->enqueue(job(JobKind::full, "", QStringLiteral("f%1.wav").arg(i)));
        QVERIFY(spinUntil([&] { return !queue->busy(); }, 120000));
        // f0 failed and f1 to f101 finished, which is 101 finished jobs. The limit of 100 drops
        // the oldest, f1, leaving 1 + 100 = 101 with f2 right after the failed one.
        QCOMPARE(queue->jobs().size(), 101);
        QCOMPARE(queue->jobs().first()->status, JobStatus::failed);
        QCOMPARE(queue->jobs().at(1)->file, _dir->filePath("f2.wav"));
        QCOMPARE(queue->jobs().last()->file, _dir->filePath("f101.wav"));
    }

    // The voice port reports the queue: pending, busy, and its changes.
    void thePortShowsTheQueue()
    {
        // The port has to be installed before it can be fetched and spied on, and the spy must be
        // there before enqueue to count the first change.
        VoiceArea::install();
        Voice *voice = Ports::get<Voice>();
        QSignalSpy changed(voice, &Voice::changed);
        _service->answer("POST", uploadPath, StandInAnswer::json(200, QJsonObject{{"id", "r"}}, 200));
        TranscribeQueue::instance()->enqueue(job(JobKind::full, "", "a.wav"));
        QVERIFY(voice->transcribing());
        QVERIFY(voice->transcriptionPending("p1"));
        QVERIFY(!voice->transcriptionPending("p2"));
        QVERIFY(spinUntil([&] { return !voice->transcribing(); }, 20000));
        QVERIFY(!voice->transcriptionPending("p1"));
        // A minimum only: further signals between the states are allowed.
        QVERIFY(changed.count() >= 3);
    }

private:
    // Writes 2048 equal bytes, not a real recording; that is enough here, as the audio is uploaded
    // and not transcribed on this computer. A short write ends the run, since a helper that
    // returns a job cannot use QVERIFY.
    TranscribeJob job(JobKind kind, const QString &question, const QString &name)
    {
        const QString path = _dir->filePath(name);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(QByteArray(2048, '\1')) != 2048)
            qFatal("cannot write the recording");
        TranscribeJob job;
        job.projectId = "p1";
        job.kind = kind;
        job.file = path;
        job.questionId = question;
        job.questionText = question.isEmpty() ? QString() : QStringLiteral("Что вы хотите?");
        job.durationS = 4;
        return job;
    }

    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<QTemporaryDir> _dir;
};

QTEST_MAIN(TstTranscribeQueue)
#include "tst_transcribe_queue.moc"
