#include "ui/common/elided_label.h"

#include <QPainter>
#include <QPushButton>

#include <algorithm>

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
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
    const int chrome = button->sizeHint().width() - metrics.horizontalAdvance(QStringLiteral("x"));
    const QString shown = metrics.elidedText(text, Qt::ElideRight, std::max(0, width - chrome));
    button->setText(QString(shown).replace(QLatin1Char('&'), QStringLiteral("&&")));
    button->setToolTip(shown == text ? QString() : text);
}
