#pragma once
// The prototype engine port as this computer fills it: prototype builds,
// design builds, the two viewer servers and the promo builds, each kept by
// its own service. This class only forwards the port's questions to them.
#include "services/ports/prototype_engine.h"

class PrototypeBuildsEngine final : public PrototypeEngine
{
    Q_OBJECT
public:
    explicit PrototypeBuildsEngine(QObject *parent = nullptr);

    // ---- Prototype builds ----
    bool buildsMockups() const override { return true; }
    bool mockupBuilding(const QString &project, const QString &component) const override;
    std::optional<MockupBuildState> mockupBuild(const QString &project, const QString &component) const override;
    bool canRetryCritic(const QString &project, const QString &component, const QString &draft) const override;
    QCoro::Task<QString> buildMockup(Project project, QString component, QString basedOn, int changes,
                                     QString note) override;
    QCoro::Task<QString> retryCritic(Project project, QString component, QString draft) override;
    bool retireSemanticReview(const QString &project, const QString &component, const QString &shown) override;
    WorkState prototypeWork(const QString &projectId) const override;
    // The builds of every kind the engine runs, each from its own service:
    // prototype builders first, then design builders.
    QList<RuntimeService> buildServices(const Project &project) const override;
    QStringList workingNow(Builds builds) const override;
    QCoro::Task<void> stopAll(Builds builds) override;
    QCoro::Task<void> writeDesignSkills(QString projectId, QString folder) override;
    // (end of prototype builds)

    // ---- Design builds and design skills ----
    bool buildsDesigns() const override { return true; }
    bool designBuilding(const QString &project, const QString &component) const override;
    QStringList designErrors(const QString &project, const QString &component) const override;
    QString designStage(const QString &project, const QString &component) const override;
    QCoro::Task<QStringList> buildDesignVariants(Project project, QString component, QString mockup,
                                                 QStringList variants) override;
    QCoro::Task<QString> reviseDesign(Project project, QJsonObject design, QString mockup) override;
    WorkState designWork(const QString &projectId) const override;
    // The design builders' rows of the runtime panel.
    static QList<RuntimeService> designBuildServices(const Project &project);

    // (end of design builds)

    // ---- Viewer servers ----
    QList<RuntimeService> viewerServices(const Project &project) const override;
    QString viewerProject() const override;
    void closeViewer() override;

    // (end of viewer servers)

    // ---- Promo builds ----
    WorkState promoWork(const QString &projectId) const override;
    // (end of promo builds)
};
