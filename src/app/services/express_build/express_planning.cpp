// The plan step: the request to the agent, the draft, the service's check
// of it and the outcome of a plan attempt.
#include "services/express_build/express_planning.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/state_error.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_express.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_lanes.h"
#include "services/express_common/express_build_errors.h"
#include "services/express_common/express_paths.h"
#include "services/git_sync/git_sync.h"

#include <QPointer>

#include <array>
#include <memory>

namespace {

// Texts of the failures this file catches; an unknown one in capitals.
ErrorTextForm wording()
{
    return ErrorTextForm().unknownAs(QStringLiteral("Неизвестная ошибка"));
}

} // namespace

// Both go together: if the draft stayed, reviewPlan would take the same text for already checked
// and return without asking.
void ExpressPlanning::forgetReview()
{
    _reviewedDraft.reset();
    _review.reset();
}

bool ExpressPlanning::hasPlanningTask() const
{
    return !_build.dir().isEmpty() && !_build.delivery().installing()
        && _build.receiptText(QStringLiteral("phase")) == QLatin1String("planning");
}

// The checks on state come before the plan is read and parsed. The phase may also be "launching"
// here, whereas planDraft narrows it to "planning" through hasPlanningTask.
bool ExpressPlanning::awaitingPlanApproval() const
{
    if (_build.dir().isEmpty() || _build.delivery().installing() || _planning || _build.agentBusy() || _build.running())
        return false;
    const QString phase = _build.receiptText(QStringLiteral("phase"));
    if (phase != QLatin1String("planning") && phase != QLatin1String("launching"))
        return false;
    return !ExpressPlan::parsePlan(_build.readPlan(), _build.number()).isEmpty();
}

// Takes a snapshot of everything that identifies the draft. Reviews are matched by comparing whole
// snapshots, so a change in the plan text, the attempt or the revision makes it another draft.
std::optional<PlanDraft> ExpressPlanning::planDraft() const
{
    AppSettings *settings = AppSettings::instance();
    if (!settings || !awaitingPlanApproval() || !hasPlanningTask())
        return std::nullopt;
    QJsonObject receipt;
    try {
        // A receipt that cannot be read means no draft, not an error for the caller.
        receipt = _build.delivery().state();
    } catch (const StateError &) {
        return std::nullopt;
    }
    const QString revision = json_read::text(receipt.value(QLatin1String("revision")));
    const QString attempt = json_read::text(receipt.value(QLatin1String("attempt_id")));
    const QString device = json_read::text(receipt.value(QLatin1String("device_id")));
    // All three ids are required, and the receipt must belong to this device; an attempt started
    // on another one yields no draft here.
    if (revision.isEmpty() || attempt.isEmpty() || device.isEmpty() || device != settings->deviceId())
        return std::nullopt;
    // A recorded plan_sha or launch_ack rules the draft out. For launch_ack a missing key and an
    // explicit null count alike as not recorded.
    if (!json_read::text(receipt.value(QLatin1String("plan_sha"))).isEmpty())
        return std::nullopt;
    const QJsonValue ack = receipt.value(QLatin1String("launch_ack"));
    if (!ack.isUndefined() && !ack.isNull())
        return std::nullopt;
    return PlanDraft{settings->tabsScope(), attempt,        device, _build.dir(), revision,
                     _build.readPlan(),     _build.number()};
}

// The draft is rebuilt on each call, so editing PLAN.md hides the review at once without erasing
// it. If the old text comes back before another draft is checked, the review shows again.
std::optional<ExpressPlanReview> ExpressPlanning::planReview() const
{
    if (!_review)
        return std::nullopt;
    const auto current = planDraft();
    if (!current || current != _reviewedDraft)
        return std::nullopt;
    return _review;
}

// The project id is read from the build when the call starts; the rest of the request comes from
// the draft passed in. Failures, including those of the bounded wait, reach the caller as
// exceptions.
QCoro::Task<std::optional<ExpressPlanReview>> ExpressPlanning::checkDraft(PlanDraft draft)
{
    auto asking = NolvaApi::expressOperation(_build.project().id, draft.version, QStringLiteral("plan-check"),
                                             {{QStringLiteral("revision"), draft.revision},
                                              {QStringLiteral("attempt_id"), draft.attemptId},
                                              {QStringLiteral("device_id"), draft.deviceId},
                                              {QStringLiteral("plan_md"), draft.plan}});
    auto bounded = waitWithin(std::move(asking), std::chrono::milliseconds(ExpressBuild::planCheckWait));
    const QJsonObject answer = co_await std::move(bounded);
    co_return ExpressPlanReview::parse(answer);
}

QCoro::Task<void> ExpressPlanning::reviewPlan()
{
    const CoGuard guard(&_build);
    const auto draft = planDraft();
    if (!draft || draft == _reviewedDraft)
        co_return;
    // Marked before the first wait, so a second call for the same draft returns above instead of
    // sending another request.
    _reviewedDraft = draft;
    _review.reset();
    try {
        auto checking = checkDraft(*draft);
        const auto result = co_await guard(checking);
        // An answer counts only if no later check took over and the draft is still the same now.
        // If the plan went from text A to text B during the wait, the answer for A is dropped.
        if (_reviewedDraft == draft && planDraft() == draft) {
            _review = result;
            if (result)
                _build.notifyListeners();
        }
    } catch (const ContextGone &) {
        // Passed on ahead of the general handler, because the build that owns this object is gone
        // and no member may be touched.
        throw;
    } catch (const ApiError &error) {
        guard.check();
        // 404: the service offers no check for this draft; it stays checked.
        if (error.status() != 404 && _reviewedDraft == draft)
            _reviewedDraft.reset();
    } catch (...) {
        // Any other failure clears the mark, so a later call asks again. The mark is left alone if
        // a newer draft has replaced this one meanwhile.
        guard.check();
        if (_reviewedDraft == draft)
            _reviewedDraft.reset();
    }
}

// ---- Plan request ----

QCoro::Task<bool> ExpressPlanning::planPrepared(QString feedback)
{
    // The result speaks of the request, not of the plan: this coroutine may return while the agent
    // is still writing, and the finish step then runs from the agent's signals.
    const CoGuard guard(&_build);
    if (_build.running() || _planning)
        co_return false;
    ExpressAgent *agent = _build.coding();
    if (agent && agent->busy()) {
        const auto chat = agent->sessionChat();
        _build.setMessage(QStringLiteral("Агент занят в чате «") + (chat ? chat->title : QString())
                          + QStringLiteral("». Дождитесь конца хода и повторите подготовку."));
        _build.notifyListeners();
        co_return false;
    }
    // Set before the first wait, so a second call in the meantime is turned away at the top.
    _planning = true;
    _build.setMessage({});
    _build.notifyListeners();
    // These three values identify the build the request is for. The finish step compares them with
    // the current ones and, on a difference, only ends the planning state and notifies, leaving
    // the other build's message and cards alone.
    const int version = _build.number();
    const QString kitRevision = _build.activeRevision();
    const QString attempt = _build.receiptText(QStringLiteral("attempt_id"));
    // Shared, because the callback given to send and the finish step may both run after this
    // coroutine's frame is gone.
    auto delivered = std::make_shared<bool>(false);

    // The finish step, once: after the turn that got the request, or at once.
    auto finish = [this, version, kitRevision, attempt, delivered]() {
        // Has to be cleared before reviewPlan starts: awaitingPlanApproval is false while it is
        // set, and there would be no draft to check.
        _planning = false;
        if (_build.number() == version && _build.activeRevision() == kitRevision
            && _build.receiptText(QStringLiteral("attempt_id")) == attempt && !_build.running()) {
            ExpressAgent *agentNow = _build.coding();
            // A plan that parses is not enough. A message left by a failed request means that the
            // plan on disk may be an earlier one, so the step does not count as done.
            if (!ExpressPlan::parsePlan(_build.readPlan(), _build.number()).isEmpty() && _build.message().isEmpty()) {
                _build.resolve(QStringLiteral("plan"));
                _build.resolve(QStringLiteral("stage/build"));
                detach(reviewPlan(), &_build, QStringLiteral("plan check"));
            } else {
                const bool limited = agentNow && !agentNow->limitNote().isEmpty();
                const bool halted = agentNow && agentNow->halted();
                // A message already set is kept, as it holds the more exact cause. Otherwise the
                // agent's notice comes first, then its limit, then a halt, and last whether the
                // request arrived at all.
                if (_build.message().isEmpty()) {
                    if (agentNow && !agentNow->notice().isEmpty())
                        _build.setMessage(agentNow->notice());
                    else if (limited)
                        _build.setMessage(agentNow->limitNote());
                    else if (halted)
                        _build.setMessage(QStringLiteral("Подготовка плана остановлена. Возобновите работу агента."));
                    else if (*delivered)
                        _build.setMessage(
                            QStringLiteral("Агент закончил ход, но не сохранил раздел «Версия ")
                            + QString::number(_build.number())
                            + QStringLiteral("» с задачами в PLAN.md. Посмотрите ответ в чате или повторите "
                                             "подготовку."));
                    else
                        _build.setMessage(QStringLiteral(
                            "Агент не получил задание на подготовку плана. Проверьте чат и повторите подготовку."));
                }
                // A limit or a halt leaves just the message; the card is for a turn that brought
                // no plan for other reasons.
                if (!limited && !halted)
                    _build.card(QStringLiteral("plan"), QStringLiteral("Открыть план"), _build.message(),
                                QStringLiteral("План задач не получен"));
            }
        }
        _build.notifyListeners();
    };

    // True once the finish step has been handed to the agent's signals; otherwise it runs at the
    // end of this method.
    bool waiting = false;
    try {
        const QString folder = _build.dir();
        const QString express = QStringLiteral(".nolva/express");
        QString text = QStringLiteral("Составь план версии ") + QString::number(version) + QStringLiteral(" по ")
            + express + QStringLiteral("/BUILD.md. ");
        if (_build.lanes())
            text += QStringLiteral("Разложи независимые пункты по дорожкам. ");
        text += QStringLiteral("Сохрани план с номерами и командами проверок в ") + express
            + QStringLiteral("/PLAN.md. В ") + express
            + QStringLiteral("/environment.json укажи development_os, development_abi, target_os и target_abi "
                             "списками строк, например \"target_os\":[\"windows\"], \"target_abi\":[\"amd64\"]. "
                             "Укажи tools (имя программы → требуемая подстрока версии, пустая для любой), target, "
                             "external_test_environment и test_endpoints (список согласованных адресов готовности "
                             "тестового контура без секретов). Сверь ОС, порты и доступы с интервью. Сохрани "
                             "изменения плана по инструкции и закончи ход. Реализация начнётся отдельной командой "
                             "пользователя.");
        if (!feedback.isEmpty())
            text += QStringLiteral("\nУточнение команды к плану: ") + feedback;
        auto preparing = GitSync::prepareExpressGit(folder);
        co_await guard(preparing);
        if (_build.lanes()) {
            auto excluding = _build.lanes()->prepareForPlan();
            co_await guard(excluding);
        }
        auto taking = _build.buildChat();
        const ExpressAgent::Chat chat = co_await guard(taking);
        // The agent can be destroyed during the waits below, so it is held weakly and tested again
        // before use.
        QPointer<ExpressAgent> target(_build.coding());
        if (!target)
            throw ExpressBuildException(QStringLiteral("Чаты агента недоступны."));
        auto switching = target->switchTo(chat.id);
        co_await guard(switching);
        if (!target)
            throw ExpressBuildException(QStringLiteral("Чаты агента недоступны."));
        auto sending = target->send(ExpressPaths::taskText(folder, text),
                                    QStringLiteral("Составить план v") + QString::number(version), QString(),
                                    [delivered] { *delivered = true; });
        co_await guard(sending);
        _build.copyNotice();
        // If the turn is already over when send returns, waiting for another change signal could
        // last forever, so this case falls through to the direct finish.
        if (*delivered && target && target->busy()) {
            waiting = true;
            // The finish step once the turn ended, or when the agent went away.
            auto connections = std::make_shared<std::array<QMetaObject::Connection, 2>>();
            // Either signal may come first, and finish itself notifies listeners, which can lead
            // back here. The flag is set before finish is called, so it runs once.
            auto once = std::make_shared<bool>(false);
            // Copies what it captures, since it runs after this coroutine has returned. The
            // connections sit in a shared array because they are made only after this lambda
            // exists.
            auto settle = [=]() {
                if (*once)
                    return;
                *once = true;
                for (const QMetaObject::Connection &c : *connections)
                    QObject::disconnect(c);
                // finish works on the build and on this object, so it is skipped once the guard
                // says they are gone.
                if (guard)
                    finish();
            };
            (*connections)[0] = QObject::connect(target.data(), &ExpressAgent::changed, &_build, [=]() {
                if (target && !target->busy())
                    settle();
            });
            (*connections)[1] = QObject::connect(target.data(), &QObject::destroyed, &_build, settle);
        }
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        _build.setMessage(errorText(std::current_exception(), wording()));
        waiting = false;
    }
    // Covers a failed request, one that never reached the agent and a turn that has already ended.
    if (!waiting)
        finish();
    _build.notifyListeners();
    co_return _build.message().isEmpty();
}

void ExpressPlanning::recordPlanResult(std::optional<qint64> attempt, int version)
{
    if (!attempt)
        return;
    // Remembered so that a later change of kit revision is noticed even when the version number
    // stays the same.
    const QString remembered = _build.activeRevision();
    // The lambda has to drop its own connection, which does not exist yet when the lambda is made;
    // the shared handle is filled in afterwards.
    auto connection = std::make_shared<QMetaObject::Connection>();
    // Runs on every change until the plan step is over; true when settled.
    const auto settle = [this, attempt, version, remembered, connection]() -> bool {
        ExpressActions *actions = ExpressActions::instance();
        // Tested before _planning, so an attempt whose build was switched ends as interrupted
        // without waiting for the agent.
        if (_build.number() != version || _build.activeRevision() != remembered) {
            QObject::disconnect(*connection);
            actions->finishAttempt(attempt, QStringLiteral("interrupted"), QStringLiteral("plan"));
            return true;
        }
        if (_planning)
            return false;
        QObject::disconnect(*connection);
        // The user may have started the build by the time this runs. A build past approval
        // therefore counts as success too, not just a plan still waiting for it.
        const bool succeeded = awaitingPlanApproval()
            || _build.receiptText(QStringLiteral("phase")) == QLatin1String("building") || _build.running();
        actions->finishAttempt(attempt, succeeded ? QStringLiteral("succeeded") : QStringLiteral("failed"),
                               QStringLiteral("plan"),
                               ExpressAttemptEnd{succeeded ? QString() : QStringLiteral("plan_failed")});
        if (succeeded)
            _build.resolve(QStringLiteral("stage/build"));
        return true;
    };
    // The connection is needed only while the plan is being written. The direct call after it
    // settles a step that is already over; disconnecting the empty handle then does nothing.
    if (_planning)
        *connection = QObject::connect(&_build, &ExpressBuild::changed, &_build, [settle] { settle(); });
    settle();
}
