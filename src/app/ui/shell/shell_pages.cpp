// Registers the shell's parts with the root screen: the side panel host
// around the page stack.
#include "ui/root/root_pages.h"
#include "ui/shell/settings_host.h"

namespace {
const bool registered = [] {
    RootPages::registerWrapper(RootPages::SettingsHost, [](QWidget *child) { return new SettingsHost(child); });
    return true;
}();
} // namespace
