// The final test of a build commit on this computer: its scenario, where
// the product runs for it (the project folder when it is clean at the
// commit, else a separate acceptance copy), the guards against a change of
// commit, recipe, version, revision or attempt while it runs, the result in
// the receipt and the version tag set on the accepted commit.
#include "services/express_build/express_final_check.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "models/json_read.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_git.h"
#include "services/express_common/express_build_errors.h"
#include "services/express_common/express_files.h"
#include "services/express_common/express_paths.h"
#include "services/git_sync/git_sync.h"
#include "services/local_runs/express_run.h"
#include "services/local_runs/version_runs.h"

#include <QFileInfo>
#include <QPointer>

namespace {

// Accepts only a full lowercase hex id, 40 digits for SHA-1 or 64 for SHA-256. A short "a1b2c3d",
// a branch name such as "main" or uppercase digits fail, so the id names one exact object when it
// is put into a git argument.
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

const QString kChanged = QStringLiteral("Во время проверки изменился исполнитель или редакция. Повторите проверку.");

} // namespace

// The pinned documents' revision counts only when their record names the active version. With
// documents pinned for version 2 while the build is on 3, or with no readable record, the build's
// active revision is returned.
QString ExpressFinalCheck::acceptanceRevision() const
{
    const QString folder = _build.dir();
    if (!folder.isEmpty()) {
        const QString pins = ExpressDelivery::pins(folder);
        if (QFileInfo(pins).isFile()) {
            if (const auto pinned = ExpressFiles::readObjectOrNone(pins)) {
                const QJsonValue version = pinned->value(QLatin1String("version"));
                const QJsonValue revisionValue = pinned->value(QLatin1String("revision"));
                if (version.isDouble() && json_read::integer(version) == _build.number() && revisionValue.isString())
                    return revisionValue.toString();
            }
        }
    }
    return _build.activeRevision();
}

QCoro::Task<QString> ExpressFinalCheck::cleanHead(QString workspace, bool ignoreUntracked)
{
    const CoGuard guard(&_build);
    if (workspace.isEmpty())
        workspace = _build.dir();
    if (workspace.isEmpty())
        throw ExpressBuildException(
            QStringLiteral("Перед проверкой сохраните изменения проекта в коммит и проверьте состояние Git."));
    // Empty porcelain output means a clean tree. Untracked files normally count as changes;
    // ignoreUntracked leaves them out, for a copy in which a run may have left files behind.
    auto listing = ExpressGit::run(
        workspace,
        {QStringLiteral("status"), QStringLiteral("--porcelain"),
         ignoreUntracked ? QStringLiteral("--untracked-files=no") : QStringLiteral("--untracked-files=normal")});
    const ExpressGitResult porcelain = co_await guard(listing);
    auto reading
        = ExpressGit::run(workspace, {QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("HEAD")});
    const ExpressGitResult head = co_await guard(reading);
    const QString sha = head.ok ? head.out.trimmed() : QString();
    // A failed status or an unresolved HEAD, as in a repository without commits, is refused just
    // like uncommitted changes, so callers get either the id of a clean commit or an exception.
    if (sha.isEmpty() || !porcelain.ok || !porcelain.out.trimmed().isEmpty())
        throw ExpressBuildException(
            QStringLiteral("Перед проверкой сохраните изменения проекта в коммит и проверьте состояние Git."));
    co_return sha;
}

QCoro::Task<LocalAcceptance> ExpressFinalCheck::acceptanceRecipe(QString commit)
{
    const CoGuard guard(&_build);
    const QString folder = _build.dir();
    if (commit.isEmpty())
        co_return LocalAcceptance::load(folder);
    if (!commitId(commit))
        throw ExpressBuildException(
            QStringLiteral("У готовой сборки нет действительного SHA. Обновите состояние Экспресса."));
    // The ^{commit} suffix makes git accept only something that resolves to a commit, so the id of
    // a file or tree counts as absent and leads to the fetch.
    auto probing = ExpressGit::run(
        folder, {QStringLiteral("cat-file"), QStringLiteral("-e"), commit + QStringLiteral("^{commit}")});
    const ExpressGitResult present = co_await guard(probing);
    if (!present.ok) {
        auto fetching
            = GitSync::receiveExpress(_build.project().id, folder, QStringLiteral("local"), true, std::nullopt, commit);
        co_await guard(fetching);
    }
    // The recipe is read from the commit itself, not from the working files, so local edits don't
    // affect it. The first path that exists wins: .nolva/express/run.json hides .express/run.json.
    for (const QString &path : {QStringLiteral(".nolva/express/run.json"), QStringLiteral(".express/run.json")}) {
        auto reading = ExpressGit::blob(folder, commit, path);
        const std::optional<QString> recipe = co_await guard(reading);
        if (recipe)
            co_return LocalAcceptance::fromRecipe(*recipe);
    }
    throw ExpressBuildException(QStringLiteral("Коммит сборки или его run.json не найден. Синхронизируйте папку "
                                               "проекта в «Файлах» и повторите финальный тест."));
}

// Clears the old result, chooses the folder, starts the components, runs the scenario and compares
// the commit and the build's state again before writing the new result. Clean-up follows the try
// block, after which the first failure is thrown on.
QCoro::Task<QJsonObject> ExpressFinalCheck::verifyLocal(LocalAcceptance recipe, ChooseDevice chooseDevice,
                                                        QString commit, QString expectedRevision, bool isolated,
                                                        PhaseReport onPhase, StageReport onStage)
{
    const CoGuard guard(&_build);
    const auto phase = [onPhase](const QString &name) {
        if (onPhase)
            onPhase(name);
    };
    const auto stage = [onStage](const QString &text) {
        if (onStage)
            onStage(text);
    };
    const QString folder = _build.dir();
    if (folder.isEmpty() || _build.number() <= 0)
        throw ExpressBuildException(kChanged);
    // Being a plain value, this keeps the folder and version the test began with. Even if the
    // build moves on, it can't write into another version's receipt, and the check before the
    // result is stored compares against it.
    const ExpressDelivery target = _build.delivery();
    const QString expectRevision = acceptanceRevision();
    const QString expectAttempt = _build.receiptText(QStringLiteral("attempt_id"));
    // Cleared before any work, so a failed or interrupted test leaves no earlier result in the
    // receipt for tagVersion() to accept.
    target.update(
        {{QStringLiteral("acceptance"), QJsonValue::Null}, {QStringLiteral("acceptance_dir"), QJsonValue::Null}});

    bool copy = isolated;
    // The project folder serves only when it is clean and exactly at the requested commit; another
    // HEAD or local changes lead to a copy. Without a commit the folder itself is tested, and the
    // later cleanHead() refuses it if it has changes.
    if (!copy && !commit.isEmpty()) {
        try {
            auto cleaning = cleanHead(folder);
            const QString clean = co_await guard(cleaning);
            copy = clean != commit;
        } catch (const ExpressBuildException &) {
            copy = true;
        }
    }

    QString copyName;
    QString runFolder = folder;
    bool copyMade = false;
    ExpressRun *versionRun = nullptr;
    QString versionName;
    // Clean-up has to await, and C++ forbids co_await inside a catch handler, so the failure is
    // stored here and rethrown at the end.
    std::exception_ptr failure;
    QJsonObject result;
    try {
        if (copy) {
            QString at = commit;
            if (at.isEmpty()) {
                auto cleaning = cleanHead(folder);
                at = co_await guard(cleaning);
            }
            stage(QStringLiteral("Готовлю отдельную копию коммита сборки…"));
            // The clock gives each copy its own folder: version 3 at 1700000000000 ms becomes
            // acceptance-v3-1700000000000000.
            copyName = QStringLiteral("acceptance-v") + QString::number(_build.number()) + u'-'
                + QString::number(Clock::instance()->now().toMSecsSinceEpoch() * 1000);
            auto preparing = VersionRuns::prepare(_build.project(), copyName, at, QString(), folder, true);
            const QString refused = co_await guard(preparing);
            // prepare() returns its refusal as text, empty on success. copyMade is set only
            // afterwards, so a refused copy isn't discarded later.
            if (!refused.isEmpty())
                throw ExpressBuildException(refused);
            copyMade = true;
            runFolder = VersionRuns::dirOf(folder, copyName);
        }

        const LocalAcceptance loaded = LocalAcceptance::load(runFolder);
        // The caller's recipe may have been loaded earlier or from another place. Its scenario and
        // description must equal those in the folder under test, or the test would run something
        // other than what that commit holds.
        if (loaded.scenario() != recipe.scenario() || loaded.description() != recipe.description())
            throw ExpressBuildException(
                QStringLiteral("Рецепт изменился. Откройте текущий сценарий и проверьте его команды."));

        auto checking = cleanHead(runFolder);
        // From here on this id stands for the tested commit: the components, the scenario and the
        // closing check are all tied to it.
        const QString checked = co_await guard(checking);
        if (!commit.isEmpty() && commit != checked)
            throw ExpressBuildException(
                QStringLiteral("Рабочий коммит изменился. Повторите финальный тест для коммита сборки."));

        ExpressRun *run = ExpressRun::of(_build.project());
        if (copy) {
            // The project's own run could hold the ports the copy needs, so it is stopped first.
            // One that is in the middle of an operation is not interrupted; the test is refused
            // instead.
            if (run->anyBusy())
                throw ExpressBuildException(QStringLiteral("Дождитесь завершения текущего запуска и повторите тест."));
            if (run->running()) {
                stage(QStringLiteral("Останавливаю предпросмотр этой версии, чтобы освободить порты…"));
                auto stopping = run->stopAll();
                co_await guard(stopping);
            }
            // Only a copy that isn't isolated gets its own run object, which is stopped and
            // forgotten after the try block. An isolated test starts no components through
            // ExpressRun.
            if (!isolated) {
                versionName = copyName;
                versionRun = ExpressRun::forVersion(_build.project(), copyName, runFolder);
                run = versionRun;
            }
        }
        // The run may be destroyed during an await, so this pointer is tested after each one
        // before the run is used again.
        QPointer<ExpressRun> held(run);

        phase(QStringLiteral("environment"));
        QList<ExpressComponent> components;
        if (isolated) {
            components = ExpressRun::parseRunFile(
                ExpressFiles::readTextOrEmpty(ExpressPaths::existing(runFolder, QStringLiteral("run.json"))));
        } else {
            auto refreshing = run->refresh();
            co_await guard(refreshing);
            if (!held)
                throw ExpressBuildException(kChanged);
            components = run->components();
        }
        QList<ExpressComponent> runnable;
        // Libraries have nothing to start. A recipe made up only of libraries ends in a refusal,
        // since there would be no product to test.
        for (const ExpressComponent &component : components) {
            if (component.plan.kind != QLatin1String("library"))
                runnable.append(component);
        }
        if (runnable.isEmpty())
            throw ExpressBuildException(QStringLiteral("В рецепте нет запускаемых компонентов."));

        QJsonObject checkedAt;
        // Maps each component to the commit it was tested at. In an isolated test that is simply
        // the checked commit; otherwise it is what verifyStarted() reports for the started
        // components.
        if (isolated) {
            for (const ExpressComponent &component : runnable)
                checkedAt.insert(component.name, checked);
        } else {
            auto starting = run->prepareAcceptance(runnable, checked, chooseDevice, stage);
            co_await guard(starting);
            if (!held)
                throw ExpressBuildException(kChanged);
            auto confirming = run->verifyStarted(runnable, checked);
            const QMap<QString, QString> started = co_await guard(confirming);
            for (auto it = started.cbegin(); it != started.cend(); ++it)
                checkedAt.insert(it.key(), it.value());
        }

        stage(QStringLiteral("Выполняю финальный сценарий…"));
        auto verifying = recipe.verify(
            runFolder, checked, isolated, [phase] { phase(QStringLiteral("scenario")); }, stage);
        result = co_await guard(verifying);

        phase(QStringLiteral("environment"));
        if (!isolated) {
            if (!held)
                throw ExpressBuildException(kChanged);
            // Asks again after the scenario, because a component may have stopped or changed while
            // it ran. The returned map is not used; only an exception matters here.
            auto again = run->verifyStarted(runnable, checked);
            co_await guard(again);
        }

        phase(QStringLiteral("commit"));
        // Files the run created are tolerated in a copy but not in the project folder, where
        // untracked files still count as changes.
        auto closing = cleanHead(runFolder, copy);
        const QString after = co_await guard(closing);
        if (after != checked)
            throw ExpressBuildException(QStringLiteral("Коммит изменился во время проверки."));

        // The awaits above leave time for the build to switch folder, version, revision or
        // attempt. Any of the four differing drops the result before it reaches the receipt.
        if (_build.dir() != target.folder() || _build.number() != target.version()
            || acceptanceRevision() != expectRevision
            || _build.receiptText(QStringLiteral("attempt_id")) != expectAttempt)
            throw ExpressBuildException(kChanged);

        AppSettings *settings = AppSettings::instance();
        result.insert(QStringLiteral("components"), checkedAt);
        result.insert(QStringLiteral("machine_id"), settings ? settings->deviceId() : QString());
        result.insert(QStringLiteral("revision"), expectedRevision.isEmpty() ? expectRevision : expectedRevision);
        if (isolated)
            result.insert(QStringLiteral("mode"), QStringLiteral("isolated"));
        // Both entries are written together because tagVersion() reads them as a pair: a folder
        // path sends its check to the copy, null to the project folder.
        target.update(
            {{QStringLiteral("acceptance"), result},
             {QStringLiteral("acceptance_dir"), copy ? QJsonValue(runFolder) : QJsonValue(QJsonValue::Null)}});
    } catch (const ContextGone &) {
        // With the build gone, the clean-up below could no longer use it, so this exception leaves
        // at once instead of being stored.
        throw;
    } catch (...) {
        failure = std::current_exception();
    }

    // A version run of the copy is stopped and forgotten whatever happened.
    if (versionRun) {
        std::exception_ptr stopFailure;
        try {
            auto stopping = versionRun->stopAll();
            co_await guard(stopping);
        } catch (...) {
            // Leaves here if the build has gone, so that this isn't kept as an ordinary failure to
            // stop. A real stop failure is reported only when the test itself had none.
            guard.check();
            stopFailure = std::current_exception();
        }
        ExpressRun::forget(_build.project(), versionName);
        if (!failure && stopFailure)
            failure = stopFailure;
    }
    if (failure) {
        // The copy is removed only after a failure. After success it has to stay, because
        // "acceptance_dir" points to it and tagVersion() checks its HEAD. An error while
        // discarding is dropped so that the original failure reaches the caller.
        if (copyMade) {
            auto discarding = VersionRuns::discardAcceptanceCopy(folder, copyName);
            try {
                co_await guard(discarding);
            } catch (...) {
                guard.check();
            }
        }
        std::rethrow_exception(failure);
    }
    co_return result;
}

QCoro::Task<ExpressFinalCheck::VersionTag> ExpressFinalCheck::tagVersion(int version, QString revisionGiven)
{
    const CoGuard guard(&_build);
    if (version != _build.number() || _build.dir().isEmpty())
        throw ExpressBuildException(
            QStringLiteral("Активная версия изменилась. Откройте текущий выпуск и повторите проверку."));
    const QJsonObject receipt = _build.delivery().state();
    const QJsonValue copyDir = receipt.value(QLatin1String("acceptance_dir"));
    const bool inCopy = copyDir.isString();
    // Looks where the test ran, and by the same rule: untracked files are ignored in a copy and
    // refused in the project folder.
    auto cleaning = cleanHead(inCopy ? copyDir.toString() : _build.dir(), inCopy);
    const QString head = co_await guard(cleaning);
    const QString expected = revisionGiven.isEmpty() ? acceptanceRevision() : revisionGiven;
    const QJsonValue acceptance = receipt.value(QLatin1String("acceptance"));
    const QJsonObject accepted = acceptance.toObject();
    AppSettings *settings = AppSettings::instance();
    // The stored result must be for this very commit, revision and machine. A receipt whose
    // "acceptance" was reset to null fails the first test, and without settings there is no
    // machine id to compare, so that is refused too.
    if (!acceptance.isObject() || json_read::text(accepted.value(QLatin1String("commit_sha"))) != head
        || json_read::text(accepted.value(QLatin1String("revision"))) != expected || !settings
        || json_read::text(accepted.value(QLatin1String("machine_id"))) != settings->deviceId())
        throw ExpressBuildException(QStringLiteral("Локальная проверка текущего коммита ещё не пройдена."));
    const QString tag = QStringLiteral("express-v") + QString::number(version);
    // The tag goes on the commit that was just matched with the accepted result, for example
    // express-v3 for version 3. It is published from the project folder even when the test ran in
    // a copy.
    auto publishing = GitSync::publishVerifiedTag(_build.dir(), tag, head);
    co_await guard(publishing);
    co_return VersionTag{head, tag};
}
