#pragma once
// A one-line label that ends in an ellipsis instead of growing its row; its
// text stays whole (text(), the tool tip), only the drawing is cut.
#include <QLabel>

class ElidedLabel : public QLabel
{
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
