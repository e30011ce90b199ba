#pragma once
// The git commands of the express build itself (the head of the folder, the
// lanes' worktrees, committed result files, publication checks): git found
// on the login shell's search path and run through the process runner with
// a limit of 180 s, a time-out counting as a failed command. Nothing here
// contacts a remote.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

struct ExpressGitResult
{
    bool ok = false;
    QString out;       // standard output, trimmed
    QString err;       // the first line of the trimmed standard error, or why git did not run
    QString errors;    // the whole trimmed standard error
    QByteArray output; // standard output as it came
    bool started = true;
};

namespace ExpressGit {

QCoro::Task<ExpressGitResult> run(QString folder, QStringList args);
// The file of a commit as UTF-8 text (malformed bytes allowed) with CR LF
// turned into LF; none when it cannot be read.
QCoro::Task<std::optional<QString>> blob(QString folder, QString commit, QString path);

std::chrono::milliseconds timeout();
void setTimeoutForTests(std::optional<std::chrono::milliseconds> limit);

} // namespace ExpressGit
