/*
 * Reads how much of their usage limits the Claude, Codex and Kimi command-line agents report, by
 * starting each agent's own program and parsing what it answers. A poller that is switched on
 * makes one request object per refresh, arms its time limit and hands it to the agent's fetch. The
 * fetch starts the program through the request and ends it with succeed() or fail(); the first
 * ending wins and emits done(). The poller then stores the limits or an error text and cancels the
 * request, which also stops what is still running. At the bottom, the settings decide which
 * pollers are on, and every pending wait rechecks its guard or pointer, since the objects can be
 * deleted meanwhile.
 */
#include "services/agent_setup/agent_usage.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/child_process.h"
#include "core/clock.h"
#include "core/loopback_listener.h"
#include "core/shell_env.h"
#include "core/signal_wait.h"
#include "core/test_resets.h"
#include "models/json_read.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agents/agent_launch.h"
#include "services/agents/terminal_agent_session.h"

#include <QCoro/QCoroNetworkReply>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTcpServer>

#include <cmath>
#include <memory>

namespace {

// The first text is for a request that failed, timeouts included. The second is for one that ended
// properly but brought no limits, as when an agent answers with an error.
const QString failedText = QStringLiteral("Не удалось обновить лимиты. Проверьте подключение и вход агента.");
const QString emptyText = QStringLiteral("Лимиты недоступны. Проверьте вход в аккаунт агента.");

// Rounds half away from zero and clamps: 42.5 gives 43, 130 gives 100 and -3 gives 0.
int percentOf(double value)
{
    // Converting NaN or infinity to int is undefined, and clamp would let NaN through. Positive
    // infinity becomes 100; NaN and negative infinity become 0.
    if (!std::isfinite(value))
        return value > 0 ? 100 : 0;
    return int(std::clamp(std::round(value), 0.0, 100.0));
}

// Bytes as UTF-8; none when they are malformed.
std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// One JSON value of any kind (the document parser takes only objects and
// arrays at the top); none when the bytes are not strict UTF-8 or not JSON.
std::optional<QJsonValue> jsonValue(const QByteArray &bytes)
{
    const std::optional<QString> text = strictUtf8(bytes);
    if (!text)
        return std::nullopt;
    QJsonParseError error{};
    // Wrapping the text in brackets turns any value into an array the parser accepts: 5 becomes
    // [5]. The size check then rejects empty input, which becomes [], and text such as 1,2, which
    // would pass as two elements.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + text->toUtf8() + "]", &error);
    if (error.error != QJsonParseError::NoError || doc.array().size() != 1)
        return std::nullopt;
    return doc.array().first();
}

} // namespace

// ---- one refresh ----

UsageRequest::UsageRequest(QObject *parent) : QObject(parent) {}

// Kills only a process that cancel() has not already taken over, because cancel() clears the
// pointer and asks the process to terminate instead.
UsageRequest::~UsageRequest()
{
    if (_process)
        _process->kill();
}

// Gives the started process, or null when there is nothing for the caller to do: the request has
// ended, is gone, or was failed here. The request can end or be deleted during each wait, so both
// are checked again after it. The arguments are taken by value because the coroutine outlives the
// call.
QCoro::Task<ChildProcess *> UsageRequest::start(LocalAgent agent, QStringList arguments)
{
    CoGuard guard(this);
    if (!active())
        co_return nullptr;
    AgentRunner *runner = AgentRunner::instance();
    const QString program = agent == LocalAgent::kimi ? runner->kimiPath()
        : agent == LocalAgent::codex                  ? runner->codexPath()
                                                      : runner->binaryPath();
    // No known path for the agent's program counts as a failed refresh, not as empty limits.
    if (program.isEmpty()) {
        fail();
        co_return nullptr;
    }
    // Git run by the agent must not stop to ask for credentials on a terminal, since nobody would
    // answer.
    auto environment = ShellEnv::env({{QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0")}});
    QMap<QString, QString> env = co_await guard(environment);
    if (!guard || !active())
        co_return nullptr;
    ChildProcess *process = nullptr;
    try {
        auto starting = startAgent(program, arguments, env, TerminalAgentSession::neutralCwd(), this, true);
        process = co_await guard(starting);
    } catch (const ContextGone &) {
        // The request is gone, so none of its members may be touched. The general handler below is
        // for errors of the start itself, which fail the request if it still exists.
        co_return nullptr;
    } catch (...) {
        if (guard)
            fail();
        co_return nullptr;
    }
    if (!guard)
        co_return nullptr;
    // The request ended while the program was starting, for example at its time limit. cancel()
    // could not reach this process because it was not yet in _process, so it is killed here.
    if (!active()) {
        process->kill();
        co_return nullptr;
    }
    _process = process;
    connect(process, &ChildProcess::errorOutput, this, [](const QByteArray &) {});
    co_return process;
}

// Runs out into fail(). The poller arms it before fetching, so the time spent starting the program
// counts too.
void UsageRequest::armLimit(std::chrono::milliseconds limit)
{
    _limit = new ClockTimer(this);
    _limit->setSingleShot(true);
    connect(_limit, &ClockTimer::timeout, this, &UsageRequest::fail);
    _limit->start(limit);
}

// Ownership stays with the caller; the pointer is kept only so that cancel() can abort the
// client's open replies.
void UsageRequest::holdClient(QNetworkAccessManager *client)
{
    _client = client;
}

// An empty list is a valid ending, which the poller shows as limits being unavailable. After an
// ending the call does nothing, so a Codex process that exits after its answer cannot replace the
// limits with an empty list.
void UsageRequest::succeed(QList<UsageLimit> limits)
{
    if (_ended)
        return;
    _limits = std::move(limits);
    end();
}

void UsageRequest::fail()
{
    if (_ended)
        return;
    _failed = true;
    end();
}

// Serves both to abandon a running refresh and to clean up after a finished one. The flag is set
// first, so whoever done() wakes sees the cancellation and drops the result, even if stopping the
// process brings another ending. Calling it again is harmless: the pointers are cleared and done()
// is not emitted twice.
void UsageRequest::cancel()
{
    _cancelled = true;
    if (ChildProcess *process = _process) {
        _process = nullptr;
        process->terminate();
    }
    if (QNetworkAccessManager *client = _client) {
        _client = nullptr;
        // Queued: the waiting fetch resumes from the event loop, not inside
        // this call.
        for (QNetworkReply *reply : client->findChildren<QNetworkReply *>())
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    }
    if (!_ended)
        end();
}

// The flag goes up before done() is emitted, so an ending attempted by a listener returns at once.
void UsageRequest::end()
{
    _ended = true;
    if (_limit)
        _limit->stop();
    Q_EMIT done();
}

// ---- the poller ----

UsagePoller::UsagePoller(LocalAgent agent) : _agent(agent) {}

UsagePoller::~UsagePoller() = default;

// The timer's existence is what lets refresh() run. Switching on polls at once instead of waiting
// for the first period. Switching off detaches the running request before cancelling it, so its
// refresh() no longer counts as the current one; the last limits are left in place.
void UsagePoller::setEnabled(bool on)
{
    if (on == enabled())
        return;
    if (on) {
        _timer = new ClockTimer(this);
        _timer->setInterval(period);
        connect(_timer, &ClockTimer::timeout, this, [this] { detach(refresh(), this, QStringLiteral("usage")); });
        _timer->start();
        detach(refresh(), this, QStringLiteral("usage"));
        return;
    }
    delete _timer;
    _timer = nullptr;
    if (UsageRequest *request = _request) {
        _request = nullptr;
        request->cancel();
    }
    Q_EMIT changed();
}

namespace {

// Turns an exception from a fetch into a failed request, so the poller does not wait for the time
// limit. The request may be gone by then, hence the QPointer.
QCoro::Task<void> fetchInto(QCoro::Task<void> fetching, QPointer<UsageRequest> request)
{
    try {
        co_await std::move(fetching);
    } catch (...) {
        if (request)
            request->fail();
    }
}

} // namespace

// At most one refresh runs per poller: a timer tick during a running one does nothing. The old
// limits and their time survive a failed or empty refresh, and only the error text changes.
QCoro::Task<void> UsagePoller::refresh()
{
    if (!_timer || _request)
        co_return;
    CoGuard guard(this);
    auto *request = new UsageRequest(this);
    _request = request;
    _error.clear();
    Q_EMIT changed();
    request->armLimit(limit);
    detach(fetchInto(fetch(request), request), request, QStringLiteral("usage"));
    // Resumed from the application rather than the request: a request
    // deleted before its end is delivered cannot strand this call.
    const QPointer<UsageRequest> held(request);
    // A fetch can end the request before its first wait, for example when the agent's path is
    // empty. done() has then already been emitted and waiting for it would be in vain. The doubled
    // limit is only a backstop, as the request fails itself at the single one.
    if (!request->ended()) {
        auto ending = waitForSignal(request, &UsageRequest::done, limit * 2);
        co_await guard(ending);
    }
    if (!guard)
        co_return;
    if (!held) {
        if (_request == request) {
            _request = nullptr;
            Q_EMIT changed();
        }
        co_return;
    }
    // A cancelled request says nothing about the agent, so it changes neither the error nor the
    // limits.
    if (!request->cancelled()) {
        if (request->failed()) {
            _error = failedText;
        } else if (request->limits().isEmpty()) {
            _error = emptyText;
        } else {
            _limits = request->limits();
            _updated = Clock::instance()->now();
        }
    }
    // Stops whatever the fetch left running, such as the Codex server, which does not exit by
    // itself after answering.
    request->cancel();
    request->deleteLater();
    // If polling was switched off and on during the wait, _request already belongs to a newer
    // refresh and must not be cleared.
    if (_request == request) {
        _request = nullptr;
        Q_EMIT changed();
    }
}

// ---- Claude Code ----

QList<UsageLimit> UsageService::parseUsage(const QString &text)
{
    // Captures the window, an optional label, the percentage and an optional reset time that ends
    // at a bracket or the line's end. "Current week (all models): 45% used · resets Oct 3 at 5pm
    // (UTC)" gives week, an empty label, 45 and "Oct 3 at 5pm".
    static const QRegularExpression line(
        QStringLiteral("Current (session|week)([^:]*): *(\\d+)% used(?:[^A-Za-z0-9]*resets ([^(\\n]+))?"),
        QRegularExpression::CaseInsensitiveOption);
    QList<UsageLimit> limits;
    auto it = line.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        UsageLimit limit;
        limit.window
            = m.captured(1).toLower() == QLatin1String("session") ? QStringLiteral("session") : QStringLiteral("week");
        limit.percent = std::clamp(m.captured(3).toInt(), 0, 100);
        limit.resetAt = m.captured(4).trimmed();
        QString label = m.captured(2);
        label.remove(QLatin1Char('(')).remove(QLatin1Char(')'));
        label = label.trimmed();
        // The limit over all models is the plain weekly one and carries no label; a label such as
        // "(Opus)" stays as "Opus" and tells its limit from that one.
        if (label.compare(QLatin1String("all models"), Qt::CaseInsensitive) == 0)
            label.clear();
        limit.label = label;
        limits << limit;
    }
    return limits;
}

// Runs a single prompt with JSON output and parses only when the process exits, because the output
// is one document that may arrive in pieces.
QCoro::Task<void> UsageService::fetch(UsageRequest *request)
{
    const QPointer<UsageRequest> mine(request);
    auto starting = request->start(
        LocalAgent::claude,
        {QStringLiteral("-p"), QStringLiteral("/usage"), QStringLiteral("--output-format"), QStringLiteral("json")});
    ChildProcess *process = co_await std::move(starting);
    if (!mine || !process)
        co_return;
    // The prompt is already in the arguments, so the program gets end of input at once and has
    // nothing to wait for.
    process->closeInput();
    auto output = std::make_shared<QByteArray>();
    connect(process, &ChildProcess::output, request, [output](const QByteArray &bytes) { output->append(bytes); });
    connect(process, &ChildProcess::finished, request, [mine, output](int code) {
        if (!mine)
            return;
        // Malformed bytes fail the request whatever the exit code. After that, a nonzero code
        // means no limits rather than a failure, and output that is not a JSON object is a failure
        // again.
        const std::optional<QString> text = strictUtf8(*output);
        if (!text) {
            mine->fail();
            return;
        }
        if (code != 0) {
            mine->succeed({});
            return;
        }
        const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
        if (!doc.isObject()) {
            mine->fail();
            return;
        }
        mine->succeed(parseUsage(doc.object().value(QLatin1String("result")).toString()));
    });
}

// ---- Codex ----

QList<UsageLimit> CodexUsageService::parseUsage(const QJsonObject &result)
{
    const QJsonValue byId = result.value(QLatin1String("rateLimitsByLimitId"));
    QJsonValue limitsValue;
    // The entry under "codex" wins whenever it is present, even if it is not an object; the
    // general "rateLimits" is read only when that entry is missing.
    if (byId.isObject() && byId.toObject().contains(QLatin1String("codex")))
        limitsValue = byId.toObject().value(QLatin1String("codex"));
    else
        limitsValue = result.value(QLatin1String("rateLimits"));
    if (!limitsValue.isObject())
        return {};
    const QJsonObject rateLimits = limitsValue.toObject();
    QList<UsageLimit> limits;
    for (const QLatin1String member : {QLatin1String("primary"), QLatin1String("secondary")}) {
        const QJsonValue value = rateLimits.value(member);
        if (!value.isObject())
            continue;
        const QJsonObject window = value.toObject();
        const QJsonValue used = window.value(QLatin1String("usedPercent"));
        // A window without a numeric usage is left out, not shown as 0%.
        if (!used.isDouble())
            continue;
        UsageLimit limit;
        // A length past the 64-bit range is no length at all.
        const std::optional<double> minutes = json_read::number(window.value(QLatin1String("windowDurationMins")));
        // The length in minutes names the window: 300 is five hours, 10080 is 7 × 24 × 60, and
        // another length such as 1440 is kept as the text "1440". The bound keeps the conversion
        // to qint64 defined. Without a usable length, the member's position decides.
        if (minutes && std::fabs(*minutes) < 9.0e18) {
            const qint64 mins = qint64(*minutes);
            limit.window = mins == 300 ? QStringLiteral("session")
                : mins == 10080        ? QStringLiteral("week")
                                       : QString::number(mins);
        } else {
            limit.window = member == QLatin1String("primary") ? QStringLiteral("session") : QStringLiteral("week");
        }
        limit.percent = percentOf(used.toDouble());
        const QJsonValue resets = window.value(QLatin1String("resetsAt"));
        if (resets.isDouble()) {
            const double secs = resets.toDouble();
            // Takes whole seconds only: 1700000000 becomes 2023-11-14T22:13:20.000Z. The bound
            // also leaves room for the time in milliseconds in 64 bits.
            if (std::isfinite(secs) && secs == std::floor(secs) && std::abs(secs) < 1e13)
                limit.resetAt = QDateTime::fromSecsSinceEpoch(qint64(secs), Qt::UTC).toString(Qt::ISODateWithMs);
        }
        limits << limit;
    }
    return limits;
}

namespace {

// Compact JSON escapes line breaks inside strings, so the final newline is the only one and marks
// the end of the message.
QByteArray rpcLine(const QJsonObject &message)
{
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

// Talks to the program over its standard input and output, one JSON message per line. The order is
// fixed: initialize with id 1, its reply, the initialized notice, then the limits request with id
// 2. Input stays open because the later messages depend on the first reply.
QCoro::Task<void> CodexUsageService::fetch(UsageRequest *request)
{
    const QPointer<UsageRequest> mine(request);
    auto starting = request->start(LocalAgent::codex, {QStringLiteral("app-server")});
    ChildProcess *process = co_await std::move(starting);
    if (!mine || !process)
        co_return;
    const QPointer<ChildProcess> program(process);
    const auto send = [mine, program](const QJsonObject &message) {
        if (mine && mine->active() && program)
            program->write(rpcLine(message));
    };
    send(QJsonObject{{QStringLiteral("id"), 1},
                     {QStringLiteral("method"), QStringLiteral("initialize")},
                     {QStringLiteral("params"),
                      QJsonObject{{QStringLiteral("clientInfo"),
                                   QJsonObject{{QStringLiteral("name"), QStringLiteral("nolva-helper")},
                                               {QStringLiteral("version"), QStringLiteral("1")}}}}}});
    // Output arrives in arbitrary pieces. An unfinished line waits here for the rest, and one
    // piece may complete several lines.
    auto pending = std::make_shared<QByteArray>();
    connect(process, &ChildProcess::output, request, [mine, pending, send](const QByteArray &bytes) {
        pending->append(bytes);
        qsizetype newline;
        // Checked before each line, since handling the previous one may have ended the request.
        while (mine && mine->active() && (newline = pending->indexOf('\n')) >= 0) {
            const QByteArray raw = pending->left(newline);
            pending->remove(0, newline + 1);
            const std::optional<QJsonValue> value = jsonValue(raw);
            if (!value) {
                mine->fail();
                return;
            }
            if (!value->isObject())
                continue;
            const QJsonObject message = value->toObject();
            const QJsonValue id = message.value(QLatin1String("id"));
            // Messages without an id are notifications and are skipped; the program may send them
            // between the replies.
            if (id.isUndefined() || id.isNull())
                continue;
            const QJsonValue failure = message.value(QLatin1String("error"));
            // An error reply ends the request with no limits, so the user is told to check the
            // login instead of seeing a failure.
            if (!failure.isUndefined() && !failure.isNull()) {
                mine->succeed({});
                return;
            }
            if (id.isDouble() && id.toDouble() == 1) {
                send(QJsonObject{{QStringLiteral("method"), QStringLiteral("initialized")}});
                send(QJsonObject{{QStringLiteral("id"), 2},
                                 {QStringLiteral("method"), QStringLiteral("account/rateLimits/read")}});
            } else if (id.isDouble() && id.toDouble() == 2 && message.value(QLatin1String("result")).isObject()) {
                mine->succeed(parseUsage(message.value(QLatin1String("result")).toObject()));
                return;
            }
        }
    });
    // An exit before the answer counts as no limits. After an answer this has no effect, since the
    // request has already ended.
    connect(process, &ChildProcess::finished, request, [mine](int) {
        if (mine)
            mine->succeed({});
    });
}

// ---- Kimi Code ----

QList<UsageLimit> KimiUsageService::parseUsage(const QJsonObject &reply)
{
    const QJsonValue code = reply.value(QLatin1String("code"));
    if (!code.isDouble() || code.toDouble() != 0)
        return {};
    const QJsonValue data = reply.value(QLatin1String("data"));
    if (!data.isObject() || data.toObject().value(QLatin1String("kind")) != QJsonValue(QStringLiteral("ok")))
        return {};
    const QJsonValue quota = data.toObject().value(QLatin1String("quota"));
    if (!quota.isObject())
        return {};
    const QJsonValue usagesValue = quota.toObject().value(QLatin1String("usages"));
    if (!usagesValue.isObject())
        return {};
    const QJsonObject usages = usagesValue.toObject();
    // Pairs each member of the reply with the window name it gets; the array's order is also the
    // order of the result.
    static const std::pair<QLatin1String, QLatin1String> members[] = {
        {QLatin1String("limit5h"), QLatin1String("session")},
        {QLatin1String("limit7d"), QLatin1String("week")},
        {QLatin1String("monthTotal"), QLatin1String("monthTotal")},
        {QLatin1String("monthCode"), QLatin1String("monthCode")},
    };
    QList<UsageLimit> limits;
    for (const auto &[member, window] : members) {
        const QJsonValue value = usages.value(member);
        if (!value.isObject())
            continue;
        const QJsonObject usage = value.toObject();
        const QJsonValue ratio = usage.value(QLatin1String("usedRatio"));
        if (!ratio.isDouble())
            continue;
        UsageLimit limit;
        limit.window = window;
        // The ratio is a fraction of one, so 0.42 becomes 42.
        limit.percent = percentOf(ratio.toDouble() * 100);
        const QJsonValue resets = usage.value(QLatin1String("resetAt"));
        // The reset time is passed on as text whatever its JSON type. Seventeen significant digits
        // are enough to keep a double exact, so 1700000000 stays "1700000000". A null or missing
        // value leaves it empty.
        if (resets.isString())
            limit.resetAt = resets.toString();
        else if (resets.isDouble())
            limit.resetAt = QString::number(resets.toDouble(), 'g', 17);
        else if (resets.isBool())
            limit.resetAt = resets.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        else if (resets.isObject() || resets.isArray())
            limit.resetAt = QString::fromUtf8(
                (resets.isObject() ? QJsonDocument(resets.toObject()) : QJsonDocument(resets.toArray()))
                    .toJson(QJsonDocument::Compact));
        limits << limit;
    }
    return limits;
}

// KIMI_CODE_HOME names the agent's directory itself, while the home directory gets ".kimi-code"
// added. USERPROFILE is used when HOME is unset or empty.
QString KimiUsageService::tokenPath()
{
    const QString own = qEnvironmentVariable("KIMI_CODE_HOME");
    if (!own.isEmpty())
        return own + QStringLiteral("/server.token");
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        home = qEnvironmentVariable("USERPROFILE");
    return home + QStringLiteral("/.kimi-code/server.token");
}

namespace {

struct LoopbackAnswer
{
    bool reached = false; // a status came back
    int status = 0;
    QByteArray body;
};

// One request to the agent's loopback server, ended at `limit`.
QCoro::Task<LoopbackAnswer> askLoopback(std::shared_ptr<QNetworkAccessManager> client, bool post, QUrl url,
                                        QByteArray token, std::chrono::milliseconds limit)
{
    QNetworkRequest request(url);
    // A redirect is not followed, so the token is not carried to another address; the 3xx status
    // comes back and fails the callers' test for 200.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!token.isEmpty())
        request.setRawHeader("authorization", "Bearer " + token);
    QNetworkReply *reply = post ? client->post(request, QByteArray()) : client->get(request);
    ClockTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &ClockTimer::timeout, reply,
                     [reply] { QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection); });
    // Covers the whole reply, body included. The client is held by shared pointer in this
    // coroutine because it owns the reply and must outlive the wait.
    timer.start(limit);
    if (!reply->isFinished()) {
        auto waiting = qCoro(reply).waitForFinished();
        co_await std::move(waiting);
    }
    timer.stop();
    LoopbackAnswer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A reply aborted after its headers still has a status, but its body may be cut short, so it
    // does not count as reached.
    answer.reached = answer.status > 0 && reply->error() != QNetworkReply::OperationCanceledError;
    answer.body = reply->readAll();
    reply->deleteLater();
    co_return answer;
}

// The token the server wrote, trimmed; empty while there is none.
QByteArray readToken()
{
    QFile file(KimiUsageService::tokenPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(4096).trimmed();
}

// Waits until the server is healthy and has written its token, asks for the usage, shuts the
// server down and only then ends the request. After each wait it returns silently if the request
// is gone or cancelled, since cancel() has then already dealt with the process and replies.
QCoro::Task<void> askKimi(QPointer<UsageRequest> mine, ChildProcess *process, quint16 port)
{
    auto alive = std::make_shared<bool>(true);
    const QPointer<ChildProcess> program(process);
    QObject::connect(process, &ChildProcess::output, mine, [](const QByteArray &) {});
    QObject::connect(process, &ChildProcess::finished, mine, [alive](int) { *alive = false; });
    // The process may have exited before the handler above was connected, and that signal will not
    // come again.
    if (!process->running())
        *alive = false;
    auto client = std::make_shared<QNetworkAccessManager>();
    // A configured proxy would receive the loopback requests, and the token with them.
    client->setProxy(QNetworkProxy::NoProxy);
    mine->holdClient(client.get());
    const QString base = QStringLiteral("http://127.0.0.1:%1/api/v1/").arg(port);
    // Copied now so that the ownership test does not depend on the process object, which can be
    // deleted during a wait.
    const qint64 pid = process->pid();
    const QByteArray mark = process->mark();
    // Whatever listens on the port belongs to the started program's tree.
    const auto ownServer = [alive, pid, mark, port] {
        // The tree is gathered anew on each call because the program may start or lose children
        // between calls. Processes carrying the mark are added to the pid's descendants.
        if (!*alive)
            return false;
        QList<qint64> tree{pid};
        tree += ProcessTree::descendantsOf(pid);
        if (!mark.isEmpty())
            tree += ProcessTree::marked(mark);
        return LoopbackListener::heldBy(port, tree);
    };

    QByteArray token;
    bool failed = false;
    std::optional<QJsonObject> reply;
    const auto deadline = Clock::instance()->steady() + KimiUsageService::readyLimit;
    while (true) {
        if (!mine || mine->cancelled())
            co_return;
        if (!*alive) {
            failed = true; // the server exited
            break;
        }
        auto probing = askLoopback(client, false, QUrl(base + QStringLiteral("healthz")), {}, std::chrono::seconds(2));
        const LoopbackAnswer health = co_await std::move(probing);
        if (!mine || mine->cancelled())
            co_return;
        if (health.reached && health.status == 200) {
            // The port was free when it was picked, but another program may
            // have taken it before the server: the token goes only to the
            // server started here.
            if (!ownServer()) {
                failed = true;
                break;
            }
            token = readToken();
            // The server can be healthy before its token file is filled; the loop then pauses and
            // probes again.
            if (!token.isEmpty())
                break;
        }
        // Tested after the probe, so at least one probe is made while the server is alive.
        if (Clock::instance()->steady() >= deadline) {
            failed = true; // not ready in time
            break;
        }
        auto pausing = Clock::sleep(KimiUsageService::probePause);
        co_await std::move(pausing);
    }
    if (!failed && !ownServer())
        failed = true;
    if (!failed) {
        auto asking
            = askLoopback(client, false, QUrl(base + QStringLiteral("oauth/usage")), token, std::chrono::seconds(30));
        const LoopbackAnswer usage = co_await std::move(asking);
        if (!mine || mine->cancelled())
            co_return;
        const std::optional<QString> text
            = usage.reached && usage.status == 200 ? strictUtf8(usage.body) : std::nullopt;
        const QJsonDocument doc = text ? QJsonDocument::fromJson(text->toUtf8()) : QJsonDocument();
        // From here on, a request that has not failed has a reply, which the last line relies on
        // when it dereferences it.
        if (doc.isObject())
            reply = doc.object();
        else
            failed = true;
    }

    // Closing down: the server is asked to stop, then ended.
    if (*alive && !token.isEmpty() && ownServer()) {
        auto stopping
            = askLoopback(client, true, QUrl(base + QStringLiteral("shutdown")), token, std::chrono::seconds(3));
        co_await std::move(stopping);
        if (!mine || mine->cancelled())
            co_return;
    }
    // The answer to the shutdown request is ignored; what counts is the exit. The server gets
    // three seconds, polled every 100 ms, before it is killed.
    const auto exitBy = Clock::instance()->steady() + std::chrono::seconds(3);
    while (*alive && Clock::instance()->steady() < exitBy) {
        auto pausing = Clock::sleep(std::chrono::milliseconds(100));
        co_await std::move(pausing);
        if (!mine || mine->cancelled())
            co_return;
    }
    if (*alive && program)
        program->kill();
    // Reported last on purpose: ending the request makes the poller cancel it, which would
    // terminate the process and abort the shutdown request midway.
    if (failed)
        mine->fail();
    else
        mine->succeed(KimiUsageService::parseUsage(*reply));
}

} // namespace

QCoro::Task<void> KimiUsageService::fetch(UsageRequest *request)
{
    const QPointer<UsageRequest> mine(request);
    quint16 port = 0;
    {
        // Listening on port 0 makes the system pick a free port. The probe closes at the end of
        // this block, so the agent's server can then bind the same number.
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, 0))
            port = probe.serverPort();
    }
    if (port == 0) {
        request->fail();
        co_return;
    }
    auto starting = request->start(LocalAgent::kimi,
                                   {QStringLiteral("web"), QStringLiteral("--no-open"), QStringLiteral("--host"),
                                    QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QString::number(port)});
    ChildProcess *process = co_await std::move(starting);
    if (!mine || !process)
        co_return;
    auto asking = askKimi(mine, process, port);
    co_await std::move(asking);
}

// ---- the pollers and their switchboard ----

namespace {

// The map outlives a test reset and is only emptied, so the reset is registered once and of()
// builds new pollers afterwards.
std::map<LocalAgent, UsagePoller *> &pollers()
{
    static std::map<LocalAgent, UsagePoller *> map;
    static bool registered = false;
    if (!registered) {
        registered = true;
        TestResets::add(QStringLiteral("usage-pollers"), [] {
            for (auto &[agent, poller] : map)
                delete poller;
            map.clear();
        });
    }
    return map;
}

} // namespace

// Creates the poller on first use and returns the same one until a test reset deletes it, so
// callers must not delete it. A new poller is off until setEnabled().
UsagePoller *UsagePollers::of(LocalAgent agent)
{
    auto &map = pollers();
    auto it = map.find(agent);
    if (it != map.end())
        return it->second;
    UsagePoller *poller = nullptr;
    if (agent == LocalAgent::claude)
        poller = new UsageService;
    else if (agent == LocalAgent::codex)
        poller = new CodexUsageService;
    else
        poller = new KimiUsageService;
    map.emplace(agent, poller);
    return poller;
}

QList<UsagePoller *> UsagePollers::all()
{
    return {of(LocalAgent::claude), of(LocalAgent::kimi), of(LocalAgent::codex)};
}

AgentUsagePolling *AgentUsagePolling::instance()
{
    static AgentUsagePolling *polling = nullptr;
    if (!polling) {
        polling = new AgentUsagePolling;
        TestResets::add(QStringLiteral("agent-usage-polling"), [] {
            delete polling;
            polling = nullptr;
        });
    }
    return polling;
}

// Moves to another settings store by dropping the old connection first, so only one store drives
// the pollers. The same store again is ignored; a null store switches every poller off.
void AgentUsagePolling::start(AppSettings *settings)
{
    if (settings && _settings == settings)
        return;
    disconnect(_listening);
    _settings = settings;
    if (settings)
        _listening = connect(settings, &AppSettings::changed, this, &AgentUsagePolling::sync);
    sync();
}

void AgentUsagePolling::stop()
{
    disconnect(_listening);
    _settings = nullptr;
    sync();
}

// Runs on every settings change, whatever changed. That is cheap, because setEnabled() ignores a
// poller already in the wanted state and does not restart its period. Without a store the
// condition is false for all of them.
void AgentUsagePolling::sync()
{
    for (UsagePoller *poller : UsagePollers::all())
        poller->setEnabled(_settings && _settings->showAgentUsage(localAgentKey(poller->agent())));
}
