/*
 * Keeps the chat list of one service in memory and mirrors it to files in the lane's chats folder.
 * Chats enter the list through the folder read or through a new chat, and the newest comes first
 * either way. Each chat or lane write is handed to the shared write queue as a job that resolves
 * the folder and then does the disk work on a pool thread. Deleting takes two steps in a fixed
 * order: forget the id, then drain the queue and remove the file. Changes to the list, the current
 * chat or the unread count end in a notify of the service.
 */
#include "services/coding/coding_chat_store.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/project_paths.h"
#include "services/coding/coding_service.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

// The last id handed out, shared by the stores of all services in the process, so two lanes
// creating a chat in the same millisecond still get different ids.
qint64 &lastChatId()
{
    static qint64 id = 0;
    return id;
}

// Arguments are taken by value because the coroutine outlives the call that started it. The pool
// task holds its own head and a shared pointer to the chat, so the chat object stays alive until
// encoding ends, even if it leaves the list meanwhile. The result is the error text of the write.
QCoro::Task<QString> writeChatJob(QString projectId, QString slug, QString lane, CodingChat head, ChatPtr chat)
{
    auto dirTask = ProjectPaths::chatsDir(projectId, slug, lane);
    const QString dir = co_await std::move(dirTask);
    QFuture<QString> write = QtConcurrent::run([dir, head, chat] {
        return ChatStore::writeAtomically(
            ChatStore::chatPath(dir, head.id),
            [&head, &chat](const ChatStore::Sink &out) { return ChatFile::encodeLive(head, *chat, out); });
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

CodingChatStore::CodingChatStore(CodingService &service) : _svc(service), _writes(new ChatWrites(&service)) {}

void CodingChatStore::resetForTests()
{
    lastChatId() = 0;
}

QCoro::Task<QString> CodingChatStore::chatsDir() const
{
    const Project project = _svc.project();
    auto t = ProjectPaths::chatsDir(project.id, project.slug, _svc.lane());
    const QString dir = co_await std::move(t);
    co_return dir;
}

QCoro::Task<void> CodingChatStore::load()
{
    if (_loaded)
        co_return;
    // Set before the first suspension, so a second call made during the read returns at once
    // instead of reading the folder twice. That second caller does not wait for the list to be
    // filled.
    _loaded = true;
    auto t = doLoad();
    co_await std::move(t);
}

QCoro::Task<void> CodingChatStore::doLoad()
{
    const CoGuard guard(&_svc);
    QList<CodingChat> read;
    try {
        auto dirTask = chatsDir();
        const QString dir = co_await guard(dirTask);
        auto readTask = ChatStore::readFolderAsync(dir, Clock::instance()->now());
        read = co_await guard(readTask);
    } catch (const ContextGone &) {
        // Must come before the general handler: a vanished service has to end the coroutine, since
        // the code below uses members that live inside it. Other errors leave the read list empty
        // and carry on.
        throw;
    } catch (const std::exception &e) {
        qWarning("Coding chats of %s not read: %s", qPrintable(_svc.project().id), e.what());
        guard.check();
    }
    // Chats made while the files were read stay as they are.
    QSet<QString> known;
    for (const ChatPtr &c : std::as_const(_chats))
        known.insert(c->id);
    // A chat forgotten during the read is still in the files, so its id is checked here too;
    // otherwise it would come back into the list.
    for (CodingChat &chat : read)
        if (!known.contains(chat.id) && !_deleted.contains(chat.id))
            _chats.append(std::make_shared<CodingChat>(std::move(chat)));
    // Ids are compared as text, descending. That equals newest first as long as they have the same
    // number of digits, as current millisecond times do.
    std::stable_sort(_chats.begin(), _chats.end(),
                     [](const ChatPtr &a, const ChatPtr &b) { return a->id.compare(b->id) > 0; });
    if (!_current || !_chats.contains(_current))
        _current = _chats.isEmpty() ? nullptr : _chats.first();
    _svc.notify();
}

// Uses the clock in milliseconds but never goes back to or below the last id. With last id 1000
// and a clock of 1000 the result is 1001; if a loaded chat already has 1001, it is 1002.
QString CodingChatStore::freshChatId() const
{
    qint64 id = std::max(Clock::instance()->nowMs(), lastChatId() + 1);
    while (chatById(QString::number(id)))
        ++id;
    lastChatId() = id;
    return QString::number(id);
}

QCoro::Task<ChatPtr> CodingChatStore::newChat(QString epic, QString kind, QString title)
{
    const CoGuard guard(&_svc);
    auto chat = std::make_shared<CodingChat>();
    chat->id = freshChatId();
    // The number is taken before the new chat is added: with three chats in the list, an untitled
    // one becomes number 4.
    chat->title = title.isEmpty() ? QStringLiteral("Чат ") + QString::number(_chats.size() + 1) : title;
    chat->epic = epic;
    chat->kind = kind;
    _chats.prepend(chat);
    _current = chat;
    auto writing = save(chat);
    co_await guard(writing);
    _svc.notify();
    co_return chat;
}

void CodingChatStore::forget(const QString &chatId)
{
    // Marked first: from here save() and a folder read still in progress both skip this id.
    _deleted.insert(chatId);
    _chats.erase(std::remove_if(_chats.begin(), _chats.end(), [&](const ChatPtr &c) { return c->id == chatId; }),
                 _chats.end());
    if (_current && _current->id == chatId)
        _current = _chats.isEmpty() ? nullptr : _chats.first();
    _svc.notify();
}

QCoro::Task<void> CodingChatStore::removeFile(QString chatId)
{
    const CoGuard guard(&_svc);
    // Writes queued before the chat was forgotten still run, so they must end first; one finishing
    // after the removal would create the file again.
    auto draining = drainWrites();
    co_await guard(draining);
    try {
        auto dirTask = chatsDir();
        const QString dir = co_await guard(dirTask);
        if (ChatFile::safeId(chatId))
            QFile::remove(ChatStore::chatPath(dir, chatId));
    } catch (const ContextGone &) {
        throw;
    } catch (const std::exception &) {
        // Deleting a chat file never fails.
    }
    _svc.notify();
}

QCoro::Task<void> CodingChatStore::switchTo(ChatPtr chat)
{
    if (chat && !_deleted.contains(chat->id) && (!_current || _current->id != chat->id)) {
        _current = chat;
        _svc.notify();
    }
    co_return;
}

QCoro::Task<void> CodingChatStore::openChat(QString lane, QString chatId)
{
    const CoGuard guard(&_svc);
    CodingService *target = lane.isEmpty() ? &_svc : CodingService::forLane(_svc.project(), lane);
    // The guard covers this service only. The target may be another lane's service and may be
    // destroyed while its load is awaited.
    QPointer<CodingService> targetGuard(target);
    auto loading = target->load();
    co_await guard(loading);
    if (!targetGuard)
        co_return;
    const ChatPtr chat = target->chatById(chatId);
    if (!chat)
        co_return;
    // The viewed lane is recorded in this store, while the current chat changes in the target's
    // store.
    _viewLane = lane;
    auto switching = target->switchTo(chat);
    co_await guard(switching);
    _svc.notify();
}

QCoro::Task<void> CodingChatStore::writeLane(QString title, QString folder)
{
    const Project project = _svc.project();
    auto writing = _writes->run([projectId = project.id, slug = project.slug, lane = _svc.lane(), title, folder] {
        return writeLaneJob(projectId, slug, lane, LaneRecord{title, folder});
    });
    co_await std::move(writing);
}

void CodingChatStore::markRead()
{
    if (_unread != 0) {
        _unread = 0;
        _svc.notify();
    }
}

void CodingChatStore::countUnread()
{
    if (!_viewing)
        ++_unread;
}

ChatPtr CodingChatStore::chatFor(const QString &epic) const
{
    // The list runs from newest to oldest, so the first match is the epic's latest dev chat.
    for (const ChatPtr &c : _chats)
        if (c->epic == epic && c->kind == QLatin1String("dev"))
            return c;
    return nullptr;
}

ChatPtr CodingChatStore::chatById(const QString &id) const
{
    for (const ChatPtr &c : _chats)
        if (c->id == id)
            return c;
    return nullptr;
}

QCoro::Task<void> CodingChatStore::save(ChatPtr chat)
{
    if (!chat || _deleted.contains(chat->id))
        co_return;
    // The chat's fields as they are now; its messages are read by the write
    // itself (as they are then), never copied: a copy sharing a long list
    // would make the next append copy it whole.
    CodingChat head;
    head.id = chat->id;
    head.title = chat->title;
    head.epic = chat->epic;
    head.kind = chat->kind;
    head.reworkFor = chat->reworkFor;
    head.sessionId = chat->sessionId;
    const Project project = _svc.project();
    // Project and lane are fixed at the time of the call. A message appended before the job
    // encodes the chat is included; a title changed after the call has to wait for the next save.
    auto writing = _writes->run([projectId = project.id, slug = project.slug, lane = _svc.lane(), head, chat] {
        return writeChatJob(projectId, slug, lane, head, chat);
    });
    co_await std::move(writing);
}

void CodingChatStore::saveLater(const ChatPtr &chat)
{
    detach(save(chat), &_svc, QStringLiteral("chat write"));
}

QCoro::Task<void> CodingChatStore::drainWrites()
{
    auto t = _writes->drained();
    co_await std::move(t);
}
