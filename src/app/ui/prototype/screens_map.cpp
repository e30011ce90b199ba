// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/prototype/screens_map.h"

#include "services/prototype/mockup_doc.h"
#include "services/telemetry/telemetry.h"

#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionGraphicsItem>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Turns a prototype document into a scene of screen boxes joined by curved arrows, and renders
// that scene to an image. `setDocument()` fixes a grid place for every box, walks the nodes for
// transitions, groups the labels per ordered pair of screens and then builds the scene items. The
// edge item reads places and groups in its constructor, so both must be filled before it is made.
// Box size, grid steps and drawing size are tied together by plain numbers, so a change to one
// needs the others changed too. `capture()` shows whatever the last `setDocument()` laid out.
const QColor kBackground(0xFFF7F7FA);
const QColor kEdge(0xFF7D8BA6);
const QColor kLabel(0xFF3C4250);
const QString kArrow = QStringLiteral("→");

// The order of the keys is a priority: a node with both a title and a text gives its title. A node
// with none of the three gives an empty label, which `groupLabel()` later leaves out.
QString labelOf(const MockupNode &node)
{
    for (const char *key : {"label", "title", "text"}) {
        const QString t = node.text(QLatin1String(key));
        if (!t.isEmpty())
            return t;
    }
    return {};
}

// Walks from the box centre `c` along the unit vector `u` to the border, then 4 further so that
// arrows keep a gap. `tx` and `ty` are the distances to the vertical and the horizontal sides, and
// the smaller one is the side met first. For `u` = (1, 0) that is 90 + 4 = 94 to the right; for
// (0, 1) it is 33 + 4 = 37 down. A component near zero never meets its sides, so it counts as
// infinity instead of dividing by zero.
QPointF clipToBox(QPointF c, QPointF u)
{
    constexpr qreal inf = std::numeric_limits<qreal>::infinity();
    const qreal tx = std::abs(u.x()) < 1e-6 ? inf : (ScreensMap::boxWidth / 2.0) / std::abs(u.x());
    const qreal ty = std::abs(u.y()) < 1e-6 ? inf : (ScreensMap::boxHeight / 2.0) / std::abs(u.y());
    return c + u * (std::min(tx, ty) + 4);
}

// Any value other than the two tested, an empty one included, reads as the web.
QString platformName(const QString &platform)
{
    if (platform == QLatin1String("ios"))
        return QStringLiteral("iOS");
    if (platform == QLatin1String("android"))
        return QStringLiteral("Android");
    return QStringLiteral("веб");
}

// The edge layer under the boxes. Everything a paint needs (the curves as
// short lines, the heads, the cut labels and their places) is worked out
// once here: a paint only draws.
class EdgesItem : public QGraphicsItem
{
public:
    EdgesItem(QRectF bounds, const QMap<QString, QPointF> &positions, const QMap<QString, QStringList> &groups)
        : _bounds(bounds)
    {
        // Without this flag Qt hands `paint()` the whole bounding rectangle as the exposed one,
        // and the skipping of edges outside it would have no effect.
        setFlag(QGraphicsItem::ItemUsesExtendedStyleOption);
        _font.setPixelSize(11);
        const QFontMetricsF fm(_font);
        for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
            // The keys are those built in `setDocument()`. An edge is made only when the key
            // splits into exactly two ids and both have a place on the grid.
            const QStringList ends = it.key().split(kArrow);
            if (ends.size() != 2 || !positions.contains(ends[0]) || !positions.contains(ends[1]))
                continue;
            const ScreensMap::Edge e = ScreensMap::edgeBetween(positions[ends[0]], positions[ends[1]]);
            if (!e.drawn)
                continue;
            Drawn d;
            d.lines = curveLines(e);
            // A quadratic curve arrives at its end in the direction from control point to end, so
            // the head follows that and not the chord. It is 9 long and 8 wide: an end at (100,
            // 50) with `v` = (1, 0) gives the corners (100, 50), (91, 54) and (91, 46).
            QPointF v = e.end - e.control;
            const qreal len = std::hypot(v.x(), v.y());
            if (len > 0) {
                v /= len;
                const QPointF n(-v.y(), v.x());
                d.head = QPolygonF{e.end, e.end - 9 * v + 4 * n, e.end - 9 * v - 4 * n};
            }
            // The curve stays inside the triangle of its three points, so their bounding box holds
            // it; the 2 added on each side take in the pen, which reaches 0.8 beyond the line.
            QRectF reach = QPolygonF{e.start, e.control, e.end}.boundingRect().adjusted(-2, -2, 2, 2);
            const QString label = ScreensMap::groupLabel(it.value());
            if (!label.isEmpty()) {
                d.label = fm.elidedText(label, Qt::ElideRight, 120);
                const QSizeF size(fm.horizontalAdvance(d.label), fm.height());
                // The text is centred on the control point and ends 2 above it. The backing
                // rectangle is 3 wider at each side and 1 higher at top and bottom.
                const QPointF topLeft = e.control - QPointF(size.width() / 2, size.height() + 2);
                d.labelRect = QRectF(topLeft, size);
                d.labelBack = QRectF(topLeft - QPointF(3, 1), size + QSizeF(6, 2));
                reach |= d.labelBack;
            }
            d.reach = reach;
            _edges.append(std::move(d));
        }
    }
    QRectF boundingRect() const override { return _bounds; }
    void paint(QPainter *p, const QStyleOptionGraphicsItem *option, QWidget *) override
    {
        const QRectF exposed = option && !option->exposedRect.isEmpty() ? option->exposedRect : _bounds;
        p->setRenderHint(QPainter::Antialiasing);
        // Flat ends: the line rasterizer draws such lines at once, where a
        // square-capped curve goes through the general path filler.
        QPen pen(kEdge, 1.6);
        pen.setCapStyle(Qt::FlatCap);
        p->setPen(pen);
        p->setBrush(Qt::NoBrush);
        // Lines, heads and labels go in separate passes, so that a label's backing covers the
        // lines of every edge, not just of those drawn before its own.
        for (const Drawn &d : _edges)
            if (d.reach.intersects(exposed))
                p->drawLines(d.lines);
        p->setPen(Qt::NoPen);
        p->setBrush(kEdge);
        for (const Drawn &d : _edges)
            if (!d.head.isEmpty() && d.reach.intersects(exposed))
                p->drawPolygon(d.head);
        QColor back = kBackground;
        back.setAlphaF(0.93f);
        p->setFont(_font);
        for (const Drawn &d : _edges) {
            if (d.label.isEmpty() || !d.labelBack.intersects(exposed))
                continue;
            p->setPen(Qt::NoPen);
            p->setBrush(back);
            p->drawRoundedRect(d.labelBack, 3, 3);
            p->setPen(kLabel);
            p->drawText(d.labelRect, Qt::AlignLeft | Qt::AlignVCenter, d.label);
        }
    }

private:
    struct Drawn
    {
        QList<QLineF> lines;
        QPolygonF head;
        QString label;
        QRectF labelRect;
        QRectF labelBack;
        QRectF reach;
    };

    // The quadratic curve as consecutive lines. Its control point stands 14
    // off the chord, so the second difference is 28 long and n equal steps
    // stray at most 2 * 28 / (8 n^2) from the curve: 12 steps, 0.05.
    static QList<QLineF> curveLines(const ScreensMap::Edge &e)
    {
        constexpr int steps = 12;
        // The Bernstein form of the curve: `t` = 0 gives the start, `t` = 1 the end, and the
        // control point only pulls the line towards itself.
        const auto at = [&](qreal t) {
            const qreal u = 1 - t;
            return u * u * e.start + 2 * u * t * e.control + t * t * e.end;
        };
        QList<QLineF> lines;
        lines.reserve(steps);
        QPointF from = e.start;
        for (int i = 1; i <= steps; ++i) {
            const QPointF to = at(qreal(i) / steps);
            lines.append(QLineF(from, to));
            from = to;
        }
        return lines;
    }

    QRectF _bounds;
    QFont _font;
    QList<Drawn> _edges;
};

class BoxItem : public QGraphicsItem
{
public:
    // Copies all it shows and cuts the texts to the inner width of 156 (180 less 12 at each side)
    // once, so painting needs neither the screen nor font metrics. A screen without a title shows
    // its id in the title's place.
    BoxItem(const MockupScreen &screen, std::function<void()> open) : _open(std::move(open))
    {
        setCursor(Qt::PointingHandCursor);
        setAcceptedMouseButtons(Qt::LeftButton);
        setData(0, screen.id);
        _titleFont.setPixelSize(13);
        _titleFont.setWeight(QFont::DemiBold);
        _smallFont.setPixelSize(11);
        const int width = int(inner().width());
        _title = QFontMetrics(_titleFont)
                     .elidedText(screen.title.isEmpty() ? screen.id : screen.title, Qt::ElideRight, width);
        _sub
            = QFontMetrics(_smallFont)
                  .elidedText(screen.id + QStringLiteral(" · ") + platformName(screen.platform), Qt::ElideRight, width);
    }
    // Larger than the box because the shadow is drawn 2 lower and ends at 67.25, below the box's
    // 66. Painting outside this rectangle would leave traces when the view scrolls.
    QRectF boundingRect() const override { return {-2, -2, ScreensMap::boxWidth + 4.0, ScreensMap::boxHeight + 6.0}; }
    void paint(QPainter *p, const QStyleOptionGraphicsItem *, QWidget *) override
    {
        p->setRenderHint(QPainter::Antialiasing);
        // The inset is half of the 1.5 pen, so the outer edge of the outline falls exactly on 0
        // and `boxWidth`.
        const QRectF box(0.75, 0.75, ScreensMap::boxWidth - 1.5, ScreensMap::boxHeight - 1.5);
        p->setPen(Qt::NoPen);
        p->setBrush(QColor::fromRgba(0x14000000));
        p->drawRoundedRect(box.translated(0, 2), 10, 10);
        p->setPen(QPen(QColor(0xFFD5D9E2), 1.5));
        p->setBrush(Qt::white);
        p->drawRoundedRect(box, 10, 10);
        const QRectF in = inner();
        p->setFont(_titleFont);
        p->setPen(QColor(0xFF1F1F24));
        p->drawText(QRectF(in.left(), in.top(), in.width(), 26), Qt::AlignLeft | Qt::AlignVCenter, _title);
        p->setFont(_smallFont);
        p->setPen(QColor(0xFF626A75));
        p->drawText(QRectF(in.left(), in.top() + 26, in.width(), 22), Qt::AlignLeft | Qt::AlignVCenter, _sub);
    }

protected:
    // Accepting the press makes this item the mouse grabber, so the release comes here. It also
    // keeps the view from starting a hand drag; the base implementation would ignore the press.
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override
    {
        // Releasing outside the box cancels the click. The function is copied first because
        // opening a screen may lay the map out anew, which deletes this item and its `_open` while
        // the call is still running.
        if (QRectF(0, 0, ScreensMap::boxWidth, ScreensMap::boxHeight).contains(event->pos()) && _open) {
            const auto open = _open;
            open();
        }
    }

private:
    static QRectF inner() { return {12, 8, ScreensMap::boxWidth - 24.0, ScreensMap::boxHeight - 16.0}; }

    QFont _titleFont;
    QFont _smallFont;
    QString _title;
    QString _sub;
    std::function<void()> _open;
};

} // namespace

ScreensMap::ScreensMap(std::function<void(const QString &)> onOpen, QWidget *parent)
    : QGraphicsView(parent), _onOpen(std::move(onOpen))
{
    setObjectName(QStringLiteral("screens-map"));
    setScene(new QGraphicsScene(this));
    setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    setDragMode(QGraphicsView::ScrollHandDrag);
    setBackgroundBrush(kBackground);
    // Scaling keeps the scene point under the cursor in place, which makes wheel zoom go towards
    // the pointer.
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
}

// Walks each screen's tree depth first with an explicit stack; every screen must have a root.
// Targets are not checked against the document here, `setDocument()` does that.
QList<MapTransition> ScreensMap::edgesOf(const MockupDoc &doc)
{
    QList<MapTransition> out;
    for (const auto &screen : doc.screens) {
        std::vector<const MockupNode *> stack{screen->root.get()};
        while (!stack.empty()) {
            const MockupNode *n = stack.back();
            stack.pop_back();
            if (!n->gotoTarget.isEmpty())
                out.append({screen->id, n->gotoTarget, labelOf(*n)});
            const QStringList links = n->items(QStringLiteral("links"));
            const QStringList items = n->items(QStringLiteral("items"));
            // Links and items pair up by index. Links "a", "", "c" with items "Home", "Help" give
            // a transition to "a" labelled "Home" and one to "c" with no label.
            for (int i = 0; i < links.size(); ++i)
                if (!links[i].isEmpty())
                    out.append({screen->id, links[i], i < items.size() ? items[i] : QString()});
            // Pushed in reverse, so the first child is popped first and transitions keep document
            // order. That order decides which label `groupLabel()` shows.
            for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
                stack.push_back(it->get());
        }
    }
    return out;
}

// Up to three screens stand in one row, four to eight use three columns, more use four. Rows are
// rounded up: 7 screens give 3 by 3, 9 give 4 by 3.
QSize ScreensMap::gridOf(int screens)
{
    if (screens <= 0)
        return {0, 0};
    const int columns = screens <= 3 ? screens : screens <= 8 ? 3 : 4;
    return {columns, (screens + columns - 1) / columns};
}

// The gaps of 110 and 90 plus the box size make the steps of 290 and 156 used in `setDocument()`.
// Five screens make a 3 by 2 grid: 540 + 220 + 80 = 840 wide and 132 + 90 + 80 = 302 high.
QSize ScreensMap::drawingSize(int screens)
{
    const QSize grid = gridOf(screens);
    if (grid.isEmpty())
        return {};
    return {grid.width() * boxWidth + (grid.width() - 1) * 110 + 2 * margin,
            grid.height() * boxHeight + (grid.height() - 1) * 90 + 2 * margin};
}

QString ScreensMap::groupLabel(const QStringList &labels)
{
    QStringList shown;
    for (const QString &l : labels)
        if (!l.isEmpty())
            shown.append(l);
    if (shown.isEmpty())
        return {};
    if (shown.size() == 1)
        return shown.first();
    // Both values go into one `arg()` call, so a "%2" inside the label's own text is not taken for
    // a placeholder.
    return QStringLiteral("%1 +%2").arg(shown.first(), QString::number(shown.size() - 1));
}

// Takes the line between the box centres, cuts it at both borders and bends it 14 to one side.
// Boxes at (40, 40) and (330, 40) give start (224, 73), end (326, 73) and control (275, 87). The
// way back turns `u` round and has its control at (275, 59), so two opposite arrows do not cover
// each other.
ScreensMap::Edge ScreensMap::edgeBetween(QPointF fromTopLeft, QPointF toTopLeft)
{
    const QPointF half(boxWidth / 2.0, boxHeight / 2.0);
    const QPointF a = fromTopLeft + half;
    const QPointF b = toTopLeft + half;
    const QPointF d = b - a;
    const qreal len = std::hypot(d.x(), d.y());
    Edge e;
    if (len < 1)
        return e;
    const QPointF u = d / len;
    e.start = clipToBox(a, u);
    e.end = clipToBox(b, -u);
    e.control = (e.start + e.end) / 2 + QPointF(-u.y(), u.x()) * 14;
    e.drawn = true;
    return e;
}

void ScreensMap::setDocument(const MockupDoc *doc)
{
    QGraphicsScene *s = scene();
    // Deletes the items of the previous layout, so no pointer to them may be kept across this
    // call.
    s->clear();
    _groups.clear();
    _positions.clear();
    const int count = doc ? int(doc->screens.size()) : 0;
    // A null document and one without screens end the same way: a text item marked "empty" becomes
    // the whole drawing, so `capture()` still has something to render.
    if (count == 0) {
        auto *text = s->addText(QStringLiteral("В прототипе нет экранов"));
        text->setData(0, QStringLiteral("empty"));
        _drawing = text->boundingRect();
        setSceneRect(_drawing);
        return;
    }
    const QSize grid = gridOf(count);
    _drawing = QRectF(QPointF(0, 0), QSizeF(drawingSize(count)));
    // The same place formula is used for the boxes below; arrows meet their boxes only while both
    // agree.
    for (int k = 0; k < count; ++k)
        _positions.insert(doc->screens[k]->id,
                          QPointF(margin + 290 * (k % grid.width()), margin + 156 * (k / grid.width())));
    // A transition to an id the document does not have is dropped, as there is no box to point at.
    for (const MapTransition &t : edgesOf(*doc))
        if (doc->screenById(t.to))
            _groups[t.from + kArrow + t.to].append(t.label);
    // The background is the view's brush and the capture's fill, drawn once.
    s->addItem(new EdgesItem(_drawing, _positions, _groups));
    // Boxes are added after the edge item: items of equal z draw in the order of insertion, so the
    // boxes cover the edges. The click handler takes the id by value and does not need the
    // document later.
    for (int k = 0; k < count; ++k) {
        const MockupScreen &screen = *doc->screens[k];
        auto *box
            = new BoxItem(screen, Telemetry::on(QStringLiteral("screens-map.open"), [open = _onOpen, id = screen.id] {
                              if (open)
                                  open(id);
                          }));
        // Screens may share an id; each box stands at its own place.
        box->setPos(QPointF(margin + 290 * (k % grid.width()), margin + 156 * (k / grid.width())));
        s->addItem(box);
    }
    // The extra 200 on each side is room for panning past the outer boxes; it is not part of
    // `_drawing`, so captures leave it out.
    setSceneRect(_drawing.adjusted(-200, -200, 200, 200));
}

QImage ScreensMap::capture() const
{
    // A drawing of 840 by 302 makes an image of 1680 by 604 pixels. Before the first
    // `setDocument()` the size is empty and the null image is returned.
    QImage image((_drawing.size() * 2).toSize(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    image.setDevicePixelRatio(2);
    image.fill(kBackground);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // With the pixel ratio at 2 the painter works in scene-sized units, so source and target have
    // equal sizes and nothing is stretched.
    scene()->render(&p, QRectF(QPointF(0, 0), _drawing.size()), _drawing);
    return image;
}

// `scale()` multiplies the present transform, so only the step to the clamped target is applied.
// From zoom 2 a factor of 1.5 aims at 3, is held to 2.5 and scales by 1.25.
void ScreensMap::zoomBy(qreal factor)
{
    const qreal target = std::clamp(zoom() * factor, 0.3, 2.5);
    const qreal applied = target / zoom();
    scale(applied, applied);
}

void ScreensMap::wheelEvent(QWheelEvent *event)
{
    const int steps = event->angleDelta().y();
    // No vertical part, as in a sideways scroll: the base class handles the event.
    if (steps == 0) {
        QGraphicsView::wheelEvent(event);
        return;
    }
    // A usual wheel notch of 120 zooms by about 1.2, and a notch back undoes it. The power makes
    // many small touchpad steps add up to the same zoom as one large step.
    zoomBy(std::pow(1.0015, steps));
    event->accept();
}
