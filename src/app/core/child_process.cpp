#include "core/child_process.h"

#include "core/shell_env.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

void ProcessCancel::cancel()
{
    if (_cancelled)
        return;
    _cancelled = true;
    Q_EMIT cancelled();
}

namespace {

QString secondsText(std::chrono::milliseconds ms)
{
    const double s = ms.count() / 1000.0;
    if (ms.count() % 1000 == 0)
        return QString::number(ms.count() / 1000);
    return QString::number(s, 'f', 1);
}

// One run: owns its QProcess and lives until the process has ended, even when
// the awaiting coroutine gave up on it.
class ChildRun : public QObject
{
    Q_OBJECT
public:
    explicit ChildRun(const ProcessSpec &spec, const QString &resolved, const QProcessEnvironment &env)
        : _spec(spec), _name(QFileInfo(spec.program).fileName())
    {
        _process = new QProcess(this);
        _process->setProgram(resolved);
        _process->setArguments(spec.arguments);
        _process->setProcessEnvironment(env);
        if (!spec.workingDirectory.isEmpty())
            _process->setWorkingDirectory(spec.workingDirectory);
        ChildProcess::startInOwnGroup(*_process);

        connect(_process, &QProcess::started, this, &ChildRun::onStarted);
        connect(_process, &QProcess::finished, this, &ChildRun::onFinished);
        connect(_process, &QProcess::errorOccurred, this, &ChildRun::onError);
        connect(_process, &QProcess::readyReadStandardOutput, this,
                [this] { _outcome.standardOutput += _process->readAllStandardOutput(); });
        connect(_process, &QProcess::readyReadStandardError, this,
                [this] { _outcome.standardError += _process->readAllStandardError(); });

        _timer.setSingleShot(true);
        connect(&_timer, &QTimer::timeout, this, [this] { stop(ProcessOutcome::TimedOut); });
        if (spec.cancel)
            connect(spec.cancel.get(), &ProcessCancel::cancelled, this, [this] { stop(ProcessOutcome::Cancelled); });
    }

    void start() { _process->start(QIODevice::ReadWrite); }

    bool isDone() const { return _done; }
    ProcessOutcome outcome() const { return _outcome; }

    // The awaiting side stopped waiting: make sure the tree ends, then go.
    void abandon()
    {
        _abandoned = true;
        if (_done)
            deleteLater();
        else
            stop(ProcessOutcome::TimedOut);
    }

Q_SIGNALS:
    void done();

private:
    void onStarted()
    {
        _outcome.pid = _process->processId();
        if (!_spec.input.isEmpty())
            _process->write(_spec.input);
        _process->closeWriteChannel();
        _timer.start(std::max<qint64>(1, _spec.timeout.count()));
        if (_spec.cancel && _spec.cancel->isCancelled()) {
            stop(ProcessOutcome::Cancelled);
            return;
        }
        if (_spec.started) {
            try {
                _spec.started(_outcome.pid);
            } catch (...) {
            }
        }
    }

    void stop(ProcessOutcome::Kind why)
    {
        if (_done || _stopReason != ProcessOutcome::Ok)
            return;
        _stopReason = why;
        _timer.stop();
        if (_outcome.pid > 0)
            ChildProcess::killGroup(_outcome.pid, int(_spec.killGrace.count()));
        else if (_process->state() != QProcess::NotRunning)
            _process->kill();
    }

    void onFinished(int exitCode, QProcess::ExitStatus status)
    {
        if (_done)
            return;
        _outcome.standardOutput += _process->readAllStandardOutput();
        _outcome.standardError += _process->readAllStandardError();
        _outcome.exitCode = exitCode;
        if (_stopReason == ProcessOutcome::TimedOut) {
            _outcome.kind = ProcessOutcome::TimedOut;
            _outcome.message = QStringLiteral("Программа «%1» не завершилась за %2 с и остановлена")
                                   .arg(_name, secondsText(_spec.timeout));
        } else if (_stopReason == ProcessOutcome::Cancelled) {
            _outcome.kind = ProcessOutcome::Cancelled;
            _outcome.message = QStringLiteral("Работа программы «%1» отменена").arg(_name);
        } else if (status == QProcess::CrashExit) {
            _outcome.kind = ProcessOutcome::Crashed;
            _outcome.message = QStringLiteral("Программа «%1» аварийно завершилась").arg(_name);
        } else if (exitCode != 0) {
            _outcome.kind = ProcessOutcome::ExitCode;
            _outcome.message = QStringLiteral("Программа «%1» завершилась с кодом %2").arg(_name).arg(exitCode);
            const QString tail = QString::fromUtf8(_outcome.standardError).trimmed();
            if (!tail.isEmpty())
                _outcome.message += QStringLiteral(": ") + tail.right(400);
        } else {
            _outcome.kind = ProcessOutcome::Ok;
        }
        finish();
    }

    void onError(QProcess::ProcessError error)
    {
        if (error != QProcess::FailedToStart || _done)
            return;
        _outcome.kind = ProcessOutcome::StartFailed;
        _outcome.message
            = QStringLiteral("Не удалось запустить программу «%1»: %2").arg(_name, _process->errorString());
        finish();
    }

    void finish()
    {
        _done = true;
        _timer.stop();
        Q_EMIT done();
        if (_abandoned)
            deleteLater();
    }

    ProcessSpec _spec;
    QString _name;
    QProcess *_process = nullptr;
    QTimer _timer;
    ProcessOutcome _outcome;
    ProcessOutcome::Kind _stopReason = ProcessOutcome::Ok;
    bool _done = false;
    bool _abandoned = false;
};

} // namespace

QCoro::Task<ProcessOutcome> ChildProcess::run(ProcessSpec spec)
{
    const QString name = QFileInfo(spec.program).fileName();
    ProcessOutcome early;
    if (spec.cancel && spec.cancel->isCancelled()) {
        early.kind = ProcessOutcome::Cancelled;
        early.message = QStringLiteral("Работа программы «%1» отменена").arg(name);
        co_return early;
    }

    QProcessEnvironment env = spec.environment;
    if (env.isEmpty()) {
        auto envTask = ShellEnv::processEnvironment();
        env = co_await std::move(envTask);
    }
    const QString resolved = resolveProgram(spec.program, env);
    if (resolved.isEmpty()) {
        early.kind = ProcessOutcome::StartFailed;
        early.message = spec.program.isEmpty() ? QStringLiteral("Не указана программа для запуска")
                                               : QStringLiteral("Программа «%1» не найдена").arg(spec.program);
        co_return early;
    }
    if (!spec.workingDirectory.isEmpty() && !QFileInfo(spec.workingDirectory).isDir()) {
        early.kind = ProcessOutcome::StartFailed;
        early.message = QStringLiteral("Папка «%1» для запуска «%2» не найдена").arg(spec.workingDirectory, name);
        co_return early;
    }

    QPointer<ChildRun> run = new ChildRun(spec, resolved, env);
    run->start();
    if (!run->isDone()) {
        // Safety net on top of the run's own limit: time-out, grace, slack.
        const auto limit = spec.timeout + spec.killGrace + std::chrono::seconds(10);
        auto wait = qCoro(run.data(), &ChildRun::done, limit);
        co_await std::move(wait);
    }
    if (!run) {
        early.kind = ProcessOutcome::Crashed;
        early.message = QStringLiteral("Программа «%1» аварийно завершилась").arg(name);
        co_return early;
    }
    ProcessOutcome outcome = run->outcome();
    if (!run->isDone()) {
        outcome.kind = ProcessOutcome::TimedOut;
        outcome.message = QStringLiteral("Программа «%1» не завершилась за %2 с и остановлена")
                              .arg(name, secondsText(spec.timeout));
    }
    run->abandon();
    co_return outcome;
}

void ChildProcess::startInOwnGroup(QProcess &process)
{
    process.setChildProcessModifier([] { ::setsid(); });
}

void ChildProcess::killGroup(qint64 pid, int graceMs)
{
    if (pid <= 1)
        return;
    const pid_t group = pid_t(pid);
    if (::kill(-group, SIGTERM) != 0)
        ::kill(group, SIGTERM);
    QTimer::singleShot(std::max(0, graceMs), [group] {
        if (::kill(-group, 0) == 0)
            ::kill(-group, SIGKILL);
        else if (::kill(group, 0) == 0)
            ::kill(group, SIGKILL);
    });
}

bool ChildProcess::groupAlive(qint64 pgid)
{
    if (pgid <= 1)
        return false;
    return ::kill(-pid_t(pgid), 0) == 0;
}

QString ChildProcess::resolveProgram(const QString &program, const QProcessEnvironment &env)
{
    if (program.isEmpty())
        return {};
    if (program.contains(QLatin1Char('/'))) {
        const QFileInfo info(program);
        return info.exists() ? info.absoluteFilePath() : QString();
    }
    return ShellEnv::which(program, env.value(QStringLiteral("PATH")));
}

#include "child_process.moc"
