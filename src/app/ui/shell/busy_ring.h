#pragma once
// A small turning progress ring; with a value of 0..1 it shows that fraction.
// It turns on the installed Clock only while shown.
#include <QWidget>

class ClockTimer;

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
    ClockTimer *_timer = nullptr;
    int _angle = 0;
    double _value = -1;
    QColor _color;
};
