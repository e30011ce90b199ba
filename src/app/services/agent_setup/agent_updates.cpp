/*
 * Finds the installed version of each agent program, compares it with the newest one in a package
 * registry and runs the program's own update command on request. check() asks the program for its
 * version, fetches the package document and stores both versions in the agent's entry; update()
 * runs the update command and then check() again. An entry marked as checking or updating makes
 * check() return at once, and changed() tells listeners when a run begins and ends. Entries are
 * looked up again after each wait.
 */
#include "services/agent_setup/agent_updates.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/child_process.h"
#include "core/clock.h"
#include "core/shell_env.h"
#include "core/test_resets.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agents/codex_cli.h"
#include "services/agents/kimi_cli.h"
#include "services/telemetry/telemetry.h"

#include <QCoro/QCoroNetworkReply>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrl>

#include <memory>

namespace {

// A failure with its text for the row.
struct CheckFailed
{
    QString text;
};

// An agent other than kimi and codex falls through to the runner's main program, so callers must
// refuse unknown agents themselves.
QString programOf(const QString &agent)
{
    AgentRunner *runner = AgentRunner::instance();
    if (agent == QLatin1String("kimi"))
        return runner->kimiPath();
    if (agent == QLatin1String("codex"))
        return runner->codexPath();
    return runner->binaryPath();
}

// The program to its end, at most 300 s; past that its whole group is
// ended and the outcome says so.
QCoro::Task<ProcessOutcome> runProgram(QString program, QStringList arguments)
{
    auto environment = ShellEnv::processEnvironment();
    ProcessSpec spec;
    spec.program = program;
    spec.arguments = arguments;
    spec.environment = co_await std::move(environment);
    spec.timeout = AgentUpdates::runLimit;
    auto running = ChildProcess::run(std::move(spec));
    co_return co_await std::move(running);
}

// The error output followed by the standard output, trimmed.
QString outputOf(const ProcessOutcome &outcome)
{
    // No separator is put between the two parts; they are meant for a message, while check() joins
    // its own text with a line break before looking for a version.
    return (outcome.stderrText() + outcome.stdoutText()).trimmed();
}

// A failed run's text: the time-out or start failure as the runner words
// it, else what the program printed (or its exit when it printed nothing).
QString failureOf(const ProcessOutcome &outcome)
{
    if (outcome.kind == ProcessOutcome::TimedOut || outcome.kind == ProcessOutcome::StartFailed
        || outcome.kind == ProcessOutcome::Cancelled)
        return outcome.message;
    const QString printed = outputOf(outcome);
    return printed.isEmpty() ? outcome.message : printed;
}

// Cuts the first "Exception: " out of the text; 11 is the length of that marker, including the
// space. Text without it comes back unchanged.
QString withoutException(QString text)
{
    const qsizetype at = text.indexOf(QLatin1String("Exception: "));
    if (at >= 0)
        text.remove(at, 11);
    return text;
}

} // namespace

// Both versions must be known: compareAgentVersions() reads an empty one as 0.0.0, which would
// make any known latest version look like an update.
bool AgentVersionInfo::available() const
{
    return !current.isEmpty() && !latest.isEmpty() && compareAgentVersions(current, latest) < 0;
}

// Picks the first version out of free text: "codex-cli 0.46.0" gives "0.46.0", and "1.2.3-beta.1"
// keeps its suffix. Text without three numbers joined by dots gives an empty string.
QString agentVersion(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("\\d+\\.\\d+\\.\\d+(?:-[0-9A-Za-z.-]+)?"));
    return pattern.match(text).captured(0);
}

// Returns -1, 0 or 1 for an older, equal or newer a. Parts are compared as numbers, so 1.10.0 is
// newer than 1.9.0, which a text comparison would get wrong.
int compareAgentVersions(const QString &a, const QString &b)
{
    const auto numbers = [](const QString &text) {
        QString version = agentVersion(text);
        if (version.isEmpty())
            version = QStringLiteral("0.0.0");
        static const QRegularExpression split(QStringLiteral("[.-]"));
        const QStringList pieces = version.split(split);
        QList<qint64> out;
        // Only the first three pieces count: "1.2.3-beta.1" becomes 1, 2, 3 and equals 1.2.3. A
        // piece that is missing or does not fit into 64 bits counts as 0.
        for (int i = 0; i < 3; ++i) {
            bool ok = false;
            const qint64 n = pieces.value(i).toLongLong(&ok);
            out << (ok ? n : 0);
        }
        return out;
    };
    const QList<qint64> x = numbers(a);
    const QList<qint64> y = numbers(b);
    for (int i = 0; i < 3; ++i)
        if (x.at(i) != y.at(i))
            return x.at(i) < y.at(i) ? -1 : 1;
    return 0;
}

// The object lives on the heap until a test reset deletes it. The reset also clears the pointer,
// so the next call makes a fresh object and registers its reset again.
AgentUpdates *AgentUpdates::instance()
{
    static AgentUpdates *updates = nullptr;
    if (!updates) {
        updates = new AgentUpdates;
        TestResets::add(QStringLiteral("agent-updates"), [] {
            delete updates;
            updates = nullptr;
        });
    }
    return updates;
}

// The list is both the set of supported agents and the order in which checkAll() goes through
// them.
QList<std::pair<QString, QString>> AgentUpdates::packages()
{
    return {{QStringLiteral("claude"), QStringLiteral("@anthropic-ai/claude-code")},
            {QStringLiteral("codex"), QStringLiteral("@openai/codex")},
            {QStringLiteral("kimi"), QStringLiteral("@moonshot-ai/kimi-code")}};
}

QString AgentUpdates::packageOf(const QString &agent)
{
    for (const auto &[id, package] : packages())
        if (id == agent)
            return package;
    return {};
}

// For codex the last part of the address is %40openai%2Fcodex; an unencoded "/" would split the
// name into two path parts.
QByteArray AgentUpdates::documentUrl(const QString &agent)
{
    // The package name is one URI component: its "@" and "/" are encoded.
    return AppSettings::instance()->text(SettingKey::AgentRegistryUrl).toUtf8() + '/'
        + QUrl::toPercentEncoding(packageOf(agent));
}

std::optional<AgentVersionInfo> AgentUpdates::info(const QString &agent) const
{
    const auto it = _infos.constFind(agent);
    if (it == _infos.constEnd())
        return std::nullopt;
    return *it;
}

// Adds an empty entry for an agent seen for the first time, whereas info() only looks. follow()
// relies on this difference to leave agents alone that were never checked.
AgentVersionInfo &AgentUpdates::infoOf(const QString &agent)
{
    return _infos[agent];
}

// Checks run one after another. They are not forced, so agents checked successfully within the
// last six hours are skipped.
QCoro::Task<void> AgentUpdates::checkAll()
{
    CoGuard guard(this);
    for (const auto &[agent, package] : packages()) {
        auto checking = check(agent, false);
        co_await guard(checking);
        if (!guard)
            co_return;
    }
}

// Takes agent by value because the coroutine goes on after its caller's expression has ended. The
// reference named first is used only up to the first wait; entries may be added meanwhile, so
// later steps call infoOf() again.
QCoro::Task<void> AgentUpdates::check(QString agent, bool force)
{
    if (packageOf(agent).isEmpty())
        co_return;
    CoGuard guard(this);
    AgentVersionInfo &first = infoOf(agent);
    const QDateTime now = Clock::instance()->now();
    // Six hours are 6 * 3600 * 1000 = 21600000 ms. The time is stored only after a complete
    // success, so a failed check is repeated by the next call even without force.
    if (!force && _lastCheckAt.contains(agent) && _lastCheckAt.value(agent).msecsTo(now) < qint64(6) * 3600 * 1000)
        co_return;
    if (first.checking || first.updating)
        co_return;
    watchSettings();
    first.checking = true;
    first.error.clear();
    Q_EMIT changed();

    QString failure;
    const QString program = programOf(agent);
    // Remembers which program this check was about; follow() compares it with the current path to
    // notice a change.
    _programs.insert(agent, program);
    try {
        if (program.isEmpty())
            throw CheckFailed{QStringLiteral("программа не найдена")};
        auto running = runProgram(program, {QStringLiteral("--version")});
        const ProcessOutcome outcome = co_await guard(running);
        if (!outcome.ok())
            throw CheckFailed{failureOf(outcome)};
        // The line break keeps the end of one channel and the start of the other from merging into
        // a false version. The installed version is stored before the registry is asked, so it
        // stays known when the network fails.
        const QString current = agentVersion(outcome.stdoutText() + QLatin1Char('\n') + outcome.stderrText());
        infoOf(agent).current = current;
        if (current.isEmpty())
            throw CheckFailed{QStringLiteral("версия не распознана")};

        if (!_network)
            _network = new QNetworkAccessManager(this);
        QNetworkRequest request(QUrl::fromEncoded(documentUrl(agent)));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setRawHeader("Accept", "application/json");
        QNetworkReply *reply = _network->get(request);
        ClockTimer limit;
        limit.setSingleShot(true);
        bool timedOut = false;
        // abort() emits finished at once, which would resume this coroutine inside the timer's own
        // signal. Queued, it runs from the event loop after the timer's handler has returned.
        connect(&limit, &ClockTimer::timeout, reply, [reply, &timedOut] {
            timedOut = true;
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
        });
        limit.start(registryLimit);
        auto waiting = qCoro(reply).waitForFinished();
        co_await guard(waiting);
        limit.stop();
        // The coroutine may be resumed from the reply's own finished signal, so the reply is
        // released with deleteLater() and not deleted on the spot. The owner is set up before the
        // next check, which may leave this block.
        const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(
            reply, [](QNetworkReply *r) { r->deleteLater(); });
        guard.check();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Tested before the status, because an aborted reply has no HTTP status either and would
        // be reported as a missing connection.
        if (timedOut)
            throw CheckFailed{QStringLiteral("каталог обновлений не ответил за %1 с").arg(registryLimit.count())};
        if (status == 0)
            throw CheckFailed{QStringLiteral("нет связи с каталогом обновлений: ") + reply->errorString()};
        if (status != 200)
            throw CheckFailed{QStringLiteral("каталог обновлений ответил ") + QString::number(status)};
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(reply->readAll(), &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject())
            throw CheckFailed{QStringLiteral("каталог обновлений прислал не JSON")};
        const QJsonValue tags = document.object().value(QLatin1String("dist-tags"));
        // A missing or wrongly typed field passes through as an empty object or string, so the
        // test for an empty version below covers these cases too.
        const QString latest = agentVersion(tags.toObject().value(QLatin1String("latest")).toString());
        infoOf(agent).latest = latest;
        if (latest.isEmpty())
            throw CheckFailed{QStringLiteral("последняя версия не найдена")};
        _lastCheckAt.insert(agent, Clock::instance()->now());
    } catch (const CheckFailed &failed) {
        failure = failed.text;
    } catch (const ContextGone &) {
        co_return;
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!guard)
        co_return;
    // The flag is cleared on success and on failure alike; an entry left as checking would block
    // all later checks. A failed request keeps the latest version from an earlier check.
    AgentVersionInfo &info = infoOf(agent);
    if (!failure.isEmpty())
        info.error = withoutException(failure);
    info.checking = false;
    Q_EMIT changed();
}

// Starts only when a newer version is known and no update is running. A failed update leaves its
// text in the entry; a successful one leaves the outcome to the check that follows.
QCoro::Task<void> AgentUpdates::update(QString agent)
{
    AgentVersionInfo &first = infoOf(agent);
    if (!first.available() || first.updating)
        co_return;
    CoGuard guard(this);
    first.updating = true;
    first.error.clear();
    Q_EMIT changed();

    QString failure;
    const QString program = programOf(agent);
    QStringList arguments;
    if (agent == QLatin1String("claude") || agent == QLatin1String("codex"))
        arguments = {QStringLiteral("update")};
    else if (agent == QLatin1String("kimi"))
        arguments = {QStringLiteral("upgrade"), QStringLiteral("--yes")};
    if (program.isEmpty()) {
        failure = QStringLiteral("программа не найдена");
    } else if (arguments.isEmpty()) {
        failure = QStringLiteral("обновление этого агента не поддерживается");
    } else {
        auto running = runProgram(program, arguments);
        const ProcessOutcome outcome = co_await guard(running);
        if (!guard)
            co_return;
        if (!outcome.ok())
            failure = failureOf(outcome);
    }
    if (failure.isEmpty()) {
        // The new program may know other flags.
        CodexCaps::forget();
        KimiCaps::forget();
        // Forgetting the old check time means that if the check below fails, the next unforced one
        // will not be skipped.
        _lastCheckAt.remove(agent);
        // Has to be cleared before check(), which returns at once for an entry that is marked as
        // updating.
        infoOf(agent).updating = false;
        auto checking = check(agent, true);
        co_await guard(checking);
        if (!guard)
            co_return;
    } else {
        infoOf(agent).error = QStringLiteral("Обновление не прошло: ") + withoutException(failure);
    }
    infoOf(agent).updating = false;
    Q_EMIT changed();
}

void AgentUpdates::updateFromButton(const QString &agent)
{
    Telemetry::tap(QStringLiteral("agent.update.") + agent);
    detach(update(agent), this, QStringLiteral("agent update"));
}

// Repeats a check when its result no longer fits: the program's path has changed since, or the
// check failed and the caller wants another try. Agents without an entry, or with a run in
// progress, are left alone.
void AgentUpdates::follow(const QString &agent, bool retryFailed)
{
    const auto it = _infos.constFind(agent);
    if (it == _infos.constEnd() || it->checking || it->updating)
        return;
    const bool moved = programOf(agent) != _programs.value(agent);
    if (moved || (retryFailed && !it->error.isEmpty()))
        detach(check(agent, true), this, QStringLiteral("agent update check"));
}

// Called at each check that goes ahead, but connects once for each settings object: the same
// object returns early, and a new one, as after a test reset, first has the old connection
// removed.
void AgentUpdates::watchSettings()
{
    AppSettings *settings = AppSettings::instance();
    if (!settings || settings == _watched)
        return;
    if (_watched)
        disconnect(_watched, nullptr, this, nullptr);
    _watched = settings;
    connect(settings, &AppSettings::keyChanged, this, [this](const QString &key) {
        for (const auto &[agent, setting] : {std::pair{QStringLiteral("claude"), QStringLiteral("agent_path")},
                                             std::pair{QStringLiteral("codex"), QStringLiteral("codex_path")},
                                             std::pair{QStringLiteral("kimi"), QStringLiteral("kimi_path")}})
            if (key == setting)
                follow(agent);
    });
}
