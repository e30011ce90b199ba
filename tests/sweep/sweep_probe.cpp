/*
 * Walks a widget tree and returns the faults of its layout as lines of text, and can also make the
 * tree refresh itself. layoutFindings() settles the layout, then puts the visible widgets below
 * the root through the checks that fit their kind: reach, size, painted text and overlap. Reach is
 * found by carrying a control's rectangle up through its parents, painted text by rendering a
 * widget into a device that records text instead of drawing it. refresh() drives signals, timers
 * and tab loads directly; handlers may delete objects, so these are held by QPointer.
 */
#include "sweep/sweep_probe.h"

#include "core/clock.h"
#include "support/fit_check.h"
#include "ui/common/card_builder.h"
#include "ui/project_tabs/project_tab_registry.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QCalendarWidget>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPaintEngine>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTabBar>
#include <QTextEdit>

namespace {

// A control whose children are its own parts, not controls of their own.
bool compound(const QWidget *w)
{
    // isControl() drops whatever lies below one of these, so a spin box counts once and its inner
    // line edit does not count again.
    return qobject_cast<const QLineEdit *>(w) || qobject_cast<const QComboBox *>(w)
        || qobject_cast<const QAbstractSpinBox *>(w) || qobject_cast<const QTabBar *>(w)
        || qobject_cast<const QCalendarWidget *>(w) || qobject_cast<const QTextEdit *>(w)
        || qobject_cast<const QPlainTextEdit *>(w);
}

// The scroll area whose viewport `w` is.
const QAbstractScrollArea *areaOfViewport(const QWidget *w)
{
    // Being a child of a scroll area is not enough, as its scroll bars are children too; only the
    // widget that viewport() returns qualifies. A null `w` gives null.
    const auto *area = qobject_cast<const QAbstractScrollArea *>(w ? w->parentWidget() : nullptr);
    return area && area->viewport() == w ? area : nullptr;
}

// Position and size for a finding: a rectangle at 10,20 that is 300 wide and 40 high reads "10,20
// 300×40".
QString size(const QRect &r)
{
    return QStringLiteral("%1,%2 %3×%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QString text(const QWidget *w)
{
    if (const auto *b = qobject_cast<const QAbstractButton *>(w))
        return b->text();
    if (const auto *l = qobject_cast<const QLabel *>(w))
        return l->text();
    return {};
}

// Looks through nested layouts, since their widgets are still direct children of the widget that
// owns the outer layout. A stacked layout counts as holding nothing: its pages share one place by
// design and would be reported as overlapping.
bool layoutHolds(const QLayout *layout, const QWidget *w)
{
    if (!layout || qobject_cast<const QStackedLayout *>(layout))
        return false;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (item->widget() == w)
            return true;
        if (item->layout() && layoutHolds(item->layout(), w))
            return true;
    }
    return false;
}

// Why a control cannot be brought into view, or an empty text.
QString unreachable(const QWidget *control)
{
    // `r` is the control's rectangle in the coordinates of `w`. Each step up adds the position of
    // `w`, which turns it into the parent's coordinates, until the window is reached.
    QRect r(QPoint(0, 0), control->size());
    const QWidget *w = control;
    while (!w->isWindow()) {
        const QWidget *parent = w->parentWidget();
        if (!parent)
            break;
        r.translate(w->pos());
        if (const QAbstractScrollArea *area = areaOfViewport(parent)) {
            const QWidget *viewport = parent;
            if (const auto *scroll = qobject_cast<const QScrollArea *>(area); scroll && scroll->widget() == w) {
                // r is in the viewport at the current offsets; what the scroll
                // bars allow decides whether it can come into view.
                const QRect content = r.translated(-w->pos());
                const QScrollBar *h = scroll->horizontalScrollBar();
                const QScrollBar *v = scroll->verticalScrollBar();
                const bool hOff = scroll->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff;
                const bool vOff = scroll->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff;
                // How far the bar must move to show the far edge. A control at x 800, 100 wide,
                // has right() 899; in a viewport 600 wide it needs 900 - 600 = 300, so a maximum
                // of 299 or more passes. The 1 is added because QRect::right() is the last pixel
                // inside, and one pixel of rounding is let through.
                const int needX = std::max(0, content.right() + 1 - viewport->width());
                const int needY = std::max(0, content.bottom() + 1 - viewport->height());
                if (needX > 1 && (hOff || h->maximum() < needX - 1))
                    return QStringLiteral("right of what %1 can scroll to (%2 in %3 wide)")
                        .arg(SweepProbe::describe(area), size(content))
                        .arg(viewport->width());
                if (needY > 1 && (vOff || v->maximum() < needY - 1))
                    return QStringLiteral("below what %1 can scroll to (%2 in %3 high)")
                        .arg(SweepProbe::describe(area), size(content))
                        .arg(viewport->height());
            }
            // Scrolled into view it lies in the viewport.
            r = QRect(viewport->mapTo(area, QPoint(0, 0)), r.size().boundedTo(viewport->size()));
            // The walk goes on from the area with a rectangle no larger than the viewport, so a
            // control longer than its viewport is not reported again further up. An area nested in
            // another one is then judged against the outer one's bars.
            w = area;
            continue;
        }
        // Outside a scroll area nothing can bring the control into view, so it has to lie within
        // each parent, give or take one pixel.
        if (!parent->rect().adjusted(-1, -1, 1, 1).contains(r))
            return QStringLiteral("at %1 beyond %2 (%3)")
                .arg(size(r), SweepProbe::describe(parent), size(parent->rect()));
        w = parent;
    }
    return {};
}

// A paint device that draws nothing and keeps each text drawn cut by the
// clip its painter set (QPainter::drawText(rect, ...) clips to the rect).
class TextEngine : public QPaintEngine
{
public:
    // With all features claimed QPainter has nothing to emulate for this engine, so text reaches
    // drawTextItem() as text.
    TextEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    QStringList cut;

    // Has to return true, or the painter would not become active and nothing would be recorded.
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &) override {}
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
    void drawPath(const QPainterPath &) override {}
    Type type() const override { return QPaintEngine::User; }
    void drawTextItem(const QPointF &at, const QTextItem &item) override
    {
        QPainter *p = painter();
        if (!p || !p->hasClipping() || item.text().trimmed().isEmpty())
            return;
        // `at` is the left end of the baseline, so the top lies one ascent above it: at 10,20 with
        // ascent 12, descent 3 and width 50 the box is 10,8 50×15.
        const QRectF text(at.x(), at.y() - item.ascent(), item.width(), item.ascent() + item.descent());
        const QRectF clip = p->clipBoundingRect();
        if (!clip.intersects(text))
            return; // scrolled away
        // Only the sides count, so a line half scrolled out at the top or bottom is no finding.
        // With a clip from 0 to 100, text starting at 10 and 95 wide ends at 105, past 101, and is
        // recorded.
        if (text.left() < clip.left() - 1 || text.right() > clip.right() + 1)
            cut << item.text();
    }
};

class TextDevice : public QPaintDevice
{
public:
    explicit TextDevice(QSize size) : _size(size) {}
    // Mutable because paintEngine() is const yet has to hand out a pointer through which the
    // painter changes the engine.
    mutable TextEngine engine;
    QPaintEngine *paintEngine() const override { return &engine; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return _size.width();
        case PdmHeight:
            return _size.height();
        case PdmWidthMM:
            // Millimetres at the 96 dpi reported below: 960 pixels are ten inches, or 254 mm.
            return _size.width() * 254 / 960;
        case PdmHeightMM:
            return _size.height() * 254 / 960;
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QSize _size;
};

// The texts `w` paints cut at the edge of the box it draws them in.
QStringList paintedCut(QWidget *w)
{
    if (w->size().isEmpty())
        return {};
    TextDevice device(w->size());
    // The empty flags leave out DrawChildren, so a child's text is not blamed on its parent;
    // layoutFindings() comes to the children in their own turn.
    w->render(&device, QPoint(), QRegion(w->rect()), QWidget::RenderFlags());
    return device.engine.cut;
}

} // namespace

namespace SweepProbe {

bool isControl(const QWidget *w)
{
    // Names starting with "qt_" are those Qt gives its inner widgets. Scroll bars are sliders and
    // would otherwise pass the test for kinds below.
    if (!w || w->objectName().startsWith(QLatin1String("qt_")) || qobject_cast<const QScrollBar *>(w))
        return false;
    // (A row, tile or chip of our own that acts on a press carries the
    // mark; a label showing a link is pressed as much as a button.)
    const auto *label = qobject_cast<const QLabel *>(w);
    const bool link = label && label->textFormat() != Qt::PlainText
        && (label->textInteractionFlags() & Qt::LinksAccessibleByMouse)
        && label->text().contains(QLatin1String("<a "), Qt::CaseInsensitive);
    const bool kind = qobject_cast<const QAbstractButton *>(w) || compound(w)
        || qobject_cast<const QAbstractSlider *>(w) || qobject_cast<const QAbstractItemView *>(w)
        || build::isPressable(w) || link;
    if (!kind)
        return false;
    // A header is itself an item view. Inside a table or tree it is part of that view; standing
    // alone it still counts.
    if (qobject_cast<const QHeaderView *>(w) && qobject_cast<const QAbstractItemView *>(w->parentWidget()))
        return false;
    for (const QWidget *up = w->parentWidget(); up; up = up->parentWidget())
        if (compound(up))
            return false;
    return true;
}

QList<QWidget *> controls(const QWidget *root)
{
    QList<QWidget *> out;
    for (QWidget *w : root->findChildren<QWidget *>())
        if (w->isVisible() && isControl(w))
            out << w;
    return out;
}

QString describe(const QWidget *w)
{
    if (!w)
        return QStringLiteral("(none)");
    QString out = w->objectName();
    if (out.isEmpty()) {
        // An unnamed widget is placed by its nearest named ancestor, as in
        // "files.docs/QPushButton"; without one the class name stands alone.
        const QWidget *named = w->parentWidget();
        while (named && named->objectName().isEmpty())
            named = named->parentWidget();
        out = (named ? named->objectName() + QLatin1Char('/') : QString())
            + QString::fromLatin1(w->metaObject()->className());
    }
    const QString shown = text(w).simplified();
    if (!shown.isEmpty())
        out += QStringLiteral(" «") + shown.left(40) + QStringLiteral("»");
    return out;
}

void emitStates(QWidget *root)
{
    // The list is gathered before any signal goes out, and a slot may delete objects still waiting
    // in it. The QPointer turns null then and the entry is skipped.
    QList<QPointer<QObject>> states;
    for (QObject *o : root->findChildren<QObject *>()) {
        // The program's own states, not Qt's inner objects.
        if (o->isWidgetType() || QByteArray(o->metaObject()->className()).startsWith('Q'))
            continue;
        states << o;
    }
    for (const QPointer<QObject> &o : states) {
        if (!o)
            continue;
        const QMetaObject *meta = o->metaObject();
        for (const char *signal : {"changed()", "stateChanged()"}) {
            // indexOfSignal() gives -1 for a signal the class lacks, and it finds inherited ones.
            // The direct call runs the slots connected directly before the next object's turn. The
            // break lets one signal at most go out per object, "changed()" first.
            const int index = meta->indexOfSignal(signal);
            if (index >= 0) {
                meta->method(index).invoke(o.data(), Qt::DirectConnection);
                break;
            }
        }
    }
}

void reloadTabs(QWidget *root)
{
    QList<QPointer<QWidget>> screens;
    QList<QWidget *> all = root->findChildren<QWidget *>();
    // findChildren() leaves out the root, which may be a tab screen itself.
    all.prepend(root);
    for (QWidget *w : std::as_const(all))
        if (dynamic_cast<ProjectTabScreen *>(w))
            screens << w;
    for (const QPointer<QWidget> &w : screens)
        if (w)
            dynamic_cast<ProjectTabScreen *>(w.data())->projectCall(QStringLiteral("load"), {});
}

void tickTimers(QWidget *root)
{
    QList<QPointer<ClockTimer>> timers;
    for (ClockTimer *t : root->findChildren<ClockTimer *>())
        if (t->isActive() && !t->isSingleShot())
            timers << t;
    // Emits the timeout at once instead of waiting for the interval. One-shot and stopped timers
    // were left out above, as they have no regular tick to bring forward.
    for (const QPointer<ClockTimer> &t : timers)
        if (t)
            Q_EMIT t->timeout();
}

void refresh(QWidget *root)
{
    // Slots run by one step may delete the root, so it is checked again before each later step.
    QPointer<QWidget> alive(root);
    emitStates(root);
    if (alive)
        tickTimers(root);
    if (alive)
        reloadTabs(root);
}

QStringList layoutFindings(const QWidget *root)
{
    fit::settle();
    QStringList out;
    // Cut one-line labels as every widget test finds them, then the
    // sweep's own checks.
    for (const QString &fault : fit::cutLabels(root))
        out << QStringLiteral("cut: ") + fault;
    const QList<QWidget *> all = root->findChildren<QWidget *>();
    for (QWidget *w : all) {
        if (!w->isVisible())
            continue;
        if (isControl(w)) {
            // A control out of reach gets this finding alone; its size is judged only when it can
            // be reached.
            if (const QString why = unreachable(w); !why.isEmpty())
                out << QStringLiteral("outside: ") + describe(w) + QStringLiteral(" — ") + why;
            else if (const auto *b = qobject_cast<const QAbstractButton *>(w)) {
                // Below what it asks for and not held there on purpose, or
                // too small for its own text or icon.
                const QSize need = b->minimumSizeHint();
                // Two pixels short are let through, and so is a button whose maximum size already
                // holds it there. One that needs 80 and is 70 wide passes with a maximum width of
                // 70, but is reported with one of 200.
                const bool pressed = need.isValid()
                    && ((b->width() + 2 < need.width() && b->maximumWidth() > b->width())
                        || (b->height() + 2 < need.height() && b->maximumHeight() > b->height()));
                // (Buttons that draw themselves lay out their content their own way.)
                const QByteArray kind = b->metaObject()->className();
                // Compares the exact class name, so a subclass with its own meta-object is not
                // stock.
                const bool stock
                    = kind == "QPushButton" || kind == "QToolButton" || kind == "QCheckBox" || kind == "QRadioButton";
                const bool small = !stock ? false
                    : b->text().isEmpty() ? !b->icon().isNull()
                        && (b->width() < b->iconSize().width() || b->height() < b->iconSize().height())
                                          : b->fontMetrics().horizontalAdvance(b->text()) > b->width();
                if (pressed || small)
                    out << QStringLiteral("squeezed: ") + describe(w)
                            + QStringLiteral(" — %1×%2, needs %3×%4")
                                  .arg(b->width())
                                  .arg(b->height())
                                  .arg(need.width())
                                  .arg(need.height());
            }
        }
        if (const auto *label = qobject_cast<const QLabel *>(w); label && !label->text().isEmpty()) {
            const QSize need = label->minimumSizeHint();
            const bool narrow = label->contentsRect().width() > 0 && label->width() + 1 < need.width();
            // A wrapped label is measured at the width it really has. If 200 pixels of width call
            // for 48 of height and it has 32, the finding reads "200×32, needs 200×48".
            const int high = label->wordWrap() ? label->heightForWidth(label->width()) : need.height();
            const bool low = label->height() + 1 < high;
            if (narrow || low)
                out << QStringLiteral("cut: ") + describe(w)
                        + QStringLiteral(" — %1×%2, needs %3×%4")
                              .arg(label->width())
                              .arg(label->height())
                              .arg(label->wordWrap() ? label->width() : need.width())
                              .arg(high);
        }
        // Text a widget paints itself (lists, cards) cut without an ellipsis;
        // labels are judged by their size above.
        if (!qobject_cast<const QLabel *>(w) && !qobject_cast<const QLineEdit *>(w))
            for (const QString &text : paintedCut(w))
                out << QStringLiteral("cut: ") + describe(w) + QStringLiteral(" — paints «")
                        + text.simplified().left(40) + QStringLiteral("» cut");
        // Siblings one layout places.
        if (QLayout *layout = w->layout()) {
            // Children placed by hand, such as overlays, are in no layout and may cover others.
            // Child windows are left out because their geometry is in screen coordinates.
            QList<QWidget *> placed;
            for (QWidget *child : w->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
                if (child->isVisible() && !child->isWindow() && layoutHolds(layout, child))
                    placed << child;
            for (int i = 0; i < placed.size(); ++i)
                for (int j = i + 1; j < placed.size(); ++j) {
                    // The shared part must exceed one pixel both ways, so neighbours touching at
                    // an edge pass. 0,0 100×30 and 90,0 50×30 share 90,0 10×30 and are reported.
                    const QRect both = placed[i]->geometry() & placed[j]->geometry();
                    if (both.width() > 1 && both.height() > 1)
                        out << QStringLiteral("overlap: ") + describe(placed[i]) + QStringLiteral(" × ")
                                + describe(placed[j]) + QStringLiteral(" — ") + size(both);
                }
        }
    }
    return out;
}

QStringList screenFindings(const QWidget *window)
{
    const QScreen *screen = window->screen();
    if (!screen)
        return {};
    const QRect area = screen->availableGeometry();
    // The platform's window frames count (the sweeps' screens have them).
    const QRect frame = window->frameGeometry();
    // The whole frame has to fit, with no slack: one at x 1500 and 200 wide runs past an area 1600
    // wide.
    if (area.contains(frame))
        return {};
    return {QStringLiteral("off screen: ") + describe(window)
            + QStringLiteral(" — %1 on %2").arg(size(frame), size(area))};
}

} // namespace SweepProbe
