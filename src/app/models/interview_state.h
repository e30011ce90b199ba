#pragma once
// The state of a project's interview as the service reports it.
#include "models/question.h"
#include "models/topic.h"

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

struct InterviewState
{
    QString sessionId;
    QString scenarioTitle;
    QString scenarioId;
    QList<QJsonObject> scenarios;
    QList<Question> questions;
    QList<Topic> topics;
    int done = 0;
    int total = 0;
    bool readyForRequirements = false;
    bool llm = false;
    QString agentState = QStringLiteral("idle");
    QString agentError;
    QJsonObject digest;

    static InterviewState fromJson(const QJsonObject &json);

    // Questions still to ask ("open" or "asked"), in list order.
    QList<Question> pending() const;
    QList<Question> answered() const;
    QList<Question> dismissed() const;

    bool digestBuilding() const { return digest.value(QLatin1String("building")) == QJsonValue(true); }
    bool digestFresh() const { return digest.value(QLatin1String("fresh")) == QJsonValue(true); }
    bool digestReady() const { return digest.value(QLatin1String("ready")) == QJsonValue(true); }
    bool digestNeeded() const { return digest.value(QLatin1String("needed")) == QJsonValue(true); }
    bool auditing() const;

    bool operator==(const InterviewState &) const = default;
};
Q_DECLARE_METATYPE(InterviewState)
