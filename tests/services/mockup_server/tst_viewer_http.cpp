// The loopback HTTP core over raw sockets: what it refuses, when it gives
// up on a slow client, requests of one connection in order, event streams
// held open, and close() cutting everything.
#include "services/mockup_server/viewer_http.h"
#include "support/manual_clock.h"
#include "support/raw_http.h"

#include <QPointer>
#include <QStandardPaths>
#include <QTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

// The handler set in init() records each request that reaches it and then holds, streams or
// answers by path. An empty _seen therefore means that the server refused the request before
// calling the handler.
class TestViewerHttp : public QObject
{
    Q_OBJECT

    struct Seen
    {
        QByteArray method;
        QByteArray path;
        QByteArray query;
        QByteArray body;
    };

    std::unique_ptr<ViewerHttp> _http;
    QList<Seen> _seen;
    QList<QPointer<HttpExchange>> _held; // "/hold/..." waits for the test
    // Exchanges belong to the server. A QPointer turns null when its exchange is deleted, which
    // streamOfAReaderThatStoppedIsCut tests for before it writes.
    QList<QPointer<HttpExchange>> _streams;

    // Read at each use, because slowClientEnds replaces the server and close() sets the port back
    // to 0.
    quint16 port() const { return _http->port(); }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        _seen.clear();
        _held.clear();
        _streams.clear();
        _http = std::make_unique<ViewerHttp>([this](const HttpRequest &request, HttpExchange *exchange) {
            _seen.append({request.method, request.rawPath, request.rawQuery, request.body});
            if (request.rawPath.startsWith("/hold/")) {
                _held.append(exchange);
            } else if (request.rawPath == "/events") {
                // openStream() sends the head with the type text/event-stream, so it has to
                // precede the first write. A line that begins with a colon is a comment in that
                // format; here it gives the client something to read that shows the stream is
                // live.
                exchange->openStream();
                exchange->write(": ok\n\n");
                _streams.append(exchange);
            } else {
                // The answer is the size of the body, so a client can tell that all of it arrived:
                // "6" for abcdef.
                exchange->respond(HttpAnswer::text(200, QString::number(request.body.size())));
            }
        });
        QVERIFY(_http->listen());
    }

    void cleanup() { _http.reset(); }

    void refusals_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        const QByteArray host = "Host: 127.0.0.1\r\n";
        QTest::newRow("not a request line") << QByteArray("hello there\r\n\r\n") << 400;
        QTest::newRow("two spaces") << QByteArray("GET  / HTTP/1.1\r\n\r\n") << 400;
        QTest::newRow("no leading slash") << QByteArray("GET index.html HTTP/1.1\r\n\r\n") << 400;
        QTest::newRow("other version") << QByteArray("GET / HTTP/2.0\r\n\r\n") << 400;
        // The target holds a raw two-byte UTF-8 letter, which a valid request would have to
        // percent-encode.
        QTest::newRow("bytes above ascii in the target") << QByteArray("GET /\xd0\xb0 HTTP/1.1\r\n\r\n") << 400;
        QTest::newRow("header without a colon") << QByteArray("GET / HTTP/1.1\r\n" + host + "broken\r\n\r\n") << 400;
        QTest::newRow("length not a number")
            << QByteArray("POST / HTTP/1.1\r\n" + host + "Content-Length: 1x\r\n\r\n") << 400;
        // With one length the body is "a", with the other "ab", so the two headers disagree on
        // where the next request starts. The pair is refused instead of one being picked.
        QTest::newRow("two lengths") << QByteArray("POST / HTTP/1.1\r\n" + host
                                                   + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab")
                                     << 400;
        // The body is well formed, a lone closing chunk; it is the transfer coding itself that is
        // refused.
        QTest::newRow("chunked body") << QByteArray("POST / HTTP/1.1\r\n" + host
                                                    + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
                                      << 400;
        // No body byte follows: the announced length alone, one above 1048576, has to bring the
        // 413. The next row announces exactly 1048576, sends it all and is accepted, which fixes
        // the limit from both sides.
        QTest::newRow("body over 1 MiB announced")
            << QByteArray("POST / HTTP/1.1\r\n" + host + "Content-Length: 1048577\r\n\r\n") << 413;
        QTest::newRow("body of 1 MiB") << QByteArray("POST / HTTP/1.1\r\n" + host + "Content-Length: 1048576\r\n\r\n"
                                                     + QByteArray(1 << 20, 'x'))
                                       << 200;
        // The filler alone is 16384 bytes, so the request line and the header's name push the head
        // just over the limit.
        QTest::newRow("head over 16 KiB, complete")
            << QByteArray("GET / HTTP/1.1\r\nX-Big: " + QByteArray(16 * 1024, 'a') + "\r\n\r\n") << 431;
        // No blank line ends this head. The limit has to act on the bytes gathered so far, not
        // wait for an end that does not come.
        QTest::newRow("head over 16 KiB, unfinished")
            << QByteArray("GET / HTTP/1.1\r\nX-Big: " + QByteArray(17 * 1024, 'a')) << 431;
    }

    void refusals()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        const RawAnswer answer = rawExchange(port(), bytes);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.header("cache-control"), QByteArray("no-store"));
        // After a refusal the connection is closed, as there is no dependable place in the bytes
        // where another request could begin.
        if (status != 200) {
            QVERIFY(answer.closed);
            QVERIFY(_seen.isEmpty());
        } else {
            QCOMPARE(answer.body, QByteArray::number(1 << 20));
        }
    }

    // A refused request, pipelined with more, from a client that resets the
    // connection at once: the answer's write finds the socket reset and the
    // connection ends inside the refusal (under ASan, a use after free).
    void refusalToAResetClient_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Complete requests queued behind the refused one. None of them may reach the handler,
        // which the count of one in _seen checks at the end.
        const QByteArray next = "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        QTest::newRow("bad request line") << QByteArray("hello there\r\n\r\n" + next + next);
        QTest::newRow("bad header") << QByteArray("GET / HTTP/1.1\r\nbroken\r\n\r\n" + next);
        QTest::newRow("body too large") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n" + next);
        QTest::newRow("head too large") << QByteArray("GET / HTTP/1.1\r\nX-Big: " + QByteArray(17 * 1024, 'a'));
    }
    void refusalToAResetClient()
    {
        QFETCH(QByteArray, bytes);
        // These blocking calls do not turn this thread's event loop. connect() still succeeds,
        // because the kernel completes the handshake for a listening socket, and the resets are
        // already done when the loop next runs.
        for (int round = 0; round < 5; ++round) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            QVERIFY(fd >= 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port());
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
            QCOMPARE(::send(fd, bytes.constData(), size_t(bytes.size()), 0), ssize_t(bytes.size()));
            // Linger switched on with a time of zero makes close() send a reset in place of the
            // orderly end, so the server's write of the refusal fails.
            const linger reset{1, 0};
            QCOMPARE(::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
            ::close(fd);
        }
        // Connections are taken in order: once this one is answered, the
        // reset ones are the server's, and it still answers.
        QCOMPARE(rawExchange(port(), "GET /b HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n").status, 200);
        QVERIFY(spinUntil([this] { return _http->connectionCount() == 0; }));
        // The one request seen is GET /b, so nothing pipelined behind a refusal was handled.
        QCOMPARE(_seen.size(), 1);
    }

    void slowClientEnds_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("nothing sent") << QByteArray();
        QTest::newRow("half a head") << QByteArray("GET / HTTP/1.1\r\nHo");
        QTest::newRow("half a body") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
    }

    void slowClientEnds()
    {
        QFETCH(QByteArray, bytes);
        ManualClock clock;
        // A listener made under the manual clock times its connections on it.
        _http = std::make_unique<ViewerHttp>(
            [](const HttpRequest &, HttpExchange *exchange) { exchange->respond(HttpAnswer::empty(200)); });
        QVERIFY(_http->listen());
        RawClient client(port());
        // The connection has to be accepted before the clock moves; otherwise its time would start
        // after the advance and the checks below would measure the wrong span.
        QVERIFY(spinUntil([this] { return _http->connectionCount() == 1; }));
        if (!bytes.isEmpty()) {
            client.send(bytes);
            QVERIFY(spinUntil([&] { return client.socket().bytesToWrite() == 0; }));
        }
        // 9.9 s leaves the client connected and 200 ms more, 10.1 s in all, ends it, so the limit
        // lies between the two. No row sends a whole request, so the handler is not called.
        clock.advance(9'900ms);
        QVERIFY(client.connected());
        QCOMPARE(_http->connectionCount(), 1);
        clock.advance(200ms);
        QVERIFY(client.waitClosed());
        QCOMPARE(_http->connectionCount(), 0);
    }

    void requestsOfOneConnectionInOrder()
    {
        RawClient client(port());
        // The second request comes in the same packet as the first, and its body in two pieces.
        client.send(rawRequest("GET", "/hold/1?a=b", port()) + "POST /echo HTTP/1.1\r\nContent-Length: 6\r\n\r\nabc");
        QVERIFY(spinUntil([this] { return _held.size() == 1; }));
        // The rest of the second body arrives while the first request is still held, so the server
        // has to keep bytes it may not process yet.
        client.send("def");
        QCOMPARE(_seen.size(), 1); // the next waits for this answer
        QCOMPARE(_seen.at(0).query, QByteArray("a=b"));
        // This answer releases the second request; its body is then joined from "abc" and "def".
        _held.at(0)->respond(HttpAnswer::text(200, QStringLiteral("first")));
        const RawAnswer first = client.read();
        QCOMPARE(first.body, QByteArray("first"));
        const RawAnswer second = client.read();
        QCOMPARE(second.status, 200);
        QCOMPARE(second.body, QByteArray("6"));
        QCOMPARE(_seen.at(1).body, QByteArray("abcdef"));
        QVERIFY(client.connected());
    }

    void streamsStayOpenUntilClose()
    {
        ManualClock clock;
        RawClient a(port());
        RawClient b(port());
        a.send(rawRequest("GET", "/events", port()));
        b.send(rawRequest("GET", "/events", port()));
        QCOMPARE(a.read().header("content-type"), QByteArray("text/event-stream"));
        QCOMPARE(b.read().status, 200);
        QCOMPARE(a.nextEvent(), QByteArray(": ok"));
        QCOMPARE(b.nextEvent(), QByteArray(": ok"));
        clock.advance(60s); // no read limit on a stream
        QVERIFY(_streams.at(0)->write("data: 1\n\n"));
        QCOMPARE(a.nextEvent(), QByteArray("data: 1"));

        // A request that was never answered has to be cut by close() in the same way as the open
        // streams.
        RawClient held(port());
        held.send(rawRequest("GET", "/hold/2", port()));
        QVERIFY(spinUntil([this] { return _held.size() == 1; }));
        _http->close();
        QVERIFY(a.waitClosed());
        QVERIFY(b.waitClosed());
        QVERIFY(held.waitClosed());
        QVERIFY(!_http->isListening());
        QCOMPARE(_http->port(), quint16(0));
        QCOMPARE(_http->connectionCount(), 0);
    }

    void goneClientsSignal()
    {
        RawClient client(port());
        client.send(rawRequest("GET", "/events", port()));
        QVERIFY(spinUntil([this] { return _streams.size() == 1; }));
        bool gone = false;
        // The connection to the signal ends with this object. It is declared after the flag and so
        // destroyed before it, which means a late signal cannot write into a variable that is
        // gone.
        QObject context;
        connect(_streams.at(0), &HttpExchange::gone, &context, [&gone] { gone = true; });
        client.socket().abort();
        QVERIFY(spinUntil([&gone] { return gone; }));
        QVERIFY(spinUntil([this] { return _http->connectionCount() == 0; }));
    }

    void streamOfAReaderThatStoppedIsCut()
    {
        RawClient client(port());
        client.socket().setReadBufferSize(1024); // takes nothing more from the kernel
        client.send(rawRequest("GET", "/events", port()));
        QVERIFY(spinUntil([this] { return _streams.size() == 1; }));
        const QByteArray event = "data: " + QByteArray(64 * 1024, 'x') + "\n\n";
        bool cut = false;
        // At most 1000 events of 64 KiB, about 65 MB, are offered to a client that reads nothing.
        // The loop ends as soon as the server gives up, and the bound keeps a server that never
        // does from hanging the test.
        for (int i = 0; i < 1000 && !cut; ++i) {
            // The pointer is tested first, because processEvents() in the round before may have
            // deleted the exchange.
            cut = !_streams.at(0) || !_streams.at(0)->write(event);
            QCoreApplication::processEvents();
        }
        QVERIFY(cut);
        QVERIFY(spinUntil([this] { return _http->connectionCount() == 0; }));
    }

    void bridgeInjection_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");
        const QString block = QStringLiteral("<script>\nJS\n</script>");
        QTest::newRow("lower case") << QStringLiteral("<body>a</body>")
                                    << QStringLiteral("<body>a") + block + "</body>";
        QTest::newRow("capitals") << QStringLiteral("<BODY>a</BODY>") << QStringLiteral("<BODY>a") + block + "</BODY>";
        // The last closing tag counts, in whatever case it is written, so the first </body> and
        // the x after it stay ahead of the script.
        QTest::newRow("the last of two") << QStringLiteral("</body>x</Body>")
                                         << QStringLiteral("</body>x") + block + "</Body>";
        // Without a closing tag the script goes at the end of the text.
        QTest::newRow("none") << QStringLiteral("<p>a") << QStringLiteral("<p>a") + block;
    }

    void bridgeInjection()
    {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        QCOMPARE(injectBridge(html, QStringLiteral("JS")), expected);
    }
};

QTEST_GUILESS_MAIN(TestViewerHttp)
#include "tst_viewer_http.moc"
