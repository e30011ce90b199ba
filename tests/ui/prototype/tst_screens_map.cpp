// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/test_resets.h"
#include "services/prototype/mockup_doc.h"
#include "support/screenshot.h"
#include "ui/prototype/screens_map.h"

#include <QGraphicsItem>
#include <QtTest>

namespace {

// Joins text without escaping, so the arguments must be valid inside JSON strings. children is a
// comma-separated list without brackets and may be empty.
QByteArray screen(const QByteArray &id, const QByteArray &children, const QByteArray &platform = "web")
{
    return "{\"id\":\"" + id + "\",\"title\":\"Экран " + id + "\",\"platform\":\"" + platform
        + "\",\"root\":{\"type\":\"page\",\"children\":[" + children + "]}}";
}

QByteArray button(const QByteArray &label, const QByteArray &target)
{
    return "{\"type\":\"button\",\"props\":{\"label\":\"" + label + "\"},\"action\":{\"goto\":\"" + target + "\"}}";
}

// Puts the screens in the order given, which is also the order of the boxes on the map. An empty
// list would still give a valid document without screens.
MockupDoc docOf(const QList<QByteArray> &screens)
{
    QByteArray text = "{\"screens\":[";
    for (int i = 0; i < screens.size(); ++i)
        text += (i ? "," : "") + screens[i];
    return MockupDoc::parse(text + "]}");
}

// Showing, resizing and scrolling post events whose handling can post more, so one pass may stop
// before the viewport has its final geometry.
void settle()
{
    for (int i = 0; i < 6; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// The cross product of a→b and a→p: its sign tells on which side of the line p lies, and 0 means
// on the line. For a = (0, 0) and b = (1, 0), the point (0, 1) gives 1 and (0, -1) gives -1.
qreal side(QPointF a, QPointF b, QPointF p)
{
    return (b.x() - a.x()) * (p.y() - a.y()) - (b.y() - a.y()) * (p.x() - a.x());
}

} // namespace

// Edges, grid size, labels and curves are checked through static functions of ScreensMap, with no
// widget needed; the other tests put a document on a real map and look at its boxes, picture or
// clicks. Each document is declared before the map that receives its address, so it outlives the
// map. Tests that click nothing pass an empty callback.
class TestScreensMap : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { TestResets::resetAll(); }

    void edgesOf_data()
    {
        QTest::addColumn<QByteArray>("children");
        QTest::addColumn<QList<MapTransition>>("edges");
        using E = QList<MapTransition>;
        // Every row's elements are placed on screen "a" by edgesOf(), so each expected edge starts
        // there. The three strings are source, target and label.
        QTest::newRow("goto labelled by label") << button("Купить", "b") << E{{"a", "b", "Купить"}};
        // An empty title does not count as a label, so the card falls back to its text. The card's
        // edge comes before that of its child: parents are listed first.
        QTest::newRow("title, then text") << QByteArray(
            "{\"type\":\"card\",\"props\":{\"title\":\"\",\"text\":\"Карта\"},\"action\":{\"goto\":\"b\"},"
            "\"children\":[{\"type\":\"text\",\"props\":{\"title\":\"Т\"},\"action\":{\"goto\":\"c\"}}]}")
                                          << E{{"a", "b", "Карта"}, {"a", "c", "Т"}};
        // Links pair with items by position: "b" takes "Один", the empty second link gives no
        // edge, and "c" has no third item, so its edge stays with an empty label.
        QTest::newRow("menu links, an empty entry, links longer than items")
            << QByteArray("{\"type\":\"tabs\",\"props\":{\"items\":[\"Один\",\"Два\"],\"links\":[\"b\",\"\",\"c\"]}}")
            << E{{"a", "b", "Один"}, {"a", "c", ""}};
        QTest::newRow("goto before its own links") << QByteArray(
            "{\"type\":\"header\",\"props\":{\"title\":\"Ш\",\"items\":[\"X\"],\"links\":[\"c\"]},\"action\":{"
            "\"goto\":\"b\"}}") << E{{"a", "b", "Ш"}, {"a", "c", "X"}};
        // A string where a list is expected gives no edges; it is not taken as a single link.
        QTest::newRow("links not a list") << QByteArray("{\"type\":\"tabs\",\"props\":{\"links\":\"b\"}}") << E{};
    }
    void edgesOf()
    {
        QFETCH(QByteArray, children);
        QFETCH(QList<MapTransition>, edges);
        const MockupDoc doc = docOf({screen("a", children)});
        QCOMPARE(ScreensMap::edgesOf(doc), edges);
    }

    void grid_data()
    {
        QTest::addColumn<int>("screens");
        QTest::addColumn<QSize>("grid");
        QTest::addColumn<QSize>("drawing");
        // The sizes follow from boxes of 180x66 with a margin of 40, set 290 apart across and 156
        // down. Three columns take 80 + 180 + 2 * 290 = 840, two rows 80 + 66 + 156 = 302. The
        // rows for 8 and 9 screens pin the step from three columns to four.
        QTest::newRow("1") << 1 << QSize(1, 1) << QSize(260, 146);
        QTest::newRow("3") << 3 << QSize(3, 1) << QSize(840, 146);
        QTest::newRow("4") << 4 << QSize(3, 2) << QSize(840, 302);
        QTest::newRow("8") << 8 << QSize(3, 3) << QSize(840, 458);
        QTest::newRow("9") << 9 << QSize(4, 3) << QSize(1130, 458);
    }
    void grid()
    {
        QFETCH(int, screens);
        QFETCH(QSize, grid);
        QFETCH(QSize, drawing);
        QCOMPARE(ScreensMap::gridOf(screens), grid);
        QCOMPARE(ScreensMap::drawingSize(screens), drawing);
        QList<QByteArray> list;
        for (int i = 0; i < screens; ++i)
            list.append(screen("s" + QByteArray::number(i), ""));
        const MockupDoc doc = docOf(list);
        ScreensMap map({});
        map.setDocument(&doc);
        QCOMPARE(map.capture().size(), drawing * 2);
        const int last = screens - 1;
        // Boxes fill row by row. For 9 screens the last index is 8 in a grid 4 wide, so column 0
        // and row 2, at (40, 352).
        QCOMPARE(map.boxPosition("s" + QString::number(last)),
                 QPointF(40 + 290 * (last % grid.width()), 40 + 156 * (last / grid.width())));
    }

    void edgesGroupBendAndClip()
    {
        const MockupDoc doc = docOf({screen("a",
                                            button("Первая", "b") + "," + button("Вторая", "b") + ","
                                                + button("Сам", "a") + "," + button("Никуда", "zz")),
                                     screen("b", button("Назад", "a"), "ios")});
        ScreensMap map({});
        map.setDocument(&doc);
        // The two buttons to "b" fall into one group, and the link to the unknown screen "zz" is
        // left out. The link of "a" to itself keeps its group, though edgeBetween() draws no curve
        // for it.
        QCOMPARE(map.edgeGroups().keys(), (QStringList{"a→a", "a→b", "b→a"}));
        QCOMPARE(ScreensMap::groupLabel(map.edgeGroups().value("a→b")), QStringLiteral("Первая +1"));
        // Empty labels are neither shown nor counted: of six entries four have text, so the first
        // is shown and three remain, not five.
        QCOMPARE(ScreensMap::groupLabel({"", "x", "", "y", "z", "w"}), QStringLiteral("x +3"));
        QCOMPARE(ScreensMap::groupLabel({"", ""}), QString());

        const QPointF a = map.boxPosition("a"), b = map.boxPosition("b");
        QVERIFY(!ScreensMap::edgeBetween(a, a).drawn);
        const ScreensMap::Edge ab = ScreensMap::edgeBetween(a, b);
        const ScreensMap::Edge ba = ScreensMap::edgeBetween(b, a);
        // Side by side: 4 outside the facing sides, at half height.
        QCOMPARE(ab.start, QPointF(40 + 180 + 4, 40 + 33));
        QCOMPARE(ab.end, QPointF(330 - 4, 40 + 33));
        // Half of the 180x66 box, so these are the centres. Both control points are measured
        // against the same line in the same direction, which makes their signs comparable. A
        // negative product means the two arrows bend to opposite sides and do not cover each
        // other; a straight arrow would give 0 and fail.
        const QPointF ca = a + QPointF(90, 33), cb = b + QPointF(90, 33);
        QVERIFY(side(ca, cb, ab.control) * side(ca, cb, ba.control) < 0);

        map.resize(900, 400);
        map.show();
        settle();
        saveScreenshot(map.capture(), QStringLiteral("prototype-map"));
    }

    // Each arrow is drawn where its curve runs: in the capture, and in a
    // view at zoom 1 scrolled to the far end of a tall map.
    void edgesDrawnWhereTheyRun()
    {
        QList<QByteArray> list;
        // Each screen leads five further on, and the remainder takes the last five, 35 to 39, back
        // to screens 0 to 4.
        for (int i = 0; i < 40; ++i)
            list.append(screen("s" + QByteArray::number(i), button("Дальше", "s" + QByteArray::number((i + 5) % 40))));
        const MockupDoc doc = docOf(list);
        ScreensMap map({});
        map.setDocument(&doc);
        // The point at t on the quadratic curve from start through control to end. At t = 0.25 the
        // three weigh 0.5625, 0.375 and 0.0625.
        const auto along = [&](int from, qreal t) {
            const ScreensMap::Edge e = ScreensMap::edgeBetween(map.boxPosition("s" + QString::number(from)),
                                                               map.boxPosition("s" + QString::number((from + 5) % 40)));
            return (1 - t) * (1 - t) * e.start + 2 * (1 - t) * t * e.control + t * t * e.end;
        };
        // The wide tolerance accepts pixels that smoothing has partly blended with the background.
        const auto inked = [](QRgb pixel) {
            const QColor edge(0xFF7D8BA6);
            return qAbs(qRed(pixel) - edge.red()) < 50 && qAbs(qGreen(pixel) - edge.green()) < 50
                && qAbs(qBlue(pixel) - edge.blue()) < 50;
        };
        const QImage shot = map.capture();
        // The last five run back to the top, under boxes: not looked at.
        for (int i = 0; i < 35; ++i)
            for (const qreal t : {0.25, 0.75}) {
                // Doubled because the capture has two pixels for each scene unit.
                const QPoint at = (along(i, t) * 2).toPoint();
                QVERIFY2(inked(shot.pixel(at)), qPrintable(QStringLiteral("edge %1 at %2").arg(i).arg(t)));
            }

        map.resize(600, 400);
        map.show();
        settle();
        // Edge 34, from the second fifth-last group to screen 39, is the last one that does not
        // wrap round, so it lies at the far end of the map and a window of this size has to scroll
        // to it.
        const QPointF far = along(34, 0.25);
        map.centerOn(far);
        settle();
        // The image is as large as the viewport, so the result of mapFromScene() can be used
        // directly as a pixel position.
        QImage frame(map.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        map.viewport()->render(&frame);
        QVERIFY(inked(frame.pixel(map.mapFromScene(far))));
    }

    void boxClickOpens()
    {
        QStringList opened;
        const MockupDoc doc = docOf({screen("a", ""), screen("b", "")});
        ScreensMap map([&](const QString &id) { opened.append(id); });
        map.setDocument(&doc);
        map.resize(900, 400);
        map.show();
        settle();
        // The centre of the box in viewport coordinates. It is worked out after settle(), since
        // showing and resizing move the scene within the view.
        const QPoint onB = map.mapFromScene(map.boxPosition("b") + QPointF(90, 33));
        QTest::mouseClick(map.viewport(), Qt::LeftButton, {}, onB);
        QCOMPARE(opened, QStringList{"b"});
        // Between the boxes: nothing opens.
        QTest::mouseClick(map.viewport(), Qt::LeftButton, {}, map.mapFromScene(QPointF(275, 73)));
        // The point (275, 73) is midway between the right side of "a" at 220 and the left side of
        // "b" at 330. The list must still hold only the entry from the first click.
        QCOMPARE(opened, QStringList{"b"});
        // Extreme factors are held to the limits: zooming far in stops at 2.5, and far out from
        // there at 0.3.
        map.zoomBy(100);
        QCOMPARE(map.zoom(), 2.5);
        map.zoomBy(0.001);
        QCOMPARE(map.zoom(), 0.3);
    }

    void noScreens()
    {
        MockupDoc empty;
        ScreensMap map({});
        map.setDocument(&empty);
        bool found = false;
        // The message is an item in the scene, not a child widget, so it is looked for among the
        // scene's items and not with findChild().
        for (QGraphicsItem *item : map.scene()->items())
            if (auto *t = dynamic_cast<QGraphicsTextItem *>(item))
                found = t->toPlainText() == QStringLiteral("В прототипе нет экранов");
        QVERIFY(found);
    }
};

QTEST_MAIN(TestScreensMap)
#include "tst_screens_map.moc"
