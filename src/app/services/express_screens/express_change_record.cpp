/*
 * Reads the loosely typed JSON of a change and of a version into plain records, so the decision
 * dialog needs no knowledge of the keys.
 */
#include "services/express_screens/express_change_record.h"

#include "models/json_read.h"
#include "models/record_fields.h"

#include <QJsonArray>

ExpressChangeRecord ExpressChangeRecord::from(const QJsonObject &change)
{
    ExpressChangeRecord r;
    r.turnId = record_fields::text(change, "turn_id");
    r.text = record_fields::text(change, "text");
    // The identity and text sit at the top level, the assessment one level down in "impact"; the
    // fields below are read from there.
    const QJsonObject impact = record_fields::object(change, "impact");
    r.affectedTasks = record_fields::texts(impact, "affected_tasks");
    r.reason = record_fields::text(impact, "reason");
    r.scenarios = record_fields::texts(impact, "scenarios");
    r.components = record_fields::texts(impact, "components");
    r.checks = record_fields::texts(impact, "checks");
    r.irreversible = record_fields::boolean(impact, "irreversible");
    return r;
}

ExpressDecisionVersion ExpressDecisionVersion::from(const QJsonObject &version)
{
    ExpressDecisionVersion v;
    // 0 is the fallback for the number.
    v.number = record_fields::integer(version.value(QLatin1String("number")), 0);
    v.revision = record_fields::text(version, "revision");
    v.attemptId = record_fields::text(version, "attempt_id");
    return v;
}
