#pragma once
// The message list of the coding screen: one row per message of the shown
// chat (drawn by BubbleDelegate) and, while the agent's turn runs without a
// prompt waiting, a working row at the end. The model follows the chat in
// place from the chat's log of steps: appended messages are inserted, a
// changed message (a growing answer) changes its one row, so a streamed
// fragment never rebuilds the list and no change is missed. The view follows the
// end while the user is there and counts what arrives while they are not.
// Markdown is laid out as the Markdown view does (Mermaid fences drawn as
// diagrams); a press into a message's text lays a read-only text view with
// the same layout over it, where the text is selected and copied.
#include "services/coding/coding_chat.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTextBrowser>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class LongListView;
class QLabel;
class QPushButton;
class QStackedLayout;
class QTextDocument;
class QVariantAnimation;
struct MermaidPainting;

class ConversationModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles { MessageRole = Qt::UserRole + 1, WorkingRole, UidRole };
    using QAbstractListModel::QAbstractListModel;

    // The messages of a chat (none: no rows) and the working row's text
    // (empty: no row). The same chat again applies the steps its log
    // recorded since it was last shown: rows inserted, changed, removed.
    void show(const CodingChat *chat, const QString &working);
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
    quint64 _stamp = 0;    // the shown chat's log
    quint64 _revision = 0; // the step of that log the rows show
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

    // A stretch of shown text that can be selected: where it is drawn (in
    // the coordinates of the row's rect), its laid-out document and colour.
    struct TextSpan
    {
        QRect rect;
        std::shared_ptr<QTextDocument> doc;
        QColor color;
        int piece = 0; // its place among the row's pieces
    };
    QList<TextSpan> textSpans(const QRect &rect, const QModelIndex &index, const QPalette &palette) const;
    // Where the row's Mermaid diagrams are drawn.
    QList<QRect> diagrams(const QRect &rect, const QModelIndex &index, const QPalette &palette) const;
    // A copy of the shown text, a click on the questions button.
    std::function<void(const QString &text)> onCopy;
    std::function<void()> onQuestions;

    // The height a row not yet shown counts with in the list, from its
    // text's length.
    int estimate(const QModelIndex &index, int width) const;

private:
    // How a message's text is shown: Markdown (with Mermaid diagrams), the
    // user's plain text, a labelled message's task, a tool's details.
    enum class Style { Markdown, Plain, Task, Details };
    // One laid-out piece of a body, placed from the body's top left.
    struct Piece
    {
        enum Kind { Text, Diagram, Source } kind = Text;
        QRect rect; // the whole piece
        QRect text; // Text, Source: the document; Diagram: the canvas
        QRect note; // Source: the note above the diagram's source
        std::shared_ptr<QTextDocument> doc;
        std::shared_ptr<const MermaidPainting> painting;
        qreal scale = 1;
    };
    // The laid-out text of a message at a width, kept between measuring
    // and painting (a long streamed answer is laid out once per change).
    struct Body
    {
        QString text;
        Style style = Style::Markdown;
        int width = -1;
        bool dark = false;
        QList<Piece> pieces;
        int height = 0;
    };
    // Where a row's body is drawn (its top left and width), in which style
    // and colour; none when the row shows no text body.
    struct Place
    {
        QRect rect;
        Style style = Style::Markdown;
        QColor color;
    };
    QSize measure(const CodingMsg &msg, int width, bool dark) const;
    std::shared_ptr<const Body> body(const CodingMsg &msg, Style style, int width, bool dark) const;
    std::optional<Place> placeOf(const QRect &rect, const QModelIndex &index, const QPalette &palette) const;
    void drawBody(QPainter *p, const QRect &r, const Body &body, const QColor &color, bool dark) const;

    ConversationModel *_model;
    Context _context;
    struct CachedBody
    {
        std::shared_ptr<const Body> body;
        quint64 used = 0;
    };
    static constexpr qsizetype kBodies = 160;
    mutable QHash<quint64, ToolLine> _tools;
    mutable QHash<quint64, CachedBody> _bodies;
    mutable quint64 _used = 0;
};

class ConversationView : public QWidget
{
    Q_OBJECT
public:
    explicit ConversationView(BubbleDelegate::Context context, QWidget *parent = nullptr);

    ConversationModel *model() const { return _model; }
    BubbleDelegate *delegate() const { return _delegate; }
    LongListView *list() const { return _list; }
    QPushButton *newMessagesButton() const { return _toBottomButton; }
    QLabel *emptyText() const { return _empty; }
    // The selectable text laid over the message text last pressed, if any.
    QTextBrowser *selectable() const { return _selectable; }

    // The chat to show (none: the empty-state text) and the working row.
    void showChat(const CodingChat *chat, const QString &working);
    // The label of the button above that starts development (empty: none is
    // shown); the empty chat's hint names it.
    void setStartButton(const QString &label);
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
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onScroll();
    void placeButton();
    void refreshButton();
    // A press into a message's text lays a read-only text view with the
    // same layout over it; the press and the drag after it go to that view.
    bool pressText(QMouseEvent *event);
    void forward(QMouseEvent *event);
    void placeSelectable();
    void closeSelectable();

    ConversationModel *_model = nullptr;
    BubbleDelegate *_delegate = nullptr;
    LongListView *_list = nullptr;
    QLabel *_empty = nullptr;
    QStackedLayout *_stack = nullptr;
    QPushButton *_toBottomButton = nullptr;
    QVariantAnimation *_animation = nullptr;
    QPointer<QTextBrowser> _selectable;
    quint64 _selectableUid = 0;
    int _selectableRow = -1;
    int _selectablePiece = -1;
    QString _selectableText;
    QPointer<QWidget> _forward;
    bool _atBottom = true;
    int _unseen = 0;
    int _seenCount = 0;
    bool _restoring = false;
};
