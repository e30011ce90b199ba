/*
 * Runs the agent program of a session and passes its output on line by line. A launch waits for
 * the shell environment and the program's start, makes the new process current and ties a line
 * reader to it; the reader splits the streams itself or leaves that to a LineWorker. On exit the
 * reader is flushed first, and only then is the process dropped from the lists and its ending
 * reported. Lines and endings are judged against the current process, so a superseded or stopped
 * one can finish without its lines reaching the session.
 */
#include "services/agents/session_process.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/shell_env.h"
#include "services/agents/agent_launch.h"
#include "services/agents/agent_processes.h"
#include "services/agents/line_splitter.h"
#include "services/agents/line_worker.h"

#include <algorithm>
#include <csignal>
#include <stdexcept>
#include <utility>

// ---- line reader ----

AgentLineReader::AgentLineReader(ChildProcess *process, LineFn onOutput, LineFn onError, QObject *parent,
                                 OutputLineFn onOutputLine)
    : QObject(parent), _process(process), _onOutput(std::move(onOutput)), _onError(std::move(onError)),
      _onOutputLine(std::move(onOutputLine))
{
    // Two modes: with a handler for parsed lines the worker splits both streams and no splitters
    // are made here; otherwise each stream has its own splitter and lines are handed on directly
    // as bytes arrive.
    if (_onOutputLine) {
        _worker = std::make_unique<LineWorker>(this, [this] { handLines(); });
        connect(process, &ChildProcess::output, this,
                [this](const QByteArray &bytes) { _worker->feed(AgentLine::Stream::Output, bytes); });
        connect(process, &ChildProcess::errorOutput, this,
                [this](const QByteArray &bytes) { _worker->feed(AgentLine::Stream::Error, bytes); });
        return;
    }
    _out = std::make_unique<LineSplitter>();
    _err = std::make_unique<LineSplitter>();
    connect(process, &ChildProcess::output, this, [this](const QByteArray &bytes) { feed(*_out, bytes, _onOutput); });
    connect(process, &ChildProcess::errorOutput, this,
            [this](const QByteArray &bytes) { feed(*_err, bytes, _onError); });
}

// The worker's thread is joined before the object goes (its queued calls
// go with it).
AgentLineReader::~AgentLineReader()
{
    _worker.reset();
}

void AgentLineReader::cancel()
{
    // The flag stops loops already under way and queued slices; disconnecting alone would stop
    // only new bytes.
    _cancelled = true;
    if (_worker)
        _worker->cancel();
    if (_process)
        disconnect(_process, nullptr, this, nullptr);
}

void AgentLineReader::feed(LineSplitter &splitter, const QByteArray &bytes, const LineFn &fn)
{
    if (_cancelled)
        return;
    hand(splitter.feed(bytes), fn);
}

// The guard is tested before each line, since the previous handler may have deleted the reader;
// _cancelled is read only while the reader still exists.
template<class Line, class Fn>
void AgentLineReader::hand(const QList<Line> &lines, const Fn &fn)
{
    // A handler may end the session, and this reader with it.
    const CoGuard guard(this);
    for (const Line &line : lines) {
        if (!guard || _cancelled)
            return;
        if (fn)
            fn(line);
    }
}

void AgentLineReader::takeHeld()
{
    // The handled batch goes back to the worker to be freed before the next one is taken. Callers
    // come here only when each held line has been handled.
    if (!_held.isEmpty())
        _worker->recycle(std::exchange(_held, {}));
    _next = 0;
    _held = _worker->take(&_heldLast);
}

void AgentLineReader::handLines()
{
    // A burst is handled a slice per turn of the event loop, so the window
    // paints and takes input between slices. The worker's lines are taken
    // only once the ones held are through, so its limit on what waits
    // holds; it calls again only after a take. Once the last lines are
    // taken nothing more is taken: the mark that they are the last is kept.
    const CoGuard guard(this);
    // Covers the worker's call when nothing is held. A slice queued by this method finds lines
    // left and goes on from _next.
    if (_next >= _held.size() && !_heldLast)
        takeHeld();
    // A batch of 600 lines takes three turns: 256, 256 and 88.
    const qsizetype end = std::min<qsizetype>(_held.size(), _next + linesPerTurn);
    while (_next < end) {
        if (!guard || _cancelled)
            break;
        // _next moves on before the handler runs, so the line already counts as handled whatever
        // the handler does.
        AgentLine &line = _held[_next++];
        if (line.stream == AgentLine::Stream::Output)
            _onOutputLine(line);
        else if (_onError)
            _onError(line.text);
    }
    if (!guard || _cancelled)
        return;
    if (_next < _held.size()) {
        QMetaObject::invokeMethod(
            this, [this] { handLines(); }, Qt::QueuedConnection);
        return;
    }
    if (!_heldLast) {
        // What came while these were handled.
        takeHeld();
        if (!_held.isEmpty())
            QMetaObject::invokeMethod(
                this, [this] { handLines(); }, Qt::QueuedConnection);
        // Lines just taken wait for the queued slice; with none and no end mark, the worker calls
        // again when more is ready. Only an empty batch marked as the last goes on to the finish
        // below.
        if (!_held.isEmpty() || !_heldLast)
            return;
    }
    _worker->recycle(std::exchange(_held, {}));
    _next = 0;
    _heldLast = false;
    // Moved out of the member before the call: the callback may lead to this reader's deletion,
    // which must not destroy the function while it runs.
    if (_flushed)
        std::exchange(_flushed, {})();
}

void AgentLineReader::flush(std::function<void()> done)
{
    if (_worker) {
        // Stored before end(), as the worker's last batch is what leads handLines() to call it.
        _flushed = std::move(done);
        _worker->end();
        return;
    }
    const CoGuard guard(this);
    // Output's half line goes before the error stream's. Each step tests the guard again, since a
    // handler may have removed the reader.
    hand(_out->finish(), _onOutput);
    if (guard && !_cancelled)
        hand(_err->finish(), _onError);
    if (guard && done)
        done();
}

// ---- session process ----

SessionProcess::SessionProcess(QObject *session) : QObject(session) {}

SessionProcess::~SessionProcess()
{
    // The running handles are children and end their trees themselves.
    for (const qint64 pid : std::as_const(_ended))
        AgentProcesses::endLeftovers(pid, SIGKILL);
}

std::optional<qint64> SessionProcess::pid() const
{
    // An id of zero or less counts as no process.
    if (!_current || !_current->running() || _current->pid() <= 0)
        return std::nullopt;
    return _current->pid();
}

QCoro::Task<ChildProcess *> SessionProcess::launch(QString program, QStringList arguments, QString folder,
                                                   QMap<QString, QString> environment, Handlers handlers,
                                                   Earlier earlier)
{
    const CoGuard guard(this);
    // Taken before the first wait, so a stop() during either wait below changes _stops and is
    // noticed. A ticket from the caller widens that span back to the start of its operation.
    const quint64 stops = handlers.ticket.value_or(_stops);
    auto envTask = ShellEnv::env(std::move(environment));
    const QMap<QString, QString> env = co_await guard(envTask);
    // The handle is our child: deleting the session ends the program.
    auto starting = startAgent(program, arguments, env, folder, this, true);
    ChildProcess *process = co_await guard(starting);
    if (stops != _stops) {
        // Stopped while it started: it must not outlive the stop.
        process->terminate();
        connect(process, &ChildProcess::finished, process, &QObject::deleteLater);
        throw std::logic_error("Агент остановлен до начала хода.");
    }

    // The new process becomes current before the old one is terminated, so the old one's remaining
    // lines and its exit are already seen as not current.
    const QPointer<ChildProcess> previous = _current;
    _current = process;
    _running.append(process);
    // A run still going is superseded: its lines no longer count.
    if (previous && previous->running() && earlier == Earlier::End)
        previous->terminate();

    // The reader is a child of the process and goes with it. Its handlers compare with _current
    // for each line, so output stops counting as soon as another process takes over or stop()
    // runs.
    auto *reader = new AgentLineReader(
        process,
        [this, process, out = handlers.output](const QString &line) {
            if (_current == process && out)
                out(line);
        },
        [this, process, err = handlers.error](const QString &line) {
            if (_current == process && err)
                err(line);
        },
        process,
        handlers.outputLine
            ? AgentLineReader::OutputLineFn([this, process, out = handlers.outputLine](AgentLine &line) {
                  if (_current == process)
                      out(line);
              })
            : AgentLineReader::OutputLineFn());
    connect(process, &ChildProcess::finished, this, [this, process, reader, exited = handlers.exited](int code) {
        // Both pipes are read to their end when the exit is reported: it is
        // handled after their last line.
        reader->flush([this, process, reader, exited, code] {
            reader->cancel();
            Ending ending;
            ending.code = code;
            // Read before _current is cleared. After a stop() or a newer launch this is false, and
            // _current is left alone so that the newer process is kept.
            ending.current = _current == process;
            ending.interrupted = _interrupted.contains(process);
            if (ending.current)
                _current = nullptr;
            _running.removeAll(process);
            // Null entries are handles deleted elsewhere, which their QPointers have cleared.
            _running.removeAll(nullptr);
            _interrupted.removeAll(process);
            _interrupted.removeAll(nullptr);
            // The pid is kept because the handle is about to go; stop() or the destructor uses it
            // to end what the program left running.
            if (AgentProcesses::leftBehind(process->pid()))
                _ended.append(process->pid());
            process->deleteLater();
            if (exited)
                exited(process, ending);
        });
    });
    co_return process;
}

void SessionProcess::writeLine(const QString &line)
{
    if (!_current || !_current->running())
        throw std::runtime_error("the agent's input is closed");
    if (!_current->write(line.toUtf8() + '\n'))
        throw std::runtime_error(_current->errorString().toStdString());
}

void SessionProcess::signalCurrent(int signal)
{
    if (_current)
        _current->sendSignal(signal);
}

bool SessionProcess::interrupt(std::chrono::milliseconds grace)
{
    if (!_current)
        return false;
    // Listed once however often it is interrupted; the exit handler reads this list to mark the
    // ending as interrupted.
    if (!_interrupted.contains(_current))
        _interrupted.append(_current);
    _current->sendSignal(SIGINT);
    endAfter(_current, grace);
    return true;
}

void SessionProcess::endAfter(ChildProcess *process, std::chrono::milliseconds delay, std::function<void()> before)
{
    // The process may be deleted during the delay, so it is watched through a QPointer. The timer
    // does nothing if the process is gone, has ended or is no longer current.
    const QPointer<ChildProcess> watched(process);
    Clock::singleShot(delay, this, [this, watched, before = std::move(before)] {
        if (!watched || _current != watched || !watched->running())
            return;
        if (before)
            before();
        watched->terminate();
    });
}

void SessionProcess::stop(bool closeInput)
{
    // Counted even with no current process: a launch() still waiting compares this number and ends
    // its program once started.
    ++_stops;
    const QPointer<ChildProcess> current = _current;
    // Cleared before terminating, so lines that still arrive are dropped and the exit is reported
    // as not current.
    _current = nullptr;
    if (current && current->running())
        current->terminate(closeInput);
    for (const auto &p : std::as_const(_running))
        if (p && p != current && p->running())
            p->terminate();
    // The list is emptied as it is taken, so a later stop() or the destructor does not go over the
    // same pids again.
    const QList<qint64> ended = std::exchange(_ended, {});
    for (const qint64 pid : ended)
        AgentProcesses::endLeftovers(pid);
}
