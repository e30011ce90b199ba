#include "ui/wizard/wizard_keyed.h"

#include "ui/wizard/wizard_screen.h"

#include <QJsonDocument>
#include <QLayout>
#include <QVBoxLayout>

#include <utility>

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

QByteArray Stamp::bytes() const
{
    if (_records.isEmpty())
        return _bytes;
    static quint64 serial = 0;
    return _bytes + "\x1e#" + QByteArray::number(++serial);
}

bool operator==(const Stamp &a, const Stamp &b)
{
    if (a._bytes != b._bytes || a._records.size() != b._records.size())
        return false;
    for (qsizetype i = 0; i < a._records.size(); ++i)
        if (a._records[i] != b._records[i] && !a._records[i]->equals(*b._records[i]))
            return false;
    return true;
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
// The outermost column being updated; the layouts turned off for it and
// the widgets whose children changed.
KeyedColumn *batchRoot = nullptr;
QList<QPointer<QLayout>> batchFrozen;
QList<QPointer<QWidget>> batchChanged;
} // namespace

void KeyedColumn::prepareChange(QWidget *changing)
{
    // Every widget shown inside a visible window lays out all the layouts
    // above it again at once. While the layouts from the changing widget up
    // to the window are turned off, everything the update builds costs one
    // pass together at its end, and the rest of the page stays as it is.
    if (!batchRoot || !changing || !changing->isVisible() || batchChanged.contains(changing))
        return;
    batchChanged << changing;
    for (QWidget *w = changing; w; w = w->parentWidget()) {
        QLayout *layout = w->layout();
        if (layout && layout->isEnabled()) {
            layout->setEnabled(false);
            batchFrozen << layout;
        }
        if (w->isWindow())
            break;
    }
}

void KeyedColumn::update(const QList<KeyedItem> &items)
{
    if (batchRoot) {
        apply(items);
        return;
    }
    batchRoot = this;
    auto thaw = [] {
        batchRoot = nullptr;
        for (const QPointer<QLayout> &layout : std::as_const(batchFrozen))
            if (layout)
                layout->setEnabled(true);
        batchFrozen.clear();
    };
    try {
        apply(items);
    } catch (...) {
        // A failing build leaves no layout of the window turned off.
        thaw();
        batchChanged.clear();
        throw;
    }
    thaw();
    // From the window down to each changed widget, in one pass; what a
    // changed size leaves to do follows from the posted layout requests
    // before the next paint.
    for (const QPointer<QWidget> &w : std::exchange(batchChanged, {})) {
        if (!w || !w->isVisible())
            continue;
        QList<QLayout *> chain;
        for (QWidget *p = w; p; p = p->parentWidget()) {
            if (p->layout())
                chain.prepend(p->layout());
            if (p->isWindow())
                break;
        }
        for (QLayout *layout : std::as_const(chain))
            layout->activate();
    }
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
                prepareChange(this);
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
            prepareChange(this);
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
        prepareChange(this);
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
