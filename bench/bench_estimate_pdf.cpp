// Building and writing the PDF of a 1,000-position estimate, beside its
// floor: printing the same table with QTextDocument::print (no footer pass,
// no fonts chosen). Target: 2 s for the estimate's PDF.
#include "bench_report.h"
#include "core/text_format.h"
#include "services/estimate/estimate_numbers.h"
#include "services/estimate/estimate_pdf.h"

#include <QApplication>
// Wall time of the measured work itself, not a time of the program.
#include <QElapsedTimer>
#include <QJsonArray>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextStream>
#include <QTextTable>

// Builds one estimate, then times both ways of making its PDF three times. Each run prints and
// reports its own pair of figures; there is no best or mean across runs. A last, larger case is
// printed but not passed to bench::report.
int main(int argc, char **argv)
{
    // Must come before QApplication, which picks its platform plugin while it is constructed. A
    // platform already set in the environment is kept.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QTextStream out(stdout);
    QJsonArray rows;
    // A position has either hours or a fixed price. With i = 5 it has 0 hours and price 12000;
    // with i = 7 it has 6.5 hours and its own rate of 4000; with i = 1 it has 6.5 hours and no
    // rate.
    for (int i = 0; i < 1000; ++i)
        rows.append(
            QJsonObject{{"title", QStringLiteral("Работа %1: экран и его обработчики").arg(i + 1)},
                        {"description", i % 3 ? QString() : QStringLiteral("Что получит заказчик, строка %1").arg(i)},
                        {"hours", i % 5 ? 6.5 : 0},
                        {"rate", i % 7 ? 0 : 4000},
                        {"price", i % 5 ? 0 : 12000}});
    // The hours total agrees with the rows: 800 of them carry 6.5 hours, which makes 5200.
    const QJsonObject estimate{{"title", "Смета на разработку"},
                               {"version", 4},
                               {"rows", rows},
                               {"totals", QJsonObject{{"hours", 5200}, {"price", 17000000}}},
                               {"assumptions", QJsonArray{"Дизайн готов", "Хостинг заказчика"}}};
    QTemporaryDir dir;
    (void)EstimatePdf::build(QJsonObject{{"rows", QJsonArray{}}}, QDateTime::currentDateTime(), "x", "x"); // fonts
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer t;
        t.start();
        const QByteArray pdf = EstimatePdf::build(estimate, QDateTime::currentDateTime(), "Флора", "черновик");
        // QSaveFile writes to a temporary file and puts it in place on commit(), so the measured
        // time covers that replacement as well as the build.
        QSaveFile file(dir.filePath("estimate.pdf"));
        file.open(QIODevice::WriteOnly);
        file.write(pdf);
        file.commit();
        const qint64 ours = t.nsecsElapsed();

        t.restart();
        QTextDocument doc;
        QTextCursor cursor(&doc);
        // Position r goes to table row r + 1, so the 1,000 positions fill rows 1 to 1000, while
        // rows 0 and 1001 stay empty.
        QTextTable *table = cursor.insertTable(int(rows.size()) + 2, 5);
        for (int r = 0; r < rows.size(); ++r) {
            const QJsonObject row = rows.at(r).toObject();
            table->cellAt(r + 1, 0).firstCursorPosition().insertText(QString::number(r + 1));
            table->cellAt(r + 1, 1).firstCursorPosition().insertText(row.value("title").toString());
            table->cellAt(r + 1, 2).firstCursorPosition().insertText(
                EstimateNumbers::money(row.value("hours").toDouble()));
            table->cellAt(r + 1, 3).firstCursorPosition().insertText(EstimateNumbers::money(3000));
            table->cellAt(r + 1, 4).firstCursorPosition().insertText(
                EstimateNumbers::money(EstimateNumbers::rowPrice(row, 3000)));
        }
        // print() opens and ends its own painter on this writer, so the PDF is complete in the
        // file before the floor time is read.
        QPdfWriter writer(dir.filePath("floor.pdf"));
        writer.setPageSize(QPageSize(QPageSize::A4));
        doc.print(&writer);
        const qint64 floor = t.nsecsElapsed();
        out << QString("1000 positions: our PDF %1 ms (%2 KB), QTextDocument::print floor %3 ms; target 2000 ms\n")
                   .arg(TextFormat::decimal(ours / 1e6, 1))
                   .arg(pdf.size() / 1024)
                   .arg(TextFormat::decimal(floor / 1e6, 1));
        bench::report({"estimate PDF, 1000 positions", ours / 1e6, floor / 1e6, "ms", 2000});
    }
    // None of these rows has a plain usable number: two of three have "abc" for hours, the others
    // -1, and the price is text with a space in it.
    QJsonArray many;
    for (int i = 0; i < 10000; ++i)
        many.append(QJsonObject{{"title", QStringLiteral("Работа %1").arg(i)},
                                {"hours", i % 3 ? QJsonValue("abc") : QJsonValue(-1)},
                                {"price", "15 000"}});
    // Only the build is timed here; nothing is written to disk.
    QElapsedTimer t;
    t.start();
    const QByteArray big
        = EstimatePdf::build(QJsonObject{{"rows", many}}, QDateTime::currentDateTime(), "Флора", "черновик");
    out << QString("10000 positions with unreadable numbers: %1 ms (%2 KB)\n")
               .arg(TextFormat::decimal(t.nsecsElapsed() / 1e6, 1))
               .arg(big.size() / 1024);
    return 0;
}
