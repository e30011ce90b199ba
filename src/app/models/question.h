#pragma once
// One question of a customer interview.
#include "models/interview_records.h"

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

struct Question
{
    QString id;
    QString text;
    QString rationale;
    QString status = QStringLiteral("open");
    QString answerText;
    QList<InterviewAttachment> attachments; // the map items of "attachments"
    bool transcribing = false;

    static Question fromJson(const QJsonObject &json);

    bool operator==(const Question &) const = default;
};
Q_DECLARE_METATYPE(Question)
