/*
 * Ties the Documents port to its name; its operations stay pure virtual.
 */
#include "services/ports/documents.h"

NOLVA_PORT(Documents, "documents");
