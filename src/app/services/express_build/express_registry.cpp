/*
 * Keeps one build per project id in creation order, so a later of() with the same id returns the
 * existing object and ignores the other fields passed.
 */
#include "services/express_build/express_registry.h"

#include "core/test_resets.h"
#include "services/express_build/express_build.h"

#include <utility>

namespace {

QList<ExpressBuild *> g_builds;

} // namespace

ExpressBuild *ExpressRegistry::of(const Project &p)
{
    if (ExpressBuild *existing = find(p.id))
        return existing;
    // True for the first build, and again after a reset.
    if (g_builds.isEmpty())
        TestResets::add(QStringLiteral("express builds"), &ExpressRegistry::resetForTests);
    auto *build = new ExpressBuild(Key{}, p);
    g_builds.append(build);
    return build;
}

ExpressBuild *ExpressRegistry::find(const QString &projectId)
{
    for (ExpressBuild *build : std::as_const(g_builds)) {
        if (build->project().id == projectId)
            return build;
    }
    return nullptr;
}

QList<ExpressBuild *> ExpressRegistry::all()
{
    return g_builds;
}

void ExpressRegistry::resetForTests()
{
    // The list is emptied before the deletes, so a lookup made from a destructor finds no dying
    // build.
    qDeleteAll(std::exchange(g_builds, {}));
}
