#include "services/agents/cli_agent_session.h"

#include "services/agents/agent_launch.h"
#include "services/agents/agent_processes.h"

#include <QTimer>
#include <csignal>
#include <memory>

CliAgentSession::CliAgentSession(QString templateText, QString workingFolder, QMap<QString, QString> environment,
                                 QObject *parent)
    : TerminalAgentSession(std::move(templateText), std::move(workingFolder), std::move(environment), parent)
{}

QCoro::Task<void> CliAgentSession::start()
{
    _alive = true;
    journalLine(QStringLiteral("++ cli agent: ") + command());
    co_return;
}

std::optional<qint64> CliAgentSession::pid() const
{
    if (!_current || _current->processId() <= 0)
        return std::nullopt;
    return _current->processId();
}

QCoro::Task<void> CliAgentSession::send(QString text)
{
    const QStringList expanded = AgentEngines::expand(splitCommand(command()), text);
    QStringList words = expanded;
    const QString name = words.isEmpty() ? QString() : words.takeFirst();
    QPointer<CliAgentSession> self(this);
    auto resolving = resolveExecutable(name);
    const QString program = co_await std::move(resolving);
    if (!self)
        co_return;
    journalLine(QStringLiteral("++ turn: ") + program + QLatin1Char(' ')
                + (words.isEmpty() ? QString() : QStringLiteral("…")));
    logAi(AiLogKind::request, QStringLiteral("Сообщение агенту"), text);
    auto launching = launch(program, words);
    QProcess *process = co_await std::move(launching);
    if (!self) {
        process->kill();
        co_return;
    }
    _current = process;
    process->closeWriteChannel();
    cancelReaders();
    auto buffer = std::make_shared<QString>();
    auto *reader = new AgentLineReader(
        process,
        [this, buffer](const QString &line) {
            journalLine(QStringLiteral("<< ") + line);
            // Keep the answer bounded; the stream itself shows everything.
            if (buffer->size() < 4 * 1024 * 1024)
                *buffer += line + QLatin1Char('\n');
            emitEvent(AgentTextDelta{line + QLatin1Char('\n')});
        },
        [this](const QString &line) {
            const QString trimmed = line.trimmed();
            if (trimmed.isEmpty())
                return;
            journalLine(QStringLiteral("!! ") + line);
            logAi(AiLogKind::info, QStringLiteral("stderr"), trimmed);
            emitEvent(AgentStatus{trimmed});
        },
        process);
    _readers.append(reader);
    const qint64 processId = process->processId();
    connect(process, &QProcess::finished, this,
            [this, process, reader, buffer, processId](int exitCode, QProcess::ExitStatus status) {
                const int code = status == QProcess::CrashExit ? 128 + SIGKILL : exitCode;
                AgentProcesses::exited(processId);
                // QProcess has read both streams to their end when it reports the exit.
                reader->flush();
                if (_current == process) {
                    cancelReaders();
                    _current = nullptr;
                }
                journalLine(QStringLiteral("++ turn done: ") + QString::number(code));
                const QString answer = buffer->trimmed();
                logAi(code != 0 ? AiLogKind::error : AiLogKind::response,
                      QStringLiteral("Ответ · код ") + QString::number(code), answer);
                QString shown = answer;
                if (shown.isEmpty())
                    shown = code != 0 ? QStringLiteral("Программа агента завершилась с кодом ") + QString::number(code)
                                      : QStringLiteral("Готово.");
                emitEvent(AgentText{shown});
                emitEvent(AgentTurnDone{});
                process->deleteLater();
            });
}

QCoro::Task<void> CliAgentSession::interrupt()
{
    if (_current && _current->processId() > 0)
        ::kill(pid_t(_current->processId()), SIGINT);
    co_return;
}

void CliAgentSession::respondPermission(const AgentPermissionRequest &, bool, const QString &,
                                        std::optional<QJsonObject>)
{}

QCoro::Task<void> CliAgentSession::stop()
{
    QPointer<QProcess> process = _current;
    _current = nullptr;
    _alive = false;
    cancelReaders();
    if (process && process->processId() > 0)
        AgentProcesses::killTree(process->processId(), SIGTERM);
    co_return;
}
