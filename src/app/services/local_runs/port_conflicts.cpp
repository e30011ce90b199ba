/*
 * Runs the docker command line and reads Linux's /proc to find what occupies a port, and stops or
 * removes containers on request. The container queries share one tab-separated listing format,
 * whose rows become ComposeContainer values that later steps filter by folder, compose file or
 * commit. A port lookup asks docker first and falls back to scanning this user's processes.
 * Nothing is remembered between calls, so an answer describes the moment it was asked. A separate
 * text scan picks busy port numbers out of program output.
 */
#include "services/local_runs/port_conflicts.h"

#include "core/child_process.h"
#include "core/shell_env.h"
#include "services/agents/terminal_agent_session.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <sys/stat.h>

#include <dirent.h>
#include <unistd.h>

namespace {

// The tasks sit in named locals while they are awaited, so they live in the coroutine frame until
// their results are there. The arguments come by value for the same reason: a reference could
// dangle once the coroutine suspends.
QCoro::Task<ProcessOutcome> docker(QStringList arguments)
{
    auto resolving = TerminalAgentSession::resolveExecutable(QStringLiteral("docker"));
    const QString program = co_await std::move(resolving);
    auto envTask = ShellEnv::processEnvironment();
    const QProcessEnvironment env = co_await std::move(envTask);
    ProcessSpec spec;
    spec.program = program;
    spec.arguments = arguments;
    spec.environment = env;
    spec.timeout = PortConflicts::dockerLimit;
    auto running = ChildProcess::run(std::move(spec));
    ProcessOutcome outcome = co_await std::move(running);
    co_return outcome;
}

QStringList lines(const QString &text)
{
    QStringList out;
    for (const QString &line : text.split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty())
            out << line.trimmed();
    return out;
}

// "/srv/app//" and "/srv/app" become equal this way; "/" alone becomes the empty string.
QString stripSlashes(QString path)
{
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// An unreadable file gives empty bytes. That is an ordinary case under /proc, where a process can
// end between being listed and being read.
QByteArray readProc(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Finds the containers by their compose project label, so no compose file has to be present. An
// empty name, a failed listing and a failed action all give false.
QCoro::Task<bool> removeOrStop(QString project, bool remove)
{
    if (project.isEmpty())
        co_return false;
    // Removal lists with -aq to include stopped containers; for stopping, plain -q gives the
    // running ones.
    auto listing = docker({QStringLiteral("ps"), remove ? QStringLiteral("-aq") : QStringLiteral("-q"),
                           QStringLiteral("--filter"), QStringLiteral("label=com.docker.compose.project=") + project});
    const ProcessOutcome listed = co_await std::move(listing);
    if (!listed.ok())
        co_return false;
    const QStringList ids = lines(listed.stdoutText());
    // With no matching container the wanted state is already reached, and docker stop or rm
    // without an id would fail.
    if (ids.isEmpty())
        co_return true;
    QStringList args
        = remove ? QStringList{QStringLiteral("rm"), QStringLiteral("-f")} : QStringList{QStringLiteral("stop")};
    auto acting = docker(args + ids);
    const ProcessOutcome done = co_await std::move(acting);
    co_return done.ok();
}

} // namespace

// The order of the nine columns is a contract with parse(), which reads them by position: a column
// added or moved here must be changed there too, with its padding count.
QString PortConflicts::listingTemplate()
{
    return QStringLiteral("{{.ID}}\t{{.Names}}\t{{.Label \"com.docker.compose.project\"}}\t"
                          "{{.Label \"com.docker.compose.project.working_dir\"}}\t"
                          "{{.Label \"com.docker.compose.project.config_files\"}}\t{{.State}}\t"
                          "{{.Label \"io.nolva.commit\"}}\t{{.Label \"com.docker.compose.service\"}}\t"
                          "{{.Label \"com.docker.compose.config-hash\"}}");
}

QList<ComposeContainer> PortConflicts::parse(const QString &output)
{
    QList<ComposeContainer> out;
    for (QString line : output.split(QLatin1Char('\n'))) {
        if (line.trimmed().isEmpty())
            continue;
        // A carriage return left in place would stick to the last column, the config hash, and
        // spoil its comparison.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // Empty fields are kept by this split. A container without compose labels has several, and
        // dropping them would shift the later columns to the left.
        QStringList parts = line.split(QLatin1Char('\t'));
        // Padding keeps the at() calls below in range: "a1\tweb\tshop" gives id a1, name web,
        // project shop, empty strings for the rest and running false.
        while (parts.size() < 9)
            parts << QString();
        ComposeContainer c;
        c.id = parts.at(0);
        c.name = parts.at(1);
        c.project = parts.at(2);
        c.workingDir = parts.at(3);
        c.configFiles = parts.at(4);
        c.running = parts.at(5) == QLatin1String("running");
        c.commit = parts.at(6);
        c.service = parts.at(7);
        c.configHash = parts.at(8);
        out << c;
    }
    return out;
}

// Gives two spellings of a path one form for comparing text: "C:\Work\App\" becomes "c:/work/app",
// while "/srv/App/" becomes "/srv/App" and keeps its case. The disk is not consulted, so symbolic
// links and ".." stay as they are.
QString PortConflicts::normalise(const QString &path)
{
    QString out = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
    out = stripSlashes(out);
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:/"));
    if (drive.match(out).hasMatch())
        out = out.toLower();
    return out;
}

// Passing tables replaces the two kernel files with others of the same layout. An unreadable table
// contributes no rows.
QList<quint64> PortConflicts::listeningInodes(int port, const QStringList &tables)
{
    const QStringList files
        = tables.isEmpty() ? QStringList{QStringLiteral("/proc/net/tcp"), QStringLiteral("/proc/net/tcp6")} : tables;
    QList<quint64> out;
    for (const QString &file : files) {
        const QList<QByteArray> rows = readProc(file).split('\n');
        // Row 0 is the column heading.
        for (qsizetype i = 1; i < rows.size(); ++i) {
            const QList<QByteArray> cols = rows.at(i).simplified().split(' ');
            // sl local remote st tx:rx tr:when retrnsmt uid timeout inode
            if (cols.size() < 10 || cols.at(3) != "0A")
                continue;
            const QByteArray local = cols.at(1);
            const qsizetype colon = local.lastIndexOf(':');
            bool ok = false;
            // The port is hexadecimal after the last colon: "0100007F:1F90" is port 8080. toUInt
            // sets ok before the last test reads it, so an unreadable number, which converts to 0,
            // is not taken for port 0.
            if (colon < 0 || int(local.mid(colon + 1).toUInt(&ok, 16)) != port || !ok)
                continue;
            const quint64 inode = cols.at(9).toULongLong(&ok);
            // A listening socket is collected once, even if its row turns up again.
            if (ok && inode > 0 && !out.contains(inode))
                out << inode;
        }
    }
    return out;
}

// Works backwards from socket to process: the kernel table gives inodes, and a process owns such a
// socket when one of its descriptors links to "socket:[inode]". If several processes share the
// socket, the first one in allPids() order that still has a start time is returned.
PortListener PortConflicts::listenerOf(int port)
{
    const QList<quint64> inodes = listeningInodes(port);
    if (inodes.isEmpty())
        return {};
    QSet<QByteArray> links;
    for (quint64 inode : inodes)
        links.insert("socket:[" + QByteArray::number(inode) + "]");
    const uid_t me = getuid();
    for (qint64 pid : ProcessTree::allPids()) {
        const QByteArray base = "/proc/" + QByteArray::number(pid);
        struct stat st
        {};
        // The owner of the /proc/<pid> folder tells whose process it is; a failed stat means the
        // process has ended.
        if (stat(base.constData(), &st) != 0 || st.st_uid != me)
            continue;
        const QByteArray fdDir = base + "/fd";
        DIR *dir = opendir(fdDir.constData());
        if (!dir)
            continue;
        bool found = false;
        while (dirent *entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            // readlink adds no terminating zero, so the length n is passed on below. A longer
            // target is cut to 63 bytes, which does no harm because the socket links looked for
            // are much shorter.
            char target[64];
            const QByteArray linkPath = fdDir + '/' + entry->d_name;
            const ssize_t n = readlink(linkPath.constData(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            if (links.contains(QByteArray(target, int(n)))) {
                found = true;
                break;
            }
        }
        // The inner loop leaves by break, not return, so that the folder is closed on a match as
        // well.
        closedir(dir);
        if (!found)
            continue;
        PortListener listener;
        listener.pid = pid;
        listener.command = QString::fromUtf8(readProc(QString::fromLatin1(base) + QStringLiteral("/comm"))).trimmed();
        listener.startTime = ProcessTree::startTimeOf(pid);
        if (listener.startTime == 0)
            continue; // gone meanwhile
        return listener;
    }
    return {};
}

// Docker is asked first so that a published port is reported with its container and project. If
// docker fails or knows nothing of the port, the process scan decides, and without a listener the
// kind stays unknown.
QCoro::Task<PortHolder> PortConflicts::whoHolds(int port, QString projectFolder)
{
    PortHolder holder;
    holder.port = port;
    auto listing = docker({QStringLiteral("ps"), QStringLiteral("--format"), listingTemplate(),
                           QStringLiteral("--filter"), QStringLiteral("publish=%1").arg(port)});
    const ProcessOutcome listed = co_await std::move(listing);
    if (listed.ok()) {
        const QList<ComposeContainer> containers = parse(listed.stdoutText());
        if (!containers.isEmpty()) {
            for (const ComposeContainer &c : containers)
                holder.containerNames << c.name;
            holder.composeProject = containers.first().project;
            // The first container alone sets the project and the kind, although the names of all
            // are collected. Without a project folder the kind cannot be sameProject.
            holder.kind
                = !projectFolder.isEmpty() && stripSlashes(projectFolder) == stripSlashes(containers.first().workingDir)
                ? HolderKind::sameProject
                : HolderKind::docker;
            co_return holder;
        }
    }
    const PortListener listener = listenerOf(port);
    if (listener.pid > 0) {
        holder.kind = HolderKind::process;
        holder.pid = listener.pid;
        holder.command = listener.command;
        holder.startTime = listener.startTime;
    }
    co_return holder;
}

// Without a compose file, the working folder alone decides. With one, the container must also list
// exactly that file among its config files, which tells apart several stacks started from one
// folder.
QList<ComposeContainer> sameCompose(const QList<ComposeContainer> &containers, const QString &projectFolder,
                                    const QString &composeFile)
{
    const QString root = PortConflicts::normalise(projectFolder);
    QList<ComposeContainer> out;
    if (composeFile.isEmpty()) {
        for (const ComposeContainer &c : containers)
            if (PortConflicts::normalise(c.workingDir) == root)
                out << c;
        return out;
    }
    QString file = PortConflicts::normalise(composeFile);
    if (file.startsWith(QLatin1String("./")))
        file.remove(0, 2);
    // Paths are compared as text, so one that climbs with ".." could not be matched reliably and
    // yields no containers.
    if (file.split(QLatin1Char('/')).contains(QLatin1String("..")))
        return out;
    const QString full = root + QLatin1Char('/') + file;
    // The working folder may be the project root or the compose file's own folder. For root
    // "/srv/app" and "./deploy/compose.yml", full is "/srv/app/deploy/compose.yml" and folder is
    // "/srv/app/deploy".
    const QString folder = full.left(full.lastIndexOf(QLatin1Char('/')));
    for (const ComposeContainer &c : containers) {
        const QString dir = PortConflicts::normalise(c.workingDir);
        if (dir != root && dir != folder)
            continue;
        for (const QString &config : c.configFiles.split(QLatin1Char(','))) {
            if (PortConflicts::normalise(config) == full) {
                out << c;
                break;
            }
        }
    }
    return out;
}

QCoro::Task<QList<ComposeContainer>> PortConflicts::runningIn(QString projectFolder, QString composeFile)
{
    // The filter names the label without a value, so it admits compose containers of any folder;
    // sameCompose() does the path comparison, which copes with differing spellings.
    auto listing = docker({QStringLiteral("ps"), QStringLiteral("--format"), listingTemplate(),
                           QStringLiteral("--filter"), QStringLiteral("label=com.docker.compose.project.working_dir")});
    const ProcessOutcome listed = co_await std::move(listing);
    if (!listed.ok())
        co_return QList<ComposeContainer>{};
    co_return sameCompose(parse(listed.stdoutText()), projectFolder, composeFile);
}

// Reports projects of this folder that have containers but none running. The -a flag is needed to
// see the stopped ones.
QCoro::Task<QStringList> PortConflicts::leftoverProjects(QString projectFolder, QString composeFile)
{
    auto listing = docker({QStringLiteral("ps"), QStringLiteral("-a"), QStringLiteral("--format"), listingTemplate(),
                           QStringLiteral("--filter"), QStringLiteral("label=com.docker.compose.project.working_dir")});
    const ProcessOutcome listed = co_await std::move(listing);
    if (!listed.ok())
        co_return QStringList{};
    const QList<ComposeContainer> mine = sameCompose(parse(listed.stdoutText()), projectFolder, composeFile);
    // Running projects are gathered in a pass of their own, because a stopped container may be
    // listed before a running one of the same project. With db stopped and web running in "shop",
    // "shop" is not a leftover.
    QStringList running;
    for (const ComposeContainer &c : mine)
        if (c.running && !running.contains(c.project))
            running << c.project;
    QStringList out;
    for (const ComposeContainer &c : mine)
        if (!c.running && !running.contains(c.project) && !out.contains(c.project))
            out << c.project;
    co_return out;
}

// True when the containers carry the given commit and still match what their compose files
// describe now. The commit label alone would miss an edited compose file, so the config hashes are
// compared too. Any doubt, including a failed docker call, gives false.
QCoro::Task<bool> PortConflicts::matchesRevision(QList<ComposeContainer> containers, QString commit)
{
    if (commit.isEmpty() || containers.isEmpty())
        co_return false;
    const ComposeContainer first = containers.first();
    // The compose command below is built from the first container's folder, project and files, so
    // a mixture of projects must be refused before it.
    for (const ComposeContainer &c : containers)
        if (c.commit != commit || c.project != first.project)
            co_return false;
    QStringList args{QStringLiteral("compose"), QStringLiteral("--project-directory"), first.workingDir,
                     QStringLiteral("-p"), first.project};
    for (const QString &file : first.configFiles.split(QLatin1Char(','), Qt::SkipEmptyParts))
        args << QStringLiteral("-f") << file;
    // Compose answers with one "service hash" line per service; lines of another shape are
    // ignored.
    args << QStringLiteral("config") << QStringLiteral("--hash") << QStringLiteral("*");
    auto asking = docker(args);
    const ProcessOutcome answer = co_await std::move(asking);
    if (!answer.ok())
        co_return false;
    QHash<QString, QString> hashes;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (const QString &line : answer.stdoutText().trimmed().split(QLatin1Char('\n'))) {
        const QStringList parts = line.trimmed().split(blanks, Qt::SkipEmptyParts);
        if (parts.size() == 2)
            hashes.insert(parts.at(0), parts.at(1));
    }
    if (hashes.isEmpty())
        co_return false;
    // The comparison runs both ways. Here each configured service needs a container: if the files
    // describe web and db but only web has one, the answer is false.
    for (auto it = hashes.cbegin(); it != hashes.cend(); ++it) {
        const bool present = std::any_of(containers.cbegin(), containers.cend(),
                                         [&](const ComposeContainer &c) { return c.service == it.key(); });
        if (!present)
            co_return false;
    }
    // In the other direction, each container must belong to a configured service and carry its
    // current hash.
    for (const ComposeContainer &c : containers)
        if (c.configHash.isEmpty() || !hashes.contains(c.service) || hashes.value(c.service) != c.configHash)
            co_return false;
    co_return true;
}

QCoro::Task<bool> PortConflicts::stopProject(QString composeProject)
{
    auto task = removeOrStop(composeProject, false);
    co_return co_await std::move(task);
}

QCoro::Task<bool> PortConflicts::removeProject(QString composeProject)
{
    auto task = removeOrStop(composeProject, true);
    co_return co_await std::move(task);
}

// Unlike stopping a project, an empty list is false here, since nothing was named to stop.
QCoro::Task<bool> PortConflicts::stopContainers(QStringList containers)
{
    if (containers.isEmpty())
        co_return false;
    auto task = docker(QStringList{QStringLiteral("stop")} + containers);
    const ProcessOutcome done = co_await std::move(task);
    co_return done.ok();
}

QList<int> busyPorts(const QString &output)
{
    struct Pattern
    {
        const char *re;
        bool caseless;
    };
    // Group 1 must capture the port in each pattern, as the loop below reads no other group.
    static const Pattern patterns[] = {
        {"Bind for [^\\s]*:(\\d+) failed: port is already allocated", false},
        {"(?:0\\.0\\.0\\.0|127\\.0\\.0\\.1|\\[::\\]|localhost)?:(\\d+): bind: address already in use", false},
        {"EADDRINUSE[^\\n]*?:(\\d+)", false},
        {"listen EACCES[^\\n]*?:(\\d+)", true},
        {"listen tcp(?:4|6)? [^\\s]*:(\\d+): bind:", true},
        {"error while attempting to bind on address \\('[^']*', (\\d+)\\)", false},
        {"[Aa]ddress already in use[^\\n]*?port (\\d+)", false},
        {"[Pp]ort (\\d+) is already in use", false},
    };
    QList<int> out;
    for (const Pattern &p : patterns) {
        const QRegularExpression re(QString::fromLatin1(p.re),
                                    p.caseless ? QRegularExpression::CaseInsensitiveOption
                                               : QRegularExpression::NoPatternOption);
        for (auto it = re.globalMatch(output); it.hasNext();) {
            bool ok = false;
            const int port = it.next().captured(1).toInt(&ok);
            // toInt clears ok for a number too large for an int, so such a match is dropped.
            if (ok && port >= 1 && !out.contains(port))
                out << port;
        }
    }
    return out;
}
