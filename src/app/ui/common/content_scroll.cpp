#include "ui/common/content_scroll.h"

#include <QEvent>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

ContentScroll::ContentScroll(QWidget *parent) : QScrollArea(parent)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The widget set later is watched from the viewport's child events.
    viewport()->installEventFilter(this);
}

int ContentScroll::chromeWidth() const
{
    // Room for the vertical bar, so content never goes under it.
    return 2 * frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
}

QSize ContentScroll::sizeHint() const
{
    const QWidget *content = widget();
    if (!content)
        return QScrollArea::sizeHint();
    const int width = viewport()->width() > 0 ? viewport()->width() : content->sizeHint().width();
    const int height = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
    return QSize(content->sizeHint().width() + chromeWidth(), height + 2 * frameWidth());
}

QSize ContentScroll::minimumSizeHint() const
{
    const QWidget *content = widget();
    const int lines = 3 * fontMetrics().height();
    if (!content)
        return QSize(chromeWidth(), lines);
    return QSize(content->minimumSizeHint().width() + chromeWidth(), std::min(lines, sizeHint().height()));
}

bool ContentScroll::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == viewport() && event->type() == QEvent::ChildAdded) {
        if (QWidget *content = widget())
            content->installEventFilter(this);
    } else if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        // The content changed: the layout around asks for the new hint.
        updateGeometry();
    }
    return QScrollArea::eventFilter(watched, event);
}

void ContentScroll::resizeEvent(QResizeEvent *event)
{
    const int before = viewport()->width();
    QScrollArea::resizeEvent(event);
    // A new width gives the content another height.
    if (viewport()->width() != before)
        updateGeometry();
}
