// The «Файлы» tab with 2,000 documents in 200 folders (ten times the demo's
// data) read from the loopback stand-in, in a window of 1000x700:
// - the first screen: from the stand-in's answer until the tab is laid out
//   and drawn (target 100 ms);
// - an update of one document: the reload a "doc.updated" event brings,
//   the list read again with one document's title and version changed;
//   the GUI thread's longest stall from the event until the tab is drawn
//   and its follow-up reads are in (99th percentile of 30, target 16 ms),
//   the time from the answer until it is drawn printed beside;
// - scrolling end to end, 300 px a frame, each frame laid out and drawn
//   (99th percentile, target 16 ms);
// - the memory the tab took, per 1,000 documents.
// Floor: the same answers fetched with QNetworkAccessManager, parsed with
// QJsonDocument into a QStandardItemModel under a plain QTreeView (a row
// per folder, its documents' rows under it, expanded; an update sets the
// one changed row), the same steps.
#include "bench_loopback.h"
#include "bench_probe.h"
#include "bench_report.h"
#include "bench_scroll.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/files/files_docs.h"
#include "services/files/files_screen_state.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/files/doc_list.h"
#include "ui/files/files_screen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTreeView>

#include <cstdio>

namespace {

constexpr int kFolders = 200;
constexpr int kPerFolder = 10;
constexpr int kDocuments = kFolders * kPerFolder;
constexpr int kUpdates = 30;
constexpr int kStep = 300;

QString folderName(int f)
{
    return QStringLiteral("Раздел %1").arg(f, 3, 10, QLatin1Char('0'));
}

// Uploads and the service's own text documents, in the statuses a project
// has; folder by folder, as the service lists them.
QJsonObject document(int i, int version = 0)
{
    static const QStringList statuses{"draft", "pending_review", "approved", "pending_signature", "signed"};
    static const QStringList types{"upload", "client_tz", "estimate", "upload", "work_plan"};
    const QString type = types.at(i % types.size());
    QJsonObject doc{
        {"id", QStringLiteral("d-%1").arg(i)},
        {"title", QStringLiteral("Протокол согласования %1: требования к форме оплаты").arg(i)},
        {"type", type},
        {"status", statuses.at(i % statuses.size())},
        {"version", 1 + version},
        {"author", i % 2 ? "Анна Петрова" : "Олег Смирнов"},
        {"client_visible", i % 3 == 0},
        {"folder", folderName(i / kPerFolder)},
        {"updated_at", QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC).addSecs(i * 60).toString(Qt::ISODate)}};
    if (type == QLatin1String("upload")) {
        doc.insert("file_name", QStringLiteral("протокол-%1.pdf").arg(i));
        doc.insert("file_size", 48213 + i);
    }
    if (version > 0)
        doc.insert("title", doc.value("title").toString() + QStringLiteral(" — правка %1").arg(version));
    return doc;
}

struct Figures
{
    double first = 0;
    double update = 0;
    double stall = 0;
    double scroll = 0;
    double perThousand = 0;
    int frames = 0;
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TestResets::resetAll();
    TempSettings settings;

    QJsonArray docs;
    for (int i = 0; i < kDocuments; ++i)
        docs.append(document(i));
    StandInService service;
    if (!service.start())
        return 1;
    RequestPath::setEndpointOverride(RequestPath::Endpoint{service.url().toString(), "token-1", "device-1"});
    service.answer("GET", "/api/projects/p1/materials", 200, QJsonObject{{"materials", QJsonArray{}}});
    QElapsedTimer clock;
    clock.start();
    qint64 answeredAt = 0;
    // The answer's bytes are made when a document changes, outside what is
    // measured: the stand-in runs on this thread.
    QByteArray body = QJsonDocument(QJsonObject{{"items", docs}}).toJson(QJsonDocument::Compact);
    service.handle("GET", "/api/projects/p1/documents", [&](const RecordedRequest &) {
        const StandInAnswer answer = StandInAnswer::bytes(200, body, "application/json");
        answeredAt = clock.nsecsElapsed();
        return answer;
    });
    const auto since = [&] { return double(clock.nsecsElapsed() - answeredAt) / 1e6; };
    // The updates change, in turn, documents of the first screen.
    const auto change = [&](int k) {
        const int i = k % 5;
        docs[i] = document(i, k + 1);
        body = QJsonDocument(QJsonObject{{"items", docs}}).toJson(QJsonDocument::Compact);
        return i;
    };
    const auto materialsRead = [&] { return int(service.requestsTo("GET", "/api/projects/p1/materials").size()); };

    Figures screen;
    {
        const double base = bench::memoryMb();
        Project project;
        project.id = "p1";
        project.func = "ba";
        ProjectTabContext context;
        context.project = project;
        auto *files = new FilesScreen(context);
        files->resize(1000, 700);
        files->show();
        auto *list = files->findChild<DocList *>("files.docs");
        auto *scroll = files->findChild<QScrollArea *>("files.scroll");
        if (!list || !scroll)
            return 1;
        if (!spinUntil([&] { return list->docModel()->rowCount() == kDocuments; }, 60000))
            return 1;
        QApplication::processEvents();
        scroll->viewport()->repaint();
        screen.first = since();
        spinUntil([&] { return materialsRead() == 1 && !files->state()->loading(); }, 20000);
        QApplication::processEvents();
        screen.perThousand = (bench::memoryMb() - base) / (kDocuments / 1000.0);

        std::vector<double> updates;
        std::vector<double> stalls;
        for (int k = 0; k < kUpdates; ++k) {
            const int i = change(k);
            const QString id = QStringLiteral("d-%1").arg(i);
            const QString expected = docs[i].toObject().value("title").toString();
            bench::LoopProbe probe;
            probe.start();
            // What the tab does on a "doc.updated" event of the project.
            files->projectCall("load", {});
            if (!spinUntil(
                    [&] {
                        const DocItem *item = list->item(id);
                        return item && item->doc.title == expected;
                    },
                    20000))
                return 1;
            scroll->viewport()->repaint();
            updates.push_back(since());
            // The reads that follow a load (the materials) are in too.
            spinUntil([&] { return materialsRead() == k + 2 && !files->state()->loading(); }, 20000);
            QApplication::processEvents();
            probe.stop();
            stalls.push_back(probe.stallMax());
        }
        screen.update = bench::percentile(updates, 99);
        screen.stall = bench::percentile(stalls, 99);
        const std::vector<double> frames = bench::scrollFrames(scroll, kStep);
        screen.scroll = bench::percentile(frames, 99);
        screen.frames = int(frames.size());
        delete files;
    }

    Figures plain;
    {
        const double base = bench::memoryMb();
        QNetworkAccessManager net;
        QTreeView view;
        view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        view.setUniformRowHeights(true);
        view.setHeaderHidden(true);
        auto *model = new QStandardItemModel(&view);
        view.setModel(model);
        view.resize(1000, 700);
        view.show();
        QApplication::processEvents();
        const auto fetch = [&] {
            return bench::getJson(net, service.url().toString() + QStringLiteral("/api/projects/p1/documents"))
                .value("items")
                .toArray();
        };
        const auto line = [](const QJsonObject &d) {
            return d.value("title").toString() + QStringLiteral(" · v") + QString::number(d.value("version").toInt())
                + QStringLiteral(" · ") + d.value("status").toString();
        };
        QHash<QString, QStandardItem *> rows;
        {
            const QJsonArray items = fetch();
            QHash<QString, QStandardItem *> folders;
            for (const QJsonValue &v : items) {
                const QJsonObject d = v.toObject();
                const QString f = d.value("folder").toString();
                QStandardItem *&parent = folders[f];
                if (!parent) {
                    parent = new QStandardItem(f);
                    model->appendRow(parent);
                }
                auto *row = new QStandardItem(line(d));
                rows.insert(d.value("id").toString(), row);
                parent->appendRow(row);
            }
            view.expandAll();
            QApplication::processEvents();
            view.viewport()->repaint();
            plain.first = since();
        }
        plain.perThousand = (bench::memoryMb() - base) / (kDocuments / 1000.0);
        std::vector<double> updates;
        std::vector<double> stalls;
        for (int k = 0; k < kUpdates; ++k) {
            const int i = change(k + kUpdates);
            bench::LoopProbe probe;
            probe.start();
            const QJsonArray items = fetch();
            rows.value(QStringLiteral("d-%1").arg(i))->setText(line(items.at(i).toObject()));
            QApplication::processEvents();
            view.viewport()->repaint();
            updates.push_back(since());
            QApplication::processEvents();
            probe.stop();
            stalls.push_back(probe.stallMax());
        }
        plain.update = bench::percentile(updates, 99);
        plain.stall = bench::percentile(stalls, 99);
        const std::vector<double> frames = bench::scrollFrames(&view, kStep);
        plain.scroll = bench::percentile(frames, 99);
        plain.frames = int(frames.size());
    }

    std::printf("%d documents in %d folders (%.1f MB of answer); an update's p99 from the answer until drawn %.1f ms "
                "(the plain tree: %.1f); scrolled in %d frames of %d px (the plain tree: %d)\n",
                kDocuments, kFolders, double(body.size()) / 1048576.0, screen.update, plain.update, screen.frames,
                kStep, plain.frames);
    std::fflush(stdout);
    bool met = bench::report(
        {"files 2,000 in 200 folders: first screen after the answer", screen.first, plain.first, "ms", 100});
    met = bench::report(
              {"files 2,000 in 200 folders: one document updated, GUI stall p99", screen.stall, plain.stall, "ms", 16})
        && met;
    met = bench::report({"files 2,000 in 200 folders: scroll frames p99", screen.scroll, plain.scroll, "ms", 16})
        && met;
    bench::report(
        {"files 2,000 in 200 folders: memory per 1,000 documents", screen.perThousand, plain.perThousand, "MB", 0});
    RequestPath::setEndpointOverride(std::nullopt);
    return met ? 0 : 1;
}
