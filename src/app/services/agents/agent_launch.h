#pragma once
// How every agent program is found, started and given its environment, and
// the engine choice of the coding chats.
#include "core/child_process.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>

// An agent program that could not be started: the program as given, the
// system's message and the error number.
class AgentStartError : public ProcessStartError
{
public:
    using ProcessStartError::ProcessStartError;
};

struct AgentLaunch
{
    QString program;
    QStringList prefix;
};

struct AgentRunResult
{
    int exitCode = -1;
    QString standardOutput;
    QString standardError;
};

AgentLaunch agentLaunch(const QString &program);
// Starts the program with piped streams, in its own process group; env is
// laid over the application's environment; the working folder is the given
// one, else the application's. With recorded, the process is in the
// agent-process record while it runs. The handle belongs to parent. Throws
// AgentStartError (ContextGone when parent died meanwhile).
QCoro::Task<ChildProcess *> startAgent(QString program, QStringList arguments, QMap<QString, QString> env,
                                       std::optional<QString> folder, QObject *parent = nullptr, bool recorded = false);
// Runs a program to its end (capability and version probes). Standard input
// is closed; past the time limit the tree is ended and the code is 124; a
// death by signal gives 128 + the signal. Throws AgentStartError.
QCoro::Task<AgentRunResult> runAgent(QString program, QStringList arguments, QMap<QString, QString> env,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(15));
QStringList agentNames(const QString &program);
QString pickWhere(const QString &whichOutput);

QMap<QString, QString> agentPlatformEnv(std::optional<bool> claudeServer = std::nullopt,
                                        std::optional<QString> selectedModel = std::nullopt);
QString agentStartFailure(const AgentStartError &error);
QStringList claudeMcpArgs(const QString &folder);

class AgentEngines
{
public:
    // Whether the routing sends a kind of work to the service's model;
    // filled by the AI routing. None: nothing goes there.
    using NolvaRoute = std::function<bool(const QString &work)>;
    static void setNolvaRoute(NolvaRoute route);
    // The routing's answer for one kind of work; false while none is set.
    static bool routedToNolva(const QString &work);

    static QString engine();
    static bool viaCli();
    static bool viaCodex();
    static bool viaKimi();
    static bool viaRemote();
    static bool viaServer();
    static bool remoteReady();
    static QString label(const QString &id);
    static QMap<QString, QString> claudeServerEnv(std::optional<bool> claudeServer = std::nullopt,
                                                  std::optional<QString> selectedModel = std::nullopt);
    static QStringList expand(const QStringList &arguments, const QString &message);
    static QUrl modelsUri(const QString &base);

    // Stands for an emptied "agent_server_token".
    static QString emptyTokenPlaceholder();
};
