/*
 * Shows mermaid sources in a MermaidView and checks the result on the widget itself. A supported
 * source gets a canvas, which is measured against maxCanvasSide and searched for drawn pixels; an
 * unsupported one gets a note and the source as text. The appearance is fixed to light once for
 * all tests, which gives the palette test its starting colours.
 */
#include "core/nolva_theme.h"
#include "ui/common/mermaid_view.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QStandardPaths>
#include <QtTest>

namespace {
// Counts the pixels whose colour differs from the background in any channel, alpha included.
int inkPixels(const QImage &image, const QColor &background)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != background)
                ++n;
    return n;
}
} // namespace

class TstMermaidView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Set before install(), so that the appearance is chosen with the variable already in
        // place.
        qputenv("NOLVA_APPEARANCE", "light");
        NolvaAppearance::install(qApp);
    }

    void drawsDiagramKinds_data()
    {
        QTest::addColumn<QString>("source");
        // The edges include a way back from B to A and a loop from C to itself, so the layout has
        // to cope with cycles.
        QTest::newRow("flow") << "graph TD\nA[Старт] --> B{Готово?}\nB -->|да| C((Конец))\nB -.-> A\nC --> C";
        QTest::newRow("sequence")
            << "sequenceDiagram\nA->>B: запрос\nB-->>A: ответ\nA->>A: сам\nNote over A,B: заметка";
    }
    void drawsDiagramKinds()
    {
        QFETCH(QString, source);
        MermaidView view(source);
        view.resize(900, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(view.drawn());
        MermaidCanvas *canvas = view.canvas();
        const QSize size = canvas->size();
        QVERIFY(size.width() > 80 && size.height() > 50);
        QVERIFY(size.width() <= maxCanvasSide && size.height() <= maxCanvasSide);
        const QImage image = canvas->grab().toImage();
        // The corner pixel stands for the background, so this relies on nothing being drawn at (0,
        // 0).
        QVERIFY(!image.isNull());
        // Boxes and lines leave ink on a transparent canvas.
        QVERIFY(inkPixels(image, image.pixelColor(0, 0)) > 200);
        QVERIFY(!view.scrollsSideways());
    }

    void cyclicGraphStaysBounded()
    {
        QString source = "graph LR\n";
        // The modulo closes the ring: for i = 299 the edge is N299 --> N0, so no node is without
        // an incoming edge to start the layout from.
        for (int i = 0; i < 300; ++i)
            source += QString("N%1 --> N%2\n").arg(i).arg((i + 1) % 300);
        MermaidView view(source);
        view.resize(600, 400);
        view.show();
        QVERIFY(view.drawn());
        QVERIFY(view.canvas()->width() <= maxCanvasSide);
        QVERIFY(view.canvas()->height() <= maxCanvasSide);
        QVERIFY(view.scrollsSideways());
        // Never taller than the canvas plus the frame: no vertical scrolling inside.
        QVERIFY(view.findChild<QScrollArea *>()->height() >= view.canvas()->height());
    }

    void unsupportedShowsSource()
    {
        const QString source = "pie title Доли\n\"a\" : 1\n\"b\" : 2\n";
        MermaidView view(source);
        QVERIFY(!view.drawn());
        auto *note = view.findChild<QLabel *>("mermaidNote");
        auto *code = view.findChild<QLabel *>("mermaidSource");
        QVERIFY(note && code);
        QCOMPARE(note->text(), QString("mermaid — такой тип диаграммы пока не рисуем"));
        // The source is shown trimmed, without its final line break.
        QCOMPARE(code->text(), source.trimmed());
        QVERIFY(code->textInteractionFlags() & Qt::TextSelectableByMouse);
        // As plain text, angle brackets in a source are not taken for markup.
        QCOMPARE(code->textFormat(), Qt::PlainText);
    }

    void followsPalette()
    {
        MermaidView view("graph TD\nA-->B");
        const QColor lightFill = view.canvas()->painting().palette.fill;
        view.setPalette(nolvaDarkTheme().palette());
        // The canvas is asked for again, because a pointer taken before the palette change might
        // not outlive it.
        QVERIFY(view.canvas());
        QVERIFY(view.canvas()->painting().palette.fill != lightFill);
    }
};

QTEST_MAIN(TstMermaidView)
#include "tst_mermaid_view.moc"
