#include "ui/ports/documents_views.h"

NOLVA_PORT(DocumentsViews, "documents_views");
