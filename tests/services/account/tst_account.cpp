/*
 * Checks how Account takes its two flags, express and platform admin, from the record the service
 * gives at /api/me, and when it tells others about it. Most tests start a StandInService, set its
 * answer, point TempSettings at its address and then wait for refresh(). Account and AppSettings
 * are single instances shared by all tests, so init() resets them before each one. The cases go
 * from a good record through failed, signed-out and late answers to the refresh registered for
 * start-up.
 */
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "core/app_settings.h"
#include "core/startup.h"
#include "core/test_resets.h"
#include "services/account/account.h"
#include "services/account/account_area.h"
#include "support/await.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

class TestAccount : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Qt Test calls this before every test and every data row, so flags set by one row do not
    // reach the next.
    void init() { TestResets::resetAll(); }

    void applyReadsOnlyTheBooleanTrue_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<bool>("express");
        QTest::addColumn<bool>("admin");
        QTest::newRow("express only") << QJsonObject{{"express", true}} << true << false;
        QTest::newRow("both") << QJsonObject{{"express", true}, {"platform_admin", true}} << true << true;
        // The text "true" and the number 1 must not count as true: a flag is granted only by a
        // real JSON boolean.
        QTest::newRow("texts and numbers") << QJsonObject{{"express", "true"}, {"platform_admin", 1}} << false << false;
        QTest::newRow("false and null") << QJsonObject{{"express", false}, {"platform_admin", QJsonValue()}} << false
                                        << false;
        QTest::newRow("empty") << QJsonObject{} << false << false;
    }
    void applyReadsOnlyTheBooleanTrue()
    {
        QFETCH(QJsonObject, record);
        QFETCH(bool, express);
        QFETCH(bool, admin);
        Account *account = Account::instance();
        // Both flags are set first, so a record that lacks them has to clear them; from a fresh
        // account, "false" would prove nothing. The spy comes after this call and does not count
        // its signal.
        account->apply({{"express", true}, {"platform_admin", true}});
        QSignalSpy spy(account, &Account::changed);
        account->apply(record);
        QCOMPARE(account->express(), express);
        QCOMPARE(account->platformAdmin(), admin);
        // One signal for each apply(), also in the row "both", where neither flag changes its
        // value.
        QCOMPARE(spy.count(), 1);
    }

    void refreshAppliesTheAccountRecord()
    {
        StandInService service;
        QVERIFY(service.start());
        service.answer("GET", "/api/me", 200, QJsonObject{{"id", "u1"}, {"express", true}, {"platform_admin", true}});
        // The address and the token must be in the settings before refresh() is called, and they
        // stay for as long as this object lives.
        TempSettings settings({{"server_url", service.url().toString()}, {"token", "secret-token"}});
        Account *account = Account::instance();
        QSignalSpy spy(account, &Account::changed);
        awaitTask(account->refresh());
        QVERIFY(account->express());
        QVERIFY(account->platformAdmin());
        QCOMPARE(spy.count(), 1);
        const auto asked = service.requestsTo("GET", "/api/me");
        QCOMPARE(asked.size(), 1);
        // Shows that the stored token is the one sent, as a bearer token.
        QCOMPARE(asked.first().header("Authorization"), QByteArray("Bearer secret-token"));
    }

    // An account whose name was never stored (its record could not be read
    // at sign-in) gets the name and id of the record; the projects header
    // then shows the name, not the e-mail.
    void refreshStoresTheUserName()
    {
        StandInService service;
        QVERIFY(service.start());
        // The id is a number here, while the settings keep text: 42 has to be stored as "42".
        service.answer("GET", "/api/me", 200, QJsonObject{{"id", 42}, {"full_name", "Анна Петрова"}});
        TempSettings settings(
            {{"server_url", service.url().toString()}, {"token", "t"}, {"user_email", "anna@example.com"}});
        QSignalSpy changed(AppSettings::instance(), &AppSettings::changed);
        awaitTask(Account::instance()->refresh());
        QCOMPARE(AppSettings::instance()->userName(), QStringLiteral("Анна Петрова"));
        QCOMPARE(AppSettings::instance()->userId(), QStringLiteral("42"));
        QVERIFY(changed.count() > 0);
        // A record without a name keeps the stored one.
        service.answer("GET", "/api/me", 200, QJsonObject{{"id", 42}});
        awaitTask(Account::instance()->refresh());
        QCOMPARE(AppSettings::instance()->userName(), QStringLiteral("Анна Петрова"));
    }

    void aFailedRefreshChangesNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("service error") << 500 << QByteArray(R"({"detail":"boom"})");
        QTest::newRow("signed out on the service") << 401 << QByteArray(R"({"detail":"Unauthorized"})");
        QTest::newRow("not an object") << 200 << QByteArray("[1,2]");
        QTest::newRow("not JSON") << 200 << QByteArray("<html>");
        // Status 0 is not sent; it tells the test to stop the service before the refresh.
        QTest::newRow("unreachable") << 0 << QByteArray();
    }
    void aFailedRefreshChangesNothing()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        StandInService service;
        QVERIFY(service.start());
        // Taken while the service runs, so that the unreachable case asks at a real address where
        // nobody listens any more.
        const QString url = service.url().toString();
        if (status == 0)
            service.stop();
        else
            service.answer("GET", "/api/me", status, body, "application/json");
        TempSettings settings({{"server_url", url}, {"token", "t"}});
        Account *account = Account::instance();
        // One flag is set and the other is not, so a failed refresh that cleared or granted
        // anything would show. The spy starts afterwards and must stay at 0.
        account->apply({{"express", true}});
        QSignalSpy spy(account, &Account::changed);
        awaitTask(account->refresh());
        QVERIFY(account->express());
        QVERIFY(!account->platformAdmin());
        QCOMPARE(spy.count(), 0);
    }

    void refreshWithoutATokenResetsAndNotifies()
    {
        Account *account = Account::instance();
        QSignalSpy spy(account, &Account::changed);
        awaitTask(account->refresh()); // no settings store at all
        QCOMPARE(spy.count(), 1);

        StandInService service;
        QVERIFY(service.start());
        // A server address but no token: the service could be reached, yet it must not be asked.
        TempSettings settings({{"server_url", service.url().toString()}});
        account->apply({{"express", true}, {"platform_admin", true}});
        awaitTask(account->refresh());
        QVERIFY(!account->express());
        QVERIFY(!account->platformAdmin());
        // One signal from the refresh without settings, one from apply() and one from the refresh
        // without a token make three.
        QCOMPARE(spy.count(), 3);
        QVERIFY(service.requests().isEmpty());
    }

    void aRecordArrivingAfterSignOutIsNotApplied()
    {
        StandInService service;
        QVERIFY(service.start());
        // The answer is held back by 300, which leaves time to sign out while the request is under
        // way.
        service.answer("GET", "/api/me", StandInAnswer::json(200, QJsonObject{{"express", true}}, 300));
        TempSettings settings({{"server_url", service.url().toString()}, {"token", "t"}});
        Account *account = Account::instance();
        auto refreshing = account->refresh();
        // Without this wait the sign-out could come before the request was sent, and the late
        // answer would not be tested at all.
        QVERIFY(service.waitForRequests(1));
        awaitTask(settings->logout());
        account->reset();
        // The refresh has to run to its end before the flag is checked; earlier, the flag would be
        // false just because the answer had not come yet.
        awaitTask(std::move(refreshing));
        QVERIFY(!account->express());
    }

    void startUpRefreshesTheAccount()
    {
        StandInService service;
        QVERIFY(service.start());
        service.answer("GET", "/api/me", 200, QJsonObject{{"express", true}});
        TempSettings settings({{"server_url", service.url().toString()}, {"token", "t"}});
        QVERIFY(!Startup::registered().contains(QStringLiteral("account refresh")));
        AccountArea::install();
        // The second call must not register the refresh again; the comparison with a list of one
        // entry would show a duplicate.
        AccountArea::install();
        QCOMPARE(Startup::registered(), QStringList{QStringLiteral("account refresh")});
        Startup::runAll();
        // The answer comes over the network after runAll() has started the refresh, so the flag is
        // waited for and not read at once.
        QVERIFY(spinUntil([] { return Account::instance()->express(); }));
    }
};

// Only the event loop is needed for the network and the signals, so the test runs without a
// display.
QTEST_GUILESS_MAIN(TestAccount)
#include "tst_account.moc"
