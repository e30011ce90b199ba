#pragma once
// Who holds a port (the project's own compose stack, another container, a
// program of this computer, nothing) and the small Docker actions that free
// it. Listeners are read from /proc/net/tcp and tcp6 and the socket links
// of /proc/<pid>/fd. Nothing here throws: a failing or missing docker gives
// no containers, false or an empty set.
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>

struct ComposeContainer
{
    QString id;
    QString name;
    QString project;
    QString workingDir;
    QString configFiles;
    bool running = false;
    QString commit;
    QString service;
    QString configHash;
    bool operator==(const ComposeContainer &) const = default;
};

enum class HolderKind { sameProject, docker, process, windowsReserved, unknown };

struct PortHolder
{
    int port = 0;
    HolderKind kind = HolderKind::unknown;
    QStringList containerNames;
    QString composeProject;
    qint64 pid = 0;
    QString command;
    // The process's start time in clock ticks after boot (0 when no process):
    // tells a pid reused since apart.
    quint64 startTime = 0;
    bool operator==(const PortHolder &) const = default;
};

// A program listening on a loopback or any-address TCP port.
struct PortListener
{
    qint64 pid = 0;
    QString command;
    quint64 startTime = 0;
};

class PortConflicts
{
public:
    static constexpr std::chrono::seconds dockerLimit{20};
    static QString listingTemplate();

    static QCoro::Task<PortHolder> whoHolds(int port, QString projectFolder);
    static QCoro::Task<QList<ComposeContainer>> runningIn(QString projectFolder, QString composeFile);
    static QCoro::Task<QStringList> leftoverProjects(QString projectFolder, QString composeFile);
    static QCoro::Task<bool> matchesRevision(QList<ComposeContainer> containers, QString commit);
    static QCoro::Task<bool> stopProject(QString composeProject);
    static QCoro::Task<bool> removeProject(QString composeProject);
    static QCoro::Task<bool> stopContainers(QStringList containers);

    static QList<ComposeContainer> parse(const QString &output);
    static QString normalise(const QString &path);

    // The listener of a TCP port among this user's processes; none (pid 0)
    // when nobody listens or the listener belongs to another user.
    static PortListener listenerOf(int port);
    // The socket inodes listening on the port, from /proc/net/tcp and tcp6.
    static QList<quint64> listeningInodes(int port, const QStringList &tables = {});
};

QList<int> busyPorts(const QString &output);
QList<ComposeContainer> sameCompose(const QList<ComposeContainer> &containers, const QString &projectFolder,
                                    const QString &composeFile);
