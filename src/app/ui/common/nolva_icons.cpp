/*
 * Gives each icon its Material name and renders it as a pixmap. pixmap() passes the name on to
 * MaterialIcons when the font is there, and otherwise draws a simple shape with QPainter; icon()
 * wraps that pixmap at the default pixel ratio. Both switches go without a default branch, so a
 * new enum value needs a case in each: without one, name() returns an empty string and the drawn
 * pixmap stays blank.
 */
#include "ui/common/nolva_icons.h"

#include "ui/common/material_icons.h"

#include <QPainter>
#include <QPainterPath>

QString NolvaIcons::name(NolvaIcon icon)
{
    switch (icon) {
    case NolvaIcon::ErrorOutline:
        return QStringLiteral("error_outline");
    case NolvaIcon::WifiOff:
        return QStringLiteral("wifi_off");
    case NolvaIcon::CheckCircle:
        return QStringLiteral("check_circle");
    case NolvaIcon::ExpandMore:
        return QStringLiteral("expand_more");
    case NolvaIcon::ExpandLess:
        return QStringLiteral("expand_less");
    case NolvaIcon::Copy:
        return QStringLiteral("content_copy");
    case NolvaIcon::Play:
        return QStringLiteral("play_arrow");
    case NolvaIcon::LightBulb:
        return QStringLiteral("lightbulb");
    case NolvaIcon::TreeDiagram:
        return QStringLiteral("account_tree");
    }
    return {};
}

QPixmap NolvaIcons::pixmap(NolvaIcon icon, int size, const QColor &color, qreal dpr)
{
    if (MaterialIcons::available())
        return MaterialIcons::pixmap(name(icon), size, color, dpr);
    // Stand-ins drawn in code for a system without the icon font.
    QPixmap pm(QSize(size, size) * dpr);
    // Must be set before the painter opens, so that it works in logical units: size 18 at a ratio
    // of 2 gives 36 by 36 real pixels, still addressed as 18 by 18.
    pm.setDevicePixelRatio(dpr);
    // A new pixmap's content is undefined until it is filled.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 24-unit grid.
    p.scale(size / 24.0, size / 24.0);
    // The width is in grid units too, so a size of 12 halves it to one logical pixel.
    QPen pen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (icon) {
    case NolvaIcon::ErrorOutline:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 7), QPointF(12, 13));
        // With a round cap the point comes out as a dot as wide as the pen.
        p.drawPoint(QPointF(12, 16.5));
        break;
    case NolvaIcon::WifiOff: {
        // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock: from 45
        // over 90 degrees is the top quarter. Both arcs share the centre (12,15), with radii 10
        // and 6.
        p.drawArc(QRectF(2, 5, 20, 20), 45 * 16, 90 * 16);
        p.drawArc(QRectF(6, 9, 12, 12), 45 * 16, 90 * 16);
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 18), 1.2, 1.2);
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(4, 3), QPointF(20, 21));
        break;
    }
    case NolvaIcon::CheckCircle:
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        // The tick is white whatever colour was asked for, as it lies on a disc filled with that
        // colour.
        p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(7.5, 12.5), QPointF(10.5, 15.5), QPointF(16.5, 9)}));
        break;
    case NolvaIcon::ExpandMore:
        p.drawPolyline(QPolygonF({QPointF(7, 10), QPointF(12, 15), QPointF(17, 10)}));
        break;
    case NolvaIcon::ExpandLess:
        p.drawPolyline(QPolygonF({QPointF(7, 14), QPointF(12, 9), QPointF(17, 14)}));
        break;
    case NolvaIcon::Copy:
        p.drawRoundedRect(QRectF(8, 8, 12, 13), 2, 2);
        // Just the left and top edges of the rear sheet, the part that shows beyond the front one.
        p.drawPolyline(QPolygonF({QPointF(5, 16), QPointF(4, 16), QPointF(4, 4), QPointF(15, 4), QPointF(15, 5)}));
        break;
    case NolvaIcon::Play:
        p.setBrush(color);
        p.drawPolygon(QPolygonF({QPointF(8, 5), QPointF(19, 12), QPointF(8, 19)}));
        break;
    case NolvaIcon::LightBulb: {
        QPainterPath bulb;
        bulb.moveTo(9, 16);
        bulb.cubicTo(9, 13.5, 5, 12, 5, 8.5);
        bulb.cubicTo(5, 4.5, 8.5, 2, 12, 2);
        bulb.cubicTo(15.5, 2, 19, 4.5, 19, 8.5);
        bulb.cubicTo(19, 12, 15, 13.5, 15, 16);
        bulb.closeSubpath();
        p.drawPath(bulb);
        p.drawLine(QPointF(9, 19), QPointF(15, 19));
        p.drawLine(QPointF(10, 22), QPointF(14, 22));
        break;
    }
    case NolvaIcon::TreeDiagram:
        p.drawRect(QRectF(3, 3, 6, 5));
        p.drawRect(QRectF(15, 9, 6, 5));
        p.drawRect(QRectF(15, 17, 6, 5));
        // The trunk leaves the left box at its bottom edge and ends at 19.5, the middle of the
        // lower right box (17 + 5/2); the branch below meets the upper one at 11.5 (9 + 5/2).
        p.drawPolyline(QPolygonF({QPointF(6, 8), QPointF(6, 19.5), QPointF(15, 19.5)}));
        p.drawLine(QPointF(6, 11.5), QPointF(15, 11.5));
        break;
    }
    return pm;
}

QIcon NolvaIcons::icon(NolvaIcon icon, int size, const QColor &color)
{
    return QIcon(pixmap(icon, size, color));
}
