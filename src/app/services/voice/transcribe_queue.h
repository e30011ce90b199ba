#pragma once
// Carries interview recordings through local transcription, sending the
// transcript as the question's answer, and the upload of the audio. The
// local work and the uploads run on two single-flight workers side by side;
// failed jobs wait for a retry at the phase where they failed; at most 100
// finished jobs are kept. Jobs live for the program's run. One instance;
// GUI thread only.
#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>

enum class JobKind { answer, full };
enum class JobStatus { selecting, queued, transcribing, sending, uploadQueued, uploadingAudio, done, failed };

struct TranscribeJob
{
    QString projectId;
    JobKind kind = JobKind::answer;
    QString file;
    QString questionId;
    QString questionText;
    int durationS = 0;
    JobStatus status = JobStatus::queued;
    double progress = 0;
    QString transcript;
    QString error;
    bool answerSent = false;
    bool server = false;
    QString recordingId;

    // The fast worker has nothing left to do for the job.
    bool fastDone() const;
};

using JobRef = std::shared_ptr<TranscribeJob>;

class TranscribeQueue : public QObject
{
    Q_OBJECT
public:
    static constexpr int keptDone = 100;
    static TranscribeQueue *instance();

    void enqueue(TranscribeJob job);
    void retry(const JobRef &job);
    QMap<QString, JobRef> answering(const QString &projectId) const;
    bool pendingFor(const QString &projectId) const;
    bool busy() const;
    void pruneDone();

    const QList<JobRef> &jobs() const { return _jobs; }
    int answersSent() const { return _answersSent; }
    bool fastRunning() const { return _fastRunning; }
    bool uploadRunning() const { return _uploadRunning; }

Q_SIGNALS:
    void changed();

private:
    TranscribeQueue() = default;
    void set(const JobRef &job, JobStatus status, double progress = 0);
    QCoro::Task<void> route(JobRef job);
    void startFast();
    void startUpload();
    QCoro::Task<void> fastLoop();
    QCoro::Task<void> uploadLoop();
    QCoro::Task<void> fastPhase(JobRef job);
    QCoro::Task<void> uploadPhase(JobRef job);
    JobRef firstWith(JobStatus status) const;
    void fail(const JobRef &job);

    QList<JobRef> _jobs;
    bool _fastRunning = false;
    bool _uploadRunning = false;
    int _answersSent = 0;
};
