#pragma once
// A small turning arc for work under way (a save, a running agent). It turns
// only while it runs and is shown.
#include "core/clock.h"

#include <QColor>
#include <QWidget>

class BusySpinner : public QWidget
{
    Q_OBJECT
public:
    explicit BusySpinner(int size, const QColor &color, QWidget *parent = nullptr);
    void setRunning(bool running);
    bool running() const { return _running; }
    int angle() const { return _angle; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updateTicking();
    ClockTimer _tick;
    QColor _color;
    int _angle = 0;
    bool _running = false;
};
