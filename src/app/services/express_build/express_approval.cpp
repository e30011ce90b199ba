/*
 * Carries an approved plan through to a started build: it checks the environment and the branch,
 * commits the plan locally, tells the service and then launches the agent. approvePlan admits one
 * approval at a time, remembers which attempt it began with and clears the shared state at the
 * end, while _approvePlan runs the steps in order and asks between awaits whether that attempt is
 * still current. An optional repair of one plan line is written to PLAN.md on the way, provided
 * that the draft, the review and the file still match what was approved. Failures inside the steps
 * become the build's message and a false result, while ContextGone passes through.
 */
#include "core/app_settings.h"
#include "core/async.h"
#include "models/json_read.h"
#include "models/record_fields.h"
#include "services/api/nolva_api_express.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_launch.h"

#include "services/express_build/express_build.h"
#include "services/express_build/express_error_text.h"
#include "services/express_build/express_lanes.h"
#include "services/express_build/express_plan_commit.h"
#include "services/express_common/express_build_errors.h"
#include "services/express_common/express_files.h"
#include "services/express_common/express_paths.h"
#include "services/local_runs/express_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Shared by the repair checks in _approvePlan, so a changed draft, a different review and a failed
// apply all read the same to the user.
QString changedAfterCheck()
{
    return QStringLiteral("План изменился после проверки. Обновите Экспресс и проверьте правку заново.");
}

// Puts the advice about environment.json on a line of its own before the detail. Used for failures
// that don't arrive as an ExpressEnvironmentError.
QString wrapped(const QString &text)
{
    return QStringLiteral("Не удалось проверить среду сборки. Проверьте настройки в environment.json и повторите "
                          "запуск.\n")
        + text;
}

// The environment check's failure as an environment error with its code.
ExpressEnvironmentError environmentError(std::exception_ptr failure)
{
    // Rethrowing is how an exception_ptr can be sorted by type. The typed handlers must stay ahead
    // of the catch-all.
    try {
        std::rethrow_exception(failure);
    } catch (const ExpressEnvironmentError &error) {
        // Already has its own code and tool name, so it is passed on without the extra wording.
        return error;
    } catch (const EnvironmentFormatError &error) {
        return {wrapped(error.message()), QStringLiteral("invalid_config")};
    } catch (const ExpressFormatError &error) {
        return {wrapped(error.message()), QStringLiteral("invalid_config")};
    } catch (...) {
        // Whatever has no handler of its own still gets a code, so the caller can report one in
        // every case.
        return {wrapped(errorText(std::current_exception(), ExpressErrors::wording())), QStringLiteral("check_failed")};
    }
}

} // namespace

// ---- The repair of one plan line ----

std::optional<QString> ExpressPlanRepair::apply(const QString &text) const
{
    // Splitting on \n alone leaves the \r at the end of lines in a CRLF text, so the final join
    // gives back the untouched lines exactly as they were.
    QStringList lines = text.split(u'\n');
    // Lines count from 1: in a text of 5 lines, 0 and 6 are refused. The replacement must be
    // exactly two lines.
    if (line < 1 || lines.size() < line || replacement.size() != 2)
        return std::nullopt;
    QString old = lines[line - 1];
    const bool cr = old.endsWith(u'\r');
    if (cr)
        old.chop(1);
    // The line must still read exactly as it did when the repair was proposed; the \r is left out
    // of the comparison.
    if (old != before)
        return std::nullopt;
    const QString end = cr ? QStringLiteral("\r") : QString();
    lines[line - 1] = replacement.first() + end;
    lines.insert(line, replacement.last() + end);
    return lines.join(u'\n');
}

// Same place, same old text and same new text. A repair without a replacement matches nothing, and
// the isEmpty tests must come first because first() and last() need a non-empty list.
bool ExpressPlanRepair::matches(const std::optional<ExpressPlanRepair> &other) const
{
    return other && line == other->line && before == other->before && !replacement.isEmpty()
        && !other->replacement.isEmpty() && replacement.first() == other->replacement.first()
        && replacement.last() == other->replacement.last();
}

// Writes the new text beside PLAN.md, compares the present file with the expected text and then
// renames the new one over it. A throw at any step before the rename leaves PLAN.md as it was.
void ExpressLaunch::applyPlanRepair(const QString &folder, const QString &expected, const QString &repaired)
{
    const QString repoPath = ExpressPlanCommit::pathIn(folder);
    if (ExpressFiles::linkOnPath(folder, repoPath))
        throw ExpressBuildException(
            QStringLiteral("PLAN.md находится по ссылке. Откройте обычную рабочую папку проекта."));
    const QString file = folder + u'/' + repoPath;
    const QString parent = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(parent))
        throw ExpressFileError(ExpressFiles::withPath(QStringLiteral("Не удалось создать папку"), parent));
    // Created in PLAN.md's own folder because a rename can't cross file systems. QTemporaryDir
    // removes it on leaving, also after a throw.
    QTemporaryDir scratch(parent + QStringLiteral("/.nolva-plan-XXXXXX"));
    if (!scratch.isValid())
        throw ExpressFileError(ExpressFiles::withPath(QStringLiteral("Не удалось создать временную папку"), parent));
    const QString fresh = scratch.filePath(QStringLiteral("PLAN.md"));
    ExpressFiles::writeInPlace(fresh, repaired.toUtf8());
    // A missing or unreadable file counts as changed, so the rename needs a positive match. The
    // comparison comes after the new copy is written, directly before the rename.
    bool same = false;
    if (QFileInfo(file).isFile()) {
        try {
            same = QString::fromUtf8(ExpressFiles::readBytes(file)) == expected;
        } catch (const StateError &) {
            same = false;
        }
    }
    if (!same)
        throw ExpressBuildException(QStringLiteral("PLAN.md изменился во время исправления. Проверьте его ещё раз."));
    // std::rename replaces an existing target in one step on Linux, so a reader finds either the
    // old plan or the new one whole. QFile::rename would refuse because the target exists.
    if (std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(file).constData()) != 0)
        throw ExpressFileError(ExpressFiles::withPath(QStringLiteral("Не удалось заменить файл"), file));
}

// ---- Approval ----

QCoro::Task<bool> ExpressLaunch::approvePlan(std::optional<ExpressPlanRepair> repair)
{
    // A second approval during the first returns false at once and leaves the stage text and
    // message alone.
    if (_approving)
        co_return false;
    const CoGuard guard(&_build);
    _approving = true;
    const int generationAtStart = _build.generation();
    const ExpressDelivery target = _build.delivery();
    QJsonObject receiptAtStart;
    try {
        // An unreadable receipt counts here as one without attempt or revision, whereas current()
        // takes a failed read as no longer current.
        receiptAtStart = target.state();
    } catch (const StateError &) {
    }
    // True while the build lives and its generation, folder, version, attempt and revision are
    // those of the start. The guard is tested first because everything after it uses the build.
    auto current = [guard, this, generationAtStart, target, receiptAtStart]() {
        if (!guard || _build.generation() != generationAtStart || _build.dir() != target.folder()
            || _build.number() != target.version())
            return false;
        QJsonObject now;
        try {
            now = target.state();
        } catch (const StateError &) {
            return false;
        }
        return now.value(QLatin1String("attempt_id")) == receiptAtStart.value(QLatin1String("attempt_id"))
            && now.value(QLatin1String("revision")) == receiptAtStart.value(QLatin1String("revision"));
    };
    std::exception_ptr failure;
    bool result = false;
    try {
        auto approvingPlan = _approvePlan(target, current, repair);
        result = co_await guard(approvingPlan);
    } catch (...) {
        // Kept rather than passed on directly, so that the clearing below runs after success and
        // failure alike.
        failure = std::current_exception();
    }
    // Must precede the member writes below, as the build may have gone during the await.
    guard.check();
    // Also ends the leave to dispatch that canDispatch gives a running build while this callback
    // is set.
    _onDelivered = nullptr;
    _approving = false;
    _build.setStageText({});
    _build.notifyListeners();
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

// Returns true only when the receipt's phase is "building". The local commit must come before the
// service's start call, which sends its sha, and the launch comes after the service has answered.
QCoro::Task<bool> ExpressLaunch::_approvePlan(ExpressDelivery target, std::function<bool()> current,
                                              std::optional<ExpressPlanRepair> repair)
{
    const CoGuard guard(&_build);
    auto stage = [this](const QString &text) {
        _build.setStageText(text);
        _build.notifyListeners();
    };
    // With an acknowledgement still pending, delivering it is all that remains, so the checks and
    // the commit are skipped. A repair is refused at this stage.
    if (ackPending()) {
        if (repair)
            co_return false;
        auto delivering = _deliverPending();
        co_await guard(delivering);
        co_return _build.receiptText(QStringLiteral("phase")) == QLatin1String("building");
    }
    if (!_build.awaitingPlanApproval())
        co_return false;
    _build.setMessage({});
    try {
        const QString folder = target.folder();
        // Read once: this text is what the repair is applied to, what PLAN.md is compared with
        // and, without a repair, what is committed.
        QString plan = _build.readPlan();
        const QJsonObject receipt = target.state();
        std::optional<PlanDraft> draft;
        if (repair) {
            // The repair counts only if the present draft equals the reviewed one and that review
            // proposes the very same change.
            draft = _build.planDraft();
            if (!draft || draft != _build.planner().reviewedDraft() || !_build.planner().review()
                || !repair->matches(_build.planner().review()->repair))
                throw ExpressBuildException(changedAfterCheck());
        }

        stage(QStringLiteral("Проверяю среду сборки"));
        QJsonObject environment;
        try {
            auto checking = ExpressEnvironment::checkExpressEnvironment(folder);
            environment = co_await guard(checking);
            // Clears the card that an earlier failed check raised under the same source key.
            _build.resolve(QStringLiteral("environment/start-build"));
        } catch (const ContextGone &) {
            throw;
        } catch (...) {
            guard.check();
            const ExpressEnvironmentError error = environmentError(std::current_exception());
            // The tool name is reported only if it is 1 to 64 letters, digits or _ . + - signs:
            // "docker-compose" passes, while "/usr/bin/node" becomes an empty string because of
            // its slashes.
            static const QRegularExpression toolForm(QStringLiteral("^[a-zA-Z0-9_.+-]{1,64}$"));
            const QJsonObject facts{
                {QStringLiteral("code"), error.code()},
                {QStringLiteral("tool"), toolForm.match(error.tool()).hasMatch() ? error.tool() : QString()},
                {QStringLiteral("os"), QStringLiteral("linux")}};
            ExpressActions::instance()->report(
                _build.project(), QStringLiteral("environment/start-build"), QStringLiteral("Открыть план"),
                error.message(), QStringLiteral("Проверка среды сборки не пройдена"), target.version(), {}, facts);
            // Goes to the outer handler, so the failure shows both as a card and as the build's
            // message.
            throw error;
        }
        // The version, folder or attempt may have changed during the await. Stopping here keeps
        // this result out of a receipt that has moved on.
        if (!current())
            co_return false;
        target.update({{QStringLiteral("environment"), environment}});

        stage(QStringLiteral("Проверяю право на отправку в Git"));
        auto asking = NolvaApi::expressBuildBranch(_build.project().id);
        const std::optional<QString> serviceBranch = co_await guard(asking);
        if (!current())
            co_return false;
        if (serviceBranch && !serviceBranch->isEmpty()) {
            auto checking = checkedBranch(*serviceBranch);
            co_await guard(checking);
        }

        QString planSha = json_read::text(receipt.value(QLatin1String("plan_sha")));
        QString servicePlan = json_read::text(receipt.value(QLatin1String("plan_md")));
        // A receipt that is launching without a plan_sha is filled in from the service's revision,
        // so that save and the acknowledgement work with the service's values instead of an empty
        // sha.
        if (json_read::text(receipt.value(QLatin1String("phase"))) == QLatin1String("launching") && planSha.isEmpty()) {
            auto reading = NolvaApi::expressRevision(_build.project().id, target.version(),
                                                     json_read::text(receipt.value(QLatin1String("revision"))));
            const QJsonObject revisionNow = co_await guard(reading);
            if (!current())
                co_return false;
            planSha = json_read::text(revisionNow.value(QLatin1String("plan_sha")));
            servicePlan = json_read::text(revisionNow.value(QLatin1String("plan_md")));
        }

        if (repair) {
            stage(QStringLiteral("Проверяю и исправляю список контрактов"));
            auto alone = _build.lifecycle().ensureAlone();
            co_await guard(alone);
            // The draft is compared again after the awaits because the plan can be edited during
            // them.
            if (!current() || _build.planDraft() != draft)
                throw ExpressBuildException(changedAfterCheck());
            auto branchCheck = ExpressPlanCommit::verifyBranch(folder, serviceBranch.value_or(_build.branch()));
            co_await guard(branchCheck);
            // Checks the draft anew; the result must propose the same repair that the user
            // approved, or nothing is written.
            auto rechecking = _build.checkDraft(*draft);
            const auto again = co_await guard(rechecking);
            if (!current() || _build.planDraft() != draft || !again || !repair->matches(again->repair))
                throw ExpressBuildException(changedAfterCheck());
            const auto repaired = repair->apply(plan);
            if (!repaired)
                throw ExpressBuildException(changedAfterCheck());
            applyPlanRepair(folder, plan, *repaired);
            // The review described the text before the repair, so it is dropped once the file is
            // replaced.
            _build.planner().forgetReview();
            plan = *repaired;
        }

        stage(QStringLiteral("Сохраняю проверенный план локально"));
        AppSettings *settings = AppSettings::instance();
        auto saving = ExpressPlanCommit::save(folder, settings ? settings->userEmail() : QString(),
                                              serviceBranch.value_or(QString()), planSha, plan, target.version());
        const QString planCommit = co_await guard(saving);

        // Sends back the service's own plan text when both its sha and text are known, otherwise
        // the local plan. plan_sha is the commit that save has just returned.
        const QJsonObject ack{
            {QStringLiteral("attempt_id"), receipt.value(QLatin1String("attempt_id"))},
            {QStringLiteral("device_id"), receipt.value(QLatin1String("device_id"))},
            {QStringLiteral("revision"), receipt.value(QLatin1String("revision"))},
            {QStringLiteral("plan_md"), !planSha.isEmpty() && !servicePlan.isEmpty() ? servicePlan : plan},
            {QStringLiteral("plan_sha"), planCommit}};
        if (!current())
            co_return false;

        stage(QStringLiteral("Передаю план агенту"));
        QJsonObject body = ack;
        // Added to a copy, because ack itself is stored later as launch_ack and must not carry
        // this flag. It is false as the agent hasn't been launched yet.
        body.insert(QStringLiteral("confirm_launch"), false);
        auto starting
            = NolvaApi::expressOperation(_build.project().id, target.version(), QStringLiteral("start"), body);
        const QJsonObject answer = co_await guard(starting);
        if (!current())
            co_return false;
        // Written only after the service has answered the start call, so a failed call leaves the
        // phase as it was.
        target.update({{QStringLiteral("phase"), QStringLiteral("launching")},
                       {QStringLiteral("plan_sha"), planCommit},
                       {QStringLiteral("plan_md"), ack.value(QLatin1String("plan_md"))}});

        // A branch in the start answer takes precedence over the one asked for earlier; with
        // neither, the build keeps its branch.
        const QJsonValue answerBranch = answer.value(QLatin1String("branch"));
        if (answerBranch.isString() && !answerBranch.toString().isEmpty()) {
            auto checking = checkedBranch(answerBranch.toString());
            co_await guard(checking);
            _build.setBranch(answerBranch.toString());
        } else if (serviceBranch && !serviceBranch->isEmpty()) {
            _build.setBranch(*serviceBranch);
        }

        const QJsonValue teamSize = answer.value(QLatin1String("agents"));
        // A number sets the team, a missing or null value keeps the present one, and any other
        // type ends the approval with an error.
        if (teamSize.isDouble()) {
            const int size = record_fields::integer(teamSize, 0);
            const QJsonValue prompt = answer.value(QLatin1String("lane_prompt"));
            const QString lanePromptNow = prompt.isString()
                ? ExpressPaths::taskPrompt(folder, prompt.toString(), ExpressDelivery::hasPinnedInputs(folder))
                : _build.lanePrompt();
            // setMode saves the lanes, so it is called only for a change or when a team of several
            // has no lanes yet. With 3 agents before and after, the same prompt and lanes present,
            // it is skipped.
            if (size != _build.agents() || lanePromptNow != _build.lanePrompt() || (size > 1 && !_build.lanes()))
                _build.setMode(size, lanePromptNow);
        } else if (!teamSize.isUndefined() && !teamSize.isNull()) {
            throw ExpressBuildException(QStringLiteral("Сервис прислал число агентов в неверном виде. Обновите "
                                                       "Экспресс и повторите запуск."));
        }

        // Must be set before launch(), since canDispatch relies on it until the phase is
        // "building". It lives in a member, so it holds copies and tests that the build and the
        // attempt are still there.
        _onDelivered = [self = QPointer<ExpressBuild>(&_build), current, target, ack]() {
            if (!self || !current())
                return;
            try {
                const QJsonValue stored = target.state().value(QLatin1String("launch_ack"));
                // The first stored acknowledgement stays; a repeated call doesn't replace it.
                if (stored.isUndefined() || stored.isNull())
                    target.update({{QStringLiteral("launch_ack"), ack}});
            } catch (const StateError &error) {
                self->setMessage(error.message());
                self->notifyListeners();
            }
        };
        auto launching = launch();
        co_await guard(launching);
        if (!current())
            co_return false;
        if (_build.receiptText(QStringLiteral("phase")) == QLatin1String("building"))
            co_return true;
        // Neither building nor an acknowledgement pending means that no agent took the order. A
        // message already set is kept, and the ticks stop.
        if (!ackPending()) {
            if (_build.message().isEmpty())
                _build.setMessage(QStringLiteral("Ни один агент ещё не получил поручение. Проверьте состояние агента и "
                                                 "повторите запуск."));
            _build.ticks().stopTicks();
            co_return false;
        }
        auto delivering = _deliverPending();
        co_await guard(delivering);
        co_return current() && _build.receiptText(QStringLiteral("phase")) == QLatin1String("building");
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        _build.setMessage(errorText(std::current_exception(), ExpressErrors::wording()));
        _build.notifyListeners();
    }
    co_return false;
}
