#pragma once
// The message list of the coding screen: one row per message of the shown
// chat (drawn by BubbleDelegate) and, while the agent's turn runs without a
// prompt waiting, a working row at the end. The model follows the chat in
// place: appended messages are inserted, a growing answer changes its one
// row, so a streamed fragment never rebuilds the list. The view follows the
// end while the user is there and counts what arrives while they are not.
#include "services/coding/coding_chat.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QListView>
#include <QSet>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QStackedLayout;
class QTextDocument;
class QVariantAnimation;

class ConversationModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles { MessageRole = Qt::UserRole + 1, WorkingRole, UidRole };
    using QAbstractListModel::QAbstractListModel;

    // The messages of a chat (its id) and the working row's text (empty: no row).
    void show(const QString &chatId, const QList<CodingMsg> &messages, const QString &working);
    const QList<CodingMsg> &messages() const { return _messages; }
    QString chatId() const { return _chatId; }
    QString working() const { return _working; }
    int messageCount() const { return int(_messages.size()); }
    // Resets (a new chat) since the model was made: tests and the benchmark.
    int resets() const { return _resets; }

    // The view's own state of a message: a tool line's details and a
    // labelled task shown or not.
    bool expanded(quint64 uid) const { return _expanded.contains(uid); }
    void toggle(quint64 uid);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QString _chatId;
    QList<CodingMsg> _messages;
    QString _working;
    QSet<quint64> _expanded;
    int _resets = 0;
};

// "HH:mm" today, else "dd.MM HH:mm" (local time, 24-hour clock).
QString messageTime(const QDateTime &at, const QDateTime &now);

class BubbleDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    // What the bubbles need of the shown service.
    struct Context
    {
        std::function<QString()> workDir;
        std::function<int()> openQuestions;
        std::function<QDateTime()> now;
    };
    // The places of one row that react to a click.
    enum class Hit { None, Copy, ToggleTool, CopyDetails, TogglePrompt, Questions };
    struct Layout
    {
        QRect bubble;
        QRect copy;
        QRect toggle;      // the tool title line or the prompt's link
        QRect copyDetails; // in expanded tool details
        QRect questions;   // the questions button of a "questions" status
    };

    BubbleDelegate(ConversationModel *model, Context context, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

    Layout layoutOf(const QRect &rect, const QModelIndex &index) const;
    Hit hitAt(const QRect &rect, const QModelIndex &index, const QPoint &pos) const;

    // The tool line of a "tool" message (its text read as the input object).
    struct ToolLine
    {
        QString title;
        QString details;
    };
    ToolLine toolLine(const CodingMsg &msg) const;
    // A copy of the shown text, a click on the questions button.
    std::function<void(const QString &text)> onCopy;
    std::function<void()> onQuestions;

private:
    struct Measure
    {
        int width = -1;
        qsizetype textSize = -1;
        bool expanded = false;
        int questions = -1;
        QSize size;
    };
    QSize measure(const CodingMsg &msg, int width) const;
    // The laid-out text of a message at a width, kept between measuring
    // and painting (a long streamed answer is laid out once per change).
    std::shared_ptr<QTextDocument> document(const CodingMsg &msg, bool markdown, int width) const;
    void drawText(QPainter *p, const QRect &r, const CodingMsg &msg, bool markdown, const QColor &color) const;

    ConversationModel *_model;
    Context _context;
    mutable QHash<quint64, Measure> _sizes;
    mutable QHash<quint64, ToolLine> _tools;
    struct Doc
    {
        QString text;
        bool markdown = false;
        int width = -1;
        std::shared_ptr<QTextDocument> doc;
    };
    mutable QHash<quint64, Doc> _docs;
};

class ConversationView : public QWidget
{
    Q_OBJECT
public:
    explicit ConversationView(BubbleDelegate::Context context, QWidget *parent = nullptr);

    ConversationModel *model() const { return _model; }
    BubbleDelegate *delegate() const { return _delegate; }
    QListView *list() const { return _list; }
    QPushButton *newMessagesButton() const { return _toBottomButton; }
    QLabel *emptyText() const { return _empty; }

    // The chat to show (none: the empty-state text) and the working row.
    void showChat(const CodingChat *chat, const QString &working);
    bool atBottom() const { return _atBottom; }
    int unseen() const { return _unseen; }
    // After a change: follows the end, or counts the new messages.
    void afterChange();
    // Jumps to a stored offset (0 or beyond the end: to the end) and takes
    // the current count as seen.
    void restore(double offset);
    void toBottom();
    double offset() const;

Q_SIGNALS:
    // The offset while the list is laid out, on every scroll.
    void scrolled(double offset);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void onScroll();
    void placeButton();
    void refreshButton();

    ConversationModel *_model = nullptr;
    BubbleDelegate *_delegate = nullptr;
    QListView *_list = nullptr;
    QLabel *_empty = nullptr;
    QStackedLayout *_stack = nullptr;
    QPushButton *_toBottomButton = nullptr;
    QVariantAnimation *_animation = nullptr;
    bool _atBottom = true;
    int _unseen = 0;
    int _seenCount = 0;
    bool _restoring = false;
};
