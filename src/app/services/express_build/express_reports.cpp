// Delivery of the report queue: the launch confirmation, the flush through
// the status poster, the service's refusals and the 15 s retry; the git
// lock denial of a status; the owner checks around a result saved in git.
#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_express.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_lanes.h"
#include "services/express_common/express_build_errors.h"
#include "services/express_common/express_files.h"
#include "services/express_common/express_paths.h"
#include "services/git_sync/git_sync.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>

namespace {

const QString kSyncReport = QStringLiteral("sync/report");
const QString kIncomplete = QStringLiteral("build/incomplete");

QString text(const QJsonObject &object, const char *key)
{
    return json_read::text(object.value(QLatin1String(key)));
}

} // namespace

// ---- Delivery run ----

bool ExpressBuild::_deliveryCurrent(const ExpressDelivery &target, const QString &attempt) const
{
    return number == target.version() && dir() == target.folder()
        && receiptText(QStringLiteral("attempt_id")) == attempt;
}

QCoro::Task<void> ExpressBuild::retryReports()
{
    if (reportsRun) {
        auto waiting = reportsRun->wait();
        co_await std::move(waiting);
        co_return;
    }
    if (dir().isEmpty() || number <= 0)
        co_return;
    const Completion run;
    reportsRun = run;
    detach(_deliveryRun(run), this, QStringLiteral("report delivery"));
    auto waiting = run.wait();
    co_await std::move(waiting);
}

void ExpressBuild::_scheduleReports(std::chrono::milliseconds delay)
{
    if (!reportTimer) {
        reportTimer = new ClockTimer(this);
        reportTimer->setSingleShot(true);
        connect(reportTimer, &ClockTimer::timeout, this,
                [this] { detach(retryReports(), this, QStringLiteral("report retry")); });
    }
    reportTimer->start(delay);
}

QCoro::Task<void> ExpressBuild::_deliveryRun(Completion run)
{
    const CoGuard guard(this);
    const ExpressDelivery target = delivery();
    const QString attempt = receiptText(QStringLiteral("attempt_id"));
    std::exception_ptr failure;
    try {
        const QJsonObject receipt = target.state();
        bool flushNow = true;
        if (text(receipt, "phase") == QLatin1String("launching")) {
            const QJsonValue ack = receipt.value(QLatin1String("launch_ack"));
            if (!ack.isObject()) {
                flushNow = false;
                // A damaged acknowledgement can never be confirmed; the
                // approval stores a new one once an agent has the plan.
                if (!ack.isUndefined() && !ack.isNull()) {
                    target.update({{QStringLiteral("launch_ack"), QJsonValue::Null}});
                    message
                        = QStringLiteral("Подтверждение запуска на этой машине повреждено. Утвердите план ещё раз.");
                    notifyListeners();
                }
            } else {
                QJsonObject body = ack.toObject();
                body.insert(QStringLiteral("confirm_launch"), true);
                auto confirming
                    = NolvaApi::expressOperation(project.id, target.version(), QStringLiteral("start"), body);
                co_await std::move(confirming);
                if (!guard)
                    throw ContextGone();
                if (!_deliveryCurrent(target, attempt)) {
                    flushNow = false;
                } else {
                    target.update({{QStringLiteral("phase"), QStringLiteral("building")},
                                   {QStringLiteral("launch_ack"), QJsonValue::Null}});
                    if (running && (signalledChat.has_value() || recheck))
                        detach(check(), this, QStringLiteral("express tick"));
                }
            }
        }
        if (flushNow) {
            auto flushing = target.flush([guard, this, target, attempt](QJsonObject s, QString r) -> QCoro::Task<void> {
                if (!guard)
                    throw ContextGone();
                return _postReport(target, attempt, std::move(s), std::move(r));
            });
            co_await std::move(flushing);
            if (!guard)
                throw ContextGone();
            if (_deliveryCurrent(target, attempt))
                _resolve(kSyncReport);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard) {
        run.complete();
        co_return;
    }
    const bool current = _deliveryCurrent(target, attempt);
    if (failure && current) {
        try {
            std::rethrow_exception(failure);
        } catch (const ApiError &e) {
            if (e.status() == 409 || e.status() == 403) {
                message = QStringLiteral("Сборка остановлена на границе хода. Сверьте редакцию и исполнителя: ")
                    + e.message();
                _stopTicks();
                _card(kSyncReport, QStringLiteral("Открыть этап"), message,
                      QStringLiteral("Проверьте исполнителя и редакцию"));
            } else {
                message = QStringLiteral("Отчёт ожидает доставки: ") + e.message();
            }
        } catch (const ContextGone &) {
        } catch (const std::exception &) {
            message = QStringLiteral("Отчёт сохранён на этой машине. Доставка на платформу: ") + errorText(failure);
        }
        notifyListeners();
    }
    reportsRun.reset();
    run.complete();
    if (!current) {
        detach(retryReports(), this, QStringLiteral("report delivery"));
        co_return;
    }
    if (reportTimer)
        reportTimer->stop();
    bool waitingAck = false;
    try {
        const QJsonValue ack = target.state().value(QLatin1String("launch_ack"));
        waitingAck = !(ack.isNull() || ack.isUndefined());
    } catch (const StateError &) {
        waitingAck = true;
    }
    if (!pendingReports() && !waitingAck)
        co_return;
    if (ExpressActions::instance()->pending(project.id, kSyncReport))
        co_return;
    _scheduleReports(reportRetry);
}

QCoro::Task<void> ExpressBuild::_postReport(ExpressDelivery target, QString attempt, QJsonObject s, QString reportText)
{
    const CoGuard guard(this);
    const bool done = text(s, "state") == QLatin1String("done");
    std::exception_ptr failure;
    try {
        auto sending = NolvaApi::expressBuildStatus(project.id, target.version(), s, reportText);
        co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    guard.check();
    if (!failure) {
        if (_deliveryCurrent(target, attempt) && done) {
            _resolve(kIncomplete);
            _notice(QStringLiteral("coding"),
                    QStringLiteral("Экспресс: код версии ") + QString::number(target.version())
                        + QStringLiteral(" собран"),
                    QStringLiteral("Запустите продукт и проверьте сценарий на этой машине."), false);
        }
        co_return;
    }
    QString reason;
    try {
        std::rethrow_exception(failure);
    } catch (const ApiError &e) {
        if (!(done && e.code() == QLatin1String("EXPRESS_INCOMPLETE") && _deliveryCurrent(target, attempt)))
            throw;
        reason = e.message();
    }
    if (!gitDenial(s).isEmpty())
        reason += QStringLiteral("\nGit отказал агенту в записи. В действиях сборки выберите «Сохранить и "
                                 "синхронизировать».");
    QJsonObject blocked = s;
    blocked.insert(QStringLiteral("state"), QStringLiteral("blocked"));
    blocked.insert(QStringLiteral("note"), reason);
    const QString own = text(s, "note");
    if (!own.isEmpty())
        blocked.insert(QStringLiteral("agent_note"), own);
    blocked.insert(QStringLiteral("questions"), QJsonArray());
    auto resending = NolvaApi::expressBuildStatus(project.id, target.version(), blocked, reportText);
    co_await std::move(resending);
    guard.check();
    if (!_deliveryCurrent(target, attempt))
        co_return;
    target.update({{QStringLiteral("rejected_result"),
                    QJsonObject{{QStringLiteral("status"), s}, {QStringLiteral("reason"), reason}}}});
    if (target.version() == number && receiptText(QStringLiteral("attempt_id")) == text(s, "attempt_id")) {
        status = blocked;
        const QString folder = target.folder();
        ExpressFiles::writeAtomic(ExpressPaths::dirIn(folder) + QStringLiteral("/status.json"),
                                  QJsonDocument(blocked).toJson(QJsonDocument::Indented));
        const QString answers = answersFile();
        ExpressFiles::refuseLinkOut(answers);
        QDir().mkpath(QFileInfo(answers).absolutePath());
        QFile file(answers);
        if (!file.open(QIODevice::Append))
            throw ExpressFileError(ExpressFiles::withPath(file.errorString(), answers));
        file.write((QStringLiteral("\n- Исправить результат сборки: ") + reason + u'\n').toUtf8());
        file.close();
        message = reason;
        _stopTicks();
        _card(kIncomplete, QStringLiteral("Продолжить"), reason, QStringLiteral("Исправьте результат сборки"));
        notifyListeners();
    }
}

// ---- Git lock denial ----

QString ExpressBuild::gitDenial(const std::optional<QJsonObject> &s)
{
    if (!s)
        return {};
    QStringList parts;
    for (const char *key : {"agent_note", "note", "error", "checks"}) {
        const QJsonValue value = s->value(QLatin1String(key));
        if (value.isUndefined())
            continue;
        if (value.isArray() || value.isObject())
            parts.append(QString::fromUtf8(value.isArray()
                                               ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                                               : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)));
        else
            parts.append(json_read::text(value));
    }
    const QString joined = parts.join(u'\n');
    static const QRegularExpression lock(QStringLiteral("(?:index|ORIG_HEAD)\\.lock"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression denied(
        QStringLiteral("permission denied|operation not permitted|access is denied|отказано в доступе"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    if (!lock.match(joined).hasMatch() || !denied.match(joined).hasMatch())
        return {};
    QString basis = joined;
    if (s->contains(QLatin1String("agent_note")))
        basis = text(*s, "agent_note");
    else if (s->contains(QLatin1String("note")))
        basis = text(*s, "note");
    return text(*s, "tick") + u'/' + ExpressFiles::sha256(basis.toUtf8());
}

// ---- Result saved in git ----

void ExpressBuild::checkResultOwner(const QJsonObject &record) const
{
    AppSettings *settings = AppSettings::instance();
    const QString revisionNow = activeRevision();
    const bool owner = !dir().isEmpty() && json_read::integer(record.value(QLatin1String("number"))) == number
        && text(record, "state") == QLatin1String("building") && !revisionNow.isEmpty()
        && revisionNow == text(record, "revision")
        && receiptText(QStringLiteral("attempt_id")) == text(record, "attempt_id") && settings
        && text(record, "device_id") == settings->deviceId() && text(record, "owner_id") == settings->userId();
    if (!owner)
        throw ExpressBuildException(QStringLiteral("Обновите проект и откройте рабочую папку на машине исполнителя."));
    bool turn = applyingChange || _agentBusy();
    if (lanes) {
        for (const auto &lane : lanes->laneAgents) {
            ExpressAgent *agent = laneCoding(lane->id);
            turn = turn || (agent && agent->busy());
        }
    }
    if (turn)
        throw ExpressBuildException(QStringLiteral("Дождитесь завершения текущего хода и повторите сохранение."));
}

QCoro::Task<void> ExpressBuild::resultPublished(QJsonObject record, QString saved)
{
    const CoGuard guard(this);
    if (text(record, "revision") != activeRevision()
        || text(record, "attempt_id") != receiptText(QStringLiteral("attempt_id")))
        co_return;
    delivery().update(
        {{QStringLiteral("saved_git_denial"), gitDenial(json_read::object(record.value(QLatin1String("build"))))}});
    publicationKey.clear();
    auto checking = checkPublication(saved);
    co_await std::move(checking);
    guard.check();
    auto reading = workspaceHead();
    const QString head = co_await std::move(reading);
    guard.check();
    if (head == saved && confirmed()) {
        auto posting = postLocalCheckpoint(saved);
        co_await std::move(posting);
        guard.check();
        auto delivering = retryReports();
        co_await std::move(delivering);
        guard.check();
        if (text(readStatus(), "state") != QLatin1String("done")) {
            auto listing = GitSync::expressResultFiles(dir());
            const QStringList changed = co_await std::move(listing);
            guard.check();
            if (changed.isEmpty())
                _resolve(QStringLiteral("git/finish"));
        }
    }
    notifyListeners();
}

bool ExpressBuild::gitResultPending(const QJsonObject &record) const
{
    const QString denial = gitDenial(json_read::object(record.value(QLatin1String("build"))));
    if (text(record, "state") != QLatin1String("building") || denial.isEmpty())
        return false;
    if (dir().isEmpty() || json_read::integer(record.value(QLatin1String("number"))) != number
        || text(record, "revision") != activeRevision()
        || text(record, "attempt_id") != receiptText(QStringLiteral("attempt_id")))
        return true;
    return receiptText(QStringLiteral("saved_git_denial")) != denial;
}
