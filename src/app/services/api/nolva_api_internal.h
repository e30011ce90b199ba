#pragma once
// Small helpers shared by the operation tables of NolvaApi.
#include "models/json_read.h"
#include "services/api/api_error.h"
#include "services/api/request_path.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <utility>

namespace api_detail {

// "/projects/<id>" with the id encoded as one segment.
inline QString P(const QString &project)
{
    return QStringLiteral("/projects/") + apiSegment(project);
}

// One path segment built from data.
inline QString S(const QString &segment)
{
    return apiSegment(segment);
}

inline QString S(qint64 number)
{
    return QString::number(number);
}

// A request that the service answers only when its own work is done (its
// model, git, builds, copies): no limit of ours, it waits as long as the
// connection does. Ordinary requests are cut after RequestPath's limits.
inline ApiRequest longWork(ApiRequest request)
{
    request.pace = ApiPace::Long;
    return request;
}

// A query of decoded keys and values in sending order. QUrlQuery would read
// "%xx" in a value as an escape, so a literal "%" is escaped first.
class Query
{
public:
    Query() = default;
    Query(std::initializer_list<std::pair<QString, QString>> items)
    {
        for (const auto &[key, value] : items)
            add(key, value);
    }
    Query &add(const QString &key, const QString &value)
    {
        _query.addQueryItem(escape(key), escape(value));
        return *this;
    }
    Query &addIf(bool condition, const QString &key, const QString &value)
    {
        if (condition)
            add(key, value);
        return *this;
    }
    Query &addIfNotEmpty(const QString &key, const QString &value) { return addIf(!value.isEmpty(), key, value); }
    operator QUrlQuery() const { return _query; }

private:
    static QString escape(QString text) { return text.replace(QLatin1Char('%'), QLatin1String("%25")); }
    QUrlQuery _query;
};

// The text under `key` of an answer in its plain text form; empty when the
// answer is not an object or the value is missing or null.
inline QString textOf(const QJsonValue &answer, const QString &key)
{
    return answer.isObject() ? json_read::text(answer.toObject().value(key)) : QString();
}

inline ApiError shapeError(const QString &expected)
{
    return ApiError(0, QStringLiteral("Платформа прислала ответ неожиданного вида (ожидался %1).").arg(expected));
}

// The answer as an object: null gives an empty one unless required.
inline QJsonObject asMap(const QJsonValue &answer, bool required = false)
{
    if (answer.isObject())
        return answer.toObject();
    if ((answer.isNull() || answer.isUndefined()) && !required)
        return {};
    throw shapeError(QStringLiteral("объект"));
}

// The objects listed under `key`; other elements are skipped, a missing
// list or a null answer gives none.
inline QList<QJsonObject> objectsUnder(const QJsonValue &answer, const QString &key)
{
    QList<QJsonObject> out;
    if (answer.isNull() || answer.isUndefined())
        return out;
    if (!answer.isObject())
        throw shapeError(QStringLiteral("объект со списком"));
    const QJsonValue list = answer.toObject().value(key);
    if (list.isNull() || list.isUndefined())
        return out;
    if (!list.isArray())
        throw shapeError(QStringLiteral("список"));
    for (const auto &entry : list.toArray()) {
        if (entry.isObject())
            out.append(entry.toObject());
    }
    return out;
}

// A whole number under `key`, fraction dropped; 0 when absent or null.
inline int wholeNumberOf(const QJsonValue &answer, const QString &key)
{
    if (answer.isNull() || answer.isUndefined())
        return 0;
    if (!answer.isObject())
        throw shapeError(QStringLiteral("объект"));
    const QJsonValue value = answer.toObject().value(key);
    if (value.isNull() || value.isUndefined())
        return 0;
    if (!value.isDouble())
        throw shapeError(QStringLiteral("число"));
    // Clamped, never an overflow: 1e300 files are as many as an int holds.
    return int(std::clamp<qint64>(json_read::integer(value), std::numeric_limits<int>::min(),
                                  std::numeric_limits<int>::max()));
}

// A JSON value for a body; an absent value is sent as null.
inline QJsonValue orNull(const QJsonValue &value)
{
    return value.isUndefined() ? QJsonValue(QJsonValue::Null) : value;
}

inline QString isoUtc(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODate);
}

inline QJsonArray textList(const QStringList &texts)
{
    return QJsonArray::fromStringList(texts);
}

// This computer's device id and the chosen speech language.
QString deviceId();
QString speechLanguage();

} // namespace api_detail
