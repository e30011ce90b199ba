/*
 * Stands a window over a child widget by setting its geometry; the layout holds the child alone.
 * present() replaces any window already there, shows and focuses the new one and starts an
 * application-wide event filter, and dismiss() takes both away. While the filter runs, focus that
 * lands in the child is sent back to the window.
 */
#include "ui/common/overlay_host.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QVBoxLayout>

OverlayHost::OverlayHost(QWidget *child, QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _child = child ? child : new QWidget();
    column->addWidget(_child);
}

OverlayHost::~OverlayHost()
{
    holdFocus(false);
}

void OverlayHost::present(QWidget *window, int fadeMs)
{
    dismiss();
    _window = window;
    window->setGeometry(rect());
    if (fadeMs > 0) {
        auto *effect = new QGraphicsOpacityEffect(window);
        effect->setOpacity(0);
        window->setGraphicsEffect(effect);
        // Owned by the effect, so the animation goes when the effect or its window does.
        auto *fade = new QPropertyAnimation(effect, "opacity", effect);
        fade->setDuration(fadeMs);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        QPointer<QWidget> shown = window;
        connect(fade, &QPropertyAnimation::finished, this, [shown] {
            if (shown)
                shown->setGraphicsEffect(nullptr);
        });
        fade->start();
    }
    window->show();
    window->raise();
    // What had focus behind lets it go.
    if (QWidget *focused = QApplication::focusWidget(); focused && _child->isAncestorOf(focused))
        focused->clearFocus();
    window->setFocus(Qt::OtherFocusReason);
    holdFocus(true);
}

void OverlayHost::dismiss()
{
    if (_window) {
        _window->hide();
        _window->deleteLater();
    }
    _window = nullptr;
    holdFocus(false);
}

void OverlayHost::holdFocus(bool on)
{
    // Keeps installing and removing in pairs, so repeated calls, as from dismiss() with no window,
    // do nothing.
    if (on == _filtering)
        return;
    _filtering = on;
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

void OverlayHost::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The window is in no layout, so it has to be resized by hand.
    if (_window)
        _window->setGeometry(rect());
}

bool OverlayHost::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn && _window) {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && (widget == _child || _child->isAncestorOf(widget))) {
            QPointer<QWidget> window = _window;
            // Queued, so that the focus change now being delivered finishes before the next one
            // starts; the window may be gone by then, hence the QPointer.
            QMetaObject::invokeMethod(
                this,
                [window] {
                    if (window)
                        window->setFocus(Qt::OtherFocusReason);
                },
                Qt::QueuedConnection);
        }
    }
    return QWidget::eventFilter(watched, event);
}
