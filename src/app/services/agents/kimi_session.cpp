/*
 * Runs a chat with Kimi in one of two modes, chosen by the probe in start(): a persistent process
 * that gets JSON lines on its input, or a new process for each message. start() has to finish
 * before send(), which takes its mode and flags from _caps. Output passes through onLine and
 * onErr, which turn it into events and pick up the session id. onExit decides whether an ended
 * process means a finished turn or a finished session. _kimiSession and _continueLast carry the
 * conversation from one process to the next.
 */
#include "services/agents/kimi_session.h"

#include "core/async.h"
#include "services/agents/agent_launch.h"
#include "services/ai_log/ai_log_lines.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

KimiAgentSession::KimiAgentSession(QMap<QString, QString> env, QString exe, QString model, QString sessionId,
                                   QString workDir, QObject *parent)
    : TerminalAgentSession(exe, std::move(workDir), std::move(env), parent), _exe(std::move(exe)),
      _model(std::move(model))
{
    // "kimi:abc" resumes session abc; a bare "kimi:" leaves the id empty and asks to continue the
    // last session. An id without the prefix sets neither, so a new conversation begins.
    if (sessionId.startsWith(QLatin1String("kimi:")))
        _kimiSession = sessionId.mid(5);
    _continueLast = sessionId == QLatin1String("kimi:");
}

KimiAgentSession::~KimiAgentSession()
{
    if (process().current())
        dropMessageFile();
}

bool KimiAgentSession::alive() const
{
    // Between turns of the one-process-per-message mode no process runs, so only the flag can tell
    // that the session is still usable.
    if (persistent())
        return process().running();
    return _alive;
}

std::optional<qint64> KimiAgentSession::pid() const
{
    return process().pid();
}

QCoro::Task<void> KimiAgentSession::start()
{
    const CoGuard guard(this);
    // Taken before the first suspension, so the launch after the probe carries the ticket of this
    // call and not a later one.
    const quint64 ticket = process().ticket();
    // Probed as it will run: the session's variables may name the Node it needs.
    auto probing = KimiCaps::of(_exe, environment());
    const KimiCaps caps = co_await guard(probing);
    _caps = caps;
    _alive = true;
    if (!caps.helpRead)
        journalLine(QStringLiteral("++ kimi: справка программы не прочитана, флаги по умолчанию"));
    if (!_model.isEmpty())
        emitEvent(AgentModelName{_model});
    if (!persistent()) {
        journalLine(QStringLiteral("++ kimi: ход за ходом"));
        co_return;
    }
    // A new persistent session gets its id here, so it is announced and ready for the arguments
    // before any output arrives. In the other mode the id is learned from the output.
    if (_kimiSession.isEmpty() && !_continueLast)
        sessionSeen(newKimiSessionId());
    auto spawning = spawn(kimiSessionArgs(_model, _continueLast, _kimiSession, _caps), ticket);
    co_await guard(spawning);
}

QCoro::Task<ChildProcess *> KimiAgentSession::spawn(QStringList args, quint64 ticket)
{
    const CoGuard guard(this);
    journalLine(QStringLiteral("++ start: ") + _exe + QLatin1Char(' ') + args.join(QLatin1Char(' ')));
    SessionProcess::Handlers handlers;
    handlers.ticket = ticket;
    handlers.output = [this](const QString &line) { onLine(line); };
    handlers.error = [this](const QString &line) { onErr(line); };
    handlers.exited = [this](ChildProcess *, SessionProcess::Ending ending) { onExit(ending); };
    // A run still going is superseded: its tree is ended.
    auto launching = launch(_exe, args, std::move(handlers));
    ChildProcess *child = co_await guard(launching);
    // A per-message process has its prompt in the arguments; closing the input gives it end of
    // file instead of leaving it to wait for more.
    if (!persistent())
        child->closeInput();
    co_return child;
}

QCoro::Task<void> KimiAgentSession::send(QString text)
{
    const CoGuard guard(this);
    const quint64 ticket = process().ticket();
    logAi(AiLogKind::request, QStringLiteral("Сообщение агенту"), text);
    // QJsonObject would sort the keys, so the line is put together by hand. The text is escaped as
    // a one-element array whose brackets are then cut off: ["hi"] becomes "hi".
    if (persistent()) {
        if (!process().running())
            throw std::logic_error("Kimi завершился до передачи поручения.");
        // {"role":"user","content":…} in this key order.
        const QString line = QStringLiteral("{\"role\":\"user\",\"content\":")
            + QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1)
            + QLatin1Char('}');
        journalLine(QStringLiteral(">> ") + line);
        try {
            process().writeLine(line);
        } catch (const std::exception &e) {
            journalLine(QStringLiteral("!! flush: ") + QString::fromUtf8(e.what()));
            throw;
        }
        co_return;
    }
    QString prompt = text;
    // The size counts UTF-16 units: 8000 still go into the arguments, 8001 go into the file and
    // the prompt only points to it. QSaveFile puts the file in place at commit, so a failed write
    // leaves no partial message.
    if (text.size() > messageFileAbove) {
        QSaveFile file(QDir(workingFolder()).filePath(messageFileName()));
        const QByteArray bytes = text.toUtf8();
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            throw std::runtime_error(
                ("Не удалось записать " + messageFileName() + ": " + file.errorString()).toStdString());
        prompt = QStringLiteral("Прочитай файл .nolva-message.md в этой папке — в нём сообщение целиком — и выполни "
                                "написанное в нём.");
    }
    auto spawning = spawn(kimiTurnArgs(prompt, _caps, _model, _continueLast, _kimiSession), ticket);
    co_await guard(spawning);
}

void KimiAgentSession::onLine(const QString &line)
{
    journalLine(QStringLiteral("<< ") + line);
    aiLogKimiLine(title(), line);
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return;
    const std::optional<QJsonObject> object = objectOf(trimmed);
    if (!object) {
        emitEvent(AgentStatus{trimmed});
        return;
    }
    const QJsonObject &o = *object;
    // Read before the retry and role checks, so a line of any role can name the session.
    const QJsonValue sid = o.value(QStringLiteral("session_id"));
    if (sid.isString())
        sessionSeen(sid.toString());
    const QString retry = kimiRetryNote(o);
    if (!retry.isEmpty()) {
        emitEvent(AgentStatus{retry});
        return;
    }
    if (o.value(QStringLiteral("role")).toString() != QLatin1String("assistant"))
        return;
    const QString text = kimiText(o.value(QStringLiteral("content")));
    if (!text.isEmpty())
        emitEvent(AgentText{text});
    const QJsonArray calls = o.value(QStringLiteral("tool_calls")).toArray();
    for (const QJsonValue &c : calls) {
        const KimiToolCall call = kimiToolCall(c);
        const KimiToolView view = kimiToolView(call.name, call.arguments);
        emitEvent(AgentToolUse{view.name, view.input});
    }
    // In persistent mode an assistant message without tool calls ends the turn. A per-message run
    // reports its end from onExit, so an event here would report the turn twice.
    if (calls.isEmpty() && persistent())
        emitEvent(AgentTurnDone{});
}

void KimiAgentSession::onErr(const QString &line)
{
    const QString trimmed = errorLine(line, true, false);
    if (trimmed.isEmpty())
        return;
    // A line without an id gives "", which sessionSeen ignores.
    sessionSeen(kimiSessionIn(trimmed));
    emitEvent(AgentStatus{trimmed});
}

void KimiAgentSession::sessionSeen(const QString &id)
{
    if (id.isEmpty() || id == _kimiSession)
        return;
    _kimiSession = id;
    // A known id replaces "the last session": later runs resume by the id.
    _continueLast = false;
    emitEvent(AgentSessionId{QStringLiteral("kimi:") + id});
}

void KimiAgentSession::onExit(SessionProcess::Ending ending)
{
    const int code = ending.code;
    logExit(code, kimiExitText(code));
    // A process that is no longer current must not end the turn or the session, nor remove a
    // message file that a newer run may be reading.
    if (!ending.current)
        return;
    const bool interrupted = ending.interrupted;
    if (!persistent()) {
        dropMessageFile();
        if (code == 0 || interrupted) {
            // After a clean run that named no id, the next message can only continue the last
            // session; the bare "kimi:" is the form the constructor reads back as that.
            if (code == 0 && _kimiSession.isEmpty() && !_continueLast) {
                _continueLast = true;
                emitEvent(AgentSessionId{QStringLiteral("kimi:")});
            }
            emitEvent(AgentTurnDone{});
            return;
        }
        // A failed run ends the whole session: code 1 without an interrupt gives AgentExited{1},
        // and alive() turns false.
        _alive = false;
        emitEvent(AgentExited{code});
        return;
    }
    // Here the process is the session, so even an interrupt ends it, but it is reported as 0 and
    // not as a failure.
    _alive = false;
    emitEvent(AgentExited{interrupted ? 0 : code});
}

QCoro::Task<void> KimiAgentSession::interrupt()
{
    // In persistent mode this ends the session's process within the grace.
    process().interrupt(interruptGrace);
    co_return;
}

QCoro::Task<void> KimiAgentSession::stop()
{
    _alive = false;
    // The tree is listed before the input closes; the killed process's
    // later exit is only logged.
    process().stop(true);
    dropMessageFile();
    co_return;
}

void KimiAgentSession::dropMessageFile()
{
    QFile::remove(QDir(workingFolder()).filePath(messageFileName()));
}
