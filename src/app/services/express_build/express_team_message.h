#pragma once
// Messages to the build's agents outside the tick: a person's message to
// the main agent or one lane from the express screen, the team's
// instructions sent into the main agent's build chat (a fresh chat once
// its context is full), the retry of an agent's failed turn from its
// action card and the vetting of a usage-limit continuation. Owns which
// lanes' failed turns are being retried and whether a continuation is
// being vetted. Owned by its ExpressBuild and never outlives it. GUI
// thread only.
#include "services/agent_runs/agent_resume.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QSet>
#include <QString>

class ExpressBuild;

class ExpressTeamMessages
{
public:
    explicit ExpressTeamMessages(ExpressBuild &build) : _build(build) {}

    // A person's message to the main agent ("" lane) or one lane; false with
    // the reason in the build's message.
    QCoro::Task<bool> say(QString text, QString lane = {});
    // Sends a text into the main agent's build chat; true when it went out.
    QCoro::Task<bool> instruct(QString text, QString label);
    // The number of this version's build chats of the main agent.
    int sessionNumber() const;

    // The failed turn of that lane ("" = main) is being retried.
    bool retryingLane(const QString &lane) const { return _retryingLanes.contains(lane); }
    // A usage-limit continuation is being vetted.
    bool continuing() const { return _continuing; }
    // Vets a usage-limit continuation: sent, wait or gone. A stopped build
    // of that attempt is relaunched first.
    QCoro::Task<ResumeDelivery> prepareLimitContinuation(ContinuationPtr continuation);
    // Retries an agent's failed turn from its action card: the failed stage
    // again, the card closed when the work is done, or a continue
    // instruction. Throws ExpressBuildException with the user message.
    QCoro::Task<void> retryFailedTurn(QJsonObject card);

private:
    QCoro::Task<void> _retryTurn(QJsonObject card, QString lane);

    ExpressBuild &_build;
    QSet<QString> _retryingLanes;
    bool _continuing = false;
};
