/*
 * Starts, stops and tests one version of a project, either in the project's workspace folder or in
 * a separately prepared copy. A session shows the state of the ExpressRun it is bound to and
 * passes on its changed() signal. The sessions share a map that records which of them holds each
 * project's workspace, and claimWorkspace() settles conflicts. Long operations first check that
 * nothing is busy, then set a stage text and clear it at the end; after each wait they check the
 * guard before touching the session.
 */
#include "services/local_runs/version_launch.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/state_error.h"
#include "services/local_runs/express_run.h"
#include "services/local_runs/version_runs.h"

#include <QFileInfo>
#include <QHash>

namespace {

// Maps a project id to the session that holds its workspace. A destroyed session reads as null
// through QPointer, so its claim lapses without any clean-up.
QHash<QString, QPointer<VersionLaunchSession>> &owners()
{
    static QHash<QString, QPointer<VersionLaunchSession>> map;
    return map;
}

QString withoutPrefix(QString text)
{
    // Cuts out the first "Exception: " (11 characters) and keeps any text before it, so
    // "Exception: no folder" becomes "no folder".
    const qsizetype at = text.indexOf(QLatin1String("Exception: "));
    if (at >= 0)
        text.remove(at, 11);
    return text;
}

} // namespace

VersionLaunchTarget VersionLaunchTarget::express(const QString &deviceId, const QString &localBuildSha, bool ready,
                                                 const QString &versionSha, const QString &tag)
{
    VersionLaunchTarget target;
    target.tag = tag;
    if (ready) {
        target.sha = localBuildSha.isEmpty() ? versionSha : localBuildSha;
        AppSettings *settings = AppSettings::instance();
        const QString here = settings ? settings->deviceId() : QString();
        // The workspace is used when the build was made on this device, or when there is neither a
        // commit nor a tag to prepare a copy from. A build from another device with a known commit
        // gets a copy. An empty device id does not count as a match.
        target.useWorkspace = (!deviceId.isEmpty() && deviceId == here) || (target.sha.isEmpty() && tag.isEmpty());
    } else {
        target.sha = versionSha;
        target.useWorkspace = false;
    }
    return target;
}

VersionLaunchSession::VersionLaunchSession(Project project, QString version)
    : _project(std::move(project)), _version(std::move(version))
{}

VersionLaunchSession::~VersionLaunchSession()
{
    // Cut here, while the session is still whole; QObject's own destructor would do it only after
    // this class's members are gone.
    disconnect(_runConnection);
}

void VersionLaunchSession::resetOwners()
{
    owners().clear();
}

void VersionLaunchSession::setStage(const QString &stage)
{
    _stage = stage;
    Q_EMIT changed();
}

void VersionLaunchSession::bind(ExpressRun *run)
{
    if (_run == run)
        return;
    // The old run is disconnected first, or its changes would still be reported as this session's.
    // A null run simply detaches.
    disconnect(_runConnection);
    _run = run;
    if (run)
        _runConnection = connect(run, &ExpressRun::changed, this, &VersionLaunchSession::changed);
    Q_EMIT changed();
}

bool VersionLaunchSession::runBusy() const
{
    return _run && _run->anyBusy();
}

// Lets one session at a time drive a project's workspace. It takes over from an idle owner, but
// returns false and changes nothing while the other is in use.
bool VersionLaunchSession::claimWorkspace()
{
    QPointer<VersionLaunchSession> owner = owners().value(_project.id);
    if (owner && owner != this) {
        ExpressRun *theirs = owner->run();
        bool choices = false;
        if (theirs)
            for (const ExpressComponent &c : theirs->components())
                choices = choices || !theirs->deviceChoices(c.name).isEmpty();
        if (owner->busy() || (theirs && (theirs->running() || theirs->anyBusy() || choices)))
            return false;
        // The former owner lets go of the run, so that it no longer shows a workspace now driven
        // by another version.
        owner->bind(nullptr);
    }
    owners().insert(_project.id, this);
    bind(ExpressRun::of(_project));
    return true;
}

void VersionLaunchSession::forgetCopy(ExpressRun *run)
{
    if (_run == run)
        bind(nullptr);
}

// Attaches to a run that already exists, without preparing or starting anything. Unlike start(),
// it leaves the workspace alone if any live session owns it, even an idle one.
void VersionLaunchSession::connectTo(const VersionLaunchTarget &target)
{
    if (_run || busy())
        return;
    if (target.useWorkspace && !owners().value(_project.id))
        claimWorkspace();
    if (!target.useWorkspace && VersionRuns::prepared(_project, _version))
        bind(VersionRuns::run(_project, _version));
    // Loads the components when none are known yet and the run already has a folder.
    if (_run && _run->components().isEmpty() && !_run->dir().isEmpty())
        _run->load();
}

QCoro::Task<void> VersionLaunchSession::start(VersionLaunchTarget target)
{
    if (busy() || runBusy() || !target.canStart())
        co_return;
    const CoGuard guard(this);
    _error.clear();
    setStage(target.useWorkspace ? QStringLiteral("Проверяю папку проекта…")
                                 : QStringLiteral("Подготавливаю локальную копию…"));
    try {
        if (target.useWorkspace) {
            // The folder is checked before the claim, so a missing folder does not take the
            // workspace away from another session.
            const QString folder = VersionRuns::projectDir(_project);
            if (folder.isEmpty() || !QFileInfo(folder).isDir())
                throw StateError(QStringLiteral("Выберите папку проекта во вкладке «Файлы» и повторите запуск."));
            if (!claimWorkspace()) {
                // claimWorkspace() gives just a yes or no, so the owner is looked up again to name
                // its version in the message.
                const QPointer<VersionLaunchSession> owner = owners().value(_project.id);
                throw StateError(QStringLiteral("В рабочей папке ещё запущена версия %1. Остановите её в «Артефактах» "
                                                "и повторите запуск.")
                                     .arg(owner ? owner->version() : QString()));
            }
        } else {
            bool chosen = false;
            if (_run && _run->version().isEmpty()) {
                for (const ExpressComponent &c : _run->components())
                    chosen = chosen || !_run->deviceChoices(c.name).isEmpty();
            }
            // A bound run without a version that is running or has device choices is kept, and
            // startAll() below continues with it. In other cases a copy is prepared and bound.
            if (!(_run && _run->version().isEmpty() && (_run->running() || chosen))) {
                auto preparing = VersionRuns::prepare(_project, _version, target.sha, target.tag);
                const QString problem = co_await guard(preparing);
                if (!guard)
                    co_return;
                // prepare() reports trouble as text; an empty text means the copy can be used.
                if (!problem.isEmpty())
                    throw StateError(problem);
                // Moving to a copy gives up the workspace, so another version can claim it.
                if (owners().value(_project.id) == this)
                    owners().remove(_project.id);
                bind(VersionRuns::run(_project, _version));
            }
        }
        setStage(QStringLiteral("Проверяю среду и запускаю компоненты…"));
        if (_run) {
            auto starting = _run->startAll();
            co_await guard(starting);
        }
    } catch (const StateError &error) {
        if (guard)
            _error = withoutPrefix(error.message());
    } catch (const std::exception &error) {
        if (guard)
            _error = withoutPrefix(QString::fromUtf8(error.what()));
    }
    // Reached after success and after a handled error alike, so the stage does not stay set.
    if (guard)
        setStage({});
}

QCoro::Task<void> VersionLaunchSession::stop()
{
    if (!_run || busy() || runBusy())
        co_return;
    const CoGuard guard(this);
    _error.clear();
    setStage(QStringLiteral("Останавливаю компоненты…"));
    try {
        auto stopping = _run->stopAll();
        co_await guard(stopping);
    } catch (const std::exception &error) {
        if (guard)
            _error = QStringLiteral("Не удалось остановить запуск. ") + QString::fromUtf8(error.what());
    }
    if (guard)
        setStage({});
}

QCoro::Task<void> VersionLaunchSession::restartDockerAndRetry(VersionLaunchTarget target)
{
    if (!_run || !_run->recovery() || busy() || !target.canStart())
        co_return;
    const CoGuard guard(this);
    // Copied, because the run may replace or drop its recovery while the restart is awaited.
    DockerDesktopRecovery recovery = *_run->recovery();
    _error.clear();
    setStage(QStringLiteral("Перезапускаю Docker Desktop…"));
    bool restarted = false;
    try {
        // The callback carries the guard, since progress may still arrive after the session is
        // gone.
        auto restarting = recovery.restart([guard, this](const QString &text) {
            if (guard)
                setStage(text);
        });
        co_await guard(restarting);
        ExpressRun::dockerRestarted();
        restarted = true;
    } catch (const DockerDesktopRecoveryException &error) {
        if (guard)
            _error = QString::fromUtf8(error.what());
    } catch (const std::exception &error) {
        if (guard)
            _error = QString::fromUtf8(error.what());
    }
    if (!guard)
        co_return;
    // The stage has to be cleared before the retry: start() returns at once while the session is
    // busy.
    setStage({});
    if (restarted) {
        auto again = start(target);
        co_await guard(again);
    }
}

// Runs the given action while this session holds the workspace. Unlike start(), it does not return
// silently when busy or store an error text: refusals and failures are thrown to the caller.
QCoro::Task<QJsonObject> VersionLaunchSession::runAcceptance(Action action)
{
    if (busy() || runBusy())
        throw StateError(QStringLiteral("Дождитесь завершения текущего запуска и повторите финальный тест."));
    if (!claimWorkspace())
        throw StateError(
            QStringLiteral("В рабочей папке запущена другая версия. Остановите её в Артефактах и повторите "
                           "финальный тест."));
    const CoGuard guard(this);
    _error.clear();
    setStage(QStringLiteral("Готовлю финальный тест…"));
    std::exception_ptr failure;
    QJsonObject result;
    try {
        auto acting = action([guard, this](const QString &stage) {
            if (guard)
                setStage(stage);
        });
        result = co_await guard(acting);
    } catch (...) {
        // Held back until the stage is cleared, then rethrown unchanged, so the caller sees the
        // original exception.
        failure = std::current_exception();
    }
    if (guard)
        setStage({});
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}
