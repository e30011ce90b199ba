#pragma once
// Real git for tests: an isolated git configuration for the test process,
// synchronous git calls to lay out repositories, and the recording git
// wrapper (bin/git-recorder) whose log tells each argv and whether
// credentials were set.
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace git_fixture {

struct Run
{
    int code = -1;
    QByteArray out;
    QByteArray err;
    QString text() const { return QString::fromUtf8(out).trimmed(); }
    bool ok() const { return code == 0; }
};

// git [-C folder] args, with the test process's environment (LC_ALL=C);
// the event loop runs meanwhile.
Run git(const QString &folder, const QStringList &args, const QByteArray &input = {});
// git that must succeed (the test fails with git's output otherwise).
QString must(const QString &folder, const QStringList &args);
// Writes the file and commits everything with message (identity given on the command line).
void commitFile(const QString &folder, const QString &path, const QByteArray &content, const QString &message);
void commitAll(const QString &folder, const QString &message);

// For the life of the object: GIT_CONFIG_GLOBAL in a temporary folder (with
// or without a user identity; without one git refuses to commit),
// GIT_CONFIG_NOSYSTEM=1, HOME kept.
class IsolatedGit
{
public:
    explicit IsolatedGit(bool identity = true);
    ~IsolatedGit();
    IsolatedGit(const IsolatedGit &) = delete;
    IsolatedGit &operator=(const IsolatedGit &) = delete;
    QString configFile() const;
    void setIdentity(bool identity);

private:
    QTemporaryDir _dir;
    QByteArray _previousGlobal;
    QByteArray _previousNoSystem;
};

// For the life of the object the test process speaks Russian the way a
// Russian-speaking user's desktop does (LANG, LANGUAGE, no LC_ALL), with a
// Russian locale of its own (LOCPATH) so that git's Russian catalogue is
// really used. ready() is false when the locale could not be made.
class RussianUser
{
public:
    RussianUser();
    ~RussianUser();
    RussianUser(const RussianUser &) = delete;
    RussianUser &operator=(const RussianUser &) = delete;
    bool ready() const { return _ready; }

private:
    QTemporaryDir _locales;
    QByteArray _lcAll;
    QByteArray _lang;
    bool _ready = false;
};

// The recording wrapper, named as a git candidate for the runner.
QString recorderPath();

// For the life of the object the wrapper logs into a file of its own.
class GitRecord
{
public:
    GitRecord();
    ~GitRecord();
    GitRecord(const GitRecord &) = delete;
    GitRecord &operator=(const GitRecord &) = delete;
    // Every call since the start (or the last clear), in order.
    QList<QJsonObject> entries() const;
    // argv of every call, each joined with spaces.
    QStringList commands() const;
    // The subcommand of every call ("--version" for the probes).
    QStringList subcommands() const;
    // Whether any argv or the whole log text holds `text`.
    bool logHolds(const QString &text) const;
    void clear();
    // Every call fails as if git were unusable.
    void setBroken(bool broken);

private:
    QTemporaryDir _dir;
    QString _file;
};

} // namespace git_fixture
