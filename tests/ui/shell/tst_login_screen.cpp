/*
 * Drives LoginScreen with simulated keys and clicks against scripted StandInService answers, then
 * checks the screen's state, the requests that arrived and the stored settings. The path followed
 * through a full sign-in is login, token issue, then account read, with scriptSignIn supplying the
 * answers and type filling the fields. Settings, account and log state are shared by the process,
 * so init resets them before every test and data row. One case needs a different environment: its
 * test starts this same executable again with an environment variable set, and main then runs
 * runWithoutCredentialStore instead of the tests. The two processes communicate through key=value
 * lines on stdout and the exit code.
 */
#include <QApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include "core/app_settings.h"
#include "core/bench_reveal.h"
#include "core/test_resets.h"
#include "services/account/account.h"
#include "services/ai_log/ai_log.h"
#include "services/api/nolva_api.h"
#include "support/await.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/common/error_notice.h"
#include "ui/root/root_navigator.h"
#include "ui/root/root_pages.h"
#include "ui/shell/login_screen.h"

#include <cstdio>

namespace {

// The explicit pair type lets a braced list mix strings, numbers and booleans, since each value
// converts to QJsonValue. A repeated key keeps its last value, because insert replaces.
QJsonObject obj(std::initializer_list<std::pair<QString, QJsonValue>> items)
{
    QJsonObject o;
    for (const auto &[k, v] : items)
        o.insert(k, v);
    return o;
}

// Scripts the whole successful path. The two tokens differ on purpose: access-1 comes from the
// login and must authorize the token issue, while helper-token comes from that issue and must
// authorize the account read, so a mixed-up token shows in the request headers.
void scriptSignIn(StandInService &service, const QJsonObject &me)
{
    service.answer("POST", "/api/auth/login", 200, obj({{"access_token", "access-1"}}));
    service.answer("POST", "/api/mcp/tokens", 200, obj({{"token", "helper-token"}}));
    service.answer("GET", "/api/me", 200, me);
    service.answer("GET", "/api/auth/options", 200, obj({{"registration_open", true}}));
}

// Sends real key events to the two fields, so whatever the screen does on edits happens here too.
// The email is cleared first because keyClicks adds to existing text; the password is not, so
// typing into a filled password field appends to it.
void type(LoginScreen &screen, const QString &email, const QString &password)
{
    auto *emailField = screen.findChild<QLineEdit *>("login.email");
    auto *passwordField = screen.findChild<QLineEdit *>("login.password");
    emailField->clear();
    QTest::keyClicks(emailField, email);
    QTest::keyClicks(passwordField, password);
}

// Parses the file so that two states can be compared by value, whatever the key order or
// whitespace. A file that cannot be opened, or that holds no JSON object, gives an empty map, so
// two such states compare equal.
QVariantMap fileValues(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().toVariantMap();
}

// Run in a child process whose session bus does not exist, so no credential
// store can be reached: prints what the sign-in screen showed and did.
int runWithoutCredentialStore()
{
    QStandardPaths::setTestModeEnabled(true);
    StandInService service;
    // Any exit code other than 0 fails the parent test, which prints the child's output with it.
    if (!service.start())
        return 2;
    const QString url = service.url().toString();
    service.answer("GET", "/api/auth/options", 200, obj({{"registration_open", false}}));
    scriptSignIn(service, obj({{"id", 1}}));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    {
        // The inner scope destroys the QFile, which flushes and closes it, before AppSettings
        // opens the same path.
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(QJsonObject{{"server_url", url}, {"bench_url", url}}).toJson());
    }
    AppSettings *settings = awaitTask(AppSettings::open(path, QStringLiteral("Nolva Helper test none")), 60000);
    // Taken after the settings are opened, so the comparison at the end covers what the screen and
    // the sign-in attempt write, not what opening may have written.
    const QVariantMap before = fileValues(path);
    std::printf("available=%d\n", settings->credentialsAvailable() ? 1 : 0);
    LoginScreen screen;
    screen.show();
    // Said at once: before any answer or event.
    const ErrorInfo shown = screen.findChild<ErrorNotice *>("login.error")->info();
    std::printf("at-once=%s\n", screen.error().toUtf8().constData());
    // isVisibleTo asks whether the notice would show whenever the screen does, so the result does
    // not depend on the state of the window.
    std::printf("notice-visible=%d\n", screen.findChild<ErrorNotice *>("login.error")->isVisibleTo(&screen) ? 1 : 0);
    std::printf("hint=%s\n", shown.hint.toUtf8().constData());
    QSignalSpy answered(&screen, &LoginScreen::registrationAnswered);
    type(screen, "anna@example.com", "secret");
    QTest::mouseClick(screen.findChild<QPushButton *>("login.submit"), Qt::LeftButton);
    // Read straight after the click, before the event loop runs again, so an attempt that had
    // begun would still be seen as busy.
    std::printf("busy=%d\n", screen.busy() ? 1 : 0);
    std::printf("after-submit=%s\n", screen.error().toUtf8().constData());
    // Gives the event loop time in which a sign-in request would go out, ending when the
    // registration answer is in. The result is not checked here: the lines below are printed
    // either way and the parent judges them.
    spinUntil([&] { return answered.size() > 0; });
    awaitTask(settings->waitDrained(std::chrono::seconds(10)));
    std::printf("sign-in-requests=%d\n", int(service.requestsTo("POST", "/api/auth/login").size()));
    std::printf("file-unchanged=%d\n", fileValues(path) == before ? 1 : 0);
    std::fflush(stdout);
    return 0;
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the rows for the
// slot of the same name, which then runs once per row; initTestCase runs once at the start and
// init before every run.
class TestLoginScreen : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        // Replaces the real signed-in page with a plain label, so reaching it needs nothing more
        // than the sign-in itself. The object name is what the sign-in test looks for on top of
        // the navigator.
        RootPages::setSignedInPage([] {
            auto *page = new QLabel(QStringLiteral("tabs"));
            page->setObjectName(QStringLiteral("tabs"));
            return page;
        });
        AiLog::resetForTests();
    }

    void signInStoresTheAccountAndOpensTheMainWindow()
    {
        StandInService service;
        QVERIFY(service.start());
        const QString url = service.url().toString();
        scriptSignIn(service, obj({{"id", 42}, {"full_name", "Анна Петрова"}, {"express", true}}));
        // The bench address is stored with two extra slashes. Both the screen's target and the
        // address saved after sign-in must come out without them.
        TempSettings settings({{"server_url", url}, {"bench_url", url + "//"}});
        RootNavigator navigator;
        // Created on the heap because it is handed to the navigator. The pointer is not used again
        // once the signed-in page is on top.
        auto *screen = new LoginScreen();
        navigator.push(screen);
        navigator.show();
        QCOMPARE(screen->targetUrl(), url);
        QVERIFY(spinUntil([&] { return screen->registrationOpen(); }));

        type(*screen, "  anna@example.com ", "pa ss");
        QTest::mouseClick(screen->findChild<QPushButton *>("login.submit"), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return navigator.top()->objectName() == QLatin1String("tabs"); }));

        const auto login = service.requestsTo("POST", "/api/auth/login");
        QCOMPARE(login.size(), 1);
        QCOMPARE(login.first().json().toObject().value("email").toString(), QStringLiteral("anna@example.com"));
        QCOMPARE(login.first().json().toObject().value("password").toString(), QStringLiteral("pa ss"));
        // The next checks follow the token chain: the issue request carries the login's access-1,
        // and the account read carries the newly issued helper-token.
        const auto issue = service.requestsTo("POST", "/api/mcp/tokens");
        QCOMPARE(issue.first().header("authorization"), QByteArray("Bearer access-1"));
        QVERIFY(issue.first().json().toObject().value("name").toString().startsWith(QStringLiteral("Nolva Helper — ")));
        QCOMPARE(service.requestsTo("GET", "/api/me").first().header("authorization"),
                 QByteArray("Bearer helper-token"));

        QCOMPARE(settings->serverUrl(), url);
        QCOMPARE(settings->benchUrl(), url);
        QCOMPARE(settings->token(), QStringLiteral("helper-token"));
        QCOMPARE(settings->userEmail(), QStringLiteral("anna@example.com"));
        // The service sends the id as the number 42; it is stored as the string "42".
        QCOMPARE(settings->userId(), QStringLiteral("42"));
        QCOMPARE(settings->userName(), QStringLiteral("Анна Петрова"));
        QVERIFY(AiLog::instance()->enabled());
        QVERIFY(Account::instance()->express());
    }

    void unverifiedEmailOffersResend()
    {
        StandInService service;
        QVERIFY(service.start());
        const QString url = service.url().toString();
        service.answer("POST", "/api/auth/login", 403,
                       obj({{"detail", "Email not verified"}, {"code", "EMAIL_NOT_VERIFIED"}}));
        service.answer("POST", "/api/auth/verify/resend", 200, obj({{"ok", true}}));
        TempSettings settings({{"server_url", url}, {"bench_url", url}});
        LoginScreen screen;
        screen.show();
        type(screen, "anna@example.com", "secret");
        // Return in the password field must submit just as the button does.
        QTest::keyClick(screen.findChild<QLineEdit *>("login.password"), Qt::Key_Return);
        // Both conditions are needed: an idle screen alone would also describe the moment before
        // an attempt, when no error has been set.
        QVERIFY(spinUntil([&] { return !screen.busy() && !screen.error().isEmpty(); }));
        QCOMPARE(
            screen.error(),
            QStringLiteral(
                "Подтвердите почту — письмо пришло на anna@example.com. Откройте ссылку из письма и войдите снова."));
        QVERIFY(screen.needsVerification());
        QVERIFY(settings->token().isEmpty());
        auto *resend = screen.findChild<QPushButton *>("login.resend");
        QVERIFY(resend->isVisible());
        QVERIFY(resend->isEnabled());
        QTest::mouseClick(resend, Qt::LeftButton);
        QVERIFY(spinUntil([&] { return !screen.resendNote().isEmpty(); }));
        QCOMPARE(screen.resendNote(), QStringLiteral("Письмо отправлено ещё раз на anna@example.com"));
        QCOMPARE(
            service.requestsTo("POST", "/api/auth/verify/resend").first().json().toObject().value("email").toString(),
            QStringLiteral("anna@example.com"));
    }

    // A failed account read after the token is stored leaves no earlier account's id or name.
    void newTokenNeverKeepsTheOldAccount()
    {
        StandInService service;
        QVERIFY(service.start());
        const QString url = service.url().toString();
        scriptSignIn(service, {});
        // Has to take the place of the empty account answer that scriptSignIn has just set for the
        // same method and path, so that login and token issue succeed and the last step fails.
        service.answer("GET", "/api/me", 500, obj({{"detail", "упало"}}));
        TempSettings settings({{"server_url", url}, {"bench_url", url}, {"user_id", "7"}, {"user_name", "Прежний"}});
        LoginScreen screen;
        screen.show();
        type(screen, "new@example.com", "secret");
        screen.submit();
        // Relies on submit() marking the screen busy before it returns; otherwise this wait would
        // end at once and the checks would read the state before the attempt.
        QVERIFY(spinUntil([&] { return !screen.busy(); }));
        QCOMPARE(screen.error(), QStringLiteral("упало"));
        QCOMPARE(settings->token(), QStringLiteral("helper-token"));
        QCOMPARE(settings->userEmail(), QStringLiteral("new@example.com"));
        // The token and email of the new sign-in stay even though the attempt ended in an error,
        // while the earlier "7" and name must be gone. QString() equals an empty string, so null
        // and empty both pass.
        QCOMPARE(settings->userId(), QString());
        QCOMPARE(settings->userName(), QString());
    }

    void badInputSendsNothing_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("bench");
        QTest::addColumn<QString>("error");
        QTest::newRow("spaces only") << "   "
                                     << "secret"
                                     << ""
                                     << "Заполните почту и пароль";
        QTest::newRow("no password") << "a@b.c"
                                     << ""
                                     << ""
                                     << "Заполните почту и пароль";
        QTest::newRow("no scheme") << "a@b.c"
                                   << "secret"
                                   << "bench.example"
                                   << "Адрес стенда должен начинаться с http:// или https://";
    }
    void badInputSendsNothing()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, bench);
        QFETCH(QString, error);
        StandInService service;
        QVERIFY(service.start());
        const QString url = service.url().toString();
        TempSettings settings({{"server_url", url}, {"bench_url", url}});
        LoginScreen screen;
        screen.show();
        // Waiting for this request keeps it from arriving after the list is cleared below, where
        // it could be mistaken for a result of the click.
        QVERIFY(spinUntil([&] { return service.requests().size() == 1; })); // the registration query
        if (!bench.isEmpty()) {
            auto *field = screen.findChild<QLineEdit *>("login.bench_url");
            field->clear();
            QTest::keyClicks(field, bench);
        }
        type(screen, email, password);
        service.clearRequests();
        QTest::mouseClick(screen.findChild<QPushButton *>("login.submit"), Qt::LeftButton);
        // Compared without running the event loop, so the input must be refused inside the click
        // itself, before anything becomes asynchronous.
        QCOMPARE(screen.error(), error);
        QVERIFY(!screen.busy());
        // A request sent after the click has been answered: a sign-in
        // started by the click would have arrived before it.
        try {
            awaitTask(NolvaApi::registrationOpen(url));
        } catch (...) {
            // Unscripted: any answer will do.
        }
        // Without this check an empty list would let the loop below pass without examining
        // anything.
        QVERIFY(!service.requests().isEmpty());
        for (const auto &request : service.requests())
            QVERIFY2(!request.path.startsWith("/api/auth/login"), qPrintable(request.path));
    }

    void trailingSlashesAndEmptyBench_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("target");
        QTest::newRow("slashes") << "http://bench.example///"
                                 << "http://bench.example";
        QTest::newRow("empty") << "" << AppSettings::defaultBenchUrl();
    }
    void trailingSlashesAndEmptyBench()
    {
        QFETCH(QString, typed);
        QFETCH(QString, target);
        TempSettings settings({{"server_url", "http://127.0.0.1:9"}, {"bench_url", typed}});
        LoginScreen screen;
        QCOMPARE(screen.backend().id, QStringLiteral("bench"));
        QCOMPARE(screen.targetUrl(), target);
        QCOMPARE(screen.site(), target);
    }

    // The registration answer of a server no longer chosen changes nothing.
    void staleRegistrationAnswerIsDropped()
    {
        StandInService slow;
        StandInService fast;
        QVERIFY(slow.start());
        QVERIFY(fast.start());
        // The extra 300 holds this answer back, leaving time to switch to the other server while
        // the first query is still open.
        slow.answer("GET", "/api/auth/options", 200, obj({{"registration_open", true}}), 300);
        fast.answer("GET", "/api/auth/options", 200, obj({{"registration_open", false}}));
        const QString slowUrl = slow.url().toString();
        TempSettings settings({{"server_url", slowUrl}, {"bench_url", slowUrl}});
        LoginScreen screen;
        QSignalSpy answered(&screen, &LoginScreen::registrationAnswered);
        screen.show();
        // Makes sure the first query has reached the slow server before the address changes;
        // otherwise there might be no outdated answer to drop.
        QVERIFY(slow.waitForRequests(1));
        auto *field = screen.findChild<QLineEdit *>("login.bench_url");
        field->clear();
        QTest::keyClicks(field, fast.url().toString());
        // Return ends the edit, which is what makes the screen ask the new address.
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(fast.waitForRequests(1));
        // Both answers arrive; the slow one, for a server no longer chosen, is dropped.
        QVERIFY(spinUntil([&] { return answered.size() == 2; }));
        QList<QVariantList> answers(answered.begin(), answered.end());
        std::sort(answers.begin(), answers.end(),
                  [](const QVariantList &a, const QVariantList &b) { return a.at(0).toString() < b.at(0).toString(); });
        // The second signal argument tells whether the answer was applied, not whether
        // registration is open. The slow server says open=true yet must give false here, and the
        // fast one says open=false yet must give true.
        for (const QVariantList &answer : std::as_const(answers))
            QCOMPARE(answer.at(1).toBool(), answer.at(0).toString() != slowUrl);
        // The two servers give opposite answers, so a true here would mean that the slow one had
        // been applied.
        QVERIFY(!screen.registrationOpen());
        QVERIFY(!screen.findChild<QPushButton *>("login.register")->isVisible());
    }

    // A typed bench address is asked when its edit ends (focus leaves the
    // field), and the link of the address before it is hidden meanwhile.
    void typedBenchAddressIsAsked()
    {
        StandInService first;
        StandInService typed;
        QVERIFY(first.start());
        QVERIFY(typed.start());
        first.answer("GET", "/api/auth/options", 200, obj({{"registration_open", true}}));
        typed.answer("GET", "/api/auth/options", 200, obj({{"registration_open", true}}));
        const QString firstUrl = first.url().toString();
        TempSettings settings({{"server_url", firstUrl}, {"bench_url", firstUrl}});
        LoginScreen screen;
        QSignalSpy answered(&screen, &LoginScreen::registrationAnswered);
        screen.show();
        screen.activateWindow();
        // Focus events reach the fields only in an active window, and the end of the edit below
        // depends on the bench field losing focus.
        QVERIFY(QTest::qWaitForWindowActive(&screen));
        QVERIFY(spinUntil([&] { return screen.registrationOpen(); }));
        auto *field = screen.findChild<QLineEdit *>("login.bench_url");
        field->setFocus();
        // With the old address selected, the first key replaces it, as when a user types over it.
        field->selectAll();
        QTest::keyClicks(field, typed.url().toString());
        // Checked while the edit is still open: the earlier answer belongs to another address and
        // must stop counting as soon as the text changes, before the new server is asked.
        QVERIFY(!screen.registrationOpen());
        QVERIFY(!screen.findChild<QPushButton *>("login.register")->isVisible());
        screen.findChild<QLineEdit *>("login.email")->setFocus();
        QVERIFY(typed.waitForRequests(1));
        // One answer from each server. The count is what shows that the second has come, since
        // registrationOpen() was already true once for the first.
        QVERIFY(spinUntil([&] { return answered.size() == 2; }));
        QCOMPARE(answered.last().at(0).toString(), typed.url().toString());
        QVERIFY(screen.registrationOpen());
        QVERIFY(screen.findChild<QPushButton *>("login.register")->isVisible());
        // Still one request, so neither the typing nor the end of the edit asked the earlier
        // address again.
        QCOMPARE(first.requestsTo("GET", "/api/auth/options").size(), 1);
    }

    // Without a usable credential store the screen says so at once with what
    // to do, and signing in sends nothing and writes nothing.
    void unusableCredentialStoreIsSaidAtOnce()
    {
        // A separate process gets its own environment from the start, so the session bus can be
        // taken away without touching the one the other tests use.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NOLVA_TEST_LOGIN_WITHOUT_STORE"), QStringLiteral("1"));
        // Replaces any inherited bus address with a socket path that does not exist, so connecting
        // to the session bus fails.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/nolva-bus"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(120000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        QVERIFY2(child.exitCode() == 0, qPrintable(out + child.readAllStandardError()));
        // The same title is expected twice, on opening the screen and after the click on submit:
        // the attempt must neither clear nor replace it.
        const QString title = QStringLiteral("Хранилище паролей недоступно — войти не получится");
        QVERIFY2(out.contains(QStringLiteral("available=0\n")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("at-once=") + title + '\n'), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("notice-visible=1\n")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("gnome-keyring")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("busy=0\n")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("after-submit=") + title + '\n'), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("sign-in-requests=0\n")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("file-unchanged=1\n")), qPrintable(out));
    }

    // The registration line's answer moves nothing that is already shown: a
    // press aimed at a field as the answer comes lands on that field.
    void registrationAnswerMovesNoField_data()
    {
        QTest::addColumn<bool>("open");
        QTest::newRow("registration open") << true;
        QTest::newRow("registration closed") << false;
    }
    void registrationAnswerMovesNoField()
    {
        QFETCH(bool, open);
        StandInService service;
        QVERIFY(service.start());
        const QString url = service.url().toString();
        // Holding the answer back leaves time to measure the layout before it arrives; the check
        // that no answer has been signalled confirms that the first measurement came in time.
        service.answer("GET", "/api/auth/options", 200, obj({{"registration_open", open}}), 300);
        TempSettings settings({{"server_url", url}, {"bench_url", url}});
        LoginScreen screen;
        QSignalSpy answered(&screen, &LoginScreen::registrationAnswered);
        screen.resize(1000, 700);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        const auto places = [&screen] {
            // Layout changes are posted as events, so pending ones are carried out first;
            // otherwise the old geometry could be read and a shift missed.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QList<QRect> out;
            for (const char *name : {"login.email", "login.password", "login.submit", "login.forgot"}) {
                auto *w = screen.findChild<QWidget *>(name);
                // Positions are taken relative to the screen, not the parent widget, so a field
                // that moves because its container moved is noticed too.
                out << QRect(w->mapTo(&screen, QPoint(0, 0)), w->size());
            }
            return out;
        };
        const QList<QRect> before = places();
        QVERIFY(answered.isEmpty());
        QVERIFY(spinUntil([&] { return !answered.isEmpty(); }));
        QCOMPARE(screen.registrationOpen(), open);
        // The register button may appear or stay hidden according to the answer, but in both rows
        // the four measured widgets must keep their exact position and size.
        QCOMPARE(screen.findChild<QPushButton *>("login.register")->isVisible(), open);
        QCOMPARE(places(), before);
    }

    void resendDisabledWhileSigningIn()
    {
        StandInService service;
        QVERIFY(service.start());
        const QString url = service.url().toString();
        // The first refusal comes without delay and brings the screen to the resend state. The
        // second is held back by 800, so the screen can be observed while the repeated attempt is
        // running.
        service.answerSequence("POST", "/api/auth/login",
                               {StandInAnswer::json(403, obj({{"detail", "x"}, {"code", "EMAIL_NOT_VERIFIED"}})),
                                StandInAnswer::json(403, obj({{"detail", "x"}, {"code", "EMAIL_NOT_VERIFIED"}}), 800)});
        TempSettings settings({{"server_url", url}, {"bench_url", url}});
        LoginScreen screen;
        screen.show();
        type(screen, "a@b.c", "p");
        screen.submit();
        QVERIFY(spinUntil([&] { return screen.needsVerification(); }));
        // The fields still hold what was typed, so this repeats the attempt and takes the second,
        // delayed answer.
        screen.submit();
        QVERIFY(screen.busy());
        // Cleared at the start of the attempt, so the button is hidden or disabled.
        auto *resend = screen.findChild<QPushButton *>("login.resend");
        QVERIFY(!resend->isVisible() || !resend->isEnabled());
        QVERIFY(spinUntil([&] { return !screen.busy(); }));
        // The second refusal carries the same code, so resending must be offered again once the
        // attempt ends.
        QVERIFY(resend->isEnabled());
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    // Decided after QApplication exists, because the child run creates widgets too. The variable's
    // presence is enough, whatever its value. Returning here also keeps the child from running the
    // tests, which would start another child in turn.
    if (qEnvironmentVariableIsSet("NOLVA_TEST_LOGIN_WITHOUT_STORE"))
        return runWithoutCredentialStore();
    TestLoginScreen test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_login_screen.moc"
