/*
 * Keeps copies of a project at single versions, each a detached git worktree in a folder beside
 * the project. prepare() settles the commit, adds the worktree, checks its HEAD, then lets
 * copyEnv() carry the .env files over and remapPorts() move the ports. The port move goes through
 * a record on disk: remapPorts() works out the edits and records them, finishMove() puts them in
 * place and writes the marker file. Once a readable marker exists, later calls leave the copy's
 * ports alone. The launch sessions live in one map, and the free ports come from a hook that has
 * to be set before a copy with ports can be moved.
 */
#include "services/local_runs/version_runs.h"

#include "core/app_settings.h"
#include "core/child_process.h"
#include "core/shell_env.h"
#include "core/test_resets.h"
#include "services/agents/terminal_agent_session.h"
#include "services/express_common/express_paths.h"
#include "services/git_sync/git_sync.h"
#include "services/local_runs/express_run.h"
#include "services/local_runs/version_launch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Result of one git command. err holds a single line fit for a message to the user, and out is
// trimmed, so a printed hash can be compared directly.
struct GitStep
{
    QString err;
    bool ok = false;
    QString out;
};

// Bounds a git that never returns; the copy steps themselves have no limit.
constexpr std::chrono::hours gitLimit{6};

// Runs git in the given folder through -C, so the application's own working directory plays no
// part. The parameters are taken by value because the coroutine suspends and a caller's
// temporaries may be gone when it resumes.
QCoro::Task<GitStep> git(QString folder, QStringList args)
{
    // Found on the search path without starting "which"; the wider search
    // only when it is not there.
    auto pathTask = ShellEnv::path();
    QString program = ShellEnv::which(QStringLiteral("git"), co_await std::move(pathTask));
    if (program.isEmpty()) {
        auto resolving = TerminalAgentSession::resolveExecutable(QStringLiteral("git"));
        program = co_await std::move(resolving);
    }
    // With this variable at 0 git fails when it needs credentials, where it would otherwise wait
    // for an answer at a terminal nobody sees.
    auto envTask = ShellEnv::processEnvironment({{QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0")}});
    ProcessSpec spec;
    spec.program = program;
    spec.arguments = QStringList{QStringLiteral("-C"), folder} + args;
    spec.environment = co_await std::move(envTask);
    spec.timeout = gitLimit;
    auto running = ChildProcess::run(std::move(spec));
    const ProcessOutcome outcome = co_await std::move(running);
    GitStep step;
    step.ok = outcome.ok();
    // A git that never started has no error output, so the message of the start itself is passed
    // on.
    if (outcome.kind == ProcessOutcome::StartFailed) {
        step.err = outcome.message;
        co_return step;
    }
    // Only the first line is kept: "fatal: no such ref" followed by several hint lines gives just
    // the fatal line.
    step.err = outcome.stderrText().trimmed().section(QLatin1Char('\n'), 0, 0);
    step.out = outcome.stdoutText().trimmed();
    co_return step;
}

// A static inside the function is built on first use, so the order in which source files are
// initialised does not matter. The hook is empty until setFreePorts() is called, and remapPorts()
// tests for that.
VersionRuns::FreePorts &freePortsHook()
{
    static VersionRuns::FreePorts hook;
    return hook;
}

// Keyed by project id, the separator \x1f and the unchanged label. The map owns the sessions;
// resetForTests() deletes them.
QMap<QString, VersionLaunchSession *> &sessions()
{
    static QMap<QString, VersionLaunchSession *> map;
    return map;
}

// Sets ok to false both when the file cannot be opened and when its bytes are not valid UTF-8. The
// second case matters for rewriting: a file in another encoding would come back with its odd
// characters replaced.
QString readText(const QString &path, bool *ok)
{
    QFile f(path);
    *ok = false;
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(f.readAll());
    *ok = !decoder.hasError();
    return text;
}

// The record of a port move in progress: the map and the edited files with
// their new contents. It is flushed to disk before any file of the copy
// changes; from then on the move only writes those contents beside the
// files ("staged") and renames them in place, also when it is run again
// after an interruption. Records of older versions name staged files
// written before the record instead.
constexpr const char *journalName = ".nolva-version.moving.json";
constexpr const char *stagingName = ".nolva-version.moving";

// Tells "no ports" from "unreadable": a missing value gives an empty map, a value of another type
// gives nullopt. Callers treat the first as a finished answer and the second as no answer at all.
std::optional<QMap<QString, int>> portMap(const QJsonValue &ports)
{
    if (!ports.isUndefined() && !ports.isObject())
        return std::nullopt;
    const QJsonObject map = ports.toObject();
    QMap<QString, int> out;
    for (auto it = map.begin(); it != map.end(); ++it) {
        // One entry that is not a number rejects the whole map, so a half-read map is never taken
        // for a complete one.
        if (!it.value().isDouble())
            return std::nullopt;
        out.insert(it.key(), it.value().toInt());
    }
    return out;
}

// The keys are the old ports as text, since JSON keys must be strings, and the values are the new
// ports: {"3000": 41001}. portMap() reads the same shape back.
QJsonObject portsJson(const QMap<QString, int> &map)
{
    QJsonObject out;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

// QSaveFile replaces the target only at commit(), so a failure in any of the three steps leaves
// the previous file as it was.
bool writeJson(const QString &path, const QJsonObject &object)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(object).toJson(QJsonDocument::Indented)) >= 0
        && file.commit();
}

// A staged file, made anew (never through a link) and not flushed to disk:
// its contents are in the flushed record of the move.
bool stageFile(const QString &path, const QByteArray &bytes)
{
    // O_EXCL refuses a path that already exists, even a dangling link, which is why the callers
    // unlink the path first. Mode 0600 keeps the contents of an .env file private until the caller
    // sets the final permissions.
    const int fd
        = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    qsizetype done = 0;
    // One write may take only part of the bytes, so the loop goes on from the count already
    // written, and a call interrupted by a signal is simply repeated.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // The partial file is removed, so no later step can rename half a file over a good one.
        if (n <= 0) {
            ::close(fd);
            ::unlink(QFile::encodeName(path).constData());
            return false;
        }
        done += n;
    }
    return ::close(fd) == 0;
}

// Writes the object beside the file, then renames it over the file.
bool writeJsonUnsynced(const QString &path, const QJsonObject &object)
{
    // A temporary file left by an interrupted run has to go first, or the exclusive creation in
    // stageFile() would fail from then on.
    const QString temporary = path + QStringLiteral(".tmp");
    ::unlink(QFile::encodeName(temporary).constData());
    if (!stageFile(temporary, QJsonDocument(object).toJson(QJsonDocument::Indented)))
        return false;
    // stageFile() creates the file for the owner alone; the marker is opened for reading by others
    // before it gets its final name.
    QFile::setPermissions(temporary, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(QFile::encodeName(temporary).constData());
        return false;
    }
    return true;
}

// Which files of the copy may be edited: plain files whose folder is
// inside the copy (no symbolic link out of it). Each folder is resolved
// once.
class EditableFiles
{
public:
    // The canonical path of a folder that does not exist is empty, and the call operator then
    // refuses every file.
    explicit EditableFiles(const QString &copyFolder) : _inside(QFileInfo(copyFolder).canonicalFilePath()) {}

    bool operator()(const QString &path)
    {
        const QFileInfo info(path);
        // isFile() follows links, so a link to a plain file would pass it; the separate link test
        // is what turns such a file away.
        if (_inside.isEmpty() || info.isSymLink() || !info.isFile())
            return false;
        const QString parent = info.absolutePath();
        auto it = _folders.constFind(parent);
        if (it == _folders.constEnd())
            it = _folders.insert(parent, QFileInfo(parent).canonicalFilePath());
        // The added slash matters: without it "/work/shop.versions/v10" would count as lying
        // inside "/work/shop.versions/v1".
        return *it == _inside || it->startsWith(_inside + QLatin1Char('/'));
    }

private:
    QString _inside;
    QHash<QString, QString> _folders;
};

// Removes a folder of ours; a symbolic link in its place goes as a link.
void removeFolder(const QString &path)
{
    if (QFileInfo(path).isSymLink())
        QFile::remove(path);
    else
        QDir(path).removeRecursively();
}

// Puts the staged files of a recorded move in place (those still staged),
// then writes the marker and drops the record. Entries that do not name a
// staged file and a file inside the copy are passed over.
QMap<QString, int> finishMove(const QString &copyFolder, const QJsonObject &journal, const QMap<QString, int> &map)
{
    // Staged names are the running indexes remapPorts() hands out ("0", "1"). Digits alone can
    // hold neither a slash nor "..", so a name from the record cannot lead out of the staging
    // folder.
    static const QRegularExpression number(QStringLiteral("^[0-9]+$"));
    const QString staging = copyFolder + QLatin1Char('/') + QLatin1String(stagingName);
    // When the staging folder is a link, none of the entries is applied, because writing through
    // it would land somewhere else.
    const bool ours = !QFileInfo(staging).isSymLink();
    EditableFiles editable(copyFolder);
    bool made = false;
    for (const QJsonValue &value : journal.value(QLatin1String("files")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QString name = entry.value(QLatin1String("staged")).toString();
        const QString file = entry.value(QLatin1String("file")).toString();
        const QString staged = staging + QLatin1Char('/') + name;
        const QString target = copyFolder + QLatin1Char('/') + file;
        // Comparing insideCwd(file) with file itself demands a path already in its plain form:
        // "web/.env" passes, while "./web/.env", "/etc/x" and "../x" do not.
        if (!ours || !number.match(name).hasMatch() || VersionRuns::insideCwd(file) != file || !editable(target))
            continue;
        const QJsonValue content = entry.value(QLatin1String("content"));
        if (content.isString()) {
            // Written again from the record: a staged file of an interrupted
            // run may never have reached the disk.
            if (!made && !(made = QDir().mkpath(staging)))
                continue;
            ::unlink(QFile::encodeName(staged).constData());
            if (!stageFile(staged, content.toString().toUtf8()))
                continue;
            // The rename puts the staged file in the target's place along with its permissions.
            // Without this copy of them an executable script would come out as a 0600 file.
            QFile::setPermissions(staged, QFileInfo(target).permissions());
        } else {
            // In a record without contents, a staged file that is gone may already have been
            // renamed by an earlier run. Passing over it lets the same record be worked through
            // more than once.
            const QFileInfo stagedInfo(staged);
            if (!stagedInfo.isFile() || stagedInfo.isSymLink())
                continue;
        }
        // Both paths are in the copy, so the rename swaps the file in one step and a reader sees
        // either the old contents or the new.
        std::rename(QFile::encodeName(staged).constData(), QFile::encodeName(target).constData());
    }
    // The marker needs no flush of its own: without it a later run moves
    // the ports again, from the copy's files as they are then.
    if (writeJsonUnsynced(copyFolder + QLatin1Char('/') + QLatin1String(VersionRuns::markerName),
                          QJsonObject{{QStringLiteral("ports"), portsJson(map)}})) {
        // The order counts. Once the marker is there, remapPorts() returns before it looks at the
        // record, so an interruption here leaves only litter. If the marker could not be written,
        // the record stays and the next call repeats the move from it.
        removeFolder(staging);
        QFile::remove(copyFolder + QLatin1Char('/') + QLatin1String(journalName));
    }
    return map;
}

// The .env files (relative to the copy) a preparation carries over: the top
// folder's and those of the components' folders in run.json.
QStringList envFiles(const QString &copyFolder)
{
    QStringList folders{QStringLiteral(".")};
    // run.json is read from the copy, so the component folders are those of this version, which
    // may differ from the working folder's.
    QFile runFile(ExpressPaths::existing(copyFolder, QStringLiteral("run.json")));
    if (runFile.open(QIODevice::ReadOnly)) {
        for (const ExpressComponent &c : ExpressRun::parseRunFile(QString::fromUtf8(runFile.readAll()))) {
            // A folder outside the copy ("..", absolute) is not written to.
            const QString folder = VersionRuns::insideCwd(c.plan.cwd);
            if (!folder.isEmpty() && !folders.contains(folder))
                folders << folder;
        }
    }
    // The top folder gives ".env" and not "./.env", because finishMove() refuses paths that
    // insideCwd() would change. A component in "web" gives "web/.env".
    QStringList files;
    for (const QString &folder : std::as_const(folders))
        files << (folder == QLatin1String(".") ? QStringLiteral(".env") : folder + QStringLiteral("/.env"));
    return files;
}

} // namespace

// An empty function unsets the hook. A copy that has ports to move then gets no marker, and
// prepare() answers with its message about the ports.
void VersionRuns::setFreePorts(FreePorts freePorts)
{
    freePortsHook() = std::move(freePorts);
}

// For "/work/shop" this gives "/work/shop.versions". The path is cleaned first because
// "/work/shop/" would otherwise have an empty file name.
QString VersionRuns::root(const QString &projectFolder)
{
    const QString absolute = QDir::cleanPath(QFileInfo(projectFolder).absoluteFilePath());
    const QFileInfo info(absolute);
    return QDir::cleanPath(info.path()) + QLatin1Char('/') + info.fileName() + QStringLiteral(".versions");
}

// Each run of other characters becomes one dash: "release 1/2" turns into "release-1-2".
QString VersionRuns::safe(const QString &label)
{
    static const QRegularExpression other(QStringLiteral("[^A-Za-z0-9._-]+"));
    QString out = QString(label).replace(other, QStringLiteral("-"));
    // A label must stay one folder inside the copy root.
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        out = QStringLiteral("version");
    return out;
}

QString VersionRuns::dirOf(const QString &projectFolder, const QString &label)
{
    return root(projectFolder) + QLatin1Char('/') + safe(label);
}

// Empty when there is no AppSettings instance, so callers have to be ready for a project without a
// folder.
QString VersionRuns::projectDir(const Project &project)
{
    AppSettings *settings = AppSettings::instance();
    return settings ? settings->syncDir(project.id) : QString();
}

// In a worktree .git is a file and not a folder, hence the plain existence test. It does not tell
// whether the ports have been moved; the marker does.
bool VersionRuns::prepared(const Project &project, const QString &label)
{
    const QString folder = projectDir(project);
    if (folder.isEmpty())
        return false;
    return QFileInfo::exists(dirOf(folder, label) + QStringLiteral("/.git"));
}

// May be called again for the same label: an existing worktree is reused after a check of its
// commit, and the .env and port steps do nothing once a readable marker is there. projectRoot,
// when given, takes the place of the project's own folder.
QCoro::Task<QString> VersionRuns::prepare(Project project, QString label, QString commit, QString tag,
                                          QString projectRoot, bool exact)
{
    const QString folder = projectRoot.isEmpty() ? projectDir(project) : projectRoot;
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        co_return QStringLiteral("Сначала выберите папку проекта во вкладке «Файлы»: версия берётся из её репозитория");
    if (tag.isEmpty() && commit.isEmpty())
        co_return QStringLiteral("У версии нет метки в git и сохранённого коммита");
    // The full "refs/tags/" form keeps a branch with the same name from being picked in place of
    // the tag.
    const QString reference = tag.isEmpty() ? commit : QStringLiteral("refs/tags/") + tag;
    // A full hash has 40 hexadecimal digits with SHA-1 and 64 with SHA-256. A shorter commit
    // without a tag skips the local lookup and goes straight to receiveExpress().
    static const QRegularExpression fullSha(QStringLiteral("^(?:[0-9a-fA-F]{40}|[0-9a-fA-F]{64})$"));
    QString versionCommit;
    if (!tag.isEmpty() || fullSha.match(commit).hasMatch()) {
        // The ^{commit} suffix follows an annotated tag to the commit it points at; plain
        // rev-parse would print the hash of the tag object.
        auto lookup = git(
            folder, {QStringLiteral("rev-parse"), QStringLiteral("--verify"), reference + QStringLiteral("^{commit}")});
        const GitStep found = co_await std::move(lookup);
        // With both a tag and a commit given, the tag must lead to exactly that commit. Git prints
        // lower case, so the stored hash is lowered before comparing. On a mismatch versionCommit
        // stays empty and the fetch below decides.
        if (found.ok && (commit.isEmpty() || found.out == commit.toLower()))
            versionCommit = found.out;
    }
    // Reached only when the project's own repository did not settle the commit. A failure here
    // arrives as an exception and is turned into the returned text.
    if (versionCommit.isEmpty()) {
        try {
            auto fetching
                = GitSync::receiveExpress(project.id, folder, QStringLiteral("local"), true, std::nullopt, commit, tag);
            versionCommit = co_await std::move(fetching);
        } catch (const std::exception &error) {
            const QString text = QString::fromUtf8(error.what());
            co_return tag.isEmpty()
                ? QStringLiteral("Не удалось получить коммит %1. Проверьте репозиторий и доступ: %2").arg(commit, text)
                : QStringLiteral("Метки «%1» нет в подтверждённой копии. Проверьте репозиторий и "
                                 "доступ: %2")
                      .arg(tag, text);
        }
    }
    const QString copy = dirOf(folder, label);
    // An existing .git comes from an earlier preparation; adding a worktree again at that path
    // would fail.
    if (!QFileInfo::exists(copy + QStringLiteral("/.git"))) {
        // The parent folder is made first. --detach checks out the bare commit without creating a
        // branch or occupying one, so the branches of the working folder are unaffected.
        QDir().mkpath(root(folder));
        auto adding
            = git(folder,
                  {QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("--detach"), copy, versionCommit});
        const GitStep added = co_await std::move(adding);
        if (!added.ok)
            co_return QStringLiteral("Копия версии %1 не создалась: %2").arg(label, added.err);
    }
    // Checked for new and reused copies alike: a label may have been given another commit since
    // its copy was made, or someone may have switched the copy by hand.
    auto heading = git(copy, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    const GitStep head = co_await std::move(heading);
    if (!head.ok || head.out != versionCommit)
        co_return QStringLiteral("Локальная копия версии указывает на другой коммит. Выберите другую папку.");
    // An exact copy stays as committed: no .env files, no changed ports and no marker.
    if (!exact) {
        // The .env files must be in place before the ports move, since they hold ports too. They
        // are passed on by name because git grep looks only at tracked files and .env files are
        // usually ignored.
        QStringList extra = copyEnv(folder, copy);
        // Also those an interrupted preparation carried over: until the
        // marker is written their ports are still the old ones.
        if (!QFileInfo::exists(copy + QLatin1Char('/') + QLatin1String(markerName)))
            for (const QString &env : envFiles(copy))
                if (!extra.contains(env) && QFileInfo(copy + QLatin1Char('/') + env).isFile())
                    extra << env;
        auto remapping = remapPorts(copy, extra);
        const QMap<QString, int> moved = co_await std::move(remapping);
        Q_UNUSED(moved);
        // The returned map cannot show a failure, as it is also empty for a version without ports.
        // The marker is the proof, because finishMove() writes it in both successful cases.
        if (!QFileInfo::exists(copy + QLatin1Char('/') + QLatin1String(markerName)))
            co_return QStringLiteral("Не удалось перенести порты копии версии %1 на свободные.").arg(label);
    }
    co_return QString();
}

// " ./web/ " gives "web" and "." stays "."; an empty text, "/srv" and "a/../b" give an empty
// result. The check works on the text alone and does not resolve links.
QString VersionRuns::insideCwd(const QString &cwd)
{
    QString folder = cwd.trimmed();
    if (folder.startsWith(QLatin1String("./")))
        folder.remove(0, 2);
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    if (folder.isEmpty() || folder.startsWith(QLatin1Char('/')) || QDir::isAbsolutePath(folder))
        return {};
    const QStringList parts = folder.split(QLatin1Char('/'));
    // Whole path parts are compared, so a folder named "v1..2" is still accepted.
    if (parts.contains(QStringLiteral("..")))
        return {};
    return folder;
}

// Returns only the files copied by this call. A file already in the copy is kept, so changes made
// there survive another preparation. After the marker exists nothing is copied, because a fresh
// .env would bring the old ports back.
QStringList VersionRuns::copyEnv(const QString &projectFolder, const QString &copyFolder)
{
    if (QFileInfo::exists(copyFolder + QLatin1Char('/') + QLatin1String(markerName)))
        return {};
    QStringList copied;
    for (const QString &relative : envFiles(copyFolder)) {
        const QString from = projectFolder + QLatin1Char('/') + relative;
        const QString to = copyFolder + QLatin1Char('/') + relative;
        if (!QFileInfo(from).isFile() || QFileInfo::exists(to))
            continue;
        // run.json may name a folder that the commit does not contain, so it is created before the
        // copy.
        QDir().mkpath(QFileInfo(to).absolutePath());
        if (QFile::copy(from, to))
            copied << relative;
    }
    return copied;
}

// Returns old port (as text) to new port. A finished move is answered from the marker and an
// interrupted one is completed from its record; only without either are new ports asked for. An
// empty result with no marker on disk means that nothing was moved.
QCoro::Task<QMap<QString, int>> VersionRuns::remapPorts(QString copyFolder, QStringList extraFiles)
{
    const QString markerPath = copyFolder + QLatin1Char('/') + QLatin1String(markerName);
    const QString journalPath = copyFolder + QLatin1Char('/') + QLatin1String(journalName);
    const QString staging = copyFolder + QLatin1Char('/') + QLatin1String(stagingName);
    {
        QFile marker(markerPath);
        if (marker.open(QIODevice::ReadOnly)) {
            const QJsonDocument doc = QJsonDocument::fromJson(marker.readAll());
            // A marker that does not parse falls through to the steps below, while one without
            // "ports" counts as a finished move of no ports.
            if (doc.isObject())
                if (const auto map = portMap(doc.object().value(QLatin1String("ports"))))
                    co_return *map;
        }
    }
    {
        // A move that was cut short after its record: only finished.
        QFile journal(journalPath);
        if (journal.open(QIODevice::ReadOnly)) {
            const QJsonObject record = QJsonDocument::fromJson(journal.readAll()).object();
            // Both parts of the record must be readable, else it is ignored and the move is worked
            // out anew.
            const auto map = portMap(record.value(QLatin1String("ports")));
            if (map && record.value(QLatin1String("files")).isArray())
                co_return finishMove(copyFolder, record, *map);
        }
    }
    // Files staged before an interruption were never put in place.
    removeFolder(staging);
    if (QFileInfo(journalPath).isSymLink())
        QFile::remove(journalPath);
    // Collects each port once, from the numbers in ports.json and the component ports in run.json.
    // A repeated port would take two free ports for one map key.
    QList<int> ports;
    {
        QFile f(ExpressPaths::existing(copyFolder, QStringLiteral("ports.json")));
        if (f.open(QIODevice::ReadOnly)) {
            const QJsonObject object = QJsonDocument::fromJson(f.readAll()).object();
            for (auto it = object.begin(); it != object.end(); ++it)
                if (it.value().isDouble() && !ports.contains(it.value().toInt()))
                    ports << it.value().toInt();
        }
    }
    {
        QFile f(ExpressPaths::existing(copyFolder, QStringLiteral("run.json")));
        if (f.open(QIODevice::ReadOnly))
            for (const ExpressComponent &c : ExpressRun::parseRunFile(QString::fromUtf8(f.readAll())))
                if (c.plan.port >= 1 && !ports.contains(c.plan.port))
                    ports << c.plan.port;
    }
    // Sorting makes the pairing predictable: ports 3000 and 8080 with free ports 41001 and 41002
    // give 3000 to 41001 and 8080 to 41002.
    std::sort(ports.begin(), ports.end());
    QMap<QString, int> map;
    if (!ports.isEmpty()) {
        if (!freePortsHook())
            co_return map; // no marker: the copy keeps its ports and says so
        QStringList names;
        for (int i = 0; i < ports.size(); ++i)
            names << QStringLiteral("p%1").arg(i);
        QList<QPair<QString, int>> free;
        try {
            auto asking = freePortsHook()(names);
            free = co_await std::move(asking);
        } catch (...) {
            co_return map;
        }
        // With too few free ports nothing is moved at all; a partial map would leave the copy half
        // on the working folder's ports.
        if (free.size() < ports.size())
            co_return map;
        for (int i = 0; i < ports.size(); ++i)
            map.insert(QString::number(ports.at(i)), free.at(i).second);
    }
    QJsonArray staged;
    if (!map.isEmpty()) {
        QStringList olds;
        for (int port : std::as_const(ports))
            olds << QString::number(port);
        // -w matches whole words, so 3000 is not found in 13000, and -I passes over binary files.
        // Lock files are left out because numbers in them belong to versions and hashes.
        auto grepping
            = git(copyFolder,
                  {QStringLiteral("grep"), QStringLiteral("-l"), QStringLiteral("-I"), QStringLiteral("-w"),
                   QStringLiteral("-E"), olds.join(QLatin1Char('|')), QStringLiteral("--"), QStringLiteral("."),
                   QStringLiteral(":!*.lock"), QStringLiteral(":!**/package-lock.json")});
        const GitStep grep = co_await std::move(grepping);
        QStringList files;
        // git grep also exits with an error code when nothing matches, so a failure here just
        // means no tracked files; the extra files are still handled.
        if (grep.ok)
            for (const QString &line : grep.out.split(QLatin1Char('\n')))
                if (!line.trimmed().isEmpty())
                    files << line.trimmed();
        for (const QString &file : std::as_const(extraFiles))
            files << file.trimmed();
        // An .env file that is tracked comes from both lists and must not be staged twice.
        files.removeDuplicates();
        // Every edited file is written in full beside the copy first; the
        // copy's files change only once the record of the move is written.
        const QRegularExpression word(QStringLiteral("\\b(") + olds.join(QLatin1Char('|')) + QStringLiteral(")\\b"));
        EditableFiles editable(copyFolder);
        for (const QString &file : std::as_const(files)) {
            const QString path = copyFolder + QLatin1Char('/') + file;
            if (!editable(path))
                continue;
            bool ok = false;
            const QString text = readText(path, &ok);
            if (!ok)
                continue;
            QString out;
            out.reserve(text.size());
            qsizetype last = 0;
            // All ports are replaced in one pass over the original text, so a new port is never
            // replaced again. With 3000 to 8080 and 8080 to 41002, "3000 8080" becomes "8080
            // 41002"; replacing port by port could turn both into 41002.
            for (auto it = word.globalMatch(text); it.hasNext();) {
                const auto m = it.next();
                out += QStringView(text).mid(last, m.capturedStart() - last);
                out += QString::number(map.value(m.captured(1)));
                last = m.capturedEnd();
            }
            out += QStringView(text).mid(last);
            if (out == text)
                continue;
            // The size before appending serves as the index, so the names run "0", "1", "2"
            // without gaps.
            staged.append(QJsonObject{{QStringLiteral("file"), file},
                                      {QStringLiteral("staged"), QString::number(staged.size())},
                                      {QStringLiteral("content"), out}});
        }
    }
    // The record, flushed, holds every edit before a file of the copy changes.
    const QJsonObject record{{QStringLiteral("ports"), portsJson(map)}, {QStringLiteral("files"), staged}};
    // Without edits there is nothing to resume, so the marker alone is enough. If the record
    // cannot be written, the call ends before any file of the copy has changed.
    if (!staged.isEmpty() && !writeJson(journalPath, record))
        co_return QMap<QString, int>{};
    co_return finishMove(copyFolder, record, map);
}

ExpressRun *VersionRuns::run(const Project &project, const QString &label)
{
    return ExpressRun::forVersion(project, safe(label), dirOf(projectDir(project), label));
}

// The order is deliberate: the copy's run is stopped before its folder goes, and the session lets
// go of the run before ExpressRun forgets it.
QCoro::Task<QString> VersionRuns::remove(Project project, QString label)
{
    const QString folder = projectDir(project);
    ExpressRun *copyRun = run(project, label);
    copyRun->load();
    auto stopping = copyRun->stopAll();
    co_await std::move(stopping);
    // Has to be built exactly as in session(), from the unchanged label. value() is used because
    // operator[] would insert an empty entry.
    const QString key = project.id + QLatin1Char('\x1f') + label;
    if (VersionLaunchSession *s = sessions().value(key))
        s->forgetCopy(copyRun);
    ExpressRun::forget(project, safe(label));
    const QString copy = dirOf(folder, label);
    // --force is needed since the copy holds edited files and a marker, and git refuses to remove
    // a changed worktree without it.
    auto removing
        = git(folder, {QStringLiteral("worktree"), QStringLiteral("remove"), QStringLiteral("--force"), copy});
    const GitStep removed = co_await std::move(removing);
    // A failed removal is accepted when the folder is already gone; the prune that follows then
    // clears git's own entry for it.
    if (!removed.ok && QFileInfo::exists(copy))
        co_return QStringLiteral("Копия не убралась: ") + removed.err;
    auto pruning = git(folder, {QStringLiteral("worktree"), QStringLiteral("prune")});
    co_await std::move(pruning);
    co_return QString();
}

QCoro::Task<void> VersionRuns::discardAcceptanceCopy(QString projectFolder, QString label)
{
    // Only labels such as "acceptance-v12-3" pass, so a forced removal from here cannot reach an
    // ordinary version copy.
    static const QRegularExpression acceptance(QStringLiteral("^acceptance-v\\d+-\\d+$"));
    if (!acceptance.match(label).hasMatch())
        co_return;
    auto removing = git(
        projectFolder,
        {QStringLiteral("worktree"), QStringLiteral("remove"), QStringLiteral("--force"), dirOf(projectFolder, label)});
    co_await std::move(removing);
}

// Creates the session on first request and afterwards returns the same one, so its state is shared
// by everyone who asks for that project and label.
VersionLaunchSession *VersionRuns::session(const Project &project, const QString &label)
{
    static bool reset = false;
    if (!reset) {
        reset = true;
        // Registered once per test round; the callback clears the flag, so the next session
        // registers the reset again.
        TestResets::add(QStringLiteral("VersionRuns"), [] {
            VersionRuns::resetForTests();
            reset = false;
        });
    }
    // A reference into the map: a missing key is inserted as null, and the assignment below fills
    // that very entry.
    VersionLaunchSession *&s = sessions()[project.id + QLatin1Char('\x1f') + label];
    if (!s)
        s = new VersionLaunchSession(project, label);
    return s;
}

// The sessions are deleted while the map still lists them, and the record of folder owners is
// reset last, when no session is left.
void VersionRuns::resetForTests()
{
    for (VersionLaunchSession *s : std::as_const(sessions()))
        delete s;
    sessions().clear();
    VersionLaunchSession::resetOwners();
}
