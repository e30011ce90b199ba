/*
 * Turns an arc by advancing an angle on a timer, either as a widget of its own or as the icon of a
 * button. In both classes setRunning() and the show and hide events lead to updateTicking(), which
 * runs the timer only while the work runs and the widget is visible. The widget repaints itself on
 * each tick, while the button variant draws the same arc into a new pixmap.
 */
#include "ui/common/busy_spinner.h"

#include <QAbstractButton>
#include <QEvent>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace {
// A full turn takes 360 / 30 = 12 frames of 80 ms, which is 960 ms.
constexpr std::chrono::milliseconds frame(80);
constexpr int step = 30;
} // namespace

BusySpinner::BusySpinner(int size, const QColor &color, QWidget *parent) : QWidget(parent), _color(color)
{
    setFixedSize(size, size);
    // Clicks pass through to whatever lies under the spinner.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _tick.setInterval(frame);
    connect(&_tick, &ClockTimer::timeout, this, [this] {
        _angle = (_angle + step) % 360;
        update();
    });
}

void BusySpinner::setRunning(bool running)
{
    _running = running;
    // Visibility is set first because updateTicking() reads it. Under a hidden parent isVisible()
    // stays false, and the later show event starts the timer.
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
    // Inset by one pixel so that the two-pixel pen is not cut at the edges.
    paintArc(p, QRectF(rect()).adjusted(1, 1, -1, -1), _color, _angle);
}

void BusySpinner::paintArc(QPainter &p, const QRectF &r, const QColor &color, int angle)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counterclockwise. The minus sign therefore
    // makes a growing angle turn clockwise: 30 starts the arc at -480.
    p.drawArc(r, -angle * 16, 270 * 16);
}

IconSpinner::IconSpinner(QAbstractButton *button, int size, const QColor &color)
    : QObject(button), _button(button), _size(size), _color(color)
{
    _tick.setInterval(frame);
    connect(&_tick, &ClockTimer::timeout, this, [this] {
        _angle = (_angle + step) % 360;
        paint();
    });
    // The filter reports when the button is shown or hidden without needing a button subclass.
    button->installEventFilter(this);
}

void IconSpinner::setRunning(bool running, const QIcon &idle)
{
    // Only the change from stopped to running draws at once, so repeated calls do not redraw the
    // frame. A call with false sets the idle icon even if nothing was running.
    const bool started = running && !_running;
    _running = running;
    if (!running)
        _button->setIcon(idle);
    else if (started)
        paint();
    updateTicking();
}

void IconSpinner::paint()
{
    const QSize box = _button->iconSize();
    const qreal ratio = _button->devicePixelRatioF();
    // Sized in device pixels but drawn in logical ones: an 18-pixel icon at ratio 2 gets a
    // 36-pixel pixmap and stays sharp.
    QPixmap pixmap(box * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    // The smallest side wins, so the arc fits the icon box, less 2 for the pen width.
    const qreal side = std::min<qreal>({qreal(_size), qreal(box.width()), qreal(box.height())}) - 2;
    const QRectF r((box.width() - side) / 2, (box.height() - side) / 2, side, side);
    BusySpinner::paintArc(p, r, _color, _angle);
    p.end();
    _button->setIcon(QIcon(pixmap));
}

void IconSpinner::updateTicking()
{
    const bool turn = _running && _button->isVisible();
    if (turn && !_tick.isActive())
        _tick.start();
    else if (!turn)
        _tick.stop();
}

bool IconSpinner::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _button && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        updateTicking();
    // The event is only watched, not consumed, so the button still handles it.
    return QObject::eventFilter(watched, event);
}
