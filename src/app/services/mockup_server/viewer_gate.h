#pragma once
// The door of a loopback viewer. Any web page can send requests to a
// loopback port and a rebound DNS name can read the answers, so a viewer
// answers only requests that name it exactly: the Host "127.0.0.1:<port>",
// a path under its random 128-bit token, and for anything but GET or HEAD
// the viewer's own Origin and a JSON body type.
//
// Other users of the computer see every command line, and the browser is
// opened with one: neither the token nor any other lasting secret goes
// there. The program opens a one-time address instead
// ("http://127.0.0.1:<port>/enter/<code>"); its first use within two
// minutes answers with the viewer's session cookie (HttpOnly,
// SameSite=Strict, for the token's path only) and a redirect to the page,
// every later use is refused. Every API request and event stream needs
// that cookie, whatever its Origin; only the paths the viewer names open
// (its page and script, a design's files that sandboxed frames load
// without cookies) go without it.
#include "services/mockup_server/viewer_http.h"

#include <QByteArray>
#include <QHash>
#include <QList>

#include <chrono>
#include <optional>

class ViewerGate
{
public:
    ViewerGate();
    ~ViewerGate();
    ViewerGate(const ViewerGate &) = delete;
    ViewerGate &operator=(const ViewerGate &) = delete;

    static constexpr std::chrono::seconds entryLifetime{120};
    static constexpr char cookieName[] = "nolva_viewer";

    // A fresh token and session; earlier entries are void.
    void renew();
    const QByteArray &token() const { return _token; }
    // The port the viewer listens on (0: none). While there is one, the
    // page is registered with PageEntries: an address under it leaves the
    // program only as a fresh entry.
    void setPort(quint16 port) { _port = port; }
    // "http://127.0.0.1:<port>/<token>/": the page, once the browser has the cookie.
    QString url(quint16 port) const;
    // A new one-time address that lets a browser in.
    QString entry(quint16 port);
    // The paths under the token a browser may read without the session:
    // exact paths and path prefixes.
    void setOpenPaths(QList<QByteArray> exact, QList<QByteArray> prefixes);

    struct Pass
    {
        int status = 0;  // 0 when the request may go on, else the refusal
        QByteArray path; // the path after the token, beginning with "/"
        // The gate's own answer (an entry redeemed or refused), sent in
        // place of the refusal's empty one.
        std::optional<HttpAnswer> answer;
        // Refused for want of the session: the viewer answers
        // noSessionText() in its own form.
        bool noSession = false;
    };
    Pass check(const HttpRequest &request, quint16 port);
    // The text of the refusal of a request without the session.
    static QString noSessionText();

private:
    bool hasSession(const HttpRequest &request) const;
    bool isOpen(const QByteArray &path) const;

    QByteArray _token;
    QByteArray _session;
    QHash<QByteArray, std::chrono::milliseconds> _entries; // code → valid until, on the steady Clock
    QList<QByteArray> _openExact;
    QList<QByteArray> _openPrefixes;
    quint16 _port = 0;
    int _registered = 0; // in PageEntries, while it lives
};
