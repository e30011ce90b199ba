#include "services/prototype_builds/prototype_builds_engine.h"

// ---- Prototype builds: includes ----

// ---- Design builds: includes ----
#include "services/designs/design_service.h"

// ---- Viewer servers: includes ----

// ---- Promo builds: includes ----

PrototypeBuildsEngine::PrototypeBuildsEngine(QObject *parent) : PrototypeEngine(parent)
{
    // ---- Prototype builds: connections ----

    // ---- Design builds: connections ----
    connect(DesignService::notifier(), &DesignServices::anyChanged, this, &PrototypeEngine::changed);

    // ---- Viewer servers: connections ----

    // ---- Promo builds: connections ----
}

// ---- Prototype builds ----

// (end of prototype builds)

// ---- Design builds and design skills ----

bool PrototypeBuildsEngine::designBuilding(const QString &project, const QString &component) const
{
    const DesignService *service = DesignService::find(project);
    return service && service->buildingComponent(component);
}

QStringList PrototypeBuildsEngine::designErrors(const QString &project, const QString &component) const
{
    QStringList out;
    if (const DesignService *service = DesignService::find(project))
        for (const DesignBuild *build : service->buildsOf(component))
            if (!build->error.isEmpty())
                out << build->error;
    return out;
}

QString PrototypeBuildsEngine::designStage(const QString &project, const QString &component) const
{
    return DesignService::stageFor(project, component);
}

QCoro::Task<QStringList> PrototypeBuildsEngine::buildDesignVariants(Project project, QString component, QString mockup,
                                                                    QStringList variants)
{
    DesignService *service = DesignService::of(project.id);
    return service->buildVariants(std::move(project), std::move(component), std::move(mockup), std::move(variants));
}

QCoro::Task<QString> PrototypeBuildsEngine::reviseDesign(Project project, QJsonObject design, QString mockup)
{
    DesignService *service = DesignService::of(project.id);
    return service->revise(std::move(project), std::move(design), std::move(mockup));
}

WorkState PrototypeBuildsEngine::designWork(const QString &projectId) const
{
    return WorkState{DesignService::buildingFor(projectId), DesignService::stageFor(projectId)};
}

QList<RuntimeService> PrototypeBuildsEngine::designBuildServices(const Project &project)
{
    QList<RuntimeService> out;
    if (const DesignService *service = DesignService::find(project.id))
        for (const DesignBuild *build : service->builds())
            if (build->running()) {
                QString description
                    = QStringLiteral("Компонент %1, вариант %2").arg(build->componentId, build->variant);
                if (!build->stage.isEmpty())
                    description += QStringLiteral(": ") + build->stage;
                out << RuntimeService{QStringLiteral("Агент верстает дизайн"), QString(), description};
            }
    return out;
}

QList<RuntimeService> PrototypeBuildsEngine::buildServices(const Project &project) const
{
    QList<RuntimeService> out = PrototypeEngine::buildServices(project);
    out += designBuildServices(project);
    return out;
}

QStringList PrototypeBuildsEngine::workingNow(Builds builds) const
{
    if (builds == Builds::Designs)
        return DesignService::workingNow();
    return PrototypeEngine::workingNow(builds);
}

QCoro::Task<void> PrototypeBuildsEngine::stopAll(Builds builds)
{
    if (builds == Builds::Designs)
        return DesignService::stopAll();
    return PrototypeEngine::stopAll(builds);
}

// (end of design builds)

// ---- Viewer servers ----

// (end of viewer servers)

// ---- Promo builds ----

// (end of promo builds)
