// Scripted stand-in of Kimi Code's local web server ("kimi web --no-open
// --host H --port N"). Serves "/api/v1/healthz", "/api/v1/oauth/usage"
// (the body of the file FAKE_KIMI_WEB_USAGE; 401 without the token) and
// "/api/v1/shutdown" (answers, then exits 0). Once it listens it writes its
// token to $KIMI_CODE_HOME/server.token (else ~/.kimi-code/server.token).
// FAKE_KIMI_WEB_MODE: "ok" (default), "no-token" (never writes the token),
// "exit" (exits with 2 before listening), "http500" (the usage answers 500),
// "ignore-shutdown" (answers the shutdown and stays), "squatted" (writes its
// token but never listens: another program has the port). FAKE_KIMI_WEB_LOG
// names a file that gets the arguments, then one line per request:
// "<method> <path> <token|no-token|bad-token>".
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

void logLine(const QByteArray &line)
{
    const QString path = qEnvironmentVariable("FAKE_KIMI_WEB_LOG");
    if (path.isEmpty())
        return;
    QFile file(path);
    if (file.open(QIODevice::Append))
        file.write(line + '\n');
}

QByteArray answer(int status, const QByteArray &body)
{
    return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    logLine(args.join(QLatin1Char(' ')).toUtf8());
    const QString mode = qEnvironmentVariable("FAKE_KIMI_WEB_MODE", QStringLiteral("ok"));
    if (args.value(0) != QLatin1String("web") || mode == QLatin1String("exit"))
        return 2;
    const qsizetype at = args.indexOf(QStringLiteral("--port"));
    const quint16 port = at >= 0 ? quint16(args.value(at + 1).toUInt()) : 0;
    QTcpServer server;
    const bool squatted = mode == QLatin1String("squatted");
    if (!squatted && !server.listen(QHostAddress::LocalHost, port))
        return 1;
    const QByteArray token = "tok-" + QByteArray::number(QCoreApplication::applicationPid());
    if (mode != QLatin1String("no-token")) {
        const QString home = qEnvironmentVariable("KIMI_CODE_HOME");
        const QString folder = home.isEmpty() ? QDir::homePath() + QStringLiteral("/.kimi-code") : home;
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/server.token"));
        if (file.open(QIODevice::WriteOnly))
            file.write(token + '\n');
    }
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, token, mode]() {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, token, mode]() {
                QByteArray seen = socket->property("seen").toByteArray() + socket->readAll();
                socket->setProperty("seen", seen);
                const qsizetype end = seen.indexOf("\r\n\r\n");
                if (end < 0 || socket->property("answered").toBool())
                    return;
                socket->setProperty("answered", true);
                const QList<QByteArray> lines = seen.left(end).split('\n');
                const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
                QByteArray auth;
                for (const QByteArray &line : lines)
                    if (line.toLower().startsWith("authorization:"))
                        auth = line.mid(line.indexOf(':') + 1).trimmed();
                const QByteArray sent = auth.isEmpty() ? "no-token" : auth == "Bearer " + token ? "token" : "bad-token";
                const QByteArray path = first.value(1);
                logLine(first.value(0) + ' ' + path + ' ' + sent);
                if (path == "/api/v1/healthz") {
                    socket->write(answer(200, "{\"ok\":true}"));
                } else if (path == "/api/v1/oauth/usage") {
                    QFile body(qEnvironmentVariable("FAKE_KIMI_WEB_USAGE"));
                    if (sent != "token")
                        socket->write(answer(401, "{\"error\":\"unauthorized\"}"));
                    else if (mode == QLatin1String("http500") || !body.open(QIODevice::ReadOnly))
                        socket->write(answer(500, "{}"));
                    else
                        socket->write(answer(200, body.readAll()));
                } else if (path == "/api/v1/shutdown" && sent == "token") {
                    socket->write(answer(200, "{}"));
                    if (mode != QLatin1String("ignore-shutdown"))
                        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
                } else {
                    socket->write(answer(404, "{}"));
                }
                socket->disconnectFromHost();
            });
        }
    });
    return app.exec();
}
