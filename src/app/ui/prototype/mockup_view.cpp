// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/prototype/mockup_view.h"

#include "services/prototype/mockup_doc.h"
#include "ui/common/material_icons.h"
#include "ui/prototype/wire_widgets.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QResizeEvent>
#include <QScrollArea>

#include <algorithm>
#include <cmath>

namespace {

// The device's outline: white, a 1 px border and a soft shadow, the screen
// clipped to its rounded corners.
class DeviceFrame : public QWidget
{
public:
    // The width is a cap as well as a preference: a narrower view can shrink the frame, a wider
    // one leaves margins. Vertically the size hint is a floor, so the frame may grow taller than
    // its content asks.
    DeviceFrame(bool mobile, QWidget *parent = nullptr)
        : QWidget(parent), _radius(mobile ? 28 : 8), _width(mobile ? 390 : 1100), _minHeight(mobile ? 700 : 500)
    {
        setObjectName(QStringLiteral("prototype.frame"));
        setProperty("mobile", mobile);
        setMaximumWidth(_width);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    }
    // Once a layout is set, its total hint decides the height, and the strut put in by rebuild()
    // keeps that from falling below _minHeight.
    QSize sizeHint() const override { return {_width, layout() ? layout()->totalSizeHint().height() : _minHeight}; }
    int minimumHeightOfScreen() const { return _minHeight; }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        // Qt's polygon regions leak once a polygon spans a few hundred scan
        // lines: only the rounded ends are polygons, the middle is a rectangle.
        const int w = width();
        const int h = height();
        // Capping at half the height keeps the two rounded ends from overlapping: a 40 px high
        // phone frame gets r = 20 instead of 28.
        const int r = std::min(int(std::ceil(_radius)), h / 2);
        // Rounds a box just 2r high, keeps its upper or lower half and moves the lower half to the
        // frame's bottom. At 390 x 700 with r = 28, rows 28 to 55 of the box move down by 644 to
        // rows 672 to 699.
        const auto end = [&](int top) {
            QPainterPath path;
            path.addRoundedRect(QRectF(0, 0, w, 2 * r), _radius, _radius);
            const QRegion round(path.toFillPolygon().toPolygon());
            return (top ? round.intersected(QRect(0, r, w, r)) : round.intersected(QRect(0, 0, w, r)))
                .translated(0, top ? h - 2 * r : 0);
        };
        setMask(r > 0 ? end(0) + QRegion(0, r, w, h - 2 * r) + end(1) : QRegion(rect()));
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0xFFD9D9E3), 1));
        p.setBrush(Qt::white);
        // The half pixel inset centres the 1 px pen on pixel centres, so the line stays sharp and
        // inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), _radius, _radius);
    }

private:
    qreal _radius;
    int _width;
    int _minHeight;
};

// The border drawn over the children, so the clipped corners keep their line.
class FrameOutline : public QWidget
{
public:
    FrameOutline(qreal radius, QWidget *parent) : QWidget(parent), _radius(radius)
    {
        // The outline covers the whole frame and lies on top, so without this it would take the
        // clicks meant for the elements below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0xFFD9D9E3), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), _radius, _radius);
    }

private:
    qreal _radius;
};

// Any platform other than "ios" gets the blue bar with white ink; rebuild() asks for no bar on
// "web".
QWidget *statusBar(const QString &platform)
{
    const bool ios = platform == QLatin1String("ios");
    WireBox::Style s;
    s.fill = ios ? QColor(0xFFF9F9F9) : QColor(0xFF3F51B5);
    auto *bar = new WireBox(s);
    bar->setObjectName(QStringLiteral("prototype.statusBar"));
    bar->setFixedHeight(32);
    bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    const QColor ink = ios ? QColor(Qt::black) : QColor(Qt::white);
    auto *l = new QHBoxLayout(bar);
    l->setContentsMargins(20, 0, 20, 0);
    l->setSpacing(0);
    auto *time = new QLabel(QStringLiteral("9:41"));
    QFont f = time->font();
    f.setPixelSize(12);
    f.setWeight(QFont::DemiBold);
    time->setFont(f);
    QPalette pal = time->palette();
    pal.setColor(QPalette::WindowText, ink);
    time->setPalette(pal);
    l->addWidget(time);
    l->addStretch(1);
    const auto glyph = [&](const char *name) {
        // Without the icon font the label stays empty but keeps its fixed size, so the bar's
        // layout does not change.
        auto *g = new QLabel(MaterialIcons::available() ? MaterialIcons::glyph(QLatin1String(name)) : QString());
        g->setFont(MaterialIcons::font(13));
        g->setPalette(pal);
        g->setFixedSize(13, 13);
        return g;
    };
    l->addWidget(glyph("wifi"));
    l->addSpacing(5);
    l->addWidget(glyph("battery_full"));
    return bar;
}

} // namespace

MockupView::MockupView(QWidget *parent) : QWidget(parent), _fade(std::make_shared<HighlightFade>())
{
    setObjectName(QStringLiteral("prototype.view"));
    // The canvas colour is painted, not set in the palette: with a palette
    // of its own every element of each rebuild would re-resolve its palette
    // when the frame is put in.
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    _scroll->setAutoFillBackground(false);
    l->addWidget(_scroll);
}

MockupView::~MockupView() = default;

void MockupView::paintEvent(QPaintEvent *event)
{
    // The opaque paint attribute tells Qt not to clear the background, so this has to fill the
    // entire exposed area.
    QPainter(this).fillRect(event->rect(), QColor(0xFFEDEDF2));
}

void MockupView::setInputs(MockupViewInputs inputs)
{
    _in = std::move(inputs);
    rebuild();
}

void MockupView::rebuild()
{
    // The new tree is built detached and swapped in at the end. _frame is cleared first, so with
    // no screen to show, capture() gives a null image and rebuildNode() refuses.
    auto *content = new QWidget;
    auto *outer = new QVBoxLayout(content);
    outer->setContentsMargins(16, 16, 16, 16);
    _frame = nullptr;
    _shownScreen.clear();

    const MockupScreen *screen = nullptr;
    if (_in.doc && !_in.doc->screens.empty()) {
        // An unknown id falls back to the first screen. _shownScreen records the one really drawn,
        // which may differ from _in.screenId, and rebuildNode() compares against it.
        screen = _in.doc->screenById(_in.screenId);
        if (!screen)
            screen = _in.doc->screens.front().get();
    }
    if (!screen) {
        auto *empty = new QLabel(QString::fromUtf8(emptyText));
        empty->setObjectName(QStringLiteral("prototype.empty"));
        empty->setAlignment(Qt::AlignCenter);
        outer->addWidget(empty, 1);
    } else {
        _shownScreen = screen->id;
        MockupRenderInputs r;
        r.platform = screen->platform;
        r.onGoto = _in.onGoto;
        r.onSelect = _in.onSelect;
        r.selectedId = _in.selectedId;
        r.onPin = _in.onPin;
        r.onBubbleTap = _in.onBubbleTap;
        r.onDoubleTap = _in.onDoubleTap;
        r.highlightId = _in.highlightId;
        r.comments = _in.comments;
        r.fade = _fade;
        r.wholePages = _in.wholePages;
        // This renderer has to last until placeBubbles() below, because build() is what gathers
        // the bubbles to place.
        MockupRenderer renderer(std::move(r));

        const bool mobile = screen->platform != QLatin1String("web");
        auto *frame = new DeviceFrame(mobile);
        // A strut keeps the minimum height; the content grows it downward.
        auto *strut = new QHBoxLayout(frame);
        strut->setContentsMargins(0, 0, 0, 0);
        strut->setSpacing(0);
        // A horizontal layout is as tall as its tallest item, so this zero-width spacer sets the
        // floor: content of 400 px still gives a phone frame of 700, content of 900 gives 900.
        strut->addSpacerItem(
            new QSpacerItem(0, frame->minimumHeightOfScreen(), QSizePolicy::Fixed, QSizePolicy::Fixed));
        auto *fl = new QVBoxLayout;
        fl->setSpacing(0);
        strut->addLayout(fl, 1);
        if (mobile)
            fl->addWidget(statusBar(screen->platform));
        fl->addWidget(renderer.build(*screen->root), 1);
        auto *outline = new FrameOutline(mobile ? 28 : 8, frame);
        outline->setGeometry(frame->rect());
        // The outline is in no layout, so this filter resizes it along with the frame. Being the
        // frame's child, it is destroyed with it; returning false lets the frame still handle its
        // own resize and renew its mask.
        struct Follow : QObject
        {
            QWidget *outline;
            Follow(QWidget *frame, QWidget *o) : QObject(frame), outline(o) { frame->installEventFilter(this); }
            bool eventFilter(QObject *w, QEvent *e) override
            {
                if (e->type() == QEvent::Resize) {
                    outline->setGeometry(static_cast<QWidget *>(w)->rect());
                    outline->raise();
                }
                return false;
            }
        };
        new Follow(frame, outline);

        // A row gives the frame its width first (at most the device's), so
        // its height follows that width.
        auto *row = new QHBoxLayout;
        row->setSpacing(0);
        row->addStretch(1);
        // The large stretch lets the frame take the width up to its maximum before the sides get
        // any. In a view 800 px wide, 768 remain inside the margins: a phone takes 390 and each
        // side 189.
        row->addWidget(frame, 1000);
        row->addStretch(1);
        outer->addStretch(1);
        outer->addLayout(row);
        outer->addStretch(1);
        renderer.placeBubbles(frame);
        // The bubbles have just been laid over the frame, so the border must be lifted above them
        // again.
        outline->raise();
        _frame = frame;
    }
    // setWidget() would delete the widget it replaces; taking it out first hands ownership back,
    // so the old tree goes after the new one is in place.
    QWidget *old = _scroll->takeWidget();
    _scroll->setWidget(content);
    // The scroll area makes its widget fill itself: the canvas shows through.
    content->setAutoFillBackground(false);
    _content = content;
    delete old;
}

// Swaps one element in place and keeps the rest of the tree. Each refusal comes before the first
// change to the frame, so false leaves the display as it was and rebuild() remains possible.
bool MockupView::rebuildNode(const QString &nodeId)
{
    if (!_frame || !_in.doc || nodeId.isEmpty())
        return false;
    // The root has no parent and is refused, as is a node on a screen other than the one drawn.
    const std::optional<MockupDoc::Located> found = _in.doc->locate(nodeId);
    if (!found || !found->parent || found->screen->id != _shownScreen)
        return false;
    QWidget *old = nullptr;
    for (QWidget *w : _frame->findChildren<QWidget *>(QStringLiteral("prototype-view.node")))
        if (w->property("nodeId").toString() == nodeId) {
            if (old)
                return false; // the id is drawn twice
            old = w;
        }
    // The element must be a direct item of its parent widget's own box layout; indexOf() does not
    // look into nested layouts, so an element in one of those is refused.
    auto *box = old && old->parentWidget() ? qobject_cast<QBoxLayout *>(old->parentWidget()->layout()) : nullptr;
    if (!box || box->indexOf(old) < 0)
        return false;
    MockupRenderInputs r;
    r.platform = found->screen->platform;
    r.onGoto = _in.onGoto;
    r.onSelect = _in.onSelect;
    r.selectedId = _in.selectedId;
    r.onPin = _in.onPin;
    r.onBubbleTap = _in.onBubbleTap;
    r.onDoubleTap = _in.onDoubleTap;
    r.highlightId = _in.highlightId;
    r.fade = _fade;
    r.wholePages = _in.wholePages;
    if (!_in.comments.isEmpty())
        return false; // bubbles are placed for the whole frame
    MockupRenderer renderer(std::move(r));
    // The unique_ptr frees the detached widget if the size policy check below refuses it.
    std::unique_ptr<QWidget> fresh(renderer.build(*found->node));
    // A policy the parent gave its child is not the element's own.
    if (fresh->sizePolicy() != old->sizePolicy())
        return false;
    // replaceWidget() returns the old layout item, which the caller owns. Deleting that item does
    // not delete the old widget, which is dealt with below.
    delete box->replaceWidget(old, fresh.get());
    // The layout has made the new widget a child of its parent, so the unique_ptr must give up
    // ownership here.
    fresh.release()->show();
    old->setParent(nullptr); // out of the frame's tree at once, subtree and all
    // Deletion waits for the event loop, so a handler of the old element still on the call stack
    // can finish.
    old->deleteLater();
    return true;
}

// The selection is stored first because every rebuildNode() reads it. The loop stops at the first
// refusal with earlier nodes already replaced; a following rebuild() then draws everything with
// the new selection. An empty list stores the selection and returns true.
bool MockupView::rebuildNodes(const QStringList &nodeIds, const QString &selectedId)
{
    _in.selectedId = selectedId;
    for (const QString &id : nodeIds)
        if (!rebuildNode(id))
            return false;
    return true;
}

QImage MockupView::capture() const
{
    return _frame ? captureWidget(_frame) : QImage();
}

QImage MockupView::captureWidget(QWidget *widget)
{
    if (!widget)
        return {};
    // Applies any pending layout now, so the children have their final places even if no event
    // loop has run since the build.
    if (QLayout *l = widget->layout())
        l->activate();
    // Two image pixels per widget pixel: a 390 x 700 frame gives 780 x 1400 pixels, while the
    // ratio set below keeps painting in widget coordinates.
    QImage image(widget->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    // Leaving out the window background flag, with the mask still applied, keeps the area outside
    // the rounded corners transparent.
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}
