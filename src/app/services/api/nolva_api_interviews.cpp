// The customer interview with its recordings, Kelra's interview room,
// conferences, kept videos and dictation.
#include "services/api/nolva_api_interviews.h"
#include "services/api/api_hooks.h"
#include "services/api/nolva_api_internal.h"

#include <QFileInfo>
#include <QRegularExpression>

using namespace api_detail;

namespace {
// Base path of the interview calls. P() has already encoded the id, so I("p1") gives
// "/projects/p1/interview" and callers append plain suffixes.
QString I(const QString &project)
{
    return P(project) + QStringLiteral("/interview");
}
// The question id goes through S(), so a slash inside it cannot open a further path level.
// IQ("p1", "q7") gives "/projects/p1/interview/questions/q7".
QString IQ(const QString &project, const QString &question)
{
    return I(project) + QStringLiteral("/questions/") + S(question);
}
// Conferences hang off the project, not the interview: CF("p1", "c3") gives
// "/projects/p1/conferences/c3".
QString CF(const QString &project, const QString &conference)
{
    return P(project) + QStringLiteral("/conferences/") + S(conference);
}
// Builds "interview=<id>", or an empty query when no session is given, so the key is left out
// altogether. Functions that call this helper name their own parameter session_, because a
// parameter called session would hide it.
Query session(const QString &session)
{
    Query query;
    query.addIfNotEmpty(QStringLiteral("interview"), session);
    return query;
}
// The file part of a recording, after a mislabelled WAV header was mended.
MultipartField recordingFile(const QString &file)
{
    // Has to run before the field is built, so that the mended file is the one uploaded.
    ApiHooks::repairRecording(file);
    return MultipartField::file(file);
}
} // namespace

// Being a coroutine, it waits for the object and converts it here; a failed request leaves through
// co_await before fromJson is reached.
QCoro::Task<InterviewState> NolvaApi::interview(QString project, QString session_)
{
    auto task = RequestPath::map(ApiRequest::get(I(project), session(session_)), true);
    const QJsonObject state = co_await std::move(task);
    co_return InterviewState::fromJson(state);
}

QCoro::Task<QJsonValue> NolvaApi::retryInterviewStep(QString project, QString session_)
{
    auto request = longWork(ApiRequest::post(I(project) + QStringLiteral("/step")));
    // The session travels in the query, not in the body, so it is set on the finished request
    // before the request is handed over.
    request.query = session(session_);
    return RequestPath::json(request);
}

// The text goes in the JSON body and the session in the query. An empty text is sent as it is.
QCoro::Task<QJsonValue> NolvaApi::addMessage(QString project, QString text, QString session_)
{
    auto request
        = longWork(ApiRequest::post(I(project) + QStringLiteral("/messages"), {{QStringLiteral("text"), text}}));
    request.query = session(session_);
    return RequestPath::json(request);
}

QCoro::Task<QJsonObject> NolvaApi::interviewQuestionCount(QString project)
{
    return RequestPath::map(ApiRequest::getWithRetry(I(project) + QStringLiteral("/questions/count")));
}

QCoro::Task<QJsonValue> NolvaApi::answerQuestion(QString project, QString question, QString text)
{
    return RequestPath::json(
        ApiRequest::post(IQ(project, question) + QStringLiteral("/answer"), {{QStringLiteral("text"), text}}));
}

// The service's answer is dropped, but the await still carries a failure to the caller. The file
// goes out through MultipartField::file directly, without the header repair that recordingFile()
// does, and the comment part is sent even when empty.
QCoro::Task<void> NolvaApi::answerWithFile(QString project, QString question, QString file, QString comment)
{
    auto task = RequestPath::multipart(ApiRequest::post(IQ(project, question) + QStringLiteral("/answer-file")),
                                       {MultipartField::text("comment", comment), MultipartField::file(file)});
    co_await std::move(task);
}

QCoro::Task<QJsonValue> NolvaApi::askQuestion(QString project, QString question)
{
    return RequestPath::json(ApiRequest::post(IQ(project, question) + QStringLiteral("/ask")));
}

QCoro::Task<QJsonValue> NolvaApi::dismissQuestion(QString project, QString question, QString reason)
{
    return RequestPath::json(
        ApiRequest::post(IQ(project, question) + QStringLiteral("/dismiss"), {{QStringLiteral("reason"), reason}}));
}

QCoro::Task<QJsonValue> NolvaApi::setInterviewScenario(QString project, QString scenarioId)
{
    return RequestPath::json(
        ApiRequest::post(I(project) + QStringLiteral("/scenario"), {{QStringLiteral("scenario_id"), scenarioId}}));
}

QCoro::Task<QJsonObject> NolvaApi::interviewDigest(QString project)
{
    return RequestPath::map(ApiRequest::getWithRetry(I(project) + QStringLiteral("/digest")));
}

// Posts to the same path that interviewDigest() reads; the method alone separates rebuilding from
// reading.
QCoro::Task<QJsonValue> NolvaApi::rebuildInterviewDigest(QString project)
{
    return RequestPath::json(longWork(ApiRequest::post(I(project) + QStringLiteral("/digest"))));
}

// Because this is a coroutine, the error for an unknown reference is stored in the task and
// appears when the task is awaited, not at the call itself.
QCoro::Task<QJsonObject> NolvaApi::interviewSource(QString project, QString reference)
{
    // Checks for 36 lowercase hex digits or dashes, not for the grouping of a UUID; uppercase
    // letters do not match. What the two patterns capture holds just such characters and digits,
    // so it enters the path without S().
    static const QRegularExpression turn(QStringLiteral("^turn:([0-9a-f-]{36})$"));
    static const QRegularExpression version(QStringLiteral("^document:([0-9a-f-]{36})@(\\d+)$"));
    QString path;
    if (const auto m = turn.match(reference); m.hasMatch()) {
        path = I(project) + QStringLiteral("/turns/") + m.captured(1);
    } else if (const auto v = version.match(reference); v.hasMatch()) {
        // "document:<uuid>@12" in project p1 becomes "/projects/p1/documents/<uuid>/versions/12".
        // Documents belong to the project, hence P() here and I() for turns.
        path
            = P(project) + QStringLiteral("/documents/") + v.captured(1) + QStringLiteral("/versions/") + v.captured(2);
    } else {
        // Status 0, as in shapeError(), since no HTTP answer stands behind this error. A document
        // reference without "@<version>" ends up here too.
        throw ApiError(0, QStringLiteral("Неизвестная ссылка на источник."));
    }
    auto task = RequestPath::map(ApiRequest::getWithRetry(path));
    const QJsonObject source = co_await std::move(task);
    co_return source;
}

QCoro::Task<QJsonObject> NolvaApi::startKelraInterview(QString project, QString session)
{
    auto request = longWork(ApiRequest::post(I(project) + QStringLiteral("/kelra-room")));
    // The parameter hides the session() helper, so the query is built directly. Unlike there, the
    // key is sent even when the session is empty.
    request.query = Query{{QStringLiteral("interview"), session}};
    return RequestPath::map(request);
}

QCoro::Task<QJsonObject> NolvaApi::kelraInterviewLive(QString project, QString room, QString session)
{
    return RequestPath::map(ApiRequest::getWithRetry(I(project) + QStringLiteral("/kelra-room/") + S(room),
                                                     Query{{QStringLiteral("interview"), session}}));
}

// Runs under the ordinary time limit, while startKelraInterview() waits without one.
QCoro::Task<QJsonObject> NolvaApi::endKelraInterview(QString project, QString room, QString session)
{
    auto request = ApiRequest::post(I(project) + QStringLiteral("/kelra-room/") + S(room) + QStringLiteral("/end"));
    request.query = Query{{QStringLiteral("interview"), session}};
    return RequestPath::map(request);
}

// ---- Recordings of the interview ----

QCoro::Task<QList<QJsonObject>> NolvaApi::recordings(QString project)
{
    return RequestPath::items(ApiRequest::get(I(project) + QStringLiteral("/recordings")), true);
}

QCoro::Task<void> NolvaApi::downloadRecording(QString project, QString recording, QString targetFile)
{
    return RequestPath::download(
        ApiRequest::get(I(project) + QStringLiteral("/recordings/") + S(recording) + QStringLiteral("/file")),
        targetFile);
}

QCoro::Task<QJsonValue> NolvaApi::retryRecording(QString project, QString recording)
{
    return RequestPath::json(
        ApiRequest::post(I(project) + QStringLiteral("/recordings/") + S(recording) + QStringLiteral("/retry")));
}

// Serves two endpoints with one form: options.server picks "/recordings/server" and adds two
// fields, otherwise the upload goes to "/recordings".
QCoro::Task<QJsonObject> NolvaApi::uploadRecording(QString project, QString file, QString kind,
                                                   RecordingUploadOptions options)
{
    // These parts are sent in both cases, with empty text or "0" where an option was left at its
    // default. Numbers and flags are written as text because form fields carry text.
    QList<MultipartField> fields{
        MultipartField::text("kind", kind),
        MultipartField::text("question_id", options.questionId),
        MultipartField::text("transcript", options.transcript),
        MultipartField::text("duration_s", QString::number(options.durationS)),
        MultipartField::text("apply", options.apply ? QStringLiteral("1") : QStringLiteral("0")),
    };
    if (options.server) {
        fields.append(MultipartField::text("language", speechLanguage()));
        // The key joins device and bare file name: device "d1" and "/tmp/a.wav" give "d1/a.wav".
        // Repeating an upload of the same file yields the same key, while renaming the file in
        // between changes it.
        fields.append(
            MultipartField::text("recording_key", deviceId() + QLatin1Char('/') + QFileInfo(file).fileName()));
    }
    fields.append(recordingFile(file));
    TransferProgress progress;
    if (options.onProgress) {
        // The callback is copied into the lambda, so the lambda does not depend on the lifetime of
        // options.
        progress = [report = options.onProgress](qint64 sent, qint64 total) {
            // An unknown or zero total is skipped, which avoids a division by zero. 512 of 2048
            // bytes reports 0.25, and the clamp keeps the fraction within 0 to 1.
            if (total > 0)
                report(std::clamp(double(sent) / double(total), 0.0, 1.0));
        };
    }
    const QString path
        = I(project) + QStringLiteral("/recordings") + (options.server ? QStringLiteral("/server") : QString());
    auto task = RequestPath::multipart(ApiRequest::post(path), fields, progress);
    const QJsonValue answer = co_await std::move(task);
    // A null answer becomes an empty object; another kind of value, such as a list, throws
    // ApiError although the upload itself went through.
    co_return asMap(answer);
}

// ---- Conferences, kept videos, dictation ----

QCoro::Task<QList<QJsonObject>> NolvaApi::conferences(QString project)
{
    return RequestPath::items(ApiRequest::get(P(project) + QStringLiteral("/conferences")), true);
}

// Gives the new conference's id, or an empty string when the answer has none; textOf() does not
// throw for that, so callers need to check before using the id in a path.
QCoro::Task<QString> NolvaApi::createConference(QString project, QString title)
{
    auto task = RequestPath::json(
        ApiRequest::post(P(project) + QStringLiteral("/conferences"), {{QStringLiteral("title"), title}}));
    const QJsonValue answer = co_await std::move(task);
    co_return textOf(answer, QStringLiteral("id"));
}

QCoro::Task<QJsonObject> NolvaApi::joinConference(QString project, QString conference)
{
    // Consent is fixed to true, so calling this already declares it; the question has to be
    // settled before the call.
    return RequestPath::map(
        ApiRequest::post(CF(project, conference) + QStringLiteral("/join"), {{QStringLiteral("consent"), true}}));
}

QCoro::Task<QJsonValue> NolvaApi::leaveConference(QString project, QString conference)
{
    return RequestPath::json(ApiRequest::post(CF(project, conference) + QStringLiteral("/leave")));
}

QCoro::Task<QJsonValue> NolvaApi::endConference(QString project, QString conference)
{
    return RequestPath::json(ApiRequest::post(CF(project, conference) + QStringLiteral("/end")));
}

QCoro::Task<QJsonValue> NolvaApi::inviteKelra(QString project, QString conference)
{
    return RequestPath::json(longWork(ApiRequest::post(CF(project, conference) + QStringLiteral("/kelra"))));
}

// The counterpart of inviteKelra(): same path, DELETE in place of POST, and no long pace. The two
// video calls below are paired the same way.
QCoro::Task<QJsonValue> NolvaApi::dismissKelra(QString project, QString conference)
{
    return RequestPath::json(ApiRequest::del(CF(project, conference) + QStringLiteral("/kelra")));
}

QCoro::Task<QJsonValue> NolvaApi::startConferenceVideo(QString project, QString conference)
{
    return RequestPath::json(ApiRequest::post(CF(project, conference) + QStringLiteral("/video")));
}

QCoro::Task<QJsonValue> NolvaApi::stopConferenceVideo(QString project, QString conference)
{
    return RequestPath::json(ApiRequest::del(CF(project, conference) + QStringLiteral("/video")));
}

// The path starts at "/recordings", outside a project, which is why no project is asked for. The
// result is the text of "delete_at", empty when missing or null.
QCoro::Task<QString> NolvaApi::keepVideo(QString recording)
{
    auto task
        = RequestPath::json(ApiRequest::post(QStringLiteral("/recordings/") + S(recording) + QStringLiteral("/keep")));
    const QJsonValue answer = co_await std::move(task);
    co_return textOf(answer, QStringLiteral("delete_at"));
}

QCoro::Task<QString> NolvaApi::transcribeDictation(QString file, QString language)
{
    auto task = RequestPath::multipart(ApiRequest::post(QStringLiteral("/dictation/transcribe")),
                                       {MultipartField::text("language", language), recordingFile(file)});
    const QJsonValue answer = co_await std::move(task);
    // toObject() on a non-object gives an empty object, so this line copes with such answers and
    // the check below turns them into the error.
    const QJsonValue text = answer.toObject().value(QStringLiteral("text"));
    const QString recognised = text.isString() ? text.toString().trimmed() : QString();
    // The text was trimmed first, so a reply of blanks counts as nothing recognised. The 422 is
    // raised here even though the request itself succeeded, and callers get either non-empty text
    // or an error.
    if (!answer.isObject() || recognised.isEmpty())
        throw ApiError(422, QStringLiteral("Речь в записи не распознана"));
    co_return recognised;
}
