/*
 * Checks whether the AI connections work and tells which jobs depend on which connection. A check
 * either runs a local program with --version and then asks about its sign-in, or requests a
 * server's model list. The raw outcome goes to separate functions that grade it as ok, warn or
 * fail and word the message, without touching the network or a process themselves. The part about
 * jobs reads the current routing and settings anew on each call, so its answers follow a change at
 * once.
 */
#include "services/ai_checks/ai_checks.h"

#include "core/app_settings.h"
#include "core/clock.h"
#include "models/json_read.h"
#include "services/account/account.h"
#include "services/agent_setup/agent_setup.h"
#include "services/agents/agent_launch.h"
#include "services/agents/remote_model.h"
#include "services/ai_routing/ai_routing.h"
#include "services/image_gen/image_gen.h"
#include "services/telemetry/telemetry.h"

#include <QCoro/QCoroSignal>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <memory>

namespace {

using std::chrono::milliseconds;

AiCheck result(AiCheckLevel level, const QString &text, milliseconds elapsed = milliseconds(0),
               const QStringList &details = {})
{
    return AiCheck{level, text, elapsed, details};
}

// Trims before and after the cut, so leading blank lines do not give an empty result.
QString firstLine(const QString &text)
{
    return text.trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
}

// Anything but a string counts as empty, which lets errorDetail go on to its next field when a
// server puts an object or a list there.
QString textValue(const QJsonValue &value)
{
    return value.isString() ? value.toString().trimmed() : QString();
}

// Separates "could not reach the server" from other failures, so errorResult knows whether to give
// a network reason or the error's own text. The code range ends before ContentAccessDenied (201)
// and so takes in Qt's proxy errors, 101 to 199. The text markers catch failures that carry no
// such code.
bool isConnectionError(const RequestFailure &e)
{
    if (e.timedOut)
        return true;
    // Qt's codes below 100 are failures of the connection itself (socket,
    // host look-up, TLS, time-out, proxy).
    if (e.code > QNetworkReply::NoError && e.code < QNetworkReply::ContentAccessDenied)
        return true;
    const QString lower = e.text.toLower();
    for (const char *marker : {"socketexception", "clientexception", "connection refused", "failed host lookup"})
        if (lower.contains(QLatin1String(marker)))
            return true;
    return false;
}

// Picks a readable reason from the code or, failing that, from words in the error text. The first
// match wins, so a time-out is named before anything else the text may mention. An error that fits
// no test gets the general closing sentence.
QString connectionReason(const RequestFailure &e)
{
    const QString lower = e.text.toLower();
    // The flag is needed besides the code: a reply stopped with abort() reports
    // OperationCanceledError, not TimeoutError.
    if (e.timedOut || e.code == QNetworkReply::TimeoutError || lower.contains(QLatin1String("timed out")))
        return QStringLiteral("сервер не ответил за 10 с");
    if (e.code == QNetworkReply::ConnectionRefusedError || lower.contains(QLatin1String("refused")))
        return QStringLiteral("по адресу никто не принимает соединения");
    if (e.code == QNetworkReply::HostNotFoundError || lower.contains(QLatin1String("host lookup"))
        || lower.contains(QLatin1String("nodename nor servname")))
        return QStringLiteral("имя сервера не найдено");
    if (e.code == QNetworkReply::SslHandshakeFailedError || lower.contains(QLatin1String("handshake"))
        || lower.contains(QLatin1String("certificate")))
        return QStringLiteral("не удалось защищённое соединение (сертификат)");
    if (lower.contains(QLatin1String("unreachable")) || lower.contains(QLatin1String("no route")))
        return QStringLiteral("нет маршрута до адреса — другая сеть или не поднят VPN");
    return QStringLiteral("соединение не установлено");
}

// Outcome of one request. Either status is above 0 and body is filled, or status stays 0 and
// failure tells why; testModels chooses the grading function by status.
struct Answer
{
    int status = 0;
    QString body;
    RequestFailure failure;
};

// Sends one GET and waits for its end or for the time limit. The arguments are taken by value
// because the coroutine outlives the call expression that starts it, and references could dangle
// once it is suspended.
QCoro::Task<Answer> fetch(QUrl url, QList<QPair<QByteArray, QByteArray>> headers)
{
    QNetworkRequest request(url);
    for (const auto &h : headers)
        request.setRawHeader(h.first, h.second);
    // A redirect is graded, never followed: the key goes nowhere else.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The manager is the reply's parent and must live until the body has been read. As a local of
    // the coroutine it stays alive across the wait.
    auto manager = std::make_unique<QNetworkAccessManager>();
    QPointer<QNetworkReply> reply = manager->get(request);
    bool timedOut = false;
    ClockTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &ClockTimer::timeout, reply, [reply, &timedOut] {
        // Set before abort(), since abort() emits finished, which ends the wait below; the flag
        // must already be true when the outcome is sorted.
        timedOut = true;
        reply->abort();
    });
    limit.start(AiChecks::requestLimit);
    // A reply that has already finished will not emit the signal again, and waiting for it would
    // not end.
    if (!reply->isFinished()) {
        auto waiting = qCoro(reply.data(), &QNetworkReply::finished);
        co_await std::move(waiting);
    }
    // Stopped as soon as the wait is over, so that the limit cannot fire while the answer is being
    // read.
    limit.stop();
    Answer answer;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Any HTTP status counts as an answer, 401 or 500 included; grading it is left to
    // modelsResult. A time-out overrules a status that had already come in, because the body may
    // be cut short.
    if (!timedOut && status.isValid() && status.toInt() > 0) {
        answer.status = status.toInt();
        answer.body = QString::fromUtf8(reply->readAll());
    } else {
        answer.failure.code = reply->error();
        answer.failure.text = reply->errorString();
        answer.failure.timedOut = timedOut;
    }
    reply->deleteLater();
    co_return answer;
}

QString agentCliOf(const AppSettings *s)
{
    return s ? s->agentCli() : QString();
}

// Goes from a kind of work to the engine now routed to it, and from there to the connections that
// engine needs.
QList<AiLink> linksOfWork(const QString &work)
{
    return AiChecks::linksOf(AiRouting::agentFor(work));
}

} // namespace

// Checks a connection with the saved settings. Programs are run, the other links are asked for
// their model list. Without an AppSettings instance, server and remote are tried at their default
// addresses with no key and no model.
QCoro::Task<AiCheck> AiChecks::test(AiLink link)
{
    const AppSettings *s = AppSettings::instance();
    switch (link) {
    case AiLink::claude:
    case AiLink::codex:
    case AiLink::kimi: {
        auto testing = testProgram(link);
        co_return co_await std::move(testing);
    }
    case AiLink::server: {
        auto testing = testModels(s ? s->agentServerUrl() : AppSettings::defaultAgentServerUrl(),
                                  s ? s->agentServerToken() : QString(), s ? s->agentServerModel() : QString());
        co_return co_await std::move(testing);
    }
    case AiLink::remote: {
        auto testing = testModels(s ? s->mockupApiBase() : AppSettings::defaultMockupApiBase(),
                                  s ? s->mockupApiKey() : QString(), s ? s->mockupApiModel() : QString());
        co_return co_await std::move(testing);
    }
    case AiLink::image: {
        const QString base = s ? s->imageApiBase().trimmed() : QString();
        // Also covers missing settings, since base is empty then; past this return s is known to
        // be non-null and is used without a test.
        if (base.isEmpty())
            co_return result(AiCheckLevel::fail,
                             QStringLiteral("адрес не указан — заказанные картинки останутся заглушками"));
        QString model = s->imageApiModel();
        // The saved model may be empty. The name put in here is the one looked for in the server's
        // list, so the check does not end with the advice to choose a model.
        if (model.isEmpty())
            model = QStringLiteral("gpt-image-1");
        auto testing = testModels(base, s->imageApiKey(), model);
        co_return co_await std::move(testing);
    }
    case AiLink::nolva: {
        if (!s || s->token().isEmpty())
            co_return result(AiCheckLevel::fail, QStringLiteral("вход в Helper не выполнен — токена нет"));
        const RemoteConn conn = RemoteConn::platformConn();
        // The platform picks the model, so none is passed; the last argument adds the extra
        // headers and selects the platform's wording in modelsResult.
        auto testing = testModels(conn.base, conn.key, QString(), true);
        co_return co_await std::move(testing);
    }
    }
    // Reached only if link holds a value that no case above handles.
    co_return result(AiCheckLevel::fail, QStringLiteral("неизвестное подключение"));
}

// Checks values as typed in a form, so they can be tried before they are saved. The saved address,
// key and model are not read for server, remote and image; a blank address is replaced by the
// link's fallback.
QCoro::Task<AiCheck> AiChecks::test(AiLink link, AiTyped typed)
{
    const AppSettings *s = AppSettings::instance();
    QString base = typed.address.trimmed();
    if (base.isEmpty())
        base = ApiAddress::of(link).fallback;
    switch (link) {
    case AiLink::server:
    case AiLink::remote: {
        auto testing = testModels(base, typed.secret, typed.model);
        co_return co_await std::move(testing);
    }
    case AiLink::image: {
        // Still blank only when the link has no fallback address either.
        if (base.isEmpty())
            co_return result(AiCheckLevel::fail,
                             QStringLiteral("адрес не указан — заказанные картинки останутся заглушками"));
        const QString model = typed.model.isEmpty() ? QStringLiteral("gpt-image-1") : typed.model;
        auto testing = testModels(base, typed.secret, model);
        co_return co_await std::move(testing);
    }
    case AiLink::nolva: {
        // The key for this link is the sign-in token, so typed.secret and typed.model play no part
        // and a missing token ends the check before any request.
        if (!s || s->token().isEmpty())
            co_return result(AiCheckLevel::fail, QStringLiteral("вход в Helper не выполнен — токена нет"));
        auto testing = testModels(base, s->token(), QString(), true);
        co_return co_await std::move(testing);
    }
    // The remaining links are programs, for which address, secret and model mean nothing here;
    // they get the same check as with saved settings.
    default: {
        auto testing = test(link);
        co_return co_await std::move(testing);
    }
    }
}

// Works in three steps: find the program, run it with --version, ask for its sign-in. A failure in
// one step ends the check, so the message names the first thing to put right.
QCoro::Task<AiCheck> AiChecks::testProgram(AiLink link)
{
    const QString agent = AiLinks::name(link);
    QString program = ProgramAddress::of(link).effective();
    if (program.isEmpty()) {
        // The card's status row is asked the same, so its button is the one
        // the advice names.
        AgentSetupPort *port = Ports::get<AgentSetupPort>();
        // While a set-up is running, the advice is to open it, not to start another. The port may
        // be absent, in which case the search simply goes on.
        if (port && port->busy(agent))
            co_return result(AiCheckLevel::fail,
                             QStringLiteral("программа не найдена — идёт подключение, кнопка «Открыть» покажет его"));
        // Only the effect of this call matters, its answer is dropped: the program's address is
        // read once more afterwards, in case it is known by then.
        auto asking = AgentSetupPort::quickSignIn(agent);
        co_await std::move(asking);
        program = ProgramAddress::of(link).effective();
    }
    if (program.isEmpty())
        co_return result(AiCheckLevel::fail, QStringLiteral("программа не найдена — кнопка «Подключить» поставит её"));
    // Started after the search, so the time shown covers the version run and, in the final result,
    // the sign-in question too.
    const Stopwatch watch;
    auto running = AgentSetup::run({program, QStringLiteral("--version")}, versionLimit);
    const SetupRun run = co_await std::move(running);
    const AiCheck version = versionResult(run.code, run.output, watch.elapsed());
    // A program that does not start cannot be asked for its sign-in, so that failure is the whole
    // answer.
    if (version.level == AiCheckLevel::fail)
        co_return version;
    auto checking = AgentSetupPort::quickSignIn(agent);
    const std::optional<AgentSignIn> signIn = co_await std::move(checking);
    co_return withLogin(version, signIn, watch.elapsed());
}

// Checks the address step by step before sending anything, so that each kind of bad input gets its
// own message. Then it requests the model list and passes the outcome to modelsResult if the
// server answered, or to errorResult if no HTTP status came.
QCoro::Task<AiCheck> AiChecks::testModels(QString base, QString key, QString model, bool nolva)
{
    const QString trimmed = base.trimmed();
    if (trimmed.isEmpty())
        co_return result(AiCheckLevel::fail, QStringLiteral("адрес не указан"));
    const QUrl url = AgentEngines::modelsUri(trimmed);
    if (!url.isValid())
        co_return result(AiCheckLevel::fail, QStringLiteral("адрес не разобрать: ") + trimmed);
    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        co_return result(AiCheckLevel::fail, QStringLiteral("адрес должен начинаться с http:// или https://"));
    const Stopwatch watch;
    QList<QPair<QByteArray, QByteArray>> headers;
    // Without a key the header is left out altogether, as a server that needs no key may still
    // object to an empty one.
    if (!key.isEmpty())
        headers.append({QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + key.toUtf8()});
    if (nolva)
        for (const auto &h : Telemetry::headers())
            headers.append({h.first, h.second});
    // Messages show the address really requested, which modelsUri derived from the typed one, so a
    // wrong path can be seen.
    const QString address = url.toString();
    auto fetching = fetch(url, headers);
    const Answer answer = co_await std::move(fetching);
    if (answer.status > 0)
        co_return modelsResult(answer.body, model, nolva, answer.status, watch.elapsed(), address);
    co_return errorResult(answer.failure, address, watch.elapsed());
}

// Grades an HTTP answer. A 2xx status alone is not enough: the body must hold a model list, and
// for links other than the platform the wanted model must be in it to reach ok. Other statuses all
// end in fail, with a wording of their own for 401, 403 and 404.
AiCheck AiChecks::modelsResult(const QString &body, const QString &model, bool nolva, int status,
                               std::chrono::milliseconds elapsed, const QString &address)
{
    if (status >= 200 && status < 300) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &error);
        // Stays null when the body is not JSON, so that case falls into the same "not a model
        // list" answer as a wrong structure.
        QJsonValue list;
        if (error.error == QJsonParseError::NoError) {
            if (doc.isObject()) {
                const QJsonObject o = doc.object();
                // Three forms are accepted: {"data": [...]}, {"models": [...]} and a bare array.
                // If "data" is present it decides, even when it is not a list.
                list = o.contains(QStringLiteral("data")) ? o.value(QStringLiteral("data"))
                                                          : o.value(QStringLiteral("models"));
            } else {
                list = doc.array();
            }
        }
        if (!list.isArray())
            return result(AiCheckLevel::fail,
                          QStringLiteral("сервер ответил, но не списком моделей OpenAI API (") + address
                              + QLatin1Char(')'),
                          elapsed);
        QStringList names;
        // An entry may be an object with "id" or "name", or a plain string. Entries without a
        // usable name are dropped and do not count in the number shown.
        for (const QJsonValue &item : list.toArray()) {
            QString name;
            if (item.isObject()) {
                const QJsonObject o = item.toObject();
                name = json_read::text(o.contains(QStringLiteral("id")) ? o.value(QStringLiteral("id"))
                                                                        : o.value(QStringLiteral("name")));
            } else if (item.isString()) {
                name = item.toString();
            }
            if (!name.isEmpty())
                names << name;
        }
        // Must come before the test for an empty list: the platform's answer is ok even without
        // names, while another server with no models gets a warning.
        if (nolva)
            return result(AiCheckLevel::ok,
                          names.isEmpty()
                              ? QStringLiteral("платформа отвечает, доступ к модели есть")
                              : QStringLiteral("доступ к модели платформы есть: ") + names.join(QStringLiteral(", ")),
                          elapsed, names);
        if (names.isEmpty())
            return result(
                AiCheckLevel::warn,
                QStringLiteral("сервер отвечает, но моделей не отдал — загрузите модель (в LM Studio — Load)"),
                elapsed);
        QString text = QStringLiteral("сервер отвечает, моделей: ") + QString::number(names.size());
        const QString wanted = model.trimmed();
        // Starts at warn, and only finding the wanted model raises it. With "a" and "b" in the
        // list, "b" gives ok and "2" as the count; "c" or a blank name leaves the warning. The
        // comparison is exact, including case.
        AiCheckLevel level = AiCheckLevel::warn;
        if (wanted.isEmpty()) {
            text += QStringLiteral(" — выберите модель из списка");
        } else if (names.contains(wanted)) {
            text += QStringLiteral(", «") + wanted + QStringLiteral("» есть");
            level = AiCheckLevel::ok;
        } else {
            text += QStringLiteral(", но «") + wanted + QStringLiteral("» среди них нет");
        }
        return result(level, text, elapsed, names);
    }
    if (status == 401)
        return result(AiCheckLevel::fail,
                      nolva ? QStringLiteral("401 — токен входа Helper не подходит: войдите заново")
                            : QStringLiteral("401 — ключ не подходит"),
                      elapsed);
    if (status == 403) {
        const QString detail = errorDetail(body);
        if (nolva)
            return result(AiCheckLevel::fail,
                          QStringLiteral("403 — ")
                              + (detail.isEmpty() || detail.startsWith(QLatin1Char('{'))
                                     ? QStringLiteral("модель платформы — для команды")
                                     : detail),
                          elapsed);
        return result(AiCheckLevel::fail,
                      QStringLiteral("403 — доступ запрещён")
                          + (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail),
                      elapsed);
    }
    if (status == 404)
        return result(AiCheckLevel::fail, QStringLiteral("404 — по этому адресу нет API: ") + address, elapsed);
    // Everything else arrives here, redirects included, since fetch does not follow them: a 302 is
    // shown as "HTTP 302" with whatever text the body offers.
    const QString detail = errorDetail(body);
    return result(AiCheckLevel::fail,
                  QStringLiteral("HTTP ") + QString::number(status)
                      + (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail),
                  elapsed);
}

// Looks for a readable message in an error body, in the order "detail", "error.message", "error"
// as a string, "message". For example, {"error": {"message": "bad key"}} gives "bad key". A body
// with none of these, or one that is not a JSON object, gives its first line, cut to 160
// characters; an empty body gives an empty text.
QString AiChecks::errorDetail(const QString &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8());
    if (doc.isObject()) {
        const QJsonObject o = doc.object();
        QString found = textValue(o.value(QStringLiteral("detail")));
        const QJsonValue error = o.value(QStringLiteral("error"));
        if (found.isEmpty() && error.isObject())
            found = json_read::text(error.toObject().value(QStringLiteral("message"))).trimmed();
        if (found.isEmpty())
            found = textValue(error);
        if (found.isEmpty())
            found = textValue(o.value(QStringLiteral("message")));
        if (!found.isEmpty())
            return found;
    }
    const QString line = firstLine(body);
    return line.size() > 160 ? line.left(160) + QStringLiteral("…") : line;
}

// Grades a request that brought no HTTP status. The address is added only to connection errors,
// where a mistyped one is a likely cause; other errors show the first line of their own text.
AiCheck AiChecks::errorResult(const RequestFailure &error, const QString &address, std::chrono::milliseconds elapsed)
{
    if (!isConnectionError(error))
        return result(AiCheckLevel::fail, firstLine(error.text), elapsed);
    return result(AiCheckLevel::fail,
                  QStringLiteral("нет связи: ") + connectionReason(error) + QStringLiteral(" (") + address
                      + QLatin1Char(')'),
                  elapsed);
}

// Grades the --version run by its exit code, and takes the version text from the first non-blank
// line, since a program may print empty lines before it.
AiCheck AiChecks::versionResult(int code, const QString &output, std::chrono::milliseconds elapsed)
{
    const QString plain = AgentSetup::plain(output);
    if (code == 0) {
        QString first;
        for (const QString &line : plain.split(QLatin1Char('\n'))) {
            if (!line.trimmed().isEmpty()) {
                first = line.trimmed();
                break;
            }
        }
        if (first.size() > 100)
            first = first.left(100) + QStringLiteral("…");
        return result(AiCheckLevel::ok, first.isEmpty() ? QStringLiteral("программа запускается") : first, elapsed);
    }
    // This code stands for a run stopped at the time limit, so no output is added; the codes below
    // do append the last line, which tends to hold the actual error.
    if (code == 124)
        return result(AiCheckLevel::fail, QStringLiteral("не ответила на --version за 15 с"), elapsed);
    const QString last = AgentSetup::lastLine(output);
    const QString tail = last.isEmpty() ? QString() : QStringLiteral(": ") + last;
    if (code == 127)
        return result(AiCheckLevel::fail, QStringLiteral("не запускается") + tail, elapsed);
    return result(AiCheckLevel::fail, QStringLiteral("завершилась с кодом ") + QString::number(code) + tail, elapsed);
}

// Adds the sign-in state to the version text and replaces the time with the total. A failed check
// is returned untouched, its own time included.
AiCheck AiChecks::withLogin(const AiCheck &check, const std::optional<AgentSignIn> &signIn,
                            std::chrono::milliseconds elapsed)
{
    if (check.level == AiCheckLevel::fail)
        return check;
    // No value means that nothing was learned about the sign-in here, which differs from an answer
    // whose state is undetermined; the two get different texts.
    if (!signIn)
        return check.copyWith(check.text + QStringLiteral(" · вход проверяет мастер подключения"), elapsed);
    switch (signIn->state) {
    case SignInState::signedIn:
        return check.copyWith(check.text + QStringLiteral(" · ")
                                  + (signIn->account.isEmpty() ? QStringLiteral("вход выполнен")
                                                               : QStringLiteral("вошёл: ") + signIn->account),
                              elapsed);
    case SignInState::signedOut:
        // The one outcome that passes a level of its own: the program runs, but is of no use until
        // someone signs in.
        return check.copyWith(check.text + QStringLiteral(" · вход не выполнен — нажмите «Войти»"), elapsed,
                              AiCheckLevel::warn);
    case SignInState::undetermined:
        break;
    }
    return check.copyWith(check.text + QStringLiteral(" · вход проверить нечем"), elapsed);
}

// Maps an engine name to the connections that must work for it. An empty list means there is
// nothing to check, which is also the answer for a name not handled here.
QList<AiLink> AiChecks::linksOf(const QString &engine)
{
    if (engine == QLatin1String("claude"))
        return {AiLink::claude};
    // Needs both: the local program does the work, and the server supplies the model.
    if (engine == QLatin1String("claude-server"))
        return {AiLink::claude, AiLink::server};
    if (engine == QLatin1String("codex"))
        return {AiLink::codex};
    if (engine == QLatin1String("kimi"))
        return {AiLink::kimi};
    if (engine == QLatin1String("cli")) {
        // A custom command depends on the server only if it contains one of these placeholders:
        // "run --url {base}" gives the server link, "run --fast" gives none. Without settings the
        // command is empty and matches nothing.
        static const QRegularExpression usesServer(QStringLiteral("\\{(base|token|model)\\}"));
        if (agentCliOf(AppSettings::instance()).contains(usesServer))
            return {AiLink::server};
        return {};
    }
    if (engine == QLatin1String("remote"))
        return {AiLink::remote};
    if (engine == QLatin1String("nolva"))
        return {AiLink::nolva};
    return {};
}

// Lists the jobs in display order, each with the connections it uses under the current routing.
// usesOf looks for two of these names by their exact text, so a change of wording must be made in
// both places.
QList<QPair<QString, QList<AiLink>>> AiChecks::roles()
{
    QList<QPair<QString, QList<AiLink>>> out;
    out.append({QStringLiteral("разработка"), linksOfWork(QStringLiteral("coding"))});
    // Listed separately only when its agent differs, otherwise it would repeat the line for
    // development.
    if (AiRouting::agentFor(QStringLiteral("express_build")) != AiRouting::agentFor(QStringLiteral("coding")))
        out.append({QStringLiteral("сборка экспресса"), linksOfWork(QStringLiteral("express_build"))});
    out.append({QStringLiteral("прототипы"), linksOfWork(QStringLiteral("mockup"))});
    out.append({QStringLiteral("дизайн"), linksOfWork(QStringLiteral("design"))});
    const QString image = ImageGen::engine();
    QList<AiLink> pictures;
    if (image == QLatin1String("remote"))
        pictures = {AiLink::image};
    else if (const auto link = AiLinks::byName(image); link
             && (*link == AiLink::codex || *link == AiLink::claude || *link == AiLink::kimi || *link == AiLink::nolva))
        pictures = {*link};
    else
        pictures = linksOfWork(QStringLiteral("design"));
    out.append({QStringLiteral("картинки"), pictures});
    out.append({QStringLiteral("промо"), linksOfWork(QStringLiteral("promo"))});
    const QSet<QString> local = AiRouting::local();
    QList<AiLink> work;
    // With at least one kind of work done locally, the documents agent's connections come first.
    if (!local.isEmpty())
        work = linksOfWork(QStringLiteral("documents"));
    bool someNotLocal = false;
    // One platform key outside the local set is enough to need the platform as well. With keys a
    // and b and only a local, the list holds the local agent's links plus nolva; with both local,
    // nolva is not added here.
    for (const QString &key : AiRouting::platformKeys())
        someNotLocal = someNotLocal || !local.contains(key);
    // The documents agent may itself use the platform; the test keeps the link from appearing
    // twice.
    if (someNotLocal && !work.contains(AiLink::nolva))
        work.append(AiLink::nolva);
    out.append({QStringLiteral("работа ИИ"), work});
    return out;
}

QStringList AiChecks::usesOf(AiLink link)
{
    QStringList names;
    for (const auto &role : roles())
        if (role.second.contains(link))
            names << role.first;
    // Joins the two names when both jobs use this link: "разработка, прототипы, дизайн" becomes
    // "разработка, прототипы и дизайн". If just one of them uses it, its name stays as it is.
    if (names.contains(QStringLiteral("прототипы")) && names.contains(QStringLiteral("дизайн"))) {
        names.removeAll(QStringLiteral("дизайн"));
        names[names.indexOf(QStringLiteral("прототипы"))] = QStringLiteral("прототипы и дизайн");
    }
    return names;
}

// One line naming the engine behind each main kind of work. Prototypes and design share an entry
// when the same agent does both, and get one each otherwise.
QString AiChecks::summary()
{
    QStringList parts{QStringLiteral("Разработка: ")
                      + AgentEngines::label(AiRouting::agentFor(QStringLiteral("coding")))};
    const QString mockup = AiRouting::agentFor(QStringLiteral("mockup"));
    const QString design = AiRouting::agentFor(QStringLiteral("design"));
    if (mockup == design) {
        parts << QStringLiteral("Прототип и дизайн: ") + AgentEngines::label(mockup);
    } else {
        parts << QStringLiteral("Прототипы: ") + AgentEngines::label(mockup)
              << QStringLiteral("Дизайн: ") + AgentEngines::label(design);
    }
    parts << QStringLiteral("Работа ИИ: ") + workLabel();
    return parts.join(QStringLiteral(" · "));
}

// Names who does the AI work, from the most specific setting down: the table by task, then the
// local agent, then the platform's model, which is also the answer without settings.
QString AiChecks::workLabel()
{
    const AppSettings *s = AppSettings::instance();
    if (!s)
        return QStringLiteral("модель Nolva");
    // An express account skips the table even when it is switched on, and the choice falls to
    // docsEngine below.
    if (s->aiTableOn() && !Account::instance()->express())
        return QStringLiteral("по таблице «Модель по задачам»");
    if (s->docsEngine() == QLatin1String("local"))
        return QStringLiteral("агент на этом компьютере (")
            + AgentEngines::label(AiRouting::agentFor(QStringLiteral("documents"))) + QLatin1Char(')');
    return QStringLiteral("модель Nolva");
}
