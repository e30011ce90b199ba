#pragma once
// Field readers shared by the records' factories, over models/json_read.h.
#include "models/json_read.h"

#include <QStringList>

#include <algorithm>
#include <limits>
#include <optional>

namespace record_fields {

// An integer field: the number truncated toward zero and held within int
// (a number beyond its range gives the nearest end); anything else gives
// fallback.
inline int integer(const QJsonValue &value, int fallback)
{
    const qint64 n = json_read::integer(value, fallback);
    return int(std::clamp<qint64>(n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The key's value in text form (json_read::text); null or absent gives fallback.
inline QString text(const QJsonObject &json, const char *key, const QString &fallback = {})
{
    return json_read::text(json.value(QLatin1String(key)), fallback);
}

// The key's value when it is a text, else an empty text.
inline QString textOnly(const QJsonObject &json, const char *key)
{
    const QJsonValue value = json.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

// The key's value as json_read::integer reads it (0 when it is no number).
inline qint64 number(const QJsonObject &json, const char *key)
{
    return json_read::integer(json.value(QLatin1String(key)));
}

// The key's value as json_read::count reads it (held at 0 and above).
inline qint64 count(const QJsonObject &json, const char *key)
{
    return json_read::count(json.value(QLatin1String(key)));
}

// True only when the key holds the boolean true.
inline bool boolean(const QJsonObject &json, const char *key)
{
    return json_read::boolean(json.value(QLatin1String(key)));
}

// True only for the boolean false.
inline bool isFalse(const QJsonValue &value)
{
    return value.isBool() && !value.toBool();
}

// True when the key is there and not null.
inline bool present(const QJsonObject &json, const char *key)
{
    const QJsonValue value = json.value(QLatin1String(key));
    return !value.isUndefined() && !value.isNull();
}

// The key's value when it is an object, else an empty object.
inline QJsonObject object(const QJsonObject &json, const char *key)
{
    return json_read::object(json.value(QLatin1String(key)));
}

// The object items of the key's list, in order.
inline QList<QJsonObject> objects(const QJsonObject &json, const char *key)
{
    return json_read::objects(json.value(QLatin1String(key)));
}

// Every item of a list in text form (non-texts too); not a list gives none.
inline QStringList texts(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue &item : value.toArray())
        out << json_read::text(item);
    return out;
}

// texts() of the key's value.
inline QStringList texts(const QJsonObject &json, const char *key)
{
    return texts(json.value(QLatin1String(key)));
}

// The key's text form when it is there and not null, else nothing.
inline std::optional<QString> textIfGiven(const QJsonObject &json, const char *key)
{
    if (!present(json, key))
        return std::nullopt;
    return text(json, key);
}

// Every item of a list in text form, an object item as its key's text.
inline QStringList itemTexts(const QJsonValue &value, const char *key)
{
    QStringList out;
    for (const QJsonValue &item : value.toArray())
        out << (item.isObject() ? text(item.toObject(), key) : json_read::text(item));
    return out;
}

// The key's text form when the key is there (also when null), else nothing.
inline std::optional<QString> textIfPresent(const QJsonObject &json, const char *key)
{
    if (!json.contains(QLatin1String(key)))
        return std::nullopt;
    return text(json, key);
}

// Each object through T::fromJson, in order.
template<class T>
QList<T> list(const QList<QJsonObject> &items)
{
    QList<T> out;
    out.reserve(items.size());
    for (const QJsonObject &item : items)
        out << T::fromJson(item);
    return out;
}

// Each object item of a list through T::fromJson; other items are skipped.
template<class T>
QList<T> list(const QJsonValue &value)
{
    return list<T>(json_read::objects(value));
}

// list() of the key's value.
template<class T>
QList<T> list(const QJsonObject &json, const char *key)
{
    return list<T>(json.value(QLatin1String(key)));
}

} // namespace record_fields
