#pragma once
// Copies of the product at a version's commit: git worktrees of the project
// folder's repository beside it ("<folder>.versions/<label>"), with the
// local .env files carried over and the version's ports moved to free ones
// so that a copy never collides with the working folder. Static; the one
// state is the registry of launch sessions.
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

class ExpressRun;
class VersionLaunchSession;

class VersionRuns
{
public:
    static constexpr const char *markerName = ".nolva-version.json";
    // Distinct free loopback ports, one per name, in the order of the names.
    using FreePorts = std::function<QCoro::Task<QList<QPair<QString, int>>>(QStringList names)>;
    static void setFreePorts(FreePorts freePorts);

    static QString root(const QString &projectFolder);
    static QString safe(const QString &label);
    static QString dirOf(const QString &projectFolder, const QString &label);
    static QString projectDir(const Project &project);
    static bool prepared(const Project &project, const QString &label);
    // "" on success, else the message for the user.
    static QCoro::Task<QString> prepare(Project project, QString label, QString commit, QString tag,
                                        QString projectRoot = {}, bool exact = false);
    static ExpressRun *run(const Project &project, const QString &label);
    static QCoro::Task<QString> remove(Project project, QString label);
    static QCoro::Task<void> discardAcceptanceCopy(QString projectFolder, QString label);
    static VersionLaunchSession *session(const Project &project, const QString &label);
    static QCoro::Task<QMap<QString, int>> remapPorts(QString copyFolder, QStringList extraFiles);
    static QStringList copyEnv(const QString &projectFolder, const QString &copyFolder);
    // A component folder of run.json usable inside the copy: relative,
    // without "..", else empty.
    static QString insideCwd(const QString &cwd);

    static void resetForTests();
};
