#include "models/interview_records.h"

#include "models/json_read.h"

#include <QJsonObject>

namespace {
QString textOf(const QJsonObject &json, const char *key)
{
    return json_read::text(json.value(QLatin1String(key)));
}
bool flagOf(const QJsonObject &json, const char *key)
{
    return json_read::boolean(json.value(QLatin1String(key)));
}
} // namespace

InterviewAttachment InterviewAttachment::fromJson(const QJsonObject &json)
{
    return {textOf(json, "name"), textOf(json, "comment")};
}

InterviewScenario InterviewScenario::fromJson(const QJsonObject &json)
{
    return {textOf(json, "id"), textOf(json, "title"), !textOf(json, "workgroup_id").isEmpty()};
}

InterviewDigest InterviewDigest::fromJson(const QJsonObject &json)
{
    return {flagOf(json, "building"), flagOf(json, "fresh"), flagOf(json, "ready"), flagOf(json, "needed"),
            textOf(json, "audit")};
}

InterviewAudio InterviewAudio::fromJson(const QJsonObject &json)
{
    InterviewAudio r;
    r.id = textOf(json, "id");
    r.kind = textOf(json, "kind");
    r.sttState = textOf(json, "stt_state");
    r.sttError = textOf(json, "stt_error");
    r.question = textOf(json, "question");
    r.createdAt = textOf(json, "created_at");
    r.seconds = json_read::count(json.value(QLatin1String("duration_s")));
    return r;
}

QList<InterviewAudio> InterviewAudio::listOf(const QList<QJsonObject> &items)
{
    QList<InterviewAudio> out;
    out.reserve(items.size());
    for (const QJsonObject &item : items)
        out << fromJson(item);
    return out;
}
