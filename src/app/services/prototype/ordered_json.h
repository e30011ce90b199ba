// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// JSON text read and written with every object's keys in their order:
// QJsonObject sorts its keys, QCborMap keeps them as inserted.
#include <QByteArray>
#include <QCborValue>
#include <QString>

namespace OrderedJson {

// Reads JSON text; on failure gives an undefined value and sets *error
// (when given) to a short description with the offset. Nesting beyond
// 1024 levels (what QJsonDocument allows) is refused.
QCborValue parse(const QByteArray &text, QString *error = nullptr);

// Writes a value as JSON text, maps in their own order. Non-finite numbers
// and undefined values are written as null.
QByteArray write(const QCborValue &value, bool indented = false);

// Appends a value as `write` does, as if it stood `level` levels deep.
void append(QByteArray &out, const QCborValue &value, bool indented, int level);
// Appends a text as a JSON string.
void appendString(QByteArray &out, const QString &text);

// The text form of a value: a text itself, true/false, null, numbers in
// their shortest form, lists and maps as compact JSON.
QString textForm(const QCborValue &value);

} // namespace OrderedJson
