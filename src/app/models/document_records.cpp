/*
 * Turns JSON maps of documents, contradictions and the outcome of a code documentation save into
 * value records. DocumentRecord and Contradiction copy one flat map field by field. CodeDocsSaved
 * goes deeper: it walks four lists of maps and uses builtOf for prototypes and designs, which have
 * the same shape.
 */
#include "models/document_records.h"

#include "models/json_read.h"
#include "models/record_fields.h"

#include <QJsonArray>

namespace {
// The braces fill CodeDocsBuilt by position, so their order has to follow its members. toInt()
// accepts whole numbers within int; a missing key, the text "3" or 3.5 gives 0 screens.
CodeDocsBuilt builtOf(const QJsonObject &json)
{
    return {record_fields::text(json, "id"), record_fields::text(json, "component"),
            json.value(QLatin1String("screens")).toInt(), record_fields::text(json, "error"),
            record_fields::texts(json, "problems")};
}
} // namespace

DocumentRecord DocumentRecord::fromJson(const QJsonObject &json)
{
    DocumentRecord d;
    d.id = record_fields::text(json, "id");
    d.title = record_fields::text(json, "title");
    d.version = record_fields::text(json, "version");
    d.status = record_fields::text(json, "status");
    d.type = record_fields::text(json, "type");
    d.fileName = record_fields::text(json, "file_name");
    d.mimeType = record_fields::text(json, "mime_type");
    d.contentMd = record_fields::text(json, "content_md");
    // Keeps the whole map, so keys that are not read above remain available to users of the
    // record.
    d.asReceived = json;
    return d;
}

Contradiction Contradiction::fromJson(const QJsonObject &json)
{
    Contradiction c;
    c.id = record_fields::text(json, "id");
    c.state = record_fields::text(json, "state");
    c.question = record_fields::text(json, "question");
    c.answer = record_fields::text(json, "answer");
    c.explanation = record_fields::text(json, "explanation");
    c.askedText = record_fields::text(json, "asked_text");
    c.clarified = record_fields::text(json, "clarified");
    c.note = record_fields::text(json, "note");
    c.decidedBy = record_fields::text(json, "decided_by");
    c.suggestedQuestion = record_fields::text(json, "suggested_question");
    return c;
}

// Gives one record per map, in the same order; an empty list gives an empty list.
QList<Contradiction> Contradiction::listOf(const QList<QJsonObject> &items)
{
    QList<Contradiction> out;
    out.reserve(items.size());
    for (const QJsonObject &item : items)
        out << fromJson(item);
    return out;
}

CodeDocsSaved CodeDocsSaved::fromJson(const QJsonObject &json)
{
    CodeDocsSaved s;
    // Like "questions" below, a count that is missing, text or fractional reads as 0, so 0 does
    // not prove that the service sent a zero.
    s.saved = json.value(QLatin1String("saved")).toInt();
    for (const QJsonObject &doc : record_fields::objects(json, "created"))
        s.created << CodeDocsCreated{record_fields::text(doc, "title"), record_fields::text(doc, "type")};
    // Just the name is kept of each component map, whereas prototypes and designs keep their id,
    // error and problems too.
    for (const QJsonObject &component : record_fields::objects(json, "components"))
        s.components << record_fields::text(component, "name");
    for (const QJsonObject &prototype : record_fields::objects(json, "prototypes"))
        s.prototypes << builtOf(prototype);
    for (const QJsonObject &design : record_fields::objects(json, "designs"))
        s.designs << builtOf(design);
    s.designBrief = record_fields::boolean(json, "design_brief");
    s.idea = record_fields::boolean(json, "idea");
    s.questions = json.value(QLatin1String("questions")).toInt();
    s.skipped = record_fields::texts(json, "skipped");
    return s;
}
