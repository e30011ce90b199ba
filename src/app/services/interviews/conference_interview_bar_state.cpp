/*
 * Holds what an interview bar shows for one project: the open questions, the position among them,
 * the counts and the state of recording. It merges three sources, the interview fetched from the
 * server, the program-wide recorder and the transcription queue, and emits changed() when one of
 * them moves. The interview is loaded at construction, on project events and after a sent answer;
 * the last one fetched stays in place when a load fails. User actions go to the shared recorder,
 * mostly after a check that the recording belongs to this project.
 */
#include "services/interviews/conference_interview_bar_state.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "services/api/nolva_api_interviews.h"
#include "services/interviews/interview_recording.h"
#include "services/project_events/project_events.h"
#include "services/voice/interview_recorder.h"
#include "services/voice/transcribe_queue.h"

#include <algorithm>

ConferenceInterviewBarState::ConferenceInterviewBarState(Project project, QObject *parent)
    : QObject(parent), _project(std::move(project)), _seenSent(TranscribeQueue::instance()->answersSent()),
      _waitTimer(new ClockTimer(this))
{
    _waitTimer->setSingleShot(true);
    _waitTimer->setInterval(waitLimit);
    // Ends the wait for new questions when no load has brought any within the limit.
    connect(_waitTimer, &ClockTimer::timeout, this, [this] {
        _waiting = false;
        Q_EMIT changed();
    });
    connect(InterviewRecorder::instance(), &InterviewRecorder::changed, this, &ConferenceInterviewBarState::changed);
    connect(AppSettings::instance(), &AppSettings::changed, this, &ConferenceInterviewBarState::changed);
    connect(TranscribeQueue::instance(), &TranscribeQueue::changed, this, &ConferenceInterviewBarState::onQueue);
    _events = ProjectEvents::of(_project.id)
                  ->subscribe({QStringLiteral("interview.updated")}, [this](const ProjectEvent &) {
                      detach(load(), this, QStringLiteral("interview bar load"));
                  });
    detach(load(), this, QStringLiteral("interview bar load"));
}

ConferenceInterviewBarState::~ConferenceInterviewBarState() = default;

bool ConferenceInterviewBarState::waitTimerActive() const
{
    return _waitTimer->isActive();
}

// Questions still to be asked: those whose answer is in the queue or being transcribed are left
// out, although the interview itself still lists them as pending.
QList<Question> ConferenceInterviewBarState::pending() const
{
    QList<Question> out;
    if (!_interview)
        return out;
    const QMap<QString, JobRef> work = TranscribeQueue::instance()->answering(_project.id);
    for (const Question &q : _interview->pending())
        if (!work.contains(q.id) && !q.transcribing)
            out << q;
    return out;
}

std::optional<Question> ConferenceInterviewBarState::current() const
{
    const QList<Question> open = pending();
    if (open.isEmpty())
        return std::nullopt;
    // The list shrinks as answers are sent, so the position is pulled back into range on reading:
    // position 4 with 3 open questions becomes 2. An empty list returns earlier, because clamp
    // needs an upper bound not below 0.
    _index = std::clamp(_index, 0, int(open.size()) - 1);
    return open.at(_index);
}

int ConferenceInterviewBarState::index() const
{
    // Called for its side effect of bringing `_index` into range; with no open question the index
    // stays as it was.
    current();
    return _index;
}

bool ConferenceInterviewBarState::recordingHere() const
{
    const InterviewRecorder *recorder = InterviewRecorder::instance();
    return recorder->recording() && recorder->projectId() == _project.id;
}

bool ConferenceInterviewBarState::recordingElsewhere() const
{
    const InterviewRecorder *recorder = InterviewRecorder::instance();
    return recorder->recording() && recorder->projectId() != _project.id;
}

// Answers still being processed count as answered. With 3 answered, 5 pending of which 2 are in
// work, and 1 dismissed, remaining is 3, answered is 3 + 5 - 3 = 5 and total is 9; the dismissed
// one is why answered and remaining don't add up to the total.
ConferenceInterviewBarState::Counts ConferenceInterviewBarState::counts() const
{
    Counts out;
    if (!_interview)
        return out;
    const int answered = int(_interview->answered().size());
    const int open = int(_interview->pending().size());
    out.remaining = int(pending().size());
    out.answered = answered + open - out.remaining;
    out.total = answered + open + int(_interview->dismissed().size());
    return out;
}

QString ConferenceInterviewBarState::countsLine(const Counts &counts)
{
    return QStringLiteral("отвечено %1 из %2 · осталось %3")
        .arg(QString::number(counts.answered), QString::number(counts.total), QString::number(counts.remaining));
}

// Minutes aren't folded into hours: 125.4 s gives "02:05" and 3725 s gives "62:05". Negative times
// show as "00:00".
QString ConferenceInterviewBarState::fmt(std::chrono::milliseconds elapsed)
{
    const qint64 seconds = std::max<qint64>(0, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    return QStringLiteral("%1:%2").arg(QString::number(seconds / 60).rightJustified(2, QLatin1Char('0')),
                                       QString::number(seconds % 60).rightJustified(2, QLatin1Char('0')));
}

QString ConferenceInterviewBarState::deviceHint(const QString &answerDevice)
{
    return answerDevice.isEmpty() ? QStringLiteral("Разговор запишется с микрофона. Для чистой дорожки ответов "
                                                   "заказчика укажите loopback-устройство в настройках.")
                                  : QStringLiteral("Дорожка ответов пишется с loopback-устройства.");
}

QCoro::Task<void> ConferenceInterviewBarState::load()
{
    const CoGuard guard(this);
    try {
        auto fetch = NolvaApi::interview(_project.id);
        InterviewState state = co_await guard(fetch);
        // This object may be gone after the await, so the guard is tested before any member is
        // touched.
        if (!guard)
            co_return;
        _interview = std::move(state);
        // An interview without pending questions doesn't end the wait; a later load or the timer
        // does.
        if (_waiting && !_interview->pending().isEmpty()) {
            _waiting = false;
            _waitTimer->stop();
        }
        Q_EMIT changed();
    } catch (...) {
        // The bar keeps its last interview.
    }
}

void ConferenceInterviewBarState::onQueue()
{
    const int sent = TranscribeQueue::instance()->answersSent();
    // The queue signals all kinds of changes; only a changed count of sent answers starts a wait
    // and a reload. The constructor takes the count at that moment, so earlier answers don't
    // trigger one.
    if (sent != _seenSent) {
        _seenSent = sent;
        _waiting = true;
        // Each further answer gets the full wait again.
        _waitTimer->stop();
        _waitTimer->start();
        detach(load(), this, QStringLiteral("interview bar load"));
    }
    Q_EMIT changed();
}

void ConferenceInterviewBarState::step(int delta)
{
    const int count = int(pending().size());
    if (count == 0)
        return;
    // Stops at both ends instead of wrapping round.
    _index = std::clamp(_index + delta, 0, count - 1);
    Q_EMIT changed();
}

QCoro::Task<void> ConferenceInterviewBarState::start()
{
    // A second press while the first start waits is ignored.
    if (_starting || InterviewRecorder::instance()->recording())
        co_return;
    const CoGuard guard(this);
    // Set before the await, as recording() may still be false while the start is under way.
    _starting = true;
    Q_EMIT changed();
    auto starting = InterviewRecording::start(_project);
    co_await guard(starting);
    if (!guard)
        co_return;
    _starting = false;
    Q_EMIT changed();
}

QCoro::Task<void> ConferenceInterviewBarState::askPressed()
{
    // An answer can be opened only in this project's recording and while no other answer is in
    // progress; `_opening` covers the time until the recorder's phase changes.
    if (_opening || !recordingHere() || InterviewRecorder::instance()->phase() != AnswerPhase::none)
        co_return;
    // May be none: the interviewer may ask a question that is not listed.
    const std::optional<Question> question = current();
    const CoGuard guard(this);
    _opening = true;
    Q_EMIT changed();
    // Copied, like the question above, because they are used after the await, when this object may
    // be gone and the user may have moved to another question.
    const QString projectId = _project.id;
    try {
        auto opening = InterviewRecording::openAnswer(projectId, question);
        co_await guard(opening);
    } catch (...) {
        // Clears the flag so that the button works again, then passes the error on; the question
        // isn't noted as asked.
        if (guard) {
            _opening = false;
            Q_EMIT changed();
        }
        throw;
    }
    if (guard) {
        _opening = false;
        Q_EMIT changed();
    }
    // Runs even without this object, since the answer has been opened by then; it uses only local
    // copies.
    InterviewRecording::noteAsked(projectId, question);
}

void ConferenceInterviewBarState::pause()
{
    // The recorder is shared by the whole program: without this check the bar of one project could
    // pause the answer of another.
    if (recordingHere())
        InterviewRecorder::instance()->pauseAnswer();
}

void ConferenceInterviewBarState::resume()
{
    if (recordingHere())
        InterviewRecorder::instance()->resumeAnswer();
}

QCoro::Task<void> ConferenceInterviewBarState::answerDone()
{
    if (!recordingHere())
        co_return;
    // A segment without audio is dropped without a message.
    auto closing = InterviewRecording::closeAnswer(_project.id, current());
    co_await std::move(closing);
}

QCoro::Task<void> ConferenceInterviewBarState::finish()
{
    if (!recordingHere())
        co_return;
    auto finishing = InterviewRecording::finish(_project.id);
    co_await std::move(finishing);
}
