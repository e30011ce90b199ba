#pragma once
// The screens of the settings and notifications plug themselves in: the
// settings page and the notices list of the side panel, the toasts and
// the window's focus listener. Called from AppEntry::installAreas();
// again is harmless.
namespace SettingsScreensArea {
void install();
} // namespace SettingsScreensArea
