#pragma once
// Claude Code's "AskUserQuestion" tool: its questions and the answer map
// that goes back to the agent.
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

struct QuestionOption
{
    QString label;
    QString description;
};

struct AgentQuestion
{
    QString question;
    QString header;
    bool multiSelect = false;
    QList<QuestionOption> options;
};

QList<AgentQuestion> parseQuestions(const QJsonObject &input);
// Question text → chosen answers joined with ", "; unanswered ones left out.
QMap<QString, QString> answersForTool(const QList<AgentQuestion> &questions, const QList<QStringList> &answers);
// The deny message when a request carries no usable question.
QString noQuestionDenyMessage();
