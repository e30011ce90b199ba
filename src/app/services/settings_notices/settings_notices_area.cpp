#include "services/settings_notices/settings_notices_area.h"

#include "core/ports.h"
#include "core/startup.h"
#include "core/test_resets.h"
#include "services/settings_notices/settings_notices_service.h"
#include "services/updates/updates_area.h"

#include <memory>

namespace SettingsNoticesArea {

namespace {
bool installed = false;
} // namespace

void install()
{
    if (installed)
        return;
    installed = true;
    TestResets::add(QStringLiteral("SettingsNoticesArea"), [] { installed = false; });
    // Each part of the subsystem plugs in here.

    // The notification centre: restored once the settings store is open,
    // so the badge shows and the host's clicks are answered from the start.
    Ports::install<SettingsNotices>(std::make_unique<SettingsNoticesService>());
    Startup::registerStep(Startup::NoticeCentre, QStringLiteral("notice centre"), [] {
        if (auto *port = qobject_cast<SettingsNoticesService *>(Ports::get<SettingsNotices>()))
            port->centre();
    });

    UpdatesArea::install();
}

} // namespace SettingsNoticesArea
