#pragma once
// The report side of a build: the accepted status handed to the report
// queue, the queue's delivery (the launch confirmation first, one run at a
// time, 15 s retries on Clock), the publication check of a reported commit,
// the git lock denial of a status and the owner checks around a result
// saved in git. Owns the delivery run, its retry timer and the commit last
// checked for publication. Owned by its ExpressBuild and never outlives
// it. GUI thread only.
#include "services/express_build/completion.h"
#include "services/express_build/express_delivery.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <optional>

class ClockTimer;
class ExpressBuild;

class ExpressReports
{
public:
    explicit ExpressReports(ExpressBuild &build) : _build(build) {}

    static constexpr std::chrono::seconds retry{15};

    // Hands the current status to the report queue; false when nothing was
    // queued. Throws ExpressFileError when the queue cannot be written.
    QCoro::Task<bool> post(std::optional<QString> head = std::nullopt, std::optional<QString> previous = std::nullopt);
    // The commit holds that result (status, plan section and report).
    QCoro::Task<bool> matchesBuildResult(QString head, int version, QJsonObject status, QString report,
                                         QString planSection, QString planPath);
    // Raises or resolves the card "git/publish" for a reported commit.
    QCoro::Task<void> checkPublication(QString commit);
    // Posts the status for a commit saved on this machine.
    QCoro::Task<void> postLocalCheckpoint(QString head);

    // Confirms a waiting launch acknowledgement, then sends the queued
    // reports; one run at a time (a second caller awaits the first). Never
    // throws: failures become the build's `message` and the 15 s retry.
    QCoro::Task<void> retryReports();
    // A delivery run is under way.
    bool delivering() const { return _run.has_value(); }
    // The retry timer, null until the first retry was scheduled.
    const ClockTimer *retryTimer() const { return _timer; }
    void stopRetry();

    // The identity of a git lock denial reported in a status; "" when none.
    static QString gitDenial(const std::optional<QJsonObject> &status);
    // Returns when this machine may save the result now; else throws ExpressBuildException.
    void checkResultOwner(const QJsonObject &versionRecord) const;
    // Takes a result commit saved on this machine into the build.
    QCoro::Task<void> resultPublished(QJsonObject versionRecord, QString savedCommit);
    // The service still reports a git denial this machine has not saved a result for.
    bool gitResultPending(const QJsonObject &versionRecord) const;

private:
    QCoro::Task<void> _deliveryRun(Completion run);
    QCoro::Task<void> _postReport(ExpressDelivery target, QString attempt, QJsonObject status, QString reportText);
    bool _deliveryCurrent(const ExpressDelivery &target, const QString &attempt) const;
    void _scheduleReports(std::chrono::milliseconds delay);

    ExpressBuild &_build;
    std::optional<Completion> _run;
    ClockTimer *_timer = nullptr;
    QString _publicationKey;
};
