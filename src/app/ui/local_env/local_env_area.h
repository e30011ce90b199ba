#pragma once
// The local environment's screens in the project screen: the "Инфраструктура"
// tab shows LocalEnvPanel (until the infrastructure screen embeds it as its
// "local" section) and "Локальная среда" above the prototypes and designs
// shows LocalRuntimePanel.
namespace LocalEnvArea {
// Registers the tab and the part. Idempotent.
void install();
} // namespace LocalEnvArea
