#pragma once
// Readiness checks of this computer for agent work on a project, and the
// hook through which the local-environment services provide them. The
// screens ask WorkplaceChecks; the services register the real checks with
// setProvider. Without a provider every check reports that it is not
// available in this build (never a pretended pass).
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>

struct WorkplaceCheck
{
    QString key;   // tool key, "platform", "folder" or "agent-login"
    QString label; // row title
    bool ok = false;
    QString version; // version found or model name; "" when none
    QString problem; // what is wrong; "" when nothing
    QString why;     // why the check matters
    QString fix;     // install command or where to fix it; "" when none
    bool required = false;

    bool operator==(const WorkplaceCheck &) const = default;
};

class WorkplaceChecks
{
public:
    struct Provider
    {
        // Every check for a project and its folder; never fails.
        std::function<QCoro::Task<QList<WorkplaceCheck>>(Project project, QString folder)> check;
        // The agent sign-in check, key "agent-login"; never fails.
        std::function<QCoro::Task<WorkplaceCheck>()> agentLogin;
    };

    static void setProvider(Provider provider);
    static void resetForTests();
    static bool hasProvider();

    static QCoro::Task<QList<WorkplaceCheck>> check(Project project, QString folder);
    static QCoro::Task<WorkplaceCheck> agentLogin();

    // Opens the system terminal in the folder (the home folder when empty):
    // $TERMINAL when set, else x-terminal-emulator. The folder is the new
    // process's working directory, never part of a command line. Returns
    // false when no terminal could be started.
    static bool openTerminal(const QString &folder);

    // The check reported when no provider is registered.
    static WorkplaceCheck unavailable(const QString &key, const QString &label);
};
