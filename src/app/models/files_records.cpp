#include "models/files_records.h"

#include "models/json_read.h"

#include <QJsonArray>

namespace {

QStringList sections(const QJsonValue &list)
{
    QStringList out;
    for (const QJsonValue &item : list.toArray())
        out << (item.isObject() ? json_read::text(item.toObject().value(QLatin1String("section")))
                                : json_read::text(item));
    return out;
}

QString textOnly(const QJsonObject &json, const char *key)
{
    const QJsonValue v = json.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

} // namespace

FileDoc FileDoc::fromJson(const QJsonObject &json)
{
    FileDoc d;
    d.id = json_read::text(json.value(QLatin1String("id")));
    d.title = textOnly(json, "title");
    d.type = textOnly(json, "type");
    d.status = textOnly(json, "status");
    d.fileName = textOnly(json, "file_name");
    d.folder = textOnly(json, "folder");
    const QJsonValue v = json.value(QLatin1String("version"));
    if (v.isDouble())
        d.version = QString::number(json_read::integer(v, 1));
    else if (v.isString() && !v.toString().trimmed().isEmpty())
        d.version = v.toString().trimmed();
    else
        d.version = QStringLiteral("1");
    d.author = textOnly(json, "author");
    const QJsonValue size = json.value(QLatin1String("file_size"));
    d.fileSize = size.isDouble() ? json_read::integer(size) : 0;
    d.archived = json_read::boolean(json.value(QLatin1String("archived")));
    d.clientVisible = json_read::boolean(json.value(QLatin1String("client_visible")));
    d.generating = json_read::boolean(json.value(QLatin1String("generating")));
    d.asSent = json;
    return d;
}

MaterialsStatus MaterialsStatus::fromJson(const QJsonObject &json)
{
    MaterialsStatus m;
    m.any = !json_read::objects(json.value(QLatin1String("materials"))).isEmpty();
    const QJsonObject run = json_read::object(json.value(QLatin1String("run")));
    m.runState = json_read::text(run.value(QLatin1String("state")));
    m.runProgress = json_read::text(run.value(QLatin1String("progress")));
    m.pending = json_read::count(json.value(QLatin1String("pending")));
    m.canAct = json_read::boolean(json.value(QLatin1String("can_act")));
    return m;
}

StagedUpload StagedUpload::fromJson(const QJsonObject &json)
{
    StagedUpload s;
    s.uploadId = json_read::text(json.value(QLatin1String("upload_id")));
    s.acceptable = json_read::boolean(json.value(QLatin1String("acceptable")));
    s.needsConfirmation = json_read::boolean(json.value(QLatin1String("needs_confirmation")));
    s.convertNote = json_read::text(json.value(QLatin1String("convert_note")));
    s.markdown = json_read::text(json.value(QLatin1String("markdown")));
    const QJsonValue diff = json.value(QLatin1String("diff"));
    if (diff.isObject()) {
        const QJsonObject d = diff.toObject();
        s.diff = StagedDiff{
            json_read::boolean(d.value(QLatin1String("identical"))), sections(d.value(QLatin1String("sections_added"))),
            sections(d.value(QLatin1String("sections_removed"))), sections(d.value(QLatin1String("sections_changed")))};
    }
    return s;
}
