// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/prototype/mockup_renderer.h"

#include "core/clock.h"
#include "services/prototype/mockup_doc.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/flow_layout.h"
#include "ui/common/material_icons.h"
#include "ui/prototype/wire_widgets.h"

#include <QBoxLayout>
#include <QConicalGradient>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>

#include <algorithm>
#include <utility>

using namespace std::chrono_literals;

// ---- HighlightFade ----

void HighlightFade::follow(const QString &nodeId)
{
    // The same id keeps its start time, so a renderer built again for the same highlight continues
    // the fade where it was. Only a different id, the empty one included, restarts the clock.
    if (nodeId == _nodeId)
        return;
    _nodeId = nodeId;
    _start = Clock::instance()->steady();
}

// Full strength for the first 80 % of the duration, then a straight line down to zero. At 90 % of
// the duration t is 0.9, which gives 1 - 0.1 / 0.2 = 0.5. The clamp keeps t at 1 once the time has
// passed, so the result stays 0 from then on.
qreal HighlightFade::alpha() const
{
    const auto elapsed = Clock::instance()->steady() - _start;
    const qreal t = std::clamp(qreal(elapsed.count()) / qreal(duration.count()), 0.0, 1.0);
    return t < 0.8 ? 1.0 : std::max(0.0, 1.0 - (t - 0.8) / 0.2);
}

// The comparison is strict: at exactly the full duration alpha() is already 0 and this is false,
// so a ticker that stops on it leaves nothing visible behind.
bool HighlightFade::running() const
{
    return Clock::instance()->steady() - _start < duration;
}

namespace {

constexpr int kFontPx = 14;
// An element drawn at its own width on the left of the space it is given.
constexpr const char *kLeftAligned = "prototype.leftAligned";

QColor rgb(quint32 argb)
{
    return QColor::fromRgba(argb);
}

// Colour goes through the palette and size through the font's pixel size, so both are set on this
// one label. Callers that need a single line, such as tabs, fields and cells, pass wrap = false;
// the default wraps.
QLabel *text(const QString &value, int px = kFontPx, const QColor &color = QColor(0xFF1F1F24), int weight = 400,
             bool wrap = true)
{
    auto *label = new WireLabel(value);
    QFont f = label->font();
    f.setPixelSize(px);
    f.setWeight(QFont::Weight(weight));
    label->setFont(f);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    label->setWordWrap(wrap);
    // The strings come from the mockup document. Without a fixed format QLabel would guess, and a
    // text such as "<b>x</b>" would be shown as markup instead of as typed.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A Material icon glyph; an empty square of its size where the font is missing.
QWidget *icon(const QString &name, int px, const QColor &color)
{
    auto *label = new QLabel(MaterialIcons::available() ? MaterialIcons::glyph(name) : QString());
    label->setFont(MaterialIcons::font(px));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    label->setFixedSize(px, px);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The layout is installed on the host at once, so the host must not have one yet. Margins and
// spacing start at zero instead of the style's defaults; the gaps between elements come from the
// callers' own margins and addSpacing calls.
QVBoxLayout *vbox(QWidget *host, int left = 0, int top = 0, int right = 0, int bottom = 0, int spacing = 0)
{
    auto *l = new QVBoxLayout(host);
    l->setContentsMargins(left, top, right, bottom);
    l->setSpacing(spacing);
    return l;
}

QHBoxLayout *hbox(QWidget *host, int left = 0, int top = 0, int right = 0, int bottom = 0, int spacing = 0)
{
    auto *l = new QHBoxLayout(host);
    l->setContentsMargins(left, top, right, bottom);
    l->setSpacing(spacing);
    return l;
}

WireBox *box(WireBox::Style style)
{
    return new WireBox(style);
}

// Returned by value, so a caller may adjust its copy before making the box, as the chips do for
// the active entry.
WireBox::Style bordered(qreal radius, QColor fill = Qt::transparent)
{
    WireBox::Style s;
    s.fill = fill;
    s.border = Wire::line;
    s.borderWidth = 1;
    s.radius = radius;
    return s;
}

QWidget *placeholderBar(int width, int height, qreal radius = 3)
{
    // The radius is captured by value because the painter runs long after this function has
    // returned.
    auto *w = new WirePainted(QSize(width, height), [radius](QPainter &p, const QRectF &r) {
        p.setPen(Qt::NoPen);
        p.setBrush(Wire::bar);
        p.drawRoundedRect(r, radius, radius);
    });
    return w;
}

QWidget *rule()
{
    return new WirePainted(QSize(0, 1), [](QPainter &p, const QRectF &r) { p.fillRect(r, Wire::line); });
}

// Left-aligned: the widget at its natural width in a row.
QWidget *leftAligned(QWidget *w)
{
    auto *holder = new QWidget;
    auto *l = hbox(holder);
    l->addWidget(w);
    l->addStretch(1);
    return holder;
}

// The word for the red kind differs by element: badges pass "danger", alerts pass "error". Any
// other word gives an invalid QColor, which the caller must test with isValid() and replace by its
// own default: muted for a badge, primary for an alert.
QColor kindColor(const QString &kind, const char *dangerWord)
{
    if (kind == QLatin1String("success"))
        return Wire::success;
    if (kind == QLatin1String("warning"))
        return Wire::warning;
    if (kind == QLatin1String(dangerWord))
        return Wire::danger;
    return QColor();
}

// The wrapper's layout: its one element inset by the frame. Unlike a box
// layout it keeps the heights of the last few widths asked, which nested
// height-for-width trees ask for again and again within one layout pass.
class InsetLayout : public QLayout
{
public:
    // Installs itself on the host. Setting the margins here replaces the style's default ones, so
    // a wrapper without a frame adds no space around its element.
    explicit InsetLayout(QWidget *host) : QLayout(host) { setContentsMargins(0, 0, 0, 0); }
    ~InsetLayout() override { delete _item; }

    // Called by QLayout::addWidget. The layout owns a single item, so adding another deletes the
    // previous item; the widget behind that item is not deleted with it.
    void addItem(QLayoutItem *item) override
    {
        delete _item;
        _item = item;
        invalidate();
    }
    int count() const override { return _item ? 1 : 0; }
    QLayoutItem *itemAt(int index) const override { return index == 0 ? _item : nullptr; }
    // Hands the item over to the caller, who must delete it. The member is cleared before the
    // cached heights are dropped, so the layout reports itself empty from then on. Any index but
    // 0, or an empty layout, gives null, which is how Qt's loops over a layout find its end.
    QLayoutItem *takeAt(int index) override
    {
        if (index != 0 || !_item)
            return nullptr;
        QLayoutItem *item = std::exchange(_item, nullptr);
        invalidate();
        return item;
    }
    Qt::Orientations expandingDirections() const override
    {
        return _item ? _item->expandingDirections() : Qt::Orientations();
    }
    QSize sizeHint() const override { return grown(_item ? _item->sizeHint() : QSize(0, 0)); }
    QSize minimumSize() const override { return grown(_item ? _item->minimumSize() : QSize(0, 0)); }
    // An empty layout sets no limit. With an item the frame is added to the item's maximum, which
    // may already be the largest size a layout accepts, so the sum is cut back to that limit.
    QSize maximumSize() const override
    {
        if (!_item)
            return {QLAYOUTSIZE_MAX, QLAYOUTSIZE_MAX};
        return grown(_item->maximumSize()).boundedTo(QSize(QLAYOUTSIZE_MAX, QLAYOUTSIZE_MAX));
    }
    // False without an item. heights() relies on this test before it uses _item.
    bool hasHeightForWidth() const override { return _item && _item->hasHeightForWidth(); }
    int heightForWidth(int width) const override { return heights(width).height; }
    int minimumHeightForWidth(int width) const override { return heights(width).minimum; }
    // Content or margins have changed, so every remembered height may be wrong and all slots are
    // emptied before the base class passes the news on. setContentsMargins also ends up here, so a
    // new frame width drops the old heights.
    void invalidate() override
    {
        for (Known &k : _known)
            k = Known{};
        QLayout::invalidate();
    }
    // The item gets the rectangle inside the margins, which leaves the frame's strip free for
    // NodeBox to paint on. An alignment set on the item is applied within that inner rectangle.
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        if (_item)
            _item->setGeometry(rect.marginsRemoved(contentsMargins()));
    }

private:
    // One remembered answer. A width of -1 marks an empty slot; a height of -1 is Qt's value for
    // "does not depend on the width".
    struct Known
    {
        int width = -1;
        int height = -1;
        int minimum = -1;
    };

    QSize grown(QSize size) const
    {
        const QMargins m = contentsMargins();
        return size.grownBy(m);
    }

    // Looks for the width among the remembered ones and computes it only when missing. The item is
    // asked with the margins taken off, and they are added back to its answer: with an inset of 3
    // and a width of 200 the item is asked for 194, and an answer of 40 becomes 46. The returned
    // reference points into the cache and may be overwritten by a later call, so read it at once.
    const Known &heights(int width) const
    {
        for (const Known &k : _known)
            if (k.width == width)
                return k;
        // The slots are filled in turn, so the fifth different width takes the place of the oldest
        // one.
        Known &slot = _known[_next];
        _next = (_next + 1) % kKnown;
        slot.width = width;
        // Also covers the layout without an item, so the calls on _item below never meet a null
        // pointer.
        if (!hasHeightForWidth()) {
            slot.height = slot.minimum = -1;
            return slot;
        }
        const QMargins m = contentsMargins();
        const int inner = width - m.left() - m.right();
        slot.height = _item->heightForWidth(inner) + m.top() + m.bottom();
        slot.minimum = _item->minimumHeightForWidth(inner) + m.top() + m.bottom();
        return slot;
    }

    static constexpr int kKnown = 4;
    QLayoutItem *_item = nullptr;
    // Mutable because the height queries are const in QLayout's interface but fill the cache as
    // they go.
    mutable Known _known[kKnown];
    mutable int _next = 0;
};

// The element wrapper: the mode's frame or highlight and click handling.
class NodeBox : public QWidget
{
public:
    // Takes the drawn widget as its child through the layout. The box carries the node's id as a
    // property, so a widget can be traced back to its element.
    NodeBox(QString nodeId, QWidget *drawn) : _nodeId(std::move(nodeId))
    {
        setObjectName(QStringLiteral("prototype-view.node"));
        setProperty("nodeId", _nodeId);
        _layout = new InsetLayout(this);
        _layout->addWidget(drawn);
        // Must come after addWidget, since the alignment can only be set on a widget the layout
        // already holds. The mark is put on by the element's own body, for example by a button
        // that is not wide.
        if (drawn->property(kLeftAligned).toBool())
            _layout->setAlignment(drawn, Qt::AlignLeft);
        // Parent layouts see this wrapper, not the element inside. Without the copy a fixed
        // sidebar or a fixed-height field would be laid out with a plain widget's default policy.
        setSizePolicy(drawn->sizePolicy());
    }

    // The margin is the frame's width rounded up to whole pixels, 2.5 becoming 3, so the stroke
    // runs beside the element and is not covered by it. A transparent frame still takes its space.
    void setFrame(qreal width, const QColor &color)
    {
        _frameWidth = width;
        _frameColor = color;
        const int inset = int(std::ceil(width));
        _layout->setContentsMargins(inset, inset, inset, inset);
    }

    // The fade must not be null. It is shared, so the start time survives when the boxes are built
    // anew. The frame colour stays transparent here because paintEvent takes the colour from the
    // fade; the margin of 3 stays even after the ring has faded out.
    void setHighlight(std::shared_ptr<HighlightFade> fade)
    {
        _fade = std::move(fade);
        setFrame(2.5, Qt::transparent);
        setProperty("highlighted", true);
        // A fade that is already over needs no timer: its alpha is 0 and nothing is painted.
        if (_fade->running()) {
            _ticker = new ClockTimer(this);
            _ticker->setInterval(50ms);
            // The repaint is requested before the check, so the tick that finds the fade finished
            // still causes one last paint with alpha 0, which removes the ring. The timer is a
            // child of the box and ends with it.
            QObject::connect(_ticker, &ClockTimer::timeout, this, [this] {
                update();
                if (!_fade->running())
                    _ticker->stop();
            });
            _ticker->start();
        }
    }

    qreal highlightAlpha() const { return _fade ? _fade->alpha() : 0.0; }

    // Makes the box take left clicks. Boxes that never get here ignore the press, so it travels up
    // to the nearest enclosing box that has a click.
    void setClick(std::function<void()> click)
    {
        _click = std::move(click);
        setCursor(Qt::PointingHandCursor);
        build::pressable(this);
    }
    void setDoubleClick(std::function<void()> doubleClick) { _doubleClick = std::move(doubleClick); }

protected:
    // With a fade the highlight colour takes the place of the frame colour. Nothing is painted for
    // a zero width or a fully transparent colour, which is the case of an unselected element in
    // the editor.
    void paintEvent(QPaintEvent *) override
    {
        QColor color = _frameColor;
        if (_fade)
            color = Wire::withAlpha(rgb(0xFF2A9D67), _fade->alpha());
        if (_frameWidth <= 0 || color.alpha() == 0)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The pen is centred on its path, so the rectangle is pulled in by half the width. A frame
        // of 2 is drawn on a path 1 pixel inside and covers pixels 0 to 2 instead of being cut off
        // at the edge.
        const qreal half = _frameWidth / 2;
        p.setPen(QPen(color, _frameWidth));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), 4, 4);
    }

    // An ignored press goes on to the parent widget, an accepted one stops here. So of several
    // nested clickable elements only the innermost reacts.
    void mousePressEvent(QMouseEvent *event) override
    {
        if (!_click || event->button() != Qt::LeftButton) {
            event->ignore();
            return;
        }
        _pressed = true;
        event->accept();
    }
    // Completes a click only when the press was taken here and the pointer is still inside;
    // dragging out before releasing cancels it. _pressed is cleared before the callback runs, and
    // nothing of the box is touched after it.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (!_pressed) {
            event->ignore();
            return;
        }
        _pressed = false;
        event->accept();
        if (rect().contains(event->position().toPoint()) && _click) {
            const auto click = _click; // the callback may rebuild and delete this box
            click();
        }
    }
    // Qt sends press, release, double click, release, so a click handler has already run once when
    // this is reached. With a double-click callback the second press does not set _pressed, and
    // the release that follows is ignored.
    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        if (_doubleClick && event->button() == Qt::LeftButton) {
            event->accept();
            // Copied for the same reason as the click: the callback may lead to a rebuild that
            // deletes this box while it runs.
            const auto doubleClick = _doubleClick;
            doubleClick();
            return;
        }
        mousePressEvent(event); // a second quick click is a click
    }

private:
    QString _nodeId;
    InsetLayout *_layout;
    qreal _frameWidth = 0;
    QColor _frameColor = Qt::transparent;
    std::shared_ptr<HighlightFade> _fade;
    ClockTimer *_ticker = nullptr;
    std::function<void()> _click;
    std::function<void()> _doubleClick;
    bool _pressed = false;
};

// A menu entry that follows its link on a click.
class LinkBox : public QWidget
{
public:
    // Wraps the entry without margins and takes over its size policy, so a linked entry is laid
    // out like the same entry without a link.
    LinkBox(QWidget *entry, std::function<void()> click) : _click(std::move(click))
    {
        setObjectName(QStringLiteral("prototype-view.link"));
        build::pressable(this);
        vbox(this)->addWidget(entry);
        setSizePolicy(entry->sizePolicy());
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Taking the left press keeps it from the element's own NodeBox. A menu entry with a link
    // therefore follows that link and does not also trigger the transition of the menu as a whole.
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            event->accept();
        else
            event->ignore();
    }
    void mouseDoubleClickEvent(QMouseEvent *event) override { mousePressEvent(event); }
    // Qt delivers the release to the widget that accepted the press, so no pressed flag is kept.
    // Only a left release inside the box counts. The callback is copied first because following a
    // link may replace the screen this box belongs to.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        event->accept();
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            const auto click = _click;
            click();
        }
    }

private:
    std::function<void()> _click;
};

// Holds the bubbles over a host and follows their elements' geometry.
class BubbleLayer : public QObject
{
public:
    // The layer is no widget, only a child object of the host, and is destroyed with it. It
    // watches the host from the start, so a resize of the host moves the bubbles too.
    BubbleLayer(QWidget *host) : QObject(host), _host(host) { host->installEventFilter(this); }

    // The host becomes the bubble's parent and owner. Changing the parent hides a widget, hence
    // the show() after it. The anchor must already be inside the host, because its position is
    // mapped up to the host.
    void add(QWidget *anchor, CommentBubble *bubble)
    {
        bubble->setParent(_host);
        bubble->show();
        bubble->raise();
        _items.append({anchor, bubble});
        // A bubble must move when any widget between its element and the host moves, so the filter
        // goes on the whole chain. The set keeps ancestors shared by several bubbles from being
        // registered again for each of them.
        for (QWidget *w = anchor; w && w != _host; w = w->parentWidget())
            if (!_watched.contains(w)) {
                _watched.insert(w);
                w->installEventFilter(this);
            }
        place();
    }

    // Only observes: the base class's answer is returned, so the watched widgets still handle
    // their events. Scrolling is noticed because it moves the content widget, which is one of the
    // watched ancestors.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::LayoutRequest:
            schedule();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // One layout pass raises many events, and they are merged into a single queued call that runs
    // once control is back in the event loop. The flag is cleared before place(), so an event
    // raised while the bubbles are being placed can queue another round. With the layer as context
    // the call is dropped if the layer is gone by then.
    void schedule()
    {
        if (_scheduled)
            return;
        _scheduled = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                _scheduled = false;
                place();
            },
            Qt::QueuedConnection);
    }

    // Puts each bubble right above its element, 4 pixels in from the left. For an element at (20,
    // 100) and a bubble 36 high that is (24, 64), so the bottom of the bubble touches the
    // element's top edge. Bubbles or elements deleted meanwhile are skipped.
    void place()
    {
        for (const auto &[anchor, bubble] : std::as_const(_items)) {
            if (!anchor || !bubble)
                continue;
            bubble->adjustSize();
            const QPoint top = anchor->mapTo(_host, QPoint(0, 0));
            bubble->move(top.x() + 4, top.y() - bubble->height());
            // Visibility is asked relative to the host, so the answer is right even while the host
            // itself is not shown yet.
            bubble->setVisible(anchor->isVisibleTo(_host) && inView(anchor));
            bubble->raise();
        }
    }

    // False while the element is scrolled out of a page's scroll view.
    bool inView(const QWidget *anchor) const
    {
        // Climbs from the element to the host and tests each scroll view on the way. A widget is a
        // viewport when its parent is a scroll area that names it as such. One shared pixel is
        // enough to count as visible: in a viewport starting at 0, an element at y = -50 with
        // height 40 is out of view, with height 60 it is in view.
        for (const QWidget *w = anchor->parentWidget(); w && w != _host; w = w->parentWidget()) {
            const auto *area = qobject_cast<const QAbstractScrollArea *>(w->parentWidget());
            if (area && area->viewport() == w
                && !w->rect().intersects(QRect(anchor->mapTo(w, QPoint(0, 0)), anchor->size())))
                return false;
        }
        return true;
    }

    QWidget *_host;
    // Guarded pointers: both the elements and the bubbles can be deleted while the layer lives on,
    // and they then read as null in place().
    QList<QPair<QPointer<QWidget>, QPointer<CommentBubble>>> _items;
    QSet<QWidget *> _watched;
    bool _scheduled = false;
};

} // namespace

// ---- CommentBubble ----

CommentBubble::CommentBubble(const QStringList &comments, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), _onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("prototype-view.pin"));
    setCursor(Qt::PointingHandCursor);
    build::pressable(this);
    // The bottom margin is 7 for the padding plus 7 for the tail that paintEvent draws under the
    // note. Changing the tail's height means changing both places.
    auto *l = vbox(this, 10, 7, 10, 7 + 7, 0);
    // Ties the bubble's size to what its lines need, so the width and height that paintEvent uses
    // always fit the text.
    l->setSizeConstraint(QLayout::SetFixedSize);
    for (const QString &c : comments) {
        // A single comment is shown as it is; from two on each gets a bullet. The bullet is part
        // of the label's text, so it counts in the width measured below.
        QLabel *line = text(comments.size() > 1 ? QStringLiteral("• ") + c : c, 12, rgb(0xFF5C4A12));
        line->setObjectName(QStringLiteral("prototype.bubble.line"));
        // The note box is at most 260 wide: longer lines wrap at 240.
        if (line->fontMetrics().horizontalAdvance(line->text()) > 240)
            line->setFixedWidth(240);
        else
            line->setWordWrap(false);
        l->addWidget(line);
    }
}

// Reads the texts back from the labels by their object name, in the order they were added. With
// several comments the bullets are included.
QStringList CommentBubble::lines() const
{
    QStringList out;
    for (const QLabel *label : findChildren<QLabel *>(QStringLiteral("prototype.bubble.line")))
        out.append(label->text());
    return out;
}

void CommentBubble::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(0.88);
    // The half pixel offsets put the 1 pixel outline exactly on pixel rows. The height leaves out
    // the tail: a bubble 40 high has its note from 0.5 to 32.5, and the tail's tip ends at 39.5.
    const QRectF note = QRectF(0.5, 0.5, width() - 1, height() - 7 - 1);
    p.setPen(QPen(rgb(0xFFE7B75F), 1));
    p.setBrush(rgb(0xFFFFF8E1));
    p.drawRoundedRect(note, 8, 8);
    QPainterPath tail;
    const qreal top = note.bottom();
    tail.moveTo(14, top);
    tail.lineTo(14 + 12, top);
    tail.lineTo(14 + 6, top + 7);
    tail.closeSubpath();
    // The tail is filled without a pen, using the note's brush, and then only its two slanted
    // sides are stroked. Stroking the whole triangle would draw a line between the note and its
    // tail.
    p.setPen(Qt::NoPen);
    p.drawPath(tail);
    p.setPen(QPen(rgb(0xFFE7B75F), 0));
    p.drawLine(QPointF(14, top), QPointF(20, top + 7));
    p.drawLine(QPointF(26, top), QPointF(20, top + 7));
}

void CommentBubble::mousePressEvent(QMouseEvent *event)
{
    // A bubble takes every click, so none reaches what lies under it.
    event->accept();
    // A press with another button clears the flag, so its release is swallowed without a tap.
    _pressed = event->button() == Qt::LeftButton;
}

// A tap needs a left press and a release inside the bubble as well as a callback; telemetry counts
// only such taps. A bubble without a callback still takes the events.
void CommentBubble::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (_pressed && _onTap && rect().contains(event->position().toPoint())) {
        _pressed = false;
        Telemetry::tap(QStringLiteral("prototype-view.pin"));
        const auto tap = _onTap;
        tap();
    }
    _pressed = false;
}

// The second press of a quick pair arrives as a double click; treated as a press, it makes the
// pair count as two taps.
void CommentBubble::mouseDoubleClickEvent(QMouseEvent *event)
{
    mousePressEvent(event);
}

// ---- MockupRenderer ----

MockupRenderer::MockupRenderer(MockupRenderInputs inputs) : _in(std::move(inputs))
{
    // Without a fade from the caller the highlight starts anew with each renderer. A caller that
    // passes the same object to successive renderers keeps one running fade across rebuilds.
    if (!_in.fade)
        _in.fade = std::make_shared<HighlightFade>();
    // The editor draws a selection frame instead of the highlight, so there the fade is left as it
    // is.
    if (!editing())
        _in.fade->follow(_in.highlightId);
}

MockupRenderer::~MockupRenderer() = default;

// Any word not listed, "normal" included, gives the middle value of 12, so an unexpected value in
// a document still yields a usable gap.
int MockupRenderer::gap(const QString &word)
{
    if (word == QLatin1String("none"))
        return 0;
    if (word == QLatin1String("small"))
        return 6;
    if (word == QLatin1String("large"))
        return 24;
    return 12;
}

QString MockupRenderer::unknownTypeText(const QString &type)
{
    return QStringLiteral("Элемент «%1» эта версия приложения не рисует — обновитесь").arg(type);
}

// The recursion of the whole tree: body() draws the element, container bodies call children(), and
// that calls build() for each child. Going through wrap() here gives every element, at any depth,
// its own NodeBox with frame, click and bubble.
QWidget *MockupRenderer::build(const MockupNode &node)
{
    return wrap(node, body(node));
}

// The widgets come back in document order and without a parent. The caller must put each of them
// into a layout, which gives them their owner.
QList<QWidget *> MockupRenderer::children(const MockupNode &node)
{
    QList<QWidget *> out;
    for (const auto &child : node.children)
        out.append(build(*child));
    return out;
}

// Applies the render mode to one drawn element and returns the box that holds it. The callbacks
// capture copies and never the renderer itself, so the widgets stay usable after the renderer is
// gone.
QWidget *MockupRenderer::wrap(const MockupNode &node, QWidget *drawn)
{
    auto *boxed = new NodeBox(node.id, drawn);
    const QString id = node.id;
    if (editing()) {
        const bool selected = !_in.selectedId.isEmpty() && id == _in.selectedId;
        // Every element in the editor gets a frame, transparent when not selected. A selected
        // element is inset by 2, the others by 1.
        boxed->setFrame(selected ? 2 : 1, selected ? Wire::primary : QColor(Qt::transparent));
        boxed->setProperty("selected", selected);
    } else if (!_in.highlightId.isEmpty() && id == _in.highlightId) {
        boxed->setHighlight(_in.fade);
    }
    // While editing or pinning every element can be clicked. When viewing, only elements with a
    // transition are; clicks on the others pass up to an enclosing element that has one.
    const bool clickable = editing() || pinning() || (viewing() && !node.gotoTarget.isEmpty());
    if (clickable) {
        std::function<void()> act;
        // The select and pin callbacks are called without a test, so a renderer in those modes has
        // to be given them. A missing onGoto is allowed and makes the click do nothing.
        if (editing())
            act = [cb = _in.onSelect, id] { cb(id); };
        else if (pinning())
            act = [cb = _in.onPin, id] { cb(id); };
        else
            act = [cb = _in.onGoto, target = node.gotoTarget] {
                if (cb)
                    cb(target);
            };
        boxed->setClick(Telemetry::on(QStringLiteral("prototype-view.node"), std::move(act)));
    }
    // The page is left out, so a double click on its empty area does not report the page as the
    // element that was meant.
    if (viewing() && _in.onDoubleTap && node.type != QLatin1String("page"))
        boxed->setDoubleClick([cb = _in.onDoubleTap, id] { cb(id); });

    // Only noted here. The bubble is created later in placeBubbles(), because it lies over the
    // whole drawing and needs the common host to be positioned in. An id without comments gives an
    // empty list.
    const QStringList notes = _in.comments.value(id);
    if (!notes.isEmpty())
        _bubbles.append({boxed, id, notes});
    return boxed;
}

// Call it after build(), when the built tree already sits inside the host: the layer maps element
// positions up to that ancestor. The noted bubbles are cleared at the end, so another call adds
// only those of elements built in between. Without comments no layer is made.
void MockupRenderer::placeBubbles(QWidget *host)
{
    if (_bubbles.isEmpty())
        return;
    auto *layer = new BubbleLayer(host);
    for (const Bubble &b : std::as_const(_bubbles)) {
        // The element may have been deleted between building and placing; its comments are then
        // left out.
        if (!b.anchor)
            continue;
        std::function<void()> tap;
        if (_in.onBubbleTap)
            tap = [cb = _in.onBubbleTap, id = b.nodeId] { cb(id); };
        auto *bubble = new CommentBubble(b.comments, std::move(tap));
        bubble->setProperty("nodeId", b.nodeId);
        layer->add(b.anchor, bubble);
    }
    _bubbles.clear();
}

// Links run parallel to the items: entry i belongs to item i. The list may be shorter than the
// items; with one link and three items, indexes 1 and 2 give an empty string, which means no
// transition.
QString MockupRenderer::linkAt(const MockupNode &node, int index) const
{
    const QStringList links = node.items(QStringLiteral("links"));
    return index < links.size() ? links.at(index) : QString();
}

// Outside viewing the entry is returned bare, so a click on it reaches the element's own box and
// selects or pins the whole element. Either way the caller gets exactly one widget to place.
QWidget *MockupRenderer::menuItem(QWidget *entry, const QString &target)
{
    if (!viewing() || target.isEmpty())
        return entry;
    return new LinkBox(entry, Telemetry::on(QStringLiteral("prototype-view.link"), [cb = _in.onGoto, target] {
                           if (cb)
                               cb(target);
                       }));
}

// Each group returns null for a type it does not know, and the first widget wins. A new type needs
// a branch in one of the groups; until then it ends in the warning box below, which names the type
// so that a newer document remains readable.
QWidget *MockupRenderer::body(const MockupNode &node)
{
    const QString &type = node.type;
    if (QWidget *w = layoutBody(node, type))
        return w;
    if (QWidget *w = navigationBody(node, type))
        return w;
    if (QWidget *w = formBody(node, type))
        return w;
    if (QWidget *w = actionBody(node, type))
        return w;
    if (QWidget *w = dataBody(node, type))
        return w;
    if (QWidget *w = feedbackBody(node, type))
        return w;
    WireBox::Style s;
    s.fill = rgb(0xFFFFF4E5);
    s.border = Wire::warning;
    s.borderWidth = 1;
    s.radius = 6;
    auto *warn = box(s);
    warn->setObjectName(QStringLiteral("prototype.unknown"));
    vbox(warn, 10, 10, 10, 10)->addWidget(text(unknownTypeText(type), 12, rgb(0xFF8A4B00)));
    return warn;
}

// ---- Layout and containers ----

QWidget *MockupRenderer::layoutBody(const MockupNode &node, const QString &type)
{
    const auto T = [&](const char *name) { return type == QLatin1String(name); };
    if (T("page")) {
        WireBox::Style s;
        s.fill = isIOS() ? rgb(0xFFF2F2F7) : QColor(Qt::white);
        auto *page = box(s);
        const QString padding = node.text(QStringLiteral("padding"), QStringLiteral("normal"));
        // Only "none" and "wide" are special; every other word gives 16.
        const int m = padding == QLatin1String("none") ? 0 : padding == QLatin1String("wide") ? 32 : 16;
        // "scroll": the children scroll inside the page's height (drawn whole
        // for a picture of the screen).
        QWidget *column = page;
        if (node.flag(QStringLiteral("scroll"), true) && !_in.wholePages) {
            auto *scroll = new QScrollArea();
            scroll->setObjectName(QStringLiteral("prototype-view.page-scroll"));
            scroll->setFrameShape(QFrame::NoFrame);
            // The content follows the viewport's width, so texts wrap to the page. Without it the
            // content would keep its own size and not fill the page.
            scroll->setWidgetResizable(true);
            // Sideways only when the view is narrower than what the page holds.
            scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            scroll->viewport()->setAutoFillBackground(false);
            scroll->setAutoFillBackground(false);
            // Its height is the page's, never the content's.
            scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
            column = new QWidget();
            column->setAutoFillBackground(false);
            scroll->setWidget(column);
            vbox(page)->addWidget(scroll);
        }
        // From here on both forms are the same: column is either the page itself or the content of
        // its scroll view. The stretch at the end takes the spare height, so a few children stay
        // at the top instead of being spread out.
        auto *l = vbox(column, m, m, m, m);
        for (QWidget *c : children(node)) {
            l->addWidget(c);
            l->addSpacing(12);
        }
        l->addStretch(1);
        return page;
    }
    if (T("section")) {
        auto *w = new QWidget;
        auto *l = vbox(w);
        const QString title = node.text(QStringLiteral("title"));
        if (!title.isEmpty()) {
            l->addWidget(text(title, 16, QColor(0xFF1F1F24), 600));
            l->addSpacing(8);
        }
        for (QWidget *c : children(node)) {
            l->addWidget(c);
            l->addSpacing(8);
        }
        return w;
    }
    if (T("row")) {
        auto *w = new QWidget;
        auto *l = hbox(w, 0, 0, 0, 0, gap(node.text(QStringLiteral("gap"), QStringLiteral("normal"))));
        const QStringList weights = node.items(QStringLiteral("weights"));
        const QString align = node.text(QStringLiteral("align"), QStringLiteral("start"));
        const QList<QWidget *> kids = children(node);
        // Weights take precedence: as soon as one is given, align has no effect. An "start" row
        // without weights goes the same way with equal shares.
        if (!weights.isEmpty() || align == QLatin1String("start")) {
            for (int i = 0; i < kids.size(); ++i) {
                int weight = 1;
                if (i < weights.size()) {
                    bool ok = false;
                    const int v = weights.at(i).trimmed().toInt(&ok);
                    // A missing or unreadable weight counts as 1, and numbers are kept within 1 to
                    // 12: "0" becomes 1 and "20" becomes 12. Weights "2" and "1" with no gap split
                    // a row of 300 into 200 and 100.
                    weight = ok ? std::clamp(v, 1, 12) : 1;
                }
                QSizePolicy policy = kids[i]->sizePolicy();
                // The child's own width must not count here. With its usual policy a long text
                // would take more than its share, and the weights would no longer give the
                // proportions.
                policy.setHorizontalPolicy(QSizePolicy::Ignored);
                kids[i]->setSizePolicy(policy);
                kids[i]->setProperty("weight", weight);
                l->addWidget(kids[i], weight, Qt::AlignTop);
            }
        } else {
            // The spare width goes into stretches: on both sides for "center", before the first
            // child for "end", between neighbours for "between". With a single child "between"
            // adds none.
            const bool center = align == QLatin1String("center");
            const bool end = align == QLatin1String("end");
            const bool between = align == QLatin1String("between");
            if (center || end)
                l->addStretch(1);
            for (int i = 0; i < kids.size(); ++i) {
                if (between && i > 0)
                    l->addStretch(1);
                QSizePolicy policy = kids[i]->sizePolicy();
                // Keeps each child from growing past its natural width, so that the free space
                // goes to the stretches and not to the children.
                policy.setHorizontalPolicy(QSizePolicy::Maximum);
                kids[i]->setSizePolicy(policy);
                l->addWidget(kids[i], 0, Qt::AlignTop);
            }
            if (center)
                l->addStretch(1);
        }
        return w;
    }
    if (T("column")) {
        auto *w = new QWidget;
        auto *l = vbox(w, 0, 0, 0, 0, gap(node.text(QStringLiteral("gap"), QStringLiteral("normal"))));
        for (QWidget *c : children(node))
            l->addWidget(c);
        return w;
    }
    if (T("card")) {
        auto *card = box(bordered(isIOS() ? 12 : 8, Qt::white));
        auto *l = vbox(card, 14, 14, 14, 14);
        const QString title = node.text(QStringLiteral("title"));
        if (!title.isEmpty()) {
            l->addWidget(text(title, kFontPx, QColor(0xFF1F1F24), 600));
            l->addSpacing(10);
        }
        for (QWidget *c : children(node)) {
            l->addWidget(c);
            l->addSpacing(10);
        }
        return card;
    }
    if (T("divider"))
        return rule();
    if (T("spacer")) {
        auto *w = new QWidget;
        // Twice the gap of the same word: 12 for "small", 24 for "normal", 48 for "large" and 0
        // for "none".
        w->setFixedHeight(2 * gap(node.text(QStringLiteral("size"), QStringLiteral("normal"))));
        w->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        return w;
    }
    if (T("modal")) {
        auto *modal = box(bordered(isMobile() ? 16 : 10, Qt::white));
        auto *l = vbox(modal, 16, 16, 16, 16);
        if (isMobile()) {
            auto *handle = new WirePainted(QSize(36, 4), [](QPainter &p, const QRectF &r) {
                p.setPen(Qt::NoPen);
                p.setBrush(Wire::line);
                p.drawRoundedRect(r, 2, 2);
            });
            l->addWidget(handle, 0, Qt::AlignHCenter);
            l->addSpacing(12);
        }
        // Unlike in a card or a section, the title's line is added even when it is empty, so it
        // still takes its height.
        l->addWidget(text(node.text(QStringLiteral("title")), 16, QColor(0xFF1F1F24), 600));
        l->addSpacing(10);
        for (QWidget *c : children(node)) {
            l->addWidget(c);
            l->addSpacing(8);
        }
        return modal;
    }
    // Always drawn open: the children are shown below the heading whatever the document says, and
    // the arrow is only a picture.
    if (T("accordion")) {
        auto *acc = box(bordered(6));
        auto *l = vbox(acc);
        auto *head = new QWidget;
        auto *hl = hbox(head, 12, 12, 12, 12);
        hl->addWidget(text(node.text(QStringLiteral("title"))), 1);
        hl->addWidget(icon(QStringLiteral("expand_more"), 18, Wire::muted));
        l->addWidget(head);
        for (QWidget *c : children(node)) {
            auto *holder = new QWidget;
            // No padding on top, because the heading or the child before already leaves 12 below
            // itself.
            vbox(holder, 12, 0, 12, 12)->addWidget(c);
            l->addWidget(holder);
        }
        return acc;
    }
    if (T("sidebar")) {
        WireBox::Style s;
        s.ruleRight = true;
        auto *side = box(s);
        side->setFixedWidth(200);
        // The wrapper copies this policy, so a box layout around it keeps the column from being
        // stretched.
        side->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        auto *l = vbox(side, 12, 12, 12, 12);
        const QString title = node.text(QStringLiteral("title"));
        if (!title.isEmpty()) {
            l->addWidget(text(title, kFontPx, QColor(0xFF1F1F24), 600));
            l->addSpacing(12);
        }
        const QStringList items = node.items(QStringLiteral("items"));
        // Menu entries come first, the element's children under them. An entry with a link is
        // coloured in every mode, but it can be clicked only where menuItem() wraps it.
        for (int i = 0; i < items.size(); ++i) {
            const QString target = linkAt(node, i);
            QLabel *label = text(items[i], kFontPx, target.isEmpty() ? QColor(0xFF1F1F24) : Wire::primary);
            label->setContentsMargins(0, 6, 0, 6);
            l->addWidget(menuItem(label, target));
        }
        for (QWidget *c : children(node))
            l->addWidget(c);
        l->addStretch(1);
        return side;
    }
    return nullptr;
}

// ---- Navigation ----

QWidget *MockupRenderer::navigationBody(const MockupNode &node, const QString &type)
{
    const auto T = [&](const char *name) { return type == QLatin1String(name); };
    const QStringList items = node.items(QStringLiteral("items"));
    // The zero-based index of the current entry. It is not checked against the list: an index
    // outside it simply marks no tab, while the stepper compares by order and fills every step
    // when the index lies past the end.
    const qint64 active = node.number(QStringLiteral("active"));
    if (T("header")) {
        WireBox::Style s;
        s.ruleBottom = true;
        auto *bar = box(s);
        auto *l = hbox(bar, 16, 12, 16, 12);
        l->addWidget(text(node.text(QStringLiteral("title")), 17, QColor(0xFF1F1F24), 600, false));
        l->addSpacing(24);
        for (int i = 0; i < items.size(); ++i) {
            const QString target = linkAt(node, i);
            l->addWidget(
                menuItem(text(items[i], kFontPx, target.isEmpty() ? Wire::muted : Wire::primary, 400, false), target));
            l->addSpacing(16);
        }
        l->addStretch(1);
        const QString action = node.text(QStringLiteral("action"));
        if (!action.isEmpty())
            l->addWidget(new WireButton(action, WireButton::Kind::Disabled, Wire::primary, false));
        return bar;
    }
    if (T("appBar")) {
        const bool back = node.flag(QStringLiteral("back"));
        const QString action = node.text(QStringLiteral("action"));
        // On iOS the bar is a line of controls with a large title below; otherwise it is one
        // coloured row of fixed height. In both the action's text is not shown: any text that is
        // not empty puts a fixed icon there.
        if (isIOS()) {
            WireBox::Style s;
            s.fill = rgb(0xFFF9F9F9);
            auto *bar = box(s);
            auto *l = vbox(bar, 16, 12, 16, 8);
            auto *lineW = new QWidget;
            auto *line = hbox(lineW);
            if (back) {
                line->addWidget(icon(QStringLiteral("arrow_back_ios"), 20, Wire::primary));
                line->addWidget(text(QStringLiteral("Назад"), kFontPx, Wire::primary, 400, false));
            }
            line->addStretch(1);
            if (!action.isEmpty())
                line->addWidget(icon(QStringLiteral("more_horiz"), 22, Wire::primary));
            // Without a back link and an action the line holds only a stretch. The minimum height
            // keeps its place, so the title sits equally low with and without them.
            lineW->setMinimumHeight(22);
            l->addWidget(lineW);
            l->addWidget(text(node.text(QStringLiteral("title")), 30, QColor(0xFF1F1F24), 700));
            return bar;
        }
        WireBox::Style s;
        s.fill = Wire::primary;
        auto *bar = box(s);
        bar->setFixedHeight(56);
        bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        auto *l = hbox(bar, 12, 0, 12, 0);
        if (back) {
            l->addWidget(icon(QStringLiteral("arrow_back"), 22, Qt::white));
            l->addSpacing(16);
        }
        // The title takes all the spare width, which pushes the action's icon to the right edge.
        l->addWidget(text(node.text(QStringLiteral("title")), 19, Qt::white, 500, false), 1);
        if (!action.isEmpty())
            l->addWidget(icon(QStringLiteral("more_vert"), 22, Qt::white));
        return bar;
    }
    // Both types share one look: a row of labels above a rule, the active one bold and coloured.
    // The labels are padded below instead of the row, so a linked entry can be clicked down to the
    // rule.
    if (T("navMenu") || T("tabs")) {
        auto *w = new QWidget;
        auto *l = vbox(w);
        auto *rowW = new QWidget;
        auto *row = hbox(rowW);
        for (int i = 0; i < items.size(); ++i) {
            const bool on = i == active;
            QLabel *label = text(items[i], kFontPx, on ? Wire::primary : Wire::muted, on ? 600 : 400, false);
            label->setContentsMargins(0, 0, 0, 8);
            row->addWidget(menuItem(label, linkAt(node, i)));
            row->addSpacing(20);
        }
        row->addStretch(1);
        l->addWidget(rowW);
        l->addWidget(rule());
        return w;
    }
    if (T("bottomTabs")) {
        WireBox::Style s;
        s.ruleTop = true;
        s.fill = isIOS() ? rgb(0xFFF9F9F9) : QColor(Qt::white);
        auto *bar = box(s);
        auto *l = hbox(bar, 0, 8, 0, 8);
        for (int i = 0; i < items.size(); ++i) {
            const QColor c = i == active ? Wire::primary : Wire::muted;
            auto *entry = new QWidget;
            auto *el = vbox(entry);
            // The icon depends on the position only: a house for the first entry and a circle for
            // the others, whatever their labels say.
            el->addWidget(icon(i == 0 ? QStringLiteral("home") : QStringLiteral("radio_button_unchecked"), 22, c), 0,
                          Qt::AlignHCenter);
            QLabel *label = text(items[i], 11, c, 400, false);
            label->setAlignment(Qt::AlignHCenter);
            el->addWidget(label);
            // Equal stretch for all entries, so each tab gets its share of the bar however long
            // its label is.
            l->addWidget(menuItem(entry, linkAt(node, i)), 1);
        }
        return bar;
    }
    if (T("breadcrumbs")) {
        auto *w = new QWidget;
        auto *l = hbox(w);
        for (int i = 0; i < items.size(); ++i) {
            // The separator goes before every entry but the first, so the trail neither begins nor
            // ends with a chevron.
            if (i > 0) {
                l->addSpacing(6);
                l->addWidget(icon(QStringLiteral("chevron_right"), 14, Wire::muted));
                l->addSpacing(6);
            }
            const QString target = linkAt(node, i);
            l->addWidget(
                menuItem(text(items[i], 13, target.isEmpty() ? Wire::muted : Wire::primary, 400, false), target));
        }
        l->addStretch(1);
        return w;
    }
    if (T("pagination")) {
        // Limited while still 64 bits wide, so that a huge number cannot overflow in the
        // conversion to int. A count of 0 gives one page, 50 gives nine. The first page is always
        // drawn as the current one.
        const int pages = int(std::clamp<qint64>(node.number(QStringLiteral("pages"), 5), 1, 9));
        auto *w = new QWidget;
        auto *l = hbox(w);
        l->addStretch(1);
        for (int i = 1; i <= pages; ++i) {
            auto *page = box(bordered(6, i == 1 ? Wire::primary : QColor(Qt::transparent)));
            page->setObjectName(QStringLiteral("prototype.page"));
            page->setFixedSize(30, 30);
            QLabel *n = text(QString::number(i), 13, i == 1 ? QColor(Qt::white) : QColor(0xFF1F1F24), 400, false);
            n->setAlignment(Qt::AlignCenter);
            vbox(page)->addWidget(n);
            l->addSpacing(3);
            l->addWidget(page);
            l->addSpacing(3);
        }
        l->addStretch(1);
        return w;
    }
    if (T("stepper")) {
        auto *w = new QWidget;
        auto *l = hbox(w);
        for (int i = 0; i < items.size(); ++i) {
            // The current step counts as done: with active = 1 the first two circles are filled
            // and the third is not.
            const bool done = i <= active;
            if (i > 0) {
                auto *joint = new QWidget;
                auto *jl = vbox(joint, 8, 11, 8, 0);
                jl->addWidget(rule());
                jl->addStretch(1);
                l->addWidget(joint, 1);
            }
            const QString number = QString::number(i + 1);
            // The number and the state are copied into the painter, as the loop's variables are
            // gone when it runs.
            auto *circle = new WirePainted(QSize(24, 24), [done, number](QPainter &p, const QRectF &r) {
                p.setPen(Qt::NoPen);
                p.setBrush(done ? Wire::primary : Wire::line);
                p.drawEllipse(r);
                QFont f = p.font();
                f.setPixelSize(11);
                p.setFont(f);
                p.setPen(done ? QColor(Qt::white) : Wire::muted);
                p.drawText(r, Qt::AlignCenter, number);
            });
            circle->setObjectName(QStringLiteral("prototype.step"));
            circle->setProperty("filled", done);
            l->addWidget(circle);
            l->addSpacing(6);
            l->addWidget(text(items[i], 13, done ? QColor(0xFF1F1F24) : Wire::muted, 400, false));
        }
        // With two or more steps the connecting lines take the spare width. A single step has
        // none, so a stretch keeps it on the left.
        if (items.size() <= 1)
            l->addStretch(1);
        return w;
    }
    return nullptr;
}

// ---- Form inputs ----

QWidget *MockupRenderer::formBody(const MockupNode &node, const QString &type)
{
    const auto T = [&](const char *name) { return type == QLatin1String(name); };
    const QString label = node.text(QStringLiteral("label"));
    // Adds neither label nor gap when the label is empty, so the field moves up. The lambda refers
    // to local variables and is used only during this call.
    const auto fieldLabel = [&](QVBoxLayout *l, const QString &suffix = {}) {
        if (label.isEmpty())
            return;
        l->addWidget(text(label + suffix, 13, Wire::muted));
        l->addSpacing(4);
    };
    // The white fill applies only on iOS, where the page itself is grey; elsewhere the field stays
    // transparent. The height of 40 is fixed, so fields line up whatever they contain.
    const auto fieldBox = [&](qreal radius, bool fill) {
        auto *f = box(bordered(radius, fill && isIOS() ? QColor(Qt::white) : QColor(Qt::transparent)));
        f->setFixedHeight(40);
        f->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        return f;
    };
    if (T("textField") || T("passwordField") || T("searchField")) {
        auto *w = new QWidget;
        auto *l = vbox(w);
        fieldLabel(l, node.flag(QStringLiteral("required")) ? QStringLiteral(" *") : QString());
        auto *field = fieldBox(isIOS() && T("textField") ? 10 : 6, true);
        auto *fl = hbox(field, 12, 0, 12, 0);
        if (T("searchField")) {
            fl->addWidget(icon(QStringLiteral("search"), 18, Wire::muted));
            fl->addSpacing(8);
        }
        const QString value = node.text(QStringLiteral("value"));
        // A password field shows the same eight dots whatever the value is, so neither its text
        // nor its length appears. The other fields show the value, or the placeholder if there is
        // none. The colour below depends on the value alone, so the dots are grey while it is
        // empty.
        QString shown = T("passwordField") ? QStringLiteral("••••••••")
            : value.isEmpty()              ? node.text(QStringLiteral("placeholder"))
                                           : value;
        QLabel *t = text(shown, kFontPx, value.isEmpty() ? Wire::muted : QColor(0xFF1F1F24), 400, false);
        t->setObjectName(QStringLiteral("prototype.field.text"));
        fl->addWidget(t, 1);
        l->addWidget(field);
        return w;
    }
    if (T("textArea")) {
        auto *w = new QWidget;
        auto *l = vbox(w);
        fieldLabel(l);
        // Huge counts would pass the widget size limit.
        const int lines = int(std::clamp<qint64>(node.number(QStringLiteral("lines"), 3), 0, 200));
        auto *area = box(bordered(6, isIOS() ? QColor(Qt::white) : QColor(Qt::transparent)));
        area->setObjectName(QStringLiteral("prototype.textArea"));
        // 24 per line plus 16 of padding: the default of 3 lines gives 88, no lines give 16.
        area->setFixedHeight(lines * 24 + 16);
        area->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        l->addWidget(area);
        return w;
    }
    if (T("select")) {
        auto *w = new QWidget;
        auto *l = vbox(w);
        fieldLabel(l);
        auto *field = fieldBox(6, true);
        auto *fl = hbox(field, 12, 0, 12, 0);
        const QStringList items = node.items(QStringLiteral("items"));
        QString value = node.text(QStringLiteral("value"));
        // Without a value the first item is shown as if chosen, and the prompt appears only when
        // there are no items either.
        if (value.isEmpty())
            value = items.isEmpty() ? QStringLiteral("Выберите") : items.first();
        QLabel *t = text(value, kFontPx, QColor(0xFF1F1F24), 400, false);
        t->setObjectName(QStringLiteral("prototype.field.text"));
        fl->addWidget(t, 1);
        fl->addWidget(icon(QStringLiteral("expand_more"), 18, Wire::muted));
        l->addWidget(field);
        return w;
    }
    if (T("checkbox")) {
        const bool checked = node.flag(QStringLiteral("checked"));
        auto *w = new QWidget;
        auto *l = hbox(w);
        l->addWidget(icon(checked ? QStringLiteral("check_box") : QStringLiteral("check_box_outline_blank"), 20,
                          checked ? Wire::primary : Wire::muted));
        l->addSpacing(8);
        l->addWidget(text(label, kFontPx, QColor(0xFF1F1F24), 400, false));
        l->addStretch(1);
        return w;
    }
    if (T("radioGroup")) {
        auto *w = new QWidget;
        auto *l = vbox(w);
        if (!label.isEmpty())
            l->addWidget(text(label, 13, Wire::muted));
        const QStringList items = node.items(QStringLiteral("items"));
        const qint64 active = node.number(QStringLiteral("active"));
        for (int i = 0; i < items.size(); ++i) {
            // At most one entry is on; an index outside the list leaves them all off.
            const bool on = i == active;
            auto *lineW = new QWidget;
            auto *line = hbox(lineW, 0, 6, 0, 0);
            line->addWidget(icon(on ? QStringLiteral("radio_button_checked") : QStringLiteral("radio_button_unchecked"),
                                 20, on ? Wire::primary : Wire::muted));
            line->addSpacing(8);
            line->addWidget(text(items[i], kFontPx, QColor(0xFF1F1F24), 400, false), 1);
            l->addWidget(lineW);
        }
        return w;
    }
    if (T("segmented")) {
        WireBox::Style s;
        s.fill = rgb(0xFFE9E9EB);
        s.radius = 9;
        auto *track = box(s);
        auto *l = hbox(track, 2, 2, 2, 2);
        const QStringList items = node.items(QStringLiteral("items"));
        const qint64 active = node.number(QStringLiteral("active"));
        for (int i = 0; i < items.size(); ++i) {
            // Only the active segment gets a white fill; the others keep the default style, so the
            // grey track shows through.
            WireBox::Style seg;
            if (i == active) {
                seg.fill = Qt::white;
                seg.radius = 7;
            }
            auto *segment = box(seg);
            QLabel *t = text(items[i], 13, QColor(0xFF1F1F24), 400, false);
            t->setAlignment(Qt::AlignCenter);
            vbox(segment, 0, 6, 0, 6)->addWidget(t);
            QSizePolicy p = segment->sizePolicy();
            // Ignoring the text's width together with the equal stretch makes all segments the
            // same width.
            p.setHorizontalPolicy(QSizePolicy::Ignored);
            segment->setSizePolicy(p);
            l->addWidget(segment, 1);
        }
        return track;
    }
    if (T("chips")) {
        auto *w = new QWidget;
        auto *flow = new FlowLayout(w, 8, 8);
        flow->setContentsMargins(0, 0, 0, 0);
        const QStringList items = node.items(QStringLiteral("items"));
        const qint64 active = node.number(QStringLiteral("active"));
        for (int i = 0; i < items.size(); ++i) {
            WireBox::Style s = bordered(8);
            if (i == active) {
                s.border = Wire::primary;
                s.fill = Wire::withAlpha(Wire::primary, 0.12);
            }
            auto *chip = box(s);
            hbox(chip, 12, 6, 12, 6)->addWidget(text(items[i], 13, QColor(0xFF1F1F24), 400, false));
            flow->addWidget(chip);
        }
        return w;
    }
    if (T("switchToggle")) {
        const bool on = node.flag(QStringLiteral("value"), true);
        const bool ios = isIOS();
        auto *w = new QWidget;
        auto *l = hbox(w);
        l->addWidget(text(label), 1);
        // Inert: drawn in the toolkit's disabled look (faded).
        auto *sw = new WirePainted(ios ? QSize(51, 31) : QSize(52, 32), [on, ios](QPainter &p, const QRectF &r) {
            p.setPen(Qt::NoPen);
            // Half way to white, the thumb staying opaque.
            const auto faded = [](const QColor &c) {
                // Mixes each channel half and half with white: 0 becomes 0.5 and 1 stays 1. The
                // result is opaque, so the track does not show through the thumb as it would with
                // a half transparent painter.
                return QColor::fromRgbF(0.5f * c.redF() + 0.5f, 0.5f * c.greenF() + 0.5f, 0.5f * c.blueF() + 0.5f);
            };
            const QColor accent = faded(ios ? QColor(0xFF34C759) : Wire::primary);
            if (ios) {
                p.setBrush(on ? accent : QColor(0xFFE9E9EA));
                p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
                p.setBrush(Qt::white);
                // The thumb is 4 lower than the track, 2 free on each side: 27 in a track 31 high.
                const qreal d = r.height() - 4;
                p.drawEllipse(QRectF(on ? r.right() - d - 2 : r.left() + 2, r.top() + 2, d, d));
            } else {
                p.setBrush(on ? accent : QColor(0xFFF2EFF4));
                p.setPen(on ? Qt::NoPen : QPen(faded(QColor(0xFF79747E)), 2));
                // Pulled in by 1 so the outline, 2 wide, stays inside. The shape is then 30 high,
                // and the radius of 32 / 2 - 1 = 15 makes its ends exact half circles.
                p.drawRoundedRect(r.adjusted(1, 1, -1, -1), r.height() / 2 - 1, r.height() / 2 - 1);
                p.setPen(Qt::NoPen);
                p.setBrush(on ? QColor(Qt::white) : faded(QColor(0xFF79747E)));
                // The thumb grows from 16 to 24 when on, but its centre stays 16 from the edge in
                // both states.
                const qreal d = on ? 24 : 16;
                const qreal cx = on ? r.right() - 16 : r.left() + 16;
                p.drawEllipse(QPointF(cx, r.center().y()), d / 2, d / 2);
            }
        });
        sw->setObjectName(QStringLiteral("prototype.switch"));
        sw->setProperty("on", on);
        l->addWidget(sw);
        return w;
    }
    if (T("slider")) {
        // The stored value is a percentage and is limited to 0 to 100 before it becomes a
        // fraction, so the thumb cannot leave the track.
        const qreal value = std::clamp<qint64>(node.number(QStringLiteral("value"), 50), 0, 100) / 100.0;
        const bool ios = isIOS();
        auto *w = new QWidget;
        auto *l = vbox(w);
        if (!label.isEmpty())
            l->addWidget(text(label, 13, Wire::muted));
        auto *slider = new WirePainted(QSize(0, 28), [value, ios](QPainter &p, const QRectF &r) {
            p.setOpacity(0.5);
            const qreal thumb = ios ? 24 : 20;
            // The track begins and ends half a thumb inside the widget, so the thumb is never cut
            // off at its ends. In a width of 220 with a thumb of 20 it travels 200: a value of 0.5
            // puts it at 10 + 100 = 110.
            const qreal left = r.left() + thumb / 2;
            const qreal width = r.width() - thumb;
            const qreal x = left + width * value;
            const qreal cy = r.center().y();
            p.setPen(Qt::NoPen);
            p.setBrush(ios ? QColor(0xFFE5E5EA) : Wire::withAlpha(Wire::primary, 0.24));
            p.drawRoundedRect(QRectF(left, cy - 2, width, 4), 2, 2);
            p.setBrush(ios ? QColor(0xFF007AFF) : Wire::primary);
            p.drawRoundedRect(QRectF(left, cy - 2, x - left, 4), 2, 2);
            p.setBrush(ios ? QColor(Qt::white) : Wire::primary);
            if (ios)
                p.setPen(QPen(QColor::fromRgba(0x33000000), 0.5));
            p.drawEllipse(QPointF(x, cy), thumb / 2, thumb / 2);
        });
        slider->setObjectName(QStringLiteral("prototype.slider"));
        slider->setProperty("value", value);
        l->addWidget(slider);
        return w;
    }
    if (T("datePicker") || T("timePicker")) {
        const bool date = T("datePicker");
        // The iOS form is a picture of a wheel with three fixed samples, the middle one larger;
        // the element's value is used only by the field drawn on the other platforms.
        if (isIOS()) {
            auto *wheel = box(bordered(12, Qt::white));
            wheel->setFixedHeight(120);
            wheel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
            auto *l = vbox(wheel);
            l->addStretch(1);
            const auto centred = [&](QLabel *t) {
                t->setAlignment(Qt::AlignHCenter);
                l->addWidget(t);
            };
            centred(text(label, 13, Wire::muted, 400, false));
            l->addSpacing(4);
            const QStringList samples = date
                ? QStringList{QStringLiteral("12 марта 2026"), QStringLiteral("13 марта 2026"),
                              QStringLiteral("14 марта 2026")}
                : QStringList{QStringLiteral("09 : 30"), QStringLiteral("10 : 00"), QStringLiteral("10 : 30")};
            centred(text(samples[0], 14, Wire::muted, 400, false));
            centred(text(samples[1], 17, QColor(0xFF1F1F24), 400, false));
            centred(text(samples[2], 14, Wire::muted, 400, false));
            l->addStretch(1);
            return wheel;
        }
        auto *w = new QWidget;
        auto *l = vbox(w);
        fieldLabel(l);
        auto *field = fieldBox(6, false);
        auto *fl = hbox(field, 12, 0, 12, 0);
        const QString value = node.text(QStringLiteral("value"));
        // Without a value the field shows the expected format in grey, in the way of a
        // placeholder.
        const QString empty = date ? QStringLiteral("дд.мм.гггг") : QStringLiteral("чч:мм");
        fl->addWidget(text(value.isEmpty() ? empty : value, kFontPx, value.isEmpty() ? Wire::muted : QColor(0xFF1F1F24),
                           400, false),
                      1);
        fl->addWidget(icon(date ? QStringLiteral("calendar_today") : QStringLiteral("schedule"), 16, Wire::muted));
        l->addWidget(field);
        return w;
    }
    if (T("fileUpload")) {
        auto *drop = box(bordered(8));
        auto *l = hbox(drop, 16, 16, 16, 16);
        l->addStretch(1);
        l->addWidget(icon(QStringLiteral("upload_file"), 18, Wire::muted));
        l->addSpacing(8);
        l->addWidget(text(label, kFontPx, Wire::muted, 400, false));
        l->addStretch(1);
        return drop;
    }
    return nullptr;
}

// ---- Actions ----

QWidget *MockupRenderer::actionBody(const MockupNode &node, const QString &type)
{
    const auto T = [&](const char *name) { return type == QLatin1String(name); };
    if (T("button")) {
        const QString variant = node.text(QStringLiteral("variant"), QStringLiteral("primary"));
        // Inert buttons keep their active colours (the enabled look).
        const QColor accent = variant == QLatin1String("danger") ? Wire::danger : Wire::primary;
        // "danger" changes only the colour and keeps the filled form. An unknown variant looks
        // like the primary one. The icon's name is not passed on, only whether there is one.
        const WireButton::Kind kind = variant == QLatin1String("secondary") ? WireButton::Kind::Outlined
            : variant == QLatin1String("text")                              ? WireButton::Kind::Text
                                                                            : WireButton::Kind::Filled;
        auto *button = new WireButton(node.text(QStringLiteral("label")), kind, accent,
                                      !node.text(QStringLiteral("icon")).isEmpty());
        // Not wide: at its own width on the left of its row, placed so by
        // the element's wrapper rather than a holder widget of its own.
        if (!node.flag(QStringLiteral("wide")))
            button->setProperty(kLeftAligned, true);
        return button;
    }
    if (T("iconButton"))
        return icon(QStringLiteral("more_horiz"), 24, Wire::muted);
    if (T("buttonGroup")) {
        auto *w = new QWidget;
        auto *l = hbox(w);
        const QString align = node.text(QStringLiteral("align"), QStringLiteral("end"));
        const bool start = align == QLatin1String("start");
        const bool center = align == QLatin1String("center");
        // Everything but "start" gets a stretch in front, and "start" and "center" get one behind.
        // An unknown word therefore acts like "end".
        if (!start)
            l->addStretch(1);
        for (QWidget *c : children(node)) {
            l->addSpacing(8);
            QSizePolicy p = c->sizePolicy();
            // Buttons keep their own width; otherwise they would share the spare space with the
            // stretches. The policy is set on the child's wrapper, since that is what this layout
            // places.
            p.setHorizontalPolicy(QSizePolicy::Maximum);
            c->setSizePolicy(p);
            l->addWidget(c);
        }
        if (start || center)
            l->addStretch(1);
        return w;
    }
    if (T("fab")) {
        auto *w = new QWidget;
        auto *l = hbox(w);
        l->addStretch(1);
        l->addWidget(new WirePainted(QSize(56, 56), [](QPainter &p, const QRectF &r) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(0x22000000));
            // The shadow is the same circle as the button moved down by 2. Both are 54 across, so
            // together they fit the 56 pixel square, and the plus sign is centred on the button,
            // not on the square.
            p.drawEllipse(r.adjusted(1, 2, -1, 0));
            p.setBrush(Wire::primary);
            p.drawEllipse(r.adjusted(1, 0, -1, -2));
            p.setPen(QPen(Qt::white, 2.5));
            const QPointF c = r.adjusted(1, 0, -1, -2).center();
            p.drawLine(c - QPointF(8, 0), c + QPointF(8, 0));
            p.drawLine(c - QPointF(0, 8), c + QPointF(0, 8));
        }));
        return w;
    }
    return nullptr;
}

// ---- Data display ----

QWidget *MockupRenderer::dataBody(const MockupNode &node, const QString &type)
{
    const auto T = [&](const char *name) { return type == QLatin1String(name); };
    if (T("table")) {
        const QStringList columns = node.items(QStringLiteral("columns"));
        const int rows = int(std::clamp<qint64>(node.number(QStringLiteral("rows"), 5), 0, 12));
        auto *table = box(bordered(6));
        // One pixel on each side keeps the grey heading and the row lines from covering the
        // table's border.
        auto *l = vbox(table, 1, 1, 1, 1);
        WireBox::Style head;
        head.fill = rgb(0xFFF6F6F9);
        auto *header = box(head);
        auto *hl = hbox(header, 12, 10, 12, 10);
        for (const QString &c : columns) {
            QLabel *t = text(c, 13, QColor(0xFF1F1F24), 600, false);
            // Headings and cells ignore their content's width and have equal stretch within the
            // same side margins. That is what lines up the columns, as every row is a separate
            // layout.
            t->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            hl->addWidget(t, 1);
        }
        l->addWidget(header);
        for (int r = 0; r < rows; ++r) {
            WireBox::Style line;
            line.ruleTop = true;
            auto *rowBox = box(line);
            rowBox->setObjectName(QStringLiteral("prototype.table.row"));
            auto *rl = hbox(rowBox, 12, 10, 12, 10);
            for (int c = 0; c < columns.size(); ++c) {
                auto *cell = new QWidget;
                cell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
                auto *cl = hbox(cell, 0, 0, 12, 0);
                cl->addWidget(placeholderBar(0, 10));
                rl->addWidget(cell, 1);
            }
            // Without columns a row would be empty and collapse to its padding; one bar across
            // stands in for the cells.
            if (columns.isEmpty())
                rl->addWidget(placeholderBar(0, 10));
            l->addWidget(rowBox);
        }
        return table;
    }
    if (T("list")) {
        auto *list = box(bordered(isIOS() ? 10 : 6, isIOS() ? QColor(Qt::white) : QColor(Qt::transparent)));
        auto *l = vbox(list, 1, 1, 1, 1);
        int lines = 0;
        // The counter runs on over the children and the placeholder rows after them, so a rule
        // stands between any two lines and none before the first. Two children and three
        // placeholders give four rules.
        const auto ruleBefore = [&] {
            if (lines++ > 0) {
                QWidget *r = rule();
                r->setObjectName(QStringLiteral("prototype.list.rule"));
                l->addWidget(r);
            }
        };
        for (QWidget *c : children(node)) {
            ruleBefore();
            l->addWidget(c);
        }
        const int rows = int(std::clamp<qint64>(node.number(QStringLiteral("rows")), 0, 10));
        for (int r = 0; r < rows; ++r) {
            ruleBefore();
            auto *line = new QWidget;
            line->setObjectName(QStringLiteral("prototype.list.placeholder"));
            line->setFixedHeight(44);
            auto *ll = hbox(line, 14, 0, 14, 0);
            ll->addWidget(placeholderBar(160, 10));
            ll->addStretch(1);
            l->addWidget(line);
        }
        return list;
    }
    if (T("listItem")) {
        auto *w = new QWidget;
        auto *l = hbox(w, 14, 10, 14, 10);
        // The icon's name is not looked up: any text that is not empty gives the same circle.
        if (!node.text(QStringLiteral("icon")).isEmpty()) {
            l->addWidget(icon(QStringLiteral("radio_button_unchecked"), 20, Wire::muted));
            l->addSpacing(10);
        }
        auto *texts = new QWidget;
        auto *tl = vbox(texts);
        tl->addWidget(text(node.text(QStringLiteral("title"))));
        const QString subtitle = node.text(QStringLiteral("subtitle"));
        if (!subtitle.isEmpty())
            tl->addWidget(text(subtitle, 12, Wire::muted));
        l->addWidget(texts, 1);
        if (node.flag(QStringLiteral("chevron"), true))
            l->addWidget(
                icon(isIOS() ? QStringLiteral("arrow_forward_ios") : QStringLiteral("chevron_right"), 16, Wire::muted));
        return w;
    }
    if (T("cardGrid")) {
        const int columns = int(std::clamp<qint64>(node.number(QStringLiteral("columns"), 3), 1, 6));
        // Here "items" is a number of cards, not a list of labels as in menus. Limiting both
        // counts keeps at least one card and one column and at most 24 cards in 6 columns.
        const int items = int(std::clamp<qint64>(node.number(QStringLiteral("items"), 6), 1, 24));
        const QString title = node.text(QStringLiteral("title"), QStringLiteral("Название"));
        QList<QWidget *> cards;
        for (int i = 0; i < items; ++i) {
            auto *card = box(bordered(8));
            card->setObjectName(QStringLiteral("prototype.cardGrid.card"));
            auto *cl = vbox(card, 1, 1, 1, 1);
            WireBox::Style img;
            img.fill = Wire::imageGrey;
            // One less than the card's radius of 8, because the picture sits 1 pixel inside the
            // border and its corners should follow the card's.
            img.radius = 7;
            auto *image = box(img);
            auto *il = vbox(image);
            il->addWidget(icon(QStringLiteral("image"), 24, Wire::muted), 0, Qt::AlignCenter);
            cl->addWidget(image, 1);
            QLabel *caption = text(title, 12, QColor(0xFF1F1F24), 400, false);
            caption->setContentsMargins(8, 8, 8, 8);
            cl->addWidget(caption);
            cards.append(card);
        }
        return new WireCardGrid(columns, cards);
    }
    if (T("statTile")) {
        auto *tile = box(bordered(8));
        auto *l = vbox(tile, 14, 14, 14, 14);
        l->addWidget(text(node.text(QStringLiteral("label")), 12, Wire::muted));
        l->addSpacing(4);
        l->addWidget(text(node.text(QStringLiteral("value")), 24, QColor(0xFF1F1F24), 600));
        const QString hint = node.text(QStringLiteral("hint"));
        if (!hint.isEmpty())
            l->addWidget(text(hint, 11, Wire::muted));
        return tile;
    }
    if (T("chart")) {
        auto *chart = box(bordered(8));
        chart->setFixedHeight(160);
        chart->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        auto *l = vbox(chart, 12, 12, 12, 12);
        const QString title = node.text(QStringLiteral("title"));
        if (!title.isEmpty())
            l->addWidget(text(title, 13, QColor(0xFF1F1F24), 600));
        // The charts are fixed pictures; only the kind and the title come from the element. Any
        // kind other than "pie" and "line" is drawn as bars.
        const QString kind = node.text(QStringLiteral("kind"), QStringLiteral("bars"));
        WirePainted::Paint paint;
        if (kind == QLatin1String("pie")) {
            paint = [](QPainter &p, const QRectF &r) {
                const qreal d = std::min<qreal>(90, std::min(r.width(), r.height()));
                const QRectF disc(r.center().x() - d / 2, r.center().y() - d / 2, d, d);
                // A sweep from the rightmost point, clockwise on screen; Qt's
                // conical gradient runs the other way, so its stops are mirrored.
                QConicalGradient g(disc.center(), 0);
                g.setColorAt(1.0, Wire::primary);
                g.setColorAt(0.55, Wire::withAlpha(Wire::primary, 0.5));
                // Two stops almost at the same place make a hard edge between the coloured 45 %
                // and the grey rest; a single stop would blend them into each other.
                g.setColorAt(0.5499, Wire::bar);
                g.setColorAt(0.0, Wire::bar);
                p.setPen(Qt::NoPen);
                p.setBrush(g);
                p.drawEllipse(disc);
            };
        } else if (kind == QLatin1String("line")) {
            paint = [](QPainter &p, const QRectF &r) {
                static const qreal ys[] = {0.6, 0.3, 0.5, 0.2, 0.4, 0.1};
                QPainterPath path;
                for (int i = 0; i < 6; ++i) {
                    // The values are fractions of the height measured from the top, so 0.1 is the
                    // highest point. Six points need five steps, which puts the last one on the
                    // right edge.
                    const QPointF pt(r.left() + i * r.width() / 5, r.top() + r.height() * ys[i]);
                    i == 0 ? path.moveTo(pt) : path.lineTo(pt);
                }
                p.setPen(QPen(QColor(0xFF3F51B5), 2));
                p.setBrush(Qt::NoBrush);
                p.drawPath(path);
            };
        } else {
            paint = [](QPainter &p, const QRectF &r) {
                static const qreal hs[] = {0.4, 0.7, 0.5, 0.9, 0.6, 0.8};
                // The spare width is divided so that the sixth bar ends at the right edge. In a
                // width of 222 the step is 40, and the last bar runs from 200 to 222.
                const qreal step = (r.width() - 22) / 5;
                p.setPen(Qt::NoPen);
                p.setBrush(Wire::withAlpha(Wire::primary, 0.75));
                for (int i = 0; i < 6; ++i) {
                    const qreal h = r.height() * hs[i];
                    // Rounded on top only: one path, filled once.
                    QPainterPath bar;
                    // The rounded and the plain rectangle overlap. With the default odd-even rule
                    // the overlap would be left as a hole; the winding rule fills the union once,
                    // so the translucent colour stays even.
                    bar.setFillRule(Qt::WindingFill);
                    const QRectF b(r.left() + i * step, r.bottom() - h, 22, h);
                    bar.addRoundedRect(b, 3, 3);
                    // Starts 3 below the top and squares off the lower corners. For a bar lower
                    // than 3 the offset is its own height, so the rectangle becomes empty instead
                    // of turning upside down.
                    bar.addRect(b.adjusted(0, std::min<qreal>(3, h), 0, 0));
                    p.drawPath(bar);
                }
            };
        }
        l->addWidget(new WirePainted(QSize(0, 0), paint), 1);
        return chart;
    }
    if (T("avatar")) {
        const QString label = node.text(QStringLiteral("label"), QStringLiteral("АБ"));
        return leftAligned(new WirePainted(QSize(36, 36), [label](QPainter &p, const QRectF &r) {
            p.setPen(Qt::NoPen);
            p.setBrush(Wire::withAlpha(Wire::primary, 0.15));
            p.drawEllipse(r);
            QFont f = p.font();
            f.setPixelSize(13);
            p.setFont(f);
            p.setPen(Wire::primary);
            p.drawText(r, Qt::AlignCenter, label);
        }));
    }
    if (T("badge")) {
        QColor c = kindColor(node.text(QStringLiteral("kind"), QStringLiteral("neutral")), "danger");
        // A neutral badge and any unknown kind are drawn in grey.
        if (!c.isValid())
            c = Wire::muted;
        WireBox::Style s;
        s.fill = Wire::withAlpha(c, 0.12);
        s.radius = 10;
        auto *pill = box(s);
        hbox(pill, 8, 3, 8, 3)->addWidget(text(node.text(QStringLiteral("text")), 12, c, 400, false));
        return leftAligned(pill);
    }
    if (T("image")) {
        const QString ratio = node.text(QStringLiteral("ratio"), QStringLiteral("wide"));
        const qreal r = ratio == QLatin1String("square") ? 1.0 : ratio == QLatin1String("tall") ? 0.75 : 16.0 / 9.0;
        auto *w = new QWidget;
        auto *l = vbox(w);
        auto *area = new WireRatio(r, [](QPainter &p, const QRectF &rect) {
            p.setPen(QPen(Wire::line, 1));
            p.setBrush(Wire::imageGrey);
            p.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
            // Without the icon font only the grey area is drawn, since the glyph's character would
            // show as some other sign in an ordinary font.
            if (MaterialIcons::available()) {
                p.setFont(MaterialIcons::font(32));
                p.setPen(Wire::muted);
                p.drawText(rect, Qt::AlignCenter, MaterialIcons::glyph(QStringLiteral("image")));
            }
        });
        area->setObjectName(QStringLiteral("prototype.image"));
        l->addWidget(area);
        const QString caption = node.text(QStringLiteral("caption"));
        if (!caption.isEmpty()) {
            l->addSpacing(4);
            l->addWidget(text(caption, 12, Wire::muted));
        }
        return w;
    }
    return nullptr;
}

// ---- Feedback and content ----

QWidget *MockupRenderer::feedbackBody(const MockupNode &node, const QString &type)
{
    const auto T = [&](const char *name) { return type == QLatin1String(name); };
    if (T("alert")) {
        QColor c = kindColor(node.text(QStringLiteral("kind"), QStringLiteral("info")), "error");
        // "info" and any unknown kind fall back to the primary colour. The fill and the border are
        // then made from that one colour at different strengths.
        if (!c.isValid())
            c = Wire::primary;
        WireBox::Style s;
        s.fill = Wire::withAlpha(c, 0.08);
        s.border = Wire::withAlpha(c, 0.4);
        s.borderWidth = 1;
        s.radius = 8;
        auto *alert = box(s);
        auto *l = hbox(alert, 12, 12, 12, 12);
        l->addWidget(icon(QStringLiteral("info"), 18, c), 0, Qt::AlignTop);
        l->addSpacing(8);
        l->addWidget(text(node.text(QStringLiteral("text"))), 1);
        return alert;
    }
    if (T("progress")) {
        const qreal value = std::clamp<qint64>(node.number(QStringLiteral("value"), 40), 0, 100) / 100.0;
        if (node.text(QStringLiteral("kind"), QStringLiteral("bar")) == QLatin1String("circle")) {
            auto *w = new QWidget;
            hbox(w)->addWidget(new WirePainted(QSize(44, 44),
                                               [value](QPainter &p, const QRectF &r) {
                                                   const QRectF ring = r.adjusted(2, 2, -2, -2);
                                                   p.setPen(QPen(Wire::withAlpha(Wire::primary, 0.2), 4));
                                                   p.drawEllipse(ring);
                                                   p.setPen(QPen(Wire::primary, 4));
                                                   // Qt counts arcs in sixteenths of a degree, from
                                                   // three o'clock and counter-clockwise. Starting at
                                                   // 90 degrees and going negative makes the ring fill
                                                   // clockwise from the top: a value of 0.4 is 144
                                                   // degrees, a span of -2304.
                                                   p.drawArc(ring, 90 * 16, -int(value * 360 * 16));
                                               }),
                               0, Qt::AlignHCenter);
            return w;
        }
        return new WirePainted(QSize(0, 6), [value](QPainter &p, const QRectF &r) {
            p.setPen(Qt::NoPen);
            p.setBrush(Wire::withAlpha(Wire::primary, 0.2));
            p.drawRoundedRect(r, 3, 3);
            p.setBrush(Wire::primary);
            p.drawRoundedRect(QRectF(r.left(), r.top(), r.width() * value, r.height()), 3, 3);
        });
    }
    if (T("skeleton")) {
        const int lines = int(std::clamp<qint64>(node.number(QStringLiteral("lines"), 3), 1, 10));
        auto *w = new QWidget;
        auto *l = vbox(w);
        for (int i = 0; i < lines; ++i) {
            // Every second line is a short bar of 220 held on the left; the others have no width
            // of their own and no alignment, so the layout offers them the full width. The result
            // looks like a paragraph of text.
            QWidget *bar = placeholderBar(i % 2 == 0 ? 0 : 220, 12, 4);
            l->addWidget(bar, 0, i % 2 == 0 ? Qt::Alignment() : Qt::AlignLeft);
            l->addSpacing(8);
        }
        return w;
    }
    if (T("emptyState")) {
        auto *w = new QWidget;
        auto *l = vbox(w, 0, 32, 0, 32);
        l->addWidget(icon(QStringLiteral("inbox"), 40, Wire::muted), 0, Qt::AlignHCenter);
        l->addSpacing(8);
        QLabel *title = text(node.text(QStringLiteral("title")), kFontPx, QColor(0xFF1F1F24), 600);
        title->setAlignment(Qt::AlignHCenter);
        l->addWidget(title);
        const QString hint = node.text(QStringLiteral("hint"));
        if (!hint.isEmpty()) {
            QLabel *h = text(hint, 13, Wire::muted);
            h->setAlignment(Qt::AlignHCenter);
            l->addWidget(h);
        }
        const QString action = node.text(QStringLiteral("action"));
        if (!action.isEmpty()) {
            l->addSpacing(12);
            l->addWidget(new WireButton(action, WireButton::Kind::Filled, Wire::primary, false), 0, Qt::AlignHCenter);
        }
        return w;
    }
    if (T("snackbar")) {
        WireBox::Style s;
        s.fill = rgb(0xFF303040);
        s.radius = 6;
        auto *bar = box(s);
        hbox(bar, 16, 12, 16, 12)->addWidget(text(node.text(QStringLiteral("text")), kFontPx, Qt::white));
        return bar;
    }
    if (T("heading")) {
        const QString level = node.text(QStringLiteral("level"), QStringLiteral("h2"));
        // An unknown level is drawn like "h2", at 21.
        const int px = level == QLatin1String("h1") ? 28 : level == QLatin1String("h3") ? 17 : 21;
        return text(node.text(QStringLiteral("text")), px, QColor(0xFF1F1F24), 600);
    }
    if (T("text"))
        return text(node.text(QStringLiteral("text")), kFontPx,
                    node.flag(QStringLiteral("muted")) ? Wire::muted : QColor(0xFF1F1F24));
    // The last group: a null from here makes body() draw the box for an unknown type.
    return nullptr;
}
