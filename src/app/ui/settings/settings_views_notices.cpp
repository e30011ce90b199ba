/*
 * Creates a new notices list without a parent on each call.
 */
#include "ui/notices/notices_screen.h"
#include "ui/settings/settings_views.h"

QWidget *SettingsViews::noticesPage()
{
    return new NoticesScreen();
}
