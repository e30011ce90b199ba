// Appending 50 pages of 100 journal entries to the journal's model under a
// shown list view (day labels, wrapped cards), page by page. Target: 20 ms
// a page. Floor: the same pages of the same texts appended to a plain
// QStandardItemModel under a plain word-wrapping list view.
#include "bench_report.h"
#include "core/clock.h"
#include "core/text_format.h"
#include "ui/journal/journal_model.h"

#include <QApplication>
// Wall time of the measured work itself, not a time of the program.
#include <QElapsedTimer>
#include <QJsonObject>
#include <QListView>
#include <QStandardItemModel>
#include <QTextStream>

int main(int argc, char **argv)
{
    pinLocalTimeZone(); // as the program's main() does
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QTextStream out(stdout);
    QListView view;
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.setResizeMode(QListView::Adjust);
    view.setLayoutMode(QListView::Batched);
    view.setBatchSize(200);
    auto *model = new JournalModel(&view);
    view.setModel(model);
    view.setItemDelegate(new JournalDelegate(&view));
    view.resize(900, 700);
    view.show();
    QApplication::processEvents();
    const QDate today = QDate::currentDate();
    const QDateTime start = QDateTime::currentDateTimeUtc();
    qint64 worst = 0;
    qint64 first = 0;
    qint64 total = 0;
    int id = 100000;
    for (int page = 0; page < 50; ++page) {
        QList<QJsonObject> entries;
        for (int i = 0; i < 100; ++i, --id)
            entries << QJsonObject{
                {"id", id},
                {"created_at", start.addSecs(-37LL * 60 * (100000 - id)).toString(Qt::ISODate)},
                {"actor", i % 4 ? "Анна Петрова" : ""},
                {"actor_role", i % 2 ? "developer" : "ba"},
                {"label", QStringLiteral("обновила документ «Техническое задание» до версии %1").arg(id)},
                {"detail", i % 3 ? QStringLiteral("раздел 4.%1, правки критика учтены").arg(i) : QString()}};
        QElapsedTimer t;
        t.start();
        if (page == 0)
            model->setEntries(JournalEntry::list(entries), today);
        else
            model->append(JournalEntry::list(entries), today);
        QApplication::processEvents();
        // The first page's layout and paint go on over a few turns of the
        // event loop (the view lays out in batches): they are the first
        // page's, not the next one's.
        for (int turn = 0; page == 0 && turn < 5; ++turn)
            QApplication::processEvents();
        const qint64 spent = t.nsecsElapsed();
        if (page == 0)
            first = spent;
        else
            worst = std::max(worst, spent);
        total += spent;
    }
    out << QString("50 pages of 100 entries: first page %1 ms (fonts, first paint), then mean %2 ms, worst %3 ms a "
                   "page; target 20 ms\n")
               .arg(TextFormat::decimal(first / 1e6, 2))
               .arg(TextFormat::decimal((total - first) / 49 / 1e6, 2))
               .arg(TextFormat::decimal(worst / 1e6, 2));

    QListView plain;
    plain.setWordWrap(true);
    plain.setUniformItemSizes(false);
    auto *plainModel = new QStandardItemModel(&plain);
    plain.setModel(plainModel);
    plain.resize(900, 700);
    plain.show();
    QApplication::processEvents();
    qint64 plainWorst = 0;
    id = 100000;
    for (int page = 0; page < 50; ++page) {
        QElapsedTimer t;
        t.start();
        QList<QStandardItem *> items;
        for (int i = 0; i < 100; ++i, --id)
            items << new QStandardItem(
                QStringLiteral("Анна Петрова · обновила документ «Техническое задание» до версии %1\nраздел 4.%2, "
                               "правки критика учтены")
                    .arg(id)
                    .arg(i));
        for (QStandardItem *item : items)
            plainModel->appendRow(item);
        QApplication::processEvents();
        for (int turn = 0; page == 0 && turn < 5; ++turn)
            QApplication::processEvents();
        if (page > 0)
            plainWorst = std::max(plainWorst, t.nsecsElapsed());
    }
    out << QString("floor (plain list view and item model, same pages): worst %1 ms a page\n")
               .arg(TextFormat::decimal(plainWorst / 1e6, 2));
    out.flush();
    bench::report({"journal page of 100 entries, worst", worst / 1e6, plainWorst / 1e6, "ms", 20});
    return 0;
}
