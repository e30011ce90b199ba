#pragma once
// The agent's open questions and the user's answers: the keys shared with
// the service, the answer-delivery records kept in step with it (one
// refresh at a time), the answers being sent, the answers file the agent
// reads, the free message to the agent and the clarification. Owns the
// questions answered in the current scope, the service's delivery records
// of that scope and the question card's notice. Owned by its ExpressBuild
// and never outlives it. GUI thread only.
#include "services/express_build/completion.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

class ExpressBuild;

class ExpressAnswers
{
public:
    explicit ExpressAnswers(ExpressBuild &build) : _build(build) {}

    // The open questions of the current status, minus those answered in
    // the current question scope.
    QList<QJsonObject> questions() const;
    // Folder, version, revision, attempt, tick and current item, as JSON text.
    QString questionScope() const;
    // The service's and the program's key of a question asked at a tick.
    static QString taskQuestionKey(const QString &revision, const QJsonObject &status, const QString &question);
    // Brings the open answer-delivery records in step with the service;
    // never throws (failures become the question notice).
    QCoro::Task<void> refreshTaskQuestions();
    // The question card may offer its answer field.
    bool canAnswer(const QString &question) const;
    // An answer to that question is being sent in the current scope.
    bool answering(const QString &question) const;
    // Sends an answer; a 409 refreshes instead. Other failures pass on.
    QCoro::Task<void> answer(QString question, QString answerText);
    // The question card's notice ("" when answers can be given).
    QString questionNote() const { return _taskQuestionsError; }
    // The service's open answer-delivery records of the current scope, by key.
    QMap<QString, QJsonObject> deliveryRecords() const { return _taskAnswers; }
    // A free message to the build agent; false (with the build's message) when refused.
    QCoro::Task<bool> askAgent(QString text, QString label);
    // Adds a clarification to the version's interview; throws ExpressBuildException.
    QCoro::Task<void> submitClarification(QString text);
    // The answers file of the express folder.
    QString answersFile() const;

private:
    QCoro::Task<void> _refreshQuestions(Completion run);
    void _recordAnswer(const QString &question, const QString &answerText, const QString &key = {});
    void _appendAnswer(const QString &question, const QString &answerText, const QString &key);

    ExpressBuild &_build;
    QString _answeredScope;
    QSet<QString> _answeredQuestions;
    QMap<QString, QJsonObject> _taskAnswers;
    QString _taskAnswersScope;
    std::optional<Completion> _taskQuestionsLoad;
    QSet<QString> _answeringKeys;
    QString _taskQuestionsError;
};
