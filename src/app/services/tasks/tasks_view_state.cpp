/*
 * Reads the project's epics, releases and single tasks from the service and holds the board that
 * the tasks page shows. The fromJson() functions turn the answers into plain records, the larger
 * ones building on the smaller. load() replaces the board from two answers at once, and
 * buildRelease() creates a version and then runs load() to show it. A load counter and a building
 * flag keep overlapping calls from disturbing each other. task() stands apart: it returns a card
 * to its caller and stores nothing.
 */
#include "services/tasks/tasks_view_state.h"

#include "core/async.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_planning.h"
#include "services/api/nolva_api_repo.h"

#include <QJsonArray>

namespace {

QString text(const QJsonObject &o, const char *key)
{
    return json_read::text(o.value(QLatin1String(key)));
}

// Also takes a number sent as text; text that is not a number gives 0.
double number(const QJsonValue &v)
{
    return json_read::number(v).value_or(json_read::text(v).toDouble());
}

} // namespace

BoardTask BoardTask::fromJson(const QJsonObject &o)
{
    // The values are matched to the fields by position, so their order here must follow the
    // struct's declaration.
    return {text(o, "id"), text(o, "title"), text(o, "status"),
            json_read::boolean(o.value(QLatin1String("available")))};
}

BoardEpic BoardEpic::fromJson(const QJsonObject &o)
{
    BoardEpic e;
    e.id = text(o, "id");
    e.title = text(o, "title");
    e.status = text(o, "status");
    // The counts are kept both as text and as numbers; the numbers below come from the same two
    // keys.
    e.tasksDone = text(o, "tasks_done");
    e.tasksTotal = text(o, "tasks_total");
    e.done = number(o.value(QLatin1String("tasks_done")));
    e.total = number(o.value(QLatin1String("tasks_total")));
    const QJsonObject review = json_read::object(o.value(QLatin1String("review")));
    e.reviewVerdict = text(review, "verdict");
    e.reviewSource = text(review, "source");
    const QJsonValue tasks = o.value(QLatin1String("tasks"));
    // Tells an epic sent without a task list from one with an empty list: a missing or null
    // "tasks" gives false, [] gives true with no tasks.
    e.hasTasks = !tasks.isNull() && !tasks.isUndefined();
    for (const QJsonObject &t : json_read::objects(tasks))
        e.tasks << BoardTask::fromJson(t);
    return e;
}

BoardRelease BoardRelease::fromJson(const QJsonObject &o)
{
    // Only the number of epics is kept. A value that is not an array counts as 0.
    return {text(o, "version"), text(o, "state"), text(o, "notes_md"),
            int(o.value(QLatin1String("epics")).toArray().size())};
}

TasksBoard TasksBoard::fromJson(const QJsonObject &epics, const QJsonObject &releases)
{
    TasksBoard b;
    const QJsonObject totals = json_read::object(epics.value(QLatin1String("totals")));
    b.totals = {text(totals, "epics_done"), text(totals, "epics"),    text(totals, "tasks_done"),
                text(totals, "tasks"),      text(totals, "progress"), number(totals.value(QLatin1String("progress")))};
    for (const QJsonObject &e : json_read::objects(epics.value(QLatin1String("epics"))))
        b.epics << BoardEpic::fromJson(e);
    for (const QJsonObject &r : json_read::objects(releases.value(QLatin1String("items"))))
        b.releases << BoardRelease::fromJson(r);
    // Candidates are reduced to their count; the releases themselves are kept as records.
    b.candidates = int(json_read::objects(releases.value(QLatin1String("candidates"))).size());
    return b;
}

TaskCard TaskCard::fromJson(const QJsonObject &answer)
{
    TaskCard c;
    const QJsonObject task = json_read::object(answer.value(QLatin1String("task")));
    c.title = text(task, "title");
    c.status = text(task, "status");
    const QJsonObject epic = json_read::object(answer.value(QLatin1String("epic")));
    c.epicId = text(epic, "id");
    c.epicTitle = text(epic, "title");
    c.epicGoal = text(epic, "goal");
    c.sectionMd = text(answer, "section_md");
    // A criterion is a map or, as the service also sends it, a plain text.
    for (const QJsonValue &a : answer.value(QLatin1String("acceptance")).toArray()) {
        // The first key with a non-blank text wins, so {"title": "A", "id": "c1"} gives "A" and
        // the id serves only when nothing better is there. For a plain string toObject() is empty
        // and the loop finds nothing to add. A criterion without any text is dropped.
        QString line;
        if (a.isString())
            line = a.toString();
        const QJsonObject item = a.toObject();
        for (const char *key : {"criterion", "statement", "title", "text", "description", "id"})
            if (line.isEmpty() && !text(item, key).trimmed().isEmpty())
                line = text(item, key);
        if (!line.trimmed().isEmpty())
            c.acceptance << line.trimmed();
    }
    for (const QJsonObject &p : json_read::objects(answer.value(QLatin1String("prerequisites"))))
        c.prerequisites << BoardTask::fromJson(p);
    for (const QJsonObject &r : json_read::objects(answer.value(QLatin1String("requirements")))) {
        Requirement req{text(r, "id"), text(r, "statement"), {}};
        for (const QJsonValue &source : r.value(QLatin1String("sources")).toArray()) {
            // A source is either a plain string, which fills only the first field, or an object,
            // which leaves that field empty and fills the other four. Blank strings are skipped.
            if (source.isString()) {
                if (!source.toString().trimmed().isEmpty())
                    req.sources << Source{source.toString().trimmed(), {}, {}, {}, {}};
                continue;
            }
            const QJsonObject s = source.toObject();
            req.sources << Source{
                {}, text(s, "document_id"), text(s, "document_title"), text(s, "path"), text(s, "section")};
        }
        c.requirements << req;
    }
    return c;
}

TasksViewState::TasksViewState(QString projectId, QObject *parent) : QObject(parent), _projectId(std::move(projectId))
{}

// A status without a label here is returned as it came.
QString TasksViewState::statusLabel(const QString &status)
{
    if (status == QLatin1String("todo"))
        return QStringLiteral("впереди");
    if (status == QLatin1String("inprogress"))
        return QStringLiteral("в работе");
    if (status == QLatin1String("done"))
        return QStringLiteral("готово");
    return status;
}

// The mark brings its own leading separator, so it can be put right after other text. A verdict
// other than these two gives an empty text.
QString TasksViewState::reviewMark(const BoardEpic &epic)
{
    // Any source but "full", a missing one included, reads as accepted by review.
    if (epic.reviewVerdict == QLatin1String("accepted"))
        return epic.reviewSource == QLatin1String("full") ? QStringLiteral(" · ✓ принят сверкой")
                                                          : QStringLiteral(" · ✓ принят ревью");
    if (epic.reviewVerdict == QLatin1String("rework"))
        return QStringLiteral(" · ↻ на доработке");
    return {};
}

QCoro::Task<void> TasksViewState::load()
{
    const CoGuard guard(this);
    // Each load takes the next number, and only the one holding the latest may write. If load 1 is
    // still waiting when load 2 starts, load 1 finds 1 != 2 on its return and ends without
    // touching the data or emitting changed().
    const quint64 number = ++_loads;
    try {
        // Both calls are made before either is awaited.
        auto epicsCall = NolvaApi::epics(_projectId);
        auto releasesCall = NolvaApi::releases(_projectId);
        std::exception_ptr failure;
        QJsonObject epics;
        QJsonObject releases;
        // Each call has its own try so that the second is awaited even when the first fails. The
        // first failure is kept: if both fail, the error of the epics call is the one reported.
        try {
            epics = co_await guard(epicsCall);
        } catch (...) {
            failure = std::current_exception();
        }
        try {
            releases = co_await guard(releasesCall);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
        if (failure)
            std::rethrow_exception(failure);
        if (!guard || number != _loads)
            co_return;
        // Reached only when both answers came, so the board does not mix new epics with old
        // releases. After a failure the previous board stays beside the error text.
        _board = TasksBoard::fromJson(epics, releases);
        _error.clear();
    } catch (...) {
        if (!guard || number != _loads)
            co_return;
        _error = errorText(std::current_exception(), ErrorTextForm().unknownAs(QString()));
    }
    // Sent after a success and after a failure alike, as both change what the page shows.
    Q_EMIT changed();
}

QCoro::Task<void> TasksViewState::buildRelease()
{
    const CoGuard guard(this);
    // A second call while a build runs ends here and sends nothing.
    if (_building)
        co_return;
    _building = true;
    Q_EMIT changed();
    try {
        auto call = NolvaApi::createRelease(_projectId);
        const QJsonObject answer = co_await guard(call);
        Q_EMIT snack(QStringLiteral("Собираю версию ") + text(answer, "version"));
        // load() turns its own failures into the error text, so a failed reload does not show up
        // as a failed build. The building flag stays set until the reload has ended.
        auto again = load();
        co_await guard(again);
    } catch (...) {
        if (!guard)
            co_return;
        // The catch falls through to the lines below, so a failed build also clears the flag and
        // can be started again.
        Q_EMIT snack(errorText(std::current_exception(), ErrorTextForm().unknownAs(QString())));
    }
    _building = false;
    Q_EMIT changed();
}

// taskId is taken by value because a coroutine may outlive its caller's arguments. After the await
// only local data is used, and a failure of the call passes on to whoever awaits this task.
QCoro::Task<TaskCard> TasksViewState::task(QString taskId)
{
    auto call = NolvaApi::task(_projectId, taskId);
    const QJsonObject answer = co_await std::move(call);
    co_return TaskCard::fromJson(answer);
}
