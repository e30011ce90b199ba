#pragma once
// The one way the program starts a child program.
//
// Every child starts in its own session and process group, with a run mark
// in its environment (NOLVA_RUN_MARK, unique to the run, naming this program)
// that every descendant inherits. Stopping a child ends its whole process
// tree: the tree is listed first (so members that left the group are found
// too, and every process of the user carrying the run's mark, such as a
// daemon that forked twice into a new session), then signalled, and
// whatever is left of it after a grace time gets SIGKILL. The program makes
// itself a child subreaper, so a descendant whose parent died is
// re-parented to it and can still be found and ended.
//
// Two forms: run() runs a program to its end under a mandatory time limit
// and gives its outcome as a value; start() gives a long-lived handle
// (agents, consoles) whose output arrives by signal. startDetached() leaves
// a program (a terminal window) to run on its own.
//
// The environment is always the caller's choice: this program's own
// (ownEnvironment()) or the login shell's (ShellEnv::processEnvironment()).
// GUI thread only. Timers run on the installed Clock.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class ClockTimer;
class QProcess;

// Cancels a running ChildProcess::run from outside. One token may serve
// several runs; cancelling before the start cancels the run at once.
class ProcessCancel : public QObject
{
    Q_OBJECT
public:
    void cancel();
    bool isCancelled() const { return _cancelled; }

Q_SIGNALS:
    void cancelled();

private:
    bool _cancelled = false;
};

struct ProcessSpec
{
    QString program;
    QStringList arguments;
    // Empty: this program's working folder.
    QString workingDirectory;
    // The child's whole environment. Required: a spec without one does not
    // start. The program name is looked up on its PATH.
    std::optional<QProcessEnvironment> environment;
    // run(): the time limit, required (> 0); the tree is ended when it passes.
    std::chrono::milliseconds timeout{0};
    // run(): written to the program's input, which is then closed.
    QByteArray input;
    // run(): cancels the run from outside.
    std::shared_ptr<ProcessCancel> cancel;
    // Time between SIGTERM and SIGKILL when the tree is stopped.
    std::chrono::milliseconds killGrace{2000};
    // Standard error goes into standard output, in the order written.
    bool mergeOutput = false;
    // false: what the program starts is meant to outlive it (an opener such
    // as xdg-open): its tree carries no run mark, so no stop or later
    // reaping ends the windows it opened.
    bool marked = true;
    // Called once the program runs, with its pid (= its process group id),
    // and once it has ended, also when the handle is gone by then (records
    // of long-lived processes). They must not refer to the caller's object.
    // started gets the run mark the tree carries (empty when unmarked): read
    // back from the process it may not be there yet while it execs.
    std::function<void(qint64 pid, const QByteArray &mark)> started;
    std::function<void(qint64 pid)> ended;
};

struct ProcessOutcome
{
    enum Kind { Ok, ExitCode, Crashed, StartFailed, TimedOut, Cancelled };
    Kind kind = StartFailed;
    // The exit code; 128 + the signal number after a death by signal; -1
    // when the program did not run.
    int exitCode = -1;
    // The signal that ended the program, 0 when it exited.
    int signal = 0;
    qint64 pid = 0;
    QByteArray standardOutput;
    QByteArray standardError;
    // Finished Russian text for the user; empty when ok().
    QString message;
    // StartFailed: the system's own message and error number.
    QString startError;
    int startErrorNumber = 0;

    bool ok() const { return kind == Ok; }
    QString stdoutText() const { return QString::fromUtf8(standardOutput); }
    QString stderrText() const { return QString::fromUtf8(standardError); }
};

// A program that could not be started: its name, the system's message and
// the error number (ENOENT, EACCES, EMFILE, ... ; 0 when unknown).
class ProcessStartError : public std::exception
{
public:
    ProcessStartError(QString program, QString message, int errorNumber);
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

// Processes and their trees, read from /proc.
class ProcessTree
{
public:
    struct Member
    {
        qint64 pid = 0;
        quint64 startTime = 0; // clock ticks after boot; tells a reused pid apart
    };
    // A process with its descendants, taken before anything is signalled.
    struct Snapshot
    {
        Member root;
        qint64 group = 0;          // the root's process group when it leads one
        quint64 groupSince = 0;    // its members started then or later
        QList<Member> descendants; // depth first
        // With a run mark, every process of the user carrying it belongs to
        // the tree, found afresh each time the tree is listed.
        QByteArray mark;
    };

    // The variable that carries the run mark.
    static constexpr char markVariable[] = "NOLVA_RUN_MARK";
    // "<pid>.<start time>" of this program: the prefix of its run marks.
    static QByteArray instanceMark();
    // A new run mark of this program.
    static QByteArray newMark();
    // The run mark in a process's environment ("" when none or not readable).
    static QByteArray markOf(qint64 pid);
    // Live processes of this user (never this program) carrying mark.
    static QList<qint64> marked(const QByteArray &mark);
    // Every live process of this user carrying a run mark, by mark.
    static QHash<QByteArray, QList<qint64>> allMarked();
    // Whether the program named by a run mark or an instance mark still
    // runs (this program included).
    static bool markOwnerAlive(const QByteArray &mark);

    static Snapshot take(qint64 pid);
    // Every process of the system, by pid.
    static QList<qint64> allPids();
    // Children of a process, depth first (a child before its own children).
    static QList<qint64> descendantsOf(qint64 pid);
    // Live members of a process group (zombies count as gone).
    static QList<qint64> groupMembers(qint64 pgid);
    static bool groupAlive(qint64 pgid);
    static bool alive(qint64 pid);
    // Start time in clock ticks after boot; 0 when the process is gone.
    static quint64 startTimeOf(qint64 pid);
    static qint64 parentOf(qint64 pid);
    static qint64 groupOf(qint64 pid);
    // The command line ("" when gone), arguments joined by blanks.
    static QString commandOf(qint64 pid);
    // The id of this boot of the system ("" when unknown).
    static QString bootId();

    // Signals the snapshot's root, its group and every descendant (deepest
    // first). With a grace time, whatever is still the same process after
    // it, their new descendants and the group get SIGKILL. Returns at once.
    static void signal(const Snapshot &snapshot, int signal,
                       std::optional<std::chrono::milliseconds> grace = std::nullopt);
    // take() then signal(); with a mark, the processes carrying it too.
    static void kill(qint64 pid, int signal, std::optional<std::chrono::milliseconds> grace = std::nullopt,
                     const QByteArray &mark = {});
    // Signals the members of a process group that started at notBefore or
    // later (the leader may be gone), and their descendants; with a mark,
    // also the processes carrying it, also when the group is gone.
    static void killGroup(qint64 pgid, int signal, quint64 notBefore = 0,
                          std::optional<std::chrono::milliseconds> grace = std::nullopt, const QByteArray &mark = {});

    // Makes this program a child subreaper (once; later calls do nothing).
    static void becomeSubreaper();
    static bool isSubreaper();
    // A process that may end up as this program's child without a handle
    // waiting for it (re-parented to us): reaped once it has ended.
    static void adopt(qint64 pid);
};

class ChildProcess : public QObject
{
    Q_OBJECT
public:
    ~ChildProcess() override;

    // Runs a program to its end. Never throws.
    static QCoro::Task<ProcessOutcome> run(ProcessSpec spec);

    // Starts a long-lived program and returns its handle once it runs. The
    // handle belongs to parent; a handle deleted while its program runs ends
    // the program's tree with SIGKILL without waiting. Throws
    // ProcessStartError, or ContextGone when parent died meanwhile.
    static QCoro::Task<ChildProcess *> start(ProcessSpec spec, QObject *parent);

    // Starts a program that runs on its own, in its own session, with its
    // standard streams on /dev/null and no run mark; nobody waits for it. Returns its pid;
    // throws ProcessStartError.
    static qint64 startDetached(ProcessSpec spec);

    // This program's own environment.
    static QProcessEnvironment ownEnvironment();
    // The full path of program on the PATH of env (a name with a slash is
    // taken as it is); empty when not found.
    static QString resolveProgram(const QString &program, const QProcessEnvironment &env);
    static QString findOnPath(const QString &program, const QString &searchPath);
    // Splits a command line the way a shell would (quotes, backslashes).
    static QStringList splitCommand(const QString &command);

    QString program() const { return _program; }
    // The run mark its tree carries.
    QByteArray mark() const { return _mark; }
    // The pid; kept after the end.
    qint64 pid() const { return _pid; }
    bool running() const { return !_ended; }
    // After the end: the exit code, or 128 + the signal number.
    std::optional<int> exitCode() const { return _code; }

    // Queues bytes for the program's input; false when the input is closed
    // or the program has ended.
    bool write(const QByteArray &bytes);
    QString errorString() const { return _error; }
    void closeInput();

    // A signal to the program itself (SIGINT for an interrupt).
    void sendSignal(int signal);
    // Ends the whole tree: listed first, then (with closeInputFirst the
    // input is closed) SIGTERM, SIGKILL after the grace time to what is left.
    // After the program's end: what it left in its group and its mark.
    void terminate(bool closeInputFirst = false);
    void terminate(std::chrono::milliseconds grace, bool closeInputFirst = false);
    // SIGKILL to the whole tree at once (also after the program's end).
    void kill();

Q_SIGNALS:
    void output(const QByteArray &bytes);
    void errorOutput(const QByteArray &bytes);
    // After the last output; code: the exit code, or 128 + the signal.
    void finished(int code);

protected:
    void connectNotify(const QMetaMethod &signal) override;

private:
    explicit ChildProcess(ProcessSpec spec, QObject *parent);
    QCoro::Task<void> launch(QString resolved);
    void onStarted();
    void onFailed();
    void onFinished();
    void readOutput();
    void readError();
    void deliver(QByteArray &held, const QByteArray &bytes, void (ChildProcess::*signal)(const QByteArray &));
    void handOver();

    ProcessSpec _spec;
    QString _program;
    QByteArray _mark;
    QProcess *_process = nullptr;
    qint64 _pid = 0;
    bool _ended = false;
    bool _startDone = false;
    bool _inputClosed = false;
    std::optional<int> _code;
    int _signal = 0;
    quint64 _startTime = 0;
    QString _error;
    // Output that came while nobody listened: the starter is resumed by a
    // queued call, after which the first listener gets it.
    QByteArray _heldOutput;
    QByteArray _heldError;
};
