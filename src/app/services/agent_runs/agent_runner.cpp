/*
 * Runs one coding task through an agent and turns what happened into a phase, an error text and a
 * list of progress lines. A run picks the engine, registers itself in the agent registry and hands
 * over to the engine's own method; for Claude Code or the user's command that means writing the
 * task file, starting the program, reading its output until it ends and deleting the file. A stop
 * may arrive at any suspension point and shows itself only as a phase that is no longer running,
 * so the steps test the phase after they resume. Members are touched after a wait only once the
 * guard has confirmed that the runner still exists.
 */
#include "services/agent_runs/agent_runner.h"

#include "core/async.h"
#include "core/child_process.h"
#include "core/clock.h"
#include "core/shell_env.h"
#include "core/test_resets.h"
#include "services/account/account.h"
#include "services/agent_runs/program_wait.h"
#include "services/agent_runs/runner_lines.h"
#include "services/agents/agent_launch.h"
#include "services/agents/agent_registry.h"
#include "services/agents/agent_settings.h"
#include "services/agents/api_agent_session.h"
#include "services/agents/terminal_agent_session.h"
#include "services/ai_log/ai_log.h"
#include "services/ai_log/ai_log_lines.h"
#include "services/ai_routing/ai_routing.h"
#include "services/ports/agent_setup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Returns a reference to the pointer itself, so creation, the destructor and the test reset all
// write the same slot.
AgentRunner *&shared()
{
    static AgentRunner *runner = nullptr;
    return runner;
}

QString fileNameOf(const QString &program)
{
    // Both separators are searched and the later one wins: "/usr/bin/claude" gives "claude", and a
    // bare name gives -1 and is returned whole.
    const qsizetype at = std::max(program.lastIndexOf(QLatin1Char('/')), program.lastIndexOf(QLatin1Char('\\')));
    return at < 0 ? program : program.mid(at + 1);
}

QString withLastLine(QString text, const QStringList &lines)
{
    if (!lines.isEmpty())
        text += QStringLiteral(": ") + lines.last();
    return text;
}

// Gives the registry's stop callback a task to return when the runner is gone; the callback itself
// is a plain lambda, not a coroutine.
QCoro::Task<void> nothingToStop()
{
    co_return;
}

} // namespace

QString AgentRunner::taskFileName()
{
    // The name is also written out literally in the instruction below and in the log title in
    // runClaude, so a rename has to touch all three.
    return QStringLiteral(".nolva-task.md");
}

QString AgentRunner::taskInstruction()
{
    return QStringLiteral("Прочитай файл .nolva-task.md в этой папке и выполни задание из него.");
}

AgentRunner::AgentRunner(QObject *parent) : QObject(parent)
{
    _noticeTimer = new ClockTimer(this);
    _noticeTimer->setSingleShot(true);
    // Closes a notice window. Lines that came during it are announced by one signal here; if none
    // came, nothing is emitted and the next line notifies at once.
    connect(_noticeTimer, &ClockTimer::timeout, this, [this] {
        if (!_noticePending)
            return;
        _noticePending = false;
        Q_EMIT changed();
    });
}

AgentRunner::~AgentRunner()
{
    // Clears the slot if the shared runner is the one being deleted, so that instance() builds a
    // new one instead of returning a dangling pointer.
    if (shared() == this)
        shared() = nullptr;
}

AgentRunner *AgentRunner::instance()
{
    if (!shared()) {
        shared() = new AgentRunner();
        TestResets::add(QStringLiteral("AgentRunner"), [] { AgentRunner::resetForTests(); });
    }
    return shared();
}

void AgentRunner::resetForTests()
{
    delete shared();
    shared() = nullptr;
}

QString AgentRunner::folderLabel(const QString &dir)
{
    // Backslashes count as separators and empty parts are dropped: "/home/me/work/shop/" gives
    // "work/shop", a single segment gives itself, and an empty path gives "".
    QStringList parts;
    for (const QString &part : QString(dir).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/')))
        if (!part.isEmpty())
            parts << part;
    return parts.mid(std::max<qsizetype>(0, parts.size() - 2)).join(QLatin1Char('/'));
}

// The order of the tests decides. An explicit "claude" passes over a selected remote, Kimi or
// command engine, while a selected Codex counts only when the caller named no engine.
AgentRunner::Choice AgentRunner::choose(const QString &engine, const std::optional<RemoteConn> &conn)
{
    const QString selected = AgentEngines::engine();
    const bool notClaude = engine != QLatin1String("claude");
    Choice c;
    if (engine == QLatin1String("codex") || (engine.isEmpty() && selected == QLatin1String("codex"))) {
        c.engine = Engine::Codex;
        c.agent = QStringLiteral("codex");
    } else if (engine == QLatin1String("remote") || (notClaude && selected == QLatin1String("remote"))) {
        c.engine = Engine::Remote;
        // A connection passed by the caller wins; otherwise an explicit "remote" takes the one
        // from the settings, and a remote engine that was merely selected takes the one assigned
        // to coding.
        c.conn = conn                           ? *conn
            : engine == QLatin1String("remote") ? RemoteConn::settings()
                                                : RemoteConn::of(QStringLiteral("coding"));
        c.agent = c.conn.platform ? QStringLiteral("nolva") : QStringLiteral("remote");
    } else if (engine == QLatin1String("kimi") || (notClaude && selected == QLatin1String("kimi"))) {
        c.engine = Engine::Kimi;
        c.agent = QStringLiteral("kimi");
    } else if (notClaude && AgentEngines::viaCli()) {
        c.engine = Engine::Cli;
        c.agent = QStringLiteral("cli");
    } else {
        c.engine = Engine::Claude;
        c.agent
            = selected == QLatin1String("claude-server") ? QStringLiteral("claude-server") : QStringLiteral("claude");
    }
    return c;
}

QString AgentRunner::agentOf(const QString &engine, const std::optional<RemoteConn> &conn)
{
    return choose(engine, conn).agent;
}

// Wraps the engine's method with what every run shares: the registry entry, the reset of the
// per-run flags and the final say on the outcome, since a stop by hand or a sign-in problem
// overrides the engine's result.
QCoro::Task<bool> AgentRunner::run(QString prompt, QString dir, QString context, QString work, Options options)
{
    // The phase alone is not enough: stop() sets it to idle while the earlier run may still be
    // unwinding, and _inRun keeps a second run out until that has finished.
    if (_phase == AgentPhase::running || _inRun)
        co_return false;
    const CoGuard guard(this);
    _inRun = true;
    _context = context.isEmpty() ? folderLabel(dir) : context;
    _stoppedByHand = false;
    _loginAgent.clear();
    const QString workKey = work.isEmpty() ? QStringLiteral("coding") : work;
    const Choice choice = choose(options.engine, options.conn);
    _tune = choice.engine == Engine::Remote ? AgentTune::remote(choice.conn) : AgentTune::of(workKey, choice.agent);

    // The registry entry outlives this run and maybe the runner.
    AgentRunSpec spec;
    spec.agent = _tune.agent();
    spec.model = _tune.model();
    spec.effort = _tune.effort();
    spec.work = workKey;
    spec.context = _context;
    spec.dir = dir;
    // The registry may call these functions after the runner has been deleted, so each tests the
    // guard before it reads a member.
    spec.pid = [guard, this]() -> std::optional<qint64> {
        if (!guard || !_process || _process->pid() <= 0)
            return std::nullopt;
        return _process->pid();
    };
    spec.busy = [guard, this] { return guard && running(); };
    // The stop behind the registry entry's button.
    spec.stop = [guard, this] {
        if (!guard)
            return nothingToStop();
        // Set before stopping, because run() reads it afterwards to end as failed with a text; a
        // plain stop() leaves the phase idle.
        _stoppedByHand = true;
        return stop();
    };
    AgentRegistry *registry = AgentRegistry::instance();
    const AgentRunPtr entry = registry->add(std::move(spec));

    bool result = false;
    std::exception_ptr failure;
    try {
        auto dispatching = dispatch(choice, prompt, dir, options.commands);
        result = co_await guard(dispatching);
    } catch (...) {
        // The exception is held back so that the registry entry is removed first, then rethrown
        // below, after _inRun is cleared and the runner can take another task.
        failure = std::current_exception();
    }
    // The registry outlives a deleted runner; its entry goes in every case.
    AgentRegistry::instance()->remove(entry);
    guard.check();
    _inRun = false;
    if (failure)
        std::rethrow_exception(failure);
    if (_stoppedByHand) {
        set(AgentPhase::failed, QStringLiteral("Агент остановлен вручную («Работа с ИИ» → «Запущенные агенты»)"));
        co_return false;
    }
    // A sign-in message seen in the output replaces whatever the engine's method reported,
    // including its error text, and is also passed to the setup port if there is one.
    if (!_loginAgent.isEmpty()) {
        set(AgentPhase::failed,
            _loginAgent == QLatin1String("codex") ? AiRouting::codexLoginText() : AiRouting::claudeLoginText());
        if (AgentSetupPort *setup = Ports::get<AgentSetupPort>())
            setup->reportLogin(_loginAgent, _context);
        co_return false;
    }
    co_return result;
}

QCoro::Task<bool> AgentRunner::dispatch(Choice choice, QString prompt, QString dir, bool commands)
{
    switch (choice.engine) {
    case Engine::Codex: {
        auto t = runCodex(prompt, dir);
        co_return co_await std::move(t);
    }
    case Engine::Kimi: {
        auto t = runKimi(prompt, dir);
        co_return co_await std::move(t);
    }
    case Engine::Remote: {
        auto t = runRemote(prompt, dir, choice.conn, commands);
        co_return co_await std::move(t);
    }
    case Engine::Cli: {
        auto t = runClaude(prompt, dir, true);
        co_return co_await std::move(t);
    }
    case Engine::Claude:
        break;
    }
    auto t = runClaude(prompt, dir, false);
    co_return co_await std::move(t);
}

// Ends a program agent by terminating its process and a built-in agent through its session. The
// waiting run then resumes, finds the phase no longer running and returns false without setting
// another one.
QCoro::Task<void> AgentRunner::stop()
{
    const CoGuard guard(this);
    const QPointer<ChildProcess> process = _process;
    _process = nullptr;
    if (process && process->running())
        process->terminate();
    if (_session) {
        // A ContextGone thrown here is not by itself a reason to give up; the check after it
        // decides by whether this runner still exists.
        try {
            auto stopping = _session->stop();
            co_await guard(stopping);
        } catch (const ContextGone &) {
        }
        guard.check();
    }
    // A phase that already reached done or failed during the wait is kept.
    if (_phase == AgentPhase::running)
        set(AgentPhase::idle);
}

// ---- progress, phase and log ----

void AgentRunner::note(const QString &text)
{
    if (text.isEmpty())
        return;
    // A line of 401 characters or more is cut to 400 plus the ellipsis, and the 51st line pushes
    // out the oldest.
    _lines << (text.size() > maxLineChars ? text.left(maxLineChars) + QStringLiteral("…") : text);
    while (_lines.size() > maxLines)
        _lines.removeFirst();
    notifySoon();
}

// The first line notifies at once and opens a 250 ms window; later ones wait for its end. Lines at
// 0, 100 and 200 ms give signals at 0 and 250 ms.
void AgentRunner::notifySoon()
{
    if (_noticeTimer->isActive()) {
        _noticePending = true;
        return;
    }
    Q_EMIT changed();
    _noticeTimer->start(noticeWindow);
}

void AgentRunner::set(AgentPhase phase, const QString &error)
{
    _phase = phase;
    _error = error;
    // This signal also covers lines still waiting for the window, so the timer is stopped and no
    // second notice follows.
    _noticeTimer->stop();
    _noticePending = false;
    Q_EMIT changed();
}

void AgentRunner::logAi(const QString &source, int kind, const QString &title, const QString &text, const QString &meta)
{
    AiLog::instance()->add(source, AiLogKind(kind), title, text, std::nullopt, _context, meta);
}

void AgentRunner::step(const AgentStep &s)
{
    if (onStep)
        onStep(s);
}

// ---- program agents ----

bool AgentRunner::begin(const QString &dir, const QString &prompt, bool withoutTask)
{
    // Cleared before the phase changes, so that listeners to the signal do not see the previous
    // run's lines under the new one.
    _lines.clear();
    set(AgentPhase::running);
    if (!QDir().mkpath(dir)) {
        set(AgentPhase::failed, QStringLiteral("Не удалось создать папку ") + dir);
        return false;
    }
    if (withoutTask)
        return true;
    // Made anew: a file or link left under the name goes first, and no link
    // put there meanwhile is followed.
    const QByteArray name = QFile::encodeName(QDir(dir).filePath(taskFileName()));
    // Holds the first error number of the whole sequence; once it is set, the later steps are
    // skipped, except closing an open descriptor. A missing old file is no error.
    int failure = ::unlink(name.constData()) != 0 && errno != ENOENT ? errno : 0;
    const int fd = failure ? -1 : ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (!failure && fd < 0)
        failure = errno;
    const QByteArray bytes = prompt.toUtf8();
    // A write may take only part of the data: if 4096 of 10000 bytes went out, the next call
    // starts at 4096. An interrupted call is repeated, and a result of 0 becomes EIO so that the
    // loop cannot spin. An empty prompt leaves an empty file.
    for (qsizetype done = 0; !failure && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            failure = n < 0 ? errno : EIO;
        else
            done += n;
    }
    // Closing can report a late write error, which counts too, but it does not replace an earlier
    // one.
    if (fd >= 0 && ::close(fd) != 0 && !failure)
        failure = errno;
    if (failure) {
        // A valid descriptor means that this call created the file, so it may be deleted;
        // otherwise whatever lies under the name is left alone.
        if (fd >= 0)
            deleteTaskFile(dir);
        set(AgentPhase::failed,
            QStringLiteral("Не удалось записать файл задания ") + taskFileName() + QStringLiteral(": ")
                + QString::fromLocal8Bit(std::strerror(failure)));
        return false;
    }
    return true;
}

void AgentRunner::deleteTaskFile(const QString &dir)
{
    QFile::remove(QDir(dir).filePath(taskFileName()));
}

// Each path that returns null has deleted the task file and left the phase settled, so the caller
// has nothing more to do than return.
QCoro::Task<ChildProcess *> AgentRunner::startProgram(QString program, QStringList arguments, QString dir)
{
    const CoGuard guard(this);
    auto environment = ShellEnv::env(agentPlatformEnv());
    const QMap<QString, QString> env = co_await guard(environment);
    // The run was stopped while the environment was being read; the phase is already idle, so no
    // error is set.
    if (_phase != AgentPhase::running) {
        deleteTaskFile(dir);
        co_return nullptr;
    }
    ChildProcess *process = nullptr;
    try {
        auto starting = startAgent(program, arguments, env, dir, this, true);
        process = co_await guard(starting);
    } catch (const AgentStartError &e) {
        guard.check();
        deleteTaskFile(dir);
        // A start failure after a stop must not turn the idle phase into failed.
        if (_phase == AgentPhase::running)
            set(AgentPhase::failed, agentStartFailure(e));
        co_return nullptr;
    }
    guard.check();
    // Nothing is written to an agent's input; Claude Code in -p mode waits
    // for its end before it starts working.
    process->closeInput();
    if (_phase != AgentPhase::running) {
        // Stopped while it started.
        process->terminate();
        // This process never becomes _process and never reaches finishProgram, so it has to delete
        // itself when it ends.
        connect(process, &ChildProcess::finished, process, &QObject::deleteLater);
        deleteTaskFile(dir);
        co_return nullptr;
    }
    // From here on stop() can reach the process.
    _process = process;
    co_return process;
}

bool AgentRunner::finishProgram(ChildProcess *process, int code, const QString &source, const QString &dir)
{
    // stop() may have cleared the pointer already, so it is reset only if it still names this
    // process.
    if (_process == process)
        _process = nullptr;
    if (process)
        process->deleteLater();
    logAi(source, int(code != 0 ? AiLogKind::error : AiLogKind::info), QStringLiteral("Процесс завершился"),
          QStringLiteral("код ") + QString::number(code));
    deleteTaskFile(dir);
    return _phase == AgentPhase::running;
}

std::optional<bool> AgentRunner::claudeOutput(const QString &line, bool agentCommand)
{
    const QString trimmed = line.trimmed();
    const auto object = runnerObject(trimmed);
    // Null when the line is not a JSON object; such lines are still logged and noted as progress.
    const QJsonObject *decoded = object ? &*object : nullptr;
    aiLogClaudeLine(_source, _context, line, decoded);
    note(agentLineOf(trimmed, decoded));
    // Claude Code retrying a model server that does not answer says so.
    if (decoded && !agentCommand && decoded->value(QStringLiteral("subtype")).toString() == QLatin1String("api_retry"))
        if (const auto retry = TerminalAgentSession::unansweredRetry(
                *decoded, agentPlatformEnv().value(QStringLiteral("ANTHROPIC_BASE_URL"))))
            note(TerminalAgentSession::serverRetryText(*retry));
    if (onStep)
        for (const AgentStep &s : claudeSteps(line))
            onStep(s);
    // Output of the user's own command is not searched for sign-in messages, since the text shown
    // for them concerns Claude.
    if (!agentCommand && TerminalAgentSession::loginLine(trimmed))
        _loginAgent = QStringLiteral("claude");
    return claudeFinalOf(decoded);
}

QCoro::Task<bool> AgentRunner::runClaude(QString prompt, QString dir, bool agentCommand)
{
    const CoGuard guard(this);
    QString program;
    // Checked before begin(), so a missing program creates neither a folder nor a task file.
    if (!agentCommand) {
        program = binaryPath();
        if (program.isEmpty()) {
            set(AgentPhase::failed,
                Account::instance()->express()
                    ? QStringLiteral("Для этого нужен Claude Code — на этом компьютере он не найден")
                    : QStringLiteral("Программа агента не найдена. Подключите Claude Code или укажите адрес вызова: "
                                     "«Настройки» → «Работа с ИИ» → «Подключения»"));
            co_return false;
        }
    }
    if (!begin(dir, prompt))
        co_return false;

    QStringList arguments;
    if (agentCommand) {
        const QStringList words = AgentEngines::expand(
            TerminalAgentSession::splitCommand(AgentSettings::text(SettingKey::AgentCli)), taskInstruction());
        // A stop during this wait is noticed in startProgram, which tests the phase before it
        // starts anything.
        auto resolving = TerminalAgentSession::resolveExecutable(words.first());
        program = co_await guard(resolving);
        arguments = words.mid(1);
    } else {
        // The prompt itself stays off the command line; only the instruction to read the file is
        // passed. The stream-json format prints one JSON object per line, which claudeOutput
        // relies on, and edits are accepted in advance because the closed input leaves no way to
        // confirm them.
        arguments = QStringList{QStringLiteral("-p"),
                                taskInstruction(),
                                QStringLiteral("--output-format"),
                                QStringLiteral("stream-json"),
                                QStringLiteral("--verbose"),
                                QStringLiteral("--permission-mode"),
                                QStringLiteral("acceptEdits")}
            + _tune.claudeArgs() + claudeMcpArgs(dir);
    }
    note(fileNameOf(program) + QLatin1Char(' ') + arguments.mid(0, 2).join(QLatin1Char(' ')) + QStringLiteral("…"));
    _source = agentCommand ? fileNameOf(program) : QStringLiteral("Claude Code");
    // claudeOutput reads the member, while the error handler and the closing log entry use this
    // copy.
    const QString source = _source;
    logAi(source, int(AiLogKind::request), QStringLiteral("Задание (файл .nolva-task.md)"), prompt, _tune.line());

    auto starting = startProgram(program, arguments, dir);
    ChildProcess *process = co_await guard(starting);
    if (!process)
        co_return false;

    ProgramWait wait(this, process, _context);
    // The handlers refer to the wait object, which lives in this coroutine's frame until the run
    // returns; they are set before run() starts reading. A result line counts only for Claude
    // Code, so the user's command is judged by its exit code alone.
    wait.onOutput = [this, agentCommand, &wait](const QString &line) {
        const std::optional<bool> final = claudeOutput(line, agentCommand);
        if (!agentCommand && final)
            wait.setFinal(*final);
    };
    wait.onError = [this, agentCommand, source](const QString &line) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty())
            return;
        logAi(source, int(AiLogKind::info), QStringLiteral("stderr"), trimmed);
        note(trimmed);
        if (!agentCommand && TerminalAgentSession::loginLine(trimmed))
            _loginAgent = QStringLiteral("claude");
    };
    auto waiting = wait.run();
    const ProgramWait::End end = co_await guard(waiting);
    // Stopped meanwhile: the phase already says so, and the exit code of a terminated program must
    // not be reported as a failure.
    if (!finishProgram(process, end.code, source, dir))
        co_return false;

    // With exit code 0 and a result line reporting an error, this becomes 1 and the run fails with
    // "Агент завершился с кодом 1" plus the last progress line. Without a result line the exit
    // code stands.
    int code = end.code;
    // A result line that reports an error is a failure even when the
    // program then exits with 0.
    if (!agentCommand && end.final == std::optional<bool>(false) && code == 0)
        code = 1;
    if (code == 0) {
        set(AgentPhase::done);
        co_return true;
    }
    set(AgentPhase::failed, withLastLine(QStringLiteral("Агент завершился с кодом ") + QString::number(code), _lines));
    co_return false;
}
