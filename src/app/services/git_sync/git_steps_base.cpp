// Credentials and hosts, the small repository queries and the safe writes
// into the project folder that every git operation of the folder uses.
#include "services/git_sync/git_sync_internal.h"

#include "core/app_settings.h"
#include "core/folder_links.h"
#include "core/test_resets.h"
#include "services/api/api_error.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_repo.h"
#include "services/git_sync/git_listings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace git_sync_detail {

namespace {

// Public URLs whose latest record said external. The URL, not the host, is the key, because one
// host can carry both external and service repositories.
QSet<QString> g_external;
// Hosts named by a record that was not external; empty until the first such record of the run.
QSet<QString> g_serviceHosts;

void registerReset()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    TestResets::add(QStringLiteral("GitSyncHosts"), [] { resetHostsForTests(); });
}

QString urlKey(const QString &url)
{
    return GitSync::publicGitUrl(url);
}

QString canonical(const QString &path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : resolved;
}

} // namespace

void resetHostsForTests()
{
    g_external.clear();
    g_serviceHosts.clear();
}

// The place where both sets grow. The last record for a URL wins: an external one marks the URL, a
// later service record removes the mark and adds the host.
void noteRecord(const QString &cloneUrl, bool external)
{
    registerReset();
    const QString key = urlKey(cloneUrl);
    if (key.isEmpty())
        return;
    if (external) {
        g_external.insert(key);
        return;
    }
    g_external.remove(key);
    const QString host = GitSync::hostKey(cloneUrl);
    if (!host.isEmpty())
        g_serviceHosts.insert(host);
}

bool isExternal(const QString &url)
{
    return g_external.contains(urlKey(url));
}

bool isServiceHost(const QString &url)
{
    const QString host = GitSync::hostKey(url);
    // An external URL on a known service host still answers false, so the platform token is not
    // offered for it.
    return !host.isEmpty() && !isExternal(url) && g_serviceHosts.contains(host);
}

// Fills the host sets for a folder whose remote is still unknown, by asking the platform for the
// project's record. It must run before credentialsFor to have an effect there, since that reads
// the sets.
QCoro::Task<void> learnFolderHost(QString folder, QString url, QString projectId)
{
    if (url.isEmpty() || isExternal(url) || isServiceHost(url))
        co_return;
    AppSettings *settings = AppSettings::instance();
    if (projectId.isEmpty() && settings) {
        const QString wanted = canonical(folder);
        for (const QString &id : settings->syncDirKeys()) {
            if (canonical(settings->syncDir(id)) == wanted) {
                projectId = id;
                break;
            }
        }
    }
    if (projectId.isEmpty())
        co_return;
    try {
        auto task = NolvaApi::repo(projectId);
        const QJsonObject record = co_await std::move(task);
        const QString clone = record.value(QStringLiteral("clone_url")).toString();
        if (clone.trimmed().isEmpty())
            co_return;
        // The host is noted after the address has passed through checkedRepoUrl. If that or the
        // request throws, the empty catch ends the attempt: nothing is noted, and credentialsFor
        // then falls back to saved access.
        const QString checked = GitSync::checkedRepoUrl(clone);
        noteRecord(checked, record.value(QStringLiteral("provider")).toString() == QLatin1String("external"));
    } catch (...) {
    }
}

// Chooses in three steps: saved access (or nothing) for a host not known as the service's, then
// the stored platform token, then a newly issued one. With fresh set the stored token is passed
// over, which is how authed replaces one that git refused.
QCoro::Task<std::optional<GitCredentials>> credentialsFor(QString url, bool fresh)
{
    // A host no record of this run named as the service's own gets only
    // what the user saved for it.
    if (isExternal(url) || !isServiceHost(url))
        co_return GitSync::externalCredentials(url);
    AppSettings *settings = AppSettings::instance();
    const QString user = settings ? settings->userEmail() : QString();
    const QString stored = fresh || !settings ? QString() : settings->gitToken();
    if (!stored.isEmpty())
        co_return GitCredentials{user, stored};
    QString token;
    try {
        auto task = NolvaApi::issueGitToken();
        token = co_await std::move(task);
    } catch (const std::exception &) {
        throw GitSyncException(QStringLiteral("Платформа не выдала git-токен: ") + errorText(std::current_exception())
                               + QStringLiteral("\n\nБез него папку проекта не склонировать. Проверьте, что вы вошли "
                                                "под своей учётной записью, и повторите синхронизацию."));
    }
    token = token.trimmed();
    if (token.isEmpty())
        throw GitSyncException(QStringLiteral("платформа не выдала git-токен"));
    if (settings) {
        auto store = settings->setGitToken(token);
        co_await std::move(store);
    }
    co_return GitCredentials{user, token};
}

// The text says that a new token was issued and tried, so it fits only a refusal that remains
// after the second attempt of authed.
GitSyncException authException(const QString &operation, const QString &output)
{
    return GitSyncException(
        QStringLiteral("Платформа не пустила в репозиторий проекта (") + operation
        + QStringLiteral(").\n\nЛичный git-токен приложение перевыпустило и попробовало снова — не помогло. Значит, "
                         "дело не в токене: у вашей учётной записи нет доступа к репозиторию этого проекта.\n\nЧто "
                         "делать: попросите администратора проекта проверить, что вы числитесь в нём разработчиком, — "
                         "и повторите синхронизацию.\n\nОтвет git:\n")
        + GitSync::publicGitText(output));
}

GitAccessNeeded accessNeeded(const QString &url, const QString &output)
{
    const bool hadToken = GitSync::externalCredentials(url).has_value();
    return GitAccessNeeded(GitSync::publicGitUrl(url), hadToken, GitSync::externalAccessText(url, output, hadToken));
}

// Names the other host when the refusal came from elsewhere, such as a submodule's server. Empty
// when no refused host was found, when url has no host key, or when the url's own host is among
// those refused.
QString refusedElsewhere(const QString &url, const QString &output)
{
    const QStringList hosts = GitSync::refusedHosts(output);
    const QString own = GitSync::hostKey(url);
    if (own.isEmpty() || hosts.isEmpty() || hosts.contains(own))
        return {};
    const QUrl parsed(hosts.first());
    return parsed.port() > 0 ? parsed.host() + QLatin1Char(':') + QString::number(parsed.port()) : parsed.host();
}

GitSyncException elsewhereException(const QString &host, const QString &output)
{
    return GitSyncException(
        QStringLiteral("Git не пустили в ") + host
        + QStringLiteral(". Это не репозиторий проекта, а другой хост, откуда проект берёт подмодуль: токен платформы "
                         "там не действует, и перевыпускать его бесполезно — доступа к ")
        + host
        + QStringLiteral(" нет у вашей учётной записи на нём.\n\nЧто делать: попросите владельца репозитория на ")
        + host
        + QStringLiteral(" открыть вам доступ на чтение (или администратора проекта — заменить адрес подмодуля на "
                         "доступный) и повторите синхронизацию.\n\nОтвет git:\n")
        + GitSync::publicGitText(output));
}

// Runs operation with the current credentials and, after an authentication refusal on a service
// host, once more with a new token. The second result is returned whatever it is, so the caller
// has to check it. operation must therefore be repeatable after a failed first run.
QCoro::Task<Authed> authed(QString url, Operation operation)
{
    auto first = credentialsFor(url);
    Authed out;
    out.credentials = co_await std::move(first);
    auto running = operation(out.credentials);
    out.result = co_await std::move(running);
    if (out.result.ok() || !GitSync::gitAuthFailed(out.result.output()))
        co_return out;
    // Checked before a new token is issued: the platform token has no effect on another host, so a
    // retry would fail the same way.
    const QString elsewhere = refusedElsewhere(url, out.result.output());
    if (!elsewhere.isEmpty())
        throw elsewhereException(elsewhere, out.result.joined());
    if (!isServiceHost(url))
        throw accessNeeded(url, out.result.joined());
    auto fresh = credentialsFor(url, true);
    out.credentials = co_await std::move(fresh);
    auto again = operation(out.credentials);
    out.result = co_await std::move(again);
    co_return out;
}

// Carries url along with the credentials, because GitRunner::run derives from it the one scope
// that may receive them; with an empty url nothing would be handed over.
GitCall remoteCall(const RunAuth &auth)
{
    GitCall call;
    call.credentials = auth.credentials;
    call.remoteUrl = auth.url;
    return call;
}

QCoro::Task<GitResult> gitIn(QString git, QString folder, QStringList args, GitCall call)
{
    auto task = GitRunner::run(git, QStringList{QStringLiteral("-C"), folder} + args, std::move(call));
    GitResult result = co_await std::move(task);
    co_return result;
}

void requireGit(const GitResult &result, const QString &step)
{
    if (result.ok())
        return;
    QString err = result.errText();
    while (!err.isEmpty() && err.back().isSpace())
        err.chop(1);
    throw GitSyncException(step + QStringLiteral(": ") + GitSync::publicGitText(err));
}

QCoro::Task<QString> branchOf(QString git, QString folder)
{
    auto task
        = gitIn(git, folder, {QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD")});
    const GitResult result = co_await std::move(task);
    const QString name = result.outText().trimmed();
    // A detached HEAD prints the word HEAD, and a repository without commits makes rev-parse fail;
    // both give an empty name.
    if (!result.ok() || name == QLatin1String("HEAD"))
        co_return QString();
    co_return name;
}

QCoro::Task<QString> defaultBranch(QString git, QString folder)
{
    auto task = gitIn(git, folder, {QStringLiteral("branch"), QStringLiteral("-r")});
    const GitResult result = co_await std::move(task);
    co_return git_listings::defaultBranchIn(result.outText());
}

QCoro::Task<QStringList> conflicts(QString git, QString folder)
{
    auto task = gitIn(git, folder,
                      {QStringLiteral("diff"), QStringLiteral("--name-only"), QStringLiteral("--diff-filter=U"),
                       QStringLiteral("-z")});
    const GitResult result = co_await std::move(task);
    QStringList paths = git_listings::splitNul(result.out);
    paths.removeDuplicates();
    co_return paths;
}

QCoro::Task<QString> originOf(QString git, QString folder)
{
    auto task = gitIn(git, folder, {QStringLiteral("remote"), QStringLiteral("get-url"), QStringLiteral("origin")});
    const GitResult result = co_await std::move(task);
    co_return result.ok() ? result.outText().trimmed() : QString();
}

QString ownAddress()
{
    return QStringLiteral("helper@noreply.nolva.app");
}

// Options for one command: they come before the subcommand and override the configured name and
// address without writing to the configuration. ownIdentity differs in not using the signed-in
// user's address.
QStringList appIdentity()
{
    AppSettings *settings = AppSettings::instance();
    QString email = settings ? settings->userEmail() : QString();
    if (email.isEmpty())
        email = ownAddress();
    return {QStringLiteral("-c"), QStringLiteral("user.name=Nolva Helper"), QStringLiteral("-c"),
            QStringLiteral("user.email=") + email};
}

QStringList ownIdentity()
{
    return {QStringLiteral("-c"), QStringLiteral("user.name=Nolva Helper"), QStringLiteral("-c"),
            QStringLiteral("user.email=") + ownAddress()};
}

QCoro::Task<bool> hasIdentity(QString git, QString folder)
{
    auto task = gitIn(git, folder, {QStringLiteral("var"), QStringLiteral("GIT_COMMITTER_IDENT")});
    const GitResult result = co_await std::move(task);
    co_return result.ok();
}

bool insideFolder(const QString &folder, const QString &relative)
{
    // A folder that cannot be resolved holds nothing safely.
    return !QFileInfo(folder).canonicalFilePath().isEmpty() && !FolderLinks::linkOut(folder, relative);
}

QString linkOutMessage(const QString &relative)
{
    return QStringLiteral("Запись в папку проекта ведёт по ссылке за её пределы: ") + relative;
}

// Counts up until a name is free: notes.txt with suffix .local tries notes.txt.local, then
// notes.txt.local.2 and notes.txt.local.3.
QString freeName(const QString &full, const QString &suffix)
{
    const auto taken = [](const QString &path) {
        // exists() follows a link and is false for a dangling one, hence the second test; rename
        // would otherwise replace that link.
        const QFileInfo info(path);
        return info.exists() || info.isSymLink();
    };
    QString name = full + suffix;
    for (int n = 2; taken(name); ++n)
        name = full + suffix + QLatin1Char('.') + QString::number(n);
    return name;
}

void moveAside(const QString &folder, const QString &path, SyncOutcome *outcome)
{
    const QString full = folder + QLatin1Char('/') + path;
    const QFileInfo info(full);
    if (!info.isSymLink() && (!info.exists() || info.isDir()))
        return;
    // The parent is checked, not the path: the last part may itself be a link, and rename moves
    // the link and not what it points to.
    const QString parent = path.contains(QLatin1Char('/')) ? path.section(QLatin1Char('/'), 0, -2) : QString();
    if (!insideFolder(folder, parent))
        throw GitSyncException(linkOutMessage(path));
    const QString name = freeName(full, QStringLiteral(".local"));
    if (std::rename(QFile::encodeName(full).constData(), QFile::encodeName(name).constData()) != 0)
        throw GitSyncException(QStringLiteral("Не удалось отложить ") + path + QStringLiteral(": ")
                               + QString::fromLocal8Bit(std::strerror(errno)));
    outcome->keptLocal << path + QStringLiteral(" → ") + QFileInfo(name).fileName();
}

namespace {

// An anchored, literal ignore pattern for one path.
QString literalPattern(const QString &relative)
{
    // The leading slash ties the pattern to the top folder, and a backslash takes the special
    // meaning from a character: a[1].txt becomes /a\[1].txt.
    QString out = QStringLiteral("/");
    for (const QChar c : relative) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('['))
            out += QLatin1Char('\\');
        out += c;
    }
    // Git drops trailing spaces from a pattern unless they are escaped, so a name with two at its
    // end finishes in two escaped spaces. The leading slash stops the count.
    int spaces = 0;
    while (spaces < out.size() && out.at(out.size() - 1 - spaces) == QLatin1Char(' '))
        ++spaces;
    if (spaces > 0)
        out = out.left(out.size() - spaces) + QStringLiteral("\\ ").repeated(spaces);
    return out;
}

bool appendLine(const QString &file, const QString &line)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    const int fd
        = ::open(QFile::encodeName(file).constData(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    QByteArray bytes = line.toUtf8() + '\n';
    // When the file's last line has no line break, one is put in front; otherwise the new pattern
    // would join that line and spoil both.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    char last = '\n';
    if (size > 0 && ::pread(fd, &last, 1, size - 1) == 1 && last != '\n')
        bytes.prepend('\n');
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    ::close(fd);
    return ok;
}

// Undoes one appendLine. A missing file or line changes nothing, and a link is left alone because
// appendLine does not write through one either.
void dropLine(const QString &file, const QString &line)
{
    if (QFileInfo(file).isSymLink())
        return;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return;
    QList<QByteArray> lines = in.readAll().split('\n');
    in.close();
    const QByteArray wanted = line.toUtf8();
    // Searches from the end and removes one match, so an equal line that stood there earlier
    // stays.
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (lines.at(i) == wanted) {
            lines.removeAt(i);
            QSaveFile out(file);
            if (out.open(QIODevice::WriteOnly)) {
                out.write(lines.join('\n'));
                out.commit();
            }
            return;
        }
    }
}

bool present(const QString &full)
{
    const QFileInfo info(full);
    return info.exists() || info.isSymLink();
}

} // namespace

namespace {

QString parentOf(const QString &relative)
{
    return relative.contains(QLatin1Char('/')) ? relative.section(QLatin1Char('/'), 0, -2) : QString();
}

// A ".local" name beside `path` that neither the disk, target nor an
// earlier copy of this step holds.
QString freeCopyName(const QString &folder, const QString &path, const QSet<QString> &incoming,
                     const QSet<QString> &taken)
{
    const auto clash = [&](const QString &name) {
        if (present(folder + QLatin1Char('/') + name) || incoming.contains(name) || taken.contains(name))
            return true;
        // A folder cannot share a name with a file: if target brings a.local/x, the name a.local
        // is refused too.
        const QString below = name + QLatin1Char('/');
        return std::any_of(incoming.cbegin(), incoming.cend(), [&](const QString &in) { return in.startsWith(below); });
    };
    QString copy = path + QStringLiteral(".local");
    for (int n = 2; clash(copy); ++n)
        copy = path + QStringLiteral(".local.") + QString::number(n);
    return copy;
}

// Links count as different without being followed; equal sizes are required before the contents
// are compared in 64 KiB blocks.
bool sameBytes(const QString &a, const QString &b)
{
    const QFileInfo first(a);
    const QFileInfo second(b);
    if (first.isSymLink() || second.isSymLink() || !first.isFile() || !second.isFile() || first.size() != second.size())
        return false;
    QFile one(a);
    QFile two(b);
    if (!one.open(QIODevice::ReadOnly) || !two.open(QIODevice::ReadOnly))
        return false;
    while (!one.atEnd()) {
        if (one.read(1 << 16) != two.read(1 << 16))
            return false;
    }
    return two.atEnd();
}

// How keptLocal names a copy: beside its original, or by its whole path.
QString copyLabel(const QString &path, const QString &copy)
{
    // a/x moved to a/x.local shows x.local; d/x moved to d.local/x shows d.local/x.
    return parentOf(copy) == parentOf(path) ? QFileInfo(copy).fileName() : copy;
}

} // namespace

// Clears ignored files out of the way of target, since git's checkout and merge overwrite ignored
// files without asking. It finds the paths target adds, looks at what stands there, asks git which
// of those are ignored, renames these to .local names and excludes the copies. The returned list
// is what putBack needs to undo the moves; it is empty when nothing is in the way or git cannot
// read target.
QCoro::Task<QList<SetAside>> setIgnoredAside(QString git, QString folder, QString target, SyncOutcome *outcome,
                                             QStringList limit)
{
    SyncOutcome unused;
    if (outcome == nullptr)
        outcome = &unused;
    QList<SetAside> moved;
    // --no-renames splits a rename into a delete and an add, so its new name passes filter A.
    // --literal-pathspecs keeps characters like * in limit from matching as patterns, and an empty
    // limit covers the whole tree.
    auto addedTask = gitIn(
        git, folder,
        QStringList{QStringLiteral("--literal-pathspecs"), QStringLiteral("diff"), QStringLiteral("--name-only"),
                    QStringLiteral("-z"), QStringLiteral("--no-renames"), QStringLiteral("--diff-filter=A"),
                    QStringLiteral("--end-of-options"), QStringLiteral("HEAD"), target, QStringLiteral("--")}
            + limit);
    GitResult added = co_await std::move(addedTask);
    if (!added.ok()) {
        // Without a commit of its own every file of target is new.
        auto headTask = gitIn(git, folder,
                              {QStringLiteral("rev-parse"), QStringLiteral("-q"), QStringLiteral("--verify"),
                               QStringLiteral("HEAD^{commit}")});
        const GitResult head = co_await std::move(headTask);
        if (head.ok())
            co_return moved;
        auto treeTask = gitIn(git, folder,
                              {QStringLiteral("ls-tree"), QStringLiteral("-r"), QStringLiteral("-z"),
                               QStringLiteral("--name-only"), target});
        added = co_await std::move(treeTask);
        if (!added.ok())
            co_return moved;
    }
    const QStringList paths = git_listings::splitNul(added.out);
    const QSet<QString> incoming(paths.cbegin(), paths.cend());
    // What stands on disk where target puts a file: a file or link at the
    // path or at one of its parents, or a folder at the path itself.
    QStringList standing;
    QStringList folders;
    QSet<QString> seen;
    // For a/b/c.txt the walk tests a, a/b and a/b/c.txt. A missing part ends it, as nothing can
    // stand below; a file or link at any part blocks the path and goes to standing; a real folder
    // at the full path goes to folders. seen keeps a shared parent from being added once per file.
    for (const QString &path : paths) {
        QString prefix;
        for (const QString &segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            prefix += (prefix.isEmpty() ? QString() : QStringLiteral("/")) + segment;
            const QFileInfo info(folder + QLatin1Char('/') + prefix);
            if (!info.isSymLink() && !info.exists())
                break;
            if (info.isSymLink() || !info.isDir()) {
                if (!seen.contains(prefix)) {
                    seen.insert(prefix);
                    standing << prefix;
                }
                break;
            }
            if (prefix == path && !seen.contains(prefix)) {
                seen.insert(prefix);
                folders << prefix;
            }
        }
    }
    const auto listIgnored = [git, folder](QStringList wanted, QStringList kinds) -> QCoro::Task<QStringList> {
        QStringList found;
        // Batches keep the argument list short: 450 paths make calls of 200, 200 and 50. An empty
        // wanted makes no call, which matters because ls-files without paths would list the whole
        // folder.
        for (qsizetype from = 0; from < wanted.size(); from += 200) {
            auto listTask = gitIn(
                git, folder,
                QStringList{QStringLiteral("--literal-pathspecs"), QStringLiteral("ls-files"), QStringLiteral("-z")}
                    + kinds + QStringList{QStringLiteral("--exclude-standard"), QStringLiteral("--")}
                    + wanted.mid(from, 200));
            const GitResult listed = co_await std::move(listTask);
            if (listed.ok())
                found << git_listings::splitNul(listed.out);
        }
        co_return found;
    };
    const QStringList others{QStringLiteral("--others"), QStringLiteral("--ignored")};
    auto ignoredTask = listIgnored(standing + folders, others);
    const QStringList listed = co_await std::move(ignoredTask);
    if (listed.isEmpty())
        co_return moved;
    QStringList ignored;
    QHash<QString, QStringList> inside; // folder -> its ignored files
    const QSet<QString> standingSet(standing.cbegin(), standing.cend());
    // Git expands a folder into the files below it. A listed path is therefore either a standing
    // entry itself or lies under one of folders, and is then grouped by that folder.
    for (const QString &path : listed) {
        if (standingSet.contains(path)) {
            ignored << path;
            continue;
        }
        for (const QString &dir : std::as_const(folders)) {
            if (path.startsWith(dir + QLatin1Char('/'))) {
                inside[dir] << path;
                break;
            }
        }
    }
    // A file that already holds target's bytes loses nothing.
    QStringList regular;
    for (const QString &path : std::as_const(ignored)) {
        const QFileInfo info(folder + QLatin1Char('/') + path);
        if (!info.isSymLink() && info.isFile() && incoming.contains(path))
            regular << path;
    }
    QSet<QString> same;
    if (!regular.isEmpty()) {
        // hash-object applies the path's conversion filters, such as line endings, so the ids
        // compare with the blobs target stores.
        auto hashTask = gitIn(git, folder, QStringList{QStringLiteral("hash-object"), QStringLiteral("--")} + regular);
        const GitResult hashes = co_await std::move(hashTask);
        auto treeTask = gitIn(git, folder,
                              QStringList{QStringLiteral("--literal-pathspecs"), QStringLiteral("ls-tree"),
                                          QStringLiteral("-z"), target, QStringLiteral("--")}
                                  + regular);
        const GitResult tree = co_await std::move(treeTask);
        const QStringList ids = hashes.outText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Ids are matched to regular by position, so the counts must agree. If a command failed,
        // same stays empty and each file is treated as the user's own content.
        if (hashes.ok() && tree.ok() && ids.size() == regular.size()) {
            QHash<QString, QString> theirs;
            for (const QString &entry : git_listings::splitNul(tree.out)) {
                // An entry reads mode, type, id, tab, path. Cutting at the first tab leaves three
                // fields in front and allows spaces and tabs in the path.
                const qsizetype tab = entry.indexOf(QLatin1Char('\t'));
                const QStringList head = entry.left(tab).split(QLatin1Char(' '));
                if (tab > 0 && head.size() == 3 && head.at(1) == QLatin1String("blob"))
                    theirs.insert(entry.mid(tab + 1), head.at(2));
            }
            for (qsizetype i = 0; i < regular.size(); ++i) {
                if (theirs.value(regular.at(i)) == ids.at(i).trimmed())
                    same.insert(regular.at(i));
            }
        }
    }
    auto excludeTask = gitIn(
        git, folder, {QStringLiteral("rev-parse"), QStringLiteral("--git-path"), QStringLiteral("info/exclude")});
    const GitResult excludePath = co_await std::move(excludeTask);
    // In a linked worktree this file may lie outside folder, so git is asked for its path; a
    // relative answer counts from folder because of -C. An empty exclude means that the copies get
    // no pattern.
    QString exclude = excludePath.ok() ? excludePath.outText().trimmed() : QString();
    if (!exclude.isEmpty() && QFileInfo(exclude).isRelative())
        exclude = QDir::cleanPath(folder + QLatin1Char('/') + exclude);
    QSet<QString> taken;
    // Moves one entry; a copy of target's bytes is not the user's news.
    const auto setAside = [&](const QString &path, const QString &copy, bool identical) {
        // Checked before mkpath and rename, so nothing is created beyond a link that leads out of
        // the folder.
        if (!insideFolder(folder, parentOf(path)) || !insideFolder(folder, parentOf(copy)))
            throw GitSyncException(linkOutMessage(path));
        QDir().mkpath(QFileInfo(folder + QLatin1Char('/') + copy).absolutePath());
        if (std::rename(QFile::encodeName(folder + QLatin1Char('/') + path).constData(),
                        QFile::encodeName(folder + QLatin1Char('/') + copy).constData())
            != 0)
            throw GitSyncException(QStringLiteral("Не удалось отложить ") + path + QStringLiteral(": ")
                                   + QString::fromLocal8Bit(std::strerror(errno)));
        SetAside entry{path, copy, {}, {}, identical};
        // The copy stays as private as the original was.
        if (!exclude.isEmpty() && !copy.contains(QLatin1Char('\n'))) {
            // excludeFile is filled only after the line was written; putBack takes that as the
            // sign that there is a line to drop. A name with a line break gets no pattern, since a
            // pattern is one line.
            entry.excludeLine = literalPattern(copy);
            if (appendLine(exclude, entry.excludeLine))
                entry.excludeFile = exclude;
        }
        moved << entry;
        if (!identical)
            outcome->keptLocal << path + QStringLiteral(" → ") + copyLabel(path, copy);
    };
    for (const QString &path : std::as_const(ignored)) {
        const QString copy = freeCopyName(folder, path, incoming, taken);
        taken.insert(copy);
        setAside(path, copy, same.contains(path));
    }
    for (const QString &dir : std::as_const(folders)) {
        const QStringList files = inside.value(dir);
        if (files.isEmpty())
            continue;
        const QString copy = freeCopyName(folder, dir, incoming, taken);
        taken.insert(copy);
        // A folder of nothing but ignored files moves whole; otherwise only
        // its ignored files, under the same names in the copy.
        auto restTask = listIgnored({dir}, {QStringLiteral("--cached"), QStringLiteral("--others")});
        const QStringList rest = co_await std::move(restTask);
        if (rest.isEmpty()) {
            setAside(dir, copy, false);
            continue;
        }
        // With dir build and copy build.local, build/o/x.o becomes build.local/o/x.o; mid keeps
        // the part from the slash on.
        for (const QString &file : files)
            setAside(file, copy + file.mid(dir.size()), false);
    }
    co_return moved;
}

// Reverses setIgnoredAside, the last move first. An entry that is blocked or cannot be renamed is
// passed over without an exception: its copy stays at the .local name, with its exclude line, and
// the next entry is tried.
void putBack(const QString &folder, const QList<SetAside> &moved, SyncOutcome *outcome)
{
    SyncOutcome unused;
    if (outcome == nullptr)
        outcome = &unused;
    for (qsizetype i = moved.size() - 1; i >= 0; --i) {
        const SetAside &entry = moved.at(i);
        const QString original = folder + QLatin1Char('/') + entry.path;
        const QString copy = folder + QLatin1Char('/') + entry.copy;
        const QString listing = entry.path + QStringLiteral(" → ") + copyLabel(entry.path, entry.copy);
        if (!insideFolder(folder, parentOf(entry.path)) || !insideFolder(folder, parentOf(entry.copy)))
            continue;
        if (present(original)) {
            // Something stands at the original path again. The user's own content stays as a copy
            // already named in keptLocal; a copy of target's bytes was not reported, so it is
            // removed if still equal and reported if not.
            if (!entry.same || !present(copy))
                continue;
            if (sameBytes(original, copy)) {
                QFile::remove(copy);
                if (!entry.excludeFile.isEmpty())
                    dropLine(entry.excludeFile, entry.excludeLine);
            } else {
                outcome->keptLocal << listing;
            }
            continue;
        }
        QDir().mkpath(QFileInfo(original).absolutePath());
        if (std::rename(QFile::encodeName(copy).constData(), QFile::encodeName(original).constData()) != 0)
            continue;
        if (!entry.excludeFile.isEmpty())
            dropLine(entry.excludeFile, entry.excludeLine);
        // The file is back under its own name, so the report that a local copy was kept no longer
        // holds.
        if (!entry.same)
            outcome->keptLocal.removeOne(listing);
        // Files of a partly ignored folder leave the copy's folders empty.
        if (parentOf(entry.copy) != parentOf(entry.path))
            QDir(folder).rmpath(parentOf(entry.copy));
    }
}

// Puts paths back to their HEAD state, first in the index and then on disk. The results of both
// commands are not examined, so a caller that must know has to look for itself.
QCoro::Task<void> restoreFromHead(QString git, QString folder, QStringList paths)
{
    if (paths.isEmpty())
        co_return;
    auto resetTask = gitIn(git, folder,
                           QStringList{QStringLiteral("--literal-pathspecs"), QStringLiteral("reset"),
                                       QStringLiteral("-q"), QStringLiteral("HEAD"), QStringLiteral("--")}
                               + paths);
    co_await std::move(resetTask);
    // One checkout per path: git refuses the whole command when one path is unknown to HEAD, and
    // the others would then stay unrestored.
    for (const QString &path : paths) {
        auto checkoutTask = gitIn(git, folder,
                                  {QStringLiteral("--literal-pathspecs"), QStringLiteral("checkout"),
                                   QStringLiteral("-q"), QStringLiteral("HEAD"), QStringLiteral("--"), path});
        co_await std::move(checkoutTask);
    }
}

} // namespace git_sync_detail
