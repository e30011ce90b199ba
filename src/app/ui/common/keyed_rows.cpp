/*
 * Brings the widgets of a layout in line with a new list of rows while disturbing as few as
 * possible. setRows() matches each row by key against the entries shown last time, keeps or builds
 * its widget, retires those no longer wanted, and touches the layout's order only if something was
 * built or moved. Entries hold guarded pointers, so a widget deleted elsewhere reads as null and
 * is built again at the next setRows().
 */
#include "ui/common/keyed_rows.h"

#include <QHash>
#include <QLayout>
#include <QSet>

KeyedRows::KeyedRows(QLayout *layout) : _layout(layout) {}

void KeyedRows::retire(QWidget *widget)
{
    if (!widget)
        return;
    widget->hide();
    // Out of every lookup by name at once; the object itself goes later.
    widget->setObjectName(QString());
    for (QObject *child : widget->findChildren<QObject *>())
        child->setObjectName(QString());
    widget->deleteLater();
}

void KeyedRows::setRows(const QList<Row> &rows)
{
    QHash<QString, qsizetype> shown;
    for (qsizetype i = 0; i < _rows.size(); ++i)
        shown.insert(_rows.at(i).key, i);
    QList<Entry> next;
    QSet<QString> taken;
    QList<QPointer<QWidget>> gone;
    bool built = false;
    for (const Row &row : rows) {
        if (taken.contains(row.key))
            continue; // a repeated key shows once
        taken.insert(row.key);
        const auto old = shown.constFind(row.key);
        Entry entry;
        if (old != shown.constEnd() && _rows.at(*old).widget && _rows.at(*old).stamp == row.stamp) {
            entry = _rows.at(*old);
        } else {
            if (old != shown.constEnd())
                gone << _rows.at(*old).widget;
            entry.key = row.key;
            entry.stamp = row.stamp;
            entry.widget = row.build ? row.build() : nullptr;
            // A row without a widget is not stored, but its key stays in taken, so a later
            // duplicate is skipped too. The widget it replaces is already in gone.
            if (!entry.widget)
                continue;
            ++_builds;
            built = true;
        }
        if (row.update)
            row.update(entry.widget);
        next << entry;
    }
    for (const Entry &e : std::as_const(_rows))
        if (!taken.contains(e.key))
            gone << e.widget;

    QList<QWidget *> before;
    for (const Entry &e : std::as_const(_rows))
        if (e.widget)
            before << e.widget.data();
    QList<QWidget *> after;
    for (const Entry &e : std::as_const(next))
        after << e.widget.data();
    // A build may hand back the very widget it was to replace; the check against after keeps that
    // one from being retired.
    for (const QPointer<QWidget> &w : std::as_const(gone))
        if (w && !after.contains(w.data())) {
            _layout->removeWidget(w);
            retire(w);
        }
    // This leaves the surviving widgets in their old order. Going from A B C to A C gives A C on
    // both sides, so the layout stays untouched; going from A B to B A counts as moved.
    before.removeIf([&after](QWidget *w) { return !after.contains(w); });
    // Compared one by one: QList's own == hands memcmp a null pointer for
    // an empty list.
    bool moved = before.size() != after.size();
    for (qsizetype i = 0; !moved && i < after.size(); ++i)
        moved = before.at(i) != after.at(i);
    if (built || moved) {
        // Kept rows only move: taken out of the layout and put back in order,
        // never hidden.
        for (QWidget *w : std::as_const(before))
            _layout->removeWidget(w);
        for (QWidget *w : std::as_const(after)) {
            _layout->addWidget(w);
            // A widget that build or update hid on purpose stays hidden. One that was never shown
            // also reports isHidden(), but without the explicit flag, and is shown here.
            if (!(w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide)))
                w->show();
        }
    }
    _rows = next;
}

QWidget *KeyedRows::widget(const QString &key) const
{
    for (const Entry &e : _rows)
        if (e.key == key)
            return e.widget;
    return nullptr;
}

QList<QWidget *> KeyedRows::widgets() const
{
    QList<QWidget *> out;
    for (const Entry &e : _rows)
        if (e.widget)
            out << e.widget.data();
    return out;
}

QStringList KeyedRows::keys() const
{
    QStringList out;
    for (const Entry &e : _rows)
        if (e.widget)
            out << e.key;
    return out;
}
