#pragma once
// The project's local development environment: the compose file and the
// environment file under "<folder>/.nolva/dev/", the docker compose commands
// over them, the container list, data copies, database dumps, platform
// target builds and the texts of the local environment panel.
//
// A LocalEnv is a small value made anew for every use from the project and
// its folder; it keeps no state besides the environment files. Names and
// paths from the environment description are outside input: a name must be
// one plain path segment and a path relative without "..", else the
// operation refuses with LocalEnvError before it deletes, writes or runs
// anything. GUI thread only.
#include "core/child_process.h"
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>

// One container of the compose project, from "docker compose ps".
struct LocalContainer
{
    QString service;
    QString state; // lower case: "running", "exited", ...
    QString status;
    QMap<int, int> ports; // container port -> published host port

    bool running() const { return state == QLatin1String("running"); }
    bool operator==(const LocalContainer &) const = default;
};

// A failed docker command (its trimmed error output), or a refused name.
class LocalEnvError : public std::exception
{
public:
    explicit LocalEnvError(QString message);
    QString message() const { return _message; }
    // The message, or "команда не выполнилась" when it is empty.
    QString text() const;
    const char *what() const noexcept override { return _what.constData(); }

private:
    QString _message;
    QByteArray _what;
};

struct DockerProbe
{
    QString state;  // "running", "stopped" or "missing"
    QString detail; // the server version, why it did not answer, or ""
    bool operator==(const DockerProbe &) const = default;
};

class LocalEnv
{
public:
    // The probe's limit; the hung docker is ended when it passes.
    static constexpr std::chrono::seconds probeLimit{15};

    LocalEnv(Project project, QString dir);

    const Project &project() const { return _project; }
    QString dir() const { return _dir; }
    QString devDir() const;
    QString envFile() const;
    QString composeFile() const;
    bool prepared() const;
    QString slug() const;
    QString composeProject() const;

    // "compose", "-f", composeFile, "--env-file", envFile, "-p", project, args.
    QStringList compose(const QStringList &arguments) const;
    // docker with the compose arguments, in devDir, waited for without a limit.
    QCoro::Task<ProcessOutcome> run(QStringList arguments) const;
    // The started docker process with the compose arguments (for the console).
    QCoro::Task<ChildProcess *> start(QStringList arguments, QObject *parent) const;
    QCoro::Task<QList<LocalContainer>> containers() const;
    QCoro::Task<QString> copyData(QString name) const;
    QCoro::Task<QString> dump(QJsonObject service) const;
    QCoro::Task<QJsonObject> prepare() const;
    // The started "bash -c <build script>" of one target of a platform build.
    QCoro::Task<ChildProcess *> buildTarget(QJsonObject build, QString target, QList<QJsonObject> allBuilds,
                                            QObject *parent) const;

    bool hasDockerfile(const QJsonObject &component) const;
    QString buildPath(const QJsonObject &object) const;
    QString starterOf(const QJsonObject &component) const;
    QString distOf(const QJsonObject &build, const QString &target) const;
    QStringList emptySecrets() const;

    static QList<LocalContainer> parsePs(const QString &text);
    static QCoro::Task<DockerProbe> dockerProbe();
    static QString firstLine(const QString &text);
    // Why the engine did not answer, in Russian, from the probe's detail
    // (docker's own English line); a Russian detail stays as it is.
    static QString dockerTrouble(const QString &detail);
    static QCoro::Task<void> reveal(QString path);
    static QString connectionUrl(const QJsonObject &service, int port);
    // The URL with its password replaced by "•••" (for showing).
    static QString maskedUrl(const QJsonObject &service, int port);
    static QStringList starterFiles(const QJsonObject &component);
    static QString dockerfileTask(const QJsonObject &component);
    static QString mergeEnv(const QString &existing, const QString &example);
    static QStringList emptySecretsIn(const QString &text);
    // The dump file's time stamp: 2025-03-07-14-05-09.
    static QString dumpStamp(const QDateTime &at);
    // The bash script of buildTarget.
    static QString buildScript();

    // The default user and database name of the development databases.
    static QString defaultDbName();

    // Outside names: one plain segment ("db", "web-1"); paths: relative,
    // without "..", "." alone for the folder itself.
    static bool plainName(const QString &name);
    static bool relativePath(const QString &path);
    // The object's "path" (absent or empty: ".").
    static QString pathOf(const QJsonObject &object);
    // A "port" as an integer (a number or digits as text; else 0).
    static int portOf(const QJsonObject &object);
    // Each entry of a list as text; anything else gives an empty list.
    static QStringList texts(const QJsonValue &value);

private:
    Project _project;
    QString _dir;
};
