/*
 * Names the hosting port; its run panel has no default body.
 */
#include "ui/ports/hosting_views.h"

NOLVA_PORT(HostingViews, "hosting_views");
