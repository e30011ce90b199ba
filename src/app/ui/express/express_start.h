#pragma once
// Starting the build of a version on this machine: the helper-count
// choice "Как собираем", the agent readiness check with its "setup/" card,
// the missing-agent card and the repeat of the plan preparation.
#include "services/agent_runs/agent_tune.h"
#include "services/express_screens/express_view_state.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

namespace ExpressStart {

// The helper count in force: the user's pick, else the record's "agents", else 1.
int agentsPick(const ExpressScreenState &state);
QWidget *agentsChoiceRow(ExpressScreenState &state, QWidget *parent);
// Which agent an error text reports missing ("" none).
QString missingAgentIn(const QString &text);
// The amber card of a missing non-Claude agent, or nullptr.
QWidget *agentMissing(ExpressScreenState &state, const QString &force, QWidget *parent);
// What the missing-agent card is drawn from (the agent it names and how it can be set up).
QByteArray agentMissingStamp(const QString &force);
// The label of the agent the build works with.
QString agentLabel(const ExpressScreenState &state);
// True when the agent is present; else raises "setup/<work>" and shows why.
QCoro::Task<bool> agentReady(ExpressScreenState *state, QString work, QString agent = {});
// Asks the agent once more to write the plan of an installed kit.
QCoro::Task<void> retryPlan(ExpressScreenState *state);
// "Подготовить план" / "Повторить подготовку плана".
void startOrRetry(ExpressScreenState &state);
// The expandable "Настройки исполнения" holding "Как собираем".
QWidget *settingsEntry(ExpressScreenState &state, QWidget *parent);
// What the settings entry is drawn from.
QByteArray settingsEntryStamp(const ExpressScreenState &state);
// The agents the start dialog offers, in order: the tune's agent first.
struct AgentOffer
{
    QString tuneAgent;
    bool serverModel = false; // setting "agent_server_model" is set
    bool cli = false;         // setting "agent_cli" is set
    bool remote = false;
    bool expressAccount = false;
    bool nolvaRoute = false;
};
QStringList offeredAgents(const AgentOffer &offer);
// The grant passed to the start: the box is ticked and the folder does not grant already.
bool grantFor(bool ticked, bool folderGrants);
// The summary text of the start dialog.
QString startSummary(const QString &folder, int agentsPick, const QString &agent, bool helperTicks, int number,
                     const QString &branch);
// The start dialog's model choices: "" (the agent's default), the tune's
// model, then the agent's known models, without repeats.
QStringList modelChoices(const AgentTune &tune);
// The effort choices: "" , the tune's effort, then the agent's efforts;
// empty for an agent without efforts.
QStringList effortChoices(const AgentTune &tune);
// The start dialog, the readiness check and the start of the version.
QCoro::Task<void> startBuild(ExpressScreenState *state);

} // namespace ExpressStart
