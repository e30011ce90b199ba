// A scripted docker compose plugin. Installed as
// "$DOCKER_CONFIG/cli-plugins/docker-compose", it is reached by the real
// docker client. Every call appends its arguments (after "compose") as one
// JSON array line to $NOLVA_COMPOSE_LOG. Then:
// - scripted (default): the JSON object in $NOLVA_COMPOSE_SCRIPT answers by
//   the subcommand and its last argument ("rm db"), else by the subcommand
//   ("ps"): {"out": text, "err": text, "code": n, "copy": true (cp: the target
//   is made with a file "from-container.txt")}; a missing entry exits 0;
// - engine ($NOLVA_COMPOSE_ENGINE=1): the commands of the local environment
//   are carried out with the docker client against the engine, reading the
//   compose file as JSON ({"services": {name: {"image", "command"}}}), each
//   service a container "<project>-<service>" on the host network.
#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Flushes on each call, because docker children write straight to the same descriptors: text left
// in the stdio buffer would come out after theirs.
void out(FILE *stream, const QByteArray &bytes)
{
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    fflush(stream);
}

// An unset variable and an empty one both give an empty string, so callers test only for
// emptiness.
QString env(const char *name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

// Runs docker with the arguments; its output is captured when asked.
int docker(const QStringList &args, QByteArray *captured = nullptr)
{
    // The variable can name another docker program; without it "docker" is looked up in PATH by
    // execvp.
    const QByteArray program = qgetenv("NOLVA_COMPOSE_DOCKER").isEmpty() ? "docker" : qgetenv("NOLVA_COMPOSE_DOCKER");
    int pipeFds[2] = {-1, -1};
    if (captured && pipe(pipeFds) != 0)
        return 125;
    const pid_t pid = fork();
    if (pid == 0) {
        // Only standard output is captured. Without a capture the child keeps our descriptors, so
        // docker's output reaches the caller directly.
        if (captured) {
            dup2(pipeFds[1], 1);
            close(pipeFds[0]);
            close(pipeFds[1]);
        }
        // Owns the bytes that argv points into, so it has to live until execvp.
        std::vector<QByteArray> words{program};
        for (const QString &a : args)
            words.push_back(a.toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. _exit leaves the stdio buffers and exit handlers copied
        // from the parent alone; 127 is the shell's code for a command not found.
        _exit(127);
    }
    if (captured) {
        // The parent must close its own write end, or the read loop would never see the end of the
        // output. Reading comes before waitpid because a child that fills the pipe would otherwise
        // block and never exit.
        close(pipeFds[1]);
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
            captured->append(buffer, qsizetype(n));
        close(pipeFds[0]);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code and is reported as 128.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

struct Call
{
    QString file;
    QString project;
    QString command;
    QStringList args; // after the subcommand
};

Call parse(const QStringList &all)
{
    Call call;
    int i = 0;
    for (; i < all.size(); ++i) {
        const QString &a = all.at(i);
        if (a == QLatin1String("-f") && i + 1 < all.size())
            call.file = all.at(++i);
        else if (a == QLatin1String("--env-file") && i + 1 < all.size())
            ++i;
        else if (a == QLatin1String("-p") && i + 1 < all.size())
            call.project = all.at(++i);
        else
            break;
    }
    if (i < all.size())
        call.command = all.at(i++);
    call.args = all.mid(i);
    return call;
}

// Looks for the most specific answer first: "rm -f db" tries the key "rm db", then "rm". An
// unreadable script or a missing entry leaves an empty object, whose defaults print nothing and
// return 0.
int scripted(const Call &call)
{
    QFile file(env("NOLVA_COMPOSE_SCRIPT"));
    QJsonObject script;
    if (file.open(QIODevice::ReadOnly))
        script = QJsonDocument::fromJson(file.readAll()).object();
    QJsonObject answer;
    if (!call.args.isEmpty() && script.contains(call.command + QLatin1Char(' ') + call.args.last()))
        answer = script.value(call.command + QLatin1Char(' ') + call.args.last()).toObject();
    else
        answer = script.value(call.command).toObject();
    out(stdout, answer.value("out").toString().toUtf8());
    out(stderr, answer.value("err").toString().toUtf8());
    const int code = answer.value("code").toInt();
    if (call.command == QLatin1String("cp") && code == 0 && answer.value("copy").toBool() && call.args.size() >= 2) {
        const QString target = call.args.at(1);
        // mkdir fails when the target exists or its parent doesn't; then no file is written and
        // the scripted code is still returned.
        if (mkdir(QFile::encodeName(target).constData(), 0755) == 0) {
            QFile f(target + QStringLiteral("/from-container.txt"));
            if (f.open(QIODevice::WriteOnly))
                f.write("data of " + call.args.at(0).toUtf8() + '\n');
        }
    }
    return code;
}

// A file that can't be read or parsed gives no services, the same as an empty one.
QJsonObject services(const Call &call)
{
    QFile file(call.file);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value("services").toObject();
}

// Project "shop" and service "db" give "shop-db". The engine commands find a service's container
// by this name, so it must stay the one that runArgs passes to --name.
QString containerOf(const Call &call, const QString &service)
{
    return call.project + QLatin1Char('-') + service;
}

// Builds the docker run line in the order docker needs: options, image, then the command. A
// detached service gets the fixed name so later calls can find it; a one-off run gets --rm and no
// name, so it can exist beside the running service.
QStringList runArgs(const Call &call, const QString &service, const QJsonObject &spec, bool detached,
                    const QStringList &command)
{
    QStringList args{QStringLiteral("run")};
    if (detached)
        args << QStringLiteral("-d") << QStringLiteral("--name") << containerOf(call, service);
    else
        args << QStringLiteral("--rm");
    // These labels are how ps and down find the project's containers, one-off runs included.
    args << QStringLiteral("--network") << QStringLiteral("host") << QStringLiteral("--label")
         << QStringLiteral("com.docker.compose.project=") + call.project << QStringLiteral("--label")
         << QStringLiteral("com.docker.compose.service=") + service << spec.value("image").toString();
    // A command given by the caller replaces the one from the compose file.
    if (!command.isEmpty()) {
        args += command;
    } else {
        for (const QJsonValue &v : spec.value("command").toArray())
            args << v.toString();
    }
    return args;
}

QStringList projectContainers(const Call &call)
{
    QByteArray listed;
    // -a includes stopped containers and -q prints bare ids, one on each line. If docker fails,
    // the list is simply empty.
    docker({QStringLiteral("ps"), QStringLiteral("-aq"), QStringLiteral("--filter"),
            QStringLiteral("label=com.docker.compose.project=") + call.project},
           &listed);
    QStringList ids;
    for (const QByteArray &line : listed.split('\n'))
        if (!line.trimmed().isEmpty())
            ids << QString::fromUtf8(line.trimmed());
    return ids;
}

int engine(const Call &call)
{
    const QJsonObject all = services(call);
    const QString cmd = call.command;
    // The words that aren't options, as "db" in "rm -f db". Commands that need the options or a
    // nested command use call.args instead.
    QStringList names;
    for (const QString &a : call.args)
        if (!a.startsWith(QLatin1Char('-')))
            names << a;
    if (cmd == QLatin1String("ps")) {
        QByteArray listed;
        const int code = docker({QStringLiteral("ps"), QStringLiteral("-a"), QStringLiteral("--filter"),
                                 QStringLiteral("label=com.docker.compose.project=") + call.project,
                                 QStringLiteral("--format"), QStringLiteral("{{json .}}")},
                                &listed);
        for (const QByteArray &line : listed.split('\n')) {
            // The empty piece after the last newline parses to an empty object and is skipped.
            const QJsonObject c = QJsonDocument::fromJson(line).object();
            if (c.isEmpty())
                continue;
            QString service;
            // Docker gives the labels as one comma-separated text of key=value pairs; everything
            // after the first "=" is the service name.
            for (const QString &label : c.value("Labels").toString().split(QLatin1Char(',')))
                if (label.startsWith(QLatin1String("com.docker.compose.service=")))
                    service = label.section(QLatin1Char('='), 1);
            const QJsonObject row{{"Service", service},
                                  {"State", c.value("State").toString()},
                                  {"Status", c.value("Status").toString()},
                                  {"Publishers", QJsonArray()}};
            out(stdout, QJsonDocument(row).toJson(QJsonDocument::Compact) + '\n');
        }
        return code;
    }
    if (cmd == QLatin1String("up")) {
        // Without names, up covers every service in the compose file.
        if (names.isEmpty())
            names = all.keys();
        for (const QString &service : names) {
            QByteArray state;
            // Prints "true" or "false" for a container that exists. Any other output falls through
            // to creating one, so a repeated up leaves running services alone and restarts stopped
            // ones without making them anew.
            docker({QStringLiteral("inspect"), QStringLiteral("--format"), QStringLiteral("{{.State.Running}}"),
                    containerOf(call, service)},
                   &state);
            if (state.trimmed() == "true")
                continue;
            if (state.trimmed() == "false") {
                if (docker({QStringLiteral("start"), containerOf(call, service)}) != 0)
                    return 1;
                continue;
            }
            if (!all.contains(service)) {
                out(stderr, "no such service: " + service.toUtf8() + '\n');
                return 1;
            }
            // The first failure ends the command; services started before it stay up.
            if (docker(runArgs(call, service, all.value(service).toObject(), true, {})) != 0)
                return 1;
            out(stdout, "Container " + containerOf(call, service).toUtf8() + " Started\n");
        }
        return 0;
    }
    if (cmd == QLatin1String("down")) {
        const QStringList ids = projectContainers(call);
        // docker rm needs at least one container, so a project with none succeeds without calling
        // it.
        return ids.isEmpty()
            ? 0
            : docker(QStringList{QStringLiteral("rm"), QStringLiteral("-f"), QStringLiteral("-v")} + ids);
    }
    if (cmd == QLatin1String("rm")) {
        // Goes on after a failure and joins the codes bit by bit: zero means that all succeeded,
        // but a joined value need not be any single container's code.
        int code = 0;
        for (const QString &service : names)
            code |= docker(
                {QStringLiteral("rm"), QStringLiteral("-f"), QStringLiteral("-v"), containerOf(call, service)});
        return code;
    }
    if (cmd == QLatin1String("stop") || cmd == QLatin1String("restart")) {
        int code = 0;
        for (const QString &service : names)
            code |= docker({cmd, containerOf(call, service)});
        return code;
    }
    if (cmd == QLatin1String("cp") && call.args.size() >= 2) {
        // The first argument is taken as service:path, so "db:/data" becomes "shop-db:/data"; the
        // second is passed on unchanged as the target.
        const QString from = call.args.at(0);
        return docker({QStringLiteral("cp"),
                       containerOf(call, from.section(QLatin1Char(':'), 0, 0)) + QLatin1Char(':')
                           + from.section(QLatin1Char(':'), 1),
                       call.args.at(1)});
    }
    if (cmd == QLatin1String("exec")) {
        QStringList rest = call.args;
        // docker exec has no -T and allocates no terminal unless asked, so the option is dropped.
        // Then "exec -T db ls /" becomes "docker exec shop-db ls /".
        rest.removeAll(QStringLiteral("-T"));
        if (rest.isEmpty())
            return 1;
        return docker(QStringList{QStringLiteral("exec"), containerOf(call, rest.takeFirst())} + rest);
    }
    if (cmd == QLatin1String("logs")) {
        // Taking the last name passes over an option's separate value, as the 50 in "logs --tail
        // 50 db". The options themselves aren't handed on.
        return names.isEmpty() ? 1 : docker({QStringLiteral("logs"), containerOf(call, names.last())});
    }
    if (cmd == QLatin1String("run")) {
        QStringList rest = call.args;
        // runArgs adds --rm itself. The first word left is the service and the rest its command;
        // with no rest the compose file's command is used.
        rest.removeAll(QStringLiteral("--rm"));
        if (rest.isEmpty())
            return 1;
        const QString service = rest.takeFirst();
        return docker(runArgs(call, service, all.value(service).toObject(), false, rest));
    }
    if (cmd == QLatin1String("build")) {
        out(stdout, "nothing to build\n");
        return 0;
    }
    out(stderr, "unsupported compose command: " + cmd.toUtf8() + '\n');
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // The docker client asks each plugin for this description before it accepts it. Answering
    // ahead of the log keeps these queries out of the recorded calls.
    if (args.value(0) == QLatin1String("docker-cli-plugin-metadata")) {
        out(stdout,
            R"({"SchemaVersion":"0.1.0","Vendor":"Nolva tests","Version":"v2.99.0","ShortDescription":"scripted compose"})"
            "\n");
        return 0;
    }
    // The client passes the plugin's name as the first argument; without it, calls through docker
    // and direct calls look the same.
    if (args.value(0) == QLatin1String("compose"))
        args.removeFirst();
    const QString logPath = env("NOLVA_COMPOSE_LOG");
    if (!logPath.isEmpty()) {
        QFile log(logPath);
        // Append mode keeps the lines of earlier calls, since each call is a process of its own. A
        // log that can't be opened doesn't stop the command.
        if (log.open(QIODevice::Append))
            log.write(QJsonDocument(QJsonArray::fromStringList(args)).toJson(QJsonDocument::Compact) + '\n');
    }
    const Call call = parse(args);
    if (env("NOLVA_COMPOSE_ENGINE") == QLatin1String("1"))
        return engine(call);
    return scripted(call);
}
