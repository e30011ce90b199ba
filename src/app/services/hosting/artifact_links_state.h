#pragma once
// The customer download links of one artifact as its links dialog shows
// them: the links last read, the end date for the next new link, the one
// change that runs and the text of the last failure. After each change the
// versions list reloads first (onChanged), then the links are read again.
#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QJsonObject>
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

    ArtifactLinksState(QString projectId, QJsonObject artifact, Changed onChanged, QObject *parent = nullptr);

    QJsonObject artifact() const { return _artifact; }
    QList<QJsonObject> links() const { return _links; }
    std::optional<QDateTime> until() const { return _until; }
    QString error() const { return _error; }
    bool busy() const { return _busy; }

    void setUntil(std::optional<QDateTime> until);

    // Each runs as one change; the new link's address goes to `copied`.
    QCoro::Task<void> create(std::function<void(const QString &url)> copied);
    QCoro::Task<void> setRevoked(QJsonObject link, bool revoked);
    QCoro::Task<void> setExpiry(QJsonObject link, QDateTime end);
    QCoro::Task<void> clearExpiry(QJsonObject link);

    static QString statusText(const QJsonObject &link);
    static QString usageText(const QJsonObject &link);
    // A picked day as the end of a link: 23:59 local time of that day.
    static QDateTime endOfDay(const QDate &day);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> run(std::function<QCoro::Task<void>()> action);
    QCoro::Task<void> refresh();

    QString _projectId;
    QJsonObject _artifact;
    Changed _onChanged;
    QList<QJsonObject> _links;
    std::optional<QDateTime> _until;
    QString _error;
    bool _busy = false;
};
