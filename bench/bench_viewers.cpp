// The loopback viewers: a design variant of 200 files fetched over six
// keep-alive connections, as a browser does, beside reading the same files
// with QFile; one push to 10 open event streams, in loop time, beside
// writing the same bytes to 10 plain sockets.
#include "bench_report.h"
#include "services/design_server/design_server.h"
#include "support/raw_http.h"
#include "support/viewer_entry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
// Nanoseconds spent here: the measure of the figures, not a time of the
// program, so not the program's clock.
#include <QElapsedTimer>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

namespace {

// Builds the variant in a temporary folder, gives the server that folder through its copy source,
// and enters the viewer for the port, the path prefix and the session cookie that later requests
// use. Two pairs of timings follow, each the server's work beside a floor that does without the
// server. An unexpected status, a byte total unlike the files' or a missing event ends the run
// through qFatal before the figure concerned is reported.
const QString kId = QStringLiteral("0b0b0b0b-1111-4222-8333-444444444444");
// Set in main before the server gets its copy source; the floor reads from it too, so both sides
// use the same files.
QString g_folder;

QCoro::Task<QString> benchCopy(QString, QString)
{
    QString folder = g_folder; // co_return of a global would move it out
    co_return folder;
}

double ms(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// Keeps the shortest round, the one least disturbed by other work on the machine. The function
// runs once per round, so totals it gathers must be reset inside it.
template<typename Fn>
double best(int rounds, Fn fn)
{
    double out = 1e18;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        fn();
        out = std::min(out, ms(t));
    }
    return out;
}

QStringList makeVariant(const QString &folder)
{
    QStringList names;
    const QStringList kinds{QStringLiteral("css"), QStringLiteral("js"), QStringLiteral("png"), QStringLiteral("svg")};
    for (int i = 0; i < 200; ++i) {
        const QString name = QStringLiteral("assets/f%1.%2").arg(i).arg(kinds.at(i % 4));
        QDir().mkpath(folder + QStringLiteral("/assets"));
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write the variant");
        // Sizes grow by 97 bytes a file, from 8192 for file 0 to 27495 for file 199, so a mixed-up
        // or cut answer tends to show in the byte total.
        file.write(QByteArray(8 * 1024 + i * 97, char('a' + i % 26)));
        names << name;
    }
    return names;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir dir;
    g_folder = dir.path();
    const QStringList names = makeVariant(g_folder);

    DesignServer *server = DesignServer::instance();
    server->setCopySource(&benchCopy);
    // Entered as the browser enters: the event stream needs the session cookie.
    const ViewerEntry entered
        = enterViewer(server->open(QStringLiteral("p1"), kId, QString(), {QJsonObject{{QStringLiteral("id"), kId}}}));
    if (entered.status != 303 || entered.cookie.isEmpty())
        qFatal("the viewer's one-time address gave no session: %d", entered.status);
    const quint16 port = server->port();
    const QByteArray base
        = '/' + server->url().section(QLatin1Char('/'), 3, 3).toLatin1() + "/v/" + kId.toLatin1() + '/';

    qint64 served = 0;
    const double serve = best(5, [&] {
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int c = 0; c < 6; ++c)
            clients.push_back(std::make_unique<RawClient>(port));
        // All requests go out before any answer is read. File i uses connection i % 6, and reading
        // in the same order pairs each answer with its request.
        for (int i = 0; i < names.size(); ++i)
            clients.at(i % 6)->send(rawRequest("GET", base + names.at(i).toLatin1(), port));
        served = 0;
        for (int i = 0; i < names.size(); ++i) {
            const RawAnswer answer = clients.at(i % 6)->read();
            if (answer.status != 200)
                qFatal("a file was not served: %d", answer.status);
            served += answer.body.size();
        }
    });
    qint64 read = 0;
    const double readFloor = best(5, [&] {
        read = 0;
        for (const QString &name : names) {
            QFile file(g_folder + QLatin1Char('/') + name);
            if (!file.open(QIODevice::ReadOnly))
                qFatal("cannot read the variant");
            read += file.readAll().size();
        }
    });
    if (served != read)
        qFatal("served bytes differ from the files");
    bench::report({"design variant, 200 files, served to 6 connections", serve, readFloor, "ms", 1000});

    // Ten viewers on the event stream.
    std::vector<std::unique_ptr<RawClient>> viewers;
    for (int c = 0; c < 10; ++c) {
        viewers.push_back(std::make_unique<RawClient>(port));
        viewers.back()->send(
            rawRequest("GET", base.left(base.indexOf("/v/")) + "/events", port, {{"Cookie", entered.cookie}}));
        // The answer and the first event are taken here, so the check after the timing reads a
        // later event.
        viewers.back()->read();
        viewers.back()->nextEvent();
    }
    if (!spinUntil([server] { return server->clientCount() == 10; }))
        qFatal("the event streams did not open");
    // Times the call alone, not the arrival at the viewers.
    const double push = best(50, [server] { server->notesChanged(); });
    for (auto &viewer : viewers)
        if (viewer->nextEvent() != "data: {}")
            qFatal("a viewer missed the event");

    QTcpServer plain;
    plain.listen(QHostAddress::LocalHost, 0);
    std::vector<std::unique_ptr<RawClient>> peers;
    QList<QTcpSocket *> sockets;
    for (int c = 0; c < 10; ++c) {
        peers.push_back(std::make_unique<RawClient>(plain.serverPort()));
        // nextPendingConnection returns null while nothing waits, so the connection must have
        // arrived first.
        spinUntil([&plain] { return plain.hasPendingConnections(); });
        sockets << plain.nextPendingConnection();
    }
    const double pushFloor = best(50, [&sockets] {
        for (QTcpSocket *socket : sockets) {
            socket->write("data: {}\n\n");
            // Hands the bytes to the system within the timed round instead of leaving them for the
            // event loop.
            socket->flush();
        }
    });
    bench::report({"one push to 10 event streams, loop time", push, pushFloor, "ms", 5});
    server->close();
    return 0;
}
