/*
 * Holds what one project's interview screen shows and carries out its actions. Project events and
 * newly sent answers reload the interview, while recorder, queue and busy changes only signal a
 * redraw. Recording actions go through the shared steps in InterviewRecording; most service
 * actions send a request and then reload instead of editing the loaded state. The thinking flag
 * goes up when an answer is sent and comes down on a project event, or on the timer once no model
 * label is reported. Coroutines that use the object after a wait hold a CoGuard.
 */
#include "services/interviews/interview_screen_state.h"

#include "core/local_folders.h"
#include "services/interviews/interview_recording.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/project_paths.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_documents.h"
#include "services/api/nolva_api_interviews.h"
#include "services/api/nolva_api_projects.h"
#include "services/project_events/project_events.h"
#include "services/voice/interview_recorder.h"
#include "services/wizard/wizard_busy.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

namespace {

// Call only inside a catch handler: elsewhere there is no current exception to describe.
QString caught()
{
    return errorText(std::current_exception());
}

// An answer is in work either through a local job for the question or through the service's own
// transcribing flag; one of the two is enough.
bool inFlightQuestion(const Question &q, const QMap<QString, JobRef> &answering)
{
    return answering.contains(q.id) || q.transcribing;
}

// A folder that is a directory of this user with mode 0700, made so when it
// is the user's own; false for a link or another owner's folder.
bool makePrivate(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    // An existing entry is accepted at this point; the checks below decide whether it can be used.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info = {};
    // lstat() looks at the entry itself, so a link to a directory fails S_ISDIR instead of passing
    // as its target.
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    // Only the permission bits are compared: a folder with mode 0755 is changed to 0700, one
    // already at 0700 is left alone.
    return (info.st_mode & 0777) == 0700 || ::chmod(path.constData(), 0700) == 0;
}

} // namespace

// The seen count starts at the queue's present value, so answers sent before this object existed
// do not start the thinking state.
InterviewScreenState::InterviewScreenState(Project project, QObject *parent)
    : QObject(parent), _project(std::move(project)), _answersSeen(TranscribeQueue::instance()->answersSent()),
      _thinkingTimer(new ClockTimer(this))
{
    _thinkingTimer->setSingleShot(true);
    _thinkingTimer->setInterval(thinkingWatch);
    connect(_thinkingTimer, &ClockTimer::timeout, this, [this] {
        // While a model is still reported for the project the single-shot timer is armed again, so
        // the flag is dropped only at an expiry that finds no label.
        if (!modelLabel().isEmpty()) {
            armThinkingTimer();
            return;
        }
        if (_thinking) {
            _thinking = false;
            touch();
        }
    });
    detach(load(), this, QStringLiteral("interview load"));
    _events = ProjectEvents::of(_project.id)
                  ->subscribe({QStringLiteral("interview.updated"), QStringLiteral("chat.message")},
                              [this](const ProjectEvent &event) { onEvent(event.type); });
    connect(InterviewRecorder::instance(), &InterviewRecorder::changed, this, &InterviewScreenState::onSourceChange);
    connect(TranscribeQueue::instance(), &TranscribeQueue::changed, this, &InterviewScreenState::onSourceChange);
    // A busy change matters only while thinking is shown, whether by the local flag or by the
    // loaded agent state; otherwise no redraw is signalled.
    connect(WizardBusy::instance(), &WizardBusy::changed, this, [this] {
        if (_thinking || (_interview && _interview->agentState == QLatin1String("thinking")))
            touch();
    });
}

InterviewScreenState::~InterviewScreenState() = default;

void InterviewScreenState::touch()
{
    // Counts changes made through this object; the plain signal at the end of onSourceChange()
    // does not raise it.
    ++_generation;
    Q_EMIT changed();
}

void InterviewScreenState::setError(const QString &text)
{
    _error = text;
    touch();
}

void InterviewScreenState::select(const QString &questionId)
{
    // The id need not be pending: current() falls back to the first open question when it finds no
    // match, which is also how an empty id clears the selection.
    _selectedId = questionId;
    touch();
}

void InterviewScreenState::setFirstIdeaMissing(bool missing)
{
    _firstIdeaMissing = missing;
    touch();
}

bool InterviewScreenState::thinkingTimerActive() const
{
    return _thinkingTimer->isActive();
}

QString InterviewScreenState::modelLabel() const
{
    return WizardBusy::instance()->modelLabel(_project.id);
}

QMap<QString, JobRef> InterviewScreenState::answering() const
{
    return TranscribeQueue::instance()->answering(_project.id);
}

// Together with inFlight() this splits the interview's pending questions in two by the same test,
// so for one state of the queue a question appears in exactly one of the lists. Both are empty
// before the first successful load.
QList<Question> InterviewScreenState::pending() const
{
    QList<Question> out;
    if (!_interview)
        return out;
    const QMap<QString, JobRef> work = answering();
    for (const Question &q : _interview->pending())
        if (!inFlightQuestion(q, work))
            out << q;
    return out;
}

QList<Question> InterviewScreenState::inFlight() const
{
    QList<Question> out;
    if (!_interview)
        return out;
    const QMap<QString, JobRef> work = answering();
    for (const Question &q : _interview->pending())
        if (inFlightQuestion(q, work))
            out << q;
    return out;
}

// With q1, q2 and q3 open and q2 selected this gives q2; once the answer to q2 is in work it gives
// q1, although the selected id is unchanged.
std::optional<Question> InterviewScreenState::current() const
{
    const QList<Question> open = pending();
    for (const Question &q : open)
        if (q.id == _selectedId)
            return q;
    if (open.isEmpty())
        return std::nullopt;
    return open.first();
}

bool InterviewScreenState::recordingHere() const
{
    const InterviewRecorder *recorder = InterviewRecorder::instance();
    return recorder->recording() && recorder->projectId() == _project.id;
}

// Not the opposite of recordingHere(): both are false while nothing is recorded.
bool InterviewScreenState::recordingElsewhere() const
{
    const InterviewRecorder *recorder = InterviewRecorder::instance();
    return recorder->recording() && recorder->projectId() != _project.id;
}

QList<JobRef> InterviewScreenState::jobs() const
{
    QList<JobRef> out;
    const QList<JobRef> &all = TranscribeQueue::instance()->jobs();
    // Walks the queue backwards, so the job added last comes first: jobs a1, b1, a2 give a2, a1
    // for project a.
    for (auto it = all.crbegin(); it != all.crend(); ++it)
        if ((*it)->projectId == _project.id)
            out << *it;
    return out;
}

QCoro::Task<void> InterviewScreenState::load()
{
    const CoGuard guard(this);
    // Both side loads run detached and swallow their own failures, so neither delays the interview
    // nor sets _error.
    detach(checkZeroDoc(), this, QStringLiteral("interview documents"));
    detach(loadRecordings(), this, QStringLiteral("interview recordings"));
    try {
        auto fetch = NolvaApi::interview(_project.id);
        InterviewState state = co_await guard(fetch);
        if (!guard)
            co_return;
        _interview = std::move(state);
        // Only a successful load clears the error. A failed one sets it and leaves the previous
        // interview in place, so the screen keeps its content.
        _error.clear();
    } catch (...) {
        if (!guard)
            co_return;
        _error = caught();
    }
    touch();
}

QCoro::Task<void> InterviewScreenState::loadRecordings()
{
    const CoGuard guard(this);
    try {
        auto fetch = NolvaApi::recordings(_project.id);
        const QList<QJsonObject> list = co_await guard(fetch);
        if (!guard)
            co_return;
        // Replaced only after a complete answer; on failure the previous list stays.
        _recordings = InterviewAudio::listOf(list);
        touch();
    } catch (...) {
    }
}

QCoro::Task<void> InterviewScreenState::checkZeroDoc()
{
    const CoGuard guard(this);
    try {
        auto fetch = NolvaApi::documents(_project.id);
        const QList<QJsonObject> docs = co_await guard(fetch);
        if (!guard)
            co_return;
        bool found = false;
        for (const QJsonObject &doc : docs)
            found = found || json_read::text(doc.value(QLatin1String("type"))) == QLatin1String("zero_document");
        // Signals only when the flag really changes. A failed request leaves it as it was, so a
        // lost connection does not make the document look missing.
        if (_firstIdeaMissing != !found) {
            _firstIdeaMissing = !found;
            touch();
        }
    } catch (...) {
    }
}

void InterviewScreenState::onEvent(const QString &type)
{
    if (type != QLatin1String("interview.updated") && type != QLatin1String("chat.message"))
        return;
    // Lowered before the reload, so the waiting state ends even if that load fails.
    stopThinking();
    detach(load(), this, QStringLiteral("interview load"));
}

void InterviewScreenState::onSourceChange()
{
    const int sent = TranscribeQueue::instance()->answersSent();
    // Several answers sent between two signals cause one reload: a count going from 3 to 5 enters
    // this branch once. The signal after the branch is sent in either case, because job progress
    // and recorder changes need a redraw too.
    if (sent != _answersSeen) {
        _answersSeen = sent;
        startThinking();
        detach(load(), this, QStringLiteral("interview load"));
    }
    Q_EMIT changed();
}

void InterviewScreenState::startThinking()
{
    _thinking = true;
    touch();
    // Refreshes the busy state behind modelLabel(), which the timer consults when it expires.
    detach(WizardBusy::instance()->refresh(_project.id), this, QStringLiteral("interview busy"));
    armThinkingTimer();
}

void InterviewScreenState::armThinkingTimer()
{
    // Restarting grants the full interval from now, so a second answer moves the deadline instead
    // of sharing the first one's.
    _thinkingTimer->stop();
    _thinkingTimer->start();
}

void InterviewScreenState::stopThinking()
{
    _thinkingTimer->stop();
    if (_thinking) {
        _thinking = false;
        touch();
    }
}

QCoro::Task<void> InterviewScreenState::start()
{
    // A second press while the first start waits is ignored.
    if (_starting || InterviewRecorder::instance()->recording())
        co_return;
    const CoGuard guard(this);
    // Raised before the wait, since the recorder does not yet report a recording while the start
    // is under way. InterviewRecording::start() catches recorder exceptions, so a refused start
    // also gets to the line that lowers the flag.
    _starting = true;
    touch();
    auto starting = InterviewRecording::start(_project);
    co_await guard(starting);
    if (!guard)
        co_return;
    _starting = false;
    touch();
}

QCoro::Task<void> InterviewScreenState::askPressed()
{
    // Taken once before the wait, so the question recorded and the one reported as asked are the
    // same even if the selection changes meanwhile.
    const std::optional<Question> question = current();
    if (!question || _openingAnswer || !recordingHere())
        co_return;
    const CoGuard guard(this);
    _openingAnswer = true;
    touch();
    // Copied because the notice after the wait must not read members of an object that may be
    // gone.
    const QString projectId = _project.id;
    try {
        auto opening = InterviewRecording::openAnswer(projectId, question);
        co_await guard(opening);
    } catch (...) {
        // The flag is lowered on failure too, otherwise every later press would be ignored. The
        // rethrow skips the notice below, so a question whose segment failed to open is not
        // reported as asked.
        if (guard) {
            _openingAnswer = false;
            touch();
        }
        throw;
    }
    if (guard) {
        _openingAnswer = false;
        touch();
    }
    InterviewRecording::noteAsked(projectId, question);
}

void InterviewScreenState::pauseOrResume()
{
    if (!recordingHere())
        return;
    InterviewRecorder *recorder = InterviewRecorder::instance();
    // Any phase other than recording leads to the resume call.
    if (recorder->phase() == AnswerPhase::recording)
        recorder->pauseAnswer();
    else
        recorder->resumeAnswer();
}

QCoro::Task<void> InterviewScreenState::answerDone()
{
    if (!recordingHere())
        co_return;
    const CoGuard guard(this);
    // The selection is only a fallback: if the segment was opened for q1 and q2 is selected by
    // now, the answer still goes to q1.
    auto closing = InterviewRecording::closeAnswer(_project.id, current());
    const bool queued = co_await guard(closing);
    if (!guard)
        co_return;
    // The selection is kept here, so the same question can be asked again after an empty
    // recording.
    if (!queued) {
        Q_EMIT message(QStringLiteral("Запись ответа пуста — файл не сохранён"));
        co_return;
    }
    // Clearing the selection moves current() to the first question still open.
    select({});
}

QCoro::Task<void> InterviewScreenState::finish()
{
    if (!recordingHere())
        co_return;
    // Needs no guard, as no member is used after the wait.
    auto finishing = InterviewRecording::finish(_project.id);
    co_await std::move(finishing);
}

QCoro::Task<void> InterviewScreenState::answeredByHand()
{
    const CoGuard guard(this);
    // An answer that bypasses the transcription queue does not move its sent counter, so
    // onSourceChange() would not notice it; thinking and the reload are started here instead.
    startThinking();
    auto again = load();
    co_await guard(again);
}

QCoro::Task<void> InterviewScreenState::sendCorrection(Question question, QString text)
{
    text = text.trimmed();
    // Blank or unchanged text sends nothing; spaces around the old answer do not count as a
    // change.
    if (text.isEmpty() || text == question.answerText)
        co_return;
    const CoGuard guard(this);
    try {
        auto send = NolvaApi::answerQuestion(_project.id, question.id, text);
        co_await guard(send);
        startThinking();
        // load() keeps its own failure in _error instead of throwing, so the message below
        // confirms the sending, not the reload.
        auto again = load();
        co_await guard(again);
        if (guard)
            Q_EMIT message(QStringLiteral("Исправленный ответ отправлен агенту"));
    } catch (const ContextGone &) {
    } catch (...) {
        if (guard)
            Q_EMIT message(caught());
    }
}

QCoro::Task<void> InterviewScreenState::dismiss(QString questionId, QString reason)
{
    const CoGuard guard(this);
    try {
        auto send = NolvaApi::dismissQuestion(_project.id, questionId, reason);
        co_await guard(send);
        // Unlike a correction, a dismissal does not raise the thinking flag.
        auto again = load();
        co_await guard(again);
    } catch (const ContextGone &) {
    } catch (...) {
        if (guard)
            Q_EMIT message(caught());
    }
}

QCoro::Task<void> InterviewScreenState::retryStep()
{
    const CoGuard guard(this);
    // Empty when no interview has been loaded; the request is sent all the same.
    const QString session = _interview ? _interview->sessionId : QString();
    try {
        auto send = NolvaApi::retryInterviewStep(_project.id, session);
        co_await guard(send);
        if (guard)
            startThinking();
    } catch (...) {
        if (guard) {
            // Stored first because the message reads _error. The text stays on the screen until a
            // load succeeds, whereas the message is sent once.
            setError(caught());
            Q_EMIT message(_error);
        }
    }
}

QCoro::Task<void> InterviewScreenState::pickScenario(QString scenarioId)
{
    // Choosing the current scenario again does nothing; before the first load there is nothing to
    // compare with, so any non-empty id is sent.
    if (scenarioId.isEmpty() || (_interview && scenarioId == _interview->scenarioId))
        co_return;
    const CoGuard guard(this);
    try {
        auto send = NolvaApi::setInterviewScenario(_project.id, scenarioId);
        co_await guard(send);
        auto again = load();
        co_await guard(again);
        if (guard)
            Q_EMIT message(QStringLiteral("Сценарий обследования изменён"));
    } catch (const ContextGone &) {
    } catch (...) {
        if (guard)
            Q_EMIT message(caught());
    }
}

QCoro::Task<QString> InterviewScreenState::digestText()
{
    // Failures go to the caller, unlike in the actions that report through message(). The object
    // is not used after the wait, hence no guard.
    auto fetch = NolvaApi::interviewDigest(_project.id);
    const QJsonObject digest = co_await std::move(fetch);
    co_return json_read::text(digest.value(QLatin1String("text")));
}

QCoro::Task<void> InterviewScreenState::rebuildDigest()
{
    const CoGuard guard(this);
    try {
        auto send = NolvaApi::rebuildInterviewDigest(_project.id);
        co_await guard(send);
        // The reload brings the digest state that digestLine() puts into words.
        auto again = load();
        co_await guard(again);
    } catch (const ContextGone &) {
    } catch (...) {
        if (guard)
            Q_EMIT message(caught());
    }
}

QCoro::Task<void> InterviewScreenState::retryRecording(QString recordingId)
{
    const CoGuard guard(this);
    try {
        auto send = NolvaApi::retryRecording(_project.id, recordingId);
        co_await guard(send);
        // Only the list of recordings is fetched again; the interview itself is not reloaded.
        auto again = loadRecordings();
        co_await guard(again);
    } catch (const ContextGone &) {
    } catch (...) {
        if (guard) {
            setError(caught());
            Q_EMIT message(_error);
        }
    }
}

QString InterviewScreenState::audioFolder()
{
    const QString runtime = LocalFolders::writable(QStandardPaths::RuntimeLocation);
    // The parent is checked before the subfolder is made, so both levels must belong to this user
    // with mode 0700. An empty result means no folder qualified, and recordingPath() then gives no
    // file.
    if (runtime.isEmpty() || !makePrivate(runtime))
        return {};
    const QString folder = runtime + QStringLiteral("/nolva-helper-audio");
    return makePrivate(folder) ? folder : QString();
}

QCoro::Task<std::optional<QString>> InterviewScreenState::recordingPath(QString projectId, InterviewAudio recording)
{
    try {
        const QString folder = audioFolder();
        const QString kind = ProjectPaths::safeSegment(recording.kind);
        const QString id = recording.id;
        // Kind and id become part of a file name, so both pass through safeSegment(), and an empty
        // result refuses the recording. If it leaves them unchanged, kind "answer" and id "r1"
        // give "answer-r1.wav". The request below uses the original id.
        const QString idSegment = ProjectPaths::safeSegment(id);
        if (folder.isEmpty() || kind.isEmpty() || idSegment.isEmpty())
            co_return std::nullopt;
        const QString path = folder + QLatin1Char('/') + kind + QLatin1Char('-') + idSegment + QStringLiteral(".wav");
        const QFileInfo info(path);
        // Links are tested separately because exists() follows them: a link with no target would
        // otherwise look like a file still to be downloaded.
        if (info.isSymLink() || (info.exists() && !info.isFile()))
            co_return std::nullopt;
        // A file already in the folder is returned without asking the service again.
        if (!info.exists()) {
            // Written under another name first: a failed download leaves no file behind.
            const QString part = path + QStringLiteral(".part");
            // Removes what an interrupted earlier download may have left under this name.
            QFile::remove(part);
            try {
                auto download = NolvaApi::downloadRecording(projectId, id, part);
                co_await std::move(download);
            } catch (...) {
                // Cleans up and rethrows; the outer handler turns the failure into an empty
                // result, so callers see no exception.
                QFile::remove(part);
                throw;
            }
            // The final name appears only after a complete download, so the check above never
            // takes a partial file of this method for a finished one.
            if (!QFile::rename(part, path)) {
                QFile::remove(part);
                co_return std::nullopt;
            }
        }
        co_return path;
    } catch (...) {
        co_return std::nullopt;
    }
}

QString InterviewScreenState::percent(double progress)
{
    // Expects a fraction, not a percentage: 0.456 becomes 45.6, is rounded to 46 and gives "46%".
    return QString::number(qRound(progress * 100)) + QLatin1Char('%');
}

QString InterviewScreenState::inFlightLine(const Question &question, const TranscribeJob *job)
{
    // The service's flag is tested first and wins over any local job; a null job is therefore met
    // only below.
    if (question.transcribing)
        return QStringLiteral("ответ расшифровывается на сервере");
    if (!job)
        return QStringLiteral("ответ отправляется");
    switch (job->status) {
    case JobStatus::selecting:
    case JobStatus::queued:
        return QStringLiteral("ответ ждёт расшифровки");
    case JobStatus::transcribing:
        return job->progress > 0 ? QStringLiteral("ответ расшифровывается · ") + percent(job->progress)
                                 : QStringLiteral("ответ расшифровывается");
    case JobStatus::sending:
        return QStringLiteral("ответ отправляется агенту");
    // With server transcription the audio is the answer itself, so its upload is what the line
    // reports. Otherwise only the audio copy is left to upload, and the break leads to the closing
    // line.
    case JobStatus::uploadQueued:
        if (job->server)
            return QStringLiteral("запись ждёт отправки на сервер");
        break;
    case JobStatus::uploadingAudio:
        if (job->server)
            return QStringLiteral("запись отправляется на сервер · ") + percent(job->progress);
        break;
    default:
        break;
    }
    return QStringLiteral("ответ у агента");
}

QString InterviewScreenState::jobTitle(const TranscribeJob &job)
{
    // Tested first, so a full track never shows a question's text.
    if (job.kind == JobKind::full)
        return QStringLiteral("Вся встреча");
    return job.questionText.isEmpty() ? QStringLiteral("Ответ") : job.questionText;
}

QString InterviewScreenState::jobStatusLine(const TranscribeJob &job)
{
    switch (job.status) {
    case JobStatus::selecting:
    case JobStatus::queued:
        return QStringLiteral("в очереди на расшифровку");
    case JobStatus::transcribing:
        return QStringLiteral("расшифровка ") + percent(job.progress);
    case JobStatus::sending:
        return QStringLiteral("отправка ответа агенту…");
    case JobStatus::uploadQueued:
        // For a server job the audio carries the answer, so answerSent is not consulted here.
        if (job.server)
            return QStringLiteral("аудио ждёт отправки на сервер");
        return job.answerSent ? QStringLiteral("ответ у агента · аудио ждёт выгрузки")
                              : QStringLiteral("расшифровано · аудио ждёт выгрузки");
    case JobStatus::uploadingAudio:
        // With progress 0.5 the line ends in "50%"; answerSent decides only whether the sent
        // answer is mentioned before it.
        return job.answerSent ? QStringLiteral("ответ у агента · выгрузка аудио ") + percent(job.progress)
                              : QStringLiteral("выгрузка ") + percent(job.progress);
    case JobStatus::done:
        return job.server ? QStringLiteral("запись передана серверу") : QStringLiteral("готово");
    case JobStatus::failed:
        return job.error;
    }
    return {};
}

QString InterviewScreenState::digestLine(const InterviewState &state)
{
    // Freshness matters only for a digest that is ready: one that is ready but outdated is
    // described as still in use while its replacement is built.
    if (!state.digestReady())
        return state.digestBuilding()
            ? QStringLiteral("Собирается: модель читает все материалы целиком — несколько минут. До этого ответы "
                             "разбираются по всем материалам, медленнее.")
            : QStringLiteral("Ещё не собрана — соберётся, как только откроете интервью.");
    return state.digestFresh() ? QStringLiteral("Готова: ответы заказчика разбираются по ней за десятки секунд, а со "
                                                "всеми материалами разговор сверяется фоном.")
                               : QStringLiteral("Документы поменялись — собирается новая; пока ходы идут по прежней.");
}

QString InterviewScreenState::finishText(int pending)
{
    const QString tail = QStringLiteral("Полная дорожка будет расшифрована и сохранена в проект.");
    // With 0 pending only the closing sentence is shown; with 3 it follows "Осталось вопросов без
    // ответа: 3. ".
    if (pending == 0)
        return tail;
    return QStringLiteral("Осталось вопросов без ответа: ") + QString::number(pending) + QStringLiteral(". ") + tail;
}

QString InterviewScreenState::shortDate(const QString &iso)
{
    // Tries the form with milliseconds first, then the plain one; text that fits neither gives an
    // empty string instead of a wrong time.
    QDateTime at = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!at.isValid())
        at = QDateTime::fromString(iso, Qt::ISODate);
    if (!at.isValid())
        return {};
    // Converted to the computer's zone: 09:05 UTC reads 12:05 at UTC+3.
    return at.toLocalTime().toString(QStringLiteral("dd.MM HH:mm"));
}

QString InterviewScreenState::scenarioLabel(const InterviewScenario &scenario)
{
    // The suffix marks scenarios that are not the workgroup's own.
    return scenario.ownWorkgroup ? scenario.title : scenario.title + QStringLiteral(" · платформенный");
}
