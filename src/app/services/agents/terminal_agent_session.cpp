#include "services/agents/terminal_agent_session.h"

#include "core/shell_env.h"
#include "services/agents/agent_launch.h"
#include "services/agents/agent_processes.h"
#include "services/agents/agent_settings.h"
#include "services/agents/json_order.h"
#include "services/agents/line_splitter.h"
#include "services/ai_log/ai_log_lines.h"

#include <QCoro/QCoroProcess>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStandardPaths>
#include <QTime>
#include <QTimer>
#include <csignal>

namespace {

QString compact(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

std::function<bool(const QString &)> &loginCheck()
{
    static std::function<bool(const QString &)> check;
    return check;
}

QString homeFolder()
{
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        home = qEnvironmentVariable("USERPROFILE");
    return home;
}

bool fileThere(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

// A text as a JSON string literal.
QString quoted(const QString &text)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

qint64 integerOf(const QJsonValue &v)
{
    return v.isDouble() ? qint64(v.toDouble()) : 0;
}

} // namespace

// ---- line reader ----

AgentLineReader::AgentLineReader(QProcess *process, LineFn onOutput, LineFn onError, QObject *parent)
    : QObject(parent), _process(process), _onOutput(std::move(onOutput)), _onError(std::move(onError)),
      _out(std::make_unique<LineSplitter>()), _err(std::make_unique<LineSplitter>())
{
    connect(process, &QProcess::readyReadStandardOutput, this, &AgentLineReader::readOut);
    connect(process, &QProcess::readyReadStandardError, this, &AgentLineReader::readErr);
}

AgentLineReader::~AgentLineReader() = default;

void AgentLineReader::cancel()
{
    _cancelled = true;
    if (_process)
        disconnect(_process, nullptr, this, nullptr);
}

void AgentLineReader::readOut()
{
    if (_cancelled || !_process)
        return;
    const QStringList lines = _out->feed(_process->readAllStandardOutput());
    for (const QString &line : lines) {
        if (_cancelled)
            return;
        _onOutput(line);
    }
}

void AgentLineReader::readErr()
{
    if (_cancelled || !_process)
        return;
    const QStringList lines = _err->feed(_process->readAllStandardError());
    for (const QString &line : lines) {
        if (_cancelled)
            return;
        _onError(line);
    }
}

void AgentLineReader::flush()
{
    readOut();
    readErr();
    if (_cancelled)
        return;
    for (const QString &line : _out->finish()) {
        if (_cancelled)
            return;
        _onOutput(line);
    }
    for (const QString &line : _err->finish()) {
        if (_cancelled)
            return;
        _onError(line);
    }
}

// ---- session ----

TerminalAgentSession::TerminalAgentSession(QString command, QString workingFolder, QMap<QString, QString> environment,
                                           QObject *parent)
    : QObject(parent), _command(std::move(command)), _workingFolder(std::move(workingFolder)),
      _environment(std::move(environment))
{
    qRegisterMetaType<AgentEvent>();
}

TerminalAgentSession::~TerminalAgentSession()
{
    cancelReaders();
    // Processes still running (also those already stopped but not yet
    // ended) go with the session.
    const auto processes = findChildren<QProcess *>();
    for (QProcess *process : processes) {
        disconnect(process, nullptr, this, nullptr);
        if (process->state() == QProcess::NotRunning)
            continue;
        const qint64 id = process->processId();
        if (id > 0) {
            AgentProcesses::killTree(id, SIGKILL, 0);
            AgentProcesses::exited(id);
        }
        process->waitForFinished(2000);
    }
}

void TerminalAgentSession::setLoginLineCheck(std::function<bool(const QString &)> check)
{
    loginCheck() = std::move(check);
}

bool TerminalAgentSession::loginLine(const QString &line)
{
    return loginCheck() && loginCheck()(line);
}

bool TerminalAgentSession::streamJson() const
{
    return _command.contains(QLatin1String("stream-json"));
}

bool TerminalAgentSession::alive() const
{
    return _process && _process->state() != QProcess::NotRunning;
}

std::optional<qint64> TerminalAgentSession::pid() const
{
    if (!_process || _process->processId() <= 0)
        return std::nullopt;
    return _process->processId();
}

QString TerminalAgentSession::sourceFor(const QString &command)
{
    const QStringList words = splitCommand(command);
    if (words.isEmpty())
        return QStringLiteral("агент");
    QString first = words.first();
    const qsizetype cut = std::max(first.lastIndexOf(QLatin1Char('/')), first.lastIndexOf(QLatin1Char('\\')));
    const QString name = first.mid(cut + 1);
    if (name.startsWith(QLatin1String("claude")))
        return QStringLiteral("Claude Code");
    return name;
}

QString TerminalAgentSession::logSource() const
{
    return sourceFor(_command);
}

void TerminalAgentSession::emitEvent(AgentEvent event)
{
    QPointer<TerminalAgentSession> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, event = std::move(event)] {
            if (self)
                Q_EMIT self->event(event);
        },
        Qt::QueuedConnection);
}

void TerminalAgentSession::journalLine(const QString &entry)
{
    // The wall-clock time, formatted once a second (agents print fast).
    static qint64 lastSecond = -1;
    static QString time;
    const qint64 now = QDateTime::currentMSecsSinceEpoch() / 1000;
    if (now != lastSecond) {
        lastSecond = now;
        time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    }
    _journal.append(time + QLatin1Char(' ') + entry);
    if (_journal.size() > journalMax)
        _journal.remove(0, _journal.size() - journalKeep);
}

void TerminalAgentSession::logAi(AiLogKind kind, const QString &title, const QString &text)
{
    AiLog::instance()->add(logSource(), kind, title, text, std::nullopt, _title,
                           kind == AiLogKind::request ? _tuneLine : QString());
}

void TerminalAgentSession::cancelReaders()
{
    for (const auto &reader : std::as_const(_readers))
        if (reader)
            reader->cancel();
    _readers.clear();
}

void TerminalAgentSession::writeLine(QProcess *process, const QString &line)
{
    if (!process || process->state() != QProcess::Running)
        throw std::runtime_error("the agent's input is closed");
    const QByteArray bytes = line.toUtf8() + '\n';
    if (process->write(bytes) != bytes.size())
        throw std::runtime_error(process->errorString().toStdString());
    // QProcess writes from its buffer on the event loop; push what we can now.
    process->waitForBytesWritten(0);
}

QCoro::Task<QProcess *> TerminalAgentSession::launch(QString program, QStringList arguments)
{
    auto envTask = ShellEnv::env(_environment);
    const QMap<QString, QString> env = co_await std::move(envTask);
    auto startTask = startAgent(program, arguments, env, _workingFolder, this);
    QProcess *process = co_await std::move(startTask);
    AgentProcesses::started(process->processId(), program, _workingFolder);
    co_return process;
}

QCoro::Task<void> TerminalAgentSession::start()
{
    QStringList words = splitCommand(_command);
    const QString name = words.isEmpty() ? QString() : words.takeFirst();
    auto resolving = resolveExecutable(name);
    const QString program = co_await std::move(resolving);
    journalLine(QStringLiteral("++ start: ") + program + QLatin1Char(' ') + words.join(QLatin1Char(' ')));
    QPointer<TerminalAgentSession> self(this);
    auto launching = launch(program, words);
    QProcess *process = co_await std::move(launching);
    if (!self) {
        process->kill();
        co_return;
    }
    _process = process;
    cancelReaders();
    auto *reader = new AgentLineReader(
        process, [this](const QString &line) { handleOutput(line); },
        [this](const QString &line) { handleError(line); }, process);
    _readers.append(reader);
    const qint64 processId = process->processId();
    connect(process, &QProcess::finished, this,
            [this, process, reader, processId](int code, QProcess::ExitStatus status) {
                reader->flush();
                // Leftover output of descendants is read for the drain time only.
                QTimer::singleShot(drain, reader, [reader] { reader->cancel(); });
                onExited(process, processId, status == QProcess::CrashExit ? 128 + SIGKILL : code);
            });
}

void TerminalAgentSession::onExited(QProcess *process, qint64 id, int code)
{
    journalLine(QStringLiteral("++ exited: ") + QString::number(code));
    logAi(code != 0 ? AiLogKind::error : AiLogKind::info, QStringLiteral("Процесс завершился"),
          QStringLiteral("код ") + QString::number(code));
    if (id > 0)
        AgentProcesses::exited(id);
    if (_process == process)
        _process = nullptr;
    emitEvent(AgentExited{code});
    QTimer::singleShot(drain + std::chrono::milliseconds(100), process, &QObject::deleteLater);
}

void TerminalAgentSession::handleOutput(const QString &line)
{
    journalLine(QStringLiteral("<< ") + line);
    const QString trimmed = line.trimmed();
    if (!trimmed.startsWith(QLatin1Char('{'))) {
        aiLogClaudeLine(logSource(), _title, line);
        if (loginLine(trimmed))
            emitEvent(AgentLoginExpired{trimmed, QStringLiteral("claude")});
        if (!trimmed.isEmpty())
            emitEvent(AgentStatus{trimmed});
        return;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
    const bool isObject = error.error == QJsonParseError::NoError && doc.isObject();
    const QJsonObject object = doc.object();
    // The log reader gets the decoded object, so the line is parsed once.
    aiLogClaudeLine(logSource(), _title, line, isObject ? &object : nullptr);
    if (loginLine(trimmed))
        emitEvent(AgentLoginExpired{trimmed, QStringLiteral("claude")});
    if (!isObject)
        return;
    _subagents.feed(object);
    _line = trimmed;
    handleObject(object);
    _line.clear();
}

void TerminalAgentSession::handleError(const QString &line)
{
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return;
    journalLine(QStringLiteral("!! ") + line);
    logAi(AiLogKind::info, QStringLiteral("stderr"), trimmed);
    emitEvent(AgentStatus{trimmed});
    if (loginLine(trimmed))
        emitEvent(AgentLoginExpired{trimmed, QStringLiteral("claude")});
}

void TerminalAgentSession::handleObject(const QJsonObject &o)
{
    const QString type = o.value(QStringLiteral("type")).toString();
    const QJsonValue parent = o.value(QStringLiteral("parent_tool_use_id"));
    const bool mainAgent = parent.isUndefined() || parent.isNull();
    if (type == QLatin1String("system")) {
        const QJsonValue sid = o.value(QStringLiteral("session_id"));
        if (sid.isString() && !sid.toString().isEmpty())
            emitEvent(AgentSessionId{sid.toString()});
        if (o.value(QStringLiteral("subtype")).toString() != QLatin1String("init"))
            return;
        const QString model = jsonText(o.value(QStringLiteral("model")));
        if (!model.isEmpty())
            emitEvent(AgentModelName{model});
        QStringList servers;
        for (const QJsonValue &s : o.value(QStringLiteral("mcp_servers")).toArray()) {
            if (!s.isObject())
                continue;
            const QJsonObject server = s.toObject();
            servers << jsonText(server.value(QStringLiteral("name"))) + QStringLiteral(" (")
                    + jsonText(server.value(QStringLiteral("status"))) + QLatin1Char(')');
        }
        const QString list = servers.join(QStringLiteral(", "));
        if (!list.isEmpty() && list != _lastMcp) {
            _lastMcp = list;
            emitEvent(AgentStatus{QStringLiteral("MCP: ") + list});
        }
    } else if (type == QLatin1String("assistant")) {
        const QJsonObject message = o.value(QStringLiteral("message")).toObject();
        const QJsonValue usage = message.value(QStringLiteral("usage"));
        if (usage.isObject() && mainAgent) {
            const QJsonObject u = usage.toObject();
            const qint64 sum = integerOf(u.value(QStringLiteral("input_tokens")))
                + integerOf(u.value(QStringLiteral("cache_creation_input_tokens")))
                + integerOf(u.value(QStringLiteral("cache_read_input_tokens")));
            if (sum > 0)
                emitEvent(AgentUsage{sum});
        }
        const QJsonArray content = message.value(QStringLiteral("content")).toArray();
        // The raw content elements, for the key order of tool inputs; read
        // only when a tool is called.
        QList<QStringView> raw;
        bool rawRead = false;
        for (qsizetype index = 0; index < content.size(); ++index) {
            const QJsonValue e = content.at(index);
            if (!e.isObject())
                continue;
            const QJsonObject el = e.toObject();
            const QString et = el.value(QStringLiteral("type")).toString();
            if (et == QLatin1String("text")) {
                const QString text = jsonText(el.value(QStringLiteral("text"))).trimmed();
                if (!text.isEmpty())
                    emitEvent(AgentText{text});
            } else if (et == QLatin1String("tool_use")) {
                const QString name = el.contains(QStringLiteral("name")) ? jsonText(el.value(QStringLiteral("name")))
                                                                         : QStringLiteral("?");
                if (!rawRead) {
                    raw = JsonSpans::elements(JsonSpans::member(JsonSpans::member(_line, QStringLiteral("message")),
                                                                QStringLiteral("content")));
                    rawRead = true;
                }
                QStringList keys;
                if (index < raw.size())
                    keys = JsonSpans::keys(JsonSpans::member(raw.at(index), QStringLiteral("input")));
                emitEvent(AgentToolUse{name, el.value(QStringLiteral("input")).toObject(), keys});
            }
        }
    } else if (type == QLatin1String("result")) {
        emitEvent(AgentTurnDone{});
    } else if (type == QLatin1String("stream_event")) {
        if (!mainAgent)
            return;
        const QJsonObject ev = o.value(QStringLiteral("event")).toObject();
        if (ev.value(QStringLiteral("type")).toString() != QLatin1String("content_block_delta"))
            return;
        const QJsonObject delta = ev.value(QStringLiteral("delta")).toObject();
        if (delta.value(QStringLiteral("type")).toString() != QLatin1String("text_delta"))
            return;
        const QString text = jsonText(delta.value(QStringLiteral("text")));
        if (!text.isEmpty())
            emitEvent(AgentTextDelta{text});
    } else if (type == QLatin1String("control_request")) {
        handleControlRequest(o);
    } else if (type == QLatin1String("control_cancel_request")) {
        emitEvent(AgentPermissionCancelled{jsonText(o.value(QStringLiteral("request_id")))});
    }
}

void TerminalAgentSession::handleControlRequest(const QJsonObject &o)
{
    const QString requestId = jsonText(o.value(QStringLiteral("request_id")));
    const QJsonObject request = o.value(QStringLiteral("request")).toObject();
    const QJsonValue subtype = request.value(QStringLiteral("subtype"));
    if (subtype.toString() != QLatin1String("can_use_tool")) {
        const QString name = (subtype.isUndefined() || subtype.isNull()) ? QStringLiteral("null") : jsonText(subtype);
        writeControlResponse(QJsonObject{{QStringLiteral("subtype"), QStringLiteral("error")},
                                         {QStringLiteral("request_id"), requestId},
                                         {QStringLiteral("error"), QStringLiteral("unsupported request: ") + name}});
        return;
    }
    AgentPermissionRequest event;
    event.requestId = requestId;
    event.toolName = request.contains(QStringLiteral("tool_name"))
        ? jsonText(request.value(QStringLiteral("tool_name")))
        : QStringLiteral("?");
    event.description = jsonText(request.value(QStringLiteral("description")));
    event.input = request.value(QStringLiteral("input")).toObject();
    for (const QJsonValue &s : request.value(QStringLiteral("permission_suggestions")).toArray()) {
        const QJsonObject suggestion = s.toObject();
        if (suggestion.value(QStringLiteral("type")).toString() != QLatin1String("addRules")
            || suggestion.value(QStringLiteral("behavior")).toString() != QLatin1String("allow"))
            continue;
        for (const QJsonValue &r : suggestion.value(QStringLiteral("rules")).toArray()) {
            const QJsonObject rule = r.toObject();
            if (!rule.value(QStringLiteral("toolName")).isString())
                continue;
            const QJsonValue content = rule.value(QStringLiteral("ruleContent"));
            std::optional<QString> ruleContent;
            if (!content.isUndefined() && !content.isNull())
                ruleContent = jsonText(content);
            event.suggestions.append(PermissionRule{rule.value(QStringLiteral("toolName")).toString(), ruleContent});
        }
    }
    emitEvent(event);
}

void TerminalAgentSession::writeControlResponse(const QJsonObject &response)
{
    if (!_process)
        return;
    // Keys in the protocol's order: type first, then the response.
    const QString line
        = QStringLiteral("{\"type\":\"control_response\",\"response\":") + compact(response) + QLatin1Char('}');
    journalLine(QStringLiteral(">> ") + line);
    logAi(AiLogKind::request, QStringLiteral("Ответ на запрос разрешения"), pretty(response));
    try {
        writeLine(_process, line);
    } catch (...) {
    }
}

QCoro::Task<void> TerminalAgentSession::send(QString text)
{
    if (!_process)
        throw std::logic_error("Агент завершился до передачи поручения.");
    QString line = text;
    if (streamJson())
        line = QStringLiteral(
                   "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":")
            + quoted(text) + QStringLiteral("}]}}");
    journalLine(QStringLiteral(">> ") + line);
    logAi(AiLogKind::request, QStringLiteral("Сообщение агенту"), text);
    try {
        writeLine(_process, line);
    } catch (const std::exception &e) {
        journalLine(QStringLiteral("!! flush: ") + QString::fromUtf8(e.what()));
        throw;
    }
    co_return;
}

QCoro::Task<void> TerminalAgentSession::interrupt()
{
    if (!_process)
        co_return;
    if (streamJson()) {
        const QString line = QStringLiteral("{\"type\":\"control_request\",\"request_id\":\"stop_")
            + QString::number(QDateTime::currentMSecsSinceEpoch())
            + QStringLiteral("\",\"request\":{\"subtype\":\"interrupt\"}}");
        journalLine(QStringLiteral(">> ") + line);
        try {
            writeLine(_process, line);
        } catch (...) {
        }
    } else if (_process->processId() > 0) {
        ::kill(pid_t(_process->processId()), SIGINT);
    }
    co_return;
}

void TerminalAgentSession::respondPermission(const AgentPermissionRequest &request, bool allow,
                                             const QString &denyMessage, std::optional<QJsonObject> updatedInput)
{
    QJsonObject inner;
    if (allow) {
        inner = QJsonObject{{QStringLiteral("behavior"), QStringLiteral("allow")},
                            {QStringLiteral("updatedInput"), updatedInput ? *updatedInput : request.input}};
    } else {
        inner = QJsonObject{{QStringLiteral("behavior"), QStringLiteral("deny")},
                            {QStringLiteral("message"), denyMessage}};
    }
    // Compact JSON of a QJsonObject sorts keys; write these in protocol order.
    const QString innerText = allow
        ? QStringLiteral("{\"behavior\":\"allow\",\"updatedInput\":")
            + compact(inner.value(QStringLiteral("updatedInput")).toObject()) + QLatin1Char('}')
        : QStringLiteral("{\"behavior\":\"deny\",\"message\":") + quoted(denyMessage) + QLatin1Char('}');
    if (!_process)
        return;
    const QString requestIdJson = quoted(request.requestId);
    const QString line
        = QStringLiteral("{\"type\":\"control_response\",\"response\":{\"subtype\":\"success\",\"request_id\":")
        + requestIdJson + QStringLiteral(",\"response\":") + innerText + QStringLiteral("}}");
    journalLine(QStringLiteral(">> ") + line);
    const QJsonObject response{{QStringLiteral("subtype"), QStringLiteral("success")},
                               {QStringLiteral("request_id"), request.requestId},
                               {QStringLiteral("response"), inner}};
    logAi(AiLogKind::request, QStringLiteral("Ответ на запрос разрешения"), pretty(response));
    try {
        writeLine(_process, line);
    } catch (...) {
    }
}

QCoro::Task<void> TerminalAgentSession::stop()
{
    QPointer<QProcess> process = _process;
    _process = nullptr;
    cancelReaders();
    if (!process)
        co_return;
    const qint64 id = process->processId();
    process->closeWriteChannel();
    if (id > 0)
        AgentProcesses::killTree(id, SIGTERM);
    co_return;
}

// ---- launch helpers of the class ----

QStringList TerminalAgentSession::splitCommand(const QString &lineIn)
{
    const QString line = lineIn.trimmed();
    QStringList out;
    QString current;
    QChar quote;
    for (const QChar c : line) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else
                current += c;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char(' ')) {
            if (!current.isEmpty()) {
                out << current;
                current.clear();
            }
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        out << current;
    return out;
}

QCoro::Task<QString> TerminalAgentSession::resolveExecutable(QString name, bool useManualPath)
{
    const QString lower = name.toLower();
    QString manual;
    if (lower == QLatin1String("docker") || lower == QLatin1String("docker.exe")
        || lower == QLatin1String("docker.cmd"))
        manual = AgentSettings::text(QStringLiteral("docker_path"));
    else if (lower == QLatin1String("python") || lower == QLatin1String("python3")
             || lower == QLatin1String("python.exe") || lower == QLatin1String("python3.exe"))
        manual = AgentSettings::text(QStringLiteral("python_path"));
    if (useManualPath && !manual.isEmpty())
        co_return manual;
    if (name.isEmpty())
        co_return name;
    try {
        auto envTask = ShellEnv::env();
        const QMap<QString, QString> env = co_await std::move(envTask);
        const QString which = QStandardPaths::findExecutable(QStringLiteral("which"));
        if (!which.isEmpty()) {
            auto running = runAgent(which, {name}, env, std::chrono::seconds(15));
            const AgentRunResult result = co_await std::move(running);
            const QString found = pickWhere(result.standardOutput);
            if (result.exitCode == 0 && !found.isEmpty())
                co_return found;
        }
    } catch (...) {
    }
    const QString home = homeFolder();
    const QStringList candidates{QStringLiteral("/opt/homebrew/bin/") + name, QStringLiteral("/usr/local/bin/") + name,
                                 home + QStringLiteral("/.local/bin/") + name,
                                 home + QStringLiteral("/.npm-global/bin/") + name};
    for (const QString &c : candidates)
        if (fileThere(c))
            co_return c;
    if (!home.isEmpty()) {
        const QDir nvm(home + QStringLiteral("/.nvm/versions/node"));
        if (nvm.exists()) {
            const QStringList entries = nvm.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
            for (const QString &entry : entries) {
                const QString path = nvm.filePath(entry) + QStringLiteral("/bin/") + name;
                if (fileThere(path))
                    co_return path;
            }
        }
    }
    co_return name;
}

QString TerminalAgentSession::neutralCwd()
{
    QString home = homeFolder();
    if (home.isEmpty())
        home = QDir::tempPath();
    const QString path = QDir(home).filePath(QStringLiteral(".nolva-helper-neutral"));
    if (QDir().mkpath(path))
        return path;
    return QDir::tempPath();
}

void TerminalAgentSession::followRun(QProcess *process, AgentLineReader::LineFn onOutput,
                                     AgentLineReader::LineFn onError, std::function<void(int code)> ended)
{
    auto *reader = new AgentLineReader(process, std::move(onOutput), std::move(onError), process);
    const qint64 processId = process->processId();
    connect(process, &QProcess::finished, this,
            [process, reader, processId, ended = std::move(ended)](int exitCode, QProcess::ExitStatus status) {
                AgentProcesses::exited(processId);
                // QProcess has read what both pipes held at the exit.
                reader->flush();
                reader->cancel();
                ended(status == QProcess::CrashExit ? 128 + SIGKILL : exitCode);
                process->deleteLater();
            });
}
