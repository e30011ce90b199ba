#include "models/materials_records.h"

#include "models/json_read.h"

#include <QJsonArray>

namespace {
QString textOf(const QJsonObject &json, const char *key)
{
    return json_read::text(json.value(QLatin1String(key)));
}

QStringList textsOf(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue &item : value.toArray())
        out << json_read::text(item);
    return out;
}

template<typename Record>
QList<Record> listOf(const QJsonValue &value)
{
    QList<Record> out;
    for (const QJsonObject &item : json_read::objects(value))
        out << Record::fromJson(item);
    return out;
}

QStringList sectionsOf(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue &item : value.toArray())
        out << (item.isObject() ? textOf(item.toObject(), "section") : json_read::text(item));
    return out;
}
} // namespace

MaterialReview MaterialReview::fromJson(const QJsonObject &json)
{
    MaterialReview r;
    r.action = textOf(json, "action");
    r.decidedAction = textOf(json, "decided_action");
    r.error = textOf(json, "error");
    r.relevance = textOf(json, "relevance");
    r.kind = textOf(json, "kind");
    r.supersededBy = textOf(json, "superseded_by");
    r.summary = textOf(json, "summary");
    r.extractMd = textOf(json, "extract_md");
    return r;
}

Material Material::fromJson(const QJsonObject &json)
{
    Material m;
    m.id = textOf(json, "id");
    m.title = textOf(json, "title");
    m.path = textOf(json, "path");
    m.state = textOf(json, "state");
    m.chars = json_read::integer(json.value(QLatin1String("chars")));
    m.review = MaterialReview::fromJson(json_read::object(json.value(QLatin1String("review"))));
    return m;
}

MaterialProposal MaterialProposal::fromJson(const QJsonObject &json)
{
    MaterialProposal p;
    p.id = textOf(json, "id");
    p.target = textOf(json, "target");
    p.kind = textOf(json, "kind");
    p.text = textOf(json, "text");
    p.state = textOf(json, "state");
    p.note = textOf(json, "note");
    p.sources = textsOf(json.value(QLatin1String("sources")));
    return p;
}

DraftDiff DraftDiff::fromJson(const QJsonObject &json)
{
    DraftDiff d;
    d.sectionsAdded = sectionsOf(json.value(QLatin1String("sections_added")));
    d.sectionsRemoved = sectionsOf(json.value(QLatin1String("sections_removed")));
    d.sectionsChanged = sectionsOf(json.value(QLatin1String("sections_changed")));
    d.linesAdded = json_read::integer(json.value(QLatin1String("lines_added")));
    d.linesRemoved = json_read::integer(json.value(QLatin1String("lines_removed")));
    return d;
}

MaterialDraft MaterialDraft::fromJson(const QJsonObject &json)
{
    MaterialDraft d;
    d.id = textOf(json, "id");
    d.target = textOf(json, "target");
    d.label = textOf(json, "label");
    d.title = textOf(json, "title");
    d.state = textOf(json, "state");
    d.note = textOf(json, "note");
    d.contentMd = textOf(json, "content_md");
    d.outdated = json_read::boolean(json.value(QLatin1String("outdated")));
    d.diff = DraftDiff::fromJson(json_read::object(json.value(QLatin1String("diff"))));
    for (const QJsonValue &item : json.value(QLatin1String("changes")).toArray()) {
        const QJsonObject change = json_read::object(item);
        d.changes << DraftChange{textOf(change, "op"), textOf(change, "text")};
    }
    return d;
}

MissingDocument MissingDocument::fromJson(const QJsonObject &json)
{
    return {textOf(json, "type"), textOf(json, "label"), textOf(json, "note"),
            json_read::boolean(json.value(QLatin1String("available")))};
}

MaterialsResult MaterialsResult::fromJson(const QJsonObject &json)
{
    const auto count = [&json](const char *key) { return json_read::integer(json.value(QLatin1String(key))); };
    MaterialsResult r;
    r.archived = count("archived");
    r.summarized = count("summarized");
    r.examples = count("examples");
    r.kept = count("kept");
    r.applied = count("applied");
    r.notWritten = count("not_written");
    r.applyFailed = count("apply_failed");
    r.asked = count("asked");
    r.proposalsNote = textOf(json, "proposals_note");
    return r;
}

MaterialsRun MaterialsRun::fromJson(const QJsonObject &json)
{
    MaterialsRun r;
    r.id = textOf(json, "id");
    r.state = textOf(json, "state");
    r.progress = textOf(json, "progress");
    r.error = textOf(json, "error");
    r.documentIds = textsOf(json.value(QLatin1String("document_ids")));
    r.result = MaterialsResult::fromJson(json_read::object(json.value(QLatin1String("result"))));
    return r;
}

MaterialsPayload MaterialsPayload::fromJson(const QJsonObject &json)
{
    MaterialsPayload p;
    p.canAct = json_read::boolean(json.value(QLatin1String("can_act")));
    p.summaryDocumentId = textOf(json, "summary_document_id");
    p.zeroMissing = json_read::boolean(json.value(QLatin1String("zero_missing")));
    p.idea = textOf(json, "idea");
    p.interviewOpen
        = json_read::integer(json_read::object(json.value(QLatin1String("interview"))).value(QLatin1String("open")));
    p.draftsListed = json.contains(QLatin1String("drafts"));
    p.materials = listOf<Material>(json.value(QLatin1String("materials")));
    p.proposals = listOf<MaterialProposal>(json.value(QLatin1String("proposals")));
    p.drafts = listOf<MaterialDraft>(json.value(QLatin1String("drafts")));
    p.missing = listOf<MissingDocument>(json.value(QLatin1String("missing")));
    for (const QJsonObject &building : json_read::objects(json.value(QLatin1String("building"))))
        p.building << textOf(building, "label");
    for (const QJsonObject &target : json_read::objects(json.value(QLatin1String("targets"))))
        p.targets << MaterialsTarget{textOf(target, "type"), textOf(target, "label"), textOf(target, "title")};
    const QJsonValue run = json.value(QLatin1String("run"));
    if (run.isObject())
        p.run = MaterialsRun::fromJson(run.toObject());
    return p;
}
