/*
 * Restarts a systemd user unit by running systemctl as child processes and reports the result
 * through the reply. One coroutine carries the sequence: check that the unit is known, launch the
 * stop, poll the state until the unit has ended, then start it again. Two time limits bound the
 * stop, first a kill and then giving up.
 */
#include "docker_desktop_channel.h"

#include "core/async.h"
#include "core/child_process.h"
#include "core/clock.h"

#include <QObject>

#include <memory>

namespace {

constexpr std::chrono::seconds kQueryLimit{10};
constexpr std::chrono::seconds kStartLimit{15};

QCoro::Task<ProcessOutcome> systemctl(QStringList arguments, std::chrono::milliseconds limit)
{
    ProcessSpec spec;
    spec.program = QStringLiteral("systemctl");
    spec.arguments = QStringList{QStringLiteral("--user")} + arguments;
    spec.environment = ChildProcess::ownEnvironment();
    spec.timeout = limit;
    spec.killGrace = std::chrono::milliseconds(500);
    auto running = ChildProcess::run(std::move(spec));
    ProcessOutcome out = co_await std::move(running);
    co_return out;
}

QString firstLine(const QString &text)
{
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (!t.isEmpty())
            return t;
    }
    return {};
}

// The is-active query exits with a non-zero code for a unit that is not active, so ExitCode is a
// valid answer too. Any state not listed here, such as inactive or failed, counts as stopped.
bool stillRunning(const ProcessOutcome &out)
{
    // Only an answer that was given counts; a query that hung says nothing.
    if (out.kind != ProcessOutcome::Ok && out.kind != ProcessOutcome::ExitCode)
        return true;
    const QString state = out.stdoutText().trimmed();
    return state == QLatin1String("active") || state == QLatin1String("deactivating")
        || state == QLatin1String("activating") || state == QLatin1String("reloading");
}

} // namespace

void DockerDesktopChannel::handle(const MethodCall &call, const MethodReply &reply)
{
    if (call.method != QLatin1String("restart")) {
        reply.notImplemented();
        return;
    }
    detach(restart(reply), nullptr, QStringLiteral("Docker Desktop restart"));
}

// The reply is taken by value because the coroutine can outlive the reference that handle() was
// given.
QCoro::Task<void> DockerDesktopChannel::restart(MethodReply reply)
{
    const QString name = QString::fromLatin1(unit);
    try {
        auto asking = systemctl(
            {QStringLiteral("show"), QStringLiteral("--property=LoadState"), QStringLiteral("--value"), name},
            kQueryLimit);
        const ProcessOutcome loaded = co_await std::move(asking);
        const QString state = loaded.stdoutText().trimmed();
        // The show command also succeeds for an unknown unit and prints not-found, so the exit
        // code alone does not settle it.
        if (!loaded.ok() || state.isEmpty() || state == QLatin1String("not-found")) {
            reply.error(QStringLiteral("DOCKER_APP_NOT_FOUND"), QString());
            co_return;
        }
        // The stop runs on its own; the unit's state is polled beside it.
        auto owner = std::make_unique<QObject>();
        // Not run through systemctl() above, which would wait for the stop to finish and hold up
        // the polling.
        ProcessSpec stop;
        stop.program = QStringLiteral("systemctl");
        stop.arguments = {QStringLiteral("--user"), QStringLiteral("stop"), name};
        stop.environment = ChildProcess::ownEnvironment();
        auto stopping = ChildProcess::start(std::move(stop), owner.get());
        co_await std::move(stopping);
        const Stopwatch since;
        bool killed = false;
        for (;;) {
            auto probing = systemctl({QStringLiteral("is-active"), name}, kQueryLimit);
            const ProcessOutcome active = co_await std::move(probing);
            if (!stillRunning(active))
                break;
            // Checked after the state, so a unit first seen stopped at, say, 19.2 s is still
            // started again. Time is looked at only between queries, so both limits are earliest
            // moments, not exact ones.
            if (since.elapsed() >= giveUpAfter) {
                reply.error(QStringLiteral("DOCKER_QUIT_TIMEOUT"), QString());
                co_return;
            }
            if (since.elapsed() >= killAfter && !killed) {
                // The flag keeps the kill to one; polling goes on, with about 6 s left for the
                // unit to end.
                killed = true;
                auto killing
                    = systemctl({QStringLiteral("kill"), QStringLiteral("--signal=SIGKILL"), name}, kQueryLimit);
                co_await std::move(killing);
            }
            auto pausing = Clock::sleep(poll);
            co_await std::move(pausing);
        }
        owner.reset();
        auto starting = systemctl({QStringLiteral("start"), name}, kStartLimit);
        const ProcessOutcome started = co_await std::move(starting);
        if (!started.ok()) {
            QString line = firstLine(started.stderrText());
            if (line.isEmpty())
                line = firstLine(started.stdoutText());
            // With no output on either stream, the outcome's own message is what remains for the
            // details.
            if (line.isEmpty())
                line = started.message;
            reply.error(QStringLiteral("DOCKER_OPEN_FAILED"), line);
            co_return;
        }
        reply.success(QVariant());
    } catch (const ProcessStartError &) {
        // A systemctl that cannot be launched, at whichever step, is answered as a missing app;
        // this handler stands first so that the general one below does not turn it into a timeout.
        reply.error(QStringLiteral("DOCKER_APP_NOT_FOUND"), QString());
    } catch (const std::exception &e) {
        reply.error(QStringLiteral("DOCKER_QUIT_TIMEOUT"), QString::fromUtf8(e.what()));
    }
}
