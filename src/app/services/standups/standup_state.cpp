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

QCoro::Task<QJsonObject> meeting(QString meetingId)
{
    auto loading = NolvaApi::standup(meetingId);
    co_return co_await std::move(loading);
}

QCoro::Task<void> confirmTask(QString taskId)
{
    auto sending = NolvaApi::patchTeamTask(taskId, {{QStringLiteral("status"), QStringLiteral("open")}});
    co_await std::move(sending);
}

QCoro::Task<QJsonObject> askKelra(QString kind, QString subject, QString question, QJsonArray history)
{
    auto asking = NolvaApi::askKelra(kind, subject, question, history);
    co_return co_await std::move(asking);
}

QCoro::Task<QString> meetNow(QString teamId)
{
    auto starting = NolvaApi::standupNow(teamId);
    const QString id = co_await std::move(starting);
    if (id.isEmpty())
        throw StateError(QStringLiteral("Платформа не создала встречу"));
    co_return id;
}

QList<QJsonObject> objectsOf(const QJsonObject &object, const QString &key)
{
    return json_read::objects(object.value(key));
}

QString textOf(const QJsonObject &object, const QString &key)
{
    return json_read::text(object.value(key));
}

} // namespace Standups

using Standups::objectsOf;
using Standups::textOf;

namespace {

QString failureText()
{
    return errorText(std::current_exception());
}

bool present(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return !value.isUndefined() && !value.isNull();
}

} // namespace

// ---- Teams list ----

StandupsListState::StandupsListState(QObject *parent) : QObject(parent) {}

QCoro::Task<void> StandupsListState::load()
{
    const CoGuard guard(this);
    try {
        auto asking = NolvaApi::standupTeams();
        QList<QJsonObject> teams = co_await guard(asking);
        if (!guard)
            co_return;
        _teams = std::move(teams);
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

QString StandupsListState::teamLine(const QJsonObject &team)
{
    QStringList parts;
    if (present(team, QStringLiteral("next_at")))
        parts << QStringLiteral("Следующая: ") + StandupTexts::when(team.value(QStringLiteral("next_at")));
    else
        parts << QStringLiteral("Планёрка не назначена");
    parts << QStringLiteral("открытых задач: ")
            + QString::number(json_read::integer(team.value(QStringLiteral("open_tasks"))));
    if (const qint64 drafts = json_read::integer(team.value(QStringLiteral("draft_tasks"))); drafts > 0)
        parts << QStringLiteral("черновиков: ") + QString::number(drafts);
    return parts.join(QStringLiteral(" · "));
}

// ---- Team board ----

TeamBoardState::TeamBoardState(QString teamId, QObject *parent) : QObject(parent), _teamId(std::move(teamId)) {}

QCoro::Task<void> TeamBoardState::load()
{
    const CoGuard guard(this);
    try {
        auto asking = NolvaApi::standupBoard(_teamId);
        QJsonObject board = co_await guard(asking);
        if (!guard)
            co_return;
        _board = std::move(board);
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

QCoro::Task<bool> TeamBoardState::schedule(QJsonObject body)
{
    const CoGuard guard(this);
    _busy = true;
    Q_EMIT changed();
    bool done = false;
    try {
        auto sending = NolvaApi::scheduleStandup(_teamId, body);
        co_await guard(sending);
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
        if (guard)
            Q_EMIT message(failureText());
        co_return;
    }
    auto reloading = load();
    co_await guard(reloading);
}

QCoro::Task<bool> TeamBoardState::addTask(QJsonObject body)
{
    const CoGuard guard(this);
    try {
        auto sending = NolvaApi::createTeamTask(_teamId, body);
        co_await guard(sending);
    } catch (...) {
        if (guard)
            Q_EMIT message(failureText());
        co_return false;
    }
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
    return _board ? textOf(json_read::object(_board->value(QStringLiteral("team"))), QStringLiteral("name"))
                  : QString();
}

bool TeamBoardState::admin() const
{
    return _board
        && json_read::boolean(json_read::object(_board->value(QStringLiteral("team"))).value(QStringLiteral("admin")));
}

bool TeamBoardState::sfu() const
{
    return _board && json_read::boolean(_board->value(QStringLiteral("sfu")));
}

bool TeamBoardState::mayAct(const QJsonObject &task) const
{
    if (admin())
        return true;
    const QString me = AppSettings::instance() ? AppSettings::instance()->userId() : QString();
    return !me.isEmpty() && textOf(task, QStringLiteral("assignee_id")) == me;
}

std::optional<QJsonObject> TeamBoardState::next() const
{
    if (!_board || !_board->value(QStringLiteral("next")).isObject())
        return std::nullopt;
    return _board->value(QStringLiteral("next")).toObject();
}

QList<QJsonObject> TeamBoardState::tasksWithStatus(const QString &status) const
{
    QList<QJsonObject> out;
    if (!_board)
        return out;
    for (const QJsonObject &task : objectsOf(*_board, QStringLiteral("tasks")))
        if (textOf(task, QStringLiteral("status")) == status)
            out << task;
    return out;
}

QList<QJsonObject> TeamBoardState::doneTasks() const
{
    QList<QJsonObject> done = tasksWithStatus(QStringLiteral("done"));
    std::stable_sort(done.begin(), done.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return textOf(a, QStringLiteral("done_at")) > textOf(b, QStringLiteral("done_at"));
    });
    if (done.size() > 12)
        done.resize(12);
    return done;
}

namespace {

bool coming(const QJsonObject &meeting)
{
    const QString status = textOf(meeting, QStringLiteral("status"));
    return status == QLatin1String("scheduled") || status == QLatin1String("live");
}

QString startText(const QJsonObject &meeting)
{
    return present(meeting, QStringLiteral("started_at")) ? textOf(meeting, QStringLiteral("started_at"))
                                                          : textOf(meeting, QStringLiteral("scheduled_at"));
}

} // namespace

QList<QJsonObject> TeamBoardState::comingMeetings() const
{
    QList<QJsonObject> out;
    if (_board)
        for (const QJsonObject &meeting : objectsOf(*_board, QStringLiteral("meetings")))
            if (coming(meeting))
                out << meeting;
    return out;
}

QList<QJsonObject> TeamBoardState::pastMeetings() const
{
    QList<QJsonObject> out;
    if (_board)
        for (const QJsonObject &meeting : objectsOf(*_board, QStringLiteral("meetings")))
            if (!coming(meeting))
                out << meeting;
    std::stable_sort(out.begin(), out.end(),
                     [](const QJsonObject &a, const QJsonObject &b) { return startText(a) > startText(b); });
    return out;
}

QList<QJsonObject> TeamBoardState::assignable() const
{
    if (!_board)
        return {};
    if (_board->contains(QStringLiteral("assignable")))
        return objectsOf(*_board, QStringLiteral("assignable"));
    return objectsOf(*_board, QStringLiteral("members"));
}

QJsonObject TeamBoardState::scheduleBody(const QString &title, const QDateTime &start, int minutes, bool weekly)
{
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
    QJsonObject body{{QStringLiteral("title"), trimmed}};
    if (!projectId.isEmpty())
        body.insert(QStringLiteral("project_id"), projectId);
    if (!assigneeId.isEmpty())
        body.insert(QStringLiteral("assignee_id"), assigneeId);
    if (due && due->isValid())
        body.insert(QStringLiteral("due_date"), StandupTexts::isoDay(*due));
    return body;
}

bool TeamBoardState::overdue(const QJsonObject &task, const QDate &today)
{
    return present(task, QStringLiteral("due_date"))
        && textOf(task, QStringLiteral("due_date")) < StandupTexts::isoDay(today);
}

// ---- Team task ----

TeamTaskState::TeamTaskState(QString taskId, QObject *parent) : QObject(parent), _taskId(std::move(taskId)) {}

QCoro::Task<void> TeamTaskState::load(bool keepEdits)
{
    const CoGuard guard(this);
    try {
        auto asking = NolvaApi::teamTask(_taskId);
        QJsonObject answer = co_await guard(asking);
        if (!guard)
            co_return;
        // The form against the task it was filled from, read before the new answer lands.
        const bool merge = keepEdits && _answer.has_value();
        const QJsonObject was = task();
        const QString typedTitle = title, typedDetails = details, typedAssignee = assigneeId, typedProject = projectId,
                      typedDate = dueDate, typedTime = dueTime;
        _answer = std::move(answer);
        _loadError.clear();
        const QJsonObject t = task();
        title = textOf(t, QStringLiteral("title"));
        details = textOf(t, QStringLiteral("details"));
        assigneeId = textOf(t, QStringLiteral("assignee_id"));
        projectId = textOf(t, QStringLiteral("project_id"));
        dueDate = textOf(t, QStringLiteral("due_date"));
        dueTime = StandupTexts::timeOf(t);
        if (merge) {
            if (typedTitle.trimmed() != textOf(was, QStringLiteral("title")))
                title = typedTitle;
            if (typedDetails != textOf(was, QStringLiteral("details")))
                details = typedDetails;
            if (typedAssignee != textOf(was, QStringLiteral("assignee_id")))
                assigneeId = typedAssignee;
            if (typedProject != textOf(was, QStringLiteral("project_id")))
                projectId = typedProject;
            if (typedDate != textOf(was, QStringLiteral("due_date")))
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

QJsonObject TeamTaskState::task() const
{
    return _answer ? json_read::object(_answer->value(QStringLiteral("task"))) : QJsonObject();
}

bool TeamTaskState::canEdit() const
{
    return _answer && json_read::boolean(_answer->value(QStringLiteral("can_edit")));
}

bool TeamTaskState::canDelete() const
{
    return canEdit() && json_read::boolean(_answer->value(QStringLiteral("can_delete")));
}

bool TeamTaskState::admin() const
{
    return _answer
        && json_read::boolean(json_read::object(_answer->value(QStringLiteral("team"))).value(QStringLiteral("admin")));
}

QString TeamTaskState::teamName() const
{
    return _answer ? textOf(json_read::object(_answer->value(QStringLiteral("team"))), QStringLiteral("name"))
                   : QString();
}

QList<QJsonObject> TeamTaskState::people() const
{
    if (!_answer)
        return {};
    QList<QJsonObject> people = _answer->contains(QStringLiteral("assignable"))
        ? objectsOf(*_answer, QStringLiteral("assignable"))
        : objectsOf(*_answer, QStringLiteral("members"));
    const QJsonObject t = task();
    const QString assignee = textOf(t, QStringLiteral("assignee_id"));
    if (!assignee.isEmpty()) {
        const bool known = std::any_of(people.cbegin(), people.cend(), [&](const QJsonObject &person) {
            return textOf(person, QStringLiteral("id")) == assignee;
        });
        if (!known) {
            const QString name = textOf(t, QStringLiteral("assignee"));
            people << QJsonObject{{QStringLiteral("id"), assignee},
                                  {QStringLiteral("name"), name.isEmpty() ? QStringLiteral("—") : name},
                                  {QStringLiteral("in_team"), false}};
        }
    }
    return people;
}

bool TeamTaskState::dirty() const
{
    const QJsonObject t = task();
    return title.trimmed() != textOf(t, QStringLiteral("title")) || details != textOf(t, QStringLiteral("details"))
        || assigneeId != textOf(t, QStringLiteral("assignee_id"))
        || projectId != textOf(t, QStringLiteral("project_id")) || dueDate != textOf(t, QStringLiteral("due_date"))
        || dueTime != StandupTexts::timeOf(t);
}

QJsonObject TeamTaskState::formChanges() const
{
    const QJsonObject t = task();
    QJsonObject changes;
    const QString trimmed = title.trimmed();
    if (!trimmed.isEmpty() && trimmed != textOf(t, QStringLiteral("title")))
        changes.insert(QStringLiteral("title"), trimmed);
    if (details != textOf(t, QStringLiteral("details")))
        changes.insert(QStringLiteral("details"), details);
    const bool timeChanged = dueTime != StandupTexts::timeOf(t);
    if (dueDate != textOf(t, QStringLiteral("due_date")) || timeChanged)
        changes.insert(QStringLiteral("due_date"),
                       dueDate.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(dueDate));
    if (timeChanged)
        changes.insert(QStringLiteral("due_time"), dueTime);
    if (assigneeId != textOf(t, QStringLiteral("assignee_id")))
        changes.insert(QStringLiteral("assignee_id"),
                       assigneeId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(assigneeId));
    if (projectId != textOf(t, QStringLiteral("project_id")))
        changes.insert(QStringLiteral("project_id"),
                       projectId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(projectId));
    return changes;
}
