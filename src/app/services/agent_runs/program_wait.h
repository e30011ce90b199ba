#pragma once
// The wait of a one-shot run for its agent program: both output streams
// read as lines (UTF-8, malformed bytes tolerated) and handed to the run's
// handlers, until the program exits or reports its end. A program that
// reported its end but lives on gets the settle time to exit before its
// tree is ended; then its output is drained for a short while, and later
// lines are ignored.
#include "services/agent_runs/wake_up.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class AgentLineReader;
class ChildProcess;

class ProgramWait
{
public:
    struct End
    {
        // The exit code; after an ended tree, 0 for a successful final report, 1 otherwise.
        int code = -1;
        std::optional<bool> final;
        bool forced = false;
        bool exited = false;
    };
    using LineFn = std::function<void(const QString &line)>;

    // owner: the run's object (its deletion ends the wait); context: the AI-log context.
    ProgramWait(const QObject *owner, ChildProcess *process, QString context = {});
    ~ProgramWait();
    ProgramWait(const ProgramWait &) = delete;
    ProgramWait &operator=(const ProgramWait &) = delete;

    LineFn onOutput;
    LineFn onError;

    void setContext(const QString &context) { _context = context; }
    // The agent's final report: true success, false failure. The first counts.
    void setFinal(bool ok);
    // A forced end: its value becomes the final result unless one is set.
    void force(bool ok);
    std::optional<bool> final() const { return _end.final; }

    QCoro::Task<End> run();

private:
    const QObject *_owner;
    QPointer<ChildProcess> _process;
    QString _context;
    WakeUp _wake;
    std::unique_ptr<AgentLineReader> _reader;
    QMetaObject::Connection _finished;
    End _end;
};
