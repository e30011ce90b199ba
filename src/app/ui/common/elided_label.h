#pragma once
// A one-line label that ends in an ellipsis instead of growing its row; its
// text stays whole (text(), the tool tip), only the drawing is cut. Without a
// tool tip of its own it shows its whole text as one while it is cut.
#include <QLabel>

class QPushButton;

class ElidedLabel : public QLabel
{
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override;
    // The text does not fit: it is drawn cut with "…".
    bool elided() const;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

// Gives `button` a fixed `width` and `text` from its left edge, cut with
// "…" at the end where it does not fit (the whole text then in its tool
// tip); "&" shows as itself.
void setElidedText(QPushButton *button, const QString &text, int width);
