/*
 * Serialises widget trees to text and uses the texts to update a box layout with as few replaced
 * widgets as possible. Aside lends a caller a temporary layout to fill and settles the result at
 * its end. settle() first tries merge(), which swaps single widgets when both layouts have the
 * same shape, and otherwise moves everything across.
 */
#include "ui/common/widget_print.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QLabel>
#include <QList>
#include <QProgressBar>
#include <QVariant>
#include <QWidget>

namespace {

constexpr char kSlot[] = "widgetPrint.slot";

// The separator keeps neighbouring parts apart: "ab", "c" and "a", "bc" print differently.
void add(QString &out, const QString &part)
{
    out += part;
    out += QChar(0x1f);
}

void print(QString &out, const QWidget *w)
{
    // A slot ends the walk here, so changes to its own state or its children do not make the two
    // prints differ.
    if (const QVariant slot = w->property(kSlot); slot.isValid()) {
        add(out, QStringLiteral("slot:") + slot.toString());
        return;
    }
    add(out, QString::fromLatin1(w->metaObject()->className()));
    add(out, w->objectName());
    // A new widget counts as hidden until it is shown, so hidden is recorded just when it was set
    // explicitly. Without this, a fresh tree would differ from the same one on screen.
    add(out,
        QString::number(int(w->testAttribute(Qt::WA_WState_ExplicitShowHide) && w->isHidden()))
            + QString::number(int(w->testAttribute(Qt::WA_Disabled))));
    if (const auto *label = qobject_cast<const QLabel *>(w))
        add(out, label->text());
    else if (const auto *button = qobject_cast<const QAbstractButton *>(w))
        add(out, button->text() + QString::number(int(button->isChecked())));
    else if (const auto *bar = qobject_cast<const QProgressBar *>(w))
        add(out, QStringLiteral("%1/%2/%3").arg(bar->minimum()).arg(bar->value()).arg(bar->maximum()));
    add(out, w->toolTip());
    add(out, w->styleSheet());
    // (Qt's own properties, "_q_…", come with polishing.)
    for (const QByteArray &name : w->dynamicPropertyNames())
        if (!name.startsWith("_q_"))
            add(out, QString::fromLatin1(name) + QLatin1Char('=') + w->property(name.constData()).toString());
    for (const QWidget *child : w->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        print(out, child);
    // Marks the end of the children, so a child and a following sibling cannot print alike.
    add(out, QStringLiteral("/"));
}

} // namespace

namespace WidgetPrint {

QString of(const QWidget *root)
{
    QString out;
    if (root)
        print(out, root);
    return out;
}

void markSlot(QWidget *widget, const QString &name)
{
    widget->setProperty(kSlot, name);
}

} // namespace WidgetPrint

namespace {

// What a layout's widgets show (its inner layouts' too).
QString printItems(const QLayout *layout)
{
    QString out;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QWidget *w = item->widget())
            out += WidgetPrint::of(w);
        else if (QLayout *inner = item->layout())
            out += QStringLiteral("[") + printItems(inner) + QStringLiteral("]");
        else
            out += QStringLiteral("~");
        out += QChar(0x1e);
    }
    return out;
}

// Empties a layout; its widgets go later (one of them may be emitting now).
void clear(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        } else if (QLayout *inner = item->layout()) {
            clear(inner);
        }
        delete item;
    }
}

} // namespace

bool WidgetPrint::merge(QBoxLayout *shown, QBoxLayout *fresh)
{
    if (!shown || !fresh || shown->count() != fresh->count())
        return false;
    // Inner layouts are kept as they are or the whole is taken anew.
    QList<QWidget *> parts;
    // This pass only compares, so a false result leaves both layouts untouched. The fresh widgets
    // are collected here because removing one later shifts the indexes in `fresh`.
    for (int i = 0; i < shown->count(); ++i) {
        QLayoutItem *old = shown->itemAt(i);
        QLayoutItem *item = fresh->itemAt(i);
        parts << item->widget();
        if (bool(old->widget()) != bool(item->widget()) || bool(old->layout()) != bool(item->layout()))
            return false;
        if (old->layout() && printItems(old->layout()) != printItems(item->layout()))
            return false;
    }
    for (int i = 0; i < shown->count(); ++i) {
        QWidget *old = shown->itemAt(i)->widget();
        QWidget *part = parts.at(i);
        if (!old || of(old) == of(part))
            continue;
        const Qt::Alignment alignment = shown->itemAt(i)->alignment();
        const int stretch = shown->stretch(i);
        // Read before the move, since changing the parent hides a widget; setVisible() then
        // restores the intended state.
        const bool hidden = part->testAttribute(Qt::WA_WState_ExplicitShowHide) && part->isHidden();
        delete shown->takeAt(i);
        fresh->removeWidget(part);
        shown->insertWidget(i, part, stretch, alignment);
        part->setVisible(!hidden);
        old->hide();
        // Taken out of the tree at once, so a print of the parent made before the deferred
        // deletion does not include the old widget.
        old->setParent(nullptr);
        old->deleteLater();
    }
    return true;
}

void WidgetPrint::settle(QBoxLayout *shown, QBoxLayout *fresh)
{
    if (merge(shown, fresh))
        return;
    clear(shown);
    while (fresh->count() > 0) {
        // The stretch belongs to the position in the layout and must be read before takeAt()
        // removes it.
        const int stretch = fresh->stretch(0);
        QLayoutItem *item = fresh->takeAt(0);
        if (QWidget *w = item->widget()) {
            const bool hidden = w->testAttribute(Qt::WA_WState_ExplicitShowHide) && w->isHidden();
            shown->addWidget(w, stretch, item->alignment());
            w->setVisible(!hidden);
            delete item;
        } else if (QLayout *inner = item->layout()) {
            // The item is the layout itself.
            inner->setParent(nullptr);
            shown->addLayout(inner, stretch);
        } else {
            shown->addItem(item);
        }
    }
}

// `layout` must point to a live layout, whose margins and spacing are copied. _shown keeps the
// original pointer before the body redirects the caller's variable.
WidgetPrint::Aside::Aside(QVBoxLayout *&layout) : _layout(layout), _shown(layout), _holder(new QWidget)
{
    _layout = new QVBoxLayout(_holder);
    _layout->setContentsMargins(_shown->contentsMargins());
    _layout->setSpacing(_shown->spacing());
}

WidgetPrint::Aside::~Aside()
{
    QVBoxLayout *fresh = _layout;
    // The caller's pointer is restored before settling. The holder is deleted last, together with
    // the fresh widgets that were not needed; those moved to the shown layout have another parent
    // by then.
    _layout = _shown;
    settle(_shown, fresh);
    delete _holder;
}
