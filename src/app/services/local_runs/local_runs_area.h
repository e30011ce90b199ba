#pragma once
// The local runs plug into the local runtime panel: the running components
// of the product in the project's working folder and its version copies.
#include "services/local_env/runtime_services.h"
#include "services/local_runs/express_run.h"

namespace LocalRunsArea {
// The runtime panel's row of a running or starting component of a run
// (version "" for the project's own run).
RuntimeService productService(const ExpressComponent &component, const QString &state, const QString &version);

// Fills the runtime panel's product slot and the version runs' free ports.
// Idempotent.
void install();
} // namespace LocalRunsArea
