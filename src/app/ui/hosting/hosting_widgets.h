#pragma once
// Small pieces the hosting screens share: tinted boxes and notice lines.
#include <QColor>
#include <QString>

class QLabel;

namespace HostingWidgets {

// A style sheet rule giving `selector` a rounded background of `color` at
// `alpha`.
QString tint(const QString &selector, const QColor &color, int alpha);

// A full-width rounded box tinted with its colour, the text selectable in
// it; hidden until it gets a text.
QLabel *banner(const QColor &color, const QString &objectName);

// Sets the text only when it changed; an empty text hides the label.
void showText(QLabel *label, const QString &text);
// The in-place updates of a kept row: each changes the label only when
// what it shows changed.
void setText(QLabel *label, const QString &text);
void setColor(QLabel *label, const QColor &color);
// An icon of the icon font; the label's "icon" property names it.
void setIcon(QLabel *label, const QString &icon, int size, const QColor &color);

} // namespace HostingWidgets
