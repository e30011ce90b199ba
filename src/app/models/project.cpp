/*
 * Fills a Project from one JSON object, giving fallbacks to the fields where empty or zero would
 * mislead.
 */
#include "models/project.h"

#include "models/json_read.h"
#include "models/record_fields.h"

Project Project::fromJson(const QJsonObject &j)
{
    using namespace json_read;
    Project p;
    p.id = text(j.value("id"));
    p.slug = text(j.value("slug"));
    p.name = text(j.value("name"));
    p.description = text(j.value("description"));
    p.workgroup = text(j.value("workgroup"));
    p.wgRole = text(j.value("wg_role"));
    p.func = text(j.value("func"));
    p.funcLabel = text(j.value("func_label"));
    // Qualified on purpose: the using directive above also brings in json_read::integer.
    p.stage = record_fields::integer(j.value("stage"), 1);
    p.status = text(j.value("status"));
    p.openQuestions = record_fields::integer(j.value("open_questions"), 0);
    p.customer = text(j.value("customer"));
    p.phaseLabel = text(j.value("phase_label"));
    p.stagesTotal = record_fields::integer(j.value("stages_total"), 8);
    p.infraDev = text(j.value("infra_dev"));
    p.infraProd = text(j.value("infra_prod"));
    // The fallback covers null and an absent key; an empty string sent by the service stays empty.
    p.flow = text(j.value("flow"), QStringLiteral("classic"));
    p.createdAt = dateTime(j.value("created_at"));
    return p;
}
