#pragma once

#include <QAbstractListModel>
#include <QList>

// A flat list model over value rows. setRows() resets only when the count
// changes; otherwise it signals just the stretches of rows that differ, so
// an unchanged list costs one comparison per row. Subclasses add data().
template<typename Row>
class RowListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    void setRows(QList<Row> rows)
    {
        if (rows.size() != _rows.size()) {
            beginResetModel();
            _rows = std::move(rows);
            endResetModel();
            return;
        }
        int first = -1;
        for (int i = 0; i <= int(rows.size()); ++i) {
            const bool changed = i < rows.size() && !(rows.at(i) == _rows.at(i));
            if (changed) {
                _rows[i] = std::move(rows[i]);
                if (first < 0)
                    first = i;
            } else if (first >= 0) {
                Q_EMIT dataChanged(index(first), index(i - 1));
                first = -1;
            }
        }
    }
    const QList<Row> &rows() const { return _rows; }

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(_rows.size()); }

protected:
    QList<Row> _rows;
};
