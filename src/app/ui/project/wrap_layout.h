#pragma once
// A row of widgets that wraps onto further rows when it runs out of width,
// with its own horizontal and vertical spacing.
#include <QLayout>
#include <QList>

class WrapLayout : public QLayout
{
public:
    explicit WrapLayout(QWidget *parent = nullptr, int hSpacing = 8, int vSpacing = 8);
    ~WrapLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(_items.size()); }
    QLayoutItem *itemAt(int index) const override { return _items.value(index); }
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect &rect) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;

private:
    int arrange(const QRect &rect, bool apply) const;
    QList<QLayoutItem *> _items;
    int _h;
    int _v;
};
