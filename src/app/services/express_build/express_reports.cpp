// Delivery of the report queue: the launch confirmation, the flush through
// the status poster, the service's refusals and the 15 s retry; the git
// lock denial of a status; the owner checks around a result saved in git.
#include "services/express_build/express_reports.h"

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

// Accepts full object ids in lowercase hex: 40 characters for SHA-1, 64 for SHA-256. Short ids,
// uppercase letters and an empty string fail.
bool commitId(const QString &sha)
{
    if (sha.size() != 40 && sha.size() != 64)
        return false;
    for (const QChar c : sha) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

// Leading space is kept, since indentation may carry meaning in the plan text.
QString trimRight(QString text)
{
    qsizetype end = text.size();
    while (end > 0 && text[end - 1].isSpace())
        --end;
    text.truncate(end);
    return text;
}

// The status without the keys the program adds, and "version" as text.
QJsonObject resultPayload(const QJsonObject &status, int version)
{
    // Makes a committed status comparable with the one in memory, which may hold keys that were
    // added after the commit.
    QJsonObject payload = status;
    for (const char *key : {"revision", "attempt_id", "device_id", "seq", "commit_sha", "input_sha", "recorded_at",
                            "plan_path", "plan_md", "lanes", "recovered_from"})
        payload.remove(QLatin1String(key));
    // A version of 7 and one of "7" both become "7", and a missing one takes the build's number,
    // so the way it was written can't cause a mismatch.
    const QJsonValue v = status.value(QLatin1String("version"));
    payload.insert(QStringLiteral("version"), v.isUndefined() ? QString::number(version) : json_read::text(v));
    return payload;
}

} // namespace

// ---- Reports ----

QCoro::Task<bool> ExpressReports::post(std::optional<QString> head, std::optional<QString> previous)
{
    // Queues the current status as a report, then starts delivery and the publication check
    // without waiting for them. True therefore means queued, not delivered. A caller that knows
    // the commit passes it as `head` and saves a git call; a non-empty `previous` becomes
    // input_sha.
    const CoGuard guard(&_build);
    const QString folder = _build.dir();
    if (_build.foreignStatus(_build.status()) || _build.number() <= 0 || folder.isEmpty())
        co_return false;
    // A snapshot: the same value is checked against git, compared after the await and finally
    // queued.
    const QJsonObject current = _build.status();
    const QString revisionNow = _build.activeRevision();
    const bool done = current.value(QLatin1String("state")) == QLatin1String("done");
    const QString reportText = done ? _build.report() : QString();
    const QString section = ExpressPlan::planSection(_build.readPlan(), _build.number());
    QString commit;
    if (head) {
        commit = *head;
    } else {
        auto reading = _build.workspaceHead();
        commit = co_await guard(reading);
    }
    const QString planPath = ExpressPaths::gitPath(folder, QStringLiteral("PLAN.md"));
    // Under an active revision "done" is not taken on the agent's word: the commit must hold the
    // same status, plan section and report.
    if (done && !revisionNow.isEmpty()) {
        auto matching = matchesBuildResult(commit, _build.number(), current, reportText, section, planPath);
        const bool matches = co_await guard(matching);
        // The revision or status changed while git was running, so the comparison says nothing
        // about the present state.
        if (_build.activeRevision() != revisionNow || _build.status() != current)
            co_return false;
        // Until the commit matches, the build goes back to "building" and nothing is queued. The
        // card is held back while the agent is busy, as it may still make the commit itself.
        if (!matches) {
            QJsonObject building = current;
            building.insert(QStringLiteral("state"), QStringLiteral("building"));
            _build.setStatus(building);
            _build.setStageText(QStringLiteral("Жду коммит агента с итоговым планом, статусом и отчётом"));
            if (!_build.agentBusy())
                _build.card(
                    QStringLiteral("git/finish"), QStringLiteral("Сохранить и синхронизировать"),
                    QStringLiteral("Сохраните и отправьте изменения. Helper автоматически проверит коммит и завершит "
                                   "сборку."),
                    QStringLiteral("Сохраните итог сборки в Git"));
            _build.notifyListeners();
            co_return false;
        }
        _build.resolve(QStringLiteral("git/finish"));
        _build.setStageText({});
    }
    const ExpressDelivery target(folder, _build.number());
    const QJsonObject receipt = target.state();
    // The first non-empty value wins: the caller's `previous`, then last_commit, then source_sha.
    // A receipt with an empty last_commit falls through to source_sha, and if all are empty an
    // empty input_sha is reported.
    QString input = previous.value_or(QString());
    if (input.isEmpty())
        input = json_read::text(receipt.value(QLatin1String("last_commit")));
    if (input.isEmpty())
        input = json_read::text(receipt.value(QLatin1String("source_sha")));
    QJsonObject reported = current;
    reported.insert(QStringLiteral("version"), _build.number());
    reported.insert(QStringLiteral("commit_sha"), commit);
    reported.insert(QStringLiteral("input_sha"), input);
    reported.insert(QStringLiteral("recorded_at"), Clock::instance()->now().toUTC().toString(Qt::ISODateWithMs));
    reported.insert(QStringLiteral("plan_path"), planPath);
    if (!section.isEmpty())
        reported.insert(QStringLiteral("plan_md"), section);
    if (_build.lanes())
        reported.insert(QStringLiteral("lanes"), _build.lanes()->summary());
    // The report is stored before delivery starts, so it is kept if sending fails. In a phase
    // other than "building" it waits in the queue, for instance until _deliveryRun() has confirmed
    // the launch.
    target.enqueue(reported, reportText);
    if (json_read::text(target.state().value(QLatin1String("phase"))) == QLatin1String("building"))
        detach(retryReports(), &_build, QStringLiteral("report delivery"));
    detach(checkPublication(commit), &_build, QStringLiteral("publication check"));
    co_return true;
}

QCoro::Task<bool> ExpressReports::matchesBuildResult(QString head, int version, QJsonObject s, QString reportText,
                                                     QString section, QString planPath)
{
    // A head that is no full commit id, a blank report or a blank plan section can't match, so git
    // is not asked.
    if (!commitId(head) || reportText.trimmed().isEmpty() || section.trimmed().isEmpty())
        co_return false;
    const QString folder = _build.dir();
    // The plan's path decides where the committed files are looked up. "docs/express/PLAN.md" puts
    // plan and report in docs/express but leaves the status in .nolva/express; ".express/PLAN.md"
    // puts all three in .express; other paths mean .nolva/express.
    QString express = QStringLiteral(".nolva/express");
    if (planPath == QLatin1String("docs/express/PLAN.md"))
        express = QStringLiteral("docs/express");
    else if (planPath == QLatin1String(".express/PLAN.md"))
        express = QStringLiteral(".express");
    const QString statusPath = express == QLatin1String(".express") ? QStringLiteral(".express/status.json")
                                                                    : QStringLiteral(".nolva/express/status.json");
    // One git at a time.
    auto statusBlob = ExpressGit::blob(folder, head, statusPath);
    // From here on just parameters and locals are used, not _build. These awaits carry no guard,
    // so a new use of _build below would need one.
    const auto committedStatus = co_await std::move(statusBlob);
    auto planBlob = ExpressGit::blob(folder, head, express + QStringLiteral("/PLAN.md"));
    const auto committedPlan = co_await std::move(planBlob);
    auto reportBlob = ExpressGit::blob(folder, head, express + QStringLiteral("/REPORT.md"));
    const auto committedReport = co_await std::move(reportBlob);
    if (!committedStatus || !committedPlan || !committedReport)
        co_return false;
    // Line endings are folded on the local side, so a working copy with CRLF matches a commit with
    // LF. Apart from that the report must be identical, trailing space included.
    if (*committedReport != QString(reportText).replace(QStringLiteral("\r\n"), QStringLiteral("\n")))
        co_return false;
    // Compares the section of this version alone, so edits to other versions in the same plan
    // don't matter. Trailing white space is ignored here.
    if (trimRight(ExpressPlan::planSection(*committedPlan, version))
        != trimRight(QString(section).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))))
        co_return false;
    const auto stored = json_read::parseObject(*committedStatus);
    if (!stored)
        co_return false;
    co_return resultPayload(*stored, version) == resultPayload(s, version);
}

QCoro::Task<void> ExpressReports::checkPublication(QString commit)
{
    // Tests whether the commit is an ancestor of the remote-tracking branch, and so relies on what
    // this clone last learned about origin; no fetch is made here.
    const CoGuard guard(&_build);
    const QString folder = _build.dir();
    // _publicationKey holds the commit last examined, so repeated reports of one commit don't run
    // git again. resultPublished() clears it when a fresh look is needed.
    if (commit.isEmpty() || commit == _publicationKey || folder.isEmpty())
        co_return;
    _publicationKey = commit;
    const int version = _build.number();
    const QString target = _build.branch();
    auto asking = ExpressGit::run(folder,
                                  {QStringLiteral("merge-base"), QStringLiteral("--is-ancestor"), commit,
                                   QStringLiteral("refs/remotes/origin/") + target});
    const ExpressGitResult result = co_await guard(asking);
    // A check of a newer commit has taken over, or another version is open, so this result must
    // not change the card.
    if (_publicationKey != commit || _build.number() != version)
        co_return;
    // Git did not start, which says nothing about the commit. Clearing the key lets the next call
    // try again, while a plain "not an ancestor" keeps the key and shows the card.
    if (!result.started) {
        _publicationKey.clear();
        co_return;
    }
    if (result.ok) {
        _build.resolve(QStringLiteral("git/publish"));
    } else {
        _build.card(QStringLiteral("git/publish"), QStringLiteral("Опубликовать изменения"),
                    QStringLiteral("Для другой машины нужен ") + commit + QStringLiteral(" в ветке ") + target + u'.',
                    QStringLiteral("Коммит ещё не подтверждён в репозитории"),
                    {{QStringLiteral("sha"), commit}, {QStringLiteral("branch"), target}});
    }
}

QCoro::Task<void> ExpressReports::postLocalCheckpoint(QString head)
{
    // Takes the status from disk and not from memory, then passes it to post() if it belongs to
    // this build. Other states than the three below have nothing to report.
    const CoGuard guard(&_build);
    const QJsonObject current = _build.readStatus();
    const QString state = json_read::text(current.value(QLatin1String("state")));
    if (state != QLatin1String("building") && state != QLatin1String("blocked") && state != QLatin1String("done"))
        co_return;
    if (_build.foreignStatus(current))
        co_return;
    // A status without a revision is accepted, but one that names a revision must name the active
    // one. The attempt id below follows the same rule, so a file left by an earlier attempt is not
    // reported as the current one.
    if (current.contains(QLatin1String("revision"))
        && json_read::text(current.value(QLatin1String("revision"))) != _build.activeRevision())
        co_return;
    if (current.contains(QLatin1String("attempt_id"))
        && json_read::text(current.value(QLatin1String("attempt_id")))
            != _build.receiptText(QStringLiteral("attempt_id")))
        co_return;
    _build.setStatus(current);
    // Loaded before post(), which reads the report from the build when the state is "done".
    if (state == QLatin1String("done"))
        _build.setReport(_build.readReport());
    auto posting = post(head);
    co_await guard(posting);
}

// ---- Delivery run ----

bool ExpressReports::_deliveryCurrent(const ExpressDelivery &target, const QString &attempt) const
{
    // Tells whether the build still stands where the delivery began. Opening another version or
    // folder, or starting a new attempt, makes it false; it is asked after awaits before the build
    // is changed.
    return _build.number() == target.version() && _build.dir() == target.folder()
        && _build.receiptText(QStringLiteral("attempt_id")) == attempt;
}

QCoro::Task<void> ExpressReports::retryReports()
{
    // One delivery runs at a time, and later calls wait for it. Returning means that the run has
    // ended, not that the reports arrived.
    if (_run) {
        auto waiting = _run->wait();
        co_await std::move(waiting);
        co_return;
    }
    if (_build.dir().isEmpty() || _build.number() <= 0)
        co_return;
    const Completion run;
    _run = run;
    detach(_deliveryRun(run), &_build, QStringLiteral("report delivery"));
    // Waits on the local copy, since a run that has already ended has reset _run.
    auto waiting = run.wait();
    co_await std::move(waiting);
}

void ExpressReports::stopRetry()
{
    if (_timer)
        _timer->stop();
}

void ExpressReports::_scheduleReports(std::chrono::milliseconds delay)
{
    // Created on first use and owned by the build. Starting it again restarts the delay, so at
    // most one retry is pending.
    if (!_timer) {
        _timer = new ClockTimer(&_build);
        _timer->setSingleShot(true);
        QObject::connect(_timer, &ClockTimer::timeout, &_build,
                         [this] { detach(retryReports(), &_build, QStringLiteral("report retry")); });
    }
    _timer->start(delay);
}

QCoro::Task<void> ExpressReports::_deliveryRun(Completion run)
{
    // Confirms a pending launch, flushes the queue, then decides whether to try again. The target
    // and attempt are fixed at the start, so a switch to another version during an await can be
    // noticed.
    const CoGuard guard(&_build);
    const ExpressDelivery target = _build.delivery();
    const QString attempt = _build.receiptText(QStringLiteral("attempt_id"));
    std::exception_ptr failure;
    try {
        const QJsonObject receipt = target.state();
        bool flushNow = true;
        // While the launch is unconfirmed no report is flushed. A missing or null acknowledgement
        // just skips the flush; an object is sent to the service first.
        if (text(receipt, "phase") == QLatin1String("launching")) {
            const QJsonValue ack = receipt.value(QLatin1String("launch_ack"));
            if (!ack.isObject()) {
                flushNow = false;
                // A damaged acknowledgement can never be confirmed; the
                // approval stores a new one once an agent has the plan.
                if (!ack.isUndefined() && !ack.isNull()) {
                    target.update({{QStringLiteral("launch_ack"), QJsonValue::Null}});
                    _build.setMessage(
                        QStringLiteral("Подтверждение запуска на этой машине повреждено. Утвердите план ещё раз."));
                    _build.notifyListeners();
                }
            } else {
                QJsonObject body = ack.toObject();
                body.insert(QStringLiteral("confirm_launch"), true);
                auto confirming
                    = NolvaApi::expressOperation(_build.project().id, target.version(), QStringLiteral("start"), body);
                co_await guard(confirming);
                // The build moved on during the request. The receipt keeps its acknowledgement and
                // phase, and the flush is skipped.
                if (!_deliveryCurrent(target, attempt)) {
                    flushNow = false;
                } else {
                    // The phase and the acknowledgement change in one update, so the receipt is
                    // not left "building" with a confirmation still to send.
                    target.update({{QStringLiteral("phase"), QStringLiteral("building")},
                                   {QStringLiteral("launch_ack"), QJsonValue::Null}});
                    if (_build.running() && _build.ticks().checkDue())
                        detach(_build.check(), &_build, QStringLiteral("express tick"));
                }
            }
        }
        if (flushNow) {
            // The lambda is no coroutine itself: it passes the target and attempt by value to
            // _postReport(), so the running task does not lean on the lambda's captures. The guard
            // is tested before `this` is used, because the build may have gone between two
            // reports.
            auto flushing = target.flush([guard, this, target, attempt](QJsonObject s, QString r) -> QCoro::Task<void> {
                if (!guard)
                    throw ContextGone();
                return _postReport(target, attempt, std::move(s), std::move(r));
            });
            co_await guard(flushing);
            if (_deliveryCurrent(target, attempt))
                _build.resolve(kSyncReport);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // No member may be used once the build is gone, yet callers waiting in retryReports() still
    // have to be released.
    if (!guard) {
        run.complete();
        co_return;
    }
    // An error from a delivery the build has left behind is not shown, as it would describe
    // another version or attempt.
    const bool current = _deliveryCurrent(target, attempt);
    if (failure && current) {
        try {
            std::rethrow_exception(failure);
        } catch (const ApiError &e) {
            // A 409 or 403 won't pass by waiting, so the ticks stop and a card asks the user to
            // act. Other API errors just set the message and leave the work to the retry.
            if (e.status() == 409 || e.status() == 403) {
                _build.setMessage(QStringLiteral("Сборка остановлена на границе хода. Сверьте редакцию и исполнителя: ")
                                  + e.message());
                _build.ticks().stopTicks();
                _build.card(kSyncReport, QStringLiteral("Открыть этап"), _build.message(),
                            QStringLiteral("Проверьте исполнителя и редакцию"));
            } else {
                _build.setMessage(QStringLiteral("Отчёт ожидает доставки: ") + e.message());
            }
        } catch (const ContextGone &) {
        } catch (const std::exception &) {
            _build.setMessage(QStringLiteral("Отчёт сохранён на этой машине. Доставка на платформу: ")
                              + errorText(failure));
        }
        _build.notifyListeners();
    }
    // Reset before retryReports() is called below; otherwise that call would join this finished
    // run and the new target would get no delivery.
    _run.reset();
    run.complete();
    // The build changed during the run, so delivery starts over at once for its present version
    // instead of waiting for the timer.
    if (!current) {
        detach(retryReports(), &_build, QStringLiteral("report delivery"));
        co_return;
    }
    if (_timer)
        _timer->stop();
    bool waitingAck = false;
    try {
        const QJsonValue ack = target.state().value(QLatin1String("launch_ack"));
        waitingAck = !(ack.isNull() || ack.isUndefined());
    } catch (const StateError &) {
        // An unreadable receipt counts as a pending acknowledgement, so the retry goes on.
        waitingAck = true;
    }
    if (!_build.pendingReports() && !waitingAck)
        co_return;
    // While an action for this card is in progress the timer is not set.
    if (ExpressActions::instance()->pending(_build.project().id, kSyncReport))
        co_return;
    _scheduleReports(retry);
}

QCoro::Task<void> ExpressReports::_postReport(ExpressDelivery target, QString attempt, QJsonObject s,
                                              QString reportText)
{
    // Sends one report. A "done" refused as incomplete is turned into a "blocked" status and
    // handled here; other errors go back through flush() to _deliveryRun().
    const CoGuard guard(&_build);
    const bool done = text(s, "state") == QLatin1String("done");
    std::exception_ptr failure;
    try {
        auto sending = NolvaApi::expressBuildStatus(_build.project().id, target.version(), s, reportText);
        co_await guard(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    // The catch above also takes the exception for a vanished build, so this has to be tested
    // before _build is used.
    guard.check();
    if (!failure) {
        // A report that arrives for an older attempt still counts as delivered, but brings no
        // notice and closes no card.
        if (_deliveryCurrent(target, attempt) && done) {
            _build.resolve(kIncomplete);
            _build.notice(QStringLiteral("coding"),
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
    // The service gets the same result as "blocked", with its own reason as the note. If the agent
    // wrote "ready" and the refusal says "no tests", note becomes "no tests" and agent_note
    // "ready". Questions are emptied, since what is needed now is a correction and not an answer.
    QJsonObject blocked = s;
    blocked.insert(QStringLiteral("state"), QStringLiteral("blocked"));
    blocked.insert(QStringLiteral("note"), reason);
    const QString own = text(s, "note");
    if (!own.isEmpty())
        blocked.insert(QStringLiteral("agent_note"), own);
    blocked.insert(QStringLiteral("questions"), QJsonArray());
    // Sent before anything local changes: if this fails too, the exception leaves the receipt,
    // status file and answers file as they were.
    auto resending = NolvaApi::expressBuildStatus(_build.project().id, target.version(), blocked, reportText);
    co_await guard(resending);
    if (!_deliveryCurrent(target, attempt))
        co_return;
    target.update({{QStringLiteral("rejected_result"),
                    QJsonObject{{QStringLiteral("status"), s}, {QStringLiteral("reason"), reason}}}});
    // The local files are rewritten just when the refused status carries the current attempt id;
    // one without an id, or from another attempt, leaves them alone.
    if (target.version() == _build.number()
        && _build.receiptText(QStringLiteral("attempt_id")) == text(s, "attempt_id")) {
        _build.setStatus(blocked);
        const QString folder = target.folder();
        // Replaces the status on disk as well, so a later readStatus() doesn't bring the refused
        // "done" back.
        ExpressFiles::writeAtomic(ExpressPaths::dirIn(folder) + QStringLiteral("/status.json"),
                                  QJsonDocument(blocked).toJson(QJsonDocument::Indented));
        const QString answers = _build.answersFile();
        // The reason goes into the answers file, which the agent reads, so its next turn learns
        // what to correct. No marker is written, so each refusal adds a line.
        ExpressFiles::refuseLinkOut(answers);
        QDir().mkpath(QFileInfo(answers).absolutePath());
        QFile file(answers);
        if (!file.open(QIODevice::Append))
            throw ExpressFileError(ExpressFiles::withPath(file.errorString(), answers));
        file.write((QStringLiteral("\n- Исправить результат сборки: ") + reason + u'\n').toUtf8());
        file.close();
        _build.setMessage(reason);
        // Ticks stay stopped until the build is continued, so the agent isn't started again on a
        // refused result unasked.
        _build.ticks().stopTicks();
        _build.card(kIncomplete, QStringLiteral("Продолжить"), reason, QStringLiteral("Исправьте результат сборки"));
        _build.notifyListeners();
    }
}

// ---- Git lock denial ----

QString ExpressReports::gitDenial(const std::optional<QJsonObject> &s)
{
    // Returns a key for a status in which git was denied its lock file, or an empty string. Both a
    // lock name and a denial phrase must occur, though they may stand in different fields. A note
    // "index.lock: Permission denied" at tick 4 gives "4/" plus the hash of that note.
    if (!s)
        return {};
    QStringList parts;
    for (const char *key : {"agent_note", "note", "error", "checks"}) {
        const QJsonValue value = s->value(QLatin1String(key));
        if (value.isUndefined())
            continue;
        // Nested values are searched as compact JSON, so a denial inside a list of checks is found
        // too.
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
    // The agent's own words are hashed where present. When _postReport() moves a note to
    // agent_note and puts the refusal in its place, the hash is still taken from the same text, so
    // the key stays the same and a denial already dealt with is not seen as new.
    QString basis = joined;
    if (s->contains(QLatin1String("agent_note")))
        basis = text(*s, "agent_note");
    else if (s->contains(QLatin1String("note")))
        basis = text(*s, "note");
    return text(*s, "tick") + u'/' + ExpressFiles::sha256(basis.toUtf8());
}

// ---- Result saved in git ----

void ExpressReports::checkResultOwner(const QJsonObject &record) const
{
    // Throws unless the record describes this build, revision and attempt in the "building" state,
    // and this device and user own it. The test for null settings stands before the ids are read
    // from them.
    AppSettings *settings = AppSettings::instance();
    const QString revisionNow = _build.activeRevision();
    const bool owner = !_build.dir().isEmpty()
        && json_read::integer(record.value(QLatin1String("number"))) == _build.number()
        && text(record, "state") == QLatin1String("building") && !revisionNow.isEmpty()
        && revisionNow == text(record, "revision")
        && _build.receiptText(QStringLiteral("attempt_id")) == text(record, "attempt_id") && settings
        && text(record, "device_id") == settings->deviceId() && text(record, "owner_id") == settings->userId();
    if (!owner)
        throw ExpressBuildException(QStringLiteral("Обновите проект и откройте рабочую папку на машине исполнителя."));
    // The result can't be saved while a turn may still be changing files. With lanes, each lane's
    // agent counts as well as the main one.
    bool turn = _build.ticks().applyingChange() || _build.agentBusy();
    if (_build.lanes()) {
        for (const auto &lane : _build.lanes()->laneAgents) {
            ExpressAgent *agent = _build.laneCoding(lane->id);
            turn = turn || (agent && agent->busy());
        }
    }
    if (turn)
        throw ExpressBuildException(QStringLiteral("Дождитесь завершения текущего хода и повторите сохранение."));
}

QCoro::Task<void> ExpressReports::resultPublished(QJsonObject record, QString saved)
{
    // A record of another revision or attempt is ignored, so a save that finishes late can't alter
    // the receipt of a newer attempt.
    const CoGuard guard(&_build);
    if (text(record, "revision") != _build.activeRevision()
        || text(record, "attempt_id") != _build.receiptText(QStringLiteral("attempt_id")))
        co_return;
    // Remembers which denial has been dealt with; gitResultPending() compares against this value.
    _build.delivery().update(
        {{QStringLiteral("saved_git_denial"), gitDenial(json_read::object(record.value(QLatin1String("build"))))}});
    // The same commit may have been examined before it was pushed. Without clearing the key,
    // checkPublication() would return at once and the publish card would stay.
    _publicationKey.clear();
    auto checking = checkPublication(saved);
    co_await guard(checking);
    auto reading = _build.workspaceHead();
    const QString head = co_await guard(reading);
    // The checkpoint is posted just when the workspace still stands at the saved commit; a later
    // commit would make the status on disk belong to something else.
    if (head == saved && _build.confirmed()) {
        auto posting = postLocalCheckpoint(saved);
        co_await guard(posting);
        // Delivery is awaited before the status is read again, because a refusal rewrites
        // status.json.
        auto delivering = retryReports();
        co_await guard(delivering);
        // For "done", post() closes this card itself once the commit matches. In other states it
        // is closed here, when no result files are left to save.
        if (text(_build.readStatus(), "state") != QLatin1String("done")) {
            auto listing = GitSync::expressResultFiles(_build.dir());
            const QStringList changed = co_await guard(listing);
            if (changed.isEmpty())
                _build.resolve(QStringLiteral("git/finish"));
        }
    }
    _build.notifyListeners();
}

bool ExpressReports::gitResultPending(const QJsonObject &record) const
{
    // Pending means a "building" record whose status shows a denied git lock that has not been
    // saved since.
    const QString denial = gitDenial(json_read::object(record.value(QLatin1String("build"))));
    if (text(record, "state") != QLatin1String("building") || denial.isEmpty())
        return false;
    // The receipt belongs to the open build, so it can't show that another build's denial was
    // dealt with; such a record stays pending.
    if (_build.dir().isEmpty() || json_read::integer(record.value(QLatin1String("number"))) != _build.number()
        || text(record, "revision") != _build.activeRevision()
        || text(record, "attempt_id") != _build.receiptText(QStringLiteral("attempt_id")))
        return true;
    return _build.receiptText(QStringLiteral("saved_git_denial")) != denial;
}
