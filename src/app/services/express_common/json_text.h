#pragma once
// JSON text with the key order and indentation the express files are
// written in (Qt's JSON objects sort their keys and indent by four). An
// OrderedJson object keeps its members in the order they were added; other
// values are written as Qt holds them (object keys sorted).
#include <QJsonValue>
#include <QString>

#include <memory>
#include <vector>

class OrderedJson
{
public:
    OrderedJson &add(const QString &key, const QJsonValue &value);
    OrderedJson &add(const QString &key, const OrderedJson &object);
    bool isEmpty() const { return _members.empty(); }

    // `indent` blanks per level; 0 writes it on one line without blanks.
    QString text(int indent = 0) const;

private:
    friend struct JsonWriter;
    struct Member
    {
        QString key;
        QJsonValue value;
        std::shared_ptr<OrderedJson> object;
    };
    std::vector<Member> _members;
};

namespace json_text {

// Any value, indented by `indent` blanks per level (0: on one line).
QString write(const QJsonValue &value, int indent = 0);
// A JSON string literal.
QString quote(const QString &text);

} // namespace json_text
