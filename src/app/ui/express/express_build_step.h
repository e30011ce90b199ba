#pragma once
// The build stage of the "Экспресс" tab (steps "План" and "Сборка"): one of
// five views (paused, another machine builds, plan awaiting approval, plan
// being written, general) chosen from the record and the project's build,
// with their texts and controls. Built once and updated in place on the
// state's changed() and on changes of the agents found, the account and
// the settings: the body is three keyed columns around the parts that live
// as long as the step (the continuation card, the plan tile, the questions
// block); a part keeps its widgets while the inputs it is drawn from stay,
// its texts and enabled states follow in place, and the buttons that end
// the views are replaced only when the kind of view changes.
#include "services/express_screens/express_view_state.h"
#include "ui/wizard/wizard_keyed.h"

#include <QJsonObject>
#include <QList>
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

    // The keyed parts of the body, for tests: nullptr when none is shown.
    QWidget *part(const QString &key) const;

private:
    // What one view puts around the lasting parts, top to bottom.
    struct Body
    {
        QList<KeyedItem> top;
        bool continuation = false;
        QList<KeyedItem> middle;
        bool planTile = false;
        QList<KeyedItem> bottom;
        bool questions = false;
    };
    void updateBody();
    void pausedView(Body &body);
    void otherMachineView(Body &body);
    void approvalView(Body &body);
    void planWrittenView(Body &body);
    void generalView(Body &body);
    ExpressBuildStatus statusMap() const;
    void showPlanTile(bool shown);
    void showQuestions(bool shown);
    // The buttons under the in-progress body and the plan being written.
    enum class ControlsKind { None, Run, Plan };
    QWidget *runControls();
    QWidget *planControls();
    void refreshControls();

    ExpressScreenState &_state;
    KeyedColumn *_top = nullptr;
    QWidget *_continuationBox = nullptr;
    QPointer<AgentContinuationCard> _continuation;
    KeyedColumn *_middle = nullptr;
    QWidget *_planBox = nullptr;
    QPointer<PlanTileBox> _planTile;
    KeyedColumn *_bottom = nullptr;
    QWidget *_questionsBox = nullptr;
    QPointer<QWidget> _questions;
    QPointer<QWidget> _controls;
    ControlsKind _controlsKind = ControlsKind::None;
    BuildView _view = BuildView::General;
    // A change signal while the body is being updated (reading the agents
    // may announce them) asks for one more update after this one.
    bool _updating = false;
    bool _updateAgain = false;
};
