// The git steps of the express build: a folder made safe for an agent, a
// published version received and checked out, the build's result committed
// and confirmed on the remote, and the verified tag published.
#include "services/git_sync/git_sync_internal.h"

#include "core/app_settings.h"
#include "services/api/nolva_api_repo.h"
#include "services/express_common/express_paths.h"
#include "services/git_sync/git_listings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>

using namespace git_sync_detail;

namespace {

// A file that can't be opened reads as empty text, so a missing .gitignore is handled like an
// empty one.
QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A rule write into the folder; skipped when it would follow a link out.
void writeIgnore(const QString &folder, const QString &text)
{
    // The skip is silent. For a folder with a .git entry, prepareExpressGit learns whether the
    // rules hold from its later check-ignore calls.
    if (!insideFolder(folder, QStringLiteral(".gitignore")))
        return;
    QString target = folder + QStringLiteral("/.gitignore");
    // Writing goes to the file the link resolves to, so the link stays a link and its target gets
    // the new rules.
    if (QFileInfo(target).isSymLink())
        target = QFileInfo(target).canonicalFilePath();
    // QSaveFile collects the text in a temporary file and puts it in place only in commit(), so a
    // failure leaves the old rules whole. The result of write() needs no check of its own, because
    // commit() returns false after a failed write.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        throw GitSyncException(QStringLiteral("Не удалось записать .gitignore: ") + file.errorString());
    file.write(text.toUtf8());
    if (!file.commit())
        throw GitSyncException(QStringLiteral("Не удалось записать .gitignore: ") + file.errorString());
}

// In linked worktrees and submodules .git is a plain file that points to the real Git directory,
// so both kinds count as a repository.
bool gitEntry(const QString &folder)
{
    const QFileInfo info(folder + QStringLiteral("/.git"));
    return info.isDir() || info.isFile();
}

QString trimmedEnd(QString text)
{
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text;
}

// A record that says "external" always sets the mark. Any other provider sets it to false only
// when isExternal(url) does not already answer true, so a record without that word can't take the
// mark away.
void noteFromRecord(const QString &url, const QJsonObject &record)
{
    if (record.value(QStringLiteral("provider")).toString() == QLatin1String("external"))
        noteRecord(url, true);
    else if (!isExternal(url))
        noteRecord(url, false);
}

// Tags are held to the same shape rule as branches.
bool plainRefName(const QString &name)
{
    return GitSync::plainBranchShape(name);
}

} // namespace

// The ignore rules are written first, then tested with Git itself, and only then are the index and
// the hook touched. A folder without a .git entry gets the rules and nothing more. Running it
// again is harmless to the rules: a line already present is not added twice.
QCoro::Task<void> GitSync::prepareExpressGit(QString folder)
{
    auto findTask = GitRunner::find();
    const QString git = co_await std::move(findTask);
    const QString ignorePath = folder + QStringLiteral("/.gitignore");
    {
        const QString text = readText(ignorePath);
        bool has = false;
        for (const QString &line : text.split(QLatin1Char('\n'))) {
            // Only this exact spelling counts, apart from surrounding whitespace: ".venv/"
            // followed by a carriage return matches, while ".venv" or "/.venv/" does not and gets
            // the line added beside it.
            if (line.trimmed() == QLatin1String(".venv/"))
                has = true;
        }
        if (!has) {
            QString next = text;
            // Without this newline the rule would merge with the last line: "build" must become
            // "build", then ".venv/", and not "build.venv/".
            if (!next.isEmpty() && !next.endsWith(QLatin1Char('\n')))
                next += QLatin1Char('\n');
            writeIgnore(folder, next + QStringLiteral(".venv/\n"));
        }
    }
    if (ExpressPaths::usesDocs(folder)) {
        // The file is read again because the block above may just have changed it; working from
        // the earlier text would drop the new .venv/ line.
        const QString text = readText(ignorePath);
        const QString fixed = ExpressPaths::fixDocsIgnore(text);
        if (fixed != text)
            writeIgnore(folder, fixed);
    }
    if (!gitEntry(folder))
        co_return;
    // Each marker is a file inside the environment, not the directory itself. The rule ".venv/"
    // matches directories only, and the longer path lets Git see .venv as one even when nothing
    // exists on disk yet.
    QStringList markers{QStringLiteral(".venv/pyvenv.cfg")};
    const QString components = ExpressPaths::existing(folder, QStringLiteral("components.json"));
    if (QFileInfo(components).isFile()) {
        // A components.json that exists but can't be read arrives here as empty text, which is not
        // valid JSON, so it ends in this exception too.
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(readText(components).toUtf8(), &error);
        if (error.error != QJsonParseError::NoError)
            throw GitSyncException(QStringLiteral("components.json: ") + error.errorString());
        // Two layouts are accepted: a bare array, or an object with the array under "components".
        // Valid JSON of another form gives an empty list, and then only the root environment is
        // checked.
        const QJsonArray list
            = doc.isArray() ? doc.array() : doc.object().value(QStringLiteral("components")).toArray();
        for (const QJsonValue &value : list) {
            const QString path = value.toObject().value(QStringLiteral("path")).toString();
            if (!path.isEmpty()) {
                // A component with path "api" gives "api/.venv/pyvenv.cfg". Entries with a missing
                // or non-string path were skipped above.
                const QString marker = path + QStringLiteral("/.venv/pyvenv.cfg");
                if (!markers.contains(marker))
                    markers << marker;
            }
        }
    }
    for (const QString &marker : markers) {
        // With --no-index the rules are judged even for a path that is already tracked; otherwise
        // a tracked file would be reported as not ignored. Git allows -q with a single path only,
        // hence one call per marker. Exit code 0 means ignored; both "not ignored" and a Git error
        // stop the preparation.
        auto checkTask = gitIn(git, folder,
                               {QStringLiteral("check-ignore"), QStringLiteral("--no-index"), QStringLiteral("-q"),
                                QStringLiteral("--"), marker});
        const GitResult check = co_await std::move(checkTask);
        if (!check.ok())
            throw GitSyncException(QStringLiteral("Правила Git не исключают ") + marker + QStringLiteral(": ")
                                   + trimmedEnd(check.errText()));
    }
    // The index is worked on only after every marker has proved to be ignored, and checkVenvIndex
    // looks at it after untrackDependencies has finished.
    auto untrack = untrackDependencies(git, folder);
    co_await std::move(untrack);
    auto venv = checkVenvIndex(git, folder);
    co_await std::move(venv);
    auto hooksTask
        = gitIn(git, folder, {QStringLiteral("config"), QStringLiteral("--get"), QStringLiteral("core.hooksPath")});
    const GitResult hooks = co_await std::move(hooksTask);
    // Exit code 0 means core.hooksPath is set, so hooks live in a place chosen by the user or
    // project, and no hook is installed.
    if (hooks.exitCode == 0)
        co_return;
    // Exit code 1 is how git config reports an unset key. That is the normal case and goes on to
    // the hook; other codes are real errors.
    if (hooks.exitCode != 1)
        requireGit(hooks, QStringLiteral("Не удалось определить настройки хуков Git"));
    // Git is asked for the path because hooks are not always under folder/.git, for example when
    // .git is a file in a linked worktree.
    auto pathTask = gitIn(
        git, folder, {QStringLiteral("rev-parse"), QStringLiteral("--git-path"), QStringLiteral("hooks/pre-commit")});
    const GitResult pathResult = co_await std::move(pathTask);
    requireGit(pathResult, QStringLiteral("Не удалось определить путь хука Git"));
    QString hook = pathResult.outText().trimmed();
    // Git may answer relative to the folder it ran in, not to this process:
    // ".git/hooks/pre-commit" becomes folder + "/.git/hooks/pre-commit".
    if (QDir::isRelativePath(hook))
        hook = folder + QLatin1Char('/') + hook;
    const QFileInfo hookInfo(hook);
    // exists() follows links and is false for a dangling one, so isSymLink() is asked as well. A
    // hook already in place is left as it is.
    if (hookInfo.exists() || hookInfo.isSymLink())
        co_return;
    QDir().mkpath(hookInfo.absolutePath());
    QFile file(hook);
    // NewOnly makes the open fail if a hook has appeared since the check above, so it can't be
    // overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        co_return;
    file.write(preCommitHook().toUtf8());
    file.close();
    // On Unix, Git skips a hook file that has no execute permission.
    if (!file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                             | QFileDevice::ExeOther))
        throw GitSyncException(QStringLiteral("Не удалось включить хук Git: ") + file.errorString());
}

// Looks up the project's repository through NolvaApi and leaves the Git work to checkoutExpress,
// passing it a fetch function that carries the credentials. The result is the commit hash
// checkoutExpress confirmed.
QCoro::Task<QString> GitSync::receiveExpress(QString projectId, QString folder, QString branch, bool fetchOnly,
                                             std::optional<QStringList> componentPaths, QString sha, QString tag)
{
    auto findTask = GitRunner::find();
    co_await std::move(findTask);
    auto recordTask = NolvaApi::repo(projectId);
    const QJsonObject record = co_await std::move(recordTask);
    const QString given = record.value(QStringLiteral("clone_url")).toString().trimmed();
    if (given.isEmpty())
        throw GitSyncException(QStringLiteral("Репозиторий ещё не опубликован."));
    const QString url = checkedRepoUrl(given);
    noteFromRecord(url, record);
    // The options in lead must come before the subcommand, so a call reads: git -C folder fetch
    // --no-tags -- url refspec. --no-tags keeps other tags from arriving beside the one ref asked
    // for. Everything the inner lambda needs is captured by value, as it may run after this call
    // has suspended.
    ExpressFetch fetch = [url](QString git, QStringList lead, QString refspec) -> QCoro::Task<GitResult> {
        auto task = authed(url, [git, lead, url, refspec](std::optional<GitCredentials> credentials) {
            GitCall call;
            call.credentials = credentials;
            call.remoteUrl = url;
            return GitRunner::run(git,
                                  lead
                                      + QStringList{QStringLiteral("fetch"), QStringLiteral("--no-tags"),
                                                    QStringLiteral("--"), url, refspec},
                                  call);
        });
        const Authed done = co_await std::move(task);
        co_return done.result;
    };
    auto checkoutTask = checkoutExpress(folder, url, record.value(QStringLiteral("web_url")).toString().trimmed(),
                                        branch, componentPaths, fetch, fetchOnly, sha, tag);
    const QString commit = co_await std::move(checkoutTask);
    co_return commit;
}

// Brings the folder to one exact commit and returns its full hash. An empty sha means the tip of
// the ref. A given tag decides what is fetched, while branch still names the local branch that is
// checked out. All checks on the commit run before the working files change; with fetchOnly they
// never change, though the folder and its repository are still created if absent.
QCoro::Task<QString> GitSync::checkoutExpress(QString folder, QString cloneUrl, QString webUrl, QString branch,
                                              std::optional<QStringList> componentPaths, ExpressFetch fetch,
                                              bool fetchOnly, QString sha, QString tag)
{
    auto findTask = GitRunner::find();
    const QString git = co_await std::move(findTask);
    // Only full hashes pass, 40 digits for SHA-1 or 64 for SHA-256. Later steps compare hashes as
    // strings, so an abbreviated one could never match.
    static const QRegularExpression hex(QStringLiteral("^(?:[0-9a-fA-F]{40}|[0-9a-fA-F]{64})$"));
    if (!sha.isEmpty() && !hex.match(sha).hasMatch())
        throw GitSyncException(QStringLiteral("Неизвестный SHA опубликованной версии."));
    if (!branch.isEmpty()) {
        auto branchCheck = checkBranch(git, branch);
        co_await std::move(branchCheck);
    }
    if (!tag.isEmpty() && !plainRefName(tag))
        throw GitSyncException(QStringLiteral("Неверная ссылка на версию проекта."));
    // With neither tag nor branch this becomes "refs/heads/", which check-ref-format refuses
    // below, so an empty request stops before the folder is created.
    const QString ref = !tag.isEmpty() ? QStringLiteral("refs/tags/") + tag : QStringLiteral("refs/heads/") + branch;
    auto formatTask
        = GitRunner::run(git, {QStringLiteral("check-ref-format"), ref}, GitCall::within(std::chrono::seconds(15)));
    const GitResult format = co_await std::move(formatTask);
    if (!format.ok())
        throw GitSyncException(QStringLiteral("Неверная ссылка на версию проекта."));
    const QString url = checkedRepoUrl(cloneUrl);

    QDir().mkpath(folder);
    // Only a folder without a repository gets origin set here. An existing one keeps its own
    // origin and must pass the comparison below.
    if (!gitEntry(folder)) {
        auto initTask = gitIn(git, folder, {QStringLiteral("init")});
        const GitResult init = co_await std::move(initTask);
        if (!init.ok())
            throw GitSyncException(QStringLiteral("Не удалось создать локальный репозиторий."));
        auto addTask
            = gitIn(git, folder, {QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("origin"), url});
        const GitResult add = co_await std::move(addTask);
        if (!add.ok())
            throw GitSyncException(QStringLiteral("Не удалось привязать репозиторий."));
    }
    auto originTask
        = gitIn(git, folder, {QStringLiteral("remote"), QStringLiteral("get-url"), QStringLiteral("origin")});
    const GitResult originResult = co_await std::move(originTask);
    const QString origin = originResult.outText().trimmed();
    // Origin may be the same address, another spelling of the same repository, or its web address.
    // If origin is not set at all, get-url fails and the folder counts as foreign.
    const bool same = originResult.ok()
        && (origin == url || sameGitRepo(origin, url) || (!webUrl.isEmpty() && sameGitRepo(origin, webUrl)));
    if (!same)
        throw GitForeignOrigin(publicGitUrl(origin), publicGitUrl(url));
    // A tag is stored under its own name, a branch as a remote-tracking ref: "main" gives
    // refs/heads/main:refs/remotes/origin/main, and tag "v3" gives refs/tags/v3:refs/tags/v3. The
    // refspec has no leading plus, so a remote branch whose history was rewritten makes the fetch
    // fail instead of replacing the known ref.
    const QString local = !tag.isEmpty() ? ref : QStringLiteral("refs/remotes/origin/") + branch;
    auto fetchTask = fetch(git, {QStringLiteral("-C"), folder}, ref + QLatin1Char(':') + local);
    const GitResult fetched = co_await std::move(fetchTask);
    if (!fetched.ok())
        throw GitSyncException(
            QStringLiteral("Не удалось получить ") + ref
            + QStringLiteral(". Проверьте доступ и опубликуйте изменения на исходной машине, затем повторите."));
    // The ^{commit} suffix follows an annotated tag to its commit, so tip is a commit hash for
    // both kinds of tag and for branches.
    auto tipTask = gitIn(git, folder,
                         {QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--end-of-options"),
                          local + QStringLiteral("^{commit}")});
    const GitResult tipResult = co_await std::move(tipTask);
    const QString tip = tipResult.outText().trimmed();
    // Git prints hashes in lower case, so a sha given in capitals is lowered before it is
    // compared.
    const QString expected = sha.isEmpty() ? tip : sha.toLower();
    const QString missing = QStringLiteral("В ") + ref + QStringLiteral(" отсутствует ожидаемый коммит ") + expected
        + QStringLiteral(". Опубликуйте его на исходной машине и повторите.");
    // A tag must point exactly at the expected commit. A branch may have moved on since
    // publication, so for it the ancestor test below is enough: with A expected and the tip at a
    // later C, A is still accepted and checked out.
    if (!tipResult.ok() || (!tag.isEmpty() && tip != expected))
        throw GitSyncException(missing);
    // With an empty sha both arguments are the same commit, and a commit counts as its own
    // ancestor, so the test passes.
    auto ancestorTask = gitIn(git, folder,
                              {QStringLiteral("merge-base"), QStringLiteral("--is-ancestor"),
                               QStringLiteral("--end-of-options"), expected, tip});
    const GitResult ancestor = co_await std::move(ancestorTask);
    if (!ancestor.ok())
        throw GitSyncException(missing);
    // The file list is read from the commit and not from disk, so ExpressMaterialsOnly is thrown
    // before any working file changes. With no componentPaths value the test is skipped; an empty
    // list still runs it. -z keeps unusual file names unquoted.
    if (componentPaths) {
        auto treeTask = gitIn(git, folder,
                              {QStringLiteral("ls-tree"), QStringLiteral("-r"), QStringLiteral("-z"),
                               QStringLiteral("--name-only"), expected});
        const GitResult tree = co_await std::move(treeTask);
        if (!tree.ok())
            throw GitSyncException(QStringLiteral("Не удалось прочитать дерево коммита ") + expected
                                   + QLatin1Char('.'));
        if (!hasProductFiles(git_listings::splitNul(tree.out), *componentPaths))
            throw ExpressMaterialsOnly(expected);
    }
    if (fetchOnly)
        co_return expected;
    auto headTask
        = gitIn(git, folder, {QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("HEAD")});
    const GitResult head = co_await std::move(headTask);
    // HEAD does not resolve in a repository without commits, such as one just created by init, so
    // there is no local history to protect, only loose files.
    if (!head.ok()) {
        // -B creates the branch at the expected commit or resets it there. --no-overwrite-ignore
        // makes ignored files in the way stop the checkout, as untracked ones already do. The
        // closing "--" makes Git read the hash as a revision and not as a path.
        auto checkoutTask = gitIn(git, folder,
                                  {QStringLiteral("checkout"), QStringLiteral("--no-overwrite-ignore"),
                                   QStringLiteral("-B"), branch, expected, QStringLiteral("--")});
        const GitResult checkout = co_await std::move(checkoutTask);
        if (!checkout.ok())
            throw GitSyncException(
                QStringLiteral("Получению кода мешают локальные файлы. Выберите свободную папку и повторите."));
    } else {
        const QString busy
            = QStringLiteral("В папке есть своя работа или другая ветка. Выберите отдельную папку для развёртывания.");
        // Untracked files don't count as work in progress here; if one lies in the way, the merge
        // below refuses to overwrite it.
        auto statusTask
            = gitIn(git, folder,
                    {QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("--untracked-files=no")});
        const GitResult status = co_await std::move(statusTask);
        if (!status.ok() || !status.outText().trimmed().isEmpty())
            throw GitSyncException(busy);
        auto symbolicTask = gitIn(git, folder,
                                  {QStringLiteral("symbolic-ref"), QStringLiteral("--quiet"), QStringLiteral("--short"),
                                   QStringLiteral("HEAD")});
        const GitResult symbolic = co_await std::move(symbolicTask);
        // On a detached HEAD the command prints nothing, so the empty name fails to match a named
        // branch and the update is refused.
        if (symbolic.outText().trimmed() != branch)
            throw GitSyncException(busy);
        // HEAD must be the expected commit or an ancestor of it. Local commits that the expected
        // version lacks stop the update here, so the merge only has to move the branch forward.
        auto behindTask
            = gitIn(git, folder,
                    {QStringLiteral("merge-base"), QStringLiteral("--is-ancestor"), QStringLiteral("HEAD"), expected});
        const GitResult behind = co_await std::move(behindTask);
        if (!behind.ok())
            throw GitSyncException(busy);
        auto mergeTask = gitIn(git, folder,
                               {QStringLiteral("merge"), QStringLiteral("--ff-only"),
                                QStringLiteral("--no-overwrite-ignore"), QStringLiteral("--end-of-options"), expected});
        const GitResult merge = co_await std::move(mergeTask);
        if (!merge.ok())
            throw GitSyncException(QStringLiteral("Локальные файлы мешают обновлению. Выберите свободную папку."));
    }
    // Both paths above end here, so the returned hash is the one HEAD really holds and not just
    // the one asked for.
    auto confirmTask = gitIn(git, folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    const GitResult confirm = co_await std::move(confirmTask);
    if (!confirm.ok() || confirm.outText().trimmed() != expected)
        throw GitSyncException(QStringLiteral("Не удалось подтвердить HEAD ") + expected);
    co_return expected;
}

// Lists the changed, deleted and new files under the result paths in a fixed order.
// saveExpressResult calls it again and compares the outcome with the list the user confirmed, so a
// change in order or format here affects that comparison.
QCoro::Task<QStringList> GitSync::expressResultFiles(QString folder)
{
    auto findTask = GitRunner::find();
    const QString git = co_await std::move(findTask);
    // --no-renames gives each entry one path; a rename would add a second field without a status
    // prefix, and the cut below would damage it. --untracked-files=all names each new file instead
    // of only its directory.
    auto task
        = gitIn(git, folder,
                QStringList{QStringLiteral("status"), QStringLiteral("--porcelain=v1"), QStringLiteral("--no-renames"),
                            QStringLiteral("-z"), QStringLiteral("--untracked-files=all"), QStringLiteral("--")}
                    + expressResultPaths());
    const GitResult result = co_await std::move(task);
    requireGit(result, QStringLiteral("Не удалось прочитать изменения результата"));
    QStringList files;
    for (const QByteArray &entry : result.out.split('\0')) {
        // An entry is two status characters, a space and the path: " M docs/a.md" yields
        // "docs/a.md". The size test also drops the empty piece after the last NUL.
        if (entry.size() > 3)
            files << QString::fromUtf8(entry.mid(3));
    }
    std::sort(files.begin(), files.end());
    co_return files;
}

// Commits exactly the confirmed files on branch local, pushes that commit and reads the remote
// branch back. A failed push leaves the commit in place; a repeat with the new HEAD and an empty
// list skips the commit and only sends it.
QCoro::Task<QString> GitSync::saveExpressResult(QString folder, QJsonObject repo, QString expectedHead,
                                                QStringList confirmed, int version)
{
    auto findTask = GitRunner::find();
    const QString git = co_await std::move(findTask);
    // --literal-pathspecs makes Git take file names as they are; without it "a[1].md" would be
    // read as a pattern.
    const auto run = [git, folder](QStringList args, GitCall call = {}) {
        return GitRunner::run(git,
                              QStringList{QStringLiteral("-C"), folder, QStringLiteral("--literal-pathspecs")} + args,
                              std::move(call));
    };
    const QString checkedStep = QStringLiteral("Не удалось проверить репозиторий сборки");
    auto originTask = run({QStringLiteral("remote"), QStringLiteral("get-url"), QStringLiteral("origin")});
    const GitResult originResult = co_await std::move(originTask);
    requireGit(originResult, checkedStep);
    const QString origin = originResult.outText().trimmed();
    const QString given = repo.value(QStringLiteral("clone_url")).toString().trimmed();
    const QString web = repo.value(QStringLiteral("web_url")).toString().trimmed();
    // The folder must belong to the repository in the record, by its clone or web address. The
    // push below goes to the record's address and not through the name origin, so this is what
    // ties the two together.
    if (origin.isEmpty() || given.isEmpty()
        || !(sameGitRepo(origin, given) || (!web.isEmpty() && sameGitRepo(origin, web))))
        throw GitForeignOrigin(publicGitUrl(origin), publicGitUrl(given));
    const QString url = checkedRepoUrl(given);
    const QString moved = QStringLiteral("Изменились ветка local или коммит. Откройте сохранение результата ещё раз.");
    auto branchTask = run({QStringLiteral("symbolic-ref"), QStringLiteral("--short"), QStringLiteral("HEAD")});
    const GitResult branch = co_await std::move(branchTask);
    requireGit(branch, checkedStep);
    auto headTask = run({QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    const GitResult head = co_await std::move(headTask);
    requireGit(head, checkedStep);
    // The caller passes the HEAD the user was shown. An empty value is refused, as is another
    // branch or a commit made in between.
    if (branch.outText().trimmed() != QLatin1String("local") || expectedHead.isEmpty()
        || head.outText().trimmed() != expectedHead)
        throw GitSyncException(moved);
    auto filesTask = expressResultFiles(folder);
    const QStringList files = co_await std::move(filesTask);
    // The lists are compared item by item, order included, so confirmed must keep the order
    // expressResultFiles returned.
    if (files != confirmed)
        throw GitSyncException(QStringLiteral("Состав файлов изменился. Проверьте список ещё раз."));
    if (!files.isEmpty()) {
        // No paths are given, so a conflict in a file outside the result stops the save as well.
        auto unmergedTask = run({QStringLiteral("ls-files"), QStringLiteral("--unmerged")});
        const GitResult unmerged = co_await std::move(unmergedTask);
        requireGit(unmerged, checkedStep);
        if (!unmerged.outText().trimmed().isEmpty())
            throw GitSyncException(QStringLiteral("Разрешите конфликт в разделе «Файлы» и повторите сохранение."));
        // git commit --only accepts just paths that Git already knows, so new files have to be
        // found and registered first.
        auto othersTask
            = run(QStringList{QStringLiteral("ls-files"), QStringLiteral("--others"),
                              QStringLiteral("--exclude-standard"), QStringLiteral("-z"), QStringLiteral("--")}
                  + files);
        const GitResult others = co_await std::move(othersTask);
        requireGit(others, QStringLiteral("Не удалось проверить новые файлы результата"));
        const QStringList untracked = git_listings::splitNul(others.out);
        if (!untracked.isEmpty()) {
            // --intent-to-add records the path without its content; the commit below then takes
            // the content from disk.
            auto intentTask
                = run(QStringList{QStringLiteral("add"), QStringLiteral("--intent-to-add"), QStringLiteral("--")}
                      + untracked);
            const GitResult intent = co_await std::move(intentTask);
            requireGit(intent, QStringLiteral("Не удалось подготовить новые файлы"));
        }
        // --only commits the listed paths as they are on disk and leaves anything else already
        // staged out of the commit, still staged. The identity arguments stand before the
        // subcommand, where Git takes its global options.
        auto commitTask = run(appIdentity()
                              + QStringList{QStringLiteral("commit"), QStringLiteral("--only"), QStringLiteral("-m"),
                                            QStringLiteral("Сохранить результат сборки v") + QString::number(version),
                                            QStringLiteral("--")}
                              + files);
        const GitResult commit = co_await std::move(commitTask);
        requireGit(commit, QStringLiteral("Не удалось сохранить результат сборки"));
    }
    // Gives the new commit or, when there were no files to save, the unchanged HEAD, which is then
    // still pushed.
    auto commitHeadTask = run({QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    const GitResult commitHead = co_await std::move(commitHeadTask);
    requireGit(commitHead, checkedStep);
    const QString commit = commitHead.outText().trimmed();
    // Unlike noteFromRecord, this passes false as well without asking isExternal first.
    noteRecord(url, repo.value(QStringLiteral("provider")).toString() == QLatin1String("external"));
    auto pushTask = authed(url, [run, url, commit](std::optional<GitCredentials> credentials) {
        GitCall call;
        call.credentials = credentials;
        call.remoteUrl = url;
        // The exact hash is pushed and not the branch, so a commit made meanwhile does not go
        // along. A bare hash gives Git no target name, hence the full refs/heads/local. Nothing
        // forces the push, so a remote branch that has moved elsewhere rejects it.
        return run({QStringLiteral("push"), QStringLiteral("--"), url, commit + QStringLiteral(":refs/heads/local")},
                   call);
    });
    const Authed pushed = co_await std::move(pushTask);
    if (!pushed.result.ok())
        throw GitSyncException(
            QStringLiteral("Коммит ") + commit + QStringLiteral(" сохранён на этой машине. ")
            + (pushRejected(pushed.result.errText())
                   ? QStringLiteral("Удалённая ветка изменилась. Сверьте изменения в разделе «Файлы».")
                   : QStringLiteral("Проверьте доступ к репозиторию и повторите отправку.")));
    // The branch is read back from the remote, so success rests on what the repository holds and
    // not only on the exit code of the push.
    auto confirmTask = authed(url, [run, url](std::optional<GitCredentials> credentials) {
        GitCall call;
        call.credentials = credentials;
        call.remoteUrl = url;
        return run({QStringLiteral("fetch"), QStringLiteral("--no-tags"), QStringLiteral("--"), url,
                    QStringLiteral("refs/heads/local:refs/remotes/origin/local")},
                   call);
    });
    const Authed confirmed2 = co_await std::move(confirmTask);
    if (confirmed2.result.ok()) {
        auto remoteTask = run({QStringLiteral("rev-parse"), QStringLiteral("refs/remotes/origin/local")});
        const GitResult remote = co_await std::move(remoteTask);
        requireGit(remote, checkedStep);
        // Only an equal tip counts as confirmation. A failed fetch and a different tip both fall
        // through to the exception below.
        if (remote.outText().trimmed() == commit)
            co_return commit;
    }
    throw GitSyncException(QStringLiteral("Репозиторий не подтвердил коммит ") + commit
                           + QStringLiteral(" в ветке local. Повторите синхронизацию."));
}

// Can be repeated after a failure: a local tag already on the right commit is reused, and pushing
// an identical tag changes nothing. A tag on another commit is never moved, neither locally nor on
// the remote.
QCoro::Task<void> GitSync::publishVerifiedTag(QString folder, QString tag, QString sha)
{
    auto findTask = GitRunner::find();
    const QString git = co_await std::move(findTask);
    static const QRegularExpression hex(QStringLiteral("^(?:[0-9a-f]{40}|[0-9a-f]{64})$"));
    // Lowering comes before the test because the pattern accepts lower case only, and the later
    // comparisons are with Git's lower-case output.
    sha = sha.trimmed().toLower();
    const QString ref = QStringLiteral("refs/tags/") + tag;
    auto formatTask
        = GitRunner::run(git, {QStringLiteral("check-ref-format"), ref}, GitCall::within(std::chrono::seconds(15)));
    const GitResult format = co_await std::move(formatTask);
    if (!plainRefName(tag) || !format.ok() || !hex.match(sha).hasMatch())
        throw GitSyncException(QStringLiteral("Не удалось создать тег ") + tag + QLatin1Char('.'));
    auto localTask = gitIn(git, folder,
                           {QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--end-of-options"),
                            ref + QStringLiteral("^{commit}")});
    const GitResult local = co_await std::move(localTask);
    // Failure here is taken to mean that the tag does not exist yet. An existing annotated tag is
    // compared by the commit it leads to and not by its own hash.
    if (!local.ok()) {
        auto tagTask = gitIn(git, folder, {QStringLiteral("tag"), QStringLiteral("--end-of-options"), tag, sha});
        const GitResult made = co_await std::move(tagTask);
        if (!made.ok())
            throw GitSyncException(QStringLiteral("Не удалось создать тег ") + tag + QLatin1Char('.'));
    } else if (local.outText().trimmed() != sha) {
        throw GitSyncException(QStringLiteral("Локальный тег ") + tag
                               + QStringLiteral(" уже указывает на другой коммит."));
    }
    auto authTask = originAuth(git, folder);
    const RunAuth auth = co_await std::move(authTask);
    // Without force, Git rejects the push if the remote already has this tag on something else.
    auto pushTask = gitIn(git, folder, {QStringLiteral("push"), QStringLiteral("origin"), ref + QLatin1Char(':') + ref},
                          remoteCall(auth));
    const GitResult push = co_await std::move(pushTask);
    if (!push.ok())
        throw GitSyncException(QStringLiteral("Не удалось опубликовать ") + tag
                               + QStringLiteral(". Проверьте доступ и удалённый тег; затем повторите."));
    // For an annotated tag the remote lists two lines: the ref with the hash of the tag object,
    // and the ref with ^{} and the hash of the commit. A lightweight tag has only the first, so
    // both names are requested.
    auto listTask
        = gitIn(git, folder, {QStringLiteral("ls-remote"), QStringLiteral("origin"), ref, ref + QStringLiteral("^{}")},
                remoteCall(auth));
    const GitResult listed = co_await std::move(listTask);
    QString peeled;
    QString plain;
    for (const QString &line : listed.outText().trimmed().split(QLatin1Char('\n'))) {
        if (!line.contains(QLatin1Char('\t')))
            continue;
        // ls-remote matches names by their tail, so a longer ref ending in the same path could be
        // listed too. Requiring the tab directly before the ref admits only the exact name.
        if (line.endsWith(QLatin1Char('\t') + ref + QStringLiteral("^{}")))
            peeled = line;
        else if (line.endsWith(QLatin1Char('\t') + ref))
            plain = line;
    }
    // The peeled line wins because only it carries the commit hash of an annotated tag. If neither
    // line was found, the first field is empty, differs from sha, and the tag counts as not
    // confirmed.
    const QString chosen = peeled.isEmpty() ? plain : peeled;
    if (!listed.ok() || chosen.section(QLatin1Char('\t'), 0, 0) != sha)
        throw GitSyncException(QStringLiteral("Удалённый тег ") + tag
                               + QStringLiteral(" не подтвердил проверенный SHA ") + sha + QLatin1Char('.'));
}
