#pragma once
// A list view for long lists of rows of differing heights (chats, logs,
// journals). A row is measured (its delegate's sizeHint at the view's
// width) when it is first shown, and its height is kept by row: an insert,
// a removal or a change measures only the rows it touches, so an update
// costs the same in a list of 200,000 rows as in one of ten. Rows not yet
// shown count with an estimate; measuring them never moves the top row in
// view. A list of up to exactRows() rows is measured whole, so its offsets
// are exact. Rows of the root index only; one column.
#include <QAbstractItemView>

#include <functional>
#include <vector>

// The heights of a list's rows and their running sums (a Fenwick tree):
// the top of a row, the row at an offset and a change of one height each
// take O(log n); appending and removing at the end too.
class RowHeights
{
public:
    int count() const { return int(_heights.size()); }
    int height(int row) const { return _heights[size_t(row)]; }
    bool measured(int row) const { return _measured[size_t(row)]; }
    // The top of a row (the sum of the heights above it); count() gives the total.
    qint64 top(int row) const;
    qint64 total() const { return top(count()); }
    // The row an offset falls in (the last row for offsets past the end);
    // -1 when there are no rows.
    int rowAt(qint64 y) const;

    void set(int row, int height, bool measured);
    // Every row anew, none measured.
    void assign(std::vector<int> heights);
    void insert(int row, const std::vector<int> &heights);
    void remove(int row, int count);
    void clear();
    int measuredCount() const { return _measuredCount; }

private:
    void rebuild();
    void add(int row, qint64 delta);

    std::vector<int> _heights;
    std::vector<bool> _measured;
    std::vector<qint64> _tree; // 1-based
    int _measuredCount = 0;
};

class LongListView : public QAbstractItemView
{
    Q_OBJECT
public:
    // The height a row not yet shown counts with, at a width.
    using Estimate = std::function<int(const QModelIndex &index, int width)>;

    explicit LongListView(QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model) override;
    void setEstimate(Estimate estimate);
    // Lists of up to this many rows are measured whole (default 500).
    void setExactRows(int rows);
    int exactRows() const { return _exactRows; }
    // Rows measured so far, for the tests and benchmarks.
    int measuredRows() const { return _heights.measuredCount(); }

    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;
    void doItemsLayout() override;
    void reset() override;

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &) const override { return false; }
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;

    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = QList<int>()) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void onRowsRemoved(const QModelIndex &parent, int first, int last);
    void remeasureAll();
    int estimate(int row) const;
    // Measures a row if it is not; true when its height changed.
    bool measure(int row);
    // Measures the rows in view and places the view by its top row.
    void layoutRows();
    void takeAnchor();
    void applyScroll(qint64 y);

    RowHeights _heights;
    Estimate _estimate;
    int _exactRows = 500;
    int _width = -1;
    qint64 _measuredSum = 0;
    // The top row in view and how far the view's top lies below its top.
    int _anchorRow = 0;
    qint64 _anchorOffset = 0;
    bool _ownScroll = false;
    int _userScrolls = 0;
    bool _laying = false;
    bool _painting = false;
};
