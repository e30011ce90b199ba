#pragma once
// Layout checks for widget tests: what of a laid-out window the user cannot
// reach or read. Each function returns one line per fault, naming the widget
// by its objectName (or class and text), empty when all is well.
#include "ui/common/elided_label.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QTabBar>
#include <QTextEdit>
#include <QWidget>

namespace fit {

// Lets every pending layout pass run: a change travels up one widget per
// pass of posted events (a label, its column, the scrolled page, the area).
inline void settle(int passes = 12)
{
    for (int i = 0; i < passes; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

inline QString nameOf(const QWidget *w)
{
    if (!w->objectName().isEmpty())
        return w->objectName();
    QString text;
    if (const auto *b = qobject_cast<const QAbstractButton *>(w))
        text = b->text();
    else if (const auto *l = qobject_cast<const QLabel *>(w))
        text = l->text();
    return QString::fromLatin1(w->metaObject()->className()) + QStringLiteral(" «") + text.left(40)
        + QStringLiteral("»");
}

inline bool interactive(const QWidget *w)
{
    if (qobject_cast<const QScrollBar *>(w))
        return false;
    // The parts of a compound control are checked as the control.
    for (const QWidget *p = w->parentWidget(); p; p = p->parentWidget())
        if (qobject_cast<const QAbstractSpinBox *>(p) || qobject_cast<const QComboBox *>(p)
            || qobject_cast<const QTabBar *>(p))
            return false;
    return qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QLineEdit *>(w)
        || qobject_cast<const QComboBox *>(w) || qobject_cast<const QAbstractSpinBox *>(w)
        || qobject_cast<const QTextEdit *>(w) || qobject_cast<const QPlainTextEdit *>(w)
        || qobject_cast<const QAbstractSlider *>(w);
}

// Visible on screen as far as its own flags go: shown, with its window.
inline bool shown(const QWidget *w, const QWidget *root)
{
    for (const QWidget *p = w; p; p = p->parentWidget()) {
        if (!p->isVisible() && !(p == root && !p->isWindow()))
            return false;
        if (p == root)
            return true;
    }
    return true;
}

// Why `w` cannot be reached inside `root`, or empty: a part of it lies
// outside an ancestor that clips it and no scroll area can bring it in.
inline QString whyUnreachable(const QWidget *w, const QWidget *root)
{
    const QWidget *target = w; // what must fit: the control, then each scroll area holding it
    for (const QWidget *p = w->parentWidget(); p; p = p->parentWidget()) {
        const QRect inP(target->mapTo(p, QPoint(0, 0)), target->size());
        const auto *area = qobject_cast<const QAbstractScrollArea *>(p->parentWidget());
        if (area && area->viewport() == p) {
            // Inside a scrolled widget: reachable when the scroll range covers it.
            // A bar that is off scrolls nothing, whatever its range says.
            const auto range = [](const QScrollBar *bar, Qt::ScrollBarPolicy policy) {
                return policy == Qt::ScrollBarAlwaysOff ? 0 : bar->maximum() - bar->minimum();
            };
            const QScrollBar *h = area->horizontalScrollBar();
            const QScrollBar *v = area->verticalScrollBar();
            const QPoint scrolled(h->value() - h->minimum(), v->value() - v->minimum());
            const QRect reach(
                -scrolled,
                p->size()
                    + QSize(range(h, area->horizontalScrollBarPolicy()), range(v, area->verticalScrollBarPolicy())));
            if (!reach.contains(inP))
                return QStringLiteral("%1 lies at %2,%3 %4x%5, outside what %6 can scroll to (%7x%8)")
                    .arg(nameOf(w))
                    .arg(inP.x() + scrolled.x())
                    .arg(inP.y() + scrolled.y())
                    .arg(inP.width())
                    .arg(inP.height())
                    .arg(nameOf(area))
                    .arg(reach.width())
                    .arg(reach.height());
            if (area == root)
                return {};
            target = area;
            p = area;
            continue;
        }
        if (!QRect(QPoint(0, 0), p->size()).contains(inP))
            return QStringLiteral("%1 lies at %2,%3 %4x%5, outside %6 (%7x%8)")
                .arg(nameOf(w))
                .arg(inP.x())
                .arg(inP.y())
                .arg(inP.width())
                .arg(inP.height())
                .arg(nameOf(p))
                .arg(p->width())
                .arg(p->height());
        if (p == root)
            return {};
    }
    return {};
}

// Every shown control of `root` that cannot be reached, or is squeezed
// below the width it needs to show its text.
inline QStringList unreachable(const QWidget *root)
{
    QStringList faults;
    for (const QWidget *w : root->findChildren<QWidget *>()) {
        if (!interactive(w) || !shown(w, root))
            continue;
        if (const QString why = whyUnreachable(w, root); !why.isEmpty())
            faults << why;
        else if (qobject_cast<const QAbstractButton *>(w) && w->width() < w->minimumSizeHint().width())
            faults << QStringLiteral("%1 is %2 px wide of the %3 it needs")
                          .arg(nameOf(w))
                          .arg(w->width())
                          .arg(w->minimumSizeHint().width());
    }
    return faults;
}

// Shown one-line labels whose text is wider than the label and is not elided.
inline QStringList cutLabels(const QWidget *root)
{
    QStringList faults;
    for (const QLabel *l : root->findChildren<QLabel *>()) {
        if (!shown(l, root) || l->wordWrap() || dynamic_cast<const ElidedLabel *>(l) || l->text().isEmpty()
            || Qt::mightBeRichText(l->text()) || !l->pixmap().isNull())
            continue;
        const QRect room = l->contentsRect();
        int needed = 0;
        for (const QString &line : l->text().split(QLatin1Char('\n')))
            needed = qMax(needed, l->fontMetrics().horizontalAdvance(line));
        if (needed > room.width() + 1)
            faults << QStringLiteral("%1 needs %2 px and has %3").arg(nameOf(l)).arg(needed).arg(room.width());
    }
    return faults;
}

// Shown children of `parent` that overlap each other.
inline QStringList overlaps(const QWidget *parent)
{
    QStringList faults;
    QList<const QWidget *> kids;
    for (const QObject *o : parent->children())
        if (const auto *w = qobject_cast<const QWidget *>(o); w && !w->isWindow() && w->isVisible())
            kids << w;
    for (int i = 0; i < kids.size(); ++i)
        for (int j = i + 1; j < kids.size(); ++j)
            if (kids.at(i)->geometry().intersects(kids.at(j)->geometry()))
                faults << QStringLiteral("%1 overlaps %2").arg(nameOf(kids.at(i)), nameOf(kids.at(j)));
    return faults;
}

} // namespace fit
