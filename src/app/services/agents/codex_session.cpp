/*
 * Runs each chat message as a process of its own and turns its output into agent events. send()
 * resets the turn's state, launches codex and writes the message; lines then arrive in onLine()
 * and onErr(), and onExit() closes the turn with AgentTurnDone or AgentExited. The thread id from
 * "thread.started" outlives the turn, so the next send() resumes the same conversation. The
 * verdict that ended() stores in _turnOk outranks the exit code when onExit() decides. Trace
 * records are written by phase(), only while a trace id is set.
 */
#include "services/agents/codex_session.h"

#include "core/async.h"
#include "models/json_read.h"
#include "services/agents/agent_launch.h"
#include "services/agents/codex_cli.h"
#include "services/ai_log/ai_log_lines.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <limits>

namespace {

// A bare value cannot be a JSON document, so it travels in a one-element array whose brackets are
// then removed.
QString jsonLiteral(const QJsonValue &v)
{
    const QByteArray array = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

bool timeStamped(const QString &line)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT"));
    return stamp.match(line).hasMatch();
}

// A command's exit code: a whole number within the range of int, else none.
std::optional<int> exitCodeOf(const QJsonValue &code)
{
    const std::optional<double> number = json_read::number(code);
    if (!number)
        return std::nullopt;
    const qint64 whole = json_read::integer(code);
    // 1.5 fails the first comparison and 3000000000 the range check; both give no exit code
    // instead of a changed one.
    if (double(whole) != *number || whole < std::numeric_limits<int>::min() || whole > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(whole);
}

} // namespace

// exe goes to the base class without std::move because the base is initialised before the members,
// and _exe still needs the value.
CodexAgentSession::CodexAgentSession(QString effort, QMap<QString, QString> env, QString exe, QString model,
                                     QString sessionId, QString workDir, QObject *parent)
    : TerminalAgentSession(exe, std::move(workDir), std::move(env), parent), _exe(std::move(exe)),
      _model(std::move(model)), _effort(std::move(effort))
{
    // "codex:abc" resumes thread "abc". An id without the prefix is ignored, and the first message
    // opens a new thread.
    if (sessionId.startsWith(QLatin1String("codex:")))
        _threadId = sessionId.mid(6);
}

CodexAgentSession::~CodexAgentSession() = default;

std::optional<qint64> CodexAgentSession::pid() const
{
    return process().pid();
}

QList<QMap<QString, QString>> CodexAgentSession::collaborators() const
{
    QList<QMap<QString, QString>> out;
    for (const auto &entry : _collaborators)
        out << entry.second;
    return out;
}

QString CodexAgentSession::exitText(int code) const
{
    if (code == 0)
        return {};
    // The error codex itself reported in this turn goes before the general advice below.
    if (!_lastError.isEmpty())
        return QStringLiteral("Codex: ") + _lastError;
    return QStringLiteral("Codex: ход не удался — проверьте вход (codex login), лимит подписки ChatGPT и сеть");
}

// Starts no process: it only marks the session alive and reports the model. The first process
// comes with send().
QCoro::Task<void> CodexAgentSession::start()
{
    _alive = true;
    if (!_model.isEmpty())
        emitEvent(AgentModelName{_model});
    QString line = QStringLiteral("++ codex: ход за ходом");
    if (!_threadId.isEmpty())
        line += QStringLiteral(", разговор ") + _threadId;
    journalLine(line);
    co_return;
}

QCoro::Task<void> CodexAgentSession::send(QString text)
{
    const CoGuard guard(this);
    // Started before the project files are read and the process is launched, so phase times
    // include both.
    _turnClock.emplace();
    _firstEventSeen = false;
    _commandStarts.clear();
    phase(QStringLiteral("Отправка поручения"));
    logAi(AiLogKind::request, QStringLiteral("Сообщение агенту"), text);
    const QString dir = workingFolder();
    // Built anew for each message, so an edited .mcp.json takes effect on the next turn. An empty
    // _threadId opens a new thread.
    const QStringList args = codexTurnArgs(_effort, codexMcpArgs(dir), _model, codexSandboxArgs(dir), _threadId);
    journalLine(QStringLiteral("++ start: ") + _exe + QLatin1Char(' ') + args.join(QLatin1Char(' ')));

    SessionProcess::Handlers handlers;
    // The process is looked up when the line arrives, because ended() has to name the one that
    // gets the settle time.
    handlers.output = [this](const QString &line) { onLine(process().current(), line); };
    handlers.error = [this](const QString &line) { onErr(line); };
    handlers.exited = [this](ChildProcess *, SessionProcess::Ending ending) { onExit(ending); };
    // A turn still running is superseded: its tree is ended.
    auto launching = launch(_exe, args, std::move(handlers));
    ChildProcess *child = co_await guard(launching);
    // Cleared only after the wait for the launch, so that whatever a superseded turn reported in
    // the meantime does not count for this one.
    _turnOk.reset();
    _lastError.clear();
    _loginReported = false;

    // The message whole on standard input, then end of input.
    QString stdinError;
    // The error text is taken before closeInput() can touch it. The input is closed even after a
    // failed write, since codex reads until end of input and would otherwise keep waiting.
    if (!child->write(text.toUtf8()))
        stdinError = child->errorString();
    child->closeInput();
    if (!stdinError.isEmpty()) {
        journalLine(QStringLiteral("!! stdin: ") + stdinError);
        throw std::logic_error(("Не удалось передать поручение Codex: " + stdinError).toStdString());
    }
}

void CodexAgentSession::onLine(ChildProcess *child, const QString &line)
{
    journalLine(QStringLiteral("<< ") + line);
    aiLogCodexLine(title(), line);
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return;
    // Runs before the JSON check because plain lines can report a lost sign-in too. For those
    // codexError() returns "", and loginExpired() uses its own text.
    if (codexLoginLine(trimmed))
        loginExpired(codexError(trimmed));
    const std::optional<QJsonObject> object = objectOf(trimmed);
    // Anything that is not a JSON object is shown as status and goes no further.
    if (!object) {
        emitEvent(AgentStatus{trimmed});
        return;
    }
    const QJsonObject &o = *object;
    if (!_firstEventSeen) {
        _firstEventSeen = true;
        phase(QStringLiteral("Первое событие Codex"));
    }
    const QString type = o.value(QStringLiteral("type")).toString();
    const QJsonValue itemValue = o.value(QStringLiteral("item"));
    const QJsonObject item = itemValue.isObject() ? itemValue.toObject() : QJsonObject();
    // Done for every event that carries an item, including types that have no branch below.
    trackCollaborator(item);
    if (type == QLatin1String("thread.started")) {
        const QString id = jsonText(o.value(QStringLiteral("thread_id")));
        // A resumed thread reporting the id already known causes no event.
        if (!id.isEmpty() && id != _threadId) {
            _threadId = id;
            emitEvent(AgentSessionId{QStringLiteral("codex:") + id});
        }
    } else if (type == QLatin1String("item.started")) {
        onItem(item, true);
    } else if (type == QLatin1String("item.completed")) {
        onItem(item, false);
    } else if (type == QLatin1String("turn.completed")) {
        const QJsonValue usage = o.value(QStringLiteral("usage"));
        if (usage.isObject()) {
            const QJsonValue input = usage.toObject().value(QStringLiteral("input_tokens"));
            const qint64 tokens = input.isDouble() ? json_read::integer(input) : 0;
            if (tokens > 0)
                emitEvent(AgentUsage{tokens});
        }
        ended(child, true);
    } else if (type == QLatin1String("turn.failed") || type == QLatin1String("error")) {
        const QString error = codexError(trimmed);
        // Reconnect notices give "" here, so they neither appear as status nor overwrite
        // _lastError.
        if (!error.isEmpty()) {
            _lastError = error;
            emitEvent(AgentStatus{error});
        }
        // An "error" event alone does not end the turn, as codex may carry on after it;
        // "turn.failed" is final.
        if (type == QLatin1String("turn.failed"))
            ended(child, false);
    }
}

void CodexAgentSession::onItem(const QJsonObject &item, bool started)
{
    const QString type = item.value(QStringLiteral("type")).toString();
    // Commands are timed only while a trace id is set, since phase() writes nothing without one.
    if (!_traceTickId.isEmpty() && type == QLatin1String("command_execution")
        && item.value(QStringLiteral("id")).isString()) {
        const QString id = item.value(QStringLiteral("id")).toString();
        if (started) {
            _commandStarts.insert(id, _turnClock ? _turnClock->elapsedMs() : 0);
        } else {
            const auto it = _commandStarts.find(id);
            // A completion whose start was not recorded is left out. Otherwise a command started
            // at 1200 ms and completed at 4700 ms is logged with 3500 ms.
            if (it != _commandStarts.end()) {
                const qint64 ms = (_turnClock ? _turnClock->elapsedMs() : 0) - *it;
                _commandStarts.erase(it);
                phase(QStringLiteral("Выполнение команды"), jsonText(item.value(QStringLiteral("command"))),
                      exitCodeOf(item.value(QStringLiteral("exit_code"))), ms);
            }
        }
    }
    if (type == QLatin1String("agent_message")) {
        // The text is taken from the completed item only, so one message is not emitted twice.
        if (!started) {
            const QString text = jsonText(item.value(QStringLiteral("text"))).trimmed();
            if (!text.isEmpty())
                emitEvent(AgentText{text});
        }
    } else if (type == QLatin1String("command_execution")) {
        // Reported at the start, so the command is visible while it runs; the completion adds no
        // event.
        if (started)
            emitEvent(AgentToolUse{
                QStringLiteral("Bash"),
                QJsonObject{{QStringLiteral("command"), jsonText(item.value(QStringLiteral("command")))}}});
    } else if (type == QLatin1String("file_change")) {
        // Changes are reported once completed, one event per file. Every kind other than "add" is
        // shown as "Edit", deletions included.
        if (started)
            return;
        for (const QJsonValue &c : item.value(QStringLiteral("changes")).toArray()) {
            if (!c.isObject())
                continue;
            const QJsonObject change = c.toObject();
            const bool add = change.value(QStringLiteral("kind")).toString() == QLatin1String("add");
            emitEvent(AgentToolUse{
                add ? QStringLiteral("Write") : QStringLiteral("Edit"),
                QJsonObject{{QStringLiteral("file_path"), jsonText(change.value(QStringLiteral("path")))}}});
        }
    } else if (type == QLatin1String("mcp_tool_call")) {
        if (!started)
            return;
        QString server = jsonText(item.value(QStringLiteral("server")));
        QString tool = jsonText(item.value(QStringLiteral("tool")));
        // contains() separates a missing key from an empty value; only a missing one gets the
        // placeholder. Server "files" with tool "read" becomes "mcp__files__read".
        if (!item.contains(QStringLiteral("server")))
            server = QStringLiteral("mcp");
        if (!item.contains(QStringLiteral("tool")))
            tool = QStringLiteral("?");
        const QJsonValue arguments = item.value(QStringLiteral("arguments"));
        emitEvent(AgentToolUse{QStringLiteral("mcp__") + server + QStringLiteral("__") + tool,
                               arguments.isObject() ? arguments.toObject() : QJsonObject()});
    } else if (type == QLatin1String("web_search")) {
        if (started)
            emitEvent(
                AgentToolUse{QStringLiteral("WebSearch"),
                             QJsonObject{{QStringLiteral("query"), jsonText(item.value(QStringLiteral("query")))}}});
    } else if (type == QLatin1String("error")) {
        // An error item is only shown: it sets neither _lastError nor the turn's verdict.
        if (!started) {
            const QString message = jsonText(item.value(QStringLiteral("message"))).trimmed();
            if (!message.isEmpty())
                emitEvent(AgentStatus{message});
        }
    }
}

// Keeps the list of open jobs up to date from "collab_tool_call" items. send() does not clear the
// list, so a job stays listed across turns until one of the closing states below arrives for it.
void CodexAgentSession::trackCollaborator(const QJsonObject &item)
{
    if (item.value(QStringLiteral("type")).toString() != QLatin1String("collab_tool_call"))
        return;
    const QString job = item.contains(QStringLiteral("prompt"))
        ? jsonText(item.value(QStringLiteral("prompt"))).trimmed()
        : QStringLiteral("Поручение Codex");
    QStringList ids;
    for (const QJsonValue &id : item.value(QStringLiteral("receiver_thread_ids")).toArray())
        ids << jsonText(id);
    const QJsonValue statesValue = item.value(QStringLiteral("agents_states"));
    const QJsonObject states = statesValue.isObject() ? statesValue.toObject() : QJsonObject();
    // The receivers and the keys of the state map may overlap or differ, so both are merged and
    // the duplicates removed.
    for (const QString &key : states.keys())
        ids << key;
    ids.removeDuplicates();
    for (const QString &id : std::as_const(ids)) {
        if (id.isEmpty())
            continue;
        QJsonValue state = states.value(id);
        // A state may be a plain string or an object with the string under "status".
        if (state.isObject())
            state = state.toObject().value(QStringLiteral("status"));
        const QString status = jsonText(state);
        const auto at = std::find_if(_collaborators.begin(), _collaborators.end(),
                                     [&](const auto &entry) { return entry.first == id; });
        // These three states close a job. Any other, even an empty one, keeps it open, and a job
        // already listed keeps its first description.
        if (status == QLatin1String("completed") || status == QLatin1String("shutdown")
            || status == QLatin1String("not_found")) {
            if (at != _collaborators.end())
                _collaborators.erase(at);
        } else if (at == _collaborators.end()) {
            _collaborators.append(
                {id, {{QStringLiteral("agentId"), id}, {QStringLiteral("description"), job.left(160)}}});
        }
    }
}

void CodexAgentSession::ended(ChildProcess *child, bool ok)
{
    // The first verdict of a turn stands: a later end event neither changes _turnOk nor logs the
    // phase again.
    if (!_turnOk) {
        phase(ok ? QStringLiteral("Codex завершил поручение") : QStringLiteral("Codex сообщил о сбое"));
        _turnOk = ok;
    }
    // Codex normally exits by itself after the turn; this covers a process that lingers beyond the
    // settle time.
    process().endAfter(child, settle,
                       [this] { journalLine(QStringLiteral("++ процесс не вышел после конца хода — гасим")); });
}

void CodexAgentSession::onExit(SessionProcess::Ending ending)
{
    const int code = ending.code;
    logExit(code, exitText(code));
    // The exit of a process that has been replaced or stopped is logged above but must not end the
    // turn now running.
    if (!ending.current)
        return;
    const bool interrupted = ending.interrupted;
    // The verdict goes before the code: "turn.completed" followed by code 1 is a success,
    // "turn.failed" followed by code 0 a failure. With no verdict a non-zero code means failure,
    // and an interrupted turn never counts as failed.
    const bool failed = !interrupted && ((_turnOk && !*_turnOk) || (!_turnOk && code != 0));
    if (failed) {
        // After a failed turn the session stays not alive until start() is called again; send()
        // does not set the flag.
        _alive = false;
        // A failed turn that exited with 0 is reported as 1, so that the event does not look like
        // success.
        emitEvent(AgentExited{code == 0 ? 1 : code});
    } else {
        emitEvent(AgentTurnDone{});
    }
}

void CodexAgentSession::onErr(const QString &line)
{
    const QString trimmed = errorLine(line, true, false);
    if (trimmed.isEmpty())
        return;
    if (codexLoginLine(trimmed))
        loginExpired(trimmed);
    // Time-stamped lines are codex's own log records, kept out of the chat status;
    // codexLoginLine() has passed over them as well.
    if (!timeStamped(trimmed))
        emitEvent(AgentStatus{trimmed});
}

void CodexAgentSession::loginExpired(const QString &text)
{
    // Both streams may repeat the complaint many times, so it is reported once per turn; send()
    // clears the flag.
    if (_loginReported)
        return;
    _loginReported = true;
    emitEvent(AgentLoginExpired{text.isEmpty() ? QStringLiteral("Codex: нужен вход") : text, QStringLiteral("codex")});
}

QCoro::Task<void> CodexAgentSession::interrupt()
{
    // An interrupted turn ends with AgentTurnDone whatever its code.
    process().interrupt(interruptGrace);
    co_return;
}

QCoro::Task<void> CodexAgentSession::stop()
{
    _alive = false;
    // The killed process's later exit is only logged.
    process().stop(false);
    co_return;
}

// Writes one trace record, such as {"tick_id":"7","ms":3500,"command":"ls","exit_code":0}. Without
// an explicit ms the time since send() is used, or 0 before the first message. Command, exit code
// and model are left out when absent, not written as null.
void CodexAgentSession::phase(const QString &name, const std::optional<QString> &command, std::optional<int> exitCode,
                              std::optional<qint64> ms)
{
    if (_traceTickId.isEmpty())
        return;
    // Keys in a fixed order; QJsonObject would sort them.
    QString json = QStringLiteral("{\"tick_id\":") + jsonLiteral(_traceTickId) + QStringLiteral(",\"ms\":")
        + QString::number(ms ? *ms : (_turnClock ? _turnClock->elapsedMs() : 0));
    if (command)
        json += QStringLiteral(",\"command\":") + jsonLiteral(*command);
    if (exitCode)
        json += QStringLiteral(",\"exit_code\":") + QString::number(*exitCode);
    if (!_model.isEmpty())
        json += QStringLiteral(",\"model\":") + jsonLiteral(_model);
    json += QLatin1Char('}');
    logAi(AiLogKind::info, name, json);
}
