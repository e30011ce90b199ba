#pragma once
// What the program runs for a project right now, for the local runtime
// panel: the prototype and design viewers, the demo tunnels, the running
// components of the product and the agents building prototypes or designs.
// Each subsystem fills its slot; the panel lists the slots in order.
#include "models/project.h"

#include <QList>
#include <QString>

#include <functional>

struct RuntimeService
{
    QString title;
    QString address; // "" when none
    QString description;
    bool operator==(const RuntimeService &) const = default;
};

class RuntimeServices
{
public:
    enum class Slot { PrototypeViewer = 1, DesignViewer, DemoTunnels, Product, PrototypeBuilds, DesignBuilds };
    using Source = std::function<QList<RuntimeService>(const Project &project)>;

    // An empty source empties the slot.
    static void setSource(Slot slot, Source source);
    // Every slot's services, in slot order.
    static QList<RuntimeService> of(const Project &project);
    static void resetForTests();
};
