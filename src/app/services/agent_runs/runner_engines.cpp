// The runner's own procedures for Codex, Kimi Code and the built-in agent.
#include "core/async.h"
#include "core/child_process.h"
#include "core/clock.h"
#include "core/shell_env.h"
#include "models/json_read.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agent_runs/program_wait.h"
#include "services/agent_runs/runner_lines.h"
#include "services/agent_runs/wake_up.h"
#include "services/agents/agent_failure.h"
#include "services/agents/api_agent_session.h"
#include "services/agents/codex_cli.h"
#include "services/agents/kimi_cli.h"
#include "services/ai_log/ai_log.h"
#include "services/ai_log/ai_log_lines.h"

#include <QFileInfo>

namespace {

QString withLastLine(QString text, const QStringList &lines)
{
    // "Failed" with the lines "a" and "b" gives "Failed: b"; with no lines the text stays as it
    // is.
    if (!lines.isEmpty())
        text += QStringLiteral(": ") + lines.last();
    return text;
}

QString fileNameOf(const QString &path)
{
    // "/src/main.cpp" gives "main.cpp"; a path without a slash is returned whole.
    const qsizetype at = path.lastIndexOf(QLatin1Char('/'));
    return at < 0 ? path : path.mid(at + 1);
}

} // namespace

// Runs one Codex task from probe to final phase. The outcome comes from the report in the JSON
// lines first and from the exit code only when no report came.
QCoro::Task<bool> AgentRunner::runCodex(QString prompt, QString dir)
{
    const CoGuard guard(this);
    const QString program = codexPath();
    if (program.isEmpty()) {
        set(AgentPhase::failed,
            QStringLiteral("Codex не найден. Установите: npm i -g @openai/codex, войдите: codex login — или укажите "
                           "адрес вызова: «Настройки» → «Работа с ИИ» → «Подключения»"));
        co_return false;
    }
    if (!begin(dir, prompt))
        co_return false;
    auto probing = CodexCaps::of(program);
    const CodexCaps caps = co_await guard(probing);
    // The phase may have changed while the probe was awaited; then no program is started and the
    // task file is removed.
    if (_phase != AgentPhase::running) {
        deleteTaskFile(dir);
        co_return false;
    }
    const QStringList arguments = codexTaskArgs(caps, dir, _tune.effort(), _tune.model());
    note(QStringLiteral("codex exec…"));
    const QString source = QStringLiteral("Codex");
    _source = source;
    logAi(source, int(AiLogKind::request), QStringLiteral("Задание (файл .nolva-task.md)"), prompt, _tune.line());

    auto starting = startProgram(program, arguments, dir);
    ChildProcess *process = co_await guard(starting);
    if (!process)
        co_return false;

    ProgramWait wait(this, process, _context);
    // The reconnect timer belongs to this run only.
    ClockTimer reconnect;
    reconnect.setSingleShot(true);
    // force(false) makes the run a failure but does not end the program at once: run() still gives
    // it the settle time before it terminates it.
    QObject::connect(&reconnect, &ClockTimer::timeout, this, [&wait] { wait.force(false); });
    QString reconnectText;
    QString lastError;
    wait.onError = [this, source](const QString &line) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty())
            return;
        logAi(source, int(AiLogKind::info), QStringLiteral("stderr"), trimmed);
        note(trimmed);
        if (codexLoginLine(line))
            _loginAgent = QStringLiteral("codex");
    };
    wait.onOutput = [this, &wait, &reconnect, &reconnectText, &lastError](const QString &line) {
        aiLogCodexLine(_context, line);
        const QString trimmed = line.trimmed();
        const auto object = runnerObject(trimmed);
        const QJsonObject *decoded = object ? &*object : nullptr;
        note(codexLineOf(trimmed, decoded));
        if (onStep)
            for (const AgentStep &s : codexSteps(line))
                onStep(s);
        if (codexLoginLine(line))
            _loginAgent = QStringLiteral("codex");
        const QString error = codexError(line);
        if (!error.isEmpty())
            lastError = error;
        // The line is decoded once above, and the same object serves the progress text, the final
        // report and the reconnect check.
        if (!wait.final()) {
            const auto final = codexFinalOf(decoded);
            if (final)
                wait.setFinal(*final);
        }
        if (!decoded)
            return;
        const QString notice = codexReconnectMessage(*decoded);
        // Only a reconnect notice classified as a rate limit starts the timer; other notices are
        // treated like ordinary lines.
        if (!notice.isEmpty() && classifyAgentFailure(notice) == AgentFailure::rateLimit) {
            reconnectText = notice;
            // Not restarted while active, so repeated notices do not push the deadline back:
            // codexReconnectWait counts from the first notice of the series.
            if (!reconnect.isActive())
                reconnect.start(codexReconnectWait);
        } else if (wait.final()
                   || json_read::text(decoded->value(QStringLiteral("type"))).startsWith(QLatin1String("item."))) {
            // An "item." event shows that Codex is working again, so the timer stops and the
            // notice is forgotten. After a final report the timer stops too, but the notice is
            // kept, since it may be the only explanation of a failure.
            reconnect.stop();
            if (!wait.final())
                reconnectText.clear();
        }
    };
    auto waiting = wait.run();
    const ProgramWait::End end = co_await guard(waiting);
    // The timer must not fire once the wait is over, because the failure branch below reads the
    // result that run() has already returned.
    reconnect.stop();
    guard.check();
    if (!finishProgram(process, end.code, source, dir))
        co_return false;

    const bool success = end.final == std::optional<bool>(true);
    // A success report wins over the exit code: true with code 1 is done. Without a report the
    // code decides: 0 is done, 3 is a failure. A false report fails even with code 0.
    if (!success && (end.final == std::optional<bool>(false) || end.code != 0 || end.forced)) {
        // A forced end came from the rate-limit timer, so its notice is the cause, even if an
        // earlier error was seen. Otherwise the last error comes first and the notice is the
        // fall-back.
        const QString detail = end.forced || lastError.isEmpty() ? reconnectText : lastError;
        QString text = codexRecoveryText(detail);
        if (text.isEmpty())
            text = QStringLiteral("Codex завершился с кодом ") + QString::number(end.code) + QLatin1Char('.');
        // With no detail, the last noted progress line is added instead, so the message still
        // shows where the run ended.
        if (!detail.isEmpty())
            text += QLatin1Char('\n') + detail;
        else if (!_lines.isEmpty())
            text += QLatin1Char('\n') + _lines.last();
        set(AgentPhase::failed, text);
        co_return false;
    }
    set(AgentPhase::done);
    co_return true;
}

// Runs one Kimi task. Neither output handler calls setFinal(), so the wait lasts until the program
// exits and the exit code alone decides the outcome.
QCoro::Task<bool> AgentRunner::runKimi(QString prompt, QString dir)
{
    const CoGuard guard(this);
    // Failing to get the shell path does not stop the run; kimiPath() below decides whether there
    // is a program to start.
    try {
        auto path = ShellEnv::path();
        co_await guard(path);
    } catch (...) {
    }
    // The catch-all above also swallows ContextGone, so the check is repeated here before any
    // member of the runner is used.
    guard.check();
    const QString program = kimiPath();
    if (program.isEmpty()) {
        set(AgentPhase::failed,
            QStringLiteral("Kimi не найден — подключите в «Настройки» → «Работа с ИИ» → «Подключения»"));
        co_return false;
    }
    if (!begin(dir, prompt))
        co_return false;
    auto probing = KimiCaps::of(program);
    const KimiCaps caps = co_await guard(probing);
    if (_phase != AgentPhase::running) {
        deleteTaskFile(dir);
        co_return false;
    }
    const QStringList arguments = kimiTaskArgs(taskInstruction(), caps, _tune.model());
    note(QStringLiteral("kimi -p…"));
    const QString source = QStringLiteral("Kimi");
    _source = source;
    logAi(source, int(AiLogKind::request), QStringLiteral("Задание (файл .nolva-task.md)"), prompt, _tune.line());

    auto starting = startProgram(program, arguments, dir);
    ChildProcess *process = co_await guard(starting);
    if (!process)
        co_return false;

    ProgramWait wait(this, process, _context);
    wait.onOutput = [this](const QString &line) {
        aiLogKimiLine(_context, line);
        note(kimiLine(line));
        if (onStep)
            for (const AgentStep &s : kimiSteps(line))
                onStep(s);
    };
    wait.onError = [this, source](const QString &line) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty())
            return;
        logAi(source, int(AiLogKind::info), QStringLiteral("stderr"), trimmed);
        note(trimmed);
    };
    auto waiting = wait.run();
    const ProgramWait::End end = co_await guard(waiting);
    if (!finishProgram(process, end.code, source, dir))
        co_return false;
    if (end.code == 0) {
        set(AgentPhase::done);
        co_return true;
    }
    set(AgentPhase::failed, withLastLine(kimiExitText(end.code), _lines));
    co_return false;
}

// Runs one task in an in-process session instead of a child program. The session's events fill
// turnOver and lastText, and the coroutine sleeps until the turn is over or the phase changes.
QCoro::Task<bool> AgentRunner::runRemote(QString prompt, QString dir, RemoteConn conn, bool commands)
{
    const CoGuard guard(this);
    if (!conn.ready()) {
        set(AgentPhase::failed,
            QStringLiteral("Удалённая модель не настроена: «Настройки» → «Работа с ИИ» — адрес API и модель"));
        co_return false;
    }
    if (!begin(dir, prompt, true))
        co_return false;
    auto *session = new ApiAgentSession(true, conn, dir, commands, QString(), this);
    session->setTitle(_context);
    session->setTuneLine(_tune.line());
    _session = session;

    WakeUp wake(this);
    bool turnOver = false;
    QString lastText;
    // A phase change from elsewhere, such as a stop, must end the wait too, even if the session
    // never reports the end of its turn.
    QObject::connect(this, &AgentRunner::changed, &wake, &WakeUp::wake);
    // The handler refers to locals of this coroutine. With wake as the context object the
    // connection cannot outlive them.
    QObject::connect(
        session, &AgentSession::agentEvent, &wake, [this, &wake, &turnOver, &lastText](const AgentEvent &e) {
            if (const auto *tool = std::get_if<AgentToolUse>(&e)) {
                QString target = tool->input.value(QStringLiteral("file_path")).toString();
                if (target.isEmpty())
                    target = tool->input.value(QStringLiteral("pattern")).toString();
                // The tool "Read" with file_path "/src/main.cpp" is noted as "· Read main.cpp";
                // with no target, trimming removes the trailing space. The step below gets the
                // full input.
                note((QStringLiteral("· ") + tool->name + QLatin1Char(' ') + fileNameOf(target)).trimmed());
                step(AgentStep{tool->name, tool->input, QString()});
            } else if (const auto *delta = std::get_if<AgentTextDelta>(&e)) {
                // Partial text is only noted; steps and lastText take the complete text that
                // arrives as AgentText.
                note(delta->text.trimmed());
            } else if (const auto *text = std::get_if<AgentText>(&e)) {
                lastText = text->text;
                note(text->text);
                if (!text->text.trimmed().isEmpty())
                    step(AgentStep{QString(), QJsonObject(), text->text.trimmed()});
            } else if (std::holds_alternative<AgentTurnDone>(e)) {
                turnOver = true;
                wake.wake();
            }
        });
    note(conn.label());
    const QPointer<ApiAgentSession> handle(session);
    // The session may be deleted while this coroutine is suspended, hence the QPointer. _session
    // is cleared only if it still points to this session.
    auto dropSession = [this, handle, &wake] {
        if (handle)
            QObject::disconnect(handle, nullptr, &wake, nullptr);
        if (_session == handle)
            _session = nullptr;
        if (handle)
            handle->deleteLater();
    };
    try {
        auto starting = session->start();
        co_await guard(starting);
        auto sending = session->send(prompt);
        co_await guard(sending);
        // The condition reads a flag, not the event itself, so a turn that ends while send() is
        // still awaited is not missed.
        auto waiting = wake.until([this, &turnOver] { return turnOver || _phase != AgentPhase::running; });
        co_await guard(waiting);
    } catch (const ContextGone &) {
        throw;
    } catch (const std::exception &e) {
        dropSession();
        // The runner must not stay running after the failed start.
        if (_phase == AgentPhase::running)
            set(AgentPhase::failed, errorTextForm(e));
        throw;
    }
    dropSession();
    // The wait also ends when the phase was changed elsewhere; that phase is kept and not
    // overwritten with done.
    if (_phase != AgentPhase::running)
        co_return false;
    // A failed model call is recognised only by how the last text begins, so this wording must
    // match the text that the session sends. An earlier text with this beginning does not count.
    if (lastText.startsWith(QStringLiteral("Удалённая модель не ответила"))) {
        set(AgentPhase::failed, lastText);
        co_return false;
    }
    set(AgentPhase::done);
    co_return true;
}
