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
    for (const QJsonObject &finding : record_fields::objects(result, "findings"))
        r.findings << CodeReviewFinding::fromJson(finding);
    for (const QJsonValue &check : result.value(QLatin1String("checks")).toArray()) {
        if (check.isObject())
            r.checks << CodeReviewCheck::fromJson(check.toObject());
        else
            ++r.otherChecks;
    }
    for (const QJsonValue &item : result.value(QLatin1String("not_checked")).toArray())
        r.notChecked << json_read::text(item);
    r.asReceived = json;
    return r;
}
