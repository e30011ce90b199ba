#pragma once
// A small turning progress ring; with a value of 0..1 it shows that fraction.
#include <QWidget>

class QTimer;

class BusyRing : public QWidget
{
    Q_OBJECT
public:
    explicit BusyRing(int size, QWidget *parent = nullptr);
    // Negative: spinning.
    void setValue(double value);
    void setColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer *_timer = nullptr;
    int _angle = 0;
    double _value = -1;
    QColor _color;
};
