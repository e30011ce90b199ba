// The sign-in page's state without the page: signing in against the
// stand-in service, the registration query and resending the e-mail.
#include "core/test_resets.h"
#include "services/account/account.h"
#include "services/account/login_view_state.h"
#include "services/ai_log/ai_log.h"
#include "support/await.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

// Runs LoginViewState against a StandInService created inside each test that needs one: answers
// are scripted first, then the state's tasks are awaited and its getters compared. The sign-in
// tests also read TempSettings, because what a sign-in leaves there matters as much as its return
// value. Process-wide state is reset before every test, so the rows don't depend on the order they
// run in. Delayed answers hold a task open wherever a test looks at the state in the middle of a
// request.
class TestLoginViewState : public QObject
{
    Q_OBJECT

    static void scriptSignIn(StandInService &service, int meStatus, const QJsonObject &me)
    {
        // These three answers form the successful path. The token expected in the settings
        // afterwards is helper-token from /api/mcp/tokens, not the access-1 that the login
        // returned.
        service.answer("POST", "/api/auth/login", 200, QJsonObject{{"access_token", "access-1"}});
        service.answer("POST", "/api/mcp/tokens", 200, QJsonObject{{"token", "helper-token"}});
        service.answer("GET", "/api/me", meStatus, me);
    }

private Q_SLOTS:
    // Test mode points QStandardPaths at separate test directories, so the user's real settings
    // and data are left alone. It has to be on before code under test asks for a path.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // Account::instance() outlives a single test. Without the resets, an express flag from a
        // signed-in row could still be set in the next row, which expects false.
        TestResets::resetAll();
        AiLog::resetForTests();
        Account::resetForTests();
    }

    void signIn_data()
    {
        QTest::addColumn<int>("loginStatus");
        QTest::addColumn<QJsonObject>("loginAnswer");
        QTest::addColumn<int>("meStatus");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("verify");
        QTest::addColumn<QString>("token");

        QTest::newRow("signed in") << 200 << QJsonObject{{"access_token", "access-1"}} << 200 << true << QString()
                                   << false << "helper-token";
        // The code EMAIL_NOT_VERIFIED sets needsVerification() and gives a message built around
        // the typed address; the English detail is not shown. The login ends here, so no token is
        // stored and the 200 for /api/me plays no part.
        QTest::newRow("e-mail not verified")
            << 403 << QJsonObject{{"detail", "Email not verified"}, {"code", "EMAIL_NOT_VERIFIED"}} << 200 << false
            << "Подтвердите почту — письмо пришло на anna@example.com. Откройте ссылку из письма и войдите снова."
            << true << QString();
        // A refusal without that code shows the service's detail unchanged and does not ask for
        // verification.
        QTest::newRow("wrong password") << 401 << QJsonObject{{"detail", "Неверный пароль"}} << 200 << false
                                        << "Неверный пароль" << false << QString();
        // The helper token is stored before /api/me is read. When that read fails with 500,
        // signIn() returns false and shows the detail, yet the token stays in the settings.
        QTest::newRow("account read fails after the token")
            << 200 << QJsonObject{{"access_token", "access-1"}} << 500 << false << "упало" << false << "helper-token";
    }
    void signIn()
    {
        QFETCH(int, loginStatus);
        QFETCH(QJsonObject, loginAnswer);
        QFETCH(int, meStatus);
        QFETCH(bool, signedIn);
        QFETCH(QString, error);
        QFETCH(bool, verify);
        QFETCH(QString, token);

        StandInService service;
        QVERIFY(service.start());
        const QString url = service.url().toString();
        scriptSignIn(service, meStatus,
                     meStatus == 200 ? QJsonObject{{"id", 42}, {"full_name", "Анна"}, {"express", true}}
                                     : QJsonObject{{"detail", "упало"}});
        // This must follow scriptSignIn(): it replaces the successful login answer set there with
        // the one from the row.
        service.answer("POST", "/api/auth/login", loginStatus, loginAnswer);
        // The settings start with another account, so the test can tell replaced values from
        // untouched ones. Names under .invalid never resolve, so a request sent to the old address
        // could not succeed.
        TempSettings settings({{"server_url", "http://old.invalid"}, {"user_id", "7"}, {"user_name", "Прежний"}});

        LoginViewState state;
        QCOMPARE(awaitTask(state.signIn(url, true, QStringLiteral("anna@example.com"), QStringLiteral("pw"))),
                 signedIn);
        QVERIFY(!state.busy());
        QCOMPARE(state.error(), error);
        QCOMPARE(state.needsVerification(), verify);
        QCOMPARE(settings->token(), token);
        if (!token.isEmpty()) {
            QCOMPARE(settings->serverUrl(), url);
            QCOMPARE(settings->benchUrl(), url);
            // The numeric id 42 is stored as the text "42". In the row where /api/me fails, both
            // fields must be empty rather than "7" and the old name: a new token must not stay
            // paired with the previous user.
            QCOMPARE(settings->userId(), signedIn ? QStringLiteral("42") : QString());
            QCOMPARE(settings->userName(), signedIn ? QStringLiteral("Анна") : QString());
        }
        QCOMPARE(Account::instance()->express(), signedIn);
    }

    // While a sign-in runs a second one is refused and sends nothing; the
    // page sees busy at once and the old error gone.
    void secondSignInWhileBusy()
    {
        StandInService service;
        QVERIFY(service.start());
        const QString url = service.url().toString();
        scriptSignIn(service, 200, QJsonObject{{"id", 1}});
        // The 300 ms delay keeps the first sign-in waiting at the login request while the second
        // one is tried.
        service.answer("POST", "/api/auth/login", 200, QJsonObject{{"access_token", "access-1"}}, 300);
        TempSettings settings;

        LoginViewState state;
        state.setError(QStringLiteral("Заполните почту и пароль"));
        // The spy is attached after setError(), so the single change counted below comes from
        // signIn() alone.
        QSignalSpy changed(&state, &LoginViewState::changed);
        // A QCoro task runs at once up to its first suspension. That is why busy and the cleared
        // error can be checked before anything is awaited.
        auto first = state.signIn(url, false, QStringLiteral("a@example.com"), QStringLiteral("pw"));
        QVERIFY(state.busy());
        QVERIFY(state.error().isEmpty());
        QCOMPARE(changed.size(), 1);
        QVERIFY(!awaitTask(state.signIn(url, false, QStringLiteral("b@example.com"), QStringLiteral("pw"))));
        QVERIFY(awaitTask(std::move(first)));
        QCOMPARE(service.requestsTo("POST", "/api/auth/login").size(), 1);
        QCOMPARE(settings->userEmail(), QStringLiteral("a@example.com"));
    }

    // An answer for an address that is no longer chosen is dropped, also
    // when the address changed while the query ran.
    void registrationFollowsTheChosenAddress()
    {
        StandInService service;
        QVERIFY(service.start());
        const QString url = service.url().toString();
        service.answer("GET", "/api/auth/options", 200, QJsonObject{{"registration_open", true}}, 200);
        LoginViewState state;
        QSignalSpy answered(&state, &LoginViewState::registrationAnswered);

        QString chosen = url;
        // The callable captures chosen by reference, so the state sees the address as it is when
        // the answer arrives, not as it was when the query began.
        auto asking = state.askRegistration(url, [&] { return chosen; });
        QCOMPARE(state.registrationAsked(), url);
        chosen = QStringLiteral("http://other.invalid");
        state.targetEdited(chosen);
        awaitTask(std::move(asking));
        // A dropped answer is still announced once, but with false as its second argument,
        // although the service said true. A listener is therefore not left waiting.
        QCOMPARE(answered.size(), 1);
        QCOMPARE(answered.first().at(1).toBool(), false);
        QVERIFY(!state.registrationOpen());

        // The same answer counts when the address has stayed the same, which shows that the
        // earlier false came from the changed address.
        chosen = url;
        awaitTask(state.askRegistration(url, [&] { return chosen; }));
        QCOMPARE(answered.last().at(1).toBool(), true);
        QVERIFY(state.registrationOpen());
        // Editing to the address already asked about keeps the answer. Adding /x makes it a
        // different address, and registration counts as closed again.
        state.targetEdited(url);
        QVERIFY(state.registrationOpen());
        state.targetEdited(url + QStringLiteral("/x"));
        QVERIFY(!state.registrationOpen());
    }

    void resend_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("note");
        QTest::newRow("sent") << 200 << "Письмо отправлено ещё раз на anna@example.com";
        // On failure the detail from the service follows a fixed prefix, while on success the note
        // names the address instead.
        QTest::newRow("refused") << 429 << "Письмо не ушло: Слишком часто";
    }
    void resend()
    {
        QFETCH(int, status);
        QFETCH(QString, note);
        StandInService service;
        QVERIFY(service.start());
        service.answer("POST", "/api/auth/verify/resend", status,
                       status == 200 ? QJsonObject{{"ok", true}} : QJsonObject{{"detail", "Слишком часто"}});
        LoginViewState state;
        awaitTask(state.resend(service.url().toString(), QStringLiteral("anna@example.com")));
        QCOMPARE(state.resendNote(), note);
    }
};

// Provides an event loop without a GUI, which the network tasks need. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestLoginViewState)
#include "tst_login_view_state.moc"
