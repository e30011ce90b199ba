#pragma once
// The "ИИ-мастер" tab of the project screen.
namespace WizardScreenArea {
// Registers the wizard tab; idempotent.
void install();
} // namespace WizardScreenArea
