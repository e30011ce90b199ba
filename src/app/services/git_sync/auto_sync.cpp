/*
 * Keeps project folders in sync with the server in the background. Each project has one Watch, and
 * its triggers, which are file changes, a periodic timer, poke() and retries, all go through
 * schedule(), which arms the single one-shot timer that starts run(). run() decides whether a sync
 * is due, performs it, stores state and error for the getters and emits changed(). attach() builds
 * or drops the folder watcher and periodic timer whenever the settings give a different folder or
 * switch syncing on or off.
 */
#include "services/git_sync/auto_sync.h"

#include "core/app_settings.h"
#include "core/app_settings_keys.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/test_resets.h"
#include "services/api/api_error.h"
#include "services/api/error_text.h"
#include "services/git_sync/folder_watcher.h"
#include "services/git_sync/git_errors.h"
#include "services/git_sync/git_sync.h"
#include "services/git_sync/git_sync_hooks.h"
#include "services/ports/reviews.h"

#include <QFileInfo>
#include <QRegularExpression>

// Held by shared pointer: the map owns it and a suspended run() keeps it alive after unwatch().
// Timer and watcher callbacks hold only weak pointers.
struct AutoSync::Watch
{
    Project project;
    QString folder;
    bool active = false;
    std::unique_ptr<FolderWatcher> subscription;
    std::unique_ptr<ClockTimer> timer;
    std::unique_ptr<ClockTimer> periodic;
    SyncState state = SyncState::idle;
    QString error;
    int revision = 0;
    bool running = false;
    // Set when a change arrives during a sync. It is one flag, so ten changes lead to one further
    // run.
    bool again = false;
    // Whether the run the timer will start must first find local changes.
    bool pendingCheck = false;
    QDateTime last;
    // Set by unwatch(), so that a run still waiting for its sync cannot arm the timer again.
    bool disposed = false;
};

namespace {
AutoSync *g_instance = nullptr;

QString segmentOf(const QString &path)
{
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    // Without a separator slash is -1 and the whole path is returned.
    return path.mid(slash + 1);
}
} // namespace

AutoSync::AutoSync() = default;

AutoSync *AutoSync::instance()
{
    if (!g_instance) {
        g_instance = new AutoSync;
        TestResets::add(QStringLiteral("AutoSync"), [] { AutoSync::resetForTests(); });
    }
    return g_instance;
}

void AutoSync::resetForTests()
{
    if (!g_instance)
        return;
    // The ids are copied first because unwatch() removes entries from the map.
    const QStringList ids = g_instance->_watches.keys();
    for (const QString &id : ids)
        g_instance->unwatch(id);
    g_instance->_sync = {};
    g_instance->_changeTest = {};
    if (g_instance->_listening && AppSettings::instance())
        AppSettings::instance()->disconnect(g_instance);
    g_instance->_listening = false;
}

void AutoSync::setSyncForTests(SyncRun run)
{
    _sync = std::move(run);
}

void AutoSync::setChangeTestForTests(ChangeTest test)
{
    _changeTest = std::move(test);
}

bool AutoSync::enabled()
{
    AppSettings *settings = AppSettings::instance();
    // Without a settings object syncing counts as on.
    return !settings || settings->autoSync();
}

SyncState AutoSync::stateFor(const QString &projectId) const
{
    // An unknown project gives a null pointer, and this getter and its neighbours then answer with
    // a default.
    const auto watch = _watches.value(projectId);
    return watch ? watch->state : SyncState::idle;
}

QString AutoSync::errorFor(const QString &projectId) const
{
    const auto watch = _watches.value(projectId);
    return watch ? watch->error : QString();
}

QDateTime AutoSync::lastFor(const QString &projectId) const
{
    const auto watch = _watches.value(projectId);
    return watch ? watch->last : QDateTime();
}

int AutoSync::revisionFor(const QString &projectId) const
{
    const auto watch = _watches.value(projectId);
    return watch ? watch->revision : 0;
}

bool AutoSync::watcherActive(const QString &projectId) const
{
    const auto watch = _watches.value(projectId);
    return watch && watch->subscription && watch->subscription->active();
}

bool AutoSync::ignored(const QString &path)
{
    // Names match only as whole path segments: "a/build/x" is ignored, "a/rebuild/x" is not.
    static const QRegularExpression segments(
        QStringLiteral("(^|[/\\\\])(\\.git|\\.nolva|\\.dart_tool|\\.idea|\\.gradle|\\.venv|node_modules|build|dist|"
                       "target|Pods|__pycache__)([/\\\\]|$)"));
    static const QRegularExpression expressFolder(QStringLiteral("^[/\\\\]express([/\\\\]|$)"));
    auto it = segments.globalMatch(path);
    while (it.hasNext()) {
        const auto match = it.next();
        if (match.captured(2) == QLatin1String(".nolva")) {
            // The express folder and everything in it are watched.
            const QString rest = path.mid(match.capturedEnd(2));
            // rest begins right after ".nolva", as in "/express/a.md". The search goes on instead
            // of returning false, so ".nolva/express/build/x" is still ignored because of "build".
            if (expressFolder.match(rest).hasMatch())
                continue;
        }
        return true;
    }
    return path.endsWith(QLatin1String(".swp")) || path.endsWith(QLatin1String(".tmp"))
        || path.endsWith(QLatin1String(".lock")) || path.endsWith(QLatin1Char('~'));
}

bool AutoSync::offline(const QString &text)
{
    // The phrases are in lower case, so the text must be too.
    const QString lower = text.toLower();
    for (const char *phrase :
         {"could not resolve host", "failed to connect", "connection refused", "network is unreachable", "timed out",
          "connection reset", "no route to host", "socketexception", "clientexception", "unable to access"}) {
        if (lower.contains(QLatin1String(phrase)))
            return true;
    }
    return false;
}

bool AutoSync::offline(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ApiError &e) {
        if (e.isConnectionFailure())
            return true;
    } catch (...) {
    }
    // A null error is not offline. An ApiError that is no connection failure still has its text
    // searched for the phrases.
    return error && offline(errorText(error, ErrorTextForm().unknownAs(QString())));
}

void AutoSync::watch(const Project &project)
{
    // A repeated call for the same project reuses its Watch and only refreshes the project data;
    // attach() then returns early if folder and activity are unchanged.
    auto watch = _watches.value(project.id);
    if (!watch) {
        watch = std::make_shared<Watch>();
        watch->timer = std::make_unique<ClockTimer>();
        watch->timer->setSingleShot(true);
        // The watch owns this timer, so capturing a shared pointer here would form a cycle and the
        // watch would never be freed.
        QObject::connect(watch->timer.get(), &ClockTimer::timeout, this, [this, weak = std::weak_ptr(watch)] {
            if (auto w = weak.lock())
                detach(run(w, w->pendingCheck), this, QStringLiteral("auto-sync"));
        });
        _watches.insert(project.id, watch);
    }
    watch->project = project;
    // Connected once for all watches. If there are no settings yet, the next watch() call tries
    // again.
    if (!_listening && AppSettings::instance()) {
        _listening = true;
        connect(AppSettings::instance(), &AppSettings::keyChanged, this, [this](const QString &key) {
            AppSettings *settings = AppSettings::instance();
            if (settings
                && (key == settings->keyOf(SettingKey::AutoSync)
                    || key.startsWith(settings->keyOf(SettingKey::SyncDir))))
                settingsChanged();
        });
    }
    attach(watch);
}

void AutoSync::detachWatcher(Watch &watch)
{
    // The one-shot timer is left alone. If it still fires, run() tests the setting and the folder
    // anew.
    watch.subscription.reset();
    watch.periodic.reset();
}

void AutoSync::attach(const std::shared_ptr<Watch> &watch)
{
    AppSettings *settings = AppSettings::instance();
    const QString folder = settings ? settings->syncDir(watch->project.id) : QString();
    const bool active = enabled() && !folder.isEmpty() && QFileInfo(folder).isDir();
    // Both values are compared: the same folder path may have come into existence since, which
    // changes only active.
    if (folder == watch->folder && active == watch->active)
        return;
    detachWatcher(*watch);
    watch->folder = folder;
    watch->active = active;
    if (!active)
        return;
    // Skipped folders are not watched; .nolva is entered for its express folder.
    auto subscription = std::make_unique<FolderWatcher>(folder, [](const QString &relative) {
        // ".nolva" itself must pass or its express folder could not be reached; its other contents
        // are still ignored.
        return ignored(relative) && segmentOf(relative) != QLatin1String(".nolva");
    });
    connect(subscription.get(), &FolderWatcher::changed, this,
            [this, weak = std::weak_ptr(watch)](const QString &path) {
                if (auto w = weak.lock())
                    onChange(w, path);
            });
    // If the watcher cannot start, subscription stays null and watcherActive() says false, but the
    // periodic timer still brings syncs.
    if (subscription->start())
        watch->subscription = std::move(subscription);
    watch->periodic = std::make_unique<ClockTimer>();
    watch->periodic->setInterval(period);
    connect(watch->periodic.get(), &ClockTimer::timeout, this, [this, weak = std::weak_ptr(watch)] {
        if (auto w = weak.lock())
            schedule(w, std::chrono::milliseconds(0));
    });
    watch->periodic->start();
    schedule(watch, attachDelay);
}

void AutoSync::settingsChanged()
{
    const auto watches = _watches.values();
    for (const auto &watch : watches)
        attach(watch);
}

void AutoSync::onChange(const std::shared_ptr<Watch> &watch, const QString &path)
{
    if (!enabled())
        return;
    QString relative = path;
    // The folder's own path is removed before the test. Otherwise a project kept under
    // "/work/build/app" would have every change ignored because of "build" above it.
    if (relative.startsWith(watch->folder))
        relative = relative.mid(watch->folder.size());
    if (ignored(relative))
        return;
    if (watch->running)
        watch->again = true;
    else
        schedule(watch, debounce, true);
}

void AutoSync::schedule(const std::shared_ptr<Watch> &watch, std::chrono::milliseconds delay, bool check)
{
    if (watch->disposed)
        return;
    // A request that checks for changes does not displace an armed run that goes ahead without the
    // check. Over another checked run it restarts the delay, so a burst of saves ends in one run.
    if (check && watch->timer->isActive() && !watch->pendingCheck)
        return;
    watch->timer->stop();
    watch->pendingCheck = check;
    watch->timer->start(delay);
}

QCoro::Task<void> AutoSync::run(std::shared_ptr<Watch> watch, bool check)
{
    const CoGuard guard(this);
    // Tested here as well because the setting or the folder may have changed while the timer was
    // waiting.
    if (!enabled() || watch->folder.isEmpty() || !QFileInfo(watch->folder + QStringLiteral("/.git")).isDir())
        co_return;
    // Skipped during a running sync; such a call only sets again further down.
    if (check && !watch->running) {
        ChangeTest test = _changeTest ? _changeTest : [](QString folder) { return GitSync::hasLocalChanges(folder); };
        auto testing = test(watch->folder);
        const bool changes = co_await guard(testing);
        if (!changes)
            co_return;
    }
    const QString projectId = watch->project.id;
    // While the project is being written or fully reviewed no sync starts; the attempt is put off
    // by holdBack.
    if (GitSyncHooks::writingFor(projectId) || ReviewsPort::fullReviewFor(projectId)) {
        schedule(watch, holdBack);
        co_return;
    }
    // Tested after the wait above, during which another run may have started. Nothing is awaited
    // between this test and setting running, so two runs cannot both get past it.
    if (watch->running) {
        watch->again = true;
        co_return;
    }
    watch->running = true;
    watch->state = SyncState::syncing;
    Q_EMIT changed();
    SyncRun sync = _sync ? _sync : [](Project project, QString folder) {
        SyncOptions options;
        options.quiet = true;
        return GitSync::sync(std::move(project), std::move(folder), std::move(options));
    };
    try {
        auto syncing = sync(watch->project, watch->folder);
        const SyncOutcome outcome = co_await guard(syncing);
        // A push error arrives as part of the outcome, not as an exception, and revision still
        // goes up. Only the offline case arms a retry here; another push error is shown with the
        // state idle and waits for the next trigger.
        if (outcome.pushError.isEmpty()) {
            watch->state = SyncState::idle;
            watch->error.clear();
        } else if (offline(outcome.pushError)) {
            watch->state = SyncState::offline;
            watch->error = QStringLiteral("нет связи с сервером: работа закоммичена и уйдёт, когда связь вернётся");
            schedule(watch, offlineRetry);
        } else {
            watch->state = SyncState::idle;
            watch->error = outcome.pushError;
        }
        ++watch->revision;
    } catch (...) {
        // The guard is asked first, since the lines below use this object.
        guard.check();
        const std::exception_ptr error = std::current_exception();
        if (offline(error)) {
            watch->state = SyncState::offline;
            watch->error = QStringLiteral("нет связи с сервером — повторю сам");
            schedule(watch, offlineRetry);
        } else {
            watch->state = SyncState::failed;
            watch->error = errorText(error);
            schedule(watch, failedRetry);
        }
    }
    watch->running = false;
    watch->last = Clock::instance()->now();
    Q_EMIT changed();
    if (watch->again) {
        watch->again = false;
        schedule(watch, debounce, true);
    }
}

void AutoSync::poke(const QString &projectId)
{
    const auto watch = _watches.value(projectId);
    if (!watch || !enabled() || watch->running)
        return;
    // The quiet time runs from the end of the last sync, failed ones included. Before the first
    // one last is invalid and the poke goes through.
    if (watch->last.isValid() && watch->last.msecsTo(Clock::instance()->now()) < pokeQuiet.count())
        return;
    schedule(watch, pokeDelay);
}

void AutoSync::unwatch(const QString &projectId)
{
    // Taken out of the map first, so the getters answer with defaults from here on.
    const auto watch = _watches.take(projectId);
    if (watch) {
        watch->disposed = true;
        detachWatcher(*watch);
        watch->timer->stop();
    }
    // Queued, so listeners run after the caller has returned and not in the middle of its work. It
    // is sent for an unknown project too.
    QMetaObject::invokeMethod(this, &AutoSync::changed, Qt::QueuedConnection);
}
