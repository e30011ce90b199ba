/*
 * Names the meetings port; methods left unoverridden answer false or null.
 */
#include "ui/ports/meetings_views.h"

NOLVA_PORT(MeetingsViews, "meetings_views");
