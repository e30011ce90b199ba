#pragma once
// Messages to the build's agents outside the tick: a person's message to
// the main agent or one lane from the express screen, and the team's
// instructions sent into the main agent's build chat (a fresh chat once
// its context is full). Holds no state of its own. Owned by its
// ExpressBuild and never outlives it. GUI thread only.
#include <QCoro/QCoroTask>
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

private:
    ExpressBuild &_build;
};
