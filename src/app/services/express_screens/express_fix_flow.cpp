/*
 * Carries a built version through local acceptance until the server confirms it as fixed. run()
 * settles which commit is meant, asks the user, runs the scenario, obtains the independent review,
 * tags the version and sends the result, and each stage starts only after the one before it
 * succeeded. The step variable follows this path, and reasonOf() turns its last value into the
 * recorded reason of a failure. The three endings, cancelled, succeeded and failed, each close the
 * attempt opened at the start. Hooks and questions are used only while the asking side is still
 * present.
 */
#include "services/express_screens/express_fix_flow.h"

#include "core/app_settings.h"
#include "core/state_error.h"
#include "models/json_read.h"
#include "models/record_fields.h"
#include "services/api/api_error.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_express.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_common/express_paths.h"
#include "services/local_runs/express_environment.h"
#include "services/local_runs/express_run.h"
#include "services/local_runs/version_launch.h"
#include "services/local_runs/version_runs.h"
#include "services/ports/reviews.h"

#include <QFileInfo>
#include <QPointer>

namespace {

QString textOf(const QJsonObject &map, const char *key)
{
    return json_read::text(map.value(QLatin1String(key)));
}

// Shortens a commit hash for display; a shorter or empty text comes back whole.
QString head12(const QString &sha)
{
    return sha.left(12);
}

} // namespace

// Flattens three levels of the answer: the review settings lie at the top, the revision and report
// in "version", the commit and plan in its "build".
ExpressFixRecord ExpressFixRecord::from(const QJsonObject &express)
{
    ExpressFixRecord r;
    const QJsonObject version = json_read::object(express.value(QLatin1String("version")));
    r.number = record_fields::integer(version.value(QLatin1String("number")), 0);
    r.revision = textOf(version, "revision");
    r.attemptId = textOf(version, "attempt_id");
    r.reportMd = textOf(version, "report_md");
    r.reviewMode = textOf(express, "code_review_mode");
    // Anything but a JSON true, a missing key included, leaves the override off.
    r.canOverrideReview = express.value(QLatin1String("can_override_code_review")).toBool();
    // The whole object is kept beside the fields taken from it, because run() passes it on when
    // comparing the build result.
    r.buildMap = json_read::object(version.value(QLatin1String("build")));
    r.recordedSha = textOf(r.buildMap, "commit_sha");
    r.buildState = textOf(r.buildMap, "state");
    r.planMd = textOf(r.buildMap, "plan_md");
    r.planPath = textOf(r.buildMap, "plan_path");
    return r;
}

namespace ExpressFixFlow {

// Maps the step at which run() stopped to a failure reason: "tag" gives "tag_failed". Any step not
// listed, such as the initial "commit", ends as "commit_unavailable".
QString reasonOf(const QString &step)
{
    if (step == QLatin1String("environment"))
        return QStringLiteral("environment_failed");
    if (step == QLatin1String("scenario"))
        return QStringLiteral("command_failed");
    if (step == QLatin1String("review"))
        return QStringLiteral("review_failed");
    if (step == QLatin1String("tag"))
        return QStringLiteral("tag_failed");
    if (step == QLatin1String("fix"))
        return QStringLiteral("fix_failed");
    return QStringLiteral("commit_unavailable");
}

// Puts together what the user reads before agreeing. Two lines are fixed in place, the first
// worded by isolated, and up to three more appear only when the commits give cause.
QStringList confirmationLines(bool isolated, const QString &toConfirm, const QString &recorded,
                              const QString &workspace, int number)
{
    QStringList lines;
    lines << (isolated
                  ? QStringLiteral("Команды сценария запустятся в отдельной копии коммита сборки.")
                  : QStringLiteral("Helper подготовит сервисы, проверит их адреса и выполнит сценарий. Если рабочая "
                                   "папка изменилась, проверка пройдёт в отдельной копии коммита сборки."));
    if (!toConfirm.isEmpty())
        lines << QStringLiteral("Коммит сборки: ") + head12(toConfirm);
    // The two differ when run() got another commit from the server. The line then names both, each
    // cut to 12 characters.
    if (toConfirm != recorded)
        lines << QStringLiteral(
                     "Итоговый отчёт попал в Git после отправки статуса. После успешного теста Helper обновит "
                     "коммит сборки с ")
                + head12(recorded) + QStringLiteral(" на ") + head12(toConfirm) + QLatin1Char('.');
    // An empty workspace means its commit was not read, so nothing is said about it. Otherwise the
    // user learns that the build's commit is tested and tagged, not the one checked out.
    if (!workspace.isEmpty() && workspace != toConfirm)
        lines << QStringLiteral("Рабочая папка сейчас на ") + head12(workspace) + QStringLiteral(". Для v")
                + QString::number(number) + QStringLiteral(" будет проверен и помечен коммит сборки.");
    lines << QStringLiteral("Для проверки в отдельной копии Helper освободит порты работающего предпросмотра.");
    return lines;
}

// The record and the hooks are taken by value, since the coroutine outlives the call that started
// it. A cancelled run returns normally; a failed one is reported and then thrown on to the
// awaiting caller.
QCoro::Task<void> run(Project project, ExpressFixRecord record, ExpressFixHooks hooks,
                      std::shared_ptr<ExpressFixQuestions> questions)
{
    // Evaluated anew at each use, because the dialog can go away during any await. No questions
    // object counts as not shown, and the run then ends as cancelled before the scenario.
    auto shown = [questions] { return questions && questions->present(); };
    const int number = record.number;
    // A guarded pointer: the build may be deleted while this coroutine is suspended, so it is
    // tested again before use after an await.
    QPointer<ExpressBuild> build(ExpressBuild::of(project));
    const QString recorded = record.recordedSha;
    // Starts as the recorded commit and changes only if the server names another. A difference
    // between the two later means that the new commit has to be confirmed.
    QString toConfirm = recorded;
    const QString revision = record.revision;
    // Sent with both release-commit requests; the second adds confirm_sha to a copy.
    const QJsonObject release{{QStringLiteral("revision"), revision},
                              {QStringLiteral("attempt_id"), record.attemptId},
                              {QStringLiteral("recorded_sha"), recorded}};
    QString workspace;
    QString step = QStringLiteral("commit");
    ExpressActions *actions = ExpressActions::instance();
    const std::optional<qint64> attempt
        = actions->beginAttempt(project.id, number, QStringLiteral("accept_release"), QStringLiteral("commit"));
    auto stage = [shown, hooks](const QString &text) {
        if (shown() && hooks.setStage)
            hooks.setStage(text);
    };
    // Clears the error left by an earlier try.
    if (shown() && hooks.setError)
        hooks.setError(QString());

    // Set in the catch below and handled after it, so that failures of all stages share one
    // ending.
    std::exception_ptr failure;
    bool cancelled = false;
    QString taggedSha;
    try {
        AppSettings *settings = AppSettings::instance();
        const QString folder = settings ? settings->syncDir(project.id) : QString();
        const QString noRecipe
            = QStringLiteral("Не найден рецепт запуска. Проверьте папку проекта во вкладке «Файлы» и "
                             "наличие run.json в собранной версии.");
        if (folder.isEmpty())
            throw StateError(noRecipe);
        // With no recorded commit the recipe can only come from the folder, so run.json must exist
        // in one of its express locations. With a commit this check is skipped.
        if (recorded.isEmpty() && !QFileInfo::exists(ExpressPaths::existing(folder, QStringLiteral("run.json"))))
            throw StateError(noRecipe);
        if (!build)
            throw StateError(noRecipe);
        if (!recorded.isEmpty()) {
            auto head = build->workspaceHead();
            workspace = co_await std::move(head);
        }
        // Only a finished build with a known commit and revision is compared. Otherwise toConfirm
        // keeps the recorded value, which may be empty.
        if (!recorded.isEmpty() && !revision.isEmpty() && record.buildState == QLatin1String("done") && build) {
            auto matching = build->matchesBuildResult(recorded, number, record.buildMap, record.reportMd, record.planMd,
                                                      record.planPath);
            const bool same = co_await std::move(matching);
            if (!same) {
                // Asked without confirm_sha, since at this point the commit is only to be named;
                // it is confirmed once the scenario has passed.
                auto asking = NolvaApi::expressOperation(project.id, number, QStringLiteral("release-commit"), release);
                const QJsonObject answer = co_await std::move(asking);
                toConfirm = textOf(answer, "commit_sha");
                if (toConfirm.isEmpty())
                    throw StateError(QStringLiteral("Не удалось определить итоговый коммит сборки."));
            }
        }
        if (!build)
            throw StateError(noRecipe);
        auto reading = build->acceptanceRecipe(toConfirm);
        const LocalAcceptance recipe = co_await std::move(reading);
        if (!shown()) {
            cancelled = true;
        } else {
            auto asking = questions->confirm(recipe, toConfirm, recorded, workspace, number);
            // No value means the user declined. A value, true or false, is consent and chooses
            // whether the scenario runs in a separate copy.
            const std::optional<bool> isolated = co_await std::move(asking);
            // The dialog may have closed while the answer was on its way, so consent alone is not
            // enough.
            if (!isolated || !shown()) {
                cancelled = true;
            } else {
                VersionLaunchSession *session
                    = VersionRuns::session(project, QStringLiteral("v") + QString::number(number));
                const QString confirmCommit = toConfirm;
                const bool isolatedMode = *isolated;
                // Shared between this coroutine and the phase callback given to verifyLocal, which
                // may be called while this coroutine is suspended. The last phase is copied back
                // into step on success and on failure alike: if it was "environment", the failure
                // is recorded as "environment_failed".
                auto stepRef = std::make_shared<QString>(step);
                QPointer<ExpressBuild> b = build;
                // Kept in a local variable, so the closure and its captures live in this frame
                // until the acceptance has been awaited. It holds the build through a guarded
                // pointer and tests it when the session calls.
                auto work = [b, recipe, confirmCommit, revision, isolatedMode, stepRef, stage, shown,
                             questions](VersionLaunchSession::Update update) -> QCoro::Task<QJsonObject> {
                    if (!b)
                        throw StateError(QStringLiteral("Сборка недоступна."));
                    // Progress goes to the session's update, when there is one, and to the stage
                    // text of the asking side.
                    auto report = [update, stage](const QString &text) {
                        if (update)
                            update(text);
                        stage(text);
                    };
                    auto choose = [shown, questions](QString name,
                                                     QList<RunDevice> devices) -> QCoro::Task<std::optional<QString>> {
                        // With nobody left to ask, an already finished task without a device is
                        // returned. The inner coroutine captures nothing, so it does not depend on
                        // its temporary closure.
                        if (!shown())
                            return []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }();
                        return questions->chooseDevice(name, devices);
                    };
                    return b->verifyLocal(
                        recipe, choose, confirmCommit, revision, isolatedMode,
                        [stepRef](const QString &phase) { *stepRef = phase; }, report);
                };
                auto acceptance = session->runAcceptance(work);
                QJsonObject result;
                // The inner catch exists only to bring the phase over before the failure travels
                // to the outer one.
                try {
                    result = co_await std::move(acceptance);
                } catch (...) {
                    step = *stepRef;
                    throw;
                }
                step = *stepRef;
                // Done after the scenario passed, so a failed test leaves the server's recorded
                // commit alone.
                if (toConfirm != recorded) {
                    stage(QStringLiteral("Подтверждаю коммит с проверенным итогом сборки…"));
                    QJsonObject body = release;
                    body.insert(QStringLiteral("confirm_sha"), toConfirm);
                    auto confirming
                        = NolvaApi::expressOperation(project.id, number, QStringLiteral("release-commit"), body);
                    co_await std::move(confirming);
                }
                step = QStringLiteral("review");
                QString overrideReason;
                // The review service is optional. Without it the run goes on, unless the project
                // requires a review, which then fails here.
                if (auto *reviews = Ports::get<Reviews>()) {
                    ReviewTarget target;
                    target.projectId = project.id;
                    target.folder = folder;
                    target.kind = QStringLiteral("release");
                    target.subject = QString::number(number);
                    // Taken from the acceptance result, so the review concerns the commit that was
                    // tested.
                    target.commit = textOf(result, "commit_sha");
                    target.pinned = !toConfirm.isEmpty();
                    auto reviewing = reviews->independentReview(target, stage);
                    const IndependentReviewOutcome review = co_await std::move(reviewing);
                    if (review.run && shown() && hooks.setRun)
                        hooks.setRun(number, *review.run);
                    // Only the "required" mode can stop the run. In other modes a review that did
                    // not pass is shown through setRun and the run continues.
                    if (review.mode == QLatin1String("required") && review.state() != QLatin1String("pass")) {
                        // Where the project allows it, the user may accept against the critic with a reason.
                        const bool mayOverride = record.canOverrideReview
                            && (review.state() == QLatin1String("changes_requested")
                                || review.state() == QLatin1String("not_verified"));
                        if (mayOverride && shown()) {
                            auto asking = questions->overrideReason();
                            // Declining and entering only blanks both give an empty reason, which
                            // is treated as no override.
                            overrideReason = (co_await std::move(asking)).value_or(QString()).trimmed();
                        }
                        if (overrideReason.isEmpty())
                            throw StateError(QStringLiteral("Финальный сценарий прошёл, но независимый критик не "
                                                            "подтвердил этот коммит. Откройте результат проверки."));
                    }
                } else if (record.reviewMode == QLatin1String("required")) {
                    throw StateError(ReviewsPort::independentReviewMissing());
                }
                step = QStringLiteral("tag");
                stage(QStringLiteral("Создаю и проверяю метку версии…"));
                // The scenario and the review can take long, so the build is checked once more
                // before tagging.
                if (!build)
                    throw StateError(QStringLiteral("Сборка недоступна."));
                auto tagging = build->tagVersion(number, revision);
                const ExpressBuild::VersionTag tag = co_await std::move(tagging);
                step = QStringLiteral("fix");
                stage(QStringLiteral("Фиксирую отчёт и результат приёмки…"));
                auto fixing = NolvaApi::expressFix(project.id, number, result, overrideReason, tag.sha, tag.tag);
                const QJsonObject answer = co_await std::move(fixing);
                // Success needs both the "fixed" state and the commit just tagged; an answer that
                // names another commit counts as a failure.
                if (textOf(answer, "state") != QLatin1String("fixed") || textOf(answer, "commit_sha") != tag.sha)
                    throw StateError(QStringLiteral("Сервер не подтвердил фиксацию проверенного коммита."));
                taggedSha = tag.sha;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The flag is set only before the scenario starts, so the step recorded here is still "commit"
    // and nothing has been tagged or sent for fixing.
    if (cancelled) {
        actions->finishAttempt(attempt, QStringLiteral("cancelled"), step);
        stage(QString());
        co_return;
    }
    if (!failure) {
        ExpressAttemptEnd end;
        end.expectedSha = taggedSha;
        end.workspaceSha = workspace;
        actions->finishAttempt(attempt, QStringLiteral("succeeded"), QStringLiteral("fix"), end);
        // Clears the entry under the key that the failure path reports to, so an earlier failure
        // no longer stands after a success.
        actions->resolve(project.id, QStringLiteral("run/scenario"));
        // The fixed version no longer holds the documents pinned for it.
        if (build)
            build->releaseInputs();
        stage(QString());
        if (shown() && hooks.setNotice)
            hooks.setNotice(QStringLiteral("Финальный тест пройден. Версия v") + QString::number(number)
                            + QStringLiteral(" зафиксирована."));
        co_return;
    }
    ExpressAttemptEnd end;
    // A first reason from the step alone; a more exact one may replace it below.
    end.reason = reasonOf(step);
    end.expectedSha = toConfirm;
    end.workspaceSha = workspace;
    QString text;
    try {
        // Thrown again only to sort it by type. A command error brings its own code, exit code and
        // port, and its code replaces the reason derived from the step. Other exceptions supply
        // just their text.
        std::rethrow_exception(failure);
    } catch (const AcceptanceCommandError &e) {
        end.reason = e.code();
        end.exitCode = e.exitCode();
        end.port = e.port();
        text = e.message();
    } catch (...) {
        text = errorText(std::current_exception(), ErrorTextForm().unknownAs(QString()));
    }
    actions->finishAttempt(attempt, QStringLiteral("failed"), step, end);
    if (shown() && hooks.setError)
        hooks.setError(text);
    // Not tied to shown(): the failure is recorded with its retry label even when the dialog has
    // closed.
    actions->report(project, QStringLiteral("run/scenario"), QStringLiteral("Проверить снова"), text,
                    QStringLiteral("Локальная приёмка не завершена"), number);
    stage(QString());
    // Comes last, after the attempt is closed and the stage text cleared, because nothing after it
    // would run.
    std::rethrow_exception(failure);
}

} // namespace ExpressFixFlow
