#pragma once
// A clarification of the build that waits for a decision, and the facts of
// the version it is decided for, as the decision dialog reads them.
#include <QJsonObject>
#include <QString>
#include <QStringList>

struct ExpressChangeRecord
{
    QString turnId; // empty: a change of the plan's scope, not a turn's clarification
    QString text;
    QStringList affectedTasks;
    QString reason;
    QStringList scenarios;
    QStringList components;
    QStringList checks;
    bool irreversible = false;

    static ExpressChangeRecord from(const QJsonObject &change);
    bool operator==(const ExpressChangeRecord &) const = default;
};

struct ExpressDecisionVersion
{
    int number = 0;
    QString revision;
    QString attemptId;

    static ExpressDecisionVersion from(const QJsonObject &version);
};
