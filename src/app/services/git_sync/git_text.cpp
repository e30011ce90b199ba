// What GitSync reads from git's output, repository URLs and the checks of
// URLs and branch names that come from outside.
#include "services/git_sync/git_runner.h"
#include "services/git_sync/git_sync.h"

#include "core/app_settings.h"
#include "services/express_common/express_paths.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

namespace {

// Reduces a repository URL to a form that can be compared as text. With a scheme, only the host,
// an explicit port and the path survive, so the scheme, login, query and fragment no longer count.
// Host case is folded but path case is kept: Host/Team/App.git/ behind any scheme becomes
// host/Team/App. Text without a scheme, such as the ssh shorthand, is only trimmed at its end.
QString normalForm(const QString &url)
{
    QString text = url.trimmed();
    const QUrl parsed(text);
    if (text.contains(QStringLiteral("://")) && parsed.isValid() && !parsed.host().isEmpty()) {
        text = parsed.host().toLower();
        if (parsed.port() >= 0)
            text += QLatin1Char(':') + QString::number(parsed.port());
        text += parsed.path();
    }
    // Slashes have to go before the suffix test, or "app.git/" would not be seen to end in .git.
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    if (text.endsWith(QLatin1String(".git"))) {
        text.chop(4);
        // "team/app/.git" leaves "team/app/" after the chop, so slashes are trimmed a second time.
        while (text.endsWith(QLatin1Char('/')))
            text.chop(1);
    }
    return text;
}

// True for the characters below 0x20, which include tab and line breaks, and for DEL (0x7f). The
// URL and branch checks both rely on it.
bool hasControl(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

// Trims only the end. Leading blank lines and indentation stay, which fixGitignore needs to leave
// the user's text in place.
QString trimEnd(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

} // namespace

// Removes login and password from a URL before it is shown. Text without a scheme, an unparsable
// URL and a URL with no login come back trimmed but otherwise unchanged, so the ssh shorthand
// keeps its user name.
QString GitSync::publicGitUrl(const QString &url)
{
    const QString text = url.trimmed();
    if (!text.contains(QStringLiteral("://")))
        return text;
    const QUrl parsed(text);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return text;
    if (parsed.userInfo().isEmpty())
        return text;
    return parsed.adjusted(QUrl::RemoveUserInfo).toString();
}

QString GitSync::publicGitText(const QString &text)
{
    static const QRegularExpression userPart(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/@\\s]+@"));
    QString out = text;
    out.replace(userPart, QStringLiteral("\\1"));
    return out;
}

// Two URLs name the same repository when their normal forms are equal, or when the first ends in
// /git/ plus a 36-character id of lowercase hex digits and hyphens and the second ends in that
// same id. The second rule ignores the host, so one platform repository reached through different
// hosts still matches.
bool GitSync::sameGitRepo(const QString &a, const QString &b)
{
    const QString left = normalForm(a);
    const QString right = normalForm(b);
    if (left == right)
        return true;
    // The pattern is anchored at the end, which works because normalForm has already removed a
    // trailing .git and slashes.
    static const QRegularExpression byId(QStringLiteral("/git/([0-9a-f-]{36})$"));
    const auto match = byId.match(left);
    if (!match.hasMatch())
        return false;
    return right.endsWith(match.captured(1));
}

QString GitSync::hostKey(const QString &url)
{
    const QString text = url.trimmed();
    if (!text.contains(QStringLiteral("://")))
        return {};
    const QUrl parsed(text);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return {};
    QString key = parsed.scheme().toLower() + QStringLiteral("://") + parsed.host().toLower();
    if (parsed.port() >= 0)
        key += QLatin1Char(':') + QString::number(parsed.port());
    return key;
}

// Gives the lowercase host alone, with no port, for both URL styles. In the shorthand the host is
// what stands between an optional "user@" and the first colon, so "git@Host:team/app" gives
// "host". Text that fits neither style gives an empty string.
QString GitSync::hostOf(const QString &url)
{
    const QString text = url.trimmed();
    if (text.contains(QStringLiteral("://")))
        return QUrl(text).host().toLower();
    static const QRegularExpression shorthand(QStringLiteral("^(?:[^@/:]+@)?([^/:]+):"));
    const auto match = shorthand.match(text);
    return match.hasMatch() ? match.captured(1).toLower() : QString();
}

// Tells whether a host names this computer. Apart from the word localhost only literal IP
// addresses can pass: QHostAddress parses text and does not look names up, so another name that
// resolves to this machine is still refused. checkedRepoUrl permits plain http on this answer.
bool GitSync::loopbackHost(const QString &host)
{
    QString h = host.trimmed().toLower();
    // An IPv6 host may arrive in the brackets it has inside a URL, and QHostAddress is given the
    // address without them.
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']')))
        h = h.mid(1, h.size() - 2);
    if (h == QLatin1String("localhost"))
        return true;
    const QHostAddress address(h);
    return !address.isNull() && address.isLoopback();
}

// Picks the web page where the user can create an access token. github.com has a fixed page, a
// host with "gitlab" in its name gets the GitLab path, and any other host gets the Gitea path,
// which the steps in externalAccessText also describe.
QString GitSync::tokenPageFor(const QString &url)
{
    const QString text = url.trimmed();
    QString base;
    QString host;
    if (text.contains(QStringLiteral("://"))) {
        const QUrl parsed(text);
        host = parsed.host().toLower();
        const QString scheme = parsed.scheme().toLower();
        const bool web = scheme == QLatin1String("https") || scheme == QLatin1String("http");
        // An ssh URL has no web scheme, so https is assumed. Its port is dropped too, since it
        // belongs to the ssh service; only an http or https port is carried over.
        base = (web ? scheme : QStringLiteral("https")) + QStringLiteral("://") + parsed.host();
        if (web && parsed.port() >= 0)
            base += QLatin1Char(':') + QString::number(parsed.port());
    } else {
        host = hostOf(text);
        base = QStringLiteral("https://") + host;
    }
    if (host == QLatin1String("github.com"))
        return QStringLiteral("https://github.com/settings/tokens");
    if (host.contains(QLatin1String("gitlab")))
        return base + QStringLiteral("/-/user_settings/personal_access_tokens");
    return base + QStringLiteral("/user/settings/applications");
}

// Chooses one line of git's output to show as the error. Blank lines, hints, the "To ..." line and
// the server's "remote:" lines are passed over, and a fixed message is returned when nothing else
// remains.
QString GitSync::firstGitLine(const QString &output)
{
    for (const QString &raw : output.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1String("hint:")) || line.startsWith(QLatin1String("To "))
            || line.startsWith(QLatin1String("remote:")))
            continue;
        // The login is removed before the cut to 200 characters. In the other order the cut could
        // fall inside a login, lose its "@", and leave a part that publicGitText no longer
        // recognises.
        const QString shown = publicGitText(line);
        return shown.size() <= 200 ? shown : shown.left(200) + QStringLiteral("…");
    }
    return QStringLiteral("git push не прошёл");
}

// Recognises refused access by git's wording. The output is lowercased first, so each phrase in
// the list must be written in lower case, and git has to be giving its messages in English.
bool GitSync::gitAuthFailed(const QString &output)
{
    const QString lower = output.toLower();
    for (const char *phrase :
         {"authentication failed", "could not read username", "could not read password", "invalid username or password",
          "http basic: access denied", "error: 401", "error: 403"}) {
        if (lower.contains(QLatin1String(phrase)))
            return true;
    }
    return false;
}

// Collects the hosts that refused access, as hostKey values, without duplicates and in order of
// appearance. The failure phrase and the quoted URL must be on the same line, so a URL quoted in
// an unrelated message does not put its host on the list.
QStringList GitSync::refusedHosts(const QString &output)
{
    static const QRegularExpression quoted(QStringLiteral("'([A-Za-z][A-Za-z0-9+.-]*://[^'\\s]+)'"));
    QStringList hosts;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        if (!gitAuthFailed(line))
            continue;
        auto it = quoted.globalMatch(line);
        while (it.hasNext()) {
            // hostKey drops login and path, so two repositories on one server give a single entry.
            const QString host = hostKey(it.next().captured(1));
            if (!host.isEmpty() && !hosts.contains(host))
                hosts << host;
        }
    }
    return hosts;
}

// Recognises a push refused because the remote branch has commits the local one lacks. The match
// is case-sensitive.
bool GitSync::pushRejected(const QString &output)
{
    return output.contains(QLatin1String("non-fast-forward")) || output.contains(QLatin1String("fetch first"))
        || output.contains(QLatin1String("behind its remote"));
}

// Wider than pushRejected: "fast-forward" is also part of "non-fast-forward", so output with that
// phrase satisfies both. A caller that tells the two cases apart has to mind which one it asks
// first.
bool GitSync::divergedBranches(const QString &output)
{
    return output.contains(QLatin1String("fast-forward")) || output.contains(QLatin1String("divergent"));
}

// Extracts the files that git lists when local changes or untracked files stand in the way of a
// merge or checkout. Git prints a header with the phrase, then one indented path per line, then
// advice such as "Please commit ...". The paths between header and advice are returned, trimmed.
QStringList GitSync::blockedByLocalFiles(const QString &output)
{
    const QLatin1String phrase("would be overwritten by");
    if (!output.contains(phrase))
        return {};
    QStringList paths;
    bool open = false;
    for (const QString &raw : output.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        // Tested before the end markers below, because the header itself starts with "error:" and
        // would otherwise end the list before it began. A further header met while the list is
        // still open starts the list afresh.
        if (line.contains(phrase)) {
            paths.clear();
            open = true;
            continue;
        }
        if (!open)
            continue;
        if (line.isEmpty() || line.startsWith(QLatin1String("Please")) || line.startsWith(QLatin1String("Aborting"))
            || line.startsWith(QLatin1String("error")) || line.startsWith(QLatin1String("hint")))
            break;
        paths << line;
    }
    return paths;
}

// Builds the message for a project whose code lives on an outside host. hadToken only changes the
// opening: a stored token that did not work, or no access at all. The URL and git's answer are
// passed through publicGitUrl and publicGitText, so a login embedded in them is not shown.
QString GitSync::externalAccessText(const QString &url, const QString &output, bool hadToken)
{
    const QString host = hostOf(url);
    const QString shown = publicGitUrl(url);
    QString text = hadToken ? QStringLiteral("Сохранённый доступ к ") + host + QStringLiteral(" не подошёл")
                            : QStringLiteral("Нет доступа к ") + host;
    text += QStringLiteral(".\n\nКод этого проекта живёт во внешнем репозитории ") + shown
        + QStringLiteral(", а не на платформе Nolva, — и пускает туда сам ") + host
        + QStringLiteral(", по вашей учётной записи на нём. Токен Nolva там не действует.\n\nЧто сделать:\n1. "
                         "Откройте ")
        + tokenPageFor(url)
        + QStringLiteral(" (в Gitea: аватар → Настройки → Приложения) и создайте токен доступа с правами "
                         "repository: Read and Write.\n2. В Helper: «Файлы» → «Синхронизировать» → в окне «Доступ к ")
        + host + QStringLiteral("» укажите свой логин на ") + host
        + QStringLiteral(" и этот токен. Он хранится только на этом компьютере.\n3. Если и так не пускает — "
                         "попросите владельца репозитория добавить вас в него с правом записи.\n\nОтвет git:\n")
        + publicGitText(output);
    return text;
}

// Looks up the stored access by host name only, so URLs with different ports or schemes on one
// host share an entry. Without settings, a host, an entry or a token there are no credentials. An
// entry with a token but no user name is used with the name "oauth2".
std::optional<GitCredentials> GitSync::externalCredentials(const QString &url)
{
    AppSettings *settings = AppSettings::instance();
    const QString host = hostOf(url);
    if (!settings || host.isEmpty())
        return std::nullopt;
    const auto access = settings->gitAccessFor(host);
    if (!access || access->token.isEmpty())
        return std::nullopt;
    return GitCredentials{access->user.isEmpty() ? QStringLiteral("oauth2") : access->user, access->token};
}

// ---- Checks ----

QString GitSync::badUrlMessage()
{
    return QStringLiteral("Платформа прислала недопустимый адрес репозитория");
}

// Accepts https, ssh, plain http to this computer, and the ssh shorthand; everything else throws
// GitSyncException. The trimmed text is returned, with a login removed from http and https and a
// password removed from ssh, so callers should go on with the returned value and not with their
// input.
QString GitSync::checkedRepoUrl(const QString &url)
{
    const QString text = url.trimmed();
    // Git would read an argument that starts with "-" as an option.
    if (text.isEmpty() || hasControl(text) || text.startsWith(QLatin1Char('-')))
        throw GitSyncException(badUrlMessage());
    // In git "name::address" selects a remote helper program. This has to be refused before the
    // shorthand is tried, because "ext::x" also fits that pattern, as host "ext" with the path
    // ":x".
    static const QRegularExpression transport(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*::"));
    if (transport.match(text).hasMatch())
        throw GitSyncException(badUrlMessage());
    const qsizetype schemeEnd = text.indexOf(QStringLiteral("://"));
    if (schemeEnd >= 0) {
        const QString scheme = text.left(schemeEnd).toLower();
        const QUrl parsed(text, QUrl::StrictMode);
        if (!parsed.isValid() || parsed.host().isEmpty() || parsed.host().startsWith(QLatin1Char('-')))
            throw GitSyncException(badUrlMessage());
        // Plain http is not encrypted, so it is accepted only when the connection stays on this
        // computer.
        if (scheme == QLatin1String("http")) {
            if (!loopbackHost(parsed.host()))
                throw GitSyncException(badUrlMessage());
        } else if (scheme == QLatin1String("ssh")) {
            // The user name ends up on the ssh command line, where a leading "-" could be taken
            // for an option.
            if (parsed.userName().startsWith(QLatin1Char('-')))
                throw GitSyncException(badUrlMessage());
            // For ssh the user name is part of the address and must stay; only the password goes.
            // FullyEncoded keeps special characters percent-encoded in the rebuilt URL.
            if (!parsed.password().isEmpty())
                return parsed.adjusted(QUrl::RemovePassword).toString(QUrl::FullyEncoded);
            return text;
        } else if (scheme != QLatin1String("https")) {
            throw GitSyncException(badUrlMessage());
        }
        // Over http and https the whole login is dropped, user name included. A URL without one is
        // returned as it was written, not rebuilt.
        if (!parsed.userInfo().isEmpty())
            return parsed.adjusted(QUrl::RemoveUserInfo).toString(QUrl::FullyEncoded);
        return text;
    }
    // The ssh shorthand [user@]host:path.
    static const QRegularExpression shorthand(
        QStringLiteral("^(?:([A-Za-z0-9._~+-]+)@)?([A-Za-z0-9._-]+|\\[[0-9A-Fa-f:.]+\\]):([^\\s].*)$"));
    const auto match = shorthand.match(text);
    // The patterns for user and host allow hyphens anywhere and the path allows nearly anything,
    // so a leading "-" is checked for each part separately: "git@host:-x" is refused. Plain text
    // with no colon does not match at all.
    if (!match.hasMatch() || match.captured(2).startsWith(QLatin1Char('-'))
        || match.captured(1).startsWith(QLatin1Char('-')) || match.captured(3).startsWith(QLatin1Char('-')))
        throw GitSyncException(badUrlMessage());
    return text;
}

// Control characters are replaced by U+FFFD in a copy, so a name with line breaks cannot split or
// distort the message.
QString GitSync::badBranchMessage(const QString &branch)
{
    QString shown = branch;
    for (QChar &c : shown) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QChar(0xfffd);
    }
    return QStringLiteral("Недопустимое имя ветки: ") + shown;
}

// Rules out names that git would take for something other than a plain branch: an option, "@" and
// HEAD, which mean the current commit, and "@{...}", which refers to earlier states. It is a cheap
// first test; checkBranch leaves the full rules to git.
bool GitSync::plainBranchShape(const QString &branch)
{
    return !branch.isEmpty() && !branch.startsWith(QLatin1Char('-')) && !hasControl(branch)
        && !branch.contains(QLatin1String("@{")) && branch != QLatin1String("@") && branch != QLatin1String("HEAD");
}

QCoro::Task<void> GitSync::checkBranch(QString git, QString branch)
{
    // Must come before git is started, so that a name beginning with "-" is never passed as an
    // argument.
    if (!plainBranchShape(branch))
        throw GitSyncException(badBranchMessage(branch));
    auto task = GitRunner::run(git, {QStringLiteral("check-ref-format"), QStringLiteral("--branch"), branch},
                               GitCall::within(std::chrono::seconds(15)));
    const GitResult result = co_await std::move(task);
    // With --branch git prints the name it understood. Success alone is not enough: the printed
    // name must equal the input, which shows that git did not expand it into another branch.
    if (!result.ok() || result.outText().trimmed() != branch)
        throw GitSyncException(badBranchMessage(branch));
}

// ---- Paths ----

bool GitSync::platformOwned(const QString &path)
{
    // Backslashes become slashes so that Windows paths meet the same prefixes. Express documents
    // are excluded first, because a path under docs/express/ would also match the general docs/
    // prefix below.
    QString p = path.trimmed();
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (ExpressPaths::isDocsPath(p))
        return false;
    return p.startsWith(QLatin1String("docs/")) || p.startsWith(QLatin1String("roadmap/"))
        || p == QLatin1String("AGENTS.md") || p == QLatin1String("CLAUDE.md") || p == QLatin1String(".mcp.json")
        || p == QLatin1String(".gitignore");
}

bool GitSync::isSharedDoc(const QString &folder, const QString &path)
{
    // With an empty folder the prefix would be just "/docs/", so that case is answered separately.
    // The comparison is case-sensitive and expects forward slashes.
    return !folder.isEmpty() && path.startsWith(folder + QStringLiteral("/docs/"));
}

bool GitSync::dependencyPath(const QString &path)
{
    // The name must be a whole path component followed by a slash: "app/venv/x" matches, while
    // "myvenv/x" and a file called "venv" do not.
    static const QRegularExpression pattern(QStringLiteral("(^|/)(node_modules|\\.venv|venv|__pycache__)/"));
    return pattern.match(path).hasMatch();
}

// Names the author by user name, or by e-mail when that is empty. With neither, or without
// settings, the brackets stay empty.
QString GitSync::defaultCommitMessage()
{
    QString who;
    if (AppSettings *settings = AppSettings::instance()) {
        who = settings->userName();
        if (who.isEmpty())
            who = settings->userEmail();
    }
    return QStringLiteral("Работа над проектом (") + who + QLatin1Char(')');
}

// Brings a .gitignore to the rules the platform needs and returns the new text, or nullopt when
// nothing has to be written. User lines keep their order, and required lines that are missing go
// to the end. The gitea flag chooses the rule set: with it the four prepared docs folders stay
// ignored, without it they are tracked.
std::optional<QString> GitSync::fixGitignore(const QString &text, bool gitea)
{
    const QString trimmed = trimEnd(text);
    const QStringList lines = trimmed.isEmpty() ? QStringList() : trimmed.split(QLatin1Char('\n'));
    const QStringList normalised = ExpressPaths::fixIgnoreLines(lines, false);
    static const QStringList prepared{QStringLiteral("!docs/roadmap/"), QStringLiteral("!docs/domains/"),
                                      QStringLiteral("!docs/requirements/"), QStringLiteral("!docs/components/")};
    static const QStringList wholeDocs{QStringLiteral("docs/"), QStringLiteral("/docs/"), QStringLiteral("docs"),
                                       QStringLiteral("/docs")};
    QStringList out;
    // Compares against the lines gathered so far, ignoring surrounding spaces, so neither a
    // replacement nor a required line is added twice.
    const auto holds = [&out](const QString &line) {
        for (const QString &existing : out) {
            if (existing.trimmed() == line)
                return true;
        }
        return false;
    };
    for (const QString &line : normalised) {
        const QString judged = line.trimmed();
        if (gitea && prepared.contains(judged))
            continue;
        if (!gitea && wholeDocs.contains(judged)) {
            for (const QString &replacement : QStringList{QStringLiteral("docs/*")} + prepared) {
                if (!holds(replacement))
                    out << replacement;
            }
            continue;
        }
        out << line;
    }
    const QStringList required = gitea
        ? QStringList{QStringLiteral(".nolva/*"),       QStringLiteral("!.nolva/express/"),
                      QStringLiteral("docs/*"),         QStringLiteral("!docs/express/"),
                      QStringLiteral(".provisioning/"), QStringLiteral("node_modules/"),
                      QStringLiteral(".venv/"),         QStringLiteral("__pycache__/"),
                      QStringLiteral(".DS_Store")}
        : QStringList{QStringLiteral(".nolva/*"),
                      QStringLiteral("!.nolva/express/"),
                      QStringLiteral("docs/*"),
                      QStringLiteral("!docs/roadmap/"),
                      QStringLiteral("!docs/domains/"),
                      QStringLiteral("!docs/requirements/"),
                      QStringLiteral("!docs/components/"),
                      QStringLiteral("!docs/express/"),
                      QStringLiteral("node_modules/"),
                      QStringLiteral(".venv/"),
                      QStringLiteral("__pycache__/"),
                      QStringLiteral(".DS_Store")};
    // The order inside the required list matters too: each "!" exception comes after the wildcard
    // it makes an exception to.
    for (const QString &line : required) {
        if (!holds(line))
            out << line;
    }
    const QString result = trimEnd(ExpressPaths::fixDocsIgnore(out.join(QLatin1Char('\n')) + QLatin1Char('\n')));
    // Both sides are without trailing whitespace, so a file that differs only in its final line
    // breaks counts as unchanged.
    if (result == lines.join(QLatin1Char('\n')))
        return std::nullopt;
    return result + QLatin1Char('\n');
}

// ---- Express ----

bool GitSync::hasProductFiles(const QStringList &paths, const QStringList &componentPaths)
{
    // Answers whether the paths include real product code, not just service files and documents.
    // Everything is compared in lower case, and component paths are reduced to one form:
    // "./Docs/Api/" becomes "docs/api".
    QStringList components;
    for (QString component : componentPaths) {
        component = component.toLower();
        if (component.startsWith(QLatin1String("./")))
            component = component.mid(2);
        if (component.endsWith(QLatin1Char('/')))
            component.chop(1);
        components << component;
    }
    static const QStringList service{QStringLiteral(".nolva/"), QStringLiteral(".express/"), QStringLiteral(".github/"),
                                     QStringLiteral(".claude/"), QStringLiteral(".codex/")};
    // These names are compared with a lowercased path, hence ".ds_store".
    static const QStringList plainNames{QStringLiteral(".gitignore"), QStringLiteral(".gitattributes"),
                                        QStringLiteral(".gitkeep"), QStringLiteral(".editorconfig"),
                                        QStringLiteral(".ds_store")};
    for (const QString &raw : paths) {
        const QString path = raw.toLower();
        if (path.isEmpty())
            continue;
        bool skip = false;
        for (const QString &prefix : service) {
            if (path.startsWith(prefix))
                skip = true;
        }
        if (skip)
            continue;
        // Files under docs/ are normally documentation. They count only when a declared component
        // lives there: with component "docs/api" the file docs/api/main.py counts and
        // docs/notes.txt does not.
        if (path.startsWith(QLatin1String("docs/"))) {
            bool inside = false;
            for (const QString &component : components) {
                const bool docsComponent
                    = component == QLatin1String("docs") || component.startsWith(QLatin1String("docs/"));
                // The added slash keeps "docs/api" from also claiming "docs/api2/x".
                if (docsComponent && path.startsWith(component + QLatin1Char('/')))
                    inside = true;
            }
            if (!inside)
                continue;
        }
        const QString name = path.section(QLatin1Char('/'), -1);
        // Markdown, license files and the listed dotfiles do not count wherever they are, even
        // inside a component. The first path that passes every test settles the answer.
        if (name.endsWith(QLatin1String(".md")) || name.startsWith(QLatin1String("license"))
            || plainNames.contains(name))
            continue;
        return true;
    }
    return false;
}

// Combines each of the three folders with each of the six names, 18 relative paths in all, grouped
// by folder. They are possible places; nothing here checks that they exist.
QStringList GitSync::expressResultPaths()
{
    QStringList paths;
    for (const char *folder : {".nolva/express", "docs/express", ".express"}) {
        for (const char *name : {"PLAN.md", "REPORT.md", "DECISIONS.md", "run.json", "status.json", "evidence"})
            paths << QString::fromLatin1(folder) + QLatin1Char('/') + QString::fromLatin1(name);
    }
    return paths;
}

// A shell script that stops a commit while the index holds files from a .venv directory at any
// depth. It also stops when git ls-files itself fails, so an unreadable index does not pass as an
// empty one. The message goes to stderr.
QString GitSync::preCommitHook()
{
    return QStringLiteral("#!/bin/sh\n"
                          "paths=$(git ls-files -- ':(glob)**/.venv/**') || exit 1\n"
                          "if [ -n \"$paths\" ]; then\n"
                          "  printf '%s\\n' \"Nolva: .venv in Git index: $paths\" >&2\n"
                          "  exit 1\n"
                          "fi\n");
}
