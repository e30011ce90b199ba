/*
 * Reads meetings and their videos from JSON into values, with Meeting::fromJson passing the
 * entries of "videos" on to MeetingVideo::fromJson through the list reader.
 */
#include "models/meeting_records.h"

#include "models/json_read.h"
#include "models/record_fields.h"

#include <QJsonObject>

MeetingVideo MeetingVideo::fromJson(const QJsonObject &json)
{
    MeetingVideo v;
    v.id = record_fields::text(json, "id");
    v.title = record_fields::text(json, "title", QStringLiteral("Встреча"));
    v.url = record_fields::text(json, "url");
    v.available = record_fields::boolean(json, "available");
    // The retention stays text, like its fallback "30", so code that calculates with it has to
    // convert it first.
    v.keepDays = record_fields::text(json, "keep_days", QStringLiteral("30"));
    v.deleteAt = record_fields::text(json, "delete_at");
    return v;
}

ServerVideo ServerVideo::fromJson(const QJsonObject &json)
{
    return {record_fields::text(json, "by")};
}

Meeting Meeting::fromJson(const QJsonObject &json)
{
    Meeting m;
    m.id = record_fields::text(json, "id");
    m.title = record_fields::text(json, "title");
    m.status = record_fields::text(json, "status");
    m.participants = record_fields::text(json, "participants");
    // Appends the whole list to the still empty one, keeping its order.
    m.videos << record_fields::list<MeetingVideo>(json, "videos");
    return m;
}

// Gives one meeting per item in input order, without filtering or removing duplicates.
QList<Meeting> Meeting::listOf(const QList<QJsonObject> &items)
{
    QList<Meeting> out;
    out.reserve(items.size());
    for (const QJsonObject &item : items)
        out << fromJson(item);
    return out;
}
