/*
 * Turns the state and results of two review runners into the plain structs of the port. FullReview
 * is one shared object whose progress is copied on request and whose changes are passed on;
 * IndependentReview is started anew for each call. JSON answers are read here with fallbacks for
 * absent values.
 */
#include "services/reviews/reviews_service.h"

#include "models/json_read.h"
#include "services/api/nolva_api_reviews.h"
#include "services/reviews/full_review.h"
#include "services/reviews/independent_review.h"

#include <QPointer>

ReviewsService::ReviewsService(QObject *parent) : Reviews(parent)
{
    // Signal to signal: listeners of the port hear of each FullReview change and can then call
    // fullReview() for a new snapshot.
    connect(FullReview::instance(), &FullReview::changed, this, &Port::changed);
}

FullReviewProgress ReviewsService::fullReview() const
{
    const FullReview *review = FullReview::instance();
    FullReviewProgress progress;
    progress.running = review->running();
    progress.projectId = review->project();
    // The part has a meaning only during a run, so it is blank otherwise; the project and the log
    // are passed on either way.
    progress.part = review->running() ? review->part() : QString();
    progress.log = review->log();
    return progress;
}

QCoro::Task<FullReviewOutcome> ReviewsService::runFullReview(Project project)
{
    // The pointer turns null if the review object is destroyed during the wait, which is why it is
    // tested before error() or result() is read.
    QPointer<FullReview> review = FullReview::instance();
    auto running = review->run(std::move(project));
    const bool ok = co_await std::move(running);
    FullReviewOutcome outcome;
    if (!review) {
        outcome.error = QStringLiteral("Сверка прервана");
        co_return outcome;
    }
    outcome.ok = ok;
    if (!ok) {
        outcome.error = review->error();
        co_return outcome;
    }
    // With no result present an empty object stands in, and both fields are then read from missing
    // values.
    const QJsonObject result = review->result().value_or(QJsonObject());
    outcome.conclusionId = json_read::text(result.value(QLatin1String("conclusion_id")));
    outcome.verdict = json_read::text(result.value(QLatin1String("verdict")));
    co_return outcome;
}

QCoro::Task<IndependentReviewOutcome> ReviewsService::independentReview(ReviewTarget target,
                                                                        std::function<void(const QString &)> stage)
{
    auto running = IndependentReview::run(target.folder, std::move(stage), target.projectId, target.subject,
                                          target.kind, target.commit, target.pinned);
    const QJsonObject answer = co_await std::move(running);
    IndependentReviewOutcome outcome;
    // "off" is the fallback for an answer without a readable mode; the run stays unset unless the
    // answer holds an object.
    outcome.mode = json_read::text(answer.value(QLatin1String("mode")), QStringLiteral("off"));
    if (answer.value(QLatin1String("run")).isObject())
        outcome.run = answer.value(QLatin1String("run")).toObject();
    co_return outcome;
}
