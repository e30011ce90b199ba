// Connection tests: grading of model-list answers and failed requests
// (against the loopback stand-in too: statuses, a redirect, a stall, a
// closed port), agent programs' version runs with the sign-in hook, and
// which kinds of work use which connection.
#include "core/test_resets.h"
#include "services/account/account.h"
#include "services/agent_runs/agent_runner.h"
#include "services/ai_checks/ai_checks.h"
#include "services/ai_routing/ai_routing_area.h"
#include "services/ports/agent_setup.h"
#include "support/await.h"
#include "support/install_port.h"
#include "support/manual_clock.h"
#include "support/search_path.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QStandardPaths>
#include <QTcpServer>
#include <QtTest>

// QTest stores row data by meta type, and the level is used as a column in several tables.
Q_DECLARE_METATYPE(AiCheckLevel)

namespace {

using Values = QVariantMap;
using std::chrono::milliseconds;

// Lets rows write JSON with single quotes instead of escaped double ones: {'a':1} becomes {"a":1}.
// Every apostrophe is replaced, so a body written this way cannot contain one as text.
QString j(const char *text)
{
    return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"'));
}

// The agent setup's busy flag and quick sign-in check.
class SignInCheck final : public AgentSetupPort
{
public:
    // Left unset, this means not busy. The check below has no such default: it has to be set
    // before checkSignIn() is called, because calling an empty std::function throws.
    std::function<bool(const QString &)> isBusy;
    std::function<QCoro::Task<AgentSignIn>(QString)> check;
    bool busy(const QString &agent) const override { return isBusy && isBusy(agent); }
    QCoro::Task<AgentSignIn> checkSignIn(QString agent) override { return check(agent); }
};

// Takes its arguments by value, so they are copied into the coroutine's own frame. The task then
// stays valid after the lambda that called this function has returned.
QCoro::Task<AgentSignIn> answerSignIn(SignInState state, QString account)
{
    co_return AgentSignIn{state, account};
}

// The order of the links is kept, so comparing the joined text checks the order as well as the
// members.
QString names(const QList<AiLink> &links)
{
    QStringList out;
    for (AiLink l : links)
        out << AiLinks::name(l);
    return out.join(',');
}

} // namespace

class TestAiChecks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Tests here change the shared account, install the routing and put in a sign-in port. Each
    // one starts from a reset state, so the result does not depend on which ran before.
    void init() { TestResets::resetAll(); }

    void modelsResult_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("nolva");
        QTest::addColumn<AiCheckLevel>("level");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("details");
        const QString a = "http://h/v1/models";
        // An empty list from the user's own server is a warning, since the server works but has no
        // model to offer. The same body from the service, in the next row, is enough to prove
        // access and grades as ok.
        QTest::newRow("empty data") << 200 << j("{'data':[]}") << "m" << false << AiCheckLevel::warn
                                    << "сервер отвечает, но моделей не отдал — загрузите модель (в LM Studio — Load)"
                                    << QStringList{};
        QTest::newRow("empty data, service model") << 200 << j("{'data':[]}") << "" << true << AiCheckLevel::ok
                                                   << "платформа отвечает, доступ к модели есть" << QStringList{};
        QTest::newRow("service model names")
            << 200 << j("{'data':[{'id':'nolva'},{'id':'big'}]}") << "" << true << AiCheckLevel::ok
            << "доступ к модели платформы есть: nolva, big" << QStringList{"nolva", "big"};
        // Five items give three names. An object is named by its name or id, a bare string by
        // itself, and the numeric id 7 becomes "7", while the empty id and the bare number 5 are
        // skipped.
        QTest::newRow("mixed items") << 200 << j("{'models':[{'name':'n1'},{'id':''},'t1',5,{'id':7}]}") << "t1"
                                     << false << AiCheckLevel::ok << "сервер отвечает, моделей: 3, «t1» есть"
                                     << QStringList{"n1", "t1", "7"};
        // When both lists are present only "data" is read, and duplicates are neither merged nor
        // counted once. With no model chosen, a working server is still only a warning.
        QTest::newRow("data wins over models")
            << 200 << j("{'data':['a','a'],'models':['b']}") << "" << false << AiCheckLevel::warn
            << "сервер отвечает, моделей: 2 — выберите модель из списка" << QStringList{"a", "a"};
        // The configured model is trimmed before it is looked up and shown, so " zz " is reported
        // as «zz».
        QTest::newRow("model missing") << 200 << j("{'data':['a']}") << " zz " << false << AiCheckLevel::warn
                                       << "сервер отвечает, моделей: 1, но «zz» среди них нет" << QStringList{"a"};
        QTest::newRow("bare list") << 200 << j("['x']") << "x" << false << AiCheckLevel::ok
                                   << "сервер отвечает, моделей: 1, «x» есть" << QStringList{"x"};
        QTest::newRow("not json") << 200 << "<html>"
                                  << "" << false << AiCheckLevel::fail
                                  << "сервер ответил, но не списком моделей OpenAI API (" + a + ")" << QStringList{};
        // Status 204 counts as success, so the body itself is judged. An object under "data" is
        // not an empty list, and so this fails even for the service, where an empty list would
        // pass.
        QTest::newRow("data not a list") << 204 << j("{'data':{}}") << "" << true << AiCheckLevel::fail
                                         << "сервер ответил, но не списком моделей OpenAI API (" + a + ")"
                                         << QStringList{};
        QTest::newRow("401 service") << 401 << ""
                                     << "" << true << AiCheckLevel::fail
                                     << "401 — токен входа Helper не подходит: войдите заново" << QStringList{};
        QTest::newRow("401 other") << 401 << ""
                                   << "" << false << AiCheckLevel::fail << "401 — ключ не подходит" << QStringList{};
        // The body is an object without a known message field. The service's own wording is used
        // here instead of the raw JSON that errorDetail() would give for such a body.
        QTest::newRow("403 service without message") << 403 << j("{'x':1}") << "" << true << AiCheckLevel::fail
                                                     << "403 — модель платформы — для команды" << QStringList{};
        // A message from the service replaces the default wording after its spaces are trimmed.
        // For other servers, as in the next row, the message is added after the general text.
        QTest::newRow("403 service with detail")
            << 403 << j("{'detail':' только для команды Pro '}") << "" << true << AiCheckLevel::fail
            << "403 — только для команды Pro" << QStringList{};
        QTest::newRow("403 other") << 403 << j("{'error':{'message':'no access'}}") << "" << false << AiCheckLevel::fail
                                   << "403 — доступ запрещён: no access" << QStringList{};
        QTest::newRow("403 other empty") << 403 << ""
                                         << "" << false << AiCheckLevel::fail << "403 — доступ запрещён"
                                         << QStringList{};
        QTest::newRow("404") << 404 << "nope"
                             << "" << false << AiCheckLevel::fail << "404 — по этому адресу нет API: " + a
                             << QStringList{};
        // Only the first line of the body is shown, and its 200 characters are cut to 160 with an
        // ellipsis, so a long error page cannot flood the result.
        QTest::newRow("500 long line") << 500 << QString(200, 'x') + "\nsecond"
                                       << "" << false << AiCheckLevel::fail << "HTTP 500: " + QString(160, 'x') + "…"
                                       << QStringList{};
        QTest::newRow("502 error text") << 502 << j("{'error':'bad gateway'}") << "" << false << AiCheckLevel::fail
                                        << "HTTP 502: bad gateway" << QStringList{};
        // With no detail to show, the text ends at the status and has no trailing colon.
        QTest::newRow("301") << 301 << ""
                             << "" << false << AiCheckLevel::fail << "HTTP 301" << QStringList{};
    }

    void modelsResult()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, model);
        QFETCH(bool, nolva);
        QFETCH(AiCheckLevel, level);
        QFETCH(QString, text);
        QFETCH(QStringList, details);
        const AiCheck check
            = AiChecks::modelsResult(body, model, nolva, status, milliseconds(1234), "http://h/v1/models");
        QCOMPARE(check.level, level);
        QCOMPARE(check.text, text);
        QCOMPARE(check.details, details);
        QCOMPARE(check.duration, milliseconds(1234));
    }

    void errorDetail_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("detail");
        // The rows fix the order of the sources: "detail", then the message inside an "error"
        // object, then "error" as text, then "message". Here "detail" wins over "message" and is
        // trimmed.
        QTest::newRow("detail") << j("{'detail':' d ','message':'m'}") << "d";
        // A "detail" made only of spaces counts as absent, so the search moves on to the error
        // object.
        QTest::newRow("error object") << j("{'detail':'  ','error':{'message':'e'}}") << "e";
        QTest::newRow("error text") << j("{'error':'t','message':'m'}") << "t";
        // An "error" that is neither an object nor text is passed over, and "message" is used.
        QTest::newRow("message") << j("{'error':5,'message':'m'}") << "m";
        // With none of the known fields the JSON text itself is the detail, so the user still sees
        // what the server said.
        QTest::newRow("object without text") << j("{'a':1}") << j("{'a':1}");
        QTest::newRow("plain") << "  first line \nsecond"
                               << "first line";
        QTest::newRow("ten thousand") << QString(10000, 'y') << QString(160, 'y') + "…";
        QTest::newRow("empty") << ""
                               << "";
    }

    void errorDetail()
    {
        QFETCH(QString, body);
        QFETCH(QString, detail);
        QCOMPARE(AiChecks::errorDetail(body), detail);
    }

    void errorResult_data()
    {
        // The network error travels through the table as a plain int and is cast back in
        // errorResult(), so the enum needs no meta type of its own here.
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("timedOut");
        QTest::addColumn<QString>("result");
        const QString a = " (http://h/v1/models)";
        // A request stopped by its own limit ends as a cancelled operation, which says nothing
        // about time by itself. The timedOut flag is what marks it as a server that did not
        // answer.
        QTest::newRow("time limit") << int(QNetworkReply::OperationCanceledError) << "Operation canceled" << true
                                    << "нет связи: сервер не ответил за 10 с" + a;
        QTest::newRow("refused") << int(QNetworkReply::ConnectionRefusedError) << "Connection refused" << false
                                 << "нет связи: по адресу никто не принимает соединения" + a;
        QTest::newRow("host not found") << int(QNetworkReply::HostNotFoundError) << "Host x not found" << false
                                        << "нет связи: имя сервера не найдено" + a;
        QTest::newRow("tls") << int(QNetworkReply::SslHandshakeFailedError) << "SSL handshake failed" << false
                             << "нет связи: не удалось защищённое соединение (сертификат)" + a;
        QTest::newRow("no route") << int(QNetworkReply::UnknownNetworkError) << "Network unreachable" << false
                                  << "нет связи: нет маршрута до адреса — другая сеть или не поднят VPN" + a;
        QTest::newRow("other connection") << int(QNetworkReply::RemoteHostClosedError) << "closed" << false
                                          << "нет связи: соединение не установлено" + a;
        // An unknown protocol is not a connection problem, so the result has neither the "нет
        // связи" prefix nor the address. Only the first line of the error's own text is kept.
        QTest::newRow("not a connection error")
            << int(QNetworkReply::ProtocolUnknownError) << "Protocol \"ftp\" is unknown\nmore" << false
            << "Protocol \"ftp\" is unknown";
        QTest::newRow("text marker") << int(QNetworkReply::ProtocolFailure) << "ClientException: broken" << false
                                     << "нет связи: соединение не установлено" + a;
    }

    void errorResult()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        QFETCH(bool, timedOut);
        QFETCH(QString, result);
        const AiCheck check = AiChecks::errorResult({QNetworkReply::NetworkError(code), text, timedOut},
                                                    "http://h/v1/models", milliseconds(10));
        QCOMPARE(check.level, AiCheckLevel::fail);
        QCOMPARE(check.text, result);
    }

    void lineAndCopy()
    {
        const AiCheck warn{AiCheckLevel::warn, "сервер отвечает", milliseconds(1200), {"a"}};
        // A warning gets the same tick as success, and only a failure gets the cross. 1200 ms is
        // shown as "1.2 с", and the details stay out of the line.
        QCOMPARE(warn.line(), QString("✓ сервер отвечает · 1.2 с"));
        const AiCheck failed{AiCheckLevel::fail, "x", milliseconds(0), {}};
        QCOMPARE(failed.line(), QString("✗ x · 0.0 с"));
        // The text, the duration and the level are replaced while the details are carried over.
        const AiCheck copy = warn.copyWith("y", milliseconds(400), AiCheckLevel::ok);
        QCOMPARE(copy.line(), QString("✓ y · 0.4 с"));
        QCOMPARE(copy.details, warn.details);
    }

    void againstTheStandIn()
    {
        StandInService service;
        QVERIFY(service.start());
        // The service and the user's own server share one address here, so only the path, the
        // token and the headers can tell their requests apart. The base ends in a slash, yet the
        // request has to go to /v1/models without a double one.
        TempSettings settings({{"server_url", service.url().toString()},
                               {"token", "tok"},
                               {"mockup_api_base", service.url().toString() + "/v1/"},
                               {"mockup_api_key", "sk-1"},
                               {"mockup_api_model", "qwen"}});
        service.answer("GET", "/v1/models", 200, QJsonObject{{"data", QJsonArray{QJsonObject{{"id", "qwen"}}}}});
        AiCheck check = awaitTask(AiChecks::test(AiLink::remote));
        QCOMPARE(check.text, QString("сервер отвечает, моделей: 1, «qwen» есть"));
        QCOMPARE(check.level, AiCheckLevel::ok);
        QCOMPARE(service.requests().last().header("Authorization"), QByteArray("Bearer sk-1"));
        // The client headers belong to requests to the service. The user's own server gets just
        // its own key, never the sign-in token.
        QVERIFY(!service.requests().last().hasHeader("X-Nolva-Client"));

        // The service's model: its address, the sign-in token and the client headers.
        service.answer("GET", "/api/llm/v1/models", 200, QJsonObject{{"data", QJsonArray{}}});
        check = awaitTask(AiChecks::test(AiLink::nolva));
        QCOMPARE(check.text, QString("платформа отвечает, доступ к модели есть"));
        QCOMPARE(service.requests().last().header("Authorization"), QByteArray("Bearer tok"));
        QVERIFY(service.requests().last().hasHeader("X-Nolva-Client"));

        // A redirect is graded, never followed.
        StandInAnswer moved = StandInAnswer::bytes(301, "Moved", "text/plain");
        moved.headers.append({"Location", service.url().toString().toUtf8() + "/elsewhere"});
        service.answer("GET", "/v1/models", moved);
        // The base has no /v1 this time, and testModels() has to add it to reach the prepared
        // answer.
        check = awaitTask(AiChecks::testModels(service.url().toString(), "sk-1"));
        QCOMPARE(check.text, QString("HTTP 301: Moved"));
        QVERIFY(service.requestsTo("GET", "/elsewhere").isEmpty());

        service.answer("GET", "/v1/models", 500, QByteArray(QByteArray(10000, 'z') + "\n"), "text/plain");
        check = awaitTask(AiChecks::testModels(service.url().toString(), ""));
        QCOMPARE(check.text, "HTTP 500: " + QString(160, 'z') + "…");
        QVERIFY(!service.requests().last().hasHeader("Authorization"));
    }

    void stalledAndRefused()
    {
        StandInService service;
        QVERIFY(service.start());
        service.answer("GET", "/v1/models", StandInAnswer::stall());
        {
            // The manual clock lives only in this block, so the refused connection below is
            // awaited on ordinary time. At 500 ms a step the 10 s limit takes about twenty steps
            // instead of ten real seconds.
            ManualClock clock;
            const AiCheck check
                = awaitTicking(AiChecks::testModels(service.url().toString(), ""), clock, milliseconds(500));
            QCOMPARE(check.text, "нет связи: сервер не ответил за 10 с (" + service.url().toString() + "/v1/models)");
            QVERIFY(check.duration >= AiChecks::requestLimit);
        }
        QTcpServer closed;
        // The system picks a free port, and closing the server leaves that number with nobody
        // listening on it. This gives a refused connection without relying on a fixed port being
        // free.
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString base = QStringLiteral("http://127.0.0.1:%1/v1").arg(closed.serverPort());
        closed.close();
        const AiCheck refused = awaitTask(AiChecks::testModels(base, ""));
        // The base already ends in /v1, so only /models is added. The stalled request above was
        // given a bare address and shows the full /v1/models.
        QCOMPARE(refused.text, "нет связи: по адресу никто не принимает соединения (" + base + "/models)");
    }

    void addressesDecidedWithoutRequest_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "  "
                               << "адрес не указан";
        // Read as a URL, this text has "localhost" as its scheme. Asking only whether a scheme is
        // present would let it through, so the scheme has to be compared with http and https.
        QTest::newRow("no scheme") << "localhost:1234"
                                   << "адрес должен начинаться с http:// или https://";
        QTest::newRow("ftp") << "ftp://h/v1"
                             << "адрес должен начинаться с http:// или https://";
        // The scheme is right but the host is empty, which gives the same message as a wrong
        // scheme.
        QTest::newRow("no host") << "http:///v1"
                                 << "адрес должен начинаться с http:// или https://";
    }

    void addressesDecidedWithoutRequest()
    {
        QFETCH(QString, base);
        QFETCH(QString, text);
        const AiCheck check = awaitTask(AiChecks::testModels(base, "k"));
        QCOMPARE(check.text, text);
        // A zero duration shows that the address was judged before any request was timed.
        QCOMPARE(check.duration, milliseconds(0));
    }

    void withoutSettingsOrToken()
    {
        TempSettings settings;
        // The image address has a message of its own, which names the consequence for the user,
        // where a plain empty base says only that no address is given.
        QCOMPARE(awaitTask(AiChecks::test(AiLink::image)).text,
                 QString("адрес не указан — заказанные картинки останутся заглушками"));
        QCOMPARE(awaitTask(AiChecks::test(AiLink::nolva)).text, QString("вход в Helper не выполнен — токена нет"));
    }

    void programs_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<AiCheckLevel>("level");
        QTest::addColumn<QString>("text");
        // A clean exit is enough for ok even when the program prints nothing. A general phrase
        // then stands where the version would be.
        QTest::newRow("silent") << QByteArray("exit 0") << true << AiCheckLevel::ok
                                << "программа запускается · вход проверяет мастер подключения";
        // The first line holds nothing but a terminal escape code. It has to be stripped before
        // the first line with text is looked for, or the code would be shown as the version.
        QTest::newRow("version") << QByteArray("printf '\\033[1m\\n  2.1.0 (Claude Code)  \\nmore\\n'") << true
                                 << AiCheckLevel::ok << "2.1.0 (Claude Code) · вход проверяет мастер подключения";
        // For a failed run the text comes from the error output, trimmed, and not from "bad" on
        // standard output.
        QTest::newRow("exit 3") << QByteArray("echo bad; echo '  last words  ' >&2; exit 3") << true
                                << AiCheckLevel::fail << "завершилась с кодом 3: last words";
        // Only the beginning is fixed here, because the reason that follows is worded by the
        // system.
        QTest::newRow("not executable") << QByteArray("exit 0") << false << AiCheckLevel::fail << "не запускается: ";
    }

    void programs()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, executable);
        QFETCH(AiCheckLevel, level);
        QFETCH(QString, text);
        TempSearchPath path;
        // The file has a name of its own and is reached through the agent_path setting, so this
        // test does not depend on the search by program name.
        const QString program = TempSearchPath::script(path.first(), "my-claude", body, executable);
        TempSettings settings({{"agent_path", program}});
        const AiCheck check = awaitTask(AiChecks::test(AiLink::claude));
        QCOMPARE(check.level, level);
        QVERIFY2(check.text.startsWith(text), qPrintable(check.text));
    }

    void programHangs()
    {
        TempSearchPath path;
        // The script lies on the search path under the name looked for, so it is found with no
        // setting. It sleeps far beyond the limit, and the manual clock reaches 15 s in steps of
        // one second.
        const QString program = TempSearchPath::script(path.first(), "codex", "sleep 300");
        TempSettings settings;
        QCOMPARE(ProgramAddress::of(AiLink::codex).effective(), program);
        ManualClock clock;
        const AiCheck check = awaitTicking(AiChecks::test(AiLink::codex), clock, milliseconds(1000));
        QCOMPARE(check.text, QString("не ответила на --version за 15 с"));
        // The temporary search path holds only the codex script, so this program cannot be found
        // and the answer points to the connect button.
        QCOMPARE(awaitTask(AiChecks::test(AiLink::kimi)).text,
                 QString("программа не найдена — кнопка «Подключить» поставит её"));
    }

    void signInSuffixes_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<AiCheckLevel>("level");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("signed in") << int(SignInState::signedIn) << "me@x" << false << AiCheckLevel::ok
                                   << " · вошёл: me@x";
        QTest::newRow("signed in, no account")
            << int(SignInState::signedIn) << "" << false << AiCheckLevel::ok << " · вход выполнен";
        // Being signed out lowers a good version run to a warning. An undetermined state, in the
        // next row, leaves it ok, since nothing was shown to be wrong.
        QTest::newRow("signed out") << int(SignInState::signedOut) << "" << false << AiCheckLevel::warn
                                    << " · вход не выполнен — нажмите «Войти»";
        QTest::newRow("undetermined") << int(SignInState::undetermined) << "" << false << AiCheckLevel::ok
                                      << " · вход проверить нечем";
        // While the setup is busy the quick check must not be asked at all, so the known account
        // does not appear and the list of asked agents stays empty.
        QTest::newRow("setup busy") << int(SignInState::signedIn) << "me@x" << true << AiCheckLevel::ok
                                    << " · вход проверяет мастер подключения";
    }

    void signInSuffixes()
    {
        QFETCH(int, state);
        QFETCH(QString, account);
        QFETCH(bool, busy);
        QFETCH(AiCheckLevel, level);
        QFETCH(QString, suffix);
        TempSearchPath path;
        TempSearchPath::script(path.first(), "claude", "echo 'v 1.0'");
        TempSettings settings;
        QStringList asked;
        auto *signIn = installPort<AgentSetupPort, SignInCheck>();
        signIn->isBusy = [busy](const QString &) { return busy; };
        // The lambda is no coroutine itself. It notes the agent at the moment of the call and
        // passes copies on to answerSignIn().
        signIn->check = [&asked, state, account](QString agent) {
            asked << agent;
            return answerSignIn(SignInState(state), account);
        };
        const AiCheck check = awaitTask(AiChecks::test(AiLink::claude));
        QCOMPARE(check.level, level);
        QCOMPARE(check.text, "v 1.0" + suffix);
        QCOMPARE(asked, busy ? QStringList{} : QStringList{"claude"});
        // A failed version run stays as it is.
        const AiCheck failed{AiCheckLevel::fail, "x", milliseconds(1), {}};
        QCOMPARE(AiChecks::withLogin(failed, AgentSignIn{}, milliseconds(9)).text, QString("x"));
        // The port's check refers to the local list, so the port must not stay installed beyond
        // this test.
        Ports::remove<AgentSetupPort>();
    }

    void addressNotes()
    {
        TempSearchPath path;
        // A program of the same name lies in both directories of the search path. The search takes
        // the one in the first, which lets the notes tell the found file from the typed one.
        const QString found = TempSearchPath::script(path.first(), "claude", "exit 0");
        const QString typed = TempSearchPath::script(path.second(), "claude", "exit 0");
        {
            TempSettings settings({{"agent_path", typed}});
            const ProgramAddress a = ProgramAddress::of(AiLink::claude);
            QVERIFY(a.manual());
            QCOMPARE(a.effective(), typed);
            QCOMPARE(a.note(), "указано вручную; само нашлось бы: " + found);
        }
        {
            // The typed file does not exist, so the address is broken. The program found by the
            // search is used instead, and the note names both paths.
            TempSettings settings({{"agent_path", path.second() + "/gone"}});
            const ProgramAddress a = ProgramAddress::of(AiLink::claude);
            QVERIFY(a.broken());
            QCOMPARE(a.effective(), found);
            QCOMPARE(a.note(), "файла нет: " + path.second() + "/gone — сейчас работает найденный сам: " + found);
        }
        // The fields are the typed path, the found path, whether the typed file can be used and
        // whether the search is still running. With neither path usable the note has to say both
        // things.
        QCOMPARE((ProgramAddress{"/x", "", false, false}.note()), QString("файла нет: /x, и сам не найден"));
        QCOMPARE((ProgramAddress{"", "/f", false, false}.note()), QString("найдено само: /f"));
        // While the search runs an empty result is not yet a failure, so this note differs from
        // the one after it, where the search has ended with nothing.
        QCOMPARE((ProgramAddress{"", "", false, true}.note()), QString("ищу на этом компьютере…"));
        QCOMPARE((ProgramAddress{"", "", false, false}.note()),
                 QString("само не найдено — подключите кнопкой выше или укажите путь"));
        // The typed path equals the found one, so the note does not add what would have been
        // found.
        QCOMPARE((ProgramAddress{"/t", "/t", true, false}.note()), QString("указано вручную"));

        TempSettings settings({{"server_url", "https://srv.example/"}, {"image_api_base", " http://img "}});
        QCOMPARE(ApiAddress::of(AiLink::server).note(), QString("по умолчанию: http://localhost:1234"));
        // The typed address is trimmed before use. There is no default for images, so the note
        // that follows says only that it was set by hand, while " x " with the default "y" names
        // both.
        QCOMPARE(ApiAddress::of(AiLink::image).effective(), QString("http://img"));
        QCOMPARE(ApiAddress::of(AiLink::image).note(), QString("указано вручную"));
        QCOMPARE(ApiAddress::of(AiLink::nolva).note(), QString("по умолчанию: https://srv.example/api/llm/v1"));
        QCOMPARE((ApiAddress{"", ""}.note()), QString("не задан"));
        QCOMPARE((ApiAddress{" x ", "y"}.note()), QString("указано вручную; по умолчанию: y"));
        QCOMPARE(AiLinks::byName("server"), std::optional<AiLink>(AiLink::server));
        QVERIFY(!AiLinks::byName("other"));
        QCOMPARE(AiLinks::title(AiLink::remote), QString("Удалённая модель (OpenAI API)"));
    }

    void roles_data()
    {
        QTest::addColumn<Values>("values");
        QTest::addColumn<bool>("express");
        QTest::addColumn<QString>("roles");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("summary");
        // With nothing set every kind of work runs through the local agent except the AI work,
        // which goes to the service. The summary joins prototypes and design because they share
        // one engine.
        QTest::newRow("defaults")
            << Values{} << false
            << "разработка=claude;прототипы=claude;дизайн=claude;картинки=claude;промо=claude;работа ИИ=nolva"
            << ""
            << "Разработка: Claude Code · Прототип и дизайн: Claude Code · Работа ИИ: модель Nolva";
        // An engine with its own model uses two links, the program and the server's address. Promo
        // stays with the plain program and is therefore absent from the server's uses, where
        // prototypes and design appear as one entry.
        QTest::newRow("own server, all local")
            << Values{{"coding_engine", "claude-server"}, {"docs_engine", "local"}, {"image_engine", "remote"}} << false
            << "разработка=claude,server;прототипы=claude,server;дизайн=claude,server;картинки=image;промо=claude;"
               "работа ИИ=claude,server"
            << "разработка,прототипы и дизайн,работа ИИ"
            << "Разработка: Claude Code со своей моделью · Прототип и дизайн: Claude Code со своей моделью · Работа "
               "ИИ: агент на этом компьютере (Claude Code со своей моделью)";
        // With the table on, only the tasks in ai_table_local stay on this computer. The mockup
        // task is not among them, so prototypes go to the service although mockup_engine is set.
        // The critic task is, which adds codex to the AI work. The {base} in the agent's command
        // is what ties development to the server.
        QTest::newRow("table, some local")
            << Values{{"ai_table_on", "1"},
                      {"ai_table_local", "critic,coding"},
                      {"mockup_engine", "codex"},
                      {"coding_engine", "cli"},
                      {"agent_cli", "agent --url {base}"}}
            << false
            << "разработка=server;сборка экспресса=nolva;прототипы=nolva;дизайн=nolva;картинки=nolva;промо=nolva;"
               "работа ИИ=codex,nolva"
            << "разработка"
            << "Разработка: своя программа-агент · Прототип и дизайн: модель Nolva · Работа ИИ: по таблице «Модель "
               "по задачам»";
        // Here the mockup task is local and design is not, so the two part ways and the summary
        // has to name them separately instead of joining them.
        QTest::newRow("split mockups")
            << Values{{"ai_table_on", "1"}, {"ai_table_local", "mockup,coding"}, {"mockup_engine", "codex"}} << false
            << "разработка=claude;сборка экспресса=nolva;прототипы=codex;дизайн=nolva;картинки=nolva;промо=nolva;"
               "работа ИИ=nolva"
            << ""
            << "Разработка: Claude Code · Прототипы: Codex · Дизайн: модель Nolva · Работа ИИ: по таблице «Модель по "
               "задачам»";
    }

    void roles()
    {
        QFETCH(Values, values);
        QFETCH(bool, express);
        QFETCH(QString, roles);
        QFETCH(QString, server);
        QFETCH(QString, summary);
        TempSettings settings(values);
        // The values, the account's flag and the routing all have to be in place before roles() is
        // asked, because the three comparisons below are drawn from them.
        Account::instance()->apply(QJsonObject{{"express", express}});
        AiRoutingArea::install();
        QStringList parts;
        for (const auto &role : AiChecks::roles())
            parts << role.first + "=" + names(role.second);
        QCOMPARE(parts.join(';'), roles);
        // This is the reverse view of the roles: the kinds of work whose links include the server.
        QCOMPARE(AiChecks::usesOf(AiLink::server).join(','), server);
        QCOMPARE(AiChecks::summary(), summary);
    }

    void linksOf()
    {
        // A user's own agent command counts as using the server when it has a place for the model
        // or the address. Once the command holds just {prompt}, further down, the same engine uses
        // no link.
        TempSettings settings({{"agent_cli", "agent -m {model}"}});
        QCOMPARE(names(AiChecks::linksOf("claude-server")), QString("claude,server"));
        QCOMPARE(names(AiChecks::linksOf("cli")), QString("server"));
        QCOMPARE(names(AiChecks::linksOf("remote")), QString("remote"));
        QCOMPARE(names(AiChecks::linksOf("nolva")), QString("nolva"));
        // An unknown engine name gives an empty list and not some default link.
        QCOMPARE(names(AiChecks::linksOf("other")), QString());
        awaitTask(settings->setAgentCli("agent {prompt}"));
        QCOMPARE(names(AiChecks::linksOf("cli")), QString());
        QCOMPARE(AiChecks::workLabel(), QString("модель Nolva"));
    }
};

QTEST_GUILESS_MAIN(TestAiChecks)
#include "tst_ai_checks.moc"
