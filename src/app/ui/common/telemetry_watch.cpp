/*
 * Turns widgets into telemetry hits and layers. install() gives Telemetry two callbacks:
 * findHit(), which goes from an event's receiver to a control, and installDialogWatch(), which
 * puts a filter on the application. That filter gives a dialog a LayerTracker at its first show,
 * and the tracker then opens and closes the layer as the dialog is shown and hidden. A dialog's
 * chosen layer travels in a dynamic property, so it can be named before any tracker exists.
 */
#include "ui/common/telemetry_watch.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QMenu>
#include <QPointer>
#include <QRadioButton>
#include <QToolButton>
#include <QWindow>

namespace {
// Holds the layer set by nameDialog(). It is read when the dialog is first shown and by keptOut();
// the value "-" means no layer is reported.
const char *const kRouteProperty = "_nolva_telemetry_route";

// Looks at four ancestors at most, nearest first, so a distant container does not lend its tip to
// the control.
QString firstToolTip(QWidget *widget)
{
    QWidget *current = widget->parentWidget();
    for (int i = 0; i < 4 && current; ++i, current = current->parentWidget())
        if (!current->toolTip().isEmpty())
            return current->toolTip();
    return {};
}

// Tool buttons and combo boxes prefer their tool tip, and the kind "button" then falls back to the
// button's text. What is still unnamed takes its own tip or an ancestor's, except the kinds "tap",
// "item" and "chip", which stay empty. A check box is thus named by a tip, not by its text.
QString labelFor(QWidget *control, const QString &kind)
{
    QString label;
    if (qobject_cast<QToolButton *>(control) || qobject_cast<QComboBox *>(control))
        label = control->toolTip();
    if (label.isEmpty()) {
        if (auto *button = qobject_cast<QAbstractButton *>(control); button && (kind == QLatin1String("button")))
            label = button->text();
    }
    if (label.isEmpty() && kind != QLatin1String("tap") && kind != QLatin1String("item")
        && kind != QLatin1String("chip"))
        label = control->toolTip().isEmpty() ? firstToolTip(control) : control->toolTip();
    return Telemetry::safeLabel(label);
}

std::optional<TelemetryHit> classify(QWidget *widget)
{
    // An automatic click is named by the screen's area and the control's
    // kind, whatever the widget's object name says.
    TelemetryHit hit;
    // Must come before the QAbstractButton test: both classes derive from it and would otherwise
    // be reported as "button" or "icon".
    if (qobject_cast<QCheckBox *>(widget) || qobject_cast<QRadioButton *>(widget)) {
        hit.kind = QStringLiteral("toggle");
    } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        auto *tool = qobject_cast<QToolButton *>(widget);
        if (tool && tool->menu() && tool->popupMode() == QToolButton::InstantPopup)
            hit.kind = QStringLiteral("menu-open");
        else if (button->text().isEmpty() && !button->icon().isNull())
            hit.kind = QStringLiteral("icon");
        else
            hit.kind = QStringLiteral("button");
    } else if (qobject_cast<QComboBox *>(widget)) {
        hit.kind = QStringLiteral("menu-open");
    } else if (qobject_cast<QMenu *>(widget)) {
        hit.kind = QStringLiteral("menu");
    } else if (qobject_cast<QAbstractItemView *>(widget)) {
        hit.kind = QStringLiteral("item");
    } else {
        return std::nullopt;
    }
    hit.enabled = widget->isEnabled();
    hit.label = labelFor(widget, hit.kind);
    return hit;
}

std::optional<TelemetryHit> findHit(QObject *receiver, QPointF local, QPointF global)
{
    QWidget *widget = qobject_cast<QWidget *>(receiver);
    if (widget) {
        // The receiver may be a container, so the deepest child under the point is taken. For a
        // QWindow the widget is looked up by the global position instead.
        if (QWidget *child = widget->childAt(local.toPoint()))
            widget = child;
    } else if (qobject_cast<QWindow *>(receiver)) {
        widget = QApplication::widgetAt(global.toPoint());
    }
    if (!widget)
        return std::nullopt;
    // A menu's action under the pointer is the control.
    if (auto *menu = qobject_cast<QMenu *>(widget)) {
        QAction *action = menu->actionAt(menu->mapFromGlobal(global.toPoint()));
        if (!action || action->isSeparator())
            return std::nullopt;
        TelemetryHit hit;
        hit.kind = QStringLiteral("menu");
        hit.enabled = action->isEnabled();
        hit.label = Telemetry::safeLabel(action->text());
        return hit;
    }
    return TelemetryWatch::hitFor(widget);
}

// Keeps one widget's layer open while the widget is shown; closes it on
// hide and when the widget goes while shown.
class LayerTracker : public QObject
{
public:
    LayerTracker(QWidget *widget, QString layer) : QObject(widget), _layer(std::move(layer))
    {
        setObjectName(QStringLiteral("_nolva_layer_tracker"));
        widget->installEventFilter(this);
        if (widget->isVisible())
            setOpen(true);
    }
    ~LayerTracker() override { setOpen(false); }

    // The old layer is closed under its old name before the name changes, so each open is matched
    // by a close of the same layer. Changing a shown "dialog/a" to "-" closes "dialog/a" and opens
    // nothing.
    void setLayer(QString layer)
    {
        if (layer == _layer)
            return;
        const bool wasOpen = _open;
        setOpen(false);
        _layer = std::move(layer);
        setOpen(wasOpen);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parent()) {
            if (event->type() == QEvent::Show)
                setOpen(true);
            else if (event->type() == QEvent::Hide)
                setOpen(false);
        }
        return false;
    }

private:
    // Repeated calls with the same state do nothing, so a Show event after the constructor has
    // opened the layer does not open it twice. With an empty layer or "-", _open stays false and
    // no close is sent either.
    void setOpen(bool open)
    {
        if (open == _open || _layer.isEmpty() || _layer == QLatin1String("-"))
            return;
        _open = open;
        if (open)
            Telemetry::open(_layer);
        else
            Telemetry::close(_layer);
    }

    QString _layer;
    bool _open = false;
};

// LayerTracker has no Q_OBJECT, so the lookup by type alone would match any child QObject; the
// object name is what identifies the tracker. Searching direct children keeps a nested widget's
// tracker from being taken for this one's.
LayerTracker *trackerOf(QWidget *widget)
{
    return widget->findChild<LayerTracker *>(QStringLiteral("_nolva_layer_tracker"), Qt::FindDirectChildrenOnly);
}

void track(QWidget *widget, const QString &layer)
{
    if (LayerTracker *tracker = trackerOf(widget))
        tracker->setLayer(layer);
    else
        new LayerTracker(widget, layer);
}

// Dialogs shown without a name are tracked by their object name when it is
// a layer ("dialog/<name>"), else as "dialog/other".
class DialogWatcher : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        auto *dialog = qobject_cast<QDialog *>(watched);
        // Just top-level dialogs without a tracker are taken, so a dialog shown again keeps the
        // tracker it has.
        if (dialog && dialog->isWindow() && !trackerOf(dialog)) {
            const QVariant route = dialog->property(kRouteProperty);
            const QString own = dialog->objectName();
            track(dialog,
                  route.isValid()                                ? route.toString()
                      : own.startsWith(QLatin1String("dialog/")) ? own
                                                                 : QStringLiteral("dialog/other"));
        }
        return false;
    }
};

void installDialogWatch()
{
    // The watcher belongs to the application. The QPointer becomes null when it is destroyed, so a
    // later application object gets a watcher of its own.
    static QPointer<DialogWatcher> watcher;
    if (watcher || !QCoreApplication::instance())
        return;
    watcher = new DialogWatcher(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(watcher);
}
} // namespace

void TelemetryWatch::install()
{
    Telemetry::setHitFinder(findHit);
    Telemetry::setInputExtension(installDialogWatch);
}

// Climbs from the widget to the first ancestor that classify() knows, so a label inside a button
// yields the button. The window itself is still classified before the climb stops, which keeps a
// hit from crossing into the parent window.
std::optional<TelemetryHit> TelemetryWatch::hitFor(QWidget *widget)
{
    for (QWidget *current = widget; current; current = current->parentWidget()) {
        // The viewport of a list belongs to the list.
        if (auto *view = qobject_cast<QAbstractItemView *>(current->parentWidget());
            view && view->viewport() == current)
            current = view;
        if (auto hit = classify(current))
            return hit;
        if (current->isWindow())
            break;
    }
    return std::nullopt;
}

void TelemetryWatch::nameDialog(QDialog *dialog, const QString &name)
{
    if (!dialog)
        return;
    const QString layer = name == QLatin1String("-") ? name : Telemetry::dialog(name);
    // Stored even if the dialog has no tracker yet: the watcher reads it at the first show. An
    // existing tracker is renamed at once below.
    dialog->setProperty(kRouteProperty, layer);
    installDialogWatch();
    if (trackerOf(dialog))
        track(dialog, layer);
}

bool TelemetryWatch::keptOut(const QDialog *dialog)
{
    return dialog && dialog->property(kRouteProperty).toString() == QLatin1String("-");
}

void TelemetryWatch::trackLayer(QWidget *widget, const QString &layer)
{
    if (widget)
        track(widget, layer);
}

void TelemetryWatch::screenOf(QWidget *widget, const QString &name, const QString &project)
{
    if (widget && widget->isVisible())
        Telemetry::screen(name, project);
}
