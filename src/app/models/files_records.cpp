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

} // namespace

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
