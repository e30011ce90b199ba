/*
 * Draws text cut to the room it has and offers the whole text as a tool tip while it is cut. The
 * label measures anew at each paint and tool tip, while setElidedText cuts once for a fixed width.
 */
#include "ui/common/elided_label.h"

#include <QHelpEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolTip>

#include <algorithm>

QSize ElidedLabel::minimumSizeHint() const
{
    // A minimum width of 0 lets a layout squeeze the label below its text.
    return {0, QLabel::minimumSizeHint().height()};
}

bool ElidedLabel::elided() const
{
    return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

bool ElidedLabel::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty() && elided()) {
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), text(), this);
        return true;
    }
    return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    const QRect r = contentsRect();
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
}

void setElidedText(QPushButton *button, const QString &text, int width)
{
    button->setFixedWidth(width);
    button->setStyleSheet(button->styleSheet() + QStringLiteral(" QPushButton { text-align: left; }"));
    // What the button takes besides its text: padding, frame, icon.
    button->setText(QStringLiteral("x"));
    const QFontMetrics metrics(button->font());
    // The style sheet is set first, so its padding is measured too. With a width of 120, a hint of
    // 38 and an "x" of 7, the chrome is 31 and the text gets 89.
    const int chrome = button->sizeHint().width() - metrics.horizontalAdvance(QStringLiteral("x"));
    const QString shown = metrics.elidedText(text, Qt::ElideRight, std::max(0, width - chrome));
    button->setText(QString(shown).replace(QLatin1Char('&'), QStringLiteral("&&")));
    button->setToolTip(shown == text ? QString() : text);
}
