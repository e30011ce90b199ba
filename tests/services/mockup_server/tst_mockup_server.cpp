// The prototype viewer over raw sockets against the loopback stand-in of
// the service: its routes, the state it gives, the notes' way to the
// service and back as an event, the door (token, Host, Origin, body type,
// method), the one-time entry and the session every API request needs,
// dead and closed streams, and what the prototype engine's port reports of
// it.
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/local_env/runtime_services.h"
#include "services/mockup_server/mockup_server.h"
#include "services/ports/prototype_engine.h"
#include "services/prototype_builds/prototype_builds_area.h"
#include "support/await.h"
#include "support/clock_drive.h"
#include "support/manual_clock.h"
#include "support/raw_http.h"
#include "support/stand_in_service.h"
#include "support/viewer_entry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

using Headers = QList<std::pair<QByteArray, QByteArray>>;

namespace {
const QString kMockup = QStringLiteral("/api/projects/p1/mockups/m1");

// The service's record of the prototype. The pins are mixed on purpose: p1 belongs to u1, the user
// the tests open with, p2 to someone else, and the bare 7 is no object, so state() expects two
// pins out of three elements.
QJsonObject record(const QString &status)
{
    return {
        {QStringLiteral("id"), QStringLiteral("m1")},
        {QStringLiteral("version"), 3},
        {QStringLiteral("title"), QStringLiteral("Вход")},
        {QStringLiteral("status"), status},
        {QStringLiteral("manifest"), QJsonObject{{QStringLiteral("screens"), QJsonArray{QStringLiteral("s1")}}}},
        {QStringLiteral("pins"),
         QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("p1")},
                                {QStringLiteral("author_id"), QStringLiteral("u1")}},
                    QJsonObject{{QStringLiteral("id"), QStringLiteral("p2")},
                                {QStringLiteral("author_id"), QStringLiteral("u2")}},
                    7}},
    };
}

// Compares JSON by content, so key order and spacing do not matter. Text that is no JSON object
// gives an empty object, so the expected text handed in must be valid.
QJsonObject parsed(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}
} // namespace

class TestMockupServer : public QObject
{
    Q_OBJECT

    StandInService *_service = nullptr;
    QByteArray _cookie; // the session cookie the last entry gave

    MockupServer *server() { return MockupServer::instance(); }
    quint16 port() { return server()->port(); }
    QByteArray token() { return server()->url().section(QLatin1Char('/'), 3, 3).toLatin1(); }
    // Has no trailing slash, as a browser writes an Origin header. The port is part of it: door()
    // expects 403 for the same address with another port.
    QByteArray origin() { return "http://127.0.0.1:" + QByteArray::number(port()); }

    // A request as the viewer page sends it; `headers` override the defaults
    // (a null value leaves a header out).
    QByteArray viewerRequest(const QByteArray &method, const QByteArray &path, const QByteArray &body = {},
                             const Headers &headers = {})
    {
        // The caller's headers go in first and a default is added only for a name not yet there. A
        // header with a null value still counts as there, which is how a test keeps a default out.
        // Names are compared by exact case, so overrides must be spelled "Origin", "Content-Type"
        // and "Cookie".
        Headers all = headers;
        const auto has = [&headers](const QByteArray &name) {
            return std::any_of(headers.begin(), headers.end(), [&name](const auto &h) { return h.first == name; });
        };
        if (method != "GET") {
            if (!has("Origin"))
                all.append(std::pair<QByteArray, QByteArray>("Origin", origin()));
            if (!has("Content-Type"))
                all.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/json"));
        }
        // A test of a request without a session must pass a null Cookie itself, or the cookie of
        // the last entry is sent here.
        if (!has("Cookie"))
            all.append(std::pair<QByteArray, QByteArray>("Cookie", _cookie));
        // The path is relative to the viewer and starts with a slash. Token and port are read at
        // this moment, so the server has to be listening already.
        return rawRequest(method, '/' + token() + path, port(), all, body);
    }

    // Enters through the one-time address open() gave, as the browser does.
    void enter(const QString &entry)
    {
        // A failed check in a helper returns from the helper alone and the calling test runs on,
        // with _cookie still holding its earlier value. An empty entry address is caught here too.
        QVERIFY2(entry.startsWith(QStringLiteral("http://127.0.0.1:%1/enter/").arg(port())), qPrintable(entry));
        const ViewerEntry entered = enterViewer(entry);
        QCOMPARE(entered.status, 303);
        QCOMPARE(entered.location, '/' + token() + '/');
        _cookie = entered.cookie;
        QVERIFY(_cookie.startsWith("nolva_viewer="));
    }

    // One request and its whole answer. The event stream tests use RawClient instead, because they
    // need the connection to stay open between reads.
    RawAnswer call(const QByteArray &method, const QByteArray &path, const QByteArray &body = {},
                   const Headers &headers = {})
    {
        return rawExchange(port(), viewerRequest(method, path, body, headers));
    }

    // Opens as "team" and also enters, so the requests that follow have a session. Tests that need
    // another role, or the entry address itself, call open() directly.
    void openViewer(const QString &user = QStringLiteral("u1"))
    {
        enter(awaitTask(server()->open({QStringLiteral("p1"), QStringLiteral("m1"), QStringLiteral("team"), user})));
    }

private Q_SLOTS:
    // Sends the QStandardPaths locations to test directories, so a run does not touch the user's
    // own settings and data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Runs before each test function and each data row. The viewer is not opened here, because
    // some tests check the state before the first open or need a clock or another answer in place
    // first.
    void init()
    {
        _service = new StandInService(this);
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(
            RequestPath::Endpoint{_service->url().toString(), QStringLiteral("tok"), QStringLiteral("box#0a1b2c3d")});
        _service->answer("GET", kMockup, 200, record(QStringLiteral("draft")));
        // The closing tag is in upper case on purpose: routes() expects the bridge script right
        // before </BODY>, so the place for it has to be found whatever the case.
        _service->answer("GET", kMockup + "/html", 200, QByteArray("<html><BODY><p>x</p></BODY></html>"), "text/html");
        // Answers the requests below the mockup: notes, moderation, present. The pattern starts
        // after a slash, so a PATCH of the mockup itself needs the answer of its own on the next
        // line.
        _service->answer("*", kMockup + "/*", 200, QJsonObject{{QStringLiteral("id"), QStringLiteral("p9")}});
        _service->answer("PATCH", kMockup, 200, QJsonObject{});
    }

    void cleanup()
    {
        TestResets::resetAll();
        RequestPath::setEndpointOverride(std::nullopt);
        delete _service;
        _service = nullptr;
    }

    // Before the first open the address is empty and the port 0. Afterwards the address is the
    // loopback one with a token of 32 lowercase hex digits and a closing slash.
    void urlFollowsListening()
    {
        QCOMPARE(server()->url(), QString());
        QCOMPARE(port(), quint16(0));
        openViewer();
        QVERIFY(QRegularExpression(QStringLiteral("^http://127\\.0\\.0\\.1:\\d+/[0-9a-f]{32}/$"))
                    .match(server()->url())
                    .hasMatch());
        // Puts the address together again from port() and token(), which also proves that the two
        // helpers the other tests rely on cut it correctly.
        QCOMPARE(server()->url(),
                 QStringLiteral("http://127.0.0.1:%1/%2/").arg(port()).arg(QString::fromLatin1(token())));
    }

    // A row without a service method expects the viewer server to answer without passing anything
    // on. An empty type stands for an answer with no content type, as the 404 and 405 rows have.
    void routes_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("type");
        // The service request it makes: method, path, body ("" none).
        QTest::addColumn<QByteArray>("serviceMethod");
        QTest::addColumn<QString>("servicePath");
        QTest::addColumn<QByteArray>("serviceBody");

        const auto row
            = [](const char *name, QByteArray method, QByteArray path, QByteArray body, int status, QByteArray type,
                 QByteArray serviceMethod = {}, QString servicePath = {}, QByteArray serviceBody = {}) {
                  QTest::newRow(name) << method << path << body << status << type << serviceMethod << servicePath
                                      << serviceBody;
              };
        row("root", "GET", "/", {}, 200, "text/html; charset=utf-8");
        row("viewer page", "GET", "/viewer.html", {}, 200, "text/html; charset=utf-8");
        row("viewer script", "GET", "/viewer.js", {}, 200, "text/javascript; charset=utf-8");
        // The query plays no part in choosing the route, and routes() cuts it off before it looks
        // up the file to compare with.
        row("viewer script with a query", "GET", "/viewer.js?v=2", {}, 200, "text/javascript; charset=utf-8");
        row("prototype", "GET", "/mockup.html", {}, 200, "text/html; charset=utf-8", "GET", kMockup + "/html");
        row("state", "GET", "/api/state", {}, 200, "application/json; charset=utf-8");
        row("pins by GET", "GET", "/api/pins", {}, 404, {});
        row("manifest by GET", "GET", "/api/manifest", {}, 404, {});
        // The bridge script has no address of its own; the prototype page carries it inline, as
        // routes() checks.
        row("bridge is no route", "GET", "/bridge.js", {}, 404, {});
        row("unknown", "GET", "/api/nothing", {}, 404, {});
        // With an empty body the status falls back to "new", so the service still gets a complete
        // request.
        row("moderation, empty body", "POST", "/api/pins/p1/moderate", {}, 200, "application/json; charset=utf-8",
            "POST", kMockup + "/pins/p1/moderate", "{\"status\":\"new\"}");
        row("moderation", "POST", "/api/pins/p1/moderate", "{\"status\":\"accepted\"}", 200,
            "application/json; charset=utf-8", "POST", kMockup + "/pins/p1/moderate", "{\"status\":\"accepted\"}");
        // The moderation path is recognised first and its method checked after that, so a wrong
        // method gives 405. A wrong method on a pin or on the notes matches no route and gives
        // 404, as in the rows for PUT and for pins by GET.
        row("moderation by DELETE", "DELETE", "/api/pins/p1/moderate", {}, 405, {});
        row("moderation by GET", "GET", "/api/pins/p1/moderate", {}, 405, {});
        // The space stays escaped on the way to the service, so the id remains a single path
        // segment there.
        row("pin encoded", "DELETE", "/api/pins/a%20b", {}, 200, "application/json; charset=utf-8", "DELETE",
            kMockup + "/pins/a%20b");
        row("pin by PUT", "PUT", "/api/pins/p1", "{}", 404, {});
        row("delete", "DELETE", "/api/pins/p1", {}, 200, "application/json; charset=utf-8", "DELETE",
            kMockup + "/pins/p1");
        // The page sends the bare manifest; the server wraps it under "manifest" and sends it as a
        // PATCH of the mockup itself.
        row("manifest", "PATCH", "/api/manifest", "{\"screens\":[]}", 200, "application/json; charset=utf-8", "PATCH",
            kMockup, "{\"manifest\":{\"screens\":[]}}");
        // The page names only the screen; "mode" is added by the server.
        row("present", "POST", "/api/present", "{\"screen\":\"s2\"}", 200, "application/json; charset=utf-8", "POST",
            kMockup + "/present", "{\"mode\":\"follow\",\"screen\":\"s2\"}");
        row("note not JSON", "POST", "/api/pins", "{bad", 400, "text/plain; charset=utf-8");
        // The byte ff cannot occur in UTF-8. The quotes around it make the rest a well-formed JSON
        // string, so the bad byte is the sole reason for the 400.
        row("note not UTF-8", "POST", "/api/pins", "\"\xff\"", 400, "text/plain; charset=utf-8");
        // An array is valid JSON, so it is not refused, but it has no fields to read and each
        // field takes its default: kind "element", empty texts and 0 for both coordinates.
        row("a note as an array", "POST", "/api/pins", "[1]", 200, "application/json; charset=utf-8", "POST",
            kMockup + "/pins", "{\"kind\":\"element\",\"screen\":\"\",\"target\":\"\",\"text\":\"\",\"x\":0,\"y\":0}");
    }

    void routes()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, serviceMethod);
        QFETCH(QString, servicePath);
        QFETCH(QByteArray, serviceBody);
        // Opening loads the record from the service, so the log is cleared afterwards; otherwise
        // those requests would count as the route's own.
        openViewer();
        _service->clearRequests();
        const RawAnswer answer = call(method, path, body);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.header("cache-control"), QByteArray("no-store"));
        QCOMPARE(answer.header("content-type"), type);
        if (status == 200 && type.startsWith("application/json") && serviceMethod != "GET" && !serviceMethod.isEmpty())
            QCOMPARE(parsed(answer.body), parsed("{\"ok\":true}"));
        const QList<RecordedRequest> asked
            = serviceMethod.isEmpty() ? QList<RecordedRequest>() : _service->requestsTo(serviceMethod, servicePath);
        if (serviceMethod.isEmpty()) {
            // A reload of the mockup by GET is allowed here, since it changes nothing. Any other
            // request means that a refused or local route reached the service.
            for (const RecordedRequest &request : _service->requests())
                QVERIFY2(request.method == "GET" && request.path == kMockup, request.rawPath.constData());
        } else {
            // Exactly one, so a note sent twice fails as surely as one not sent. The body is
            // compared only where the row gives one.
            QCOMPARE(asked.size(), 1);
            if (!serviceBody.isEmpty())
                QCOMPARE(asked.at(0).json().toObject(), parsed(serviceBody));
        }
        if (path == "/mockup.html") {
            QCOMPARE(answer.header("content-security-policy"), sandboxPolicy());
            // The script goes in just before the closing body tag, and the tag keeps its case:
            // <p>x</p></BODY></html> becomes <p>x</p>, the script, then </BODY></html>.
            const QByteArray bridge = "<script>\n" + viewerAsset(QStringLiteral("bridge.js")) + "\n</script>";
            QVERIFY(answer.body.endsWith(bridge + "</BODY></html>"));
        }
        // "/" stands for "/viewer.html", and "/viewer.js?v=2" loses its query; mid(1) then drops
        // the slash, which leaves the asset names "viewer.html" and "viewer.js".
        if (path == "/" || path.startsWith("/viewer"))
            QCOMPARE(answer.body,
                     viewerAsset(QString::fromLatin1(path == "/" ? "/viewer.html" : path.split('?').at(0)).mid(1)));
    }

    // An empty status stands for a record without that field, which gets the same label as an
    // archived one.
    void state_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("label");
        QTest::newRow("draft") << "draft"
                               << "черновик";
        QTest::newRow("shared") << "shared"
                                << "у заказчика";
        QTest::newRow("approved") << "approved"
                                  << "утверждён";
        QTest::newRow("archived") << "archived"
                                  << "архив";
        QTest::newRow("none") << ""
                              << "архив";
    }

    void state()
    {
        QFETCH(QString, status);
        QFETCH(QString, label);
        // The record is changed and set as the answer before open(), because opening is what loads
        // it. For the empty row the field is removed rather than left as "", and the state must
        // still give the status as an empty text.
        QJsonObject version = record(status);
        if (status.isEmpty())
            version.remove(QStringLiteral("status"));
        _service->answer("GET", kMockup, 200, version);
        enter(awaitTask(server()->open(
            {QStringLiteral("p1"), QStringLiteral("m1"), QStringLiteral("client"), QStringLiteral("u1")})));
        const QJsonObject state = parsed(call("GET", "/api/state").body);
        QCOMPARE(state.value("role").toString(), QStringLiteral("client"));
        // The prototype's address is a path without scheme and host, so the page resolves it
        // against the server it came from.
        QCOMPARE(state.value("html_url").toString(),
                 QStringLiteral("/%1/mockup.html").arg(QString::fromLatin1(token())));
        const QJsonObject mockup = state.value("mockup").toObject();
        QCOMPARE(mockup.value("id").toString(), QStringLiteral("m1"));
        QCOMPARE(mockup.value("version").toInt(), 3);
        QCOMPARE(mockup.value("title").toString(), QStringLiteral("Вход"));
        QCOMPARE(mockup.value("status").toString(), status);
        QCOMPARE(mockup.value("status_label").toString(), label);
        QCOMPARE(state.value("manifest").toObject(), record(status).value("manifest").toObject());
        const QJsonArray pins = state.value("pins").toArray();
        QCOMPARE(pins.size(), 2); // the element that is no object is dropped
        // Ownership follows from comparing author_id with the user given to open(): u1 opened the
        // viewer, so p1 is marked as own and p2 is not.
        QCOMPARE(pins.at(0).toObject().value("own"), QJsonValue(true));
        QCOMPARE(pins.at(1).toObject().value("own"), QJsonValue(false));
    }

    // Follows a note through the whole loop: the page posts it, the service receives it, the
    // server reloads the record, and the open stream hears of the change.
    void noteReachesServiceThenEvent()
    {
        openViewer();
        RawClient stream(port());
        stream.send(viewerRequest("GET", "/api/events"));
        const RawAnswer head = stream.read();
        QCOMPARE(head.header("content-type"), QByteArray("text/event-stream"));
        QCOMPARE(head.header("connection"), QByteArray("keep-alive"));
        QCOMPARE(head.header("cache-control"), QByteArray("no-store"));
        // In an event stream a line that starts with a colon is a comment, which the browser's
        // EventSource ignores. The test reads it off first so that the next event is the real one.
        QCOMPARE(stream.nextEvent(), QByteArray(": ok"));
        // The stream must be counted as a client before the note is posted, or the event could go
        // out before there is anyone to receive it.
        QVERIFY(spinUntil([this] { return server()->clientCount() == 1; }));

        _service->clearRequests();
        // The service's next answer has one pin instead of the two usable ones of the first load,
        // so a count of 1 in the state further down can only come from a reload.
        QJsonObject after = record(QStringLiteral("draft"));
        after.insert(QStringLiteral("pins"), QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("p9")}}});
        _service->answer("GET", kMockup, 200, after);
        const RawAnswer answer = call(
            "POST", "/api/pins",
            "{\"text\":\"Кнопка мелкая\",\"kind\":\"screen\",\"screen\":\"s1\",\"target\":\"#b\",\"x\":0.25,\"y\":1}");
        QCOMPARE(answer.status, 200);
        const QList<RecordedRequest> added = _service->requestsTo("POST", kMockup + "/pins");
        QCOMPARE(added.size(), 1);
        QCOMPARE(added.at(0).json().toObject(),
                 parsed("{\"kind\":\"screen\",\"screen\":\"s1\",\"target\":\"#b\",\"text\":\"Кнопка "
                        "мелкая\",\"x\":0.25,\"y\":1}"));
        QCOMPARE(stream.nextEvent(), QByteArray("data: {\"type\":\"pins\"}"));
        // The reload came before the event: the state has the new note.
        QCOMPARE(parsed(call("GET", "/api/state").body).value("pins").toArray().size(), 1);

        server()->push(
            {{QStringLiteral("type"), QStringLiteral("present")}, {QStringLiteral("screen"), QStringLiteral("s2")}});
        // The event reads "data: {...}"; mid(6) drops the six characters of "data: " and leaves
        // the JSON.
        QCOMPARE(parsed(stream.nextEvent().mid(6)).value("screen").toString(), QStringLiteral("s2"));
    }

    // Rows with a missing or wrong token expect 404, as for an unknown path, while a bad Host or
    // Origin gives 403 and a bad body type 415. <port> and <t> are filled in by door(), since
    // neither is known before the viewer is open.
    void door_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path"); // "<t>" stands for the token
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<int>("status");
        // A null value leaves the header out altogether. It is not the same as the text "null" in
        // the sandbox row, which is what a browser sends as the Origin of a sandboxed document.
        const QByteArray null;
        QTest::newRow("good read") << QByteArray("GET") << "/<t>/api/state" << Headers{} << 200;
        QTest::newRow("good post") << QByteArray("POST") << "/<t>/api/present" << Headers{} << 200;
        QTest::newRow("no token") << QByteArray("GET") << "/api/state" << Headers{} << 404;
        QTest::newRow("root without token") << QByteArray("GET") << "/" << Headers{} << 404;
        QTest::newRow("token without slash") << QByteArray("GET") << "/<t>" << Headers{} << 404;
        QTest::newRow("other token") << QByteArray("GET") << "/0123456789abcdef0123456789abcdef/api/state" << Headers{}
                                     << 404;
        QTest::newRow("token upper case") << QByteArray("GET") << "/<T>/api/state" << Headers{} << 404;
        // Only the numeric loopback address passes as Host. A name is refused even if it leads to
        // the same machine, which also stops a page whose own name was made to resolve to
        // loopback.
        QTest::newRow("host by name") << QByteArray("GET") << "/<t>/api/state" << Headers{{"Host", "localhost:<port>"}}
                                      << 403;
        QTest::newRow("rebound name") << QByteArray("GET") << "/<t>/api/state"
                                      << Headers{{"Host", "evil.example:<port>"}} << 403;
        QTest::newRow("no host") << QByteArray("GET") << "/<t>/api/state" << Headers{{"Host", null}} << 403;
        QTest::newRow("post without origin")
            << QByteArray("POST") << "/<t>/api/present" << Headers{{"Origin", null}} << 403;
        QTest::newRow("post from another port")
            << QByteArray("POST") << "/<t>/api/present" << Headers{{"Origin", "http://127.0.0.1:1"}} << 403;
        QTest::newRow("post from the sandbox")
            << QByteArray("POST") << "/<t>/api/pins" << Headers{{"Origin", "null"}} << 403;
        QTest::newRow("delete from a site")
            << QByteArray("DELETE") << "/<t>/api/pins/p1" << Headers{{"Origin", "https://evil.example"}} << 403;
        // A web page may send form and plain text bodies to another origin without asking first.
        // Insisting on JSON makes the browser send a preflight request before it.
        QTest::newRow("form post") << QByteArray("POST") << "/<t>/api/pins"
                                   << Headers{{"Content-Type", "application/x-www-form-urlencoded"}} << 415;
        QTest::newRow("plain text") << QByteArray("POST") << "/<t>/api/pins" << Headers{{"Content-Type", "text/plain"}}
                                    << 415;
        QTest::newRow("no type") << QByteArray("PATCH") << "/<t>/api/manifest" << Headers{{"Content-Type", null}}
                                 << 415;
        // The media type is compared without regard to case, and parameters such as the charset
        // are ignored.
        QTest::newRow("json with charset") << QByteArray("POST") << "/<t>/api/present"
                                           << Headers{{"Content-Type", "Application/JSON; charset=utf-8"}} << 200;
    }

    void door()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(Headers, headers);
        QFETCH(int, status);
        openViewer();
        _service->clearRequests();
        Headers all;
        // The name and value are copies, so the port can be filled in here, after openViewer() has
        // made the server listen. A null value stays null and still leaves its header out.
        for (auto [name, value] : headers) {
            value.replace("<port>", QByteArray::number(port()));
            all.append({name, value});
        }
        const auto has = [&all](const QByteArray &name) {
            return std::any_of(all.begin(), all.end(), [&name](const auto &h) { return h.first == name; });
        };
        // Repeats the defaults of viewerRequest(), which cannot be used here because it puts the
        // right token before each path.
        if (method != "GET") {
            if (!has("Origin"))
                all.append(std::pair<QByteArray, QByteArray>("Origin", origin()));
            if (!has("Content-Type"))
                all.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/json"));
        }
        // Each request carries a valid session, so a refusal in this test comes from the token,
        // Host, Origin or body type and not from a missing login.
        all.append(std::pair<QByteArray, QByteArray>("Cookie", _cookie));
        QByteArray target = path.toLatin1();
        // The replacement is case-sensitive, so <t> and <T> are separate marks, the second giving
        // the token in upper case.
        target.replace("<t>", token()).replace("<T>", token().toUpper());
        const RawAnswer answer
            = rawExchange(port(), rawRequest(method, target, port(), all, method == "GET" ? "" : "{}"));
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.header("cache-control"), QByteArray("no-store"));
        // A refusal at the door has an empty body, unlike the one for a missing session, which
        // explains itself. Nothing may have reached the service either.
        if (status != 200) {
            QVERIFY(answer.body.isEmpty());
            QVERIFY(_service->requests().isEmpty());
        }
    }

    // The address the program opens works once, within its two minutes:
    // it gives the session cookie (script cannot read it, other sites do
    // not send it, only this viewer's paths get it) and sends the browser
    // to the page. Used again, late, or made up, it lets nobody in.
    void entryLetsInOnce()
    {
        // Made before open(), so that the entry's lifetime runs on the clock the test moves by
        // hand.
        ManualClock clock;
        const QString entry = awaitTask(
            server()->open({QStringLiteral("p1"), QStringLiteral("m1"), QStringLiteral("team"), QStringLiteral("u1")}));
        // The entry address does not contain the token, so seeing it does not give away the
        // address of the viewer.
        QVERIFY(!entry.contains(QString::fromLatin1(token())));
        // A wrong method is refused without using up the entry: the GET right after it still gets
        // in.
        QCOMPARE(enterViewer(entry, "POST").status, 405);
        const ViewerEntry first = enterViewer(entry);
        QCOMPARE(first.status, 303);
        QCOMPARE(first.location, '/' + token() + '/');
        // The first part is the cookie's name and value; mid(1) leaves the attributes, which are
        // compared in their order. Path ends in a slash, as the viewer's address does.
        QByteArrayList attributes = first.setCookie.split(';');
        for (QByteArray &attribute : attributes)
            attribute = attribute.trimmed();
        QCOMPARE(attributes.mid(1), QByteArrayList({"Path=/" + token() + '/', "HttpOnly", "SameSite=Strict"}));
        QVERIFY(!first.cookie.contains(token()));
        const ViewerEntry again = enterViewer(entry);
        QCOMPARE(again.status, 403);
        QVERIFY(again.setCookie.isEmpty());
        QVERIFY(QString::fromUtf8(again.body).contains(QStringLiteral("уже использована")));

        // entry() gives a further one-time address for the viewer already open. It is left unused
        // until one second past its lifetime, so lateness is the only reason to refuse it.
        const QString late = server()->entry();
        clock.advance(ViewerGate::entryLifetime + std::chrono::seconds(1));
        QCOMPARE(enterViewer(late).status, 403);
        // Keeps the address up to and including its last slash and puts a made-up key after it:
        // right in form, but not one the server gave out.
        const QString made = late.left(late.lastIndexOf(u'/') + 1) + QStringLiteral("0123456789abcdef0123456789abcdef");
        QCOMPARE(enterViewer(made).status, 403);

        // The cookie it gave opens the API; a later entry gives the same session.
        _cookie = first.cookie;
        QCOMPARE(call("GET", "/api/state").status, 200);
        QCOMPARE(enterViewer(server()->entry()).cookie, first.cookie);
    }

    // Without the session nothing of the API answers, whatever the request
    // claims: the right Host and Origin are not a login. The page and its
    // script load without it (they hold nothing of the project).
    void sessionGuardsEveryApiRequest_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("cookie"); // "<c>" the session's; null none
        QTest::addColumn<int>("status");
        // The null value makes viewerRequest() send no Cookie header, rather than an empty one.
        const QByteArray none;
        QTest::newRow("state, no session") << QByteArray("GET") << QByteArray("/api/state") << none << 403;
        QTest::newRow("note with the right origin, no session")
            << QByteArray("POST") << QByteArray("/api/pins") << none << 403;
        QTest::newRow("delete, no session") << QByteArray("DELETE") << QByteArray("/api/pins/p1") << none << 403;
        QTest::newRow("events, no session") << QByteArray("GET") << QByteArray("/api/events") << none << 403;
        QTest::newRow("prototype, no session") << QByteArray("GET") << QByteArray("/mockup.html") << none << 403;
        QTest::newRow("state, another session") << QByteArray("GET") << QByteArray("/api/state")
                                                << QByteArray("nolva_viewer=0123456789abcdef0123456789abcdef") << 403;
        // The session is found between other cookies, so the header is read as a list and not
        // compared as a whole.
        QTest::newRow("state, the session among others")
            << QByteArray("GET") << QByteArray("/api/state") << QByteArray("a=b; <c>; z=1") << 200;
        QTest::newRow("page, no session") << QByteArray("GET") << QByteArray("/") << none << 200;
        QTest::newRow("script, no session") << QByteArray("GET") << QByteArray("/viewer.js") << none << 200;
    }
    void sessionGuardsEveryApiRequest()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, cookie);
        QFETCH(int, status);
        // The token is all another user saw (the opener's command line showed it).
        const QString entry = awaitTask(
            server()->open({QStringLiteral("p1"), QStringLiteral("m1"), QStringLiteral("team"), QStringLiteral("u1")}));
        // Only rows that need a real session use the entry. For the others the viewer is open but
        // nobody has entered, so a right token alone has to be refused.
        if (cookie.contains("<c>")) {
            enter(entry);
            cookie.replace("<c>", _cookie);
        }
        _service->clearRequests();
        // The Cookie is passed even when null, because viewerRequest() would otherwise add one
        // left over from an earlier test. It still adds the right Origin and type to the POST and
        // DELETE, so just the session is missing.
        const RawAnswer answer
            = call(method, path, method == "GET" ? QByteArray() : "{\"text\":\"x\"}", {{"Cookie", cookie}});
        QCOMPARE(answer.status, status);
        if (status == 403) {
            QCOMPARE(QString::fromUtf8(answer.body), ViewerGate::noSessionText());
            QVERIFY(_service->requests().isEmpty());
        }
    }

    // A stream whose peer is gone leaves the client count without waiting for a push, and the next
    // push still reaches the remaining stream.
    void deadClientDropped()
    {
        openViewer();
        RawClient a(port());
        RawClient b(port());
        a.send(viewerRequest("GET", "/api/events"));
        b.send(viewerRequest("GET", "/api/events"));
        QCOMPARE(a.read().status, 200);
        QCOMPARE(b.read().status, 200);
        QVERIFY(spinUntil([this] { return server()->clientCount() == 2; }));
        // abort() drops the connection at once, without an orderly close.
        a.socket().abort();
        QVERIFY(spinUntil([this] { return server()->clientCount() == 1; }));
        server()->push({{QStringLiteral("type"), QStringLiteral("pointer")}, {QStringLiteral("x"), 0.5}});
        // read() took only the head of the answer, so the greeting is still waiting before the
        // pushed event.
        QCOMPARE(b.nextEvent(), QByteArray(": ok"));
        QCOMPARE(b.nextEvent(), QByteArray("data: {\"type\":\"pointer\",\"x\":0.5}"));
        QCOMPARE(server()->clientCount(), 1);
    }

    // Closing ends open streams and forgets address and session. Opening again brings a new port
    // and a new token, so an old page cannot carry on with the new viewer.
    void closeCutsStreamsAndRebinds()
    {
        openViewer();
        const quint16 first = port();
        const QByteArray oldToken = token();
        RawClient stream(port());
        stream.send(viewerRequest("GET", "/api/events"));
        QCOMPARE(stream.read().status, 200);
        QVERIFY(spinUntil([this] { return server()->clientCount() == 1; }));
        server()->close();
        QVERIFY(stream.waitClosed());
        QCOMPARE(server()->url(), QString());
        QCOMPARE(server()->clientCount(), 0);
        QVERIFY(!server()->session());
        openViewer();
        QVERIFY(port() != first);
        QVERIFY(token() != oldToken);
        // The request has no cookie, yet the answer is 404 and not 403: the token is checked
        // before the session.
        const RawAnswer stale = rawExchange(port(), rawRequest("GET", '/' + oldToken + "/api/state", port()));
        QCOMPARE(stale.status, 404);
    }

    // Opening a second prototype replaces the first under the same address. The new entry is not
    // used, and the cookie from the first one still opens the API, which now shows m2.
    void sessionsReplaceOnOnePort()
    {
        openViewer();
        const QString url = server()->url();
        _service->answer("GET", QStringLiteral("/api/projects/p2/mockups/m2"), 200,
                         QJsonObject{{QStringLiteral("id"), QStringLiteral("m2")},
                                     {QStringLiteral("status"), QStringLiteral("shared")}});
        awaitTask(
            server()->open({QStringLiteral("p2"), QStringLiteral("m2"), QStringLiteral("team"), QStringLiteral("u1")}));
        QCOMPARE(server()->url(), url);
        const QJsonObject state = parsed(call("GET", "/api/state").body);
        QCOMPARE(state.value("mockup").toObject().value("id").toString(), QStringLiteral("m2"));
        QCOMPARE(state.value("pins").toArray().size(), 0);
    }

    // close() wins over an open() still under way: the late answer must not start the server, and
    // the task ends with an empty address.
    void closeDuringOpenStaysClosed()
    {
        ManualClock clock;
        _service->answer("GET", kMockup, StandInAnswer::json(200, record(QStringLiteral("draft")), 1000));
        auto opening = server()->open(
            {QStringLiteral("p1"), QStringLiteral("m1"), QStringLiteral("team"), QStringLiteral("u1")});
        QVERIFY(_service->waitForRequests(1));
        server()->close();
        QCOMPARE(awaitTicking(std::move(opening), clock), QString());
        QVERIFY(!server()->listening());
        QCOMPARE(server()->url(), QString());
    }

    void failingServiceAnswers500()
    {
        openViewer();
        // Takes the place of the general answer from init() for this one path. The service's
        // "detail" is expected as the text of the 500, so the user reads the service's own reason.
        _service->answer("POST", kMockup + "/present", 500,
                         QJsonObject{{QStringLiteral("detail"), QStringLiteral("Показ недоступен")}});
        const RawAnswer answer = call("POST", "/api/present", "{}");
        QCOMPARE(answer.status, 500);
        QCOMPARE(QString::fromUtf8(answer.body), QStringLiteral("Показ недоступен"));
    }

    void portReportsViewer()
    {
        // Registers the engine behind the port, so it has to come before Ports::get() asks for it.
        PrototypeBuildsArea::install();
        PrototypeEngine *engine = Ports::get<PrototypeEngine>();
        QVERIFY(engine);
        int changes = 0;
        QJsonObject pointer;
        // The receiver of both connections. It is declared after changes and pointer and so
        // destroyed before them, which cuts the connections before the variables the lambdas refer
        // to are gone, even if the engine signals again in cleanup().
        QObject context;
        connect(engine, &Port::changed, &context, [&changes] { ++changes; });
        connect(engine, &PrototypeEngine::viewerPointer, &context, [&pointer](const QJsonObject &p) { pointer = p; });

        Project ours;
        ours.id = QStringLiteral("p1");
        Project other;
        other.id = QStringLiteral("p2");
        QCOMPARE(engine->viewerProject(), QString());
        QVERIFY(RuntimeServices::of(ours).isEmpty());

        openViewer();
        QVERIFY(changes > 0);
        QCOMPARE(engine->viewerProject(), QStringLiteral("p1"));
        const QList<RuntimeService> row{
            {QStringLiteral("Показ прототипа в браузере"), server()->url(),
             QStringLiteral("Сервер Helper: отдаёт браузеру вьювер, прототип и булавки; прототип — в песочнице.")}};
        QCOMPARE(RuntimeServices::of(ours), row);
        // Another project also gets a row while the viewer is open, but with a text saying that it
        // is busy elsewhere. value(0) gives an empty row if the list is empty, so the comparison
        // fails instead of reading past the end.
        QCOMPARE(RuntimeServices::of(other).value(0).description,
                 QStringLiteral("Сейчас показывает прототип другого проекта."));

        // The pointer's position goes to listeners inside the program as a signal with the page's
        // JSON unchanged, and it must have arrived by the time the request is answered.
        QCOMPARE(call("POST", "/api/pointer", "{\"x\":0.1,\"y\":0.2,\"screen\":\"s1\"}").status, 200);
        QCOMPARE(pointer, parsed("{\"x\":0.1,\"y\":0.2,\"screen\":\"s1\"}"));

        engine->closeViewer();
        QCOMPARE(engine->viewerProject(), QString());
        QVERIFY(RuntimeServices::of(ours).isEmpty());
    }
};

// Runs on QCoreApplication: the sockets need an event loop, but no window system has to be there.
// The moc file is included below because the Q_OBJECT class is declared in this source and not in
// a header.
QTEST_GUILESS_MAIN(TestMockupServer)
#include "tst_mockup_server.moc"
