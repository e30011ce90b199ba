#include "services/mockup_server/viewer_gate.h"

#include <QRandomGenerator>

ViewerGate::ViewerGate()
{
    renew();
}

void ViewerGate::renew()
{
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), 4);
    _token = bytes.toHex();
}

QString ViewerGate::url(quint16 port) const
{
    return QStringLiteral("http://127.0.0.1:%1/%2/").arg(QString::number(port), QString::fromLatin1(_token));
}

ViewerGate::Pass ViewerGate::check(const HttpRequest &request, quint16 port) const
{
    const QByteArray self = "127.0.0.1:" + QByteArray::number(port);
    if (request.header("host") != self)
        return {403, {}};
    const QByteArray prefix = '/' + _token + '/';
    if (!request.rawPath.startsWith(prefix))
        return {404, {}};
    if (request.method != "GET" && request.method != "HEAD") {
        if (request.header("origin") != "http://" + self)
            return {403, {}};
        const QByteArray type = request.header("content-type").split(';').at(0).trimmed().toLower();
        if (type != "application/json")
            return {415, {}};
    }
    return {0, request.rawPath.mid(prefix.size() - 1)};
}
