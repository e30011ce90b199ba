/*
 * Holds one review run for display and answers yes/no questions about what may be done with it.
 * The run comes from the owner's JSON or from a load through the API; both are parsed by
 * CodeReviewRun, and each replacement ends in changed(), after which a view reads the getters
 * again. The static functions get the run as an argument and touch no instance state.
 */
#include "services/reviews/review_panel_state.h"

#include "core/async.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_reviews.h"
#include "services/reviews/code_review_policy.h"

#include <algorithm>

ReviewPanelState::ReviewPanelState(QString projectId, QString target, QString subject,
                                   std::optional<QJsonObject> knownRun, QObject *parent)
    : QObject(parent), _projectId(std::move(projectId)), _target(std::move(target)), _subject(std::move(subject)),
      _run(knownRun ? std::optional<CodeReviewRun>(CodeReviewRun::fromJson(*knownRun)) : std::nullopt)
{}

QCoro::Task<void> ReviewPanelState::load()
{
    if (_loading)
        co_return;
    const CoGuard guard(this);
    _loading = true;
    _error.clear();
    emit changed();
    try {
        auto asking = NolvaApi::latestCodeReview(_projectId, _target, _subject);
        const QJsonObject answer = co_await guard(asking);
        const QJsonValue run = answer.value(QLatin1String("run"));
        // An answer without a "run" object clears the run shown, whereas a failed load keeps the
        // earlier run beside the error text.
        _run = run.isObject() ? std::optional<CodeReviewRun>(CodeReviewRun::fromJson(run.toObject())) : std::nullopt;
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        // The text goes into a local first: the object may have gone during the wait, so
        // guard.check() has to come before any member is written.
        const QString text = errorText(std::current_exception());
        guard.check();
        _error = text;
    }
    _loading = false;
    emit changed();
}

void ReviewPanelState::setKnownRun(const std::optional<QJsonObject> &run)
{
    // The raw JSON is compared, so being handed the same run again neither parses it nor emits
    // changed().
    if (!run || (_run && _run->asReceived == *run))
        return;
    _run = CodeReviewRun::fromJson(*run);
    emit changed();
}

bool ReviewPanelState::manualAcceptance(const QString &mode, const std::optional<CodeReviewRun> &run, bool handler)
{
    return mode == QLatin1String("required") && run && handler && run->state == QLatin1String("pass");
}

bool ReviewPanelState::adminDecision(const QString &mode, const std::optional<CodeReviewRun> &run, bool allowed,
                                     bool handler)
{
    if (mode != QLatin1String("required") || !run || !allowed || !handler)
        return false;
    if (run->state != QLatin1String("changes_requested") && run->state != QLatin1String("not_verified"))
        return false;
    // std::all_of is true for an empty list, so without this test a run with no checks would pass
    // the one below.
    if (run->checks.isEmpty() || run->otherChecks > 0)
        return false;
    return std::all_of(run->checks.cbegin(), run->checks.cend(), [](const CodeReviewCheck &c) { return c.exitedZero; });
}

QString ReviewPanelState::subtitle(const std::optional<CodeReviewRun> &run)
{
    if (!run)
        return QStringLiteral("Проверки ещё не было");
    const QString label = CodeReviewPolicyState::label(run->state);
    const QString &head = run->headSha;
    // A 40-character hash is cut to its first 8; one shorter than 8 is left out and the label
    // stands alone.
    return head.size() >= 8 ? label + QStringLiteral(" · ") + head.left(8) : label;
}
