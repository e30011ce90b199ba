/*
 * Registers the stand-ups port under its name "standups_views".
 */
#include "ui/ports/standups_views.h"

NOLVA_PORT(StandupsViews, "standups_views");
