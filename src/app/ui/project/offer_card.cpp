/*
 * Builds a tinted card around the caller's buttons and switches it between a narrow and a wide
 * layout. The constructor starts narrow; each resize then measures the inner width and passes the
 * choice to arrange(), which rebuilds the grid only when the form changes. The labels and buttons
 * survive a rebuild, as only layout items are deleted.
 */
#include "ui/project/offer_card.h"

#include "core/nolva_theme.h"
#include "core/typography.h"
#include "ui/common/flow_layout.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace {
constexpr int kInset = 12;
}

OfferCard::OfferCard(const QIcon &icon, const QString &text, QAbstractButton *mainButton, QAbstractButton *secondButton,
                     QWidget *parent)
    : QFrame(parent), _main(mainButton), _second(secondButton)
{
    // The style sheet below selects by this name, so the two must change together. The selector
    // also keeps the border off the child labels.
    setObjectName(QStringLiteral("offer-card"));
    QColor tint = NolvaTokens::blue();
    tint.setAlpha(20);
    QColor border = NolvaTokens::blue();
    border.setAlpha(90);
    setStyleSheet(QStringLiteral("#offer-card { background: %1; border: 1px solid %2; border-radius: 10px; }")
                      .arg(NolvaTokens::css(tint), NolvaTokens::css(border)));
    _icon = new QLabel(this);
    _icon->setObjectName(QStringLiteral("offer-card.icon"));
    _icon->setPixmap(icon.pixmap(22, 22));
    _icon->setAlignment(Qt::AlignTop);
    _text = new QLabel(text, this);
    _text->setObjectName(QStringLiteral("offer-card.text"));
    _text->setWordWrap(true);
    _text->setFont(Typography::font(TextStyle::BodyMedium, 13, QFont::Normal));
    // Reparenting makes the card the buttons' owner. A button deleted elsewhere nulls its
    // QPointer, which is why arrange() checks both again.
    if (_main)
        _main->setParent(this);
    if (_second)
        _second->setParent(this);
    _grid = new QGridLayout(this);
    _grid->setContentsMargins(kInset, kInset, kInset, kInset);
    arrange(false);
}

// With no frame margins, an outer width of 704 leaves 704 - 12 - 12 = 680, the first width that
// counts as wide.
int OfferCard::innerWidth(int outerWidth) const
{
    const QMargins frame = contentsMargins();
    const QMargins inset = _grid->contentsMargins();
    return outerWidth - frame.left() - frame.right() - inset.left() - inset.right();
}

void OfferCard::arrange(bool wide)
{
    // _wide starts as false, so without _arranged the constructor's arrange(false) would return
    // here and leave the grid empty.
    if (_arranged && wide == _wide)
        return;
    _arranged = true;
    _wide = wide;
    // takeAt() passes ownership of the item to the caller. Deleting the item does not delete its
    // widget.
    while (QLayoutItem *item = _grid->takeAt(0)) {
        if (QLayout *inner = item->layout()) {
            // Keep the buttons: take them out of the old box before it goes.
            while (QLayoutItem *child = inner->takeAt(0))
                delete child;
        }
        delete item;
    }
    // Stretch factors outlive the removed items, so those of the previous form are cleared before
    // the new ones are set.
    for (int i = 0; i < 4; ++i) {
        _grid->setColumnStretch(i, 0);
        _grid->setRowStretch(i, 0);
    }
    _grid->setHorizontalSpacing(10);
    if (wide) {
        // icon | text | a column of the buttons as wide as the widest
        _grid->setVerticalSpacing(0);
        _grid->addWidget(_icon, 0, 0, Qt::AlignTop);
        _grid->addWidget(_text, 0, 1);
        _grid->setColumnStretch(1, 1);
        auto *column = new QVBoxLayout;
        column->setSpacing(4);
        if (_main)
            column->addWidget(_main);
        if (_second)
            column->addWidget(_second);
        // Takes up the spare height, so the buttons stay at the top beside a long text.
        column->addStretch(1);
        _grid->addLayout(column, 0, 2);
    } else {
        // icon and text on top, then 8 lower the buttons in a wrapping line
        _grid->setVerticalSpacing(8);
        _grid->addWidget(_icon, 0, 0, Qt::AlignTop);
        _grid->addWidget(_text, 0, 1);
        _grid->setColumnStretch(1, 1);
        auto *row = new FlowLayout(nullptr, 8, 4);
        if (_main)
            row->addWidget(_main);
        if (_second)
            row->addWidget(_second);
        _grid->addLayout(row, 1, 0, 1, 2);
    }
}

void OfferCard::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    arrange(innerWidth(event->size().width()) >= wideWidth);
}
