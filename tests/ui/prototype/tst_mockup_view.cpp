// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/test_resets.h"
#include "services/prototype/mockup_doc.h"
#include "support/screenshot.h"
#include "ui/prototype/mockup_view.h"
#include "ui/prototype/wire_widgets.h"

#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

namespace {

// Runs several rounds because handling one event often posts the next: showing a widget posts a
// layout request, and the resize that follows can post more. A single round could leave the frame
// measured before it has its final size.
void settle()
{
    for (int i = 0; i < 6; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Builds one screen object by joining text, so id, platform and the two JSON fragments go in
// unescaped: a quote in an id would break the document. children is a comma-separated list without
// its brackets, and an empty one gives a page with no elements. The root gets the id "root-" plus
// the screen id, which pageFill() relies on to find the page.
QByteArray screenJson(const QString &id, const QString &platform, const QByteArray &children,
                      const QByteArray &pageProps = "{}")
{
    return "{\"id\":\"" + id.toUtf8() + "\",\"title\":\"" + id.toUtf8() + "\",\"platform\":\"" + platform.toUtf8()
        + "\",\"root\":{\"id\":\"root-" + id.toUtf8() + "\",\"type\":\"page\",\"props\":" + pageProps
        + ",\"children\":[" + children + "]}}";
}

// A bare list of elements, to be wrapped in brackets by screenJson(). It mixes a nested card, a
// button with a goto and bottom tabs, so one frame shows several kinds of element. The goto names
// "cart", a screen the document in frames() does not have; drawing must cope with that.
const QByteArray kShopChildren
    = "{\"type\":\"appBar\",\"props\":{\"title\":\"Магазин\",\"back\":true}},"
      "{\"type\":\"heading\",\"props\":{\"text\":\"Букеты\",\"level\":\"h1\"}},"
      "{\"type\":\"card\",\"props\":{\"title\":\"Розы\"},\"children\":[{\"type\":\"text\",\"props\":{\"text\":\"Свежие "
      "каждый день\",\"muted\":true}},"
      "{\"type\":\"button\",\"props\":{\"label\":\"В корзину\"},\"action\":{\"goto\":\"cart\"}}]},"
      "{\"type\":\"switchToggle\",\"props\":{\"label\":\"Доставка\"}},"
      "{\"type\":\"bottomTabs\",\"props\":{\"items\":[\"Главная\",\"Поиск\",\"Профиль\"]}}";

// One web screen of `count` stat tiles.
MockupDoc statTiles(int count, const QByteArray &pageProps = "{}")
{
    QByteArray many;
    // The comma goes before every tile but the first, so a count of 2 gives two objects with the
    // values "0" and "1" and no trailing comma, which JSON would reject.
    for (int i = 0; i < count; ++i)
        many += QByteArray(i ? "," : "") + "{\"type\":\"statTile\",\"props\":{\"label\":\"Показатель\",\"value\":\""
            + QByteArray::number(i) + "\"}}";
    return MockupDoc::parse("{\"screens\":[" + screenJson("s", "web", many, pageProps) + "]}");
}

// The document shown, settled, in a view 1400 wide.
void showOn(MockupView &view, const MockupDoc &doc, int height = 900)
{
    view.resize(1400, height);
    view.show();
    MockupViewInputs in;
    in.doc = &doc;
    view.setInputs(in);
    settle();
}

// Gives null when the frame has no status bar, which frames() uses to check that the web frame is
// drawn without one.
QWidget *statusBar(QWidget *frame)
{
    return frame->findChild<QWidget *>(QStringLiteral("prototype.statusBar"));
}

// Finds the page by the "root-" prefix of its nodeId and reads the fill of the first widget in its
// layout. When nothing matches, the result is an invalid colour, which equals none of the expected
// page colours, so a page that is not found fails the comparison.
QColor pageFill(QWidget *frame)
{
    for (QWidget *w : frame->findChildren<QWidget *>(QStringLiteral("prototype-view.node")))
        if (w->property("nodeId").toString().startsWith(QStringLiteral("root-")))
            if (auto *box = dynamic_cast<WireBox *>(w->layout()->itemAt(0)->widget()))
                return box->boxStyle().fill;
    return {};
}

} // namespace

// The usual path of a test is JSON text, MockupDoc::parse(), setInputs() on a view that is already
// shown, settle(), then checks on the frame or on capture(). Widgets are looked up by object name,
// so these names are part of what the tests hold the view to. Checks that expect a null lookup
// would go on passing after a rename; the ones that expect a widget would fail.
class TestMockupView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Qt Test calls this before every test function and before every data row, so no row starts
    // with state left by the one before.
    void init() { TestResets::resetAll(); }

    void frames_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("minHeight");
        QTest::addColumn<QColor>("bar"); // invalid: none
        QTest::addColumn<QColor>("page");
        // The invalid bar colour sends frames() into the branch that demands there be no status
        // bar. The heights in this table are lower bounds, while widths and colours must match
        // exactly.
        QTest::newRow("web") << "web" << 1100 << 500 << QColor() << QColor(Qt::white);
        QTest::newRow("android") << "android" << 390 << 700 << QColor(0xFF3F51B5) << QColor(Qt::white);
        QTest::newRow("ios") << "ios" << 390 << 700 << QColor(0xFFF9F9F9) << QColor(0xFFF2F2F7);
        // A platform name outside the other three gets the phone size together with the bar and
        // page colours of the android row.
        QTest::newRow("tv: phone frame, web look") << "tv" << 390 << 700 << QColor(0xFF3F51B5) << QColor(Qt::white);
    }
    void frames()
    {
        QFETCH(QString, platform);
        QFETCH(int, width);
        QFETCH(int, minHeight);
        QFETCH(QColor, bar);
        QFETCH(QColor, page);
        const MockupDoc doc = MockupDoc::parse("{\"screens\":[" + screenJson("s1", platform, kShopChildren) + "]}");
        MockupView view;
        showOn(view, doc, 1000);
        QWidget *frame = view.frame();
        QVERIFY(frame);
        QCOMPARE(frame->width(), width);
        // The message adds the height of the frame's parent, so a failure shows how much room the
        // frame had been given.
        QVERIFY2(frame->height() >= minHeight,
                 qPrintable(QStringLiteral("%1x%2 in %3")
                                .arg(frame->width())
                                .arg(frame->height())
                                .arg(frame->parentWidget()->height())));
        QCOMPARE(pageFill(frame), page);
        if (bar.isValid()) {
            // The cast gives null both for a missing bar and for one that is not a WireBox, so the
            // next check covers the two cases.
            auto *status = dynamic_cast<WireBox *>(statusBar(frame));
            QVERIFY(status);
            QCOMPARE(status->boxStyle().fill, bar);
            QCOMPARE(status->height(), 32);
        } else {
            QVERIFY(!statusBar(frame));
        }
        const QImage shot = view.capture();
        // The capture has two pixels for each unit of the frame: a frame 390 wide gives a picture
        // 780 wide.
        QCOMPARE(shot.size(), frame->size() * 2);
        saveScreenshot(shot, QStringLiteral("prototype-frame-") + platform);
    }

    void screensShown()
    {
        MockupView view;
        view.resize(1400, 1000);
        view.show();
        MockupViewInputs in;
        // With no screens there is no frame at all: the view shows a label in its place, and
        // capture() returns a null image instead of a blank one.
        MockupDoc empty;
        in.doc = &empty;
        view.setInputs(in);
        settle();
        QVERIFY(!view.frame());
        auto *label = view.findChild<QLabel *>(QStringLiteral("prototype.empty"));
        QVERIFY(label && label->isVisible());
        QCOMPARE(label->text(), QStringLiteral("В прототипе нет экранов"));
        QVERIFY(view.capture().isNull());

        const MockupDoc doc = MockupDoc::parse("{\"screens\":[" + screenJson("home", "web", "") + ","
                                               + screenJson("cart", "ios", "") + "]}");
        // The same view and inputs go on from the empty document, so this also checks the way back
        // from the empty state. The shown screen is read straight after setInputs(), with no
        // settle(): the choice of screen must not wait for the event loop.
        in.doc = &doc;
        in.screenId = QStringLiteral("cart");
        view.setInputs(in);
        QCOMPARE(view.shownScreenId(), QStringLiteral("cart"));
        // An id the document does not know, like an empty one, falls back to the first screen in
        // document order, here "home".
        in.screenId = QStringLiteral("deleted");
        view.setInputs(in);
        QCOMPARE(view.shownScreenId(), QStringLiteral("home"));
        in.screenId.clear();
        view.setInputs(in);
        QCOMPARE(view.shownScreenId(), QStringLiteral("home"));
    }

    void longScreensScrollAndNarrowAreasShrinkTheFrame()
    {
        // A page scrolls inside the screen: the frame keeps its height.
        {
            const MockupDoc scrolling = statTiles(40);
            MockupView view;
            showOn(view, scrolling);
            QVERIFY(view.frame()->height() < 1000);
            // The page's own scroll area is looked up inside the frame, so the canvas's scroll
            // area cannot be taken for it.
            auto *page = view.frame()->findChild<QScrollArea *>(QStringLiteral("prototype-view.page-scroll"));
            QVERIFY(page);
            QVERIFY(page->verticalScrollBar()->maximum() > 1000);
        }
        // Without "scroll" the page stands whole and the canvas scrolls.
        const MockupDoc doc = statTiles(40, "{\"scroll\":false}");
        MockupView view;
        showOn(view, doc);
        QVERIFY(view.frame()->height() > 2000);
        auto *scroll = view.findChild<QScrollArea *>();
        QVERIFY(scroll->verticalScrollBar()->maximum() > 1000);

        // The web frame is 1100 wide when there is room. In a view 700 wide it must shrink to fit,
        // yet stay above 600, so only a small margin may be lost.
        view.resize(700, 900);
        settle();
        QVERIFY(view.frame()->width() < 700);
        QVERIFY(view.frame()->width() > 600);
    }

    // A rebuild puts the new frame in without every element re-resolving
    // its palette, and the canvas round the frame keeps its colour.
    void rebuildKeepsTheCanvasWithoutRepaletting()
    {
        const MockupDoc doc = statTiles(40);
        MockupView view;
        showOn(view, doc);
        // The point (3, 3) lies in the corner of the view, outside the frame, and so shows the
        // canvas colour. It is read here and again after the rebuild.
        QCOMPARE(view.grab().toImage().pixelColor(3, 3), QColor(0xFFEDEDF2));

        // Installed on the application object, the filter sees the events of every widget in the
        // main thread, including widgets created during the rebuild. Returning false lets each
        // event go on to its receiver, so counting does not alter what is counted.
        struct Count : QObject
        {
            int paletteChanges = 0;
            bool eventFilter(QObject *, QEvent *e) override
            {
                if (e->type() == QEvent::PaletteChange)
                    ++paletteChanges;
                return false;
            }
        } count;
        // The filter is in place only for the rebuild and the settling after it. The first build
        // stays out of the count, and changes that arrive with posted events are still included.
        qApp->installEventFilter(&count);
        view.rebuild();
        settle();
        qApp->removeEventFilter(&count);
        const qsizetype elements = view.frame()->findChildren<QWidget *>().size();
        // Makes sure there is a sizeable tree to measure, since the bound below means little for a
        // frame with hardly any elements.
        QVERIFY(elements > 100);
        // Only the elements that set a colour of their own hear of it (each
        // heard of it two or three times when the frame was put in).
        QVERIFY2(
            count.paletteChanges < elements,
            qPrintable(QStringLiteral("%1 palette changes for %2 elements").arg(count.paletteChanges).arg(elements)));
        QCOMPARE(view.grab().toImage().pixelColor(3, 3), QColor(0xFFEDEDF2));
    }

    // Each screen of the fixture against its golden picture: at most 0.5 % of
    // the pixels may differ by more than 40 in a channel (font hinting).
    // NOLVA_UPDATE_GOLDEN=1 writes the pictures anew.
    void goldenScreens()
    {
        const QString folder = QStringLiteral(NOLVA_TEST_DATA_DIR "/prototype");
        QFile file(folder + QStringLiteral("/screens.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const MockupDoc doc = MockupDoc::parse(file.readAll());
        // Pins the fixture: a screen added to screens.json needs this number changed and a golden
        // picture of its own.
        QCOMPARE(doc.screens.size(), std::size_t(4));
        const bool update = qEnvironmentVariableIntValue("NOLVA_UPDATE_GOLDEN") == 1;
        MockupView view;
        view.resize(1400, 1000);
        view.show();
        for (const auto &screen : doc.screens) {
            MockupViewInputs in;
            in.doc = &doc;
            in.screenId = screen->id;
            in.onGoto = [](const QString &) {};
            in.wholePages = true; // a picture of each screen, as the export draws it
            // Only this screen is drawn with a comment and a highlighted element; the others are
            // pictured plain.
            if (screen->id == QLatin1String("ios-home")) {
                in.comments = {{QStringLiteral("order-1"), {QStringLiteral("Крупнее фото")}}};
                in.highlightId = QStringLiteral("tabs");
            }
            view.setInputs(in);
            settle();
            // Both pictures are brought to ARGB32, since the loop below reads their lines as QRgb
            // values, and that needs 32-bit pixels with the alpha not multiplied in.
            const QImage shot = view.capture().convertToFormat(QImage::Format_ARGB32);
            // Saved before any comparison, so a failing screen still leaves its picture to look
            // at.
            saveScreenshot(shot, QStringLiteral("prototype-") + screen->id);
            const QString golden = folder + QStringLiteral("/golden/") + screen->id + QStringLiteral(".png");
            // In this mode nothing is compared: the test passes once each picture is written, so
            // new golden pictures have to be looked at by eye.
            if (update) {
                QVERIFY(shot.save(golden));
                continue;
            }
            const QImage want = QImage(golden).convertToFormat(QImage::Format_ARGB32);
            QVERIFY2(!want.isNull(), qPrintable(golden));
            // Must come before the loop, which indexes both pictures by the size of the golden one
            // and would read past the end of a smaller capture.
            QCOMPARE(shot.size(), want.size());
            qint64 differing = 0;
            for (int y = 0; y < want.height(); ++y) {
                const auto *a = reinterpret_cast<const QRgb *>(shot.constScanLine(y));
                const auto *b = reinterpret_cast<const QRgb *>(want.constScanLine(y));
                // A pixel counts once however many of its channels are off, and a difference of
                // exactly 40 is still accepted.
                for (int x = 0; x < want.width(); ++x)
                    if (qAbs(qRed(a[x]) - qRed(b[x])) > 40 || qAbs(qGreen(a[x]) - qGreen(b[x])) > 40
                        || qAbs(qBlue(a[x]) - qBlue(b[x])) > 40 || qAbs(qAlpha(a[x]) - qAlpha(b[x])) > 40)
                        ++differing;
            }
            // The 0.5 % limit in whole numbers: a picture of 2200x1600 has 3,520,000 pixels, so
            // 17,600 may differ and 17,601 fail. The width is widened to 64 bits before
            // multiplying, so the product cannot overflow an int.
            QVERIFY2(differing * 200 <= qint64(want.width()) * want.height(),
                     qPrintable(QStringLiteral("%1: %2 pixels differ").arg(screen->id, QString::number(differing))));
        }
    }

    void deepAndLargeDocumentsDraw()
    {
        QByteArray deep = "{\"screens\":[{\"root\":";
        const int levels = 500;
        // Every column opens an object and an array, so the text ends up about a thousand JSON
        // levels down, inside 500 nested elements. The test asks that parsing, layout and drawing
        // all get through this and yield a picture; it does not look for the text. The screen also
        // has no id, title or platform.
        for (int i = 0; i < levels; ++i)
            deep += "{\"type\":\"column\",\"props\":{\"gap\":\"none\"},\"children\":[";
        deep += "{\"type\":\"text\",\"props\":{\"text\":\"Дно\"}}";
        for (int i = 0; i < levels; ++i)
            deep += "]}";
        deep += "}]}";
        const MockupDoc doc = MockupDoc::parse(deep);
        MockupView view;
        view.resize(1400, 900);
        view.show();
        MockupViewInputs in;
        in.doc = &doc;
        view.setInputs(in);
        settle();
        QVERIFY(view.frame());
        QVERIFY(!view.capture().isNull());
    }
};

QTEST_MAIN(TestMockupView)
#include "tst_mockup_view.moc"
