/*
 * Forwards readiness checks to a registered provider and turns a missing provider or a thrown
 * std::exception into a failed check, so callers get a result to display in both cases. The
 * provider is one process-wide value that setProvider replaces as a whole. openTerminal is
 * independent of it and starts a detached process.
 */
#include "core/workplace_check.h"

#include "core/child_process.h"

#include <QDir>
#include <QFileInfo>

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
    // Looks at the project check alone; a provider may still lack agentLogin, which is tested
    // separately when called.
    return bool(provider().check);
}

WorkplaceCheck WorkplaceChecks::unavailable(const QString &key, const QString &label)
{
    WorkplaceCheck c;
    c.key = key;
    c.label = label;
    c.ok = false;
    // Marked as required, so the row reads as a failed necessary check and not as an optional one.
    c.required = true;
    c.problem = QStringLiteral("проверка недоступна в этой сборке программы");
    return c;
}

QCoro::Task<QList<WorkplaceCheck>> WorkplaceChecks::check(Project project, QString folder)
{
    // The copy lives in the coroutine frame, so the callable and its captures survive a
    // setProvider or reset while the task is awaited.
    auto fn = provider().check;
    if (!fn)
        co_return QList<WorkplaceCheck>{
            unavailable(QStringLiteral("workplace"), QStringLiteral("Проверка рабочего места"))};
    try {
        auto task = fn(std::move(project), std::move(folder));
        auto result = co_await std::move(task);
        co_return result;
    } catch (const std::exception &e) {
        // A failure yields a single row in place of the whole list, with the exception's text
        // replacing the default problem.
        WorkplaceCheck c = unavailable(QStringLiteral("workplace"), QStringLiteral("Проверка рабочего места"));
        c.problem = QString::fromUtf8(e.what());
        co_return QList<WorkplaceCheck>{c};
    }
}

QCoro::Task<WorkplaceCheck> WorkplaceChecks::agentLogin()
{
    // Copied for the same reason as in check: the provider may change during the wait.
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
    // The variable may carry arguments: the first piece becomes the program and the others are
    // passed to it.
    QStringList command = ChildProcess::splitCommand(qEnvironmentVariable("TERMINAL").trimmed());
    if (command.isEmpty())
        command = {QStringLiteral("x-terminal-emulator")};
    QString dir = folder;
    // A folder that is missing, or a path that names a file, falls back to the home folder too.
    if (dir.isEmpty() || !QFileInfo(dir).isDir())
        dir = QDir::homePath();
    ProcessSpec spec;
    spec.program = command.first();
    spec.arguments = command.mid(1);
    spec.workingDirectory = dir;
    spec.environment = ChildProcess::ownEnvironment();
    try {
        ChildProcess::startDetached(spec);
        return true;
    } catch (const ProcessStartError &) {
        // Only a failed start becomes false; other exceptions reach the caller.
        return false;
    }
}
