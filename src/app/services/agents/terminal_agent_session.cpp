/*
 * Runs an agent program as a child process and turns its output lines into session events, journal
 * entries and AI-log entries. A line that is a JSON object takes one path: the log, the sign-in
 * check, the subagent tracker, then a dispatch on its type that emits the events. Other lines
 * become status text or are just logged. While such an object is handled, its raw or decoded text
 * is held in two shared members, which are cleared before the next line. In the other direction,
 * messages, interrupts and permission answers are written as single lines to the process's input,
 * and they need a running process. The static helpers at the end split the command line and find
 * the program before the launch.
 */
#include "services/agents/terminal_agent_session.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/shell_env.h"
#include "models/json_read.h"
#include "services/agents/agent_launch.h"
#include "services/agents/agent_settings.h"
#include "services/agents/json_order.h"
#include "services/agents/line_worker.h"
#include "services/ai_log/ai_log_lines.h"
#include "services/ports/agent_setup.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <csignal>
#include <limits>

namespace {

// The compact form has no line breaks, which the callers rely on: each message to the agent must
// stay on one line.
QString compact(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Empty when neither variable has a value. neutralCwd() then turns to the temp folder, and
// resolveExecutable() skips the nvm search.
QString homeFolder()
{
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        home = qEnvironmentVariable("USERPROFILE");
    return home;
}

// A folder of that name does not count, and a link counts when it leads to a file. The executable
// bit is not looked at.
bool fileThere(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

// A text as a JSON string literal.
QString quoted(const QString &text)
{
    // The text is wrapped in an array because a QJsonDocument holds an array or an object, not a
    // bare string; the brackets are then cut off. For example, a"b becomes ["a\"b"] and then
    // "a\"b", with its quotes and escapes kept.
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// Claude Code's wording of a missing or expired sign-in, in a text shorter
// than limit.
bool signedOutText(const QString &text, qsizetype limit)
{
    // Static, so the pattern is compiled once. The gap of at most 40 characters without a dot or
    // line break keeps both words in one sentence: "OAuth token has expired" matches, "OAuth token
    // found. Session expired" does not.
    static const QRegularExpression pattern(
        QStringLiteral("OAuth (?:session|token)[^.\\n]{0,40}(?:expired|revoked|invalid)|Failed to authenticate|"
                       "Invalid API key|Please run /login|Not logged in|authentication_error|authentication_failed|"
                       "invalid_grant"),
        QRegularExpression::CaseInsensitiveOption);
    // The length is tested first, so a long text that merely quotes one of these phrases is
    // neither searched nor taken for a sign-in notice.
    return text.size() < limit && pattern.match(text).hasMatch();
}

// Claude Code's note of its own in an assistant line's message, whose
// text says it is not signed in.
bool signedOutNote(const ClaudeObject &line)
{
    // Either mark is enough. Without this test, an ordinary answer of the model that mentions
    // "Invalid API key" would count as a lost sign-in.
    if (line.model != QLatin1String("<synthetic>") && line.error.isUndefined())
        return false;
    for (const QJsonObject &part : json_read::objects(line.content))
        if (part.value(QStringLiteral("type")).toString() == QLatin1String("text")
            && signedOutText(json_read::text(part.value(QStringLiteral("text"))), 4000))
            return true;
    return false;
}

} // namespace

// _source is computed from the member _command, not from the parameter, which has been moved from
// by then. This works because the class declares _command before _source; swapping the
// declarations would read a string not yet constructed. The process object is a QObject child of
// the session and is deleted with it.
TerminalAgentSession::TerminalAgentSession(QString command, QString workingFolder, QMap<QString, QString> environment,
                                           QObject *parent)
    : AgentSession(std::move(workingFolder), parent), _command(std::move(command)), _source(sourceFor(_command)),
      _environment(std::move(environment)), _process(new SessionProcess(this))
{}

// The agent process goes with the session (SessionProcess ends its tree).
TerminalAgentSession::~TerminalAgentSession() = default;

bool TerminalAgentSession::loginLine(const QString &line)
{
    const AgentSetupPort *setup = Ports::get<AgentSetupPort>();
    return setup && setup->loginLine(line);
}

bool TerminalAgentSession::loginRecord(const ClaudeObject &record, const QByteArray &line)
{
    const AgentSetupPort *setup = Ports::get<AgentSetupPort>();
    return setup && setup->loginRecord(record, line);
}

// The error flag is required as well as the wording, so a successful turn whose result text quotes
// "Not logged in" does not match.
bool TerminalAgentSession::signedOutResult(const QJsonObject &o)
{
    return o.value(QStringLiteral("type")).toString() == QLatin1String("result")
        && json_read::boolean(o.value(QStringLiteral("is_error")))
        && signedOutText(json_read::text(o.value(QStringLiteral("result"))), 2000);
}

// For callers that hold just the JSON object; handleObject() already has the record and calls
// signedOutNote() directly.
bool TerminalAgentSession::signedOutMessage(const QJsonObject &o)
{
    return o.value(QStringLiteral("type")).toString() == QLatin1String("assistant") && signedOutNote(ClaudeObject(o));
}

// Decided by the command's text alone, wherever the words stand in it. The answer selects the form
// of send() and interrupt(): JSON messages, or plain text and a signal.
bool TerminalAgentSession::streamJson() const
{
    return _command.contains(QLatin1String("stream-json"));
}

bool TerminalAgentSession::alive() const
{
    return _process->running();
}

std::optional<qint64> TerminalAgentSession::pid() const
{
    return _process->pid();
}

// The name is the last path part of the first word: "/opt/my tools/claude" -p gives claude, and so
// "Claude Code". Splitting by splitCommand() keeps a quoted path with spaces whole.
QString TerminalAgentSession::sourceFor(const QString &command)
{
    const QStringList words = splitCommand(command);
    if (words.isEmpty())
        return QStringLiteral("агент");
    QString first = words.first();
    // Both separators are searched for, and the later one counts. With neither, both searches give
    // -1, so mid(0) keeps the whole word.
    const qsizetype cut = std::max(first.lastIndexOf(QLatin1Char('/')), first.lastIndexOf(QLatin1Char('\\')));
    const QString name = first.mid(cut + 1);
    if (name.startsWith(QLatin1String("claude")))
        return QStringLiteral("Claude Code");
    return name;
}

QString TerminalAgentSession::logSource() const
{
    return _source;
}

void TerminalAgentSession::logAi(AiLogKind kind, const QString &title, const QString &text)
{
    // The virtual logSource() is called instead of reading _source, so a derived session that
    // overrides it is logged under its own name. The parameter hides the method title(), hence
    // this->.
    AiLog::instance()->add(logSource(), kind, title, text, std::nullopt, this->title(),
                           kind == AiLogKind::request ? tuneLine() : QString());
}

// The arguments are taken by value because the coroutine can outlive the caller's variables while
// it waits for the launch.
QCoro::Task<ChildProcess *> TerminalAgentSession::launch(QString program, QStringList arguments,
                                                         SessionProcess::Handlers handlers,
                                                         SessionProcess::Earlier earlier)
{
    const CoGuard guard(this);
    auto launching = _process->launch(program, arguments, workingFolder(), _environment, std::move(handlers), earlier);
    ChildProcess *process = co_await guard(launching);
    co_return process;
}

QCoro::Task<void> TerminalAgentSession::start()
{
    const CoGuard guard(this);
    SessionProcess::Handlers handlers;
    // Taken before the first co_await, so it belongs to the moment start() was called. Other calls
    // on the session can run while the program is being looked up, and a ticket read afterwards
    // would reflect them.
    handlers.ticket = _process->ticket();
    QStringList words = splitCommand(_command);
    // takeFirst() also removes the program from words, which leaves just the arguments for the
    // launch. An empty command gives an empty name, which resolveExecutable() hands back as it is.
    const QString name = words.isEmpty() ? QString() : words.takeFirst();
    auto resolving = resolveExecutable(name);
    const QString program = co_await guard(resolving);
    journalLine(QStringLiteral("++ start: ") + program + QLatin1Char(' ') + words.join(QLatin1Char(' ')));
    // The handlers are filled in before the launch, so that they are in place for the first line
    // the process prints.
    handlers.outputLine = [this](AgentLine &line) { handleOutput(line); };
    handlers.error = [this](const QString &line) { handleError(line); };
    // The exit is reported also after stop.
    handlers.exited = [this](ChildProcess *, SessionProcess::Ending ending) { onExited(ending.code); };
    auto launching = launch(program, words, std::move(handlers));
    co_await guard(launching);
}

void TerminalAgentSession::onExited(int code)
{
    logExit(code);
    emitEvent(AgentExited{code});
}

// Code 1 with the explanation "x" gives "код 1 — x", logged as an error. Code 0 is logged as info,
// and its explanation is dropped.
void TerminalAgentSession::logExit(int code, const QString &explanation)
{
    journalLine(QStringLiteral("++ exited: ") + QString::number(code));
    QString text = QStringLiteral("код ") + QString::number(code);
    if (code != 0 && !explanation.isEmpty())
        text += QStringLiteral(" — ") + explanation;
    logAi(code != 0 ? AiLogKind::error : AiLogKind::info, QStringLiteral("Процесс завершился"), text);
}

QString TerminalAgentSession::errorLine(const QString &line, bool journalTrimmed, bool status)
{
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return {};
    journalLine(QStringLiteral("!! ") + (journalTrimmed ? trimmed : line));
    logAi(AiLogKind::info, QStringLiteral("stderr"), trimmed);
    if (status)
        emitEvent(AgentStatus{trimmed});
    return trimmed;
}

// The brace test spares plain text a JSON parse. An array, a cut-off object or an object with text
// after it also gives nothing.
std::optional<QJsonObject> TerminalAgentSession::objectOf(const QString &trimmedLine)
{
    if (!trimmedLine.startsWith(QLatin1Char('{')))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(trimmedLine.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

void TerminalAgentSession::handleOutput(AgentLine &output)
{
    // A line read as it came is parsed (off this thread) without being
    // decoded; it is decoded only when something shows it. Bytes that are
    // no valid UTF-8 or a line with other blanks around it fail there and
    // take the decoded, trimmed form.
    const QByteArray &bytes = output.bytes;
    if (output.record) {
        // The journal keeps the line a while: its own copy, made here.
        journalLine(QLatin1StringView("<< "), QByteArray(bytes.constData(), bytes.size()));
        // A pointer to the caller's buffer, not a copy. It is valid during the handleLine() call
        // below, which resets it to null at its end.
        _bytes = &bytes;
        output.record->readTexts();
        handleLine(*output.record, bytes);
        return;
    }
    // On this path _bytes stays null, which tells lineText() and handleObject() to work from
    // _line.
    handleText(QString::fromUtf8(bytes));
}

// Decodes at most once per line, and not at all if nobody asks. The test is for a null string, the
// state handleLine() leaves behind; handleText() fills _line beforehand, and that text is then
// returned as it is.
QString TerminalAgentSession::lineText()
{
    if (_line.isNull() && _bytes)
        _line = QString::fromUtf8(*_bytes).trimmed();
    return _line;
}

void TerminalAgentSession::handleText(const QString &line)
{
    journalLine(QLatin1StringView("<< "), line);
    const QString trimmed = line.trimmed();
    // Plain text is logged, checked for a sign-in notice and, unless blank, shown as a status. The
    // sign-in event goes out before the status.
    if (!trimmed.startsWith(QLatin1Char('{'))) {
        aiLogClaudeLine(logSource(), title(), line);
        if (loginLine(trimmed))
            emitEvent(AgentLoginExpired{trimmed, QStringLiteral("claude")});
        if (!trimmed.isEmpty())
            emitEvent(AgentStatus{trimmed});
        return;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
    // A line that starts like an object but does not parse is logged and checked for a sign-in
    // notice, but unlike plain text it emits no status.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        aiLogClaudeLine(logSource(), title(), line);
        if (loginLine(trimmed))
            emitEvent(AgentLoginExpired{trimmed, QStringLiteral("claude")});
        return;
    }
    // Must be set before handleLine(): with no raw bytes kept, it is the one source for lineText()
    // and for the key order of tool inputs.
    _line = trimmed;
    handleLine(ClaudeObject(doc.object()), trimmed.toUtf8());
}

void TerminalAgentSession::handleLine(const ClaudeObject &line, const QByteArray &bytes)
{
    // Every reader gets the one record of the line, read once.
    aiLogClaudeObject(logSource(), title(), line, [this] { return lineText(); });
    if (loginRecord(line, bytes))
        emitEvent(AgentLoginExpired{lineText(), QStringLiteral("claude")});
    // The tracker takes in the line before handleObject() emits events, so a listener that asks
    // subagents() finds this line already counted.
    _subagents.feed(line);
    handleObject(line);
    // Both are cleared together, and the early returns in handleObject() still lead here. A
    // pointer left set would outlive its buffer, and a text left set would be returned by
    // lineText() for the next line.
    _bytes = nullptr;
    _line = QString();
}

void TerminalAgentSession::handleError(const QString &line)
{
    // errorLine() has already emitted the status by the time it returns, so here the sign-in event
    // follows the status. Its empty result stands for a blank line.
    const QString trimmed = errorLine(line);
    if (!trimmed.isEmpty() && loginLine(trimmed))
        emitEvent(AgentLoginExpired{trimmed, QStringLiteral("claude")});
}

// Dispatches on the line's type; types not named here are ignored. A subagent's assistant line
// still yields text and tool events but no usage, while its stream events are dropped altogether.
void TerminalAgentSession::handleObject(const ClaudeObject &line)
{
    const QJsonObject &o = line.object;
    const QString &type = line.type;
    const bool mainAgent = !line.fromSubagent();
    if (type == QLatin1String("system")) {
        // Read from every system line that carries it, not just from "init", so the same id can be
        // emitted more than once.
        const QJsonValue sid = o.value(QStringLiteral("session_id"));
        if (sid.isString() && !sid.toString().isEmpty())
            emitEvent(AgentSessionId{sid.toString()});
        const QString subtype = o.value(QStringLiteral("subtype")).toString();
        // Must come before the "init" test, which returns for all other subtypes.
        if (subtype == QLatin1String("api_retry"))
            handleRetry(o);
        if (subtype != QLatin1String("init"))
            return;
        const QString model = jsonText(o.value(QStringLiteral("model")));
        if (!model.isEmpty())
            emitEvent(AgentModelName{model});
        QStringList servers;
        // Builds one text from the list: a server "git" with status "connected" and a server "db"
        // with status "failed" give "git (connected), db (failed)". Entries that are not objects
        // are left out.
        for (const QJsonValue &s : o.value(QStringLiteral("mcp_servers")).toArray()) {
            if (!s.isObject())
                continue;
            const QJsonObject server = s.toObject();
            servers << jsonText(server.value(QStringLiteral("name"))) + QStringLiteral(" (")
                    + jsonText(server.value(QStringLiteral("status"))) + QLatin1Char(')');
        }
        const QString list = servers.join(QStringLiteral(", "));
        // A further "init" with the same servers and statuses stays silent; a changed status
        // alters the text and is shown again.
        if (!list.isEmpty() && list != _lastMcp) {
            _lastMcp = list;
            emitEvent(AgentStatus{QStringLiteral("MCP: ") + list});
        }
    } else if (type == QLatin1String("assistant")) {
        // Done before the sign-in test, so the program's own notes clear the pending retry too, as
        // do a subagent's lines.
        _serverRetry.reset();
        // The program's own note that it is not signed in is no answer of
        // the agent; the agent setup's check, when installed, reports it.
        const QJsonObject &message = line.message;
        if (signedOutNote(line)) {
            if (!Ports::get<AgentSetupPort>())
                emitEvent(AgentLoginExpired{lineText(), QStringLiteral("claude")});
            return;
        }
        const QJsonValue usage = message.value(QStringLiteral("usage"));
        // A subagent's line carries the counts of its own requests, so it is kept out of the main
        // agent's figure.
        if (usage.isObject() && mainAgent) {
            const QJsonObject u = usage.toObject();
            // Each count is clamped, and so is their sum.
            const auto count = [&u](const char *key) { return json_read::integer(u.value(QLatin1String(key))); };
            qint64 sum = 0;
            for (const char *key : {"input_tokens", "cache_creation_input_tokens", "cache_read_input_tokens"}) {
                const qint64 n = count(key);
                // Adds without signed overflow: the limit is compared by subtraction, and n > 0
                // keeps that subtraction within range. Counts of 1200, 300 and 45000 give 46500; a
                // sum that would pass the maximum stays at it.
                sum = (n > 0 && sum > std::numeric_limits<qint64>::max() - n) ? std::numeric_limits<qint64>::max()
                                                                              : sum + n;
            }
            // Missing counts add up to 0 and emit nothing, so a line without figures does not
            // report a usage of zero.
            if (sum > 0)
                emitEvent(AgentUsage{sum});
        }
        // The raw content elements, for the key order of tool inputs; read
        // only when a tool is called, from the line as read when there is
        // one (nothing to decode), else from its text.
        QList<QByteArrayView> rawBytes;
        // Both lists hold views, into the buffer behind _bytes or into _line, so that text must
        // stay unchanged until the loop ends. Only one of the two is filled for a given line.
        QList<QStringView> raw;
        bool rawRead = false;
        for (qsizetype index = 0; index < line.elements.size(); ++index) {
            const ClaudeElement &e = line.elements.at(index);
            // Skipped, but still counted by index, which has to stay in step with the raw element
            // lists read below.
            if (!e.isObject)
                continue;
            const QJsonObject &el = e.object;
            const QString &et = e.type;
            if (et == QLatin1String("text")) {
                // A complete text block is trimmed, and one made of blanks alone emits nothing.
                const QString text = e.text.trimmed();
                if (!text.isEmpty())
                    emitEvent(AgentText{text});
            } else if (et == QLatin1String("tool_use")) {
                const QString name = el.contains(QStringLiteral("name")) ? jsonText(el.value(QStringLiteral("name")))
                                                                         : QStringLiteral("?");
                // A flag and not a test for an empty list, so that a line whose raw elements
                // cannot be found is searched just once, however many tools it calls.
                if (!rawRead) {
                    if (_bytes)
                        rawBytes = JsonSpans::elements(
                            JsonSpans::member(JsonSpans::member(QByteArrayView(*_bytes), QStringLiteral("message")),
                                              QStringLiteral("content")));
                    else
                        raw = JsonSpans::elements(JsonSpans::member(JsonSpans::member(_line, QStringLiteral("message")),
                                                                    QStringLiteral("content")));
                    rawRead = true;
                }
                QStringList keys;
                // QJsonObject sorts its keys, so the written order comes from the raw text:
                // {"path":1,"limit":2} gives path, limit here, while the parsed input lists limit
                // first. If the raw list is too short, keys stays empty and the event is still
                // emitted.
                if (_bytes && index < rawBytes.size())
                    keys = JsonSpans::keys(JsonSpans::member(rawBytes.at(index), QStringLiteral("input")));
                else if (!_bytes && index < raw.size())
                    keys = JsonSpans::keys(JsonSpans::member(raw.at(index), QStringLiteral("input")));
                emitEvent(AgentToolUse{name, el.value(QStringLiteral("input")).toObject(), keys});
            }
        }
    } else if (type == QLatin1String("result")) {
        _serverRetry.reset();
        // With a setup port installed, handleLine() has already run its check on this line;
        // testing again here could report the same loss twice. The event goes out before the end
        // of the turn.
        if (!Ports::get<AgentSetupPort>() && signedOutResult(o))
            emitEvent(AgentLoginExpired{lineText(), QStringLiteral("claude")});
        emitEvent(AgentTurnDone{});
    } else if (type == QLatin1String("stream_event")) {
        // Returns before the reset below, so a subagent's stream leaves a pending retry in place.
        if (!mainAgent)
            return;
        _serverRetry.reset();
        const QJsonObject ev = o.value(QStringLiteral("event")).toObject();
        if (ev.value(QStringLiteral("type")).toString() != QLatin1String("content_block_delta"))
            return;
        const QJsonObject delta = ev.value(QStringLiteral("delta")).toObject();
        if (delta.value(QStringLiteral("type")).toString() != QLatin1String("text_delta"))
            return;
        // Not trimmed, unlike a complete text block: a piece such as " world" needs its leading
        // space when the pieces are joined.
        const QString text = jsonText(delta.value(QStringLiteral("text")));
        if (!text.isEmpty())
            emitEvent(AgentTextDelta{text});
    } else if (type == QLatin1String("control_request")) {
        handleControlRequest(o);
    } else if (type == QLatin1String("control_cancel_request")) {
        emitEvent(AgentPermissionCancelled{jsonText(o.value(QStringLiteral("request_id")))});
    }
}

void TerminalAgentSession::handleRetry(const QJsonObject &o)
{
    // Assigned even when the result is empty: a retry after an HTTP status clears an earlier
    // unanswered one and emits no status.
    _serverRetry = unansweredRetry(o, _environment.value(QStringLiteral("ANTHROPIC_BASE_URL")));
    if (_serverRetry)
        emitEvent(AgentStatus{serverRetryText(*_serverRetry)});
}

// Checks type and subtype itself, since it is static and can be given any output line, not just
// one that handleObject() has sorted out.
std::optional<AgentSession::ServerRetry> TerminalAgentSession::unansweredRetry(const QJsonObject &o,
                                                                               const QString &baseUrl)
{
    if (o.value(QStringLiteral("type")).toString() != QLatin1String("system")
        || o.value(QStringLiteral("subtype")).toString() != QLatin1String("api_retry"))
        return std::nullopt;
    // A retry after an HTTP status: the server answered, only not yet well.
    const QJsonValue status = o.value(QStringLiteral("error_status"));
    // JSON null counts the same as an absent member: no answer came. An error_status of 529 ends
    // here with no result.
    if (!status.isUndefined() && !status.isNull())
        return std::nullopt;
    ServerRetry retry;
    retry.address = baseUrl.trimmed();
    // Removes every trailing slash, so "host/v1//" becomes "host/v1". An address left empty is
    // worded by serverRetryText() as the vendor's server.
    while (retry.address.endsWith(QLatin1Char('/')))
        retry.address.chop(1);
    // Clamped while still 64 bits wide, then narrowed to int: 5000000000 becomes 1000 instead of
    // wrapping, and a negative number becomes 0.
    retry.attempt = int(std::clamp<qint64>(json_read::integer(o.value(QStringLiteral("attempt"))), 0, 1000));
    retry.attempts = int(std::clamp<qint64>(json_read::integer(o.value(QStringLiteral("max_retries"))), 0, 1000));
    return retry;
}

// Attempt 3 of 10 reads " (попытка 3 из 10)". A total below the attempt is left out, giving "
// (попытка 3)", and attempt 0 drops the whole bracket.
QString TerminalAgentSession::serverRetryText(const ServerRetry &retry)
{
    QString attempt;
    if (retry.attempt > 0) {
        attempt = QStringLiteral(" (попытка ") + QString::number(retry.attempt);
        if (retry.attempts >= retry.attempt)
            attempt += QStringLiteral(" из ") + QString::number(retry.attempts);
        attempt += QLatin1Char(')');
    }
    // Without an address the user has no server of their own to start, so the advice is to check
    // the internet connection; otherwise serverAdvice() follows.
    if (retry.address.isEmpty())
        return QStringLiteral("Claude Code не может связаться с сервером модели и повторяет запрос") + attempt
            + QStringLiteral(". Проверьте подключение к интернету.");
    return QStringLiteral("Сервер модели ") + retry.address
        + QStringLiteral(" не отвечает, Claude Code повторяет запрос") + attempt + QStringLiteral(". ")
        + serverAdvice();
}

QString TerminalAgentSession::serverAdvice()
{
    return QStringLiteral("Запустите сервер модели или измените адрес: «Настройки» → «Работа с ИИ» → «Подключения» → "
                          "«Свой сервер модели».");
}

void TerminalAgentSession::handleControlRequest(const QJsonObject &o)
{
    const QString requestId = jsonText(o.value(QStringLiteral("request_id")));
    const QJsonObject request = o.value(QStringLiteral("request")).toObject();
    const QJsonValue subtype = request.value(QStringLiteral("subtype"));
    // Any other subtype is answered with an error under the same request id, so the agent is not
    // left waiting for a reply. A missing subtype is named "null" in that error.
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
    // Keeps just the suggestions that add "allow" rules; one that denies or changes something else
    // is passed over.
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
            // Keeps a rule without content apart from one with empty content: toolName "Bash"
            // alone gives no value, while ruleContent "git status" gives that text. Rules whose
            // toolName is not a string are skipped.
            std::optional<QString> ruleContent;
            if (!content.isUndefined() && !content.isNull())
                ruleContent = jsonText(content);
            event.suggestions.append(PermissionRule{rule.value(QStringLiteral("toolName")).toString(), ruleContent});
        }
    }
    // The answer comes later through respondPermission(), which needs the id and the input stored
    // in this event.
    emitEvent(event);
}

void TerminalAgentSession::writeControlResponse(const QJsonObject &response)
{
    // With the process gone the answer is dropped before it reaches the journal or the log, so
    // neither shows a reply that was not attempted.
    if (!_process->running())
        return;
    // Keys in the protocol's order: type first, then the response.
    const QString line
        = QStringLiteral("{\"type\":\"control_response\",\"response\":") + compact(response) + QLatin1Char('}');
    journalLine(QStringLiteral(">> ") + line);
    logAi(AiLogKind::request, QStringLiteral("Ответ на запрос разрешения"), pretty(response));
    // This runs inside the handling of an output line. An exception let out here would skip the
    // clearing of _bytes and _line at the end of handleLine().
    try {
        _process->writeLine(line);
    } catch (...) {
    }
}

QCoro::Task<void> TerminalAgentSession::send(QString text)
{
    // Unlike interrupt(), which returns quietly, a message that cannot be delivered is an error
    // the caller has to learn of.
    if (!_process->running())
        throw std::logic_error("Агент завершился до передачи поручения.");
    QString line = text;
    // quoted() escapes line breaks, so a message of several lines still travels as one line of
    // JSON. Without stream-json the text is written as it is.
    if (streamJson())
        line = QStringLiteral(
                   "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":")
            + quoted(text) + QStringLiteral("}]}}");
    journalLine(QStringLiteral(">> ") + line);
    // The AI log gets the user's text, while the journal above keeps the exact line sent.
    logAi(AiLogKind::request, QStringLiteral("Сообщение агенту"), text);
    try {
        _process->writeLine(line);
    } catch (const std::exception &e) {
        // The line was journaled before the write, so this entry marks it as not delivered; the
        // exception then goes on to the caller.
        journalLine(QStringLiteral("!! flush: ") + QString::fromUtf8(e.what()));
        throw;
    }
    co_return;
}

QCoro::Task<void> TerminalAgentSession::interrupt()
{
    if (!_process->running())
        co_return;
    if (streamJson()) {
        // The clock's milliseconds tell one interrupt's id from another's. Nothing waits for the
        // reply: handleObject() has no case for "control_response".
        const QString line = QStringLiteral("{\"type\":\"control_request\",\"request_id\":\"stop_")
            + QString::number(Clock::instance()->nowMs())
            + QStringLiteral("\",\"request\":{\"subtype\":\"interrupt\"}}");
        journalLine(QStringLiteral(">> ") + line);
        try {
            _process->writeLine(line);
        } catch (...) {
        }
    } else {
        // A plain command has no control messages, so it gets the signal a terminal sends on
        // Ctrl+C.
        _process->signalCurrent(SIGINT);
    }
    co_return;
}

void TerminalAgentSession::respondPermission(const AgentPermissionRequest &request, bool allow,
                                             const QString &denyMessage, std::optional<QJsonObject> updatedInput)
{
    // The answer is built twice: inner is the object for the AI log, innerText the same content as
    // text for the agent. A change to one has to be made in the other.
    QJsonObject inner;
    if (allow) {
        // Without a changed input the request's own input is sent back, so an "allow" answer
        // carries an input in either case.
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
    // Nothing is journaled or logged for a process that has ended, as in writeControlResponse().
    if (!_process->running())
        return;
    // Escaped like any other text, since the id comes from the agent and is placed into hand-built
    // JSON.
    const QString requestIdJson = quoted(request.requestId);
    const QString line
        = QStringLiteral("{\"type\":\"control_response\",\"response\":{\"subtype\":\"success\",\"request_id\":")
        + requestIdJson + QStringLiteral(",\"response\":") + innerText + QStringLiteral("}}");
    journalLine(QStringLiteral(">> ") + line);
    const QJsonObject response{{QStringLiteral("subtype"), QStringLiteral("success")},
                               {QStringLiteral("request_id"), request.requestId},
                               {QStringLiteral("response"), inner}};
    logAi(AiLogKind::request, QStringLiteral("Ответ на запрос разрешения"), pretty(response));
    // A failed write is not reported to the caller; the journal and the AI log already hold the
    // answer by then.
    try {
        _process->writeLine(line);
    } catch (...) {
    }
}

QCoro::Task<void> TerminalAgentSession::stop()
{
    // Forgotten first, so alive() is false at once; the tree is listed
    // before the input closes (an agent that ends on end of input would
    // otherwise leave its children unfound).
    _process->stop(true);
    co_return;
}

// ---- launch helpers of the class ----

QStringList TerminalAgentSession::splitCommand(const QString &lineIn)
{
    const QString line = lineIn.trimmed();
    QStringList out;
    QString current;
    // A null character means outside quotes; otherwise it holds the quote that must close the
    // part. The other kind of quote is then plain text: 'say "hi"' gives the word say "hi".
    QChar quote;
    for (const QChar c : line) {
        if (!quote.isNull()) {
            // A closing quote does not end the word, only a space does: --a="b c"d becomes --a=b
            // cd. Backslashes have no special meaning, so Windows paths come through unchanged.
            if (c == quote)
                quote = QChar();
            else
                current += c;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char(' ')) {
            // Runs of spaces produce no empty words, and neither does an empty pair of quotes
            // standing alone.
            if (!current.isEmpty()) {
                out << current;
                current.clear();
            }
        } else {
            current += c;
        }
    }
    // Adds the last word, which no space follows. If a quote was never closed, this word holds
    // everything after it, spaces included.
    if (!current.isEmpty())
        out << current;
    return out;
}

// Tries in turn the path from the settings, an absolute path, `which`, a few usual folders and the
// nvm folders; the first hit wins. The settings apply to bare names only: "python3" can be
// replaced by them, "/usr/bin/python3" cannot.
QCoro::Task<QString> TerminalAgentSession::resolveExecutable(QString name, bool useManualPath)
{
    const QString lower = name.toLower();
    QString manual;
    if (lower == QLatin1String("docker") || lower == QLatin1String("docker.exe")
        || lower == QLatin1String("docker.cmd"))
        manual = AgentSettings::text(SettingKey::DockerPath);
    else if (lower == QLatin1String("python") || lower == QLatin1String("python3")
             || lower == QLatin1String("python.exe") || lower == QLatin1String("python3.exe"))
        manual = AgentSettings::text(SettingKey::PythonPath);
    // The user's path is returned without a look at the disk, so a wrong one shows up at the
    // launch. Passing false for useManualPath skips it and searches as for any other program.
    if (useManualPath && !manual.isEmpty())
        co_return manual;
    if (name.isEmpty())
        co_return name;
    // A path to a program names it already: `which` would print it back.
    if (QDir::isAbsolutePath(name)) {
        // An absolute path that is not an executable file does not end the search; the steps below
        // still try it.
        const QFileInfo info(name);
        if (info.isFile() && info.isExecutable())
            co_return name;
    }
    // A failure of the shell environment or of `which` is no failure of the search: it goes on
    // with the fixed folders below.
    try {
        auto envTask = ShellEnv::env();
        const QMap<QString, QString> env = co_await std::move(envTask);
        // `which` itself is found through this process's PATH but runs with the shell's
        // environment, so it searches the PATH of the user's shell. That one can name folders
        // which a program started from the desktop does not have.
        const QString which = QStandardPaths::findExecutable(QStringLiteral("which"));
        if (!which.isEmpty()) {
            auto running = runAgent(which, {name}, env, std::chrono::seconds(15));
            const AgentRunResult result = co_await std::move(running);
            const QString found = pickWhere(result.standardOutput);
            // Both are required: text printed by a failed run is not taken for a path.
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
            // The entries come in no set order, and the first version folder that has the program
            // is used. For an entry "v20" and the name "claude" the path ends in v20/bin/claude.
            const QStringList entries = nvm.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
            for (const QString &entry : entries) {
                const QString path = nvm.filePath(entry) + QStringLiteral("/bin/") + name;
                if (fileThere(path))
                    co_return path;
            }
        }
    }
    // Nothing was found, so the bare name goes back and the launch decides whether it can be
    // started.
    co_return name;
}

QString TerminalAgentSession::neutralCwd()
{
    QString home = homeFolder();
    if (home.isEmpty())
        home = QDir::tempPath();
    const QString path = QDir(home).filePath(QStringLiteral(".nolva-helper-neutral"));
    // mkpath() also succeeds when the folder exists, so repeated calls give the same path. If it
    // cannot be made, the temp folder itself serves.
    if (QDir().mkpath(path))
        return path;
    return QDir::tempPath();
}
