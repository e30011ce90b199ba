#include "services/agents/kimi_session.h"

#include "services/agents/agent_launch.h"
#include "services/agents/agent_processes.h"
#include "services/ai_log/ai_log_lines.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTimer>
#include <csignal>

namespace {

constexpr qsizetype journalEntryMax = 4000;

} // namespace

KimiAgentSession::KimiAgentSession(QMap<QString, QString> env, QString exe, QString model, QString sessionId,
                                   QString workDir, QObject *parent)
    : TerminalAgentSession(exe, std::move(workDir), std::move(env), parent), _exe(std::move(exe)),
      _model(std::move(model))
{
    if (sessionId.startsWith(QLatin1String("kimi:")))
        _kimiSession = sessionId.mid(5);
    _continueLast = sessionId == QLatin1String("kimi:");
}

KimiAgentSession::~KimiAgentSession()
{
    if (_process)
        dropMessageFile();
}

void KimiAgentSession::note(const QString &entry)
{
    journalLine(entry.size() > journalEntryMax ? entry.left(journalEntryMax) + QStringLiteral("…") : entry);
}

bool KimiAgentSession::alive() const
{
    if (persistent())
        return _process && _process->state() != QProcess::NotRunning;
    return _alive;
}

std::optional<qint64> KimiAgentSession::pid() const
{
    if (!_process || _process->processId() <= 0)
        return std::nullopt;
    return _process->processId();
}

QCoro::Task<void> KimiAgentSession::start()
{
    QPointer<KimiAgentSession> self(this);
    auto probing = KimiCaps::of(_exe);
    const KimiCaps caps = co_await std::move(probing);
    if (!self)
        co_return;
    _caps = caps;
    _alive = true;
    if (!_model.isEmpty())
        emitEvent(AgentModelName{_model});
    if (!persistent()) {
        note(QStringLiteral("++ kimi: ход за ходом"));
        co_return;
    }
    if (_kimiSession.isEmpty() && !_continueLast)
        sessionSeen(newKimiSessionId());
    auto spawning = spawn(kimiSessionArgs(_model, _continueLast, _kimiSession));
    co_await std::move(spawning);
}

QCoro::Task<void> KimiAgentSession::spawn(QStringList args)
{
    note(QStringLiteral("++ start: ") + _exe + QLatin1Char(' ') + args.join(QLatin1Char(' ')));
    QPointer<KimiAgentSession> self(this);
    auto launching = launch(_exe, args);
    QProcess *process = co_await std::move(launching);
    if (!self) {
        if (process->processId() > 0)
            AgentProcesses::killTree(process->processId(), SIGKILL, 0);
        co_return;
    }
    QPointer<QProcess> previous = _process;
    _process = process;
    _interrupted = false;
    // A run still going is superseded: its output no longer counts.
    if (previous && previous->processId() > 0)
        AgentProcesses::killTree(previous->processId());
    if (!persistent())
        process->closeWriteChannel();
    followRun(
        process,
        [this, process](const QString &line) {
            if (_process == process)
                onLine(line);
        },
        [this, process](const QString &line) {
            if (_process == process)
                onErr(line);
        },
        [this, process](int code) { onExit(process, code); });
}

QCoro::Task<void> KimiAgentSession::send(QString text)
{
    logAi(AiLogKind::request, QStringLiteral("Сообщение агенту"), text);
    if (persistent()) {
        if (!_process || _process->state() != QProcess::Running)
            throw std::logic_error("Kimi завершился до передачи поручения.");
        // {"role":"user","content":…} in this key order.
        const QString line = QStringLiteral("{\"role\":\"user\",\"content\":")
            + QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1)
            + QLatin1Char('}');
        note(QStringLiteral(">> ") + line);
        try {
            writeLine(_process, line);
        } catch (const std::exception &e) {
            note(QStringLiteral("!! flush: ") + QString::fromUtf8(e.what()));
            throw;
        }
        co_return;
    }
    QString prompt = text;
    if (text.size() > messageFileAbove) {
        QSaveFile file(QDir(workingFolder()).filePath(messageFileName()));
        const QByteArray bytes = text.toUtf8();
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            throw std::runtime_error(
                ("Не удалось записать " + messageFileName() + ": " + file.errorString()).toStdString());
        prompt = QStringLiteral("Прочитай файл .nolva-message.md в этой папке — в нём сообщение целиком — и выполни "
                                "написанное в нём.");
    }
    auto spawning = spawn(kimiTurnArgs(prompt, _caps, _model, _continueLast, _kimiSession));
    co_await std::move(spawning);
}

void KimiAgentSession::onLine(const QString &line)
{
    note(QStringLiteral("<< ") + line);
    aiLogKimiLine(title(), line);
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return;
    bool isObject = false;
    QJsonObject o;
    if (trimmed.startsWith(QLatin1Char('{'))) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
        isObject = error.error == QJsonParseError::NoError && doc.isObject();
        if (isObject)
            o = doc.object();
    }
    if (!isObject) {
        emitEvent(AgentStatus{trimmed});
        return;
    }
    const QJsonValue sid = o.value(QStringLiteral("session_id"));
    if (sid.isString())
        sessionSeen(sid.toString());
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
    if (calls.isEmpty() && persistent())
        emitEvent(AgentTurnDone{});
}

void KimiAgentSession::onErr(const QString &line)
{
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return;
    note(QStringLiteral("!! ") + trimmed);
    logAi(AiLogKind::info, QStringLiteral("stderr"), trimmed);
    sessionSeen(kimiSessionIn(trimmed));
    emitEvent(AgentStatus{trimmed});
}

void KimiAgentSession::sessionSeen(const QString &id)
{
    if (id.isEmpty() || id == _kimiSession)
        return;
    _kimiSession = id;
    _continueLast = false;
    emitEvent(AgentSessionId{QStringLiteral("kimi:") + id});
}

void KimiAgentSession::onExit(QProcess *process, int code)
{
    note(QStringLiteral("++ exited: ") + QString::number(code));
    QString text = QStringLiteral("код ") + QString::number(code);
    if (code != 0)
        text += QStringLiteral(" — ") + kimiExitText(code);
    logAi(code != 0 ? AiLogKind::error : AiLogKind::info, QStringLiteral("Процесс завершился"), text);
    if (_process != process)
        return;
    _process = nullptr;
    const bool interrupted = _interrupted;
    _interrupted = false;
    if (!persistent()) {
        dropMessageFile();
        if (code == 0 || interrupted) {
            if (code == 0 && _kimiSession.isEmpty() && !_continueLast) {
                _continueLast = true;
                emitEvent(AgentSessionId{QStringLiteral("kimi:")});
            }
            emitEvent(AgentTurnDone{});
            return;
        }
        _alive = false;
        emitEvent(AgentExited{code});
        return;
    }
    _alive = false;
    emitEvent(AgentExited{interrupted ? 0 : code});
}

QCoro::Task<void> KimiAgentSession::interrupt()
{
    if (!_process)
        co_return;
    _interrupted = true;
    interruptAgentProcess(
        this, _process, [this] { return _process.data(); }, interruptGrace);
}

QCoro::Task<void> KimiAgentSession::stop()
{
    QPointer<QProcess> process = _process;
    _process = nullptr;
    _alive = false;
    if (process) {
        process->closeWriteChannel();
        if (process->processId() > 0)
            AgentProcesses::killTree(process->processId());
    }
    dropMessageFile();
    co_return;
}

void KimiAgentSession::dropMessageFile()
{
    QFile::remove(QDir(workingFolder()).filePath(messageFileName()));
}
