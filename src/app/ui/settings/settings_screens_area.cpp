#include "ui/settings/settings_screens_area.h"

#include "core/ports.h"
#include "core/test_resets.h"
#include "ui/settings/settings_views.h"

#include <memory>

namespace SettingsScreensArea {

void install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    TestResets::add(QStringLiteral("SettingsScreensArea"), [] { installed = false; });
    // Each part of the subsystem plugs in here.
    Ports::install<SettingsNoticesViews>(std::make_unique<SettingsViews>());
}

} // namespace SettingsScreensArea
