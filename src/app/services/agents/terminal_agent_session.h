#pragma once
// The Claude Code session (stream-JSON over standard input and output), and
// the base of the sessions that drive an agent program: the command line,
// the session's environment, the AI-log writer and the agent process
// (SessionProcess). The command, Codex and Kimi sessions derive from it and
// override what differs.
#include "services/agents/agent_session.h"
#include "services/agents/agent_subagents.h"
#include "services/agents/session_process.h"
#include "services/ai_log/ai_log.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

struct AgentLine;

class TerminalAgentSession : public AgentSession
{
    Q_OBJECT
public:
    // Time allowed for an ended process's remaining output to be read. The
    // runner reads both pipes to their end when it reports the exit, so
    // nothing is left to wait for then.
    static constexpr std::chrono::milliseconds drain{3000};

    TerminalAgentSession(QString command, QString workingFolder, QMap<QString, QString> environment = {},
                         QObject *parent = nullptr);
    ~TerminalAgentSession() override;

    // Starts the agent process; a process that cannot start throws AgentStartError.
    QCoro::Task<void> start() override;
    QCoro::Task<void> send(QString text) override;
    QCoro::Task<void> interrupt() override;
    void respondPermission(const AgentPermissionRequest &request, bool allow, const QString &denyMessage = {},
                           std::optional<QJsonObject> updatedInput = std::nullopt) override;
    QCoro::Task<void> stop() override;
    bool alive() const override;
    std::optional<qint64> pid() const override;
    QString logSource() const override;
    // Set by Claude Code's retry notes of a request that got no answer;
    // cleared by the model's answer, an answered retry or the turn's end.
    std::optional<ServerRetry> unansweredServer() const override { return _serverRetry; }
    // Claude Code's retry note of a request that got no answer, read from
    // its output line; baseUrl: the server it was sent to ("" for the vendor's).
    static std::optional<ServerRetry> unansweredRetry(const QJsonObject &line, const QString &baseUrl);
    // The status line of such a retry.
    static QString serverRetryText(const ServerRetry &retry);
    // What to do about the user's own server that does not answer.
    static QString serverAdvice();

    bool streamJson() const;
    QString command() const { return _command; }
    QMap<QString, QString> environment() const { return _environment; }
    SubagentTracker &subagents() { return _subagents; }
    const SubagentTracker &subagents() const { return _subagents; }

    static QStringList splitCommand(const QString &line);
    // Full path of a program, or the name unchanged.
    static QCoro::Task<QString> resolveExecutable(QString name, bool useManualPath = true);
    // Folder for agent calls that belong to no project.
    static QString neutralCwd();
    // The source name of a command line's AI-log entries.
    static QString sourceFor(const QString &command);
    // The sign-in expiry test of Claude Code lines: the agent setup's
    // (AgentSetupPort::loginLine); false without it.
    static bool loginLine(const QString &line);
    // The same test of a line read into its record (line: the line as read).
    static bool loginRecord(const ClaudeObject &record, const QByteArray &line);
    // Claude Code's own answer when it is not signed in: an error result, or
    // a message it made up itself ("<synthetic>" model or an "error" mark),
    // whose text says so.
    static bool signedOutResult(const QJsonObject &object);
    static bool signedOutMessage(const QJsonObject &object);

protected:
    // AI-log entry with the session's source and title; meta = tune line for requests.
    void logAi(AiLogKind kind, const QString &title, const QString &text);
    // A standard-error line: "!! " in the journal (the line as read, or
    // trimmed), "stderr" in the AI log and, with status, AgentStatus. A
    // blank line is dropped. Returns the trimmed line.
    QString errorLine(const QString &line, bool journalTrimmed = false, bool status = true);
    // The end of a process in the journal and the AI log; explanation
    // follows the code when it is not 0.
    void logExit(int code, const QString &explanation = {});
    // The JSON object of an output line, none when it is not one.
    static std::optional<QJsonObject> objectOf(const QString &trimmedLine);
    // Starts program in the working folder as the session's current process.
    QCoro::Task<ChildProcess *> launch(QString program, QStringList arguments, SessionProcess::Handlers handlers,
                                       SessionProcess::Earlier earlier = SessionProcess::Earlier::End);
    SessionProcess &process() { return *_process; }
    const SessionProcess &process() const { return *_process; }

private:
    // An output line as read (UTF-8), with its object when it is one as read.
    void handleOutput(AgentLine &output);
    // The line decoded, when it is no JSON object as read.
    void handleText(const QString &line);
    // A line's record; bytes: the line as read, or its trimmed text encoded.
    void handleLine(const ClaudeObject &line, const QByteArray &bytes);
    // The trimmed line being read, decoded on first use.
    QString lineText();
    void handleError(const QString &line);
    void handleObject(const ClaudeObject &line);
    void handleControlRequest(const QJsonObject &object);
    void handleRetry(const QJsonObject &object);
    void writeControlResponse(const QJsonObject &response);
    void onExited(int code);

    SubagentTracker _subagents;
    QString _command;
    QString _source; // the log source of the command, read once
    QMap<QString, QString> _environment;
    SessionProcess *_process;
    std::optional<QString> _lastMcp;
    std::optional<ServerRetry> _serverRetry;
    const QByteArray *_bytes = nullptr; // the output line being read, as read
    QString _line;                      // the same trimmed, once decoded
};
