#pragma once
// Lenient readers of service JSON shared by the records: a missing key or a
// value of the wrong kind reads as the field's default.
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

namespace json_read {

// Text form of any value: texts as they are, numbers and booleans as text,
// objects and arrays as compact JSON; null or absent gives fallback.
QString text(const QJsonValue &value, const QString &fallback = {});
// A number truncated toward zero; anything else gives fallback.
qint64 integer(const QJsonValue &value, qint64 fallback = 0);
// True only for the boolean true.
bool boolean(const QJsonValue &value);
// ISO 8601 date-time of the value's text form; invalid when unparsable.
QDateTime dateTime(const QJsonValue &value);
// The object items of an array, in order; anything else gives an empty list.
QList<QJsonObject> objects(const QJsonValue &value);
// The value when it is an object, else an empty object.
QJsonObject object(const QJsonValue &value);

} // namespace json_read
