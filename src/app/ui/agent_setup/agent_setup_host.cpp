#include "ui/agent_setup/agent_setup_host.h"

#include "services/agent_setup/agent_setup.h"
#include "ui/agent_setup/agent_setup_window.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include <cmath>

AgentSetupHost::AgentSetupHost(QWidget *child, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("agent-setup.host"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _child = child ? child : new QWidget();
    column->addWidget(_child);
    AgentSetupOverlay *overlay = AgentSetupOverlay::instance();
    overlay->addHost();
    connect(overlay, &AgentSetupOverlay::changed, this, &AgentSetupHost::redraw);
    redraw();
}

AgentSetupHost::~AgentSetupHost()
{
    if (_filtering)
        qApp->removeEventFilter(this);
    AgentSetupOverlay *overlay = AgentSetupOverlay::instance();
    disconnect(overlay, nullptr, this, nullptr);
    overlay->removeHost();
    // The window goes with the host; its request ends with it.
    if (_window) {
        _window->release();
        overlay->close();
    }
}

void AgentSetupHost::redraw()
{
    AgentSetupOverlay *overlay = AgentSetupOverlay::instance();
    const bool open = overlay->pending();
    if (!open || overlay->serial() != _serial) {
        // Closed or replaced: the old window goes at once (deleted once the
        // event that closed it, maybe its own click, has been handled).
        if (_window) {
            _window->release();
            _window->hide();
            _window->deleteLater();
        }
        _window = nullptr;
        _serial = -1;
    }
    if (open && !_window) {
        _serial = overlay->serial();
        _window = new AgentSetupWindow(overlay->agent(), overlay->preview(), this, true);
        _window->setGeometry(rect());
        const int ms = int(std::lround(150 * animationScale));
        if (ms > 0) {
            auto *effect = new QGraphicsOpacityEffect(_window);
            effect->setOpacity(0);
            _window->setGraphicsEffect(effect);
            auto *fade = new QPropertyAnimation(effect, "opacity", effect);
            fade->setDuration(ms);
            fade->setStartValue(0.0);
            fade->setEndValue(1.0);
            QPointer<AgentSetupWindow> shown = _window;
            connect(fade, &QPropertyAnimation::finished, this, [shown] {
                if (shown)
                    shown->setGraphicsEffect(nullptr);
            });
            fade->start();
        }
        _window->show();
        _window->raise();
        if (QWidget *focused = QApplication::focusWidget(); focused && _child->isAncestorOf(focused))
            focused->clearFocus();
        _window->setFocus(Qt::OtherFocusReason);
    }
    // While the window stands, everything behind it takes no keyboard focus.
    if (open && !_filtering) {
        qApp->installEventFilter(this);
        _filtering = true;
    } else if (!open && _filtering) {
        qApp->removeEventFilter(this);
        _filtering = false;
    }
}

void AgentSetupHost::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (_window)
        _window->setGeometry(rect());
}

bool AgentSetupHost::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn && _window) {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && (widget == _child || _child->isAncestorOf(widget))) {
            QPointer<AgentSetupWindow> window = _window;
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
