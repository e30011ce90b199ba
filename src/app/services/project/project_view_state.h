#pragma once
// What the project screen reads from the service apart from its widgets:
// the project card (membership, name, stage, flow) and the rail's two
// counters (open interview questions, customer changes waiting for a
// decision), and the journal mark of the project's opening.
//
// GUI thread only. A failed read keeps the values read before: the card
// keeps those of the project record, a counter its last value.
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <exception>
#include <optional>

struct ProjectCard
{
    // The member's own record ("my"), handed on to the tabs as it is: their
    // states read the roles they need from it.
    QJsonObject membership;
    QString permission; // the member's "permission" there: "view", "edit", "admin"; empty when absent
    std::optional<QString> name;
    std::optional<int> stage;
    QString stageName; // the stage's name, else the phase label; "" for neither
    std::optional<QString> flow;

    static ProjectCard fromJson(const QJsonObject &o);
};

class ProjectViewState final : public QObject
{
    Q_OBJECT
public:
    explicit ProjectViewState(QString projectId, QObject *parent = nullptr);

    // A whole number from a number or a numeric text, held within int.
    static std::optional<int> wholeNumber(const QJsonValue &value);

    // The card; none when it could not be read.
    QCoro::Task<std::optional<ProjectCard>> loadCard();
    // The counters; false when the read failed and the last value stays.
    QCoro::Task<bool> loadQuestionCount();
    QCoro::Task<bool> loadChangesWaiting();
    // The "app.open" journal mark; a failure is dropped.
    QCoro::Task<void> markOpened();

    std::optional<ProjectCard> card() const { return _card; }
    int openQuestions() const { return _openQuestions; }
    int changesWaiting() const { return _changesWaiting; }

Q_SIGNALS:
    void changed();

private:
    QString _projectId;
    std::optional<ProjectCard> _card;
    int _openQuestions = 0;
    int _changesWaiting = 0;
};

// The save of a project's first idea as its zero document.
class ZeroIdeaState final : public QObject
{
    Q_OBJECT
public:
    explicit ZeroIdeaState(QString projectId, QObject *parent = nullptr);

    // Never fails: true when saved, else the failure is kept.
    QCoro::Task<bool> save(QString content);

    bool busy() const { return _busy; }
    // The last save's failure; null after a success or before any save.
    std::exception_ptr failure() const { return _failure; }

Q_SIGNALS:
    void changed();

private:
    QString _projectId;
    bool _busy = false;
    std::exception_ptr _failure;
};
