#include "services/estimate/estimate_view_state.h"

#include "core/async.h"
#include "core/clock.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_documents.h"
#include "services/api/nolva_api_planning.h"
#include "services/estimate/estimate_numbers.h"
#include "services/wizard/wizard_timings.h"

Estimate Estimate::fromJson(const QJsonObject &json)
{
    const auto text = [&json](const char *key) { return json_read::text(json.value(QLatin1String(key))); };
    Estimate e;
    e.id = text("id");
    e.version = text("version");
    e.status = text("status");
    e.state = text("state");
    e.title = text("title");
    e.note = text("note");
    e.clientVisible = json_read::boolean(json.value(QLatin1String("client_visible")));
    e.paid = json_read::boolean(json.value(QLatin1String("paid")));
    e.stale = json_read::boolean(json.value(QLatin1String("stale")));
    const QJsonObject invoice = json_read::object(json.value(QLatin1String("invoice")));
    e.invoiced = !invoice.isEmpty();
    e.invoiceNumber = json_read::text(invoice.value(QLatin1String("number")));
    e.hasRows = !json_read::objects(json.value(QLatin1String("rows"))).isEmpty();
    for (const QJsonValue &a : json.value(QLatin1String("assumptions")).toArray())
        e.assumptions << json_read::text(a);
    e.totalPrice
        = EstimateNumbers::value(json_read::object(json.value(QLatin1String("totals"))).value(QLatin1String("price")));
    e.asSent = json;
    return e;
}

QString Estimate::key() const
{
    return QStringList{id, version, status, state}.join(QLatin1Char('-'));
}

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
        s.main = Estimate::fromJson(main.toObject());
    for (const QJsonObject &addendum : json_read::objects(o.value(QLatin1String("addenda"))))
        s.addenda << Estimate::fromJson(addendum);
    return s;
}

EstimateViewState::EstimateViewState(QString projectId, QObject *parent)
    : QObject(parent), _projectId(std::move(projectId))
{}

Estimate EstimateViewState::mainEstimate() const
{
    return _record ? _record->main.value_or(Estimate()) : Estimate();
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
            if (!mainEstimate().generating())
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
