#include "models/document_records.h"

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

CodeDocsBuilt builtOf(const QJsonObject &json)
{
    return {textOf(json, "id"), textOf(json, "component"), json.value(QLatin1String("screens")).toInt(),
            textOf(json, "error"), textsOf(json.value(QLatin1String("problems")))};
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

CodeDocsSaved CodeDocsSaved::fromJson(const QJsonObject &json)
{
    CodeDocsSaved s;
    s.saved = json.value(QLatin1String("saved")).toInt();
    for (const QJsonObject &doc : json_read::objects(json.value(QLatin1String("created"))))
        s.created << CodeDocsCreated{textOf(doc, "title"), textOf(doc, "type")};
    for (const QJsonObject &component : json_read::objects(json.value(QLatin1String("components"))))
        s.components << textOf(component, "name");
    for (const QJsonObject &prototype : json_read::objects(json.value(QLatin1String("prototypes"))))
        s.prototypes << builtOf(prototype);
    for (const QJsonObject &design : json_read::objects(json.value(QLatin1String("designs"))))
        s.designs << builtOf(design);
    s.designBrief = json_read::boolean(json.value(QLatin1String("design_brief")));
    s.idea = json_read::boolean(json.value(QLatin1String("idea")));
    s.questions = json.value(QLatin1String("questions")).toInt();
    s.skipped = textsOf(json.value(QLatin1String("skipped")));
    return s;
}
