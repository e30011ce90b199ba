#pragma once
// The prototype versions of one project and the builds of new ones: a build
// asks the service for the task, prepares the component's working folder
// (references, the UI-kit skill), has an agent or a remote model write
// "mockup.json", uploads it and, when the service's critic still finds
// problems, repairs it once by itself. One service per project (of()), kept
// for the whole program; builds never fail to their callers, a failure
// ends as the build record's error text and an empty id.
// Names from the service become plain path segments, and no write follows
// a link out of the working folder.
//
// GUI thread only. changed() after every change of the service or of one
// of its runners; activity() fires on every change of any service.
#include "models/mockup.h"
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

class AgentRunner;

// The builds of one component's prototype.
class MockupBuild
{
public:
    explicit MockupBuild(QString componentId);
    ~MockupBuild();
    MockupBuild(const MockupBuild &) = delete;
    MockupBuild &operator=(const MockupBuild &) = delete;

    QString componentId() const { return _componentId; }
    AgentRunner *runner() const { return _runner.get(); }
    QString stage;
    QString error;
    QString semanticMessage;
    QStringList semanticProblems;
    QString reviewedId;
    QString note;

    bool running() const;
    bool canRetrySemantic(const QString &versionId) const;
    QString errorForDraft(const QString &versionId) const;
    void clearSemanticReview();

private:
    QString _componentId;
    std::unique_ptr<AgentRunner> _runner;
};

// Rises by one on every change of any MockupService.
class MockupActivity final : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    int count() const { return _count; }
    void bump()
    {
        ++_count;
        emit changed();
    }

Q_SIGNALS:
    void changed();

private:
    int _count = 0;
};

class MockupService final : public QObject
{
    Q_OBJECT
public:
    static MockupService &of(const QString &projectId);
    // The registered service of a project; null when none was made.
    static MockupService *find(const QString &projectId);
    static MockupActivity *activity();
    static void resetForTests();

    QString projectId() const { return _projectId; }
    QString projectTitle() const { return _projectTitle; }
    QList<Mockup> prototypes() const { return _prototypes; }
    QString error() const { return _error; }
    // A screen's failed fetch of one version shows where the list's failure would.
    void setError(const QString &text);
    bool loading() const { return _loading; }

    QCoro::Task<void> load();
    // The new version's id; empty when nothing was made (the reason is the build's error).
    QCoro::Task<QString> build(Project project, QString componentId, QString basedOn = {}, int changes = 0,
                               QString note = {}, bool retry = false, QString semanticFeedback = {});
    QCoro::Task<QString> createManual(Project project, QJsonObject screen, QString componentId);
    QCoro::Task<QString> retrySemantic(Project project, QString componentId, QString versionId);
    bool retireSemanticReview(const QString &componentId, const QString &shownId);
    static QString semanticRepairPrompt(const QStringList &problems);

    const MockupBuild *buildOf(const QString &componentId) const;
    bool buildingComponent(const QString &componentId) const;
    // The component ids of every build record, in the order of their first build.
    QStringList components() const { return _order; }
    // The component's working folder, made when missing. Throws StateError
    // when it would lead out of the prototypes folder.
    QCoro::Task<QString> workDir(QString slug, QString componentId = {});
    // The component id as one path segment of the working folder.
    static QString folderSegment(const QString &componentId);
    bool busy() const;

    static bool buildingFor(const QString &projectId);
    static QString stageFor(const QString &projectId);
    static QStringList workingNow();
    static QCoro::Task<void> stopAll();

Q_SIGNALS:
    void changed();

private:
    explicit MockupService(QString projectId);
    MockupBuild &start(const QString &componentId);
    void setStage(MockupBuild &record, const QString &stage);
    void notify();
    QCoro::Task<QString> semanticCheck(Project project, QString componentId, QString note, QString semanticFeedback,
                                       QJsonObject answer);

    QString _projectId;
    QString _projectTitle;
    QList<Mockup> _prototypes;
    QString _error;
    bool _loading = false;
    std::map<QString, std::unique_ptr<MockupBuild>> _builds;
    QStringList _order;
};

namespace MockupFiles {

// A name from outside as one plain path segment: "/", "\", NUL and white
// space become "_"; none when the result is empty, "." or "..".
std::optional<QString> plainSegment(const QString &name);
// Writes bytes to folder/relative unless a segment on the way (the file
// itself included) leads out of the folder; parents are made. False when
// refused or failed.
bool writeInside(const QString &folder, const QString &relative, const QByteArray &bytes);
// JSON text with an indent of one blank.
QByteArray indentedJson(const QJsonObject &object);

} // namespace MockupFiles
