// Team stand-ups, teams, team tasks and Kelra's answers about them.
#include "services/api/nolva_api_standups.h"
#include "services/api/nolva_api_internal.h"

using namespace api_detail;

namespace {
// The result has no trailing slash, so callers append parts that begin with one, such as "/leave".
QString SU(const QString &standup)
{
    return QStringLiteral("/standups/") + S(standup);
}
QString TM(const QString &team)
{
    return QStringLiteral("/teams/") + S(team);
}
// Team tasks are reached by their own id, without the team. Only createTeamTask() goes through the
// team's path, since the task has no id yet.
QString TT(const QString &task)
{
    return QStringLiteral("/team-tasks/") + S(task);
}
// The path of a question to Kelra: about a team task or about a stand-up.
QString subjectPath(const QString &kind, const QString &subject)
{
    // The comparison is exact and case-sensitive: "task" leads to /team-tasks/, while "Task" or an
    // empty kind leads to /standups/. An unknown kind is therefore not reported here.
    return kind == QLatin1String("task") ? TT(subject) : SU(subject);
}
} // namespace

// A coroutine, unlike the calls that hand on RequestPath's task as it is, because the list has to
// be taken out of the answer first. It sits under "teams" here, not under the usual "items".
QCoro::Task<QList<QJsonObject>> NolvaApi::standupTeams()
{
    auto task = RequestPath::json(ApiRequest::getWithRetry(QStringLiteral("/standups")));
    const QJsonValue answer = co_await std::move(task);
    co_return objectsUnder(answer, QStringLiteral("teams"));
}

QCoro::Task<QJsonObject> NolvaApi::standupCalendar(QDateTime from, QDateTime to, QString team)
{
    // Both ends are converted to UTC before they are written, so the caller may pass local times:
    // 10:00 at UTC+2 goes out as 08:00:00.000Z.
    Query query{{QStringLiteral("from"), from.toUTC().toString(Qt::ISODateWithMs)},
                {QStringLiteral("to"), to.toUTC().toString(Qt::ISODateWithMs)}};
    // Without a team the parameter is left out altogether instead of being sent empty.
    query.addIfNotEmpty(QStringLiteral("team"), team);
    return RequestPath::map(ApiRequest::getWithRetry(QStringLiteral("/standups/calendar"), query));
}

QCoro::Task<QJsonObject> NolvaApi::standup(QString standup)
{
    return RequestPath::map(ApiRequest::getWithRetry(SU(standup)));
}

QCoro::Task<QJsonObject> NolvaApi::standupTranscript(QString standup, qint64 after)
{
    // `after` is sent with every call, 0 included, so the caller has to keep its own position
    // between calls.
    return RequestPath::map(ApiRequest::getWithRetry(SU(standup) + QStringLiteral("/transcript"),
                                                     Query{{QStringLiteral("after"), QString::number(after)}}));
}

QCoro::Task<QByteArray> NolvaApi::standupTrackAudio(QString standup, QString track, TrackAudioOptions options)
{
    // The format goes out in every request; the default in TrackAudioOptions is "ogg".
    Query query{{QStringLiteral("format"), options.format}};
    // Either end may be given alone. The test is for presence, not for the value, so a start of 0
    // is sent as "0.00". Seconds are written with two decimals and no exponent: 12.3456 becomes
    // "12.35".
    if (options.start)
        query.add(QStringLiteral("start"), QString::number(*options.start, 'f', 2));
    if (options.end)
        query.add(QStringLiteral("end"), QString::number(*options.end, 'f', 2));
    return RequestPath::bytes(
        ApiRequest::get(SU(standup) + QStringLiteral("/tracks/") + S(track) + QStringLiteral("/audio"), query), true);
}

// Cancelling is a DELETE on the stand-up itself, while leaving and ending are POSTs to paths below
// it.
QCoro::Task<QJsonValue> NolvaApi::cancelStandup(QString standup)
{
    return RequestPath::json(ApiRequest::del(SU(standup)));
}

QCoro::Task<QJsonValue> NolvaApi::leaveStandup(QString standup)
{
    return RequestPath::json(ApiRequest::post(SU(standup) + QStringLiteral("/leave")));
}

QCoro::Task<QJsonValue> NolvaApi::endStandup(QString standup)
{
    return RequestPath::json(ApiRequest::post(SU(standup) + QStringLiteral("/end")));
}

// Shares its path with dismissStandupKelra(); the HTTP method alone tells them apart, POST to
// invite and DELETE to dismiss. Only the invitation is marked as long work.
QCoro::Task<QJsonValue> NolvaApi::inviteStandupKelra(QString standup)
{
    return RequestPath::json(longWork(ApiRequest::post(SU(standup) + QStringLiteral("/kelra"))));
}

QCoro::Task<QJsonValue> NolvaApi::dismissStandupKelra(QString standup)
{
    return RequestPath::json(ApiRequest::del(SU(standup) + QStringLiteral("/kelra")));
}

// Start and stop use the same path too, with POST and DELETE, so a change of the path has to be
// made in both.
QCoro::Task<QJsonValue> NolvaApi::startStandupVideo(QString standup)
{
    return RequestPath::json(ApiRequest::post(SU(standup) + QStringLiteral("/video")));
}

QCoro::Task<QJsonValue> NolvaApi::stopStandupVideo(QString standup)
{
    return RequestPath::json(ApiRequest::del(SU(standup) + QStringLiteral("/video")));
}

// ---- Teams and team tasks ----

QCoro::Task<QJsonObject> NolvaApi::standupBoard(QString team)
{
    // Singular "/standup" reads the team's board; the plural "/standups" below is where stand-ups
    // are scheduled and started.
    return RequestPath::map(ApiRequest::getWithRetry(TM(team) + QStringLiteral("/standup")));
}

// The schedule becomes the request body as it stands. Its keys are not checked here, so a wrong
// one shows only in the service's answer.
QCoro::Task<QJsonValue> NolvaApi::scheduleStandup(QString team, QJsonObject schedule)
{
    return RequestPath::json(ApiRequest::post(TM(team) + QStringLiteral("/standups"), schedule));
}

// Only the "id" of the answer is returned; the other fields are dropped, which is why this one
// awaits the answer itself.
QCoro::Task<QString> NolvaApi::standupNow(QString team)
{
    auto task = RequestPath::json(ApiRequest::post(TM(team) + QStringLiteral("/standups/now")));
    const QJsonValue answer = co_await std::move(task);
    co_return textOf(answer, QStringLiteral("id"));
}

QCoro::Task<QJsonValue> NolvaApi::createTeamTask(QString team, QJsonObject task)
{
    return RequestPath::json(ApiRequest::post(TM(team) + QStringLiteral("/tasks"), task));
}

QCoro::Task<QJsonObject> NolvaApi::teamTask(QString task)
{
    return RequestPath::map(ApiRequest::getWithRetry(TT(task)));
}

// The caller learns only that the change went through or gets an ApiError. The changed record is
// not returned; teamTask() reads it.
QCoro::Task<void> NolvaApi::patchTeamTask(QString task, QJsonObject changes)
{
    return RequestPath::send(ApiRequest::patch(TT(task), changes));
}

QCoro::Task<QJsonValue> NolvaApi::deleteTeamTask(QString task)
{
    return RequestPath::json(ApiRequest::del(TT(task)));
}

// The history travels with each question, even when it is empty, so the caller keeps the
// conversation and passes it in again the next time.
QCoro::Task<QJsonObject> NolvaApi::askKelra(QString kind, QString subject, QString question, QJsonArray history)
{
    return RequestPath::map(
        longWork(ApiRequest::post(subjectPath(kind, subject) + QStringLiteral("/ask"),
                                  {{QStringLiteral("question"), question}, {QStringLiteral("history"), history}})));
}

// Picks its path by `kind` in the same way as askKelra(), and sends no body.
QCoro::Task<QJsonObject> NolvaApi::kelraRoom(QString kind, QString subject)
{
    return RequestPath::map(longWork(ApiRequest::post(subjectPath(kind, subject) + QStringLiteral("/kelra-room"))));
}
