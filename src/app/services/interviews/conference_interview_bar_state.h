#pragma once
// The state of the interview bar of a meeting room: the project's interview
// as last loaded, the question to ask next (stepped through the pending
// questions), the waiting line while the interview agent digests a sent
// answer, and the recording steps over the process-wide recorder and
// transcription queue that the interview tab drives too.
//
// A bar whose project is not the one being recorded drives nothing. The
// bar reloads on "interview.updated" and on every answer the queue sends;
// a failed load keeps the last interview. Steps that resume after a wait
// touch the state only while it still exists; the ask notice and the
// queueing run regardless. GUI thread only; timers on the installed Clock.
#include "models/interview_state.h"
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class ClockTimer;
class ProjectEventSubscription;

class ConferenceInterviewBarState final : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds waitLimit{180000};

    explicit ConferenceInterviewBarState(Project project, QObject *parent = nullptr);
    ~ConferenceInterviewBarState() override;

    const Project &project() const { return _project; }
    const std::optional<InterviewState> &interview() const { return _interview; }
    bool waiting() const { return _waiting; }
    bool waitTimerActive() const;
    bool opening() const { return _opening; }
    bool starting() const { return _starting; }

    // ---- Derived ----
    // The interview's pending questions without those whose answer is in work.
    QList<Question> pending() const;
    // The pending question at the shown position, which is clamped first.
    std::optional<Question> current() const;
    // The shown position after clamping.
    int index() const;
    // The recorder records this project's interview.
    bool recordingHere() const;
    // The recorder records the interview of another project.
    bool recordingElsewhere() const;

    struct Counts
    {
        int answered = 0;
        int total = 0;
        int remaining = 0;
    };
    // Answers in work count as answered.
    Counts counts() const;
    // "отвечено A из T · осталось R"
    static QString countsLine(const Counts &counts);
    // Minutes padded to two digits, a colon, seconds: "08:05", "125:00".
    static QString fmt(std::chrono::milliseconds elapsed);
    // The hint beside the start button, by the answer input setting.
    static QString deviceHint(const QString &answerDevice);

    // ---- Actions ----
    QCoro::Task<void> load();
    void step(int delta);
    QCoro::Task<void> start();
    QCoro::Task<void> askPressed();
    void pause();
    void resume();
    QCoro::Task<void> answerDone();
    // Without confirmation.
    QCoro::Task<void> finish();

Q_SIGNALS:
    void changed();

private:
    void onQueue();

    Project _project;
    std::optional<InterviewState> _interview;
    std::unique_ptr<ProjectEventSubscription> _events;
    int _seenSent = 0;
    bool _waiting = false;
    ClockTimer *_waitTimer = nullptr;
    mutable int _index = 0;
    bool _opening = false;
    bool _starting = false;
};
