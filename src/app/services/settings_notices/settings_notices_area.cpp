#include "services/settings_notices/settings_notices_area.h"

#include "services/updates/updates_area.h"

namespace SettingsNoticesArea {

void install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // Each part of the subsystem plugs in here.
    UpdatesArea::install();
}

} // namespace SettingsNoticesArea
