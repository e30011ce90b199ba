#pragma once
// The plan step of a build: the request that has the agent write the plan
// (one at a time; it ends when the agent ends that turn), the draft the
// user may approve, the service's check of that draft (once per draft) and
// the outcome of a plan attempt. Owns whether the plan is being written and
// the draft last checked with its review. Owned by its ExpressBuild and
// never outlives it. GUI thread only.
#include "services/express_build/express_plan.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class ExpressBuild;

class ExpressPlanning
{
public:
    explicit ExpressPlanning(ExpressBuild &build) : _build(build) {}

    // Asks the agent to write the plan; true when the request went out
    // without an error.
    QCoro::Task<bool> planPrepared(QString feedback);
    // The agent is asked for the plan and has not ended that turn.
    bool planning() const { return _planning; }

    std::optional<PlanDraft> planDraft() const;
    bool hasPlanningTask() const;
    bool awaitingPlanApproval() const;
    // The stored review while the current draft is the one reviewed.
    std::optional<ExpressPlanReview> planReview() const;
    // Has the service check the current draft once.
    QCoro::Task<void> reviewPlan();
    QCoro::Task<std::optional<ExpressPlanReview>> checkDraft(PlanDraft draft);
    // The draft last sent to the check and its review, whatever the draft is now.
    const std::optional<PlanDraft> &reviewedDraft() const { return _reviewedDraft; }
    const std::optional<ExpressPlanReview> &review() const { return _review; }
    // The plan was repaired: the next draft is checked anew.
    void forgetReview();

    // Finishes a plan attempt once the plan step is over.
    void recordPlanResult(std::optional<qint64> attempt, int version);

private:
    friend class ExpressBuildProbe;

    ExpressBuild &_build;
    bool _planning = false;
    std::optional<PlanDraft> _reviewedDraft;
    std::optional<ExpressPlanReview> _review;
};
