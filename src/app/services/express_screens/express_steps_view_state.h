#pragma once
// The service side of the express tab's steps: the interview (agent step,
// clarifications, brief, drafts, decision sources), the appearance
// (components and their designs and prototypes), the critic of the brief,
// the change lists and the versions (new iteration, deploy, hand-over to
// the classic flow). The steps draw the express record of the screen and
// start these operations through the screen's busy mark; here each
// operation also marks itself running by its name while it runs and keeps
// the text of its last failure. One per project; GUI thread only.
#include "models/express_records.h"
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

// What an interview reference ("turn:…", a document) points at.
struct InterviewSource
{
    QString title;
    QString author;
    QString text;
    QString contentMd;
    QString createdAt;

    static InterviewSource of(const QJsonObject &source);
};

class ExpressStepsViewState : public QObject
{
    Q_OBJECT
public:
    static ExpressStepsViewState *of(const QString &projectId);
    explicit ExpressStepsViewState(QString projectId, QObject *parent = nullptr);

    const QString &projectId() const { return _projectId; }
    // Names of the operations running now ("retry", "changes", "keep:<id>", ...).
    const QSet<QString> &running() const { return _running; }
    bool isRunning(const QString &name) const { return _running.contains(name); }
    // The failure text of the operation that failed last ("" none); the next start clears it.
    QString error() const { return _error; }

    // Interview.
    QCoro::Task<void> retryInterviewStep(QString session);
    QCoro::Task<void> addMessage(QString text, QString session);
    QCoro::Task<void> rebuildBrief();
    QCoro::Task<void> writeDrafts();
    QCoro::Task<InterviewSource> source(QString reference);

    // Appearance.
    QCoro::Task<void> proposeComponents();
    QCoro::Task<void> keepComponent(QString id);
    QCoro::Task<void> deleteComponent(QString id);
    // Saves the edited component record under `id` ("" a new one): the
    // component dialog edits the record whole and it goes back as edited.
    QCoro::Task<void> saveComponent(QJsonObject component, QString id);
    QCoro::Task<void> approveMockup(QString mockup);
    // The component's design brief becomes that of `donor`.
    QCoro::Task<void> sameDesignAs(QString component, QString donor);
    QCoro::Task<void> rebuildDesignSystem(QString component);
    QCoro::Task<void> chooseDesign(QString design, std::optional<int> reviewedBrief, bool includeMockup);

    // Critic of the brief.
    QCoro::Task<void> criticReview(QString document, bool force);
    // Checks these findings of a review again.
    QCoro::Task<void> criticCheck(QString review, QStringList findingIds);

    // Change lists and versions.
    QCoro::Task<void> addChanges(int version, QString list);
    QCoro::Task<void> nextVersion(QString list);
    // Deploys to dev; answers "Выкладка: …" of what the service reported.
    QCoro::Task<QString> deploy();
    // Hands the project over to the classic flow, after an audit chat with
    // the audit task when `withAudit`.
    QCoro::Task<void> handOver(Project project, bool withAudit);

    // "Выкладка: …" from a deploy answer.
    static QString deployNotice(const QJsonObject &answer);

Q_SIGNALS:
    // An operation started or ended.
    void changed();

private:
    template<typename T>
    QCoro::Task<T> track(QString name, QCoro::Task<T> work);

    QString _projectId;
    QSet<QString> _running;
    QString _error;
};
