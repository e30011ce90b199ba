#pragma once
// Lenient readers of JSON from the service and from agents: a missing key or
// a value of the wrong kind reads as the field's default, and numbers are
// checked before they become integers (a JSON number is a double; one past
// the 64-bit range must not be converted as it is).
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace json_read {

// Text form of any value: texts as they are, whole numbers below 2^53 in
// plain digits, other numbers in their shortest form, booleans as
// "true"/"false", objects and arrays as compact JSON; null or absent gives
// fallback.
QString text(const QJsonValue &value, const QString &fallback = {});
// A number truncated toward zero and held within the 64-bit range; anything
// else (also a value that is not finite) gives fallback.
qint64 integer(const QJsonValue &value, qint64 fallback = 0);
// integer() held at 0 and above: token counts, sizes, ids, durations.
qint64 count(const QJsonValue &value, qint64 fallback = 0);
// A finite number, else nothing.
std::optional<double> number(const QJsonValue &value);
// A computed double truncated toward zero and held within the 64-bit
// range; not a number gives 0.
qint64 clamped(double value);
// True only for the boolean true.
bool boolean(const QJsonValue &value);
// ISO 8601 date-time of the value's text form; invalid when unparsable.
QDateTime dateTime(const QJsonValue &value);
// The object items of an array, in order; anything else gives an empty list.
QList<QJsonObject> objects(const QJsonValue &value);
// The value when it is an object, else an empty object.
QJsonObject object(const QJsonValue &value);
// The text decoded as JSON when it is an object (white space around it is
// allowed), else nothing.
std::optional<QJsonObject> parseObject(const QString &text);

} // namespace json_read
