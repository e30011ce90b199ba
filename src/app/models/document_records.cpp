#include "models/document_records.h"

#include "models/json_read.h"

namespace {
QString textOf(const QJsonObject &json, const char *key)
{
    return json_read::text(json.value(QLatin1String(key)));
}
} // namespace

DocumentRecord DocumentRecord::fromJson(const QJsonObject &json)
{
    DocumentRecord d;
    d.id = textOf(json, "id");
    d.title = textOf(json, "title");
    d.version = textOf(json, "version");
    d.status = textOf(json, "status");
    d.type = textOf(json, "type");
    d.fileName = textOf(json, "file_name");
    d.mimeType = textOf(json, "mime_type");
    d.contentMd = textOf(json, "content_md");
    d.asReceived = json;
    return d;
}

Contradiction Contradiction::fromJson(const QJsonObject &json)
{
    Contradiction c;
    c.id = textOf(json, "id");
    c.state = textOf(json, "state");
    c.question = textOf(json, "question");
    c.answer = textOf(json, "answer");
    c.explanation = textOf(json, "explanation");
    c.askedText = textOf(json, "asked_text");
    c.clarified = textOf(json, "clarified");
    c.note = textOf(json, "note");
    c.decidedBy = textOf(json, "decided_by");
    c.suggestedQuestion = textOf(json, "suggested_question");
    return c;
}

QList<Contradiction> Contradiction::listOf(const QList<QJsonObject> &items)
{
    QList<Contradiction> out;
    out.reserve(items.size());
    for (const QJsonObject &item : items)
        out << fromJson(item);
    return out;
}
