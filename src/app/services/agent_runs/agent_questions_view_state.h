#pragma once
// The development questions of a project as the questions dialog and its
// cards show them: typed questions, the fetch that refreshes them, and the
// actions that settle one (options asked of the service's AI, an answer,
// an answer with a customer change, a question passed to the customer's
// interview). One per project through of(); it outlives the dialogs, so an
// action goes on when the card that started it is closed. GUI thread only.
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

struct DevQuestionOption
{
    QString label;
    QString consequence;
    QString amends;

    bool operator==(const DevQuestionOption &) const = default;
};

// The decision in force.
struct DevDecision
{
    QString answer;
    // The agent decided by itself.
    bool byDefault = false;

    bool operator==(const DevDecision &) const = default;
};

struct DevQuestion
{
    QString id;
    QString state; // "open", "answered", ...
    QString summary;
    QString requiredAnswer;
    QString recommendation;
    bool critical = false;
    // The customer's interview holds it ("open" or "asked" there).
    bool waitsForCustomer = false;
    // Options without a label are left out.
    QList<DevQuestionOption> options;
    QStringList affectedEntities;
    // "path" or "path → section" per reference with a path.
    QStringList sources;
    std::optional<DevDecision> decision;

    static DevQuestion read(const QJsonObject &question);
    static QList<DevQuestion> readAll(const QList<QJsonObject> &questions);
    bool operator==(const DevQuestion &) const = default;
};

class AgentQuestionsViewState : public QObject
{
    Q_OBJECT
public:
    static AgentQuestionsViewState *of(const QString &projectId);

    QString projectId() const { return _projectId; }

    // The project's questions as the service has them now; throws on a failure.
    QCoro::Task<QList<DevQuestion>> fetch();
    // `shown` with each question replaced by its fetched copy (by id);
    // questions the fetch lacks stay as they are.
    static QList<DevQuestion> merged(QList<DevQuestion> shown, const QList<DevQuestion> &fetched);

    // The actions; each throws on a failure.
    QCoro::Task<void> suggestOptions(QString questionId);
    // `answered` is called with the id once the service took the answer.
    QCoro::Task<void> answer(QString questionId, QString own, QString option,
                             std::function<void(QString)> answered = {});
    // Answers, then files `change`; the message says what became of the
    // change (a change the service refuses leaves the answer recorded).
    QCoro::Task<QString> answerAndAmend(QString questionId, QString own, QString option, QString change,
                                        std::function<void(QString)> answered = {});
    QCoro::Task<void> askCustomer(QString questionId, QString text);

Q_SIGNALS:
    // An action settled or changed a question of the project.
    void changed();

private:
    explicit AgentQuestionsViewState(QString projectId);

    QString _projectId;
};
