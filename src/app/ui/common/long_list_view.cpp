/*
 * Shows a long list of rows of differing heights by measuring rows as they come into view and
 * estimating the others. RowHeights keeps all heights in a Fenwick tree, so finding a row's top or
 * the row at an offset takes O(log n). The view remembers its place as an anchor, a row plus an
 * offset from its top, because a pixel position loses its meaning when heights above it change.
 * Model changes adjust heights and anchor and schedule a layout; layoutRows() then measures what
 * is in view and turns the anchor back into a scroll value.
 */
#include "ui/common/long_list_view.h"

#include <QCursor>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <limits>

namespace {

constexpr int kFirstEstimate = 40; // before any row was measured
constexpr int kScrollStep = 40;

// The lowest set bit, 4 for 12. Tree node i holds the sum of the lowBit(i) rows that end at row i
// - 1, so node 12 covers rows 8 to 11.
qint64 lowBit(qint64 i)
{
    return i & -i;
}

} // namespace

// ---- RowHeights ----

qint64 RowHeights::top(int row) const
{
    // Adds up the rows above this one by stripping the lowest bit each time: row 6 reads node 6
    // (rows 4 and 5) and node 4 (rows 0 to 3). A row equal to count() is allowed and gives the
    // full height.
    qint64 sum = 0;
    for (qint64 i = row; i > 0; i -= lowBit(i))
        sum += _tree[size_t(i)];
    return sum;
}

// Finds the last row whose top is at or above y. With heights 10, 20 and 30, y = 9 gives row 0 and
// y = 10 gives row 1. Offsets outside the list give the first or last row, and only an empty list
// gives -1. The search relies on no height being negative, which is why estimate() and measure()
// cut theirs off at 0.
int RowHeights::rowAt(qint64 y) const
{
    const qint64 n = count();
    if (n == 0)
        return -1;
    if (y < 0)
        return 0;
    qint64 step = 1;
    while (step * 2 <= n)
        step *= 2;
    qint64 pos = 0;
    qint64 rest = y;
    // Steps halve from the largest power of two within n. A node whose whole block ends at or
    // before y is skipped and its sum taken off rest.
    for (; step > 0; step /= 2) {
        if (pos + step <= n && _tree[size_t(pos + step)] <= rest) {
            pos += step;
            rest -= _tree[size_t(pos)];
        }
    }
    return int(std::min(pos, n - 1));
}

void RowHeights::add(int row, qint64 delta)
{
    const qint64 n = count();
    // Visits just the nodes that cover this row: with 8 rows, a change to row 4 reaches nodes 5, 6
    // and 8.
    for (qint64 i = row + 1; i <= n; i += lowBit(i))
        _tree[size_t(i)] += delta;
}

void RowHeights::set(int row, int height, bool measured)
{
    const int old = _heights[size_t(row)];
    if (old != height)
        add(row, qint64(height) - old);
    _heights[size_t(row)] = height;
    if (_measured[size_t(row)] != measured)
        _measuredCount += measured ? 1 : -1;
    _measured[size_t(row)] = measured;
}

void RowHeights::insert(int row, const std::vector<int> &heights)
{
    if (heights.empty())
        return;
    if (row == count()) {
        // At the end each new node sums the rows below it: O(log n) a row.
        for (const int h : heights) {
            _heights.push_back(h);
            _measured.push_back(false);
            const qint64 i = count();
            // The new node covers itself and the lowBit(i) - 1 rows before it. For the fourth row,
            // i is 4 and the node is h + top(3) - top(0).
            _tree.push_back(h + top(int(i - 1)) - top(int(i - lowBit(i))));
        }
        return;
    }
    _heights.insert(_heights.begin() + row, heights.begin(), heights.end());
    _measured.insert(_measured.begin() + row, heights.size(), false);
    // An insertion in the middle renumbers every later row, and with it what the nodes cover, so
    // the tree is built afresh in O(n).
    rebuild();
}

void RowHeights::remove(int row, int count)
{
    if (count <= 0)
        return;
    // The flags have to be counted before they are erased below.
    for (int i = row; i < row + count; ++i)
        if (_measured[size_t(i)])
            --_measuredCount;
    // A node covers no row past its own index, so cutting off the tail leaves the remaining nodes
    // correct.
    if (row + count == this->count()) {
        _heights.resize(size_t(row));
        _measured.resize(size_t(row));
        _tree.resize(size_t(row) + 1);
        return;
    }
    _heights.erase(_heights.begin() + row, _heights.begin() + row + count);
    _measured.erase(_measured.begin() + row, _measured.begin() + row + count);
    rebuild();
}

void RowHeights::assign(std::vector<int> heights)
{
    _heights = std::move(heights);
    _measured.assign(_heights.size(), false);
    _measuredCount = 0;
    rebuild();
}

void RowHeights::clear()
{
    _heights.clear();
    _measured.clear();
    // Node 0 is never part of a sum, but it must exist: insert() at the end appends node 1 after
    // it.
    _tree.assign(1, 0);
    _measuredCount = 0;
}

void RowHeights::rebuild()
{
    const size_t n = _heights.size();
    _tree.assign(n + 1, 0);
    // Each node passes its finished sum on to the next one that covers it. Everything below i has
    // been added by the time i is reached, so one pass is enough.
    for (size_t i = 1; i <= n; ++i) {
        _tree[i] += _heights[i - 1];
        const size_t up = i + size_t(lowBit(qint64(i)));
        if (up <= n)
            _tree[up] += _tree[i];
    }
}

// ---- LongListView ----

LongListView::LongListView(QWidget *parent) : QAbstractItemView(parent)
{
    _heights.clear();
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(kScrollStep);
}

void LongListView::setModel(QAbstractItemModel *model)
{
    if (QAbstractItemModel *old = this->model())
        disconnect(old, nullptr, this, nullptr);
    QAbstractItemView::setModel(model);
    if (model) {
        // Insertions and data changes arrive through virtual slots of the base class. It offers
        // none for rows already removed, hence this connection.
        connect(model, &QAbstractItemModel::rowsRemoved, this, &LongListView::onRowsRemoved);
        connect(model, &QAbstractItemModel::layoutChanged, this, [this] { remeasureAll(); });
        connect(model, &QAbstractItemModel::rowsMoved, this, [this] { remeasureAll(); });
    }
    remeasureAll();
}

void LongListView::setEstimate(Estimate estimate)
{
    // Applies to rows estimated from now on; heights already held are not recomputed here.
    _estimate = std::move(estimate);
}

void LongListView::setExactRows(int rows)
{
    _exactRows = rows;
    scheduleDelayedItemsLayout();
}

int LongListView::estimate(int row) const
{
    if (_estimate && _width > 0)
        return std::max(0, _estimate(model()->index(row, 0, rootIndex()), _width));
    // Without an estimate function, or before the width is known, the mean of the measured rows
    // stands in: a sum of 300 over 4 rows gives 75.
    const int measured = _heights.measuredCount();
    return measured > 0 ? int(_measuredSum / measured) : kFirstEstimate;
}

// Returns whether the height changed, not whether the row was measured, since only a change makes
// layoutRows() work out positions again. A row measured before costs nothing.
bool LongListView::measure(int row)
{
    if (_heights.measured(row))
        return false;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = QRect(0, 0, _width, 0);
    const QModelIndex index = model()->index(row, 0, rootIndex());
    const int h = std::max(0, itemDelegateForIndex(index)->sizeHint(option, index).height());
    const bool changed = h != _heights.height(row);
    _heights.set(row, h, true);
    // _measuredSum is the total over rows flagged as measured. Code that clears a flag or drops
    // such a row must take its height off first, or the mean in estimate() drifts.
    _measuredSum += h;
    return changed;
}

// Drops every height and returns to the top: after a sort, a move or a new model, neither the old
// heights nor the anchor row need belong to the same rows.
void LongListView::remeasureAll()
{
    _heights.clear();
    _measuredSum = 0;
    _anchorRow = 0;
    _anchorOffset = 0;
    if (model()) {
        const int n = model()->rowCount(rootIndex());
        std::vector<int> heights(size_t(n), 0);
        for (int i = 0; i < n; ++i)
            heights[size_t(i)] = estimate(i);
        _heights.assign(std::move(heights));
    }
    scheduleDelayedItemsLayout();
}

void LongListView::reset()
{
    QAbstractItemView::reset();
    remeasureAll();
}

void LongListView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    if (parent != rootIndex() || start > _heights.count())
        return;
    const int n = end - start + 1;
    std::vector<int> heights(size_t(n), 0);
    for (int i = 0; i < n; ++i)
        heights[size_t(i)] = estimate(start + i);
    // Rows inserted above the top row in view push it down with its content;
    // at the very top, the new rows are what is shown.
    const bool atTop = _anchorRow == 0 && _anchorOffset == 0;
    _heights.insert(start, heights);
    // With the anchor at row 5, three rows inserted at 2 make it row 8, so the same content stays
    // in view.
    if (start <= _anchorRow && !(atTop && start == 0))
        _anchorRow += n;
    scheduleDelayedItemsLayout();
}

void LongListView::onRowsRemoved(const QModelIndex &parent, int first, int last)
{
    if (parent != rootIndex() || first >= _heights.count())
        return;
    last = std::min(last, _heights.count() - 1);
    // The sum needs the old heights and flags, which remove() discards.
    for (int i = first; i <= last; ++i)
        if (_heights.measured(i))
            _measuredSum -= _heights.height(i);
    _heights.remove(first, last - first + 1);
    // If rows 2 to 4 go, an anchor at row 7 becomes row 4 with its offset kept, while an anchor at
    // row 3 moves to the top of the row now numbered 2. If that lies past the end, layoutRows()
    // brings it back into range.
    if (_anchorRow > last) {
        _anchorRow -= last - first + 1;
    } else if (_anchorRow >= first) {
        _anchorRow = first;
        _anchorOffset = 0;
    }
    scheduleDelayedItemsLayout();
}

void LongListView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    if (!topLeft.isValid() || topLeft.parent() != rootIndex())
        return;
    const int last = std::min(bottomRight.row(), _heights.count() - 1);
    // A changed row keeps its old height until it is measured again.
    for (int row = std::max(0, topLeft.row()); row <= last; ++row)
        if (_heights.measured(row)) {
            _measuredSum -= _heights.height(row);
            _heights.set(row, _heights.height(row), false);
        }
    scheduleDelayedItemsLayout();
}

void LongListView::doItemsLayout()
{
    layoutRows();
}

void LongListView::layoutRows()
{
    // Setting the scroll bar below can lead back here through scrollContentsBy(); the flag keeps
    // layouts from nesting.
    if (_laying || !model())
        return;
    _laying = true;
    const int width = viewport()->width();
    const int n = _heights.count();
    if (width != _width) {
        // Stored before the loop because estimate() reads it.
        _width = width;
        // Rows measured at the old width count with their old heights until
        // they are measured again; the others with an estimate at the new one.
        std::vector<int> heights(size_t(n), 0);
        for (int row = 0; row < n; ++row)
            heights[size_t(row)] = _heights.measured(row) ? _heights.height(row) : estimate(row);
        // assign() marks every row as unmeasured, so the sum starts again from 0.
        _measuredSum = 0;
        _heights.assign(std::move(heights));
    }
    // A short list is measured whole, which makes its scroll range exact instead of estimated.
    if (n <= _exactRows)
        for (int row = 0; row < n; ++row)
            measure(row);
    const int view = viewport()->height();
    // Measuring rows in view can change the end, and with it where a view
    // placed at the end lies; a handler of the new range may move the view
    // too: a few passes settle it.
    bool placed = false;
    for (int pass = 0; pass < 8 && !placed; ++pass) {
        qint64 y = 0;
        bool changed = false;
        if (n > 0) {
            _anchorRow = std::clamp(_anchorRow, 0, n - 1);
            // The furthest the view may scroll: a total of 1000 in a view of 300 gives 700, and an
            // anchor further down is pulled back to that.
            const qint64 end = std::max<qint64>(0, _heights.total() - view);
            y = std::clamp(_heights.top(_anchorRow) + _anchorOffset, qint64(0), end);
            int row = _heights.rowAt(y);
            qint64 top = _heights.top(row);
            // The height is added after measuring, so a wrong estimate cannot end the loop early.
            // In a view of 100, rows estimated at 40 that turn out to be 20 lead to five measured
            // rows, not three.
            for (; row < n && top < y + view; ++row) {
                changed = measure(row) || changed;
                top += _heights.height(row);
            }
        }
        // New heights shift the tops and the end, so the position is worked out again from the
        // same anchor. The eighth pass applies what it has, even if heights still changed.
        if (changed && pass < 7)
            continue;
        // If the count differs afterwards, a handler moved the view during applyScroll(). The
        // anchor then holds that new place, and another pass measures the rows there.
        const int scrolls = _userScrolls;
        applyScroll(y);
        placed = scrolls == _userScrolls;
    }
    // Lets the base class move open editors along with their rows.
    QAbstractItemView::updateGeometries();
    _laying = false;
    // During a paint the new layout is drawn right away, so asking for another paint would be
    // redundant.
    if (!_painting)
        viewport()->update();
}

void LongListView::applyScroll(qint64 y)
{
    QScrollBar *bar = verticalScrollBar();
    const qint64 end = std::max<qint64>(0, _heights.total() - viewport()->height());
    // Heights add up in 64 bits, but the scroll bar takes an int, so the range is capped.
    const int max = int(std::min<qint64>(end, std::numeric_limits<int>::max()));
    const int value = int(std::min<qint64>(y, max));
    bar->setPageStep(viewport()->height());
    bar->setSingleStep(kScrollStep);
    // The view keeps its place before the range says where the end is, so
    // a handler of rangeChanged that moves the view has the last word.
    if (value <= bar->maximum()) {
        // _ownScroll tells scrollContentsBy() that the layout made this move, so it neither counts
        // as a user scroll nor takes a new anchor.
        _ownScroll = true;
        bar->setValue(value);
        _ownScroll = false;
    }
    const int scrolls = _userScrolls;
    bar->setRange(0, max);
    // Reached when the value did not fit the old range. It is skipped if a handler of the new
    // range has already moved the view.
    if (scrolls == _userScrolls && bar->value() != value) {
        _ownScroll = true;
        bar->setValue(value);
        _ownScroll = false;
    }
    // Read back from the bar, so a place chosen by a handler becomes the anchor.
    takeAnchor();
}

void LongListView::takeAnchor()
{
    const int n = _heights.count();
    if (n == 0) {
        _anchorRow = 0;
        _anchorOffset = 0;
        return;
    }
    // With rows of 40, a scroll value of 100 gives row 2 and offset 20.
    const qint64 y = verticalScrollBar()->value();
    _anchorRow = _heights.rowAt(y);
    _anchorOffset = y - _heights.top(_anchorRow);
}

void LongListView::updateGeometries()
{
    QAbstractItemView::updateGeometries();
    // Heights have not changed here, so the present position is kept while range and page step are
    // renewed for the viewport's size.
    if (!_laying && model())
        applyScroll(verticalScrollBar()->value());
}

void LongListView::scrollContentsBy(int, int)
{
    // A move that applyScroll() did not make comes from the user or a handler, and it redefines
    // the anchor. While a layout is running only the count and anchor are updated, and its loop
    // picks them up.
    if (!_ownScroll) {
        ++_userScrolls;
        takeAnchor();
        if (!_laying) {
            // The rows that came into view are measured before they are drawn.
            layoutRows();
            return;
        }
    }
    viewport()->update();
}

void LongListView::resizeEvent(QResizeEvent *event)
{
    QAbstractItemView::resizeEvent(event);
    scheduleDelayedItemsLayout();
}

void LongListView::changeEvent(QEvent *event)
{
    QAbstractItemView::changeEvent(event);
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::FontChange:
    case QEvent::StyleChange:
        // No viewport has a width of -1, so the next layout takes its changed-width path and
        // measures rows again with the new font or style.
        _width = -1;
        scheduleDelayedItemsLayout();
        break;
    default:
        break;
    }
}

int LongListView::verticalOffset() const
{
    return verticalScrollBar()->value();
}

QRect LongListView::visualRect(const QModelIndex &index) const
{
    if (!index.isValid() || index.parent() != rootIndex() || index.row() >= _heights.count())
        return {};
    return QRect(0, int(_heights.top(index.row()) - verticalOffset()), viewport()->width(),
                 _heights.height(index.row()));
}

QModelIndex LongListView::indexAt(const QPoint &point) const
{
    if (!model())
        return {};
    const qint64 y = qint64(point.y()) + verticalOffset();
    // Points below the last row must be turned away here, because rowAt() would answer with the
    // last row.
    if (point.x() < 0 || point.x() >= viewport()->width() || y < 0 || y >= _heights.total())
        return {};
    return model()->index(_heights.rowAt(y), 0, rootIndex());
}

void LongListView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!index.isValid() || index.row() >= _heights.count())
        return;
    // Pending changes are laid out and the target measured first, so its height is real and not an
    // estimate.
    executeDelayedItemsLayout();
    measure(index.row());
    const qint64 top = _heights.top(index.row());
    const qint64 bottom = top + _heights.height(index.row());
    const qint64 view = viewport()->height();
    const qint64 now = verticalOffset();
    qint64 y = now;
    switch (hint) {
    case PositionAtTop:
        y = top;
        break;
    case PositionAtBottom:
        y = bottom - view;
        break;
    case PositionAtCenter:
        // A row 40 tall at 1000 in a view of 300 gives 1000 - 130 = 870.
        y = top - (view - (bottom - top)) / 2;
        break;
    case EnsureVisible:
        // A row above the view is aligned to the top, one below it to the bottom. A row taller
        // than the view shows its start: for 500 at 1000 in a view of 300, the smaller of 1000 and
        // 1200 is taken.
        if (top < now)
            y = top;
        else if (bottom > now + view)
            y = std::min(top, bottom - view);
        break;
    }
    _anchorRow = index.row();
    // The offset may be negative, which places the row below the view's top edge. Going through
    // the anchor, not the scroll bar, keeps the target in place while layoutRows() measures its
    // neighbours.
    _anchorOffset = y - top;
    layoutRows();
}

QModelIndex LongListView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const int n = _heights.count();
    if (!model() || n == 0)
        return {};
    // With no current row, -1 makes both a step up and a step down land on row 0.
    const int current = currentIndex().isValid() ? currentIndex().row() : -1;
    const qint64 view = viewport()->height();
    int row = current;
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
        row = current < 0 ? 0 : current - 1;
        break;
    case MoveDown:
    case MoveNext:
        row = current + 1;
        break;
    case MovePageUp:
        // Pages are counted in pixels from the current row's top, since rows differ in height;
        // rowAt() stops at either end of the list.
        row = _heights.rowAt((current < 0 ? 0 : _heights.top(current)) - view);
        break;
    case MovePageDown:
        row = _heights.rowAt((current < 0 ? 0 : _heights.top(current)) + view);
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = n - 1;
        break;
    default:
        break;
    }
    return model()->index(std::clamp(row, 0, n - 1), 0, rootIndex());
}

void LongListView::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command)
{
    if (!model() || !selectionModel() || _heights.count() == 0)
        return;
    const QRect r = rect.normalized();
    const qint64 offset = verticalOffset();
    // Selects every row between the top and bottom edges of the rectangle. Edges beyond the list
    // fall on the first or last row, and the horizontal extent plays no part.
    const int first = _heights.rowAt(r.top() + offset);
    const int last = _heights.rowAt(r.bottom() + offset);
    selectionModel()->select(
        QItemSelection(model()->index(first, 0, rootIndex()), model()->index(last, 0, rootIndex())), command);
}

QRegion LongListView::visualRegionForSelection(const QItemSelection &selection) const
{
    QRegion region;
    const QRect view = viewport()->rect();
    for (const QItemSelectionRange &range : selection) {
        if (range.parent() != rootIndex())
            continue;
        const QRect top = visualRect(model()->index(range.top(), 0, rootIndex()));
        const QRect bottom = visualRect(model()->index(range.bottom(), 0, rootIndex()));
        // Rows are stacked without gaps, so one rectangle from the first to the last row covers a
        // range however many rows it has.
        region += QRect(top.topLeft(), bottom.bottomRight()).intersected(view);
    }
    return region;
}

void LongListView::paintEvent(QPaintEvent *event)
{
    _painting = true;
    // A scheduled layout has to run before any height is read, or rows would be drawn at outdated
    // positions.
    executeDelayedItemsLayout();
    _painting = false;
    if (!model() || _heights.count() == 0)
        return;
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const qint64 offset = verticalOffset();
    const QRect area = event->rect();
    const int n = _heights.count();
    const QModelIndex current = currentIndex();
    // Taken from the cursor's position at each paint, so the highlight is right even when rows
    // scroll under a resting mouse.
    const QModelIndex hovered
        = viewport()->underMouse() ? indexAt(viewport()->mapFromGlobal(QCursor::pos())) : QModelIndex();
    int row = _heights.rowAt(offset + area.top());
    qint64 top = _heights.top(row);
    for (; row < n && top - offset <= area.bottom(); ++row) {
        const int h = _heights.height(row);
        const QModelIndex index = model()->index(row, 0, rootIndex());
        // A fresh copy for each row keeps the selected, focus and hover flags from carrying over
        // to the next.
        QStyleOptionViewItem rowOption = option;
        rowOption.rect = QRect(0, int(top - offset), viewport()->width(), h);
        if (selectionModel() && selectionModel()->isSelected(index))
            rowOption.state |= QStyle::State_Selected;
        if (index == current && hasFocus())
            rowOption.state |= QStyle::State_HasFocus;
        if (index == hovered)
            rowOption.state |= QStyle::State_MouseOver;
        // A row of height 0 keeps its index but its delegate is not asked to paint.
        if (h > 0)
            itemDelegateForIndex(index)->paint(&painter, rowOption, index);
        top += h;
    }
}
