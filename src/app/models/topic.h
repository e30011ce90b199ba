#pragma once
// One coverage topic of an interview.
#include <QJsonObject>
#include <QMetaType>
#include <QString>

struct Topic
{
    QString title;
    bool covered = false;

    static Topic fromJson(const QJsonObject &json);

    bool operator==(const Topic &) const = default;
};
Q_DECLARE_METATYPE(Topic)
