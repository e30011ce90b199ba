/*
 * Keeps developer skills, folders with a SKILL.md under ".agents/skills", in the home folder or in
 * a project, and carries the home ones to and from the user's account. An empty project folder
 * means the home folder throughout. File access goes through safeFile(), which walks to the file
 * handle by handle and refuses links below the base folder. For a project, git's index and ignore
 * rules decide whether a skill is shared or personal, and save() and remove() ask git before they
 * touch the skill. backup() and restoreAccount() compare the account before and after their waits,
 * so a reply for one account is not recorded under another.
 */
#include "services/dev_skills/developer_skills.h"

#include "core/app_settings.h"
#include "core/child_process.h"
#include "core/shell_env.h"
#include "core/state_error.h"
#include "core/test_resets.h"
#include "services/agents/terminal_agent_session.h"
#include "services/api/nolva_api_account.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One to 64 characters. Slugs serve as folder names and are placed into git paths and ignore
// patterns, so the narrow alphabet also keeps out slashes, spaces and pattern characters such as
// "*".
const QRegularExpression &slugPattern()
{
    static const QRegularExpression re(QStringLiteral("^[a-z0-9][a-z0-9-]{0,63}$"));
    return re;
}

// The first character cannot be a dot, which rules out "..", "." and hidden names, and an empty
// part does not match either.
const QRegularExpression &partPattern()
{
    static const QRegularExpression re(QStringLiteral("^[a-zA-Z0-9_][a-zA-Z0-9_.-]{0,79}$"));
    return re;
}

// Device names that Windows reserves, with or without an extension and in either case: "nul" and
// "COM1.txt" match, "console" and "com10" do not.
const QRegularExpression &reservedPattern()
{
    static const QRegularExpression re(QStringLiteral("^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\\..*)?$"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

bool whole(const QRegularExpression &re, const QString &text)
{
    return re.match(text).hasMatch();
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void failFile(const QString &what, const QString &path, int error)
{
    throw StateError(QStringLiteral("%1 %2: %3").arg(what, path, systemError(error)));
}

// Sole owner of a file descriptor, closed with the object; -1 stands for none. Moving empties the
// source, so one descriptor is not closed twice.
class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd) : _fd(fd) {}
    Fd(Fd &&other) noexcept : _fd(std::exchange(other._fd, -1)) {}
    Fd &operator=(Fd &&other) noexcept
    {
        if (this != &other) {
            reset();
            _fd = std::exchange(other._fd, -1);
        }
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }
    int get() const { return _fd; }
    // Hands the descriptor over without closing it, for a caller that wants to see the result of
    // close() itself.
    int release() { return std::exchange(_fd, -1); }
    bool valid() const { return _fd >= 0; }
    void reset()
    {
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }

private:
    int _fd = -1;
};

// One skill file reached through folder handles opened without following
// links: reads and writes happen relative to the handle of its folder, so
// nothing swapped in on the way is followed.
struct SkillFile
{
    // An invalid handle comes together with exists == false, so read() is called only after a look
    // at exists, and write() only on a file resolved with create.
    Fd folder; // invalid when a folder on the way is missing
    QByteArray name;
    QString path; // the full path, for messages
    bool exists = false;

    QByteArray read() const
    {
        // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer; the fstat()
        // below then rejects whatever is not a regular file. That check is made on the opened
        // handle, so it holds even if the name was exchanged after safeFile() looked at it.
        Fd fd(::openat(folder.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (!fd.valid())
            failFile(QStringLiteral("Не удалось прочитать"), path, errno);
        struct stat st
        {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            throw StateError(QStringLiteral("Нельзя изменить файл навыка: %1").arg(path));
        QByteArray bytes;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                failFile(QStringLiteral("Не удалось прочитать"), path, errno);
            if (n == 0)
                break;
            bytes.append(buffer, n);
        }
        return bytes;
    }

    // A new file beside the old one, flushed, then renamed over it.
    void write(const QByteArray &bytes) const
    {
        // The leading dot keeps a leftover temporary file out of snapshot(), which skips dotted
        // names. A leftover with the same process id is removed first, as O_EXCL would otherwise
        // refuse to create the file.
        const QByteArray temp = "." + name + ".tmp-" + QByteArray::number(::getpid());
        ::unlinkat(folder.get(), temp.constData(), 0);
        Fd fd(::openat(folder.get(), temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd.valid())
            failFile(QStringLiteral("Не удалось записать"), path, errno);
        qsizetype done = 0;
        // write() may take fewer bytes than offered, so the loop goes on from the count reached.
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd.get(), bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                // Saved first, because the cleanup call may overwrite errno.
                const int error = errno;
                ::unlinkat(folder.get(), temp.constData(), 0);
                failFile(QStringLiteral("Не удалось записать"), path, error);
            }
            done += n;
        }
        // The data must reach the disk before the rename; otherwise a crash could leave the
        // skill's name on an incomplete file. The descriptor is released only when fsync()
        // succeeded, so after a failed fsync() the guard still closes it.
        if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
            const int error = errno;
            ::unlinkat(folder.get(), temp.constData(), 0);
            failFile(QStringLiteral("Не удалось записать"), path, error);
        }
        // A rename within one folder replaces the old file in a single step: a reader sees the old
        // content or the new, and a failure before this point leaves the old file as it was.
        if (::renameat(folder.get(), temp.constData(), folder.get(), name.constData()) != 0) {
            const int error = errno;
            ::unlinkat(folder.get(), temp.constData(), 0);
            failFile(QStringLiteral("Не удалось записать"), path, error);
        }
        ::fsync(folder.get());
    }
};

// A given project folder wins over the home folder; with neither, no path can be formed and the
// call throws.
QString baseOf(const QString &home, const QString &projectDir)
{
    const QString base = projectDir.isEmpty() ? home : projectDir;
    if (base.isEmpty())
        throw StateError(QStringLiteral("Не найдена домашняя папка"));
    return base;
}

// Avoids a doubled slash when the base is "/".
QString joinPath(const QString &a, const QString &b)
{
    if (a.endsWith(QLatin1Char('/')))
        return a + b;
    return a + QLatin1Char('/') + b;
}

// Walks from the base folder to the file's folder one name at a time, each opened relative to the
// handle before it. For "my-skill/scripts/run.sh" it opens ".agents", "skills", "my-skill" and
// "scripts" and leaves "run.sh" as the name. With create unset, a missing folder is no error and
// gives a file that does not exist; with it set, missing folders are made, but the file itself is
// left to write().
SkillFile safeFile(const QString &home, const QString &projectDir, const QString &path, bool create)
{
    if (!DeveloperSkills::validPath(path))
        throw StateError(QStringLiteral("Недопустимый путь навыка: %1").arg(path));
    const QString base = baseOf(home, projectDir);
    SkillFile file;
    file.path = joinPath(joinPath(base, QStringLiteral(".agents/skills")), path);
    // The base is opened without O_NOFOLLOW, so the home or project folder may itself be a link;
    // the refusal of links starts with ".agents".
    Fd dir(::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        if (errno != ENOENT || create)
            failFile(QStringLiteral("Не удалось открыть папку"), base, errno);
        return file;
    }
    QStringList folders{QStringLiteral(".agents"), QStringLiteral("skills")};
    QStringList parts = path.split(QLatin1Char('/'));
    // validPath() has assured at least two parts, so the skill's own folder remains in the list
    // after this.
    const QString last = parts.takeLast();
    folders += parts;
    for (const QString &part : folders) {
        const QByteArray name = QFile::encodeName(part);
        struct stat st
        {};
        if (::fstatat(dir.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                failFile(QStringLiteral("Не удалось открыть папку"), part, errno);
            if (!create)
                return file;
            // EEXIST means someone else made the name since the look above; the open below decides
            // whether it is a real folder.
            if (::mkdirat(dir.get(), name.constData(), 0755) != 0 && errno != EEXIST)
                failFile(QStringLiteral("Не удалось создать папку"), part, errno);
        } else if (!S_ISDIR(st.st_mode)) {
            throw StateError(QStringLiteral("Не записываю навык через ссылку или обычный файл: %1").arg(part));
        }
        // Repeats the link check as part of the open itself, because the entry may have changed
        // since fstatat(). A link or a plain file then shows as ELOOP or ENOTDIR and gets the same
        // message as above.
        Fd next(::openat(dir.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            if (errno == ELOOP || errno == ENOTDIR)
                throw StateError(QStringLiteral("Не записываю навык через ссылку или обычный файл: %1").arg(part));
            failFile(QStringLiteral("Не удалось открыть папку"), part, errno);
        }
        // Closes the handle of the parent folder, so one handle is held between the steps however
        // deep the path is.
        dir = std::move(next);
    }
    file.name = QFile::encodeName(last);
    struct stat st
    {};
    if (::fstatat(dir.get(), file.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode))
            throw StateError(QStringLiteral("Нельзя изменить файл навыка: %1").arg(path));
        file.exists = true;
    } else if (errno != ENOENT) {
        failFile(QStringLiteral("Не удалось прочитать"), file.path, errno);
    }
    file.folder = std::move(dir);
    return file;
}

// Deletes `name` under `parent` with everything in it; links are removed,
// never followed.
void removeTree(int parent, const QByteArray &name, const QString &path)
{
    // What does not open as a folder, a link or plain file included, is unlinked by name instead.
    // A name already gone counts as deleted.
    Fd dir(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
        if (::unlinkat(parent, name.constData(), 0) != 0 && errno != ENOENT)
            failFile(QStringLiteral("Не удалось удалить"), path, errno);
        return;
    }
    // closedir() also closes the descriptor given to fdopendir(), so the listing gets a duplicate
    // and dir stays usable for the deletions below.
    const int listing = ::dup(dir.get());
    DIR *entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!entries) {
        if (listing >= 0)
            ::close(listing);
        failFile(QStringLiteral("Не удалось удалить"), path, errno);
    }
    // The names are collected before anything is deleted, since changing a folder while reading it
    // can make readdir() miss entries.
    QList<QByteArray> names;
    while (dirent *entry = ::readdir(entries)) {
        const QByteArray entryName(entry->d_name);
        if (entryName != "." && entryName != "..")
            names << entryName;
    }
    ::closedir(entries);
    for (const QByteArray &entryName : names) {
        struct stat st
        {};
        const QString inner = path + QLatin1Char('/') + QFile::decodeName(entryName);
        // An entry that vanished needs no work; one that is still there but could not be examined
        // makes the removal of the folder below fail.
        if (::fstatat(dir.get(), entryName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            removeTree(dir.get(), entryName, inner);
        else if (::unlinkat(dir.get(), entryName.constData(), 0) != 0 && errno != ENOENT)
            failFile(QStringLiteral("Не удалось удалить"), inner, errno);
    }
    // Runs last, as a folder can be removed only when it is empty.
    if (::unlinkat(parent, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        failFile(QStringLiteral("Не удалось удалить"), path, errno);
}

struct GitOutcome
{
    int exitCode = -1;
    QByteArray output;
};

// The project folder with the git program and its environment, found once
// per operation.
struct GitPlace
{
    QString dir;
    QString program;
    QProcessEnvironment env;
};

QCoro::Task<GitPlace> gitPlace(QString projectDir)
{
    auto resolving = TerminalAgentSession::resolveExecutable(QStringLiteral("git"));
    const QString program = co_await std::move(resolving);
    auto envTask = ShellEnv::processEnvironment({{QStringLiteral("LC_ALL"), QStringLiteral("C")}});
    QProcessEnvironment env = co_await std::move(envTask);
    env.remove(QStringLiteral("LANGUAGE"));
    // These variables, set for instance when the app is started from a git hook, would point git
    // at another repository or configuration in spite of the "-C" folder.
    for (const char *name :
         {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES",
          "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "GIT_NAMESPACE", "GIT_CEILING_DIRECTORIES"})
        env.remove(QString::fromLatin1(name));
    // Makes git fail instead of waiting for a password typed at a terminal.
    env.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    co_return GitPlace{projectDir, program, env};
}

// A non-zero exit code is returned and not thrown, because the callers read meaning from it; any
// outcome without an exit code, such as running past the 60 seconds, throws.
QCoro::Task<GitOutcome> git(GitPlace place, QStringList args)
{
    ProcessSpec spec;
    spec.program = place.program;
    spec.arguments = QStringList{QStringLiteral("-C"), place.dir} + args;
    spec.environment = place.env;
    spec.timeout = std::chrono::seconds(60);
    auto running = ChildProcess::run(std::move(spec));
    const ProcessOutcome outcome = co_await std::move(running);
    if (outcome.kind != ProcessOutcome::Ok && outcome.kind != ProcessOutcome::ExitCode)
        throw StateError(outcome.message);
    co_return GitOutcome{outcome.exitCode, outcome.standardOutput};
}

QString skillPath(const QString &slug)
{
    return QStringLiteral(".agents/skills/%1/").arg(slug);
}

// True when the index holds at least one file of the skill. ls-files ends with 0 and prints
// nothing for an unknown path, so the output gives the answer, while a non-zero code means that
// git could not work in this folder.
QCoro::Task<bool> tracked(GitPlace place, QString slug)
{
    auto running
        = git(place, {QStringLiteral("ls-files"), QStringLiteral("-z"), QStringLiteral("--"), skillPath(slug)});
    const GitOutcome outcome = co_await std::move(running);
    if (outcome.exitCode != 0)
        throw StateError(QStringLiteral("Папка проекта не является репозиторием Git"));
    co_return !outcome.output.isEmpty();
}

// Asks about SKILL.md by path, which need not exist yet, so save() can use it before writing.
// check-ignore ends with 0 for an ignored path, 1 for one that is not, and another code for an
// error.
QCoro::Task<bool> ignored(GitPlace place, QString slug)
{
    auto running = git(
        place, {QStringLiteral("check-ignore"), QStringLiteral("--"), skillPath(slug) + QStringLiteral("SKILL.md")});
    const GitOutcome outcome = co_await std::move(running);
    if (outcome.exitCode == 0)
        co_return true;
    if (outcome.exitCode == 1)
        co_return false;
    throw StateError(QStringLiteral("Не удалось проверить правила Git"));
}

// Adds the skill to the repository's local exclusions, which are not committed, so a personal
// skill leaves no trace in the project's own ignore files.
QCoro::Task<void> exclude(GitPlace place, QString slug)
{
    // Git is asked for the path because ".git" is a plain file in a linked worktree. Without the
    // absolute format the answer could be relative to git's working folder and not to that of the
    // app.
    auto running = git(place,
                       {QStringLiteral("rev-parse"), QStringLiteral("--path-format=absolute"),
                        QStringLiteral("--git-path"), QStringLiteral("info/exclude")});
    const GitOutcome outcome = co_await std::move(running);
    const QString path = QString::fromUtf8(outcome.output).trimmed();
    if (outcome.exitCode != 0 || path.isEmpty())
        throw StateError(QStringLiteral("Не найдены локальные исключения Git"));
    // The leading slash ties the pattern to the top of the repository, and the trailing one limits
    // it to a folder.
    const QString line = QStringLiteral("/.agents/skills/%1/").arg(slug);
    QFile file(path);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            throw StateError(QStringLiteral("Не удалось прочитать %1: %2").arg(path, file.errorString()));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        file.close();
        // A line already present ends the work, so saving the same skill again does not pile up
        // copies; the second comparison covers files with Windows line ends.
        for (const QString &existing : lines)
            if (existing == line || existing == line + QLatin1Char('\r'))
                co_return;
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw StateError(QStringLiteral("Не удалось создать папку %1").arg(QFileInfo(path).absolutePath()));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        throw StateError(QStringLiteral("Не удалось записать %1: %2").arg(path, file.errorString()));
    // The line break in front keeps the pattern off an unfinished last line, at the cost of a
    // blank line elsewhere.
    const QByteArray bytes = "\n" + line.toUtf8() + "\n";
    // flush() has to precede fsync(), as QFile may still hold the bytes in its own buffer.
    if (file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0)
        throw StateError(QStringLiteral("Не удалось записать %1: %2").arg(path, file.errorString()));
    file.close();
}

// The login at one moment, taken before a wait and compared after it. The token takes part in the
// comparison, so a new login of the same user counts as a change too.
struct Account
{
    QString server;
    QString user;
    QString token;
    bool operator==(const Account &) const = default;
    static Account now()
    {
        AppSettings *s = AppSettings::instance();
        return {s->serverUrl(), s->userId(), s->token()};
    }
    // Leaves the token out, so that a new login of the same user on the same server does not count
    // as another account in attempted().
    QString key() const { return server + QLatin1Char('|') + user; }
    static QString storedKey() { return AppSettings::instance()->developerSkillsAccount(); }
};

// The accounts hydrateNewMachine() has tried in this run; kept in memory, so a restart allows a
// new attempt.
QSet<QString> &attempted()
{
    static QSet<QString> set;
    return set;
}

} // namespace

// With both variables empty the object can still be made and used for projects; the home folder's
// skills then fail in baseOf().
DeveloperSkills::DeveloperSkills()
{
    _home = qEnvironmentVariable("HOME");
    if (_home.isEmpty())
        _home = qEnvironmentVariable("USERPROFILE");
}

DeveloperSkills::DeveloperSkills(QString home) : _home(std::move(home)) {}

bool DeveloperSkills::validSlug(const QString &slug)
{
    return whole(slugPattern(), slug);
}

// Accepts "my-skill/SKILL.md" but not "my-skill" (one part), "my-skill//a" (an empty part) or
// "my-skill/../a". The names Windows cannot hold are refused on all platforms, so a copy made on
// one system can be restored on another.
bool DeveloperSkills::validPath(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'));
    if (parts.size() < 2 || parts.size() > 10 || !validSlug(parts.first()))
        return false;
    return std::all_of(parts.cbegin(), parts.cend(), [](const QString &part) {
        return whole(partPattern(), part) && !part.endsWith(QLatin1Char('.')) && !whole(reservedPattern(), part);
    });
}

// Reads the name from the header between the two "---" lines. Blank space before the header is
// skipped; a header that is missing or not closed gives none, so a "name:" line in the body is not
// mistaken for the skill's name.
std::optional<QString> DeveloperSkills::nameOf(const QString &markdown)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
    static const QRegularExpression nameLine(QStringLiteral("^name:\\s*[\"']?([a-z0-9-]+)[\"']?\\s*$"));
    qsizetype start = 0;
    while (start < markdown.size() && markdown.at(start).isSpace())
        ++start;
    const QStringList lines = markdown.mid(start).split(lineBreak);
    if (lines.isEmpty() || lines.first().trimmed() != QLatin1String("---"))
        return std::nullopt;
    qsizetype end = -1;
    for (qsizetype i = 1; i < lines.size(); ++i)
        if (lines[i].trimmed() == QLatin1String("---")) {
            end = i;
            break;
        }
    if (end < 0)
        return std::nullopt;
    for (qsizetype i = 1; i < end; ++i) {
        const QRegularExpressionMatch m = nameLine.match(lines[i]);
        // A name that is no valid slug is passed over, and the search goes on to the next line of
        // the header.
        if (m.hasMatch() && validSlug(m.captured(1)))
            return m.captured(1);
    }
    return std::nullopt;
}

QString DeveloperSkills::descriptionOf(const QString &markdown)
{
    // Blanks and tabs are named instead of "\s", which would also match the line break and make an
    // empty description take the following line as its text.
    static const QRegularExpression line(QStringLiteral("^description:[ \\t]*(.*)$"),
                                         QRegularExpression::MultilineOption);
    // One quote goes at either end, so "Fix 'a' first" in double quotes keeps the inner ones.
    static const QRegularExpression quotes(QStringLiteral("^[\"']|[\"']$"));
    const QRegularExpressionMatch m = line.match(markdown);
    if (!m.hasMatch())
        return {};
    return m.captured(1).trimmed().remove(quotes);
}

QString DeveloperSkills::draft()
{
    return QStringLiteral("---\nname: my-skill\ndescription: \"\"\n---\n\n\n");
}

QString DeveloperSkills::folder(const QString &projectDir) const
{
    return joinPath(baseOf(_home, projectDir), QStringLiteral(".agents/skills"));
}

// Folders that are links, have no valid slug or have no SKILL.md are left out; a missing skills
// folder gives an empty list.
QCoro::Task<QList<SkillEntry>> DeveloperSkills::list(QString projectDir) const
{
    // Copied before the first wait; the rest of the coroutine reads this copy and no longer
    // touches the object.
    const QString home = _home;
    const QString root = folder(projectDir);
    QList<SkillEntry> entries;
    if (!QFileInfo(root).isDir())
        co_return entries;
    QStringList slugs = QDir(root).entryList(QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot | QDir::Hidden);
    slugs.erase(std::remove_if(slugs.begin(), slugs.end(), [](const QString &s) { return !validSlug(s); }),
                slugs.end());
    std::sort(slugs.begin(), slugs.end());
    std::optional<GitPlace> place;
    for (const QString &slug : std::as_const(slugs)) {
        QByteArray bytes;
        {
            const SkillFile file = safeFile(home, projectDir, slug + QStringLiteral("/SKILL.md"), false);
            if (!file.exists)
                continue;
            bytes = file.read();
        }
        SkillScope scope = SkillScope::Global;
        if (!projectDir.isEmpty()) {
            // Git is looked up at the first skill found, so listing a project without skills works
            // without git.
            if (!place) {
                auto finding = gitPlace(projectDir);
                place = co_await std::move(finding);
            }
            // Tracked comes first because ignore rules have no effect on files in the index. An
            // untracked skill is personal when it is ignored; otherwise it would go into the next
            // commit and counts as shared.
            auto isTracked = tracked(*place, slug);
            if (co_await std::move(isTracked)) {
                scope = SkillScope::Shared;
            } else {
                auto isIgnored = ignored(*place, slug);
                scope = co_await std::move(isIgnored) ? SkillScope::Personal : SkillScope::Shared;
            }
        }
        entries << SkillEntry{slug, scope, QString::fromUtf8(bytes)};
    }
    co_return entries;
}

// The checks come before the write, so a refusal leaves the skill's files as they were. The scope
// matters only with a project; in the home folder git is not asked.
QCoro::Task<void> DeveloperSkills::save(QString projectDir, QString slug, QString markdown, SkillScope scope,
                                        bool overwrite) const
{
    const QString home = _home;
    // A header without a usable name gives no value, which differs from any slug and is refused
    // here as well.
    if (!validSlug(slug) || nameOf(markdown) != slug)
        throw StateError(QStringLiteral("Имя папки и поле name в SKILL.md должны совпадать"));
    const QString path = slug + QStringLiteral("/SKILL.md");
    // Resolved also when overwriting: a link on the way fails before git is asked.
    if (safeFile(home, projectDir, path, false).exists && !overwrite)
        throw StateError(QStringLiteral("Навык с таким именем уже существует"));
    if (!projectDir.isEmpty()) {
        auto finding = gitPlace(projectDir);
        const GitPlace place = co_await std::move(finding);
        auto isTracked = tracked(place, slug);
        const bool inIndex = co_await std::move(isTracked);
        if (scope == SkillScope::Personal) {
            if (inIndex)
                throw StateError(QStringLiteral("Навык уже отслеживается Git и не может стать личным"));
            // Excluded before the file exists, so git does not show a personal skill as new even
            // for a moment.
            auto excluding = exclude(place, slug);
            co_await std::move(excluding);
            // Checked again because the added line may not decide: a rule such as
            // "!/.agents/skills/" in the project's .gitignore takes precedence over the local
            // exclusions.
            auto isIgnored = ignored(place, slug);
            if (!co_await std::move(isIgnored))
                throw StateError(QStringLiteral("Git не применил локальное исключение"));
        } else if (!inIndex) {
            // A shared skill on an ignored path would not be picked up by a plain "git add" and so
            // would not reach the others. One already in the index skips this, as ignoring does
            // not affect it.
            auto isIgnored = ignored(place, slug);
            if (co_await std::move(isIgnored))
                throw StateError(QStringLiteral("Git исключает этот путь. Выберите личный навык или другое имя"));
        }
    }
    // Resolves the path anew after the waits, creating the missing folders, so a link placed there
    // in the meantime is refused.
    safeFile(home, projectDir, path, true).write(markdown.toUtf8());
}

QCoro::Task<void> DeveloperSkills::remove(QString projectDir, SkillEntry skill) const
{
    const QString home = _home;
    if (skill.scope == SkillScope::Shared)
        throw StateError(QStringLiteral("Общий навык удаляется обычным коммитом"));
    if (!projectDir.isEmpty()) {
        auto finding = gitPlace(projectDir);
        const GitPlace place = co_await std::move(finding);
        // The entry may be older than the state of the repository, so its scope is not relied on:
        // the skill must still be untracked and ignored at this moment.
        auto isTracked = tracked(place, skill.slug);
        bool personal = !co_await std::move(isTracked);
        if (personal) {
            auto isIgnored = ignored(place, skill.slug);
            personal = co_await std::move(isIgnored);
        }
        if (!personal)
            throw StateError(QStringLiteral("Этот навык уже не личный"));
    }
    // The file's folder handle is the skill folder, opened without
    // following links; its parent is the skills root.
    const SkillFile file = safeFile(home, projectDir, skill.slug + QStringLiteral("/SKILL.md"), false);
    if (!file.exists)
        co_return;
    // ".." is looked up from the open handle, so it names the real parent of the folder just
    // checked. removeTree() needs that parent to remove the skill's folder itself, along with the
    // files beside SKILL.md.
    Fd skills(::openat(file.folder.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!skills.valid())
        failFile(QStringLiteral("Не удалось удалить"), folder(projectDir), errno);
    removeTree(skills.get(), QFile::encodeName(skill.slug), joinPath(folder(projectDir), skill.slug));
}

// Packs the home folder's skills into one map from path to Base64 text: a file "my-skill/a.txt"
// holding "hi" becomes "aGk=" under that key. The keys have the form restore() expects.
QCoro::Task<QJsonObject> DeveloperSkills::snapshot() const
{
    const QString home = _home;
    QJsonObject copy;
    qint64 total = 0;
    auto listing = list(QString());
    const QList<SkillEntry> skills = co_await std::move(listing);
    const QString root = folder(QString());
    for (const SkillEntry &skill : skills) {
        const QString skillDir = joinPath(root, skill.slug);
        QStringList paths;
        QDirIterator it(skillDir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QString relative = skill.slug + QLatin1Char('/') + QDir(skillDir).relativeFilePath(it.filePath());
            const QStringList parts = relative.split(QLatin1Char('/'));
            // One dotted part anywhere below the skill leaves the file out, for instance
            // everything in ".git".
            if (std::any_of(parts.cbegin(), parts.cend(), [](const QString &p) { return p.startsWith('.'); }))
                continue;
            const QFileInfo info = it.fileInfo();
            if (info.isSymLink() || !info.isFile())
                continue;
            paths << relative;
        }
        std::sort(paths.begin(), paths.end());
        for (const QString &path : std::as_const(paths)) {
            // One unsupported name fails the whole copy, so the user does not take an incomplete
            // one for complete.
            if (!validPath(path))
                throw StateError(QStringLiteral("Копия не поддерживает путь %1").arg(path));
            const SkillFile file = safeFile(home, QString(), path, false);
            if (!file.exists)
                continue;
            const QByteArray bytes = file.read();
            // Tested before the file is added, so exactly maxFiles files still fit. The size
            // counts the raw bytes, not the longer Base64 text, as restore() does.
            if (copy.size() >= maxFiles || total + bytes.size() > maxBytes)
                throw StateError(QStringLiteral("Копия больше 2 МБ или 500 файлов"));
            total += bytes.size();
            copy.insert(path, QString::fromLatin1(bytes.toBase64()));
        }
    }
    co_return copy;
}

// Works in three passes: check and decode the whole copy in memory, find the conflicts, then
// write. A bad entry therefore fails before any file has changed. Returns the paths of local files
// that differ and were kept; local files the copy does not mention stay untouched.
QStringList DeveloperSkills::restore(const QJsonObject &copy, bool replace) const
{
    if (copy.size() > maxFiles)
        throw StateError(QStringLiteral("Копия содержит больше 500 файлов"));
    QList<QPair<QString, QByteArray>> files;
    qint64 total = 0;
    for (auto it = copy.constBegin(); it != copy.constEnd(); ++it) {
        const QString path = it.key();
        // A skill without its SKILL.md is refused, since list() would not show the folder it
        // leaves behind.
        if (!validPath(path) || !copy.contains(path.section(QLatin1Char('/'), 0, 0) + QStringLiteral("/SKILL.md")))
            throw StateError(QStringLiteral("Копия содержит недопустимый путь навыка"));
        if (!it.value().isString())
            throw StateError(QStringLiteral("Копия содержит неверный Base64 в файле %1").arg(path));
        // By default Qt skips invalid characters, which would turn a damaged copy into wrong file
        // content without notice; this option makes decoding fail instead.
        const auto decoded
            = QByteArray::fromBase64Encoding(it.value().toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            throw StateError(QStringLiteral("Копия содержит неверный Base64 в файле %1").arg(path));
        total += decoded.decoded.size();
        if (total > maxBytes)
            throw StateError(QStringLiteral("Копия больше 2 МБ"));
        files.append({path, decoded.decoded});
    }
    QStringList kept;
    QSet<QString> keptSkills;
    // Conflicts count per skill, so that old and new files are not mixed. If the local
    // "a/SKILL.md" differs and "a/run.sh" is missing, neither is written and the result names
    // "a/SKILL.md", while skill "b" is still restored. With replace set nothing is kept.
    for (const auto &[path, bytes] : std::as_const(files)) {
        const SkillFile file = safeFile(_home, QString(), path, false);
        if (!replace && file.exists && file.read() != bytes) {
            kept << path;
            keptSkills.insert(path.section(QLatin1Char('/'), 0, 0));
        }
    }
    for (const auto &[path, bytes] : std::as_const(files)) {
        if (keptSkills.contains(path.section(QLatin1Char('/'), 0, 0)))
            continue;
        // Files that already match are not rewritten, so a repeated restore leaves them alone.
        const SkillFile existing = safeFile(_home, QString(), path, false);
        if (existing.exists && existing.read() == bytes)
            continue;
        safeFile(_home, QString(), path, true).write(bytes);
    }
    return kept;
}

// Returns the slug from the reply, or no value when the account changed during one of the waits; a
// failed request throws.
QCoro::Task<std::optional<QString>> DeveloperSkills::backup() const
{
    const Account before = Account::now();
    auto snapshotting = snapshot();
    const QJsonObject copy = co_await std::move(snapshotting);
    // The copy was collected for the earlier account and must not be sent under the new one.
    if (!(Account::now() == before))
        co_return std::nullopt;
    AppSettings *settings = AppSettings::instance();
    auto sending = NolvaApi::backupDeveloperSkills(settings->developerSkillsRevision(), copy);
    const QJsonObject reply = co_await std::move(sending);
    if (!(Account::now() == before))
        co_return std::nullopt;
    const QJsonValue revision = reply.value(QStringLiteral("revision"));
    // JSON numbers arrive as doubles. With 17 digits 1234567 stays "1234567", where the default
    // six would give "1.23457e+06". A reply without a revision stores the empty text.
    auto storing
        = settings->setDeveloperSkillsRevision(revision.isString()       ? revision.toString()
                                                   : revision.isDouble() ? QString::number(revision.toDouble(), 'g', 17)
                                                                         : QString());
    co_await std::move(storing);
    if (!(Account::now() == before))
        co_return std::nullopt;
    auto owning = settings->setDeveloperSkillsOwner(Account::storedKey());
    co_await std::move(owning);
    const QJsonValue slug = reply.value(QStringLiteral("slug"));
    co_return slug.isString() ? slug.toString() : slug.toVariant().toString();
}

// An empty list has three causes: all was restored, nobody is logged in, or the account changed
// during the request. Otherwise it holds the paths restore() kept.
QCoro::Task<QStringList> DeveloperSkills::restoreAccount(bool replace)
{
    const Account before = Account::now();
    if (before.token.isEmpty() || before.user.isEmpty())
        co_return QStringList();
    auto fetching = NolvaApi::developerSkills();
    const QJsonObject reply = co_await std::move(fetching);
    if (!(Account::now() == before))
        co_return QStringList();
    const QJsonValue revisionValue = reply.value(QStringLiteral("revision"));
    const QString revision = revisionValue.isString() ? revisionValue.toString()
        : revisionValue.isDouble()                    ? QString::number(revisionValue.toDouble(), 'g', 17)
                                                      : QString();
    if (revision.isEmpty())
        throw StateError(QStringLiteral("У этого аккаунта ещё нет копии навыков в Gitea"));
    // A missing or null "files" counts as an empty copy; a value of another type is refused, as
    // toObject() would quietly turn it into an empty one.
    const QJsonValue files = reply.value(QStringLiteral("files"));
    if (!files.isObject() && !files.isUndefined() && !files.isNull())
        throw StateError(QStringLiteral("Копия содержит недопустимый путь навыка"));
    const QStringList kept = DeveloperSkills().restore(files.toObject(), replace);
    // The revision is recorded only when the local skills took in the whole copy. With files kept
    // it stays as it was, so this machine is not marked as holding that revision.
    if (kept.isEmpty()) {
        AppSettings *settings = AppSettings::instance();
        if (Account::now() == before) {
            auto storing = settings->setDeveloperSkillsRevision(revision);
            co_await std::move(storing);
        }
        // Compared once more, because the login can change while the revision is being stored.
        if (Account::now() == before) {
            auto owning = settings->setDeveloperSkillsOwner(Account::storedKey());
            co_await std::move(owning);
        }
    }
    co_return kept;
}

// Fetches the account's skills on a machine that has no stored revision, at most once per account
// and run. Local skills that differ stay, as replace is not set.
QCoro::Task<void> DeveloperSkills::hydrateNewMachine()
{
    const Account account = Account::now();
    AppSettings *settings = AppSettings::instance();
    if (account.token.isEmpty() || account.user.isEmpty() || !settings->developerSkillsRevision().isEmpty())
        co_return;
    const QString owner = settings->developerSkillsOwner();
    // Skills last synchronised under another account are not mixed with those of this one; an
    // empty owner means no account has been recorded yet.
    if (!owner.isEmpty() && owner != Account::storedKey())
        co_return;
    static bool registered = false;
    if (!registered) {
        registered = true;
        TestResets::add(QStringLiteral("developer skills"), [] { attempted().clear(); });
    }
    if (attempted().contains(account.key()))
        co_return;
    // Marked before the wait, so a second call during the download returns at once. A failed
    // attempt stays marked too and is not repeated until the next run.
    attempted().insert(account.key());
    try {
        auto restoring = restoreAccount(false);
        co_await std::move(restoring);
    } catch (...) {
    }
}

void DeveloperSkills::resetForTests()
{
    attempted().clear();
}
