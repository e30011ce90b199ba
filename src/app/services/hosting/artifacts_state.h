#pragma once
// The versions tab's view state: the product versions of a project with
// their builds, files and links as the service keeps them, the one action
// that runs (its busy key), the error and notice texts, and the debounced
// reload the project's events ask for. Every change goes to the service
// and is followed by a fresh read; nothing is kept on this side.
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

class ClockTimer;

class ArtifactsState : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds reloadDelay{600};

    explicit ArtifactsState(Project project, QObject *parent = nullptr);

    const Project &project() const { return _project; }
    QList<QJsonObject> versions() const { return _versions; }
    QJsonObject devVersion() const { return _devVersion; }
    QString storage() const { return _storage; }
    QString error() const { return _error; }
    QString notice() const { return _notice; }
    QString busy() const { return _busy; }
    bool loading() const { return _loading; }

    // Reads everything once; a failure keeps the lists and sets the error.
    QCoro::Task<void> load();
    // One read reloadDelay after the last of a burst of calls.
    void scheduleLoad();

    using Action = std::function<QCoro::Task<void>()>;
    // The action runner: busy key set, banners cleared, the action awaited;
    // on success the notice (when given) and a fresh read, on failure the
    // error text.
    QCoro::Task<void> act(QString key, Action action, QString done = {});

    // The actions of the screen.
    QCoro::Task<void> createVersion(QString label);
    QCoro::Task<void> resetDev();
    QCoro::Task<void> tag(QJsonObject version);
    QCoro::Task<void> build(QJsonObject version);
    QCoro::Task<void> dropPreview(QJsonObject version);
    QCoro::Task<void> toDev(QJsonObject version);
    QCoro::Task<void> previewUp(QJsonObject version);
    // Sends the files one after another; the first failure ends the action.
    QCoro::Task<void> upload(QJsonObject version, QStringList files, QString kind);
    // Whether the version's local copy may go now: none of its session's
    // operations runs and no component is starting.
    bool mayRemoveLocal(const QJsonObject &version) const;
    QCoro::Task<void> removeLocal(QJsonObject version);
    // The comparison of the version's documents with their current
    // revisions; nothing (and the error text set) when the read fails.
    QCoro::Task<std::optional<QJsonObject>> versionDocs(QJsonObject version);
    // Brings the documents back to the version's revisions; those the
    // service skipped are named in the error text, which the reload keeps.
    QCoro::Task<void> restoreDocs(QJsonObject version, QStringList ids);
    // A new line of development from the version: the branch's name, or
    // nothing (the error text set) when the service refused.
    QCoro::Task<std::optional<QString>> startPath(QJsonObject version, QString name);
    // Puts the project folder on the branch (uncommitted work committed on
    // the current branch first), unless an agent or a build works in it.
    QCoro::Task<void> switchFolder(QJsonObject version, QString branch);
    // Why the folder may not change under an agent or a build now; "" when it may.
    static QString workInFolder(const Project &project, const QString &folder);
    // One document of the version's snapshot ("content_md").
    static QCoro::Task<QJsonObject> readDoc(QString project, QString version, QString document);
    QCoro::Task<void> toggleAccept(QJsonObject artifact);
    QCoro::Task<void> download(QJsonObject artifact, QString path);
    QCoro::Task<void> deleteArtifact(QJsonObject artifact);

    // Labels.
    static QString id(const QJsonObject &record);
    static QString sizeLabel(double bytes);
    static QString dateLabel(const QJsonValue &value);
    static QString sourceLabel(const QString &source);
    static QString stateLabel(const QString &state);
    static QString outcomeLabel(const QString &outcome);
    static QString shortSha(const QString &sha);
    // The muted parts beside a version's label, joined by " · ".
    static QString versionSubtitle(const QJsonObject &version);
    static bool building(const QJsonObject &version);
    // The second line of an artifact row.
    static QString artifactDetails(const QJsonObject &artifact);
    static QString artifactTitle(const QJsonObject &artifact);
    static QStringList kinds();
    static QString kindHeading(const QString &kind);
    // The subtitle of a document in the comparison.
    static QString docState(const QJsonObject &item);

Q_SIGNALS:
    void changed();

private:
    Project _project;
    QList<QJsonObject> _versions;
    QJsonObject _devVersion;
    QString _storage;
    QString _error;
    QString _notice;
    QString _busy;
    bool _loading = true;
    // An error an action leaves for after its reload.
    QString _keptError;
    quint64 _readsBegun = 0;
    ClockTimer *_reload = nullptr;
};
