#pragma once
// The independent code review of one epic or one release at one exact
// commit: the project's own checks (scripts/verify.sh per task) in a Codex
// sandbox on a throw-away clone, then a separate Codex without tools or
// user configuration reads the whole diff; the result is posted to the
// service. No state between calls; every child process sees exactly the
// restricted environment.
// The clone is a --shared one with hooks off, in a private 0700 folder;
// the reviewer's result file must be a regular file of at most 100,000
// bytes.
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace IndependentReview {

using Progress = std::function<void(const QString &)>;

// {"mode"} when the policy is off; {"mode", "run"} otherwise (see the port).
// Failures before the run is opened or of the post reach the caller only
// outside mode "advisory".
QCoro::Task<QJsonObject> run(QString folder, Progress progress, QString projectId, QString subject, QString target,
                             QString commit = {}, bool pinnedRelease = false);

// The reviewer's decoded answer, validated and clipped; throws StateError.
QJsonObject validateResult(const QJsonValue &value);

struct ProcessResult
{
    int exit = -1;
    QString out;
    bool truncated = false;
};

// One child process: output kept up to `limit` bytes (the rest drained),
// standard error dropped, SIGKILL to its tree after `timeout` (exit 124).
QCoro::Task<ProcessResult> process(QString program, QStringList arguments, QString folder, QProcessEnvironment env,
                                   QByteArray input = {}, qint64 limit = 160000,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(45));

// The environment of every child of the review.
QProcessEnvironment environment(const QString &searchPath, const QString &tempFolder);

// The first `count` code points of `text`.
QString limit(const QString &text, int count);

// The output schema the reviewer answers by.
QJsonObject schema();

} // namespace IndependentReview
