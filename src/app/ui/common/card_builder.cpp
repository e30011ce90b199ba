/*
 * Builds labels, buttons, icons and simple containers in the colours and fonts of the theme. The
 * widgets come back without a parent, so the caller has to place them in a layout or give them
 * one. Theme colours are written into style sheets and icons at creation, so a widget made here
 * does not follow a later theme change by itself. Card keeps its look in fields and rewrites its
 * frame's style sheet when one changes, and Row fills a bare layout that can be wrapped into a
 * widget; their setters return the object so that calls can be chained.
 */
#include "ui/common/card_builder.h"

#include "core/nolva_theme.h"
#include "ui/common/material_icons.h"

#include <QBoxLayout>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace build {

QLabel *label(const QString &text, TextStyle style, const QColor &color, bool wrap)
{
    return label(text, Typography::font(style), color, wrap);
}

QLabel *label(const QString &text, const QFont &font, const QColor &color, bool wrap)
{
    auto *l = new QLabel(text);
    // By default QLabel guesses the format, and a text that looks like HTML would be rendered as
    // markup.
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    l->setWordWrap(wrap);
    // An invalid colour, such as a default QColor, leaves the label with no style sheet of its own
    // and so with the inherited colour.
    if (color.isValid())
        l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(NolvaTokens::css(color)));
    return l;
}

QLabel *note(const QString &text)
{
    return label(text, TextStyle::BodySmall, NolvaTokens::current().muted(), true);
}

QLabel *icon(const QString &name, int size, const QColor &color)
{
    auto *l = new QLabel();
    // The fixed size keeps a layout from stretching or squeezing the icon.
    l->setFixedSize(size, size);
    l->setAlignment(Qt::AlignCenter);
    l->setPixmap(MaterialIcons::pixmap(name, size, color));
    return l;
}

QFont font(TextStyle style, int pixelSize, QFont::Weight weight)
{
    return Typography::font(style, pixelSize, weight);
}

QFont monoFont(int pixelSize)
{
    QFont f = Typography::font(TextStyle::BodySmall, pixelSize, QFont::Normal);
    // Only the families are replaced, so the size and weight asked for above stay. The style hint
    // steers the font matching if none of the families is found.
    f.setFamilies(QFontDatabase::systemFont(QFontDatabase::FixedFont).families());
    f.setStyleHint(QFont::Monospace);
    return f;
}

QPushButton *button(Button kind, const QString &text, const QString &objectName, const QString &iconName)
{
    const NolvaTokens tokens = NolvaTokens::current();
    auto *b = new QPushButton(text);
    b->setObjectName(objectName);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(Typography::font(TextStyle::LabelLarge));
    QColor iconColor = tokens.primary();
    switch (kind) {
    case Button::Filled:
        // The filled button's background is the primary colour, so an icon in that same colour
        // would not be seen.
        iconColor = Qt::white;
        b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px; "
                                        "padding: 6px 14px; } QPushButton:disabled { background: %2; color: %3; }")
                             .arg(NolvaTokens::css(tokens.primary()), NolvaTokens::css(tokens.border()),
                                  NolvaTokens::css(tokens.muted())));
        break;
    case Button::Outlined:
        // The padding is one pixel less than that of the filled kind on each side, and the border
        // adds it back (5 + 1 = 6, 13 + 1 = 14), so both kinds take the same room.
        b->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; "
                                        "border-radius: 6px; padding: 5px 13px; } QPushButton:disabled { color: %3; }")
                             .arg(NolvaTokens::css(tokens.primary()), NolvaTokens::css(tokens.border()),
                                  NolvaTokens::css(tokens.muted())));
        break;
    case Button::Text:
        b->setFlat(true);
        b->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: none; "
                                        "padding: 4px 6px; } QPushButton:disabled { color: %2; }")
                             .arg(NolvaTokens::css(tokens.primary()), NolvaTokens::css(tokens.muted())));
        break;
    }
    if (!iconName.isEmpty()) {
        b->setIcon(MaterialIcons::icon(iconName, 18, iconColor));
        b->setIconSize(QSize(18, 18));
    }
    return b;
}

// A checkable button that shows its checked state by a soft fill and a primary border. It does not
// join a group, so keeping just one of several checked is up to the caller.
QPushButton *segment(const QString &text, const QString &objectName)
{
    const NolvaTokens tokens = NolvaTokens::current();
    auto *b = new QPushButton(text);
    b->setObjectName(objectName);
    b->setCheckable(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(Typography::font(TextStyle::LabelLarge));
    b->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; "
                                    "border-radius: 6px; padding: 5px 13px; } QPushButton:checked { background: %3; "
                                    "border-color: %1; } QPushButton:disabled { color: %4; }")
                         .arg(NolvaTokens::css(tokens.primary()), NolvaTokens::css(tokens.border()),
                              NolvaTokens::css(tokens.primarySoft()), NolvaTokens::css(tokens.muted())));
    return b;
}

// There is no text on the button, so the tooltip carries its meaning. Auto-raise draws the frame
// only under the mouse.
QToolButton *iconButton(const QString &iconName, int size, const QColor &color, const QString &toolTip,
                        const QString &objectName)
{
    auto *b = new QToolButton();
    b->setObjectName(objectName);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setToolTip(toolTip);
    b->setIcon(MaterialIcons::icon(iconName, size, color));
    b->setIconSize(QSize(size, size));
    return b;
}

QLabel *badge(const QString &text, const QColor &color, const QString &objectName)
{
    auto *l = new QLabel(text);
    l->setObjectName(objectName);
    l->setAlignment(Qt::AlignCenter);
    l->setFont(Typography::font(TextStyle::LabelSmall, 10, QFont::DemiBold));
    l->setStyleSheet(QStringLiteral("background: %1; color: white; border-radius: 8px; padding: 0 5px;")
                         .arg(NolvaTokens::css(color)));
    return l;
}

// Builds a style sheet selector for one named widget. A dot in a selector starts a class match, so
// dots in names are escaped: QLabel with "audio.time" gives QLabel#audio\.time. An empty name
// gives the bare class, which matches all widgets of that class in reach of the sheet.
QString selector(const QString &className, const QString &objectName)
{
    if (objectName.isEmpty())
        return className;
    QString escaped = objectName;
    escaped.replace(QLatin1Char('.'), QStringLiteral("\\."));
    return className + QLatin1Char('#') + escaped;
}

// Button texts treat a single & as the mark of a shortcut letter and hide it. Doubled, it is shown
// as written: "R&D" becomes "R&&D" and reads "R&D" on the button.
QString literal(const QString &text)
{
    QString out = text;
    return out.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Setting an invalid QVariant removes the dynamic property instead of storing false; isPressable()
// reads a missing property as false.
void pressable(QWidget *widget, bool on)
{
    widget->setProperty("nolva.press", on ? QVariant(true) : QVariant());
}

// Accepts null, for which the answer is false.
bool isPressable(const QWidget *widget)
{
    return widget && widget->property("nolva.press").toBool();
}

} // namespace build

// ---- Card ----

Card::Card(const QString &objectName, Qt::Orientation orientation)
{
    // The frame starts without a parent; the layout made below belongs to it, and so do the
    // widgets added later.
    _frame = new QFrame();
    // Without a name the style sheet would reach the card's children.
    _frame->setObjectName(objectName.isEmpty() ? QStringLiteral("card") : objectName);
    if (orientation == Qt::Vertical)
        _layout = new QVBoxLayout(_frame);
    else
        _layout = new QHBoxLayout(_frame);
    // Set to zero because Qt layouts otherwise take their margins and spacing from the platform
    // style.
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
}

Card &Card::fill(const QColor &color)
{
    _fill = color;
    restyle();
    return *this;
}

Card &Card::border(const QColor &color, int width)
{
    _border = color;
    _borderWidth = width;
    restyle();
    return *this;
}

Card &Card::radius(int radius)
{
    _radius = radius;
    restyle();
    return *this;
}

Card &Card::inset(int all)
{
    return inset(QMargins(all, all, all, all));
}

// The inner margin belongs to the layout and not to the style sheet, so no restyle is needed.
Card &Card::inset(const QMargins &margins)
{
    _layout->setContentsMargins(margins);
    return *this;
}

Card &Card::spacing(int spacing)
{
    _layout->setSpacing(spacing);
    return *this;
}

// Adding to the layout makes the frame the widget's parent, so the widget is deleted with the
// card.
Card &Card::add(QWidget *widget, int stretch, Qt::Alignment alignment)
{
    _layout->addWidget(widget, stretch, alignment);
    return *this;
}

Card &Card::add(QLayout *layout, int stretch)
{
    _layout->addLayout(layout, stretch);
    return *this;
}

Card &Card::gap(int pixels)
{
    _layout->addSpacing(pixels);
    return *this;
}

// Adds flexible room that pushes the items after it towards the far end, while gap() adds a fixed
// number of pixels.
Card &Card::stretch(int factor)
{
    _layout->addStretch(factor);
    return *this;
}

// Writes the whole sheet again from the stored fields, because setStyleSheet() replaces the old
// one; a look setting kept outside the fields would be lost at the next call. A card with only a
// fill and radius 10 gets its background, "border: none" and "border-radius: 10px".
void Card::restyle()
{
    QString rules;
    rules += QStringLiteral("background: %1;")
                 .arg(_fill.isValid() ? NolvaTokens::css(_fill) : QStringLiteral("transparent"));
    // A border needs both a valid colour and a positive width; otherwise it is switched off
    // explicitly.
    if (_border.isValid() && _borderWidth > 0)
        rules
            += QStringLiteral(" border: %1px solid %2;").arg(QString::number(_borderWidth), NolvaTokens::css(_border));
    else
        rules += QStringLiteral(" border: none;");
    if (_radius > 0)
        rules += QStringLiteral(" border-radius: %1px;").arg(_radius);
    // The selector names the frame because QLabel derives from QFrame: a rule for the bare class
    // would also give labels inside the card its fill and border.
    _frame->setStyleSheet(build::selector(QStringLiteral("QFrame"), _frame->objectName()) + QStringLiteral(" { ")
                          + rules + QStringLiteral(" }"));
}

// ---- Row ----

Row::Row(int spacing, const QMargins &margins)
{
    // The layout has no parent at first, so widgets added to the row get theirs only when it goes
    // into a widget or another layout.
    _layout = new QHBoxLayout();
    _layout->setSpacing(spacing);
    _layout->setContentsMargins(margins);
}

Row &Row::add(QWidget *widget, int stretch, Qt::Alignment alignment)
{
    _layout->addWidget(widget, stretch, alignment);
    return *this;
}

Row &Row::add(QLayout *layout, int stretch)
{
    _layout->addLayout(layout, stretch);
    return *this;
}

Row &Row::gap(int pixels)
{
    _layout->addSpacing(pixels);
    return *this;
}

Row &Row::stretch(int factor)
{
    _layout->addStretch(factor);
    return *this;
}

// The new widget takes over the layout and becomes the parent of the widgets in it. Call it once
// per row, since a second call would take the layout away from the first widget.
QWidget *Row::widget()
{
    auto *w = new QWidget();
    w->setLayout(_layout);
    return w;
}
