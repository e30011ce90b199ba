#pragma once
// The customer download links of one artifact as its links dialog shows
// them: the links last read, the end date for the next new link, the one
// change that runs and the text of the last failure. After each change the
// versions list reloads first (onChanged), then the links are read again.
#include "models/hosting_records.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class ArtifactLinksState : public QObject
{
    Q_OBJECT
public:
    using Changed = std::function<QCoro::Task<void>()>;

    ArtifactLinksState(QString projectId, Artifact artifact, Changed onChanged, QObject *parent = nullptr);

    const Artifact &artifact() const { return _artifact; }
    QList<ArtifactLink> links() const { return _links; }
    std::optional<QDateTime> until() const { return _until; }
    QString error() const { return _error; }
    bool busy() const { return _busy; }

    void setUntil(std::optional<QDateTime> until);

    // Each runs as one change; the new link's address goes to `copied`.
    QCoro::Task<void> create(std::function<void(const QString &url)> copied);
    QCoro::Task<void> setRevoked(ArtifactLink link, bool revoked);
    QCoro::Task<void> setExpiry(ArtifactLink link, QDateTime end);
    QCoro::Task<void> clearExpiry(ArtifactLink link);

    static QString statusText(const ArtifactLink &link);
    static QString usageText(const ArtifactLink &link);
    // A picked day as the end of a link: 23:59 local time of that day.
    static QDateTime endOfDay(const QDate &day);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> run(std::function<QCoro::Task<void>()> action);
    QCoro::Task<void> refresh();

    QString _projectId;
    Artifact _artifact;
    Changed _onChanged;
    QList<ArtifactLink> _links;
    std::optional<QDateTime> _until;
    QString _error;
    bool _busy = false;
};
