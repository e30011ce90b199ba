// The pending actions panel and the turn journal, offscreen at 1280 px.
// Panel: 500 rows merged (service cards, own cards, question rows),
// target 5 ms; the same 500 rows drawn expanded, target 50 ms. Journal: 40
// pages of 50 turns appended one by one, target 30 ms a page. Each figure
// is printed with a floor from the same run (a plain copy of the rows into
// a hash; a plain list view over a standard item model of the same rows)
// and the ratio to it.
#include "bench_report.h"
#include "core/text_format.h"
#include "services/express_screens/pending_action_rows.h"
#include "ui/express/express_journal.h"
#include "ui/express/pending_actions_panel.h"

#include <QApplication>
// Wall time of the measured work itself, not a time of the program.
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QListView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTextStream>
#include <QTreeView>

#include <algorithm>
#include <limits>

namespace {

QString ms(qint64 ns)
{
    return TextFormat::decimal(ns / 1e6, 2);
}

QString ratio(qint64 value, qint64 floor)
{
    return TextFormat::decimal(floor > 0 ? double(value) / double(floor) : 0.0, 1);
}

QList<QJsonObject> cards(int count, const QString &machine)
{
    QList<QJsonObject> out;
    for (int i = 0; i < count; ++i)
        out << QJsonObject{{"project", "p1"},
                           {"source", QString("stage/op%1").arg(i)},
                           {"title", QString("Действие %1: проверить сборку компонента").arg(i)},
                           {"command", "Открыть"},
                           {"version", i % 3 ? 2 : 0},
                           {"machine_id", machine},
                           {"owner_id", "u9"},
                           {"owner_name", "Иван Петров"},
                           {"detail", i % 4 ? QString() : QString("Причина %1").arg(i)}};
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QTextStream out(stdout);

    // ---- Merge ----
    PendingActionRows::MergeInputs in;
    in.projectId = "p1";
    in.express = QJsonObject{{"version", QJsonObject{{"number", 2}, {"state", "building"}, {"attempt_id", "a1"}}}};
    in.deviceId = "dev-1";
    in.userId = "u1";
    in.serviceRows = cards(300, "dev-2");
    in.localCards = cards(100, "dev-1");
    for (int i = 0; i < 100; ++i)
        in.taskRows << QJsonObject{{"project", "p1"},
                                   {"source", QString("task/k%1").arg(i)},
                                   {"title", "Вопрос агента"},
                                   {"command", "Ответить"},
                                   {"version", 2}};
    qint64 merge = std::numeric_limits<qint64>::max();
    qint64 mergeFloor = std::numeric_limits<qint64>::max();
    qsizetype merged = 0;
    for (int run = 0; run < 20; ++run) {
        QElapsedTimer t;
        t.start();
        merged = PendingActionRows::visibleRows(in).size();
        merge = std::min(merge, t.nsecsElapsed());
        t.restart();
        QHash<QString, QJsonObject> floor;
        for (const auto *list : {&in.serviceRows, &in.localCards, &in.taskRows})
            for (const QJsonObject &row : *list)
                floor.insert(PendingActionRows::key(row), row);
        mergeFloor = std::min(mergeFloor, t.nsecsElapsed());
    }
    out << QString("panel merge of 500 rows (%1 visible): best %2 ms; floor (copy into a hash) %3 ms; ratio %4; "
                   "target 5 ms\n")
               .arg(merged)
               .arg(ms(merge))
               .arg(ms(mergeFloor))
               .arg(ratio(merge, mergeFloor));
    bench::report({"pending actions merge, 500 rows", merge / 1e6, mergeFloor / 1e6, "ms", 5});

    // ---- Panel drawn expanded ----
    // The panel reads its service cards from the service; here the same
    // rows come as this computer's interview question rows of an express
    // record: 500 pending clarifications.
    QJsonArray pending;
    for (int i = 0; i < 500; ++i)
        pending.append(QJsonObject{{"turn_id", QString("t%1").arg(i)},
                                   {"text", QString("Уточнение %1: добавить экспорт отчёта").arg(i)}});
    Project project;
    project.id = "p1";
    PendingActionsPanel::Inputs inputs;
    inputs.express
        = QJsonObject{{"version", QJsonObject{{"number", 2}, {"state", "building"}, {"pending_changes", pending}}}};
    inputs.loadNumber = 1;
    qint64 draw = std::numeric_limits<qint64>::max();
    for (int run = 0; run < 5; ++run) {
        // A fresh panel each time: the first drawing of the rows, not a redraw.
        PendingActionsPanel panel(project);
        panel.resize(1280, 900);
        panel.findChild<QPushButton *>("express.actions.toggle")->click(); // expanded from the start
        QApplication::processEvents();
        QElapsedTimer t;
        t.start();
        panel.setInputs(inputs);
        panel.grab();
        draw = std::min(draw, t.nsecsElapsed());
    }
    qint64 drawFloor = std::numeric_limits<qint64>::max();
    for (int run = 0; run < 5; ++run) {
        QListView plain;
        plain.resize(1280, 900);
        QStandardItemModel model;
        plain.setModel(&model);
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 500; ++i)
            model.appendRow(new QStandardItem(QString("Уточнение %1: добавить экспорт отчёта").arg(i)));
        plain.grab();
        drawFloor = std::min(drawFloor, t.nsecsElapsed());
    }
    out << QString("panel drawn expanded, 500 rows: best %1 ms; floor (plain list view of 500 rows) %2 ms; ratio %3; "
                   "target 50 ms\n")
               .arg(ms(draw))
               .arg(ms(drawFloor))
               .arg(ratio(draw, drawFloor));
    bench::report({"pending actions drawn, 500 rows", draw / 1e6, drawFloor / 1e6, "ms", 50});

    // ---- Journal pages ----
    // The journal reads pages from the service; here they are appended the
    // way a page answer is, through the same rendering path.
    ExpressJournal journal("p1", 2);
    journal.resize(700, 520);
    journal.show();
    QApplication::processEvents();
    qint64 worst = 0;
    qint64 total = 0;
    int seq = 1;
    for (int page = 0; page < 40; ++page) {
        QJsonArray turns;
        for (int i = 0; i < 50; ++i, ++seq)
            turns.append(QJsonObject{{"seq", seq},
                                     {"created_at", "2026-12-19 12:00"},
                                     {"revision", "r1"},
                                     {"status", QJsonObject{{"state", "done"}, {"current", QString::number(seq)}}}});
        const QJsonObject answer{{"items", turns}};
        QElapsedTimer t;
        t.start();
        journal.appendPage(answer);
        QApplication::processEvents();
        const qint64 spent = t.nsecsElapsed();
        worst = std::max(worst, spent);
        total += spent;
    }
    qint64 pageFloor = 0;
    {
        // The slowest page of the same appends to a plain tree over a standard item model.
        QTreeView plain;
        plain.setHeaderHidden(true);
        QStandardItemModel model;
        plain.setModel(&model);
        plain.resize(700, 520);
        plain.show();
        QApplication::processEvents();
        for (int page = 0; page < 40; ++page) {
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < 50; ++i)
                model.appendRow(new QStandardItem(QString("%1 · done\n2026-12-19 12:00 · done").arg(page * 50 + i)));
            QApplication::processEvents();
            pageFloor = std::max(pageFloor, t.nsecsElapsed());
        }
    }
    out << QString("journal, 40 pages of 50 turns: mean %1 ms, worst %2 ms a page; floor (slowest page of a plain "
                   "tree view) %3 ms; "
                   "ratio of the worst %4; target 30 ms\n")
               .arg(ms(total / 40))
               .arg(ms(worst))
               .arg(ms(pageFloor))
               .arg(ratio(worst, pageFloor));
    bench::report({"journal page, worst of 40", worst / 1e6, pageFloor / 1e6, "ms", 30});
    return 0;
}
