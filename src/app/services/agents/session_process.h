#pragma once
// The agent process of a process-based session, and the one launch and
// supersede sequence of the Claude Code, command, Codex and Kimi sessions.
//
// At most one process is current. launch() starts the program (the
// session's variables over the login shell's environment, in its own
// process group, recorded in the agent-process record) and makes it
// current; its lines reach the session only while it is current, its exit
// is always reported (with whether it was still current). stop() forgets
// the current process and ends its tree, and whatever earlier processes of
// the session left behind. Deleting the helper (with its session) ends
// every tree it started with SIGKILL, without waiting.
#include "core/child_process.h"
#include "services/agents/line_worker.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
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
    // An output line as read (UTF-8, malformed bytes kept), with its JSON
    // object when it parses as one as read.
    // The handler may take what the line holds.
    using OutputLineFn = std::function<void(AgentLine &line)>;
    // With onOutputLine, output lines go there instead of to onOutput: both
    // streams are split, and output lines parsed, on a LineWorker's thread;
    // they come in the order read, at most linesPerTurn per event-loop turn.
    AgentLineReader(ChildProcess *process, LineFn onOutput, LineFn onError, QObject *parent = nullptr,
                    OutputLineFn onOutputLine = {});
    ~AgentLineReader() override;
    static constexpr qsizetype linesPerTurn = 256;
    void cancel();
    bool cancelled() const { return _cancelled; }
    // Hands on what is read and the half lines (end of the streams), then
    // calls done: at once, or with onOutputLine from the event loop once
    // the worker is through (never when the reader goes first).
    void flush(std::function<void()> done = {});

private:
    void feed(LineSplitter &splitter, const QByteArray &bytes, const LineFn &fn);
    template<class Line, class Fn>
    void hand(const QList<Line> &lines, const Fn &fn);
    void handLines();
    void takeHeld();

    QPointer<ChildProcess> _process;
    LineFn _onOutput, _onError;
    OutputLineFn _onOutputLine;
    std::unique_ptr<LineSplitter> _out, _err;
    std::unique_ptr<LineWorker> _worker;
    std::function<void()> _flushed;
    // Lines taken from the worker and not yet all handled.
    QList<AgentLine> _held;
    qsizetype _next = 0;
    bool _heldLast = false;
    bool _cancelled = false;
};

class SessionProcess : public QObject
{
    Q_OBJECT
public:
    using LineFn = AgentLineReader::LineFn;
    using OutputLineFn = AgentLineReader::OutputLineFn;
    struct Ending
    {
        int code = 0;             // the exit code, 128 + the signal after a death by signal
        bool current = false;     // it was still the session's process
        bool interrupted = false; // interrupt() was sent to it
    };
    using ExitFn = std::function<void(ChildProcess *process, Ending ending)>;

    enum class Earlier {
        End,  // a process still current is superseded: its tree is ended
        Keep, // it runs on (its exit is still reported); stop() ends it
    };

    struct Handlers
    {
        LineFn output;
        // Instead of output: the output lines as read, parsed off this
        // thread (AgentLineReader).
        OutputLineFn outputLine;
        LineFn error;
        ExitFn exited;
        // ticket() taken when the operation began; a stop() since then ends
        // the program as soon as it runs. None: when launch() is called.
        std::optional<quint64> ticket;
    };

    explicit SessionProcess(QObject *session);
    ~SessionProcess() override;

    // Starts program and makes it current. Throws AgentStartError,
    // ContextGone when the session died meanwhile, or std::logic_error when
    // stop() came meanwhile (the program is then ended at once).
    QCoro::Task<ChildProcess *> launch(QString program, QStringList arguments, QString folder,
                                       QMap<QString, QString> environment, Handlers handlers,
                                       Earlier earlier = Earlier::End);

    // Marks the moment an operation begins, for Handlers::ticket.
    quint64 ticket() const { return _stops; }
    ChildProcess *current() const { return _current; }
    bool isCurrent(const ChildProcess *process) const { return process && _current == process; }
    bool running() const { return _current && _current->running(); }
    std::optional<qint64> pid() const;

    // Writes a line and a line break to the current process; throws
    // std::runtime_error when it cannot.
    void writeLine(const QString &line);
    // A signal to the current process itself.
    void signalCurrent(int signal);
    // SIGINT to the current process, which counts as interrupted; its tree
    // is ended after grace when it is still the current one then. False
    // without a current process.
    bool interrupt(std::chrono::milliseconds grace);
    // Ends the current process's tree after delay when it is still current.
    void endAfter(ChildProcess *process, std::chrono::milliseconds delay, std::function<void()> before = {});
    // Forgets the current process and ends its tree, listed before anything
    // touches it (closeInput: its input is then closed first); ends the
    // earlier processes still running and what ended ones left behind.
    void stop(bool closeInput = false);

private:
    QPointer<ChildProcess> _current;
    QList<QPointer<ChildProcess>> _running;
    QList<qint64> _ended; // pids of ended processes that left processes behind
    QList<QPointer<ChildProcess>> _interrupted;
    quint64 _stops = 0; // stop() calls so far
};
