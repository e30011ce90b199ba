#include "core/test_resets.h"
#include "services/agents/remote_model.h"
#include "services/ai_log/ai_log.h"
#include "support/await.h"
#include "support/chat_model_stand_in.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/test_settings.h"

#include <QJsonArray>
#include <QStandardPaths>
#include <QTest>

class TestRemoteModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void chatUri_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("uri");
        // Outer spaces and trailing slashes are dropped, and an address that already ends in /v1
        // does not get a second one. The bare server in the next row does get it.
        QTest::newRow("v1 with slashes") << " http://h:1/v1// "
                                         << "http://h:1/v1/chat/completions";
        QTest::newRow("bare server") << "http://h:1"
                                     << "http://h:1/v1/chat/completions";
        QTest::newRow("service base") << "https://s/api/llm/v1"
                                      << "https://s/api/llm/v1/chat/completions";
    }
    void chatUri()
    {
        QFETCH(QString, base);
        QFETCH(QString, uri);
        QCOMPARE(RemoteModel::chatUri(base).toString(), uri);
    }

    void connections()
    {
        // No address is set for the user's own server, so its connection falls back to the local
        // default. server_url shapes only the service's connection, and its trailing slash must
        // not be doubled.
        TempSettings settings({{"server_url", "https://srv.example/"}, {"mockup_api_model", "qwen"}});
        const RemoteConn own = RemoteConn::settings();
        QCOMPARE(own.base, QString("http://localhost:1234/v1"));
        QCOMPARE(own.model, QString("qwen"));
        QVERIFY(own.ready());
        QCOMPARE(own.logName(), QString("qwen · удалённая"));
        const RemoteConn service = RemoteConn::platformConn();
        QCOMPARE(service.base, QString("https://srv.example/api/llm/v1"));
        QCOMPARE(service.label(), QString("модель Nolva"));
        // Both an address and a model are needed, and blanks count as empty. Each of the two cases
        // blanks one of them, while the connection above is ready without any key being set.
        QVERIFY(!(RemoteConn{"  ", "", "m", false}.ready()));
        QVERIFY(!(RemoteConn{"http://x", "", "  ", false}.ready()));
        // Without a routing every kind of work stays with the user's server.
        QVERIFY(!RemoteConn::of("coding").platform);
    }

    void routeRefusesServiceModelWhenLocalOnly()
    {
        TempSettings settings({{"docs_engine", "local"}});
        try {
            checkRemoteRoute(RemoteConn::platformConn());
            QFAIL("expected a refusal");
        } catch (const ModelError &e) {
            QCOMPARE(e.textForm(),
                     QString("Bad state: Включена работа только своим агентом. Выберите его вместо модели Nolva."));
        }
        // The same setting leaves the user's own server allowed. A refusal here would be an
        // uncaught exception and fail the test.
        checkRemoteRoute(RemoteConn::settings());
    }

    void completeSendsOneRequest()
    {
        TempSettings settings;
        ChatModelStandIn model;
        QVERIFY(model.start());
        model.enqueue(ChatModelStandIn::text("Привет"));
        const RemoteConn conn{model.baseUrl().toString(), "", "m1", false};
        QCOMPARE(awaitTask(RemoteModel::complete("вопрос", "", conn)), QString("Привет"));
        QCOMPARE(model.received().size(), 1);
        const auto &r = model.received().first();
        QCOMPARE(r.path, QByteArray("/v1/chat/completions"));
        // An empty key means no Authorization header at all, not an empty bearer token.
        QVERIFY(r.header("Authorization").isEmpty());
        QCOMPARE(r.body.value("model").toString(), QString("m1"));
        QCOMPARE(r.body.value("temperature").toDouble(), 0.2);
        // An empty system prompt adds no message, so only the user's is sent. With one given, as
        // in the second request, it comes first.
        QCOMPARE(r.body.value("messages").toArray().size(), 1);
        QVERIFY(!r.body.contains("stream"));

        model.enqueue(ChatModelStandIn::text("ok"));
        const RemoteConn keyed{model.baseUrl().toString(), "k-1", "m1", false};
        QCOMPARE(awaitTask(RemoteModel::complete("u", "sys", keyed)), QString("ok"));
        QCOMPARE(model.received().last().header("Authorization"), QByteArray("Bearer k-1"));
        QCOMPARE(model.received().last().body.value("messages").toArray().first().toObject().value("role").toString(),
                 QString("system"));
    }

    void completeErrors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::newRow("409 first line") << 409 << QByteArray("  conflict\nsecond line")
                                        << "Exception: Модель ответила 409: conflict";
        // A redirect status counts as a failed answer. With an empty body the text ends at the
        // status, with no colon after it.
        QTest::newRow("301 is an error") << 301 << QByteArray() << "Exception: Модель ответила 301";
        QTest::newRow("no choices") << 200 << QByteArray(R"({"choices":[]})")
                                    << "Exception: Модель вернула пустой ответ";
        QTest::newRow("not json") << 200 << QByteArray("<html>") << "FormatException:";
    }
    void completeErrors()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        TempSettings settings;
        ChatModelStandIn model;
        QVERIFY(model.start());
        model.enqueue(ChatModelStandIn::error(status, body));
        try {
            awaitTask(RemoteModel::complete("u", "", RemoteConn{model.baseUrl().toString(), "", "m", false}));
            QFAIL("expected an error");
        } catch (const ModelError &e) {
            // Only the beginning is compared, because after "FormatException:" come the JSON
            // parser's own words.
            QVERIFY2(e.textForm().startsWith(text), qPrintable(e.textForm()));
        }
    }

    void wholeExchangeIsLimited_data()
    {
        QTest::addColumn<bool>("trickle");
        QTest::newRow("no answer") << false;
        // Bytes keep coming, so only a limit on the whole exchange ends it.
        QTest::newRow("answer trickling in") << true;
    }
    void wholeExchangeIsLimited()
    {
        QFETCH(bool, trickle);
        // The test turns on the shared AiLog and reads its last entry, so shared state is reset
        // before it and again at the end.
        TestResets::resetAll();
        TempSettings settings;
        ChatModelStandIn model;
        QVERIFY(model.start());
        ChatModelStandIn::Answer slow = ChatModelStandIn::text(QString(400, 'x'));
        slow.hang = !trickle;
        slow.trickleMs = trickle ? 20 : 0;
        model.enqueue(slow);
        AiLog::instance()->setEnabled(true);
        // The clock has to be in place before complete() is called, so that the exchange is timed
        // on it from the start.
        ManualClock clock;
        auto task = RemoteModel::complete("u", "", RemoteConn{model.baseUrl().toString(), "", "m", false});
        // Time moves only once the request has reached the server, so the limit runs out in the
        // middle of an exchange.
        QVERIFY(spinUntil([&] { return !model.received().isEmpty(); }));
        // The two steps add up to exactly timeoutMs: one millisecond short the task must still be
        // pending, and the last one ends it. The expected "900 с" and "900.0 с" both come from
        // this sum.
        clock.advance(std::chrono::milliseconds(RemoteModel::timeoutMs - 1));
        QVERIFY(!task.isReady());
        clock.advance(std::chrono::milliseconds(1));
        try {
            awaitTask(std::move(task), 10000);
            QFAIL("expected a time-out");
        } catch (const ModelError &e) {
            QCOMPARE(e.textForm(), QString("Exception: модель не ответила за 900 с"));
        }
        // The error entry names the elapsed time on the clock.
        QCOMPARE(AiLog::instance()->entries().last().title, QString("Ошибка · 900.0 с"));
        TestResets::resetAll();
    }

    void notReady()
    {
        TempSettings settings;
        try {
            // The address is usable in form but the model is empty, so the error has to name the
            // model setting and not a failed connection.
            awaitTask(RemoteModel::complete("u", "", RemoteConn{"http://127.0.0.1:9", "", "", false}));
            QFAIL("expected an error");
        } catch (const ModelError &e) {
            QCOMPARE(e.message(), QString("Не выбрана модель: «Настройки» → «Работа с ИИ» → удалённая модель"));
        }
    }

    void extractJson_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::newRow("fenced") << "Вот:\n```json\n{\"a\": 1}\n```\nи всё"
                                << "a";
        // The object is nested, so stopping at the first closing brace would leave invalid JSON.
        // The key looked up belongs to the outer object.
        QTest::newRow("prose around") << "prefix {\"b\": {\"c\": 2}} suffix"
                                      << "b";
    }
    void extractJson()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QVERIFY(RemoteModel::extractJson(text).contains(key));
    }
    void extractJsonMissing()
    {
        try {
            // Both braces are present but in the wrong order, so finding one of each is not enough
            // to have an object.
            RemoteModel::extractJson("нет объекта }{");
            QFAIL("expected an error");
        } catch (const ModelError &e) {
            QCOMPARE(e.textForm(), QString("FormatException: в ответе модели нет JSON-объекта"));
        }
    }
};

QTEST_GUILESS_MAIN(TestRemoteModel)
#include "tst_remote_model.moc"
