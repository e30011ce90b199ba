#pragma once
// The project's chat with its people (the "С командой" section of "Чаты"):
// the contacts column and the conversation of the current channel, shown
// from the project's TeamChat; command hints in the platform agent's channel.
#include "models/chat_records.h"
#include "models/project.h"
#include "ui/project_tabs/project_tab_registry.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStyledItemDelegate>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <memory>

class ErrorNotice;
class LongListView;
class QLabel;
class QTextDocument;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class QStackedLayout;
class TeamChat;

class ChatMessageModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles { MessageRole = Qt::UserRole + 1, UserIdRole };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    // The channel's messages: the rows of messages kept (by id) stay, the
    // ones that differ change, new ones are inserted; a new channel resets.
    void setMessages(const QList<ChatMessage> &messages);
    ChatMessage message(int row) const { return _messages.value(row); }
    void setUserId(const QString &userId) { _userId = userId; }
    QString userId() const { return _userId; }

private:
    QList<ChatMessage> _messages;
    QString _userId;
};

// Draws a message as a bubble; links open through the safe opener, the
// attachment chip reports a click. The laid-out text of the rows drawn
// lately is kept, so a row is laid out once while it is in view.
class ChatBubbleDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit ChatBubbleDelegate(QObject *parent = nullptr);
    ~ChatBubbleDelegate() override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

    struct Layout;
    static Layout layoutFor(const QStyleOptionViewItem &option, const QModelIndex &index);
    // Where in a row the attachment chip and a link sit (tests, clicks).
    static QRect attachmentRect(const QStyleOptionViewItem &option, const QModelIndex &index);
    static QString linkAt(const QStyleOptionViewItem &option, const QModelIndex &index, const QPoint &pos);
    // DD.MM HH:MM in local time; empty for an unreadable time.
    static QString timeText(const QDateTime &createdAt);

Q_SIGNALS:
    void attachmentClicked(int row);
    void linkClicked(const QString &url);

private:
    struct Drawn;
    const Drawn &drawn(const QStyleOptionViewItem &option, const QModelIndex &index) const;
    mutable QHash<QString, std::shared_ptr<Drawn>> _drawn;
    mutable quint64 _used = 0;
};

class ChatScreen : public QWidget, public ProjectTabScreen
{
    Q_OBJECT
public:
    explicit ChatScreen(const Project &project, QWidget *parent = nullptr);

    TeamChat *chat() const { return _chat; }
    // Reloads the messages of the current channel.
    QCoro::Task<void> load();
    void projectCall(const QString &op, const QJsonObject &args) override;

    QString channel() const;
    QString title() const;
    QString error() const;
    bool sending() const;
    QList<ChatMessage> messages() const;
    QList<ChatMember> people() const;
    QList<ChatChannel> channels() const;
    QList<ChatCommand> commands() const;
    QList<ChatCommand> hints() const;
    ChatMessageModel *model() const { return _model; }
    LongListView *messageList() const { return _list; }
    // The attachment chip of a row, in the message list's viewport.
    QRect attachmentRect(int row) const;
    QString linkAt(int row, const QPoint &viewportPos) const;

    // Channel selection, as the contacts list does it.
    void selectChannel(const QString &id, const QString &title);
    void openPerson(const ChatMember &member);

Q_SIGNALS:
    void loaded();
    void contactsLoaded();
    void passingMessage(const QString &text);

private:
    QWidget *buildContacts();
    QWidget *buildConversation();
    QCoro::Task<void> send();
    QCoro::Task<void> openDm(ChatMember member);
    void createGroup();
    QCoro::Task<void> openAttachment(ChatMessage message);
    void rebuildContacts();
    void refreshBody();
    void refreshHints();
    void pick(const ChatCommand &command);
    void say(const QString &text);
    void onContact(QListWidgetItem *item);

    Project _project;
    TeamChat *_chat = nullptr;

    QListWidget *_contacts = nullptr;
    QLabel *_titleLabel = nullptr;
    ErrorNotice *_errorNotice = nullptr;
    QStackedLayout *_listStack = nullptr;
    QLabel *_empty = nullptr;
    LongListView *_list = nullptr;
    ChatMessageModel *_model = nullptr;
    QListWidget *_hints = nullptr;
    QPlainTextEdit *_input = nullptr;
    QPushButton *_send = nullptr;
};
