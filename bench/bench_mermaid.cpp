// Parse and layout times of Mermaid diagrams of growing size, including a
// ring (a cycle through every node) that must stay bounded.
#include "core/mermaid.h"
#include "core/text_format.h"
#include "ui/common/markdown_view.h"

#include <QApplication>
// Nanoseconds of processor time spent here: the measure of the figures, not
// a time of the program, so not the program's clock.
#include <QElapsedTimer>
#include <QTextStream>

namespace {
QString millis(qint64 nanoseconds)
{
    return TextFormat::decimal(double(nanoseconds) / 1e6, 2);
}

QString flow(int n, bool ring)
{
    QString s = "graph TD\n";
    for (int i = 1; i < n; ++i)
        s += QString("N%1[Узел %1] --> N%2\n").arg((i - 1) / 2).arg(i);
    if (ring)
        s += QString("N%1 --> N0\n").arg(n - 1);
    return s;
}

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
            t.start();
            const MermaidDiagram d = parseMermaid(source);
            const qint64 parsed = t.nsecsElapsed();
            const MermaidPainting p = layoutMermaidFlow(d, styles, palette);
            const qint64 laid = t.nsecsElapsed();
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
        const MermaidPainting p = layoutMermaidSequence(parseMermaid(seq), styles, palette);
        out << QString("sequence %1 messages: %2 ms, canvas %3x%4\n")
                   .arg(n)
                   .arg(millis(t.nsecsElapsed()))
                   .arg(p.size.width())
                   .arg(p.size.height());
    }
    QString doc;
    for (int i = 0; i < 200; ++i)
        doc += QString("## Раздел %1\n\nАбзац с **выделением** и \\to стрелкой.\n\n").arg(i);
    QElapsedTimer t;
    t.start();
    MarkdownView view(doc);
    view.resize(800, 600);
    view.show();
    app.processEvents();
    out << QString("markdown 200 sections: %1 ms\n").arg(millis(t.nsecsElapsed()));
    return 0;
}
