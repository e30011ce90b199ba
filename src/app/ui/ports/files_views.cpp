/*
 * Names the files port, whose two methods an implementation must supply.
 */
#include "ui/ports/files_views.h"

NOLVA_PORT(FilesViews, "files_views");
