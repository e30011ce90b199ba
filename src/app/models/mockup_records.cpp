#include "models/mockup_records.h"

#include "models/json_read.h"

#include <QJsonArray>

namespace {

QString textOf(const QJsonObject &o, const char *key)
{
    return json_read::text(o.value(QLatin1String(key)));
}

QJsonObject objectOf(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isObject() ? v.toObject() : QJsonObject();
}

} // namespace

MockupComponent MockupComponent::fromJson(const QJsonObject &entry)
{
    MockupComponent c;
    const QJsonObject component = objectOf(entry, "component");
    c.described = !component.isEmpty();
    c.id = textOf(component, "id");
    c.name = textOf(component, "name");
    c.kind = textOf(component, "kind");
    for (const QJsonValue &v : component.value(QLatin1String("platforms")).toArray())
        c.platforms << json_read::text(v);
    const QJsonObject approved = objectOf(entry, "approved");
    c.approved = !approved.isEmpty();
    c.approvedId = textOf(approved, "id");
    c.approvedVersion = textOf(approved, "version");
    const QJsonObject latest = objectOf(entry, "latest");
    c.hasLatest = !latest.isEmpty();
    c.latestId = textOf(latest, "id");
    c.latestStatus = textOf(latest, "status");
    return c;
}

PrototypeLink PrototypeLink::fromJson(const QJsonObject &json)
{
    PrototypeLink l;
    l.id = textOf(json, "id");
    l.url = textOf(json, "url");
    l.active = json_read::boolean(json.value(QLatin1String("active")));
    l.allowNotes = json_read::boolean(json.value(QLatin1String("allow_notes")));
    l.notes = json_read::integer(json.value(QLatin1String("notes")));
    l.author = textOf(json, "author");
    return l;
}

PrototypeEvent PrototypeEvent::fromJson(const QJsonObject &json)
{
    PrototypeEvent e;
    e.kind = textOf(json, "kind");
    e.label = textOf(json, "label");
    e.summary = textOf(json, "summary");
    // Held within the 64-bit range: a count past it must not be converted as it is.
    e.count = json_read::integer(objectOf(json, "data").value(QLatin1String("count")), 1);
    e.createdAt = textOf(json, "created_at");
    e.version = textOf(json, "version");
    e.actor = textOf(json, "actor");
    return e;
}
