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

    // (end of prototype builds)

    // ---- Design builds and design skills ----

    // (end of design builds)

    // ---- Viewer servers ----
    QList<RuntimeService> viewerServices(const Project &project) const override;
    QString viewerProject() const override;
    void closeViewer() override;

    // (end of viewer servers)

    // ---- Promo builds ----

    // (end of promo builds)
};
