#pragma once
// The update checker and self-update plug in: the start-up clean-up and
// check, and the offer and notes answered through the settings port.
// Called from SettingsNoticesArea::install(); again is harmless.
namespace UpdatesArea {
void install();
} // namespace UpdatesArea
