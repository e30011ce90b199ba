/*
 * Decides which requests a loopback viewer may serve and issues the addresses that let a browser
 * in. renew() draws the token and session, entry() stores a short-lived code, and check() trades
 * that code for the session cookie and a redirect under the token. Other requests pass check()'s
 * tests in order: Host, token path, Origin and body type for methods that may write, then the
 * cookie unless the path is open. Until setOpenPaths() is called, no path is open.
 */
#include "services/mockup_server/viewer_gate.h"

#include "core/clock.h"
#include "core/page_entries.h"

#include <QRandomGenerator>

namespace {

QByteArray randomHex()
{
    // Four 32-bit words fill the 16 bytes, giving 32 hex digits that need no escaping in a path or
    // a cookie.
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), 4);
    return bytes.toHex();
}

// Compares without telling by its time how much matched.
bool sameSecret(const QByteArray &a, const QByteArray &b)
{
    // Two empty values do not match, so an empty cookie can never equal an unset session.
    if (a.size() != b.size() || a.isEmpty())
        return false;
    // Gathers the differing bits of every pair and has no early exit; one unequal byte leaves it
    // non-zero.
    unsigned char differ = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        differ |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return differ == 0;
}

// At most this many entries wait at a time; the oldest go first.
constexpr int kMaxEntries = 32;

} // namespace

ViewerGate::ViewerGate()
{
    renew();
    // Both callbacks hold this and read _port when called, so they follow setPort() and renew();
    // the destructor must remove them.
    _registered = PageEntries::add([this] { return _port ? url(_port) : QString(); }, [this] { return entry(_port); });
}

ViewerGate::~ViewerGate()
{
    PageEntries::remove(_registered);
}

void ViewerGate::renew()
{
    _token = randomHex();
    _session = randomHex();
    // check() redeems a code for the current token and session, so a code kept over a renewal
    // would open the new session.
    _entries.clear();
}

QString ViewerGate::url(quint16 port) const
{
    return QStringLiteral("http://127.0.0.1:%1/%2/").arg(QString::number(port), QString::fromLatin1(_token));
}

QString ViewerGate::entry(quint16 port)
{
    const auto now = Clock::instance()->steady();
    // erase() already returns the next element, so the iterator advances only past entries that
    // stay. A deadline equal to now counts as over, as in check().
    for (auto it = _entries.begin(); it != _entries.end();)
        it = it.value() <= now ? _entries.erase(it) : std::next(it);
    // Makes room before the insert: 32 waiting entries become 31, then 32 again.
    while (_entries.size() >= kMaxEntries) {
        auto oldest = _entries.begin();
        for (auto it = _entries.begin(); it != _entries.end(); ++it)
            if (it.value() < oldest.value())
                oldest = it;
        _entries.erase(oldest);
    }
    const QByteArray code = randomHex();
    _entries.insert(code, now + std::chrono::duration_cast<std::chrono::milliseconds>(entryLifetime));
    return QStringLiteral("http://127.0.0.1:%1/enter/%2").arg(QString::number(port), QString::fromLatin1(code));
}

void ViewerGate::setOpenPaths(QList<QByteArray> exact, QList<QByteArray> prefixes)
{
    _openExact = std::move(exact);
    _openPrefixes = std::move(prefixes);
}

QString ViewerGate::noSessionText()
{
    return QStringLiteral("Просмотр не открыт в этом браузере: откройте его заново из Nolva Helper");
}

bool ViewerGate::hasSession(const HttpRequest &request) const
{
    // "Cookie: a=b; nolva_viewer=<session>"
    for (const QByteArray &pair : request.header("cookie").split(';')) {
        const QByteArray item = pair.trimmed();
        const qsizetype equals = item.indexOf('=');
        // Splits at the first "="; a cookie of this name with a wrong value does not end the
        // search.
        if (equals > 0 && item.left(equals) == cookieName && sameSecret(item.mid(equals + 1), _session))
            return true;
    }
    return false;
}

bool ViewerGate::isOpen(const QByteArray &path) const
{
    if (_openExact.contains(path))
        return true;
    for (const QByteArray &prefix : _openPrefixes)
        if (path.startsWith(prefix))
            return true;
    return false;
}

ViewerGate::Pass ViewerGate::check(const HttpRequest &request, quint16 port)
{
    const QByteArray self = "127.0.0.1:" + QByteArray::number(port);
    // Exact match: on port 5000 "localhost:5000" is refused, and so is a missing Host.
    if (request.header("host") != self)
        return {403, {}, {}};
    static constexpr char enter[] = "/enter/";
    if (request.rawPath.startsWith(enter)) {
        if (request.method != "GET" && request.method != "HEAD")
            return {405, {}, {}};
        // sizeof counts the closing NUL, so "/enter/" gives 8 - 1 = 7 and the code starts right
        // after the slash.
        const auto at = _entries.find(request.rawPath.mid(int(sizeof enter) - 1));
        // Read before the erase below, which invalidates the iterator.
        const bool valid = at != _entries.end() && at.value() > Clock::instance()->steady();
        if (at != _entries.end())
            _entries.erase(at); // once only, in time or not
        if (!valid)
            return {403,
                    {},
                    HttpAnswer::text(403,
                                     QStringLiteral("Эта ссылка на просмотр уже использована или устарела: "
                                                    "откройте просмотр заново из Nolva Helper"))};
        // Browsers do not keep cookies apart by port; the token in Path keeps viewers on other
        // ports from replacing this one.
        const QByteArray page = '/' + _token + '/';
        HttpAnswer answer = HttpAnswer::empty(303);
        answer.headers = {
            {"Location", page},
            {"Set-Cookie", QByteArray(cookieName) + '=' + _session + "; Path=" + page + "; HttpOnly; SameSite=Strict"},
            {"Referrer-Policy", "no-referrer"}};
        return {303, {}, answer};
    }
    const QByteArray prefix = '/' + _token + '/';
    if (!request.rawPath.startsWith(prefix))
        return {404, {}, {}};
    // Keeps the prefix's last slash: "/<token>/api/x" becomes "/api/x".
    const QByteArray path = request.rawPath.mid(prefix.size() - 1);
    if (request.method != "GET" && request.method != "HEAD") {
        if (request.header("origin") != "http://" + self)
            return {403, {}, {}};
        // Drops parameters such as "; charset=utf-8". A missing header splits into one empty item,
        // so at(0) exists and the request gets 415.
        const QByteArray type = request.header("content-type").split(';').at(0).trimmed().toLower();
        if (type != "application/json")
            return {415, {}, {}};
    }
    if (!isOpen(path) && !hasSession(request))
        return {403, {}, {}, true};
    return {0, path, {}};
}
