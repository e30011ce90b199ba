// Agent jobs for this computer, the service's AI log, the team chat and
// the coding stage.
#include "services/api/nolva_api_agents.h"
#include "services/api/nolva_api_internal.h"

using namespace api_detail;

// The caller names the device here, unlike aiLog, which fills in deviceId() itself.
QCoro::Task<QList<QJsonObject>> NolvaApi::agentJobs(QString device)
{
    return RequestPath::items(
        ApiRequest::getWithRetry(QStringLiteral("/agent-jobs"), Query{{QStringLiteral("device"), device}}));
}

QCoro::Task<QJsonObject> NolvaApi::claimAgentJob(QString job)
{
    return RequestPath::map(ApiRequest::post(QStringLiteral("/agent-jobs/") + S(job) + QStringLiteral("/claim")));
}

// The error comes before the text and both are plain QStrings, so swapped arguments still compile.
// Both keys go out in each report: agentJobResult(job, "timeout") posts an empty text beside the
// error "timeout".
QCoro::Task<QJsonValue> NolvaApi::agentJobResult(QString job, QString error, QString text)
{
    return RequestPath::json(ApiRequest::post(QStringLiteral("/agent-jobs/") + S(job) + QStringLiteral("/result"),
                                              {{QStringLiteral("text"), text}, {QStringLiteral("error"), error}}));
}

// The device is fixed to deviceId(), so a caller can't ask for the log of another one. The numbers
// travel as decimal query text and aren't range-checked here: after 120 with limit 50 becomes
// after=120 and limit=50.
QCoro::Task<QList<QJsonObject>> NolvaApi::aiLog(qint64 after, int limit)
{
    return RequestPath::items(ApiRequest::getWithRetry(QStringLiteral("/ai-log"),
                                                       Query{{QStringLiteral("device"), deviceId()},
                                                             {QStringLiteral("after"), QString::number(after)},
                                                             {QStringLiteral("limit"), QString::number(limit)}}));
}

// ---- Team chat ----

QCoro::Task<QList<QJsonObject>> NolvaApi::chatChannels(QString project)
{
    return RequestPath::items(ApiRequest::get(P(project) + QStringLiteral("/chat/channels")), true);
}

QCoro::Task<QList<QJsonObject>> NolvaApi::chat(QString project, QString channel)
{
    return RequestPath::items(
        ApiRequest::get(P(project) + QStringLiteral("/chat"), Query{{QStringLiteral("channel"), channel}}), true);
}

// Keep the path and query equal to those in chat(), or the two would answer differently for one
// channel. Only the last step differs: the answer is handed on whole instead of as a list of
// records.
QCoro::Task<RawAnswer> NolvaApi::chatAnswer(QString project, QString channel)
{
    return RequestPath::raw(
        ApiRequest::get(P(project) + QStringLiteral("/chat"), Query{{QStringLiteral("channel"), channel}}));
}

// The message goes out under the key "body", although the parameter is called text.
QCoro::Task<QJsonValue> NolvaApi::sendChat(QString project, QString text, QString channel)
{
    return RequestPath::json(ApiRequest::post(P(project) + QStringLiteral("/chat"),
                                              {{QStringLiteral("channel"), channel}, {QStringLiteral("body"), text}}));
}

// This is a coroutine of its own because it has to open the answer and pass on just the id. The
// title key is sent even when the title is left at its empty default.
QCoro::Task<QString> NolvaApi::createChatChannel(QString project, QString kind, QStringList memberIds, QString title)
{
    // Creating the task is kept apart from the wait: the temporary field lists end with this
    // statement, before the coroutine suspends.
    auto task = RequestPath::json(ApiRequest::post(P(project) + QStringLiteral("/chat/channels"),
                                                   {{QStringLiteral("kind"), kind},
                                                    {QStringLiteral("member_ids"), textList(memberIds)},
                                                    {QStringLiteral("title"), title}}));
    const QJsonValue answer = co_await std::move(task);
    co_return textOf(answer, QStringLiteral("id"));
}

QCoro::Task<QList<QJsonObject>> NolvaApi::chatCommands(QString project)
{
    return RequestPath::items(ApiRequest::getWithRetry(P(project) + QStringLiteral("/chat/commands")));
}

QCoro::Task<void> NolvaApi::downloadChatFile(QString project, QString file, QString targetFile)
{
    return RequestPath::download(ApiRequest::get(P(project) + QStringLiteral("/chat/file/") + S(file)), targetFile);
}

// ---- Coding stage ----

QCoro::Task<QJsonObject> NolvaApi::codingFlow(QString project)
{
    return RequestPath::map(ApiRequest::getWithRetry(P(project) + QStringLiteral("/coding/flow")));
}

// Both keys are listed unconditionally, so an empty epic is not left out the way optional values
// are with addIfNotEmpty.
QCoro::Task<QJsonObject> NolvaApi::codingCommand(QString project, QString name, QString epic)
{
    return RequestPath::map(
        ApiRequest::getWithRetry(P(project) + QStringLiteral("/coding/command"),
                                 Query{{QStringLiteral("name"), name}, {QStringLiteral("epic"), epic}}));
}

// The review object is the whole request body, not a value under some key, so its top-level keys
// are exactly what the service receives.
QCoro::Task<QJsonObject> NolvaApi::submitEpicReview(QString project, QString epic, QJsonObject review)
{
    return RequestPath::map(
        ApiRequest::post(P(project) + QStringLiteral("/coding/epics/") + S(epic) + QStringLiteral("/review"), review));
}

// Shares its address with skipCoding: GET only asks, POST carries the skip out. The verb is all
// that separates the two, so it must not be changed for convenience.
QCoro::Task<QJsonObject> NolvaApi::skipCodingCheck(QString project)
{
    return RequestPath::map(ApiRequest::getWithRetry(P(project) + QStringLiteral("/skip-coding")));
}

QCoro::Task<QJsonObject> NolvaApi::skipCoding(QString project)
{
    return RequestPath::map(ApiRequest::post(P(project) + QStringLiteral("/skip-coding")));
}
