/*
 * Checks that a method call on a named channel reaches the opposite end and that its result or
 * failure comes back through the awaited task. Tests register a handler on one end, invoke from
 * the other and wait with awaitTask; failures arrive as MethodCallError, which failure() catches
 * and hands back for inspection. Handlers are set through temporary MethodChannel objects, so the
 * tests depend on a registration outliving the object that made it. cleanup() resets that shared
 * state between tests.
 */
#include <QDateTime>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include "core/method_channel.h"
#include "core/test_resets.h"
#include "support/await.h"

class TestMethodChannel : public QObject
{
    Q_OBJECT

    template<typename F>
    static MethodCallError failure(F &&call)
    {
        // The call's result is dropped, since just the error matters here. An exception of another
        // type passes through and fails the test.
        try {
            call();
        } catch (const MethodCallError &e) {
            return e;
        }
        // Stands for "nothing was thrown": its code "none" matches no code a test expects, so a
        // call that wrongly succeeds still fails the comparison.
        return MethodCallError(QStringLiteral("none"), QStringLiteral("no failure"));
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Qt Test runs this after each data row too, so one row's registrations are not meant to reach
    // the next.
    void cleanup() { TestResets::resetAll(); }

    void valuesTravelBothWays_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("null") << QVariant();
        QTest::newRow("bool") << QVariant(true);
        // 1 << 40 does not fit in 32 bits, so a value narrowed to int on the way would fail the
        // comparison.
        QTest::newRow("int") << QVariant(qint64(1) << 40);
        QTest::newRow("double") << QVariant(2.5);
        QTest::newRow("string") << QVariant(QStringLiteral("Папка с пробелом"));
        // The trailing null checks that an empty element keeps its place inside a list.
        QTest::newRow("list") << QVariant(QVariantList{1, QStringLiteral("a"), QVariant()});
        QTest::newRow("nested map") << QVariant(
            QVariantMap{{QStringLiteral("k"), QVariantList{QVariantMap{{QStringLiteral("x"), 1}}}}});
    }
    void valuesTravelBothWays()
    {
        QFETCH(QVariant, value);
        // Host echoes what the library sends; the library echoes the host.
        MethodChannel("t/echo", MethodChannel::Host)
            .setMethodCallHandler(
                [](const MethodCall &call, const MethodReply &reply) { reply.success(call.arguments); });
        MethodChannel("t/echo", MethodChannel::App)
            .setMethodCallHandler(
                [](const MethodCall &call, const MethodReply &reply) { reply.success(call.arguments); });
        // A channel built without a side acts as the App end, so this call is answered by the Host
        // handler. The next call names Host and is answered by the App handler.
        const QVariant fromHost = awaitTask(MethodChannel("t/echo").invokeMethod(QStringLiteral("echo"), value));
        const QVariant fromApp
            = awaitTask(MethodChannel("t/echo", MethodChannel::Host).invokeMethod(QStringLiteral("echo"), value));
        QCOMPARE(fromHost, value);
        QCOMPARE(fromApp, value);
    }

    void callsGoToTheOtherSideOnly()
    {
        // A handler on the library's end must not answer the library's calls.
        MethodChannel("t/side", MethodChannel::App)
            .setMethodCallHandler(
                [](const MethodCall &, const MethodReply &reply) { reply.success(QStringLiteral("wrong side")); });
        // With a handler on the caller's own end alone, the result must be the same as with no
        // handler, not "wrong side".
        const auto e = failure([] { awaitTask(MethodChannel("t/side").invokeMethod(QStringLiteral("m"))); });
        QVERIFY(e.notImplemented());
    }

    void failures_data()
    {
        // The mode picks what the host handler does; mode 0 registers none. Where notImplemented
        // is true, the error carries an empty code.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("notImplemented");
        QTest::addColumn<QString>("code");
        QTest::newRow("no handler") << 0 << true << QString();
        QTest::newRow("unknown method") << 1 << true << QString();
        QTest::newRow("error") << 2 << false << QStringLiteral("denied");
        QTest::newRow("dropped reply") << 3 << false << QStringLiteral("no_reply");
        QTest::newRow("handler throws") << 4 << false << QStringLiteral("handler_failed");
        QTest::newRow("unencodable result") << 5 << false << QStringLiteral("bad_result");
    }
    void failures()
    {
        QFETCH(int, mode);
        QFETCH(bool, notImplemented);
        QFETCH(QString, code);
        if (mode > 0) {
            MethodChannel("t/fail", MethodChannel::Host)
                .setMethodCallHandler([mode](const MethodCall &, const MethodReply &reply) {
                    switch (mode) {
                    case 1:
                        reply.notImplemented();
                        break;
                    case 2:
                        reply.error(QStringLiteral("denied"), QStringLiteral("нет"),
                                    QVariantMap{{QStringLiteral("why"), 1}});
                        break;
                    // Returns without answering and keeps no copy of the reply. The caller must
                    // then get "no_reply" instead of waiting forever.
                    case 3:
                        break;
                    case 4:
                        // The exception has to come back to the caller as "handler_failed" and not
                        // escape into the event loop that runs the handler.
                        throw std::runtime_error("boom");
                    case 5:
                        // The handler reports success, yet a QDateTime cannot be carried by the
                        // channel, so the caller sees "bad_result".
                        reply.success(QDateTime::currentDateTime());
                        break;
                    }
                });
        }
        const auto e = failure([] { awaitTask(MethodChannel("t/fail").invokeMethod(QStringLiteral("m"))); });
        QCOMPARE(e.notImplemented(), notImplemented);
        QCOMPARE(e.code(), code);
        if (mode == 2) {
            QCOMPARE(e.message(), QStringLiteral("нет"));
            QCOMPARE(e.details().toMap().value(QStringLiteral("why")).toInt(), 1);
        }
    }

    void lateAnswerFirstWins()
    {
        MethodChannel("t/late", MethodChannel::Host)
            .setMethodCallHandler([](const MethodCall &, const MethodReply &reply) {
                // The reply is captured by copy because the handler has returned by the time the
                // timer fires, 50 ms later. The first answer settles the call; the second success
                // and the error must have no effect, so the caller reads 1.
                QTimer::singleShot(50, [reply] {
                    reply.success(1);
                    reply.success(2);
                    reply.error(QStringLiteral("x"), QStringLiteral("y"));
                });
            });
        QCOMPARE(awaitTask(MethodChannel("t/late").invokeMethod(QStringLiteral("m"))).toInt(), 1);
    }

    void handlerRunsFromTheEventLoop()
    {
        bool ran = false;
        MethodChannel("t/loop", MethodChannel::Host)
            .setMethodCallHandler([&ran](const MethodCall &, const MethodReply &reply) {
                ran = true;
                reply.success();
            });
        auto task = MethodChannel("t/loop").invokeMethod(QStringLiteral("m"));
        // The call has been made but the event loop has not run, so the handler must not have
        // started yet. Callers can rely on finishing their own step first.
        QVERIFY(!ran);
        awaitTask(std::move(task));
        QVERIFY(ran);
    }

    void unencodableArgumentsAreRefused()
    {
        int calls = 0;
        MethodChannel("t/args", MethodChannel::Host)
            .setMethodCallHandler([&calls](const MethodCall &, const MethodReply &reply) {
                ++calls;
                reply.success();
            });
        // The date sits inside a map, so the check on arguments has to look into nested values and
        // not just at the outer type.
        const QVariant bad = QVariantMap{{QStringLiteral("when"), QDateTime::currentDateTime()}};
        const auto e = failure([&] { awaitTask(MethodChannel("t/args").invokeMethod(QStringLiteral("m"), bad)); });
        QCOMPARE(e.code(), QStringLiteral("bad_args"));
        // The refusal happens before delivery: the host handler is never entered.
        QCOMPARE(calls, 0);
    }
};

QTEST_GUILESS_MAIN(TestMethodChannel)
#include "tst_method_channel.moc"
