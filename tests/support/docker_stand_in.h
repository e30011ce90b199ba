#pragma once
// Stand-ins for the Docker parts, shared by the local environment and the
// local runs tests. The code under test runs the real docker client:
// - DockerEngineStandIn answers the engine API calls the client makes
//   ("/_ping", "/info", "/version", anything else 404) on a loopback port
//   (DOCKER_HOST=tcp://...) or on a local socket (Docker Desktop's socket
//   under a temporary HOME), with a scripted version, errors and hangs;
// - DockerCliConfig is a private DOCKER_CONFIG whose cli-plugins hold the
//   scripted compose plugin (support/bin/fake_compose.cpp), which records
//   its arguments and replays the scripted answers (or, in engine mode,
//   carries the commands out against a real engine);
// - scriptTool() writes a recording shell script (xdg-open, systemctl,
//   uname, $TERMINAL, ...) into a folder that tests put first on PATH.
#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>

class QIODevice;

class DockerEngineStandIn : public QObject
{
    Q_OBJECT
public:
    enum class Mode {
        Normal, // answers
        Error,  // "/info" and "/version" answer 500 with `errorMessage`
        Hang,   // requests are read and never answered
    };

    explicit DockerEngineStandIn(QObject *parent = nullptr);
    ~DockerEngineStandIn() override;

    bool listenTcp();                        // 127.0.0.1, a free port
    bool listenLocal(const QString &socket); // a unix socket at that path
    void stop();
    // "tcp://127.0.0.1:<port>" or "unix://<path>".
    QString host() const;

    void setMode(Mode mode) { _mode = mode; }
    void setServerVersion(const QString &version) { _version = version; }
    void setErrorMessage(const QString &message) { _errorMessage = message; }
    // Paths asked so far ("/_ping", "/v1.41/info", ...).
    QStringList paths() const { return _paths; }
    int requestsTo(const QString &suffix) const;

Q_SIGNALS:
    void requested(const QString &path);

private:
    void serve(QIODevice *socket);

    QTcpServer _tcp;
    QLocalServer _local;
    QString _host;
    Mode _mode = Mode::Normal;
    QString _version = QStringLiteral("27.5.1-standin");
    QString _errorMessage = QStringLiteral("Cannot connect to the Docker daemon");
    QStringList _paths;
    QList<QIODevice *> _held;
};

class DockerCliConfig
{
public:
    DockerCliConfig();
    ~DockerCliConfig();
    bool isValid() const { return _valid; }

    // Sets DOCKER_CONFIG, NOLVA_COMPOSE_LOG and NOLVA_COMPOSE_SCRIPT for this
    // process (and so for the programs it starts); the destructor unsets them.
    void install();
    QString folder() const { return _dir.path(); }

    // The answers of the plugin by subcommand ("ps", "rm db", ...).
    void script(const QJsonObject &answers);
    // The compose calls so far: the arguments after "compose".
    QList<QStringList> calls() const;
    // Only the subcommands and their arguments (after "-f … -p <project>").
    QList<QStringList> commands() const;
    void clearCalls();
    // Engine mode: commands go to the real engine (docker client: `docker`).
    void useEngine(const QString &docker);

private:
    QTemporaryDir _dir;
    bool _valid = false;
    bool _installed = false;
};

namespace docker_stand_in {

// The real docker client ("" when none is installed).
QString client();
// An executable shell script `name` in folder: it appends its arguments,
// one call per line joined by "\x1f", to "<folder>/<name>.log", then runs
// `body`. Returns its path.
QString scriptTool(const QString &folder, const QString &name, const QString &body = {});
// The recorded calls of a script tool, each its list of arguments.
QList<QStringList> toolCalls(const QString &folder, const QString &name);
// Puts folder first on PATH for this process; returns the old PATH.
QByteArray prependPath(const QString &folder);
// A scripted docker client in folder: "compose …" goes to the compose
// plugin of $DOCKER_CONFIG, "info" answers by "<folder>/engine": "running"
// (the default; version 24.0.7), "hang" or anything else (stopped). Every
// call is recorded like a script tool's.
QString scriptedDocker(const QString &folder);
void setScriptedEngine(const QString &folder, const QString &state);
// A ps "json" line of one container.
QJsonObject psRow(const QString &service, const QString &state, const QString &status,
                  const QList<std::pair<int, int>> &ports = {});

} // namespace docker_stand_in
