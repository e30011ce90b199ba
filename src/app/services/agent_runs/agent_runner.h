#pragma once
// Runs one task by one agent in a folder and reports how it ended: Claude
// Code, Codex, Kimi Code, the user's agent command or the built-in agent
// over a model connection. Program agents get the prompt in the task file
// ".nolva-task.md" of the folder and are told to read it; the runner keeps
// a short list of progress lines, writes the exchange to the AI log, lists
// the run in the agent registry and records the process, decides the
// outcome from the output and the exit code and ends done or failed with a
// finished Russian text. It also finds the agent programs for the whole
// program (the shared instance).
//
// GUI thread only. One task at a time; callers that need parallel work own
// several runners. Deleting a runner ends its agent's tree.
#include "services/agent_runs/agent_tune.h"
#include "services/agents/agent_steps.h"
#include "services/agents/remote_model.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ApiAgentSession;
class ChildProcess;
class ClockTimer;
struct AgentRun;

enum class AgentPhase { idle, running, done, failed };

struct AgentRunOptions
{
    // The built-in agent may run shell commands.
    bool commands = false;
    // The model connection of the built-in agent, when the caller chooses it.
    std::optional<RemoteConn> conn = std::nullopt;
    // "" follows the coding engine; "claude", "codex", "kimi" or "remote".
    QString engine = {};
};

class AgentRunner : public QObject
{
    Q_OBJECT
public:
    // Time a program that reported its end gets to exit before its tree is ended.
    static constexpr std::chrono::milliseconds settle{10000};
    // Time allowed for the output of an ended program to be read.
    static constexpr std::chrono::milliseconds drain{3000};
    // Window in which new progress lines notify once.
    static constexpr std::chrono::milliseconds noticeWindow{250};
    // A Codex run that reconnects for this long without progress is ended.
    static constexpr std::chrono::milliseconds codexReconnectWait{75000};
    static constexpr int maxLines = 50;
    static constexpr int maxLineChars = 400;

    static QString taskFileName();
    static QString taskInstruction();

    explicit AgentRunner(QObject *parent = nullptr);
    ~AgentRunner() override;

    // The shared runner: the program search of the whole program, the full
    // review's runs, stopped at exit.
    static AgentRunner *instance();
    static void resetForTests();

    using Options = AgentRunOptions;

    // True when the task ended done. False at once while a run is under way.
    QCoro::Task<bool> run(QString prompt, QString dir, QString context = {}, QString work = {}, Options options = {});
    // Ends the current run at once; its phase becomes idle.
    QCoro::Task<void> stop();
    bool running() const { return _phase == AgentPhase::running; }
    // The agent id a run with these arguments uses.
    static QString agentOf(const QString &engine, const std::optional<RemoteConn> &conn = std::nullopt);

    AgentPhase phase() const { return _phase; }
    QString error() const { return _error; }
    QStringList lines() const { return _lines; }
    QString context() const { return _context; }
    AgentTune tune() const { return _tune; }
    // Receives every agent step of a run.
    std::function<void(const AgentStep &)> onStep;

    // The last two non-empty segments of a folder path ("work/shop").
    static QString folderLabel(const QString &dir);

    // ---- the agent programs ----
    QString binaryPath();
    QString codexPath();
    QString kimiPath();
    // The automatically found program of "codex", "kimi" or (else) "claude".
    QString autoPath(const QString &agent);
    bool available();
    bool hasAgent(const QString &agent);
    QCoro::Task<bool> agentFound(QString agent);
    QCoro::Task<bool> claudeFound();
    bool searchingBinary();
    bool searching() const { return _searching; }
    bool searched() const { return _searched; }
    QCoro::Task<void> recheck();
    // The first agent a set of works needs and is not configured; "" none.
    QString missingFor(const QStringList &works);
    // The first folder of searchPath holding an executable regular file name.
    static QString searchFolders(const QString &name, const QString &searchPath);

    // One Claude Code output line through every handler of a run (AI log,
    // progress line, steps, sign-in check); the final-line answer.
    std::optional<bool> claudeOutput(const QString &line, bool agentCommand = false);

Q_SIGNALS:
    void changed();

private:
    enum class Engine { Claude, Cli, Codex, Kimi, Remote };
    struct Choice
    {
        Engine engine = Engine::Claude;
        QString agent;
        RemoteConn conn;
    };
    class Wait;

    static Choice choose(const QString &engine, const std::optional<RemoteConn> &conn);

    QCoro::Task<bool> dispatch(Choice choice, QString prompt, QString dir, bool commands);
    QCoro::Task<bool> runClaude(QString prompt, QString dir, bool agentCommand);
    QCoro::Task<bool> runCodex(QString prompt, QString dir);
    QCoro::Task<bool> runKimi(QString prompt, QString dir);
    QCoro::Task<bool> runRemote(QString prompt, QString dir, RemoteConn conn, bool commands);

    // Clears the lines, enters running, creates the folder and, unless
    // withoutTask, writes the task file. False (phase failed) on failure.
    bool begin(const QString &dir, const QString &prompt, bool withoutTask = false);
    // Starts a program agent; none when it failed to start (phase failed) or
    // the run was stopped meanwhile.
    QCoro::Task<ChildProcess *> startProgram(QString program, QStringList arguments, QString dir);
    // The common end: forget the process, log its exit, delete the task file.
    // False when the run was stopped meanwhile.
    bool finishProgram(ChildProcess *process, int code, const QString &source, const QString &dir);
    void deleteTaskFile(const QString &dir);

    void note(const QString &text);
    void set(AgentPhase phase, const QString &error = {});
    void notifySoon();
    void logAi(const QString &source, int kind, const QString &title, const QString &text, const QString &meta = {});
    void step(const AgentStep &s);

    void warm();
    QCoro::Task<void> warmUp();
    QString pick(const QString &configured, const QString &agent);

    AgentPhase _phase = AgentPhase::idle;
    QString _error;
    QStringList _lines;
    QPointer<ChildProcess> _process;
    QString _context;
    AgentTune _tune;
    bool _inRun = false;
    bool _stoppedByHand = false;
    QString _loginAgent;
    QPointer<ApiAgentSession> _session;
    bool _searching = false;
    bool _searched = false;
    ClockTimer *_noticeTimer = nullptr;
    bool _noticePending = false;
    QString _source;
};
