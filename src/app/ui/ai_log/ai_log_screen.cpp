/*
 * Shows the AI journal as a scrolling column of painted cards below a header and filter chips. A
 * journal change reaches refresh(), which settles how the scroll position survives, lets the model
 * take the new entries, then renews chips, buttons and layout. The list keeps the running tops of
 * its cards and, after a layout, goes to the end or puts a held card back in place. A press on
 * card text lays a read-only editor over it, and the list forwards the mouse there. Sticky or hold
 * must be chosen before rows change, because a hold reads the old positions.
 */
#include "ui/ai_log/ai_log_screen.h"

#include "core/clock.h"
#include "core/nolva_theme.h"
#include "core/typography.h"
#include "services/telemetry/telemetry.h"
#include "ui/ai_log/ai_log_model.h"
#include "ui/common/card_builder.h"
#include "ui/common/flow_layout.h"
#include "ui/common/material_icons.h"
#include "ui/shell/settings_host.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTextBlock>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

const QString emptyText = QStringLiteral(
    "Обращений к ИИ пока нет. Здесь появится всё, что уходит модели и агентам (Claude Code, Codex, Kimi, модель "
    "Nolva, своя удалённая), и их ответы — по мере работы. Вызовы модели платформы — по вашим проектам.");

// Makes a chip without a parent; the chip row's layout adopts it in addWidget(). The checked look
// comes from the style sheet, while rebuildChips() decides which chips are checked.
QToolButton *chip(const QString &text, const QString &objectName, const NolvaTokens &tokens)
{
    auto *b = new QToolButton();
    b->setObjectName(objectName);
    b->setText(text);
    b->setCheckable(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(Typography::font(TextStyle::LabelMedium, 12, QFont::Medium));
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setStyleSheet(QStringLiteral("QToolButton { background: transparent; color: %1; border: 1px solid %2; "
                                    "border-radius: 12px; padding: 3px 10px; }"
                                    "QToolButton:checked { background: %3; color: %4; border-color: %4; }")
                         .arg(NolvaTokens::css(tokens.text()), NolvaTokens::css(tokens.border()),
                              NolvaTokens::css(tokens.primarySoft()), NolvaTokens::css(tokens.primary())));
    return b;
}

} // namespace

// ---- List ----

AiLogList::AiLogList(AiLogCardDelegate *delegate, QWidget *parent) : QAbstractItemView(parent), _cards(delegate)
{
    setObjectName(QStringLiteral("ai-log.list"));
    // The view does not take ownership of a delegate, so the delegate has to outlive the list's
    // last paint.
    setItemDelegate(delegate);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // The list takes no keyboard focus; the editor laid over a card's text asks for it itself.
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    // Moves without a pressed button reach mouseMoveEvent() only with tracking on, and the cursor
    // shape depends on them.
    viewport()->setMouseTracking(true);
    // A scroll by the user decides whether the end stays in view.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        // Range changes and restored positions move the bar too; they run with _adjusting set so
        // that they don't pass for a scroll by the user. Scrolling back to the end does not set
        // _sticky again here: the screen does that at the next journal change.
        if (!_adjusting && _sticky && !atEnd())
            _sticky = false;
    });
}

void AiLogList::setModel(QAbstractItemModel *m)
{
    // Done before the base call, while model() still answers the old model; otherwise its signals
    // would go on marking this list dirty.
    if (model())
        disconnect(model(), nullptr, this, nullptr);
    QAbstractItemView::setModel(m);
    if (!m)
        return;
    // One model refresh can announce several runs of removed and inserted rows. Each run only sets
    // the flag and asks for a delayed layout, so the runs share one layout instead of measuring
    // the cards every time.
    const auto relayout = [this] {
        _layoutDirty = true;
        scheduleDelayedItemsLayout();
    };
    connect(m, &QAbstractItemModel::rowsInserted, this, relayout);
    connect(m, &QAbstractItemModel::rowsRemoved, this, relayout);
    connect(m, &QAbstractItemModel::modelReset, this, relayout);
    connect(m, &QAbstractItemModel::layoutChanged, this, relayout);
    relayout();
}

bool AiLogList::atEnd() const
{
    const QScrollBar *bar = verticalScrollBar();
    return bar->value() >= bar->maximum() - endSlack;
}

// Turning sticky on drops a pending hold, since the end and a held card can't both decide the
// scroll value. Turning it off moves nothing and leaves a hold in force.
void AiLogList::setSticky(bool sticky)
{
    _sticky = sticky;
    if (sticky)
        _hold.reset();
}

// Remembers where a card stands in the viewport, for the next doItemsLayout() to restore. The
// entry's seq is kept rather than its row, because rows shift when entries are inserted or
// removed. With atLeast, a top above the viewport is brought down to 0 on restoring. A row out of
// range leaves an earlier hold as it was.
void AiLogList::holdRow(int row, bool atLeast)
{
    if (!model() || row < 0 || row >= model()->rowCount())
        return;
    _hold = Hold{model()->index(row, 0).data(AiLogModel::SeqRole).toLongLong(), cardRect(row).top(), atLeast};
}

// Holds the card that crosses the viewport's upper edge, probing just inside the card margin. With
// no card there, an earlier hold is dropped as well.
void AiLogList::holdTop()
{
    const QModelIndex top = indexAt(QPoint(AiLogCardDelegate::rowMarginX + 1, 0));
    if (top.isValid())
        holdRow(top.row());
    else
        _hold.reset();
}

// Runs a layout that has been scheduled but not yet done; with none pending it does nothing.
// Callers use it when they need the final positions before control returns to the event loop.
void AiLogList::layoutNow()
{
    executeDelayedItemsLayout();
}

int AiLogList::cardWidth() const
{
    // The scroll bar's room is kept whether it shows or not, so a card's
    // height never depends on it.
    return std::max(contentsRect().width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this), 160);
}

// Rebuilds _tops, which holds one more element than there are rows: element i is the top of card i
// in content coordinates and the last is the total height. Heights of 100, 60 and 80 give 0, 100,
// 160, 240. The extra element means a card's height is the difference of two neighbours, and an
// empty list still has a total of 0.
void AiLogList::ensureLayout() const
{
    const int rows = model() ? model()->rowCount() : 0;
    if (!_layoutDirty && _tops.size() == size_t(rows) + 1)
        return;
    // The zeros keep the size right for callers that index _tops. A set dirty flag stays set, so
    // the real measuring is still to come.
    if (!isVisible()) {
        // Measured once shown, at the real width.
        _tops.assign(size_t(rows) + 1, 0);
        return;
    }
    _layoutDirty = false;
    _tops.resize(size_t(rows) + 1);
    const auto *m = qobject_cast<const AiLogModel *>(model());
    // Summed in 64 bits, because many tall cards together could pass the range of int that the
    // scroll bar uses.
    qint64 y = 0;
    for (int i = 0; i < rows; ++i) {
        _tops[size_t(i)] = y;
        if (m)
            y += _cards->geometry(m->entry(i)).height;
    }
    _tops[size_t(rows)] = y;
}

int AiLogList::contentHeight() const
{
    ensureLayout();
    // Capped at half the int range, which leaves room for sums of offsets and heights further on.
    return int(std::min<qint64>(_tops.back(), std::numeric_limits<int>::max() / 2));
}

int AiLogList::verticalOffset() const
{
    return verticalScrollBar()->value();
}

// Gives the card's place in viewport coordinates, so the result is valid only until the next
// scroll or layout. With tops 0, 100, 160 and the bar at 130, row 1 gets top -30 and height 60. An
// unknown row gives an empty rectangle.
QRect AiLogList::cardRect(int row) const
{
    ensureLayout();
    if (row < 0 || size_t(row) + 1 >= _tops.size())
        return {};
    const qint64 top = _tops[size_t(row)] - verticalOffset();
    const qint64 height = _tops[size_t(row) + 1] - _tops[size_t(row)];
    // Top and height are each limited to half the int range, so the bottom edge, their sum, can't
    // overflow.
    return QRect(0, int(std::clamp<qint64>(top, INT_MIN / 2, INT_MAX / 2)), _cards->width(),
                 int(std::min<qint64>(height, INT_MAX / 2)));
}

QRect AiLogList::visualRect(const QModelIndex &index) const
{
    return index.isValid() ? cardRect(index.row()) : QRect();
}

// Finds the row by binary search over the tops. A point right of the cards, above the first or
// below the last gives an invalid index.
QModelIndex AiLogList::indexAt(const QPoint &point) const
{
    ensureLayout();
    if (!model() || point.x() < 0 || point.x() >= _cards->width())
        return {};
    const qint64 y = qint64(point.y()) + verticalOffset();
    if (y < 0 || y >= _tops.back())
        return {};
    // upper_bound finds the first top beyond y, and the card before it contains y. With tops 0,
    // 100, 160, 240, y = 99 finds 100 and gives row 0, while y = 100 finds 160 and gives row 1.
    const auto it = std::upper_bound(_tops.begin(), _tops.end(), y);
    const int row = int(it - _tops.begin()) - 1;
    return row >= 0 && row < model()->rowCount() ? model()->index(row, 0) : QModelIndex();
}

void AiLogList::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!index.isValid())
        return;
    // A pending layout goes first; otherwise the target would be worked out from positions about
    // to change, or cut off at an old scroll maximum.
    layoutNow();
    const QRect rect = cardRect(index.row());
    const int height = viewport()->height();
    QScrollBar *bar = verticalScrollBar();
    int value = bar->value();
    switch (hint) {
    case PositionAtTop:
        value += rect.top();
        break;
    case PositionAtBottom:
        // QRect's bottom() is the last row of pixels inside, hence the + 1. In a viewport of 500,
        // a card with top 450 and height 100 has bottom 549, so the bar moves by 50 and the card
        // ends exactly at the edge.
        value += rect.bottom() + 1 - height;
        break;
    case PositionAtCenter:
        value += rect.center().y() - height / 2;
        break;
    case EnsureVisible:
        // A card taller than the viewport can't fit whole, so its beginning is shown.
        if (rect.top() < 0 || rect.height() > height)
            value += rect.top();
        else if (rect.bottom() >= height)
            value += rect.bottom() + 1 - height;
        break;
    }
    bar->setValue(value);
}

// Fits the scroll bar to the cards and the viewport. The base class calls it on a resize and
// within doItemsLayout().
void AiLogList::updateGeometries()
{
    // Cards are measured for a shown list only, at its real width.
    if (!isVisible())
        return;
    QScrollBar *bar = verticalScrollBar();
    const int height = viewport()->height();
    // The former value is put back at the end instead of false, because this may run inside
    // doItemsLayout(), which still needs the guard for its own moves.
    const bool adjusting = _adjusting;
    _adjusting = true;
    bar->setPageStep(height);
    bar->setSingleStep(24);
    // Content shorter than the viewport gives a range of 0 to 0, so nothing scrolls.
    bar->setRange(0, std::max(0, contentHeight() - height));
    // A shorter or taller view keeps its end in view too.
    if (_sticky)
        bar->setValue(bar->maximum());
    _adjusting = adjusting;
    QAbstractItemView::updateGeometries();
}

// Measures the cards, sets the scroll range, then settles the position: the end if sticky,
// otherwise the held card. While hidden it only notes that a layout is due, and laidOut is not
// emitted.
void AiLogList::doItemsLayout()
{
    if (!isVisible()) {
        _layoutDirty = true;
        return;
    }
    // The width comes before measuring, since the wrapping of text and so each card's height
    // depend on it.
    _cards->setWidth(cardWidth());
    _layoutDirty = true;
    _adjusting = true;
    ensureLayout();
    // The base call reaches updateGeometries(), which sets the new range. It has to come before
    // the setValue() calls below, or they would be clamped to the old maximum.
    QAbstractItemView::doItemsLayout();
    QScrollBar *bar = verticalScrollBar();
    if (_sticky) {
        bar->setValue(bar->maximum());
    } else if (_hold) {
        const auto *m = qobject_cast<const AiLogModel *>(model());
        // The held entry may have been removed or filtered out; then the row is -1 and the bar
        // stays where the new range left it.
        const int row = m ? m->rowOf(_hold->seq) : -1;
        if (row >= 0) {
            int top = _hold->top;
            if (_hold->atLeast)
                top = std::max(top, 0);
            // Shifts by the distance the card has moved. If it was held at 40 and now stands at
            // 240, the bar goes up by 200 and the card is back at 40.
            bar->setValue(bar->value() + cardRect(row).top() - top);
        }
        // A hold serves one layout only; kept longer, it would pull the view back after the user
        // had scrolled on.
        _hold.reset();
    }
    _adjusting = false;
    viewport()->update();
    // Emitted after the position is final, because the screen places its text editor by
    // cardRect().
    Q_EMIT laidOut();
}

// Moves the pixels already painted, so only the strip that comes into view needs painting. The
// horizontal distance is ignored, as cards don't scroll sideways.
void AiLogList::scrollContentsBy(int, int dy)
{
    viewport()->scroll(0, dy);
}

// Paints just the cards that meet the exposed area: the search finds the first one, and the loop
// stops at the first card below it. The cost follows what is visible and not the length of the
// journal.
void AiLogList::paintEvent(QPaintEvent *event)
{
    ensureLayout();
    const auto *m = qobject_cast<const AiLogModel *>(model());
    if (!m || m->rowCount() == 0)
        return;
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QRect area = event->rect();
    const QModelIndex first = indexAt(QPoint(AiLogCardDelegate::rowMarginX + 1, std::max(area.top(), 0)));
    for (int row = first.isValid() ? first.row() : 0; row < m->rowCount(); ++row) {
        const QRect rect = cardRect(row);
        if (rect.top() > area.bottom())
            break;
        if (rect.bottom() < area.top())
            continue;
        option.rect = rect;
        _cards->paint(&painter, option, m->index(row, 0));
    }
}

// Heights were not measured while the list was hidden, so the first layout after showing has to
// compute them.
void AiLogList::showEvent(QShowEvent *event)
{
    _layoutDirty = true;
    scheduleDelayedItemsLayout();
    QAbstractItemView::showEvent(event);
}

void AiLogList::resizeEvent(QResizeEvent *event)
{
    const int width = cardWidth();
    // Only a new width can change the wrapping. A change of height alone keeps the measured cards,
    // and the base call below adjusts the scroll range through updateGeometries().
    if (width != _cards->width()) {
        _cards->setWidth(width);
        _layoutDirty = true;
        if (!_sticky)
            holdTop();
        scheduleDelayedItemsLayout();
    }
    QAbstractItemView::resizeEvent(event);
}

// Tells which card and which part of it lie under a viewport point. inCard receives the point
// relative to the card's corner, and is left untouched when no card is hit.
std::optional<std::pair<int, CardPart>> AiLogList::partAt(const QPoint &pos, QPoint *inCard) const
{
    const QModelIndex index = indexAt(pos);
    const auto *m = static_cast<const AiLogModel *>(model());
    if (!index.isValid() || !m)
        return std::nullopt;
    const QPoint local = pos - visualRect(index).topLeft();
    if (inCard)
        *inCard = local;
    return std::make_pair(index.row(), _cards->partAt(m->entry(index.row()), local));
}

// Starts one of three things: a text press handed to the editor, a button press remembered for the
// release, or a press elsewhere, which closes an open editor. State left from an earlier press is
// cleared first.
void AiLogList::mousePressEvent(QMouseEvent *event)
{
    _pressed.reset();
    _forward = nullptr;
    if (event->button() != Qt::LeftButton) {
        QAbstractItemView::mousePressEvent(event);
        return;
    }
    QPoint inCard;
    const auto hit = partAt(event->position().toPoint(), &inCard);
    if (hit && (hit->second == CardPart::Text || hit->second == CardPart::Meta) && _textPress) {
        if (QWidget *target = _textPress(hit->first, hit->second, inCard)) {
            _forward = target;
            // The same press goes on to the new editor, so a selection can start with the click
            // that opened it.
            forwardMouse(event);
        }
        event->accept();
        return;
    }
    // Row -1 tells the callback that the press missed the text; the screen answers by closing its
    // editor.
    if (_textPress)
        _textPress(-1, CardPart::None, {});
    if (hit && (hit->second == CardPart::Copy || hit->second == CardPart::Expand))
        _pressed = hit;
    event->accept();
}

// During a drag in text the viewport keeps getting the moves, as it took the press, so they are
// passed on to the editor. Otherwise the cursor shows what the part under it does.
void AiLogList::mouseMoveEvent(QMouseEvent *event)
{
    if (_forward && (event->buttons() & Qt::LeftButton)) {
        forwardMouse(event);
        return;
    }
    const auto hit = partAt(event->position().toPoint());
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (hit && (hit->second == CardPart::Copy || hit->second == CardPart::Expand))
        shape = Qt::PointingHandCursor;
    else if (hit && (hit->second == CardPart::Text || hit->second == CardPart::Meta))
        shape = Qt::IBeamCursor;
    viewport()->setCursor(shape);
    event->accept();
}

// Ends a forwarded drag, or completes a click on a painted button.
void AiLogList::mouseReleaseEvent(QMouseEvent *event)
{
    if (_forward) {
        forwardMouse(event);
        _forward = nullptr;
        return;
    }
    const auto pressed = _pressed;
    _pressed.reset();
    if (event->button() != Qt::LeftButton || !pressed) {
        event->accept();
        return;
    }
    const auto hit = partAt(event->position().toPoint());
    // Row and part must both match the press. Pressing Copy on row 3 and releasing on row 4, or on
    // the text of row 3, does nothing, which lets the user back out of a click.
    if (hit && *hit == *pressed)
        Q_EMIT partClicked(hit->first, hit->second);
    event->accept();
}

void AiLogList::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double click in the text selects a word in the text laid over it.
    if (_forward || event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    // Qt sends the second press of a quick pair as a double click; treated as a press, it makes
    // two fast clicks on a button count twice.
    mousePressEvent(event);
}

// Sends a copy of the event with its position changed to the target's coordinates; scene and
// global positions stay as they are. The target must lie inside the viewport for mapFrom() to
// work. sendEvent() delivers at once, so the copy can live on the stack.
void AiLogList::forwardMouse(QMouseEvent *event)
{
    if (!_forward)
        return;
    QMouseEvent copy(event->type(), _forward->mapFrom(viewport(), event->position().toPoint()), event->scenePosition(),
                     event->globalPosition(), event->button(), event->buttons(), event->modifiers(),
                     event->pointingDevice());
    QApplication::sendEvent(_forward, &copy);
}

bool AiLogList::viewportEvent(QEvent *event)
{
    // The buttons are painted and have no widget to carry a tooltip, so the text is chosen from
    // the part under the mouse. Over other parts an old tooltip is hidden.
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const auto hit = partAt(help->pos());
        const auto *m = static_cast<const AiLogModel *>(model());
        if (hit && hit->second == CardPart::Copy && m) {
            const AiLogViewState *state = _cards->state();
            const bool copied = state && state->copied == m->entry(hit->first).seq;
            QToolTip::showText(help->globalPos(), copied ? QStringLiteral("Скопировано") : QStringLiteral("Копировать"),
                               viewport());
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QAbstractItemView::viewportEvent(event);
}

// ---- Screen ----

AiLogScreen::AiLogScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ai-log.screen"));
    const NolvaTokens tokens = NolvaTokens::current();
    _dark = tokens.dark();
    // Without this attribute a QWidget subclass doesn't paint the background its style sheet sets.
    setAttribute(Qt::WA_StyledBackground, true);
    // The dot in the object name is escaped, because a bare dot starts a class selector in a style
    // sheet.
    setStyleSheet(
        QStringLiteral("QWidget#ai-log\\.screen { background: %1; }").arg(NolvaTokens::css(tokens.surface())));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    auto *header = new QHBoxLayout();
    header->setContentsMargins(16, 10, 8, 6);
    header->setSpacing(2);
    auto *title = build::label(QStringLiteral("Журнал ИИ"), Typography::font(TextStyle::TitleMedium, 16, QFont::Bold),
                               tokens.text());
    title->setObjectName(QStringLiteral("ai-log.title"));
    header->addWidget(title, 1);
    _followButton = build::iconButton(QStringLiteral("vertical_align_bottom"), 20, tokens.primary(), {},
                                      QStringLiteral("ai-log.follow"));
    _followButton->setCheckable(true);
    _copyAll = build::iconButton(QStringLiteral("copy_all"), 20, tokens.muted(), {}, QStringLiteral("ai-log.copy-all"));
    _clear = build::iconButton(QStringLiteral("cleaning_services"), 20, tokens.muted(), QStringLiteral("Очистить"),
                               QStringLiteral("ai-log.clear"));
    auto *close = build::iconButton(QStringLiteral("close"), 20, tokens.muted(),
                                    QStringLiteral("Закрыть (Cmd/Ctrl + Shift + L)"), QStringLiteral("ai-log.close"));
    for (QToolButton *b : {_followButton, _copyAll, _clear, close}) {
        b->setFixedSize(32, 32);
        header->addWidget(b);
    }
    column->addLayout(header);

    connect(_followButton, &QToolButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("ai-log.follow"));
        setFollow(!_follow);
    });
    connect(_copyAll, &QToolButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("ai-log.copy-all"));
        copyShown();
    });
    connect(_clear, &QToolButton::clicked, this, [] {
        Telemetry::tap(QStringLiteral("ai-log.clear"));
        AiLog::instance()->clear();
    });
    connect(close, &QToolButton::clicked, this, [] {
        Telemetry::tap(QStringLiteral("ai-log.close"));
        AiLogPanel::close();
    });

    // Filters.
    _chipRow = new QWidget();
    _chipRow->setObjectName(QStringLiteral("ai-log.filters"));
    _chipLayout = new FlowLayout(_chipRow, 6, 6);
    _chipLayout->setContentsMargins(14, 2, 14, 10);
    _allChip = chip(QStringLiteral("Все"), QStringLiteral("ai-log.source.all"), tokens);
    _toolsChip = chip(QStringLiteral("Инструменты"), QStringLiteral("ai-log.tools"), tokens);
    _chipLayout->addWidget(_allChip);
    _chipLayout->addWidget(_toolsChip);
    column->addWidget(_chipRow);
    connect(_allChip, &QToolButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("ai-log.source.all"));
        selectSource({});
    });
    // clicked brings the chip's new state, which becomes the filter as it is.
    connect(_toolsChip, &QToolButton::clicked, this, [this](bool on) {
        Telemetry::tap(QStringLiteral("ai-log.tools.") + (on ? QStringLiteral("on") : QStringLiteral("off")));
        // Chosen before the model changes: holdTop() reads the positions of the rows still shown.
        // setShowTools() refreshes the model itself, hence refresh(false) after it.
        if (_follow)
            _list->setSticky(true);
        else
            _list->holdTop();
        _model->setShowTools(on);
        refresh(false);
    });

    auto *divider = new QFrame();
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(NolvaTokens::css(tokens.border())));
    column->addWidget(divider);

    // Cards, or the empty state.
    _model = new AiLogModel(this);
    // The delegate reads _state through this pointer while painting, so a change there shows after
    // a repaint without any call to the delegate.
    _cards = new AiLogCardDelegate(&_state, _dark, this);
    _list = new AiLogList(_cards);
    _list->setModel(_model);
    _list->setStyleSheet(
        QStringLiteral("QAbstractItemView { background: %1; border: none; }").arg(NolvaTokens::css(tokens.surface())));
    _empty = build::label(emptyText, TextStyle::BodyMedium, tokens.muted(), true);
    _empty->setObjectName(QStringLiteral("ai-log.empty-state"));
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setContentsMargins(32, 24, 32, 24);
    _body = new QStackedWidget();
    _body->addWidget(_list);
    _body->addWidget(_empty);
    column->addWidget(_body, 1);

    connect(_list, &AiLogList::partClicked, this, [this](int row, CardPart part) {
        if (row < 0 || row >= _model->rowCount())
            return;
        // The actions below take the seq, which still names the same entry if rows move.
        const qint64 seq = _model->entry(row).seq;
        if (part == CardPart::Copy) {
            Telemetry::tap(QStringLiteral("ai-log.copy"));
            copyEntry(seq);
        } else if (part == CardPart::Expand) {
            Telemetry::tap(QStringLiteral("ai-log.expand"));
            toggleExpanded(seq);
        }
    });
    _list->setTextPress([this](int row, CardPart part, QPoint inCard) -> QWidget * {
        if (row < 0) {
            closeSelectable();
            return nullptr;
        }
        openSelectable(row, part, inCard);
        // The editor's viewport is returned and not the editor, since a scroll area handles its
        // mouse events there.
        return _selectable ? _selectable->viewport() : nullptr;
    });
    // The editor must follow its card, so it is placed again after each layout and each change of
    // the scroll value.
    connect(_list, &AiLogList::laidOut, this, &AiLogScreen::placeSelectable);
    connect(_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &AiLogScreen::placeSelectable);

    _feedback = new ClockTimer(this);
    _feedback->setSingleShot(true);
    // Marker 0 ends the "copied" sign when the time is up.
    connect(_feedback, &ClockTimer::timeout, this, [this] { copied(0); });

    connect(AiLog::instance(), &AiLog::changed, this, &AiLogScreen::onJournal);
    _list->setSticky(true);
    // The model filled itself when it was built, so only the controls need drawing.
    refresh(false);
}

AiLogScreen::~AiLogScreen()
{
    // The list goes with its model and delegate; nothing may paint between.
    _list->setTextPress({});
}

void AiLogScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!_shownOnce) {
        _shownOnce = true;
        // The end is in view from the first frame on.
        _list->setSticky(_follow);
    }
    if (_dirty)
        refresh(true);
    _list->layoutNow();
}

void AiLogScreen::onJournal()
{
    refresh(true);
}

// Brings the whole screen in line with the model. fromJournal says that the model must take the
// entries first; after a filter change it has already done so, and the caller has already chosen
// sticky or hold.
void AiLogScreen::refresh(bool fromJournal)
{
    if (fromJournal) {
        // A hidden screen catches up when it is shown again.
        if (!isVisible()) {
            _dirty = true;
            return;
        }
        // New entries pull the view down only if following is on and the end is in view. Someone
        // reading further up keeps the top card in place, even with following on.
        if (_follow && _list->atEnd())
            _list->setSticky(true);
        else if (!_list->sticky())
            _list->holdTop();
        _model->refresh();
    }
    _dirty = false;

    // Expanded entries and cached cards of entries that are gone go too.
    if (!_state.expanded.isEmpty() || _cards->cached() > _model->rowCount() + 500) {
        QSet<qint64> present;
        present.reserve(_model->rowCount());
        for (int i = 0; i < _model->rowCount(); ++i)
            present.insert(_model->entry(i).seq);
        if (_cards->cached() > _model->rowCount() + 500)
            _cards->keepOnly(present);
        for (auto it = _state.expanded.begin(); it != _state.expanded.end();)
            it = present.contains(*it) ? std::next(it) : _state.expanded.erase(it);
    }
    rebuildChips();
    redrawControls();
    // Places the cards now, so that the editor below is set by the new positions.
    if (isVisible())
        _list->layoutNow();
    placeSelectable();
}

void AiLogScreen::rebuildChips()
{
    // These are the sources of the whole journal and not of the shown rows, so choosing one source
    // doesn't take the other chips away. The chips are built anew only when the list differs.
    const QStringList sources = _model->sources();
    if (sources != _chipSources) {
        const NolvaTokens tokens(_dark);
        for (QToolButton *b : std::as_const(_sourceChips))
            delete b;
        _sourceChips.clear();
        // Between "Все" and "Инструменты".
        _chipLayout->removeWidget(_toolsChip);
        for (const QString &source : sources) {
            QToolButton *b = chip(source, QStringLiteral("ai-log.source"), tokens);
            b->setProperty("source", source);
            connect(b, &QToolButton::clicked, this, [this, source] {
                Telemetry::tap(QStringLiteral("ai-log.source"));
                // A click on the chip of the active source lifts the filter; on another chip it
                // switches to that source.
                selectSource(_model->sourceFilter() == source ? QString() : source);
            });
            _chipLayout->addWidget(b);
            _sourceChips << b;
        }
        // Taken out above and added again here, because the layout appends and this chip has to
        // stay last.
        _chipLayout->addWidget(_toolsChip);
        _chipSources = sources;
    }
    const QString filter = _model->sourceFilter();
    // A click flips a checkable button by itself, so the state is set again from the model.
    // Clicking the "all" chip while it is active leaves it checked.
    _allChip->setChecked(filter.isEmpty());
    for (QToolButton *b : std::as_const(_sourceChips))
        b->setChecked(b->property("source").toString() == filter && !filter.isEmpty());
    _toolsChip->setChecked(_model->showTools());
}

void AiLogScreen::redrawControls()
{
    const NolvaTokens tokens(_dark);
    const bool anyShown = _model->rowCount() > 0;
    _body->setCurrentWidget(anyShown ? static_cast<QWidget *>(_list) : _empty);
    _copyAll->setEnabled(anyShown);
    // Clearing concerns the whole journal, so the button stays usable when the filters hide every
    // entry.
    _clear->setEnabled(_model->journalSize() > 0);
    const bool allCopied = _state.copied == -1;
    _copyAll->setIcon(MaterialIcons::icon(allCopied ? QStringLiteral("check") : QStringLiteral("copy_all"), 20,
                                          allCopied ? NolvaTokens::green() : tokens.muted()));
    _copyAll->setToolTip(allCopied ? QStringLiteral("Скопировано") : QStringLiteral("Копировать показанное"));
    _followButton->setChecked(_follow);
    _followButton->setIcon(
        MaterialIcons::icon(QStringLiteral("vertical_align_bottom"), 20, _follow ? tokens.primary() : tokens.muted()));
    _followButton->setToolTip(_follow ? QStringLiteral("Не прокручивать к новым")
                                      : QStringLiteral("Прокручивать к новым"));
}

// Sets the scroll policy while the old rows are still in place, then changes the filter. An empty
// source shows everything.
void AiLogScreen::selectSource(const QString &source)
{
    if (_follow)
        _list->setSticky(true);
    else
        _list->holdTop();
    _model->setSourceFilter(source);
    refresh(false);
}

// Turning following off leaves the view where it is. Turning it on goes to the end at once: sticky
// alone acts at the next layout, and there may be none pending.
void AiLogScreen::setFollow(bool on)
{
    _follow = on;
    _list->setSticky(on);
    redrawControls();
    if (on) {
        _list->layoutNow();
        _list->scrollToBottom();
    }
}

void AiLogScreen::copyEntry(qint64 seq)
{
    const int row = _model->rowOf(seq);
    if (row < 0)
        return;
    QGuiApplication::clipboard()->setText(_model->entry(row).copyText());
    copied(seq);
}

// Copies the entries that pass the filters, in journal order. With nothing shown the clipboard
// keeps its content.
void AiLogScreen::copyShown()
{
    if (_model->rowCount() == 0)
        return;
    QGuiApplication::clipboard()->setText(_model->shownCopyText());
    copied(-1);
}

// Sets which copy sign is lit: an entry's seq for its card, -1 for the header button, 0 for none.
// A marker other than 0 starts the timer that comes back here with 0. The header icon and the
// cards both show the marker, so both are redrawn.
void AiLogScreen::copied(qint64 marker)
{
    _state.copied = marker;
    if (marker != 0)
        _feedback->start(std::chrono::milliseconds(copyFeedbackMs));
    else
        _feedback->stop();
    redrawControls();
    _list->viewport()->update();
}

void AiLogScreen::toggleExpanded(qint64 seq)
{
    const int row = _model->rowOf(seq);
    if (row < 0)
        return;
    if (_state.expanded.contains(seq))
        _state.expanded.remove(seq);
    else
        _state.expanded.insert(seq);
    // The editor holds the text as it was shown before the change, so it can't stay over a card
    // that grows or shrinks.
    if (_selectableSeq == seq)
        closeSelectable();
    // Drops the cached geometry, which was measured for the other state; kept, it would give the
    // next layout the old height.
    _cards->forget(seq);
    // The card keeps its place; a card whose top is out of view comes back
    // into view with it.
    _list->setSticky(false);
    // Taken before the new layout, so the recorded top is the one the user sees. A card at 120
    // stays at 120; one whose top is at -300 comes to 0. Sticky is off by then, because it would
    // win over the hold.
    _list->holdRow(row, true);
    Q_EMIT _cards->sizeHintChanged(_model->index(row, 0));
    _list->layoutNow();
}

// Lays a read-only editor over one part of a card, since painted text can't be selected. A press
// on the part already open keeps the editor, so the press acts within it; another card or part
// replaces it.
void AiLogScreen::openSelectable(int row, CardPart part, QPoint)
{
    const AiLogEntry &entry = _model->entry(row);
    if (_selectable && (_selectableSeq != entry.seq || _selectablePart != part))
        closeSelectable();
    const CardGeometry &g = _cards->geometry(entry);
    if (!_selectable) {
        auto *view = new QPlainTextEdit(_list->viewport());
        view->setObjectName(QStringLiteral("ai-log.selectable"));
        view->setReadOnly(true);
        view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        view->setFrameShape(QFrame::NoFrame);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        // Breaks a long word if need be, because without a horizontal scroll bar its end could not
        // be reached.
        view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        view->setContentsMargins(0, 0, 0, 0);
        // The default document margin would shift the text against the rectangle the card gives
        // it.
        view->document()->setDocumentMargin(0);
        view->setFont(part == CardPart::Meta ? _cards->metaFont() : _cards->textFont());
        const QColor color = part == CardPart::Meta ? AiLogCards::kindColor(entry.kind) : _cards->textColor();
        view->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: %1; border: none; "
                                           "selection-background-color: %2; }")
                                .arg(NolvaTokens::css(color), NolvaTokens::css(NolvaTokens(_dark).primarySoft())));
        view->setPlainText(part == CardPart::Meta ? g.meta : g.shown);
        _selectable = view;
        _selectableSeq = entry.seq;
        _selectablePart = part;
        // Placed before it is shown, so it doesn't appear for a moment in the viewport's corner.
        placeSelectable();
        view->show();
    }
    // Focus lets the keyboard extend and copy the selection.
    _selectable->setFocus(Qt::MouseFocusReason);
}

// Moves the editor to where its part now lies, looking the row up by seq because rows may have
// shifted.
void AiLogScreen::placeSelectable()
{
    if (!_selectable)
        return;
    const int row = _model->rowOf(_selectableSeq);
    if (row < 0) {
        // Its entry was cleared away or filtered out.
        closeSelectable();
        return;
    }
    const CardGeometry &g = _cards->geometry(_model->entry(row));
    const QRect area = _selectablePart == CardPart::Meta ? g.metaRect : g.textRect;
    // The card no longer gives this part any room, so there is nothing to lie over.
    if (area.isEmpty()) {
        closeSelectable();
        return;
    }
    // The part's rectangle is relative to the card and cardRect() to the viewport, the editor's
    // parent; their sum is the place. A text at 12, 30 in a card with top -20 lands at y 10.
    _selectable->setGeometry(area.translated(_list->cardRect(row).topLeft()));
}

// Can be called with no editor open. Deletion is deferred because this may run while events for
// the editor are still being handled; the pointer is cleared at once, so later calls don't touch
// the old widget.
void AiLogScreen::closeSelectable()
{
    if (_selectable)
        _selectable->deleteLater();
    _selectable = nullptr;
    _selectableSeq = 0;
    _selectablePart = CardPart::None;
}
