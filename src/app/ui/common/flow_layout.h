#pragma once
// A row of widgets that wraps onto further rows when it runs out of width
// (buttons under an offer, chips): items keep their size hints, left to
// right, `horizontal` apart, rows `vertical` apart; an item narrowed to the
// row's width takes the height it needs there. Height follows width.
#include <QLayout>
#include <QList>

class FlowLayout : public QLayout
{
public:
    explicit FlowLayout(QWidget *parent = nullptr, int horizontal = 8, int vertical = 4);
    ~FlowLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

    int horizontalSpacing() const { return _horizontal; }
    int verticalSpacing() const { return _vertical; }

private:
    // Lays the items out in `rect` (or only measures); the height used.
    int arrange(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> _items;
    int _horizontal;
    int _vertical;
};
