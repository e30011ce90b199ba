/*
 * Answers the prototype port by asking the mockup, design and promo services for a project and the
 * two viewer servers for what they show. Builds are held in those services, so the methods here
 * look up the service by project id and reshape its answer into the port's types. Changes travel
 * the other way: the constructor ties the services' notifications to the port's signals, and
 * listeners then ask again. Work kinds not handled here are passed on to the base class.
 */
#include "services/prototype_builds/prototype_builds_engine.h"

// ---- Prototype builds: includes ----
#include "services/design_kit/design_kit.h"
#include "services/mockups/mockup_service.h"

// ---- Design builds: includes ----
#include "services/designs/design_service.h"

// ---- Viewer servers: includes ----
#include "services/design_server/design_server.h"
#include "services/mockup_server/mockup_server.h"

// ---- Promo builds: includes ----
#include "services/promo/promo_service.h"

// Wires the sources once for the engine's lifetime. With `this` as the receiver, Qt drops the
// connections when the engine is destroyed.
PrototypeBuildsEngine::PrototypeBuildsEngine(QObject *parent) : PrototypeEngine(parent)
{
    // ---- Prototype builds: connections ----
    connect(MockupService::activity(), &MockupActivity::changed, this, &PrototypeEngine::changed);

    // ---- Design builds: connections ----
    connect(DesignService::notifier(), &DesignServices::anyChanged, this, &PrototypeEngine::changed);

    // ---- Viewer servers: connections ----
    connect(MockupServer::instance(), &MockupServer::pointer, this, &PrototypeEngine::viewerPointer);
    // Server changes go to the base Port signal, whereas build activity above goes to
    // PrototypeEngine::changed; a listener has to connect to the one that matches what it shows.
    connect(MockupServer::instance(), &MockupServer::changed, this, &Port::changed);
    connect(DesignServer::instance(), &DesignServer::changed, this, &Port::changed);
    // Variants are served from their local copies, filled from the bundles.
    DesignServer::instance()->setCopySource(&DesignService::localCopy);

    // ---- Promo builds: connections ----
    connect(PromoService::activity(), &PromoActivity::changed, this, &PrototypeEngine::changed);
}

// ---- Prototype builds ----

bool PrototypeBuildsEngine::mockupBuilding(const QString &project, const QString &component) const
{
    // find() may give null, which is read as "nothing is building". The questions in this class
    // use find(), while the methods that start work use of().
    const MockupService *service = MockupService::find(project);
    return service && service->buildingComponent(component);
}

std::optional<MockupBuildState> PrototypeBuildsEngine::mockupBuild(const QString &project,
                                                                   const QString &component) const
{
    const MockupService *service = MockupService::find(project);
    // A missing service and a missing build lead to the same nullopt, so the caller cannot tell
    // them apart. A build that has ended with an error is still reported if the service keeps it.
    const MockupBuild *build = service ? service->buildOf(component) : nullptr;
    if (!build)
        return std::nullopt;
    return MockupBuildState{build->stage, build->error, build->semanticMessage};
}

bool PrototypeBuildsEngine::canRetryCritic(const QString &project, const QString &component, const QString &draft) const
{
    const MockupService *service = MockupService::find(project);
    const MockupBuild *build = service ? service->buildOf(component) : nullptr;
    // The build itself decides whether this draft qualifies; without a build there is nothing to
    // retry.
    return build && build->canRetrySemantic(draft);
}

QCoro::Task<QString> PrototypeBuildsEngine::buildMockup(Project project, QString component, QString basedOn,
                                                        int changes, QString note)
{
    // The parameters are taken by value, so they live in this coroutine's frame until the awaited
    // build ends, even if the caller's own objects are gone by then.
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

bool PrototypeBuildsEngine::retireSemanticReview(const QString &project, const QString &component, const QString &shown)
{
    MockupService *service = MockupService::find(project);
    // False covers both a missing service and a refusal by the service.
    return service && service->retireSemanticReview(component, shown);
}

WorkState PrototypeBuildsEngine::prototypeWork(const QString &projectId) const
{
    // Both halves come from static lookups by project id, so no service pointer has to be checked
    // here.
    return WorkState{MockupService::buildingFor(projectId), MockupService::stageFor(projectId)};
}

QList<RuntimeService> PrototypeBuildsEngine::buildServices(const Project &project) const
{
    QList<RuntimeService> out;
    // The unbraced if governs the whole loop; without a mockup service the result still gets the
    // design and base rows below.
    if (const MockupService *service = MockupService::find(project.id))
        for (const QString &component : service->components()) {
            // Relies on buildOf() giving a build for each name that components() lists, as the
            // pointer is used without a test.
            const MockupBuild *build = service->buildOf(component);
            if (!build->running())
                continue;
            // The second field is the address, left empty because a build has no page to open;
            // viewerServices() fills it. For component "Cart" at stage "draft" the last field
            // reads "Компонент Cart: draft", and without a stage the colon is left out too.
            out << RuntimeService{QStringLiteral("Агент собирает прототип"), QString(),
                                  QStringLiteral("Компонент ") + component
                                      + (build->stage.isEmpty() ? QString() : QStringLiteral(": ") + build->stage)};
        }
    return out + designBuildServices(project) + PrototypeEngine::buildServices(project);
}

QStringList PrototypeBuildsEngine::workingNow(Builds builds) const
{
    if (builds == Builds::Mockups)
        return MockupService::workingNow();
    if (builds == Builds::Designs)
        return DesignService::workingNow();
    if (builds == Builds::Promo)
        return PromoService::workingNow();
    // Kinds without a branch above are answered by the base class, so a new Builds value needs a
    // branch here and in stopAll().
    return PrototypeEngine::workingNow(builds);
}

QCoro::Task<void> PrototypeBuildsEngine::stopAll(Builds builds)
{
    if (builds == Builds::Mockups) {
        auto stopping = MockupService::stopAll();
        co_await std::move(stopping);
        // Ends the coroutine after the matching service has stopped; otherwise control would run
        // on to the base class as well.
        co_return;
    }
    if (builds == Builds::Designs) {
        auto stopping = DesignService::stopAll();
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

// Both strings are held by value for the whole write, and a failure in it reaches whoever awaits
// this task.
QCoro::Task<void> PrototypeBuildsEngine::writeDesignSkills(QString projectId, QString folder)
{
    auto writing = DesignKit::writeDesignSkills(projectId, folder);
    co_await std::move(writing);
}

// (end of prototype builds)

// ---- Design builds and design skills ----

bool PrototypeBuildsEngine::designBuilding(const QString &project, const QString &component) const
{
    const DesignService *service = DesignService::find(project);
    return service && service->buildingComponent(component);
}

QStringList PrototypeBuildsEngine::designErrors(const QString &project, const QString &component) const
{
    // Gives one entry per failed variant, in the order of buildsOf(); an empty list means no
    // recorded error, not that a build succeeded.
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
    // The service is looked up before project is moved from in the next statement. This method is
    // not a coroutine itself: it hands over the arguments and returns the service's own task.
    DesignService *service = DesignService::of(project.id);
    return service->buildVariants(std::move(project), std::move(component), std::move(mockup), std::move(variants));
}

QCoro::Task<QString> PrototypeBuildsEngine::reviseDesign(Project project, QJsonObject design, QString mockup)
{
    DesignService *service = DesignService::of(project.id);
    // As with buildDesignVariants(), the arguments are moved into the service and its task is
    // returned directly.
    return service->revise(std::move(project), std::move(design), std::move(mockup));
}

WorkState PrototypeBuildsEngine::designWork(const QString &projectId) const
{
    return WorkState{DesignService::buildingFor(projectId), DesignService::stageFor(projectId)};
}

// Static because it reads nothing from the engine. Builds that have ended are left out, and two
// running variants of one component give two rows.
QList<RuntimeService> PrototypeBuildsEngine::designBuildServices(const Project &project)
{
    QList<RuntimeService> out;
    if (const DesignService *service = DesignService::find(project.id))
        for (const DesignBuild *build : service->builds())
            if (build->running()) {
                // Passing both values to one arg() call replaces them in a single pass, so a "%2"
                // inside a component id is not taken for a placeholder.
                QString description
                    = QStringLiteral("Компонент %1, вариант %2").arg(build->componentId, build->variant);
                if (!build->stage.isEmpty())
                    description += QStringLiteral(": ") + build->stage;
                out << RuntimeService{QStringLiteral("Агент верстает дизайн"), QString(), description};
            }
    return out;
}

// (end of design builds)

// ---- Viewer servers ----

QList<RuntimeService> PrototypeBuildsEngine::viewerServices(const Project &project) const
{
    QList<RuntimeService> out;
    const MockupServer *mockups = MockupServer::instance();
    if (mockups->listening()) {
        // Without a session the server counts as showing something else, and the test also
        // protects the access to projectId. The row appears for other projects too, with a
        // different description.
        const bool ours = mockups->session() && mockups->session()->projectId == project.id;
        out << RuntimeService{
            QStringLiteral("Показ прототипа в браузере"), mockups->url(),
            ours ? QStringLiteral("Сервер Helper: отдаёт браузеру вьювер, прототип и булавки; прототип — в песочнице.")
                 : QStringLiteral("Сейчас показывает прототип другого проекта.")};
    }
    const DesignServer *designs = DesignServer::instance();
    if (designs->listening()) {
        // Starts with the text for a foreign project and is rewritten on a match. With the title
        // "Cart" the result is "Сервер Helper: варианты макета «Cart» и заметки команды."
        QString description = QStringLiteral("Сейчас показывает дизайн другого проекта.");
        if (designs->projectId() == project.id) {
            description = QStringLiteral("Сервер Helper: варианты макета");
            if (!designs->title().isEmpty())
                description += QStringLiteral(" «%1»").arg(designs->title());
            description += QStringLiteral(" и заметки команды.");
        }
        out << RuntimeService{QStringLiteral("Показ дизайна в браузере"), designs->url(), description};
    }
    return out;
}

QString PrototypeBuildsEngine::viewerProject() const
{
    // Asks the mockup server alone; a project whose designs are being shown is not reported here.
    // No session gives an empty id.
    const std::optional<MockupSession> session = MockupServer::instance()->session();
    return session ? session->projectId : QString();
}

void PrototypeBuildsEngine::closeViewer()
{
    // Closes the mockup server and leaves the design server as it is.
    MockupServer::instance()->close();
}

// (end of viewer servers)

// ---- Promo builds ----

WorkState PrototypeBuildsEngine::promoWork(const QString &projectId) const
{
    const PromoService *service = PromoService::find(projectId);
    // Without a service busy is false, but the status text is still asked for by project id.
    return WorkState{service && service->busy(), PromoService::statusFor(projectId)};
}

// (end of promo builds)
