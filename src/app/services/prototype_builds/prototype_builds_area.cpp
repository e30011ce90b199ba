#include "services/prototype_builds/prototype_builds_area.h"

#include "core/test_resets.h"
#include "services/prototype_builds/prototype_builds_engine.h"

namespace {
bool installed = false;
}

void PrototypeBuildsArea::install()
{
    if (installed)
        return;
    installed = true;
    TestResets::add(QStringLiteral("prototype builds area"), [] { installed = false; });
    Ports::install<PrototypeEngine>(std::make_unique<PrototypeBuildsEngine>());

    // ---- Prototype builds: exit guard, activity, busy checks ----

    // ---- Design builds: exit guard, activity, busy checks ----

    // ---- Viewer servers: exit guard, close on project end ----

    // ---- Promo builds: exit guard, activity ----
}
