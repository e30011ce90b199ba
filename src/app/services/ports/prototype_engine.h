#pragma once
// The prototype and design engine as the rest of the program uses it: the
// builders of prototypes and designs on this computer, the prototype and
// design viewer servers, the promo builds and the design skills written
// into a project folder. Every member answers "nothing" by default, so the
// engine overrides what it has. Emits changed() whenever a build, a viewer
// or the promo of some project changes. GUI thread only.
#include "core/ports.h"
#include "models/project.h"
#include "models/runtime_service.h"
#include "models/work_state.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One component's prototype build as the engine reports it.
struct MockupBuildState
{
    QString stage;         // non-empty while building
    QString error;         // the last failure
    QString criticMessage; // the semantic critic's message
    bool operator==(const MockupBuildState &) const = default;
};

class PrototypeEngine : public Port
{
    Q_OBJECT
public:
    using Port::Port;

    // The kinds of build the engine runs.
    enum class Builds { Mockups, Designs, Promo };

    // ---- Prototype builds of a component ----
    // Whether prototypes can be built here at all; false leaves the build,
    // revise and repair buttons off.
    virtual bool buildsMockups() const { return false; }
    virtual bool mockupBuilding(const QString &project, const QString &component) const;
    virtual std::optional<MockupBuildState> mockupBuild(const QString &project, const QString &component) const;
    // The build is idle, `draft` is the version the critic reviewed and its problems are pending.
    virtual bool canRetryCritic(const QString &project, const QString &component, const QString &draft) const;
    // The new version's id, empty when nothing was uploaded.
    virtual QCoro::Task<QString> buildMockup(Project project, QString component, QString basedOn, int changes,
                                             QString note);
    virtual QCoro::Task<QString> retryCritic(Project project, QString component, QString draft);
    // Forgets the critic's review of the component once the draft it
    // reviewed is no longer the one shown (`shown`: the draft shown now, ""
    // when none); true when that cleared the critic's message.
    virtual bool retireSemanticReview(const QString &project, const QString &component, const QString &shown);

    // ---- Design builds of a component ----
    virtual bool buildsDesigns() const { return false; }
    virtual bool designBuilding(const QString &project, const QString &component) const;
    // The error texts of the component's design builds, in their order.
    virtual QStringList designErrors(const QString &project, const QString &component) const;
    // The progress text of the component's running design builds.
    virtual QString designStage(const QString &project, const QString &component) const;
    // The ids of the variants built and uploaded.
    virtual QCoro::Task<QStringList> buildDesignVariants(Project project, QString component, QString mockup,
                                                         QStringList variants);
    // The new revision's id, empty on failure. `design` is the service's design record.
    virtual QCoro::Task<QString> reviseDesign(Project project, QJsonObject design, QString mockup);

    // ---- A project's work, as tabs, cards and the close question show it ----
    // running: a prototype is built; text: its stage.
    virtual WorkState prototypeWork(const QString &projectId) const;
    // running: a design is built; text: its stage.
    virtual WorkState designWork(const QString &projectId) const;
    // text: the promo build's status; empty when none runs.
    virtual WorkState promoWork(const QString &projectId) const;
    // While true, moving the project's folders is postponed. Default: a
    // prototype or design build runs.
    virtual bool holdsFolders(const QString &projectId) const;

    // ---- The local runtime panel ----
    // The prototype and design viewer servers serving the project, in that order.
    virtual QList<RuntimeService> viewerServices(const Project &project) const;
    // The agents building the project's prototypes and designs, in that order.
    virtual QList<RuntimeService> buildServices(const Project &project) const;

    // ---- The prototype viewer server ----
    // The project of the prototype it serves now; empty when none.
    virtual QString viewerProject() const { return {}; }
    virtual void closeViewer() {}

    // ---- Quitting ----
    // One line per project with a busy build of that kind, for the quit question.
    virtual QStringList workingNow(Builds builds) const;
    // Stops every build of that kind.
    virtual QCoro::Task<void> stopAll(Builds builds);

    // Writes the project's design skills into its folder; never fails.
    virtual QCoro::Task<void> writeDesignSkills(QString projectId, QString folder);

Q_SIGNALS:
    // A pointer the viewer page posted, for the channel of the served project.
    void viewerPointer(const QJsonObject &pointer);
};
