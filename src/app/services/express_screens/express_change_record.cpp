#include "services/express_screens/express_change_record.h"

#include "models/json_read.h"

#include <QJsonArray>

namespace {

QString textOf(const QJsonObject &map, const char *key)
{
    return json_read::text(map.value(QLatin1String(key)));
}

QStringList textsOf(const QJsonObject &map, const char *key)
{
    QStringList out;
    for (const QJsonValue &v : map.value(QLatin1String(key)).toArray())
        out << json_read::text(v);
    return out;
}

} // namespace

ExpressChangeRecord ExpressChangeRecord::from(const QJsonObject &change)
{
    ExpressChangeRecord r;
    r.turnId = textOf(change, "turn_id");
    r.text = textOf(change, "text");
    const QJsonObject impact = json_read::object(change.value(QLatin1String("impact")));
    r.affectedTasks = textsOf(impact, "affected_tasks");
    r.reason = textOf(impact, "reason");
    r.scenarios = textsOf(impact, "scenarios");
    r.components = textsOf(impact, "components");
    r.checks = textsOf(impact, "checks");
    r.irreversible = json_read::boolean(impact.value(QLatin1String("irreversible")));
    return r;
}

ExpressDecisionVersion ExpressDecisionVersion::from(const QJsonObject &version)
{
    ExpressDecisionVersion v;
    v.number = int(json_read::integer(version.value(QLatin1String("number"))));
    v.revision = textOf(version, "revision");
    v.attemptId = textOf(version, "attempt_id");
    return v;
}
