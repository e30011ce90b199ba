/*
 * Serves one prototype at a time to a viewer page over a local HTTP port and relays the page's
 * actions to NolvaApi. open() stores the session, loads the record and then starts the listener;
 * each request goes through the gate in handle() and on to serve(). Adding, moderating or deleting
 * a pin reloads the record and pushes an event to the open event streams. The session can change
 * or vanish during any wait, so coroutines work on a copy of it and compare before storing
 * results.
 */
#include "services/mockup_server/mockup_server.h"

#include "core/async.h"
#include "core/test_resets.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_mockups.h"

#include <QJsonDocument>
#include <QStringDecoder>

namespace {

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

HttpAnswer ok()
{
    return HttpAnswer::json(200, "{\"ok\":true}");
}

// A request body as the actions read it: empty or a JSON value that is no
// object gives the empty object; none when it is not UTF-8 JSON.
std::optional<QJsonObject> bodyObject(const QByteArray &body)
{
    if (body.trimmed().isEmpty())
        return QJsonObject();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(body);
    if (decoder.hasError())
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    // An array such as [1] parses but has no fields, so the actions see their default values.
    return doc.isObject() ? doc.object() : QJsonObject();
}

// Thrown inside serve() when an action needs a session and there is none; the catch-all there
// answers it with status 500.
class NoSession : public std::exception
{
public:
    const char *what() const noexcept override { return "Прототип в просмотре уже закрыт"; }
};

} // namespace

MockupServer *MockupServer::instance()
{
    static MockupServer *server = [] {
        auto *made = new MockupServer;
        // Sits in the static's initialiser, so the reset is registered once, however often
        // instance() is called.
        TestResets::add(QStringLiteral("MockupServer"), [] { MockupServer::resetForTests(); });
        return made;
    }();
    return server;
}

void MockupServer::resetForTests()
{
    MockupServer *server = instance();
    // close() comes before disconnect(), so listeners still connected hear the last changed().
    server->close();
    server->_record = {};
    server->_manifest = {};
    server->_pins = {};
    server->disconnect();
}

MockupServer::MockupServer()
{
    // These are the paths serve() answers with fixed viewer assets, which carry nothing from the
    // session.
    _gate.setOpenPaths({"/", "/viewer.html", "/viewer.js"}, {});
}

QString MockupServer::statusLabel(const QString &status)
{
    if (status == QLatin1String("draft"))
        return QStringLiteral("черновик");
    if (status == QLatin1String("shared"))
        return QStringLiteral("у заказчика");
    if (status == QLatin1String("approved"))
        return QStringLiteral("утверждён");
    // Any other status ends here, also the empty one that state() passes while no record is
    // loaded.
    return QStringLiteral("архив");
}

QString MockupServer::url() const
{
    // Empty until open() has started the listener, and again after close(); entry() follows the
    // same rule and port() gives 0.
    return _http ? _gate.url(_http->port()) : QString();
}

QString MockupServer::entry()
{
    return _http ? _gate.entry(_http->port()) : QString();
}

quint16 MockupServer::port() const
{
    return _http ? _http->port() : 0;
}

// The session is set first because refresh() reads it. The listener starts only after the fetch,
// so a fetch that throws opens no port. When a listener already runs, it is kept along with its
// gate, and only the session and record change.
QCoro::Task<QString> MockupServer::open(MockupSession session)
{
    const CoGuard guard(this);
    _session = std::move(session);
    Q_EMIT changed();
    auto fetch = refresh();
    co_await guard(fetch);
    if (!_session)
        co_return QString(); // closed meanwhile: the project went away
    if (!_http) {
        _gate.renew();
        // Held in a local until listen() succeeds; a failure therefore leaves _http null and url()
        // empty.
        auto http = std::make_unique<ViewerHttp>(
            [this](const HttpRequest &request, HttpExchange *exchange) { handle(request, exchange); });
        if (!http->listen())
            throw std::runtime_error("Не удалось открыть порт на 127.0.0.1 для просмотра прототипа");
        _http = std::move(http);
        _gate.setPort(_http->port());
        Q_EMIT changed();
    }
    co_return entry();
}

QCoro::Task<void> MockupServer::refresh()
{
    const CoGuard guard(this);
    if (!_session)
        co_return;
    const MockupSession asked = *_session;
    auto fetch = NolvaApi::mockup(asked.projectId, asked.prototypeId);
    const QJsonObject record = co_await guard(fetch);
    // If version B is opened while A is still loading, A's late answer is dropped here instead of
    // overwriting B's record. A session closed meanwhile compares unequal as well.
    if (_session != asked)
        co_return; // another version is shown meanwhile
    _record = record;
    _manifest = record.value(QLatin1String("manifest")).toObject();
    // Rebuilt from scratch, leaving out entries that are not objects, so state() can treat each
    // pin as one.
    _pins = {};
    for (const QJsonValue &pin : record.value(QLatin1String("pins")).toArray())
        if (pin.isObject())
            _pins.append(pin);
}

QCoro::Task<void> MockupServer::reload()
{
    const CoGuard guard(this);
    auto fetch = refresh();
    co_await guard(fetch);
    // The event carries only its type, not the pins. It is pushed after the refresh has ended, so
    // a client asking for the state on receiving it gets the new pins.
    push({{QStringLiteral("type"), QStringLiteral("pins")}});
}

void MockupServer::push(const QJsonObject &event)
{
    // A blank line ends a server-sent event. Compact JSON has no line breaks that could split it:
    // data: {"type":"pins"}.
    const QByteArray text = "data: " + compact(event) + "\n\n";
    // Iterates over a copy because the loop, and the gone handler, remove entries from _clients.
    // Exchanges already deleted or refusing the write are dropped on the way.
    const QList<QPointer<HttpExchange>> clients = _clients;
    for (const QPointer<HttpExchange> &client : clients)
        if (!client || !client->write(text))
            _clients.removeAll(client);
}

void MockupServer::close()
{
    // The list is emptied before the aborts, so a gone handler running during abort() does not
    // change the list being walked.
    const QList<QPointer<HttpExchange>> clients = std::exchange(_clients, {});
    for (const QPointer<HttpExchange> &client : clients)
        if (client)
            client->abort();
    // Read before the members are reset; closing twice emits changed() once.
    const bool wasOpen = _http || _session;
    _http.reset();
    _gate.setPort(0);
    _session.reset();
    if (wasOpen)
        Q_EMIT changed();
}

QJsonObject MockupServer::state() const
{
    const QString userId = _session ? _session->userId : QString();
    QJsonArray pins;
    for (const QJsonValue &value : _pins) {
        QJsonObject pin = value.toObject();
        const QString author = pin.value(QLatin1String("author_id")).toString();
        // The empty check matters: without a session userId is empty, and a pin with no author
        // would otherwise compare equal to it. Author "7" with user "7" gives true.
        pin.insert(QStringLiteral("own"), _session && !author.isEmpty() && author == userId);
        pins.append(pin);
    }
    const QString status = _record.value(QLatin1String("status")).toString();
    const QJsonObject mockup{
        {QStringLiteral("id"), _record.value(QLatin1String("id")).toString()},
        {QStringLiteral("version"), _record.value(QLatin1String("version")).toInt()},
        {QStringLiteral("title"), _record.value(QLatin1String("title")).toString()},
        {QStringLiteral("status"), status},
        {QStringLiteral("status_label"), statusLabel(status)},
    };
    return {
        {QStringLiteral("role"), _session ? _session->role : QStringLiteral("team")},
        {QStringLiteral("html_url"), QStringLiteral("/%1/mockup.html").arg(QString::fromLatin1(_gate.token()))},
        {QStringLiteral("mockup"), mockup},
        {QStringLiteral("manifest"), _manifest},
        {QStringLiteral("pins"), pins},
    };
}

void MockupServer::handle(const HttpRequest &request, HttpExchange *exchange)
{
    const ViewerGate::Pass pass = _gate.check(request, port());
    // Status 0 means the request may go on; anything else is answered here and does not reach
    // serve(). From then on the path used is the one the gate returned, not the raw one.
    if (pass.status != 0) {
        exchange->respond(pass.noSession ? HttpAnswer::text(pass.status, ViewerGate::noSessionText())
                                         : pass.answer.value_or(HttpAnswer::empty(pass.status)));
        return;
    }
    detach(serve(request, exchange, pass.path), exchange, QStringLiteral("prototype viewer request"));
}

void MockupServer::openStream(HttpExchange *exchange)
{
    exchange->openStream();
    // A line starting with a colon is a comment in an event stream, which clients ignore. It gets
    // the stream going and shows whether the exchange still takes data; if not, it is not
    // registered.
    if (!exchange->write(": ok\n\n"))
        return;
    _clients.append(exchange);
    connect(exchange, &HttpExchange::gone, this, [this, exchange] { _clients.removeAll(exchange); });
}

// Request and path are taken by value because the coroutine can outlive handle() and its
// reference. Two guards are needed, as the exchange and the server are separate objects that waits
// may outlast.
QCoro::Task<void> MockupServer::serve(HttpRequest request, HttpExchange *exchange, QByteArray path)
{
    const CoGuard alive(exchange);
    const CoGuard guard(this);
    const QByteArray &method = request.method;
    const auto asset = [](const QString &name, const QByteArray &type) {
        return HttpAnswer{200, type, viewerAsset(name), {}};
    };
    try {
        if (path == "/" || path == "/viewer.html") {
            exchange->respond(asset(QStringLiteral("viewer.html"), "text/html; charset=utf-8"));
        } else if (path == "/viewer.js") {
            exchange->respond(asset(QStringLiteral("viewer.js"), "text/javascript; charset=utf-8"));
        } else if (path == "/mockup.html") {
            if (!_session) {
                exchange->respond(HttpAnswer::empty(404));
                co_return;
            }
            // The HTML is fetched anew for each request, not taken from the loaded record. The
            // bridge script is put in on the way out, and this is the one answer sent with the
            // sandbox policy.
            auto fetch = NolvaApi::mockupHtml(_session->projectId, _session->prototypeId);
            const QString html = co_await alive(fetch);
            const QString bridge = QString::fromUtf8(viewerAsset(QStringLiteral("bridge.js")));
            exchange->respond(HttpAnswer{200,
                                         "text/html; charset=utf-8",
                                         injectBridge(html, bridge).toUtf8(),
                                         {{"Content-Security-Policy", sandboxPolicy()}}});
        } else if (path == "/api/state") {
            exchange->respond(HttpAnswer::json(200, compact(state())));
        } else if (path == "/api/events") {
            // The exchange is left without a final answer on purpose: push() keeps writing to it
            // until it goes away or close() aborts it.
            openStream(exchange);
        } else if (path.startsWith("/api/pins/")) {
            // "/api/pins/42/moderate" splits into "", "api", "pins", "42", "moderate", so the id
            // is at index 3; a plain delete has exactly four segments. Decoding after the split
            // keeps an encoded slash inside the id.
            const QList<QByteArray> segments = path.split('/');
            const std::optional<QString> pin = percentDecoded(segments.value(3));
            const bool moderate = path.endsWith("/moderate");
            if (!pin || pin->isEmpty()) {
                exchange->respond(HttpAnswer::empty(404));
            } else if (moderate && method != "POST") {
                exchange->respond(HttpAnswer{405, {}, {}, {{"Allow", "POST"}}});
            } else if (!moderate && (method != "DELETE" || segments.size() != 4)) {
                exchange->respond(HttpAnswer::empty(404));
            } else {
                const std::optional<QJsonObject> body = bodyObject(request.body);
                if (!body) {
                    exchange->respond(HttpAnswer::text(400, QStringLiteral("Тело запроса — не JSON в UTF-8")));
                    co_return;
                }
                if (!_session)
                    throw NoSession();
                // A copy, since _session may be replaced or reset while the call is under way.
                const MockupSession session = *_session;
                if (moderate) {
                    auto call
                        = NolvaApi::moderatePin(session.projectId, session.prototypeId, *pin,
                                                body->value(QLatin1String("status")).toString(QStringLiteral("new")));
                    co_await alive(call);
                } else {
                    auto call = NolvaApi::deletePin(session.projectId, session.prototypeId, *pin);
                    co_await alive(call);
                }
                // The waits above were guarded by the exchange; this checks the server object
                // before reload() uses it. The answer follows the reload, so by then the pins are
                // current.
                guard.check();
                auto again = reload();
                co_await alive(again);
                exchange->respond(ok());
            }
        } else if ((path == "/api/pins" && method == "POST") || (path == "/api/manifest" && method == "PATCH")
                   || (path == "/api/present" && method == "POST") || (path == "/api/pointer" && method == "POST")) {
            const std::optional<QJsonObject> body = bodyObject(request.body);
            if (!body) {
                exchange->respond(HttpAnswer::text(400, QStringLiteral("Тело запроса — не JSON в UTF-8")));
                co_return;
            }
            // Pointer moves need no session and make no API call; the body goes out unchanged as a
            // signal.
            if (path == "/api/pointer") {
                Q_EMIT pointer(*body);
                exchange->respond(ok());
                co_return;
            }
            // Without a session a new pin gets 404, while the manifest and present actions get 500
            // with the NoSession text.
            if (!_session) {
                if (path == "/api/pins") {
                    exchange->respond(HttpAnswer::empty(404));
                    co_return;
                }
                throw NoSession();
            }
            const MockupSession session = *_session;
            const auto text = [&body](const char *key, const QString &fallback = {}) {
                return body->value(QLatin1String(key)).toString(fallback);
            };
            if (path == "/api/pins") {
                // Missing fields do not fail here: kind falls back to "element", the texts to
                // empty and the coordinates to 0.
                auto call = NolvaApi::addPin(session.projectId, session.prototypeId,
                                             text("kind", QStringLiteral("element")), text("screen"), text("target"),
                                             text("text"), body->value(QLatin1String("x")).toDouble(),
                                             body->value(QLatin1String("y")).toDouble());
                (void)co_await alive(call);
                guard.check();
                auto again = reload();
                co_await alive(again);
            } else if (path == "/api/manifest") {
                auto call = NolvaApi::updateManifest(session.projectId, session.prototypeId, *body);
                co_await alive(call);
                guard.check();
                // The manifest is kept locally without a reload or an event, and only if the same
                // session is still shown; otherwise it would land on another prototype's state.
                if (_session == session)
                    _manifest = *body;
            } else {
                auto call = NolvaApi::present(session.projectId, session.prototypeId,
                                              text("mode", QStringLiteral("follow")), text("screen"));
                (void)co_await alive(call);
            }
            alive.check();
            exchange->respond(ok());
        } else {
            exchange->respond(HttpAnswer::empty(404));
        }
    } catch (const ContextGone &) {
        // Rethrown without an answer, so the catch-all below does not turn it into a 500.
        throw;
    } catch (...) {
        const QString text = errorText(std::current_exception());
        // The exchange may have gone while the call was failing, so it is tested before it is
        // used.
        if (alive)
            exchange->respond(HttpAnswer::text(500, text));
    }
}
