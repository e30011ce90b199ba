/*
 * Turns a ShellIcon into a pixmap or an icon of a given size and colour. shellIcon() wraps what
 * shellPixmap() returns, and that takes the glyph from the icon font by its name when the font is
 * available, else paints it with draw(). The drawings are laid out as fractions of the size, so
 * nearly everything scales with it.
 */
#include "ui/shell/shell_icons.h"

#include "ui/common/material_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// Stand-ins drawn in code for a system without the icon font.
void draw(QPainter &p, ShellIcon icon, qreal s, const QColor &c)
{
    // The line is a twelfth of the size but at least 1.2 wide: size 24 gives 2, while size 12
    // would give 1 and gets 1.2.
    QPen pen(c, qMax(1.2, s / 12.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // A margin of 15% on each side: size 20 gives a box from 3 to 17, 14 wide.
    const qreal m = s * 0.15;
    const QRectF box(m, m, s - 2 * m, s - 2 * m);
    switch (icon) {
    case ShellIcon::Grid: {
        // Two squares and a gap of a tenth of the size fill the box: at size 20 each is 6 wide,
        // from 3 to 9 and from 11 to 17.
        const qreal h = box.width() / 2 - s * 0.05;
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                p.drawRect(QRectF(box.left() + i * (h + s * 0.1), box.top() + j * (h + s * 0.1), h, h));
        break;
    }
    case ShellIcon::Gear: {
        p.drawEllipse(box.center(), s * 0.14, s * 0.14);
        p.drawEllipse(box.center(), s * 0.3, s * 0.3);
        // Eight teeth, 45 degrees apart, each drawn straight up from the outer circle. Save and
        // restore keep the shifts and turns from adding up from one tooth to the next.
        for (int i = 0; i < 8; ++i) {
            p.save();
            p.translate(box.center());
            p.rotate(i * 45);
            p.drawLine(QPointF(0, -s * 0.3), QPointF(0, -s * 0.42));
            p.restore();
        }
        break;
    }
    case ShellIcon::Bell:
    case ShellIcon::BellFilled: {
        // The outline runs along the base from left to right, curves up to the top centre and back
        // down to its start, so it is closed and can be filled. The short line below it is drawn
        // separately.
        QPainterPath path;
        path.moveTo(box.left() + s * 0.05, box.bottom() - s * 0.15);
        path.lineTo(box.right() - s * 0.05, box.bottom() - s * 0.15);
        path.cubicTo(box.right() - s * 0.15, box.bottom() - s * 0.3, box.right() - s * 0.1, box.top(), box.center().x(),
                     box.top());
        path.cubicTo(box.left() + s * 0.1, box.top(), box.left() + s * 0.15, box.bottom() - s * 0.3,
                     box.left() + s * 0.05, box.bottom() - s * 0.15);
        if (icon == ShellIcon::BellFilled)
            p.setBrush(c);
        p.drawPath(path);
        p.drawLine(QPointF(box.center().x() - s * 0.08, box.bottom()),
                   QPointF(box.center().x() + s * 0.08, box.bottom()));
        break;
    }
    case ShellIcon::Plus:
        p.drawLine(QPointF(box.center().x(), box.top()), QPointF(box.center().x(), box.bottom()));
        p.drawLine(QPointF(box.left(), box.center().y()), QPointF(box.right(), box.center().y()));
        break;
    case ShellIcon::Refresh:
    case ShellIcon::Update:
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // The arc starts at 60 and spans 290 degrees to 350, leaving a gap of 70 at the upper
        // right, where the two lines form the arrow head.
        p.drawArc(box, 60 * 16, 290 * 16);
        p.drawLine(QPointF(box.right() - s * 0.05, box.top()), QPointF(box.right() - s * 0.05, box.top() + s * 0.22));
        p.drawLine(QPointF(box.right() - s * 0.05, box.top() + s * 0.22),
                   QPointF(box.right() - s * 0.27, box.top() + s * 0.22));
        break;
    case ShellIcon::Close:
        p.drawLine(box.topLeft(), box.bottomRight());
        p.drawLine(box.topRight(), box.bottomLeft());
        break;
    case ShellIcon::Camera:
        p.setBrush(c);
        p.drawRoundedRect(QRectF(box.left(), box.top() + s * 0.15, box.width() * 0.62, box.height() * 0.55), 2, 2);
        p.drawPolygon(
            QPolygonF({QPointF(box.right(), box.top() + s * 0.15), QPointF(box.right(), box.bottom() - s * 0.15),
                       QPointF(box.left() + box.width() * 0.66, box.center().y())}));
        break;
    case ShellIcon::Bolt:
        p.setBrush(c);
        // These points are fractions of the whole size, not of the box; the margin is used just
        // for the top and bottom tips.
        p.drawPolygon(QPolygonF({QPointF(s * 0.58, m), QPointF(s * 0.25, s * 0.55), QPointF(s * 0.48, s * 0.55),
                                 QPointF(s * 0.4, s - m), QPointF(s * 0.75, s * 0.42), QPointF(s * 0.52, s * 0.42)}));
        break;
    case ShellIcon::Globe:
        p.drawEllipse(box);
        p.drawEllipse(QRectF(box.center().x() - box.width() * 0.22, box.top(), box.width() * 0.44, box.height()));
        p.drawLine(QPointF(box.left(), box.center().y()), QPointF(box.right(), box.center().y()));
        break;
    case ShellIcon::Mic:
    case ShellIcon::Voice:
        // The corner radius is half the width, so the ends are round. The arc below is the lower
        // half of its ellipse, a cup open at the top.
        p.drawRoundedRect(QRectF(box.center().x() - s * 0.13, box.top(), s * 0.26, box.height() * 0.6), s * 0.13,
                          s * 0.13);
        p.drawArc(QRectF(box.center().x() - s * 0.25, box.top() + box.height() * 0.2, s * 0.5, box.height() * 0.55),
                  180 * 16, 180 * 16);
        p.drawLine(QPointF(box.center().x(), box.bottom() - s * 0.08), QPointF(box.center().x(), box.bottom()));
        break;
    case ShellIcon::Stop:
        p.setBrush(c);
        // Inset by a further tenth of the size: at size 20 the square runs from 5 to 15.
        p.drawRect(box.adjusted(s * 0.1, s * 0.1, -s * 0.1, -s * 0.1));
        break;
    case ShellIcon::Group:
        p.drawEllipse(QPointF(s * 0.36, s * 0.36), s * 0.13, s * 0.13);
        p.drawEllipse(QPointF(s * 0.66, s * 0.4), s * 0.1, s * 0.1);
        // Both arcs are upper halves, forming the shoulders under the two heads.
        p.drawArc(QRectF(s * 0.14, s * 0.56, s * 0.44, s * 0.4), 0, 180 * 16);
        p.drawArc(QRectF(s * 0.5, s * 0.58, s * 0.34, s * 0.34), 0, 180 * 16);
        break;
    }
}

} // namespace

QString shellIconName(ShellIcon icon)
{
    // With the font, Refresh and Update, like Mic and Voice, have glyphs of their own, though
    // draw() gives each pair one picture. There is no default case, so a compiler can warn about a
    // new value left out; a value outside the list gives an empty name.
    switch (icon) {
    case ShellIcon::Grid:
        return QStringLiteral("grid_view");
    case ShellIcon::Gear:
        return QStringLiteral("settings");
    case ShellIcon::Bell:
        return QStringLiteral("notifications_none");
    case ShellIcon::BellFilled:
        return QStringLiteral("notifications");
    case ShellIcon::Plus:
        return QStringLiteral("add");
    case ShellIcon::Refresh:
        return QStringLiteral("refresh");
    case ShellIcon::Close:
        return QStringLiteral("close");
    case ShellIcon::Camera:
        return QStringLiteral("videocam");
    case ShellIcon::Bolt:
        return QStringLiteral("bolt");
    case ShellIcon::Globe:
        return QStringLiteral("public");
    case ShellIcon::Mic:
        return QStringLiteral("mic");
    case ShellIcon::Stop:
        return QStringLiteral("stop");
    case ShellIcon::Group:
        return QStringLiteral("groups");
    case ShellIcon::Update:
        return QStringLiteral("system_update");
    case ShellIcon::Voice:
        return QStringLiteral("record_voice_over");
    }
    return {};
}

QPixmap shellPixmap(ShellIcon icon, int size, const QColor &color)
{
    if (MaterialIcons::available())
        return MaterialIcons::pixmap(shellIconName(icon), size, color);
    // Twice the pixels for sharp edges on dense screens: size 16 makes a 32 by 32 pixmap. The
    // ratio is set before the painter starts, so painting still uses 16 units and draw() gets the
    // plain size.
    const qreal ratio = 2.0;
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap has undefined content, so it must be cleared before painting.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p, icon, size, color);
    // Painting has to end before the pixmap is handed out.
    p.end();
    return pixmap;
}

QIcon shellIcon(ShellIcon icon, int size, const QColor &color)
{
    // The colour is baked into the pixmap, so another colour needs a new icon.
    return QIcon(shellPixmap(icon, size, color));
}
