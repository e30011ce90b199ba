/*
 * Reads the state out of an independent review's run, narrows the program's single full
 * reconciliation to one project, and supplies the texts for absent reviews.
 */
#include "services/ports/reviews.h"

#include "models/json_read.h"

NOLVA_PORT(Reviews, "reviews");

QString IndependentReviewOutcome::state() const
{
    return run ? json_read::text(run->value(QLatin1String("state"))) : QString();
}

namespace ReviewsPort {

std::optional<FullReviewProgress> fullReviewFor(const QString &projectId)
{
    auto *reviews = Ports::get<Reviews>();
    if (!reviews)
        return std::nullopt;
    FullReviewProgress progress = reviews->fullReview();
    // While the reconciliation runs for project A, asking about project B gives none.
    if (!progress.running || progress.projectId != projectId)
        return std::nullopt;
    return progress;
}

QString independentReviewMissing()
{
    return QStringLiteral("Независимая проверка кода недоступна в этой сборке программы");
}

QString fullReviewMissing()
{
    return QStringLiteral("полная сверка недоступна в этой сборке программы");
}

} // namespace ReviewsPort
