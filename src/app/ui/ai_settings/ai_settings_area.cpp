/*
 * Registers a factory that wraps the child widget it is given in a new host.
 */
#include "ui/ai_settings/ai_settings_area.h"

#include "ui/ai_settings/ai_settings_host.h"
#include "ui/root/root_pages.h"

namespace AiSettingsArea {

void install()
{
    RootPages::registerWrapper(RootPages::AiSettingsHost, [](QWidget *child) { return new ::AiSettingsHost(child); });
}

} // namespace AiSettingsArea
