#pragma once
// The project's "Интерактивное интервью" tab: a lobby that explains the live
// interview with Kelra, lists the questions waiting for an answer, starts
// the conversation and shows how the last one ended; and, while this
// project's call is active, the call view with Kelra's status, her
// question, what remains and what was answered, the microphone and the
// finish. Built once; every change of the call updates it in place.
// Leaving the tab does not end the call.
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>

class ClockTimer;
class KelraScreenState;
class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class BusySpinner;
class KelraLineList;

class KelraInterviewScreen final : public QWidget
{
    Q_OBJECT
public:
    explicit KelraInterviewScreen(const Project &project, QWidget *parent = nullptr);
    ~KelraInterviewScreen() override;

    KelraScreenState *state() const { return _state; }
    // Times the screen was brought up to date (tests check it is updated, not rebuilt).
    int updates() const { return _updates; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void refreshHeader();
    void refreshLobby();
    void refreshCall();
    void finish();
    QCoro::Task<void> finishFlow();
    void run(QCoro::Task<void> task, const QString &what);

    KelraScreenState *_state = nullptr;
    ClockTimer *_ticker = nullptr;
    int _updates = 0;

    // Header.
    QWidget *_chip = nullptr;
    QLabel *_chipDot = nullptr;
    QLabel *_chipText = nullptr;
    QLabel *_clock = nullptr;
    QToolButton *_reload = nullptr;
    QStackedWidget *_body = nullptr;

    // Lobby.
    QWidget *_lobby = nullptr;
    QFrame *_ended = nullptr;
    QLabel *_endedLine = nullptr;
    QLabel *_endedError = nullptr;
    QFrame *_failed = nullptr;
    QLabel *_failedIcon = nullptr;
    QLabel *_failedText = nullptr;
    QFrame *_loadFailed = nullptr;
    QLabel *_loadFailedIcon = nullptr;
    QLabel *_loadFailedText = nullptr;
    QFrame *_noInterview = nullptr;
    QLabel *_noInterviewIcon = nullptr;
    QWidget *_session = nullptr;
    QLabel *_pendingCount = nullptr;
    QPushButton *_start = nullptr;
    QLabel *_elsewhere = nullptr;
    QLabel *_agentPreparing = nullptr;
    KelraLineList *_pending = nullptr;
    BusySpinner *_loading = nullptr;

    // Call view.
    QWidget *_callView = nullptr;
    QFrame *_banner = nullptr;
    QLabel *_bannerText = nullptr;
    QLabel *_asking = nullptr;
    QLabel *_question = nullptr;
    QWidget *_agentThinking = nullptr;
    QFrame *_closed = nullptr;
    QLabel *_closedText = nullptr;
    QLabel *_remainingTitle = nullptr;
    KelraLineList *_remaining = nullptr;
    QLabel *_answeredTitle = nullptr;
    KelraLineList *_answered = nullptr;
    QToolButton *_mic = nullptr;
    QLabel *_micText = nullptr;
    QPushButton *_finish = nullptr;
};
