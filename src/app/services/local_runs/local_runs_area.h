#pragma once
// The local runs plug into the local runtime panel: the running components
// of the product in the project's working folder and its version copies.
namespace LocalRunsArea {
// Fills the runtime panel's product slot. Idempotent.
void install();
} // namespace LocalRunsArea
