/*
 * Gives the engine's virtual members neutral results: false, empty values, or coroutines that
 * finish without awaiting anything. An engine can therefore override any of them separately. The
 * one default with logic is holdsFolders(), which builds its answer from two other virtual
 * members.
 */
#include "services/ports/prototype_engine.h"

NOLVA_PORT(PrototypeEngine, "prototype_engine");

bool PrototypeEngine::mockupBuilding(const QString &, const QString &) const
{
    return false;
}

std::optional<MockupBuildState> PrototypeEngine::mockupBuild(const QString &, const QString &) const
{
    // No value, rather than a state with empty texts, keeps "nothing to report" distinct from a
    // reported build that is idle.
    return std::nullopt;
}

bool PrototypeEngine::canRetryCritic(const QString &, const QString &, const QString &) const
{
    return false;
}

QCoro::Task<QString> PrototypeEngine::buildMockup(Project, QString, QString, int, QString)
{
    // An empty id reads to the caller as a build that uploaded nothing.
    co_return QString();
}

QCoro::Task<QString> PrototypeEngine::retryCritic(Project, QString, QString)
{
    co_return QString();
}

bool PrototypeEngine::retireSemanticReview(const QString &, const QString &, const QString &)
{
    return false;
}

bool PrototypeEngine::designBuilding(const QString &, const QString &) const
{
    return false;
}

QStringList PrototypeEngine::designErrors(const QString &, const QString &) const
{
    return {};
}

QString PrototypeEngine::designStage(const QString &, const QString &) const
{
    return {};
}

QCoro::Task<QStringList> PrototypeEngine::buildDesignVariants(Project, QString, QString, QStringList)
{
    co_return QStringList();
}

QCoro::Task<QString> PrototypeEngine::reviseDesign(Project, QJsonObject, QString)
{
    co_return QString();
}

WorkState PrototypeEngine::prototypeWork(const QString &) const
{
    return {};
}

WorkState PrototypeEngine::designWork(const QString &) const
{
    return {};
}

WorkState PrototypeEngine::promoWork(const QString &) const
{
    return {};
}

bool PrototypeEngine::holdsFolders(const QString &projectId) const
{
    // Both calls are virtual, so an engine that overrides only the work states gets a matching
    // answer here. With a design running and no prototype the result is true; a promo build alone
    // does not count.
    return prototypeWork(projectId).running || designWork(projectId).running;
}

QList<RuntimeService> PrototypeEngine::viewerServices(const Project &) const
{
    return {};
}

QList<RuntimeService> PrototypeEngine::buildServices(const Project &) const
{
    return {};
}

QStringList PrototypeEngine::workingNow(Builds) const
{
    return {};
}

QCoro::Task<void> PrototypeEngine::stopAll(Builds)
{
    // Returns a task that is already finished, so stopBuilds() can await it like a real stop.
    co_return;
}

QCoro::Task<void> PrototypeEngine::writeDesignSkills(QString, QString)
{
    co_return;
}
