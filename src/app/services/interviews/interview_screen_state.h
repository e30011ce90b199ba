#pragma once
// The state of a project's "Интервью" tab without its widgets: the interview
// the service keeps (questions, topics, scenarios, coverage, digest), the
// thinking indicator with its 180 s watchdog, the recording flow over the
// process-wide recorder and transcription queue, and the service's
// recordings of the interview.
//
// The recorder records one project at a time: a tab whose project is not
// the one being recorded shows that another project records and drives
// nothing. Loads may overlap; each applies its own answer. Every step that
// resumes after a wait checks that the state still exists. GUI thread only;
// timers on the installed Clock.
#include "models/interview_state.h"
#include "models/project.h"
#include "services/voice/transcribe_queue.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class ClockTimer;
class ProjectEventSubscription;

class InterviewScreenState final : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds thinkingWatch{180000};

    explicit InterviewScreenState(Project project, QObject *parent = nullptr);
    ~InterviewScreenState() override;

    const Project &project() const { return _project; }
    const std::optional<InterviewState> &interview() const { return _interview; }
    QString error() const { return _error; }
    void setError(const QString &text);
    QString selectedId() const { return _selectedId; }
    void select(const QString &questionId);
    bool firstIdeaMissing() const { return _firstIdeaMissing; }
    void setFirstIdeaMissing(bool missing);
    bool thinking() const { return _thinking; }
    bool thinkingTimerActive() const;
    bool openingAnswer() const { return _openingAnswer; }
    bool starting() const { return _starting; }
    const std::optional<QList<InterviewAudio>> &recordings() const { return _recordings; }
    // Moves on every change of the state's own values (the interview, the
    // selection, the flags), not on the recorder's, the queue's or the
    // player's; screens skip what depends only on those.
    quint64 generation() const { return _generation; }
    // The label of the project's running model step ("" when none).
    QString modelLabel() const;

    // ---- Derived ----
    QMap<QString, JobRef> answering() const;
    QList<Question> pending() const;
    QList<Question> inFlight() const;
    std::optional<Question> current() const;
    // The recorder records this project's interview.
    bool recordingHere() const;
    // The recorder records the interview of another project.
    bool recordingElsewhere() const;
    // This project's jobs of the queue, newest first.
    QList<JobRef> jobs() const;

    // ---- Loading ----
    // Never fails: a failure is kept as error().
    QCoro::Task<void> load();
    QCoro::Task<void> loadRecordings();
    QCoro::Task<void> checkZeroDoc();
    void onEvent(const QString &type);
    void startThinking();
    void stopThinking();

    // ---- The recording flow ----
    QCoro::Task<void> start();
    QCoro::Task<void> askPressed();
    void pauseOrResume();
    QCoro::Task<void> answerDone();
    // Questions still to ask, those in flight not counted.
    int finishCount() const { return int(pending().size()); }
    // Stops the confirmed recording and queues the full track.
    QCoro::Task<void> finish();

    // ---- Panel and card actions; failures come out of message() ----
    // After an answer given by hand.
    QCoro::Task<void> answeredByHand();
    // Sends nothing for an empty text or the current answer.
    QCoro::Task<void> sendCorrection(Question question, QString text);
    QCoro::Task<void> dismiss(QString questionId, QString reason);
    // Failures go to error().
    QCoro::Task<void> retryStep();
    QCoro::Task<void> pickScenario(QString scenarioId);
    // The digest's text; throws with the service's message.
    QCoro::Task<QString> digestText();
    QCoro::Task<void> rebuildDigest();
    // Failures go to error().
    QCoro::Task<void> retryRecording(QString recordingId);
    // A local copy of a service recording, downloaded when missing; none on
    // any failure.
    static QCoro::Task<std::optional<QString>> recordingPath(QString projectId, InterviewAudio recording);
    // "nolva-helper-audio" in the user's private runtime folder (0700),
    // created when missing; "" when it cannot be made private.
    static QString audioFolder();

    // ---- Texts ----
    static QString inFlightLine(const Question &question, const TranscribeJob *job);
    static QString jobTitle(const TranscribeJob &job);
    static QString jobStatusLine(const TranscribeJob &job);
    static QString digestLine(const InterviewState &state);
    static QString finishText(int pending);
    // "07.03 09:05" in local time; "" when the text is no date-time.
    static QString shortDate(const QString &iso);
    static QString scenarioLabel(const InterviewScenario &scenario);
    static QString percent(double progress);

Q_SIGNALS:
    void changed();
    // A short message for the user.
    void message(const QString &text);

private:
    void onSourceChange();
    void touch();
    void armThinkingTimer();

    Project _project;
    quint64 _generation = 0;
    std::optional<InterviewState> _interview;
    QString _error;
    QString _selectedId;
    int _answersSeen = 0;
    bool _openingAnswer = false;
    bool _starting = false;
    bool _firstIdeaMissing = false;
    bool _thinking = false;
    ClockTimer *_thinkingTimer = nullptr;
    std::optional<QList<InterviewAudio>> _recordings;
    std::unique_ptr<ProjectEventSubscription> _events;
};
