// The outcome of a plan attempt: finished once the agent stops writing the
// plan, or interrupted when the version or its revision changes meanwhile.
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"

#include <QPointer>

#include <memory>

void ExpressBuild::recordPlanResult(std::optional<qint64> attempt, int version)
{
    if (!attempt)
        return;
    const QString remembered = activeRevision();
    auto connection = std::make_shared<QMetaObject::Connection>();
    // Runs on every change until the plan step is over; true when settled.
    const auto settle = [this, attempt, version, remembered, connection]() -> bool {
        ExpressActions *actions = ExpressActions::instance();
        if (number != version || activeRevision() != remembered) {
            QObject::disconnect(*connection);
            actions->finishAttempt(attempt, QStringLiteral("interrupted"), QStringLiteral("plan"));
            return true;
        }
        if (planning)
            return false;
        QObject::disconnect(*connection);
        const bool succeeded
            = awaitingPlanApproval() || receiptText(QStringLiteral("phase")) == QLatin1String("building") || running;
        actions->finishAttempt(attempt, succeeded ? QStringLiteral("succeeded") : QStringLiteral("failed"),
                               QStringLiteral("plan"),
                               ExpressAttemptEnd{succeeded ? QString() : QStringLiteral("plan_failed")});
        if (succeeded)
            _resolve(QStringLiteral("stage/build"));
        return true;
    };
    if (planning)
        *connection = connect(this, &ExpressBuild::changed, this, [settle] { settle(); });
    settle();
}
