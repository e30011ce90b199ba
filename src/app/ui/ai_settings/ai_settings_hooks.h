#pragma once
// What the AI settings window shows of the agent setup: the status and
// version rows of the three agent programs, the usage-limit switches, the
// probe of the programs with its busy flag, the update check, and the
// attention map (what an agent waits for from the user). The agent setup
// installs it (ShellHooks::install<AgentSetupViews>) and emits changed()
// when the probe, the attention or its rows change. Without it the rows'
// places stay empty, the probe's refresh button is not shown and the
// summary carries no badge. GUI thread only.
#include "ui/shell/shell_hooks.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>

class QWidget;

class AgentSetupViews : public ShellHook
{
    Q_OBJECT
public:
    using ShellHook::ShellHook;

    // One row with the agent's found state, version and sign-in state and
    // its own install or sign-in button; `withName` puts the agent's name
    // above. Null: nothing to show.
    virtual QWidget *localAgentStatus(const QString & /*agent*/, bool /*withName*/) { return nullptr; }
    // The agent's current and latest version with an update button.
    virtual QWidget *agentUpdateRow(const QString & /*agent*/) { return nullptr; }
    // The check boxes of whose usage limits are shown.
    virtual QWidget *agentUsageSettings() { return nullptr; }

    // Probes the three programs (found, version, sign-in); without force
    // nothing happens within 30 s of the last probe.
    virtual QCoro::Task<void> probeAll(bool /*force*/) { co_return; }
    virtual bool probeBusy() const { return false; }
    // Checks the installed and latest versions of the three programs.
    virtual QCoro::Task<void> checkAllUpdates() { co_return; }

    // Agent id and what it waits for, in order; empty when nothing waits.
    virtual QList<QPair<QString, QString>> attention() const { return {}; }
};
