/*
 * Keeps the journal's entries and filters in step with the service. load() and more() both ask
 * through fetch(), which turns the stored filters into one request; load() replaces the list and
 * more() extends it from the last entry's cursor. load() raises _loadSeq, and both compare it
 * after waiting, so an answer that arrives late cannot overwrite newer entries. The CoGuard
 * checked after each wait ends the coroutine before it touches a destroyed object.
 */
#include "services/journal/journal_view_state.h"

#include "core/async.h"
#include "models/json_read.h"
#include "models/record_fields.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_projects.h"

// The id may come as a number or as text: 42 and " 42 " both give the cursor 42, while "a1" leaves
// it unset.
JournalEntry JournalEntry::fromJson(const QJsonObject &o)
{
    JournalEntry e;
    e.actor = record_fields::text(o, "actor");
    e.actorRole = record_fields::text(o, "actor_role");
    e.what = record_fields::present(o, "label") ? record_fields::text(o, "label") : record_fields::text(o, "action");
    e.detail = record_fields::text(o, "detail");
    e.createdAt = json_read::dateTime(o.value(QLatin1String("created_at")));
    const QJsonValue id = o.value(QLatin1String("id"));
    bool numeric = false;
    const qint64 asText = json_read::text(id).trimmed().toLongLong(&numeric);
    if (id.isDouble())
        e.cursor = json_read::integer(id);
    else if (numeric)
        e.cursor = asText;
    return e;
}

QList<JournalEntry> JournalEntry::list(const QList<QJsonObject> &objects)
{
    QList<JournalEntry> out;
    out.reserve(objects.size());
    for (const QJsonObject &o : objects)
        out << fromJson(o);
    return out;
}

JournalViewState::JournalViewState(QString projectId, QObject *parent)
    : QObject(parent), _projectId(std::move(projectId))
{}

QCoro::Task<QList<QJsonObject>> JournalViewState::fetch(std::optional<qint64> before)
{
    ActivityFilters filters;
    if (before)
        filters.before = QJsonValue(double(*before));
    filters.groups = _groups;
    filters.user = _user;
    if (_range) {
        // The period includes its last day: the 3rd to the 5th becomes the 3rd at 00:00 up to the
        // 6th at 00:00, local time.
        filters.since = QDateTime(_range->first, QTime(0, 0), Qt::LocalTime);
        filters.until = QDateTime(_range->second.addDays(1), QTime(0, 0), Qt::LocalTime);
    }
    filters.search = _search;
    return NolvaApi::activity(_projectId, filters);
}

// Clears the old failure at once but keeps the old entries until an answer arrives, so a failed
// load leaves the list as it was.
QCoro::Task<void> JournalViewState::load()
{
    const CoGuard guard(this);
    const quint64 number = ++_loadSeq;
    _error.clear();
    _failure = nullptr;
    Q_EMIT changed();
    try {
        auto page = fetch(std::nullopt);
        const QList<QJsonObject> entries = co_await guard(page);
        if (!guard || number != _loadSeq)
            co_return;
        _items = JournalEntry::list(entries);
        // A full page suggests more: 100 entries set the flag, 99 clear it. If exactly 100 exist,
        // the next page comes back empty and clears it.
        _hasMore = entries.size() >= pageSize;
        Q_EMIT entriesReplaced();
    } catch (...) {
        if (!guard || number != _loadSeq)
            co_return;
        _failure = std::current_exception();
        _error = errorText(_failure, ErrorTextForm().unknownAs(QString()));
    }
    Q_EMIT changed();
    Q_EMIT updated();
}

QCoro::Task<void> JournalViewState::more()
{
    const CoGuard guard(this);
    if (!_items || _items->isEmpty() || _loadingMore)
        co_return;
    _loadingMore = true;
    Q_EMIT changed();
    // Only remembered, not raised: a page must not outdate a running load.
    const quint64 number = _loadSeq;
    const std::optional<qint64> before = _items->last().cursor;
    try {
        auto page = fetch(before);
        const QList<QJsonObject> entries = co_await guard(page);
        if (!guard)
            co_return;
        // A page for a list that a newer load replaced is not shown.
        if (number == _loadSeq && _items) {
            const int first = int(_items->size());
            *_items += JournalEntry::list(entries);
            _hasMore = entries.size() >= pageSize;
            Q_EMIT entriesAppended(first);
        }
    } catch (...) {
        if (!guard)
            co_return;
    }
    // Reached also after a dropped or failed page; otherwise the check at the top would block
    // every later page.
    _loadingMore = false;
    Q_EMIT changed();
    Q_EMIT updated();
}

QCoro::Task<void> JournalViewState::loadMembers()
{
    const CoGuard guard(this);
    try {
        auto call = NolvaApi::members(_projectId);
        const QList<QJsonObject> members = co_await guard(call);
        if (!guard)
            co_return;
        // Emptied only once the answer is here, so a failed request keeps the known people.
        _members.clear();
        for (const QJsonObject &m : members) {
            QString name = record_fields::text(m, "full_name");
            if (name.isEmpty())
                name = record_fields::text(m, "email");
            _members << JournalMember{record_fields::text(m, "id"), name};
        }
        Q_EMIT membersChanged();
    } catch (...) {
    }
}
