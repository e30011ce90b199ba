/*
 * Ties the Interviews port to its name; its queries stay pure virtual.
 */
#include "services/ports/interviews.h"

NOLVA_PORT(Interviews, "interviews");
