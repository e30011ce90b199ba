#pragma once
// What "Требует действия" shows and does, without widgets: the rows of the
// version being built (the express record's own rows, the service's action
// cards of every machine, this computer's cards, the open interview and
// build questions), their loads and the service side of each action.
//
// Loads run only while the view state is active: at once when it becomes
// active, then every refreshInterval, and when a record of a new screen load
// arrives. One load runs at a time; a load asked for meanwhile becomes one
// follow-up. Each read is cut after readLimit. Question rows loaded for
// version facts that no longer hold are dropped. GUI thread only; owned by
// the panel that shows it, every answer after its end is dropped.
#include "models/project.h"
#include "services/express_screens/express_change_record.h"
#include "services/express_screens/pending_action_rows.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

class ClockTimer;

// One row of the list.
struct PendingAction
{
    QString project;
    QString source; // "kind/detail": "task/k1", "git/result", "pilot-evidence", ...
    QString title;
    QString detail;
    QString command; // the label its card gives the button
    int version = 0; // 0: every version
    QString machineId;
    QString ownerId;
    bool ownerKnown = false; // the row names an owner (also an empty one)
    QString ownerName;
    QString attempt;
    QString revision;
    QString sessionId;
    QString operationId;
    // The build question as the service sent it, answered back unchanged.
    QJsonObject question;
    // The queued change of the record, decided in its dialog; hasChange when there is one.
    ExpressChangeRecord change;
    bool hasChange = false;

    static PendingAction of(const QJsonObject &row);
    // Owner, machine and source joined by "/": one action across computers.
    QString key() const;
    // Another machine's, or another user's on this machine.
    bool belongsToOther(const QString &deviceId, const QString &userId) const;
    bool operator==(const PendingAction &) const = default;
};
Q_DECLARE_METATYPE(PendingAction)

class PendingActionsViewState : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds refreshInterval{30};
    static constexpr std::chrono::seconds readLimit{15};

    explicit PendingActionsViewState(Project project, QObject *parent = nullptr);
    ~PendingActionsViewState() override;

    const Project &project() const { return _project; }

    // The record of the screen's latest load; a new loadNumber is a new
    // record and starts a load.
    void setRecord(QJsonObject express, int loadNumber, bool planAwaitingApproval);
    const QJsonObject &record() const { return _express; }
    PendingActionRows::Facts facts() const { return PendingActionRows::Facts::of(_express); }

    // Loads while active (the panel is on screen), every refreshInterval.
    void setActive(bool active);
    bool active() const { return _active; }
    void load();

    QList<PendingAction> rows() const; // the visible rows, in order
    bool loading() const { return _loading; }
    QString loadError() const { return _loadError; }
    QString actionError() const { return _actionError; }
    bool isRunning(const PendingAction &row) const { return _running.contains(row.key()); }
    // The result of an attempt that builds here may be saved from the list.
    bool canSaveResult(const PendingAction &row) const;
    PendingActionRows::Button button(const PendingAction &row, bool scopeReviewReady) const;

    // Marks the row's action running and clears the last action error; false
    // when it runs already or is not this computer's to carry out.
    bool begin(const PendingAction &row);
    // Ends it; a non-empty error becomes actionError().
    void end(const PendingAction &row, const QString &error);

    // Retries the failed brief or interview agent step of the row when the
    // service's record still shows that failure.
    QCoro::Task<void> retryAgentStep(PendingAction row);
    // Sends the answer to the row's build question. False when the service
    // no longer takes it (409): the rows are loaded again. True: the row is
    // gone and the running build checks its questions.
    QCoro::Task<bool> answerTask(PendingAction row, QString answer);
    // A pilot protocol being attached: its attempt, the project folder, the
    // procedure to show and the protocol there already.
    struct Pilot
    {
        std::optional<qint64> attempt;
        QString folder;
        QString procedure;
        std::optional<QByteArray> previous;
    };
    // Begins the attempt of the row's protocol (a failure ends it, and throws).
    Pilot startPilot(const PendingAction &row);
    void cancelPilot(const Pilot &pilot);
    // Saves the chosen protocol and hands it to the agent (through the
    // build's open question that asks for it, else as a message) after
    // checking the build is still the row's; finishes the attempt.
    QCoro::Task<void> deliverPilot(PendingAction row, Pilot pilot, QString chosen);

    // The result of the version being built, to be confirmed before it is sent.
    struct Result
    {
        QJsonObject version; // the version record it belongs to
        QString folder;
        QString commit;    // the workspace's head
        QStringList files; // not saved yet
    };
    QCoro::Task<Result> prepareResult();
    // Commits and pushes the result to branch "local" when the service's
    // record and the folder are still those of the result; answers the
    // commit the repository confirmed, nothing when the build went away.
    QCoro::Task<std::optional<QString>> sendResult(Result result);

Q_SIGNALS:
    // After every change of the rows, the loads or the errors.
    void changed();
    // A load ended (applied or dropped).
    void loaded();

private:
    struct Round;
    void settle(int round, int index, std::optional<QList<QJsonObject>> rows, const QString &error);
    void finishRound(int round);

    Project _project;
    QJsonObject _express;
    int _loadNumber = 0;
    bool _haveRecord = false;
    bool _planAwaitingApproval = false;
    QSet<QString> _running;
    QList<QJsonObject> _serviceRows;
    QList<QJsonObject> _interviewRows;
    QList<QJsonObject> _taskRows;
    QString _actionError;
    QString _loadError;
    bool _active = false;
    bool _loading = false;
    bool _reloadWanted = false;
    ClockTimer *_timer = nullptr;
    ClockTimer *_cut = nullptr;
    int _round = 0;
    Round *_current = nullptr;
};
