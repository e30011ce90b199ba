// The AI log panel offscreen, 600 px wide, over a full journal (3,000
// entries, 20,000,000 characters of text, mixed kinds and sources, some
// texts of 200,000 characters), with entries arriving at 2,000 a second from
// three sources and follow on. Prints the cost of each journal notification
// to the panel (model update, layout, paint of the visible rows), the time
// from opening the panel to its first paint, and the time to expand a
// 200,000-character entry. Floor of the notifications: a plain QListView
// over a QStandardItemModel of as many rows, the same number of rows
// dropped at the top and added at the end each time, scrolled to the end
// and painted.
//   bench_ai_log_panel [notifications]
#include "bench_report.h"
#include "services/ai_log/ai_log.h"
#include "support/manual_clock.h"
#include "ui/ai_log/ai_log_model.h"
#include "ui/ai_log/ai_log_screen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QStandardPaths>
#include <QToolButton>

#include <QListView>
#include <QStandardItemModel>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const QStringList sources{"Claude Code", "Codex", "Платформа · qwen3-coder"};
const AiLogKind kinds[] = {AiLogKind::request,    AiLogKind::response, AiLogKind::tool,
                           AiLogKind::toolResult, AiLogKind::info,     AiLogKind::error};

// Text of about `chars` characters: words and lines as agents print them.
QString text(QRandomGenerator &random, int chars)
{
    static const QString words = QString::fromUtf8(
        "Собираю прототип главной страницы и проверяю сборку npm run build src/components/Header.tsx "
        "const value = await fetch(url); if (!response.ok) throw new Error(message); ");
    QString out;
    out.reserve(chars + 100);
    while (out.size() < chars) {
        const int start = int(random.bounded(words.size() - 40));
        out += QStringView(words).mid(start, 10 + random.bounded(30));
        out += random.bounded(8) == 0 ? QLatin1Char('\n') : QLatin1Char(' ');
    }
    out.truncate(chars);
    return out;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const int notifications = argc > 1 ? QByteArray(argv[1]).toInt() : 200;

    ManualClock clock;
    AiLog *log = AiLog::instance();
    log->setEnabled(true);
    {
        // A running program has its fonts and styles loaded before the
        // panel first opens: one panel over the empty journal loads them.
        AiLogScreen warm;
        warm.resize(600, 900);
        warm.show();
        warm.repaint();
    }
    QRandomGenerator random(20260504);

    // The full journal: 60 texts of 200,000 characters and 2,940 others
    // sharing the other 8,000,000.
    {
        int big = 0;
        for (int i = 0; i < AiLog::maxEntries; ++i) {
            const bool huge = i % 50 == 25 && big < 60;
            big += huge ? 1 : 0;
            const int chars = huge ? AiLog::clipLimit : int(500 + random.bounded(4440));
            log->add(sources.at(i % 3), kinds[i % 6], QStringLiteral("Запись %1").arg(i), text(random, chars),
                     clock.now().addMSecs(i), i % 4 == 0 ? QStringLiteral("Магазин цветов · Чат") : QString(),
                     i % 3 == 1 ? QStringLiteral("запрос 12 000 ток. · ответ 512 ток. · 4.2 с") : QString());
        }
        clock.advance(std::chrono::milliseconds(AiLog::notifyMs));
    }
    std::printf("journal: %lld entries, %lld characters\n", qlonglong(log->entries().size()),
                qlonglong(log->characterTotal()));

    // Opening: construction, layout and the first paint.
    QElapsedTimer timer;
    timer.start();
    auto *screen = new AiLogScreen();
    screen->resize(600, 900);
    screen->show();
    screen->repaint();
    const double openMs = double(timer.nsecsElapsed()) / 1e6;
    QApplication::processEvents();

    // Notifications: 240 entries in every 120 ms window (2,000 a second).
    std::vector<double> costs;
    costs.reserve(size_t(notifications));
    const int perWindow = 2000 * AiLog::notifyMs / 1000;
    qint64 at = AiLog::maxEntries;
    for (int n = 0; n < notifications; ++n) {
        for (int i = 0; i < perWindow; ++i, ++at) {
            const int roll = int(random.bounded(100));
            const int chars = roll < 70 ? int(60 + random.bounded(400)) : roll < 97 ? int(random.bounded(3000)) : 12000;
            log->add(sources.at(int(at % 3)), kinds[at % 6], QStringLiteral("Запись %1").arg(at), text(random, chars),
                     clock.now().addMSecs(at));
        }
        timer.restart();
        // The notification (model update and layout), then the paint of the
        // visible rows it asked for.
        clock.advance(std::chrono::milliseconds(AiLog::notifyMs));
        QApplication::processEvents();
        costs.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    const QScrollBar *bar = screen->list()->verticalScrollBar();
    const bool followed = bar->value() == bar->maximum();

    // Expanding a 200,000-character entry in view.
    int row = -1;
    for (int i = screen->model()->rowCount() - 1; i >= 0; --i)
        if (screen->model()->entry(i).text.size() >= AiLog::clipLimit) {
            row = i;
            break;
        }
    double expandMs = -1;
    if (row < 0) {
        // The big texts of the start were trimmed away: add one.
        log->add(sources.at(0), AiLogKind::response, QStringLiteral("Ответ"), text(random, AiLog::clipLimit),
                 clock.now().addMSecs(++at));
        clock.advance(std::chrono::milliseconds(AiLog::notifyMs));
        row = screen->model()->rowCount() - 1;
    }
    screen->findChild<QToolButton *>(QStringLiteral("ai-log.follow"))->click();
    screen->list()->scrollTo(screen->model()->index(row, 0), QAbstractItemView::PositionAtTop);
    screen->list()->viewport()->repaint();
    timer.restart();
    screen->toggleExpanded(screen->model()->entry(row).seq);
    screen->list()->viewport()->repaint();
    expandMs = double(timer.nsecsElapsed()) / 1e6;

    const double p99 = percentile(costs, 0.99);
    std::printf("notifications: %d of %d entries each, follow %s\n", notifications, perWindow,
                followed ? "kept the end in view" : "LOST THE END");
    std::printf(
        "  per notification: median %.2f ms, 99th percentile %.2f ms, maximum %.2f ms (target 16 ms at p99: %s)\n",
        percentile(costs, 0.5), p99, *std::max_element(costs.begin(), costs.end()), p99 <= 16 ? "met" : "MISSED");
    std::printf("opening to the first paint: %.1f ms (target 200 ms: %s)\n", openMs, openMs <= 200 ? "met" : "MISSED");
    std::printf("expanding a 200,000-character entry: %.1f ms (target 100 ms: %s)\n", expandMs,
                expandMs <= 100 ? "met" : "MISSED");
    delete screen;

    std::vector<double> floorCosts;
    {
        QListView plain;
        QStandardItemModel model;
        for (int i = 0; i < AiLog::maxEntries; ++i)
            model.appendRow(new QStandardItem(QStringLiteral("Запись %1\n").arg(i) + text(random, 200)));
        plain.setModel(&model);
        plain.setUniformItemSizes(false);
        plain.resize(600, 900);
        plain.show();
        plain.repaint();
        for (int n = 0; n < notifications; ++n) {
            QList<QStandardItem *> rows;
            for (int i = 0; i < perWindow; ++i, ++at)
                rows << new QStandardItem(QStringLiteral("Запись %1\n").arg(at) + text(random, 200));
            timer.restart();
            model.removeRows(0, perWindow);
            for (QStandardItem *row : rows)
                model.appendRow(row);
            plain.scrollToBottom();
            plain.viewport()->repaint();
            QApplication::processEvents();
            floorCosts.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    const double floorP99 = percentile(floorCosts, 0.99);
    std::printf("floor: plain list view and item model, same rows each time: p99 %.2f ms\n", floorP99);
    bench::report({"AI log panel, per notification p99", p99, floorP99, "ms", 16});
    bench::report({"AI log panel, open to first paint", openMs, 0, "ms", 200});
    return 0;
}
