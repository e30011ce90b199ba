/*
 * Turns the server's express state into a received copy of the version's code and a receipt for
 * the tab. The state is first reduced to a plain record of commit, branch, tag and revision, which
 * then decides whether there is nothing to receive yet, whether the user must confirm the branch
 * head, or whether the receive can start at once. After the git step a released version gets its
 * own directory and a version in work may get its build task installed; only then is the folder
 * bound and the action card resolved. Failures become receipts as well, apart from the owner going
 * away or the access dialog failing, which leave as exceptions.
 */
#include "services/files/code_receipt.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/project_paths.h"
#include "models/json_read.h"
#include "models/record_fields.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_delivery.h"
#include "services/files/files_screen_state.h"
#include "services/git_sync/git_errors.h"
#include "services/git_sync/git_sync.h"
#include "services/local_runs/version_runs.h"

#include <QFileInfo>
#include <QJsonArray>

namespace {
// Every report and resolve below uses this one key, so a later success addresses the same card an
// earlier failure raised.
const QString deploySource = QStringLiteral("git/deploy");

QString textAt(const QJsonObject &object, const char *key)
{
    // A value of another type counts as missing: a number or null gives "", which the fallbacks
    // below treat as not set.
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

// A failure of the receipt that is worded here.
class ReceiptRefused : public std::runtime_error
{
public:
    // toStdString gives UTF-8, so the Russian wording survives the trip through what().
    explicit ReceiptRefused(const QString &text) : std::runtime_error(text.toStdString()) {}
};
} // namespace

ExpressVersionCode ExpressVersionCode::of(const QJsonObject &express)
{
    ExpressVersionCode code;
    const QJsonObject version = json_read::object(express.value(QLatin1String("version")));
    code.number = record_fields::integer(version.value(QLatin1String("number")), 0);
    code.label = QStringLiteral("v") + QString::number(code.number);
    code.state = textAt(version, "state");
    code.fixed = code.state == QLatin1String("fixed");
    code.branch = textAt(version, "branch");
    // The version's own branch wins over the express-wide one, and "local" stands in when neither
    // is set, so branch is not left empty.
    if (code.branch.isEmpty())
        code.branch = textAt(express, "branch");
    if (code.branch.isEmpty())
        code.branch = QStringLiteral("local");
    // A released version is tied to its tag and commit alone. A version in work takes the first
    // commit present, in the order build, plan, source: with no build commit, plan_sha "abc" and
    // source_sha "def", expected becomes "abc".
    if (code.fixed) {
        code.tag = textAt(version, "git_tag");
        code.expected = textAt(version, "commit_sha");
    } else {
        const QString build = textAt(json_read::object(version.value(QLatin1String("build"))), "commit_sha");
        for (const QString &sha : {build, textAt(version, "plan_sha"), textAt(version, "source_sha")})
            if (!sha.isEmpty()) {
                code.expected = sha;
                break;
            }
    }
    const QJsonValue revision = version.value(QLatin1String("revision"));
    // An explicit null counts as no revision, the same as a missing key.
    code.hasRevision = !revision.isUndefined() && !revision.isNull();
    code.revision = json_read::text(revision);
    for (const QJsonValue &item : express.value(QLatin1String("components")).toArray()) {
        const QJsonValue path = item.toObject().value(QLatin1String("path"));
        if (item.isObject() && path.isString())
            code.componentPaths << path.toString();
    }
    return code;
}

// Parameters are taken by value because the coroutine frame must keep them across suspensions. The
// guard is tested after awaits before members are touched again, and a bare CodeReceipt{} carries
// the kind "gone".
QCoro::Task<CodeReceipt> FilesScreenState::receiveCode(QString folder, ConfirmHeadCommit confirmHead,
                                                       AskGitAccess askAccess)
{
    const CoGuard guard(this);
    const Project project = _project;
    setBusy(true);
    setSyncStep(QStringLiteral("получаю код"));
    CodeReceipt out;
    // Declared outside the try so the handlers can report it; it stays 0 when the failure comes
    // before the state is read.
    int versionNumber = 0;
    try {
        auto reading = NolvaApi::express(project.id);
        const QJsonObject express = co_await guard(reading);
        const ExpressVersionCode code = ExpressVersionCode::of(express);
        versionNumber = code.number;
        QString expected = code.expected;
        bool proceed = true;
        if (code.fixed && code.tag.isEmpty())
            throw ReceiptRefused(
                QStringLiteral("В истории выпуска нет тега. Уточните исходный коммит у разработчика."));
        // Without a commit, only "building" and "ready" go on to the head question below; any
        // other unreleased state ends here before git is touched.
        if (!code.fixed && expected.isEmpty() && code.state != QLatin1String("building")
            && code.state != QLatin1String("ready")) {
            out.kind = CodeReceipt::Kind::materialsStage;
            out.text = QStringLiteral("Проект пока на этапе материалов. Код будет доступен после первого "
                                      "опубликованного коммита продукта.");
            proceed = false;
        } else if (!code.fixed && expected.isEmpty()) {
            // This first call names no commit. The one it returns is shown to the user for
            // confirmation and, if accepted, is pinned as expected for the second call.
            auto heading = GitSync::receiveExpress(project.id, folder, code.branch, true, code.componentPaths);
            const QString head = co_await guard(heading);
            if (!guard)
                co_return CodeReceipt{};
            bool take = false;
            // With no callback supplied, take stays false and the outcome is "declined": the head
            // is not accepted without an explicit yes.
            if (confirmHead) {
                auto asking = confirmHead(code.branch, head);
                take = co_await guard(asking);
            }
            if (!guard)
                co_return CodeReceipt{};
            if (take) {
                expected = head;
            } else {
                out.kind = CodeReceipt::Kind::declined;
                proceed = false;
            }
        }
        if (proceed) {
            // An unreleased version has a non-empty expected by now. A released one may still come
            // with an empty expected, since only its tag was required above.
            auto receiving = GitSync::receiveExpress(project.id, folder, code.branch, code.fixed, code.componentPaths,
                                                     expected, code.tag);
            const QString commit = co_await guard(receiving);
            QString shown = folder;
            if (code.fixed) {
                auto preparing = VersionRuns::prepare(project, code.label, commit, code.tag, folder);
                const QString refused = co_await guard(preparing);
                // prepare reports a refusal as text rather than by throwing; an empty string means
                // the version's copy is ready.
                if (!refused.isEmpty())
                    throw ReceiptRefused(refused);
                shown = VersionRuns::dirOf(folder, code.label);
            } else if (code.hasRevision) {
                auto fetching = NolvaApi::expressBuildTask(project.id, code.number);
                const QJsonObject task = co_await guard(fetching);
                // The task is fetched after the state, so the build may have moved on in between.
                // If the state said revision 7 and the task says 8, the receipt fails here, before
                // the task is installed or the folder bound. Both sides go through json_read::text
                // so they compare in the same form.
                if (json_read::text(task.value(QLatin1String("revision"))) != code.revision)
                    throw ReceiptRefused(QStringLiteral("Редакция изменилась во время получения. Проверьте снова."));
                ExpressDelivery(folder, code.number).install(task, true);
            }
            // Bound as a chosen folder is bound: the folder's paths follow it.
            if (auto *settings = AppSettings::instance()) {
                // Must be read before setSyncDir replaces it: the comparison and folderChosen
                // below both need the old folder.
                const QString previous = settings->syncDir(project.id);
                auto storing = settings->setSyncDir(project.id, folder);
                co_await guard(storing);
                // Absolute forms are compared, so a relative and an absolute spelling of one
                // folder do not count as a change.
                if (previous.isEmpty()
                    || QFileInfo(previous).absoluteFilePath() != QFileInfo(folder).absoluteFilePath())
                    detach(ProjectPaths::folderChosen(project.id, previous, project.slug), nullptr,
                           QStringLiteral("files: folder chosen"));
            }
            ExpressActions::instance()->resolve(project.id, deploySource);
            out.kind = CodeReceipt::Kind::received;
            out.commit = commit;
            out.folder = shown;
            out.text = QStringLiteral("Код получен: ") + commit + QStringLiteral(". Папка: ") + shown
                + QStringLiteral(". Запуск доступен в экспрессе и версиях.");
        }
    } catch (const ContextGone &) {
        // Has to stand before the catch-all, which would otherwise turn a vanished owner into a
        // "failed" receipt and a card.
        throw;
    } catch (const ExpressMaterialsOnly &error) {
        // A commit holding only materials is not treated as a failure, so the card is resolved
        // rather than reported.
        ExpressActions::instance()->resolve(project.id, deploySource);
        out.kind = CodeReceipt::Kind::materialsOnly;
        out.text = error.message();
    } catch (const GitAccessNeeded &error) {
        ExpressActions::instance()->report(project, deploySource, QStringLiteral("Настроить доступ"), error.message(),
                                           QStringLiteral("Нет доступа к репозиторию"), versionNumber);
        out.kind = CodeReceipt::Kind::accessNeeded;
        out.url = error.url();
        out.text = error.message();
    } catch (...) {
        const QString text = errorText(std::current_exception());
        bool foreign = false;
        try {
            // Rethrown only to test its type; the inner catch-all swallows everything else, and
            // the text was already taken above.
            throw;
        } catch (const GitForeignOrigin &) {
            foreign = true;
        } catch (...) {
        }
        ExpressActions::instance()->report(project, deploySource, QStringLiteral("Проверить снова"), text,
                                           QStringLiteral("Код проекта не получен"), versionNumber);
        out.kind = CodeReceipt::Kind::failed;
        out.text = text;
        // The wording matters here: any failure text containing "папку" in exactly this form and
        // case also makes the action ask for another folder.
        out.chooseFolder = foreign || text.contains(QStringLiteral("папку"));
    }
    if (!guard)
        co_return CodeReceipt{};
    // The dialog is awaited here and not in the handler above because C++ does not allow co_await
    // inside a catch block. The receipt stays "accessNeeded" after the dialog closes; nothing is
    // retried here.
    if (out.kind == CodeReceipt::Kind::accessNeeded && askAccess) {
        std::exception_ptr failure;
        try {
            auto asking = askAccess(out.url, out.text);
            co_await guard(asking);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!guard)
            co_return CodeReceipt{};
        // The busy state is cleared before the dialog's failure leaves, since the normal clearing
        // below is then skipped.
        if (failure) {
            setBusy(false);
            setSyncStep({});
            std::rethrow_exception(failure);
        }
    }
    setBusy(false);
    setSyncStep({});
    co_return out;
}
