#pragma once
// The chats of one coding service: the list, the current chat, what the
// screen remembers of it (read, viewed, scrolled), and their files written
// one after another through the service's write chain. A deleted chat's id
// is remembered for the service's life, so nothing writes its file again.
//
// Part of CodingService, living as long as it; GUI thread only.
#include "services/coding/chat_store.h"
#include "services/coding/coding_chat.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>

class CodingService;

class CodingChatStore
{
public:
    explicit CodingChatStore(CodingService &service);

    QList<ChatPtr> chats() const { return _chats; }
    ChatPtr current() const { return _current; }
    bool loaded() const { return _loaded; }
    int unread() const { return _unread; }
    bool viewing() const { return _viewing; }
    void setViewing(bool viewing) { _viewing = viewing; }
    QString viewLane() const { return _viewLane; }
    void setViewLane(const QString &lane) { _viewLane = lane; }
    double scrollOffset() const { return _scrollOffset; }
    void setScrollOffset(double offset) { _scrollOffset = offset; }
    bool deleted(const QString &chatId) const { return _deleted.contains(chatId); }

    QCoro::Task<void> load();
    QCoro::Task<ChatPtr> newChat(QString epic, QString kind, QString title);
    // The chat leaves the list (the next one becomes current); from here on
    // nothing writes it.
    void forget(const QString &chatId);
    // Removes a forgotten chat's file once the writes queued before have ended.
    QCoro::Task<void> removeFile(QString chatId);
    QCoro::Task<void> switchTo(ChatPtr chat);
    QCoro::Task<void> openChat(QString lane, QString chatId);
    QCoro::Task<void> writeLane(QString title, QString folder);
    void markRead();
    // One more unread answer unless the chat is being viewed.
    void countUnread();
    ChatPtr chatFor(const QString &epic) const;
    ChatPtr chatById(const QString &id) const;
    QCoro::Task<void> save(ChatPtr chat);
    // Writes the chat without waiting; a failure is only logged.
    void saveLater(const ChatPtr &chat);
    QCoro::Task<void> drainWrites();
    QCoro::Task<QString> chatsDir() const;

    static void resetForTests();

private:
    QCoro::Task<void> doLoad();
    QString freshChatId() const;

    CodingService &_svc;
    QList<ChatPtr> _chats;
    ChatPtr _current;
    QSet<QString> _deleted;
    bool _loaded = false;
    ChatWrites *_writes = nullptr;
    int _unread = 0;
    bool _viewing = false;
    QString _viewLane;
    double _scrollOffset = 0;
};
