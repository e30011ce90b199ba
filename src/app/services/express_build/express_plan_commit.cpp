/*
 * Finds or makes the git commit whose PLAN.md blob equals the approved text, and hands back its
 * id. The main routine tries the pinned commit first, then HEAD, and commits only when neither
 * settles it. Each git call is awaited, so the file can change between two steps; for that reason
 * the disk is compared with the approved text again right before an id is returned. Refusals leave
 * as ExpressPlanCommitError, whose text is meant for the user.
 */
#include "services/express_build/express_plan_commit.h"

#include "services/express_build/express_git.h"
#include "services/express_common/express_files.h"
#include "services/express_common/express_paths.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Matters only in folders for which usesDocs is true: there it has to be in HEAD, or it is
// committed together with the plan.
const QString kLayout = QStringLiteral("docs/express/.layout");

QString missingPlan()
{
    return QStringLiteral("Не найден PLAN.md. Вернитесь к этапу «План» и подготовьте план версии.");
}

QString changedPlan()
{
    return QStringLiteral("План изменился во время сохранения. Проверьте его на этапе «План» и нажмите «Начать "
                          "сборку» снова.");
}

QString pinnedElsewhere()
{
    return QStringLiteral("Для этой попытки уже закреплён другой план или коммит. Верните закреплённый план в папку "
                          "сборки либо внесите изменения через уточнение Экспресса.");
}

// Only a full id in lowercase hex passes, 40 digits for SHA-1 up to 64 for SHA-256. A short id
// such as 1a2b3c4, a branch name or uppercase hex fails.
bool validCommit(const QString &sha)
{
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{40,64}$"));
    return form.match(sha).hasMatch();
}

// The plan file on disk, none when it is missing or unreadable.
std::optional<QString> planFile(const QString &folder)
{
    const QString file = ExpressPaths::path(folder, QStringLiteral("PLAN.md"));
    if (!QFileInfo(file).isFile())
        return std::nullopt;
    try {
        return QString::fromUtf8(ExpressFiles::readBytes(file));
    } catch (const StateError &) {
        // An unreadable file looks the same as a missing one to the callers: save reports it as
        // missing at its first check and as changed at the later ones.
        return std::nullopt;
    }
}

QCoro::Task<void> checkBranch(QString folder, QString branch)
{
    // An empty name accepts whatever is checked out, a detached HEAD included.
    if (branch.isEmpty())
        co_return;
    // With --short the answer is main rather than refs/heads/main, so it compares directly with
    // the branch name. On a detached HEAD the command fails, current stays empty and the message
    // says that no branch is chosen.
    auto asking = ExpressGit::run(
        folder,
        {QStringLiteral("symbolic-ref"), QStringLiteral("--quiet"), QStringLiteral("--short"), QStringLiteral("HEAD")});
    const ExpressGitResult result = co_await std::move(asking);
    const QString current = result.ok ? result.out : QString();
    if (current != branch)
        throw ExpressPlanCommitError(QStringLiteral("Сборка публикуется в ветку ") + branch
                                     + QStringLiteral(". Текущая ветка: ")
                                     + (current.isEmpty() ? QStringLiteral("не выбрана") : current)
                                     + QStringLiteral(". Сохраните план, затем откройте рабочую ветку ") + branch
                                     + QStringLiteral(" в разделе «Файлы» и повторите запуск."));
}

} // namespace

namespace ExpressPlanCommit {

// Both sides of every plan comparison here pass through this, so a checkout that turned line ends
// into CR LF does not count as a changed plan. A CR without LF stays and does count.
QString normalize(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QString pathIn(const QString &folder)
{
    return ExpressPaths::gitPath(folder, QStringLiteral("PLAN.md"));
}

// The first matching test wins, so their order matters. Output like "index.lock: Permission
// denied" gets the advice on folder rights, because waiting for another git operation would not
// help there.
ExpressPlanCommitError _failure(const ExpressGitResult &result)
{
    // The error text goes first, because only the first line of the trimmed output is shown to the
    // user.
    const QString output = result.errors + u'\n' + result.out;
    const QString lower = output.toLower();
    QString advice;
    if (lower.contains(QLatin1String("permission denied")) || lower.contains(QLatin1String("operation not permitted")))
        advice = QStringLiteral("Проверьте, что Helper может писать в папку проекта и в её .git.");
    else if (lower.contains(QLatin1String("index.lock")))
        advice = QStringLiteral("Дождитесь завершения другой операции Git в этой папке.");
    else if (lower.contains(QLatin1String("ignored")))
        advice = QStringLiteral(
            "Уберите правило, которое исключает .nolva/express/PLAN.md, из .gitignore или настроек Git.");
    else if (lower.contains(QLatin1String("merge")) || lower.contains(QLatin1String("cherry-pick"))
             || lower.contains(QLatin1String("rebase")))
        advice = QStringLiteral("Завершите текущую операцию Git в папке проекта.");
    else
        advice = QStringLiteral("Проверьте состояние Git в разделе «Файлы».");
    QString message
        = QStringLiteral("Не удалось создать локальный коммит плана. ") + advice + QStringLiteral(" Повторите запуск.");
    const QString trimmed = output.trimmed();
    if (!trimmed.isEmpty())
        message += u'\n' + trimmed.section(u'\n', 0, 0);
    return ExpressPlanCommitError(message);
}

QCoro::Task<void> verifyBranch(QString folder, QString branch)
{
    auto checking = checkBranch(folder, branch);
    co_await std::move(checking);
}

QCoro::Task<QString> save(QString folder, QString email, QString branch, QString pinned, QString plan, int version)
{
    const QString repoPath = pathIn(folder);
    const QString wanted = normalize(plan);
    // Reads the disk on each call and captures by reference, so it must not outlive this
    // coroutine's frame.
    auto fileHolds = [&]() {
        const auto text = planFile(folder);
        return text && normalize(*text) == wanted;
    };
    // The captures live in the lambda object and not in the frame of the task it returns, so
    // revision has to stay in scope until that task is finished. The same holds for matches.
    auto revision = [folder](QString name) -> QCoro::Task<QString> {
        auto asking = ExpressGit::run(folder, {QStringLiteral("rev-parse"), QStringLiteral("--verify"), name});
        const ExpressGitResult result = co_await std::move(asking);
        co_return result.ok ? result.out : QString();
    };
    auto matches = [folder, repoPath, wanted](QString commit) -> QCoro::Task<bool> {
        auto reading = ExpressGit::blob(folder, commit, repoPath);
        const auto text = co_await std::move(reading);
        co_return text &&normalize(*text) == wanted;
    };

    if (plan.trimmed().isEmpty() || !planFile(folder))
        throw ExpressPlanCommitError(missingPlan());
    // HEAD is resolved once, and this id serves the ancestry test, the marker probe and the plan
    // comparison, so they all speak of one commit. In a repository without commits it comes back
    // empty.
    auto taking = revision(QStringLiteral("HEAD"));
    const QString head = co_await std::move(taking);
    if (head.isEmpty())
        throw ExpressPlanCommitError(QStringLiteral("В папке нет рабочего коммита Git. Откройте «Файлы», подключите "
                                                    "репозиторий проекта и повторите запуск."));
    auto branchCheck = checkBranch(folder, branch);
    co_await std::move(branchCheck);
    if (!fileHolds())
        throw ExpressPlanCommitError(changedPlan());

    // A pinned commit is either returned or refused; this branch never goes on to make a new one.
    // It must be a full id, hold the approved text and be reachable from HEAD, tested in that
    // order so that git gets no malformed id.
    if (!pinned.isEmpty()) {
        bool fits = validCommit(pinned);
        if (fits) {
            auto same = matches(pinned);
            fits = co_await std::move(same);
        }
        if (fits) {
            // The command succeeds also when both ids are equal, so a pin on HEAD itself passes. A
            // commit that exists only on another branch fails, even with the same plan text.
            auto ancestry = ExpressGit::run(
                folder, {QStringLiteral("merge-base"), QStringLiteral("--is-ancestor"), pinned, head});
            const ExpressGitResult result = co_await std::move(ancestry);
            fits = result.ok;
        }
        if (!fits)
            throw ExpressPlanCommitError(pinnedElsewhere());
        if (!fileHolds())
            throw ExpressPlanCommitError(changedPlan());
        co_return pinned;
    }

    // Stays true for folders without the docs layout, which need no marker. False therefore means
    // one thing: the marker is required and HEAD lacks it.
    bool markerPresent = true;
    if (ExpressPaths::usesDocs(folder)) {
        auto probing
            = ExpressGit::run(folder, {QStringLiteral("cat-file"), QStringLiteral("-e"), head + u':' + kLayout});
        const ExpressGitResult result = co_await std::move(probing);
        markerPresent = result.ok;
    }
    // With the marker missing, HEAD is not accepted even if it already holds the plan, since the
    // commit below has to add the marker.
    if (markerPresent) {
        auto same = matches(head);
        const bool held = co_await std::move(same);
        if (held) {
            if (!fileHolds())
                throw ExpressPlanCommitError(changedPlan());
            co_return head;
        }
    }
    auto unmerged = ExpressGit::run(folder, {QStringLiteral("ls-files"), QStringLiteral("--unmerged")});
    const ExpressGitResult conflicts = co_await std::move(unmerged);
    if (conflicts.ok && !conflicts.out.isEmpty())
        throw ExpressPlanCommitError(
            QStringLiteral("В папке есть конфликт Git. Разрешите конфликт в «Файлах» и повторите запуск."));
    QStringList paths{repoPath};
    if (!markerPresent)
        paths.append(kLayout);
    // A commit limited to paths fails on a path git does not know. An untracked file is therefore
    // registered with --intent-to-add, which puts the name in the index without its content;
    // --error-unmatch makes the lookup fail for such a file.
    for (const QString &path : std::as_const(paths)) {
        auto tracked = ExpressGit::run(
            folder, {QStringLiteral("ls-files"), QStringLiteral("--error-unmatch"), QStringLiteral("--"), path});
        const ExpressGitResult known = co_await std::move(tracked);
        if (known.ok)
            continue;
        auto adding = ExpressGit::run(
            folder, {QStringLiteral("add"), QStringLiteral("--intent-to-add"), QStringLiteral("--"), path});
        const ExpressGitResult added = co_await std::move(adding);
        if (!added.ok)
            throw _failure(added);
    }
    // The commit takes the content from the working tree, so the text is compared once more just
    // before it.
    if (!fileHolds())
        throw ExpressPlanCommitError(changedPlan());
    const QString author = email.isEmpty() ? QString::fromUtf16(fallbackEmail) : email;
    // The -c options set the identity for this one command and leave the git configuration alone.
    // With --only, changes the user has staged in other files stay staged and out of this commit.
    // Version 3 gives the subject «Сохранить план v3».
    QStringList commit{QStringLiteral("-c"),     QStringLiteral("user.name=Nolva Helper"),
                       QStringLiteral("-c"),     QStringLiteral("user.email=") + author,
                       QStringLiteral("commit"), QStringLiteral("--only"),
                       QStringLiteral("-m"),     QStringLiteral("Сохранить план v") + QString::number(version),
                       QStringLiteral("--")};
    commit += paths;
    auto committing = ExpressGit::run(folder, commit);
    const ExpressGitResult committed = co_await std::move(committing);
    if (!committed.ok)
        throw _failure(committed);
    // The id is read back from HEAD and its blob compared, because a hook or another git process
    // may have stepped in. A refusal here does not undo the commit.
    auto again = revision(QStringLiteral("HEAD"));
    const QString made = co_await std::move(again);
    bool held = false;
    if (!made.isEmpty()) {
        auto same = matches(made);
        held = co_await std::move(same);
    }
    if (!held || !fileHolds())
        throw ExpressPlanCommitError(changedPlan());
    co_return made;
}

} // namespace ExpressPlanCommit
