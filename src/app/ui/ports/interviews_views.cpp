/*
 * Names the interviews port: the answer dialog must be implemented, the bar defaults to null.
 */
#include "ui/ports/interviews_views.h"

NOLVA_PORT(InterviewsViews, "interviews_views");
