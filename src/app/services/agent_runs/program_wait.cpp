/*
 * The finished signal, setFinal() and force() write into the shared _end and wake _wake, while
 * run() sleeps on conditions over _end, so an event that comes before run() is not lost. run()
 * passes up to three waits in order: for an exit or a report, the settle time, the drain.
 */
#include "services/agent_runs/program_wait.h"

#include "core/async.h"
#include "core/child_process.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agents/session_process.h"
#include "services/ai_log/ai_log.h"

ProgramWait::ProgramWait(const QObject *owner, ChildProcess *process, QString context)
    : _owner(owner), _process(process), _context(std::move(context)), _wake(owner)
{
    _reader = std::make_unique<AgentLineReader>(
        process,
        [this](const QString &line) {
            if (onOutput)
                onOutput(line);
        },
        [this](const QString &line) {
            if (onError)
                onError(line);
        });
    _finished = QObject::connect(process, &ChildProcess::finished, &_wake, [this](int code) {
        // Flushed before the exit is recorded, so that a final report among the last output is in
        // _end when run() wakes.
        _reader->flush();
        _end.exited = true;
        _end.code = code;
        _wake.wake();
    });
}

ProgramWait::~ProgramWait()
{
    QObject::disconnect(_finished);
    if (_reader)
        _reader->cancel();
}

void ProgramWait::setFinal(bool ok)
{
    if (_end.final)
        return;
    _end.final = ok;
    _wake.wake();
}

void ProgramWait::force(bool ok)
{
    // After setFinal(true), force(false) changes nothing: final stays true and forced stays false.
    if (!_end.final) {
        _end.final = ok;
        _end.forced = true;
    }
    _wake.wake();
}

QCoro::Task<ProgramWait::End> ProgramWait::run()
{
    const CoGuard guard(_owner);
    End result;
    if (!_end.exited && !_end.final) {
        auto waiting = _wake.until([this] { return _end.exited || _end.final.has_value(); });
        co_await guard(waiting);
    }
    if (_end.exited) {
        result.code = _end.code;
    } else {
        auto settling = _wake.until([this] { return _end.exited; }, AgentRunner::settle);
        co_await guard(settling);
        if (_end.exited) {
            result.code = _end.code;
        } else {
            AiLog::instance()->add(QStringLiteral("Helper"), AiLogKind::info,
                                   QStringLiteral("Процесс агента не закрылся сам"),
                                   QStringLiteral("работа закончена — гасим его с потомками"), std::nullopt, _context);
            if (_process)
                _process->terminate();
            result.code = _end.final.value_or(false) ? 0 : 1;
        }
    }
    if (!_end.exited) {
        auto draining = _wake.until([this] { return _end.exited; }, AgentRunner::drain);
        co_await guard(draining);
    }
    // Later lines are ignored.
    _reader->cancel();
    // An exit during the drain sets exited but leaves the code chosen above: after a successful
    // report that is code 0 with exited true.
    QObject::disconnect(_finished);
    result.final = _end.final;
    result.forced = _end.forced;
    result.exited = _end.exited;
    co_return result;
}
