#pragma once
// A question a lane agent of an express build asks and waits on, with the answer it takes
// when nobody gives one.
#include <QJsonObject>
#include <QList>
#include <QString>

struct LaneQuestion
{
    QString text;
    QString fallback; // "" when the agent names no default

    static LaneQuestion fromJson(const QJsonObject &json);
    static QList<LaneQuestion> listFrom(const QList<QJsonObject> &json);
};
