#pragma once
// The design builds of one project: an agent lays out a design variant
// ("A", "B", …) of a UI component in a folder of its own from the approved
// prototype and the component's brief; the folder's "layout/" is zipped
// and uploaded. A batch builds its variants at the same time; a revision
// starts from the previous design unzipped in "previous/". Builds never
// fail to their callers: the failure is the entry's error text.
//
// One service per project (of()), living for the whole run; entries are
// made on first use and never removed. changed() after every stage and
// runner change; anyChanged() of notifier() for any project. GUI thread only.
#include "models/project.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class AgentRunner;

// The change signal of every project's design builds at once.
class DesignServices : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void anyChanged();
};

struct DesignBuild
{
    QString componentId;
    QString variant;
    AgentRunner *runner = nullptr; // owned by the service
    QString stage;                 // empty when idle
    QString error;                 // last failure or the remarks of the last upload
    QString batch;
    QString note;
    QStringList problems;

    // Busy from the task's preparation on, before the agent starts.
    bool running() const;
};

class DesignService : public QObject
{
    Q_OBJECT
public:
    static DesignService *of(const QString &projectId);
    // None while the project has no service yet.
    static DesignService *find(const QString &projectId);
    // Emits anyChanged() whenever a service of any project changes.
    static DesignServices *notifier();
    static void resetForTests();

    QString projectId() const { return _projectId; }
    QList<const DesignBuild *> builds() const;
    QList<const DesignBuild *> buildsOf(const QString &componentId) const;
    bool busy() const;
    bool buildingComponent(const QString &componentId) const;
    // The entry of that variant; none before its first build.
    const DesignBuild *find(const QString &componentId, const QString &letter) const;

    static bool buildingFor(const QString &projectId);
    // One line on the running builds; empty when none.
    static QString stageFor(const QString &projectId, const QString &componentId = {});
    // The line for these running builds.
    static QString summarize(const QList<const DesignBuild *> &running);
    // "Дизайн: " and the stage line of every busy project.
    static QStringList workingNow();
    static QCoro::Task<void> stopAll();

    // The ids of the uploaded variants, in the order of the letters.
    QCoro::Task<QStringList> buildVariants(Project project, QString componentId, QString mockupId, QStringList letters);
    // The new design's id, or the empty text.
    QCoro::Task<QString> buildCustom(Project project, QString batch, QString componentId, QString description,
                                     QString mockupId, QString letter);
    // A new version of the design record's variant; "" mockupId keeps its own.
    QCoro::Task<QString> revise(Project project, QJsonObject design, QString mockupId);

    // The brief proposal of a model or an agent; throws with the finished text.
    static QCoro::Task<QJsonObject> proposeBrief(Project project, QString componentId, QJsonObject brief,
                                                 QString description);
    static QString briefRequest(const QJsonObject &brief, const QString &componentId, const QString &description);

    // "codex", "kimi", "remote", or "" for the configured coding agent.
    static QString engine();
    // The component's work folder: the prototypes folder and the component
    // id with every character but [A-Za-z0-9_.-] as "_" ("_" for dots only).
    static QString componentSegment(const QString &componentId);
    static QCoro::Task<QString> componentDir(Project project, QString componentId);
    static QCoro::Task<QString> variantDir(Project project, QString componentId, QString letter);
    static QCoro::Task<void> prepare(Project project, QString folder, QJsonObject task,
                                     std::optional<QByteArray> previousZip);
    static QString taskText(const QJsonObject &task, const QString &letter, const QString &character);

    static QCoro::Task<QByteArray> zipFolder(QString folder);
    static QCoro::Task<void> unzipTo(QByteArray bytes, QString folder);
    // The design's local copy, filled from its bundle when it has no
    // "index.html": once per design (callers meanwhile wait), unzipped
    // beside it and renamed into place. Throws with the finished text.
    static QCoro::Task<QString> localCopy(QString projectId, QString designId);

    // A version-4 UUID from the system's secure random source.
    static QString _uuid();
    // The first free letter of "A" to "Z"; "Z" when all are taken.
    static QString nextVariant(const QStringList &taken);
    static QString _character(const QJsonObject &task, const QString &letter);
    // An outside name usable as one path segment.
    static bool plainSegment(const QString &name);

Q_SIGNALS:
    void changed();

private:
    explicit DesignService(QString projectId);

    DesignBuild *_start(const QString &componentId, const QString &letter);
    void _stage(DesignBuild *entry, const QString &text);
    void fail(DesignBuild *entry, const QString &error);
    QCoro::Task<QString> _runOne(Project project, DesignBuild *entry, QJsonObject task, QString character,
                                 QString basedOn = {}, QString batch = {}, QString note = {},
                                 std::optional<QByteArray> previousZip = std::nullopt);

    QString _projectId;
    std::vector<std::unique_ptr<DesignBuild>> _builds;
};
