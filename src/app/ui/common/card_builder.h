#pragma once
// Builders for what the screens repeat: labels in a text style, icons from
// the icon font, the three button kinds, framed cards and rows. Fonts come
// from the typography tokens, colours from the caller (usually the theme
// tokens), so a screen constructor only says what goes where.
#include "core/typography.h"

#include <QColor>
#include <QFrame>
#include <QMargins>
#include <QString>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QLayout;
class QPushButton;
class QToolButton;

namespace build {

// A plain-text label in a text style; `color` invalid keeps the palette's.
QLabel *label(const QString &text, TextStyle style = TextStyle::BodyMedium, const QColor &color = {},
              bool wrap = false);
// A plain-text label in an explicit font (a size the text styles do not give).
QLabel *label(const QString &text, const QFont &font, const QColor &color = {}, bool wrap = false);
// Small wrapped text in the muted colour.
QLabel *note(const QString &text);
// An icon of the icon font as a label of size x size.
QLabel *icon(const QString &name, int size, const QColor &color);
// A font in a text style at another pixel size or weight.
QFont font(TextStyle style, int pixelSize, QFont::Weight weight = QFont::Normal);
// The system's fixed-width font at a pixel size (sources, commands, raw errors).
QFont monoFont(int pixelSize);

enum class Button { Filled, Outlined, Text };
// A button of a kind with an optional icon of the icon font in front.
QPushButton *button(Button kind, const QString &text, const QString &objectName, const QString &icon = {});
// One segment of a single-choice row: outlined, checkable, and filled with
// the primary's soft tint while it is the chosen one.
QPushButton *segment(const QString &text, const QString &objectName);
// A borderless icon button with a tooltip.
QToolButton *iconButton(const QString &icon, int size, const QColor &color, const QString &toolTip,
                        const QString &objectName);
// A pill-shaped badge: white text on `color`.
QLabel *badge(const QString &text, const QColor &color, const QString &objectName = {});

// The style sheet selector of a widget's object name (dots escaped).
QString selector(const QString &className, const QString &objectName);

// Outside text (a folder, branch, release or file name) for the text of a
// button, check box, menu entry or tab: an "&" in it stays an "&" instead
// of marking a keyboard shortcut.
QString literal(const QString &text);

// Marks a widget of our own that acts on a press (a row, a tile, a chip, a
// clickable label) as a control, as a button is one; `on` false takes the
// mark off (a row without an action).
void pressable(QWidget *widget, bool on = true);
bool isPressable(const QWidget *widget);

} // namespace build

// A framed card with a column (or a row) inside.
//   QFrame *card = Card("projects.update").fill(c).radius(10).inset(12).add(row).add(news).frame();
class Card
{
public:
    explicit Card(const QString &objectName = {}, Qt::Orientation orientation = Qt::Vertical);

    Card &fill(const QColor &color);
    Card &border(const QColor &color, int width = 1);
    Card &radius(int radius);
    Card &inset(int all);
    Card &inset(const QMargins &margins);
    Card &spacing(int spacing);
    Card &add(QWidget *widget, int stretch = 0, Qt::Alignment alignment = {});
    Card &add(QLayout *layout, int stretch = 0);
    Card &gap(int pixels);
    Card &stretch(int factor = 1);

    QFrame *frame() const { return _frame; }
    QBoxLayout *layout() const { return _layout; }

private:
    void restyle();

    QFrame *_frame = nullptr;
    QBoxLayout *_layout = nullptr;
    QColor _fill;
    QColor _border;
    int _borderWidth = 0;
    int _radius = 0;
};

// A row of widgets: Row(8).add(icon).add(text, 1).layout().
class Row
{
public:
    explicit Row(int spacing = 8, const QMargins &margins = {});

    Row &add(QWidget *widget, int stretch = 0, Qt::Alignment alignment = {});
    Row &add(QLayout *layout, int stretch = 0);
    Row &gap(int pixels);
    Row &stretch(int factor = 1);

    QHBoxLayout *layout() const { return _layout; }
    // The row inside a widget of its own.
    QWidget *widget();

private:
    QHBoxLayout *_layout = nullptr;
};
