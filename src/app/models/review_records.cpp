#include "models/review_records.h"

#include "models/json_read.h"

#include <QJsonArray>

namespace {
QString textOf(const QJsonObject &json, const char *key)
{
    return json_read::text(json.value(QLatin1String(key)));
}
} // namespace

CodeReviewFinding CodeReviewFinding::fromJson(const QJsonObject &json)
{
    return {textOf(json, "title"), textOf(json, "evidence")};
}

CodeReviewCheck CodeReviewCheck::fromJson(const QJsonObject &json)
{
    const QJsonValue code = json.value(QLatin1String("exit_code"));
    return {textOf(json, "task"), json_read::text(code), code.isDouble() && code.toDouble() == 0, textOf(json, "log")};
}

CodeReviewRun CodeReviewRun::fromJson(const QJsonObject &json)
{
    CodeReviewRun r;
    r.id = textOf(json, "id");
    r.state = textOf(json, "state");
    r.headSha = textOf(json, "head_sha");
    const QJsonObject result = json_read::object(json.value(QLatin1String("result")));
    r.summary = textOf(result, "summary");
    for (const QJsonObject &finding : json_read::objects(result.value(QLatin1String("findings"))))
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
