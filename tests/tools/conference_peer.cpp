// One participant of a peer-to-peer meeting for the meeting tests: a real
// ConferenceService on its own web socket to the stand-in's "/api/ws".
// Commands on standard input, one a line: "join <id>", "leave", "share",
// "mic", "camera", "status", "quit". Every change prints one JSON status line
// {"status": …}; every frame sent prints {"sent": frame}.
//
//   conference-peer <ws url> <microphone> [camera description] [screen description]
#include "core/async.h"
#include "services/meetings/conference_service.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTextStream>
#include <QWebSocket>

#include <cstdio>
#include <unistd.h>

namespace {

void print(const QJsonObject &line)
{
    const QByteArray text = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    fwrite(text.constData(), 1, size_t(text.size()), stdout);
    fflush(stdout);
}

QJsonObject status()
{
    const ConferenceService *service = ConferenceService::instance();
    QJsonArray peers;
    for (const ConferencePeerPtr &peer : service->peers()) {
        const QImage frame = peer->renderer->frame();
        const QColor centre = frame.isNull() ? QColor() : frame.pixelColor(frame.width() / 2, frame.height() / 2);
        peers.append(QJsonObject{{"id", peer->id},
                                 {"video", peer->hasVideo()},
                                 {"frames", peer->renderer->frames()},
                                 {"audio", peer->connection ? peer->connection->audioBuffers() : 0},
                                 {"red", centre.isValid() ? centre.red() : -1},
                                 {"green", centre.isValid() ? centre.green() : -1}});
    }
    return QJsonObject{{"active", service->active()},
                       {"peers", peers},
                       {"pending", QJsonArray::fromStringList(service->pendingIds())},
                       {"sharing", service->sharing()},
                       {"micOn", service->micOn()},
                       {"local", service->localRenderer()->frames()},
                       {"error", service->error()}};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        fprintf(stderr, "usage: conference-peer <ws url> <microphone> [camera] [screen]\n");
        return 2;
    }
    ConferenceSources sources;
    sources.microphone = args.at(2);
    sources.camera = args.value(3, QStringLiteral("videotestsrc is-live=true pattern=red"));
    sources.screen = args.value(4);
    sources.width = 320;
    sources.height = 240;
    sources.fps = 15;
    sources.silentPlayback = true;
    ConferenceService::setSources(sources);
    ConferenceService *service = ConferenceService::instance();

    QWebSocket socket;
    service->send = [&socket](const QJsonObject &frame) {
        print(QJsonObject{{"sent", frame}});
        socket.sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
    };
    QObject::connect(&socket, &QWebSocket::textMessageReceived, service, [service](const QString &text) {
        const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
        const QString type = frame.value(QLatin1String("type")).toString();
        if (type == QLatin1String("signal") || type.startsWith(QLatin1String("conf.peer")))
            detach(service->onSignal(type, frame), service, QStringLiteral("signal"));
    });
    QObject::connect(&socket, &QWebSocket::connected, [] { print(QJsonObject{{"connected", true}}); });
    QObject::connect(service, &ConferenceService::changed, [] { print(QJsonObject{{"status", status()}}); });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[512];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer - 1);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        for (const QString &line : QString::fromUtf8(buffer, int(n)).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            const QString command = words.value(0);
            if (command == QLatin1String("join"))
                detach(service->join(QStringLiteral("p1"), words.value(1)), service, QStringLiteral("join"));
            else if (command == QLatin1String("leave"))
                detach(service->leave(), service, QStringLiteral("leave"));
            else if (command == QLatin1String("share"))
                detach(service->toggleScreenShare(), service, QStringLiteral("share"));
            else if (command == QLatin1String("mic"))
                detach(service->toggleMic(), service, QStringLiteral("mic"));
            else if (command == QLatin1String("camera"))
                detach(service->toggleCamera(), service, QStringLiteral("camera"));
            else if (command == QLatin1String("status"))
                print(QJsonObject{{"status", status()}});
            else if (command == QLatin1String("quit"))
                QCoreApplication::quit();
        }
    });
    socket.open(QUrl(args.at(1)));
    const int code = app.exec();
    auto left = service->leave();
    ConferenceService::resetForTests();
    return code;
}
