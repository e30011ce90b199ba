/*
 * Hands out widgets by id and places them row by row. Tiles are requested through tile() first, so
 * that arrange() finds a widget for each id in its order.
 */
#include "ui/meetings/tile_grid.h"

#include <QGridLayout>
#include <QWidget>

QWidget *TileGrid::tile(const QString &id, const std::function<QWidget *()> &make)
{
    auto it = _tiles.find(id);
    if (it == _tiles.end())
        it = _tiles.insert(id, make());
    return it.value();
}

void TileGrid::arrange(const QStringList &order)
{
    for (auto it = _tiles.begin(); it != _tiles.end();) {
        if (!order.contains(it.key())) {
            it.value()->hide();
            it.value()->deleteLater();
            it = _tiles.erase(it);
        } else {
            ++it;
        }
    }
    // Three ids give two columns and the cells (0,0), (0,1) and (1,0).
    const int columns = order.size() <= 1 ? 1 : 2;
    if (order == _order && columns == _columns)
        return;
    while (_layout->count() > 0)
        delete _layout->takeAt(0); // the item, not its tile
    for (int i = 0; i < order.size(); ++i)
        _layout->addWidget(_tiles.value(order[i]), i / columns, i % columns);
    _order = order;
    _columns = columns;
}
