/*
 * Reads prototype components, public links and history events from JSON, flattening nested objects
 * into prefixed fields of one record.
 */
#include "models/mockup_records.h"

#include "models/json_read.h"
#include "models/record_fields.h"

#include <QJsonArray>

MockupComponent MockupComponent::fromJson(const QJsonObject &entry)
{
    MockupComponent c;
    const QJsonObject component = record_fields::object(entry, "component");
    // An empty object counts as absent: {} leaves described false, while {"kind": "web"} sets it
    // even though the id is empty. The same test decides approved and hasLatest below, so check
    // these flags before using the ids that go with them.
    c.described = !component.isEmpty();
    c.id = record_fields::text(component, "id");
    c.name = record_fields::text(component, "name");
    c.kind = record_fields::text(component, "kind");
    c.platforms << record_fields::texts(component, "platforms");
    const QJsonObject approved = record_fields::object(entry, "approved");
    c.approved = !approved.isEmpty();
    c.approvedId = record_fields::text(approved, "id");
    c.approvedVersion = record_fields::text(approved, "version");
    const QJsonObject latest = record_fields::object(entry, "latest");
    c.hasLatest = !latest.isEmpty();
    c.latestId = record_fields::text(latest, "id");
    c.latestStatus = record_fields::text(latest, "status");
    return c;
}

PrototypeLink PrototypeLink::fromJson(const QJsonObject &json)
{
    PrototypeLink l;
    l.id = record_fields::text(json, "id");
    l.url = record_fields::text(json, "url");
    l.active = record_fields::boolean(json, "active");
    l.allowNotes = record_fields::boolean(json, "allow_notes");
    l.notes = record_fields::number(json, "notes");
    l.author = record_fields::text(json, "author");
    return l;
}

// The count sits one level down, in "data". Without that object or a number in it the event counts
// as 1; a sent 0 stays 0, and 2.9 becomes 2.
PrototypeEvent PrototypeEvent::fromJson(const QJsonObject &json)
{
    PrototypeEvent e;
    e.kind = record_fields::text(json, "kind");
    e.label = record_fields::text(json, "label");
    e.summary = record_fields::text(json, "summary");
    // Held within the 64-bit range: a count past it must not be converted as it is.
    e.count = json_read::integer(record_fields::object(json, "data").value(QLatin1String("count")), 1);
    e.createdAt = record_fields::text(json, "created_at");
    e.version = record_fields::text(json, "version");
    e.actor = record_fields::text(json, "actor");
    return e;
}
