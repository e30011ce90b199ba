/*
 * Builds the tree of a project's materials answer from one JSON object. MaterialsPayload::fromJson
 * is the top: it reads the scalar fields, then hands lists and nested objects to the fromJson of
 * their record types, which do the same one level down. Each call fills a fresh value and returns
 * it, so no state is shared and the order of the reads does not matter.
 */
#include "models/materials_records.h"

#include "models/json_read.h"
#include "models/record_fields.h"

#include <QJsonArray>

MaterialReview MaterialReview::fromJson(const QJsonObject &json)
{
    MaterialReview r;
    r.action = record_fields::text(json, "action");
    r.decidedAction = record_fields::text(json, "decided_action");
    r.error = record_fields::text(json, "error");
    r.relevance = record_fields::text(json, "relevance");
    r.kind = record_fields::text(json, "kind");
    r.supersededBy = record_fields::text(json, "superseded_by");
    r.summary = record_fields::text(json, "summary");
    r.extractMd = record_fields::text(json, "extract_md");
    return r;
}

Material Material::fromJson(const QJsonObject &json)
{
    Material m;
    m.id = record_fields::text(json, "id");
    m.title = record_fields::text(json, "title");
    m.path = record_fields::text(json, "path");
    m.state = record_fields::text(json, "state");
    m.chars = record_fields::number(json, "chars");
    // The review is a plain member, not an optional, so it is built in any case; a reader tells a
    // missing review by its empty fields.
    m.review = MaterialReview::fromJson(record_fields::object(json, "review"));
    return m;
}

MaterialProposal MaterialProposal::fromJson(const QJsonObject &json)
{
    MaterialProposal p;
    p.id = record_fields::text(json, "id");
    p.target = record_fields::text(json, "target");
    p.kind = record_fields::text(json, "kind");
    p.text = record_fields::text(json, "text");
    p.state = record_fields::text(json, "state");
    p.note = record_fields::text(json, "note");
    p.sources = record_fields::texts(json, "sources");
    return p;
}

// The section lists pass the raw value rather than the key, because itemTexts takes the items from
// the value and uses "section" as the key inside an item.
DraftDiff DraftDiff::fromJson(const QJsonObject &json)
{
    DraftDiff d;
    d.sectionsAdded = record_fields::itemTexts(json.value(QLatin1String("sections_added")), "section");
    d.sectionsRemoved = record_fields::itemTexts(json.value(QLatin1String("sections_removed")), "section");
    d.sectionsChanged = record_fields::itemTexts(json.value(QLatin1String("sections_changed")), "section");
    d.linesAdded = record_fields::number(json, "lines_added");
    d.linesRemoved = record_fields::number(json, "lines_removed");
    return d;
}

MaterialDraft MaterialDraft::fromJson(const QJsonObject &json)
{
    MaterialDraft d;
    d.id = record_fields::text(json, "id");
    d.target = record_fields::text(json, "target");
    d.label = record_fields::text(json, "label");
    d.title = record_fields::text(json, "title");
    d.state = record_fields::text(json, "state");
    d.note = record_fields::text(json, "note");
    d.contentMd = record_fields::text(json, "content_md");
    d.outdated = record_fields::boolean(json, "outdated");
    d.diff = DraftDiff::fromJson(record_fields::object(json, "diff"));
    // toArray() gives an empty array for a value of another kind, so the loop then adds nothing.
    // An item that is no object becomes an empty one and still adds a change, which keeps the
    // number and positions of the lines as sent.
    for (const QJsonValue &item : json.value(QLatin1String("changes")).toArray()) {
        const QJsonObject change = json_read::object(item);
        d.changes << DraftChange{record_fields::text(change, "op"), record_fields::text(change, "text")};
    }
    return d;
}

MissingDocument MissingDocument::fromJson(const QJsonObject &json)
{
    // Filled by position in the order type, label, note, available; the three texts could be
    // swapped without a compile error.
    return {record_fields::text(json, "type"), record_fields::text(json, "label"), record_fields::text(json, "note"),
            record_fields::boolean(json, "available")};
}

MaterialsResult MaterialsResult::fromJson(const QJsonObject &json)
{
    // Reads one counter with fallback 0: 2.7 gives 2, the string "5" gives 0, and a negative
    // number stays negative because integer() has no lower bound.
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
    r.proposalsNote = record_fields::text(json, "proposals_note");
    return r;
}

MaterialsRun MaterialsRun::fromJson(const QJsonObject &json)
{
    MaterialsRun r;
    r.id = record_fields::text(json, "id");
    r.state = record_fields::text(json, "state");
    r.progress = record_fields::text(json, "progress");
    r.error = record_fields::text(json, "error");
    r.documentIds = record_fields::texts(json, "document_ids");
    r.result = MaterialsResult::fromJson(record_fields::object(json, "result"));
    return r;
}

MaterialsPayload MaterialsPayload::fromJson(const QJsonObject &json)
{
    MaterialsPayload p;
    p.canAct = record_fields::boolean(json, "can_act");
    p.summaryDocumentId = record_fields::text(json, "summary_document_id");
    p.zeroMissing = record_fields::boolean(json, "zero_missing");
    p.idea = record_fields::text(json, "idea");
    // Both steps tolerate absence: without "interview" the lookup finds no number and the count is
    // 0.
    p.interviewOpen = json_read::integer(record_fields::object(json, "interview").value(QLatin1String("open")));
    // Tests the key, not its content, so an empty "drafts" list still counts as listed; the size
    // of the drafts list alone could not tell that from an absent key.
    p.draftsListed = json.contains(QLatin1String("drafts"));
    p.materials = record_fields::list<Material>(json, "materials");
    p.proposals = record_fields::list<MaterialProposal>(json, "proposals");
    p.drafts = record_fields::list<MaterialDraft>(json, "drafts");
    p.missing = record_fields::list<MissingDocument>(json, "missing");
    // Each entry is reduced to its label, so an entry without one still adds an empty text to the
    // list.
    for (const QJsonObject &building : record_fields::objects(json, "building"))
        p.building << record_fields::text(building, "label");
    for (const QJsonObject &target : record_fields::objects(json, "targets"))
        p.targets << MaterialsTarget{record_fields::text(target, "type"), record_fields::text(target, "label"),
                                     record_fields::text(target, "title")};
    const QJsonValue run = json.value(QLatin1String("run"));
    // The check keeps "no run" apart from a run with empty fields: null or an absent key leaves
    // the optional unset, while {} sets it to a run with default values.
    if (run.isObject())
        p.run = MaterialsRun::fromJson(run.toObject());
    return p;
}
