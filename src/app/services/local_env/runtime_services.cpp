/*
 * Collects a project's running services from the prototype engine and from a process-wide map of
 * slot callbacks, which are called afresh on every query.
 */
#include "services/local_env/runtime_services.h"

#include "core/test_resets.h"
#include "services/ports/prototype_engine.h"

#include <map>

namespace {
std::map<int, RuntimeServices::Source> &sources()
{
    static std::map<int, RuntimeServices::Source> s;
    static bool registered = false;
    // The reset hook registers itself on the first use of the map, and the flag keeps later uses
    // from adding it again.
    if (!registered) {
        registered = true;
        TestResets::add(QStringLiteral("RuntimeServices"), [] { RuntimeServices::resetForTests(); });
    }
    return s;
}
} // namespace

void RuntimeServices::setSource(Slot slot, Source source)
{
    if (source)
        sources()[int(slot)] = std::move(source);
    else
        sources().erase(int(slot));
}

QList<RuntimeService> RuntimeServices::of(const Project &project)
{
    const PrototypeEngine *engine = Ports::get<PrototypeEngine>();
    QList<RuntimeService> out;
    if (engine)
        out += engine->viewerServices(project);
    // std::map iterates by key, so the numeric order of Slot decides the order here.
    for (const auto &[slot, source] : sources())
        if (source)
            out += source(project);
    if (engine)
        out += engine->buildServices(project);
    return out;
}

void RuntimeServices::resetForTests()
{
    sources().clear();
}
