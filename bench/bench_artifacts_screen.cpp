// The versions tab over 2,000 versions of 20 files each from one answer of
// the loopback stand-in:
// - the first screen: from the screen's creation until the read is applied
//   and the first screenful of cards is laid out and drawn (target 500 ms;
//   floor: parsing the same answer's bytes with QJsonDocument);
// - scrolling end to end, 300 px a frame, each frame laid out and drawn
//   (target: frames <= 16 ms at the 99th percentile; floor: a plain
//   QListView over the same versions' and files' lines, scrolled the same
//   way);
// - the memory the scroll took (target: flat, at most 10 MB more at the end
//   than after the first screen), and the cards made.
#include "bench_probe.h"
#include "bench_report.h"
#include "bench_scroll.h"
#include "services/api/request_path.h"
#include "support/event_wait.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/hosting/artifacts_screen.h"

#include <QApplication>
// Wall time of the measured work itself, not a time of the program.
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStringListModel>
#include <QTextStream>

namespace {

constexpr int kVersions = 2000;
constexpr int kFiles = 20;
constexpr int kStep = 300;

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTextStream out(stdout);
    TempSettings settings;
    QJsonArray versions;
    QStringList lines;
    for (int v = 0; v < kVersions; ++v) {
        QJsonArray files;
        lines << QStringLiteral("v%1 · метка v%1 · 0123456 · выпуск").arg(v);
        for (int a = 0; a < kFiles; ++a) {
            const QString kind = QStringList{"build", "promo_pdf", "promo_video", "file"}.at(a % 4);
            files.append(QJsonObject{{"id", QStringLiteral("a-%1-%2").arg(v).arg(a)},
                                     {"kind", kind},
                                     {"title", QStringLiteral("Файл %1 версии %2").arg(a).arg(v)},
                                     {"variant", a},
                                     {"file_name", QStringLiteral("file-%1.bin").arg(a)},
                                     {"size", 1024.0 * 1024 * (a + 1)},
                                     {"links", QJsonArray{QJsonObject{{"active", true}, {"opens", a}}}}});
            lines << QStringLiteral("Файл %1 версии %2 · file-%1.bin · %1.0 МБ").arg(a).arg(v);
        }
        versions.append(QJsonObject{{"id", QStringLiteral("v-%1").arg(v)},
                                    {"label", QStringLiteral("v%1").arg(v)},
                                    {"git_tag", QStringLiteral("v%1").arg(v)},
                                    {"commit_sha", "0123456789abcdef"},
                                    {"source", "release"},
                                    {"created_at", "2026-01-15T12:00:00Z"},
                                    {"artifacts", files}});
    }
    const QJsonObject answer{{"versions", versions}, {"storage", "s3"}};
    const QByteArray bytes = QJsonDocument(answer).toJson(QJsonDocument::Compact);

    StandInService service;
    if (!service.start())
        return 1;
    RequestPath::setEndpointOverride(RequestPath::Endpoint{service.url().toString(), "token-1", "device-1"});
    service.answer("GET", "/api/projects/p1/artifacts", 200, answer);

    ProjectTabContext context;
    context.project.id = "p1";
    QElapsedTimer t;
    t.start();
    auto *screen = new ArtifactsScreen(context);
    screen->resize(900, 800);
    screen->show();
    while (screen->state()->loading())
        waitForEvents(50);
    QApplication::processEvents();
    const double drawn = t.nsecsElapsed() / 1e6;
    const double before = bench::memoryMb();

    auto *scroll = screen->findChild<QScrollArea *>("artifacts.scroll");
    const std::vector<double> frames = bench::scrollFrames(scroll, kStep);
    const double after = bench::memoryMb();
    const int cards = screen->cardsMade();

    QElapsedTimer f;
    f.start();
    int parsed = 0;
    for (int i = 0; i < 5; ++i)
        parsed += int(QJsonDocument::fromJson(bytes).object().value("versions").toArray().size());
    const double parse = f.nsecsElapsed() / 1e6 / 5;

    // The floor: the same lines in a plain list, scrolled by the same steps.
    QListView plain;
    plain.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    plain.setModel(new QStringListModel(lines, &plain));
    plain.resize(900, 800);
    plain.show();
    QApplication::processEvents();
    const std::vector<double> floorFrames = bench::scrollFrames(&plain, kStep);

    const double p99 = bench::percentile(frames, 99);
    const double floorP99 = bench::percentile(floorFrames, 99);
    out << QStringLiteral("%1 versions × %2 files (%3 KB answer, %4 versions parsed): first screen drawn in %5 ms, "
                          "parse %6 ms; scrolled end to end in %7 frames of %8 px: p99 %9 ms (longest %10), plain "
                          "list p99 %11 ms; memory %12 MB after the first screen, %13 MB at the end; %14 cards made\n")
               .arg(kVersions)
               .arg(kFiles)
               .arg(bytes.size() / 1024)
               .arg(parsed / 5)
               .arg(drawn, 0, 'f', 1)
               .arg(parse, 0, 'f', 2)
               .arg(frames.size())
               .arg(kStep)
               .arg(p99, 0, 'f', 2)
               .arg(*std::max_element(frames.begin(), frames.end()), 0, 'f', 2)
               .arg(floorP99, 0, 'f', 2)
               .arg(before, 0, 'f', 1)
               .arg(after, 0, 'f', 1)
               .arg(cards);
    out.flush();
    bool met = bench::report({"artifacts screen 2000x20: first screen", drawn, parse, "ms", 500});
    met = bench::report({"artifacts screen 2000x20: scroll frames p99", p99, floorP99, "ms", 16}) && met;
    met = bench::report({"artifacts screen 2000x20: memory the scroll took", after - before, 0, "MB", 10}) && met;
    delete screen;
    RequestPath::setEndpointOverride(std::nullopt);
    return met ? 0 : 1;
}
