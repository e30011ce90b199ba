/*
 * Turns the input of a question tool call into a list of questions with selectable options, and
 * the person's choices back into a map keyed by question text. Parsing drops malformed parts one
 * by one instead of rejecting the whole input, so an empty list means that nothing usable was
 * asked.
 */
#include "services/agents/agent_questions.h"

#include "models/json_read.h"

#include <QJsonArray>

QList<AgentQuestion> parseQuestions(const QJsonObject &input)
{
    QList<AgentQuestion> out;
    const QJsonValue questions = input.value(QStringLiteral("questions"));
    if (!questions.isArray())
        return out;
    for (const QJsonValue &q : questions.toArray()) {
        if (!q.isObject())
            continue;
        const QJsonObject o = q.toObject();
        AgentQuestion question;
        question.question = json_read::text(o.value(QStringLiteral("question")));
        // toArray() gives an empty array for a missing or non-array value, so such a question ends
        // up without options and is dropped below.
        for (const QJsonValue &opt : o.value(QStringLiteral("options")).toArray()) {
            if (!opt.isObject())
                continue;
            const QString label = json_read::text(opt.toObject().value(QStringLiteral("label")));
            if (label.isEmpty())
                continue;
            question.options << QuestionOption{label,
                                               json_read::text(opt.toObject().value(QStringLiteral("description")))};
        }
        if (question.question.isEmpty() || question.options.isEmpty())
            continue;
        question.header = json_read::text(o.value(QStringLiteral("header")));
        // Only a JSON true counts; the string "true" or the number 1 leaves single choice.
        question.multiSelect = o.value(QStringLiteral("multiSelect")) == QJsonValue(true);
        out << question;
    }
    return out;
}

QMap<QString, QString> answersForTool(const QList<AgentQuestion> &questions, const QList<QStringList> &answers)
{
    QMap<QString, QString> out;
    // Answers are matched by position, so they must follow the order of the parsed list, not of
    // the raw input. With two questions and answers [["A", "B"]], the first maps to "A, B" and the
    // second is left out. Questions with the same text share one key, and the later answer wins.
    for (qsizetype i = 0; i < questions.size(); ++i)
        if (i < answers.size() && !answers.at(i).isEmpty())
            out.insert(questions.at(i).question, answers.at(i).join(QStringLiteral(", ")));
    return out;
}

QString noQuestionDenyMessage()
{
    return QStringLiteral("Задай вопрос обычным текстом в чате — человек ответит сообщением.");
}
