// The prototype tab's PDF of 30 screens drawn at twice their size, beside
// its floor: QPdfWriter writing the same 30 images, made beforehand, one per
// A4 page. Targets: 10 s and a peak of 400 MB for the export.
#include "bench_report.h"
#include "core/text_format.h"
#include "services/mockups/mockup_export.h"
#include "services/prototype/mockup_doc.h"
#include "ui/mockups/mockup_screen.h"
#include "ui/prototype/mockup_view.h"

#include <QApplication>
// Wall time of the measured work itself, not a time of the program.
#include <QElapsedTimer>
#include <QJsonArray>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>

namespace {

// Linux gives ru_maxrss in kilobytes, so 262,144 becomes 256 MB. It is the highest level the
// process has reached and does not fall when memory is freed, which decides where main() may read
// it.
double peakMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// A node without children gets no "children" key at all, rather than an empty array.
QJsonObject node(const QString &id, const QString &type, const QJsonObject &props, const QJsonArray &kids = {})
{
    QJsonObject n{{"id", id}, {"type", type}, {"props", props}};
    if (!kids.isEmpty())
        n.insert("children", kids);
    return n;
}

QJsonObject document(int screens)
{
    QJsonArray list;
    for (int i = 0; i < screens; ++i) {
        QJsonArray kids;
        kids.append(node(QString("h%1").arg(i), "heading", {{"text", QString("Экран %1").arg(i + 1)}}));
        for (int k = 0; k < 8; ++k)
            kids.append(node(QString("t%1-%2").arg(i).arg(k), "text",
                             {{"text", QString("Строка %1 экрана со списком товаров и ценами").arg(k)}}));
        kids.append(node(QString("b%1").arg(i), "button", {{"text", "Дальше"}}));
        QJsonObject root = node(QString("r%1").arg(i), "page", {}, kids);
        list.append(QJsonObject{{"id", QString("s%1").arg(i)},
                                {"title", QString("Экран %1").arg(i + 1)},
                                {"platform", i % 2 ? "ios" : "web"},
                                {"root", root}});
    }
    return QJsonObject{{"title", "Бенчмарк"}, {"screens", list}};
}

} // namespace

int main(int argc, char **argv)
{
    // Has to precede the application object, which loads the platform plugin.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QTextStream out(stdout);
    QTemporaryDir dir;
    const MockupDoc doc = MockupDoc::fromJson(document(30));
    const auto header = [](const QString &title) { return QStringLiteral("Бенчмарк — версия 1 · ") + title; };

    // Read after the document is built, so the document counts as memory held before the export.
    const double before = peakMb();
    QElapsedTimer t;
    t.start();
    {
        // The braces destroy the writer before the clock is read, so whatever its destructor does
        // is part of the export's time.
        MockupPdf pdf(dir.filePath("export.pdf"), QStringLiteral("nolva.example"), MockupExport::headerFont());
        MockupTabScreen::writePages(doc, pdf, header);
        pdf.finish();
    }
    const double ours = t.nsecsElapsed() / 1e6;
    // Must be read before the floor's images are made: they would raise the process's peak, and it
    // could not be brought down again.
    const double peak = peakMb();

    // The floor's images, made before its clock starts.
    QList<QImage> images;
    {
        MockupView view;
        // Lets show() lay the widget out without a window appearing.
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.resize(1400, 1000);
        view.show();
        for (const auto &screen : doc.screens) {
            // Points at doc rather than holding it, so doc has to outlive the view's use of these
            // inputs.
            MockupViewInputs in;
            in.doc = &doc;
            in.screenId = screen->id;
            view.setInputs(in);
            images << view.capture();
        }
    }
    // Restarted once the images are ready, so the floor is the PDF writing alone, without drawing
    // the screens.
    t.restart();
    {
        QPdfWriter writer(dir.filePath("floor.pdf"));
        writer.setPageSize(QPageSize(QPageSize::A4));
        // At 72 dots per inch one unit of the painter is one point, so the room below is in
        // points.
        writer.setResolution(72);
        // Declared after the writer and so destroyed before it, which ends the painting and
        // completes the file before the clock is read.
        QPainter p(&writer);
        bool first = true;
        for (const QImage &image : std::as_const(images)) {
            // The writer begins with a page open; a new page before the first image would leave a
            // blank one in front.
            if (!first)
                writer.newPage();
            first = false;
            const QSizeF room(563, 810);
            // The tighter side decides. An image of 1400x1000 is scaled by 563 / 1400, about 0.40,
            // to 563x402, where the height alone would have allowed 0.81.
            const QSizeF fitted = QSizeF(image.size()).scaled(room, Qt::KeepAspectRatio);
            p.drawImage(QRectF(QPointF(0, 0), fitted), image);
        }
    }
    const double floor = t.nsecsElapsed() / 1e6;
    out << QString("30 screens at 2x: our PDF %1 ms (%2 KB, peak %3 MB of the process, %4 MB before the export), "
                   "QPdfWriter of the ready images %5 ms\n")
               .arg(TextFormat::decimal(ours, 1))
               .arg(QFileInfo(dir.filePath("export.pdf")).size() / 1024)
               .arg(TextFormat::decimal(peak, 0), TextFormat::decimal(before, 0))
               .arg(TextFormat::decimal(floor, 1));
    out.flush();
    bool met = bench::report({"prototype PDF, 30 screens", ours, floor, "ms", 10000});
    // The export's own peak: what the process held at its height less what it held before.
    met = bench::report({"prototype PDF peak memory of the export", peak - before, before, "MB", 400}) && met;
    // The status depends on both targets, time and memory. Each report is called before its result
    // is combined, so both are made even when the first misses.
    return met ? 0 : 1;
}
