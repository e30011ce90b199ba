#include "services/estimate/estimate_view_state.h"

#include "core/async.h"
#include "core/clock.h"
#include "models/json_read.h"
#include "services/api/failure_text.h"
#include "services/api/nolva_api_documents.h"
#include "services/api/nolva_api_planning.h"
#include "services/wizard/wizard_timings.h"

EstimateViewState::EstimateViewState(QString projectId, QObject *parent)
    : QObject(parent), _projectId(std::move(projectId))
{}

QJsonObject EstimateViewState::mainEstimate() const
{
    return _record ? json_read::object(_record->value(QLatin1String("main"))) : QJsonObject();
}

QCoro::Task<void> EstimateViewState::load()
{
    const CoGuard guard(this);
    const quint64 number = ++_loads;
    try {
        auto fetch = NolvaApi::estimate(_projectId);
        QJsonObject record = co_await std::move(fetch);
        if (!guard || number != _loads)
            co_return;
        _record = record;
        _error.clear();
    } catch (...) {
        if (!guard || number != _loads)
            co_return;
        _error = failureText(std::current_exception());
    }
    Q_EMIT changed();
    Q_EMIT loaded();
}

QCoro::Task<void> EstimateViewState::generate()
{
    const CoGuard guard(this);
    if (_generating)
        co_return;
    _generating = true;
    Q_EMIT changed();
    try {
        auto start = NolvaApi::generateEstimate(_projectId);
        (void)co_await std::move(start);
        guard.check();
        auto first = load();
        co_await std::move(first);
        guard.check();
        for (int poll = 0; poll < WizardTimings::estimatePolls; ++poll) {
            if (json_read::text(mainEstimate().value(QLatin1String("state"))) != QLatin1String("generating"))
                break;
            co_await Clock::sleep(WizardTimings::estimatePoll);
            guard.check();
            auto next = load();
            co_await std::move(next);
            guard.check();
        }
    } catch (const ContextGone &) {
        co_return;
    } catch (...) {
        if (!guard)
            co_return;
        Q_EMIT snack(failureText(std::current_exception()));
    }
    if (!guard)
        co_return;
    _generating = false;
    Q_EMIT changed();
}

QCoro::Task<void> EstimateViewState::saveDraft(QString projectId, QString estimateId, double rate, QJsonArray rows)
{
    auto call = NolvaApi::saveEstimate(projectId, estimateId, rate, rows);
    (void)co_await std::move(call);
}

QCoro::Task<void> EstimateViewState::act(QString projectId, QString estimateId, QString action)
{
    auto call = NolvaApi::estimateAction(projectId, estimateId, action);
    (void)co_await std::move(call);
}

QCoro::Task<void> EstimateViewState::sign(QString projectId, QString estimateId)
{
    auto call = NolvaApi::signDocument(projectId, estimateId);
    (void)co_await std::move(call);
}
