/*
 * Turns Mermaid source into a widget: build() parses the text, lays a flowchart or sequence
 * diagram out as a MermaidPainting and puts a canvas of that size in a scroll area; an unsupported
 * kind gets a note and its source text instead. The painting carries its own colours and measured
 * text, so painting looks up no theme, and a palette change means a rebuild. After a build the
 * canvas and scroll pointers are either both set or both null, which tells a drawn diagram from a
 * source view. The height follows the canvas, while the width may shrink and leaves the rest to
 * sideways scrolling.
 */
#include "ui/common/mermaid_view.h"

#include "core/nolva_theme.h"
#include "ui/common/card_builder.h"
#include "ui/common/nolva_icons.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

namespace {

QColor alpha(QColor c, qreal a)
{
    c.setAlphaF(float(a));
    return c;
}

void drawSegment(QPainter &p, const QPointF &from, const QPointF &to, bool dashed)
{
    if (!dashed) {
        p.drawLine(from, to);
        return;
    }
    const QPointF d = to - from;
    const qreal length = std::hypot(d.x(), d.y());
    // Equal end points have no direction, and the unit vector below would divide by zero.
    if (length == 0)
        return;
    const QPointF unit = d / length;
    for (qreal at = 0; at < length; at += 10) {
        const qreal end = std::min(at + 6, length);
        p.drawLine(from + unit * at, from + unit * end);
    }
}

// The tip sits exactly on `to`, and the base lies 8 back along the line and 4 to each side. From
// (0,0) to (0,20) the unit is (0,1) and the base (0,12), so the other corners are (-4,12) and
// (4,12).
void drawArrow(QPainter &p, const QPointF &from, const QPointF &to, const QColor &color)
{
    const QPointF d = to - from;
    const qreal length = std::hypot(d.x(), d.y());
    if (length == 0)
        return;
    const QPointF unit = d / length;
    const QPointF normal(-unit.y(), unit.x());
    const QPointF base = to - unit * 8;
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPolygon(QPolygonF({to, base + normal * 4, base - normal * 4}));
    p.restore();
}

void drawText(QPainter &p, const MeasuredText &text, const QRectF &area, const QColor &color)
{
    p.save();
    p.setFont(text.font);
    p.setPen(color);
    // Centres the whole block of lines, not each line: with the area's middle at y 50, a text
    // height of 48 and lines of 16, they start at 26, 42 and 58. Text taller than the area spills
    // out evenly above and below, and TextDontClip keeps it visible.
    const qreal top = area.center().y() - text.size.height() / 2;
    for (qsizetype i = 0; i < text.lines.size(); ++i) {
        const QRectF line(area.left(), top + i * text.lineHeight, area.width(), text.lineHeight);
        p.drawText(line, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextDontClip, text.lines[i]);
    }
    p.restore();
}

// The plate in the background colour blanks out the line under the label, so this has to run after
// the line is drawn. It is 8 wider and 4 higher than the text. Centred at x 100, a text 40 wide
// gets a plate from 76 to 124; left-aligned, the plate starts at x itself.
void drawLabel(QPainter &p, const std::optional<MeasuredText> &text, const QPointF &at, bool leftAligned,
               const MermaidPalette &palette)
{
    if (!text)
        return;
    const qreal left = leftAligned ? at.x() : at.x() - text->size.width() / 2 - 4;
    const QRectF plate(left, at.y() - text->size.height() / 2 - 2, text->size.width() + 8, text->size.height() + 4);
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(palette.background);
    p.drawRoundedRect(plate, 4, 4);
    p.restore();
    // Takes the plate's padding off again, which leaves an area of exactly the text's size.
    drawText(p, *text, plate.adjusted(4, 2, -4, -2), palette.text);
}

} // namespace

MermaidCanvas::MermaidCanvas(MermaidPainting painting, QWidget *parent)
    : QWidget(parent), _painting(std::move(painting))
{
    // The scroll area does not resize its widget, so the canvas fixes its own size here.
    // sizeHint() reads _painting, which the initialiser list has already filled.
    setFixedSize(sizeHint());
}

QSize MermaidCanvas::sizeHint() const
{
    // Rounds up so that a fraction of a pixel at the right or bottom edge is not cut off: 200.3
    // becomes 201.
    return QSize(int(std::ceil(_painting.size.width())), int(std::ceil(_painting.size.height())));
}

void MermaidCanvas::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), _painting.palette.background);
    paintDiagram(p, _painting);
}

// The order of drawing is the stacking order: lifelines, then links with their labels, then boxes,
// which cover any line ends that reach under them. The painter's clip, pen, brush and render hint
// are left changed, so a caller that goes on drawing must save and restore them itself.
void MermaidCanvas::paintDiagram(QPainter &p, const MermaidPainting &painting)
{
    const MermaidPalette &pal = painting.palette;
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(QRectF(QPointF(0, 0), painting.size));

    p.setPen(QPen(pal.line, 1.4));
    for (const MermaidLifeline &life : painting.lifelines)
        drawSegment(p, life.from, life.to, true);

    for (const MermaidLink &link : painting.links) {
        // Set anew for each link, because the width differs between thick and normal ones.
        p.setPen(QPen(pal.line, link.thick ? 2.6 : 1.4));
        p.setBrush(Qt::NoBrush);
        if (!link.loop) {
            drawSegment(p, link.from, link.to, link.dashed);
            if (link.arrow)
                drawArrow(p, link.from, link.to, pal.line);
            drawLabel(p, link.label, (link.from + link.to) / 2, false, pal);
        } else {
            // A loop is three sides of a rectangle: out along the top, down the right and back
            // along the bottom, open at the left where it leaves and returns. The arrow therefore
            // points left, at the bottom left corner, and the label starts 6 to the right of the
            // loop and grows away from it.
            const QRectF r = *link.loop;
            p.drawPolyline(QPolygonF({r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()}));
            if (link.arrow)
                drawArrow(p, r.bottomRight(), r.bottomLeft(), pal.line);
            drawLabel(p, link.label, QPointF(r.right() + 6, r.center().y()), true, pal);
        }
    }

    for (const MermaidBox &box : painting.boxes) {
        const QRectF r = box.rect;
        p.setPen(QPen(pal.border, 1.4));
        p.setBrush(box.fill);
        switch (box.shape) {
        case NodeShape::rect:
            p.drawRoundedRect(r, 5, 5);
            break;
        case NodeShape::rounded:
            p.drawRoundedRect(r, 12, 12);
            break;
        case NodeShape::stadium:
            // A radius of half the height turns both short ends into half circles: a box 40 high
            // gets a radius of 20.
            p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
            break;
        // The corners are the middles of the rectangle's four sides, so the text, centred on the
        // same rectangle, has less room towards the top and bottom.
        case NodeShape::diamond:
            p.drawPolygon(QPolygonF({QPointF(r.center().x(), r.top()), QPointF(r.right(), r.center().y()),
                                     QPointF(r.center().x(), r.bottom()), QPointF(r.left(), r.center().y())}));
            break;
        case NodeShape::circle:
            p.drawEllipse(r);
            break;
        case NodeShape::subroutine:
            p.drawRoundedRect(r, 3, 3);
            p.drawLine(QPointF(r.left() + 6, r.top()), QPointF(r.left() + 6, r.bottom()));
            p.drawLine(QPointF(r.right() - 6, r.top()), QPointF(r.right() - 6, r.bottom()));
            break;
        }
        drawText(p, box.text, r, pal.text);
    }
}

// The outer layout must exist before build(), which adds its frame through layout().
MermaidView::MermaidView(const QString &source, QWidget *parent) : QFrame(parent), _source(source)
{
    setObjectName("markdown.mermaid");
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 8, 0, 8);
    build();
}

QString MermaidView::unsupportedNote()
{
    return QStringLiteral("mermaid — такой тип диаграммы пока не рисуем");
}

// Answers for the current viewport width, so the result can change with each resize; false when
// the source is shown.
bool MermaidView::scrollsSideways() const
{
    return _scroll && _canvas && _canvas->width() > _scroll->viewport()->width();
}

// Makes the whole body anew, from the constructor and after each palette change. While _building
// is set, changeEvent() ignores palette changes, so one raised by the work here cannot start a
// second build inside the first. Each way out has to clear the flag, or later theme changes would
// be ignored.
void MermaidView::build()
{
    _building = true;
    if (_body) {
        // deleteLater() leaves the old frame alive until control is back in the event loop;
        // hidden, it takes no room in the layout beside the new one. The old scroll area and
        // canvas go with it, hence the pointers cleared below.
        _body->hide();
        _body->deleteLater();
    }
    _canvas = nullptr;
    _scroll = nullptr;

    const NolvaTheme theme = NolvaTokens::of(palette()).dark() ? nolvaDarkTheme() : nolvaLightTheme();
    const QColor surface = QColor::fromRgba(theme.surface);
    const QColor onSurface = QColor::fromRgba(theme.onSurface);

    auto *frame = new QFrame(this);
    frame->setObjectName("mermaidFrame");
    auto *inner = new QVBoxLayout(frame);
    inner->setContentsMargins(12, 12, 12, 12);
    inner->setSpacing(0);
    _body = frame;
    layout()->addWidget(frame);

    const MermaidDiagram diagram = parseMermaid(_source);
    // From here on the name `palette` hides QWidget::palette(), so the widget's own palette has to
    // be read above this line.
    const MermaidPalette palette = MermaidPalette::from(QColor::fromRgba(theme.primary), surface, onSurface);
    const MermaidStyles styles = MermaidStyles::from(font());

    const QString border = NolvaTokens::css(alpha(onSurface, 0.12));
    if (diagram.kind == MermaidKind::unsupported) {
        const QColor fill = alpha(QColor::fromRgba(theme.surfaceContainerHighest), 0.5);
        frame->setStyleSheet(
            QStringLiteral("QFrame#mermaidFrame { background: %1; border: 1px solid %2; border-radius: 10px; }")
                .arg(NolvaTokens::css(fill), border));
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        auto *icon = new QLabel(frame);
        icon->setPixmap(NolvaIcons::pixmap(NolvaIcon::TreeDiagram, 15, alpha(onSurface, 0.6)));
        auto *note = new QLabel(unsupportedNote(), frame);
        note->setObjectName("mermaidNote");
        note->setFont(build::font(TextStyle::BodySmall, 12));
        note->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;")
                                .arg(NolvaTokens::css(alpha(onSurface, 0.6))));
        icon->setStyleSheet("background: transparent; border: none;");
        row->addWidget(icon);
        row->addWidget(note, 1);
        inner->addLayout(row);
        inner->addSpacing(8);
        auto *code = new QLabel(frame);
        code->setObjectName("mermaidSource");
        // Mermaid source may hold tags such as <br/>, which a label left to detect the format
        // could take for rich text.
        code->setTextFormat(Qt::PlainText);
        code->setText(_source.trimmed());
        code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        code->setWordWrap(true);
        code->setFont(build::monoFont(12));
        code->setStyleSheet(
            QStringLiteral("color: %1; background: transparent; border: none;").arg(NolvaTokens::css(onSurface)));
        inner->addWidget(code);
        _building = false;
        return;
    }

    frame->setStyleSheet(
        QStringLiteral("QFrame#mermaidFrame { background: %1; border: 1px solid %2; border-radius: 10px; }")
            .arg(NolvaTokens::css(surface), border));
    const MermaidPainting painting = diagram.kind == MermaidKind::flow
        ? layoutMermaidFlow(diagram, styles, palette)
        : layoutMermaidSequence(diagram, styles, palette);
    _scroll = new QScrollArea(frame);
    _scroll->setObjectName("mermaidScroll");
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(false);
    _scroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setStyleSheet("QScrollArea { background: transparent; border: none; }");
    _scroll->viewport()->setAutoFillBackground(false);
    // Made without a parent, because setWidget() takes ownership.
    _canvas = new MermaidCanvas(painting);
    _canvas->setObjectName("mermaidCanvas");
    _scroll->setWidget(_canvas);
    inner->addWidget(_scroll);
    fitScrollHeight();
    _building = false;
}

// The vertical scroll bar is off, so the scroll area must be as high as its content. A canvas of
// 800 by 300 in a viewport 600 wide, with a bar 14 high, needs 314; a canvas 500 wide needs just
// 300. Without the extra height the bar would take the diagram's bottom strip.
void MermaidView::fitScrollHeight()
{
    if (!_scroll || !_canvas)
        return;
    int h = _canvas->height();
    if (_canvas->width() > _scroll->viewport()->width() && _scroll->width() > 0)
        h += _scroll->horizontalScrollBar()->sizeHint().height();
    // Setting the height starts a new layout pass, which may come back here through resizeEvent(),
    // so an unchanged height is left alone.
    if (_scroll->height() != h)
        _scroll->setFixedHeight(h);
}

QSize MermaidView::sizeHint() const
{
    QSize s = QFrame::sizeHint();
    // The 24 is the frame's inner margin of 12 on both sides: a canvas 200 wide limits the hint to
    // 224.
    if (_canvas)
        s.setWidth(std::min(s.width(), _canvas->width() + 24));
    return s;
}

// Lets a narrow page squeeze the view down to 120, however wide the diagram is; the canvas then
// scrolls.
QSize MermaidView::minimumSizeHint() const
{
    QSize s = QFrame::minimumSizeHint();
    s.setWidth(std::min(s.width(), 120));
    return s;
}

void MermaidView::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    // The colours are fixed in the painting and the style sheets, so a repaint alone would keep
    // the old theme.
    if (event->type() == QEvent::PaletteChange && !_building)
        build();
}

// A new width can make the sideways scroll bar come or go, which changes the height needed.
void MermaidView::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    fitScrollHeight();
}
