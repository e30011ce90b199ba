#pragma once
// The project's chat with its people through the service: shared channels,
// direct messages, groups and the platform agent's channel with command
// hints. Nothing is kept locally; every view of a channel is loaded anew.
#include "models/project.h"
#include "ui/project/project_tab_registry.h"

#include <QAbstractListModel>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>

class ErrorNotice;
class QLabel;
class QListView;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class QStackedLayout;

class ChatMessageModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles { MessageRole = Qt::UserRole + 1 };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    void setMessages(const QList<QJsonObject> &messages);
    QJsonObject message(int row) const { return _messages.value(row); }
    void setUserId(const QString &userId) { _userId = userId; }
    QString userId() const { return _userId; }

private:
    QList<QJsonObject> _messages;
    QString _userId;
};

// Draws a message as a bubble; links open through the safe opener, the
// attachment chip reports a click.
class ChatBubbleDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

    struct Layout;
    static Layout layoutFor(const QStyleOptionViewItem &option, const QModelIndex &index);
    // Where in a row the attachment chip and a link sit (tests, clicks).
    static QRect attachmentRect(const QStyleOptionViewItem &option, const QModelIndex &index);
    static QString linkAt(const QStyleOptionViewItem &option, const QModelIndex &index, const QPoint &pos);

Q_SIGNALS:
    void attachmentClicked(int row);
    void linkClicked(const QString &url);
};

class ChatScreen : public QWidget, public ProjectTabScreen
{
    Q_OBJECT
public:
    explicit ChatScreen(const Project &project, QWidget *parent = nullptr);

    // Reloads the messages of the current channel.
    QCoro::Task<void> load();
    void projectCall(const QString &op, const QJsonObject &args) override;

    QString channel() const { return _channel; }
    QString title() const { return _title; }
    QString error() const { return _error; }
    bool sending() const { return _sending; }
    QList<QJsonObject> messages() const { return _messages; }
    QList<QJsonObject> people() const { return _people; }
    QList<QJsonObject> channels() const { return _channels; }
    QList<QJsonObject> commands() const { return _commands; }
    QList<QJsonObject> hints() const;
    ChatMessageModel *model() const { return _model; }
    QListView *messageList() const { return _list; }
    // The attachment chip of a row, in the message list's viewport.
    QRect attachmentRect(int row) const;
    QString linkAt(int row, const QPoint &viewportPos) const;

    // Channel selection, as the contacts list does it.
    void selectChannel(const QString &id, const QString &title);
    void openPerson(const QJsonObject &member);

    // Pure helpers.
    static QList<QJsonObject> commandHints(const QList<QJsonObject> &commands, const QString &input);
    static QString pickText(const QJsonObject &command);
    static bool isOwn(const QJsonObject &message, const QString &userId);
    static QString timeText(const QString &createdAt);
    static QString functionLabel(const QString &func);
    static QString memberName(const QJsonObject &member);
    static QString dmChannelOf(const QList<QJsonObject> &channels, const QString &memberId);
    // The attachment's local name: the part after the last folder separator,
    // stripped of control characters and leading dots.
    static QString safeFileName(const QString &fileName);
    // A private folder (owner only) for downloaded attachments.
    static QString attachmentFolder();

    // Opens a downloaded attachment for preview (filled by the files part);
    // without one the file is only saved and its place shown.
    using FilePreview = std::function<void(QWidget *anchor, const QString &title, const QString &file)>;
    static void setFilePreview(FilePreview preview);

Q_SIGNALS:
    void loaded();
    void contactsLoaded();
    void passingMessage(const QString &text);

private:
    QCoro::Task<void> loadContacts();
    QCoro::Task<void> loadCommands();
    QCoro::Task<void> send();
    QCoro::Task<void> openDm(QJsonObject member);
    QCoro::Task<void> createGroup();
    QCoro::Task<void> openAttachment(QJsonObject message);
    void rebuildContacts();
    void refreshBody();
    void refreshHints();
    void pick(const QJsonObject &command);
    void say(const QString &text);
    void onContact(QListWidgetItem *item);

    Project _project;
    QString _userId;
    QString _channel = QStringLiteral("general");
    QString _title = QStringLiteral("Общий чат");
    QString _error;
    bool _sending = false;
    QList<QJsonObject> _messages;
    QList<QJsonObject> _people;
    QList<QJsonObject> _channels;
    QList<QJsonObject> _commands;

    QListWidget *_contacts = nullptr;
    QLabel *_titleLabel = nullptr;
    ErrorNotice *_errorNotice = nullptr;
    QStackedLayout *_listStack = nullptr;
    QLabel *_empty = nullptr;
    QListView *_list = nullptr;
    ChatMessageModel *_model = nullptr;
    QListWidget *_hints = nullptr;
    QPlainTextEdit *_input = nullptr;
    QPushButton *_send = nullptr;
};
