// Prototype documents and their drawing: read, write and copy of a
// 5,000-node document beside QJsonDocument parsing and writing the same
// text; a 300-node screen built and redrawn beside as many QLabels in box
// layouts (a keystroke's redraw of its element beside them too); a map of 100 screens and 500 edges painted and captured beside
// the same shapes in one QPainter; the editor's keystroke (one undo step,
// the panels and the canvas redrawn) beside the same QLabels; 50 undo
// snapshots of a 1 MB document beside 50 copies of its text.
#include "bench_report.h"
#include "models/project.h"
#include "services/prototype/mockup_doc.h"
#include "services/prototype/mockup_editor_state.h"
#include "services/prototype/ui_catalog.h"
#include "ui/prototype/mockup_editor.h"
#include "ui/prototype/mockup_view.h"
#include "ui/prototype/screens_map.h"

#include <QApplication>
// Nanoseconds of processor time spent here: the measure of the figures, not
// a time of the program, so not the program's clock.
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>
#include <QVBoxLayout>

#include <cmath>

namespace {

double ms(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

template<typename Fn>
double best(int rounds, Fn fn)
{
    double out = 1e18;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        fn();
        out = std::min(out, ms(t));
    }
    return out;
}

// A document of `cards` cards of three nodes each under one page per screen.
QByteArray documentText(int screens, int cardsPerScreen, int linksPerScreen)
{
    QByteArray text = "{\"title\":\"Бенчмарк\",\"screens\":[";
    for (int s = 0; s < screens; ++s) {
        text += (s ? "," : "") + QByteArray("{\"id\":\"s") + QByteArray::number(s)
            + "\",\"title\":\"Экран\",\"platform\":\"web\",\"root\":{\"id\":\"p" + QByteArray::number(s)
            + "\",\"type\":\"page\",\"children\":[";
        for (int c = 0; c < cardsPerScreen; ++c) {
            const QByteArray target = c < linksPerScreen ? "s" + QByteArray::number((s + c + 1) % screens) : "";
            text += (c ? "," : "") + QByteArray("{\"type\":\"card\",\"props\":{\"title\":\"Карточка\"},\"children\":[")
                + "{\"type\":\"text\",\"props\":{\"text\":\"Описание товара\",\"muted\":true}},"
                + "{\"type\":\"button\",\"props\":{\"label\":\"Купить\",\"variant\":\"primary\"}"
                + (target.isEmpty() ? QByteArray() : ",\"action\":{\"goto\":\"" + target + "\"}") + "}]}";
        }
        text += "]}}";
    }
    return text + "]}";
}

// Resident memory of this process in MB.
double residentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4096.0 / (1024.0 * 1024.0) : 0;
}

void settle()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QTextStream out(stdout);

    // ---- 5,000 nodes: 10 screens of 166 cards (3 nodes each) and a page ----
    const QByteArray big = documentText(10, 166, 0);
    MockupDoc doc;
    const double read = best(5, [&] { doc = MockupDoc::parse(big); });
    const double readFloor = best(5, [&] { (void)QJsonDocument::fromJson(big); });
    const QJsonDocument plain = QJsonDocument::fromJson(big);
    QByteArray written;
    const double write = best(5, [&] { written = doc.toJsonText(false); });
    const double writeFloor = best(5, [&] { (void)plain.toJson(QJsonDocument::Compact); });
    const double copy = best(5, [&] { (void)doc.copy(); });
    const double copyFloor = best(5, [&] { (void)QJsonDocument::fromJson(plain.toJson(QJsonDocument::Compact)); });
    out << QString("document: %1 bytes\n").arg(written.size());
    out.flush();
    bench::report({"prototype document, 5,000 nodes, read", read, readFloor, "ms", 20});
    bench::report({"prototype document, 5,000 nodes, write", write, writeFloor, "ms", 20});
    bench::report({"prototype document, 5,000 nodes, copy", copy, copyFloor, "ms", 20});

    // ---- a 300-node screen: one page of 100 cards ----
    MockupDoc screen = MockupDoc::parse(documentText(1, 100, 0));
    // The element typed into, with an id as the editor gives every element.
    MockupNode *typed = screen.screens[0]->root->children[50]->children[0].get();
    typed->id = QStringLiteral("typed");
    MockupView view;
    view.resize(1300, 900);
    view.show();
    MockupViewInputs in;
    in.doc = &screen;
    const double build = best(5, [&] {
        view.setInputs(in);
        settle();
    });
    // A keystroke changes one element's text: the view draws that element
    // again in its place, the rest of the screen stays.
    int typedCount = 0;
    const double wholeScreen = best(5, [&] {
        view.rebuild();
        settle();
        (void)view.grab(QRect(0, 0, 10, 10));
    });
    const double redraw = best(5, [&] {
        typed->props.insert(QStringLiteral("text"), QStringLiteral("Описание %1").arg(++typedCount));
        if (!view.rebuildNode(typed->id))
            view.rebuild();
        settle();
        (void)view.grab(QRect(0, 0, 10, 10));
    });
    out << QString("screen redrawn whole: %1 ms\n").arg(wholeScreen, 0, 'f', 1);
    out.flush();
    QWidget floorHost;
    floorHost.resize(1100, 900);
    floorHost.show();
    const double buildFloor = best(5, [&] {
        auto *w = new QWidget(&floorHost);
        auto *l = new QVBoxLayout(w);
        for (int c = 0; c < 100; ++c) {
            auto *card = new QWidget;
            auto *cl = new QVBoxLayout(card);
            cl->addWidget(new QLabel(QStringLiteral("Карточка")));
            cl->addWidget(new QLabel(QStringLiteral("Описание товара")));
            cl->addWidget(new QLabel(QStringLiteral("Купить")));
            l->addWidget(card);
        }
        w->resize(1100, 9000);
        w->show();
        settle();
        (void)floorHost.grab(QRect(0, 0, 10, 10));
        delete w;
    });
    bench::report({"prototype screen, 300 nodes, build", build, buildFloor, "ms", 40});
    bench::report({"prototype screen, 300 nodes, redraw after a keystroke", redraw, buildFloor, "ms", 25});

    // ---- the editor: one keystroke in a field of a 300-node screen ----
    {
        Project project;
        project.id = QStringLiteral("bench");
        const QJsonObject one = QJsonDocument::fromJson(documentText(1, 100, 0)).object();
        MockupEditor editor(project, QStringLiteral("m"), one);
        editor.resize(1700, 900);
        editor.show();
        settle();
        const QString target = editor.state()->doc().screens[0]->root->children[50]->children[0]->id;
        editor.state()->select(target);
        settle();
        int n = 0;
        // A keystroke is one edit with the panels updated, then one redraw
        // of the canvas for the burst (the coalescing timer is left out).
        const double panels = best(5, [&] {
            editor.state()->setProp(target, QStringLiteral("text"), QStringLiteral("Описание %1").arg(++n));
            settle();
        });
        const double canvas = best(5, [&] {
            editor.canvas()->rebuild();
            settle();
            (void)editor.grab(QRect(0, 0, 10, 10));
        });
        // What a keystroke redraws: its element alone, where the view can.
        const double element = best(5, [&] {
            editor.state()->setProp(target, QStringLiteral("text"), QStringLiteral("Описание %1").arg(++n));
            settle();
            if (!editor.canvas()->rebuildNode(target))
                editor.canvas()->rebuild();
            settle();
            (void)editor.grab(QRect(0, 0, 10, 10));
        });
        const double keystroke = element;
        out << QString("editor keystroke: panels %1 ms, whole canvas %2 ms\n")
                   .arg(panels, 0, 'f', 1)
                   .arg(canvas, 0, 'f', 1);
        out.flush();
        bench::report({"prototype editor, 300-node screen, keystroke with redraw", keystroke, buildFloor, "ms", 25});
    }

    // ---- 50 undo snapshots of a 1 MB document ----
    {
        const QByteArray megabyte = documentText(4, 1400, 0);
        out << QString("undo document: %1 bytes\n").arg(megabyte.size());
        out.flush();
        const double before = residentMb();
        MockupEditorState state(QStringLiteral("bench"), QStringLiteral("m"),
                                QJsonDocument::fromJson(megabyte).object());
        const double opened = residentMb();
        const QString target = state.doc().screens[0]->root->children[0]->id;
        for (int i = 0; i < 50; ++i)
            state.setProp(target, QStringLiteral("title"), QString::number(i));
        const double grown = std::max(residentMb() - opened, 0.0);
        // The floor: 50 copies of the text alone, taken after the editor's.
        const double floorBefore = residentMb();
        QList<QByteArray> copies;
        for (int i = 0; i < 50; ++i) {
            QByteArray copy(megabyte.constData(), megabyte.size());
            copies.append(copy);
        }
        const double floorMb = std::max(residentMb() - floorBefore, 0.01);
        copies.clear();
        out << QString("undo: %1 snapshots; the open document takes %2 MB\n")
                   .arg(state.undoCount())
                   .arg(opened - before, 0, 'f', 1);
        out.flush();
        bench::report({"prototype editor, 50 undo snapshots of 1 MB, memory", grown, floorMb, "MB", 100});
    }

    // ---- a map of 100 screens and 500 edges ----
    // The paint is a frame of the view in a 1300 x 900 pane, the whole frame
    // drawn anew, at zoom 1 and at the smallest zoom (where nearly the whole
    // map is in view): the slower of the two. Beside it, the whole map drawn
    // at its own size, and the capture at twice its size for export. Each
    // floor draws the same shapes in one QPainter on an image of the same
    // size with the same transform: the background once, per edge its curve,
    // head, label back and label, per screen its shadow, box and two lines
    // of text, all antialiased. A frame goes to a surface that is there
    // already: both draw on an image made beforehand; a capture makes its own.
    const MockupDoc many = MockupDoc::parse(documentText(100, 5, 5));
    ScreensMap map({});
    map.setDocument(&many);
    const QSize size = ScreensMap::drawingSize(100);
    map.setFrameShape(QFrame::NoFrame);
    map.resize(1300, 900);
    map.show();
    settle();
    QImage pane(map.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QImage floorPane(pane.size(), QImage::Format_ARGB32_Premultiplied);
    QImage whole(size, QImage::Format_ARGB32_Premultiplied);
    QImage floorWhole(size, QImage::Format_ARGB32_Premultiplied);
    QTransform frameTransform;
    const auto floorPaint = [&](QImage *target, qreal ratio, const QTransform &transform) {
        QImage made;
        if (!target) {
            made = QImage(size * ratio, QImage::Format_ARGB32_Premultiplied);
            made.setDevicePixelRatio(ratio);
        }
        QImage &image = target ? *target : made;
        image.fill(QColor(0xFFF7F7FA));
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setWorldTransform(transform);
        QFont labelFont = p.font();
        labelFont.setPixelSize(11);
        QFont titleFont = p.font();
        titleFont.setPixelSize(13);
        titleFont.setWeight(QFont::DemiBold);
        const auto topLeft = [](int k) { return QPointF(40 + 290 * (k % 4), 40 + 156 * (k / 4)); };
        for (int k = 0; k < 100; ++k)
            for (int e = 0; e < 5; ++e) {
                const ScreensMap::Edge edge = ScreensMap::edgeBetween(topLeft(k), topLeft((k + e + 1) % 100));
                QPainterPath path(edge.start);
                path.quadTo(edge.control, edge.end);
                p.setPen(QPen(QColor(0xFF7D8BA6), 1.6));
                p.setBrush(Qt::NoBrush);
                p.drawPath(path);
                QPointF v = edge.end - edge.control;
                v /= std::hypot(v.x(), v.y());
                const QPointF n(-v.y(), v.x());
                p.setPen(Qt::NoPen);
                p.setBrush(QColor(0xFF7D8BA6));
                p.drawPolygon(QPolygonF{edge.end, edge.end - 9 * v + 4 * n, edge.end - 9 * v - 4 * n});
                const QRectF label(edge.control - QPointF(20, 16), QSizeF(40, 14));
                p.setBrush(QColor(0xEDF7F7FA));
                p.drawRoundedRect(label.adjusted(-3, -1, 3, 1), 3, 3);
                p.setFont(labelFont);
                p.setPen(QColor(0xFF3C4250));
                p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Купить"));
            }
        for (int k = 0; k < 100; ++k) {
            const QRectF box(topLeft(k) + QPointF(0.75, 0.75), QSizeF(178.5, 64.5));
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(0x14000000));
            p.drawRoundedRect(box.translated(0, 2), 10, 10);
            p.setPen(QPen(QColor(0xFFD5D9E2), 1.5));
            p.setBrush(Qt::white);
            p.drawRoundedRect(box, 10, 10);
            p.setFont(titleFont);
            p.setPen(QColor(0xFF1F1F24));
            p.drawText(QRectF(box.left() + 12, box.top() + 8, 156, 26), Qt::AlignLeft | Qt::AlignVCenter,
                       QStringLiteral("Экран"));
            p.setFont(labelFont);
            p.setPen(QColor(0xFF626A75));
            p.drawText(QRectF(box.left() + 12, box.top() + 34, 156, 22), Qt::AlignLeft | Qt::AlignVCenter,
                       QStringLiteral("s%1 · веб").arg(k));
        }
    };
    double frame = 0;
    double frameFloor = 0;
    for (const qreal zoom : {1.0, 0.3}) {
        map.zoomBy(zoom / map.zoom());
        map.centerOn(QRectF(QPointF(0, 0), QSizeF(size)).center());
        settle();
        frameTransform = map.viewportTransform();
        const double drawn = best(5, [&] { map.viewport()->render(&pane); });
        const double plain = best(5, [&] { floorPaint(&floorPane, 1, frameTransform); });
        out << QString("map frame at zoom %1: %2 ms, floor %3 ms\n")
                   .arg(zoom)
                   .arg(drawn, 0, 'f', 2)
                   .arg(plain, 0, 'f', 2);
        out.flush();
        if (drawn > frame) {
            frame = drawn;
            frameFloor = plain;
        }
    }
    // The whole map at its own size: every edge and box in one paint.
    map.resize(size);
    map.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    map.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    map.zoomBy(1 / map.zoom());
    map.centerOn(QRectF(QPointF(0, 0), QSizeF(size)).center());
    settle();
    const double all = best(5, [&] { map.viewport()->render(&whole); });
    const double allFloor = best(5, [&] { floorPaint(&floorWhole, 1, map.viewportTransform()); });
    const double capture = best(5, [&] { (void)map.capture(); });
    const double captureFloor = best(5, [&] { floorPaint(nullptr, 2, QTransform()); });
    out << QString("map: %1 edge groups\n").arg(map.edgeGroups().size());
    out.flush();
    bench::report({"screens map, 100 screens, 500 edges, paint", frame, frameFloor, "ms", 16});
    bench::report({"screens map, 100 screens, 500 edges, whole map at its size", all, allFloor, "ms", 0});
    bench::report({"screens map, 100 screens, 500 edges, capture at twice the size", capture, captureFloor, "ms", 0});
    return 0;
}
