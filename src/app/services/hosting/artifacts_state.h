#pragma once
// The versions tab's view state: the product versions of a project with
// their builds, files and links as the service keeps them, the one action
// that runs (its busy key), the error and notice texts, and the debounced
// reload the project's events ask for. Every change goes to the service
// and is followed by a fresh read; nothing is kept on this side.
#include "models/hosting_records.h"
#include "models/project.h"

#include <QCoro/QCoroTask>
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
    QList<ArtifactVersion> versions() const { return _versions; }
    DevVersion devVersion() const { return _devVersion; }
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
    QCoro::Task<void> tag(ArtifactVersion version);
    QCoro::Task<void> build(ArtifactVersion version);
    QCoro::Task<void> dropPreview(ArtifactVersion version);
    QCoro::Task<void> toDev(ArtifactVersion version);
    QCoro::Task<void> previewUp(ArtifactVersion version);
    // Sends the files one after another; the first failure ends the action.
    QCoro::Task<void> upload(ArtifactVersion version, QStringList files, QString kind);
    // Whether the version's local copy may go now: none of its session's
    // operations runs and no component is starting.
    bool mayRemoveLocal(const ArtifactVersion &version) const;
    QCoro::Task<void> removeLocal(ArtifactVersion version);
    // The comparison of the version's documents with their current
    // revisions; nothing (and the error text set) when the read fails.
    QCoro::Task<std::optional<VersionDocsComparison>> versionDocs(ArtifactVersion version);
    // Brings the documents back to the version's revisions; those the
    // service skipped are named in the error text, which the reload keeps.
    QCoro::Task<void> restoreDocs(ArtifactVersion version, QStringList ids);
    // A new line of development from the version: the branch's name, or
    // nothing (the error text set) when the service refused.
    QCoro::Task<std::optional<QString>> startPath(ArtifactVersion version, QString name);
    // Puts the project folder on the branch (uncommitted work committed on
    // the current branch first), unless an agent or a build works in it.
    QCoro::Task<void> switchFolder(ArtifactVersion version, QString branch);
    // Why the folder may not change under an agent or a build now; "" when it may.
    static QString workInFolder(const Project &project, const QString &folder);
    // The text of one document of the version's snapshot.
    static QCoro::Task<QString> readDoc(QString project, QString version, QString document);
    QCoro::Task<void> toggleAccept(Artifact artifact);
    QCoro::Task<void> download(Artifact artifact, QString path);
    QCoro::Task<void> deleteArtifact(Artifact artifact);

    // Labels.
    static QString sizeLabel(double bytes);
    static QString dateLabel(const QDateTime &at);
    static QString sourceLabel(const QString &source);
    static QString stateLabel(const QString &state);
    static QString outcomeLabel(const QString &outcome);
    static QString shortSha(const QString &sha);
    // The muted parts beside a version's label, joined by " · ".
    static QString versionSubtitle(const ArtifactVersion &version);
    // The second line of an artifact row.
    static QString artifactDetails(const Artifact &artifact);
    static QString artifactTitle(const Artifact &artifact);
    static QStringList kinds();
    static QString kindHeading(const QString &kind);
    // The subtitle of a document in the comparison.
    static QString docState(const VersionDocState &item);

Q_SIGNALS:
    void changed();

private:
    Project _project;
    QList<ArtifactVersion> _versions;
    DevVersion _devVersion;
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
