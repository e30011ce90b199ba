/*
 * Turns the service's JSON pages into typed turns and clarifications, kept in two growing lists
 * under one shared offset. load() requests a page, appendPage() parses it, moves the offset and
 * emits appended(), then load() emits changed(). plan() and turnOf() leave the lists and the
 * loading mark alone but report failures through the same error text. Each request is awaited
 * through a CoGuard, since the object may be destroyed while the coroutine is suspended.
 */
#include "services/express_screens/express_journal_view_state.h"

#include "services/api/error_text.h"

#include "core/async.h"
#include "models/json_read.h"
#include "services/api/nolva_api_express.h"
#include "services/api/nolva_api_interviews.h"

#include <QJsonArray>

#include <stdexcept>

namespace {

QString textOf(const QJsonObject &map, const char *key)
{
    return json_read::text(map.value(QLatin1String(key)));
}

} // namespace

JournalTurn JournalTurn::of(const QJsonObject &turn)
{
    JournalTurn t;
    const QJsonObject status = json_read::object(turn.value(QLatin1String("status")));
    t.seq = textOf(turn, "seq");
    t.createdAt = textOf(turn, "created_at");
    t.revision = textOf(turn, "revision");
    t.reportMd = textOf(turn, "report_md");
    t.current = textOf(status, "current");
    t.state = textOf(status, "state");
    t.inputSha = textOf(status, "input_sha");
    t.commitSha = textOf(status, "commit_sha");
    t.note = textOf(status, "note");
    // A missing key and a JSON null both leave checks unset, which keeps them apart from checks
    // sent as an empty text.
    const QJsonValue checks = status.value(QLatin1String("checks"));
    if (!checks.isUndefined() && !checks.isNull())
        t.checks = json_read::text(checks);
    return t;
}

JournalClarification JournalClarification::of(const QJsonObject &clarification)
{
    JournalClarification c;
    const QJsonObject decision = json_read::object(clarification.value(QLatin1String("decision")));
    c.turnId = textOf(clarification, "turn_id");
    c.createdAt = textOf(clarification, "created_at");
    c.reason = textOf(decision, "reason");
    // Unset means the decision carries no array of tasks; an empty array gives a set but empty
    // list.
    const QJsonValue tasks = decision.value(QLatin1String("affected_tasks"));
    if (tasks.isArray()) {
        QStringList names;
        for (const QJsonValue &task : tasks.toArray())
            names << json_read::text(task);
        c.affectedTasks = names;
    }
    return c;
}

ExpressJournalViewState::ExpressJournalViewState(QString projectId, int version, QObject *parent)
    : QObject(parent), _projectId(std::move(projectId)), _version(version)
{}

void ExpressJournalViewState::fail(std::exception_ptr error)
{
    _error = errorText(error, ErrorTextForm().unknownAs(QString()));
    Q_EMIT changed();
}

QCoro::Task<void> ExpressJournalViewState::load()
{
    if (_loading)
        co_return;
    const CoGuard guard(this);
    _loading = true;
    _error.clear();
    Q_EMIT changed();
    try {
        auto request = NolvaApi::expressJournal(_projectId, _version, _offset);
        const QJsonObject page = co_await guard(request);
        appendPage(page);
    } catch (const ContextGone &) {
        co_return;
    } catch (...) {
        // A failure can arrive after the object is gone, so the guard is asked before a member is
        // touched.
        if (!guard)
            co_return;
        _error = errorText(std::current_exception(), ErrorTextForm().unknownAs(QString()));
    }
    // appended() went out earlier with _loading still true, so a load() called straight from its
    // handler returns at once.
    _loading = false;
    Q_EMIT changed();
}

void ExpressJournalViewState::appendPage(const QJsonObject &page)
{
    const QJsonValue items = page.value(QLatin1String("items"));
    // Checked before anything changes: a page refused here leaves the lists and the offset as they
    // were, so the next load() asks for the same page.
    if (!items.isArray())
        throw std::runtime_error("Сервис вернул страницу журнала без списка ходов.");
    const QList<QJsonObject> turns = json_read::objects(items);
    const QList<QJsonObject> changes = json_read::objects(page.value(QLatin1String("clarifications")));
    const qsizetype from = _entries.size();
    _entries.reserve(from + turns.size());
    for (const QJsonObject &turn : turns)
        _entries << JournalTurn::of(turn);
    for (const QJsonObject &change : changes)
        _clarifications << JournalClarification::of(change);
    // The offset grows by the page size, not by the number received. 50 turns and 3 clarifications
    // move it from 0 to 50 and keep _hasMore true, as one full list is enough; 20 and 0 then move
    // it to 100 and end the paging.
    _offset += pageSize;
    _hasMore = items.toArray().size() == pageSize
        || page.value(QLatin1String("clarifications")).toArray().size() == pageSize;
    Q_EMIT appended(from, !changes.isEmpty());
}

QCoro::Task<std::optional<JournalPlan>> ExpressJournalViewState::plan(QString revision)
{
    const CoGuard guard(this);
    try {
        auto request = NolvaApi::expressRevision(_projectId, _version, revision);
        const QJsonObject record = co_await guard(request);
        co_return JournalPlan{textOf(record, "plan_sha"), textOf(record, "plan_md")};
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        // Destruction is passed on as ContextGone, so a caller can tell it from the empty result
        // of a failed read.
        if (!guard)
            throw ContextGone();
        fail(std::current_exception());
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<InterviewSource>> ExpressJournalViewState::turnOf(JournalClarification clarification)
{
    const CoGuard guard(this);
    try {
        auto request = NolvaApi::interviewSource(_projectId, QStringLiteral("turn:") + clarification.turnId);
        const QJsonObject turn = co_await guard(request);
        co_return InterviewSource::of(turn);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        if (!guard)
            throw ContextGone();
        fail(std::current_exception());
    }
    co_return std::nullopt;
}
