/*
 * Holds a snapshot of an interview as plain values, with list filters and digest flags answered
 * from those values. A default-built state has an idle agent, no questions and all flags false.
 */
#pragma once
// The state of a project's interview as the service reports it.
#include "models/interview_records.h"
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
    QList<InterviewScenario> scenarios;
    QList<Question> questions;
    QList<Topic> topics;
    int done = 0;
    int total = 0;
    bool readyForRequirements = false;
    bool llm = false;
    QString agentState = QStringLiteral("idle");
    QString agentError;
    InterviewDigest digest;

    static InterviewState fromJson(const QJsonObject &json);

    // Questions still to ask ("open" or "asked"), in list order.
    QList<Question> pending() const;
    // The list is returned by value, so changing it leaves the questions of the state as they are.
    QList<Question> answered() const;
    QList<Question> dismissed() const;

    bool digestBuilding() const { return digest.building; }
    bool digestFresh() const { return digest.fresh; }
    bool digestReady() const { return digest.ready; }
    bool digestNeeded() const { return digest.needed; }
    bool auditing() const;

    // Compares every field, lists item by item in order, so reordered questions make two states
    // unequal.
    bool operator==(const InterviewState &) const = default;
};
Q_DECLARE_METATYPE(InterviewState)
