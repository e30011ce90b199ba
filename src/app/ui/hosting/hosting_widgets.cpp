/*
 * Styling helpers for labels that are built once and updated in place. The setters compare the new
 * value with what the label already holds, so a redraw that changes nothing costs no new layout,
 * style or pixmap. A banner starts empty and hidden, and showText() reveals it.
 */
#include "ui/hosting/hosting_widgets.h"

#include "core/nolva_theme.h"
#include "ui/common/card_builder.h"
#include "ui/common/material_icons.h"

#include <QLabel>

namespace HostingWidgets {

QString tint(const QString &selector, const QColor &color, int alpha)
{
    // Alpha counts to 255 here: the 20 that banner() passes is about 8% opacity.
    return QStringLiteral("%1 { background: rgba(%2,%3,%4,%5); border-radius: 8px; }")
        .arg(selector, QString::number(color.red()), QString::number(color.green()), QString::number(color.blue()),
             QString::number(alpha));
}

QLabel *banner(const QColor &color, const QString &objectName)
{
    auto *label = build::label({}, TextStyle::BodySmall, color, true);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setContentsMargins(10, 8, 10, 8);
    label->setStyleSheet(tint(build::selector(QStringLiteral("QLabel"), objectName), color, 20)
                         + QStringLiteral(" QLabel { color: %1; }").arg(color.name()));
    label->hide();
    return label;
}

void showText(QLabel *label, const QString &text)
{
    if (label->text() != text)
        label->setText(text);
    // Set on every call, as a label can be hidden while its text stays the same.
    label->setVisible(!text.isEmpty());
}

void setText(QLabel *label, const QString &text)
{
    if (label->text() != text)
        label->setText(text);
}

void setColor(QLabel *label, const QColor &color)
{
    const QString sheet = QStringLiteral("color: %1; background: transparent;").arg(NolvaTokens::css(color));
    if (label->styleSheet() != sheet)
        label->setStyleSheet(sheet);
}

void setIcon(QLabel *label, const QString &icon, int size, const QColor &color)
{
    // The label remembers what it shows as icon name and ARGB colour, for example
    // "memory/#ff808080"; a match skips the drawing of the pixmap.
    const QString drawn = icon + QLatin1Char('/') + color.name(QColor::HexArgb);
    if (label->property("drawn").toString() == drawn)
        return;
    label->setProperty("drawn", drawn);
    label->setProperty("icon", icon);
    label->setPixmap(MaterialIcons::pixmap(icon, size, color));
}

} // namespace HostingWidgets
