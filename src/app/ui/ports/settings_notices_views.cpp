/*
 * Registers the settings and notices port under its name "settings_notices_views".
 */
#include "ui/ports/settings_notices_views.h"

NOLVA_PORT(SettingsNoticesViews, "settings_notices_views");
