/*
 * Reads estimate records from JSON and runs the loading and AI build of a project's estimate
 * section. load() replaces the stored section and announces it; generate() starts a build and then
 * calls load() repeatedly until the main estimate stops "generating" or the polls run out. The
 * coroutines check after their waits that the object still exists before touching members. The
 * static operations send one request and leave the stored section alone, so a caller that wants
 * the new state loads again.
 */
#include "services/estimate/estimate_view_state.h"

#include "core/async.h"
#include "core/clock.h"
#include "models/json_read.h"
#include "models/record_fields.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_documents.h"
#include "services/api/nolva_api_planning.h"
#include "services/estimate/estimate_numbers.h"
#include "services/wizard/wizard_timings.h"

Estimate Estimate::fromJson(const QJsonObject &json)
{
    const auto text = [&json](const char *key) { return record_fields::text(json, key); };
    Estimate e;
    e.id = text("id");
    e.version = text("version");
    e.status = text("status");
    e.state = text("state");
    e.title = text("title");
    e.note = text("note");
    e.clientVisible = record_fields::boolean(json, "client_visible");
    e.paid = record_fields::boolean(json, "paid");
    e.stale = record_fields::boolean(json, "stale");
    const QJsonObject invoice = record_fields::object(json, "invoice");
    // An absent invoice and an empty one both read as not invoiced.
    e.invoiced = !invoice.isEmpty();
    e.invoiceNumber = record_fields::text(invoice, "number");
    e.hasRows = !record_fields::objects(json, "rows").isEmpty();
    e.assumptions << record_fields::texts(json, "assumptions");
    e.totalPrice = EstimateNumbers::value(record_fields::object(json, "totals").value(QLatin1String("price")));
    e.asSent = json;
    return e;
}

QString Estimate::key() const
{
    // For example "12-3-draft-generating". Empty fields keep their separators, so an empty
    // estimate gives "---".
    return QStringList{id, version, status, state}.join(QLatin1Char('-'));
}

EstimateSection EstimateSection::fromJson(const QJsonObject &o)
{
    EstimateSection s;
    s.ready = record_fields::boolean(o, "ready");
    s.canManage = record_fields::boolean(o, "can_manage");
    const QJsonObject basis = record_fields::object(o, "basis");
    s.basisEpics = json_read::text(basis.value(QLatin1String("epics")), QStringLiteral("0"));
    s.basisTasks = json_read::text(basis.value(QLatin1String("tasks")), QStringLiteral("0"));
    for (const QJsonObject &d : record_fields::objects(basis, "documents"))
        s.basisDocuments << Document{record_fields::text(d, "id"), record_fields::text(d, "title"),
                                     record_fields::text(d, "version")};
    const QJsonValue main = o.value(QLatin1String("main"));
    // Anything but an object leaves `main` unset, which mainEstimate() turns into an empty
    // estimate.
    if (main.isObject())
        s.main = Estimate::fromJson(main.toObject());
    s.addenda << record_fields::list<Estimate>(o, "addenda");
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
    // With loads 4 and 5 under way, the answer to 4 finds _loads at 5 and returns without a change
    // or a signal, whichever arrives first.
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
        // The record of an earlier load stays in place, so a failed reload does not empty the
        // section.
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
    // Set before the first wait, so a second call made meanwhile returns at the test above.
    _generating = true;
    Q_EMIT changed();
    try {
        auto start = NolvaApi::generateEstimate(_projectId);
        (void)co_await guard(start);
        auto first = load();
        co_await guard(first);
        for (int poll = 0; poll < WizardTimings::estimatePolls; ++poll) {
            // load() keeps its failures to itself, so after a failed poll this looks at the
            // previous record and polling goes on if that one was generating. Without a main
            // estimate the loop ends at once.
            if (!mainEstimate().generating())
                break;
            auto awaited = Clock::sleep(WizardTimings::estimatePoll);
            co_await guard(awaited);
            guard.check();
            auto next = load();
            co_await guard(next);
        }
    } catch (const ContextGone &) {
        // The object is gone: no member may be touched and no signal sent.
        co_return;
    } catch (...) {
        if (!guard)
            co_return;
        Q_EMIT snack(errorText(std::current_exception(), ErrorTextForm().unknownAs(QString())));
    }
    if (!guard)
        co_return;
    // Reached after success, after the last poll and after a failure alike; otherwise no further
    // build could start.
    _generating = false;
    Q_EMIT changed();
}

QCoro::Task<void> EstimateViewState::saveDraft(QString projectId, QString estimateId, double rate, QJsonArray rows)
{
    // Static, with parameters by value: the coroutine owns its copies and needs no
    // EstimateViewState to stay alive during the request.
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
