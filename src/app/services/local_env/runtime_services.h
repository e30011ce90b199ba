#pragma once
// What the program runs for a project right now, for the local runtime
// panel: the prototype and design viewers, the demo tunnels, the running
// components of the product and the agents building prototypes or designs.
// The tunnels and the product fill their slots; the viewers and builders
// come from the prototype engine's port. The panel lists them in that order.
#include "models/project.h"
#include "models/runtime_service.h"

#include <QList>
#include <QString>

#include <functional>

class RuntimeServices
{
public:
    enum class Slot { DemoTunnels, Product };
    using Source = std::function<QList<RuntimeService>(const Project &project)>;

    // An empty source empties the slot.
    static void setSource(Slot slot, Source source);
    // The viewers, every slot's services in slot order, then the builders.
    static QList<RuntimeService> of(const Project &project);
    static void resetForTests();
};
