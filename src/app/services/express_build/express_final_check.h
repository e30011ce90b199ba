#pragma once
// The final local check of a build commit and the version tag set on the
// commit it accepted. Holds no state of its own: every call reads the
// build's folder, version and receipt anew. Owned by its ExpressBuild and
// never outlives it. GUI thread only.
#include "services/local_runs/local_acceptance.h"
#include "services/local_runs/local_run.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class ExpressBuild;

class ExpressFinalCheck
{
public:
    explicit ExpressFinalCheck(ExpressBuild &build) : _build(build) {}

    using ChooseDevice = std::function<QCoro::Task<std::optional<QString>>(QString name, QList<RunDevice> devices)>;
    using PhaseReport = std::function<void(const QString &phase)>;
    using StageReport = std::function<void(const QString &stage)>;
    struct VersionTag
    {
        QString sha;
        QString tag;
    };

    // The acceptance scenario of a build commit ("" = the project folder's).
    QCoro::Task<LocalAcceptance> acceptanceRecipe(QString commit);
    // Runs the confirmed scenario at the build commit, in the project folder
    // when it is clean there, else in a separate acceptance copy, and stores
    // the result in the receipt. Throws ExpressBuildException and the
    // failures of the runs it starts.
    QCoro::Task<QJsonObject> verifyLocal(LocalAcceptance recipe, ChooseDevice chooseDevice, QString commit = {},
                                         QString expectedRevision = {}, bool isolated = false, PhaseReport onPhase = {},
                                         StageReport onStage = {});
    // Sets and publishes "express-v<N>" on the locally accepted commit.
    QCoro::Task<VersionTag> tagVersion(int version, QString revision = {});
    // The HEAD of a clean working tree; throws ExpressBuildException.
    QCoro::Task<QString> cleanHead(QString workspace = {}, bool ignoreUntracked = false);
    // The revision the final check is held to.
    QString acceptanceRevision() const;

private:
    ExpressBuild &_build;
};
