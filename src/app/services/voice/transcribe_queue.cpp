/*
 * Moves each recording through routing, local transcription, answering and upload, with the job's
 * status as the only sign of where it belongs. route() sends a job either to the fast worker or
 * straight to the upload worker, and fastPhase() hands its finished jobs to the latter. Each
 * worker loop takes the first job in _jobs with its status and ends when there is none, so a
 * status must be set before the matching start call. Coroutines check their guard after each wait,
 * since the queue may be deleted meanwhile.
 */
#include "services/voice/transcribe_queue.h"

#include "core/async.h"
#include "core/local_store.h"
#include "core/test_resets.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api.h"
#include "services/voice/speech_transcription.h"

#include <QPointer>

#include <algorithm>

namespace {
TranscribeQueue *g_queue = nullptr;

QString kindName(JobKind kind)
{
    return kind == JobKind::answer ? QStringLiteral("answer") : QStringLiteral("full");
}
} // namespace

// A transcript is enough for a full recording or an answer without a question id. With a question
// id the answer must have been sent too: transcript "yes" with answerSent false is not done.
bool TranscribeJob::fastDone() const
{
    if (transcript.isEmpty())
        return false;
    if (kind == JobKind::answer && !questionId.isEmpty())
        return answerSent;
    return true;
}

TranscribeQueue *TranscribeQueue::instance()
{
    if (!g_queue) {
        g_queue = new TranscribeQueue;
        // The reset clears the pointer as well, so the next instance() call builds a fresh queue.
        TestResets::add(QStringLiteral("transcription queue"), [] {
            delete g_queue;
            g_queue = nullptr;
        });
    }
    return g_queue;
}

void TranscribeQueue::set(const JobRef &job, JobStatus status, double progress)
{
    // Callers that pass no progress set it back to 0, so each phase counts from the start.
    job->status = status;
    job->progress = progress;
    Q_EMIT changed();
}

void TranscribeQueue::fail(const JobRef &job)
{
    // Must run inside a catch handler, because it reads the current exception. Transcript,
    // answerSent and server stay untouched; retry() decides by them.
    job->error = CaughtError::fromException(std::current_exception()).text;
    job->status = JobStatus::failed;
    Q_EMIT changed();
}

void TranscribeQueue::enqueue(TranscribeJob job)
{
    // The job is shared by the list, the coroutines and the callbacks, so it outlives its removal
    // from the list while one of them still holds it.
    auto ref = std::make_shared<TranscribeJob>(std::move(job));
    _jobs.append(ref);
    detach(route(ref), this, QStringLiteral("routing a transcription"));
}

QCoro::Task<void> TranscribeQueue::route(JobRef job)
{
    set(job, JobStatus::selecting);
    // Becomes false once the queue is gone; from then on no member may be touched.
    const CoGuard guard(this);
    try {
        auto awaited3 = Speech::select();
        const SpeechTranscription path = co_await guard(awaited3);
        if (!guard)
            co_return;
        job->server = path == SpeechTranscription::server;
        if (job->server) {
            set(job, JobStatus::uploadQueued);
            startUpload();
        } else {
            set(job, JobStatus::queued);
            startFast();
        }
    } catch (...) {
        if (guard)
            fail(job);
    }
}

void TranscribeQueue::startFast()
{
    // A running loop will find the new job by its status at its next lookup, so a second loop is
    // never started.
    if (_fastRunning)
        return;
    _fastRunning = true;
    detach(fastLoop(), this, QStringLiteral("transcribing recordings"));
}

void TranscribeQueue::startUpload()
{
    if (_uploadRunning)
        return;
    _uploadRunning = true;
    detach(uploadLoop(), this, QStringLiteral("uploading recordings"));
}

// Jobs are appended as they come, so the oldest match wins; an empty reference means there is
// none.
JobRef TranscribeQueue::firstWith(JobStatus status) const
{
    for (const JobRef &job : _jobs)
        if (job->status == status)
            return job;
    return {};
}

QCoro::Task<void> TranscribeQueue::fastLoop()
{
    const CoGuard guard(this);
    while (guard) {
        const JobRef job = firstWith(JobStatus::queued);
        if (!job)
            break;
        // fastPhase() catches its own errors and always moves the job out of queued, so a failed
        // recording neither stops the loop nor gets picked again.
        auto awaited2 = fastPhase(job);
        co_await guard(awaited2);
    }
    if (!guard)
        co_return;
    // Nothing is awaited between the empty lookup and this line, so on the one thread no job can
    // be queued unnoticed in between.
    _fastRunning = false;
    Q_EMIT changed();
}

QCoro::Task<void> TranscribeQueue::uploadLoop()
{
    const CoGuard guard(this);
    while (guard) {
        const JobRef job = firstWith(JobStatus::uploadQueued);
        if (!job)
            break;
        auto awaited = uploadPhase(job);
        // As in the fast loop, the job leaves uploadQueued whether the upload succeeds or fails.
        co_await guard(awaited);
    }
    if (!guard)
        co_return;
    _uploadRunning = false;
    Q_EMIT changed();
}

QCoro::Task<void> TranscribeQueue::fastPhase(JobRef job)
{
    const CoGuard guard(this);
    try {
        // A transcript from an earlier try is kept, so a retry after a failed send goes straight
        // to sending.
        if (job->transcript.isEmpty()) {
            set(job, JobStatus::transcribing);
            // Bound to locals first: GCC 12 may destroy a co_await expression's
            // temporaries twice, and the callback holds a guarded pointer.
            std::function<void(double)> progress = [queue = QPointer<TranscribeQueue>(this), job](double f) {
                if (!queue)
                    return;
                job->progress = f;
                Q_EMIT queue->changed();
            };
            auto transcribing = Speech::transcribe(SpeechTranscription::local, job->file, std::move(progress));
            QString text = co_await guard(transcribing);
            if (!guard)
                co_return;
            job->transcript = text;
        }
        // An empty transcript is not sent as an answer; the job goes on to the upload with
        // answerSent still false.
        if (job->kind == JobKind::answer && !job->questionId.isEmpty() && !job->transcript.isEmpty()
            && !job->answerSent) {
            set(job, JobStatus::sending);
            auto answering = NolvaApi::answerQuestion(job->projectId, job->questionId, job->transcript);
            co_await guard(answering);
            if (!guard)
                co_return;
            // Recorded at once, so that a later upload failure and retry do not send the answer a
            // second time.
            job->answerSent = true;
            ++_answersSent;
        }
        set(job, JobStatus::uploadQueued);
        startUpload();
    } catch (...) {
        if (guard)
            fail(job);
    }
}

QCoro::Task<void> TranscribeQueue::uploadPhase(JobRef job)
{
    const CoGuard guard(this);
    try {
        set(job, JobStatus::uploadingAudio);
        RecordingUploadOptions options;
        options.questionId = job->questionId;
        options.transcript = job->transcript;
        options.durationS = job->durationS;
        options.server = job->server;
        // False only for an answer already sent from here. An answer job on the server path never
        // sent one, so it gets true, as does every full recording.
        options.apply = job->kind == JobKind::answer ? !job->answerSent : true;
        // The callback may outlive the queue, so it holds a guarded pointer to it and its own
        // share of the job.
        options.onProgress = [queue = QPointer<TranscribeQueue>(this), job](double f) {
            if (!queue)
                return;
            job->progress = f;
            Q_EMIT queue->changed();
        };
        auto uploading = NolvaApi::uploadRecording(job->projectId, job->file, kindName(job->kind), std::move(options));
        const QJsonObject reply = co_await guard(uploading);
        if (!guard)
            co_return;
        const QJsonValue id = reply.value(QStringLiteral("id"));
        // The id may arrive as text or as a number: 42 becomes "42", and any other type leaves it
        // empty.
        job->recordingId = id.isString() ? id.toString() : id.isDouble() ? QString::number(id.toInteger()) : QString();
        auto marking = LocalStore::markUploaded(job->projectId, job->file, job->recordingId);
        co_await guard(marking);
        if (!guard)
            co_return;
        set(job, JobStatus::done, 1);
        pruneDone();
    } catch (...) {
        if (guard)
            fail(job);
    }
}

void TranscribeQueue::retry(const JobRef &job)
{
    if (!job || job->status != JobStatus::failed)
        return;
    job->error.clear();
    // Picks the phase to resume. A local answer that was transcribed but not sent goes back to the
    // fast worker; without a transcript the job is routed anew, so the path may change. Server
    // jobs, and local ones with their fast work done, only need the upload.
    if (!job->server && !job->fastDone()) {
        if (!job->transcript.isEmpty()) {
            set(job, JobStatus::queued, job->progress);
            startFast();
        } else {
            detach(route(job), this, QStringLiteral("routing a transcription"));
        }
        return;
    }
    set(job, JobStatus::uploadQueued, job->progress);
    startUpload();
}

QMap<QString, JobRef> TranscribeQueue::answering(const QString &projectId) const
{
    QMap<QString, JobRef> out;
    for (const JobRef &job : _jobs) {
        if (job->projectId != projectId || job->kind != JobKind::answer || job->questionId.isEmpty())
            continue;
        // Failed jobs drop out, and server jobs do once done; a local job stays listed even after
        // its upload.
        if (job->status == JobStatus::failed || (job->server && job->status == JobStatus::done))
            continue;
        // Inserting replaces an earlier entry, so the latest job for a question wins.
        out.insert(job->questionId, job);
    }
    return out;
}

bool TranscribeQueue::pendingFor(const QString &projectId) const
{
    for (const JobRef &job : _jobs)
        if (job->projectId == projectId && job->status != JobStatus::done && job->status != JobStatus::failed)
            return true;
    return false;
}

bool TranscribeQueue::busy() const
{
    // The flags cover queued and running work. Jobs still being routed belong to neither worker,
    // so they are looked for separately.
    if (_fastRunning || _uploadRunning)
        return true;
    for (const JobRef &job : _jobs)
        if (job->status == JobStatus::selecting)
            return true;
    return false;
}

void TranscribeQueue::pruneDone()
{
    qsizetype done
        = std::count_if(_jobs.begin(), _jobs.end(), [](const JobRef &job) { return job->status == JobStatus::done; });
    // Removes from the front, so the oldest finished jobs go first: with 103 done, three are
    // erased. Unfinished and failed jobs are stepped over and do not count toward the limit.
    for (auto it = _jobs.begin(); done > keptDone && it != _jobs.end();) {
        if ((*it)->status == JobStatus::done) {
            it = _jobs.erase(it);
            --done;
        } else {
            ++it;
        }
    }
}
