#pragma once
// One question of a customer interview.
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
    QList<QJsonObject> attachments;
    bool transcribing = false;

    static Question fromJson(const QJsonObject &json);

    bool operator==(const Question &) const = default;
};
Q_DECLARE_METATYPE(Question)
