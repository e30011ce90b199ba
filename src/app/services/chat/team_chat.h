#pragma once
// One project's chat with its people through the service: the current
// channel and its messages, the members and channels for the contacts, the
// slash commands of the platform agent's channel. Nothing is kept locally;
// every view of a channel is loaded anew. The team chat screen shows it.
//
// GUI thread only. Operations started for a channel that is no longer the
// current one when their answer arrives drop that answer.
#include "models/chat_records.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>

class TeamChat : public QObject
{
    Q_OBJECT
public:
    struct BuiltIn
    {
        QString id;
        QString title;
    };
    // "general" "Общий чат", "internal" "Внутренний", "dev-agent" "Агент платформы".
    static QList<BuiltIn> builtInChannels();
    static QString agentChannel(); // "dev-agent"

    TeamChat(QString projectId, QString userId, QObject *parent = nullptr);

    QString projectId() const { return _projectId; }
    QString userId() const { return _userId; }
    QString channel() const { return _channel; }
    QString title() const { return _title; }
    bool inAgentChannel() const { return _channel == agentChannel(); }
    QList<ChatMessage> messages() const { return _messages; }
    QString error() const { return _error; }
    // The failure behind error(), for a notice that explains it; null when none.
    std::exception_ptr failure() const { return _failure; }
    bool sending() const { return _sending; }
    // Members other than clients and the signed-in user, in the service's order.
    QList<ChatMember> people() const { return _people; }
    QList<ChatChannel> channels() const { return _channels; }
    QList<ChatCommand> commands() const { return _commands; }

    // Reloads the messages of the current channel. A failure keeps the
    // messages and sets the error; the next success clears it.
    QCoro::Task<void> load();
    // Members, then channels; a failure leaves both as they were.
    QCoro::Task<void> loadContacts();
    // The agent channel's commands; a failure is tried again at the next selection.
    QCoro::Task<void> loadCommands();
    // Makes a channel current, empties the messages at once and loads them.
    void select(const QString &id, const QString &title);
    // Posts the trimmed text to the current channel, then reloads it. False
    // when nothing was sent (blank text, or a message is being sent). Throws
    // the failure.
    QCoro::Task<bool> send(QString text);
    // Selects the member's direct channel, making it first when there is
    // none. Throws the failure.
    QCoro::Task<void> openDirect(ChatMember member);
    // Makes a group of the members (in this order) and selects it; nothing
    // without members or a title. Throws the failure.
    QCoro::Task<void> createGroup(QString title, QStringList memberIds);
    // Downloads an attachment into the private attachment folder under a
    // safe name and returns the file. Throws ("HTTP <status>" for an error
    // answer).
    QCoro::Task<QString> downloadAttachment(ChatMessage message);

    // The agent channel's hints for what is typed: commands whose name or
    // an alias starts with it; only for a slash word without spaces.
    static QList<ChatCommand> commandHints(const QList<ChatCommand> &commands, const QString &input);
    // The member's direct channel; empty when none.
    static QString dmChannelOf(const QList<ChatChannel> &channels, const QString &memberId);
    // The attachment's local name: the part after the last folder separator,
    // without control characters and leading dots.
    static QString safeFileName(const QString &fileName);
    // A folder only the user can enter, for downloaded attachments.
    static QString attachmentFolder();

Q_SIGNALS:
    // The channel, its title, the messages or the error changed.
    void messagesChanged();
    // A load of the current channel ended (its messages or its error are set).
    void loaded();
    void contactsChanged();
    void commandsChanged();
    void sendingChanged();
    // A message was posted (before the reload).
    void sent();

private:
    QString _projectId;
    QString _userId;
    QString _channel;
    QString _title;
    QList<ChatMessage> _messages;
    QString _error;
    std::exception_ptr _failure;
    bool _sending = false;
    QList<ChatMember> _people;
    QList<ChatChannel> _channels;
    QList<ChatCommand> _commands;
};
