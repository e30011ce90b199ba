/*
 * Recognises a Docker engine run by Docker Desktop and restarts it through the host application.
 * Detection asks for the docker command's endpoint and compares it with the two sockets under the
 * user's home. A restart detects again, sends one request over the method channel, then polls the
 * engine until it reports a version or the time is up. One process-wide flag admits a single
 * restart at a time, and it is cleared however the coroutine ends.
 */
#include "services/docker_desktop/docker_desktop_recovery.h"

#include "core/async.h"
#include "core/child_process.h"
#include "core/clock.h"
#include "core/method_channel.h"
#include "core/shell_env.h"
#include "core/signal_wait.h"
#include "core/test_resets.h"

#include <QFileInfo>
#include <QObject>
#include <QStringDecoder>

namespace {

// State common to the whole process, so separate recovery objects still exclude one another.
struct Shared
{
    bool restarting = false;
    QString systemSocket = QStringLiteral("/var/run/docker.sock");
    bool registered = false;
};

Shared &shared()
{
    static Shared s;
    // The test reset is registered on first use. resetForTests leaves this mark set, so the hook
    // is added only once.
    if (!s.registered) {
        s.registered = true;
        TestResets::add(QStringLiteral("DockerDesktopRecovery"), [] { DockerDesktopRecovery::resetForTests(); });
    }
    return s;
}

// One call of the host channel, answered by its signal.
class ChannelCall : public QObject
{
    Q_OBJECT
public:
    // The three result fields are filled before done() is emitted and must be read while it is
    // delivered, since the object deletes itself afterwards.
    QString code;
    bool platformError = false;
    bool failed = false;

    void start() { detach(run(), nullptr, QStringLiteral("docker desktop restart call")); }

Q_SIGNALS:
    void done();

private:
    QCoro::Task<void> run()
    {
        // The object can be gone when the call resumes, so the guard is tested before a member is
        // touched.
        const CoGuard guard(this);
        try {
            auto calling
                = MethodChannel(QStringLiteral("nolva/docker_desktop")).invokeMethod(QStringLiteral("restart"));
            co_await guard(calling);
        } catch (const MethodCallError &e) {
            if (!guard)
                co_return;
            failed = true;
            // True only when the host itself answered with an error. A missing handler or a lost
            // reply leaves it false, and restart() then shows the general message.
            platformError = !e.notImplemented() && e.code() != QLatin1String("no_reply");
            code = e.code();
        } catch (...) {
            if (!guard)
                co_return;
            failed = true;
        }
        if (guard) {
            Q_EMIT done();
            // Deletion waits for the event loop, so the slots of done() can still read the fields.
            // The caller must not delete the object.
            deleteLater();
        }
    }
};

// Clears the running flag on every way out.
struct RestartFlag
{
    ~RestartFlag() { shared().restarting = false; }
};

const QString kNoQuit = QStringLiteral(
    "Не удалось закрыть Docker Desktop. Завершите его командой systemctl --user stop docker-desktop и откройте "
    "снова. Когда движок ответит, нажмите «Повторить запуск».");
const QString kNoOpen = QStringLiteral(
    "Не удалось открыть Docker Desktop из Helper. Откройте его из меню приложений и нажмите «Повторить запуск».");
const QString kNoRestart = QStringLiteral("Docker Desktop не удалось перезапустить из Helper. Закройте и снова "
                                          "откройте Docker Desktop, затем нажмите «Повторить запуск».");

} // namespace

// The text is kept a second time as UTF-8 so that the pointer from what() lives as long as the
// exception. It is built from _message, as the parameter has been moved from by then.
DockerDesktopRecoveryException::DockerDesktopRecoveryException(QString message)
    : _message(std::move(message)), _what(_message.toUtf8())
{}

DockerDesktopRecovery::DockerDesktopRecovery(QString docker, QString endpoint)
    : _docker(std::move(docker)), _endpoint(std::move(endpoint))
{}

void DockerDesktopRecovery::setSystemSocketForTests(const QString &path)
{
    shared().systemSocket = path;
}

void DockerDesktopRecovery::resetForTests()
{
    Shared &s = shared();
    s.restarting = false;
    s.systemSocket = QStringLiteral("/var/run/docker.sock");
}

bool DockerDesktopRecovery::restarting()
{
    return shared().restarting;
}

bool DockerDesktopRecovery::ownsEndpoint(const QString &host, const QString &home, const QString &target)
{
    if (home.isEmpty())
        return false;
    const QStringList own{home + QStringLiteral("/.docker/run/docker.sock"),
                          home + QStringLiteral("/.docker/desktop/docker.sock")};
    for (const QString &socket : own)
        if (host == QStringLiteral("unix://") + socket)
            return true;
    if (host == QLatin1String("unix:///var/run/docker.sock"))
        return own.contains(target);
    return false;
}

QCoro::Task<DockerDesktopRecovery::Command> DockerDesktopRecovery::command(QString program, QStringList arguments,
                                                                           std::chrono::milliseconds limit)
{
    auto environment = ShellEnv::processEnvironment();
    ProcessSpec spec;
    spec.program = program;
    spec.arguments = arguments;
    spec.environment = co_await std::move(environment);
    spec.timeout = limit;
    spec.killGrace = std::chrono::milliseconds(500);
    auto running = ChildProcess::run(std::move(spec));
    const ProcessOutcome out = co_await std::move(running);
    // Only a timeout and a failed start become exceptions. A program that ran and exited with,
    // say, 1 is returned normally, so callers have to check code.
    if (out.kind == ProcessOutcome::TimedOut)
        throw DockerCommandTimeout();
    if (out.kind == ProcessOutcome::StartFailed)
        throw ProcessStartError(program, out.startError, out.startErrorNumber);
    auto decode = QStringDecoder(QStringDecoder::Utf8);
    Command result;
    result.code = out.exitCode;
    result.output = decode(out.standardOutput);
    co_return result;
}

QCoro::Task<QString> DockerDesktopRecovery::contextHost(QString docker)
{
    const QString context = qEnvironmentVariable("DOCKER_CONTEXT").trimmed();
    const QString host = qEnvironmentVariable("DOCKER_HOST").trimmed();
    // DOCKER_HOST counts only while DOCKER_CONTEXT is empty; with both set, the named context is
    // inspected instead. Values of blanks count as unset.
    if (context.isEmpty() && !host.isEmpty())
        co_return host;
    QStringList arguments{QStringLiteral("context"), QStringLiteral("inspect"), QStringLiteral("--format"),
                          QStringLiteral("{{.Endpoints.docker.Host}}")};
    if (!context.isEmpty())
        arguments << context;
    auto running = command(docker, arguments, contextLimit);
    const Command out = co_await std::move(running);
    // A failed inspect gives an empty host, which ownsEndpoint matches to nothing, so detect()
    // answers none.
    co_return out.code == 0 ? out.output.trimmed() : QString();
}

QCoro::Task<std::optional<DockerDesktopRecovery>> DockerDesktopRecovery::detect(QString docker)
{
    try {
        auto asking = contextHost(docker);
        const QString endpoint = co_await std::move(asking);
        QString target;
        // The link is read at the configurable path, while the endpoint is compared with the fixed
        // one; tests can thus swap the link without changing the endpoint.
        if (endpoint == QLatin1String("unix:///var/run/docker.sock"))
            target = QFileInfo(shared().systemSocket).symLinkTarget();
        const QString home = qEnvironmentVariable("HOME");
        if (ownsEndpoint(endpoint, home, target))
            co_return DockerDesktopRecovery(docker, endpoint);
    } catch (...) {
    }
    co_return std::nullopt;
}

QCoro::Task<void> DockerDesktopRecovery::restart(std::function<void(QString stage)> progress) const
{
    Shared &s = shared();
    if (s.restarting)
        throw DockerDesktopRecoveryException(
            QStringLiteral("Docker Desktop уже перезапускается. Дождитесь окончания и повторите запуск проекта."));
    // Nothing suspends between the test and this line, so two callers on the same thread cannot
    // both pass. The clearing object comes after the test, so a refused caller does not clear the
    // flag of the running restart.
    s.restarting = true;
    const RestartFlag flag;
    // Copied before the first suspension, so the coroutine does not need this object again after
    // it resumes.
    const QString docker = _docker;
    const QString endpoint = _endpoint;
    auto detecting = detect(docker);
    const std::optional<DockerDesktopRecovery> now = co_await std::move(detecting);
    // The user may have switched context since this object was made; restarting then would hit an
    // engine the project no longer uses.
    if (!now || now->endpoint() != endpoint)
        throw DockerDesktopRecoveryException(QStringLiteral(
            "Подключение к Docker изменилось. Повторите запуск проекта, чтобы проверить новый контекст."));
    if (progress)
        progress(QStringLiteral("Закрываю и снова открываю Docker Desktop…"));

    auto *call = new ChannelCall;
    // The call deletes itself after answering, so after the wait the raw pointer may dangle; only
    // this one is tested.
    QPointer<ChannelCall> watch(call);
    bool answered = false;
    bool failed = false;
    bool platformError = false;
    QString code;
    QObject::connect(call, &ChannelCall::done, call, [&answered, &failed, &platformError, &code, call] {
        answered = true;
        failed = call->failed;
        platformError = call->platformError;
        code = call->code;
    });
    // The slot and the wait are both in place before start(), so even an immediate answer is not
    // missed.
    auto waiting = waitForSignal(call, &ChannelCall::done, channelLimit);
    call->start();
    co_await std::move(waiting);
    // The slot writes to locals of this coroutine. Without the disconnect, an answer arriving
    // after the time limit would write into a frame that may no longer exist.
    if (watch && !answered)
        QObject::disconnect(watch, &ChannelCall::done, nullptr, nullptr);
    if (!answered)
        throw DockerDesktopRecoveryException(kNoRestart);
    if (failed) {
        if (!platformError)
            throw DockerDesktopRecoveryException(kNoRestart);
        // Here the host did answer: this code means that quitting failed, and every other code is
        // reported as a failure to open.
        if (code == QLatin1String("DOCKER_QUIT_TIMEOUT"))
            throw DockerDesktopRecoveryException(kNoQuit);
        throw DockerDesktopRecoveryException(kNoOpen);
    }

    if (progress)
        progress(QStringLiteral("Жду ответа движка Docker…"));
    const Stopwatch watchTime;
    // The limit is tested only before a probe. One begun at 74 s can use its 4 s and the 2 s
    // pause, so the failure may come at about 80 s.
    while (watchTime.elapsed() < engineWait) {
        try {
            auto probing = command(
                docker, {QStringLiteral("version"), QStringLiteral("--format"), QStringLiteral("{{.Server.Version}}")},
                probeLimit);
            const Command out = co_await std::move(probing);
            const QString version = out.output.trimmed();
            // Exit code 0 alone is not enough: "<no value>" is what a Go template prints for a
            // missing field, so it does not count as a version.
            if (out.code == 0 && !version.isEmpty() && version != QLatin1String("<no value>"))
                co_return;
        } catch (const DockerCommandTimeout &) {
        } catch (const ProcessStartError &) {
            // Waiting cannot help a program that does not start, so this goes straight to the
            // final error. A probe that timed out is tried again after the pause.
            break;
        }
        auto pausing = Clock::sleep(probePause);
        co_await std::move(pausing);
    }
    throw DockerDesktopRecoveryException(QStringLiteral(
        "Docker Desktop перезапустился, но движок пока не отвечает. Дождитесь готовности Docker Desktop и нажмите "
        "«Повторить запуск»."));
}

#include "docker_desktop_recovery.moc"
