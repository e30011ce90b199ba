/*
 * Loads the stand-up teams, a team's board and a single team task, and sends the user's changes to
 * the service. The functions in Standups let errors through to the caller. The state objects catch
 * them instead: a failed load sets _loadError, a failed change emits message(), and the data
 * loaded before stays. A successful change is followed by load(), so the view shows what the
 * service stored; removing a task from its own page emits deleted() instead. Coroutines of the
 * state objects make a CoGuard before their first co_await, and the load functions test it before
 * they write members.
 */
#include "services/standups/standup_state.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/state_error.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_standups.h"
#include "services/standups/standup_texts.h"

#include <QJsonArray>

#include <algorithm>

namespace Standups {

QCoro::Task<StandupMeeting> meeting(QString meetingId)
{
    auto loading = NolvaApi::standup(meetingId);
    co_return StandupMeeting::fromJson(co_await std::move(loading));
}

QCoro::Task<void> confirmTask(QString taskId)
{
    auto sending = NolvaApi::patchTeamTask(taskId, {{QStringLiteral("status"), QStringLiteral("open")}});
    co_await std::move(sending);
}

QCoro::Task<KelraAnswer> askKelra(QString kind, QString subject, QString question, QList<KelraTurn> history)
{
    QJsonArray turns;
    for (const KelraTurn &turn : history)
        turns.append(QJsonObject{{QStringLiteral("role"), turn.role}, {QStringLiteral("content"), turn.content}});
    auto asking = NolvaApi::askKelra(kind, subject, question, turns);
    co_return KelraAnswer::fromJson(co_await std::move(asking));
}

QCoro::Task<QString> meetNow(QString teamId)
{
    auto starting = NolvaApi::standupNow(teamId);
    const QString id = co_await std::move(starting);
    // An answer without an id counts as a failure, so a caller who gets a result has an id to
    // open.
    if (id.isEmpty())
        throw StateError(QStringLiteral("Платформа не создала встречу"));
    co_return id;
}

} // namespace Standups

namespace {

QString failureText()
{
    // Works only inside a catch block, since current_exception() is null elsewhere.
    return errorText(std::current_exception());
}

} // namespace

// ---- Teams list ----

StandupsListState::StandupsListState(QObject *parent) : QObject(parent) {}

QCoro::Task<void> StandupsListState::load()
{
    const CoGuard guard(this);
    try {
        auto asking = NolvaApi::standupTeams();
        const QList<QJsonObject> teams = co_await guard(asking);
        if (!guard)
            co_return;
        // The teams are parsed aside and swapped in whole; if parsing throws, the old list stays
        // and the error is set beside it.
        QList<StandupTeam> parsed;
        for (const QJsonObject &team : teams)
            parsed << StandupTeam::fromJson(team);
        _teams = std::move(parsed);
        _loadError.clear();
        Q_EMIT changed();
        Q_EMIT loaded();
    } catch (...) {
        if (!guard)
            co_return;
        _loadError = failureText();
        Q_EMIT changed();
    }
}

QString StandupsListState::teamLine(const StandupTeam &team)
{
    QStringList parts;
    if (team.nextAt)
        parts << QStringLiteral("Следующая: ") + StandupTexts::when(*team.nextAt);
    else
        parts << QStringLiteral("Планёрка не назначена");
    // The open count is shown even when it is 0, drafts only above 0: with 3 open and no drafts
    // the line ends at "открытых задач: 3".
    parts << QStringLiteral("открытых задач: ") + QString::number(team.openTasks);
    if (team.draftTasks > 0)
        parts << QStringLiteral("черновиков: ") + QString::number(team.draftTasks);
    return parts.join(QStringLiteral(" · "));
}

// ---- Team board ----

TeamBoardState::TeamBoardState(QString teamId, QObject *parent) : QObject(parent), _teamId(std::move(teamId)) {}

QCoro::Task<void> TeamBoardState::load()
{
    const CoGuard guard(this);
    try {
        auto asking = NolvaApi::standupBoard(_teamId);
        const QJsonObject board = co_await guard(asking);
        if (!guard)
            co_return;
        // Replaced only on success, so after a failed reload the getters go on serving the earlier
        // board. changed() comes in both cases, loaded() only here.
        _board = TeamBoard::fromJson(board);
        _loadError.clear();
        Q_EMIT changed();
        Q_EMIT loaded();
    } catch (...) {
        if (!guard)
            co_return;
        _loadError = failureText();
        Q_EMIT changed();
    }
}

QCoro::Task<bool> TeamBoardState::schedule(QString title, QDateTime start, int minutes, bool weekly)
{
    const CoGuard guard(this);
    const QJsonObject body = scheduleBody(title, start, minutes, weekly);
    _busy = true;
    Q_EMIT changed();
    bool done = false;
    try {
        auto sending = NolvaApi::scheduleStandup(_teamId, body);
        co_await guard(sending);
        // Set before the reload: load() handles its own errors, and a meeting the service accepted
        // stays a success even if the board cannot be read again.
        done = true;
        auto reloading = load();
        co_await guard(reloading);
    } catch (...) {
        if (!guard)
            co_return false;
        Q_EMIT message(failureText());
    }
    if (!guard)
        co_return done;
    _busy = false;
    Q_EMIT changed();
    co_return done;
}

QCoro::Task<void> TeamBoardState::cancelMeeting(QString meetingId)
{
    const CoGuard guard(this);
    try {
        auto sending = NolvaApi::cancelStandup(meetingId);
        co_await guard(sending);
    } catch (...) {
        // A failed request ends here without a reload, so the board stays as it was.
        if (guard)
            Q_EMIT message(failureText());
        co_return;
    }
    auto reloading = load();
    co_await guard(reloading);
}

QCoro::Task<bool> TeamBoardState::addTask(QString title, QString projectId, QString assigneeId,
                                          std::optional<QDate> due)
{
    const CoGuard guard(this);
    const std::optional<QJsonObject> body = taskBody(title, projectId, assigneeId, due);
    // A blank title ends here with no request and no message; the caller sees only false.
    if (!body)
        co_return false;
    try {
        auto sending = NolvaApi::createTeamTask(_teamId, *body);
        co_await guard(sending);
    } catch (...) {
        if (guard)
            Q_EMIT message(failureText());
        co_return false;
    }
    // The reload runs on its own, so true comes back without waiting for the new board; schedule()
    // does wait for its reload.
    detach(load(), this, QStringLiteral("the team board"));
    co_return true;
}

QCoro::Task<void> TeamBoardState::changeTask(QString taskId, QJsonObject changes)
{
    const CoGuard guard(this);
    try {
        auto sending = NolvaApi::patchTeamTask(taskId, changes);
        co_await guard(sending);
    } catch (...) {
        if (guard)
            Q_EMIT message(failureText());
        co_return;
    }
    auto reloading = load();
    co_await guard(reloading);
}

QCoro::Task<void> TeamBoardState::setTaskStatus(QString taskId, QString status)
{
    const CoGuard guard(this);
    auto changing = changeTask(taskId, {{QStringLiteral("status"), status}});
    co_await guard(changing);
}

QCoro::Task<void> TeamBoardState::setTaskDue(QString taskId, QDate due)
{
    const CoGuard guard(this);
    auto changing = changeTask(taskId, {{QStringLiteral("due_date"), StandupTexts::isoDay(due)}});
    co_await guard(changing);
}

QCoro::Task<void> TeamBoardState::removeTask(QString taskId)
{
    const CoGuard guard(this);
    try {
        auto sending = NolvaApi::deleteTeamTask(taskId);
        co_await guard(sending);
    } catch (...) {
        if (guard)
            Q_EMIT message(failureText());
        co_return;
    }
    auto reloading = load();
    co_await guard(reloading);
}

QString TeamBoardState::teamName() const
{
    return _board ? _board->team.name : QString();
}

bool TeamBoardState::admin() const
{
    return _board && _board->team.admin;
}

bool TeamBoardState::sfu() const
{
    return _board && _board->sfu;
}

bool TeamBoardState::mayAct(const TeamTask &task) const
{
    if (admin())
        return true;
    const QString me = AppSettings::instance() ? AppSettings::instance()->userId() : QString();
    // An empty user id must not match, since a task without an assignee has an empty assigneeId
    // too.
    return !me.isEmpty() && task.assigneeId == me;
}

std::optional<BoardMeeting> TeamBoardState::next() const
{
    return _board ? _board->next : std::nullopt;
}

QList<TeamTask> TeamBoardState::tasksWithStatus(const QString &status) const
{
    QList<TeamTask> out;
    if (!_board)
        return out;
    for (const TeamTask &task : _board->tasks)
        if (task.status == status)
            out << task;
    return out;
}

QList<TeamTask> TeamBoardState::doneTasks() const
{
    QList<TeamTask> done = tasksWithStatus(QStringLiteral("done"));
    // doneAt is compared as text, newest first; a task without one counts as empty text and goes
    // last, and equal ones keep the board's order. The sort must come before the cut: of 15 done
    // tasks the latest 12 stay.
    std::stable_sort(done.begin(), done.end(), [](const TeamTask &a, const TeamTask &b) {
        return a.doneAt.value_or(QString()) > b.doneAt.value_or(QString());
    });
    if (done.size() > 12)
        done.resize(12);
    return done;
}

namespace {

bool coming(const BoardMeeting &meeting)
{
    // Any other status, an unknown one included, puts a meeting among the past ones, so a meeting
    // is in exactly one of the two lists.
    return meeting.status == QLatin1String("scheduled") || meeting.status == QLatin1String("live");
}

} // namespace

QList<BoardMeeting> TeamBoardState::comingMeetings() const
{
    QList<BoardMeeting> out;
    if (_board)
        for (const BoardMeeting &meeting : _board->meetings)
            if (coming(meeting))
                out << meeting;
    return out;
}

QList<BoardMeeting> TeamBoardState::pastMeetings() const
{
    QList<BoardMeeting> out;
    if (_board)
        for (const BoardMeeting &meeting : _board->meetings)
            if (!coming(meeting))
                out << meeting;
    std::stable_sort(out.begin(), out.end(),
                     [](const BoardMeeting &a, const BoardMeeting &b) { return a.start() > b.start(); });
    return out;
}

QList<TeamPerson> TeamBoardState::assignable() const
{
    if (!_board)
        return {};
    // The members stand in only when there is no assignable list at all; a list that is present
    // but empty stays empty.
    return _board->assignable.value_or(_board->members);
}

QJsonObject TeamBoardState::scheduleBody(const QString &title, const QDateTime &start, int minutes, bool weekly)
{
    // The time goes out in UTC, whatever zone start is in: 12:00 at UTC+3 is sent as
    // 09:00:00.000Z.
    return QJsonObject{{QStringLiteral("title"), title.trimmed()},
                       {QStringLiteral("scheduled_at"), start.toUTC().toString(Qt::ISODateWithMs)},
                       {QStringLiteral("duration_min"), minutes},
                       {QStringLiteral("weekly"), weekly}};
}

std::optional<QJsonObject> TeamBoardState::taskBody(const QString &title, const QString &projectId,
                                                    const QString &assigneeId, const std::optional<QDate> &due)
{
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // Only the title is sure to be present; an empty id or an invalid date is left out rather than
    // sent as null.
    QJsonObject body{{QStringLiteral("title"), trimmed}};
    if (!projectId.isEmpty())
        body.insert(QStringLiteral("project_id"), projectId);
    if (!assigneeId.isEmpty())
        body.insert(QStringLiteral("assignee_id"), assigneeId);
    if (due && due->isValid())
        body.insert(QStringLiteral("due_date"), StandupTexts::isoDay(*due));
    return body;
}

bool TeamBoardState::overdue(const TeamTask &task, const QDate &today)
{
    // Days are compared as text, which works because ISO days sort like the calendar. A task due
    // today is not overdue, and its status plays no part.
    return task.dueDate && *task.dueDate < StandupTexts::isoDay(today);
}

// ---- Team task ----

TeamTaskState::TeamTaskState(QString taskId, QObject *parent) : QObject(parent), _taskId(std::move(taskId)) {}

QCoro::Task<void> TeamTaskState::load(bool keepEdits)
{
    const CoGuard guard(this);
    try {
        auto asking = NolvaApi::teamTask(_taskId);
        const QJsonObject answer = co_await guard(asking);
        if (!guard)
            co_return;
        // The form against the task it was filled from, read before the new answer lands.
        const bool merge = keepEdits && _answer.has_value();
        // task() gives a copy, and it has to be taken before _answer is replaced: edits are
        // measured against the answer the form was filled from.
        const TeamTask was = task();
        // Read after the answer has come, so what was typed during the request counts too.
        const QString typedTitle = title, typedDetails = details, typedAssignee = assigneeId, typedProject = projectId,
                      typedDate = dueDate, typedTime = dueTime;
        _answer = TeamTaskAnswer::fromJson(answer);
        _loadError.clear();
        const TeamTask t = task();
        title = t.title;
        details = t.details;
        assigneeId = t.assigneeId;
        projectId = t.projectId;
        dueDate = t.dueDate.value_or(QString());
        dueTime = StandupTexts::timeOf(t);
        // Field by field, an edit wins and an untouched field takes the new value: with "A" loaded
        // before and "C" from the service, a typed "B" stays, while an unchanged "A" becomes "C".
        // The title is compared trimmed, so added blanks alone are no edit.
        if (merge) {
            if (typedTitle.trimmed() != was.title)
                title = typedTitle;
            if (typedDetails != was.details)
                details = typedDetails;
            if (typedAssignee != was.assigneeId)
                assigneeId = typedAssignee;
            if (typedProject != was.projectId)
                projectId = typedProject;
            if (typedDate != was.dueDate.value_or(QString()))
                dueDate = typedDate;
            if (typedTime != StandupTexts::timeOf(was))
                dueTime = typedTime;
        }
        Q_EMIT formFilled();
        Q_EMIT changed();
    } catch (...) {
        if (!guard)
            co_return;
        _loadError = failureText();
        Q_EMIT changed();
    }
}

QCoro::Task<void> TeamTaskState::save(QJsonObject changes)
{
    const CoGuard guard(this);
    _busy = true;
    Q_EMIT changed();
    try {
        auto sending = NolvaApi::patchTeamTask(_taskId, changes);
        co_await guard(sending);
        // Reached only when the change was accepted; after a failed request the typed form stays
        // as it is.
        auto reloading = load();
        co_await guard(reloading);
    } catch (...) {
        if (!guard)
            co_return;
        Q_EMIT message(failureText());
    }
    if (!guard)
        co_return;
    _busy = false;
    Q_EMIT changed();
}

QCoro::Task<void> TeamTaskState::saveForm()
{
    const CoGuard guard(this);
    // The changes are worked out before the request starts, so typing during it does not alter
    // what is sent.
    auto saving = save(formChanges());
    co_await guard(saving);
}

QCoro::Task<void> TeamTaskState::setStatus(QString status)
{
    const CoGuard guard(this);
    auto saving = save({{QStringLiteral("status"), status}});
    co_await guard(saving);
}

QCoro::Task<void> TeamTaskState::remove()
{
    const CoGuard guard(this);
    try {
        auto sending = NolvaApi::deleteTeamTask(_taskId);
        co_await guard(sending);
        if (!guard)
            co_return;
        Q_EMIT deleted();
    } catch (...) {
        if (guard)
            Q_EMIT message(failureText());
    }
}

TeamTask TeamTaskState::task() const
{
    // Before the first answer this is a default task, so the form comparisons need no check of
    // _answer.
    return _answer ? _answer->task : TeamTask();
}

bool TeamTaskState::canEdit() const
{
    return _answer && _answer->canEdit;
}

bool TeamTaskState::canDelete() const
{
    // canEdit() has to stand first: it also proves that _answer is there before it is
    // dereferenced. Deleting thus needs both rights.
    return canEdit() && _answer->canDelete;
}

bool TeamTaskState::admin() const
{
    return _answer && _answer->team.admin;
}

QString TeamTaskState::teamName() const
{
    return _answer ? _answer->team.name : QString();
}

QList<TeamPerson> TeamTaskState::people() const
{
    if (!_answer)
        return {};
    QList<TeamPerson> people = _answer->assignable.value_or(_answer->members);
    const TeamTask &t = _answer->task;
    // The present assignee may be missing from the list; adding them lets a picker show the value
    // the task holds, with "—" for an empty name. value_or() gave a copy, so the answer itself is
    // not changed.
    if (!t.assigneeId.isEmpty()) {
        const bool known = std::any_of(people.cbegin(), people.cend(),
                                       [&](const TeamPerson &person) { return person.id == t.assigneeId; });
        if (!known)
            people << TeamPerson{t.assigneeId, t.assignee.isEmpty() ? QStringLiteral("—") : t.assignee, false};
    }
    return people;
}

bool TeamTaskState::dirty() const
{
    const TeamTask t = task();
    // The title is compared trimmed, the details as typed: "Fix " against "Fix" is not dirty, a
    // blank added to the details is.
    return title.trimmed() != t.title || details != t.details || assigneeId != t.assigneeId || projectId != t.projectId
        || dueDate != t.dueDate.value_or(QString()) || dueTime != StandupTexts::timeOf(t);
}

QJsonObject TeamTaskState::formChanges() const
{
    const TeamTask t = task();
    QJsonObject changes;
    const QString trimmed = title.trimmed();
    // A blank title is never sent, so the stored one stays.
    if (!trimmed.isEmpty() && trimmed != t.title)
        changes.insert(QStringLiteral("title"), trimmed);
    if (details != t.details)
        changes.insert(QStringLiteral("details"), details);
    const bool timeChanged = dueTime != StandupTexts::timeOf(t);
    // A new time sends the date along even when the day is the same: 10:00 changed to 11:30 gives
    // both due_date and due_time, while a new day alone gives only due_date.
    if (dueDate != t.dueDate.value_or(QString()) || timeChanged)
        changes.insert(QStringLiteral("due_date"),
                       dueDate.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(dueDate));
    if (timeChanged)
        changes.insert(QStringLiteral("due_time"), dueTime);
    // A key is present only for a changed field, so a cleared assignee has to go as null; leaving
    // the key out would mean no change.
    if (assigneeId != t.assigneeId)
        changes.insert(QStringLiteral("assignee_id"),
                       assigneeId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(assigneeId));
    if (projectId != t.projectId)
        changes.insert(QStringLiteral("project_id"),
                       projectId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(projectId));
    return changes;
}
