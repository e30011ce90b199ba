#include "ui/ports/reviews_views.h"

NOLVA_PORT(ReviewsViews, "reviews_views");
