#pragma once
// Whether this computer is ready for agent work on a project: the tools the
// project needs (the service's tool list, or a built-in one), the selected
// coding agent, the service's acceptance of the token and the project
// folder. No operation fails: what cannot be checked becomes a failed row.
// Probes are ended when their limit passes. GUI thread only.
#include "core/workplace_check.h"
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

class Workplace
{
public:
    static constexpr std::chrono::seconds versionTimeout{60};
    static constexpr std::chrono::seconds loginTimeout{90};
    // The exit code of a probe that did not answer in time.
    static constexpr int timedOut = -1000;

    struct Probe
    {
        int code = 0;
        QString output; // standard output, a line break, standard error
    };

    // The tool rows in the order of the tool list, then "platform", then "folder".
    static QCoro::Task<QList<WorkplaceCheck>> check(Project project, QString folder);
    static QCoro::Task<WorkplaceCheck> tool(QJsonObject entry);
    static WorkplaceCheck folder(const QString &folder, bool write = true);
    static QList<WorkplaceCheck> withLiveFolder(const QList<WorkplaceCheck> &checks, const QString &folder,
                                                const QString &checkedFolder, bool assumeReady);
    // The problem of a folder the write test refused.
    static QString notWritable();
    static QCoro::Task<WorkplaceCheck> agentLogin();
    static bool openTerminal(const QString &folder);
    static bool atLeast(const QString &version, const QString &min);
    static QString versionOf(const QString &output);
    // Runs the command; none when its program cannot be started.
    static QCoro::Task<std::optional<Probe>> probe(QStringList command,
                                                   std::chrono::milliseconds limit = versionTimeout);

    // The list used when the service's tool list cannot be fetched.
    static QList<QJsonObject> builtInTools();
    // The "agent" entry adapted to the selected coding engine.
    static QJsonObject forEngine(const QJsonObject &entry);
    static WorkplaceCheck platformPassed();
    static WorkplaceCheck platformFailed(const QString &problem);
};
