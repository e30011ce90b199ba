#include "ui/project/offer_card.h"

#include "core/nolva_theme.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QLabel>
#include <QResizeEvent>

OfferCard::OfferCard(const QIcon &icon, const QString &text, QAbstractButton *mainButton, QAbstractButton *secondButton,
                     QWidget *parent)
    : QFrame(parent), _main(mainButton), _second(secondButton)
{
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
    QFont f = _text->font();
    f.setPixelSize(13);
    _text->setFont(f);
    if (_main)
        _main->setParent(this);
    if (_second)
        _second->setParent(this);
    _grid = new QGridLayout(this);
    _grid->setContentsMargins(12, 12, 12, 12);
    arrange(false);
}

void OfferCard::arrange(bool wide)
{
    if (_arranged && wide == _wide)
        return;
    _arranged = true;
    _wide = wide;
    while (_grid->count() > 0)
        delete _grid->takeAt(0);
    for (int i = 0; i < 4; ++i) {
        _grid->setColumnStretch(i, 0);
        _grid->setRowStretch(i, 0);
    }
    _grid->setHorizontalSpacing(10);
    if (wide) {
        // icon | text | buttons column (main, then the second 4 lower)
        _grid->setVerticalSpacing(4);
        _grid->addWidget(_icon, 0, 0, 2, 1, Qt::AlignTop);
        _grid->addWidget(_text, 0, 1, 2, 1);
        _grid->setColumnStretch(1, 1);
        if (_main)
            _grid->addWidget(_main, 0, 2);
        if (_second)
            _grid->addWidget(_second, 1, 2);
    } else {
        // icon and text on top, the buttons side by side 8 lower
        _grid->setVerticalSpacing(8);
        _grid->addWidget(_icon, 0, 0, Qt::AlignTop);
        _grid->addWidget(_text, 0, 1, 1, 3);
        _grid->setColumnStretch(3, 1);
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        if (_main)
            row->addWidget(_main);
        if (_second)
            row->addWidget(_second);
        row->addStretch();
        _grid->addLayout(row, 1, 0, 1, 4);
    }
}

void OfferCard::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    const int inner = event->size().width();
    arrange(inner >= wideWidth);
}
