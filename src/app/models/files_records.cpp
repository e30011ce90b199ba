/*
 * Turns the service's JSON for the files tab into plain value records. Each fromJson starts from a
 * default record, reads one object field by field through the record_fields and json_read helpers
 * and returns the result by value. No state is shared, so the calls need no order. FileDoc also
 * keeps the object it was read from, and StagedUpload fills its nested StagedDiff itself.
 */
#include "models/files_records.h"

#include "models/json_read.h"
#include "models/record_fields.h"

#include <QJsonArray>

FileDoc FileDoc::fromJson(const QJsonObject &json)
{
    FileDoc d;
    d.id = record_fields::text(json, "id");
    d.title = record_fields::textOnly(json, "title");
    d.type = record_fields::textOnly(json, "type");
    d.status = record_fields::textOnly(json, "status");
    d.fileName = record_fields::textOnly(json, "file_name");
    d.folder = record_fields::textOnly(json, "folder");
    // The version may come as a number or a text and always ends as text: 3 gives "3" and " 2.1 "
    // gives "2.1", while a blank text, null or a missing key gives "1".
    const QJsonValue v = json.value(QLatin1String("version"));
    if (v.isDouble())
        d.version = QString::number(json_read::integer(v, 1));
    else if (v.isString() && !v.toString().trimmed().isEmpty())
        d.version = v.toString().trimmed();
    else
        d.version = QStringLiteral("1");
    d.author = record_fields::textOnly(json, "author");
    const QJsonValue size = json.value(QLatin1String("file_size"));
    d.fileSize = size.isDouble() ? json_read::integer(size) : 0;
    d.archived = record_fields::boolean(json, "archived");
    d.clientVisible = record_fields::boolean(json, "client_visible");
    d.generating = record_fields::boolean(json, "generating");
    // The defaulted operator== compares this object too, so two records differ even when only a
    // key not read above has changed.
    d.asSent = json;
    return d;
}

MaterialsStatus MaterialsStatus::fromJson(const QJsonObject &json)
{
    MaterialsStatus m;
    m.any = !record_fields::objects(json, "materials").isEmpty();
    const QJsonObject run = record_fields::object(json, "run");
    m.runState = record_fields::text(run, "state");
    m.runProgress = record_fields::text(run, "progress");
    m.pending = record_fields::count(json, "pending");
    m.canAct = record_fields::boolean(json, "can_act");
    return m;
}

StagedUpload StagedUpload::fromJson(const QJsonObject &json)
{
    StagedUpload s;
    s.uploadId = record_fields::text(json, "upload_id");
    s.acceptable = record_fields::boolean(json, "acceptable");
    s.needsConfirmation = record_fields::boolean(json, "needs_confirmation");
    s.convertNote = record_fields::text(json, "convert_note");
    s.markdown = record_fields::text(json, "markdown");
    const QJsonValue diff = json.value(QLatin1String("diff"));
    // Any object sets the optional, even an empty one; null, a list or a missing key leaves it
    // unset, which keeps "no comparison" apart from "no differences".
    if (diff.isObject()) {
        const QJsonObject d = diff.toObject();
        // Filled by position in the member order of StagedDiff: identical, added, removed,
        // changed. The three lists share a type, so a swap would still compile.
        s.diff = StagedDiff{record_fields::boolean(d, "identical"),
                            record_fields::itemTexts(d.value(QLatin1String("sections_added")), "section"),
                            record_fields::itemTexts(d.value(QLatin1String("sections_removed")), "section"),
                            record_fields::itemTexts(d.value(QLatin1String("sections_changed")), "section")};
    }
    return s;
}
