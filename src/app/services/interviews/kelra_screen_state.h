#pragma once
// What the "Интерактивное интервью" tab shows without its widgets: the
// project's interview as last loaded (its session and pending questions)
// and the process-wide call with Kelra seen from this project. Emits
// changed() after a load and on every change of the call. GUI thread only.
#include "models/interview_state.h"
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

class KelraInterviewCall;

class KelraScreenState final : public QObject
{
    Q_OBJECT
public:
    enum class Dot { Grey, Green, Blue, Red, Orange };
    struct Status
    {
        QString label;
        Dot dot = Dot::Grey;
    };

    explicit KelraScreenState(Project project, QObject *parent = nullptr);

    const Project &project() const { return _project; }
    const std::optional<InterviewState> &interview() const { return _interview; }
    QString loadError() const { return _loadError; }
    KelraInterviewCall *call() const;
    // The call is this project's.
    bool mine() const;
    // This project's call is starting, live or ending.
    bool callView() const;
    // The chip of the header in the call view.
    Status status() const;
    // Questions left for the finish dialog: the remaining ones and the current one.
    int finishCount() const;
    // Time since the call went live, "" before.
    QString elapsedText() const;

    // Never fails: a failure is kept as loadError().
    QCoro::Task<void> load();
    // Starts the call for the loaded interview; nothing without a session.
    QCoro::Task<void> start();
    QCoro::Task<void> finish();

    static QString elapsed(std::chrono::seconds duration);
    static QString finishText(int count);

Q_SIGNALS:
    void changed();

private:
    Project _project;
    std::optional<InterviewState> _interview;
    QString _loadError;
    quint64 _loads = 0;
};
