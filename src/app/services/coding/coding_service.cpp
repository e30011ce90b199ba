/*
 * Keeps one service per project and per lane in a registry, and ties together the parts that do
 * the work: events, flow, chat store, sender and limits. Services are made on first request and
 * found again by key; closing a project takes them out of the registry before stopping them. The
 * status functions read the main service and its lanes together. stop() is the common way to end a
 * session, used by closing, chat deletion and the stop by hand.
 */
#include "services/coding/coding_service.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/project_paths.h"
#include "core/test_resets.h"
#include "models/json_read.h"
#include "services/agents/agent_session.h"
#include "services/agents/api_agent_session.h"
#include "services/agents/cli_agent_session.h"
#include "services/agents/codex_session.h"
#include "services/agents/kimi_session.h"
#include "services/coding/coding_hooks.h"
#include "services/coding/coding_limits.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

struct Registry
{
    QList<QPair<QString, CodingService *>> entries;
    CodingPulse *pulse = nullptr;
};

Registry &registry()
{
    // Made on first use and never freed, so it stays valid while other static objects are
    // destroyed at exit. The test reset is registered once along with it.
    static Registry *r = [] {
        auto *made = new Registry;
        made->pulse = new CodingPulse;
        TestResets::add(QStringLiteral("CodingService"), [] { CodingService::resetForTests(); });
        return made;
    }();
    return *r;
}

} // namespace

// ---- Registry ----

CodingService::CodingService(Project project, QString lane) : _project(std::move(project)), _lane(std::move(lane))
{
    _events = std::make_unique<CodingEvents>(*this);
    _flow = std::make_unique<CodingFlow>(*this);
    _store = std::make_unique<CodingChatStore>(*this);
    _sender = std::make_unique<CodingSender>(*this);
    _limits = std::make_unique<CodingLimitState>(*this);
}

CodingService::~CodingService() = default;

// Project p1 has the key p1 for its main service and p1#a for lane a. lanesOf relies on this form.
QString CodingService::keyOf(const QString &projectId, const QString &lane)
{
    return lane.isEmpty() ? projectId : projectId + QLatin1Char('#') + lane;
}

CodingService *CodingService::find(const QString &projectId, const QString &lane)
{
    const QString key = keyOf(projectId, lane);
    for (const auto &e : std::as_const(registry().entries))
        if (e.first == key)
            return e.second;
    return nullptr;
}

// The project passed in is stored only when a service is made; an existing one keeps the project
// it was created with.
CodingService *CodingService::obtain(const Project &project, const QString &lane)
{
    if (CodingService *existing = find(project.id, lane))
        return existing;
    auto *made = new CodingService(project, lane);
    registry().entries.append({keyOf(project.id, lane), made});
    return made;
}

CodingService *CodingService::of(const Project &project)
{
    return obtain(project, {});
}

CodingService *CodingService::forLane(const Project &project, const QString &lane)
{
    return obtain(project, lane);
}

QList<CodingService *> CodingService::lanesOf(const QString &projectId)
{
    QList<CodingService *> out;
    // The separator belongs to the prefix, so p1 matches neither its own main service nor the
    // lanes of p12.
    const QString prefix = projectId + QLatin1Char('#');
    for (const auto &e : std::as_const(registry().entries))
        if (e.first.startsWith(prefix))
            out << e.second;
    return out;
}

QList<CodingService *> CodingService::all()
{
    QList<CodingService *> out;
    for (const auto &e : std::as_const(registry().entries))
        out << e.second;
    return out;
}

CodingPulse *CodingService::activity()
{
    return registry().pulse;
}

void CodingService::resetForTests()
{
    Registry &r = registry();
    // The list is copied and emptied before the deletions, so code running in a destructor finds
    // no half-deleted service in the registry.
    const auto entries = r.entries;
    r.entries.clear();
    for (const auto &e : entries)
        delete e.second;
    CodingChatStore::resetForTests();
}

// Each real folder under lanes is one lane, with the folder name as its id. They are loaded one
// after another in name order. The result comes from the registry, so lanes registered earlier are
// included even without a folder.
QCoro::Task<QList<CodingService *>> CodingService::loadLanes(Project project)
{
    CodingService *main = of(project);
    auto dirTask = main->chatsDir();
    const QString dir = co_await std::move(dirTask);
    const QString lanesDir = dir + QStringLiteral("/lanes");
    if (!QFileInfo(lanesDir).isDir())
        co_return lanesOf(project.id);
    const QFileInfoList folders
        = QDir(lanesDir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &folder : folders) {
        const QString laneId = folder.fileName();
        CodingService *svc = forLane(project, laneId);
        // A lane that already has a title is not read again, so a title set in memory is kept.
        // With no readable record the id serves as the title.
        if (svc->_laneTitle.isEmpty()) {
            if (const auto record = ChatStore::readLane(folder.absoluteFilePath())) {
                svc->_laneTitle = record->title;
                svc->_laneFolder = record->dir;
            }
            if (svc->_laneTitle.isEmpty())
                svc->_laneTitle = laneId;
        }
        auto loading = svc->load();
        co_await std::move(loading);
    }
    co_return lanesOf(project.id);
}

// Each service leaves the registry before it is stopped, so a request for the same project during
// the wait gets a new service instead of a dying one. The lanes are collected after the main
// service has stopped, which also catches those added meanwhile.
QCoro::Task<void> CodingService::closeProject(QString projectId)
{
    Registry &r = registry();
    CodingService *main = nullptr;
    for (qsizetype i = 0; i < r.entries.size(); ++i) {
        if (r.entries.at(i).first == projectId) {
            main = r.entries.takeAt(i).second;
            break;
        }
    }
    if (main) {
        // The service may be deleted by someone else during the wait, so it is reached through a
        // weak pointer afterwards.
        QPointer<CodingService> guard(main);
        main->autoStop(QString(), false, false, false);
        auto stopping = main->stop();
        co_await std::move(stopping);
        if (guard)
            guard->deleteLater();
    }
    const QList<CodingService *> lanes = lanesOf(projectId);
    // Walks a copy of the list, so removing entries from the registry is allowed here. All lanes
    // are out before the first of them is waited for.
    for (CodingService *lane : lanes) {
        for (qsizetype i = 0; i < r.entries.size(); ++i)
            if (r.entries.at(i).second == lane) {
                r.entries.removeAt(i);
                break;
            }
    }
    for (CodingService *lane : lanes) {
        QPointer<CodingService> guard(lane);
        auto stopping = lane->stop();
        co_await std::move(stopping);
        if (guard)
            guard->deleteLater();
    }
}

QCoro::Task<void> CodingService::stopAll()
{
    const QList<CodingService *> services = all();
    // While one service is stopping, a later one may be deleted; the weak pointers let the loop
    // skip it.
    QList<QPointer<CodingService>> guards;
    for (CodingService *s : services)
        guards << s;
    for (const QPointer<CodingService> &s : std::as_const(guards)) {
        if (!s)
            continue;
        s->autoStop(QString(), false, false, false);
        auto stopping = s->stop();
        co_await std::move(stopping);
    }
}

// ---- Status ----

QString CodingService::status() const
{
    // The first match wins: a preparation stage hides everything else, and the note on continuous
    // development shows only between turns.
    if (!_flow->prepStage().isEmpty())
        return _flow->prepStage();
    if (!busy() && _flow->autoOn())
        return QStringLiteral("непрерывная разработка: ") + _flow->autoNote();
    if (!busy())
        return {};
    // A pending review with this marker is not shown as an epic review but as ordinary work.
    if (const auto review = _flow->pendingReview(); review && review->epic != QLatin1String("__docs_impact__"))
        return QStringLiteral("идёт ревью эпика");
    return QStringLiteral("работает агент");
}

// Joins both parts: a working main agent and two busy lanes give «работает агент; работают
// помощники: 2». Lanes count only while busy, not during a preparation stage.
QString CodingService::statusFor(const QString &projectId)
{
    const CodingService *main = find(projectId);
    QString text = main ? main->status() : QString();
    int working = 0;
    for (const CodingService *lane : lanesOf(projectId))
        if (lane->busy())
            ++working;
    if (working == 0)
        return text;
    const QString lanes = QStringLiteral("работают помощники: ") + QString::number(working);
    return text.isEmpty() ? lanes : text + QStringLiteral("; ") + lanes;
}

int CodingService::unreadFor(const QString &projectId)
{
    const CodingService *main = find(projectId);
    return main ? main->unread() : 0;
}

bool CodingService::busyFor(const QString &projectId)
{
    if (const CodingService *main = find(projectId); main && main->busy())
        return true;
    for (const CodingService *lane : lanesOf(projectId))
        if (lane->busy())
            return true;
    return false;
}

// Unlike busyFor this ignores the lanes, but counts a preparation stage of the main service as
// writing.
bool CodingService::writingFor(const QString &projectId)
{
    const CodingService *main = find(projectId);
    return main && (main->busy() || !main->prepStage().isEmpty());
}

QStringList CodingService::workingNow()
{
    QStringList lines;
    for (const CodingService *s : all()) {
        const QString text = s->status();
        if (text.isEmpty())
            continue;
        QString line = QStringLiteral("Кодинг «") + s->_project.name + QStringLiteral("»");
        if (s->isLane())
            line += QStringLiteral(" · помощник «") + s->_laneTitle + QStringLiteral("»");
        lines << line + QStringLiteral(": ") + text;
    }
    return lines;
}

// ---- Chat store ----

void CodingService::notify()
{
    // Listeners of this service hear the signal; the shared pulse reaches those that watch all
    // projects at once.
    Q_EMIT changed();
    activity()->raise();
}

QCoro::Task<void> CodingService::deleteChat(ChatPtr chat)
{
    if (!chat)
        co_return;
    const CoGuard guard(this);
    const QString id = chat->id;
    // From here on nothing writes the chat and nothing sends to it.
    _store->forget(id);
    if (const ChatPtr running = _sender->sessionChat(); running && running->id == id) {
        auto stopping = stop();
        co_await guard(stopping);
    }
    auto removing = _store->removeFile(id);
    co_await guard(removing);
}

QCoro::Task<void> CodingService::setLane(QString title, QString folder)
{
    _laneTitle = title;
    _laneFolder = folder;
    auto writing = _store->writeLane(title, folder);
    co_await std::move(writing);
}

bool CodingService::isLimitMessage(const QString &text)
{
    return CodingLimits::isLimitMessage(text);
}

QString CodingService::limitText(const QString &text)
{
    return CodingLimits::limitText(text);
}

// ---- Session ----

QString CodingService::workDir() const
{
    // A lane works in its own folder, the main service in the one from the settings. An empty
    // result makes send() refuse the turn.
    if (isLane())
        return _laneFolder;
    AppSettings *settings = AppSettings::instance();
    return settings ? settings->syncDir(_project.id) : QString();
}

QString CodingService::actionSource() const
{
    return QStringLiteral("agent/") + (isLane() ? _lane : QStringLiteral("main"));
}

void CodingService::setNotice(const QString &notice)
{
    _notice = notice;
    notify();
}

// Ends the session and leaves the service idle. With fresh set the chat also loses its session id,
// so the next send starts a new conversation instead of resuming.
QCoro::Task<void> CodingService::stop(bool fresh)
{
    const CoGuard guard(this);
    // Cut off first, so no late event adds to the live output while it is flushed and dropped.
    _sender->detachSession();
    _events->flushLive();
    _events->dropLive();
    _sender->removeRun();
    // From here a send still waiting for its session to start sees that it was taken away and
    // gives up.
    const auto [old, chat] = _sender->releaseSession();
    if (fresh && chat && !chat->sessionId.isEmpty()) {
        chat->sessionId.clear();
        // A failed write does not hold up the stop; the id is already cleared in memory.
        try {
            auto writing = _store->save(chat);
            co_await guard(writing);
        } catch (const ChatWriteError &) {
        }
        guard.check();
    }
    _events->dropPrompts();
    _sender->setBusy(false);
    if (_flow->dropReviewOf(chat)) {
        chat->append(
            CodingMsg::make(QStringLiteral("status"),
                            QStringLiteral("Ревью остановлено до вердикта. Чтобы проверить эпик, нажмите «Ревью "
                                           "эпика» ещё раз.")));
        try {
            auto writing = _store->save(chat);
            co_await guard(writing);
        } catch (const ChatWriteError &) {
        }
        guard.check();
    }
    if (old) {
        try {
            auto stopping = old->stop();
            co_await guard(stopping);
        } catch (const ContextGone &) {
        } catch (const std::exception &e) {
            qWarning("Agent session did not stop cleanly: %s", e.what());
        }
        guard.check();
        // Deleted even when stopping failed; the pointer is tested again because the object may
        // have gone during the wait.
        if (old)
            old->deleteLater();
    }
    // Pending writes must be over before stop() returns: deleteChat removes the chat's file right
    // after it.
    auto draining = _store->drainWrites();
    co_await guard(draining);
    notify();
}

QCoro::Task<void> CodingService::stopByHand()
{
    const CoGuard guard(this);
    // Marked before the session is stopped, so whatever handles the end of the turn can already
    // tell who ended it.
    _events->setStoppedByHand();
    autoStop(stoppedByHandText(), false, false, false);
    auto stopping = stop();
    co_await guard(stopping);
    // Set after the waits, so this text replaces whatever notice appeared while stopping.
    _notice = stoppedByHandText();
    notify();
}
