// The skip-coding offer without its card: the check's typed answer, the
// skip, its failure, and a second skip while one runs.
#include "core/test_resets.h"
#include "services/coding/skip_coding_view_state.h"
#include "support/await.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

Q_DECLARE_METATYPE(std::optional<SkipCodingOffer>)

class TestSkipCodingViewState : public QObject
{
    Q_OBJECT

    const QString _path = "/api/projects/p1/skip-coding";

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Runs before each test function and each table row, so no row sees state left by the one
    // before.
    void init() { TestResets::resetAll(); }

    void check_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<std::optional<SkipCodingOffer>>("offer");

        QTest::newRow("offered with a stage")
            << 200 << QJsonObject{{"available", true}, {"can", true}, {"target", QJsonObject{{"name", "Выпуск"}}}}
            << std::optional(SkipCodingOffer{true, true, QStringLiteral("Выпуск")});
        QTest::newRow("for the administrator") << 200 << QJsonObject{{"available", true}, {"can", false}}
                                               << std::optional(SkipCodingOffer{true, false, QString()});
        // A missing "available" reads as false. The offer is still there with its other fields,
        // but offered() is false.
        QTest::newRow("not available") << 200 << QJsonObject{{"can", true}}
                                       << std::optional(SkipCodingOffer{false, true, QString()});
        QTest::newRow("failed check") << 500 << QJsonObject{{"detail", "нет"}} << std::optional<SkipCodingOffer>();
    }
    void check()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, answer);
        QFETCH(std::optional<SkipCodingOffer>, offer);
        StandInService service;
        QVERIFY(service.start());
        service.answer("GET", _path, status, answer);
        // The server's address is known only after start(), so the settings have to follow it.
        TempSettings settings({{"server_url", service.url().toString()}, {"token", "t"}});
        SkipCodingViewState state(QStringLiteral("p1"));
        awaitTask(state.load());
        QCOMPARE(state.offer(), offer);
        QCOMPARE(state.offered(), offer && offer->available);
    }

    void skip_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<bool>("done");
        QTest::addColumn<QString>("snack");
        QTest::addColumn<QString>("error");
        QTest::newRow("skipped") << 200 << QJsonObject{{"name", "Выпуск"}} << true << "Проект на этапе «Выпуск»"
                                 << QString();
        // The infra flag adds the ending about environments to the same message.
        QTest::newRow("skipped with environments") << 200 << QJsonObject{{"name", "Выпуск"}, {"infra", true}} << true
                                                   << "Проект на этапе «Выпуск» — окружения заводятся" << QString();
        QTest::newRow("refused") << 403 << QJsonObject{{"detail", "Только администратор"}} << false << QString()
                                 << "Только администратор";
        // With no detail in the body the error falls back to the status code.
        QTest::newRow("refused without a message") << 502 << QJsonObject{} << false << QString() << "HTTP 502";
    }
    void skip()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, answer);
        QFETCH(bool, done);
        QFETCH(QString, snack);
        QFETCH(QString, error);
        StandInService service;
        QVERIFY(service.start());
        service.answer("GET", _path, 200, QJsonObject{{"available", true}, {"can", true}});
        service.answer("POST", _path, status, answer, 200);
        TempSettings settings({{"server_url", service.url().toString()}, {"token", "t"}});
        SkipCodingViewState state(QStringLiteral("p1"));
        awaitTask(state.load());
        // The spy must be connected before skip() starts, or the signal could be missed.
        QSignalSpy skipped(&state, &SkipCodingViewState::skipped);

        // The task is kept without waiting, so that busy() and the second press can be checked
        // while the first is in flight.
        auto skipping = state.skip();
        QVERIFY(state.busy());
        // A second press while the first runs sends nothing.
        QVERIFY(!awaitTask(state.skip()));
        QCOMPARE(awaitTask(std::move(skipping)), done);
        QVERIFY(!state.busy());
        // One request in all proves that the second press was stopped before the network, not
        // answered by the server.
        QCOMPARE(service.requestsTo("POST", _path).size(), 1);
        QCOMPARE(state.error(), error);
        // After a refusal the offer stays, so the user can try again.
        QCOMPARE(state.offered(), !done);
        QCOMPARE(skipped.size(), done ? 1 : 0);
        if (done)
            QCOMPARE(skipped.first().first().toString(), snack);
    }

    // Nothing to skip before the check answered.
    void skipBeforeTheCheck()
    {
        // No server is started: without a loaded offer skip() returns false and leaves the state
        // idle.
        SkipCodingViewState state(QStringLiteral("p1"));
        QVERIFY(!awaitTask(state.skip()));
        QVERIFY(!state.busy());
    }
};

QTEST_GUILESS_MAIN(TestSkipCodingViewState)
#include "tst_skip_coding_view_state.moc"
