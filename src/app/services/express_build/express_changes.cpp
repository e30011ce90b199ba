// The user's decisions on the customer's changes of a version: "defer" and
// "journal" go to the service at once, "apply" waits in the receipt until
// no turn runs and every report is delivered; and the accepted plan that a
// change is compared with.
#include "core/app_settings.h"
#include "core/async.h"
#include "models/json_read.h"
#include "services/api/nolva_api_express.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_common/express_build_errors.h"

#include <QJsonArray>

namespace {

QString text(const QJsonObject &object, const char *key)
{
    return json_read::text(object.value(QLatin1String(key)));
}

} // namespace

// Checks the decision against the receipt, then either parks it there or sends it. The given
// attempt and revision are what the decision was made on, so a mismatch means that the build has
// moved on since. Each refusal is thrown before anything is written or sent.
QCoro::Task<void> ExpressBuild::decideChange(QString turnId, QString disposition, QStringList affectedTasks,
                                             QString reason, QString attemptId, QString revisionGiven)
{
    const CoGuard guard(this);
    if (dir().isEmpty() || _number <= 0)
        throw ExpressBuildException(QStringLiteral("Изменились редакция или машина сборки. Обновите проект."));
    const QJsonObject receipt = delivery().state();
    AppSettings *settings = AppSettings::instance();
    // An empty revision is refused by itself, so it cannot pass by equalling an empty one in the
    // receipt.
    if (revisionGiven.isEmpty() || revisionGiven != text(receipt, "revision")
        || attemptId != text(receipt, "attempt_id") || !settings || text(receipt, "device_id") != settings->deviceId())
        throw ExpressBuildException(QStringLiteral("Изменились редакция или машина сборки. Обновите проект."));
    QJsonArray tasks;
    for (const QString &task : affectedTasks)
        tasks.append(task);
    const QJsonObject decision{{QStringLiteral("attempt_id"), receipt.value(QLatin1String("attempt_id"))},
                               {QStringLiteral("device_id"), receipt.value(QLatin1String("device_id"))},
                               {QStringLiteral("revision"), receipt.value(QLatin1String("revision"))},
                               {QStringLiteral("disposition"), disposition},
                               {QStringLiteral("affected_tasks"), tasks},
                               {QStringLiteral("reason"), reason}};
    const std::optional<QJsonObject> queued = queuedChange();
    if (disposition == QLatin1String("apply")) {
        // Only one change can wait at a time. Repeating an apply with the same turn and equal data
        // passes and writes the same entry again; the same turn with another reason is refused,
        // because the data differs.
        if (queued
            && (text(*queued, "turn_id") != turnId || queued->value(QLatin1String("data")) != QJsonValue(decision)))
            throw ExpressBuildException(
                QStringLiteral("Дождитесь применения предыдущего уточнения или снимите его с ожидания."));
        delivery().update({{QStringLiteral("queued_change"),
                            QJsonObject{{QStringLiteral("turn_id"), turnId}, {QStringLiteral("data"), decision}}}});
        notifyListeners();
        // During a check the change just stays in the receipt; otherwise it is tried at once.
        if (!_ticks.checking()) {
            auto applying = retryQueuedChange();
            co_await guard(applying);
        }
        co_return;
    }
    auto deciding = NolvaApi::expressOperation(
        _project.id, _number, QStringLiteral("changes/") + turnId + QStringLiteral("/decide"), decision);
    co_await guard(deciding);
    // The receipt is read again after the wait. A change parked earlier for the same turn has now
    // been decided otherwise, so it must not be applied any more.
    if (const auto still = queuedChange(); still && text(*still, "turn_id") == turnId)
        cancelQueuedChange();
}

void ExpressBuild::cancelQueuedChange()
{
    if (_ticks.applyingChange() || dir().isEmpty() || _number <= 0)
        return;
    // Null is written because an update merges keys and cannot remove one.
    delivery().update({{QStringLiteral("queued_change"), QJsonValue::Null}});
    resolve(QStringLiteral("change/apply"));
    notifyListeners();
    if (running())
        detach(check(), this, QStringLiteral("express tick"));
}

QCoro::Task<void> ExpressBuild::retryQueuedChange()
{
    const CoGuard guard(this);
    if (!queuedChange())
        co_return;
    // The queue goes first: a change waits while reports wait.
    auto delivering = retryReports();
    co_await guard(delivering);
    auto applying = _ticks.applyQueuedChange();
    co_await guard(applying);
    // A change that is still queued is no error by itself. Only together with an open card for it
    // does this throw, with the build's message as the text.
    if (queuedChange() && ExpressActions::instance()->pending(_project.id, QStringLiteral("change/apply")))
        throw ExpressBuildException(_message);
}

// A plan stored in the record wins, even an empty one. The receipt's plan stands in only when the
// record has this build's number and its non-empty active revision: record 4 against build 5 gives
// empty text even if the revisions agree.
QString ExpressBuild::acceptedPlan(const QJsonObject &record) const
{
    const QJsonValue accepted = record.value(QLatin1String("accepted_plan_md"));
    if (accepted.isString())
        return accepted.toString();
    const QString revisionNow = activeRevision();
    if (dir().isEmpty() || !record.value(QLatin1String("number")).isDouble()
        || json_read::integer(record.value(QLatin1String("number"))) != _number || revisionNow.isEmpty()
        || revisionNow != text(record, "revision"))
        return {};
    return receiptText(QStringLiteral("plan_md"));
}
