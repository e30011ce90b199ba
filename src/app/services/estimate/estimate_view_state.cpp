#include "services/estimate/estimate_view_state.h"

#include "core/async.h"
#include "core/clock.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_documents.h"
#include "services/api/nolva_api_planning.h"
#include "services/wizard/wizard_timings.h"

EstimateSection EstimateSection::fromJson(const QJsonObject &o)
{
    EstimateSection s;
    s.ready = json_read::boolean(o.value(QLatin1String("ready")));
    s.canManage = json_read::boolean(o.value(QLatin1String("can_manage")));
    const QJsonObject basis = json_read::object(o.value(QLatin1String("basis")));
    s.basisEpics = json_read::text(basis.value(QLatin1String("epics")), QStringLiteral("0"));
    s.basisTasks = json_read::text(basis.value(QLatin1String("tasks")), QStringLiteral("0"));
    for (const QJsonObject &d : json_read::objects(basis.value(QLatin1String("documents"))))
        s.basisDocuments << Document{json_read::text(d.value(QLatin1String("id"))),
                                     json_read::text(d.value(QLatin1String("title"))),
                                     json_read::text(d.value(QLatin1String("version")))};
    const QJsonValue main = o.value(QLatin1String("main"));
    if (main.isObject())
        s.main = main.toObject();
    s.addenda = json_read::objects(o.value(QLatin1String("addenda")));
    return s;
}

EstimateViewState::EstimateViewState(QString projectId, QObject *parent)
    : QObject(parent), _projectId(std::move(projectId))
{}

QJsonObject EstimateViewState::mainEstimate() const
{
    return _record ? _record->main.value_or(QJsonObject()) : QJsonObject();
}

QCoro::Task<void> EstimateViewState::load()
{
    const CoGuard guard(this);
    const quint64 number = ++_loads;
    try {
        auto fetch = NolvaApi::estimate(_projectId);
        QJsonObject record = co_await guard(fetch);
        if (!guard || number != _loads)
            co_return;
        _record = EstimateSection::fromJson(record);
        _error.clear();
    } catch (...) {
        if (!guard || number != _loads)
            co_return;
        _error = errorText(std::current_exception(), ErrorTextForm().unknownAs(QString()));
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
        (void)co_await guard(start);
        auto first = load();
        co_await guard(first);
        for (int poll = 0; poll < WizardTimings::estimatePolls; ++poll) {
            if (json_read::text(mainEstimate().value(QLatin1String("state"))) != QLatin1String("generating"))
                break;
            auto awaited = Clock::sleep(WizardTimings::estimatePoll);
            co_await guard(awaited);
            guard.check();
            auto next = load();
            co_await guard(next);
        }
    } catch (const ContextGone &) {
        co_return;
    } catch (...) {
        if (!guard)
            co_return;
        Q_EMIT snack(errorText(std::current_exception(), ErrorTextForm().unknownAs(QString())));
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
