#pragma once
// JSON written in a test as a literal. A literal that does not parse, or
// holds another kind than asked for, ends the test program with the literal
// in the message: a typo in a fixture must never read as an empty record.
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QtGlobal>

namespace json_literal {

// The document a literal holds; ends the program on bad JSON.
inline QJsonDocument document(const QByteArray &json)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError)
        qFatal("bad test JSON at %d (%s): %s", int(err.offset), qPrintable(err.errorString()), json.constData());
    return doc;
}

// A JSON object from a literal; ends the program on bad JSON or another kind.
inline QJsonObject obj(const QByteArray &json)
{
    const QJsonDocument doc = document(json);
    if (!doc.isObject())
        qFatal("test JSON is no object: %s", json.constData());
    return doc.object();
}

// A JSON array from a literal; ends the program on bad JSON or another kind.
inline QJsonArray arr(const QByteArray &json)
{
    const QJsonDocument doc = document(json);
    if (!doc.isArray())
        qFatal("test JSON is no array: %s", json.constData());
    return doc.array();
}

// Any JSON value from a literal, a bare number, text or null too; ends the
// program on bad JSON.
inline QJsonValue value(const QByteArray &json)
{
    const QJsonArray one = arr('[' + json + ']');
    if (one.size() != 1)
        qFatal("test JSON is not one value: %s", json.constData());
    return one.at(0);
}

} // namespace json_literal
