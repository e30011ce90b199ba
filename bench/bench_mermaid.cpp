// Parse and layout times of Mermaid diagrams of growing size, including a
// ring (a cycle through every node) that must stay bounded. Floors: the
// labels of the same diagram measured with QFontMetrics, and the same
// Markdown in a plain QTextBrowser.
#include "bench_report.h"
#include "core/mermaid.h"
#include "core/text_format.h"
#include "ui/common/markdown_view.h"

#include <QApplication>
// Nanoseconds of processor time spent here: the measure of the figures, not
// a time of the program, so not the program's clock.
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QTextBrowser>
#include <QTextStream>

namespace {
// Converts to milliseconds before formatting: 1,500,000 ns is passed on as 1.5.
QString millis(qint64 nanoseconds)
{
    return TextFormat::decimal(double(nanoseconds) / 1e6, 2);
}

// A binary tree in which node i hangs from node (i - 1) / 2, so 5 and 6 both hang from 2. The ring
// adds an edge from the last node back to the root; with 10 nodes that closes the loop 0, 1, 4, 9,
// 0.
QString flow(int n, bool ring)
{
    QString s = "graph TD\n";
    // Starts at 1 because node 0 has no parent. Labels are written on the parent's side of an
    // edge, so leaves appear by their bare id.
    for (int i = 1; i < n; ++i)
        s += QString("N%1[Узел %1] --> N%2\n").arg((i - 1) / 2).arg(i);
    if (ring)
        s += QString("N%1 --> N0\n").arg(n - 1);
    return s;
}

// Six participants pass messages round in a circle: message 5 goes from P5 to P0. Their number
// stays fixed for the sizes used here, so a larger n adds messages and no columns.
QString sequence(int n)
{
    QString s = "sequenceDiagram\n";
    for (int i = 0; i < n; ++i)
        s += QString("P%1->>P%2: сообщение %3\n").arg(i % 6).arg((i + 1) % 6).arg(i);
    return s;
}
} // namespace

int main(int argc, char **argv)
{
    // Set before the application is built, which is when Qt reads it; a platform chosen by the
    // caller is kept.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QTextStream out(stdout);
    const MermaidStyles styles = MermaidStyles::from(QApplication::font());
    const MermaidPalette palette = MermaidPalette::from(Qt::blue, Qt::white, Qt::black);
    for (int n : {10, 100, 1000}) {
        for (bool ring : {false, true}) {
            const QString source = flow(n, ring);
            QElapsedTimer t;
            // Runs on through both steps without a restart, so laid is the sum of parsing and
            // layout. With parsed at 2 ms and laid at 5 ms, the layout took 3 ms.
            t.start();
            const MermaidDiagram d = parseMermaid(source);
            const qint64 parsed = t.nsecsElapsed();
            const MermaidPainting p = layoutMermaidFlow(d, styles, palette);
            const qint64 laid = t.nsecsElapsed();
            // The floor is taken once, for the largest tree without the ring. It has a timer of
            // its own and starts after laid was read, so it adds nothing to the diagram's figures.
            if (n == 1000 && !ring) {
                QElapsedTimer f;
                f.start();
                const QFontMetrics metrics(QApplication::font());
                int width = 0;
                for (int i = 0; i < n; ++i)
                    width += metrics.boundingRect(QString("Узел %1").arg(i)).width();
                const qint64 floor = f.nsecsElapsed();
                out << QString("floor: measuring the 1000 labels: %1 ms (%2 px)\n").arg(millis(floor)).arg(width);
                // The stream buffers its text; without the flush these lines could come out after
                // anything printed past the stream.
                out.flush();
                bench::report({"mermaid flow, 1000 nodes, parse and layout", laid / 1e6, floor / 1e6, "ms", 0});
            }
            out << QString("flow %1 nodes%2: parse %3 ms, layout %4 ms, canvas %5x%6\n")
                       .arg(n)
                       .arg(ring ? " (ring)" : "")
                       .arg(millis(parsed))
                       .arg(millis(laid - parsed))
                       .arg(p.size.width())
                       .arg(p.size.height());
        }
        const QString seq = sequence(n);
        QElapsedTimer t;
        t.start();
        // Parsing and layout are timed as one figure here, unlike the flow above.
        const MermaidPainting p = layoutMermaidSequence(parseMermaid(seq), styles, palette);
        out << QString("sequence %1 messages: %2 ms, canvas %3x%4\n")
                   .arg(n)
                   .arg(millis(t.nsecsElapsed()))
                   .arg(p.size.width())
                   .arg(p.size.height());
    }
    QString doc;
    // The doubled backslash leaves a literal \to in the Markdown.
    for (int i = 0; i < 200; ++i)
        doc += QString("## Раздел %1\n\nАбзац с **выделением** и \\to стрелкой.\n\n").arg(i);
    QElapsedTimer t;
    // Started before the view is built, so the figure covers the constructor, the resize, the show
    // and one round of events. The plain browser below is timed over the same steps.
    t.start();
    MarkdownView view(doc);
    view.resize(800, 600);
    view.show();
    app.processEvents();
    const qint64 ours = t.nsecsElapsed();
    out << QString("markdown 200 sections: %1 ms\n").arg(millis(ours));
    // The timer is reused, which is possible because ours has already been read from it.
    t.restart();
    QTextBrowser plain;
    plain.setMarkdown(doc);
    plain.resize(800, 600);
    plain.show();
    app.processEvents();
    const qint64 floor = t.nsecsElapsed();
    out << QString("floor: the same Markdown in a plain QTextBrowser: %1 ms\n").arg(millis(floor));
    out.flush();
    bench::report({"markdown view, 200 sections", ours / 1e6, floor / 1e6, "ms", 0});
    return 0;
}
