#include "services/prototype_builds/prototype_builds_engine.h"

// ---- Prototype builds: includes ----
#include "services/design_kit/design_kit.h"
#include "services/mockups/mockup_service.h"

// ---- Design builds: includes ----

// ---- Viewer servers: includes ----

// ---- Promo builds: includes ----
#include "services/promo/promo_service.h"

PrototypeBuildsEngine::PrototypeBuildsEngine(QObject *parent) : PrototypeEngine(parent)
{
    // ---- Prototype builds: connections ----
    connect(MockupService::activity(), &MockupActivity::changed, this, &PrototypeEngine::changed);

    // ---- Design builds: connections ----

    // ---- Viewer servers: connections ----

    // ---- Promo builds: connections ----
    connect(PromoService::activity(), &PromoActivity::changed, this, &PrototypeEngine::changed);
}

// ---- Prototype builds ----

bool PrototypeBuildsEngine::mockupBuilding(const QString &project, const QString &component) const
{
    const MockupService *service = MockupService::find(project);
    return service && service->buildingComponent(component);
}

std::optional<MockupBuildState> PrototypeBuildsEngine::mockupBuild(const QString &project,
                                                                   const QString &component) const
{
    const MockupService *service = MockupService::find(project);
    const MockupBuild *build = service ? service->buildOf(component) : nullptr;
    if (!build)
        return std::nullopt;
    return MockupBuildState{build->stage, build->error, build->semanticMessage};
}

bool PrototypeBuildsEngine::canRetryCritic(const QString &project, const QString &component, const QString &draft) const
{
    const MockupService *service = MockupService::find(project);
    const MockupBuild *build = service ? service->buildOf(component) : nullptr;
    return build && build->canRetrySemantic(draft);
}

QCoro::Task<QString> PrototypeBuildsEngine::buildMockup(Project project, QString component, QString basedOn,
                                                        int changes, QString note)
{
    auto building = MockupService::of(project.id).build(project, component, basedOn, changes, note);
    const QString id = co_await std::move(building);
    co_return id;
}

QCoro::Task<QString> PrototypeBuildsEngine::retryCritic(Project project, QString component, QString draft)
{
    auto retrying = MockupService::of(project.id).retrySemantic(project, component, draft);
    const QString id = co_await std::move(retrying);
    co_return id;
}

WorkState PrototypeBuildsEngine::prototypeWork(const QString &projectId) const
{
    return WorkState{MockupService::buildingFor(projectId), MockupService::stageFor(projectId)};
}

QList<RuntimeService> PrototypeBuildsEngine::buildServices(const Project &project) const
{
    QList<RuntimeService> out;
    if (const MockupService *service = MockupService::find(project.id))
        for (const QString &component : service->components()) {
            const MockupBuild *build = service->buildOf(component);
            if (!build->running())
                continue;
            out << RuntimeService{QStringLiteral("Агент собирает прототип"), QString(),
                                  QStringLiteral("Компонент ") + component
                                      + (build->stage.isEmpty() ? QString() : QStringLiteral(": ") + build->stage)};
        }
    return out + PrototypeEngine::buildServices(project);
}

QStringList PrototypeBuildsEngine::workingNow(Builds builds) const
{
    if (builds == Builds::Mockups)
        return MockupService::workingNow();
    if (builds == Builds::Promo)
        return PromoService::workingNow();
    return PrototypeEngine::workingNow(builds);
}

QCoro::Task<void> PrototypeBuildsEngine::stopAll(Builds builds)
{
    if (builds == Builds::Mockups) {
        auto stopping = MockupService::stopAll();
        co_await std::move(stopping);
        co_return;
    }
    if (builds == Builds::Promo) {
        auto stopping = PromoService::stopAll();
        co_await std::move(stopping);
        co_return;
    }
    auto stopping = PrototypeEngine::stopAll(builds);
    co_await std::move(stopping);
}

QCoro::Task<void> PrototypeBuildsEngine::writeDesignSkills(QString projectId, QString folder)
{
    auto writing = DesignKit::writeDesignSkills(projectId, folder);
    co_await std::move(writing);
}

// (end of prototype builds)

// ---- Design builds and design skills ----

// (end of design builds)

// ---- Viewer servers ----

// (end of viewer servers)

// ---- Promo builds ----

WorkState PrototypeBuildsEngine::promoWork(const QString &projectId) const
{
    const PromoService *service = PromoService::find(projectId);
    return WorkState{service && service->busy(), PromoService::statusFor(projectId)};
}

// (end of promo builds)
