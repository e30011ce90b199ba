#pragma once
// The door of a loopback viewer. Any web page can send requests to a
// loopback port and a rebound DNS name can read the answers, so a viewer
// answers only requests that name it exactly: the Host "127.0.0.1:<port>",
// a path under its random 128-bit token, and for anything but GET or HEAD
// the viewer's own Origin and a JSON body type.
#include "services/mockup_server/viewer_http.h"

#include <QByteArray>

class ViewerGate
{
public:
    ViewerGate();

    // A fresh token: 32 lower-case hex digits from the system's generator.
    void renew();
    const QByteArray &token() const { return _token; }
    // "http://127.0.0.1:<port>/<token>/"
    QString url(quint16 port) const;

    struct Pass
    {
        int status = 0;  // 0 when the request may go on, else the refusal
        QByteArray path; // the path after the token, beginning with "/"
    };
    Pass check(const HttpRequest &request, quint16 port) const;

private:
    QByteArray _token;
};
