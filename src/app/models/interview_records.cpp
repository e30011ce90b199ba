/*
 * Turns JSON objects into plain interview records, one field at a time through record_fields, and
 * keeps nothing between calls.
 */
#include "models/interview_records.h"

#include "models/json_read.h"
#include "models/record_fields.h"

#include <QJsonObject>

InterviewAttachment InterviewAttachment::fromJson(const QJsonObject &json)
{
    return {record_fields::text(json, "name"), record_fields::text(json, "comment")};
}

// Only whether "workgroup_id" has text is kept, not the id itself: "wg-1" sets ownWorkgroup, an
// empty text leaves it false.
InterviewScenario InterviewScenario::fromJson(const QJsonObject &json)
{
    return {record_fields::text(json, "id"), record_fields::text(json, "title"),
            !record_fields::text(json, "workgroup_id").isEmpty()};
}

// The values fill the struct by position, so they must follow its declaration order; two swapped
// booleans would still compile.
InterviewDigest InterviewDigest::fromJson(const QJsonObject &json)
{
    return {record_fields::boolean(json, "building"), record_fields::boolean(json, "fresh"),
            record_fields::boolean(json, "ready"), record_fields::boolean(json, "needed"),
            record_fields::text(json, "audit")};
}

InterviewAudio InterviewAudio::fromJson(const QJsonObject &json)
{
    InterviewAudio r;
    r.id = record_fields::text(json, "id");
    r.kind = record_fields::text(json, "kind");
    r.sttState = record_fields::text(json, "stt_state");
    r.sttError = record_fields::text(json, "stt_error");
    r.question = record_fields::text(json, "question");
    r.createdAt = record_fields::text(json, "created_at");
    r.seconds = record_fields::count(json, "duration_s");
    return r;
}

// Gives one record per item in the same order, so positions in both lists match; an empty input
// gives an empty list.
QList<InterviewAudio> InterviewAudio::listOf(const QList<QJsonObject> &items)
{
    QList<InterviewAudio> out;
    out.reserve(items.size());
    for (const QJsonObject &item : items)
        out << fromJson(item);
    return out;
}
