// Credentials and hosts, the small repository queries and the safe writes
// into the project folder that every git operation of the folder uses.
#include "services/git_sync/git_sync_internal.h"

#include "core/app_settings.h"
#include "core/test_resets.h"
#include "services/api/api_error.h"
#include "services/api/nolva_api_repo.h"
#include "services/git_sync/git_listings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace git_sync_detail {

namespace {

QSet<QString> g_external;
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
    return !host.isEmpty() && !isExternal(url) && g_serviceHosts.contains(host);
}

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
        const QString checked = GitSync::checkedRepoUrl(clone);
        noteRecord(checked, record.value(QStringLiteral("provider")).toString() == QLatin1String("external"));
    } catch (...) {
    }
}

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
    } catch (const ApiError &error) {
        throw GitSyncException(QStringLiteral("Платформа не выдала git-токен: ") + error.text()
                               + QStringLiteral("\n\nБез него папку проекта не склонировать. Проверьте, что вы вошли "
                                                "под своей учётной записью, и повторите синхронизацию."));
    } catch (const std::exception &error) {
        throw GitSyncException(QStringLiteral("Платформа не выдала git-токен: ") + QString::fromUtf8(error.what())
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

QCoro::Task<Authed> authed(QString url, Operation operation)
{
    auto first = credentialsFor(url);
    Authed out;
    out.credentials = co_await std::move(first);
    auto running = operation(out.credentials);
    out.result = co_await std::move(running);
    if (out.result.ok() || !GitSync::gitAuthFailed(out.result.output()))
        co_return out;
    if (!isServiceHost(url))
        throw accessNeeded(url, out.result.joined());
    auto fresh = credentialsFor(url, true);
    out.credentials = co_await std::move(fresh);
    auto again = operation(out.credentials);
    out.result = co_await std::move(again);
    co_return out;
}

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
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty())
        return false;
    QString path = folder;
    for (const QString &segment : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String(".."))
            return false;
        path += QLatin1Char('/') + segment;
        const QFileInfo info(path);
        if (info.isSymLink()) {
            const QString target = info.canonicalFilePath();
            if (target.isEmpty() || (target != root && !target.startsWith(root + QLatin1Char('/'))))
                return false;
            continue;
        }
        if (!info.exists())
            break;
    }
    return true;
}

QString linkOutMessage(const QString &relative)
{
    return QStringLiteral("Запись в папку проекта ведёт по ссылке за её пределы: ") + relative;
}

QString freeName(const QString &full, const QString &suffix)
{
    const auto taken = [](const QString &path) {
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
    const QString parent = path.contains(QLatin1Char('/')) ? path.section(QLatin1Char('/'), 0, -2) : QString();
    if (!insideFolder(folder, parent))
        throw GitSyncException(linkOutMessage(path));
    const QString name = freeName(full, QStringLiteral(".local"));
    if (std::rename(QFile::encodeName(full).constData(), QFile::encodeName(name).constData()) != 0)
        throw GitSyncException(QStringLiteral("Не удалось отложить ") + path + QStringLiteral(": ")
                               + QString::fromLocal8Bit(std::strerror(errno)));
    outcome->keptLocal << path + QStringLiteral(" → ") + QFileInfo(name).fileName();
}

QCoro::Task<void> restoreFromHead(QString git, QString folder, QStringList paths)
{
    if (paths.isEmpty())
        co_return;
    auto resetTask = gitIn(git, folder,
                           QStringList{QStringLiteral("--literal-pathspecs"), QStringLiteral("reset"),
                                       QStringLiteral("-q"), QStringLiteral("HEAD"), QStringLiteral("--")}
                               + paths);
    co_await std::move(resetTask);
    for (const QString &path : paths) {
        auto checkoutTask = gitIn(git, folder,
                                  {QStringLiteral("--literal-pathspecs"), QStringLiteral("checkout"),
                                   QStringLiteral("-q"), QStringLiteral("HEAD"), QStringLiteral("--"), path});
        co_await std::move(checkoutTask);
    }
}

} // namespace git_sync_detail
