// The journal's list with 10,000 entries (ten times the demo's data) as
// the journal screen sets it up (its model and card delegate under the
// long list view), in a list of 1000x600:
// - the first screen: the answer read (its JSON parsed into entries, on the
//   window's thread as the program does), the entries set and the first
//   screenful laid out and drawn (target 100 ms);
// - a read again with 10,000 entries shown (the journal's reload: ↻, F5 or a
//   filter), its answer the first page with one new entry on top: from the
//   answer until the list is replaced by it and drawn (99th percentile of
//   30, target 16 ms);
// - scrolling end to end, 300 px a frame, each frame laid out and drawn
//   (99th percentile, target 16 ms);
// - the memory the entries took, per 1,000.
// Floor: the same answers parsed with QJsonDocument into the same texts in a
// QStringListModel under a plain QListView, the same steps (a read again
// sets the page's texts).
#include "bench_probe.h"
#include "bench_report.h"
#include "bench_scroll.h"
#include "core/clock.h"
#include "services/journal/journal_view_state.h"
#include "ui/common/long_list_view.h"
#include "ui/journal/journal_model.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>

#include <cstdio>

namespace {

constexpr int kEntries = 10000;
constexpr int kUpdates = 30;
constexpr int kStep = 300;

QJsonObject entry(int id, const QDateTime &start)
{
    return QJsonObject{
        {"id", id},
        {"created_at", start.addSecs(-37LL * 60 * (kEntries + kUpdates - id)).toString(Qt::ISODate)},
        {"actor", id % 4 ? "Анна Петрова" : ""},
        {"actor_role", id % 2 ? "developer" : "ba"},
        {"label", QStringLiteral("обновила документ «Техническое задание» до версии %1").arg(id)},
        {"detail", id % 3 ? QStringLiteral("раздел 4.%1, правки критика учтены").arg(id % 10) : QString()}};
}

QString line(const QJsonObject &e)
{
    return e.value("actor").toString() + QStringLiteral(" · ") + e.value("label").toString() + QStringLiteral("\n")
        + e.value("detail").toString();
}

// The service's answer: the entries as JSON bytes.
QByteArray answer(const QList<QJsonObject> &entries)
{
    QJsonArray array;
    for (const QJsonObject &e : entries)
        array.append(e);
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QList<QJsonObject> objects(const QByteArray &bytes)
{
    QList<QJsonObject> out;
    const QJsonArray array = QJsonDocument::fromJson(bytes).array();
    out.reserve(array.size());
    for (const QJsonValue &v : array)
        out << v.toObject();
    return out;
}

void settle(QAbstractItemView &view)
{
    QApplication::processEvents();
    view.viewport()->repaint();
}

struct Figures
{
    double first = 0;
    double update = 0;
    double scroll = 0;
    double perThousand = 0;
    int frames = 0;
};

} // namespace

int main(int argc, char **argv)
{
    pinLocalTimeZone(); // as the program's main() does
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const QDateTime start = QDateTime::currentDateTimeUtc();
    const QDate today = QDate::currentDate();
    // Newest first; the updates bring entries kEntries + 1 … on top.
    QList<QJsonObject> all;
    for (int id = kEntries + kUpdates; id > 0; --id)
        all << entry(id, start);
    const auto firstN = [&](int updates) { return all.mid(kUpdates - updates, kEntries + updates); };
    // The answer of a read again: the first page, entry kEntries + k on top.
    const auto page = [&](int k) { return answer(all.mid(kUpdates - k, JournalViewState::pageSize)); };

    Figures screen;
    {
        const double base = bench::memoryMb();
        LongListView view;
        auto *model = new JournalModel(&view);
        view.setModel(model);
        view.setItemDelegate(new JournalDelegate(&view));
        view.resize(1000, 600);
        view.show();
        QApplication::processEvents();
        const QByteArray read = answer(firstN(0));
        QElapsedTimer t;
        t.start();
        model->setEntries(JournalEntry::list(objects(read)), today);
        settle(view);
        screen.first = double(t.nsecsElapsed()) / 1e6;
        screen.perThousand = (bench::memoryMb() - base) / (kEntries / 1000.0);
        std::vector<double> updates;
        const QList<JournalEntry> shown = JournalEntry::list(firstN(0));
        for (int k = 1; k <= kUpdates; ++k) {
            model->setEntries(shown, today);
            settle(view);
            const QByteArray again = page(k);
            QElapsedTimer u;
            u.start();
            model->setEntries(JournalEntry::list(objects(again)), today);
            settle(view);
            updates.push_back(double(u.nsecsElapsed()) / 1e6);
        }
        screen.update = bench::percentile(updates, 99);
        model->setEntries(shown, today);
        settle(view);
        const std::vector<double> frames = bench::scrollFrames(&view, kStep);
        screen.scroll = bench::percentile(frames, 99);
        screen.frames = int(frames.size());
    }

    Figures plain;
    {
        const double base = bench::memoryMb();
        QListView view;
        view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        auto *model = new QStringListModel(&view);
        view.setModel(model);
        view.resize(1000, 600);
        view.show();
        QApplication::processEvents();
        const QByteArray read = answer(firstN(0));
        QElapsedTimer t;
        t.start();
        QStringList lines;
        for (const QJsonObject &e : objects(read))
            lines << line(e);
        model->setStringList(lines);
        QApplication::processEvents();
        view.viewport()->repaint();
        plain.first = double(t.nsecsElapsed()) / 1e6;
        plain.perThousand = (bench::memoryMb() - base) / (kEntries / 1000.0);
        std::vector<double> updates;
        for (int k = 1; k <= kUpdates; ++k) {
            model->setStringList(lines);
            QApplication::processEvents();
            view.viewport()->repaint();
            const QByteArray again = page(k);
            QElapsedTimer u;
            u.start();
            QStringList pageLines;
            for (const QJsonObject &e : objects(again))
                pageLines << line(e);
            model->setStringList(pageLines);
            QApplication::processEvents();
            view.viewport()->repaint();
            updates.push_back(double(u.nsecsElapsed()) / 1e6);
        }
        plain.update = bench::percentile(updates, 99);
        model->setStringList(lines);
        QApplication::processEvents();
        const std::vector<double> frames = bench::scrollFrames(&view, kStep);
        plain.scroll = bench::percentile(frames, 99);
        plain.frames = int(frames.size());
    }

    std::printf("%d entries; scrolled in %d frames of %d px (the plain list: %d)\n", kEntries, screen.frames, kStep,
                plain.frames);
    std::fflush(stdout);
    bool met = bench::report({"journal 10k: first screen", screen.first, plain.first, "ms", 100});
    met = bench::report({"journal 10k: a read again replacing the list, p99", screen.update, plain.update, "ms", 16})
        && met;
    met = bench::report({"journal 10k: scroll frames p99", screen.scroll, plain.scroll, "ms", 16}) && met;
    bench::report({"journal 10k: memory per 1,000 entries", screen.perThousand, plain.perThousand, "MB", 0});
    return met ? 0 : 1;
}
