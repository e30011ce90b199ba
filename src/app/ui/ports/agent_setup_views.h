#pragma once
// What the agent setup contributes to the screens: the status, version and
// usage rows of the AI settings, the Claude Code banner, and its setup and
// sign-in windows. The agent setup fills it in its area's install(); until
// then the rows' places stay empty, no banner shows, and the buttons that
// would open a window are disabled with a tool tip saying so.
//
// The agent setup's install() also registers, with no call from here, its
// setup host as the root wrapper RootPages::AgentSetupHost and its sign-in
// cards as the overlays RootPages::ClaudeLoginOverlay and
// RootPages::CodexLoginOverlay.
//
// Emits changed() when what a window or row shows may have changed (the
// agent setup's state). GUI thread only.
#include "core/ports.h"

#include <QString>
#include <QStringList>

class QWidget;

class AgentSetupViews : public Port
{
    Q_OBJECT
public:
    using Port::Port;

    // One row with the agent's found state, version and sign-in state and
    // its own install or sign-in button; `withName` puts the agent's name
    // above. Null: nothing to show.
    virtual QWidget *localAgentStatus(const QString & /*agent*/, bool /*withName*/) { return nullptr; }
    // The agent's current and latest version with an update button.
    virtual QWidget *agentUpdateRow(const QString & /*agent*/) { return nullptr; }
    // The check boxes of whose usage limits are shown.
    virtual QWidget *agentUsageSettings() { return nullptr; }
    // The usage bars of the shown agents with their details popover, for
    // the bottom of the project screen's side menu. It hides itself while
    // no agent's usage is shown. Null: nothing to show.
    virtual QWidget *agentUsageRail(QWidget * /*parent*/) { return nullptr; }

    // The banner that Claude Code is needed for `works` (AI work ids) and
    // missing, with its install button; `always`: the screen already found
    // it needed. It shows and hides itself. Null: no banner.
    virtual QWidget *claudeMissingBanner(const QStringList & /*works*/, bool /*always*/, QWidget * /*parent*/)
    {
        return nullptr;
    }

    // The setup window of an agent program ("claude", "codex", "kimi"),
    // opened over `context`'s window.
    virtual bool canSetUp(const QString & /*agent*/) const { return false; }
    virtual void setUp(const QString & /*agent*/, QWidget * /*context*/) {}
    // The inline card of an expired sign-in of "claude" or "codex" with
    // "Войти заново" and "Продолжить"; while it exists the floating card of
    // that agent stays hidden. `always`: shown also while no sign-in is
    // known to have expired. Null: no card.
    virtual QWidget *loginCard(const QString & /*agent*/, bool /*always*/, QWidget * /*parent*/) { return nullptr; }
    // The sign-in window of an agent ("Войти заново").
    virtual bool canSignIn(const QString & /*agent*/) const { return false; }
    virtual void signIn(const QString & /*agent*/, QWidget * /*context*/) {}

    // The setup window of `agent` when the port is there and offers it.
    static AgentSetupViews *setupFor(const QString &agent);
    // The tool tip of a setup button without a window.
    static QString missingText();
};
