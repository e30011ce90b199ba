#pragma once
// One turn-by-turn conversation with a coding agent in a folder. The base
// class is the Claude Code session (stream-JSON over standard input and
// output); the other agents derive from it and override what differs.
#include "services/agents/agent_event.h"
#include "services/agents/agent_subagents.h"
#include "services/ai_log/ai_log.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class LineSplitter;

// Reads the two output streams of a process as lines until cancelled. The
// process's end flushes a half line. Cancelling stops all further calls.
class AgentLineReader : public QObject
{
    Q_OBJECT
public:
    using LineFn = std::function<void(const QString &line)>;
    AgentLineReader(QProcess *process, LineFn onOutput, LineFn onError, QObject *parent = nullptr);
    ~AgentLineReader() override;
    void cancel();
    bool cancelled() const { return _cancelled; }
    // Reads what is buffered now and flushes the half lines.
    void flush();

private:
    void readOut();
    void readErr();

    QPointer<QProcess> _process;
    LineFn _onOutput, _onError;
    std::unique_ptr<LineSplitter> _out, _err;
    bool _cancelled = false;
};

class TerminalAgentSession : public QObject
{
    Q_OBJECT
public:
    // Time allowed for an ended process's remaining output to be read.
    static constexpr std::chrono::milliseconds drain{3000};
    static constexpr int journalMax = 600;
    static constexpr int journalKeep = 500;

    TerminalAgentSession(QString command, QString workingFolder, QMap<QString, QString> environment = {},
                         QObject *parent = nullptr);
    ~TerminalAgentSession() override;

    // Starts the agent process; a process that cannot start throws AgentStartError.
    virtual QCoro::Task<void> start();
    // Hands one message to the agent; completes when it is handed over.
    virtual QCoro::Task<void> send(QString text);
    // Asks the agent to abandon the running turn.
    virtual QCoro::Task<void> interrupt();
    // Answers a permission request; updatedInput replaces the tool input.
    virtual void respondPermission(const AgentPermissionRequest &request, bool allow, const QString &denyMessage = {},
                                   std::optional<QJsonObject> updatedInput = std::nullopt);
    // Ends the session and its process tree for good.
    virtual QCoro::Task<void> stop();
    virtual bool alive() const;
    virtual std::optional<qint64> pid() const;
    virtual QString logSource() const;

    bool streamJson() const;
    QString command() const { return _command; }
    QString workingFolder() const { return _workingFolder; }
    QMap<QString, QString> environment() const { return _environment; }
    QString title() const { return _title; }
    void setTitle(const QString &title) { _title = title; }
    QString tuneLine() const { return _tuneLine; }
    void setTuneLine(const QString &line) { _tuneLine = line; }
    QStringList journal() const { return _journal; }
    SubagentTracker &subagents() { return _subagents; }
    const SubagentTracker &subagents() const { return _subagents; }

    static QStringList splitCommand(const QString &line);
    // Full path of a program, or the name unchanged.
    static QCoro::Task<QString> resolveExecutable(QString name, bool useManualPath = true);
    // Folder for agent calls that belong to no project.
    static QString neutralCwd();
    // The source name of a command line's AI-log entries.
    static QString sourceFor(const QString &command);
    // The sign-in expiry test of Claude Code lines; filled by the agent setup.
    static void setLoginLineCheck(std::function<bool(const QString &line)> check);
    static bool loginLine(const QString &line);

Q_SIGNALS:
    // Delivered asynchronously, in emission order.
    void event(const AgentEvent &event);

protected:
    void emitEvent(AgentEvent event);
    void journalLine(const QString &entry);
    // AI-log entry with the session's source and title; meta = tune line for requests.
    void logAi(AiLogKind kind, const QString &title, const QString &text);
    // Starts program in the working folder with the session environment
    // over the login shell's, in its own process group, and records it.
    QCoro::Task<QProcess *> launch(QString program, QStringList arguments);
    // Follows one run of a per-turn process: its lines go to the two
    // readers; when it ends, its record is closed, what both pipes held is
    // read, `ended` gets the exit code (128 + SIGKILL after a crash) and
    // the process is deleted.
    void followRun(QProcess *process, AgentLineReader::LineFn onOutput, AgentLineReader::LineFn onError,
                   std::function<void(int code)> ended);
    // Writes a line and a line break; throws on a failed write.
    static void writeLine(QProcess *process, const QString &line);
    void cancelReaders();
    // Readers of the current start/turn, cancelled by cancelReaders.
    QList<QPointer<AgentLineReader>> _readers;

private:
    void handleOutput(const QString &line);
    void handleError(const QString &line);
    void handleObject(const QJsonObject &object);
    void handleControlRequest(const QJsonObject &object);
    void writeControlResponse(const QJsonObject &response);
    void onExited(QProcess *process, qint64 pid, int code);

    SubagentTracker _subagents;
    QString _command;
    QString _workingFolder;
    QMap<QString, QString> _environment;
    QPointer<QProcess> _process;
    QString _title;
    QString _tuneLine;
    QStringList _journal;
    std::optional<QString> _lastMcp;
    QString _line; // the output line being read
};
