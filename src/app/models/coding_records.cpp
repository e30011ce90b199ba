#include "models/coding_records.h"

#include "models/json_read.h"

#include <QJsonArray>

namespace {
QString textOf(const QJsonObject &json, const char *key)
{
    return json_read::text(json.value(QLatin1String(key)));
}
} // namespace

EpicReview EpicReview::fromJson(const QJsonObject &json)
{
    EpicReview r;
    r.verdict = textOf(json, "verdict");
    r.source = textOf(json, "source");
    r.round = textOf(json, "round");
    r.summaryMd = textOf(json, "summary_md");
    for (const QJsonObject &f : json_read::objects(json.value(QLatin1String("findings"))))
        r.findings << ReviewFinding{textOf(f, "task_id"), textOf(f, "title")};
    return r;
}

FlowEpic FlowEpic::fromJson(const QJsonObject &json)
{
    FlowEpic e;
    e.id = textOf(json, "id");
    e.title = textOf(json, "title");
    e.tasksDone = json_read::integer(json.value(QLatin1String("tasks_done")));
    e.tasksTotal = json_read::integer(json.value(QLatin1String("tasks_total")));
    const QJsonValue review = json.value(QLatin1String("review"));
    if (review.isObject())
        e.review = EpicReview::fromJson(review.toObject());
    e.blocked = json_read::boolean(json.value(QLatin1String("blocked")));
    e.asSent = json;
    return e;
}

CodingFlowRecord CodingFlowRecord::fromJson(const QJsonObject &json)
{
    CodingFlowRecord f;
    for (const QJsonObject &e : json_read::objects(json.value(QLatin1String("epics"))))
        f.epics << FlowEpic::fromJson(e);
    f.current = textOf(json, "current");
    f.accepted = json_read::integer(json.value(QLatin1String("accepted")));
    for (const QJsonObject &s : json_read::objects(json.value(QLatin1String("stalled")))) {
        StalledEpic stalled{textOf(s, "id"), textOf(s, "summary"), {}};
        for (const QJsonValue &e : s.value(QLatin1String("epics")).toArray())
            stalled.epics << json_read::text(e);
        f.stalled << stalled;
    }
    const QJsonObject mine = json_read::object(json.value(QLatin1String("mine")));
    const QJsonValue next = mine.value(QLatin1String("next"));
    if (next.isObject()) {
        const QJsonObject n = next.toObject();
        f.myNext = MyNextTask{textOf(n, "component_name"), textOf(n, "position"), textOf(n, "total"), textOf(n, "task"),
                              textOf(n, "title")};
    }
    f.codeReviewMode = textOf(json, "code_review_mode");
    f.canOverrideCodeReview = json_read::boolean(json.value(QLatin1String("can_override_code_review")));
    return f;
}

std::optional<FlowEpic> CodingFlowRecord::currentEpic() const
{
    if (current.isEmpty())
        return std::nullopt;
    for (const FlowEpic &e : epics)
        if (e.id == current)
            return e;
    return std::nullopt;
}

int CodingFlowRecord::positionOf(const QString &epicId) const
{
    for (int i = 0; i < epics.size(); ++i)
        if (epics.at(i).id == epicId)
            return i + 1;
    return 1;
}

ImpactTask ImpactTask::fromJson(const QJsonObject &json)
{
    return {textOf(json, "id"), textOf(json, "title"), textOf(json, "epic")};
}

MergeRequest MergeRequest::fromJson(const QJsonObject &json)
{
    return {textOf(json, "number"), json.value(QLatin1String("mergeable")) == QJsonValue(false)};
}
