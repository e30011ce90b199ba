#pragma once
// The settings and notifications plug themselves in: the notification
// centre, the update checker and self-update, the developer skills, and
// the port the rest of the program reads them through. Called from
// AppEntry::installAreas(); again is harmless.
namespace SettingsNoticesArea {
void install();
} // namespace SettingsNoticesArea
