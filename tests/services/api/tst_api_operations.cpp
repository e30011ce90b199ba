// The request shape of every service operation, checked against the
// recording stand-in of the service, and the operations that do more with
// an answer than pass it on.
#include "services/api/api_hooks.h"
#include "services/api/nolva_api.h"
#include "support/api_failure.h"
#include "support/await.h"
#include "support/json_literal.h"
#include "support/manual_clock.h"
#include "support/scripted_ports.h"
#include "support/spin.h"
#include "support/stand_in_service.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <functional>

using namespace std::chrono_literals;

using Call = std::function<QCoro::Task<void>()>;
// QTest keeps the values of data columns through the meta-type system. Declaring the function
// types there lets a row carry the call itself next to what is expected of it.
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(std::function<QCoro::Task<QString>()>)

namespace {

// Awaits a task and throws its result away, so operations with different result types all fit the
// one Call type. The task is taken by value and so lives in this coroutine's frame until it ends.
// An exception from the inner task passes through to whoever awaits this one.
template<typename T>
QCoro::Task<void> drop(QCoro::Task<T> task)
{
    // Awaiting a void task gives no value to discard, so the branch is chosen at compile time.
    if constexpr (std::is_void_v<T>)
        co_await std::move(task);
    else
        (void)co_await std::move(task);
}

// Files the rows upload from and download into.
QString g_dir;
// Gives a path in the shared test directory, for example "clip.wav" becomes g_dir + "/clip.wav".
// It needs g_dir, which initTestCase() sets. The rows call it inside their lambdas, so the path is
// built when the row runs.
QString local(const QString &name)
{
    return g_dir + QLatin1Char('/') + name;
}

// "name=value" for text fields and "name@filename" for files, in order.
QString describeParts(const RecordedRequest &request)
{
    QStringList out;
    for (const auto &part : request.multipart()) {
        if (part.isFile)
            out << QString::fromUtf8(part.name + "@" + part.fileName);
        else
            out << QString::fromUtf8(part.name + "=" + part.content);
    }
    return out.join(QLatin1Char(';'));
}

// Gives the query decoded and in the order it was sent. A value with a special character still
// shows whether it was escaped on the way: channel "c&1" sent properly reads "channel=c&1", while
// an unescaped one would split into two items and read "channel=c&1=".
QString describeQuery(const QUrlQuery &query)
{
    QStringList out;
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded))
        out << key + QLatin1Char('=') + value;
    return out.join(QLatin1Char('&'));
}

// Runs a task that is expected to fail and gives its ApiError, so a test can compare status, code
// and message in one line. The result type is dropped first, which lets the same helper serve
// operations of different types.
template<typename T>
ApiError failureOf(QCoro::Task<T> task)
{
    auto t = drop(std::move(task));
    return apiFailureOf(std::move(t), 20000);
}

// A result in a comparable text form.
using Probe = std::function<QCoro::Task<QString>()>;

// Passes the text through unchanged. It exists so that text operations are wrapped in a row the
// same way as those that need converting.
QCoro::Task<QString> asText(QCoro::Task<QString> task)
{
    auto text = co_await std::move(task);
    co_return text;
}

// The number is written in decimal, so a clamped result shows up as its exact limit, such as
// "2147483647".
QCoro::Task<QString> asNumber(QCoro::Task<int> task)
{
    const int number = co_await std::move(task);
    co_return QString::number(number);
}

// Compact form without spaces. QJsonObject keeps its keys sorted, so an expected text must list
// them in that order: "legacy" before "mode".
QCoro::Task<QString> asJson(QCoro::Task<QJsonObject> task)
{
    const QJsonObject object = co_await std::move(task);
    co_return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// For operations that give a QJsonValue. A value that is not an object turns into an empty one
// here and reads "{}".
QCoro::Task<QString> asJson(QCoro::Task<QJsonValue> task)
{
    const QJsonValue value = co_await std::move(task);
    co_return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

// Compares how many objects are left, not what they contain. The word is fixed, so a single one
// reads "1 objects".
QCoro::Task<QString> asCount(QCoro::Task<QList<QJsonObject>> task)
{
    const auto list = co_await std::move(task);
    co_return QStringLiteral("%1 objects").arg(list.size());
}

// The bytes are read as UTF-8, so the expected column can stay a text like in the other rows.
QCoro::Task<QString> asBytes(QCoro::Task<QByteArray> task)
{
    const QByteArray bytes = co_await std::move(task);
    co_return QString::fromUtf8(bytes);
}

} // namespace

class TestApiOperations : public QObject
{
    Q_OBJECT

private:
    // Made in init() and deleted in cleanup() rather than left to its parent, because the clock
    // may be removed only after the service is gone.
    StandInService *_service = nullptr;
    // Lives as long as the test object, so its files are shared between tests. clip.wav is written
    // once and then only read; the directory is removed with the object.
    QTemporaryDir _files;
    // Made by a test that moves time by hand; removed after the service.
    std::unique_ptr<ManualClock> _clock;

    // Makes the clock on first use and gives the same one afterwards. A test must call this before
    // it starts a request, so that the request's timers are set on the manual clock and not on
    // real time.
    ManualClock &manualClock()
    {
        if (!_clock)
            _clock = std::make_unique<ManualClock>();
        return *_clock;
    }

    // One row: the call, then what the service must see. `body` is JSON text,
    // "-" for no body, or "multipart:" and the parts as describeParts gives them.
    static void row(const char *name, Call call, const char *method, const QString &rawPath, const QString &query,
                    const QByteArray &body)
    {
        // The values must follow the order and the exact types of the columns in
        // requestShape_data(): QTest checks the type of each streamed value. That is why `method`
        // is wrapped in a QByteArray instead of being streamed as a plain pointer.
        QTest::newRow(name) << call << QByteArray(method) << rawPath << query << body;
    }

    // Adds the rows of requestShape(). The columns must exist before it is called. Its body stands
    // at the end of the file, because the table is far longer than the tests.
    static void addShapeRows();

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_files.isValid());
        // Set once here, before the data functions and rows that build paths with local().
        g_dir = _files.path();
        QFile clip(local(QStringLiteral("clip.wav")));
        QVERIFY(clip.open(QIODevice::WriteOnly));
        // 2048 bytes of 'a', not real audio: the uploads need a file with a name and a known size.
        // requestShape() compares against this size for a body marked "raw", so the two must
        // change together.
        clip.write(QByteArray(2048, 'a'));
    }

    void init()
    {
        // A new service per row starts with no recorded requests, which is what lets tests expect
        // exactly one request or none.
        _service = new StandInService(this);
        QVERIFY(_service->start());
        ApiHooks::reset();
        RequestPath::setEndpointOverride(
            RequestPath::Endpoint{_service->url().toString(), QStringLiteral("tok"), QStringLiteral("box#0a1b2c3d")});
    }

    void cleanup()
    {
        ApiHooks::reset();
        // recordingUpload() installs a Voice port. Removing it here keeps it out of later tests
        // even when that test stops early at a failed check.
        Ports::remove<Voice>();
        RequestPath::setEndpointOverride(std::nullopt);
        // The service goes first, which closes its connections and lets the requests still waiting
        // on them end. The steps after this rely on that order.
        delete _service;
        _service = nullptr;
        // Requests still under way end with the service; their timers with them.
        if (_clock)
            QVERIFY(spinUntil([this] { return _clock->armedCount() == 0; }));
        // Objects waiting for deleteLater() are destroyed now, while the clock is still there for
        // them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Last of all, once no timer is set on it and the deferred objects are gone.
        _clock.reset();
    }

    void requestShape_data()
    {
        // The columns stand in the order in which row() streams its values.
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("rawPath");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("body");

        addShapeRows();
    }

    // Ids are data: "." or ".." would climb to another resource, so such a
    // request is refused before anything is sent.
    void walkingIdsAreRefused_data()
    {
        QTest::addColumn<Call>("call");
        // As a plain path segment ".." would turn /api/projects/.. into /api/, a different
        // resource from the project asked for.
        QTest::newRow("dot dot project") << Call([] { return drop(NolvaApi::project("..")); });
        // With "." the address would resolve to /api/projects/p1/members/, so a DELETE meant for
        // one member would name the whole collection.
        QTest::newRow("dot member") << Call([] { return drop(NolvaApi::removeMember("p1", ".")); });
    }

    void walkingIdsAreRefused()
    {
        QFETCH(Call, call);
        // The service would accept whatever is sent, so the failure below can't come from it.
        _service->answer("*", "/api/*", 200, QJsonObject{});
        const ApiError error = failureOf(call());
        // Status 0 marks a failure that did not come from an HTTP answer.
        QCOMPARE(error.status(), 0);
        // Compares the stem of the word, so the check doesn't depend on its ending or on the rest
        // of the sentence.
        QVERIFY2(error.message().contains(QStringLiteral("Недопустим")), qPrintable(error.message()));
        // The refusal alone would not prove enough: nothing may have gone out either.
        QCOMPARE(_service->requests().size(), 0);
    }

    // login() and issueToken() work before the app has a token of its own. login() sends no
    // Authorization header, and issueToken() sends the access token it is given, not the "tok" of
    // the endpoint set in init().
    void signInHeadersAndTokens()
    {
        _service->answer("POST", "/api/auth/login", 200, QJsonObject{{"access_token", "acc-1"}});
        // The token is a number here on purpose: it must come back as the text "42".
        _service->answer("POST", "/api/mcp/tokens", 200, QJsonObject{{"token", 42}});
        const QString base = _service->url().toString();
        QCOMPARE(awaitTask(NolvaApi::login(base, "a@b.c", "pw")), QStringLiteral("acc-1"));
        QCOMPARE(awaitTask(NolvaApi::issueToken(base, "acc-1", "Nolva Helper — box")), QStringLiteral("42"));
        const auto requests = _service->requests();
        QCOMPARE(requests.size(), 2);
        QVERIFY(!requests[0].hasHeader("Authorization"));
        QCOMPARE(requests[1].header("Authorization"), QByteArray("Bearer acc-1"));

        // An answer that parses but lacks access_token gives an empty text, not an error, so a
        // caller has to check for that.
        _service->answer("POST", "/api/auth/login", 200, QJsonObject{{"other", 1}});
        QCOMPARE(awaitTask(NolvaApi::login(base, "a@b.c", "pw")), QString());
        // An answer without a body is a failure, unlike the object without the key above. The
        // check accepts a status of 0 as well as an HTTP one.
        _service->answer("POST", "/api/auth/login", 200, QByteArray(), "application/json");
        QVERIFY(failureOf(NolvaApi::login(base, "a@b.c", "pw")).status() >= 0);
        _service->answer("POST", "/api/auth/login", 403,
                         QJsonObject{{"detail", "Подтвердите почту"}, {"code", "EMAIL_NOT_VERIFIED"}});
        // On a refusal the service's own code reaches the caller next to the status, so the reason
        // can be told apart from other 403 answers.
        const ApiError refused = failureOf(NolvaApi::login(base, "a@b.c", "pw"));
        QCOMPARE(refused.status(), 403);
        QCOMPARE(refused.code(), QStringLiteral("EMAIL_NOT_VERIFIED"));
    }

    // Registration counts as open for the JSON value true and for nothing else in this table. The
    // text "true", a missing key, a list and an answer without a body give false, and none of them
    // throws.
    void registrationOpen_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("open");
        QTest::newRow("true") << QByteArray(R"({"registration_open":true})") << true;
        QTest::newRow("false") << QByteArray(R"({"registration_open":false})") << false;
        QTest::newRow("text true") << QByteArray(R"({"registration_open":"true"})") << false;
        QTest::newRow("missing") << QByteArray(R"({})") << false;
        QTest::newRow("list") << QByteArray(R"([true])") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void registrationOpen()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, open);
        // The answer is passed as raw bytes, because the rows include a list and an empty body as
        // well as objects.
        _service->answer("GET", "/api/auth/options", 200, answer, "application/json");
        QCOMPARE(awaitTask(NolvaApi::registrationOpen(_service->url().toString())), open);
    }

    void utcOffsetName_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("name");
        QTest::newRow("+3") << 3 * 3600 << "UTC+03:00";
        // 19800 seconds are 330 minutes: 5 hours and 30 minutes.
        QTest::newRow("+5:30") << 5 * 3600 + 1800 << "UTC+05:30";
        // The sign is taken once and the rest is counted from the absolute value: -12600 seconds
        // are 210 minutes west, so "-03:30".
        QTest::newRow("-3:30") << -(3 * 3600 + 1800) << "UTC-03:30";
        QTest::newRow("zero") << 0 << "UTC+00:00";
        // 45 seconds west are no whole minute. The sign follows the rounded value, so the name is
        // "UTC+00:00" and not "UTC-00:00".
        QTest::newRow("under a minute west") << -45 << "UTC+00:00";
        QTest::newRow("+14") << 14 * 3600 << "UTC+14:00";
    }

    void utcOffsetName()
    {
        QFETCH(int, seconds);
        QFETCH(QString, name);
        QCOMPARE(NolvaApi::utcOffsetName(seconds), name);
    }

    // The local offset is read from the installed clock: three hours east here.
    void meReportsTimezone_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<bool>("sent");
        // A zone with a name says more than an offset, so it is left alone; the offset is not
        // compared with it.
        QTest::newRow("named zone kept") << QJsonValue("Europe/Moscow") << false;
        QTest::newRow("same offset") << QJsonValue("UTC+03:00") << false;
        // A stored offset that no longer matches the clock is replaced.
        QTest::newRow("other offset") << QJsonValue("UTC+02:00") << true;
        QTest::newRow("empty") << QJsonValue("") << true;
        // Undefined stands for a record without the key; the test then leaves it out of the answer
        // altogether.
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << true;
    }

    void meReportsTimezone()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(bool, sent);
        // Built by hand instead of through manualClock(), because the start time matters: an
        // offset of 10800 seconds is what makes the expected name "UTC+03:00". It is set before
        // me() runs and removed in cleanup().
        _clock
            = std::make_unique<ManualClock>(QDateTime(QDate(2026, 1, 15), QTime(12, 0), Qt::OffsetFromUTC, 3 * 3600));
        QJsonObject record{{"id", "u1"}};
        if (!stored.isUndefined())
            record.insert("timezone", stored);
        _service->answer("GET", "/api/me", 200, record);
        _service->answer("PATCH", "/api/me", 200, QJsonObject{});
        // Answers the extra request that the rows without a report send as a marker further down.
        _service->answer("POST", "/api/diagnostics/llm", 200, QJsonObject{});
        QCOMPARE(awaitTask(NolvaApi::me()).value("id").toString(), QStringLiteral("u1"));
        if (sent) {
            // me() doesn't wait for its report, so the PATCH may arrive after the call has ended.
            // The two requests are the GET and the PATCH.
            QVERIFY(_service->waitForRequests(2));
            const auto patch = _service->requestsTo("PATCH", "/api/me");
            QCOMPARE(patch.size(), 1);
            // The report carries the zone alone and so can't change other fields of the record.
            QCOMPARE(patch[0].json(), QJsonValue(QJsonObject{{"timezone", "UTC+03:00"}}));
        } else {
            // The report decides before me() returns; a later request finds no PATCH before it.
            awaitTask(NolvaApi::probeModel());
            QCOMPARE(_service->requestsTo("PATCH", "/api/me").size(), 0);
        }
    }

    // The record is returned although the report that follows never gets an answer.
    void meDoesNotWaitForTheReport()
    {
        // A record whose zone has to be reported, so the PATCH really goes out.
        _service->answer("GET", "/api/me", 200, QJsonObject{{"id", "u1"}, {"timezone", ""}});
        _service->answer("PATCH", "/api/me", StandInAnswer::stall());
        QCOMPARE(awaitTask(NolvaApi::me()).value("id").toString(), QStringLiteral("u1"));
        // The lookup itself is not forgiving: when the GET fails, its status reaches the caller.
        _service->answer("GET", "/api/me", 500, QJsonObject{});
        QCOMPARE(failureOf(NolvaApi::me()).status(), 500);
    }

    // The service's answer decides which colour is returned. When it names none, the colour that
    // was sent ("#ff0000") is taken as stored, so an answer without a body or of the wrong shape
    // is no failure.
    void setMyColorAnswer_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("color");
        QTest::newRow("stored colour") << QByteArray("{\"color\":\"#00ff00\"}") << "#00ff00";
        QTest::newRow("empty body") << QByteArray() << "#ff0000";
        QTest::newRow("no key") << QByteArray(R"({"ok":true})") << "#ff0000";
        QTest::newRow("not an object") << QByteArray(R"([1])") << "#ff0000";
    }

    void setMyColorAnswer()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, color);
        // The star stands for the name of the colour, which is part of the path.
        _service->answer("PUT", "/api/me/colors/*", 200, answer, "application/json");
        QCOMPARE(awaitTask(NolvaApi::setMyColor("accent", "#ff0000")), color);
    }

    // Operations that never fail: the teams list and the journal event.
    void swallowedFailures()
    {
        // Four cases for the teams: an error status, a list where an object is expected, a proper
        // answer, and no service at all. The proper one shows that the empty lists come from the
        // failures and not from the reading of `items`.
        _service->answer("GET", "/api/workgroups/w1/teams", 500, QJsonObject{{"detail", "boom"}});
        QVERIFY(awaitTask(NolvaApi::teams("w1")).isEmpty());
        _service->answer("GET", "/api/workgroups/w1/teams", 200, QJsonArray{1});
        QVERIFY(awaitTask(NolvaApi::teams("w1")).isEmpty());
        _service->answer("GET", "/api/workgroups/w1/teams", 200,
                         QJsonObject{{"items", QJsonArray{QJsonObject{{"id", "t"}}}}});
        QCOMPARE(awaitTask(NolvaApi::teams("w1")).size(), 1);
        _service->answer("POST", "/api/projects/p1/app-events", 500, QJsonObject{});
        // There is no result to compare: the test passes this line when nothing is thrown,
        // although the service answers 500.
        awaitTask(NolvaApi::appEvent("p1", "sync"));
        // From here on the calls meet a closed connection instead of an error status.
        _service->stop();
        QVERIFY(awaitTask(NolvaApi::teams("w1")).isEmpty());
        awaitTask(NolvaApi::appEvent("p1", "sync"));
    }

    // Entries of `items` that are not objects are skipped, so 7 and "x" fall away and two of four
    // remain. A field of the wrong type, like the name 5, does not cost the record.
    void projectsAreRecords()
    {
        _service->answer("GET", "/api/projects", 200,
                         QJsonObject{{"items",
                                      QJsonArray{QJsonObject{{"id", "p1"}, {"name", "Shop"}}, 7, "x",
                                                 QJsonObject{{"id", "p2"}, {"name", 5}}}}});
        const QList<Project> projects = awaitTask(NolvaApi::projects());
        QCOMPARE(projects.size(), 2);
        QCOMPARE(projects[0].id, QStringLiteral("p1"));
        QCOMPARE(projects[0].name, QStringLiteral("Shop"));
        QCOMPARE(projects[1].id, QStringLiteral("p2"));
        // A missing `items` means no projects, while a list in place of the whole object is a
        // failure. The difference keeps an answer of the wrong shape from looking like an empty
        // account.
        _service->answer("GET", "/api/projects", 200, QJsonObject{});
        QVERIFY(awaitTask(NolvaApi::projects()).isEmpty());
        _service->answer("GET", "/api/projects", 200, QJsonArray{});
        QVERIFY(failureOf(NolvaApi::projects()).status() != -1);
    }

    void buildTaskFolders()
    {
        // The hook marks the tasks it has handled with "fixed", so the test can see whether an
        // operation ran it. cleanup() takes the hook away again.
        ApiHooks::setTaskFixer([](const QJsonObject &task) {
            QJsonObject fixed = task;
            fixed.insert("fixed", true);
            return fixed;
        });
        _service->answer("GET", "/api/projects/p1/express/build-task", 200, QJsonObject{{"prompt", ".express"}});
        QCOMPARE(awaitTask(NolvaApi::expressBuildTask("p1", 0)).value("fixed"), QJsonValue(true));
        // The build task of version 2 that carries hashes must come back exactly as the service
        // sent it, without the mark.
        const QJsonObject hashed{{"prompt", ".express"}, {"hashes", QJsonObject{}}};
        _service->answer("GET", "/api/projects/p1/express/build-task", 200, hashed);
        QCOMPARE(awaitTask(NolvaApi::expressBuildTask("p1", 2)), hashed);
        // The same answer as an audit task does go through the fixer, hashes or not.
        _service->answer("GET", "/api/projects/p1/express/audit-task", 200, hashed);
        QCOMPARE(awaitTask(NolvaApi::expressAuditTask("p1")).value("fixed"), QJsonValue(true));
    }

    // duringBuild needs the boolean true; the text "true" leaves it false. Rows that are not
    // objects are skipped, so the 3 falls away, and missing `items` give an empty list.
    void answerDelivery()
    {
        _service->answer(
            "GET", "/api/projects/p1/express/versions/2/questions", 200,
            QJsonObject{{"supports_building_questions", "true"}, {"items", QJsonArray{QJsonObject{{"k", 1}}, 3}}});
        auto delivery = awaitTask(NolvaApi::expressTaskAnswerDelivery("p1", 2));
        QVERIFY(!delivery.duringBuild);
        QCOMPARE(delivery.rows.size(), 1);
        _service->answer("GET", "/api/projects/p1/express/versions/2/questions", 200,
                         QJsonObject{{"supports_building_questions", true}});
        delivery = awaitTask(NolvaApi::expressTaskAnswerDelivery("p1", 2));
        QVERIFY(delivery.duringBuild);
        QVERIFY(delivery.rows.isEmpty());
    }

    void expressActionCarriesDevice()
    {
        // The provider offers another value for the same header. An action record must still name
        // the device of the endpoint, so "routed" may not win.
        ApiRoutingHook::setProvider([](const QString &) { return ApiHeaderList{{"X-Nolva-Device", "routed"}}; });
        _service->answer("POST", "/api/projects/p1/express/actions", 200, QJsonObject{});
        awaitTask(NolvaApi::recordExpressAction("p1", QJsonObject{{"kind", "plan"}}));
        // Cleared right after the call, so the provider doesn't reach later requests.
        ApiRoutingHook::clearProvider();
        QCOMPARE(_service->requests().first().header("X-Nolva-Device"), QByteArray("box#0a1b2c3d"));
    }

    // The caller of an action record stops waiting after 15 s with a plain
    // time-out; the request is not cancelled and its late answer is dropped.
    void expressActionStopsWaitingAfter15s()
    {
        // Made before the call, so that both the caller's 15 s and the service's delay run on it.
        ManualClock &clock = manualClock();
        // The answer is due after 20 s, five more than the caller waits.
        _service->answer("POST", "/api/projects/p1/express/actions", 200, QJsonObject{}, 20000);
        QList<int> answered;
        connect(_service, &StandInService::answerSent, this,
                [&answered](const RecordedRequest &, int status) { answered << status; });
        // Starts the call without waiting for it. `record` then shows whether it is done and with
        // which error.
        auto record = startTask(NolvaApi::recordExpressAction("p1", QJsonObject{{"kind", "plan"}}));
        // The clock may not move before the request has arrived: the service's delay counts from
        // its arrival, and both times have to start at the same moment.
        QVERIFY(spinUntil([&] { return _service->requests().size() == 1; }));
        // One millisecond short of the limit nothing may have happened; the next step lands
        // exactly on 15 s. Together they pin the limit from both sides.
        clock.advance(15s - 1ms);
        QVERIFY(!record->done);
        clock.advance(1ms);
        QVERIFY(spinUntil([&] { return record->done; }));
        QString timeout;
        try {
            // The error is kept as an exception pointer and thrown again here to learn its type.
            // An error other than ApiTimeout leaves `timeout` empty, and the comparison below
            // fails.
            std::rethrow_exception(record->error);
        } catch (const ApiTimeout &error) {
            timeout = error.message();
        } catch (...) {
        }
        QCOMPARE(timeout, QStringLiteral("Платформа не ответила за 15 с."));
        // The connection stayed open: the service's late answer still went out on it.
        clock.advance(5s);
        // 15 s and 5 s make the 20 s after which the service answers.
        QVERIFY(spinUntil([&] { return !answered.isEmpty(); }));
        QCOMPARE(answered, QList<int>{200});
        // Still one request: the time-out did not lead to a second attempt, which could have
        // recorded the action twice.
        QCOMPARE(_service->requests().size(), 1);

        // An answer within the 15 s ends the call as usual, errors included.
        _service->answer("POST", "/api/projects/p1/express/actions", 409, QJsonObject{{"detail", "stale"}}, 3000);
        // 3 s lie well within the limit, so the service's own refusal arrives and not the
        // time-out.
        auto refused = startTask(NolvaApi::recordExpressAction("p1", QJsonObject{{"kind", "plan"}}));
        QVERIFY(spinUntil([&] { return _service->requests().size() == 2; }));
        clock.advance(3s);
        QVERIFY(spinUntil([&] { return refused->done; }));
        QCOMPARE(apiFailureIn(refused).status(), 409);
        // The timer of the 15 s must be gone once the answer is there; otherwise it would stay set
        // after the call has ended.
        QCOMPARE(clock.armedCount(), 0);
    }

    // Operations whose answer waits for the service's own work (its model,
    // git, builds) are not cut by the limits of ordinary requests.
    void longOperationsAreNotCut_data()
    {
        // The last column parts the operations that may take long from the ordinary ones, which
        // serve as the counter-check. An operation that starts to wait for the service's own work
        // belongs here with true.
        QTest::addColumn<QString>("path");
        QTest::addColumn<Probe>("probe");
        QTest::addColumn<bool>("isLong");
        QTest::newRow("ask Kelra") << "/api/team-tasks/t1/ask"
                                   << Probe([] { return asJson(NolvaApi::askKelra("task", "t1", "?", {})); }) << true;
        QTest::newRow("critic review") << "/api/projects/p1/critic/documents/d1/review"
                                       << Probe([] { return asJson(NolvaApi::criticReview("p1", "d1")); }) << true;
        QTest::newRow("model probe") << "/api/diagnostics/llm" << Probe([] { return asJson(NolvaApi::probeModel()); })
                                     << true;
        QTest::newRow("document written by the service")
            << "/api/projects/p1/documents/generate"
            << Probe([] { return asJson(NolvaApi::generateDocument("p1", "spec")); }) << true;
        QTest::newRow("repository import")
            << "/api/projects/p1/repo/import"
            << Probe([] { return asJson(NolvaApi::importRepo("p1", "https://x/y.git", "u", "t")); }) << true;
        // The ordinary operations must be cut at the inactivity limit. Without these two rows the
        // test would also pass if no limit worked.
        QTest::newRow("ordinary save") << "/api/projects/p1/flow"
                                       << Probe([] { return asJson(NolvaApi::setFlow("p1", "express")); }) << false;
        QTest::newRow("ordinary read") << "/api/projects/p1/gates"
                                       << Probe([] { return asJson(NolvaApi::gates("p1")); }) << false;
    }

    void longOperationsAreNotCut()
    {
        QFETCH(QString, path);
        QFETCH(Probe, probe);
        QFETCH(bool, isLong);
        ManualClock &clock = manualClock();
        // The service works for 25 minutes, silent, then answers.
        _service->answer("*", path, 200, QJsonObject{{"ok", true}}, 25 * 60 * 1000);
        // The delay set above is 25 * 60 * 1000 = 1500000 ms, and it runs on the manual clock, so
        // the test itself takes no such time.
        auto call = startTask(probe());
        QVERIFY(spinUntil([&] { return _service->requests().size() == 1; }));
        // The service has been silent for the whole inactivity limit by now, which is what ends an
        // ordinary request.
        clock.advance(RequestPath::inactivityLimit());
        if (!isLong) {
            QVERIFY(spinUntil([&] { return call->done; }));
            const ApiError error = apiFailureIn(call);
            // Being cut counts as a connection failure and not as an answer with an error status.
            QVERIFY2(error.isConnectionFailure(), qPrintable(error.message()));
            QVERIFY(error.message().contains("connection timed out"));
            return;
        }
        // The limit for a whole request is a separate one, so a long operation has to outlast
        // both.
        clock.advance(RequestPath::requestLimit());
        QVERIFY(!call->done);
        // Some time has passed already, so another 25 minutes surely reach the moment of the
        // answer.
        clock.advance(25min);
        QVERIFY(spinUntil([&] { return call->done; }));
        QVERIFY(!call->error);
        QCOMPARE(*call->value, QStringLiteral(R"({"ok":true})"));
        // The wait was one long request, not several repeated ones.
        QCOMPARE(_service->requests().size(), 1);
    }

    // The result has three forms: a branch, no build access, or an ApiError. The last two columns
    // tell them apart, and a row with a failure status does not look at the branch.
    void buildBranch_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonValue>("answer");
        QTest::addColumn<QString>("branch"); // "<none>": no build access
        QTest::addColumn<int>("failure");    // status of the ApiError, -1: none
        QTest::newRow("branch") << 200 << QJsonValue(QJsonObject{{"branch", "build/v2"}}) << "build/v2" << -1;
        // Two 404 texts, "unknown endpoint" and "Not Found", mean that the service has no such
        // operation. That is no error, just no build access.
        QTest::newRow("behind") << 404 << QJsonValue(QJsonObject{{"detail", "unknown endpoint"}}) << "<none>" << -1;
        QTest::newRow("not found") << 404 << QJsonValue(QJsonObject{{"detail", "Not Found"}}) << "<none>" << -1;
        // A 404 with another detail is about the project itself and stays an error, so the detail
        // decides here and not the status alone.
        QTest::newRow("other 404") << 404 << QJsonValue(QJsonObject{{"detail", "no repo"}}) << "" << 404;
        QTest::newRow("forbidden") << 403 << QJsonValue(QJsonObject{{"detail", "no"}}) << "" << 403;
        // Success without a body names no branch. It becomes an ApiError that keeps the HTTP
        // status, hence 200.
        QTest::newRow("empty answer") << 200 << QJsonValue() << "" << 200;
    }

    void buildBranch()
    {
        QFETCH(int, status);
        QFETCH(QJsonValue, answer);
        QFETCH(QString, branch);
        QFETCH(int, failure);
        _service->answer("POST", "/api/projects/p1/repo/build-access", status, answer);
        if (failure >= 0) {
            const ApiError error = failureOf(NolvaApi::expressBuildBranch("p1"));
            QCOMPARE(error.status(), failure);
            return;
        }
        const auto result = awaitTask(NolvaApi::expressBuildBranch("p1"));
        QCOMPARE(result.value_or(QStringLiteral("<none>")), branch);
    }

    // With no connection the caller gets status 503 and a text about Git that says what to do, not
    // the text of the network error.
    void buildBranchUnreachable()
    {
        _service->stop();
        const ApiError error = failureOf(NolvaApi::expressBuildBranch("p1"));
        QCOMPARE(error.status(), 503);
        QCOMPARE(error.message(), QStringLiteral("Не удалось проверить Git. Проверьте соединение и повторите запуск."));
    }

    // Build access is asked for at most 35 s in all.
    void buildBranchGivesUpAfter35s()
    {
        ManualClock &clock = manualClock();
        // The answer never comes, so the end of the call can come only from its own limit.
        _service->answer("POST", "/api/projects/p1/repo/build-access", StandInAnswer::stall());
        auto ask = startTask(NolvaApi::expressBuildBranch("p1"));
        QVERIFY(spinUntil([&] { return _service->requests().size() == 1; }));
        // As with the 15 s limit, the clock stops one millisecond before the limit and then lands
        // on it.
        clock.advance(35s - 1ms);
        QVERIFY(!ask->done);
        clock.advance(1ms);
        QVERIFY(spinUntil([&] { return ask->done; }));
        // Running out of time looks the same to the caller as an unreachable service: same status,
        // same text.
        const ApiError error = apiFailureIn(ask);
        QCOMPARE(error.status(), 503);
        QCOMPARE(error.message(), QStringLiteral("Не удалось проверить Git. Проверьте соединение и повторите запуск."));
        // No second attempt is made within the 35 s.
        QCOMPARE(_service->requests().size(), 1);
    }

    // No body counts as 0 files and 12.0 as 12, but the text "12" is refused. That error has
    // status 0, since the HTTP request itself succeeded.
    void numbersAndTokens()
    {
        _service->answer("POST", "/api/projects/p1/repo/publish-docs", 200, QByteArray(), "application/json");
        QCOMPARE(awaitTask(NolvaApi::publishDocs("p1")), 0);
        _service->answer("POST", "/api/projects/p1/repo/publish-docs", 200, QJsonObject{{"files", 12.0}});
        QCOMPARE(awaitTask(NolvaApi::publishDocs("p1")), 12);
        _service->answer("POST", "/api/projects/p1/repo/publish-docs", 200, QJsonObject{{"files", "12"}});
        QCOMPARE(failureOf(NolvaApi::publishDocs("p1")).status(), 0);
        // A missing token gives an empty text here, as it does with login().
        _service->answer("POST", "/api/git/token", 200, QJsonObject{{"other", 1}});
        QCOMPARE(awaitTask(NolvaApi::issueGitToken()), QString());
        _service->answer("POST", "/api/git/token", 200, QJsonObject{{"token", "gt"}});
        // Same address as issueGitToken(); what differs is the body, which requestShape() checks.
        QCOMPARE(awaitTask(NolvaApi::rotateGitKey()), QStringLiteral("gt"));
    }

    // Operations that shape the answer: what they give for the answers the
    // service may send. "error N" is an ApiError with status N.
    void resultShapes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<Probe>("probe");
        QTest::addColumn<QString>("expected");
        // Gives the rows one fixed order of values. The path may end in a star where the operation
        // puts a name there.
        auto add = [](const char *name, const char *path, int status, const QByteArray &answer, Probe probe,
                      const QString &expected) {
            QTest::newRow(name) << QString::fromLatin1(path) << status << answer << probe << expected;
        };
        // Only the inner `settings` object is handed on; "x" next to it falls away.
        add(
            "local run settings", "/api/projects/p1/local-runs/*", 200, R"({"settings":{"port":80},"x":1})",
            [] { return asJson(NolvaApi::saveLocalRun("p1", "compose", QJsonObject{})); }, R"({"port":80})");
        // The service said 200, but without `settings` there is nothing to return. Status 0 marks
        // that the answer and not the request was at fault.
        add(
            "local run without settings", "/api/projects/p1/local-runs/*", 200, R"({"x":1})",
            [] { return asJson(NolvaApi::saveLocalRun("p1", "compose", QJsonObject{})); }, "error 0");
        // A list under `settings` is treated like a missing one.
        add(
            "suggested settings not an object", "/api/projects/p1/local-runs/*", 200, R"({"settings":[1]})",
            [] { return asJson(NolvaApi::suggestLocalRun("p1", "compose", "/x")); }, "error 0");
        // Spaces around the recognised text are cut off on both sides.
        add(
            "dictation trimmed", "/api/dictation/transcribe", 200, R"({"text":"  привет  "})",
            [] { return asText(NolvaApi::transcribeDictation(local("clip.wav"), "ru")); }, "привет");
        // After trimming nothing is left, which counts as no speech recognised: the operation
        // makes a 422 of its own from a 200 answer. A `text` that is not a text ends the same way.
        add(
            "dictation blank", "/api/dictation/transcribe", 200, R"({"text":"   "})",
            [] { return asText(NolvaApi::transcribeDictation(local("clip.wav"), "ru")); }, "error 422");
        add(
            "dictation not a text", "/api/dictation/transcribe", 200, R"({"text":5})",
            [] { return asText(NolvaApi::transcribeDictation(local("clip.wav"), "ru")); }, "error 422");
        // A failure of the service keeps its own status and is not turned into the 422.
        add(
            "dictation refused", "/api/dictation/transcribe", 500, R"({"detail":"down"})",
            [] { return asText(NolvaApi::transcribeDictation(local("clip.wav"), "ru")); }, "error 500");
        add(
            "code review policy", "/api/projects/p1/code-review", 200, R"({"mode":"strict"})",
            [] { return asJson(NolvaApi::codeReviewPolicy("p1")); }, R"({"mode":"strict"})");
        // A 404 is read as review switched off, with `legacy` added so that a caller can tell it
        // from a policy the service really sent. The 500 in the next row stays an error.
        add(
            "code review policy missing", "/api/projects/p1/code-review", 404, R"({"detail":"x","code":"Y"})",
            [] { return asJson(NolvaApi::codeReviewPolicy("p1")); }, R"({"legacy":true,"mode":"off"})");
        add(
            "code review policy broken", "/api/projects/p1/code-review", 500, R"({})",
            [] { return asJson(NolvaApi::codeReviewPolicy("p1")); }, "error 500");
        // The fraction is cut, not rounded: 2.7 gives 2.
        add(
            "accepted pins", "/api/projects/p1/mockups/m1/pins/accept-new", 200, R"({"accepted":2.7})",
            [] { return asNumber(NolvaApi::acceptNewPins("p1", "m1")); }, "2");
        // No body means that no pin was accepted.
        add(
            "accepted pins empty", "/api/projects/p1/mockups/m1/pins/accept-new", 200, "",
            [] { return asNumber(NolvaApi::acceptNewPins("p1", "m1")); }, "0");
        // Numbers beyond what the result holds are clamped, never overflowed.
        add(
            "accepted pins beyond int", "/api/projects/p1/mockups/m1/pins/accept-new", 200, R"({"accepted":1e300})",
            [] { return asNumber(NolvaApi::acceptNewPins("p1", "m1")); }, "2147483647");
        // -9.2e18 would still fit in 64 bits but not in an int, so it lands on the lower limit.
        add(
            "published files below int", "/api/projects/p1/repo/publish-docs", 200, R"({"files":-9.2e18})",
            [] { return asNumber(NolvaApi::publishDocs("p1")); }, "-2147483648");
        // An id may come as a number. 1e19 is more than a signed 64-bit integer holds (about
        // 9.22e18), so it is written in exponent form rather than as digits.
        add(
            "huge numeric channel id", "/api/projects/p1/chat/channels", 200, R"({"id":1e19})",
            [] { return asText(NolvaApi::createChatChannel("p1", "dm", {})); }, "1e+19");
        // The 2 between the objects is skipped, which leaves two of three entries.
        add(
            "applied conclusion", "/api/projects/p1/review-conclusion/c1/apply", 200,
            R"({"applied":[{"a":1},2,{"b":2}]})", [] { return asCount(NolvaApi::applyConclusion("p1", "c1")); },
            "2 objects");
        add(
            "applied conclusion missing", "/api/projects/p1/review-conclusion/c1/apply", 200, R"({})",
            [] { return asCount(NolvaApi::applyConclusion("p1", "c1")); }, "0 objects");
        // A missing value is an empty text here and no failure.
        add(
            "finished conclusion missing", "/api/projects/p1/review-conclusion/c1/finish", 200, R"({})",
            [] { return asText(NolvaApi::finishConclusion("p1", "c1", "")); }, "");
        // A whole number becomes plain digits, with no decimal point.
        add(
            "numeric channel id", "/api/projects/p1/chat/channels", 200, R"({"id":17})",
            [] { return asText(NolvaApi::createChatChannel("p1", "dm", {})); }, "17");
        // The channel may have been made although the answer is empty, so this is no error; the
        // caller just has no id.
        add(
            "channel id of empty answer", "/api/projects/p1/chat/channels", 200, "",
            [] { return asText(NolvaApi::createChatChannel("p1", "dm", {})); }, "");
        add(
            "conference id missing", "/api/projects/p1/conferences", 200, R"({"x":1})",
            [] { return asText(NolvaApi::createConference("p1", "t")); }, "");
        add(
            "kept video", "/api/recordings/r1/keep", 200, R"({"delete_at":"2026-02-01"})",
            [] { return asText(NolvaApi::keepVideo("r1")); }, "2026-02-01");
        add(
            "stand-up now without id", "/api/teams/t1/standups/now", 200, R"({})",
            [] { return asText(NolvaApi::standupNow("t1")); }, "");
        // This list comes under `teams`, and the "x" in it is skipped.
        add(
            "stand-up teams", "/api/standups", 200, R"({"teams":[{"id":"t"},"x"]})",
            [] { return asCount(NolvaApi::standupTeams()); }, "1 objects");
        // `items` is not taken as a substitute for `teams`, so the list stays empty.
        add(
            "stand-up teams missing", "/api/standups", 200, R"({"items":[{"id":"t"}]})",
            [] { return asCount(NolvaApi::standupTeams()); }, "0 objects");
        // Saving with an answer that has no body counts as done, with nothing to show.
        add(
            "saved jobs empty", "/api/projects/p1/jobs", 200, "",
            [] { return asCount(NolvaApi::saveJobs("p1", QJsonArray{})); }, "0 objects");
        add(
            "decided contradiction without items", "/api/projects/p1/documents/d1/contradictions/k1", 200, R"({})",
            [] { return asCount(NolvaApi::decideContradiction("p1", "d1", "k1", "keep", "")); }, "0 objects");
        add(
            "analysis without run", "/api/projects/p1/materials/analyze", 200, R"({})",
            [] { return asText(NolvaApi::analyzeMaterials("p1", {})); }, "");
        // A manifest must have content, so an answer without a body is an error that keeps its
        // HTTP status, 200.
        add(
            "manifest empty", "/api/projects/p1/docs/manifest", 200, "",
            [] { return asJson(NolvaApi::docsManifest("p1")); }, "error 200");
        // For the changes of a path the same empty answer means that there are none.
        add(
            "path changes empty", "/api/projects/p1/docs/changes", 200, "",
            [] { return asJson(NolvaApi::docsPathChanges("p1", "a", 1)); }, "{}");
        // A run that was started has to be described in the answer; without a body the call fails.
        add(
            "code review run empty", "/api/projects/p1/code-review/runs", 200, "",
            [] { return asJson(NolvaApi::startCodeReview("p1", "epic", "e", "main", "abc")); }, "error 200");
        add(
            "prototype page missing", "/api/projects/p1/mockups/m1/html", 404, R"({"detail":"gone"})",
            [] { return asText(NolvaApi::mockupHtml("p1", "m1")); }, "error 404");
        // The page comes back as text and is not parsed as JSON, even though the test serves it
        // with that content type.
        add(
            "prototype page", "/api/projects/p1/mockups/m1/html", 200, "<html>Ок</html>",
            [] { return asText(NolvaApi::mockupHtml("p1", "m1")); }, "<html>Ок</html>");
        add(
            "docs content refused", "/api/projects/p1/docs/content", 403, R"({"detail":"нет доступа"})",
            [] { return asBytes(NolvaApi::docsContent("p1", "a.md")); }, "error 403");
        add(
            "promo prompt", "/api/promo/prompts/video", 200, R"({"prompt":"Сними ролик"})",
            [] { return asText(NolvaApi::promoPrompt("video")); }, "Сними ролик");
        // A prompt that can't be had gives an empty text, whether the service refuses or, as in
        // the next row, sends a list.
        add(
            "promo prompt refused", "/api/promo/prompts/video", 500, R"({})",
            [] { return asText(NolvaApi::promoPrompt("video")); }, "");
        add(
            "promo prompt wrong shape", "/api/promo/prompts/video", 200, R"([1])",
            [] { return asText(NolvaApi::promoPrompt("video")); }, "");
    }

    void resultShapes()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(Probe, probe);
        QFETCH(QString, expected);
        // The content type is the same for JSON, HTML and empty bodies, so a row varies nothing
        // but status and bytes.
        _service->answer("*", path, status, answer, "application/json");
        QString result;
        // Success and failure end in one text, so one column can hold either. A row expecting
        // "error 422" fails as clearly on a result as on another status.
        try {
            auto task = probe();
            result = awaitTask(std::move(task), 20000);
        } catch (const ApiError &error) {
            result = QStringLiteral("error %1").arg(error.status());
        }
        QCOMPARE(result, expected);
    }

    void errorTexts()
    {
        // The 422 that the operation makes itself carries its own message.
        _service->answer("POST", "/api/dictation/transcribe", 200, QJsonObject{{"text", " "}});
        QCOMPARE(failureOf(NolvaApi::transcribeDictation(local("clip.wav"), "ru")).message(),
                 QStringLiteral("Речь в записи не распознана"));
        // The text of a failed page load is built from the status; the service's "gone" does not
        // show. docsContent() below passes the detail through instead.
        _service->answer("GET", "/api/projects/p1/mockups/m1/html", 404, QJsonObject{{"detail", "gone"}});
        QCOMPARE(failureOf(NolvaApi::mockupHtml("p1", "m1")).message(), QStringLiteral("HTTP 404"));
        _service->answer("GET", "/api/projects/p1/docs/content", 403, QJsonObject{{"detail", "нет доступа"}});
        QCOMPARE(failureOf(NolvaApi::docsContent("p1", "a.md")).message(), QStringLiteral("нет доступа"));
        // Even with no service at all the prompt is an empty text and not an exception.
        _service->stop();
        QCOMPARE(awaitTask(NolvaApi::promoPrompt("video")), QString());
    }

    // A valid reference is "turn:" and an id, or "document:", an id, "@" and a version. The ids
    // are in lower case and full length. Each row breaks one of these rules.
    void unknownSourceReferences_data()
    {
        QTest::addColumn<QString>("reference");
        QTest::newRow("upper-case id") << "turn:0123ABCD-0123-4567-89ab-0123456789ab";
        QTest::newRow("short id") << "turn:0123";
        QTest::newRow("no version") << "document:0123abcd-0123-4567-89ab-0123456789ab";
        // The match has to cover the whole reference: the part after a valid id would otherwise
        // reach the request path and climb out of it.
        QTest::newRow("trailing text") << "turn:0123abcd-0123-4567-89ab-0123456789ab/../x";
        QTest::newRow("other kind") << "file:0123abcd-0123-4567-89ab-0123456789ab";
    }

    void unknownSourceReferences()
    {
        QFETCH(QString, reference);
        // The service accepts everything, so the refusal must come from the check of the reference
        // itself.
        _service->answer("*", "/api/*", 200, QJsonObject{});
        QCOMPARE(failureOf(NolvaApi::interviewSource("p1", reference)).message(),
                 QStringLiteral("Неизвестная ссылка на источник."));
        QCOMPARE(_service->requests().size(), 0);
    }

    // A recording is mended before it goes out, and the upload reports its
    // progress as a fraction that ends at 1.
    void recordingUpload()
    {
        QStringList repaired;
        // Takes the place of the real repair and notes which file it was asked to mend. cleanup()
        // removes the port.
        ScriptedVoice::install()->repair = [&repaired](const QString &file) { repaired << file; };
        _service->answer("POST", "/api/projects/p1/interview/recordings", 200, QJsonObject{{"id", "r1"}});
        QList<double> fractions;
        RecordingUploadOptions options;
        options.onProgress = [&fractions](double f) { fractions << f; };
        const QJsonObject record = awaitTask(NolvaApi::uploadRecording("p1", local("clip.wav"), "answer", options));
        QCOMPARE(record.value("id").toString(), QStringLiteral("r1"));
        // Exactly one repair, and of the uploaded file itself.
        QCOMPARE(repaired, QStringList{local("clip.wav")});
        QVERIFY(!fractions.isEmpty());
        // The number of steps depends on how the data goes out and is not checked, just that there
        // are some and that they end at 1.
        QCOMPARE(fractions.last(), 1.0);
        for (double f : fractions)
            QVERIFY(f >= 0.0 && f <= 1.0);
    }

    void jobLogPieces()
    {
        StandInAnswer log;
        log.contentType = "text/plain";
        // The Cyrillic text takes several bytes per letter, so the callback must get properly
        // decoded text and not single bytes.
        log.pieces = {"строка 1\n", "строка 2\n"};
        _service->answer("GET", "/api/projects/p1/jobs/runs/r1/logs", log);
        QString text;
        awaitTask(NolvaApi::jobLogs("p1", "r1", [&text](const QString &piece) { text += piece; }));
        // The joined text is compared rather than the pieces, since the network may cut the data
        // at other places than the service did.
        QCOMPARE(text, QStringLiteral("строка 1\nстрока 2\n"));
        // A refused log reports the status alone; the service's detail does not appear.
        _service->answer("GET", "/api/projects/p1/jobs/runs/r1/logs", 404, QJsonObject{{"detail", "x"}});
        QCOMPARE(failureOf(NolvaApi::jobLogs("p1", "r1", [](const QString &) {})).message(),
                 QStringLiteral("HTTP 404"));
    }

    // Downloads keep what was there when they fail and replace it when they succeed.
    void downloadsReplaceOnlyWhenComplete()
    {
        const QString target = local("kept.bin");
        {
            // The inner block closes the file, so "old" is on disk before the download starts.
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old");
        }
        _service->answer("GET", "/api/projects/p1/documents/d1/file", 403, QJsonObject{{"detail", "нет"}});
        QCOMPARE(failureOf(NolvaApi::downloadDocument("p1", "d1", target)).message(), QStringLiteral("HTTP 403"));
        QFile check(target);
        QVERIFY(check.open(QIODevice::ReadOnly));
        // The refused download may neither empty the file nor write the error text into it.
        QCOMPARE(check.readAll(), QByteArray("old"));
        // Closed before the next download replaces the file, and opened again afterwards to read
        // the new content.
        check.close();
        _service->handle("GET", "/api/projects/p1/files/content", [](const RecordedRequest &request) {
            return StandInAnswer::file(request, QByteArray(5000, 'd'));
        });
        // Starts at -1, which no progress report gives, so a callback that is not called can't
        // pass for one that reported 0.
        qint64 last = -1;
        awaitTask(
            NolvaApi::downloadDataFile("p1", "a b/c", target, "prod", [&last](qint64 done, qint64) { last = done; }));
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), QByteArray(5000, 'd'));
        // The last report has to name the full size, 5000 bytes.
        QCOMPARE(last, qint64(5000));
    }

    void requestShape()
    {
        QFETCH(Call, call);
        QFETCH(QByteArray, method);
        QFETCH(QString, rawPath);
        QFETCH(QString, query);
        QFETCH(QByteArray, body);

        // One answer that every result shape accepts.
        _service->answer("*", "/api/*", 200,
                         QJsonObject{{"settings", QJsonObject{}}, {"text", "ok"}, {"items", QJsonArray{}}});
        // An ApiError would otherwise end the row as an unexpected exception; this way the status
        // and message are printed.
        try {
            auto task = call();
            awaitTask(std::move(task), 20000);
        } catch (const ApiError &error) {
            QFAIL(qPrintable(QStringLiteral("ApiError %1: %2").arg(QString::number(error.status()), error.message())));
        }
        const auto requests = _service->requests();
        // One operation, one request. An extra one, such as a lookup beforehand, fails the row.
        QCOMPARE(requests.size(), 1);
        const RecordedRequest &seen = requests.first();
        QCOMPARE(seen.method, method);
        // The path is compared as it was sent, still escaped. Decoded, "w%2F2" and "w/2" would
        // look alike, although the first is one segment and the second is two.
        QCOMPARE(QString::fromLatin1(seen.rawPath), rawPath);
        // The query is compared decoded, which keeps the expected texts readable; describeQuery()
        // still shows a value that was split.
        QCOMPARE(describeQuery(seen.query), query);
        // "-" asks for no body at all, which is different from "{}", an empty JSON object.
        if (body == "-") {
            QCOMPARE(seen.body, QByteArray());
        } else if (body == "raw") {
            // "raw" means the file itself is the body. Its content type and the size of clip.wav
            // are checked, not each byte.
            QCOMPARE(seen.header("content-type"), QByteArray("application/octet-stream"));
            QCOMPARE(seen.body.size(), qsizetype(2048));
        } else if (body.startsWith("multipart:")) {
            // 10 is the length of the "multipart:" mark in front of the parts.
            QCOMPARE(describeParts(seen), QString::fromUtf8(body.mid(10)));
        } else {
            // Compares the start of the header, so a charset after the type is allowed.
            QVERIFY2(seen.header("content-type").startsWith("application/json"),
                     seen.header("content-type").constData());
            // Both sides are compared as JSON values, so spacing and the order of keys don't
            // matter, but types do: 3 is not "3".
            QCOMPARE(seen.json(), json_literal::value(body));
        }
    }
};

// One row for each way an operation builds its request, grouped by area. The columns are the call,
// the method, the escaped path, the decoded query and the body. A GET or DELETE row has "-" as
// body, while a POST with nothing to say has "{}". Where an optional argument changes the request,
// there is one row without it and one with it. A new operation needs a row here, and its answer
// has to fit the shared one in requestShape().
void TestApiOperations::addShapeRows()
{
    // Sign-in and account
    row(
        "login", [] { return drop(NolvaApi::login(QString(), "a@b.c", "pw")); }, "POST", "/api/auth/login", "",
        R"({"email":"a@b.c","password":"pw"})");
    // The access token is not part of the body; signInHeadersAndTokens() checks that it travels in
    // the header.
    row(
        "issueToken", [] { return drop(NolvaApi::issueToken(QString(), "acc", "Nolva Helper — box")); }, "POST",
        "/api/mcp/tokens", "", R"({"name":"Nolva Helper — box"})");
    row(
        "registrationOpen", [] { return drop(NolvaApi::registrationOpen(QString())); }, "GET", "/api/auth/options", "",
        "-");
    // The operation returns a void task already, so it fits Call without drop().
    row(
        "resendVerification", [] { return NolvaApi::resendVerification(QString(), "a@b.c"); }, "POST",
        "/api/auth/verify/resend", "", R"({"email":"a@b.c"})");
    // The names are joined with commas into a single `keys` parameter instead of one parameter per
    // name.
    row(
        "myColors",
        [] {
            return drop(NolvaApi::myColors({"accent", "chat bg"}));
        },
        "GET", "/api/me/colors", "keys=accent,chat bg", "-");
    // With no names the parameter is left out, not sent empty.
    row(
        "myColors none", [] { return drop(NolvaApi::myColors({})); }, "GET", "/api/me/colors", "", "-");
    // The name is a single path segment: '/' becomes %2F, since it would otherwise add a segment,
    // and '#' becomes %23, since it would cut the rest off as a fragment.
    row(
        "setMyColor", [] { return drop(NolvaApi::setMyColor("chat/bg#1", "#ff0000")); }, "PUT",
        "/api/me/colors/chat%2Fbg%231", "", R"({"color":"#ff0000"})");
    row(
        "developerSkills", [] { return drop(NolvaApi::developerSkills()); }, "GET", "/api/me/developer-skills", "",
        "-");
    row(
        "backupDeveloperSkills",
        [] {
            return drop(NolvaApi::backupDeveloperSkills("r7", QJsonObject{{"a/SKILL.md", "x"}}));
        },
        "POST", "/api/me/developer-skills", "", R"({"revision":"r7","files":{"a/SKILL.md":"x"}})");
    row(
        "notifications", [] { return drop(NolvaApi::notifications()); }, "GET", "/api/notifications", "", "-");
    // A POST without arguments still sends an empty JSON object.
    row(
        "readNotifications", [] { return drop(NolvaApi::readNotifications()); }, "POST", "/api/notifications/read", "",
        "{}");
    row(
        "probeModel", [] { return drop(NolvaApi::probeModel()); }, "POST", "/api/diagnostics/llm", "", "{}");

    // Workgroups, projects, members
    row(
        "workgroups", [] { return drop(NolvaApi::workgroups()); }, "GET", "/api/workgroups", "", "-");
    row(
        "workgroupProjects", [] { return drop(NolvaApi::workgroupProjects("w1")); }, "GET",
        "/api/workgroups/w1/projects", "", "-");
    // A slash inside an id must not open a new level of the path.
    row(
        "workgroupMembers", [] { return drop(NolvaApi::workgroupMembers("w/2")); }, "GET",
        "/api/workgroups/w%2F2/members", "", "-");
    row(
        "teams", [] { return drop(NolvaApi::teams("w1")); }, "GET", "/api/workgroups/w1/teams", "", "-");
    // The arguments after the workgroup go out in the order name, slug, idea, team, source to
    // clone, flow. The source is sent even when it is blank.
    row(
        "createProject",
        [] { return drop(NolvaApi::createProject("w1", "Shop", "shop", "sell", "t1", "", "express")); }, "POST",
        "/api/workgroups/w1/projects", "",
        R"({"name":"Shop","slug":"shop","idea":"sell","team_id":"t1","clone_from":"","flow":"express"})");
    row(
        "projects", [] { return drop(NolvaApi::projects()); }, "GET", "/api/projects", "", "-");
    row(
        "project", [] { return drop(NolvaApi::project("p1")); }, "GET", "/api/projects/p1", "", "-");
    // '?', '=', '#' and '&' of the id are escaped, and the empty query column shows that no part
    // of the id was taken for a parameter.
    row(
        "project id with query marks", [] { return drop(NolvaApi::project("a?b=1#c&d")); }, "GET",
        "/api/projects/a%3Fb%3D1%23c%26d", "", "-");
    // Sends name and description alone. setStage() below uses the same address with nothing but
    // the stage, so neither touches the other's fields.
    row(
        "updateProject", [] { return NolvaApi::updateProject("p1", "N", "D"); }, "PATCH", "/api/projects/p1", "",
        R"({"name":"N","description":"D"})");
    row(
        "setStage", [] { return NolvaApi::setStage("p1", 3); }, "PATCH", "/api/projects/p1", "", R"({"stage":3})");
    // The typed confirmation goes into the query, as the request has no body. Its '&' must be
    // escaped, or the service would see just "my shop ".
    row(
        "deleteProject", [] { return drop(NolvaApi::deleteProject("p1", "my shop & co")); }, "DELETE",
        "/api/projects/p1", "confirm=my shop & co", "-");
    row(
        "members", [] { return drop(NolvaApi::members("p1")); }, "GET", "/api/projects/p1/members", "", "-");
    row(
        "setMember", [] { return drop(NolvaApi::setMember("p1", "u1", "dev", "edit")); }, "POST",
        "/api/projects/p1/members", "", R"({"user_id":"u1","func":"dev","permission":"edit"})");
    // The caller names no permission; it follows from the function. A client gets "comment", and
    // "dev" in the next row gets "edit".
    row(
        "attachMember client", [] { return drop(NolvaApi::attachMember("p1", "c@d.e", "client")); }, "POST",
        "/api/projects/p1/members/attach", "", R"({"email":"c@d.e","func":"client","permission":"comment"})");
    row(
        "attachMember other", [] { return drop(NolvaApi::attachMember("p1", "c@d.e", "dev")); }, "POST",
        "/api/projects/p1/members/attach", "", R"({"email":"c@d.e","func":"dev","permission":"edit"})");
    row(
        "removeMember", [] { return drop(NolvaApi::removeMember("p1", "m1")); }, "DELETE",
        "/api/projects/p1/members/m1", "", "-");
    row(
        "projectInvites", [] { return drop(NolvaApi::projectInvites("p1")); }, "GET", "/api/projects/p1/invites", "",
        "-");
    row(
        "inviteMember", [] { return drop(NolvaApi::inviteMember("p1", "x@y.z", "pm")); }, "POST",
        "/api/projects/p1/invites", "", R"({"email":"x@y.z","func":"pm"})");
    row(
        "revokeInvite", [] { return drop(NolvaApi::revokeInvite("p1", "i1")); }, "DELETE",
        "/api/projects/p1/invites/i1", "", "-");
    row(
        "setFlow", [] { return drop(NolvaApi::setFlow("p1", "express")); }, "POST", "/api/projects/p1/flow", "",
        R"({"flow":"express"})");
    row(
        "gates", [] { return drop(NolvaApi::gates("p1")); }, "GET", "/api/projects/p1/gates", "", "-");
    // `on` refers to the gates being off: true switches them off.
    row(
        "setGatesOff", [] { return drop(NolvaApi::setGatesOff("p1", true)); }, "POST", "/api/projects/p1/gates-off", "",
        R"({"on":true})");
    row(
        "setExpressAgents", [] { return drop(NolvaApi::setExpressAgents("p1", 3)); }, "POST",
        "/api/projects/p1/express-agents", "", R"({"agents":3})");
    row(
        "projectBusy", [] { return drop(NolvaApi::projectBusy("p1")); }, "GET", "/api/projects/p1/busy", "", "-");
    // The title goes out as UTF-8 and is compared after parsing.
    row(
        "appEvent", [] { return NolvaApi::appEvent("p1", "sync", "Синхронизация"); }, "POST",
        "/api/projects/p1/app-events", "", R"({"action":"sync","title":"Синхронизация"})");
    // Filters that are not set leave no trace in the query.
    row(
        "activity no filters", [] { return drop(NolvaApi::activity("p1")); }, "GET", "/api/projects/p1/activity", "",
        "-");
    // Times are turned into UTC: 03:04:05 at three hours east is 00:04:05Z. The groups are joined
    // with commas, and the search text is trimmed before it is sent as `q`.
    row(
        "activity all filters",
        [] {
            ActivityFilters f;
            f.before = 120;
            f.groups = {"docs", "git"};
            f.user = "u1";
            f.since = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), QTimeZone(3 * 3600));
            f.until = QDateTime(QDate(2026, 1, 3), QTime(0, 0), QTimeZone::utc());
            f.search = "  a&b  ";
            return drop(NolvaApi::activity("p1", f));
        },
        "GET", "/api/projects/p1/activity",
        "before=120&groups=docs,git&user=u1&since=2026-01-02T00:04:05Z&until=2026-01-03T00:00:00Z&q=a&b", "-");
    // A search of nothing but spaces is empty after trimming, so `q` is left out.
    row(
        "activity blank search",
        [] {
            ActivityFilters f;
            f.search = "   ";
            return drop(NolvaApi::activity("p1", f));
        },
        "GET", "/api/projects/p1/activity", "", "-");

    // Express builds
    row(
        "express", [] { return drop(NolvaApi::express("p1")); }, "GET", "/api/projects/p1/express", "", "-");
    // Version 0 stands for the latest and is not sent; the next row shows a real version as a
    // parameter.
    row(
        "expressBuildTask latest", [] { return drop(NolvaApi::expressBuildTask("p1", 0)); }, "GET",
        "/api/projects/p1/express/build-task", "", "-");
    row(
        "expressBuildTask version", [] { return drop(NolvaApi::expressBuildTask("p1", 3)); }, "GET",
        "/api/projects/p1/express/build-task", "version=3", "-");
    row(
        "expressAuditTask", [] { return drop(NolvaApi::expressAuditTask("p1")); }, "GET",
        "/api/projects/p1/express/audit-task", "", "-");
    // The version is a number in the path, the revision an escaped segment: "r/1" becomes r%2F1.
    row(
        "expressRevision", [] { return drop(NolvaApi::expressRevision("p1", 2, "r/1")); }, "GET",
        "/api/projects/p1/express/versions/2/revisions/r%2F1", "", "-");
    // The second number is the offset. The page size of 50 comes from the operation and not from
    // this call.
    row(
        "expressJournal", [] { return drop(NolvaApi::expressJournal("p1", 2, 100)); }, "GET",
        "/api/projects/p1/express/versions/2/journal", "offset=100&limit=50", "-");
    row(
        "expressActions", [] { return drop(NolvaApi::expressActions("p1")); }, "GET",
        "/api/projects/p1/express/actions", "", "-");
    row(
        "recordExpressAction",
        [] {
            return NolvaApi::recordExpressAction("p1", QJsonObject{{"kind", "plan"}});
        },
        "POST", "/api/projects/p1/express/actions", "", R"({"kind":"plan"})");
    // The third argument changes the address to action-attempts; the body stays the same.
    row(
        "recordExpressAction attempt",
        [] {
            return NolvaApi::recordExpressAction("p1", QJsonObject{{"kind", "plan"}}, true);
        },
        "POST", "/api/projects/p1/express/action-attempts", "", R"({"kind":"plan"})");
    row(
        "expressTaskQuestions", [] { return drop(NolvaApi::expressTaskQuestions("p1", 2)); }, "GET",
        "/api/projects/p1/express/versions/2/questions", "", "-");
    // Same address as the row above. Here the answered questions are asked for as well, since
    // delivery needs the answers.
    row(
        "expressTaskAnswerDelivery", [] { return drop(NolvaApi::expressTaskAnswerDelivery("p1", 2)); }, "GET",
        "/api/projects/p1/express/versions/2/questions", "include_answered=true", "-");
    // The attempt and the key are taken from the question. It has no revision here, and the field
    // is sent as null rather than left out.
    row(
        "answerExpressTask",
        [] {
            return drop(NolvaApi::answerExpressTask("p1", 2, QJsonObject{{"attempt_id", "a1"}, {"key", "k"}}, "yes"));
        },
        "POST", "/api/projects/p1/express/versions/2/questions", "",
        R"({"attempt_id":"a1","revision":null,"key":"k","answer":"yes"})");
    row(
        "expressNextVersion", [] { return drop(NolvaApi::expressNextVersion("p1", "more")); }, "POST",
        "/api/projects/p1/express/versions", "", R"({"changes":"more"})");
    row(
        "expressAddChanges", [] { return drop(NolvaApi::expressAddChanges("p1", 2, "more")); }, "POST",
        "/api/projects/p1/express/versions/2/changes", "", R"({"changes":"more"})");
    row(
        "expressOperation",
        [] {
            return drop(NolvaApi::expressOperation("p1", 2, "retry", QJsonObject{{"a", 1}}));
        },
        "POST", "/api/projects/p1/express/versions/2/retry", "", R"({"a":1})");
    // Unlike an id, the operation may consist of several segments: its slashes stay, while the
    // space and '#' inside a segment are escaped.
    row(
        "expressOperation of several segments",
        [] {
            return drop(NolvaApi::expressOperation("p1", 2, "changes/t 1#/decide", QJsonObject{{"a", 1}}));
        },
        "POST", "/api/projects/p1/express/versions/2/changes/t%201%23/decide", "", R"({"a":1})");
    // The Markdown report travels next to the status object and not inside it.
    row(
        "expressBuildStatus",
        [] {
            return drop(NolvaApi::expressBuildStatus("p1", 2, QJsonObject{{"state", "ok"}}, "# done"));
        },
        "POST", "/api/projects/p1/express/versions/2/status", "", R"({"status":{"state":"ok"},"report_md":"# done"})");
    // The call names the commit before the tag. A blank override is left out of the body; the next
    // row shows it as review_override.
    row(
        "expressFix",
        [] {
            return drop(NolvaApi::expressFix("p1", 2, QJsonObject{{"ok", true}}, "", "abc", "v2"));
        },
        "POST", "/api/projects/p1/express/versions/2/fix", "",
        R"({"git_tag":"v2","commit_sha":"abc","acceptance":{"ok":true}})");
    // An empty acceptance is still sent as {}, so the service sees that the key is there.
    row(
        "expressFix override",
        [] { return drop(NolvaApi::expressFix("p1", 2, QJsonObject{}, "because", "abc", "v2")); }, "POST",
        "/api/projects/p1/express/versions/2/fix", "",
        R"({"git_tag":"v2","commit_sha":"abc","acceptance":{},"review_override":"because"})");
    row(
        "expressTechAudit", [] { return drop(NolvaApi::expressTechAudit("p1", 2)); }, "POST",
        "/api/projects/p1/express/versions/2/audit", "", "{}");
    // `note` is part of the body even though the caller gave none.
    row(
        "expressDecideAudit",
        [] {
            return drop(NolvaApi::expressDecideAudit("p1", 2, QJsonObject{{"f1", "fix"}}));
        },
        "POST", "/api/projects/p1/express/versions/2/audit/decide", "", R"({"decisions":{"f1":"fix"},"note":""})");
    row(
        "expressBrief", [] { return drop(NolvaApi::expressBrief("p1")); }, "POST", "/api/projects/p1/express/brief", "",
        R"({"content_md":""})");
    row(
        "expressDrafts", [] { return drop(NolvaApi::expressDrafts("p1")); }, "POST", "/api/projects/p1/express/drafts",
        "", "{}");
    row(
        "expressDeploy", [] { return drop(NolvaApi::expressDeploy("p1")); }, "POST", "/api/projects/p1/express/deploy",
        "", "{}");
    row(
        "expressToClassic", [] { return drop(NolvaApi::expressToClassic("p1")); }, "POST",
        "/api/projects/p1/express/to-classic", "", "{}");
    row(
        "expressBuildBranch", [] { return drop(NolvaApi::expressBuildBranch("p1")); }, "POST",
        "/api/projects/p1/repo/build-access", "", "{}");

    // Repository
    row(
        "repo", [] { return drop(NolvaApi::repo("p1")); }, "GET", "/api/projects/p1/repo", "", "-");
    row(
        "createRepo", [] { return NolvaApi::createRepo("p1"); }, "POST", "/api/projects/p1/repo", "", "{}");
    row(
        "importRepo", [] { return drop(NolvaApi::importRepo("p1", "https://h/r.git", "me", "tok")); }, "POST",
        "/api/projects/p1/repo/import", "", R"({"url":"https://h/r.git","username":"me","token":"tok"})");
    row(
        "moveToGitea", [] { return drop(NolvaApi::moveToGitea("p1")); }, "POST", "/api/projects/p1/repo/move-to-gitea",
        "", "{}");
    row(
        "promoteToDev", [] { return drop(NolvaApi::promoteToDev("p1")); }, "POST", "/api/projects/p1/repo/promote", "",
        "{}");
    row(
        "publishDocs", [] { return drop(NolvaApi::publishDocs("p1")); }, "POST", "/api/projects/p1/repo/publish-docs",
        "", "{}");
    row(
        "repoConnect", [] { return drop(NolvaApi::repoConnect("p1")); }, "GET", "/api/projects/p1/repo/connect", "",
        "-");
    row(
        "repoFlow", [] { return drop(NolvaApi::repoFlow("p1")); }, "GET", "/api/projects/p1/repo/flow", "", "-");
    row(
        "repoBranches", [] { return drop(NolvaApi::repoBranches("p1")); }, "GET", "/api/projects/p1/repo/branches", "",
        "-");
    // The branch name holds '&', '=' and a literal "%41". All have to be escaped: sent as it is,
    // "%41" would arrive as "A". 60 is the number of commits to skip, and the page size of 30 is
    // added by the operation.
    row(
        "repoCommits", [] { return drop(NolvaApi::repoCommits("p1", "feature/a&b=c%41", 60)); }, "GET",
        "/api/projects/p1/repo/commits", "ref=feature/a&b=c%41&limit=30&skip=60", "-");
    row(
        "repoCommit", [] { return drop(NolvaApi::repoCommit("p1", "abc")); }, "GET",
        "/api/projects/p1/repo/commits/abc", "", "-");
    row(
        "repoPushes", [] { return drop(NolvaApi::repoPushes("p1")); }, "GET", "/api/projects/p1/repo/pushes", "", "-");
    row(
        "repoPush", [] { return drop(NolvaApi::repoPush("p1", "9")); }, "GET", "/api/projects/p1/repo/pushes/9", "",
        "-");
    // The '#' of the branch and the space in the path go into the query escaped. Without an
    // earlier name of the file, old_path is left out.
    row(
        "repoDiff", [] { return drop(NolvaApi::repoDiff("p1", "main", "dev#2", "src/a b.c", "")); }, "GET",
        "/api/projects/p1/repo/diff", "base=main&head=dev#2&path=src/a b.c", "-");
    // For a renamed file the old name goes along, so the service can compare the two.
    row(
        "repoDiff renamed", [] { return drop(NolvaApi::repoDiff("p1", "main", "dev", "b.c", "a.c")); }, "GET",
        "/api/projects/p1/repo/diff", "base=main&head=dev&path=b.c&old_path=a.c", "-");
    // The device is added from the endpoint; the caller passes nothing.
    row(
        "issueGitToken", [] { return drop(NolvaApi::issueGitToken()); }, "POST", "/api/git/token", "",
        R"({"device":"box#0a1b2c3d"})");
    // Without a device in the body, the same address serves to rotate the key.
    row(
        "rotateGitKey", [] { return drop(NolvaApi::rotateGitKey()); }, "POST", "/api/git/token", "", "{}");
    row(
        "mergeInfo", [] { return drop(NolvaApi::mergeInfo("p1")); }, "GET", "/api/projects/p1/merge-requests", "", "-");
    row(
        "mergeRequest", [] { return drop(NolvaApi::mergeRequest("p1", 4)); }, "GET",
        "/api/projects/p1/merge-requests/4", "", "-");
    row(
        "openMergeRequest", [] { return drop(NolvaApi::openMergeRequest("p1", "feat", "T")); }, "POST",
        "/api/projects/p1/merge-requests", "", R"({"source_branch":"feat","title":"T"})");
    // The decision is the last part of the path and the comment is the body.
    row(
        "decideMergeRequest", [] { return drop(NolvaApi::decideMergeRequest("p1", 4, "merge", "ok")); }, "POST",
        "/api/projects/p1/merge-requests/4/merge", "", R"({"comment":"ok"})");
    row(
        "commentMergeRequest", [] { return drop(NolvaApi::commentMergeRequest("p1", 4, "hi")); }, "POST",
        "/api/projects/p1/merge-requests/4/comments", "", R"({"body":"hi"})");
    row(
        "releases", [] { return drop(NolvaApi::releases("p1")); }, "GET", "/api/projects/p1/releases", "", "-");
    row(
        "createRelease", [] { return drop(NolvaApi::createRelease("p1")); }, "POST", "/api/projects/p1/releases", "",
        "{}");
    row(
        "shipRelease", [] { return drop(NolvaApi::shipRelease("p1", "r1")); }, "POST",
        "/api/projects/p1/releases/r1/ship", "", "{}");

    // Artifacts and product versions
    row(
        "artifacts", [] { return drop(NolvaApi::artifacts("p1")); }, "GET", "/api/projects/p1/artifacts", "", "-");
    row(
        "patchArtifact",
        [] {
            return drop(NolvaApi::patchArtifact("p1", "a1", QJsonObject{{"title", "T"}}));
        },
        "PATCH", "/api/projects/p1/artifacts/a1", "", R"({"title":"T"})");
    row(
        "deleteArtifact", [] { return drop(NolvaApi::deleteArtifact("p1", "a1")); }, "DELETE",
        "/api/projects/p1/artifacts/a1", "", "-");
    row(
        "downloadArtifact", [] { return NolvaApi::downloadArtifact("p1", "a1", local("artifact.bin")); }, "GET",
        "/api/projects/p1/artifacts/a1/file", "", "-");
    // No expiry is sent as an explicit null.
    row(
        "createArtifactLink no expiry", [] { return drop(NolvaApi::createArtifactLink("p1", "a1", std::nullopt)); },
        "POST", "/api/projects/p1/artifacts/a1/links", "", R"({"expires_at":null})");
    // 12:00 at 7200 seconds east is 10:00 in UTC, which is the form that is sent.
    row(
        "createArtifactLink expiry",
        [] {
            return drop(
                NolvaApi::createArtifactLink("p1", "a1", QDateTime(QDate(2026, 5, 1), QTime(12, 0), QTimeZone(7200))));
        },
        "POST", "/api/projects/p1/artifacts/a1/links", "", R"({"expires_at":"2026-05-01T10:00:00Z"})");
    // A change with nothing set sends an empty object: fields that were not touched are left out,
    // so they can't overwrite anything.
    row(
        "patchArtifactLink nothing", [] { return drop(NolvaApi::patchArtifactLink("p1", "l1")); }, "PATCH",
        "/api/projects/p1/artifact-links/l1", "", "{}");
    // Clearing the expiry has a flag of its own, because a missing expires_at already means "leave
    // it as it is".
    row(
        "patchArtifactLink clear",
        [] {
            ArtifactLinkChange change;
            change.clearExpiry = true;
            return drop(NolvaApi::patchArtifactLink("p1", "l1", change));
        },
        "PATCH", "/api/projects/p1/artifact-links/l1", "", R"({"clear_expiry":true})");
    // `revoked` is sent although it is false: being set to false is not the same as not being set.
    row(
        "patchArtifactLink all",
        [] {
            ArtifactLinkChange change;
            change.revoked = false;
            change.expiresAt = QDateTime(QDate(2026, 5, 1), QTime(0, 0), QTimeZone::utc());
            return drop(NolvaApi::patchArtifactLink("p1", "l1", change));
        },
        "PATCH", "/api/projects/p1/artifact-links/l1", "", R"({"revoked":false,"expires_at":"2026-05-01T00:00:00Z"})");
    row(
        "createArtifactVersion", [] { return drop(NolvaApi::createArtifactVersion("p1", "v1.0")); }, "POST",
        "/api/projects/p1/artifact-versions", "", R"({"label":"v1.0"})");
    // The text fields are sent even when blank, `origin` is filled in by the operation, and the
    // file comes last.
    row(
        "uploadArtifact plain", [] { return drop(NolvaApi::uploadArtifact("p1", "v1", local("clip.wav"), "build")); },
        "POST", "/api/projects/p1/artifact-versions/v1/files", "",
        "multipart:kind=build;title=;note=;component=;target=;origin=helper;file@clip.wav");
    // `variant` and `meta` appear only when they are set; `meta` goes into the form as compact
    // JSON text.
    row(
        "uploadArtifact options",
        [] {
            ArtifactUploadOptions o;
            o.title = "T";
            o.note = "N";
            o.variant = 2;
            o.meta = QJsonObject{{"w", 1}};
            return drop(NolvaApi::uploadArtifact("p1", "v1", local("clip.wav"), "design", o));
        },
        "POST", "/api/projects/p1/artifact-versions/v1/files", "",
        "multipart:kind=design;title=T;note=N;component=;target=;origin=helper;variant=2;meta={\"w\":1};file@clip.wav");
    row(
        "versionDocs", [] { return drop(NolvaApi::versionDocs("p1", "v1")); }, "GET",
        "/api/projects/p1/artifact-versions/v1/docs", "", "-");
    row(
        "readVersionDoc", [] { return drop(NolvaApi::readVersionDoc("p1", "v1", "d1")); }, "GET",
        "/api/projects/p1/artifact-versions/v1/docs/d1", "", "-");
    row(
        "restoreVersionDocs",
        [] {
            return drop(NolvaApi::restoreVersionDocs("p1", "v1", {"d1", "d2"}));
        },
        "POST", "/api/projects/p1/artifact-versions/v1/restore-docs", "", R"({"document_ids":["d1","d2"]})");
    row(
        "buildArtifactVersion", [] { return drop(NolvaApi::buildArtifactVersion("p1", "v1")); }, "POST",
        "/api/projects/p1/artifact-versions/v1/build", "", "{}");
    // The reference is sent even though the caller names none.
    row(
        "tagArtifactVersion", [] { return drop(NolvaApi::tagArtifactVersion("p1", "v1")); }, "POST",
        "/api/projects/p1/artifact-versions/v1/tag", "", R"({"ref":""})");
    row(
        "previewVersion", [] { return drop(NolvaApi::previewVersion("p1", "v1")); }, "POST",
        "/api/projects/p1/artifact-versions/v1/preview", "", "{}");
    // The address is that of previewVersion(); the method alone decides between starting and
    // removing.
    row(
        "dropPreview", [] { return drop(NolvaApi::dropPreview("p1", "v1")); }, "DELETE",
        "/api/projects/p1/artifact-versions/v1/preview", "", "-");
    row(
        "switchDevToVersion", [] { return drop(NolvaApi::switchDevToVersion("p1", "v1")); }, "POST",
        "/api/projects/p1/artifact-versions/v1/dev", "", "{}");
    row(
        "startPath", [] { return drop(NolvaApi::startPath("p1", "v1", "fix")); }, "POST",
        "/api/projects/p1/artifact-versions/v1/path", "", R"({"name":"fix"})");
    row(
        "resetDevVersion", [] { return drop(NolvaApi::resetDevVersion("p1")); }, "POST",
        "/api/projects/p1/dev-version/reset", "", "{}");
    row(
        "builds", [] { return drop(NolvaApi::builds("p1")); }, "GET", "/api/projects/p1/builds", "", "-");
    row(
        "runBuild", [] { return drop(NolvaApi::runBuild("p1", "b1")); }, "POST", "/api/projects/p1/builds/b1", "",
        "{}");

    // Hosting and environments
    row(
        "createInfra", [] { return drop(NolvaApi::createInfra("p1")); }, "POST", "/api/projects/p1/infra", "", "{}");
    row(
        "deploy", [] { return drop(NolvaApi::deploy("p1")); }, "GET", "/api/projects/p1/deploy", "", "-");
    // The manifest is wrapped together with the document it was made from.
    row(
        "saveDeploy",
        [] {
            return drop(NolvaApi::saveDeploy("p1", QJsonObject{{"a", 1}}, "doc1"));
        },
        "PUT", "/api/projects/p1/deploy", "", R"({"manifest":{"a":1},"source_doc":"doc1"})");
    row(
        "domains", [] { return drop(NolvaApi::domains("p1")); }, "GET", "/api/projects/p1/domains", "", "-");
    // The call takes component, environment and host in that order. Three texts are easily
    // swapped, and this row would show it.
    row(
        "addDomain", [] { return drop(NolvaApi::addDomain("p1", "web", "prod", "shop.example")); }, "POST",
        "/api/projects/p1/domains", "", R"({"host":"shop.example","env":"prod","component":"web"})");
    // The host is one segment, so both the space and the slash are escaped.
    row(
        "checkDomain", [] { return drop(NolvaApi::checkDomain("p1", "a b/c")); }, "GET",
        "/api/projects/p1/domains/a%20b%2Fc/check", "", "-");
    // A dot inside a name is allowed and stays as it is; walkingIdsAreRefused() covers ids that
    // are nothing but dots.
    row(
        "removeDomain", [] { return drop(NolvaApi::removeDomain("p1", "shop.example")); }, "DELETE",
        "/api/projects/p1/domains/shop.example", "", "-");
    row(
        "services", [] { return drop(NolvaApi::services("p1", "prod")); }, "GET", "/api/projects/p1/services",
        "env=prod", "-");
    row(
        "saveServices",
        [] {
            return drop(NolvaApi::saveServices("p1", QJsonArray{QJsonObject{{"n", "db"}}}));
        },
        "PUT", "/api/projects/p1/services", "", R"({"services":[{"n":"db"}]})");
    // The environment goes into the query, while the body is an empty object.
    row(
        "dumpService", [] { return drop(NolvaApi::dumpService("p1", "db", "prod")); }, "POST",
        "/api/projects/p1/services/db/dump", "env=prod", "{}");
    row(
        "rotateService", [] { return drop(NolvaApi::rotateService("p1", "db", "dev")); }, "POST",
        "/api/projects/p1/services/db/rotate", "env=dev", "{}");
    row(
        "jobs", [] { return drop(NolvaApi::jobs("p1")); }, "GET", "/api/projects/p1/jobs", "", "-");
    // The list is wrapped under `jobs`, so an empty list is still a valid body, one that stands
    // for no jobs.
    row(
        "saveJobs", [] { return drop(NolvaApi::saveJobs("p1", QJsonArray{})); }, "PUT", "/api/projects/p1/jobs", "",
        R"({"jobs":[]})");
    row(
        "runJob", [] { return drop(NolvaApi::runJob("p1", "j1", "prod")); }, "POST", "/api/projects/p1/jobs/j1/run",
        "env=prod", "{}");
    // Stopping names a run under jobs/runs, not the job that runJob() starts.
    row(
        "stopJob", [] { return drop(NolvaApi::stopJob("p1", "r1")); }, "DELETE", "/api/projects/p1/jobs/runs/r1", "",
        "-");
    row(
        "jobLogs", [] { return NolvaApi::jobLogs("p1", "r1", [](const QString &) {}); }, "GET",
        "/api/projects/p1/jobs/runs/r1/logs", "", "-");
    // The limit of 100 comes from the operation's side; the call gives just the project.
    row(
        "serverErrors", [] { return drop(NolvaApi::serverErrors("p1")); }, "GET", "/api/projects/p1/errors",
        "limit=100", "-");
    row(
        "serverErrorsSeen", [] { return NolvaApi::serverErrorsSeen("p1", "prod"); }, "POST",
        "/api/projects/p1/errors/seen", "env=prod", "{}");
    // The component is part of the query here and not of the path. 300 lines are asked for when
    // the caller says nothing.
    row(
        "componentLog", [] { return drop(NolvaApi::componentLog("p1", "prod", "web ui")); }, "GET",
        "/api/projects/p1/errors/log", "env=prod&component=web ui&lines=300", "-");
    row(
        "devEnvironment", [] { return drop(NolvaApi::devEnvironment("p1")); }, "GET",
        "/api/projects/p1/dev-environment", "", "-");
    row(
        "toolchain", [] { return drop(NolvaApi::toolchain("p1")); }, "GET", "/api/projects/p1/toolchain", "", "-");
    // The kind of run is a path segment and the settings are wrapped under their own key.
    row(
        "saveLocalRun",
        [] {
            return drop(NolvaApi::saveLocalRun("p1", "docker compose", QJsonObject{{"port", 80}}));
        },
        "PUT", "/api/projects/p1/local-runs/docker%20compose", "", R"({"settings":{"port":80}})");
    // The caller gives the kind and the folder; host_os is added by the operation.
    row(
        "suggestLocalRun", [] { return drop(NolvaApi::suggestLocalRun("p1", "command", "/home/u/shop")); }, "POST",
        "/api/projects/p1/local-runs/command/suggest", "", R"({"path":"/home/u/shop","host_os":"linux"})");
    row(
        "demoOverview", [] { return drop(NolvaApi::demoOverview("p1")); }, "GET", "/api/projects/p1/demo", "", "-");
    row(
        "demoHosts", [] { return drop(NolvaApi::demoHosts("p1", QJsonArray{"web"})); }, "POST",
        "/api/projects/p1/demo/hosts", "", R"({"components":["web"]})");
    // The call names the device before the port, while the body uses the keys local_port and
    // device.
    row(
        "demoStart", [] { return drop(NolvaApi::demoStart("p1", "d/1", "box", 8080)); }, "POST",
        "/api/projects/p1/demo/d%2F1/start", "", R"({"local_port":8080,"device":"box"})");
    row(
        "demoStop", [] { return drop(NolvaApi::demoStop("p1", "d1")); }, "POST", "/api/projects/p1/demo/d1/stop", "",
        "{}");

    // Agent jobs, AI log, team chat, coding
    row(
        "agentJobs", [] { return drop(NolvaApi::agentJobs("box#0a1b2c3d")); }, "GET", "/api/agent-jobs",
        "device=box#0a1b2c3d", "-");
    row(
        "claimAgentJob", [] { return drop(NolvaApi::claimAgentJob("j1")); }, "POST", "/api/agent-jobs/j1/claim", "",
        "{}");
    // The second argument is the error. The text is sent as well, though none was given.
    row(
        "agentJobResult", [] { return drop(NolvaApi::agentJobResult("j1", "failed")); }, "POST",
        "/api/agent-jobs/j1/result", "", R"({"text":"","error":"failed"})");
    // The device comes from the endpoint; 17 is the entry after which to continue.
    row(
        "aiLog", [] { return drop(NolvaApi::aiLog(17, 50)); }, "GET", "/api/ai-log",
        "device=box#0a1b2c3d&after=17&limit=50", "-");
    row(
        "chatChannels", [] { return drop(NolvaApi::chatChannels("p1")); }, "GET", "/api/projects/p1/chat/channels", "",
        "-");
    // The '&' in the channel id has to be escaped, or the id would arrive as "c".
    row(
        "chat", [] { return drop(NolvaApi::chat("p1", "c&1")); }, "GET", "/api/projects/p1/chat", "channel=c&1", "-");
    row(
        "sendChat", [] { return drop(NolvaApi::sendChat("p1", "hi", "c1")); }, "POST", "/api/projects/p1/chat", "",
        R"({"channel":"c1","body":"hi"})");
    // The channel's kind and members are given here; the title is sent although it was not.
    row(
        "createChatChannel", [] { return drop(NolvaApi::createChatChannel("p1", "dm", {"u2"})); }, "POST",
        "/api/projects/p1/chat/channels", "", R"({"kind":"dm","member_ids":["u2"],"title":""})");
    row(
        "chatCommands", [] { return drop(NolvaApi::chatCommands("p1")); }, "GET", "/api/projects/p1/chat/commands", "",
        "-");
    row(
        "downloadChatFile", [] { return NolvaApi::downloadChatFile("p1", "f1", local("chat.bin")); }, "GET",
        "/api/projects/p1/chat/file/f1", "", "-");
    row(
        "codingFlow", [] { return drop(NolvaApi::codingFlow("p1")); }, "GET", "/api/projects/p1/coding/flow", "", "-");
    row(
        "codingCommand", [] { return drop(NolvaApi::codingCommand("p1", "start epic", "e1")); }, "GET",
        "/api/projects/p1/coding/command", "name=start epic&epic=e1", "-");
    row(
        "submitEpicReview",
        [] {
            return drop(NolvaApi::submitEpicReview("p1", "e1", QJsonObject{{"ok", true}}));
        },
        "POST", "/api/projects/p1/coding/epics/e1/review", "", R"({"ok":true})");
    row(
        "skipCodingCheck", [] { return drop(NolvaApi::skipCodingCheck("p1")); }, "GET", "/api/projects/p1/skip-coding",
        "", "-");
    // The address is that of skipCodingCheck(): GET asks, POST carries it out.
    row(
        "skipCoding", [] { return drop(NolvaApi::skipCoding("p1")); }, "POST", "/api/projects/p1/skip-coding", "",
        "{}");

    // Wizard, preparation, estimate, components
    row(
        "wizard", [] { return drop(NolvaApi::wizard("p1")); }, "GET", "/api/projects/p1/wizard", "", "-");
    row(
        "epics", [] { return drop(NolvaApi::epics("p1")); }, "GET", "/api/projects/p1/epics", "", "-");
    row(
        "task", [] { return drop(NolvaApi::task("p1", "t1")); }, "GET", "/api/projects/p1/tasks/t1", "", "-");
    row(
        "prepQuestions", [] { return drop(NolvaApi::prepQuestions("p1")); }, "GET", "/api/projects/p1/prep/questions",
        "", "-");
    // One run is asked for, not the whole list.
    row(
        "prepRuns", [] { return drop(NolvaApi::prepRuns("p1")); }, "GET", "/api/projects/p1/prep/runs", "limit=1", "-");
    row(
        "startPrep", [] { return drop(NolvaApi::startPrep("p1")); }, "POST", "/api/projects/p1/prep/runs", "", "{}");
    row(
        "suggestPrepOptions", [] { return drop(NolvaApi::suggestPrepOptions("p1", "q1")); }, "POST",
        "/api/projects/p1/prep/questions/q1/suggest", "", "{}");
    row(
        "askCustomerPrep", [] { return drop(NolvaApi::askCustomerPrep("p1", "q1", "why?")); }, "POST",
        "/api/projects/p1/prep/questions/q1/ask-customer", "", R"({"text":"why?"})");
    // The call takes the answer before the option. The reason and the rerun flag are sent with
    // their defaults.
    row(
        "answerPrep", [] { return drop(NolvaApi::answerPrep("p1", "q1", "yes", "o2")); }, "POST",
        "/api/projects/p1/prep/questions/q1/answer", "",
        R"({"option":"o2","answer":"yes","rationale":"","rerun":false})");
    row(
        "estimate", [] { return drop(NolvaApi::estimate("p1")); }, "GET", "/api/projects/p1/estimate", "", "-");
    row(
        "generateEstimate", [] { return drop(NolvaApi::generateEstimate("p1")); }, "POST",
        "/api/projects/p1/estimate/generate", "", "{}");
    row(
        "saveEstimate",
        [] {
            return drop(NolvaApi::saveEstimate("p1", "e1", 42.5, QJsonArray{QJsonObject{{"h", 3}}}));
        },
        "PUT", "/api/projects/p1/estimate/e1", "", R"({"rows":[{"h":3}],"rate":42.5})");
    // The action's name becomes the last segment of the path.
    row(
        "estimateAction", [] { return drop(NolvaApi::estimateAction("p1", "e1", "approve")); }, "POST",
        "/api/projects/p1/estimate/e1/approve", "", "{}");
    row(
        "componentMockups", [] { return drop(NolvaApi::componentMockups("p1")); }, "GET",
        "/api/projects/p1/dev-components/mockups", "", "-");
    row(
        "proposeComponents", [] { return drop(NolvaApi::proposeComponents("p1")); }, "POST",
        "/api/projects/p1/dev-components/propose", "", "{}");
    row(
        "approveAllComponents", [] { return drop(NolvaApi::approveAllComponents("p1")); }, "POST",
        "/api/projects/p1/dev-components/approve-all", "", "{}");
    // The id decides the method: without one the component is created with POST, and with one, in
    // the next row, that component is changed with PATCH.
    row(
        "saveComponent new",
        [] {
            return drop(NolvaApi::saveComponent("p1", QJsonObject{{"name", "web"}}, ""));
        },
        "POST", "/api/projects/p1/dev-components", "", R"({"name":"web"})");
    row(
        "saveComponent existing",
        [] {
            return drop(NolvaApi::saveComponent("p1", QJsonObject{{"name", "web"}}, "c1"));
        },
        "PATCH", "/api/projects/p1/dev-components/c1", "", R"({"name":"web"})");
    row(
        "keepComponent", [] { return drop(NolvaApi::keepComponent("p1", "c1")); }, "POST",
        "/api/projects/p1/dev-components/c1/keep", "", "{}");
    row(
        "deleteComponent", [] { return drop(NolvaApi::deleteComponent("p1", "c1")); }, "DELETE",
        "/api/projects/p1/dev-components/c1", "", "-");

    // Documents
    row(
        "documents", [] { return drop(NolvaApi::documents("p1")); }, "GET", "/api/projects/p1/documents", "", "-");
    row(
        "document", [] { return drop(NolvaApi::document("p1", "d1")); }, "GET", "/api/projects/p1/documents/d1", "",
        "-");
    row(
        "documentVersions", [] { return drop(NolvaApi::documentVersions("p1", "d1")); }, "GET",
        "/api/projects/p1/documents/d1/versions", "", "-");
    row(
        "downloadDocument", [] { return NolvaApi::downloadDocument("p1", "d1", local("doc.md")); }, "GET",
        "/api/projects/p1/documents/d1/file", "", "-");
    // Type and folder have defaults and are sent; origin and path are left out until they are set,
    // as the next row shows.
    row(
        "uploadDocument plain", [] { return drop(NolvaApi::uploadDocument("p1", local("clip.wav"), "Clip")); }, "POST",
        "/api/projects/p1/documents", "", "multipart:type=upload;title=Clip;folder=;file@clip.wav");
    row(
        "uploadDocument options",
        [] {
            DocumentUploadOptions o;
            o.type = "spec";
            o.folder = "docs";
            o.origin = "git";
            o.path = "docs/a.md";
            return drop(NolvaApi::uploadDocument("p1", local("clip.wav"), "Clip", o));
        },
        "POST", "/api/projects/p1/documents", "",
        "multipart:type=spec;title=Clip;folder=docs;origin=git;path=docs/a.md;file@clip.wav");
    row(
        "stageUpload new", [] { return drop(NolvaApi::stageUpload("p1", local("clip.wav"), "spec", "T")); }, "POST",
        "/api/projects/p1/documents/uploads", "", "multipart:type=spec;title=T;file@clip.wav");
    // The document to be replaced is named by an extra field in front of the file. Without it, in
    // the row above, the field is missing altogether.
    row(
        "stageUpload replace", [] { return drop(NolvaApi::stageUpload("p1", local("clip.wav"), "spec", "T", "d1")); },
        "POST", "/api/projects/p1/documents/uploads", "", "multipart:type=spec;title=T;document_id=d1;file@clip.wav");
    row(
        "acceptUpload", [] { return drop(NolvaApi::acceptUpload("p1", "u1")); }, "POST",
        "/api/projects/p1/documents/uploads/u1/accept", "", "{}");
    row(
        "rejectUpload", [] { return drop(NolvaApi::rejectUpload("p1", "u1")); }, "POST",
        "/api/projects/p1/documents/uploads/u1/reject", "", "{}");
    row(
        "setDocStatus", [] { return drop(NolvaApi::setDocStatus("p1", "d1", "approved")); }, "POST",
        "/api/projects/p1/documents/d1/status", "", R"({"status":"approved"})");
    row(
        "signDocument", [] { return drop(NolvaApi::signDocument("p1", "d1")); }, "POST",
        "/api/projects/p1/documents/d1/sign", "", "{}");
    row(
        "setDocVisibility", [] { return NolvaApi::setDocVisibility("p1", "d1", true); }, "POST",
        "/api/projects/p1/documents/d1/visibility", "", R"({"client_visible":true})");
    row(
        "updateDocumentText", [] { return drop(NolvaApi::updateDocumentText("p1", "d1", "# A")); }, "PATCH",
        "/api/projects/p1/documents/d1", "", R"({"content_md":"# A"})");
    row(
        "generateDocument", [] { return drop(NolvaApi::generateDocument("p1", "srs")); }, "POST",
        "/api/projects/p1/documents/generate", "", R"({"type":"srs"})");
    // The local form adds `local` to the same request; generateDocument() leaves the key out
    // instead of sending false.
    row(
        "generateDocumentLocal", [] { return drop(NolvaApi::generateDocumentLocal("p1", "srs")); }, "POST",
        "/api/projects/p1/documents/generate", "", R"({"type":"srs","local":true})");
    // Content and error share one body, so the same operation can report success or failure.
    row(
        "documentGenerated", [] { return drop(NolvaApi::documentGenerated("p1", "d1", "# A", "")); }, "POST",
        "/api/projects/p1/documents/d1/generated", "", R"({"content":"# A","error":""})");
    row(
        "versionAudited", [] { return drop(NolvaApi::versionAudited("p1", "v1", "fine")); }, "POST",
        "/api/projects/p1/document-versions/v1/audit", "", R"({"answer":"fine","error":""})");
    row(
        "contradictions", [] { return drop(NolvaApi::contradictions("p1", "d1")); }, "GET",
        "/api/projects/p1/documents/d1/contradictions", "", "-");
    // Deciding and the local fix below use the same address. What happens is named by `action` in
    // the body.
    row(
        "decideContradiction", [] { return drop(NolvaApi::decideContradiction("p1", "d1", "k1", "keep", "n")); },
        "POST", "/api/projects/p1/documents/d1/contradictions/k1", "", R"({"action":"keep","note":"n","text":""})");
    row(
        "fixContradictionLocal", [] { return drop(NolvaApi::fixContradictionLocal("p1", "d1", "k1", "n")); }, "POST",
        "/api/projects/p1/documents/d1/contradictions/k1", "", R"({"action":"fix","note":"n","local":true})");
    row(
        "contradictionFixed plain", [] { return drop(NolvaApi::contradictionFixed("p1", "d1", "k1", "# A", "")); },
        "POST", "/api/projects/p1/documents/d1/contradictions/k1/fixed", "", R"({"content":"# A","error":""})");
    // The ids and the version the fix is based on are sent only when given; the plain form above
    // has neither.
    row(
        "contradictionFixed all",
        [] {
            return drop(NolvaApi::contradictionFixed("p1", "d1", "k1", "# A", "", {"k1", "k2"}, 4));
        },
        "POST", "/api/projects/p1/documents/d1/contradictions/k1/fixed", "",
        R"({"content":"# A","error":"","ids":["k1","k2"],"base_version":4})");
    // "contradictions-fix" stands next to "contradictions" in the path, so it can't be mistaken
    // for the id of a contradiction.
    row(
        "fixAllContradictions", [] { return drop(NolvaApi::fixAllContradictions("p1", "d1", true)); }, "POST",
        "/api/projects/p1/documents/d1/contradictions-fix", "", R"({"local":true})");
    row(
        "saveZeroDocument", [] { return drop(NolvaApi::saveZeroDocument("p1", "idea")); }, "PUT",
        "/api/projects/p1/zero-document", "", R"({"content_md":"idea"})");
    // `tracked` is sent as the word "false" and not left out.
    row(
        "docsManifest", [] { return drop(NolvaApi::docsManifest("p1")); }, "GET", "/api/projects/p1/docs/manifest",
        "tracked=false", "-");
    row(
        "docsContent", [] { return drop(NolvaApi::docsContent("p1", "specs/a b.md")); }, "GET",
        "/api/projects/p1/docs/content", "path=specs/a b.md", "-");
    row(
        "docsChanges", [] { return drop(NolvaApi::docsChanges("p1", "d1", 3)); }, "GET",
        "/api/projects/p1/docs/changes", "document_id=d1&since=3", "-");
    // The address is that of docsChanges(). Here the file is named by its path, there by the
    // document's id.
    row(
        "docsPathChanges", [] { return drop(NolvaApi::docsPathChanges("p1", "specs/a b.md", 3)); }, "GET",
        "/api/projects/p1/docs/changes", "path=specs/a b.md&since=3", "-");
    row(
        "docsImpact", [] { return drop(NolvaApi::docsImpact("p1")); }, "GET", "/api/projects/p1/docs/impact", "", "-");
    row(
        "submitDocsImpact", [] { return drop(NolvaApi::submitDocsImpact("p1", QJsonArray{"x"})); }, "POST",
        "/api/projects/p1/docs/impact", "", R"({"items":["x"]})");
    row(
        "docsResetPreview", [] { return drop(NolvaApi::docsResetPreview("p1")); }, "GET", "/api/projects/p1/docs-reset",
        "", "-");
    // The confirmation is in the query although this request has a body.
    row(
        "docsReset", [] { return drop(NolvaApi::docsReset("p1", "shop docs")); }, "POST", "/api/projects/p1/docs-reset",
        "confirm=shop docs", "{}");
    row(
        "materials", [] { return drop(NolvaApi::materials("p1")); }, "GET", "/api/projects/p1/materials", "", "-");
    row(
        "restoreMaterial", [] { return drop(NolvaApi::restoreMaterial("p1", "m1")); }, "POST",
        "/api/projects/p1/materials/m1/restore", "", "{}");
    row(
        "analyzeMaterials", [] { return drop(NolvaApi::analyzeMaterials("p1", {"d1"})); }, "POST",
        "/api/projects/p1/materials/analyze", "", R"({"document_ids":["d1"]})");
    // Decisions and proposals are separate objects, and an empty one is sent as {}.
    row(
        "applyMaterials",
        [] {
            return drop(NolvaApi::applyMaterials("p1", "r1", QJsonObject{{"a", 1}}, QJsonObject{}));
        },
        "POST", "/api/projects/p1/materials/apply", "", R"({"run_id":"r1","decisions":{"a":1},"proposals":{}})");
    row(
        "decideMaterialDraft", [] { return drop(NolvaApi::decideMaterialDraft("p1", "dr1", false)); }, "POST",
        "/api/projects/p1/materials/drafts/dr1", "", R"({"accept":false})");
    row(
        "buildFromMaterials",
        [] {
            return drop(NolvaApi::buildFromMaterials("p1", {"srs", "vision"}));
        },
        "POST", "/api/projects/p1/materials/build", "", R"({"types":["srs","vision"]})");
    row(
        "interviewAfterMaterials", [] { return drop(NolvaApi::interviewAfterMaterials("p1")); }, "POST",
        "/api/projects/p1/materials/interview", "", "{}");
    row(
        "codeDocsTask", [] { return drop(NolvaApi::codeDocsTask("p1")); }, "GET", "/api/projects/p1/code-docs/task", "",
        "-");
    // Components and token counts are optional and missing here; the next row sends both.
    row(
        "saveCodeDocs plain",
        [] {
            return drop(NolvaApi::saveCodeDocs("p1", QJsonObject{{"a", "b"}}, QJsonArray{}, QJsonObject{}));
        },
        "POST", "/api/projects/p1/code-docs", "", R"({"docs":{"a":"b"},"questions":[],"origin":{}})");
    row(
        "saveCodeDocs all",
        [] {
            return drop(NolvaApi::saveCodeDocs("p1", QJsonObject{}, QJsonArray{}, QJsonObject{}, QJsonArray{"web"},
                                               QJsonObject{{"in", 5}}));
        },
        "POST", "/api/projects/p1/code-docs", "",
        R"({"docs":{},"questions":[],"origin":{},"components":["web"],"tokens":{"in":5}})");

    // Critic, changes, reviews, code review
    row(
        "criticOverview", [] { return drop(NolvaApi::criticOverview("p1")); }, "GET", "/api/projects/p1/critic", "",
        "-");
    row(
        "critic", [] { return drop(NolvaApi::critic("p1", "d1")); }, "GET", "/api/projects/p1/critic/documents/d1", "",
        "-");
    // `force` is sent as false when the caller leaves it out; criticFix() below shows it set.
    row(
        "criticReview", [] { return drop(NolvaApi::criticReview("p1", "d1")); }, "POST",
        "/api/projects/p1/critic/documents/d1/review", "", R"({"force":false})");
    row(
        "criticCheck", [] { return drop(NolvaApi::criticCheck("p1", "r1", QJsonArray{"f1"})); }, "POST",
        "/api/projects/p1/critic/reviews/r1/check", "", R"({"findings":["f1"]})");
    row(
        "criticFix", [] { return drop(NolvaApi::criticFix("p1", "r1", QJsonArray{"f1"}, true)); }, "POST",
        "/api/projects/p1/critic/reviews/r1/fix", "", R"({"findings":["f1"],"force":true})");
    // Reason, note and question are part of the body even when they are blank.
    row(
        "criticDecide", [] { return drop(NolvaApi::criticDecide("p1", "f1", "keep")); }, "POST",
        "/api/projects/p1/critic/findings/f1/decide", "", R"({"action":"keep","reason":"","note":"","question":""})");
    row(
        "criticAccept", [] { return drop(NolvaApi::criticAccept("p1", "pr1")); }, "POST",
        "/api/projects/p1/critic/proposals/pr1/accept", "", "{}");
    row(
        "criticReject", [] { return drop(NolvaApi::criticReject("p1", "pr1")); }, "POST",
        "/api/projects/p1/critic/proposals/pr1/reject", "", "{}");
    row(
        "changes", [] { return drop(NolvaApi::changes("p1")); }, "GET", "/api/projects/p1/changes", "", "-");
    row(
        "change", [] { return drop(NolvaApi::change("p1", "c1")); }, "GET", "/api/projects/p1/changes/c1", "", "-");
    row(
        "createChange", [] { return drop(NolvaApi::createChange("p1", "more")); }, "POST", "/api/projects/p1/changes",
        "", R"({"text":"more"})");
    row(
        "retryChange", [] { return drop(NolvaApi::retryChange("p1", "c1")); }, "POST",
        "/api/projects/p1/changes/c1/retry", "", "{}");
    row(
        "rejectChange", [] { return drop(NolvaApi::rejectChange("p1", "c1")); }, "POST",
        "/api/projects/p1/changes/c1/reject", "", "{}");
    row(
        "applyChange", [] { return drop(NolvaApi::applyChange("p1", "c1")); }, "POST",
        "/api/projects/p1/changes/c1/apply", "", "{}");
    row(
        "changeTechAudit", [] { return drop(NolvaApi::changeTechAudit("p1", "c1")); }, "POST",
        "/api/projects/p1/changes/c1/audit", "", "{}");
    row(
        "decideChangeAudit",
        [] {
            return drop(NolvaApi::decideChangeAudit("p1", "c1", QJsonObject{{"a", "b"}}));
        },
        "POST", "/api/projects/p1/changes/c1/audit/decide", "", R"({"decisions":{"a":"b"},"note":""})");
    row(
        "decideRequirement", [] { return drop(NolvaApi::decideRequirement("p1", "rq1", "accept", "n")); }, "POST",
        "/api/projects/p1/requirements/rq1/decision", "", R"({"decision":"accept","note":"n"})");
    row(
        "reviews", [] { return drop(NolvaApi::reviews("p1")); }, "GET", "/api/projects/p1/reviews", "limit=10", "-");
    // The part is sent although it is 0. With expressBuildTask() a 0 means "not given" and is left
    // out, so the two must not be treated alike.
    row(
        "fullReviewTask", [] { return drop(NolvaApi::fullReviewTask("p1")); }, "GET",
        "/api/projects/p1/reviews/full/task", "part=0", "-");
    row(
        "submitFullReview",
        [] {
            return drop(NolvaApi::submitFullReview("p1", QJsonObject{{"a", 1}}));
        },
        "POST", "/api/projects/p1/reviews/full", "", R"({"a":1})");
    row(
        "reviewConclusion", [] { return drop(NolvaApi::reviewConclusion("p1")); }, "GET",
        "/api/projects/p1/review-conclusion", "", "-");
    row(
        "startConclusion", [] { return drop(NolvaApi::startConclusion("p1")); }, "POST",
        "/api/projects/p1/review-conclusion", "", "{}");
    row(
        "applyConclusion", [] { return drop(NolvaApi::applyConclusion("p1", "rc1")); }, "POST",
        "/api/projects/p1/review-conclusion/rc1/apply", "", R"({"force":false})");
    row(
        "finishConclusion", [] { return drop(NolvaApi::finishConclusion("p1", "rc1", "n")); }, "POST",
        "/api/projects/p1/review-conclusion/rc1/finish", "", R"({"note":"n"})");
    row(
        "codeReviewPolicy", [] { return drop(NolvaApi::codeReviewPolicy("p1")); }, "GET",
        "/api/projects/p1/code-review", "", "-");
    row(
        "setCodeReviewMode", [] { return drop(NolvaApi::setCodeReviewMode("p1", "strict")); }, "POST",
        "/api/projects/p1/code-review", "", R"({"mode":"strict"})");
    // Target and subject go into the query, the subject with its space escaped.
    row(
        "latestCodeReview", [] { return drop(NolvaApi::latestCodeReview("p1", "epic", "e 1")); }, "GET",
        "/api/projects/p1/code-review/latest", "target=epic&subject=e 1", "-");
    row(
        "startCodeReview", [] { return drop(NolvaApi::startCodeReview("p1", "epic", "e1", "main", "abc")); }, "POST",
        "/api/projects/p1/code-review/runs", "", R"({"target":"epic","subject":"e1","ref":"main","commit":"abc"})");
    row(
        "finishCodeReview",
        [] {
            return drop(NolvaApi::finishCodeReview("p1", "run1", QJsonObject{{"ok", 1}}));
        },
        "POST", "/api/projects/p1/code-review/runs/run1/result", "", R"({"ok":1})");

    // Interviews, conferences, dictation
    row(
        "interview", [] { return drop(NolvaApi::interview("p1")); }, "GET", "/api/projects/p1/interview", "", "-");
    // The session is optional: without one, as in the row above, the parameter is missing.
    row(
        "interview session", [] { return drop(NolvaApi::interview("p1", "s 1")); }, "GET", "/api/projects/p1/interview",
        "interview=s 1", "-");
    // The session goes into the query even though this is a POST; the body stays empty.
    row(
        "retryInterviewStep", [] { return drop(NolvaApi::retryInterviewStep("p1", "s1")); }, "POST",
        "/api/projects/p1/interview/step", "interview=s1", "{}");
    row(
        "addMessage", [] { return drop(NolvaApi::addMessage("p1", "hello")); }, "POST",
        "/api/projects/p1/interview/messages", "", R"({"text":"hello"})");
    row(
        "interviewQuestionCount", [] { return drop(NolvaApi::interviewQuestionCount("p1")); }, "GET",
        "/api/projects/p1/interview/questions/count", "", "-");
    row(
        "answerQuestion", [] { return drop(NolvaApi::answerQuestion("p1", "q1", "yes")); }, "POST",
        "/api/projects/p1/interview/questions/q1/answer", "", R"({"text":"yes"})");
    // The comment comes first and the file last, as in the other forms.
    row(
        "answerWithFile", [] { return NolvaApi::answerWithFile("p1", "q1", local("clip.wav"), "see"); }, "POST",
        "/api/projects/p1/interview/questions/q1/answer-file", "", "multipart:comment=see;file@clip.wav");
    row(
        "askQuestion", [] { return drop(NolvaApi::askQuestion("p1", "q1")); }, "POST",
        "/api/projects/p1/interview/questions/q1/ask", "", "{}");
    row(
        "dismissQuestion", [] { return drop(NolvaApi::dismissQuestion("p1", "q1", "dup")); }, "POST",
        "/api/projects/p1/interview/questions/q1/dismiss", "", R"({"reason":"dup"})");
    row(
        "setInterviewScenario", [] { return drop(NolvaApi::setInterviewScenario("p1", "sc1")); }, "POST",
        "/api/projects/p1/interview/scenario", "", R"({"scenario_id":"sc1"})");
    row(
        "interviewDigest", [] { return drop(NolvaApi::interviewDigest("p1")); }, "GET",
        "/api/projects/p1/interview/digest", "", "-");
    row(
        "rebuildInterviewDigest", [] { return drop(NolvaApi::rebuildInterviewDigest("p1")); }, "POST",
        "/api/projects/p1/interview/digest", "", "{}");
    // The part before the colon selects the address: a turn leads to interview/turns and its id.
    row(
        "interviewSource turn",
        [] { return drop(NolvaApi::interviewSource("p1", "turn:0123abcd-0123-4567-89ab-0123456789ab")); }, "GET",
        "/api/projects/p1/interview/turns/0123abcd-0123-4567-89ab-0123456789ab", "", "-");
    // A document reference also carries a version after the '@', which becomes the last segment:
    // "@12" gives versions/12.
    row(
        "interviewSource document",
        [] { return drop(NolvaApi::interviewSource("p1", "document:0123abcd-0123-4567-89ab-0123456789ab@12")); }, "GET",
        "/api/projects/p1/documents/0123abcd-0123-4567-89ab-0123456789ab/versions/12", "", "-");
    row(
        "startKelraInterview", [] { return drop(NolvaApi::startKelraInterview("p1", "s1")); }, "POST",
        "/api/projects/p1/interview/kelra-room", "interview=s1", "{}");
    row(
        "kelraInterviewLive", [] { return drop(NolvaApi::kelraInterviewLive("p1", "rm1", "s1")); }, "GET",
        "/api/projects/p1/interview/kelra-room/rm1", "interview=s1", "-");
    row(
        "endKelraInterview", [] { return drop(NolvaApi::endKelraInterview("p1", "rm1", "s1")); }, "POST",
        "/api/projects/p1/interview/kelra-room/rm1/end", "interview=s1", "{}");
    row(
        "recordings", [] { return drop(NolvaApi::recordings("p1")); }, "GET", "/api/projects/p1/interview/recordings",
        "", "-");
    row(
        "downloadRecording", [] { return NolvaApi::downloadRecording("p1", "rec1", local("rec.wav")); }, "GET",
        "/api/projects/p1/interview/recordings/rec1/file", "", "-");
    row(
        "retryRecording", [] { return drop(NolvaApi::retryRecording("p1", "rec1")); }, "POST",
        "/api/projects/p1/interview/recordings/rec1/retry", "", "{}");
    // Form fields are texts, so the duration reads "0" and the flag `apply` reads "1" when nothing
    // else is set.
    row(
        "uploadRecording plain", [] { return drop(NolvaApi::uploadRecording("p1", local("clip.wav"), "answer")); },
        "POST", "/api/projects/p1/interview/recordings", "",
        "multipart:kind=answer;question_id=;transcript=;duration_s=0;apply=1;file@clip.wav");
    // `server` changes the address and adds two fields, the language and a key. The key joins the
    // device and the file's name with a slash: "box#0a1b2c3d/clip.wav". `apply` set to false is
    // sent as "0".
    row(
        "uploadRecording server",
        [] {
            RecordingUploadOptions o;
            o.server = true;
            o.apply = false;
            o.durationS = 61;
            o.questionId = "q1";
            o.transcript = "yes";
            return drop(NolvaApi::uploadRecording("p1", local("clip.wav"), "full", o));
        },
        "POST", "/api/projects/p1/interview/recordings/server", "",
        "multipart:kind=full;question_id=q1;transcript=yes;duration_s=61;apply=0;language=ru;"
        "recording_key=box#0a1b2c3d/clip.wav;file@clip.wav");
    row(
        "conferences", [] { return drop(NolvaApi::conferences("p1")); }, "GET", "/api/projects/p1/conferences", "",
        "-");
    row(
        "createConference", [] { return drop(NolvaApi::createConference("p1", "Sync")); }, "POST",
        "/api/projects/p1/conferences", "", R"({"title":"Sync"})");
    // The consent is put in by the operation itself, so a caller must have obtained it before
    // calling.
    row(
        "joinConference", [] { return drop(NolvaApi::joinConference("p1", "cf1")); }, "POST",
        "/api/projects/p1/conferences/cf1/join", "", R"({"consent":true})");
    row(
        "leaveConference", [] { return drop(NolvaApi::leaveConference("p1", "cf1")); }, "POST",
        "/api/projects/p1/conferences/cf1/leave", "", "{}");
    row(
        "endConference", [] { return drop(NolvaApi::endConference("p1", "cf1")); }, "POST",
        "/api/projects/p1/conferences/cf1/end", "", "{}");
    row(
        "inviteKelra", [] { return drop(NolvaApi::inviteKelra("p1", "cf1")); }, "POST",
        "/api/projects/p1/conferences/cf1/kelra", "", "{}");
    // Sending Kelra away uses the address of the invitation with DELETE.
    row(
        "dismissKelra", [] { return drop(NolvaApi::dismissKelra("p1", "cf1")); }, "DELETE",
        "/api/projects/p1/conferences/cf1/kelra", "", "-");
    row(
        "startConferenceVideo", [] { return drop(NolvaApi::startConferenceVideo("p1", "cf1")); }, "POST",
        "/api/projects/p1/conferences/cf1/video", "", "{}");
    row(
        "stopConferenceVideo", [] { return drop(NolvaApi::stopConferenceVideo("p1", "cf1")); }, "DELETE",
        "/api/projects/p1/conferences/cf1/video", "", "-");
    // A recording is addressed by its id alone, without a project.
    row(
        "keepVideo", [] { return drop(NolvaApi::keepVideo("rec1")); }, "POST", "/api/recordings/rec1/keep", "", "{}");
    row(
        "transcribeDictation", [] { return drop(NolvaApi::transcribeDictation(local("clip.wav"), "en")); }, "POST",
        "/api/dictation/transcribe", "", "multipart:language=en;file@clip.wav");

    // Stand-ups, teams, team tasks
    row(
        "standupTeams", [] { return drop(NolvaApi::standupTeams()); }, "GET", "/api/standups", "", "-");
    // Midnight three hours east is 21:00 of the day before in UTC, so the range starts on 28
    // February. These times carry milliseconds, unlike those of activity().
    row(
        "standupCalendar",
        [] {
            return drop(NolvaApi::standupCalendar(QDateTime(QDate(2026, 3, 1), QTime(0, 0), QTimeZone(3 * 3600)),
                                                  QDateTime(QDate(2026, 3, 8), QTime(0, 0), QTimeZone::utc())));
        },
        "GET", "/api/standups/calendar", "from=2026-02-28T21:00:00.000Z&to=2026-03-08T00:00:00.000Z", "-");
    row(
        "standupCalendar team",
        [] {
            return drop(NolvaApi::standupCalendar(QDateTime(QDate(2026, 3, 1), QTime(0, 0), QTimeZone::utc()),
                                                  QDateTime(QDate(2026, 3, 2), QTime(0, 0), QTimeZone::utc()), "t1"));
        },
        "GET", "/api/standups/calendar", "from=2026-03-01T00:00:00.000Z&to=2026-03-02T00:00:00.000Z&team=t1", "-");
    row(
        "standup", [] { return drop(NolvaApi::standup("s1")); }, "GET", "/api/standups/s1", "", "-");
    row(
        "standupTranscript", [] { return drop(NolvaApi::standupTranscript("s1", 40)); }, "GET",
        "/api/standups/s1/transcript", "after=40", "-");
    row(
        "standupTrackAudio plain", [] { return drop(NolvaApi::standupTrackAudio("s1", "tr1")); }, "GET",
        "/api/standups/s1/tracks/tr1/audio", "format=ogg", "-");
    // Start and end are written with two decimals: 3 becomes 3.00 and 12.5 becomes 12.50. Without
    // a range, as in the row above, just the format is sent.
    row(
        "standupTrackAudio range",
        [] {
            TrackAudioOptions o;
            o.format = "wav";
            o.start = 3;
            o.end = 12.5;
            return drop(NolvaApi::standupTrackAudio("s1", "tr1", o));
        },
        "GET", "/api/standups/s1/tracks/tr1/audio", "format=wav&start=3.00&end=12.50", "-");
    row(
        "cancelStandup", [] { return drop(NolvaApi::cancelStandup("s1")); }, "DELETE", "/api/standups/s1", "", "-");
    row(
        "leaveStandup", [] { return drop(NolvaApi::leaveStandup("s1")); }, "POST", "/api/standups/s1/leave", "", "{}");
    row(
        "endStandup", [] { return drop(NolvaApi::endStandup("s1")); }, "POST", "/api/standups/s1/end", "", "{}");
    row(
        "inviteStandupKelra", [] { return drop(NolvaApi::inviteStandupKelra("s1")); }, "POST", "/api/standups/s1/kelra",
        "", "{}");
    row(
        "dismissStandupKelra", [] { return drop(NolvaApi::dismissStandupKelra("s1")); }, "DELETE",
        "/api/standups/s1/kelra", "", "-");
    row(
        "startStandupVideo", [] { return drop(NolvaApi::startStandupVideo("s1")); }, "POST", "/api/standups/s1/video",
        "", "{}");
    row(
        "stopStandupVideo", [] { return drop(NolvaApi::stopStandupVideo("s1")); }, "DELETE", "/api/standups/s1/video",
        "", "-");
    row(
        "standupBoard", [] { return drop(NolvaApi::standupBoard("t1")); }, "GET", "/api/teams/t1/standup", "", "-");
    // The plan is sent as it is given. Note the plural in the path, where standupBoard() has
    // "standup".
    row(
        "scheduleStandup",
        [] {
            return drop(NolvaApi::scheduleStandup("t1", QJsonObject{{"at", "09:00"}}));
        },
        "POST", "/api/teams/t1/standups", "", R"({"at":"09:00"})");
    row(
        "standupNow", [] { return drop(NolvaApi::standupNow("t1")); }, "POST", "/api/teams/t1/standups/now", "", "{}");
    row(
        "createTeamTask",
        [] {
            return drop(NolvaApi::createTeamTask("t1", QJsonObject{{"title", "T"}}));
        },
        "POST", "/api/teams/t1/tasks", "", R"({"title":"T"})");
    row(
        "teamTask", [] { return drop(NolvaApi::teamTask("tt1")); }, "GET", "/api/team-tasks/tt1", "", "-");
    // The changed fields are the body itself, with no key around them.
    row(
        "patchTeamTask",
        [] {
            return NolvaApi::patchTeamTask("tt1", QJsonObject{{"done", true}});
        },
        "PATCH", "/api/team-tasks/tt1", "", R"({"done":true})");
    row(
        "deleteTeamTask", [] { return drop(NolvaApi::deleteTeamTask("tt1")); }, "DELETE", "/api/team-tasks/tt1", "",
        "-");
    // The first argument selects the address: "task" leads to team-tasks, and the other kind in
    // the next row to standups. kelraRoom() chooses in the same way.
    row(
        "askKelra task",
        [] {
            return drop(NolvaApi::askKelra("task", "tt1", "why?",
                                           QJsonArray{QJsonObject{{"role", "user"}, {"content", "hi"}}}));
        },
        "POST", "/api/team-tasks/tt1/ask", "", R"({"question":"why?","history":[{"role":"user","content":"hi"}]})");
    row(
        "askKelra standup", [] { return drop(NolvaApi::askKelra("", "s1", "why?", QJsonArray{})); }, "POST",
        "/api/standups/s1/ask", "", R"({"question":"why?","history":[]})");
    row(
        "kelraRoom task", [] { return drop(NolvaApi::kelraRoom("task", "tt1")); }, "POST",
        "/api/team-tasks/tt1/kelra-room", "", "{}");
    row(
        "kelraRoom standup", [] { return drop(NolvaApi::kelraRoom("standup", "s1")); }, "POST",
        "/api/standups/s1/kelra-room", "", "{}");

    // Prototypes, pins, references
    row(
        "mockups", [] { return drop(NolvaApi::mockups("p1")); }, "GET", "/api/projects/p1/mockups", "", "-");
    row(
        "mockup", [] { return drop(NolvaApi::mockup("p1", "m1")); }, "GET", "/api/projects/p1/mockups/m1", "", "-");
    row(
        "mockupHtml", [] { return drop(NolvaApi::mockupHtml("p1", "m1")); }, "GET", "/api/projects/p1/mockups/m1/html",
        "", "-");
    row(
        "exportMockupHtml", [] { return drop(NolvaApi::exportMockupHtml("p1", "m1")); }, "GET",
        "/api/projects/p1/mockups/m1/export.html", "", "-");
    // Three changes are asked for, but no prototype to base them on is given, so nothing of this
    // reaches the query.
    row(
        "mockupTask bare", [] { return drop(NolvaApi::mockupTask("p1", "", "", 3)); }, "GET",
        "/api/projects/p1/mockups/task", "", "-");
    // A base brings `pins=accepted` with it; the caller does not pass that.
    row(
        "mockupTask based", [] { return drop(NolvaApi::mockupTask("p1", "", "m1")); }, "GET",
        "/api/projects/p1/mockups/task", "based_on=m1&pins=accepted", "-");
    // The order of the parameters is fixed by the operation and differs from that of the
    // arguments.
    row(
        "mockupTask all", [] { return drop(NolvaApi::mockupTask("p1", "web ui", "m1", 2)); }, "GET",
        "/api/projects/p1/mockups/task", "based_on=m1&pins=accepted&component=web ui&changes=2", "-");
    // The component is the second argument but goes into the body. The base and the note are sent
    // blank.
    row(
        "createBlocksMockup",
        [] {
            return drop(NolvaApi::createBlocksMockup("p1", "c1", QJsonObject{{"s", 1}}, "T"));
        },
        "POST", "/api/projects/p1/mockups/blocks", "",
        R"({"document":{"s":1},"title":"T","based_on":"","note":"","component_id":"c1"})");
    row(
        "reviseMockup", [] { return drop(NolvaApi::reviseMockup("p1", "m1", QJsonArray{"op"}, "n")); }, "POST",
        "/api/projects/p1/mockups/m1/revise", "", R"({"ops":["op"],"note":"n"})");
    row(
        "editMockup",
        [] {
            return drop(NolvaApi::editMockup("p1", "m1", QJsonObject{{"s", 2}}));
        },
        "PATCH", "/api/projects/p1/mockups/m1/document", "", R"({"document":{"s":2}})");
    // This one changes the manifest on the prototype's own address, while editMockup() above
    // writes to its document.
    row(
        "updateManifest",
        [] {
            return NolvaApi::updateManifest("p1", "m1", QJsonObject{{"a", 1}});
        },
        "PATCH", "/api/projects/p1/mockups/m1", "", R"({"manifest":{"a":1}})");
    row(
        "approveMockup", [] { return drop(NolvaApi::approveMockup("p1", "m1")); }, "POST",
        "/api/projects/p1/mockups/m1/approve", "", "{}");
    row(
        "reopenMockup", [] { return drop(NolvaApi::reopenMockup("p1", "m1")); }, "POST",
        "/api/projects/p1/mockups/m1/reopen", "", "{}");
    row(
        "shareMockup", [] { return drop(NolvaApi::shareMockup("p1", "m1")); }, "POST",
        "/api/projects/p1/mockups/m1/share", "", "{}");
    row(
        "deleteMockup", [] { return NolvaApi::deleteMockup("p1", "m1"); }, "DELETE", "/api/projects/p1/mockups/m1", "",
        "-");
    // The call gives the mode before the screen; both end up in the body under their names.
    row(
        "present", [] { return drop(NolvaApi::present("p1", "m1", "follow", "home")); }, "POST",
        "/api/projects/p1/mockups/m1/present", "", R"({"screen":"home","mode":"follow"})");
    row(
        "mockupHistory", [] { return drop(NolvaApi::mockupHistory("p1", "m1")); }, "GET",
        "/api/projects/p1/mockups/m1/history", "", "-");
    row(
        "mockupLinks", [] { return drop(NolvaApi::mockupLinks("p1", "m1")); }, "GET",
        "/api/projects/p1/mockups/m1/links", "", "-");
    row(
        "createMockupLink", [] { return drop(NolvaApi::createMockupLink("p1", "m1", true)); }, "POST",
        "/api/projects/p1/mockups/m1/links", "", R"({"allow_notes":true})");
    row(
        "revokeMockupLink", [] { return NolvaApi::revokeMockupLink("p1", "m1", "l1"); }, "DELETE",
        "/api/projects/p1/mockups/m1/links/l1", "", "-");
    // A pin on an element has a target and no place of its own, yet x and y are sent as 0. The
    // next row is placed by coordinates.
    row(
        "addPin", [] { return drop(NolvaApi::addPin("p1", "m1", "element", "home", "#buy", "bigger")); }, "POST",
        "/api/projects/p1/mockups/m1/pins", "",
        R"({"kind":"element","screen":"home","target":"#buy","x":0,"y":0,"text":"bigger"})");
    row(
        "addPin placed", [] { return drop(NolvaApi::addPin("p1", "m1", "point", "home", "", "t", 0.25, 0.5)); }, "POST",
        "/api/projects/p1/mockups/m1/pins", "",
        R"({"kind":"point","screen":"home","target":"","x":0.25,"y":0.5,"text":"t"})");
    row(
        "editPin", [] { return NolvaApi::editPin("p1", "m1", "pn1", "new"); }, "PATCH",
        "/api/projects/p1/mockups/m1/pins/pn1", "", R"({"text":"new"})");
    row(
        "deletePin", [] { return NolvaApi::deletePin("p1", "m1", "pn1"); }, "DELETE",
        "/api/projects/p1/mockups/m1/pins/pn1", "", "-");
    row(
        "moderatePin", [] { return drop(NolvaApi::moderatePin("p1", "m1", "pn1", "accepted")); }, "POST",
        "/api/projects/p1/mockups/m1/pins/pn1/moderate", "", R"({"status":"accepted"})");
    row(
        "acceptNewPins", [] { return drop(NolvaApi::acceptNewPins("p1", "m1")); }, "POST",
        "/api/projects/p1/mockups/m1/pins/accept-new", "", "{}");
    // The call takes the note before the title, and the form sends the title first.
    row(
        "addRef", [] { return drop(NolvaApi::addRef("p1", local("clip.wav"), "like this", "Ref")); }, "POST",
        "/api/projects/p1/mockup-refs", "", "multipart:title=Ref;note=like this;file@clip.wav");
    row(
        "downloadRef", [] { return NolvaApi::downloadRef("p1", "rf1", local("ref.bin")); }, "GET",
        "/api/projects/p1/mockup-refs/rf1/file", "", "-");

    // Designs, briefs, kits, promo
    row(
        "designs", [] { return drop(NolvaApi::designs("p1")); }, "GET", "/api/projects/p1/designs", "", "-");
    row(
        "designs component", [] { return drop(NolvaApi::designs("p1", "web ui")); }, "GET", "/api/projects/p1/designs",
        "component=web ui", "-");
    row(
        "design", [] { return drop(NolvaApi::design("p1", "ds1")); }, "GET", "/api/projects/p1/designs/ds1", "", "-");
    row(
        "deleteDesign", [] { return NolvaApi::deleteDesign("p1", "ds1"); }, "DELETE", "/api/projects/p1/designs/ds1",
        "", "-");
    row(
        "designBundle", [] { return drop(NolvaApi::designBundle("p1", "ds1")); }, "GET",
        "/api/projects/p1/designs/ds1/bundle.zip", "", "-");
    row(
        "designOffline", [] { return drop(NolvaApi::designOffline("p1", "ds1")); }, "GET",
        "/api/projects/p1/designs/ds1/offline.html", "", "-");
    // A new design asks for the three variants A, B and C by default.
    row(
        "designTask default", [] { return drop(NolvaApi::designTask("p1", "")); }, "GET",
        "/api/projects/p1/designs/task", "variants=A,B,C", "-");
    // A design based on an earlier one asks for no variants: the base takes their place in the
    // query.
    row(
        "designTask based",
        [] {
            DesignTaskOptions o;
            o.basedOn = "ds1";
            o.component = "web";
            return drop(NolvaApi::designTask("p1", "m1", o));
        },
        "GET", "/api/projects/p1/designs/task", "component=web&mockup=m1&based_on=ds1", "-");
    // The design is passed as bytes and not as a file on disk, so the operation supplies the name
    // layout.zip. The missing brief version leaves its field out.
    row(
        "uploadDesign",
        [] { return drop(NolvaApi::uploadDesign("p1", std::nullopt, "b1", "c1", "m1", "n", "A", "zip")); }, "POST",
        "/api/projects/p1/designs", "",
        "multipart:component_id=c1;mockup_id=m1;variant=A;batch=b1;based_on=;note=n;file@layout.zip");
    // With a brief the version goes in just before the file.
    row(
        "uploadDesign brief",
        [] { return drop(NolvaApi::uploadDesign("p1", 3, "b1", "c1", "m1", "n", "B", "zip", "ds0")); }, "POST",
        "/api/projects/p1/designs", "",
        "multipart:component_id=c1;mockup_id=m1;variant=B;batch=b1;based_on=ds0;note=n;based_on_brief_version=3;"
        "file@layout.zip");
    row(
        "chooseDesign bare", [] { return NolvaApi::chooseDesign("p1", "ds1"); }, "POST",
        "/api/projects/p1/designs/ds1/choose", "", "{}");
    // Both options go into the query and the body stays {}; in the row above neither is sent.
    row(
        "chooseDesign options", [] { return NolvaApi::chooseDesign("p1", "ds1", 2, true); }, "POST",
        "/api/projects/p1/designs/ds1/choose", "reviewed_brief_version=2&include_mockup=true", "{}");
    row(
        "addDesignPin", [] { return drop(NolvaApi::addDesignPin("p1", "ds1", "home", "#logo", "bigger")); }, "POST",
        "/api/projects/p1/designs/ds1/pins", "", R"({"text":"bigger","screen":"home","target":"#logo"})");
    row(
        "designLinks", [] { return drop(NolvaApi::designLinks("p1", "ds1")); }, "GET",
        "/api/projects/p1/designs/ds1/links", "", "-");
    row(
        "createDesignLink", [] { return drop(NolvaApi::createDesignLink("p1", "ds1", false)); }, "POST",
        "/api/projects/p1/designs/ds1/links", "", R"({"allow_notes":false})");
    // The link is addressed by its own id within the project. revokeMockupLink() also needs the
    // prototype.
    row(
        "revokeDesignLink", [] { return NolvaApi::revokeDesignLink("p1", "l1"); }, "DELETE",
        "/api/projects/p1/design-links/l1", "", "-");
    row(
        "designBrief", [] { return drop(NolvaApi::designBrief("p1")); }, "GET", "/api/projects/p1/design-brief", "",
        "-");
    row(
        "designBrief component", [] { return drop(NolvaApi::designBrief("p1", "web")); }, "GET",
        "/api/projects/p1/design-brief", "component=web", "-");
    row(
        "designBriefs", [] { return drop(NolvaApi::designBriefs("p1")); }, "GET", "/api/projects/p1/design-briefs", "",
        "-");
    // The brief is the body itself, and the component it belongs to goes into the query.
    row(
        "saveDesignBrief",
        [] {
            return drop(NolvaApi::saveDesignBrief("p1", QJsonObject{{"tone", "calm"}}, "web"));
        },
        "PUT", "/api/projects/p1/design-brief", "component=web", R"({"tone":"calm"})");
    row(
        "approveDesignBrief", [] { return NolvaApi::approveDesignBrief("p1"); }, "POST",
        "/api/projects/p1/design-brief/approve", "", "{}");
    row(
        "designBriefLink", [] { return drop(NolvaApi::designBriefLink("p1", "web")); }, "POST",
        "/api/projects/p1/design-brief/links", "component=web", "{}");
    row(
        "addDesignRef", [] { return drop(NolvaApi::addDesignRef("p1", "c1", local("clip.wav"), "mood", "n")); }, "POST",
        "/api/projects/p1/design-refs", "", "multipart:component_id=c1;kind=mood;note=n;file@clip.wav");
    row(
        "downloadDesignRef", [] { return NolvaApi::downloadDesignRef("p1", "dr1", local("dref.bin")); }, "GET",
        "/api/projects/p1/design-refs/dr1/file", "", "-");
    row(
        "deleteDesignRef", [] { return NolvaApi::deleteDesignRef("p1", "dr1"); }, "DELETE",
        "/api/projects/p1/design-refs/dr1", "", "-");
    // `component` is sent even when it is blank, while designBrief() leaves it out in that case.
    row(
        "rebuildDesignSystem", [] { return drop(NolvaApi::rebuildDesignSystem("p1", "")); }, "POST",
        "/api/projects/p1/design-system", "component=", "{}");
    row(
        "designKit", [] { return drop(NolvaApi::designKit("p1")); }, "GET", "/api/projects/p1/design-kit", "", "-");
    row(
        "uiKit", [] { return drop(NolvaApi::uiKit()); }, "GET", "/api/ui-kit", "", "-");
    row(
        "uiKitSkill", [] { return drop(NolvaApi::uiKitSkill()); }, "GET", "/api/ui-kit/skill", "", "-");
    row(
        "promoPrompt", [] { return drop(NolvaApi::promoPrompt("video")); }, "GET", "/api/promo/prompts/video", "", "-");
    // Purpose and orientation change places: the call gives the orientation first, the query has
    // it last.
    row(
        "promoTask", [] { return drop(NolvaApi::promoTask("p1", "v1", "video", "portrait", "launch")); }, "GET",
        "/api/projects/p1/promo/task", "version_id=v1&kind=video&purpose=launch&orientation=portrait", "-");

    // Data files of environments, deployable components
    row(
        "dataFiles", [] { return drop(NolvaApi::dataFiles("p1", "prod", "uploads/a b")); }, "GET",
        "/api/projects/p1/files", "env=prod&path=uploads/a b", "-");
    // The file is named by the query, where the '&' in its path has to be escaped; otherwise
    // another file could be deleted.
    row(
        "deleteDataFile", [] { return drop(NolvaApi::deleteDataFile("p1", "uploads/a&b", "prod")); }, "DELETE",
        "/api/projects/p1/files", "env=prod&path=uploads/a&b", "-");
    // The file is the whole body and not part of a form. Where it goes is told by the query.
    row(
        "uploadDataFile", [] { return NolvaApi::uploadDataFile("p1", local("clip.wav"), "uploads/clip.wav", "dev"); },
        "POST", "/api/projects/p1/files/content", "env=dev&path=uploads/clip.wav", "raw");
    row(
        "downloadDataFile", [] { return NolvaApi::downloadDataFile("p1", "uploads/x", local("data.bin"), "prod"); },
        "GET", "/api/projects/p1/files/content", "env=prod&path=uploads/x", "-");
    row(
        "components", [] { return drop(NolvaApi::components("p1")); }, "GET", "/api/projects/p1/components", "", "-");
    row(
        "saveComponents",
        [] {
            return drop(NolvaApi::saveComponents("p1", QJsonArray{QJsonObject{{"name", "web"}}}));
        },
        "PUT", "/api/projects/p1/components", "", R"({"components":[{"name":"web"}]})");
    row(
        "starterDockerfile", [] { return drop(NolvaApi::starterDockerfile("p1", "web ui")); }, "POST",
        "/api/projects/p1/components/web%20ui/dockerfile", "", R"({"refresh":false})");
    // Takes a ready path, so its '?' stays a separator and id=7 arrives as a parameter. Ids handed
    // to the other operations are escaped instead.
    row(
        "downloadPath", [] { return NolvaApi::downloadPath("/api/projects/p1/files/audio?id=7", local("audio.bin")); },
        "GET", "/api/projects/p1/files/audio", "id=7", "-");
}

// The operations need an event loop and the network but no window, so a core application is
// enough.
QTEST_GUILESS_MAIN(TestApiOperations)
#include "tst_api_operations.moc"
