#include "services/reviews/review_panel_state.h"

#include "core/async.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_reviews.h"
#include "services/reviews/code_review_policy.h"

#include <QJsonArray>

ReviewPanelState::ReviewPanelState(QString projectId, QString target, QString subject,
                                   std::optional<QJsonObject> knownRun, QObject *parent)
    : QObject(parent), _projectId(std::move(projectId)), _target(std::move(target)), _subject(std::move(subject)),
      _run(std::move(knownRun))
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
        _run = run.isObject() ? std::optional<QJsonObject>(run.toObject()) : std::nullopt;
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        const QString text = errorText(std::current_exception());
        guard.check();
        _error = text;
    }
    _loading = false;
    emit changed();
}

void ReviewPanelState::setKnownRun(const std::optional<QJsonObject> &run)
{
    if (!run || run == _run)
        return;
    _run = run;
    emit changed();
}

bool ReviewPanelState::manualAcceptance(const QString &mode, const std::optional<QJsonObject> &run, bool handler)
{
    return mode == QLatin1String("required") && run && handler
        && json_read::text(run->value(QLatin1String("state"))) == QLatin1String("pass");
}

bool ReviewPanelState::adminDecision(const QString &mode, const std::optional<QJsonObject> &run, bool allowed,
                                     bool handler)
{
    if (mode != QLatin1String("required") || !run || !allowed || !handler)
        return false;
    const QString state = json_read::text(run->value(QLatin1String("state")));
    if (state != QLatin1String("changes_requested") && state != QLatin1String("not_verified"))
        return false;
    const QJsonArray checks = run->value(QLatin1String("result")).toObject().value(QLatin1String("checks")).toArray();
    if (checks.isEmpty())
        return false;
    for (const QJsonValue &check : checks) {
        const QJsonValue code = check.toObject().value(QLatin1String("exit_code"));
        if (!check.isObject() || !code.isDouble() || code.toDouble() != 0)
            return false;
    }
    return true;
}

QString ReviewPanelState::subtitle(const std::optional<QJsonObject> &run)
{
    if (!run)
        return QStringLiteral("Проверки ещё не было");
    const QString label = CodeReviewPolicyState::label(json_read::text(run->value(QLatin1String("state"))));
    const QString head = json_read::text(run->value(QLatin1String("head_sha")));
    return head.size() >= 8 ? label + QStringLiteral(" · ") + head.left(8) : label;
}
