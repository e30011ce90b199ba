#include "services/api/request_path.h"
#include "support/await.h"
#include "support/stand_in_service.h"

#include <QJsonArray>
#include <QStandardPaths>
#include <QTest>

using namespace std::chrono_literals;

class TestRequestPath : public QObject
{
    Q_OBJECT

private:
    StandInService *_service = nullptr;

    ApiRequest at(ApiRequest request) const
    {
        request.baseUrl = _service->url().toString();
        return request;
    }

    template <typename T>
    static ApiError failureOf(QCoro::Task<T> task)
    {
        try {
            if constexpr (std::is_void_v<T>)
                awaitTask(std::move(task), 20000);
            else
                (void)awaitTask(std::move(task), 20000);
        } catch (const ApiError &error) {
            return error;
        }
        return ApiError(-1, QStringLiteral("no failure"));
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        _service = new StandInService(this);
        QVERIFY(_service->start());
        RequestPath::setInactivityLimit(120s);
    }

    void cleanup()
    {
        delete _service;
        _service = nullptr;
    }

    void errorBodies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code");
        const QString behind = QStringLiteral(
            "Платформа, к которой подключён Helper, ещё не обновлена: эта возможность появится после "
            "обновления платформы. Сама работа и данные проекта не затронуты.");
        QTest::newRow("detail") << 400 << QByteArray(R"({"detail":"bad name"})") << "bad name" << "";
        QTest::newRow("message when detail absent") << 400 << QByteArray(R"({"message":"m","error":"e"})") << "m" << "";
        QTest::newRow("error after null message") << 400 << QByteArray(R"({"detail":null,"message":null,"error":"e"})") << "e" << "";
        QTest::newRow("title last") << 418 << QByteArray(R"({"title":"t"})") << "t" << "";
        QTest::newRow("empty detail wins") << 400 << QByteArray(R"({"detail":"","message":"m"})") << "HTTP 400" << "";
        QTest::newRow("detail list") << 422 << QByteArray(R"({"detail":[{"loc":"name"}]})") << R"([{"loc":"name"}])" << "";
        QTest::newRow("code kept") << 409 << QByteArray(R"({"detail":"exists","code":"DOCKERFILE_EXISTS"})") << "exists" << "DOCKERFILE_EXISTS";
        QTest::newRow("html page") << 500 << QByteArray("<html><body>oops</body></html>") << "HTTP 500" << "";
        QTest::newRow("empty body") << 502 << QByteArray() << "HTTP 502" << "";
        QTest::newRow("not an object") << 400 << QByteArray(R"(["x"])") << "HTTP 400" << "";
        QTest::newRow("numeric code") << 403 << QByteArray(R"({"detail":"no","code":7})") << "no" << "7";
        QTest::newRow("unknown endpoint") << 404 << QByteArray(R"({"detail":"unknown endpoint"})") << behind << "PLATFORM_BEHIND";
        QTest::newRow("unknown endpoint under title") << 404 << QByteArray(R"({"title":"unknown endpoint"})") << behind << "PLATFORM_BEHIND";
        QTest::newRow("unknown endpoint on 400") << 400 << QByteArray(R"({"detail":"unknown endpoint"})") << "unknown endpoint" << "";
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
        _service->answerSequence(method, QStringLiteral("/api/flaky"),
                                 {StandInAnswer::cut(), StandInAnswer::json(200, QJsonObject{{"ok", true}})});
        ApiRequest request = ApiRequest::get(QStringLiteral("/flaky"));
        request.method = method;
        request.retryOnce = retry;
        if (method != "GET")
            request.body = QJsonObject();
        if (succeeds) {
            const QJsonValue value = awaitTask(RequestPath::json(at(request)), 20000);
            QCOMPARE(value.toObject().value("ok").toBool(), true);
        } else {
            const ApiError error = failureOf(RequestPath::json(at(request)));
            QVERIFY2(error.isConnectionFailure(), qPrintable(error.message() + " " + QString::number(_service->requests().size())));
            QCOMPARE(error.status(), 0);
            QVERIFY2(error.message().contains("connection reset"), qPrintable(error.message()));
        }
        QCOMPARE(_service->requestsTo(method, QStringLiteral("/api/flaky")).size(), requests);
    }

    void statusIsNeverRetried()
    {
        _service->answer("GET", QStringLiteral("/api/busy"), 503, QJsonObject{{"detail", "maintenance"}});
        const ApiError error = failureOf(RequestPath::json(at(ApiRequest::getWithRetry(QStringLiteral("/busy")))));
        QCOMPARE(error.status(), 503);
        QCOMPARE(error.message(), QStringLiteral("maintenance"));
        QCOMPARE(_service->requests().size(), 1);
    }

    void refusedConnectionNamesTheAddress()
    {
        const QUrl url = _service->url();
        _service->stop();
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

QTEST_GUILESS_MAIN(TestRequestPath)
#include "tst_request_path.moc"
