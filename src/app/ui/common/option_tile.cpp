/*
 * Builds one option row out of labels and paints the box behind them itself. The constructor lays
 * out mark, texts and badge, restyle() colours them from the palette, and paintEvent() adds fill,
 * border and focus ring. Mouse and keyboard both end in tap(), which runs the action passed in.
 * The selection is fixed at construction, so a tap does not change it here; after that the look
 * follows hover, press, focus and palette.
 */
#include "ui/common/option_tile.h"

#include "core/nolva_theme.h"
#include "core/typography.h"
#include "ui/common/card_builder.h"
#include "ui/common/material_icons.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

QColor withAlpha(QColor c, qreal alpha)
{
    c.setAlphaF(alpha);
    return c;
}

} // namespace

OptionTile::OptionTile(const QString &label, const QString &description, bool selected, bool several,
                       std::function<void()> onTap, const QString &badge, QWidget *parent)
    : QFrame(parent), _selected(selected), _several(several), _onTap(std::move(onTap))
{
    // Makes Qt repaint the tile when the pointer enters or leaves, which the underMouse() tint in
    // paintEvent() relies on.
    setAttribute(Qt::WA_Hover);
    if (_onTap) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        build::pressable(this);
    }
    auto *outer = new QVBoxLayout(this);
    // The 6 at the bottom is the gap to whatever follows. It belongs to the widget, so
    // paintEvent() has to leave it out of the box.
    outer->setContentsMargins(0, 0, 0, 6);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(10);
    outer->addLayout(row);

    _mark = new QLabel(this);
    _mark->setObjectName(QStringLiteral("option-tile.mark"));
    _mark->setFixedSize(18, 18);
    _mark->setFont(MaterialIcons::font(18));
    _mark->setAlignment(Qt::AlignCenter);
    row->addWidget(_mark, 0, Qt::AlignTop);

    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    _label = build::label(label, build::font(TextStyle::BodyMedium, 14, QFont::DemiBold), {}, true);
    _label->setObjectName(QStringLiteral("option-tile.label"));
    column->addWidget(_label);
    _description = build::label(description, build::font(TextStyle::BodySmall, 13), {}, true);
    _description->setObjectName(QStringLiteral("option-tile.description"));
    _description->setVisible(!description.isEmpty());
    column->addWidget(_description);
    row->addLayout(column, 1);

    _badge = new QLabel(badge, this);
    _badge->setObjectName(QStringLiteral("option-tile.badge"));
    _badge->setFont(build::font(TextStyle::LabelSmall, 11));
    _badge->setVisible(!badge.isEmpty());
    row->addWidget(_badge, 0, Qt::AlignTop);
    // Comes last because it writes to the mark, description and badge, which must exist by then.
    restyle();
}

QString OptionTile::label() const
{
    return _label->text();
}

// isVisibleTo() asks whether the label would show if the tile did, so the answer is right even
// before the tile is on screen, when isVisible() would still be false.
QString OptionTile::description() const
{
    return _description->isVisibleTo(const_cast<OptionTile *>(this)) ? _description->text() : QString();
}

QString OptionTile::badge() const
{
    return _badge->isVisibleTo(const_cast<OptionTile *>(this)) ? _badge->text() : QString();
}

QString OptionTile::markName() const
{
    if (_several)
        return _selected ? QStringLiteral("check_box") : QStringLiteral("check_box_outline_blank");
    return _selected ? QStringLiteral("radio_button_checked") : QStringLiteral("radio_button_unchecked");
}

// The style sheets hold finished colour values, so they do not follow the palette by themselves
// and are written again on each palette change.
void OptionTile::restyle()
{
    const NolvaTokens tokens = NolvaTokens::of(palette());
    const QColor text = tokens.text();
    const QColor secondary = withAlpha(text, 0.6);
    const QColor primary = tokens.primary();
    _mark->setText(MaterialIcons::glyph(markName()));
    _mark->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(_selected ? primary : secondary)));
    _description->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(secondary)));
    _badge->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 4px; padding: 2px 6px;")
                              .arg(NolvaTokens::css(primary), NolvaTokens::css(withAlpha(primary, 0.12))));
    update();
}

void OptionTile::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    const NolvaTokens tokens = NolvaTokens::of(palette());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A stroke is centred on its path, so the box is drawn in by half the border to keep all of it
    // inside the widget. An unselected tile of 300 by 60 has its path from 0.5 to 299.5 across and
    // from 0.5 to 53.5 down.
    const qreal width = borderWidth();
    // The box leaves 6 below it.
    const QRectF box = QRectF(rect().adjusted(0, 0, 0, -6)).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    QPainterPath path;
    path.addRoundedRect(box, 8, 8);
    QColor fill = Qt::transparent;
    if (_selected)
        fill = withAlpha(tokens.primary(), 0.07);
    if (_onTap && (_pressed || underMouse())) {
        QColor press = withAlpha(tokens.text(), _pressed ? 0.10 : 0.04);
        // A selected tile already has a tint, which is darkened. An unselected one has alpha 0,
        // where darkening would show nothing, so it takes the text colour at 4% for hover or 10%
        // for a press.
        fill = fill.alpha() ? fill.darker(_pressed ? 110 : 103) : press;
    }
    p.fillPath(path, fill);
    p.setPen(QPen(_selected ? tokens.primary() : withAlpha(tokens.text(), 0.25), width));
    p.drawPath(path);
    if (hasFocus()) {
        p.setPen(QPen(withAlpha(tokens.primary(), 0.6), 1, Qt::DotLine));
        p.drawRoundedRect(box.adjusted(2, 2, -2, -2), 6, 6);
    }
}

void OptionTile::tap()
{
    if (_onTap)
        _onTap();
}

// With an action, the press is accepted and kept from the parent, and the tap waits for the
// release. Other buttons, and tiles without an action, go the usual way.
void OptionTile::mousePressEvent(QMouseEvent *event)
{
    if (_onTap && event->button() == Qt::LeftButton) {
        _pressed = true;
        update();
        event->accept();
        return;
    }
    QFrame::mousePressEvent(event);
}

void OptionTile::mouseReleaseEvent(QMouseEvent *event)
{
    if (_pressed && event->button() == Qt::LeftButton) {
        // Cleared and repainted before tap(), since the action may do away with this tile; nothing
        // after the call may touch a member.
        _pressed = false;
        update();
        // Letting go outside the tile cancels the tap. The test uses the whole widget, including
        // the 6 below the box.
        if (rect().contains(event->position().toPoint()))
            tap(); // the owner may replace this tile meanwhile
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void OptionTile::keyPressEvent(QKeyEvent *event)
{
    // Other keys go to the base class, so Tab and the parent's shortcuts keep working.
    if (_onTap && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        tap();
        return;
    }
    QFrame::keyPressEvent(event);
}

// Drops a press that was under way, so a release that comes later does not tap.
void OptionTile::leaveEvent(QEvent *event)
{
    _pressed = false;
    update();
    QFrame::leaveEvent(event);
}

void OptionTile::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        restyle();
}
