/*
 * Runs one child process for a console and gathers its text. begin() launches the run() coroutine,
 * which awaits the caller's start operation and then connects the child's signals; both streams
 * end in append() and share one bounded buffer. The exit code is set once, by the finished signal,
 * by the check after connecting or by fail(), and finished() is emitted with it. Once _closed is
 * set, no more text is taken.
 */
#include "services/process_console/console_process.h"

#include "core/async.h"

ConsoleProcess::ConsoleProcess(StartOp start, QObject *parent) : QObject(parent), _start(std::move(start)) {}

ConsoleProcess::~ConsoleProcess()
{
    close();
}

qint64 ConsoleProcess::pid() const
{
    return _process ? _process->pid() : 0;
}

void ConsoleProcess::begin()
{
    if (_begun)
        return;
    _begun = true;
    detach(run(), this, QStringLiteral("process console"));
}

QCoro::Task<void> ConsoleProcess::run()
{
    const CoGuard guard(this);
    try {
        if (!_start)
            throw std::runtime_error("нечего запускать");
        // The operation lives in this frame until it is done, also when the
        // console closes (and is deleted) meanwhile.
        const StartOp start = _start;
        auto starting = start(this);
        ChildProcess *process = co_await guard(starting);
        if (!process)
            throw std::runtime_error("процесс не запустился");
        _process = process;
        // close() may have run during the await, when there was no _process to end yet, so the new
        // child is ended here.
        if (_closed) {
            process->kill();
            co_return;
        }
        // Each stream has its own decoder, which keeps a character split between two chunks; one
        // shared decoder would mix the halves of both streams.
        connect(process, &ChildProcess::output, this,
                [this](const QByteArray &bytes) { append(_outDecoder.decode(bytes)); });
        connect(process, &ChildProcess::errorOutput, this,
                [this](const QByteArray &bytes) { append(_errDecoder.decode(bytes)); });
        connect(process, &ChildProcess::finished, this, [this](int code) {
            if (_exitCode)
                return;
            _exitCode = code;
            Q_EMIT finished(code);
        });
        // A child that ended before the connections were made sends no further signal, so its code
        // is read directly.
        if (!process->running() && process->exitCode() && !_exitCode) {
            _exitCode = *process->exitCode();
            Q_EMIT finished(*_exitCode);
        }
    } catch (const ContextGone &) {
        throw;
    } catch (const ProcessStartError &e) {
        guard.check();
        fail(QStringLiteral("Не удалось запустить ") + e.program() + QStringLiteral(": ") + e.message());
    } catch (const std::exception &e) {
        guard.check();
        fail(QString::fromUtf8(e.what()));
    }
}

void ConsoleProcess::fail(const QString &text)
{
    append(QLatin1Char('\n') + text + QLatin1Char('\n'));
    if (!_exitCode) {
        _exitCode = -1;
        Q_EMIT finished(-1);
    }
}

void ConsoleProcess::append(const QString &chunk)
{
    if (_closed || chunk.isEmpty())
        return;
    _output += chunk;
    _appended += quint64(chunk.size());
    // Cutting from over 200,000 down to 100,000 characters leaves room, so small appends do not
    // each copy the buffer.
    if (_output.size() > limit)
        _output = tail(_output);
    Q_EMIT appended();
}

QString ConsoleProcess::tail(const QString &text)
{
    if (text.size() <= keep)
        return text;
    qsizetype start = text.size() - keep;
    const qsizetype lineBreak = text.indexOf(QLatin1Char('\n'), start);
    // A break that is the very last character would leave no text, so the cut then stays in
    // mid-line, as it does without a break. With 200,001 characters and a break at 100,040, the
    // kept text starts at 100,041.
    if (lineBreak >= 0 && lineBreak != text.size() - 1)
        start = lineBreak + 1;
    return QStringLiteral("… начало вывода обрезано …\n") + text.mid(start);
}

void ConsoleProcess::stop()
{
    if (_process && _process->running())
        _process->terminate();
}

void ConsoleProcess::close()
{
    if (_closed)
        return;
    _closed = true;
    // The finished signal stays connected, so the exit code can still arrive after closing.
    if (_process) {
        disconnect(_process, &ChildProcess::output, this, nullptr);
        disconnect(_process, &ChildProcess::errorOutput, this, nullptr);
        if (_process->running())
            _process->terminate();
    }
}
