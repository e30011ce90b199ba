#pragma once
// The participants' tiles of a room view: one per id, kept across redraws,
// laid out in one column for one tile and two for more. The layout is only
// rebuilt when the order or the column count changes.
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

class QGridLayout;
class QWidget;

class TileGrid
{
public:
    explicit TileGrid(QGridLayout *layout) : _layout(layout) {}

    // The tile of `id`, made by `make` when there is none yet.
    QWidget *tile(const QString &id, const std::function<QWidget *()> &make);
    // Drops the tiles whose ids are not in `order` and lays out the rest in
    // that order.
    void arrange(const QStringList &order);
    // The tile of `id`; null when there is none.
    QWidget *find(const QString &id) const { return _tiles.value(id); }
    QStringList order() const { return _order; }
    int columns() const { return _columns; }

private:
    QGridLayout *_layout;
    QHash<QString, QWidget *> _tiles;
    QStringList _order;
    int _columns = 0;
};
