#pragma once
// How every agent program is found, started and given its environment, and
// the engine choice of the coding chats.
#include <QCoro/QCoroTask>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>

// A program that could not be started.
class AgentStartError : public std::exception
{
public:
    AgentStartError(QString program, QString message, int errorNumber)
        : _program(std::move(program)), _message(std::move(message)), _errorNumber(errorNumber),
          _what(QStringLiteral("%1: %2").arg(_program, _message).toUtf8())
    {}
    QString program() const { return _program; }
    QString message() const { return _message; }
    int errorNumber() const { return _errorNumber; }
    const char *what() const noexcept override { return _what.constData(); }

private:
    QString _program;
    QString _message;
    int _errorNumber;
    QByteArray _what;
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
// laid over the application's environment. Throws AgentStartError.
QCoro::Task<QProcess *> startAgent(QString program, QStringList arguments, QMap<QString, QString> env,
                                   std::optional<QString> folder, QObject *parent = nullptr);
// Runs a program to its end (capability and version probes). Standard input
// is closed; a time limit ends the process group. Throws AgentStartError.
QCoro::Task<AgentRunResult> runAgent(QString program, QStringList arguments, QMap<QString, QString> env,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(15));
QStringList agentNames(const QString &program);
QString pickWhere(const QString &whichOutput);

QMap<QString, QString> agentPlatformEnv(std::optional<bool> claudeServer = std::nullopt,
                                        std::optional<QString> selectedModel = std::nullopt);
QString agentStartFailure(const AgentStartError &error);
// Asks a per-turn agent process to stop (SIGINT) and kills its tree after
// `grace` when `current` still names the same process.
void interruptAgentProcess(QObject *context, QProcess *process, std::function<QProcess *()> current,
                           std::chrono::milliseconds grace);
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
