#include "services/agents/cli_agent_session.h"

#include "core/async.h"
#include "services/agents/agent_launch.h"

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
    return process().pid();
}

QCoro::Task<void> CliAgentSession::send(QString text)
{
    const CoGuard guard(this);
    SessionProcess::Handlers handlers;
    handlers.ticket = process().ticket();
    QStringList words = AgentEngines::expand(splitCommand(command()), text);
    const QString name = words.isEmpty() ? QString() : words.takeFirst();
    auto resolving = resolveExecutable(name);
    const QString program = co_await guard(resolving);
    journalLine(QStringLiteral("++ turn: ") + program + QLatin1Char(' ')
                + (words.isEmpty() ? QString() : QStringLiteral("…")));
    logAi(AiLogKind::request, QStringLiteral("Сообщение агенту"), text);

    // The answer of this turn; the stream shows everything, the answer
    // keeps a bounded part.
    auto buffer = std::make_shared<QString>();
    handlers.output = [this, buffer](const QString &line) {
        journalLine(QStringLiteral("<< ") + line);
        if (buffer->size() < answerMax)
            *buffer += (line + QLatin1Char('\n')).left(answerMax - buffer->size());
        emitEvent(AgentTextDelta{line + QLatin1Char('\n')});
    };
    handlers.error = [this](const QString &line) { errorLine(line); };
    // A turn of an earlier message that ends later still reports its answer.
    handlers.exited
        = [this, buffer](ChildProcess *, SessionProcess::Ending ending) { turnEnded(buffer->trimmed(), ending.code); };
    auto launching = launch(program, words, std::move(handlers), SessionProcess::Earlier::Keep);
    ChildProcess *child = co_await guard(launching);
    child->closeInput();
}

void CliAgentSession::turnEnded(const QString &answer, int code)
{
    journalLine(QStringLiteral("++ turn done: ") + QString::number(code));
    logAi(code != 0 ? AiLogKind::error : AiLogKind::response, QStringLiteral("Ответ · код ") + QString::number(code),
          answer);
    QString shown = answer;
    if (shown.isEmpty())
        shown = code != 0 ? QStringLiteral("Программа агента завершилась с кодом ") + QString::number(code)
                          : QStringLiteral("Готово.");
    emitEvent(AgentText{shown});
    emitEvent(AgentTurnDone{});
}

QCoro::Task<void> CliAgentSession::interrupt()
{
    process().signalCurrent(SIGINT);
    co_return;
}

void CliAgentSession::respondPermission(const AgentPermissionRequest &, bool, const QString &,
                                        std::optional<QJsonObject>)
{}

QCoro::Task<void> CliAgentSession::stop()
{
    _alive = false;
    // Standard input is not touched; what earlier turns left behind goes too.
    process().stop(false);
    co_return;
}
