#include "ui/settings/settings_screens_area.h"

#include "core/ports.h"
#include "core/test_resets.h"
#include "services/notices/notices.h"
#include "ui/notices/notice_overlay.h"
#include "ui/root/root_pages.h"
#include "ui/settings/settings_views.h"

#include <memory>

namespace SettingsScreensArea {

namespace {
bool installed = false;
} // namespace

void install()
{
    if (installed)
        return;
    installed = true;
    TestResets::add(QStringLiteral("SettingsScreensArea"), [] { installed = false; });
    // Each part of the subsystem plugs in here.
    Ports::install<SettingsNoticesViews>(std::make_unique<SettingsViews>());

    // The toasts over every page, and the window's focus for the notification centre.
    RootPages::registerOverlay(RootPages::NoticeOverlay, [](QWidget *parent) { return new NoticeOverlay(parent); });
    RootPages::registerStateListener(RootPages::NoticesFocus, [](Qt::ApplicationState state) {
        Notices::instance()->setFocused(state == Qt::ApplicationActive);
    });
}

} // namespace SettingsScreensArea
