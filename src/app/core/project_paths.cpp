/*
 * Answers where a project's chats, mockups, designs and temporary files live, and brings older
 * data into the bound folder on the way. A request looks up the bound folder; for chats, mockups
 * and designs it then goes through ensure(), which moves data once per folder and slug, before the
 * directory is created and returned. Without a bound folder the shared locations are used. While a
 * busy check objects, the move is postponed and a timer tries again. All of this shares one state
 * object that has no lock, so it relies on running on the event loop's thread.
 */
#include "core/project_paths.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/folder_links.h"
#include "core/local_folders.h"
#include "core/signal_wait.h"
#include "core/test_resets.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStandardPaths>

#include <memory>

namespace {

constexpr auto kRetryInterval = std::chrono::seconds(20);
constexpr auto kDesignsQueryLimit = std::chrono::seconds(20);

// Records which folder a project's data was moved into and which slugs were covered. It counts
// only while the project is still bound to that folder.
struct DoneRecord
{
    QString folder;
    QSet<QString> slugs;
};

struct PathsState
{
    QHash<QString, DoneRecord> done;
    // Project id to the slug of the postponed move, which may be empty.
    QHash<QString, QString> deferred;
    // Project id to the folder it was bound to before. An entry waits here until a move has used
    // it, so it outlasts postponements.
    QHash<QString, QString> previous;
    QHash<QString, MoveReport> lastReport;
    QMap<int, ProjectPaths::BusyCheck> busyChecks;
    int nextHandle = 1;
    ProjectPaths::DesignIdsSource designIds;
    QString supportOverride;
    QPointer<ClockTimer> retryTimer;
    quint64 generation = 0;
};

PathsState &state()
{
    static PathsState s;
    // The static initialiser registers the reset once, on first use of the state, so a run that
    // never touches project paths registers nothing.
    [[maybe_unused]] static const bool registered = [] {
        TestResets::add(QStringLiteral("project paths"), [] { ProjectPaths::resetForTests(); });
        return true;
    }();
    return s;
}

QString made(const QString &path)
{
    // An existing folder is fine. The isDir() test makes sure that what stands at the path is a
    // folder before callers write into it.
    if (!QDir().mkpath(path) || !QFileInfo(path).isDir())
        throw PathError(QStringLiteral("Не удалось создать папку «%1»").arg(path));
    return path;
}

void refuseLinkOut(const QString &folder, const QString &relative)
{
    if (const auto out = FolderLinks::linkOut(folder, relative))
        throw PathError(QStringLiteral("Папка чатов ведёт по ссылке за пределы папки проекта: %1").arg(*out));
}

// Collects the folders bound to other projects, so that a move for this one doesn't take their
// files. The project's own folder is left out because plan() adds it to the guarded list itself.
QStringList protectedFolders(const QString &projectId)
{
    QStringList out;
    AppSettings *settings = AppSettings::instance();
    if (!settings)
        return out;
    const QString prefix = settings->keyOf(SettingKey::SyncDir);
    for (const QString &key : settings->syncDirKeys()) {
        // The id is what follows the prefix in the settings key; a key without the prefix is taken
        // as the id itself.
        const QString id = key.startsWith(prefix) ? key.mid(prefix.size()) : key;
        if (id == projectId)
            continue;
        const QString value = settings->syncDir(id);
        if (!value.trimmed().isEmpty())
            out << value;
    }
    return out;
}

QString workDirSetting()
{
    AppSettings *settings = AppSettings::instance();
    return settings ? settings->workDir() : QString();
}

// Links the query to its waiter. The waiter may give up and delete this object first, so both
// sides hold it through a QPointer; finished covers an answer that arrives before anyone listens
// for done().
class DesignQuery : public QObject
{
    Q_OBJECT
public:
    bool finished = false;
    bool failed = false;
    QStringList ids;
Q_SIGNALS:
    void done();
};

// The arguments are taken by value because the coroutine can outlive the call that started it.
QCoro::Task<void> runDesignQuery(ProjectPaths::DesignIdsSource source, QString projectId, QPointer<DesignQuery> query)
{
    QStringList ids;
    bool failed = false;
    try {
        auto t = source(projectId);
        ids = co_await std::move(t);
    } catch (...) {
        failed = true;
    }
    // The waiter has timed out and the object is gone, so there is nobody left to tell.
    if (!query)
        co_return;
    // The results must be in place before done() is emitted, since the waiter reads them when it
    // resumes. deleteLater() leaves the object alive until control is back in the event loop.
    query->ids = ids;
    query->failed = failed;
    query->finished = true;
    Q_EMIT query->done();
    query->deleteLater();
}

// Design copies that older versions cached in the shared designs folder.
QCoro::Task<void> adoptDesigns(QString projectId, QString folder, QString support)
{
    // runEnsure() starts this without awaiting it, so no caller could receive an exception. Any
    // failure ends the attempt, and designCopy() can still fetch a single design later.
    try {
        const auto source = state().designIds;
        if (!source)
            co_return;
        QPointer<DesignQuery> query = new DesignQuery;
        runDesignQuery(source, projectId, query);
        // A source that answers at once has already emitted done(). Waiting for the signal then
        // would last the full 20 seconds and end as a timeout.
        if (query && !query->finished) {
            auto wait = waitForSignal(query.data(), &DesignQuery::done, kDesignsQueryLimit);
            co_await std::move(wait);
        }
        if (!query || !query->finished || query->failed) {
            if (query)
                query->deleteLater(); // timed out; a late answer is dropped
            co_return;
        }
        QStringList ids;
        for (const QString &id : query->ids)
            ids << ProjectPaths::safeSegment(id);
        // The project may have become busy or been bound elsewhere during the wait, so both are
        // checked again before files are touched.
        if (ProjectPaths::busy(projectId) || ProjectPaths::folder(projectId) != folder)
            co_return;
        MovePlanOptions options;
        options.designIds = ids;
        // plan() also proposes chats, mockups and other kinds. They are filtered out because these
        // options lack the slug and the protected folders that runEnsure() supplies.
        QList<MoveStep> steps;
        for (const MoveStep &step : ProjectLayout::plan(folder, projectId, support, options))
            if (step.kind == QLatin1String("designs"))
                steps << step;
        if (steps.isEmpty())
            co_return;
        const MoveReport report = ProjectLayout::apply(steps);
        qInfo().noquote() << QStringLiteral("Макеты проекта ") + projectId + QStringLiteral(" из общего кэша → ")
                + folder + QStringLiteral(": ") + report.toString();
    } catch (...) {
    }
}

void startRetryTimer()
{
    // One timer serves all postponed projects; while it exists, further calls do nothing.
    auto &s = state();
    if (s.retryTimer)
        return;
    auto *timer = new ClockTimer;
    timer->setInterval(kRetryInterval);
    QObject::connect(timer, &ClockTimer::timeout, timer, [] {
        if (!state().deferred.isEmpty())
            detach(ProjectPaths::retryDeferred(), nullptr, QStringLiteral("postponed move of project data"));
    });
    timer->start();
    s.retryTimer = timer;
}

// Plans and applies the move without suspending. Returns nullopt when the project is busy, after
// noting it for the retry timer.
std::optional<MoveReport> runEnsure(const QString &projectId, const QString &folder, QString slug)
{
    auto &s = state();
    // A call without a slug takes over the one noted earlier; otherwise the postponed slug would
    // be overwritten with an empty one below.
    if (slug.isEmpty())
        slug = s.deferred.value(projectId);
    if (ProjectPaths::busy(projectId)) {
        s.deferred.insert(projectId, slug);
        startRetryTimer();
        return std::nullopt;
    }
    s.deferred.remove(projectId);
    const QString support = ProjectPaths::supportPath();
    MovePlanOptions options;
    options.slug = slug;
    options.workDir = workDirSetting();
    options.previousFolder = s.previous.value(projectId);
    options.protect = protectedFolders(projectId);
    const QList<MoveStep> steps = ProjectLayout::plan(folder, projectId, support, options);
    const MoveReport report = ProjectLayout::apply(steps);

    // The previous folder is used for one run and then forgotten.
    s.previous.remove(projectId);
    QSet<QString> slugs;
    const auto old = s.done.constFind(projectId);
    // Slugs carry over only within the same folder: {"a"} and a run for "b" give {"a", "b"}, but
    // after a change of folder the set starts again with "b".
    if (old != s.done.cend() && old->folder == folder)
        slugs = old->slugs;
    if (!slug.isEmpty())
        slugs.insert(slug);
    // Recorded even if the report lists errors. ensure() then returns that report until a new
    // slug, another folder or folderChosen() leads to a fresh run.
    s.done.insert(projectId, DoneRecord{folder, slugs});
    s.lastReport.insert(projectId, report);
    if (!steps.isEmpty())
        qInfo().noquote() << QStringLiteral("Перенос данных проекта ") + projectId + QStringLiteral(" в ") + folder
                + QStringLiteral(": ") + report.toString();
    // Not awaited, because the list of ids may take a while. The report returned here therefore
    // doesn't include these designs.
    adoptDesigns(projectId, folder, support);
    return report;
}

} // namespace

// Returns an empty string for an unbound project and also when the bound folder doesn't exist at
// the moment, so callers treat both alike.
QString ProjectPaths::folder(const QString &projectId)
{
    AppSettings *settings = AppSettings::instance();
    if (!settings || projectId.isEmpty())
        return {};
    const QString dir = settings->syncDir(projectId);
    if (dir.isEmpty() || !QFileInfo(dir).isDir())
        return {};
    return dir;
}

QCoro::Task<std::optional<MoveReport>> ProjectPaths::ensure(QString projectId, QString slug)
{
    // The move itself is synchronous on the event loop, so callers never see
    // a half-done move and two moves of one project never overlap.
    std::optional<MoveReport> result;
    const QString dir = folder(projectId);
    // Nothing is moved out of the folder through a linked ".nolva".
    if (dir.isEmpty() || FolderLinks::linkOut(dir, QStringLiteral(".nolva")))
        co_return result;
    slug = slug.isEmpty() ? QString() : safeSegment(slug);
    auto &s = state();
    const auto done = s.done.constFind(projectId);
    // After a run for "shop", a call with "shop" or with no slug gets the stored report, while
    // "shop2" starts another run so that folders under that name are picked up as well.
    if (done != s.done.cend() && done->folder == dir && (slug.isEmpty() || done->slugs.contains(slug))) {
        result = lastReport(projectId);
        co_return result;
    }
    result = runEnsure(projectId, dir, slug);
    co_return result;
}

// Must be called after the setting has changed, since it reads the current value as the new
// folder.
QCoro::Task<std::optional<MoveReport>> ProjectPaths::folderChosen(QString projectId, QString previousFolder,
                                                                  QString slug)
{
    auto &s = state();
    // Forgetting the record makes ensure() plan again, even if the same folder was chosen.
    s.done.remove(projectId);
    AppSettings *settings = AppSettings::instance();
    const QString now = settings ? settings->syncDir(projectId) : QString();
    // Unbinding from A stores A and moves nothing, as there is no folder yet. Binding to B later,
    // with an empty previousFolder, leaves that entry alone, so A's data still goes to B.
    if (!previousFolder.isEmpty() && previousFolder != now)
        s.previous.insert(projectId, previousFolder);
    auto t = ensure(projectId, slug);
    auto report = co_await std::move(t);
    co_return report;
}

// One check that says yes is enough. A check that throws counts as not busy, so it can't block the
// move for good.
bool ProjectPaths::busy(const QString &projectId)
{
    for (const BusyCheck &check : state().busyChecks) {
        try {
            if (check && check(projectId))
                return true;
        } catch (...) {
        }
    }
    return false;
}

QCoro::Task<void> ProjectPaths::retryDeferred()
{
    // Works on a copy, because ensure() adds to and removes from the live map during the loop.
    const auto deferred = state().deferred;
    for (auto it = deferred.cbegin(); it != deferred.cend(); ++it) {
        if (busy(it.key()))
            continue;
        auto t = ensure(it.key(), it.value());
        co_await std::move(t);
    }
    auto &s = state();
    // The timer ends only when nothing is waiting; a project that is still busy keeps it going for
    // another 20 seconds.
    if (s.deferred.isEmpty() && s.retryTimer) {
        s.retryTimer->stop();
        s.retryTimer->deleteLater();
        s.retryTimer = nullptr;
    }
}

std::optional<MoveReport> ProjectPaths::lastReport(const QString &projectId)
{
    const auto &s = state();
    const auto it = s.lastReport.constFind(projectId);
    if (it == s.lastReport.cend())
        return std::nullopt;
    return *it;
}

bool ProjectPaths::hasDeferred()
{
    return !state().deferred.isEmpty() || state().retryTimer;
}

QCoro::Task<QString> ProjectPaths::chatsDir(QString projectId, QString slug, QString lane)
{
    QString dir;
    const QString bound = folder(projectId);
    const QString laneDir = lane.isEmpty() ? QString() : QStringLiteral("/lanes/") + safeSegment(lane);
    if (!bound.isEmpty()) {
        // A repository's own ".nolva" may be a link: chats never go out of the
        // folder through it, neither moved in by ensure() nor written later.
        const QString relative = QStringLiteral(".nolva/chats") + laneDir;
        refuseLinkOut(bound, relative);
        auto t = ensure(projectId, slug);
        co_await std::move(t);
        // Checked a second time because ensure() carries links over as links, so the move itself
        // may have put one on this path.
        refuseLinkOut(bound, relative);
        dir = ProjectLayout::inProject(bound, QStringLiteral("chats")) + laneDir;
    } else {
        dir = ProjectLayout::legacyChats(supportPath(), safeSegment(projectId)) + laneDir;
    }
    co_return made(dir);
}

QCoro::Task<QString> ProjectPaths::mockupsRoot(QString projectId, QString slug)
{
    const QString bound = folder(projectId);
    if (!bound.isEmpty()) {
        // plan() looks under the project id anyway, so passing it as a slug would only cause a
        // needless second run.
        const QString ensureSlug = slug == projectId ? QString() : slug;
        auto t = ensure(projectId, ensureSlug);
        co_await std::move(t);
        co_return made(ProjectLayout::inProject(bound, QStringLiteral("mockups")));
    }
    // These are the places plan() searches once the project gets a folder, so mockups made before
    // that can be found later.
    const QString work = workDirSetting();
    if (!work.isEmpty())
        co_return made(work + QLatin1Char('/') + safeSegment(slug));
    co_return made(ProjectLayout::legacyMockups(supportPath(), safeSegment(slug)));
}

QCoro::Task<QString> ProjectPaths::designsRoot(QString projectId)
{
    const QString bound = folder(projectId);
    if (!bound.isEmpty()) {
        auto t = ensure(projectId);
        co_await std::move(t);
        co_return made(ProjectLayout::inProject(bound, QStringLiteral("designs")));
    }
    co_return made(ProjectLayout::legacyDesigns(supportPath()));
}

// Returns the folder of one design without creating it. If a bound project has no "index.html"
// there but the shared cache does, that copy is moved in first.
QCoro::Task<QString> ProjectPaths::designCopy(QString projectId, QString designId)
{
    auto t = designsRoot(projectId);
    const QString root = co_await std::move(t);
    const QString id = safeSegment(designId);
    const QString dir = root + QLatin1Char('/') + id;
    // The binding is read again because designsRoot() may have suspended. For an unbound project
    // dir is already the shared path, and there is nothing to move.
    if (!folder(projectId).isEmpty() && !QFileInfo::exists(dir + QStringLiteral("/index.html"))) {
        const QString legacy = ProjectLayout::legacyDesigns(supportPath()) + QLatin1Char('/') + id;
        if (QFileInfo::exists(legacy + QStringLiteral("/index.html"))) {
            MoveReport dropped;
            try {
                ProjectLayout::merge(legacy, dir, dropped);
            } catch (const MoveError &e) {
                // A failed move is logged and the path is returned all the same, so callers must
                // expect a missing or partly filled folder.
                qWarning().noquote() << QStringLiteral("Макет ") + id + QStringLiteral(" не перенесён: ") + e.message();
            }
        }
    }
    co_return dir;
}

QCoro::Task<QString> ProjectPaths::demoDir(QString projectId)
{
    const QString bound = folder(projectId);
    if (!bound.isEmpty())
        co_return made(ProjectLayout::inProject(bound, QStringLiteral("demo")));
    co_return made(supportPath() + QStringLiteral("/demo"));
}

QCoro::Task<QString> ProjectPaths::tmpDir(QString projectId, QString name, QString fallback)
{
    const QString bound = projectId.isEmpty() ? QString() : folder(projectId);
    if (!bound.isEmpty())
        co_return made(ProjectLayout::inProject(bound, QStringLiteral("tmp")) + QLatin1Char('/') + safeSegment(name));
    // For an unbound project, the name "render" without a fallback gives a folder "nolva-render"
    // in the system's temporary directory.
    const QString leaf = fallback.isEmpty() ? QStringLiteral("nolva-") + name : fallback;
    co_return made(QDir::tempPath() + QLatin1Char('/') + safeSegment(leaf));
}

QCoro::Task<QString> ProjectPaths::support()
{
    co_return supportPath();
}

QString ProjectPaths::supportPath()
{
    const auto &s = state();
    if (!s.supportOverride.isEmpty())
        return s.supportOverride;
    return LocalFolders::writable(QStandardPaths::AppDataLocation);
}

int ProjectPaths::addBusyCheck(BusyCheck check)
{
    auto &s = state();
    // Handles count up from 1 and aren't reused, so removing an old one twice can't hit a newer
    // check.
    const int handle = s.nextHandle++;
    s.busyChecks.insert(handle, std::move(check));
    return handle;
}

void ProjectPaths::removeBusyCheck(int handle)
{
    state().busyChecks.remove(handle);
}

// An empty source is allowed; adoptDesigns() then returns without moving anything.
void ProjectPaths::setDesignIdsSource(DesignIdsSource source)
{
    state().designIds = std::move(source);
}

ProjectPaths::DesignIdsSource ProjectPaths::designIdsSource()
{
    return state().designIds;
}

QString ProjectPaths::safeSegment(const QString &name)
{
    return ProjectLayout::safeName(name);
}

void ProjectPaths::setSupportForTests(const QString &path)
{
    state().supportOverride = path;
}

void ProjectPaths::resetForTests()
{
    auto &s = state();
    if (s.retryTimer)
        s.retryTimer->deleteLater();
    PathsState fresh;
    fresh.generation = s.generation + 1;
    // Checks, handle counter and design source survive the reset: their owners registered them
    // once and still hold the handles. Records, postponed moves and the support override are
    // dropped.
    fresh.busyChecks = s.busyChecks;
    fresh.nextHandle = s.nextHandle;
    fresh.designIds = s.designIds;
    s = fresh;
}

#include "project_paths.moc"
