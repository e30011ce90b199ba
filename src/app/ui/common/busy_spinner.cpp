#include "ui/common/busy_spinner.h"

#include <QPainter>

BusySpinner::BusySpinner(int size, const QColor &color, QWidget *parent) : QWidget(parent), _color(color)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _tick.setInterval(std::chrono::milliseconds(80));
    connect(&_tick, &ClockTimer::timeout, this, [this] {
        _angle = (_angle + 30) % 360;
        update();
    });
}

void BusySpinner::setRunning(bool running)
{
    _running = running;
    setVisible(running);
    updateTicking();
}

void BusySpinner::updateTicking()
{
    const bool turn = _running && isVisible();
    if (turn && !_tick.isActive())
        _tick.start();
    else if (!turn)
        _tick.stop();
}

void BusySpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateTicking();
}

void BusySpinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updateTicking();
}

void BusySpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(_color, 2, Qt::SolidLine, Qt::RoundCap));
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.drawArc(r, -_angle * 16, 270 * 16);
}
