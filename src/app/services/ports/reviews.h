#pragma once
// Reviews: the full reconciliation of the project's code with its
// requirements on the local agent, and the independent code review of an
// epic or a release, as the coding chats, the folder synchronisation, the
// express fix, the wizard and the project rail meet them.
#include "core/ports.h"
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What is to be reviewed independently.
struct ReviewTarget
{
    QString projectId;
    QString folder;      // the project's git working copy
    QString kind;        // "epic" or "release"
    QString subject;     // the epic id, or the version number as text
    QString commit;      // empty: the folder's HEAD
    bool pinned = false; // a release whose commit the caller fixed: no branch needed
};

struct IndependentReviewOutcome
{
    QString mode;                   // the project's policy: "off", "advisory", "required"
    std::optional<QJsonObject> run; // the service's run record ("id", "state", "head_sha", "result")
    QString state() const;          // the run's "state", "" without a run
};

struct FullReviewOutcome
{
    bool ok = false;
    QString error;        // when not ok: a finished Russian text
    QString conclusionId; // when ok: the service's conclusion to wait for
    QString verdict;      // when ok: the merged result's verdict
};

// The one full reconciliation of the program.
struct FullReviewProgress
{
    bool running = false;
    QString projectId; // the project it runs for
    QString part;      // the part it reads now ("часть 2 из 3"), may be empty
    QStringList log;   // the agent's last output lines, oldest first
};

class Reviews : public Port
{
    Q_OBJECT
public:
    using Port::Port;

    // The full reconciliation now; changed() reports its start, its end, a
    // new part and new output lines.
    virtual FullReviewProgress fullReview() const = 0;
    // Runs the full reconciliation and posts its result; never throws.
    virtual QCoro::Task<FullReviewOutcome> runFullReview(Project project) = 0;
    // The independent review; its failures are thrown with a finished message.
    virtual QCoro::Task<IndependentReviewOutcome> independentReview(ReviewTarget target,
                                                                    std::function<void(const QString &)> stage)
        = 0;
};

namespace ReviewsPort {
// The full reconciliation while it runs for the project; none without the port.
std::optional<FullReviewProgress> fullReviewFor(const QString &projectId);
// The texts of the missing reviews.
QString independentReviewMissing();
QString fullReviewMissing();
} // namespace ReviewsPort
