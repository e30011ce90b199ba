#pragma once
// The AI log panel: the journal's entries as cards in time order, filtered
// by source and by tool traffic, following new entries, copying one entry
// or everything shown, clearing the journal. The shell shows it in its side
// panel while the AI log is open and drops it when the panel closes, so each
// opening starts with all sources, tools shown, follow on, all collapsed.
// Cards are painted by a delegate over a list model of the journal; clicking
// into a card's text lays a read-only text view over it for selection.
// GUI thread only.
#include "ui/ai_log/ai_log_card.h"

#include <QAbstractItemView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class AiLogModel;
class ClockTimer;
class QLabel;
class QStackedWidget;
class QToolButton;
class FlowLayout;

// The list of cards over the model: one card per row, each as tall as its
// text needs (an expanded entry may be far taller than the 32,767 px a
// QListView item can have). Keeps its end in view while it follows, or a
// card in place while the user reads further up.
class AiLogList final : public QAbstractItemView
{
    Q_OBJECT
public:
    static constexpr int endSlack = 48;

    AiLogList(AiLogCardDelegate *delegate, QWidget *parent = nullptr);

    AiLogCardDelegate *cards() const { return _cards; }
    // At the end: no scroll position yet, or within 48 px of the end.
    bool atEnd() const;
    // Keeps the end in view at every layout until the user scrolls away.
    void setSticky(bool sticky);
    bool sticky() const { return _sticky; }
    // At the next layout, keeps the card of a row where it is now
    // (`atLeast`: not above the viewport's top).
    void holdRow(int row, bool atLeast = false);
    // The same for the card at the viewport's top.
    void holdTop();
    // A press into a card's text or meta lines: the widget returned (the
    // selectable text laid over it) takes that press and the drag after it.
    using TextPress = std::function<QWidget *(int row, CardPart part, QPoint inCard)>;
    void setTextPress(TextPress onPress) { _textPress = std::move(onPress); }
    // Runs a pending layout now.
    void layoutNow();
    // The row's card rectangle in viewport coordinates.
    QRect cardRect(int row) const;
    // The height of all cards.
    int contentHeight() const;

    void setModel(QAbstractItemModel *model) override;
    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;
    void doItemsLayout() override;

Q_SIGNALS:
    // A click on a card's copy or expand button.
    void partClicked(int row, CardPart part);
    // After every layout (scroll positions are final).
    void laidOut();

protected:
    QModelIndex moveCursor(CursorAction, Qt::KeyboardModifiers) override { return {}; }
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &) const override { return false; }
    void setSelection(const QRect &, QItemSelectionModel::SelectionFlags) override {}
    QRegion visualRegionForSelection(const QItemSelection &) const override { return {}; }
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    int cardWidth() const;
    // Tops of the rows and the end, from the delegate's cached heights.
    void ensureLayout() const;
    void forwardMouse(QMouseEvent *event);
    std::optional<std::pair<int, CardPart>> partAt(const QPoint &pos, QPoint *inCard = nullptr) const;

    AiLogCardDelegate *_cards;
    mutable std::vector<qint64> _tops;
    mutable bool _layoutDirty = true;
    bool _sticky = false;
    bool _adjusting = false;
    struct Hold
    {
        qint64 seq = 0;
        int top = 0;
        bool atLeast = false;
    };
    std::optional<Hold> _hold;
    std::optional<std::pair<int, CardPart>> _pressed;
    TextPress _textPress;
    QPointer<QWidget> _forward;
};

class AiLogScreen final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int copyFeedbackMs = 1500;

    explicit AiLogScreen(QWidget *parent = nullptr);
    ~AiLogScreen() override;

    AiLogModel *model() const { return _model; }
    AiLogList *list() const { return _list; }
    const AiLogViewState &state() const { return _state; }
    bool follow() const { return _follow; }
    // The read-only text laid over a card, if one is.
    QPlainTextEdit *selectable() const { return _selectable; }

    void copyEntry(qint64 seq);
    void copyShown();
    void toggleExpanded(qint64 seq);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void onJournal();
    void refresh(bool fromJournal);
    void rebuildChips();
    void redrawControls();
    void copied(qint64 marker);
    void selectSource(const QString &source);
    void setFollow(bool on);
    void openSelectable(int row, CardPart part, QPoint inCard);
    void placeSelectable();
    void closeSelectable();

    AiLogViewState _state;
    AiLogModel *_model = nullptr;
    AiLogCardDelegate *_cards = nullptr;
    AiLogList *_list = nullptr;
    QStackedWidget *_body = nullptr;
    QLabel *_empty = nullptr;
    QToolButton *_followButton = nullptr;
    QToolButton *_copyAll = nullptr;
    QToolButton *_clear = nullptr;
    QWidget *_chipRow = nullptr;
    FlowLayout *_chipLayout = nullptr;
    QToolButton *_allChip = nullptr;
    QToolButton *_toolsChip = nullptr;
    QList<QToolButton *> _sourceChips;
    QStringList _chipSources;
    ClockTimer *_feedback = nullptr;
    QPointer<QPlainTextEdit> _selectable;
    qint64 _selectableSeq = 0;
    CardPart _selectablePart = CardPart::None;
    bool _follow = true;
    bool _dirty = false;
    bool _shownOnce = false;
    bool _dark = false;
};
