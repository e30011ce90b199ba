#pragma once
// The one way the application starts a child program: in its own process
// group, with the login shell's search path, a mandatory time limit and a
// kill of the whole process tree on time-out or cancel.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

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
    QString workingDirectory;
    // Empty: the application's environment with the login shell's PATH.
    QProcessEnvironment environment;
    std::chrono::milliseconds timeout{std::chrono::minutes(2)};
    QByteArray input;
    std::shared_ptr<ProcessCancel> cancel;
    // Time between SIGTERM and SIGKILL when the group is stopped.
    std::chrono::milliseconds killGrace{2000};
    // Called once the program runs, with its pid (= its process group id).
    std::function<void(qint64 pid)> started;
};

struct ProcessOutcome
{
    enum Kind { Ok, ExitCode, Crashed, StartFailed, TimedOut, Cancelled };
    Kind kind = StartFailed;
    int exitCode = -1;
    qint64 pid = 0;
    QByteArray standardOutput;
    QByteArray standardError;
    // Finished Russian text for the user; empty when ok().
    QString message;

    bool ok() const { return kind == Ok; }
    QString stdoutText() const { return QString::fromUtf8(standardOutput); }
    QString stderrText() const { return QString::fromUtf8(standardError); }
};

class ChildProcess
{
public:
    static QCoro::Task<ProcessOutcome> run(ProcessSpec spec);

    // Makes the process start in a new session and process group (setsid in
    // the child), so killGroup ends everything it started.
    static void startInOwnGroup(QProcess &process);

    // SIGTERM to the process group, SIGKILL to whatever is left of it after
    // graceMs. Returns at once; the SIGKILL is sent from the event loop.
    static void killGroup(qint64 pid, int graceMs = 2000);

    // True while any process of the group is alive.
    static bool groupAlive(qint64 pgid);

    // Resolves a program name against the PATH of env (a name with a slash is
    // taken as it is). Empty when not found.
    static QString resolveProgram(const QString &program, const QProcessEnvironment &env);
};
