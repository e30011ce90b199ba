#pragma once
// The interview bar under the tiles of a project's meeting room: starts
// and finishes the interview recording, marks the moment a question was
// asked, records the customer's answer as its own segment and hands it to
// the transcription queue, shows the question to ask next with the
// answered and remaining counts, and a waiting line while the interview
// agent digests a sent answer. Draws ConferenceInterviewBarState; built
// once and updated in place. GUI thread only.
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QFrame>

class ConferenceInterviewBarState;
class QLabel;
class QPushButton;
class QToolButton;
class BusySpinner;
class TwoLineLabel;

class ConferenceInterviewBar final : public QFrame
{
    Q_OBJECT
public:
    explicit ConferenceInterviewBar(const Project &project, QWidget *parent = nullptr);
    ~ConferenceInterviewBar() override;

    ConferenceInterviewBarState *state() const { return _state; }

private:
    void refresh();
    void run(QCoro::Task<void> task, const QString &what);

    Project _project;
    ConferenceInterviewBarState *_state = nullptr;
    QLabel *_elsewhere = nullptr;
    QWidget *_idle = nullptr;
    QPushButton *_start = nullptr;
    QLabel *_hint = nullptr;
    QWidget *_recording = nullptr;
    QWidget *_silent = nullptr;
    QLabel *_elapsed = nullptr;
    QPushButton *_ask = nullptr;
    QLabel *_answerTime = nullptr;
    QPushButton *_pause = nullptr;
    QPushButton *_resume = nullptr;
    QPushButton *_done = nullptr;
    QToolButton *_finish = nullptr;
    QWidget *_waiting = nullptr;
    BusySpinner *_spinner = nullptr;
    QWidget *_strip = nullptr;
    QLabel *_counts = nullptr;
    TwoLineLabel *_question = nullptr;
    QToolButton *_prev = nullptr;
    QLabel *_position = nullptr;
    QToolButton *_next = nullptr;
    QLabel *_error = nullptr;
};
