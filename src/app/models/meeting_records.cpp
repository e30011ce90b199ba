#include "models/meeting_records.h"

#include "models/json_read.h"

#include <QJsonObject>

namespace {
QString textOf(const QJsonObject &json, const char *key, const QString &fallback = {})
{
    return json_read::text(json.value(QLatin1String(key)), fallback);
}
} // namespace

MeetingVideo MeetingVideo::fromJson(const QJsonObject &json)
{
    MeetingVideo v;
    v.id = textOf(json, "id");
    v.title = textOf(json, "title", QStringLiteral("Встреча"));
    v.url = textOf(json, "url");
    v.available = json_read::boolean(json.value(QLatin1String("available")));
    v.keepDays = textOf(json, "keep_days", QStringLiteral("30"));
    v.deleteAt = textOf(json, "delete_at");
    return v;
}

ServerVideo ServerVideo::fromJson(const QJsonObject &json)
{
    return {textOf(json, "by")};
}

Meeting Meeting::fromJson(const QJsonObject &json)
{
    Meeting m;
    m.id = textOf(json, "id");
    m.title = textOf(json, "title");
    m.status = textOf(json, "status");
    m.participants = textOf(json, "participants");
    for (const QJsonObject &video : json_read::objects(json.value(QLatin1String("videos"))))
        m.videos << MeetingVideo::fromJson(video);
    return m;
}

QList<Meeting> Meeting::listOf(const QList<QJsonObject> &items)
{
    QList<Meeting> out;
    out.reserve(items.size());
    for (const QJsonObject &item : items)
        out << fromJson(item);
    return out;
}
