/*
 * Ties the SettingsNotices port to its name; its defaults are inline.
 */
#include "services/ports/settings_notices.h"

NOLVA_PORT(SettingsNotices, "settings_notices");
