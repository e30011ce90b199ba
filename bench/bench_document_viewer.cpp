// The document viewer's hot paths, each beside its floor from the same run:
// splitByHeadings of 5 MB of Markdown with 20,000 headings (at most 50 ms,
// at most 2x a plain split into lines with one regular-expression match per
// line), and the viewer opening a 300 KB document of 500 sections scrolled
// to the last (at most 400 ms; floor: the same text parsed into one
// QTextDocument and laid out once at the viewer's width).
#include "bench_report.h"
#include "services/api/request_path.h"
#include "services/documents/document_sections.h"
#include "support/event_wait.h"
#include "support/stand_in_service.h"
#include "ui/common/markdown_view.h"
#include "ui/documents/document_viewer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QPropertyAnimation>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTextDocument>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

double best(int runs, const std::function<void()> &work)
{
    double least = 1e18;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        least = std::min(least, t.nsecsElapsed() / 1e6);
    }
    return least;
}

void spin(const std::function<bool()> &done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 60000)
        waitForEvents(5);
}

// `sections` sections of about `bytes` in all, headings of levels 1 to 3.
QString markdown(int sections, qsizetype bytes)
{
    const qsizetype body = std::max<qsizetype>(1, bytes / sections - 24);
    const QString filler = QStringLiteral("Текст раздела, с **выделением** и списком:\n- пункт\n")
                               .repeated(int(std::max<qsizetype>(1, body / 48)));
    QString text;
    text.reserve(bytes + sections * 32);
    for (int i = 0; i < sections; ++i)
        text += QStringLiteral("%1 Раздел %2\n\n").arg(QString(1 + i % 3, QLatin1Char('#'))).arg(i) + filler
            + QLatin1Char('\n');
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);

    // Splitting.
    const QString big = markdown(20000, 5 * 1024 * 1024);
    int count = 0;
    const double split = best(5, [&] { count = int(DocumentSections::splitByHeadings(big).size()); });
    const QRegularExpression heading(QStringLiteral("^(#{1,6})\\s+(.*)$"));
    int matched = 0;
    const double lines = best(5, [&] {
        matched = 0;
        for (const QStringView line : QStringView(big).split(QLatin1Char('\n')))
            if (heading.match(line.trimmed()).hasMatch())
                ++matched;
    });
    std::printf("split: %d sections, %d headings matched, %.1f MB\n", count, matched, big.size() * 2 / 1048576.0);
    bool met = bench::report({"splitByHeadings 5 MB, 20,000 headings", split, lines, "ms", 50});
    met = bench::report({"splitByHeadings vs line split + match", split, lines, "ms", 2, false, true}) && met;

    // Opening the viewer scrolled to the last section.
    StandInService service;
    if (!service.start())
        return 2;
    RequestPath::setEndpointOverride(RequestPath::Endpoint{service.url().toString(), "token-1", "device-1"});
    const QString doc = markdown(500, 300 * 1024);
    service.answer("GET", "/api/projects/p1/documents/d1", 200,
                   QJsonObject{{"id", "d1"}, {"type", "idea"}, {"status", "draft"}, {"content_md", doc}});
    QWidget window;
    window.resize(1200, 900);
    window.show();
    const double opening = best(3, [&] {
        DocumentViewerOpening opening;
        opening.projectId = QStringLiteral("p1");
        opening.documentId = QStringLiteral("d1");
        opening.section = QStringLiteral("Раздел 499");
        auto *viewer = new DocumentViewer(opening, &window);
        viewer->setGeometry(30, 36, 1140, 828);
        viewer->show();
        // Opened when the scroll to the target starts (its 400 ms ease not counted).
        spin([&] { return viewer->target() && viewer->findChild<QPropertyAnimation *>(); });
        delete viewer;
    });
    const double floor = best(3, [&] {
        QTextDocument text;
        text.setDocumentMargin(0);
        text.setMarkdown(
            MarkdownView::prepare(doc),
            QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML));
        text.setTextWidth(1100);
        if (text.size().height() <= 828)
            qFatal("the document is shorter than the viewer");
    });
    met = bench::report({"viewer opening 300 KB, 500 sections, last", opening, floor, "ms", 400}) && met;
    RequestPath::setEndpointOverride(std::nullopt);
    return met ? 0 : 1;
}
