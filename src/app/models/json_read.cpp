#include "models/json_read.h"

#include <QJsonDocument>
#include <QLocale>

#include <cmath>
#include <limits>

namespace json_read {

QString text(const QJsonValue &value, const QString &fallback)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double d = value.toDouble();
        if (std::trunc(d) == d && std::fabs(d) < 1e15)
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

qint64 integer(const QJsonValue &value, qint64 fallback)
{
    if (!value.isDouble())
        return fallback;
    const double d = std::trunc(value.toDouble());
    if (!std::isfinite(d))
        return fallback;
    if (d >= double(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    if (d <= double(std::numeric_limits<qint64>::min()))
        return std::numeric_limits<qint64>::min();
    return qint64(d);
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
    for (const QJsonValue &item : array)
        if (item.isObject())
            out << item.toObject();
    return out;
}

QJsonObject object(const QJsonValue &value)
{
    return value.isObject() ? value.toObject() : QJsonObject();
}

} // namespace json_read
