#include "ui/wizard/wizard_keyed.h"

#include "ui/wizard/wizard_screen.h"

#include <QJsonDocument>
#include <QVBoxLayout>

Stamp &Stamp::add(const QJsonValue &value)
{
    QJsonArray wrap{value};
    _bytes += QJsonDocument(wrap).toJson(QJsonDocument::Compact);
    _bytes += '\x1f';
    return *this;
}

Stamp &Stamp::add(const std::optional<QJsonObject> &value)
{
    return value ? add(QJsonValue(*value)) : add(QJsonValue(QJsonValue::Undefined));
}

Stamp &Stamp::add(const QString &value)
{
    _bytes += value.toUtf8();
    _bytes += '\x1f';
    return *this;
}

Stamp &Stamp::add(bool value)
{
    _bytes += value ? "1\x1f" : "0\x1f";
    return *this;
}

Stamp &Stamp::add(qint64 value)
{
    _bytes += QByteArray::number(value);
    _bytes += '\x1f';
    return *this;
}

KeyedColumn::KeyedColumn(WizardScreen *screen, int spacing, QWidget *parent) : QWidget(parent), _screen(screen)
{
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(spacing);
}

namespace {
// The outermost column being updated, and whether it was hidden for it.
KeyedColumn *batchRoot = nullptr;
bool batchHidden = false;
} // namespace

void KeyedColumn::prepareChange()
{
    // Every widget shown inside a visible window lays the window out again
    // at once; while the outermost column is hidden, everything the update
    // builds costs one pass together when it shows again.
    if (batchRoot && !batchHidden && batchRoot->isVisible()) {
        batchRoot->hide();
        batchHidden = true;
    }
}

void KeyedColumn::update(const QList<KeyedItem> &items)
{
    if (batchRoot) {
        apply(items);
        return;
    }
    batchRoot = this;
    batchHidden = false;
    apply(items);
    batchRoot = nullptr;
    if (batchHidden)
        show();
    batchHidden = false;
}

void KeyedColumn::apply(const QList<KeyedItem> &items)
{
    QHash<QString, Entry> next;
    QList<QPointer<QWidget>> shown;
    QList<Qt::Alignment> alignments;
    for (const KeyedItem &item : items) {
        if (next.contains(item.key))
            continue; // a repeated key shows once
        auto old = _entries.find(item.key);
        Entry entry;
        const bool same = old != _entries.end() && old->stamp == item.stamp && (old->empty || old->widget);
        if (same) {
            entry = *old;
            _entries.erase(old);
        } else {
            entry.stamp = item.stamp;
            if (item.build) {
                prepareChange();
                entry.widget = item.build();
                ++_builds;
            }
            entry.empty = !entry.widget;
        }
        if (entry.widget && item.refresh)
            item.refresh(entry.widget);
        next.insert(item.key, entry);
        if (entry.widget) {
            shown << entry.widget;
            alignments << item.alignment;
        }
    }
    // What is left was replaced or is no longer listed.
    for (const Entry &gone : std::as_const(_entries))
        if (gone.widget && !shown.contains(gone.widget)) {
            prepareChange();
            _layout->removeWidget(gone.widget);
            if (_screen) {
                _screen->retire(gone.widget);
            } else {
                gone.widget->hide();
                gone.widget->deleteLater();
            }
        }
    _entries = next;
    if (shown != _shown) {
        prepareChange();
        for (const QPointer<QWidget> &w : std::as_const(_shown))
            if (w)
                _layout->removeWidget(w);
        for (int i = 0; i < shown.size(); ++i) {
            QWidget *w = shown[i];
            if (w->parentWidget() != this)
                w->setParent(this);
            _layout->addWidget(w, 0, alignments[i]);
            w->show();
        }
        _shown = shown;
    }
}

QWidget *KeyedColumn::widget(const QString &key) const
{
    const auto it = _entries.find(key);
    return it == _entries.end() ? nullptr : it->widget.data();
}

QList<QWidget *> KeyedColumn::widgets() const
{
    QList<QWidget *> out;
    for (const QPointer<QWidget> &w : _shown)
        if (w)
            out << w.data();
    return out;
}

KeyedItem spacingItem(const QString &key, int height)
{
    return KeyedItem{key, Stamp().add(height), [height] {
                         auto *w = new QWidget;
                         w->setFixedHeight(height);
                         return w;
                     }};
}

KeyedItem fixedItem(const QString &key, std::function<QWidget *()> build, Qt::Alignment alignment)
{
    return KeyedItem{key, QByteArray("fixed"), std::move(build), {}, alignment};
}
