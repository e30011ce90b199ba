#include "services/prototype_builds/prototype_builds_engine.h"

// ---- Prototype builds: includes ----

// ---- Design builds: includes ----

// ---- Viewer servers: includes ----

// ---- Promo builds: includes ----

PrototypeBuildsEngine::PrototypeBuildsEngine(QObject *parent) : PrototypeEngine(parent)
{
    // ---- Prototype builds: connections ----

    // ---- Design builds: connections ----

    // ---- Viewer servers: connections ----

    // ---- Promo builds: connections ----
}

// ---- Prototype builds ----

// (end of prototype builds)

// ---- Design builds and design skills ----

// (end of design builds)

// ---- Viewer servers ----

// (end of viewer servers)

// ---- Promo builds ----

// (end of promo builds)
