#pragma once
// A small turning arc for work under way (a save, a running agent). It turns
// only while it runs and is shown.
#include "core/clock.h"

#include <QColor>
#include <QIcon>
#include <QWidget>

class QAbstractButton;
class QPainter;

class BusySpinner : public QWidget
{
    Q_OBJECT
public:
    explicit BusySpinner(int size, const QColor &color, QWidget *parent = nullptr);
    void setRunning(bool running);
    bool running() const { return _running; }
    int angle() const { return _angle; }
    // The arc at an angle inside a rectangle.
    static void paintArc(QPainter &p, const QRectF &r, const QColor &color, int angle);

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

// The same arc turning in the icon place of a button, so the button keeps
// its look and size while its work runs.
class IconSpinner : public QObject
{
    Q_OBJECT
public:
    IconSpinner(QAbstractButton *button, int size, const QColor &color);
    // Turns while running; otherwise the button shows `idle`.
    void setRunning(bool running, const QIcon &idle = {});
    bool running() const { return _running; }
    bool turning() const { return _tick.isActive(); }
    int angle() const { return _angle; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void paint();
    void updateTicking();
    QAbstractButton *_button;
    ClockTimer _tick;
    int _size;
    QColor _color;
    int _angle = 0;
    bool _running = false;
};
