#include "services/agent_setup/agent_setup.h"

#include "core/child_process.h"
#include "core/shell_env.h"
#include "services/agents/agent_launch.h"

#include <QRegularExpression>

QString AgentSetup::timeoutLine(std::chrono::milliseconds timeout)
{
    const qint64 seconds = timeout.count() / 1000;
    const QString limit = seconds >= 60 ? QString::number(seconds / 60) + QStringLiteral(" минут")
                                        : QString::number(seconds) + QStringLiteral(" с");
    return QStringLiteral("не закончилось за ") + limit + QStringLiteral(" (timed out)");
}

QCoro::Task<SetupRun> AgentSetup::run(QStringList command, std::chrono::milliseconds timeout,
                                      QMap<QString, QString> env)
{
    SetupRun result;
    if (command.isEmpty()) {
        result.code = 127;
        result.output = QStringLiteral(": программа не указана");
        co_return result;
    }
    auto environment = ShellEnv::processEnvironment(std::move(env));
    const QProcessEnvironment vars = co_await std::move(environment);
    const AgentLaunch launch = agentLaunch(command.first());
    ProcessSpec spec;
    spec.program = launch.program;
    spec.arguments = launch.prefix + command.mid(1);
    spec.environment = vars;
    spec.timeout = timeout;
    spec.killGrace = std::chrono::milliseconds(500);
    spec.mergeOutput = true;
    auto running = ChildProcess::run(std::move(spec));
    const ProcessOutcome outcome = co_await std::move(running);
    const QString output = QString::fromUtf8(outcome.standardOutput + outcome.standardError);
    switch (outcome.kind) {
    case ProcessOutcome::StartFailed:
        result.code = 127;
        result.output = command.first() + QStringLiteral(": ")
            + (outcome.startError.isEmpty() ? outcome.message : outcome.startError);
        break;
    case ProcessOutcome::TimedOut:
        result.code = 124;
        result.output = output + QLatin1Char('\n') + timeoutLine(timeout);
        break;
    default:
        result.code = outcome.exitCode;
        result.output = output;
        break;
    }
    co_return result;
}

QString AgentSetup::plain(const QString &input)
{
    static const QRegularExpression osc(QStringLiteral("\\x1B\\][^\\x07\\x1B]*(?:\\x07|\\x1B\\\\)"));
    static const QRegularExpression forward(QStringLiteral("\\x1B\\[[0-9]*C"));
    static const QRegularExpression moves(QStringLiteral("\\x1B\\[[0-9;]*[ABEFGHf]"));
    static const QRegularExpression csi(QStringLiteral("\\x1B\\[[0-?]*[ -/]*[@-~]"));
    static const QRegularExpression twoChar(QStringLiteral("\\x1B[@-Z\\\\-_]"));
    static const QRegularExpression control(QStringLiteral("[\\x00-\\x08\\x0B\\x0C\\x0E-\\x1F\\x7F]"));
    QString text = input;
    text.replace(osc, QString());
    text.replace(forward, QStringLiteral(" "));
    text.replace(moves, QStringLiteral("\n"));
    text.replace(csi, QString());
    text.replace(twoChar, QString());
    text.replace(control, QString());
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QString AgentSetup::lastLine(const QString &text)
{
    const QStringList lines = plain(text).split(QLatin1Char('\n'));
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (!line.isEmpty())
            return line;
    }
    return {};
}
