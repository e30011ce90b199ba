#pragma once
// The project wizard's tabs of the project screen that stand on their own:
// "Смета" (EstimateTab), "Журнал" (JournalScreen) and "Задачи"
// (TasksScreen).
namespace WizardTabsArea {
// Registers the tabs. Idempotent.
void install();
} // namespace WizardTabsArea
