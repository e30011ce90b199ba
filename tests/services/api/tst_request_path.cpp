#include "core/backends.h"
#include "services/api/api_routing_hook.h"
#include "services/api/request_path.h"
#include "support/api_failure.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

// Qt Test calls init() and cleanup() around every test function and around every row of its
// _data() table. A row therefore starts with a fresh service and an empty record of requests,
// which is what lets the tests compare exact request counts.
class TestRequestPath : public QObject
{
    Q_OBJECT

private:
    // Made in init() and deleted in cleanup(); it is null between tests.
    StandInService *_service = nullptr;
    // Made by a test that moves time by hand; removed after the service.
    std::unique_ptr<ManualClock> _clock;

    // Makes the clock on first use, so tests that never call this run on real time. The tests that
    // need it call it before they start their request.
    ManualClock &manualClock()
    {
        if (!_clock)
            _clock = std::make_unique<ManualClock>();
        return *_clock;
    }

    // Works on its own copy of the request and points it at this row's service. Tests that set an
    // endpoint override or temporary settings skip this, because there the source of the address
    // is part of what they check.
    ApiRequest at(ApiRequest request) const
    {
        request.baseUrl = _service->url().toString();
        return request;
    }

    // For tasks that are expected to fail: waits for the task and hands back its error, so that a
    // test can look at status, message and kind.
    template<typename T>
    static ApiError failureOf(QCoro::Task<T> task)
    {
        return apiFailureOf(std::move(task), 20000);
    }

private Q_SLOTS:
    // Test mode moves the standard writable locations to separate test directories, so stored
    // settings of the person running the tests are neither read nor overwritten.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        _service = new StandInService(this);
        QVERIFY(_service->start());
        // Tests that wait out this limit ask RequestPath::inactivityLimit() for it instead of
        // repeating the number.
        RequestPath::setInactivityLimit(120s);
    }

    void cleanup()
    {
        // The order matters: deleting the service ends open connections, the wait lets the
        // requests disarm their timers, and only then may the clock go. Removing the clock first
        // would leave armed timers behind it.
        delete _service;
        _service = nullptr;
        // Requests still under way end with the service; their timers with them.
        if (_clock)
            QVERIFY(spinUntil([this] { return _clock->armedCount() == 0; }));
        // Objects released with deleteLater() are normally destroyed when control returns to the
        // event loop. Delivering those events here destroys them while the clock still exists, and
        // keeps them from reaching into the next row.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        _clock.reset();
        // These values are static and outlive the test object's rows. A limit of 100000 bytes or
        // an override left by one test would otherwise decide the outcome of the next.
        RequestPath::setInactivityLimit(120s);
        RequestPath::setRequestLimit(10min);
        ApiRoutingHook::clearProvider();
        ApiClientHeaders::clearProvider();
        RequestPath::setEndpointOverride(std::nullopt);
        RequestPath::setMaxAnswerBytes(64ll * 1024 * 1024);
    }

    // One row for each way of sending a request, so that a form that builds its headers
    // differently shows up by name.
    void standardHeadersOnEveryForm_data()
    {
        QTest::addColumn<QString>("form");
        QTest::newRow("get") << "get";
        QTest::newRow("post") << "post";
        QTest::newRow("delete") << "delete";
        QTest::newRow("multipart") << "multipart";
        QTest::newRow("download") << "download";
        QTest::newRow("bytes") << "bytes";
    }

    void standardHeadersOnEveryForm()
    {
        QFETCH(QString, form);
        // The third value is the device name. It is what the routing provider below receives as
        // its argument, and it comes back in the device header.
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "tok-1", "host#0a1b2c3d"});
        ApiClientHeaders::setProvider([] {
            return ApiHeaderList{{"X-Nolva-Client", "helper/0.1 linux"}, {"X-Nolva-Session", "s-1"}};
        });
        ApiRoutingHook::setProvider([](const QString &device) {
            return ApiHeaderList{{"X-Nolva-AI", "local"}, {"X-Nolva-Device", device.toUtf8()}};
        });
        // The star accepts every method, since the rows differ in it. The route carries the /api
        // prefix that RequestPath puts in front of the request's own path "/h".
        _service->answer("*", QStringLiteral("/api/h"), 200, QJsonObject{});
        QTemporaryDir dir;
        if (form == "get")
            awaitTask(RequestPath::json(ApiRequest::getWithRetry("/h")));
        else if (form == "post")
            awaitTask(RequestPath::json(ApiRequest::post("/h", {{"a", 1}})));
        else if (form == "delete")
            awaitTask(RequestPath::send(ApiRequest::del("/h")));
        else if (form == "multipart")
            awaitTask(RequestPath::multipart(ApiRequest::post("/h"), {MultipartField::text("k", "v")}));
        else if (form == "download")
            awaitTask(RequestPath::download(ApiRequest::get("/h"), dir.filePath("x")));
        else
            awaitTask(RequestPath::bytes(ApiRequest::get("/h")));
        // The count guards against a form that needs an extra exchange or sends twice; the header
        // checks below would look at the first request only.
        QCOMPARE(_service->requests().size(), 1);
        const RecordedRequest r = _service->requests().first();
        QCOMPARE(r.header("authorization"), QByteArray("Bearer tok-1"));
        QCOMPARE(r.header("x-nolva-client"), QByteArray("helper/0.1 linux"));
        QCOMPARE(r.header("x-nolva-session"), QByteArray("s-1"));
        QCOMPARE(r.header("x-nolva-ai"), QByteArray("local"));
        QCOMPARE(r.header("x-nolva-device"), QByteArray("host#0a1b2c3d"));
        // Only this row gives a JSON body, so only here are its content type and content checked.
        if (form == "post") {
            QCOMPARE(r.header("content-type"), QByteArray("application/json"));
            QCOMPARE(r.json().toObject().value("a").toInt(), 1);
        }
    }

    // Uses temporary settings without an override, so address and token have to come from the
    // store. Two services with different answers show which address each call used.
    void storedSettingsAreReadAtEveryCall()
    {
        StandInService other;
        QVERIFY(other.start());
        _service->answer("GET", QStringLiteral("/api/me"), 200, QJsonObject{{"at", "first"}});
        other.answer("GET", QStringLiteral("/api/me"), 200, QJsonObject{{"at", "second"}});
        // The address is stored with a slash at its end on purpose. The route /api/me must still
        // match, so joining the two may not produce "//api/me".
        TempSettings settings({{"server_url", _service->url().toString() + "/"}, {"token", "tok-1"}});
        QString routedDevice;
        // The provider writes into a local variable of this test and stays installed until
        // cleanup() clears it, so requests that use it must finish inside the test body.
        ApiRoutingHook::setProvider([&routedDevice](const QString &device) {
            routedDevice = device;
            return ApiHeaderList{{"X-Nolva-Device", device.toUtf8()}};
        });

        QCOMPARE(awaitTask(RequestPath::map(ApiRequest::get("/me"))).value("at").toString(), QStringLiteral("first"));
        QCOMPARE(_service->requests().last().header("authorization"), QByteArray("Bearer tok-1"));
        // No device id was put into the settings above, yet one exists after the call, and the
        // same id reaches both the provider and the header.
        QVERIFY(!settings->deviceId().isEmpty());
        QCOMPARE(routedDevice, settings->deviceId());
        QCOMPARE(_service->requests().last().header("x-nolva-device"), settings->deviceId().toUtf8());

        awaitTask(settings->setToken("tok-2"));
        awaitTask(settings->setServerUrl(other.url().toString()));
        QCOMPARE(awaitTask(RequestPath::map(ApiRequest::get("/me"))).value("at").toString(), QStringLiteral("second"));
        QCOMPARE(other.requests().last().header("authorization"), QByteArray("Bearer tok-2"));
        // The first service still has just the request from before the change, so the second call
        // did not touch the old address.
        QCOMPARE(_service->requests().size(), 1);
    }

    void headerSetsAndReplacement()
    {
        // No token stored: the bearer is sent empty; no routing provider: no routing headers.
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), {}, "dev"});
        _service->answer("*", QStringLiteral("/api/*"), 200, QJsonObject{});
        awaitTask(RequestPath::json(ApiRequest::get("/a")));
        // The client-only header set leaves out the bearer. The next request shows that a bearer
        // set on the request itself is still sent with that same header set.
        ApiRequest signIn = ApiRequest::post("/auth/login", {{"email", "e"}});
        signIn.headerSet = ApiHeaderSet::ClientOnly;
        awaitTask(RequestPath::json(signIn));
        ApiRequest issue = ApiRequest::post("/mcp/tokens");
        issue.headerSet = ApiHeaderSet::ClientOnly;
        issue.bearer = QStringLiteral("access");
        awaitTask(RequestPath::json(issue));
        ApiRequest device = ApiRequest::post("/express");
        // Extra headers replace the standard ones of the same name. The second is written in lower
        // case to show that the match ignores case, as HTTP header names do; otherwise two
        // authorization headers could go out.
        device.extraHeaders = {{"X-Nolva-Device", "mine"}, {"authorization", "Bearer other"}};
        awaitTask(RequestPath::json(device));

        const auto requests = _service->requests();
        QCOMPARE(requests.size(), 4);
        // Presence is checked apart from the value, because a missing header and an empty one mean
        // different things here: this request sends the header without a token, while the
        // client-only one omits it.
        QVERIFY(requests[0].hasHeader("authorization"));
        QCOMPARE(requests[0].header("authorization"), QByteArray("Bearer"));
        QVERIFY(!requests[0].hasHeader("x-nolva-ai"));
        QVERIFY(!requests[0].hasHeader("x-nolva-device"));
        QVERIFY(!requests[1].hasHeader("authorization"));
        QCOMPARE(requests[2].header("authorization"), QByteArray("Bearer access"));
        QCOMPARE(requests[3].header("x-nolva-device"), QByteArray("mine"));
        QCOMPARE(requests[3].header("authorization"), QByteArray("Bearer other"));
    }

    // Names that contain characters with a meaning in URLs must arrive unchanged. The two dot
    // names cannot be protected by escaping, since URL handling treats them as steps in the path,
    // so they are to be refused.
    void namesCannotChangeTheResource_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("sent");
        QTest::newRow("slash") << "a/b" << true;
        QTest::newRow("hash and query") << "a#b?c=d&e" << true;
        QTest::newRow("dots inside") << "a..b" << true;
        QTest::newRow("percent and blank") << "50% off" << true;
        QTest::newRow("cyrillic") << "документ.md" << true;
        QTest::newRow("dot dot is refused") << ".." << false;
        QTest::newRow("dot is refused") << "." << false;
    }

    void namesCannotChangeTheResource()
    {
        QFETCH(QString, name);
        QFETCH(bool, sent);
        _service->answer("*", QStringLiteral("/api/*"), 200, QJsonObject{});
        QUrlQuery query;
        query.addQueryItem("component", name);
        // A fixed value with both a plus and a blank, because in query strings a plus can stand
        // for a blank. Both characters must survive as themselves.
        query.addQueryItem("plus", "a+b c");
        const ApiRequest request = at(ApiRequest::get("/docs/" + apiSegment(name) + "/text", query));
        if (!sent) {
            const ApiError error = failureOf(RequestPath::json(request));
            // Status 0 together with no connection failure means the request was rejected locally,
            // before anything was sent. The empty record on the service confirms it.
            QCOMPARE(error.status(), 0);
            QVERIFY(!error.isConnectionFailure());
            QVERIFY(_service->requests().isEmpty());
            return;
        }
        awaitTask(RequestPath::json(request));
        QCOMPARE(_service->requests().size(), 1);
        const RecordedRequest r = _service->requests().first();
        // One segment each, whatever the name holds.
        const QList<QByteArray> segments = r.rawPath.split('/');
        // "/api/docs/NAME/text" splits into an empty part before the first slash, then api, docs,
        // the name and text: five. Had "a/b" been sent with a plain slash, there would be six.
        QCOMPARE(segments.size(), 5);
        QCOMPARE(QUrl::fromPercentEncoding(segments.at(3)), name);
        QCOMPARE(segments.at(4), QByteArray("text"));
        // With "a#b?c=d&e" left unescaped, the ampersand would start another item and the hash
        // would end the query, so the count must stay at two.
        QCOMPARE(r.query.queryItems(QUrl::FullyDecoded).size(), 2);
        QCOMPARE(r.query.queryItemValue("component", QUrl::FullyDecoded), name);
        QCOMPARE(r.query.queryItemValue("plus", QUrl::FullyDecoded), QStringLiteral("a+b c"));
    }

    void standInMatchesThePathAsSent()
    {
        // A route of two segments never answers one encoded segment that decodes to them.
        _service->answer("GET", QStringLiteral("/api/docs/a/b"), 200, QJsonObject{{"route", "two"}});
        const ApiError error = failureOf(RequestPath::json(at(ApiRequest::get("/docs/" + apiSegment("a/b")))));
        QCOMPARE(error.status(), 404);
        QVERIFY(_service->requestsTo("GET", QStringLiteral("/api/docs/a/b")).isEmpty());
        _service->answer("GET", QStringLiteral("/api/docs/a%2Fb"), 200, QJsonObject{{"route", "one"}});
        const QJsonValue answer = awaitTask(RequestPath::json(at(ApiRequest::get("/docs/" + apiSegment("a/b")))));
        QCOMPARE(answer.toObject().value("route").toString(), QStringLiteral("one"));
        // Both calls count here, the one answered with 404 as well, because a request is recorded
        // under the path it was sent with even when no route fits.
        QCOMPARE(_service->requestsTo("GET", QStringLiteral("/api/docs/a%2Fb")).size(), 2);
    }

    // The first check covers the helper alone, the second the finished URL, where the blank must
    // also become a plus and not %20.
    void componentQueryUsesPlusForBlanks()
    {
        QCOMPARE(apiQueryValue("web ui"), QStringLiteral("web+ui"));
        QUrlQuery query;
        query.addQueryItem("component", "web ui");
        QCOMPARE(ApiRequest::get("/x", query).url().query(QUrl::FullyEncoded), QStringLiteral("component=web+ui"));
    }

    // The shape column picks the RequestPath call: "map!" is map() with its required flag set, and
    // "nothing" is send(), which drops the answer. Anything unlisted in the test's branches, here
    // "items", goes to items().
    void successBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("result"); // compact JSON of the result, or "error"
        QTest::newRow("empty body is null") << QByteArray() << "body"
                                            << "null";
        QTest::newRow("empty body gives empty map") << QByteArray() << "map"
                                                    << "{}";
        QTest::newRow("empty body gives no items") << QByteArray() << "items"
                                                   << "[]";
        // The one difference from the optional map two rows above is the required flag: an empty
        // body then counts as an error instead of an empty object.
        QTest::newRow("empty body fails a required map") << QByteArray() << "map!"
                                                         << "error";
        QTest::newRow("html page fails") << QByteArray("<html>proxy login</html>") << "body"
                                         << "error";
        QTest::newRow("truncated JSON fails") << QByteArray(R"({"a":)") << "map"
                                              << "error";
        QTest::newRow("list where a map is expected") << QByteArray("[1]") << "map"
                                                      << "error";
        QTest::newRow("map where a list is expected") << QByteArray(R"({"a":1})") << "list"
                                                      << "error";
        // Entries that are not objects are skipped without an error, and the order of the rest is
        // kept.
        QTest::newRow("items keep objects only") << QByteArray(R"({"items":[{"a":1},2,"x",{"b":2}]})") << "items"
                                                 << R"([{"a":1},{"b":2}])";
        QTest::newRow("items missing") << QByteArray(R"({"total":0})") << "items"
                                       << "[]";
        // The answer must be an object with an items member; a bare list is an error, although a
        // missing member merely gives an empty result.
        QTest::newRow("items of a list fails") << QByteArray("[]") << "items"
                                               << "error";
        QTest::newRow("scalar body") << QByteArray("42") << "body"
                                     << "42";
        QTest::newRow("blanks around an object") << QByteArray(" \r\n{\"a\":1}\n ") << "map"
                                                 << R"({"a":1})";
        QTest::newRow("blanks around a list") << QByteArray("\t[1,\"x\"] ") << "list"
                                              << R"([1,"x"])";
        QTest::newRow("blanks only are null") << QByteArray(" \n\t ") << "body"
                                              << "null";
        QTest::newRow("blanks around a scalar") << QByteArray(" true\n") << "body"
                                                << "true";
        // Valid JSON followed by more text has to fail as a whole, so a parser that stops after
        // the first value would not do.
        QTest::newRow("two objects fail") << QByteArray("{} {}") << "body"
                                          << "error";
        QTest::newRow("two lists fail") << QByteArray("[1],[2]") << "body"
                                        << "error";
        QTest::newRow("object with a tail fails") << QByteArray(R"({"a":1}x)") << "map"
                                                  << "error";
        // A dropped answer is still read: a proxy's page is no success.
        QTest::newRow("dropped answer that is JSON") << QByteArray(R"({"ok":true})") << "nothing"
                                                     << "done";
        QTest::newRow("dropped empty answer") << QByteArray() << "nothing"
                                              << "done";
        QTest::newRow("dropped html page fails") << QByteArray("<html>proxy login</html>") << "nothing"
                                                 << "error";
    }

    void successBodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, shape);
        QFETCH(QString, result);
        _service->answer("GET", QStringLiteral("/api/b"), 200, body, "application/json");
        const ApiRequest request = at(ApiRequest::get("/b"));
        auto compact = [](const QJsonValue &v) {
            if (v.isNull())
                return QStringLiteral("null");
            // A JSON document can hold only an array or an object at its top, so a scalar is
            // wrapped first and the brackets are cut off again: 42 becomes [42], and dropping the
            // first and last character gives 42.
            QByteArray text = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
            return QString::fromUtf8(text.mid(1, text.size() - 2));
        };
        QString got;
        // Awaiting rethrows the failure of the task here, so one catch serves all shapes.
        try {
            if (shape == "body")
                got = compact(awaitTask(RequestPath::json(request)));
            else if (shape == "map" || shape == "map!")
                got = compact(awaitTask(RequestPath::map(request, shape == "map!")));
            else if (shape == "list")
                got = compact(awaitTask(RequestPath::list(request)));
            else if (shape == "nothing") {
                awaitTask(RequestPath::send(request));
                got = QStringLiteral("done");
            } else {
                // The items are gathered into one array so that they can be compared as text,
                // order included.
                QJsonArray array;
                for (const auto &o : awaitTask(RequestPath::items(request)))
                    array.append(o);
                got = compact(array);
            }
        } catch (const ApiError &error) {
            // An unreadable body keeps the status the service really sent, 200, and is not taken
            // for a connection failure. Callers can thus tell a bad answer from no answer.
            QCOMPARE(error.status(), 200);
            QVERIFY(!error.message().isEmpty());
            QVERIFY(!error.isConnectionFailure());
            got = QStringLiteral("error");
        }
        QCOMPARE(got, result);
    }

    void hugeAnswerFails()
    {
        RequestPath::setMaxAnswerBytes(100000);
        // The body is blanks only, which within the limit would be read as null. An error can
        // therefore only come from the size, 300000 against 100000 bytes.
        _service->answer("GET", QStringLiteral("/api/big"), 200, QByteArray(300000, ' '), "application/json");
        const ApiError error = failureOf(RequestPath::json(at(ApiRequest::get("/big"))));
        QCOMPARE(error.status(), 200);
        QVERIFY(error.message().contains(QStringLiteral("слишком большой")));
        // Raw file contents get more room.
        _service->answer("GET", QStringLiteral("/api/raw"), 200, QByteArray(300000, 'x'));
        // The lowered limit is still in force, and three times that amount arrives in full through
        // bytes().
        QCOMPARE(awaitTask(RequestPath::bytes(at(ApiRequest::get("/raw")))).size(), 300000);
    }

    void silentConnectionTimesOut()
    {
        ManualClock &clock = manualClock();
        // The first request is left hanging and the second is answered, so the read can succeed
        // only by being repeated.
        _service->answerSequence("GET", QStringLiteral("/api/slow"),
                                 {StandInAnswer::stall(), StandInAnswer::json(200, QJsonObject{{"ok", true}})});
        // A read is repeated once, 300 ms after the time-out.
        auto read = startTask(RequestPath::json(at(ApiRequest::getWithRetry("/slow"))));
        // The clock is moved only after the request has reached the service, so the time that
        // passes is silence on an open exchange.
        QVERIFY(spinUntil([&] { return _service->requests().size() == 1; }));
        // With the limit from init() this stops at 119.999 s, where nothing may have happened yet.
        // The next millisecond completes 120 s and trips the limit.
        clock.advance(RequestPath::inactivityLimit() - 1ms);
        QVERIFY(!read->done);
        clock.advance(1ms);
        // The next timer being due in 300 ms shows that the time-out has been handled and the
        // pause before the repeat has begun. Ending the connection needs turns of the event loop,
        // hence the wait.
        QVERIFY(spinUntil([&] { return clock.nextDue() == 300ms; }));
        QCOMPARE(_service->requests().size(), 1);
        clock.advance(300ms);
        QVERIFY(spinUntil([&] { return read->done; }));
        QVERIFY(!read->error);
        QCOMPARE(read->value->toObject().value("ok").toBool(), true);

        _service->answer("POST", QStringLiteral("/api/slow"), StandInAnswer::stall());
        auto write = startTask(RequestPath::json(at(ApiRequest::post("/slow"))));
        QVERIFY(spinUntil([&] { return _service->requests().size() == 3; }));
        clock.advance(RequestPath::inactivityLimit());
        QVERIFY(spinUntil([&] { return write->done; }));
        const ApiError error = apiFailureIn(write);
        QVERIFY(error.isConnectionFailure());
        QVERIFY2(error.message().contains("connection timed out"), qPrintable(error.message()));
        // Ten more minutes would give a pending repeat ample time to go out. The count stays at
        // three: two reads and a single write, which is not repeated.
        clock.advance(10min);
        QCOMPARE(_service->requests().size(), 3);
    }

    // A read repeated after a failure goes where the first went, for the
    // same sign-in; after a sign-out or a move to another address it fails.
    void repeatKeepsItsAddressAndSignIn_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("nothing") << "";
        QTest::newRow("another address") << "address";
        QTest::newRow("another account") << "token";
        QTest::newRow("signed out") << "sign-out";
    }

    // Changes the settings during the 300 ms pause between a timed-out read and its repeat. This
    // needs temporary settings, because an address fixed in the request would not change with
    // them.
    void repeatKeepsItsAddressAndSignIn()
    {
        QFETCH(QString, change);
        ManualClock &clock = manualClock();
        StandInService other;
        QVERIFY(other.start());
        // Both services know the route, so a repeat sent to the wrong address would be recorded
        // there like any other request.
        for (StandInService *service : {_service, &other})
            service->answerSequence("GET", QStringLiteral("/api/me"),
                                    {StandInAnswer::stall(), StandInAnswer::json(200, QJsonObject{{"ok", true}})});
        TempSettings settings({{"server_url", _service->url().toString()}, {"token", "tok-1"}});
        auto read = startTask(RequestPath::json(ApiRequest::getWithRetry("/me")));
        QVERIFY(spinUntil([&] { return _service->requests().size() == 1; }));
        clock.advance(RequestPath::inactivityLimit());
        QVERIFY(spinUntil([&] { return clock.nextDue() == 300ms; }));
        if (change == "address")
            awaitTask(settings->setServerUrl(other.url().toString()));
        else if (change == "token")
            awaitTask(settings->setToken("tok-2"));
        else if (change == "sign-out")
            awaitTask(settings->setToken(QString()));
        clock.advance(300ms);
        QVERIFY(spinUntil([&] { return read->done; }));
        QCOMPARE(other.requests().size(), 0);
        if (change.isEmpty()) {
            QVERIFY(!read->error);
            QCOMPARE(_service->requests().size(), 2);
            QCOMPARE(_service->requests().last().header("authorization"), QByteArray("Bearer tok-1"));
        } else {
            // The repeat is given up without being sent, so the service has one request, and the
            // caller sees the failure as a connection failure.
            QVERIFY(apiFailureIn(read).isConnectionFailure());
            QCOMPARE(_service->requests().size(), 1);
        }
    }

    // A server that sends a byte every 20 s never trips the inactivity limit;
    // the whole-request limit ends such a request. Long operations and
    // requests with their own limit are cut by that alone.
    void tricklingAnswerMeetsTheRequestLimit_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<int>("limitS"); // when it is cut; 0: never, it completes
        // The limits in seconds: 10 minutes, as cleanup() sets it, for an ordinary request, and 30
        // minutes for raw content.
        QTest::newRow("ordinary request") << "map" << 600;
        QTest::newRow("raw result") << "bytes" << 1800;
        QTest::newRow("own limit") << "own" << 35;
        QTest::newRow("long operation") << "long" << 0;
    }

    void tricklingAnswerMeetsTheRequestLimit()
    {
        QFETCH(QString, form);
        QFETCH(int, limitS);
        ManualClock &clock = manualClock();
        // Only the whole-request limit is under test here.
        RequestPath::setInactivityLimit(24h);
        StandInAnswer trickle;
        // The pieces add up to one JSON object: the opening, 149 times "1," and the closing "1]}"
        // make 151 pieces and a list of 150 numbers.
        trickle.pieces = {"{\"n\":["};
        for (int i = 0; i < 149; ++i)
            trickle.pieces << "1,";
        trickle.pieces << "1]}";
        trickle.pieceDelayMs = 20000; // 151 pieces: 50 min 20 s in all
        _service->answer("*", QStringLiteral("/api/drip"), trickle);
        ApiRequest request = at(ApiRequest::post("/drip"));
        if (form == "own")
            request.timeLimit = 35s;
        if (form == "long")
            request.pace = ApiPace::Long;
        // Both branches must have the same type, so raw bytes are parsed inside a small coroutine
        // that also yields a JSON object. The lambda captures nothing and takes the request by
        // value, so the coroutine holds what it needs after the lambda itself is gone.
        auto run = startTask(form == "bytes" ? [](ApiRequest r) -> QCoro::Task<QJsonObject> {
            auto raw = RequestPath::bytes(std::move(r));
            const QByteArray body = co_await std::move(raw);
            co_return QJsonDocument::fromJson(body).object();
        }(request)
                                             : RequestPath::map(request));
        QVERIFY(spinUntil([&] { return _service->requests().size() == 1; }));
        if (limitS == 0) {
            // At 3000 s the answer is still incomplete, as 151 pieces at 20 s take 3020 s. The
            // last 20 s bring the final piece, well beyond the limits of the other rows.
            clock.advance(50min);
            QVERIFY(!run->done);
            clock.advance(20s);
            QVERIFY(spinUntil([&] { return run->done; }, 20000));
            QVERIFY(!run->error);
            QCOMPARE(run->value->value("n").toArray().size(), 150);
            return;
        }
        // Tests the limit from both sides: for the 35 s row the request is still running at 34.999
        // s and is cut at 35 s.
        clock.advance(std::chrono::seconds(limitS) - 1ms);
        QVERIFY(!run->done);
        clock.advance(1ms);
        QVERIFY(spinUntil([&] { return run->done; }));
        const ApiError error = apiFailureIn(run);
        QVERIFY2(error.isConnectionFailure(), qPrintable(error.message()));
        QVERIFY2(error.message().contains("connection timed out"), qPrintable(error.message()));
        QCOMPARE(_service->requests().size(), 1);
    }

    // Runs in real time. The 26 pieces at 120 ms take about 3.1 s, more than the 2 s limit, but no
    // gap comes near it, so each arriving piece has to restart the count of silence.
    void slowButFlowingAnswerIsNotCut()
    {
        RequestPath::setInactivityLimit(2000ms);
        StandInAnswer answer;
        answer.pieces = {"["};
        for (int i = 0; i < 24; ++i)
            answer.pieces << "1,";
        answer.pieces << "1]";
        answer.pieceDelayMs = 120; // longer in all than the limit, never silent for that long
        _service->answer("GET", QStringLiteral("/api/drip"), answer);
        const QJsonArray list = awaitTask(RequestPath::list(at(ApiRequest::get("/drip"))));
        QCOMPARE(list.size(), 25);
    }

    void unknownHostUsesTheLookupMarker()
    {
        ApiRequest request = ApiRequest::get("/me");
        // The .invalid domain is reserved and never resolves, so the lookup fails without relying
        // on a real host. The URL names no port, so the message shows 80, the default for http.
        request.baseUrl = QStringLiteral("http://no-such-host.invalid");
        const ApiError error = failureOf(RequestPath::json(request));
        QVERIFY(error.isConnectionFailure());
        QVERIFY2(error.message().contains("failed host lookup"), qPrintable(error.message()));
        QVERIFY(error.message().contains("address = no-such-host.invalid, port = 80"));
    }

    void withoutSettingsTheProductionServiceIsAddressed()
    {
        // Only builds the URL; nothing is sent to that address.
        QCOMPARE(ApiRequest::get("/me").url().toString(), productionServerUrl() + "/api/me");
    }

    void missingServerAddressIsAClearError()
    {
        // An override that is set but empty differs from no override: the request must fail and
        // not fall back to the production address. Status 0 again means that no answer was
        // involved.
        RequestPath::setEndpointOverride(RequestPath::Endpoint{});
        const ApiError error = failureOf(RequestPath::json(ApiRequest::get("/me")));
        QCOMPARE(error.status(), 0);
        QVERIFY(error.message().contains(QStringLiteral("Адрес платформы")));
    }

    // Where several members are given, the message is taken from detail, then message, then error,
    // then title. Without a usable text it becomes "HTTP" and the status.
    void errorBodies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code");
        // Expected in place of the service's own words when a 404 says "unknown endpoint",
        // together with a code of its own.
        const QString behind
            = QStringLiteral("Платформа, к которой подключён Helper, ещё не обновлена: эта возможность появится после "
                             "обновления платформы. Сама работа и данные проекта не затронуты.");
        QTest::newRow("detail") << 400 << QByteArray(R"({"detail":"bad name"})") << "bad name"
                                << "";
        QTest::newRow("message when detail absent") << 400 << QByteArray(R"({"message":"m","error":"e"})") << "m"
                                                    << "";
        QTest::newRow("error after null message")
            << 400 << QByteArray(R"({"detail":null,"message":null,"error":"e"})") << "e"
            << "";
        QTest::newRow("title last") << 418 << QByteArray(R"({"title":"t"})") << "t"
                                    << "";
        // Null and empty differ: a null detail is passed over, as in the row for the error member,
        // but an empty one is taken as present. So "m" is not used and the message falls back to
        // the status.
        QTest::newRow("empty detail wins") << 400 << QByteArray(R"({"detail":"","message":"m"})") << "HTTP 400"
                                           << "";
        // A detail that is not text is shown as compact JSON instead of being dropped.
        QTest::newRow("detail list") << 422 << QByteArray(R"({"detail":[{"loc":"name"}]})") << R"([{"loc":"name"}])"
                                     << "";
        QTest::newRow("code kept") << 409 << QByteArray(R"({"detail":"exists","code":"DOCKERFILE_EXISTS"})") << "exists"
                                   << "DOCKERFILE_EXISTS";
        QTest::newRow("html page") << 500 << QByteArray("<html><body>oops</body></html>") << "HTTP 500"
                                   << "";
        QTest::newRow("empty body") << 502 << QByteArray() << "HTTP 502"
                                    << "";
        QTest::newRow("not an object") << 400 << QByteArray(R"(["x"])") << "HTTP 400"
                                       << "";
        QTest::newRow("numeric code") << 403 << QByteArray(R"({"detail":"no","code":7})") << "no"
                                      << "7";
        // Both numbers lie outside the signed 64-bit range, which ends near 9.22e18, so they
        // cannot be turned into integers and must be written as floating-point text.
        QTest::newRow("numeric code beyond 64 bits")
            << 403 << QByteArray(R"({"detail":1e19,"code":-9.3e18})") << "1e+19"
            << "-9.3e+18";
        QTest::newRow("unknown endpoint")
            << 404 << QByteArray(R"({"detail":"unknown endpoint"})") << behind << "PLATFORM_BEHIND";
        QTest::newRow("unknown endpoint under title")
            << 404 << QByteArray(R"({"title":"unknown endpoint"})") << behind << "PLATFORM_BEHIND";
        // The same words under another status are passed on unchanged; the special message belongs
        // to 404 alone.
        QTest::newRow("unknown endpoint on 400")
            << 400 << QByteArray(R"({"detail":"unknown endpoint"})") << "unknown endpoint"
            << "";
    }

    void errorBodies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(QString, code);
        _service->answer("GET", QStringLiteral("/api/thing"), status, body, "application/json");
        const ApiError error = failureOf(RequestPath::json(at(ApiRequest::get(QStringLiteral("/thing")))));
        QCOMPARE(error.status(), status);
        QCOMPARE(error.message(), message);
        QCOMPARE(error.code(), code);
        QVERIFY(!error.isConnectionFailure());
        // Answered requests are never repeated, even with one retry allowed.
        QCOMPARE(_service->requests().size(), 1);
    }

    // A repeat needs both the GET method and the retry flag. The last row sets the flag on a POST,
    // which must still go out once.
    void retriesOnlyUnansweredGets_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("retry");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("get with retry") << QByteArray("GET") << true << 2 << true;
        QTest::newRow("single get") << QByteArray("GET") << false << 1 << false;
        QTest::newRow("post") << QByteArray("POST") << false << 1 << false;
        QTest::newRow("post asking for retry") << QByteArray("POST") << true << 1 << false;
    }

    void retriesOnlyUnansweredGets()
    {
        QFETCH(QByteArray, method);
        QFETCH(bool, retry);
        QFETCH(int, requests);
        QFETCH(bool, succeeds);
        // The second answer would succeed, so an unwanted repeat would turn the expected failure
        // into a success as well as raise the count.
        _service->answerSequence(method, QStringLiteral("/api/flaky"),
                                 {StandInAnswer::cut(), StandInAnswer::json(200, QJsonObject{{"ok", true}})});
        ApiRequest request = ApiRequest::get(QStringLiteral("/flaky"));
        request.method = method;
        request.retryOnce = retry;
        // The request began as a GET without a body, so the other method gets an empty object to
        // send.
        if (method != "GET")
            request.body = QJsonObject();
        if (succeeds) {
            const QJsonValue value = awaitTask(RequestPath::json(at(request)), 20000);
            QCOMPARE(value.toObject().value("ok").toBool(), true);
        } else {
            const ApiError error = failureOf(RequestPath::json(at(request)));
            QVERIFY2(error.isConnectionFailure(),
                     qPrintable(error.message() + " " + QString::number(_service->requests().size())));
            QCOMPARE(error.status(), 0);
            QVERIFY2(error.message().contains("connection reset"), qPrintable(error.message()));
        }
        QCOMPARE(_service->requestsTo(method, QStringLiteral("/api/flaky")).size(), requests);
    }

    // The request arrives whole, body included, before the connection is dropped. The service may
    // already have acted on it, so sending it again could place the order twice.
    void postDroppedBeforeTheAnswerIsSentOnce()
    {
        StandInAnswer dropped;
        dropped.fault = StandInAnswer::Fault::CutBeforeAnswer;
        _service->answerSequence("POST", QStringLiteral("/api/orders"),
                                 {dropped, StandInAnswer::json(200, QJsonObject{{"ok", true}})});
        const ApiError error = failureOf(RequestPath::json(at(ApiRequest::post("/orders", {{"n", 1}}))));
        QVERIFY2(error.isConnectionFailure(), qPrintable(error.message()));
        QCOMPARE(_service->requests().size(), 1);
        QCOMPARE(_service->requests().first().json().toObject().value("n").toInt(), 1);
    }

    void redirectsKeepTheTokenAtHome_data()
    {
        QTest::addColumn<bool>("elsewhere");
        QTest::addColumn<int>("status");
        QTest::newRow("same service") << false << 302;
        QTest::newRow("other origin") << true << 302;
        QTest::newRow("other origin, permanent") << true << 308;
    }

    void redirectsKeepTheTokenAtHome()
    {
        QFETCH(bool, elsewhere);
        QFETCH(int, status);
        StandInService other;
        QVERIFY(other.start());
        // The final route has no /api prefix, so it stays distinct from the redirecting one even
        // when both are on the same service.
        StandInService &target = elsewhere ? other : *_service;
        target.answer("GET", QStringLiteral("/files/x"), 200, QByteArray("content"));
        StandInAnswer moved = StandInAnswer::bytes(status, QByteArray("moved"), "text/plain");
        moved.headers.append({"Location", target.url().toString().toUtf8() + "/files/x"});
        _service->answer("GET", QStringLiteral("/api/files/x"), moved);
        // The token comes from the override, as a normal request would get it, to see where it
        // ends up after the redirect.
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "tok-secret", {}});
        QCOMPARE(awaitTask(RequestPath::bytes(ApiRequest::get("/files/x"))), QByteArray("content"));
        // Read before the download below, which follows the same redirect and adds a second
        // arrival.
        const auto arrived = target.requestsTo("GET", "/files/x");
        QCOMPARE(arrived.size(), 1);
        // A header that is absent compares equal to an empty value, so the other origin must have
        // received no token, while the same service still gets it.
        QCOMPARE(arrived.first().header("authorization"), elsewhere ? QByteArray() : QByteArray("Bearer tok-secret"));
        // Downloads follow the same way into the file.
        QTemporaryDir dir;
        awaitTask(RequestPath::download(ApiRequest::get("/files/x"), dir.filePath("x")));
        QFile file(dir.filePath("x"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("content"));
    }

    // Status 307 asks for the same method and body at the new address, so following it would send
    // the order a second time. The redirect is reported as an error carrying its own status, and
    // the new address is not contacted.
    void redirectThatWouldResendABodyIsRefused()
    {
        StandInAnswer moved = StandInAnswer::bytes(307, QByteArray());
        moved.headers.append({"Location", _service->url().toString().toUtf8() + "/api/elsewhere"});
        _service->answer("POST", QStringLiteral("/api/orders"), moved);
        const ApiError error = failureOf(RequestPath::json(at(ApiRequest::post("/orders", {{"n", 1}}))));
        QCOMPARE(error.status(), 307);
        QVERIFY(error.message().contains(QStringLiteral("перенаправила")));
        QCOMPARE(_service->requests().size(), 1);
    }

    void statusIsNeverRetried()
    {
        _service->answer("GET", QStringLiteral("/api/busy"), 503, QJsonObject{{"detail", "maintenance"}});
        // Uses the form that allows a retry, so the single request shows that an answered status,
        // even 503, ends the matter.
        const ApiError error = failureOf(RequestPath::json(at(ApiRequest::getWithRetry(QStringLiteral("/busy")))));
        QCOMPARE(error.status(), 503);
        QCOMPARE(error.message(), QStringLiteral("maintenance"));
        QCOMPARE(_service->requests().size(), 1);
    }

    void refusedConnectionNamesTheAddress()
    {
        // The address is taken while the service is running. After the stop nothing listens on
        // that port, so the system refuses the connection.
        const QUrl url = _service->url();
        _service->stop();
        // A repeat is allowed here, so the error reaches the caller only after that has failed
        // too; it must still name the address, port and full request URL.
        ApiRequest request = ApiRequest::getWithRetry(QStringLiteral("/me"));
        request.baseUrl = url.toString();
        const ApiError error = failureOf(RequestPath::json(request));
        QVERIFY(error.isConnectionFailure());
        QCOMPARE(error.status(), 0);
        const QString text = error.message();
        QVERIFY2(text.contains("connection refused"), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("address = 127.0.0.1, port = %1").arg(url.port())), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("uri=%1/api/me").arg(url.toString())), qPrintable(text));
    }
};

// The guiless variant creates a QCoreApplication, so no display is needed. The generated moc
// source is included below because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_GUILESS_MAIN(TestRequestPath)
#include "tst_request_path.moc"
