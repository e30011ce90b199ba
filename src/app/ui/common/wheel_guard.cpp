/*
 * An application-wide filter that redirects wheel events from unfocused combo boxes and spin boxes
 * to the scroll area around them. On Polish it also weakens such a control's focus policy, so the
 * two steps together keep a run of wheel notches from reaching the value. Events it does not
 * redirect go on unchanged.
 */
#include "ui/common/wheel_guard.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QPointer>
#include <QWheelEvent>

namespace {

bool guarded(const QWidget *w)
{
    return qobject_cast<const QComboBox *>(w) || qobject_cast<const QAbstractSpinBox *>(w);
}

// The scroll area that holds the control; a combo box's own list is not one.
QAbstractScrollArea *areaAround(QWidget *control)
{
    // The climb stops at a window, so a popup or dialog does not scroll the panel of the window
    // behind it.
    for (QWidget *w = control->parentWidget(); w; w = w->parentWidget()) {
        if (w->isWindow())
            return nullptr;
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w))
            return area;
    }
    return nullptr;
}

class Filter final : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Polish) {
            // Taking the focus by the wheel would let the next notch change the value.
            auto *w = qobject_cast<QWidget *>(watched);
            if (w && guarded(w) && w->focusPolicy() == Qt::WheelFocus)
                w->setFocusPolicy(Qt::StrongFocus);
            return false;
        }
        if (event->type() != QEvent::Wheel || !watched->isWidgetType())
            return false;
        QWidget *control = WheelGuard::controlOf(static_cast<QWidget *>(watched));
        if (!control || control->hasFocus())
            return false;
        // With its list open, the combo box keeps the wheel so that the list can scroll.
        if (auto *combo = qobject_cast<QComboBox *>(control); combo && combo->view() && combo->view()->isVisible())
            return false;
        QAbstractScrollArea *area = areaAround(control);
        if (!area)
            return false;
        const auto *wheel = static_cast<QWheelEvent *>(event);
        QWidget *viewport = area->viewport();
        // The event is rebuilt because its local position must be in the viewport's coordinates.
        // The copy passes through this filter again, but a viewport whose parent is no guarded
        // control is let through.
        QWheelEvent passed(viewport->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(),
                           wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(), wheel->modifiers(),
                           wheel->phase(), wheel->inverted(), wheel->source(), wheel->pointingDevice());
        QCoreApplication::sendEvent(viewport, &passed);
        // Consumes the original event; otherwise the control would also change its value.
        return true;
    }
};

} // namespace

QWidget *WheelGuard::controlOf(QWidget *widget)
{
    if (!widget)
        return nullptr;
    if (guarded(widget))
        return widget;
    QWidget *parent = widget->parentWidget();
    return parent && guarded(parent) && !widget->isWindow() ? parent : nullptr;
}

void WheelGuard::install()
{
    static QPointer<Filter> filter;
    if (filter || !qApp)
        return;
    filter = new Filter(qApp);
    qApp->installEventFilter(filter);
}
