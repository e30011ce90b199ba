/*
 * Registers the port and supplies defaults for its optional review panels: no widget, and an
 * update that does nothing.
 */
#include "ui/ports/reviews_views.h"

NOLVA_PORT(ReviewsViews, "reviews_views");

QWidget *ReviewsViews::codeReviewPolicyControl(const QString &, QWidget *, bool)
{
    return nullptr;
}

QWidget *ReviewsViews::independentReviewPanel(ReviewPanelRequest, QWidget *)
{
    return nullptr;
}

void ReviewsViews::updateIndependentReviewPanel(QWidget *, ReviewPanelRequest) {}
