/*
 * Plays both sides of Docker for tests: an engine answering a few HTTP paths over TCP or a local
 * socket, and the command-line tools in front of it. The engine records each request path, then
 * answers by its current mode. The tools are driven through files in a folder: scripts and state
 * files say what they answer, and log files hold the arguments they were called with. Environment
 * variables lead child processes to these files, so they must be set before the child starts.
 */
#include "support/docker_stand_in.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTcpSocket>

namespace {

// Builds a whole response. For a HEAD request the body is left out while Content-Length still
// gives its size, as HTTP allows.
QByteArray response(int status, const QByteArray &reason, const QByteArray &body, const QByteArray &type,
                    bool head = false)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    out += "Api-Version: 1.41\r\nOstype: linux\r\nDocker-Experimental: false\r\nServer: Docker/stand-in\r\n";
    out += "Content-Type: " + type + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (!head)
        out += body;
    return out;
}

} // namespace

DockerEngineStandIn::DockerEngineStandIn(QObject *parent) : QObject(parent)
{
    connect(&_tcp, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *s = _tcp.nextPendingConnection())
            serve(s);
    });
    connect(&_local, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *s = _local.nextPendingConnection())
            serve(s);
    });
}

DockerEngineStandIn::~DockerEngineStandIn()
{
    stop();
}

// Takes a free loopback port and remembers the address in the form DOCKER_HOST uses; on failure
// the earlier address stays.
bool DockerEngineStandIn::listenTcp()
{
    if (!_tcp.listen(QHostAddress::LocalHost, 0))
        return false;
    _host = QStringLiteral("tcp://127.0.0.1:") + QString::number(_tcp.serverPort());
    return true;
}

bool DockerEngineStandIn::listenLocal(const QString &socket)
{
    QDir().mkpath(QFileInfo(socket).absolutePath());
    // A socket file left by an earlier run would make listen() fail.
    QLocalServer::removeServer(socket);
    _local.setSocketOptions(QLocalServer::UserAccessOption);
    if (!_local.listen(socket))
        return false;
    _host = QStringLiteral("unix://") + socket;
    return true;
}

// Releases the connections that Hang mode kept open and stops listening. The host string remains,
// so a test can still point a client at an engine that is gone.
void DockerEngineStandIn::stop()
{
    for (QIODevice *d : std::as_const(_held))
        if (d)
            d->deleteLater();
    _held.clear();
    _tcp.close();
    _local.close();
}

QString DockerEngineStandIn::host() const
{
    return _host;
}

// Matching by ending counts a path with or without a version prefix: "/info" finds both "/info"
// and "/v1.41/info".
int DockerEngineStandIn::requestsTo(const QString &suffix) const
{
    int n = 0;
    for (const QString &p : _paths)
        if (p.endsWith(suffix))
            ++n;
    return n;
}

void DockerEngineStandIn::serve(QIODevice *socket)
{
    // Shared with the handler below, so each connection has its own buffer for headers that arrive
    // in pieces.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QIODevice::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buffer->left(end);
        // Only the request line is used; the other headers and any body bytes read so far are
        // dropped.
        buffer->clear();
        const QList<QByteArray> first = head.split('\n').value(0).trimmed().split(' ');
        const QByteArray method = first.value(0);
        QString path = QString::fromLatin1(first.value(1));
        // Drops the query, so "/v1.41/info?x=1" is recorded and matched as "/v1.41/info".
        path = path.section(QLatin1Char('?'), 0, 0);
        _paths << path;
        Q_EMIT requested(path);
        // The request is already recorded and signalled here, so a test can wait for it and know
        // that the client is now stuck.
        if (_mode == Mode::Hang) {
            _held << socket;
            return;
        }
        QByteArray answer;
        // The ping succeeds in Error mode too; only info and version fail there.
        if (path.endsWith(QLatin1String("/_ping"))) {
            answer = response(200, "OK", "OK", "text/plain; charset=utf-8", method == "HEAD");
        } else if (path.endsWith(QLatin1String("/info")) || path.endsWith(QLatin1String("/version"))) {
            if (_mode == Mode::Error) {
                const QJsonObject body{{"message", _errorMessage}};
                answer = response(500, "Internal Server Error", QJsonDocument(body).toJson(QJsonDocument::Compact),
                                  "application/json");
            } else if (path.endsWith(QLatin1String("/info"))) {
                const QJsonObject body{{"ID", "standin"},
                                       {"ServerVersion", _version},
                                       {"OperatingSystem", "Nolva stand-in"},
                                       {"OSType", "linux"},
                                       {"Architecture", "x86_64"},
                                       {"Name", "standin"},
                                       {"Containers", 0},
                                       {"Images", 0}};
                answer = response(200, "OK", QJsonDocument(body).toJson(QJsonDocument::Compact), "application/json");
            } else {
                const QJsonObject body{{"Version", _version},   {"ApiVersion", "1.41"}, {"MinAPIVersion", "1.12"},
                                       {"Os", "linux"},         {"Arch", "amd64"},      {"GitCommit", "standin"},
                                       {"GoVersion", "go1.21"}, {"KernelVersion", "6"}};
                answer = response(200, "OK", QJsonDocument(body).toJson(QJsonDocument::Compact), "application/json");
            }
        } else {
            answer = response(404, "Not Found", R"({"message":"page not found"})", "application/json");
        }
        socket->write(answer);
        if (auto *tcp = qobject_cast<QTcpSocket *>(socket)) {
            tcp->disconnectFromHost();
            connect(tcp, &QTcpSocket::disconnected, tcp, &QObject::deleteLater);
        } else if (auto *local = qobject_cast<QLocalSocket *>(socket)) {
            local->disconnectFromServer();
            connect(local, &QLocalSocket::disconnected, local, &QObject::deleteLater);
        }
    });
}

// Lays out a Docker configuration folder with a fake compose plugin, an empty configuration and an
// empty answer script. The environment stays as it is until install().
DockerCliConfig::DockerCliConfig()
{
    if (!_dir.isValid())
        return;
    const QString plugins = _dir.path() + QStringLiteral("/cli-plugins");
    QDir().mkpath(plugins);
    const QString plugin = plugins + QStringLiteral("/docker-compose");
    // The client runs the plugin as a program, so the copy counts as valid only once it is
    // executable.
    _valid = QFile::copy(QStringLiteral(NOLVA_TEST_BIN_DIR "/fake-compose"), plugin)
        && QFile::setPermissions(plugin, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile config(_dir.path() + QStringLiteral("/config.json"));
    if (config.open(QIODevice::WriteOnly))
        config.write("{}\n");
    script({});
}

// Clears the variables only if install() ran, so an object that was never installed leaves the
// environment alone.
DockerCliConfig::~DockerCliConfig()
{
    if (_installed) {
        qunsetenv("DOCKER_CONFIG");
        qunsetenv("NOLVA_COMPOSE_LOG");
        qunsetenv("NOLVA_COMPOSE_SCRIPT");
        qunsetenv("NOLVA_COMPOSE_ENGINE");
        qunsetenv("NOLVA_COMPOSE_DOCKER");
    }
}

// Points the Docker client at this folder, and the fake plugin at its log and script. Processes
// started afterwards inherit the variables.
void DockerCliConfig::install()
{
    _installed = true;
    qputenv("DOCKER_CONFIG", QFile::encodeName(_dir.path()));
    qputenv("NOLVA_COMPOSE_LOG", QFile::encodeName(_dir.path() + QStringLiteral("/compose.log")));
    qputenv("NOLVA_COMPOSE_SCRIPT", QFile::encodeName(_dir.path() + QStringLiteral("/compose-script.json")));
}

void DockerCliConfig::useEngine(const QString &docker)
{
    qputenv("NOLVA_COMPOSE_ENGINE", "1");
    qputenv("NOLVA_COMPOSE_DOCKER", QFile::encodeName(docker));
}

// Replaces the whole script; answers from an earlier call do not carry over.
void DockerCliConfig::script(const QJsonObject &answers)
{
    QFile f(_dir.path() + QStringLiteral("/compose-script.json"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(QJsonDocument(answers).toJson());
}

// The log holds one JSON array of arguments per line. A missing log means no calls and gives an
// empty list.
QList<QStringList> DockerCliConfig::calls() const
{
    QList<QStringList> out;
    QFile f(_dir.path() + QStringLiteral("/compose.log"));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        QStringList args;
        for (const QJsonValue &v : QJsonDocument::fromJson(line).array())
            args << v.toString();
        out << args;
    }
    return out;
}

QList<QStringList> DockerCliConfig::commands() const
{
    QList<QStringList> out;
    for (QStringList args : calls()) {
        while (args.size() >= 2
               && (args.first() == QLatin1String("-f") || args.first() == QLatin1String("--env-file")
                   || args.first() == QLatin1String("-p")))
            args = args.mid(2);
        out << args;
    }
    return out;
}

// Removing the log is enough, as calls() reads a missing file as no calls.
void DockerCliConfig::clearCalls()
{
    QFile::remove(_dir.path() + QStringLiteral("/compose.log"));
}

namespace docker_stand_in {

QString client()
{
    // Debian's client, the one scripts/test installs, before any other.
    if (QFileInfo(QStringLiteral("/usr/bin/docker")).isExecutable())
        return QStringLiteral("/usr/bin/docker");
    return QStandardPaths::findExecutable(QStringLiteral("docker"));
}

// Writes an executable bash script that logs its arguments and then runs `body`. Returns its path,
// or an empty string when the file cannot be written. The log path stands in single quotes in the
// script, so the folder name must not contain one.
QString scriptTool(const QString &folder, const QString &name, const QString &body)
{
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    const QString log = folder + QLatin1Char('/') + name + QStringLiteral(".log");
    QString text = QStringLiteral("#!/bin/bash\n");
    // "$*" joins the arguments with the first character of IFS, here 0x1f, so arguments with
    // spaces stay whole. The subshell keeps the changed IFS away from the body. Logging comes
    // first, so a body that exits or hangs is still recorded.
    text += QStringLiteral("( IFS=$'\\x1f'; printf '%s\\n' \"$*\" ) >> '") + log + QStringLiteral("'\n");
    text += body + QLatin1Char('\n');
    f.write(text.toUtf8());
    // Flushes the text and lets go of the file; Linux refuses to execute a file that is open for
    // writing.
    f.close();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// Reads back what scriptTool() logged. A call without arguments leaves an empty line and is
// skipped, and an argument with a line break would show up as two calls.
QList<QStringList> toolCalls(const QString &folder, const QString &name)
{
    QList<QStringList> out;
    QFile f(folder + QLatin1Char('/') + name + QStringLiteral(".log"));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QString text = QString::fromUtf8(f.readAll());
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        out << line.split(QChar(0x1f));
    return out;
}

// A docker command that hands compose calls to the plugin in DOCKER_CONFIG, so that must be set.
// For info it reads the "engine" file beside it: "running" or no file prints a version, "hang"
// sleeps, anything else fails with the daemon message. Other commands succeed silently. The exec
// before sleep replaces the shell, so killing the command ends the sleep too.
QString scriptedDocker(const QString &folder)
{
    return scriptTool(
        folder, QStringLiteral("docker"),
        QStringLiteral(
            "if [ \"$1\" = compose ]; then exec \"$DOCKER_CONFIG/cli-plugins/docker-compose\" \"$@\"; fi\n"
            "if [ \"$1\" = info ]; then\n"
            "  s=$(cat \"$(dirname \"$0\")/engine\" 2>/dev/null || echo running)\n"
            "  case \"$s\" in\n"
            "    running) echo 24.0.7 ;;\n"
            "    hang) exec sleep 300 ;;\n"
            "    *) echo 'Cannot connect to the Docker daemon. Is the docker daemon running?' >&2; exit 1 ;;\n"
            "  esac\n"
            "  exit 0\n"
            "fi\n"
            "exit 0"));
}

// The script reads this file on each info call, so a change takes effect from the next one.
void setScriptedEngine(const QString &folder, const QString &state)
{
    QFile f(folder + QStringLiteral("/engine"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(state.toUtf8());
}

// Puts the folder first, so its tools win over installed ones of the same name. Returns the former
// PATH for the caller to put back.
QByteArray prependPath(const QString &folder)
{
    const QByteArray old = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(folder) + ':' + old);
    return old;
}

// One service row in the shape of compose's JSON listing. Each pair is container port, then host
// port: {80, 8080} gives TargetPort 80 and PublishedPort 8080. No ports give an empty array.
QJsonObject psRow(const QString &service, const QString &state, const QString &status,
                  const QList<std::pair<int, int>> &ports)
{
    QJsonArray publishers;
    for (const auto &[target, published] : ports)
        publishers << QJsonObject{
            {"URL", "0.0.0.0"}, {"TargetPort", target}, {"PublishedPort", published}, {"Protocol", "tcp"}};
    return QJsonObject{{"Service", service}, {"State", state}, {"Status", status}, {"Publishers", publishers}};
}

} // namespace docker_stand_in
