/*
 * Draws an arc that either turns on a timer or stands for a fraction, the sign of `_value`
 * choosing between them. The timer runs only while the ring is visible and the value is negative,
 * so both setValue() and the show and hide events control it.
 */
#include "ui/shell/busy_ring.h"

#include "core/clock.h"
#include "core/nolva_theme.h"

#include <QPainter>

BusyRing::BusyRing(int size, QWidget *parent) : QWidget(parent), _color(NolvaTokens::current().primary())
{
    setFixedSize(size, size);
    _timer = new ClockTimer(this);
    _timer->setInterval(std::chrono::milliseconds(40));
    connect(_timer, &ClockTimer::timeout, this, [this] {
        // At 24 degrees per 40 ms tick, a full turn takes 15 ticks, about 600 ms.
        _angle = (_angle + 24) % 360;
        update();
    });
}

void BusyRing::setValue(double value)
{
    _value = value;
    // A ring that shows a fraction stands still.
    if (_value >= 0)
        _timer->stop();
    else if (isVisible())
        _timer->start();
    update();
}

void BusyRing::setColor(const QColor &color)
{
    _color = color;
    update();
}

void BusyRing::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_value < 0)
        _timer->start();
}

void BusyRing::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    _timer->stop();
}

void BusyRing::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A ring 18 wide gets a stroke of 2.25; at 12 and below the 1.5 minimum holds.
    const qreal w = qMax(1.5, width() / 8.0);
    QPen pen(_color, w, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    // The inset keeps the thick line and its round ends from being cut off at the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(w, w, -w, -w);
    // Qt counts arcs in sixteenths of a degree, counter-clockwise. The fraction starts at the top
    // and runs clockwise: 0.25 gives a span of -1440, a quarter turn. Values above 1 draw a full
    // circle.
    if (_value >= 0)
        p.drawArc(r, 90 * 16, -int(360 * 16 * qBound(0.0, _value, 1.0)));
    else
        p.drawArc(r, -_angle * 16, 270 * 16);
}
