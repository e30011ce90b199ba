#pragma once
// The local environment's part of the project screen: "Локальная среда"
// above the prototypes and designs shows LocalRuntimePanel (the
// "Инфраструктура" tab embeds LocalEnvPanel as its "local" section).
namespace LocalEnvArea {
// Registers the part. Idempotent.
void install();
} // namespace LocalEnvArea
