#pragma once
// One item of a project's busy list: AI work the service runs for the
// project on its own.
#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include <optional>

struct BusyItem
{
    QString key;                 // identity of the work item (text form)
    QString label;               // what runs, shown to the user
    QString kind;                // "llm" marks work done by a language model
    std::optional<QString> done; // text to announce when it ended; none: the label

    static BusyItem fromJson(const QJsonObject &json);

    bool isModelWork() const { return kind == QLatin1String("llm"); }
    // What is announced when the item has ended (empty: nothing).
    QString announcement() const { return done ? *done : label; }

    bool operator==(const BusyItem &) const = default;
};
Q_DECLARE_METATYPE(BusyItem)
