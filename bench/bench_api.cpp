// Figures of the request path and the project socket against the loopback
// stand-in: 1,000 sequential GETs, then 1,000 frames to 5 subscribers.
#include "services/api/project_sockets.h"
#include "services/api/request_path.h"
#include "support/await.h"
#include "support/spin.h"
#include "support/stand_in_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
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

    const int requests = 1000;
    QElapsedTimer timer;
    timer.start();
    const int ok = awaitTask(sequentialGets(requests), 300000);
    const qint64 getMs = timer.elapsed();
    std::printf("sequential GETs: %d of %d ok in %lld ms (%.1f us per request, %.0f requests/s)\n", ok, requests,
                static_cast<long long>(getMs), getMs * 1000.0 / requests,
                requests * 1000.0 / std::max<qint64>(getMs, 1));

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
