/*
 * Turns the service's JSON for an epic flow into value records and answers two lookups on the
 * result. CodingFlowRecord::fromJson is the widest entry: it builds the FlowEpic list, and each
 * FlowEpic builds its own EpicReview when there is one. ImpactTask and MergeRequest are read
 * independently of the flow. The lookups scan the epics in their parsed order and change nothing.
 */
#include "models/coding_records.h"

#include "models/json_read.h"
#include "models/record_fields.h"

#include <QJsonArray>

EpicReview EpicReview::fromJson(const QJsonObject &json)
{
    EpicReview r;
    r.verdict = record_fields::text(json, "verdict");
    r.source = record_fields::text(json, "source");
    r.round = record_fields::text(json, "round");
    r.summaryMd = record_fields::text(json, "summary_md");
    for (const QJsonObject &f : record_fields::objects(json, "findings"))
        r.findings << ReviewFinding{record_fields::text(f, "task_id"), record_fields::text(f, "title")};
    return r;
}

FlowEpic FlowEpic::fromJson(const QJsonObject &json)
{
    FlowEpic e;
    e.id = record_fields::text(json, "id");
    e.title = record_fields::text(json, "title");
    e.tasksDone = record_fields::number(json, "tasks_done");
    e.tasksTotal = record_fields::number(json, "tasks_total");
    // The type decides, not the presence of the key: a null or missing "review" leaves the
    // optional unset, while an empty map still counts as a review.
    const QJsonValue review = json.value(QLatin1String("review"));
    if (review.isObject())
        e.review = EpicReview::fromJson(review.toObject());
    e.blocked = record_fields::boolean(json, "blocked");
    e.asSent = json;
    return e;
}

CodingFlowRecord CodingFlowRecord::fromJson(const QJsonObject &json)
{
    CodingFlowRecord f;
    f.epics << record_fields::list<FlowEpic>(json, "epics");
    f.current = record_fields::text(json, "current");
    f.accepted = record_fields::number(json, "accepted");
    for (const QJsonObject &s : record_fields::objects(json, "stalled")) {
        StalledEpic stalled{record_fields::text(s, "id"), record_fields::text(s, "summary"), {}};
        stalled.epics << record_fields::texts(s, "epics");
        f.stalled << stalled;
    }
    // An empty "mine" yields an undefined "next", which is no object, so myNext stays unset.
    const QJsonObject mine = record_fields::object(json, "mine");
    const QJsonValue next = mine.value(QLatin1String("next"));
    if (next.isObject()) {
        const QJsonObject n = next.toObject();
        // Filled by position, and all five members are strings: a changed order here or in
        // MyNextTask would still compile and mix the values up.
        f.myNext = MyNextTask{record_fields::text(n, "component_name"), record_fields::text(n, "position"),
                              record_fields::text(n, "total"), record_fields::text(n, "task"),
                              record_fields::text(n, "title")};
    }
    f.codeReviewMode = record_fields::text(json, "code_review_mode");
    f.canOverrideCodeReview = record_fields::boolean(json, "can_override_code_review");
    return f;
}

std::optional<FlowEpic> CodingFlowRecord::currentEpic() const
{
    // Without this exit an empty current would match an epic whose own id is empty.
    if (current.isEmpty())
        return std::nullopt;
    for (const FlowEpic &e : epics)
        if (e.id == current)
            return e;
    return std::nullopt;
}

// The id at index 2 gives 3. An unlisted id gives 1, the same as the first epic, so the result
// alone does not tell whether the epic was found.
int CodingFlowRecord::positionOf(const QString &epicId) const
{
    for (int i = 0; i < epics.size(); ++i)
        if (epics.at(i).id == epicId)
            return i + 1;
    return 1;
}

ImpactTask ImpactTask::fromJson(const QJsonObject &json)
{
    return {record_fields::text(json, "id"), record_fields::text(json, "title"), record_fields::text(json, "epic")};
}

MergeRequest MergeRequest::fromJson(const QJsonObject &json)
{
    // The comparison takes in the JSON type as well as the value: null, a missing key or the text
    // "false" does not count as a conflict.
    return {record_fields::text(json, "number"), json.value(QLatin1String("mergeable")) == QJsonValue(false)};
}
