/*
 * Places items from left to right and starts a new row when the next one would not fit; arrange()
 * serves both the real placement and the height for a given width.
 */
#include "ui/project/wrap_layout.h"

#include <QWidget>

WrapLayout::WrapLayout(QWidget *parent, int hSpacing, int vSpacing) : QLayout(parent), _h(hSpacing), _v(vSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

WrapLayout::~WrapLayout()
{
    // Deletes the layout items, not the widgets they hold; takeAt gives null once the list is
    // empty, which ends the loop.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void WrapLayout::addItem(QLayoutItem *item)
{
    _items.append(item);
}

QLayoutItem *WrapLayout::takeAt(int index)
{
    if (index < 0 || index >= _items.size())
        return nullptr;
    return _items.takeAt(index);
}

void WrapLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

QSize WrapLayout::sizeHint() const
{
    // One row of everything.
    int w = 0, h = 0;
    for (QLayoutItem *item : _items) {
        if (item->isEmpty())
            continue;
        const QSize s = item->sizeHint();
        w += (w > 0 ? _h : 0) + s.width();
        h = qMax(h, s.height());
    }
    const QMargins m = contentsMargins();
    return QSize(w + m.left() + m.right(), h + m.top() + m.bottom());
}

// The size hint counts as well, because arrange() gives items that size even in a narrower area.
QSize WrapLayout::minimumSize() const
{
    // The widest single item.
    QSize size;
    for (QLayoutItem *item : _items)
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize().expandedTo(item->sizeHint()));
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

int WrapLayout::arrange(const QRect &rect, bool apply) const
{
    const QMargins m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = area.x(), y = area.y(), rowHeight = 0;
    for (QLayoutItem *item : _items) {
        if (item->isEmpty())
            continue;
        const QSize s = item->sizeHint();
        // QRect::right() is x + width - 1, hence the + 1. An item too wide for the area stays on a
        // row it starts, so no blank row appears above it. At width 100 with spacings of 8, three
        // items of 40 by 20 start at x 0, 48 and 0, the last at y 28, for a height of 48.
        if (x > area.x() && x + s.width() > area.right() + 1) {
            x = area.x();
            y += rowHeight + _v;
            rowHeight = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), s));
        x += s.width() + _h;
        rowHeight = qMax(rowHeight, s.height());
    }
    return y + rowHeight - rect.y() + m.bottom();
}
