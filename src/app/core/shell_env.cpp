/*
 * Works out the program search path by asking the user's login shell and merging its answer with
 * the process's own PATH and a list of usual folders. One shared state keeps the result: path()
 * waits for the first computation, cached() reads what is there without waiting, and the
 * environment builders rest on these two. Concurrent callers share one running computation and are
 * woken by a signal. A generation number lets refresh() discard the result of a computation that
 * is still running. An empty shell answer is kept but tried again later.
 */
#include "core/shell_env.h"

#include "core/async.h"
#include "core/child_process.h"
#include "core/clock.h"
#include "core/test_resets.h"

#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QSet>

#include <optional>

namespace {

// commandFor spells the same text out in its commands, so both must change together.
const QString kMarker = QStringLiteral("__NVPATH__");
std::chrono::milliseconds kAttemptLimit{10000};
constexpr qint64 kRetryAfterEmptyMs = 30'000;

class ShellEnvSignals : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void computed();
};

struct ShellEnvState
{
    std::optional<QString> value;
    bool pending = false;
    bool shellEmpty = false;
    // Steady time of the end of the last computation; none before the first.
    std::optional<std::chrono::milliseconds> computedAt;
    // Raised at each start, refresh and reset; a computation publishes its result only if its
    // number still matches.
    quint64 generation = 0;
};

ShellEnvState &state()
{
    static ShellEnvState s;
    static const bool registered = [] {
        TestResets::add(QStringLiteral("ShellEnv"), [] { ShellEnv::resetForTests(); });
        return true;
    }();
    (void)registered;
    return s;
}

ShellEnvSignals *notifier()
{
    static auto *n = new ShellEnvSignals;
    return n;
}

QCoro::Task<QString> compute()
{
    const auto env = QProcessEnvironment::systemEnvironment();
    const QString appPath = env.value(QStringLiteral("PATH"));
    const QString home = env.value(QStringLiteral("HOME"));
    auto ask = ShellEnv::askShell();
    const QString answer = co_await std::move(ask);
    state().shellEmpty = answer.isEmpty();
    co_return ShellEnv::merge(answer, appPath, ShellEnv::knownDirs(home, env));
}

QCoro::Task<void> runComputation(quint64 generation)
{
    QString result;
    try {
        auto t = compute();
        result = co_await std::move(t);
    } catch (...) {
        // With no shell answer the process's PATH and the usual folders still give a result;
        // shellEmpty makes path() try again later.
        result = ShellEnv::merge(
            QString(), qEnvironmentVariable("PATH"),
            ShellEnv::knownDirs(qEnvironmentVariable("HOME"), QProcessEnvironment::systemEnvironment()));
        state().shellEmpty = true;
    }
    auto &s = state();
    // Example: a run started as 1; refresh() raises the number to 2 and its new run takes 3, so
    // the first run's result is dropped.
    if (generation != s.generation)
        co_return; // forgotten by refresh; a newer computation owns the state
    // The state is complete before the signal, because the woken callers read it at once.
    s.value = result;
    s.computedAt = Clock::instance()->steady();
    s.pending = false;
    Q_EMIT notifier()->computed();
}

void startRecompute()
{
    auto &s = state();
    if (s.pending)
        return;
    // Set before the task is created: it runs at once up to its first suspension and clears the
    // flag when it ends, possibly before detach returns.
    s.pending = true;
    const quint64 generation = ++s.generation;
    detach(runComputation(generation), nullptr, QStringLiteral("login shell search path"));
}

QCoro::Task<QString> recomputeAndWait()
{
    startRecompute();
    // If the computation has already ended, its signal is gone and waiting for it would not
    // return.
    if (state().pending) {
        // Each shell attempt has its own limit, so the computation ends.
        auto wait = qCoro(notifier(), &ShellEnvSignals::computed);
        co_await std::move(wait);
    }
    const auto &s = state();
    QString copy = s.value.has_value() ? *s.value : ShellEnv::cached();
    co_return copy;
}

} // namespace

QCoro::Task<QString> ShellEnv::path()
{
    auto &s = state();
    if (!s.value.has_value()) {
        auto t = recomputeAndWait();
        QString v = co_await std::move(t);
        co_return v;
    }
    // After an empty answer at 100 s, a call at 125 s just returns the old value, and one at 131 s
    // also starts a new computation. A non-empty answer stays until refresh().
    const bool stale = !s.computedAt || (Clock::instance()->steady() - *s.computedAt).count() > kRetryAfterEmptyMs;
    if (s.shellEmpty && !s.pending && stale)
        startRecompute(); // the caller keeps the old value meanwhile
    QString copy = *s.value;
    co_return copy;
}

QString ShellEnv::cached()
{
    const auto &s = state();
    if (s.value.has_value())
        return *s.value;
    return qEnvironmentVariable("PATH");
}

QCoro::Task<QString> ShellEnv::refresh()
{
    auto &s = state();
    s.value.reset();
    s.pending = false;
    ++s.generation;
    auto t = path();
    QString v = co_await std::move(t);
    co_return v;
}

QCoro::Task<QMap<QString, QString>> ShellEnv::env(QMap<QString, QString> extra)
{
    auto t = path();
    const QString p = co_await std::move(t);
    QMap<QString, QString> result;
    result.insert(QStringLiteral("PATH"), p);
    // Inserted after PATH, so a PATH in extra wins.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        result.insert(it.key(), it.value());
    co_return result;
}

QProcessEnvironment ShellEnv::environment()
{
    auto env = ChildProcess::ownEnvironment();
    env.insert(QStringLiteral("PATH"), cached());
    return env;
}

QCoro::Task<QProcessEnvironment> ShellEnv::processEnvironment(QMap<QString, QString> extra)
{
    auto t = env(std::move(extra));
    const auto vars = co_await std::move(t);
    auto result = ChildProcess::ownEnvironment();
    for (auto it = vars.cbegin(); it != vars.cend(); ++it)
        result.insert(it.key(), it.value());
    co_return result;
}

QString ShellEnv::which(const QString &program)
{
    return which(program, cached());
}

QString ShellEnv::which(const QString &program, const QString &searchPath)
{
    return ChildProcess::findOnPath(program, searchPath);
}

// The order is the search priority. Folders need not exist, since merge() drops those that do not.
// An empty home leaves out its folders, which would otherwise become paths under the root such as
// /.local/bin.
QStringList ShellEnv::knownDirs(const QString &home, const QProcessEnvironment &env)
{
    QStringList dirs{QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/local/sbin")};
    for (const char *var : {"ANDROID_HOME", "ANDROID_SDK_ROOT"}) {
        const QString root = env.value(QString::fromLatin1(var));
        if (!root.isEmpty())
            dirs << root + QStringLiteral("/platform-tools");
    }
    const QStringList underHome{
        QStringLiteral("/Android/Sdk/platform-tools"),
        QStringLiteral("/.local/bin"),
    };
    const QStringList underHomeTools{
        QStringLiteral("/flutter/bin"),
        QStringLiteral("/development/flutter/bin"),
        QStringLiteral("/fvm/default/bin"),
        QStringLiteral("/.pub-cache/bin"),
    };
    if (!home.isEmpty())
        for (const QString &sub : underHome)
            dirs << home + sub;
    dirs << QStringLiteral("/snap/bin");
    if (!home.isEmpty())
        for (const QString &sub : underHomeTools)
            dirs << home + sub;
    dirs << QStringLiteral("/opt/flutter/bin");
    if (!home.isEmpty()) {
        dirs << home + QStringLiteral("/snap/flutter/common/flutter/bin") << home + QStringLiteral("/.npm-global/bin")
             << home + QStringLiteral("/.cargo/bin") << home + QStringLiteral("/.bun/bin")
             << home + QStringLiteral("/go/bin") << home + QStringLiteral("/.linuxbrew/bin");
    }
    dirs << QStringLiteral("/home/linuxbrew/.linuxbrew/bin");
    return dirs;
}

// Earlier sources win: with shell /a:/b, own PATH /b:/c and known /c, /d, all existing, the result
// is /a:/b:/c:/d. Folders are compared as text, so /a and /a/ both stay.
QString ShellEnv::merge(const QString &shellPath, const QString &appPath, const QStringList &known)
{
    QStringList out;
    QSet<QString> seen;
    auto take = [&](const QString &raw) {
        const QString dir = raw.trimmed();
        if (dir.isEmpty() || seen.contains(dir) || !QFileInfo(dir).isDir())
            return;
        seen.insert(dir);
        out << dir;
    };
    for (const QString &d : shellPath.split(QLatin1Char(':')))
        take(d);
    for (const QString &d : appPath.split(QLatin1Char(':')))
        take(d);
    for (const QString &d : known)
        take(d);
    return out.join(QLatin1Char(':'));
}

// Start files may print text of their own, so the marker is sought anywhere in a line:
// hi__NVPATH__/bin:/usr/bin gives /bin:/usr/bin. A marker with nothing after it is passed over.
QString ShellEnv::answerIn(const QString &output)
{
    const auto lines = output.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const int at = line.indexOf(kMarker);
        if (at < 0)
            continue;
        const QString rest = line.mid(at + kMarker.size()).trimmed();
        if (!rest.isEmpty())
            return rest;
    }
    return {};
}

QString ShellEnv::commandFor(const QString &shell)
{
    if (shell.endsWith(QStringLiteral("/fish")))
        return QStringLiteral("echo \"__NVPATH__\"(string join : $PATH)");
    return QStringLiteral("echo \"__NVPATH__$PATH\"");
}

void ShellEnv::setAttemptLimit(std::chrono::milliseconds limit)
{
    kAttemptLimit = limit;
}

QCoro::Task<QString> ShellEnv::askShell()
{
    QString shell = qEnvironmentVariable("SHELL");
    if (shell.isEmpty())
        shell = QStringLiteral("/bin/sh");
    const QString command = commandFor(shell);
    // An interactive login shell comes first, as many setups extend PATH only in the interactive
    // start files; the plain login shell is the second try when that fails or prints no path. Each
    // has its own time limit.
    for (const QString &flags : {QStringLiteral("-lic"), QStringLiteral("-lc")}) {
        ProcessSpec spec;
        spec.program = shell;
        spec.arguments = {flags, command};
        spec.environment = ChildProcess::ownEnvironment();
        spec.timeout = kAttemptLimit;
        spec.killGrace = std::chrono::milliseconds(500);
        auto t = ChildProcess::run(spec);
        const ProcessOutcome outcome = co_await std::move(t);
        if (!outcome.ok())
            continue;
        const QString answer = answerIn(QString::fromLocal8Bit(outcome.standardOutput));
        if (!answer.isEmpty())
            co_return answer;
    }
    co_return QString();
}

bool ShellEnv::lastShellEmpty()
{
    return state().shellEmpty;
}

void ShellEnv::resetForTests()
{
    auto &s = state();
    // The number goes up instead of back to 0, so a computation from before the reset cannot match
    // a later one.
    s = ShellEnvState{std::nullopt, false, false, std::nullopt, s.generation + 1};
}

#include "shell_env.moc"

void ShellEnv::ageForTests(int seconds)
{
    auto &at = state().computedAt;
    if (at)
        *at -= std::chrono::seconds(seconds);
}
