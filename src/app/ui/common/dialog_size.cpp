/*
 * Works out how big a window may be and where it goes, then applies both. The sizes set by fit and
 * by the follower go through capped with availableArea and frameOf, so both judge the screen and
 * the frame alike. open runs fit before place, because place acts only on a dialog that already
 * carries an explicit size. The one lasting piece is the follower that followContent hangs on a
 * dialog as its child.
 */
#include "ui/common/dialog_size.h"

#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>

namespace DialogSize {

QRect availableArea(const QWidget *widget)
{
    const QWidget *parent = widget ? widget->parentWidget() : nullptr;
    const QWidget *top = parent ? parent->window() : nullptr;
    QScreen *screen = top ? top->screen() : (widget ? widget->screen() : nullptr);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QSize capped(const QSize &preferred, const QRect &available, const QMargins &frame)
{
    // Without a known screen the size passes through as it came, with neither the cap nor the 1 x
    // 1 floor.
    if (!available.isValid())
        return preferred;
    // Room of 1440 x 900 with a 28 pixel title bar leaves 1440 x 872, so a preferred 900 x 1000
    // becomes 900 x 872. The floor of 1 keeps a frame larger than the area from giving negative
    // room.
    const QSize room(std::max(1, available.width() - frame.left() - frame.right()),
                     std::max(1, available.height() - frame.top() - frame.bottom()));
    return preferred.boundedTo(room).expandedTo(QSize(1, 1));
}

QMargins frameOf(const QWidget *widget)
{
    const QWidget *parent = widget ? widget->parentWidget() : nullptr;
    const QWidget *top = parent ? parent->window() : nullptr;
    if (!top || !top->isVisible())
        return {};
    const QRect frame = top->frameGeometry();
    const QRect inner = top->geometry();
    // Each margin is the distance between the outer and inner edge: a frame top at 100 and an
    // inner top at 128 give 28.
    return QMargins(std::max(0, inner.left() - frame.left()), std::max(0, inner.top() - frame.top()),
                    std::max(0, frame.right() - inner.right()), std::max(0, frame.bottom() - inner.bottom()));
}

void fit(QWidget *dialog, const QSize &preferred)
{
    if (!dialog)
        return;
    QSize wanted = preferred;
    // A default QSize is invalid, which stands for "no preference". Returning without a resize
    // leaves WA_Resized unset, so place then skips the dialog too.
    if (!wanted.isValid()) {
        if (!dialog->testAttribute(Qt::WA_Resized))
            return;
        wanted = dialog->size();
    }
    const QSize size = capped(wanted, availableArea(dialog), frameOf(dialog));
    // An equal size is still applied when WA_Resized is missing: resize sets that attribute, and
    // place depends on it.
    if (size != dialog->size() || !dialog->testAttribute(Qt::WA_Resized))
        dialog->resize(size);
}

QSize withBody(const QWidget *dialog, const QWidget *body, const QSize &bodySize)
{
    const QSize hint = dialog->sizeHint();
    const QMargins m = dialog->layout() ? dialog->layout()->contentsMargins() : QMargins();
    // Swaps the body's own hint for the wanted height: a dialog hint of 300 with a body hint of
    // 200 and a wanted 500 gives 600. The result never drops below the dialog's hint.
    return QSize(std::max(hint.width(), bodySize.width() + m.left() + m.right()),
                 std::max(hint.height(), hint.height() - body->sizeHint().height() + bodySize.height()));
}

void place(QWidget *dialog)
{
    // Qt's own placement leaves the lower frame out of the screen.
    if (!dialog || dialog->isVisible() || dialog->testAttribute(Qt::WA_Moved) || !dialog->testAttribute(Qt::WA_Resized))
        return;
    const QRect available = availableArea(dialog);
    if (!available.isValid())
        return;
    const QWidget *parent = dialog->parentWidget();
    const QWidget *top = parent ? parent->window() : nullptr;
    // move positions a window by its frame's corner, so the frame is added before centring and
    // clamping.
    QRect outer(QPoint(0, 0), dialog->size().grownBy(frameOf(dialog)));
    outer.moveCenter(top && top->isVisible() ? top->frameGeometry().center() : available.center());
    // Right and bottom are clamped first, left and top last, so the top left corner wins when the
    // window is too large. On an 800 high screen starting at 0, a 900 high window first gets its
    // top at -100 and then at 0.
    outer.moveRight(std::min(outer.right(), available.right()));
    outer.moveBottom(std::min(outer.bottom(), available.bottom()));
    outer.moveLeft(std::max(outer.left(), available.left()));
    outer.moveTop(std::max(outer.top(), available.top()));
    dialog->move(outer.topLeft());
}

void open(QDialog *dialog)
{
    if (!dialog)
        return;
    fit(dialog);
    place(dialog);
    dialog->open();
}

namespace {

// Refits its dialog's height each time the dialog's layout has been redone.
class ContentFollower final : public QObject
{
public:
    static constexpr const char *name = "dialog-size.follower";
    explicit ContentFollower(QWidget *dialog) : QObject(dialog), _dialog(dialog)
    {
        setObjectName(QLatin1String(name));
        dialog->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == _dialog && event->type() == QEvent::LayoutRequest && _dialog->isVisible())
            refit();
        // The event is only observed; the dialog still handles it.
        return false;
    }

private:
    void refit()
    {
        QLayout *layout = _dialog->layout();
        if (!layout)
            return;
        // Redoes a layout still marked dirty, so the heights read below count the new rows.
        layout->activate();
        const int width = _dialog->width();
        const int wanted
            = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
        // Only the height of the capped size is used, so the dialog keeps its present width while
        // it grows or shrinks.
        const QSize size = capped(QSize(width, std::max(wanted, _dialog->minimumHeight())), availableArea(_dialog),
                                  frameOf(_dialog));
        if (size.height() != _dialog->height())
            _dialog->resize(width, size.height());
    }

    QWidget *_dialog;
};

} // namespace

void followContent(QWidget *dialog)
{
    // A second call finds the follower by its name and adds nothing. Looking at direct children
    // only keeps the follower of a nested dialog from counting as this one's.
    if (dialog && !dialog->findChild<QObject *>(QLatin1String(ContentFollower::name), Qt::FindDirectChildrenOnly))
        new ContentFollower(dialog);
}

QScrollArea *scrollingBody(QWidget *body, const QString &objectName)
{
    auto *scroll = new QScrollArea();
    if (!objectName.isEmpty())
        scroll->setObjectName(objectName);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The area takes ownership of the body; the area itself has no parent until the caller puts it
    // in a layout.
    scroll->setWidget(body);
    return scroll;
}

} // namespace DialogSize
