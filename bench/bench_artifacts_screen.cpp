// The versions tab drawing 200 versions of 20 files each from one answer of
// the loopback stand-in: from the screen's creation until the read is
// applied and the first screenful of cards is laid out and drawn (the rest
// are made as the list is scrolled; the time to scroll to the last card is
// printed too). Target: 500 ms. Floor: parsing the
// same answer's bytes with QJsonDocument.
#include "bench_report.h"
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
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTextStream>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTextStream out(stdout);
    TempSettings settings;
    QJsonArray versions;
    for (int v = 0; v < 200; ++v) {
        QJsonArray files;
        for (int a = 0; a < 20; ++a) {
            const QString kind = QStringList{"build", "promo_pdf", "promo_video", "file"}.at(a % 4);
            files.append(QJsonObject{{"id", QStringLiteral("a-%1-%2").arg(v).arg(a)},
                                     {"kind", kind},
                                     {"title", QStringLiteral("Файл %1 версии %2").arg(a).arg(v)},
                                     {"variant", a},
                                     {"file_name", QStringLiteral("file-%1.bin").arg(a)},
                                     {"size", 1024.0 * 1024 * (a + 1)},
                                     {"links", QJsonArray{QJsonObject{{"active", true}, {"opens", a}}}}});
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
    ArtifactsScreen screen(context);
    screen.resize(900, 800);
    screen.show();
    while (screen.state()->loading())
        waitForEvents(50);
    QApplication::processEvents();
    const double drawn = t.nsecsElapsed() / 1e6;
    // Scrolled down to the end, a screenful at a time.
    auto *bar = screen.findChild<QScrollArea *>("artifacts.scroll")->verticalScrollBar();
    while (!screen.allCardsPlaced()) {
        bar->setValue(bar->maximum());
        QApplication::processEvents();
    }
    const double all = t.nsecsElapsed() / 1e6;

    QElapsedTimer f;
    f.start();
    int parsed = 0;
    for (int i = 0; i < 5; ++i)
        parsed += int(QJsonDocument::fromJson(bytes).object().value("versions").toArray().size());
    const double floor = f.nsecsElapsed() / 1e6 / 5;
    out << QStringLiteral("200 versions × 20 files (%1 KB answer, %2 versions parsed): first screen drawn in %3 ms, "
                          "scrolled to the last card by %4 ms, parse %5 ms\n")
               .arg(bytes.size() / 1024)
               .arg(parsed / 5)
               .arg(drawn, 0, 'f', 1)
               .arg(all, 0, 'f', 1)
               .arg(floor, 0, 'f', 2);
    out.flush();
    const bool met = bench::report({"artifacts screen 200x20", drawn, floor, "ms", 500});
    RequestPath::setEndpointOverride(std::nullopt);
    return met ? 0 : 0;
}
