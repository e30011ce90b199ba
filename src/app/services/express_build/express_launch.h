#pragma once
// Starting a build and keeping it going: the start (foreign agents, the
// folder's preparation, repository, version, owed acknowledgement, the
// operation "prepare", install, tune, permissions and skills), the plan's
// approval (environment, build access, repair, plan commit, "start"), the
// launch to the agent and the resume of a stopped or running build. It owns
// the one preparation of the express folder that all callers share.
// Owned by its ExpressBuild and never outlives it. GUI thread only.
#include "services/express_build/completion.h"
#include "services/express_build/express_delivery.h"
#include "services/express_build/express_plan.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class AgentTune;
class ExpressBuild;

class ExpressLaunch
{
public:
    explicit ExpressLaunch(ExpressBuild &build) : _build(build) {}

    // True when launched, planning or awaiting approval; false with the
    // reason in message (empty message: nothing was started).
    QCoro::Task<bool> start(int agentCount, bool grantPermissions, int version, AgentTune tune);
    // The operation "prepare"; keeps the reconcile note.
    QCoro::Task<QJsonObject> prepare(int agentCount, bool reconciled = false);
    // The express folders are ready; throws ExpressBuildException.
    QCoro::Task<void> prepared();
    // This computer still owns the attempt; false with the reason in message.
    QCoro::Task<bool> verifyManualOwner(bool allowReady = false);
    // Deletes the pinned-documents file when it belongs to this version.
    void releaseInputs();
    // A launch acknowledgement waits in the receipt.
    bool ackPending() const;
    // Throws ExpressBuildException when git refuses the branch name.
    QCoro::Task<void> checkedBranch(QString name);

    // Checks the environment and build access, repairs and commits the
    // plan, starts the version and hands the plan to the agent. True when
    // the version is building.
    QCoro::Task<bool> approvePlan(std::optional<ExpressPlanRepair> repair);
    // Replaces PLAN.md by the repaired text while it still holds the
    // expected one. Throws ExpressBuildException.
    static void applyPlanRepair(const QString &folder, const QString &expected, const QString &repaired);

    // Git made safe, the build chat current, the first message handed over
    // and the tick timer started (only when confirmed or approving).
    QCoro::Task<void> launch();
    // Wakes a running build or binds the attempt again and relaunches;
    // failures end in message.
    QCoro::Task<void> resume(int version);

    // "" when the folder and the lane worktrees are ready, else why not yet;
    // one preparation shared by all callers.
    QCoro::Task<QString> prepareFolder();
    // A preparation is under way.
    bool preparingFolder() const { return _folderPreparation.has_value(); }
    // Why no agent-free move may happen now; "" when none.
    QString agentWorking() const;
    QStringList laneDirs() const;

    // A plan approval runs.
    bool approving() const { return _approving; }
    // Why the service refused "prepare" for an old project ("" when it did not).
    QString reconcileNote() const { return _reconcileNote; }
    // The folder's HEAD the last "prepare" was asked with.
    QString sourceSha() const { return _sourceSha; }
    void setSourceSha(const QString &sha) { _sourceSha = sha; }
    // Stores the launch acknowledgement once an agent got the approved plan;
    // empty outside an approval.
    const std::function<void()> &onDelivered() const { return _onDelivered; }
    void dropDelivered() { _onDelivered = nullptr; }

private:
    friend class ExpressBuildProbe;
    QCoro::Task<bool> _approvePlan(ExpressDelivery target, std::function<bool()> current,
                                   std::optional<ExpressPlanRepair> repair);
    QCoro::Task<void> _kickLanes(bool retryBlocked);
    QCoro::Task<void> _deliverPending();
    QCoro::Task<QString> _prepareFolder();

    ExpressBuild &_build;
    // The folder preparation under way and where it leaves its reason.
    std::optional<Completion> _folderPreparation;
    std::shared_ptr<QString> _preparationReason;
    bool _approving = false;
    std::function<void()> _onDelivered;
    QString _sourceSha;
    QString _reconcileNote;
};
