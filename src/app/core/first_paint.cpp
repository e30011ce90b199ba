#include "core/first_paint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>

namespace {

class PaintWatch : public QObject
{
public:
    // A widget whose opaque children cover it gets no paint of its own:
    // a paint of any widget inside it counts.
    PaintWatch(QObject *widget, std::function<void()> fn) : QObject(widget), _widget(widget), _fn(std::move(fn))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~PaintWatch() override
    {
        if (QCoreApplication *app = QCoreApplication::instance())
            app->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !_fn || !inside(watched))
            return false;
        QCoreApplication::instance()->removeEventFilter(this);
        // After this paint has ended, not inside it.
        QMetaObject::invokeMethod(_widget, std::move(_fn), Qt::QueuedConnection);
        _fn = nullptr;
        deleteLater();
        return false;
    }

private:
    bool inside(const QObject *object) const
    {
        for (; object; object = object->parent())
            if (object == _widget)
                return true;
        return false;
    }

    QObject *_widget;

private:
    std::function<void()> _fn;
};

} // namespace

namespace FirstPaint {

void then(QObject *widget, std::function<void()> fn)
{
    if (widget && fn)
        new PaintWatch(widget, std::move(fn));
}

} // namespace FirstPaint
