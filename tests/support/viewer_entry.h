#pragma once
// Enters a loopback viewer as its browser does: the one-time address the
// program opens answers with a redirect to the page and the session
// cookie, which every later request of the viewer carries.
#include "support/raw_http.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrl>

struct ViewerEntry
{
    int status = 0;
    QByteArray location;  // where it sends the browser
    QByteArray setCookie; // the Set-Cookie header as sent
    QByteArray cookie;    // "name=value", for a Cookie header
    QByteArray body;
};

inline ViewerEntry enterViewer(const QString &entry, const QByteArray &method = "GET")
{
    const QUrl url(entry);
    const quint16 port = quint16(url.port());
    const RawAnswer answer
        = rawExchange(port, rawRequest(method, url.path(QUrl::FullyEncoded).toLatin1(), port, {}, {}));
    ViewerEntry out;
    out.status = answer.status;
    out.location = answer.header("location");
    out.setCookie = answer.header("set-cookie");
    out.cookie = out.setCookie.split(';').value(0).trimmed();
    out.body = answer.body;
    return out;
}

// The one-time address behind what the program handed the desktop: the
// local redirect file it opens for a viewer, or the address itself.
inline QString handedEntry(const QUrl &handed)
{
    if (!handed.isLocalFile())
        return handed.toString(QUrl::FullyEncoded);
    QFile file(handed.toLocalFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression refresh(QStringLiteral("content=\"0;url=([^\"]+)\""));
    return refresh.match(QString::fromUtf8(file.readAll()))
        .captured(1)
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
}
