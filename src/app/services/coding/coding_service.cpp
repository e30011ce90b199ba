#include "services/coding/coding_service.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/project_paths.h"
#include "core/test_resets.h"
#include "models/json_read.h"
#include "services/agents/agent_session.h"
#include "services/coding/coding_hooks.h"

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
    qint64 lastChatId = 0;
};

Registry &registry()
{
    static Registry *r = [] {
        auto *made = new Registry;
        made->pulse = new CodingPulse;
        TestResets::add(QStringLiteral("CodingService"), [] { CodingService::resetForTests(); });
        return made;
    }();
    return *r;
}

QCoro::Task<QString> writeChatJob(QString projectId, QString slug, QString lane, CodingChat snapshot)
{
    auto dirTask = ProjectPaths::chatsDir(projectId, slug, lane);
    const QString dir = co_await std::move(dirTask);
    QFuture<QString> write = QtConcurrent::run([dir, snapshot] {
        return ChatStore::writeAtomically(ChatStore::chatPath(dir, snapshot.id), ChatFile::encode(snapshot));
    });
    const QString error = co_await write;
    co_return error;
}

QCoro::Task<QString> writeLaneJob(QString projectId, QString slug, QString lane, LaneRecord record)
{
    auto dirTask = ProjectPaths::chatsDir(projectId, slug, lane);
    const QString dir = co_await std::move(dirTask);
    QFuture<QString> write = QtConcurrent::run(
        [dir, record] { return ChatStore::writeAtomically(ChatStore::lanePath(dir), ChatStore::encodeLane(record)); });
    const QString error = co_await write;
    co_return error;
}

} // namespace

// ---- Registry ----

CodingService::CodingService(Project project, QString lane)
    : _project(std::move(project)), _lane(std::move(lane)), _writes(new ChatWrites(this)),
      _lastActivity(Clock::instance()->now())
{}

CodingService::~CodingService()
{
    disconnect(_subscription);
    if (_run)
        AgentRegistry::instance()->remove(_run);
}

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
    const auto entries = r.entries;
    r.entries.clear();
    for (const auto &e : entries)
        delete e.second;
    r.lastChatId = 0;
}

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
        QPointer<CodingService> guard(main);
        main->autoStop(QString(), false, false, false);
        auto stopping = main->stop();
        co_await std::move(stopping);
        if (guard)
            guard->deleteLater();
    }
    const QList<CodingService *> lanes = lanesOf(projectId);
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
    if (!_prepStage.isEmpty())
        return _prepStage;
    if (!_busy && _auto)
        return QStringLiteral("непрерывная разработка: ") + _autoNote;
    if (!_busy)
        return {};
    if (_pendingReview && _pendingReview->epic != QLatin1String("__docs_impact__"))
        return QStringLiteral("идёт ревью эпика");
    return QStringLiteral("работает агент");
}

QString CodingService::statusFor(const QString &projectId)
{
    const CodingService *main = find(projectId);
    QString text = main ? main->status() : QString();
    int working = 0;
    for (const CodingService *lane : lanesOf(projectId))
        if (lane->_busy)
            ++working;
    if (working == 0)
        return text;
    const QString lanes = QStringLiteral("работают помощники: ") + QString::number(working);
    return text.isEmpty() ? lanes : text + QStringLiteral("; ") + lanes;
}

int CodingService::unreadFor(const QString &projectId)
{
    const CodingService *main = find(projectId);
    return main ? main->_unread : 0;
}

bool CodingService::busyFor(const QString &projectId)
{
    if (const CodingService *main = find(projectId); main && main->_busy)
        return true;
    for (const CodingService *lane : lanesOf(projectId))
        if (lane->_busy)
            return true;
    return false;
}

bool CodingService::writingFor(const QString &projectId)
{
    const CodingService *main = find(projectId);
    return main && (main->_busy || !main->_prepStage.isEmpty());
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
    Q_EMIT changed();
    activity()->raise();
}

QCoro::Task<QString> CodingService::chatsDir() const
{
    auto t = ProjectPaths::chatsDir(_project.id, _project.slug, _lane);
    const QString dir = co_await std::move(t);
    co_return dir;
}

QCoro::Task<void> CodingService::load()
{
    if (_loaded)
        co_return;
    _loaded = true;
    auto t = doLoad();
    co_await std::move(t);
}

QCoro::Task<void> CodingService::doLoad()
{
    const CoGuard guard(this);
    QList<CodingChat> read;
    try {
        auto dirTask = chatsDir();
        const QString dir = co_await std::move(dirTask);
        guard.check();
        auto readTask = ChatStore::readFolderAsync(dir, Clock::instance()->now());
        read = co_await std::move(readTask);
        guard.check();
    } catch (const ContextGone &) {
        throw;
    } catch (const std::exception &e) {
        qWarning("Coding chats of %s not read: %s", qPrintable(_project.id), e.what());
        guard.check();
    }
    // Chats made while the files were read stay as they are.
    QSet<QString> known;
    for (const ChatPtr &c : std::as_const(_chats))
        known.insert(c->id);
    for (CodingChat &chat : read)
        if (!known.contains(chat.id) && !_deleted.contains(chat.id))
            _chats.append(std::make_shared<CodingChat>(std::move(chat)));
    std::stable_sort(_chats.begin(), _chats.end(),
                     [](const ChatPtr &a, const ChatPtr &b) { return a->id.compare(b->id) > 0; });
    if (!_current || !_chats.contains(_current))
        _current = _chats.isEmpty() ? nullptr : _chats.first();
    notify();
}

QString CodingService::freshChatId() const
{
    Registry &r = registry();
    qint64 id = std::max(Clock::instance()->nowMs(), r.lastChatId + 1);
    while (chatById(QString::number(id)))
        ++id;
    r.lastChatId = id;
    return QString::number(id);
}

QCoro::Task<ChatPtr> CodingService::newChat(QString epic, QString kind, QString title)
{
    const CoGuard guard(this);
    auto chat = std::make_shared<CodingChat>();
    chat->id = freshChatId();
    chat->title = title.isEmpty() ? QStringLiteral("Чат ") + QString::number(_chats.size() + 1) : title;
    chat->epic = epic;
    chat->kind = kind;
    _chats.prepend(chat);
    _current = chat;
    auto writing = save(chat);
    co_await std::move(writing);
    guard.check();
    notify();
    co_return chat;
}

QCoro::Task<void> CodingService::deleteChat(ChatPtr chat)
{
    if (!chat)
        co_return;
    const CoGuard guard(this);
    const QString id = chat->id;
    // From here on nothing writes the chat and nothing sends to it.
    _deleted.insert(id);
    _chats.erase(std::remove_if(_chats.begin(), _chats.end(), [&](const ChatPtr &c) { return c->id == id; }),
                 _chats.end());
    if (_current && _current->id == id)
        _current = _chats.isEmpty() ? nullptr : _chats.first();
    notify();
    if (_sessionChat && _sessionChat->id == id) {
        auto stopping = stop();
        co_await std::move(stopping);
        guard.check();
    }
    auto draining = drainWrites();
    co_await std::move(draining);
    guard.check();
    try {
        auto dirTask = chatsDir();
        const QString dir = co_await std::move(dirTask);
        guard.check();
        if (ChatFile::safeId(id))
            QFile::remove(ChatStore::chatPath(dir, id));
    } catch (const ContextGone &) {
        throw;
    } catch (const std::exception &) {
        // Deleting a chat file never fails.
    }
    notify();
}

QCoro::Task<void> CodingService::switchTo(ChatPtr chat)
{
    if (chat && !_deleted.contains(chat->id) && (!_current || _current->id != chat->id)) {
        _current = chat;
        notify();
    }
    co_return;
}

QCoro::Task<void> CodingService::openChat(QString lane, QString chatId)
{
    const CoGuard guard(this);
    CodingService *target = lane.isEmpty() ? this : forLane(_project, lane);
    QPointer<CodingService> targetGuard(target);
    auto loading = target->load();
    co_await std::move(loading);
    guard.check();
    if (!targetGuard)
        co_return;
    const ChatPtr chat = target->chatById(chatId);
    if (!chat)
        co_return;
    _viewLane = lane;
    auto switching = target->switchTo(chat);
    co_await std::move(switching);
    guard.check();
    notify();
}

QCoro::Task<void> CodingService::setLane(QString title, QString folder)
{
    _laneTitle = title;
    _laneFolder = folder;
    auto writing = _writes->run([projectId = _project.id, slug = _project.slug, lane = _lane, title, folder] {
        return writeLaneJob(projectId, slug, lane, LaneRecord{title, folder});
    });
    co_await std::move(writing);
}

void CodingService::markRead()
{
    if (_unread != 0) {
        _unread = 0;
        notify();
    }
}

ChatPtr CodingService::chatFor(const QString &epic) const
{
    for (const ChatPtr &c : _chats)
        if (c->epic == epic && c->kind == QLatin1String("dev"))
            return c;
    return nullptr;
}

ChatPtr CodingService::chatById(const QString &id) const
{
    for (const ChatPtr &c : _chats)
        if (c->id == id)
            return c;
    return nullptr;
}

bool CodingService::busyIn(const ChatPtr &chat) const
{
    return chat && _busy && _sessionChat && _sessionChat->id == chat->id;
}

QCoro::Task<void> CodingService::save(ChatPtr chat)
{
    if (!chat || _deleted.contains(chat->id))
        co_return;
    // The chat as it is now; later changes go with a later write.
    const CodingChat snapshot = *chat;
    auto writing = _writes->run([projectId = _project.id, slug = _project.slug, lane = _lane, snapshot] {
        return writeChatJob(projectId, slug, lane, snapshot);
    });
    co_await std::move(writing);
}

void CodingService::saveLater(const ChatPtr &chat)
{
    detach(save(chat), this, QStringLiteral("chat write"));
}

QCoro::Task<void> CodingService::drainWrites()
{
    auto t = _writes->drained();
    co_await std::move(t);
}

// ---- Session ----

QString CodingService::workDir() const
{
    if (isLane())
        return _laneFolder;
    AppSettings *settings = AppSettings::instance();
    return settings ? settings->syncDir(_project.id) : QString();
}

bool CodingService::hasLiveSession() const
{
    return _session && _session->alive();
}

std::optional<qint64> CodingService::sessionPid() const
{
    return _session ? _session->pid() : std::nullopt;
}

QString CodingService::loginWho() const
{
    return _loginAgent == QLatin1String("codex") ? QStringLiteral("Codex") : QStringLiteral("Claude Code");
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

void CodingService::attachSession(AgentSession *session, ChatPtr chat, std::optional<AgentTune> tune)
{
    if (tune)
        _tune = tune;
    disconnect(_subscription);
    if (_session && _session != session)
        _session->deleteLater();
    _session = session;
    _sessionChat = chat;
    _lastStatus.clear();
    _usageTokens = 0;
    if (!session)
        return;
    session->setParent(this);
    QPointer<AgentSession> mine(session);
    _subscription = connect(session, &AgentSession::event, this, [this, mine, chat](const AgentEvent &event) {
        // Events of a replaced session are not ours any more.
        if (mine && _session == mine)
            onEvent(chat, event);
    });
}

void CodingService::removeRun()
{
    if (_run) {
        AgentRegistry::instance()->remove(_run);
        _run.reset();
    }
}

void CodingService::detachSession()
{
    disconnect(_subscription);
    _subscription = {};
}

QCoro::Task<void> CodingService::stop(bool fresh)
{
    const CoGuard guard(this);
    detachSession();
    flushLive();
    _liveUid = 0;
    _liveBuffer.clear();
    removeRun();
    QPointer<AgentSession> old = _session;
    const ChatPtr chat = _sessionChat;
    _session.clear();
    _sessionChat.reset();
    if (fresh && chat && !chat->sessionId.isEmpty()) {
        chat->sessionId.clear();
        try {
            auto writing = save(chat);
            co_await std::move(writing);
        } catch (const ChatWriteError &) {
        }
        guard.check();
    }
    dropPrompts();
    _busy = false;
    if (_pendingReview && chat && _pendingReview->chatId == chat->id) {
        _pendingReview.reset();
        chat->messages.append(
            CodingMsg::make(QStringLiteral("status"),
                            QStringLiteral("Ревью остановлено до вердикта. Чтобы проверить эпик, нажмите «Ревью "
                                           "эпика» ещё раз.")));
        try {
            auto writing = save(chat);
            co_await std::move(writing);
        } catch (const ChatWriteError &) {
        }
        guard.check();
    }
    if (old) {
        try {
            auto stopping = old->stop();
            co_await std::move(stopping);
        } catch (const ContextGone &) {
        } catch (const std::exception &e) {
            qWarning("Agent session did not stop cleanly: %s", e.what());
        }
        guard.check();
        if (old)
            old->deleteLater();
    }
    auto draining = drainWrites();
    co_await std::move(draining);
    guard.check();
    notify();
}

QCoro::Task<void> CodingService::interrupt()
{
    QPointer<AgentSession> session = _session;
    if (!session)
        co_return;
    auto t = session->interrupt();
    co_await std::move(t);
}

void CodingService::dropPrompts()
{
    _permission.reset();
    _pendingQuestions.reset();
    _permissionQueue.clear();
    publishPermission();
}

// ---- Epic progress ----

EpicProgress CodingService::progressOf(const QJsonObject &epic)
{
    const QString path = json_read::text(epic.value(QLatin1String("path")));
    const QString folder = workDir();
    if (path.isEmpty() || folder.isEmpty())
        return {};
    const QString full = folder + QLatin1Char('/') + path;
    std::optional<QDateTime> modified;
    const QFileInfo info(full);
    if (info.exists()) {
        const QDateTime t = info.lastModified();
        if (t.isValid())
            modified = t;
    }
    const auto cached = _progressCache.constFind(full);
    if (cached != _progressCache.constEnd() && cached->first == modified)
        return cached->second;
    const EpicProgress progress = modified ? EpicProgress::read(folder, path) : EpicProgress();
    _progressCache.insert(full, {modified, progress});
    return progress;
}

EpicPhase CodingService::phaseOf(const QJsonObject &epic)
{
    const QString id = json_read::text(epic.value(QLatin1String("id")));
    const ChatPtr chat = chatFor(id);
    const EpicProgress progress = progressOf(epic);
    const int done
        = int(std::max<qint64>(json_read::integer(epic.value(QLatin1String("tasks_done"))), progress.done()));
    const int total
        = progress.fromFile() ? progress.total() : int(json_read::integer(epic.value(QLatin1String("tasks_total"))));
    const QString status = furtherStatus(progress.status, json_read::text(epic.value(QLatin1String("status"))));
    const bool allDone = total >= 1 && done >= total;
    std::optional<QJsonObject> review;
    if (epic.value(QLatin1String("review")).isObject())
        review = epic.value(QLatin1String("review")).toObject();
    const QString rework = chat ? chat->reworkFor : QString();
    const bool working
        = _busy && _sessionChat && _sessionChat->kind == QLatin1String("dev") && _sessionChat->epic == id;
    const QString reviewed = _pendingReview ? _pendingReview->epic : _reviewEpic;
    const bool reviewing = !reviewed.isEmpty() && reviewed == id;
    return epicPhase(allDone, bool(chat), review, reviewing, rework, status, working);
}

// ---- Continuous development ----

void CodingService::autoStop(const QString &note, bool attention, bool finished, bool notifyUser)
{
    if (_autoTimer)
        _autoTimer->stop();
    if (!_auto)
        return;
    _auto = false;
    _autoNote = note;
    _autoAttention = attention;
    _autoFinished = finished;
    notify();
    if (notifyUser)
        postNotice(finished ? QStringLiteral("Разработка: круг закончен") : QStringLiteral("Разработка остановилась"),
                   note, attention);
}
