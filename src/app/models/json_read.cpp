/*
 * Converts loosely typed JSON values into Qt and C++ types without throwing or reporting an error;
 * a value that does not fit becomes a fallback or an empty result. Whole numbers pass through
 * number(), which rejects the wrong kind, then clamped(), which makes the cast safe, and count()
 * adds the lower bound.
 */
#include "models/json_read.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>

#include <cmath>
#include <limits>

namespace json_read {

namespace {
// Every whole number up to here has an exact double.
constexpr double exactWhole = 9007199254740992.0; // 2^53
} // namespace

QString text(const QJsonValue &value, const QString &fallback)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    // The bound is tested before the cast, so qint64 can hold the value: 12.0 gives "12", while
    // 12.5 and 1e300 take the shortest form below.
    case QJsonValue::Double: {
        const double d = value.toDouble();
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= exactWhole)
            return QString::number(qint64(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return fallback;
}

qint64 clamped(double value)
{
    // Must come first: NaN fails both range comparisons below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(value))
        return 0;
    const double d = std::trunc(value);
    // 2^63 is exact as a double; everything from there on is out of range.
    if (d >= 9223372036854775808.0)
        return std::numeric_limits<qint64>::max();
    if (d <= double(std::numeric_limits<qint64>::min()))
        return std::numeric_limits<qint64>::min();
    return qint64(d);
}

std::optional<double> number(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    if (!std::isfinite(d))
        return std::nullopt;
    return d;
}

qint64 integer(const QJsonValue &value, qint64 fallback)
{
    const auto d = number(value);
    return d ? clamped(*d) : fallback;
}

// The floor applies to the fallback too: a missing value with fallback -1 gives 0.
qint64 count(const QJsonValue &value, qint64 fallback)
{
    return std::max<qint64>(0, integer(value, fallback));
}

bool boolean(const QJsonValue &value)
{
    return value.isBool() && value.toBool();
}

QDateTime dateTime(const QJsonValue &value)
{
    const QString s = text(value).trimmed();
    if (s.isEmpty())
        return {};
    QDateTime dt = QDateTime::fromString(s, Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(s, Qt::ISODate);
    return dt.isValid() ? dt : QDateTime();
}

QList<QJsonObject> objects(const QJsonValue &value)
{
    QList<QJsonObject> out;
    if (!value.isArray())
        return out;
    const QJsonArray array = value.toArray();
    // Skipped items leave no gap, so [{}, 5, {}] gives two objects and positions may differ from
    // the array's.
    for (const QJsonValue &item : array)
        if (item.isObject())
            out << item.toObject();
    return out;
}

QJsonObject object(const QJsonValue &value)
{
    return value.isObject() ? value.toObject() : QJsonObject();
}

std::optional<QJsonObject> parseObject(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // "[1]" parses but is refused as no object, while "{}" gives an empty object rather than
    // nothing.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

} // namespace json_read
