// The report queue of an express build: one enqueue while 1,000 reports
// wait (target under 10 ms), and the flush of 200 reports to the loopback
// stand-in service (target 50 reports/s or more). Each is printed with the
// floor measured in the same run on the same data (the enqueue's own file
// steps done bare; the same posts sent one after the other by a plain
// QNetworkAccessManager loop) and the ratio to it.
#include "bench_report.h"
#include "core/app_settings.h"
#include "core/test_resets.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_delivery.h"
#include "services/express_common/express_files.h"
#include "support/await.h"
#include "support/express_build_probe.h"
#include "support/express_stand_in.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int rounds = 5;
constexpr int waiting = 1000;
constexpr int flushed = 200;

template<typename F>
double best(F &&run)
{
    double fastest = 1e18;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        fastest = std::min(fastest, timer.nsecsElapsed() / 1e6);
    }
    return fastest;
}

QJsonObject sampleStatus(int i)
{
    return {{"version", 3},
            {"state", "building"},
            {"current", QString::number(i)},
            {"note", QString(200, u'ж')},
            {"commit_sha", QString(40, u'a')}};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TestResets::resetAll();
    StandInService service;
    if (!service.start())
        return 1;
    service.answer("POST", QStringLiteral("/api/projects/*"), 200, QJsonObject{});
    TempSettings settings(QVariantMap{{"server_url", service.url().toString()}, {"token", "tok"}});
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/shop");
    QDir().mkpath(folder);
    awaitTask(AppSettings::instance()->setSyncDir(QStringLiteral("p1"), folder));
    const ExpressDelivery delivery(folder, 3);
    delivery.update({{"phase", "building"}, {"attempt_id", "att-1"}, {"revision", "rev-1"}, {"device_id", "d"}});

    // ---- Enqueue with 1,000 waiting ----
    for (int i = 0; i < waiting; ++i)
        delivery.enqueue(sampleStatus(i), {});
    const QStringList files = delivery.pending();
    const QString queue = QFileInfo(files.first()).absolutePath();
    const QByteArray body = QJsonDocument(QJsonObject{{"status", sampleStatus(0)}, {"report", ""}}).toJson();
    const QByteArray receiptBytes = QJsonDocument(delivery.state()).toJson();
    const double enqueue = best([&] { delivery.enqueue(sampleStatus(waiting), {}); });
    // The same steps bare: list the folder, read the receipt, write the file and the receipt.
    int bare = 0;
    const double enqueueFloor = best([&] {
        const QStringList names = QDir(queue).entryList(QDir::Files, QDir::Name);
        (void)ExpressFiles::readBytes(delivery.receipt());
        ExpressFiles::writeAtomic(dir.path() + QStringLiteral("/bare-%1.json").arg(bare++), body);
        ExpressFiles::writeAtomic(dir.path() + QStringLiteral("/bare-receipt.json"), receiptBytes);
        (void)names;
    });
    std::printf("%-44s %9.2f ms  floor %7.2f ms  ratio %5.2f  (target < 10 ms) %s\n", "enqueue, 1,000 waiting", enqueue,
                enqueueFloor, enqueue / enqueueFloor, enqueue < 10 ? "ok" : "SLOW");
    bench::report({"express reports enqueue, 1,000 waiting", enqueue, enqueueFloor, "ms", 10});

    // ---- Flush to the stand-in ----
    for (const QString &file : delivery.pending())
        QFile::remove(file);
    for (int i = 0; i < flushed; ++i)
        delivery.enqueue(sampleStatus(i), {});
    Project project;
    project.id = QStringLiteral("p1");
    ExpressBuild *build = ExpressBuild::of(project);
    ExpressBuildProbe::number(*build) = 3;
    QElapsedTimer timer;
    timer.start();
    awaitTask(build->retryReports(), 120000);
    const double flushMs = timer.nsecsElapsed() / 1e6;
    const int left = int(delivery.pending().size());

    // The floor: the same posts one after the other through a bare QNetworkAccessManager.
    QNetworkAccessManager manager;
    const QUrl url = service.url().resolved(QUrl(ExpressStandIn::statusPath(QStringLiteral("p1"), 3)));
    const QByteArray post
        = QJsonDocument(QJsonObject{{"status", sampleStatus(0)}, {"report_md", ""}}).toJson(QJsonDocument::Compact);
    timer.restart();
    for (int i = 0; i < flushed; ++i) {
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("Authorization", "Bearer tok");
        QNetworkReply *reply = manager.post(request, post);
        while (!reply->isFinished())
            waitForEvents(50);
        reply->deleteLater();
    }
    const double floorMs = timer.nsecsElapsed() / 1e6;
    const double perSecond = flushed * 1000.0 / flushMs;
    const double floorPerSecond = flushed * 1000.0 / floorMs;
    std::printf("%-44s %9.1f /s  floor %7.1f /s  ratio %5.2f  (target >= 50 /s) %s%s\n", "flush to the stand-in",
                perSecond, floorPerSecond, floorPerSecond / perSecond, perSecond >= 50 ? "ok" : "SLOW",
                left ? "  (reports left!)" : "");
    bench::report({"express reports flush", perSecond, floorPerSecond, "/s", 50, true});
    ExpressBuild::resetForTests();
    return left ? 1 : 0;
}
