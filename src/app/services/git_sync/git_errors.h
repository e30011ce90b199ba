#pragma once
// The one error type of git work, its kinds and the remedy record. Every
// message is the finished Russian text a screen shows as it is.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>

// One remedy of a synchronisation conflict.
struct GitFix
{
    QString id; // "ours" or "theirs"
    QString title;
    QString explanation;
    QString command; // the equivalent git command line, for information
    bool operator==(const GitFix &) const = default;
};

class GitSyncException : public std::exception
{
public:
    explicit GitSyncException(QString message, QList<GitFix> fixes = {}, QStringList files = {});
    ~GitSyncException() override;

    const QString &message() const { return _message; }
    const QList<GitFix> &fixes() const { return _fixes; }
    const QStringList &files() const { return _files; }
    const char *what() const noexcept override { return _what.constData(); }

private:
    QString _message;
    QList<GitFix> _fixes;
    QStringList _files;
    QByteArray _what;
};

// The folder's origin is another repository, or the folder has its own git
// without a remote. Both URLs are shown without user information.
class GitForeignOrigin : public GitSyncException
{
public:
    GitForeignOrigin(QString currentUrl, QString projectUrl);
    const QString &currentUrl() const { return _currentUrl; }
    const QString &projectUrl() const { return _projectUrl; }

    static QString messageFor(const QString &currentUrl, const QString &projectUrl);

private:
    QString _currentUrl;
    QString _projectUrl;
};

// An external repository refused access; the user has to enter an access
// for its host. hadToken: a saved access was presented and refused.
class GitAccessNeeded : public GitSyncException
{
public:
    GitAccessNeeded(QString url, bool hadToken, QString message);
    const QString &url() const { return _url; }
    bool hadToken() const { return _hadToken; }

private:
    QString _url;
    bool _hadToken = false;
};

// A published commit that holds no product files yet.
class ExpressMaterialsOnly : public GitSyncException
{
public:
    explicit ExpressMaterialsOnly(QString commit);
    const QString &commit() const { return _commit; }

private:
    QString _commit;
};

// The user name and token one git command presents to a remote.
struct GitCredentials
{
    QString user;
    QString token;
    bool operator==(const GitCredentials &) const = default;
};
