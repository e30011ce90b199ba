#include "ui/settings/settings_screens_area.h"

namespace SettingsScreensArea {

void install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // Each part of the subsystem plugs in here.
}

} // namespace SettingsScreensArea
