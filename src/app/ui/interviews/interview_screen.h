#pragma once
// The "Интервью" tab of a project: the questions panel (what to ask, the
// answers in work, the answered and the dismissed questions) beside the
// side panel of the scenario and coverage, the digest, the recorder, the
// service's recordings and the transcription queue. Draws
// InterviewScreenState and calls it; the dialogs of the tab open here.
#include "models/project.h"
#include "services/interviews/interview_screen_state.h"
#include "ui/project_tabs/project_tab_registry.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QWidget>

#include <functional>

class AnsweredTile;
class BusySpinner;
class CoverageCard;
class DigestCard;
class ErrorNotice;
class TileColumn;
class QLabel;
class QFrame;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class QueueCard;
class RecorderCard;
class RecordingsCard;

class InterviewScreen final : public QWidget, public ProjectTabScreen
{
    Q_OBJECT
public:
    // `openDocuments` opens the project's next step (may be empty);
    // `express` picks the texts of the ready note.
    InterviewScreen(const Project &project, std::function<void()> openDocuments, bool express,
                    QWidget *parent = nullptr);
    ~InterviewScreen() override;

    void projectCall(const QString &op, const QJsonObject &args) override;

    InterviewScreenState *state() const { return _state; }
    bool express() const { return _express; }
    bool hasOpenDocuments() const { return bool(_openDocuments); }
    void openDocuments();
    // How many times the tab was brought up to date (tests, benchmarks).
    int updates() const { return _updates; }

    // ---- Actions of the panels ----
    void answerByHand(const Question &question);
    void editAnswer(const Question &question);
    void dismiss(const Question &question);
    void retryStep();
    void finish();
    void showText(const QString &title, const QString &text);
    void openDigest();
    void run(QCoro::Task<void> task, const QString &what);

Q_SIGNALS:
    // After every update of the tab.
    void updated();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void refreshQuestions();
    QCoro::Task<void> answerByHandFlow(Question question);
    QCoro::Task<void> editAnswerFlow(Question question);
    QCoro::Task<void> dismissFlow(Question question);
    QCoro::Task<void> finishFlow();
    QCoro::Task<void> openDigestFlow();
    QWidget *thinkingCard(QLabel **text, QLabel **model);

    Project _project;
    std::function<void()> _openDocuments;
    bool _express = false;
    InterviewScreenState *_state = nullptr;
    int _updates = 0;
    quint64 _drawnGeneration = ~quint64(0);
    QString _drawnWork;

    QLabel *_dot = nullptr;
    QLabel *_elapsed = nullptr;
    QLabel *_title = nullptr;
    QWidget *_silent = nullptr;
    QStackedWidget *_body = nullptr;
    // Error view.
    QWidget *_errorView = nullptr;
    QVBoxLayout *_errorColumn = nullptr;
    QWidget *_errorThinking = nullptr;
    QLabel *_errorThinkingModel = nullptr;
    ErrorNotice *_notice = nullptr;
    QWidget *_errorIdea = nullptr;
    // Loading view.
    QWidget *_loading = nullptr;
    // Interview view.
    QWidget *_interviewView = nullptr;
    QVBoxLayout *_questionsColumn = nullptr;
    QWidget *_idea = nullptr;
    QWidget *_thinking = nullptr;
    QLabel *_thinkingText = nullptr;
    QLabel *_thinkingModel = nullptr;
    QFrame *_failed = nullptr;
    QLabel *_failedText = nullptr;
    QLabel *_askTitle = nullptr;
    QLabel *_offRecordHint = nullptr;
    QLabel *_noPendingPlain = nullptr;
    QFrame *_noPendingCard = nullptr;
    QLabel *_noPendingText = nullptr;
    TileColumn *_pending = nullptr;
    QWidget *_flightHead = nullptr;
    QLabel *_flightTitle = nullptr;
    TileColumn *_flight = nullptr;
    QWidget *_answeredHead = nullptr;
    QLabel *_answeredTitle = nullptr;
    TileColumn *_answered = nullptr;
    QWidget *_dismissedHead = nullptr;
    QLabel *_dismissedTitle = nullptr;
    TileColumn *_dismissed = nullptr;
    CoverageCard *_coverage = nullptr;
    DigestCard *_digest = nullptr;
    RecorderCard *_recorder = nullptr;
    RecordingsCard *_recordings = nullptr;
    QueueCard *_queue = nullptr;
};
