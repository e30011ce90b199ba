/*
 * Builds a review run from the outside in: the run reads its own fields, then hands the objects
 * inside its result to the finding and check factories.
 */
#include "models/review_records.h"

#include "models/json_read.h"
#include "models/record_fields.h"

#include <QJsonArray>

CodeReviewFinding CodeReviewFinding::fromJson(const QJsonObject &json)
{
    return {record_fields::text(json, "title"), record_fields::text(json, "evidence")};
}

CodeReviewCheck CodeReviewCheck::fromJson(const QJsonObject &json)
{
    // The type test matters: the number 0 gives exitedZero true, the text "0" or a missing code
    // false.
    const QJsonValue code = json.value(QLatin1String("exit_code"));
    return {record_fields::text(json, "task"), json_read::text(code), code.isDouble() && code.toDouble() == 0,
            record_fields::text(json, "log")};
}

CodeReviewRun CodeReviewRun::fromJson(const QJsonObject &json)
{
    CodeReviewRun r;
    r.id = record_fields::text(json, "id");
    r.state = record_fields::text(json, "state");
    r.headSha = record_fields::text(json, "head_sha");
    const QJsonObject result = record_fields::object(json, "result");
    r.summary = record_fields::text(result, "summary");
    r.findings << record_fields::list<CodeReviewFinding>(result, "findings");
    // Walks the raw list because record_fields::list would drop non-objects uncounted: [{},
    // "lint", null] gives one check and otherChecks 2.
    for (const QJsonValue &check : result.value(QLatin1String("checks")).toArray()) {
        if (check.isObject())
            r.checks << CodeReviewCheck::fromJson(check.toObject());
        else
            ++r.otherChecks;
    }
    r.notChecked << record_fields::texts(result, "not_checked");
    r.asReceived = json;
    return r;
}
