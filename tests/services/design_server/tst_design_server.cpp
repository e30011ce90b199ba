// The design viewer over raw sockets against the loopback stand-in of the
// service and a real copy folder: routes, the files it serves and the
// paths it refuses, the bridge, notes, the event stream, another batch,
// parallel first requests, its door, the session its API needs, and its
// row in the runtime panel.
#include "../designs/zip_fixture.h"
#include "core/project_paths.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/design_server/design_server.h"
#include "services/local_env/runtime_services.h"
#include "services/ports/prototype_engine.h"
#include "services/prototype_builds/prototype_builds_area.h"
#include "support/await.h"
#include "support/raw_http.h"
#include "support/stand_in_service.h"
#include "support/viewer_entry.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace std::chrono_literals;

using Headers = QList<std::pair<QByteArray, QByteArray>>;

namespace {
// kA and kB make up the usual batch. kOther is a well-formed id outside it, until
// anotherBatchTakesOver opens a batch of its own.
const QString kA = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const QString kB = QStringLiteral("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");
const QString kOther = QStringLiteral("cccccccc-cccc-4ccc-8ccc-cccccccccccc");

// Carries nothing but a signal, which lets a test decide when the waiting copies go on.
class Release : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void now();
};

// The copy source of the tests: the folder of each variant, optionally
// held until the test releases it; counts the calls.
QMap<QString, QString> g_folders;
// Null lets copies through at once. It points to a local object of the test that sets it, so that
// test must clear it before it returns.
Release *g_release = nullptr;
int g_calls = 0;

// The parameters are taken by value because the coroutine reads designId after the wait, when a
// reference might no longer be valid.
QCoro::Task<QString> fixtureCopy(QString, QString designId)
{
    // Counted before the wait, so a test can tell how many requests are being held.
    ++g_calls;
    // The wait ends by itself after 20 seconds, so a signal that never comes does not hang the
    // run.
    if (g_release)
        co_await qCoro(g_release, &Release::now, 20s);
    co_return g_folders.value(designId);
}

// Bytes that are no JSON object give an empty one. Comparing parsed objects leaves key order and
// spacing out of the matter.
QJsonObject parsed(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The first variant has all the fields, the second just id and variant, so the state page has to
// fill in what is missing.
QList<QJsonObject> batch()
{
    return {
        QJsonObject{{QStringLiteral("id"), kA},
                    {QStringLiteral("variant"), QStringLiteral("A")},
                    {QStringLiteral("version"), 2},
                    {QStringLiteral("status"), QStringLiteral("chosen")},
                    {QStringLiteral("summary"),
                     QJsonObject{{QStringLiteral("problems"), QJsonArray{QStringLiteral("мелкий шрифт")}}}}},
        QJsonObject{{QStringLiteral("id"), kB}, {QStringLiteral("variant"), QStringLiteral("B")}},
    };
}
} // namespace

class TestDesignServer : public QObject
{
    Q_OBJECT

    StandInService *_service = nullptr;
    // Written once in initTestCase and then read by the tests. The copy is a folder inside it, so
    // secret.txt lies next to the copy and one step up from it.
    QTemporaryDir _root;
    QString _copy;
    QByteArray _cookie; // the session cookie the entry gave

    DesignServer *server() { return DesignServer::instance(); }
    quint16 port() { return server()->port(); }
    QByteArray token() { return server()->url().section(QLatin1Char('/'), 3, 3).toLatin1(); }

    // Sends one request below the token path. A method other than GET gets the page's own Origin
    // and a JSON type when the test gives no headers; a test that gives some must bring both
    // itself.
    RawAnswer call(const QByteArray &method, const QByteArray &path, const QByteArray &body = {}, Headers headers = {})
    {
        if (method != "GET" && headers.isEmpty())
            headers
                = {{"Origin", "http://127.0.0.1:" + QByteArray::number(port())}, {"Content-Type", "application/json"}};
        // A Cookie header from the test, even an empty one, keeps the session cookie out. This is
        // how a request without a session is made.
        if (std::none_of(headers.begin(), headers.end(), [](const auto &h) { return h.first == "Cookie"; }))
            headers.append({"Cookie", _cookie});
        return rawExchange(port(), rawRequest(method, '/' + token() + path, port(), headers, body));
    }

    // Opens the batch and enters through the one-time address, as the browser does.
    void openBatch()
    {
        server()->setCopySource(&fixtureCopy);
        const ViewerEntry entered
            = enterViewer(server()->open(QStringLiteral("p1"), kA, QStringLiteral("Главная"), batch()));
        // The one-time address answers with a redirect to the token path and hands over the
        // session cookie, which later calls send along.
        QCOMPARE(entered.status, 303);
        QCOMPARE(entered.location, '/' + token() + '/');
        _cookie = entered.cookie;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_root.isValid());
        _copy = _root.filePath(QStringLiteral("copy"));
        // The capital BODY checks that the place for the bridge is found whatever the case of the
        // tag.
        write(_copy + "/index.html", "<html><BODY><h1>A</h1></BODY></html>");
        write(_copy + "/logo.PNG", QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(300, '\x01'));
        write(_copy + "/data.bin", QByteArray(100, '\0'));
        write(_copy + "/style.css", "h1{color:red}");
        write(_copy + QStringLiteral("/café.svg"), "<svg/>");
        write(_copy + "/sub/index.html", "<body>sub</body>");
        write(_root.filePath(QStringLiteral("secret.txt")), "secret");
        // Two links of the same kind: this one leads out of the copy and must be refused, the next
        // stays inside and must be served.
        QVERIFY(QFile::link(_root.filePath(QStringLiteral("secret.txt")), _copy + "/out.txt"));
        QVERIFY(QFile::link(_copy + "/style.css", _copy + "/inside.css"));
        QVERIFY(QDir().mkpath(_copy + "/dir"));
        // Opening a pipe for reading normally blocks until a writer comes, so the server has to
        // refuse it by its kind and not by trying to read it.
        QCOMPARE(::mkfifo(QFile::encodeName(_copy + "/pipe").constData(), 0600), 0);
        // Has no body tag, so the bridge has no closing tag to go in front of.
        write(_root.filePath(QStringLiteral("b/index.html")), "<p>B</p>");
    }

    void init()
    {
        _service = new StandInService(this);
        QVERIFY(_service->start());
        // Comes after start, since it needs the address of the running service.
        RequestPath::setEndpointOverride(
            RequestPath::Endpoint{_service->url().toString(), QStringLiteral("tok"), QStringLiteral("box#0a1b2c3d")});
        g_folders = {{kA, _copy}, {kB, _root.filePath(QStringLiteral("b"))}};
        g_calls = 0;
    }

    void cleanup()
    {
        TestResets::resetAll();
        // The override holds the address of the service deleted next.
        RequestPath::setEndpointOverride(std::nullopt);
        delete _service;
        _service = nullptr;
    }

    void urlFollowsListening()
    {
        // Nothing listens before the first open, and the url says so by being empty.
        QCOMPARE(server()->url(), QString());
        openBatch();
        QCOMPARE(server()->url(),
                 QStringLiteral("http://127.0.0.1:%1/%2/").arg(port()).arg(QString::fromLatin1(token())));
        QCOMPARE(token().size(), 32);
    }

    void files_data()
    {
        QTest::addColumn<QString>("path"); // <A>, <B>, <C> stand for variant ids
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("body"); // "" not compared
        // The script as the server is expected to inline it, with the line breaks around it, since
        // whole bodies are compared.
        const QByteArray bridge = "<script>\n" + viewerAsset(QStringLiteral("design_bridge.js")) + "\n</script>";
        const QByteArray html = "text/html; charset=utf-8";
        QTest::newRow("start page") << "/v/<A>/" << 200 << html << "<html><BODY><h1>A</h1>" + bridge + "</BODY></html>";
        QTest::newRow("index by name") << "/v/<A>/index.html" << 200 << html
                                       << "<html><BODY><h1>A</h1>" + bridge + "</BODY></html>";
        // Without a closing body tag the bridge goes to the very end of the page.
        QTest::newRow("no closing body") << "/v/<B>/" << 200 << html << "<p>B</p>" + bridge;
        // The bridge belongs to the start page: an index.html in a subfolder comes back unchanged.
        QTest::newRow("index in a subfolder")
            << "/v/<A>/sub/index.html" << 200 << html << QByteArray("<body>sub</body>");
        QTest::newRow("capital extension") << "/v/<A>/logo.PNG" << 200 << QByteArray("image/png")
                                           << QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(300, '\x01');
        QTest::newRow("unknown extension")
            << "/v/<A>/data.bin" << 200 << QByteArray("application/octet-stream") << QByteArray(100, '\0');
        QTest::newRow("style") << "/v/<A>/style.css" << 200 << QByteArray("text/css; charset=utf-8")
                               << QByteArray("h1{color:red}");
        // %C3%A9 is é in UTF-8, so the name has to be decoded before the file café.svg is found.
        QTest::newRow("encoded name") << "/v/<A>/caf%C3%A9.svg" << 200 << QByteArray("image/svg+xml")
                                      << QByteArray("<svg/>");
        QTest::newRow("link inside the copy")
            << "/v/<A>/inside.css" << 200 << QByteArray("text/css; charset=utf-8") << QByteArray("h1{color:red}");
        // Paths that leave the copy, things that are no plain file, and malformed addresses.
        // Checks must look at the decoded path: sub%2f..%2f..%2fsecret.txt becomes
        // sub/../../secret.txt, one step into sub and two back, which is the secret beside the
        // copy.
        const QList<std::pair<const char *, const char *>> refused{
            {"two points", "/v/<A>/../secret.txt"},
            {"two points deeper", "/v/<A>/sub/../../secret.txt"},
            {"encoded points", "/v/<A>/%2e%2e/secret.txt"},
            {"encoded points, capitals", "/v/<A>/%2E%2E/secret.txt"},
            {"encoded slashes", "/v/<A>/sub%2f..%2f..%2fsecret.txt"},
            {"absolute", "/v/<A>/%2fetc%2fpasswd"},
            {"NUL", "/v/<A>/index.html%00.png"},
            {"link out", "/v/<A>/out.txt"},
            {"folder", "/v/<A>/dir"},
            {"pipe", "/v/<A>/pipe"},
            {"missing", "/v/<A>/missing.html"},
            {"no trailing slash", "/v/<A>"},
            {"id in capitals", "/v/AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA/"},
            {"short id", "/v/aaaa/"},
        };
        for (const auto &[name, path] : refused)
            QTest::newRow(name) << QString::fromLatin1(path) << 404 << QByteArray() << QByteArray();
        // A well-formed id that is not in the batch is reported as an error with a message, while
        // a malformed one is simply not found.
        QTest::newRow("another batch") << "/v/<C>/" << 500 << QByteArray("application/json; charset=utf-8")
                                       << QByteArray();
        // zz are no hex digits, so the path cannot be decoded.
        QTest::newRow("broken escape") << "/v/<A>/a%zz.css" << 500 << QByteArray("application/json; charset=utf-8")
                                       << QByteArray();
    }

    void files()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, body);
        openBatch();
        // The data rows hold placeholders, which become real ids here.
        path.replace(QLatin1String("<A>"), kA).replace(QLatin1String("<B>"), kB).replace(QLatin1String("<C>"), kOther);
        const RawAnswer answer = call("GET", path.toUtf8());
        QCOMPARE(answer.status, status);
        // Holds for errors as well as files, so a page is not shown from the browser's cache after
        // another batch took over.
        QCOMPARE(answer.header("cache-control"), QByteArray("no-store"));
        if (!type.isEmpty())
            QCOMPARE(answer.header("content-type"), type);
        if (!body.isEmpty())
            QCOMPARE(answer.body, body);
        // A sandboxed page has the origin "null", so what it fetches with a cross-origin check
        // loads just because of the "*".
        if (status == 200) {
            QCOMPARE(answer.header("content-security-policy"), sandboxPolicy());
            QCOMPARE(answer.header("access-control-allow-origin"), QByteArray("*"));
        }
        // The word is both the content of the outside file and part of its name, so the answer may
        // not repeat the refused path either.
        if (status == 404)
            QVERIFY(!answer.body.contains("secret"));
        if (path.contains(kOther))
            QVERIFY(parsed(answer.body).value("error").toString().contains(QStringLiteral("чужой макет")));
    }

    void pagesAndState()
    {
        openBatch();
        for (const QByteArray &path : {QByteArray("/"), QByteArray("/index.html")}) {
            const RawAnswer page = call("GET", path);
            QCOMPARE(page.status, 200);
            QCOMPARE(page.header("content-type"), QByteArray("text/html; charset=utf-8"));
            QCOMPARE(page.body, viewerAsset(QStringLiteral("design.html")));
        }
        QCOMPARE(call("GET", "/nothing").status, 404);
        // The path exists for other methods, and call adds the right Origin and type, so the 404
        // is about the method.
        QCOMPARE(call("DELETE", "/api/notes").status, 404);
        const RawAnswer state = call("GET", "/api/state");
        QCOMPARE(state.header("content-type"), QByteArray("application/json; charset=utf-8"));
        // chosen comes from the status "chosen", and problems are lifted out of summary. B has
        // neither, so it gets false and an empty list, and no version key at all.
        QCOMPARE(
            parsed(state.body),
            parsed(
                QStringLiteral(
                    "{\"title\":\"Главная\",\"current\":\"%1\",\"variants\":["
                    "{\"id\":\"%1\",\"variant\":\"A\",\"version\":2,\"chosen\":true,\"problems\":[\"мелкий шрифт\"]},"
                    "{\"id\":\"%2\",\"variant\":\"B\",\"chosen\":false,\"problems\":[]}]}")
                    .arg(kA, kB)
                    .toUtf8()));
    }

    void notes()
    {
        openBatch();
        const QString design = QStringLiteral("/api/projects/p1/designs/") + kA;
        _service->answer("GET", design, 200,
                         QJsonObject{{QStringLiteral("pins"),
                                      QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("n1")}}}}});
        _service->answer("POST", design + "/pins", 200, QJsonObject{{QStringLiteral("id"), QStringLiteral("n2")}});

        // The service's pins come back to the page under the name items.
        const RawAnswer list = call("GET", "/api/notes?design=" + kA.toLatin1());
        QCOMPARE(list.status, 200);
        QCOMPARE(parsed(list.body), parsed("{\"items\":[{\"id\":\"n1\"}]}"));

        const RawAnswer added
            = call("POST", "/api/notes",
                   QStringLiteral("{\"design_id\":\"%1\",\"text\":\"Крупнее\",\"screen\":\"s\",\"target\":\"#x\"}")
                       .arg(kA)
                       .toUtf8());
        QCOMPARE(added.status, 200);
        QCOMPARE(parsed(added.body), parsed("{\"id\":\"n2\"}"));
        const QList<RecordedRequest> sent = _service->requestsTo("POST", design + "/pins");
        QCOMPARE(sent.size(), 1);
        // design_id picks the address of the request and is left out of the body that is sent on.
        QCOMPARE(sent.at(0).json().toObject(), parsed("{\"text\":\"Крупнее\",\"screen\":\"s\",\"target\":\"#x\"}"));

        // Taken after the accepted calls. The same number at the end shows that none of the
        // refused ones below reached the service.
        const int before = int(_service->requests().size());
        // Leaving out the design is treated like naming one from another batch.
        for (const QByteArray &query : {QByteArray("/api/notes"), "/api/notes?design=" + kOther.toLatin1()}) {
            const RawAnswer foreign = call("GET", query);
            QCOMPARE(foreign.status, 500);
            QVERIFY(parsed(foreign.body).value("error").toString().contains(QStringLiteral("чужой макет")));
        }
        const RawAnswer foreignPost
            = call("POST", "/api/notes", QStringLiteral("{\"design_id\":\"%1\"}").arg(kOther).toUtf8());
        QCOMPARE(foreignPost.status, 500);
        // Valid JSON but no object, so the request itself is at fault: 400, where a foreign design
        // gives 500. The next line does the same with a byte that is not valid UTF-8.
        QCOMPARE(call("POST", "/api/notes", "[1]").status, 400);
        QCOMPARE(call("POST", "/api/notes", "{\"design_id\":\"\xff\"}").status, 400);
        QCOMPARE(int(_service->requests().size()), before);
    }

    void doorRefusesStrangers_data()
    {
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<int>("status");
        // A sandboxed frame sends the origin "null", so a variant's own scripts cannot write
        // notes.
        QTest::newRow("the variant's sandbox")
            << Headers{{"Origin", "null"}, {"Content-Type", "application/json"}} << 403;
        // Same host but another port, which makes it another origin.
        QTest::newRow("another loopback page")
            << Headers{{"Origin", "http://127.0.0.1:9"}, {"Content-Type", "application/json"}} << 403;
        // The origin is right here. text/plain is a type that a plain form can send without the
        // browser asking first, so the type is checked too.
        QTest::newRow("a form") << Headers{{"Origin", "<self>"}, {"Content-Type", "text/plain"}} << 415;
        QTest::newRow("rebound name") << Headers{{"Host", "evil.example"},
                                                 {"Origin", "<self>"},
                                                 {"Content-Type", "application/json"}}
                                      << 403;
    }

    void doorRefusesStrangers()
    {
        QFETCH(Headers, headers);
        QFETCH(int, status);
        openBatch();
        // The port is known once the server listens, which is after the data rows were built, so
        // <self> is filled in here.
        for (auto &[name, value] : headers)
            if (value == "<self>")
                value = "http://127.0.0.1:" + QByteArray::number(port());
        // These headers hold no Cookie, so call adds the session's. The refusal therefore comes
        // from the door and not from a missing session.
        const RawAnswer answer = call(
            "POST", "/api/notes", QStringLiteral("{\"design_id\":\"%1\",\"text\":\"x\"}").arg(kA).toUtf8(), headers);
        QCOMPARE(answer.status, status);
        QVERIFY(_service->requests().isEmpty());
        // The id is right but the token is missing from the path, which is answered as not found.
        QCOMPARE(rawExchange(port(), rawRequest("GET", "/v/" + kA.toLatin1() + "/", port())).status, 404);
    }

    // The API and the event stream answer only the browser that entered:
    // the right Origin is no login. The page and the variants' files (which
    // sandboxed frames load without cookies) need only the token.
    void sessionGuardsApiAndEvents_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("session");
        QTest::addColumn<int>("status");
        QTest::newRow("state") << QByteArray("GET") << QByteArray("/api/state") << false << 403;
        QTest::newRow("notes") << QByteArray("GET") << QByteArray("/api/notes?design=" + kA.toLatin1()) << false << 403;
        QTest::newRow("a note with the right origin") << QByteArray("POST") << QByteArray("/api/notes") << false << 403;
        QTest::newRow("events") << QByteArray("GET") << QByteArray("/events") << false << 403;
        QTest::newRow("a note in session") << QByteArray("POST") << QByteArray("/api/notes") << true << 200;
        QTest::newRow("page") << QByteArray("GET") << QByteArray("/") << false << 200;
        QTest::newRow("a variant's file")
            << QByteArray("GET") << QByteArray("/v/" + kA.toLatin1() + "/style.css") << false << 200;
    }
    void sessionGuardsApiAndEvents()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(bool, session);
        QFETCH(int, status);
        // Needed by the row with a session, whose note is passed on to the service.
        _service->answer("POST", "/api/projects/p1/designs/" + kA + "/pins", 200, QJsonObject{});
        if (session) {
            openBatch();
        } else {
            // Only the token, as another user saw it on the opener's command line.
            server()->setCopySource(&fixtureCopy);
            // The address that open returns is not entered, so no cookie is given out.
            server()->open(QStringLiteral("p1"), kA, QStringLiteral("Главная"), batch());
        }
        // Cookie is sent in all rows, empty without a session: otherwise call would add the one
        // _cookie still holds from an earlier test.
        const RawAnswer answer
            = call(method, path, QStringLiteral("{\"design_id\":\"%1\",\"text\":\"x\"}").arg(kA).toUtf8(),
                   {{"Origin", "http://127.0.0.1:" + QByteArray::number(port())},
                    {"Content-Type", "application/json"},
                    {"Cookie", session ? _cookie : QByteArray()}});
        QCOMPARE(answer.status, status);
        if (status == 403) {
            // A wrong Origin gives 403 as well, so the text is what shows that the session was
            // missed.
            QCOMPARE(parsed(answer.body).value("error").toString(), ViewerGate::noSessionText());
            QVERIFY(_service->requests().isEmpty());
        }
    }

    void eventsAndDeadClients()
    {
        openBatch();
        RawClient a(port());
        RawClient b(port());
        for (RawClient *client : {&a, &b}) {
            client->send(rawRequest("GET", '/' + token() + "/events", port(), {{"Cookie", _cookie}}));
            const RawAnswer head = client->read();
            QCOMPARE(head.header("content-type"), QByteArray("text/event-stream"));
            // The stream opens with a comment line, which tells the client that it is connected
            // before there is news.
            QCOMPARE(client->nextEvent(), QByteArray(": ok"));
        }
        // The server counts its clients as its own events run, so the test lets the loop turn
        // until the number is right.
        QVERIFY(spinUntil([this] { return server()->clientCount() == 2; }));
        server()->notesChanged();
        QCOMPARE(a.nextEvent(), QByteArray("data: {}"));
        QCOMPARE(b.nextEvent(), QByteArray("data: {}"));
        // Drops the connection without a goodbye. The server has to notice by itself, and the next
        // news must still reach b.
        a.socket().abort();
        QVERIFY(spinUntil([this] { return server()->clientCount() == 1; }));
        server()->notesChanged();
        QCOMPARE(b.nextEvent(), QByteArray("data: {}"));
        // Closing the server also ends streams that are still open, and their clients leave the
        // count.
        server()->close();
        QVERIFY(b.waitClosed());
        QCOMPARE(server()->clientCount(), 0);
    }

    void anotherBatchTakesOver()
    {
        openBatch();
        const QString url = server()->url();
        QCOMPARE(call("GET", "/v/" + kA.toLatin1() + "/style.css").status, 200);
        server()->open(QStringLiteral("p1"), kOther, QString(), {QJsonObject{{QStringLiteral("id"), kOther}}});
        // A second open keeps port and token, so a page that is already open in the browser keeps
        // its address.
        QCOMPARE(server()->url(), url);
        // The same request gave 200 a moment ago. A is no longer in the batch, so its files are
        // refused although its copy is still on disk.
        const RawAnswer old = call("GET", "/v/" + kA.toLatin1() + "/style.css");
        QCOMPARE(old.status, 500);
        QVERIFY(parsed(old.body).value("error").toString().contains(QStringLiteral("чужой макет")));
    }

    void parallelFirstRequestsAllWhole()
    {
        openBatch();
        Release release;
        g_release = &release;
        const QStringList files{QStringLiteral("logo.PNG"), QStringLiteral("style.css"), QStringLiteral("data.bin"),
                                QStringLiteral("index.html"), QStringLiteral("sub/index.html")};
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 10; ++i) {
            clients.push_back(std::make_unique<RawClient>(port()));
            // Ten requests over five files, so i % 5 asks for each file twice: 0 and 5 both get
            // logo.PNG. No cookie is sent, as files need just the token.
            clients.back()->send(
                rawRequest("GET", '/' + token() + "/v/" + kA.toLatin1() + '/' + files.at(i % 5).toLatin1(), port()));
        }
        QVERIFY(spinUntil([] { return g_calls == 10; })); // all ten wait on the copy at once
        Q_EMIT release.now();
        // Cleared once the signal is out, so that later copies do not wait on an object that goes
        // away with this test.
        g_release = nullptr;
        for (int i = 0; i < 10; ++i) {
            const RawAnswer answer = clients.at(i)->read();
            QCOMPARE(answer.status, 200);
            QFile file(_copy + '/' + files.at(i % 5));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray whole = file.readAll();
            // The start page carries the bridge and differs from the file on disk, so its
            // beginning is compared. sub/index.html is another string and falls to the comparison
            // of whole files.
            if (files.at(i % 5) == QLatin1String("index.html"))
                QVERIFY(answer.body.startsWith("<html><BODY><h1>A</h1><script>"));
            else
                QCOMPARE(answer.body, whole);
        }
    }

    void withoutCopySourceFails()
    {
        // No copy source is set here, so there is nowhere to take the variant's files from. The
        // answer must still be an error with a text.
        server()->open(QStringLiteral("p1"), kA, QString(), batch());
        const RawAnswer answer = call("GET", "/v/" + kA.toLatin1() + "/");
        QCOMPARE(answer.status, 500);
        QVERIFY(!parsed(answer.body).value("error").toString().isEmpty());
    }

    // With the engine installed, a variant is served from its local copy,
    // filled once from the design's bundle.
    void installedEngineServesTheBundle()
    {
        QTemporaryDir support;
        ProjectPaths::setSupportForTests(support.path());
        // Installing the engine is what gives the server its copy source here; the test sets none
        // itself.
        PrototypeBuildsArea::install();
        _service->answer(
            "GET", "/api/projects/p1/designs/" + kB + "/bundle.zip",
            StandInAnswer::bytes(
                200, zip_fixture::make({{"index.html", "<html><body>Б</body></html>"}, {"css/site.css", "p{}"}})));
        server()->open(QStringLiteral("p1"), kA, QString(), batch());
        RawAnswer answer = call("GET", "/v/" + kB.toLatin1() + "/css/site.css");
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body, QByteArray("p{}"));
        // The second file comes from the copy that the first request filled, which is why the
        // bundle is asked for once in the end.
        answer = call("GET", "/v/" + kB.toLatin1() + "/");
        QCOMPARE(answer.status, 200);
        QVERIFY(answer.body.startsWith(QStringLiteral("<html><body>Б<script>").toUtf8()));
        QCOMPARE(_service->requestsTo("GET", "/api/projects/p1/designs/" + kB + "/bundle.zip").size(), 1);
        ProjectPaths::setSupportForTests({});
    }

    void runtimePanelRow_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("project");
        QTest::addColumn<QString>("description");
        QTest::newRow("titled") << "Главная"
                                << "p1"
                                << "Сервер Helper: варианты макета «Главная» и заметки команды.";
        // Without a title the quoted name is left out altogether, with no empty quotes in its
        // place.
        QTest::newRow("untitled") << ""
                                  << "p1"
                                  << "Сервер Helper: варианты макета и заметки команды.";
        // The server shows p1 while the panel belongs to p2: the row stays but does not name the
        // other project's design.
        QTest::newRow("another project") << "Главная"
                                         << "p2"
                                         << "Сейчас показывает дизайн другого проекта.";
    }

    void runtimePanelRow()
    {
        QFETCH(QString, title);
        QFETCH(QString, project);
        QFETCH(QString, description);
        PrototypeBuildsArea::install();
        Project shown;
        shown.id = project;
        // No server is open yet, so the panel has no row to show.
        QVERIFY(RuntimeServices::of(shown).isEmpty());
        int changes = 0;
        // Ties the connection to this function. It is declared after changes and so destroyed
        // before it, which keeps the lambda from counting into a variable that is gone.
        QObject context;
        connect(Ports::get<PrototypeEngine>(), &Port::changed, &context, [&changes] { ++changes; });
        server()->open(QStringLiteral("p1"), kA, title, batch());
        // The loop does not turn between open and this check, so the port has to announce the
        // change during open itself.
        QVERIFY(changes > 0);
        const QList<RuntimeService> row{{QStringLiteral("Показ дизайна в браузере"), server()->url(), description}};
        QCOMPARE(RuntimeServices::of(shown), row);
    }
};

QTEST_GUILESS_MAIN(TestDesignServer)
#include "tst_design_server.moc"
