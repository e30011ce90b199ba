#include "core/workplace_check.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {
WorkplaceChecks::Provider &provider()
{
    static WorkplaceChecks::Provider p;
    return p;
}
} // namespace

void WorkplaceChecks::setProvider(Provider p)
{
    provider() = std::move(p);
}

void WorkplaceChecks::resetForTests()
{
    provider() = {};
}

bool WorkplaceChecks::hasProvider()
{
    return bool(provider().check);
}

WorkplaceCheck WorkplaceChecks::unavailable(const QString &key, const QString &label)
{
    WorkplaceCheck c;
    c.key = key;
    c.label = label;
    c.ok = false;
    c.required = true;
    c.problem = QStringLiteral("проверка недоступна в этой сборке программы");
    return c;
}

QCoro::Task<QList<WorkplaceCheck>> WorkplaceChecks::check(Project project, QString folder)
{
    auto fn = provider().check;
    if (!fn)
        co_return QList<WorkplaceCheck>{
            unavailable(QStringLiteral("workplace"), QStringLiteral("Проверка рабочего места"))};
    try {
        auto task = fn(std::move(project), std::move(folder));
        auto result = co_await std::move(task);
        co_return result;
    } catch (const std::exception &e) {
        WorkplaceCheck c = unavailable(QStringLiteral("workplace"), QStringLiteral("Проверка рабочего места"));
        c.problem = QString::fromUtf8(e.what());
        co_return QList<WorkplaceCheck>{c};
    }
}

QCoro::Task<WorkplaceCheck> WorkplaceChecks::agentLogin()
{
    auto fn = provider().agentLogin;
    if (!fn)
        co_return unavailable(QStringLiteral("agent-login"), QStringLiteral("Агент вошёл в аккаунт"));
    try {
        auto task = fn();
        auto result = co_await std::move(task);
        co_return result;
    } catch (const std::exception &e) {
        WorkplaceCheck c = unavailable(QStringLiteral("agent-login"), QStringLiteral("Агент вошёл в аккаунт"));
        c.problem = QString::fromUtf8(e.what());
        co_return c;
    }
}

bool WorkplaceChecks::openTerminal(const QString &folder)
{
    QStringList command = QProcess::splitCommand(qEnvironmentVariable("TERMINAL").trimmed());
    if (command.isEmpty())
        command = {QStringLiteral("x-terminal-emulator")};
    const QString program = QStandardPaths::findExecutable(command.first()).isEmpty()
        ? (QFileInfo(command.first()).isExecutable() ? command.first() : QString())
        : QStandardPaths::findExecutable(command.first());
    if (program.isEmpty())
        return false;
    QString dir = folder;
    if (dir.isEmpty() || !QFileInfo(dir).isDir())
        dir = QDir::homePath();
    QProcess process;
    process.setProgram(program);
    process.setArguments(command.mid(1));
    process.setWorkingDirectory(dir);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}
