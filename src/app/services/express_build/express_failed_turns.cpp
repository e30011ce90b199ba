// Usage-limit continuations of a build's agents: whether a stored
// continuation still belongs to this computer, version, kit revision and
// attempt, and whether its agent may be given it now.
#include "services/express_build/express_build.h"
#include "services/express_build/express_lanes.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/state_error.h"
#include "models/json_read.h"
#include "services/api/nolva_api_express.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>

namespace {

// The map names the checkpoint's revision and attempt.
bool ours(const QJsonObject &map, const QJsonObject &checkpoint)
{
    for (const char *key : {"revision", "attempt_id"}) {
        if (json_read::text(map.value(QLatin1String(key))) != json_read::text(checkpoint.value(QLatin1String(key))))
            return false;
    }
    return true;
}

QCoro::Task<ResumeDelivery> vet(QPointer<ExpressBuild> build, ContinuationPtr continuation, int version)
{
    const QJsonObject checkpoint = continuation->checkpoint;
    const QString folder = build->dir();
    QJsonObject receipt;
    try {
        receipt = ExpressDelivery(folder, version).state();
    } catch (const StateError &) {
        co_return ResumeDelivery::gone;
    }
    if (!ours(receipt, checkpoint)
        || json_read::text(receipt.value(QLatin1String("phase")))
            != json_read::text(checkpoint.value(QLatin1String("phase"))))
        co_return ResumeDelivery::gone;

    auto asking = NolvaApi::express(build->project.id);
    const QJsonObject answer = co_await std::move(asking);
    if (!build)
        co_return ResumeDelivery::gone;
    const QJsonValue record = answer.value(QLatin1String("version"));
    const QString device = AppSettings::instance() ? AppSettings::instance()->deviceId() : QString();
    if (!record.isObject())
        co_return ResumeDelivery::gone;
    const QJsonObject service = record.toObject();
    const QJsonValue number = service.value(QLatin1String("number"));
    const QString state = json_read::text(service.value(QLatin1String("state")));
    if (!number.isDouble() || number.toDouble() != double(version) || !ours(service, checkpoint)
        || json_read::text(service.value(QLatin1String("device_id"))) != device || state == QLatin1String("ready")
        || state == QLatin1String("fixed"))
        co_return ResumeDelivery::gone;

    build->number = version;
    const QJsonObject status = build->readStatus();
    if (json_read::text(checkpoint.value(QLatin1String("phase"))) == QLatin1String("planning"))
        co_return ExpressPlan::parsePlan(build->readPlan(), version).isEmpty() ? ResumeDelivery::sent
                                                                               : ResumeDelivery::gone;
    if (json_read::text(status.value(QLatin1String("state"))) == QLatin1String("done"))
        co_return ResumeDelivery::gone;
    const QJsonValue questions = status.value(QLatin1String("questions"));
    if (questions.isArray() && !questions.toArray().isEmpty())
        co_return ResumeDelivery::wait;
    const QString task = json_read::text(checkpoint.value(QLatin1String("task")));
    const QString lane = continuation->lane;
    if (!task.isEmpty()) {
        if (lane.isEmpty()) {
            if (json_read::text(status.value(QLatin1String("current"))) != task)
                co_return ResumeDelivery::gone;
        } else if (ExpressLanes::closed(ExpressPlan::parseLanePlan(build->readPlan(), version), task)) {
            co_return ResumeDelivery::gone;
        }
    }
    // A stopped build is not relaunched from here: the continuation waits
    // until the build runs again.
    if (!build->running)
        co_return ResumeDelivery::wait;
    if (!lane.isEmpty()) {
        if (!build->lanes)
            co_return ResumeDelivery::wait;
        auto preparing = build->lanes->readyForContinuation(lane, task);
        const bool ready = co_await std::move(preparing);
        if (!build || !ready)
            co_return ResumeDelivery::wait;
    }
    co_return ResumeDelivery::sent;
}

} // namespace

bool ExpressBuild::retryingLane(const QString &lane) const
{
    return retryingLanes.contains(lane);
}

QCoro::Task<ResumeDelivery> ExpressBuild::prepareLimitContinuation(ContinuationPtr continuation)
{
    if (!continuation)
        co_return ResumeDelivery::gone;
    const QString folder = dir();
    if (continuing || planning || approving || paused() || folder.isEmpty() || !QFileInfo(folder).isDir())
        co_return ResumeDelivery::wait;
    const QJsonObject checkpoint = continuation->checkpoint;
    const int version = int(json_read::integer(checkpoint.value(QLatin1String("version"))));
    const QString device = AppSettings::instance() ? AppSettings::instance()->deviceId() : QString();
    if (json_read::text(checkpoint.value(QLatin1String("device"))) != device || (running && number != version))
        co_return ResumeDelivery::gone;
    QPointer<ExpressBuild> self(this);
    continuing = true;
    try {
        auto vetting = vet(self, continuation, version);
        const ResumeDelivery answer = co_await std::move(vetting);
        if (self)
            self->continuing = false;
        co_return answer;
    } catch (...) {
        if (self)
            self->continuing = false;
        throw;
    }
}
