#pragma once
// The reviews port: the full reconciliation of FullReview and the project's
// code-review policy for the independent review.
#include "services/ports/reviews.h"

class ReviewsService final : public Reviews
{
    Q_OBJECT
public:
    explicit ReviewsService(QObject *parent = nullptr);

    FullReviewProgress fullReview() const override;
    QCoro::Task<FullReviewOutcome> runFullReview(Project project) override;
    QCoro::Task<IndependentReviewOutcome> independentReview(ReviewTarget target,
                                                            std::function<void(const QString &)> stage) override;
};
