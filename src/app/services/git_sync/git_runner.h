#pragma once
// Runs one git command of the synchronisation as a child process: the git
// program found afresh for every operation, a fixed environment (English
// messages, no prompts), a time limit that ends the whole process group, and
// credentials that reach only the host they are meant for.
//
// All child processes of the git work start here (runGit in the .cpp is the
// one place that calls the process runner).
//
// Credentials: a command that contacts a remote gets the user and token in
// an answer file of that command only (0600, in a 0700 folder under
// XDG_RUNTIME_DIR, else the temporary folder; named by NOLVA_GIT_ANSWER,
// removed when the command ends, also after a time-out; git's hooks never
// see it) and a credential helper for that one host that answers only
// "get", so a redirect or another host gets nothing, and plain http gets
// nothing unless the host is this computer. The service token goes only to
// a host a repository record of this run reported as not external; any
// other host gets the access saved for it or nothing. No secret reaches
// argv, .git/config, the remote URLs, a log or a message (git's output is
// scrubbed of the token and of user information).
#include "services/git_sync/git_errors.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

struct GitResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    bool ok() const { return exitCode == 0; }
    // UTF-8, malformed bytes replaced.
    QString outText() const { return QString::fromUtf8(out); }
    QString errText() const { return QString::fromUtf8(err); }
    // What the classifiers read: standard error followed directly by output.
    QString output() const { return errText() + outText(); }
    // Standard error, a line break and standard output, trimmed.
    QString joined() const { return (errText() + QLatin1Char('\n') + outText()).trimmed(); }
};

struct GitCall
{
    std::chrono::milliseconds timeout{std::chrono::seconds(180)};
    QMap<QString, QString> env;
    // Presented to the remote at `remoteUrl` only (scheme, host and port).
    std::optional<GitCredentials> credentials;
    QString remoteUrl;
    std::optional<QByteArray> input;

    static GitCall within(std::chrono::milliseconds limit)
    {
        GitCall call;
        call.timeout = limit;
        return call;
    }
};

// One run's answer to git's credential request: a file only this user can
// read, in a private folder, removed with the object. Credentials with a line
// break or NUL get no file.
class GitCredentialAnswer
{
public:
    explicit GitCredentialAnswer(const GitCredentials &credentials);
    ~GitCredentialAnswer();
    GitCredentialAnswer(const GitCredentialAnswer &) = delete;
    GitCredentialAnswer &operator=(const GitCredentialAnswer &) = delete;
    // Empty when no file could be written.
    const QString &path() const { return _file; }

private:
    QString _dir;
    QString _file;
};

class GitRunner
{
public:
    static constexpr std::chrono::seconds defaultTimeout{180};

    // The git program: the first candidate that answers "--version".
    // Throws GitSyncException when none does.
    static QCoro::Task<QString> find();
    // One command; throws GitSyncException on time-out, after the process
    // group has ended. Other results, failed ones too, are returned.
    static QCoro::Task<GitResult> run(QString git, QStringList args, GitCall call = {});
    // The same with `input` written to standard input.
    static QCoro::Task<GitResult> runInput(QString git, QStringList args, QByteArray input, GitCall call = {});

    // The application's environment for git: LC_ALL=C, no LANGUAGE, no
    // inherited repository variables, no prompts; `extra` on top.
    static QProcessEnvironment environment(const QMap<QString, QString> &extra);
    // The leading options that hand credentials to git for the remote at
    // url only; empty when that remote may not get them.
    static QStringList credentialOptions(const QString &url);
    // "scheme://host[:port]" of a URL, empty for other forms (ssh shorthand).
    static QString credentialScope(const QString &url);
    // The subcommand: the first argument after -C, -c and their values and
    // other leading global options.
    static QString subcommandOf(const QStringList &args);
    static QString timeoutMessage(const QString &subcommand, std::chrono::milliseconds limit);

    // The variable naming the answer file (GitCredentialAnswer) of one run;
    // no secret is ever in git's environment.
    static QString answerVariable();

    // Tests: the candidates tried by find() (default: "git" on PATH,
    // "/usr/bin/git", "/usr/local/bin/git").
    static void setCandidatesForTests(QStringList candidates);
    // Tests: every wait is cut to `limit`; messages still name the nominal limit.
    static void setWaitLimitForTests(std::optional<std::chrono::milliseconds> limit);
    // Number of git processes started so far (benchmark, tests).
    static int processCount();
    static void resetForTests();
};
