#pragma once
// The build stage of the "Экспресс" tab (steps "План" and "Сборка"): one of
// five views (paused, another machine builds, plan awaiting approval, plan
// being written, general) chosen from the record and the project's build,
// with their texts and controls. Redraws itself on the state's changed()
// and on changes of the agents found and the settings: the view is built
// aside, and of the same view only the parts that show something else
// replace the shown ones (another view, version or attempt replaces it
// whole); the plan tile, the questions block, the continuation card and the
// buttons that end the views live across redraws.
#include "services/express_screens/express_view_state.h"

#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class AgentContinuationCard;
class PlanTileBox;
class QVBoxLayout;

enum class BuildView { Paused, OtherMachine, Approval, PlanWritten, General };

// What the view choice and the body depend on, read from the state.
struct BuildViewInputs
{
    bool paused = false;
    QString versionState;
    QString deviceId;
    QString thisDevice;
    bool awaitingApproval = false;
    bool planning = false;
};

class ExpressBuildStep : public QWidget
{
    Q_OBJECT
public:
    explicit ExpressBuildStep(ExpressScreenState &state, QWidget *parent = nullptr);

    void refresh();
    BuildView view() const { return _view; }

    static BuildView chooseView(const BuildViewInputs &in);
    // The first non-empty text of the build record's "commit_sha", "plan_sha" and "source_sha".
    static QString recoveryCommit(const QJsonObject &version);
    // Amber lines of the preparation body that block the plan.
    static QString auditLine(const QString &auditBlock);
    static QString designLine(const QStringList &designBlock);
    // The start rule of "Подготовить план".
    struct StartInputs
    {
        bool busy = false;
        bool busyComponents = false;
        QString next;
        bool folder = false;
        QString auditBlock;
        QStringList designBlock;
    };
    static bool startEnabled(const StartInputs &in);
    // The label of the wake button, or "" when it is not shown.
    struct WakeInputs
    {
        bool runningHere = false;
        QString limitText;
        bool questions = false;
        bool lanes = false;
        bool working = false;
        QString blockingReason;
        bool teamStuck = false;
        bool blocked = false;
    };
    static QString wakeLabel(const WakeInputs &in);

private:
    void rebuild();
    // Takes into the shown content only its changed parts; false when the
    // contents cannot be compared part by part.
    bool merge(QWidget *shown);
    void pausedView(QVBoxLayout *col);
    void otherMachineView(QVBoxLayout *col);
    void approvalView(QVBoxLayout *col);
    void planWrittenView(QVBoxLayout *col);
    void generalView(QVBoxLayout *col);
    QJsonObject statusMap() const;
    // The plan tile lives across redraws: its rows are updated, not rebuilt.
    void addPlanTile(QVBoxLayout *col);
    // The place of the continuation card in the content being built.
    void addContinuation(QVBoxLayout *col);
    void placeContinuation();
    // The buttons under the in-progress body and the plan being written.
    enum class ControlsKind { None, Run, Plan };
    QWidget *runControls();
    QWidget *planControls();
    void refreshControls();

    ExpressScreenState &_state;
    QWidget *_content = nullptr;
    QPointer<QWidget> _questions;
    QPointer<PlanTileBox> _planTile;
    // Where the persistent parts sit in the content being built.
    QPointer<QWidget> _planSlot;
    QPointer<QWidget> _questionsSlot;
    QPointer<QWidget> _continuationSlot;
    QWidget *_parked = nullptr; // hidden holder of parts no view shows now
    QPointer<AgentContinuationCard> _continuation;
    QPointer<QWidget> _controls;
    ControlsKind _controlsKind = ControlsKind::None;
    QString _print;  // what the shown content shows
    QString _extras; // what the shown content's buttons act on besides it
    BuildView _view = BuildView::General;
    // A change signal while the view is being built (reading the agents
    // may announce them) asks for one more build after this one.
    bool _building = false;
    bool _buildAgain = false;
};
