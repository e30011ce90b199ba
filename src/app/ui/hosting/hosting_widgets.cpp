#include "ui/hosting/hosting_widgets.h"

#include "ui/common/card_builder.h"

#include <QLabel>

namespace HostingWidgets {

QString tint(const QString &selector, const QColor &color, int alpha)
{
    return QStringLiteral("%1 { background: rgba(%2,%3,%4,%5); border-radius: 8px; }")
        .arg(selector)
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(alpha);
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
    label->setVisible(!text.isEmpty());
}

} // namespace HostingWidgets
