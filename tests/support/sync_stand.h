#pragma once
// Everything a folder synchronisation meets, for one test: the loopback
// stand-in of the service answering the repository operations of project
// "p1" (record, creation, published documents, merge info, git tokens that
// are new on every call, the UI-kit skill, uploads and app events), a
// smart-HTTP git host holding its bare repository and taking only the last
// issued token, a settings store bound to both, an isolated git
// configuration and a work folder.
#include "models/project.h"
#include "services/git_sync/git_sync.h"
#include "support/git_fixture.h"
#include "support/git_http_stand_in.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>

#include <memory>

class SyncStand
{
public:
    explicit SyncStand(const QString &provider = QStringLiteral("gitlab"), bool identity = true);
    ~SyncStand();
    SyncStand(const SyncStand &) = delete;
    SyncStand &operator=(const SyncStand &) = delete;

    StandInService service;
    GitHttpStandIn host;
    std::unique_ptr<git_fixture::IsolatedGit> git;
    std::unique_ptr<TempSettings> settings;
    QTemporaryDir work;
    Project project;

    static QString userEmail() { return QStringLiteral("dev@example.test"); }
    QString cloneUrl() const { return host.repoUrl(QStringLiteral("p1")); }
    QString bare() const { return host.barePath(QStringLiteral("p1")); }
    QString path(const QString &name) const { return work.filePath(name); }
    // The record GET /api/projects/p1/repo answers.
    void setRecord(const QJsonObject &record);
    QJsonObject record() const { return _record; }
    void setProvider(const QString &provider);
    // The folder bound to the project in the settings.
    void bindFolder(const QString &folder);
    // Tokens the service issued so far (each call issues a new one, which
    // the git host then takes instead of the previous one).
    int tokensIssued() const { return _issued; }
    QString lastToken() const { return host.token(); }
    // The service refuses to issue tokens with this status (0: it issues them).
    void refuseTokens(int status) { _refuseTokens = status; }

    // A clone made outside the program, straight from the bare repository.
    QString helper(const QString &name);
    void seed(const QMap<QString, QByteArray> &files, const QString &message = QStringLiteral("seed"),
              const QString &branch = QStringLiteral("main"));
    // Pushes the helper clone's HEAD to the bare repository.
    void pushHelper(const QString &clone, const QString &branch = QStringLiteral("main"));
    // The tip of a branch in the bare repository, and a file there.
    QString remoteTip(const QString &branch = QStringLiteral("main")) const;
    QByteArray remoteFile(const QString &path, const QString &branch = QStringLiteral("main")) const;
    QStringList remoteFiles(const QString &branch = QStringLiteral("main")) const;

    SyncOutcome sync(const QString &folder, SyncOptions options = {});
    // The message of the GitSyncException the run ends with (empty: none).
    QString failure(const QString &folder, SyncOptions options = {});

private:
    QJsonObject _record;
    int _issued = 0;
    int _refuseTokens = 0;
};
