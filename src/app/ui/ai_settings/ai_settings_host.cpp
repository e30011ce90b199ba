#include "ui/ai_settings/ai_settings_host.h"

#include "ui/ai_settings/ai_settings_overlay.h"
#include "ui/ai_settings/ai_settings_window.h"

#include <QApplication>
#include <QFocusEvent>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include <cmath>

AiSettingsHost::AiSettingsHost(QWidget *child, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ai-settings.host"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _child = child ? child : new QWidget();
    column->addWidget(_child);
    AiSettingsOverlay *overlay = AiSettingsOverlay::instance();
    overlay->addHost();
    connect(overlay, &AiSettingsOverlay::changed, this, &AiSettingsHost::redraw);
    redraw();
}

AiSettingsHost::~AiSettingsHost()
{
    if (_filtering)
        qApp->removeEventFilter(this);
    AiSettingsOverlay::instance()->removeHost();
}

void AiSettingsHost::redraw()
{
    AiSettingsOverlay *overlay = AiSettingsOverlay::instance();
    const bool open = overlay->isOpen();
    if (!open || overlay->generation() != _generation) {
        // Closed, or opened again: the old window goes at once (deleted
        // once the event that closed it, maybe its own, has been handled).
        if (_window) {
            _window->hide();
            _window->deleteLater();
        }
        _window = nullptr;
        _generation = -1;
    }
    if (open && !_window) {
        _generation = overlay->generation();
        _window = new AiSettingsWindow(
            overlay->section(), [] { AiSettingsOverlay::instance()->close(); }, true, this);
        _window->setGeometry(rect());
        const int ms = int(std::lround(150 * AiSettingsWindow::animationScale));
        if (ms > 0) {
            auto *effect = new QGraphicsOpacityEffect(_window);
            effect->setOpacity(0);
            _window->setGraphicsEffect(effect);
            auto *fade = new QPropertyAnimation(effect, "opacity", effect);
            fade->setDuration(ms);
            fade->setStartValue(0.0);
            fade->setEndValue(1.0);
            QPointer<AiSettingsWindow> shown = _window;
            connect(fade, &QPropertyAnimation::finished, this, [shown] {
                if (shown)
                    shown->setGraphicsEffect(nullptr);
            });
            fade->start();
        }
        _window->show();
        _window->raise();
        // What had focus behind lets it go.
        if (QWidget *focused = QApplication::focusWidget(); focused && _child->isAncestorOf(focused))
            focused->clearFocus();
        _window->setFocus(Qt::OtherFocusReason);
    }
    // While the window stands, the page behind takes no keyboard focus.
    if (open && !_filtering) {
        qApp->installEventFilter(this);
        _filtering = true;
    } else if (!open && _filtering) {
        qApp->removeEventFilter(this);
        _filtering = false;
    }
}

void AiSettingsHost::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (_window)
        _window->setGeometry(rect());
}

bool AiSettingsHost::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn && _window) {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && (widget == _child || _child->isAncestorOf(widget))) {
            QPointer<AiSettingsWindow> window = _window;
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
