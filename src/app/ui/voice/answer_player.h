#pragma once
// Plays the recorded answer to one interview question: a spinner while the
// file is looked up, nothing when there is none, else a play/stop button
// with the played time and the length (compact: the time only while
// playing; full: a progress bar and the time always). Follows the shared
// player. GUI thread only.
#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

class BusySpinner;
class QLabel;
class QProgressBar;
class QToolButton;

class AnswerPlayer : public QWidget
{
    Q_OBJECT
public:
    AnswerPlayer(QString projectId, QString questionId, bool compact, QWidget *parent = nullptr);

    bool loading() const { return _loading; }
    std::optional<QString> path() const { return _path; }
    QString timeText() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<void> load();
    void redraw();

    QString _projectId;
    QString _questionId;
    bool _compact = false;
    bool _started = false;
    bool _loading = true;
    std::optional<QString> _path;

    BusySpinner *_spinner = nullptr;
    QToolButton *_play = nullptr;
    QProgressBar *_progress = nullptr;
    QLabel *_time = nullptr;
};
