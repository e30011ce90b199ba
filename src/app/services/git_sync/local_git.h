#pragma once
// The git history of the project folder on this computer: local branches,
// pages of commits, one commit's changes, one file's diff, and switching
// the folder to another version when nothing is at work in it. Never
// contacts a remote. Failures of the readers are plain errors (StateError)
// naming the git command; blockers() and checkout() answer with texts.
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

struct LocalHead
{
    QString branch; // empty for a detached head or no repository
    QString sha;
    bool operator==(const LocalHead &) const = default;
};

struct LocalCommit
{
    QString sha;
    QString shortSha;
    QString subject;
    QString author;
    QString at; // strict ISO 8601
    int files = 0;
    int additions = 0;
    int deletions = 0;
    bool operator==(const LocalCommit &) const = default;
};

struct LocalCommitPage
{
    QList<LocalCommit> items; // at most 30
    bool more = false;
};

struct LocalChange
{
    QString path;
    QString oldPath; // renames and copies only
    QString status;  // one letter: M, A, D, R, C, T
    int additions = 0;
    int deletions = 0;
    bool binary = false;
    bool operator==(const LocalChange &) const = default;
};

struct LocalCommitDetails
{
    QString sha;
    QString subject;
    QString author;
    QString email;
    QString at;
    QString body;
    QString base; // the commit it is compared with (the empty tree for a root commit)
    QStringList branches;
    QList<LocalChange> changes;
};

struct LocalDiff
{
    QString patch; // at most patchLimit characters
    bool truncated = false;
    bool binary = false;
};

class LocalGit
{
public:
    static constexpr int pageSize = 30;
    static constexpr qsizetype patchLimit = 200000;
    static QString emptyTree();
    static QChar separator(); // unit separator, code 31

    static bool isRepo(const QString &folder);
    static QCoro::Task<LocalHead> head(QString folder);
    static QCoro::Task<QStringList> branches(QString folder);
    static QCoro::Task<LocalCommitPage> commits(QString folder, QString ref, int skip = 0);
    static QCoro::Task<LocalCommitDetails> commit(QString folder, QString id);
    static QCoro::Task<LocalDiff> diff(QString folder, QString from, QString to, QString path, QString oldPath);
    // Why the folder may not be switched now; empty when it may.
    static QCoro::Task<QString> blockers(Project project, QString folder);
    // Empty on success, otherwise the reason.
    static QCoro::Task<QString> checkout(Project project, QString folder, QString target, bool detach);

    // Readers of git's output, public for tests.
    static QString logFormat();
    static QString showFormat();
    static LocalCommitPage parseLog(const QString &output);
    static void parseShortstat(const QString &text, LocalCommit *commit);
    // Fields of "show -s" with showFormat(); the body keeps separators.
    static LocalCommitDetails parseShow(const QString &output);
    // "diff --numstat -z" and "diff --name-status -z" into changes.
    static QList<LocalChange> parseChanges(const QByteArray &numstat, const QByteArray &nameStatus);
};
