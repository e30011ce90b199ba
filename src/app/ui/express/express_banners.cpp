/*
 * Draws a tinted text box, marks a button as busy or idle, and animates a ring whose clock runs
 * only while the ring is shown. The two free functions keep nothing between calls, so spinnerOr()
 * has to be called again whenever the busy operation changes. ExpressSpinner's timer advances the
 * angle and asks for a repaint, and paintEvent() only reads it.
 */
#include "ui/express/express_banners.h"

#include "core/clock.h"
#include "core/nolva_theme.h"
#include "ui/common/card_builder.h"
#include "ui/common/material_icons.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace express {

QWidget *banner(const QString &text, const QColor &color, const QString &objectName)
{
    QColor tint = color;
    tint.setAlphaF(0.08);
    auto *label = build::label(text, build::font(TextStyle::BodyMedium, 13), color, true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(objectName.isEmpty() ? QString() : objectName + QStringLiteral(".text"));
    QFrame *box = Card(objectName).fill(tint).radius(8).inset(QMargins(12, 8, 12, 8)).add(label).frame();
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    return box;
}

void spinnerOr(QPushButton *button, const QString &busy, const QString &operationId, const QString &icon)
{
    // An empty busy never matches, even against an empty operation id.
    if (!busy.isEmpty() && busy == operationId) {
        button->setIcon(
            MaterialIcons::icon(QStringLiteral("hourglass_top"), 16, button->palette().buttonText().color()));
        button->setProperty("spinning", true);
    } else {
        button->setIcon(MaterialIcons::icon(icon, 18, button->palette().buttonText().color()));
        button->setProperty("spinning", false);
    }
}

} // namespace express

ExpressSpinner::ExpressSpinner(int size, QWidget *parent) : QWidget(parent), _size(size)
{
    setFixedSize(size, size);
    _timer = new ClockTimer(this);
    _timer->setInterval(std::chrono::milliseconds(50));
    connect(_timer, &ClockTimer::timeout, this, [this] {
        // A step of 30 degrees every 50 ms brings the ring round in 12 ticks, 600 ms.
        _angle = (_angle + 30) % 360;
        update();
    });
}

void ExpressSpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(NolvaTokens::current().primary(), 2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negated start
    // turns the ring clockwise; the span of 270 leaves a quarter open.
    p.drawArc(r, -_angle * 16, 270 * 16);
}

void ExpressSpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _timer->start();
}

void ExpressSpinner::hideEvent(QHideEvent *event)
{
    _timer->stop();
    QWidget::hideEvent(event);
}
