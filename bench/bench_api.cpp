// Figures of the request path and the project socket against the loopback
// stand-in: rounds of 100 sequential GETs beside a plain QNetworkAccessManager
// loop over the same route, then 1,000 frames to 5 subscribers.
#include "bench_report.h"
#include "services/api/project_sockets.h"
#include "services/api/request_path.h"
#include "services/api/transfers.h"
#include "support/await.h"
#include "support/spin.h"
#include "support/stand_in_service.h"

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <cstdio>

namespace {
QCoro::Task<int> sequentialGets(int count)
{
    int ok = 0;
    for (int i = 0; i < count; ++i) {
        auto task = RequestPath::map(ApiRequest::getWithRetry(QStringLiteral("/projects/p1")));
        const QJsonObject object = co_await std::move(task);
        if (object.value(QStringLiteral("id")).toString() == QLatin1String("p1"))
            ++ok;
    }
    co_return ok;
}

// The floor: the same GETs through a bare QNetworkAccessManager, each
// answer parsed. It goes through the program's manager: the same library
// object and its one network thread, so both sides run where the operating
// system placed that thread.
QCoro::Task<int> plainGets(QNetworkAccessManager &manager, QUrl url, int count)
{
    int ok = 0;
    for (int i = 0; i < count; ++i) {
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", "Bearer bench");
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        co_await reply.get();
        const QJsonObject object = QJsonDocument::fromJson(reply->readAll()).object();
        if (object.value(QStringLiteral("id")).toString() == QLatin1String("p1"))
            ++ok;
    }
    co_return ok;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    StandInService service;
    if (!service.start()) {
        std::fprintf(stderr, "stand-in did not start\n");
        return 1;
    }
    RequestPath::setEndpointOverride(RequestPath::Endpoint{service.url().toString(), QStringLiteral("bench"), {}});
    QJsonArray members;
    for (int i = 0; i < 20; ++i)
        members.append(QJsonObject{{"id", QString::number(i)}, {"name", QStringLiteral("Участник %1").arg(i)}});
    service.answer("GET", QStringLiteral("/api/projects/p1"), 200,
                   QJsonObject{{"id", "p1"}, {"name", QStringLiteral("Проект")}, {"members", members}});

    // Short rounds, many of them: on a busy computer the best round of each
    // side is one the scheduler left alone.
    const int requests = 100;
    const int rounds = 30;
    const QUrl route(service.url().toString() + QStringLiteral("/api/projects/p1"));
    // Warm both paths once, then alternate the rounds and keep the best.
    awaitTask(sequentialGets(20), 60000);
    QNetworkAccessManager &plainManager = ApiTransport::network();
    awaitTask(plainGets(plainManager, route, 20), 60000);
    QElapsedTimer timer;
    double getMs = 0;
    double plainMs = 0;
    int ok = 0;
    int plainOk = 0;
    for (int round = 0; round < rounds; ++round) {
        timer.start();
        ok = awaitTask(sequentialGets(requests), 300000);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        getMs = round == 0 ? ms : std::min(getMs, ms);
        timer.start();
        plainOk = awaitTask(plainGets(plainManager, route, requests), 300000);
        const double plain = double(timer.nsecsElapsed()) / 1e6;
        plainMs = round == 0 ? plain : std::min(plainMs, plain);
    }
    const double rate = requests * 1000.0 / std::max(getMs, 0.001);
    const double plainRate = requests * 1000.0 / std::max(plainMs, 0.001);
    std::printf("sequential GETs: %d of %d ok, best of %d in %.1f ms (%.1f us per request, %.0f requests/s)\n", ok,
                requests, rounds, getMs, getMs * 1000.0 / requests, rate);
    std::printf("floor: plain QNetworkAccessManager loop: %d of %d ok, best of %d in %.1f ms (%.0f requests/s)\n",
                plainOk, requests, rounds, plainMs, plainRate);
    bench::report({"api: sequential GETs", rate, plainRate, "req/s", 0.8, true, true});

    const int subscribers = 5;
    const int frames = 1000;
    int delivered = 0;
    std::vector<std::unique_ptr<ProjectSubscription>> subscriptions;
    for (int i = 0; i < subscribers; ++i)
        subscriptions.push_back(ProjectSockets::attach(
            QStringLiteral("p1"), [&delivered](const QString &, const QJsonObject &) { ++delivered; }));
    if (!spinUntil([&] { return service.joins().size() == 1; }, 10000)) {
        std::fprintf(stderr, "socket did not join\n");
        return 1;
    }
    timer.restart();
    for (int i = 0; i < frames; ++i)
        service.broadcast(
            QStringLiteral("project:p1"),
            QJsonObject{{"type", "doc.updated"}, {"payload", QJsonObject{{"id", i}, {"title", "Документ"}}}});
    const bool all = spinUntil([&] { return delivered == subscribers * frames; }, 120000);
    const qint64 frameMs = timer.elapsed();
    std::printf("socket frames: %d deliveries of %d (%d frames x %d subscribers) in %lld ms (%.0f frames/s)%s\n",
                delivered, subscribers * frames, frames, subscribers, static_cast<long long>(frameMs),
                frames * 1000.0 / std::max<qint64>(frameMs, 1), all ? "" : " INCOMPLETE");
    subscriptions.clear();
    ProjectSockets::closeAll();
    return ok == requests && all ? 0 : 1;
}
