// Workgroups, projects, members, invitations, project settings and journal.
#include "services/api/nolva_api_projects.h"
#include "services/api/nolva_api_internal.h"

using namespace api_detail;

namespace {
// Turns calls about workgroups, projects, their members and their settings into HTTP requests,
// with paths rooted either in a workgroup or in a project. Most functions only build a request and
// return the RequestPath task, so errors reach the code that awaits it. Three are coroutines
// because they work on the outcome: one converts the records into Project values, and two swallow
// every failure. No state is shared between calls.
QString W(const QString &workgroup)
{
    return QStringLiteral("/workgroups/") + S(workgroup);
}
} // namespace

QCoro::Task<QList<QJsonObject>> NolvaApi::workgroups()
{
    return RequestPath::items(ApiRequest::get(QStringLiteral("/workgroups")), true);
}

QCoro::Task<QList<QJsonObject>> NolvaApi::workgroupProjects(QString workgroup)
{
    return RequestPath::items(ApiRequest::getWithRetry(W(workgroup) + QStringLiteral("/projects")));
}

QCoro::Task<QList<QJsonObject>> NolvaApi::workgroupMembers(QString workgroup)
{
    return RequestPath::items(ApiRequest::getWithRetry(W(workgroup) + QStringLiteral("/members")));
}

// A coroutine, unlike its neighbours, because it has to await the answer itself to catch a
// failure. Callers can't tell a workgroup without teams from a request that failed.
QCoro::Task<QList<QJsonObject>> NolvaApi::teams(QString workgroup)
{
    QList<QJsonObject> out;
    // Building the request and awaiting it both sit inside the try, so an exception from either
    // ends in the empty list.
    try {
        auto task = RequestPath::items(ApiRequest::get(W(workgroup) + QStringLiteral("/teams")), true);
        out = co_await std::move(task);
    } catch (...) {
        out.clear();
    }
    co_return out;
}

QCoro::Task<QJsonObject> NolvaApi::createProject(QString workgroup, QString name, QString slug, QString idea,
                                                 QString teamId, QString cloneFrom, QString flow)
{
    // All six fields are sent on every call, including those the caller left empty, so the service
    // sees an empty `team_id` or `clone_from` and not a missing one.
    return RequestPath::map(longWork(ApiRequest::post(W(workgroup) + QStringLiteral("/projects"),
                                                      {{QStringLiteral("name"), name},
                                                       {QStringLiteral("slug"), slug},
                                                       {QStringLiteral("idea"), idea},
                                                       {QStringLiteral("team_id"), teamId},
                                                       {QStringLiteral("clone_from"), cloneFrom},
                                                       {QStringLiteral("flow"), flow}})));
}

// The one list in this group that is converted to a model type. A failed request throws at the
// co_await, before any conversion starts; on success the projects keep the order of the answer.
QCoro::Task<QList<Project>> NolvaApi::projects()
{
    auto task = RequestPath::items(ApiRequest::get(QStringLiteral("/projects")), true);
    const QList<QJsonObject> items = co_await std::move(task);
    QList<Project> out;
    out.reserve(items.size());
    for (const auto &item : items)
        out.append(Project::fromJson(item));
    co_return out;
}

QCoro::Task<QJsonObject> NolvaApi::project(QString project)
{
    return RequestPath::map(ApiRequest::getWithRetry(P(project)));
}

QCoro::Task<void> NolvaApi::updateProject(QString project, QString name, QString description)
{
    // Both fields go out every time. To change only the name, pass the current description along
    // with it, or the PATCH carries whatever was given in its place.
    return RequestPath::send(
        ApiRequest::patch(P(project), {{QStringLiteral("name"), name}, {QStringLiteral("description"), description}}));
}

QCoro::Task<void> NolvaApi::setStage(QString project, int stage)
{
    // Patches the same path as updateProject but names only the stage, so the name and description
    // are not part of the request.
    return RequestPath::send(ApiRequest::patch(P(project), {{QStringLiteral("stage"), stage}}));
}

QCoro::Task<QJsonObject> NolvaApi::deleteProject(QString project, QString confirmation)
{
    auto request = longWork(ApiRequest::del(P(project)));
    // The confirmation travels in the query string, not in a body. It is set on the finished
    // request because only the path is passed to del, and it has to be there before the request is
    // handed to map.
    request.query = Query{{QStringLiteral("confirm"), confirmation}};
    return RequestPath::map(request);
}

// ---- Members and invitations ----

QCoro::Task<QList<QJsonObject>> NolvaApi::members(QString project)
{
    return RequestPath::items(ApiRequest::get(P(project) + QStringLiteral("/members")), true);
}

QCoro::Task<QJsonValue> NolvaApi::setMember(QString project, QString userId, QString role, QString permission)
{
    // The role is sent under the key `func`, here as in attachMember and inviteMember. The
    // permission is the caller's choice, whereas attachMember derives it from the role.
    return RequestPath::json(ApiRequest::post(P(project) + QStringLiteral("/members"),
                                              {{QStringLiteral("user_id"), userId},
                                               {QStringLiteral("func"), role},
                                               {QStringLiteral("permission"), permission}}));
}

QCoro::Task<QJsonObject> NolvaApi::attachMember(QString project, QString email, QString role)
{
    // The match is exact and case-sensitive: "client" gives "comment", while "Client", "developer"
    // or an empty role all give "edit". A new role that must not edit therefore needs its own case
    // here.
    const QString permission = role == QLatin1String("client") ? QStringLiteral("comment") : QStringLiteral("edit");
    return RequestPath::map(ApiRequest::post(P(project) + QStringLiteral("/members/attach"),
                                             {{QStringLiteral("email"), email},
                                              {QStringLiteral("func"), role},
                                              {QStringLiteral("permission"), permission}}));
}

QCoro::Task<QJsonValue> NolvaApi::removeMember(QString project, QString member)
{
    return RequestPath::json(ApiRequest::del(P(project) + QStringLiteral("/members/") + S(member)));
}

QCoro::Task<QList<QJsonObject>> NolvaApi::projectInvites(QString project)
{
    return RequestPath::items(ApiRequest::getWithRetry(P(project) + QStringLiteral("/invites")));
}

QCoro::Task<QJsonObject> NolvaApi::inviteMember(QString project, QString email, QString role)
{
    // Unlike attachMember, an invitation carries no permission, only the address and the role.
    return RequestPath::map(ApiRequest::post(P(project) + QStringLiteral("/invites"),
                                             {{QStringLiteral("email"), email}, {QStringLiteral("func"), role}}));
}

QCoro::Task<QJsonValue> NolvaApi::revokeInvite(QString project, QString invitation)
{
    return RequestPath::json(ApiRequest::del(P(project) + QStringLiteral("/invites/") + S(invitation)));
}

// ---- Project settings, gates and journal ----

QCoro::Task<QJsonObject> NolvaApi::setFlow(QString project, QString flow)
{
    return RequestPath::map(ApiRequest::post(P(project) + QStringLiteral("/flow"), {{QStringLiteral("flow"), flow}}));
}

QCoro::Task<QJsonObject> NolvaApi::gates(QString project)
{
    return RequestPath::map(ApiRequest::get(P(project) + QStringLiteral("/gates")));
}

QCoro::Task<QJsonValue> NolvaApi::setGatesOff(QString project, bool on)
{
    // Mind the direction of the flag: `on` refers to the gates being off, so true switches the
    // gates off and false brings them back.
    return RequestPath::json(ApiRequest::post(P(project) + QStringLiteral("/gates-off"), {{QStringLiteral("on"), on}}));
}

QCoro::Task<QJsonValue> NolvaApi::setExpressAgents(QString project, int agents)
{
    // The number is passed on as given; no range is enforced here.
    return RequestPath::json(
        ApiRequest::post(P(project) + QStringLiteral("/express-agents"), {{QStringLiteral("agents"), agents}}));
}

QCoro::Task<QList<QJsonObject>> NolvaApi::projectBusy(QString project)
{
    return RequestPath::items(ApiRequest::getWithRetry(P(project) + QStringLiteral("/busy")));
}

// Awaits the request itself so that the catch can swallow any failure; returning the task directly
// would pass the exception on to the caller. An empty title, the default, is still sent.
QCoro::Task<void> NolvaApi::appEvent(QString project, QString action, QString title)
{
    try {
        auto task = RequestPath::send(
            ApiRequest::post(P(project) + QStringLiteral("/app-events"),
                             {{QStringLiteral("action"), action}, {QStringLiteral("title"), title}}));
        co_await std::move(task);
    } catch (...) {
    }
}

QCoro::Task<QList<QJsonObject>> NolvaApi::activity(QString project, ActivityFilters filters)
{
    Query query;
    // A default QJsonValue is null, and looking up a missing key in a QJsonObject gives undefined;
    // both mean no cursor. Any other value counts as one, so a cursor of 0 is still sent.
    query.addIf(!filters.before.isNull() && !filters.before.isUndefined(), QStringLiteral("before"),
                json_read::text(filters.before));
    // The groups become one comma-separated parameter: {"tasks", "docs"} is sent as "tasks,docs".
    query.addIf(!filters.groups.isEmpty(), QStringLiteral("groups"), filters.groups.join(QLatin1Char(',')));
    query.addIfNotEmpty(QStringLiteral("user"), filters.user);
    // A plain `if` is needed for the two times. The arguments of addIf are evaluated even when its
    // condition is false, and dereferencing an empty optional is undefined behaviour.
    if (filters.since)
        query.add(QStringLiteral("since"), isoUtc(*filters.since));
    if (filters.until)
        query.add(QStringLiteral("until"), isoUtc(*filters.until));
    // Trimming comes before the emptiness test, so "  login " is sent as "login" and a search of
    // blanks only is left out.
    query.addIfNotEmpty(QStringLiteral("q"), filters.search.trimmed());
    return RequestPath::items(ApiRequest::get(P(project) + QStringLiteral("/activity"), query), true);
}
