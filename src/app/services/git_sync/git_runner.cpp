/*
 * Starts git as a child process and returns its exit code and output with the token masked. A
 * command goes from runInput or run, which puts credential options before the arguments and may
 * shorten the wait, through runGit to the process runner, and back through scrub into a GitResult.
 * The answer object lives in run's coroutine frame, so its file is there for as long as the
 * command may ask for it. The test overrides and the process counter are file-level globals shared
 * by all calls.
 */
#include "services/git_sync/git_runner.h"

#include "core/child_process.h"
#include "core/local_folders.h"
#include "core/test_resets.h"
#include "services/git_sync/git_sync.h"

#include "core/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Unset means the normal search; a set but empty list leaves find() nothing to try.
std::optional<QStringList> g_candidates;
std::optional<std::chrono::milliseconds> g_waitLimit;
int g_processes = 0;

void registerReset()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    TestResets::add(QStringLiteral("GitRunner"), [] { GitRunner::resetForTests(); });
}

QStringList candidates()
{
    registerReset();
    if (g_candidates)
        return *g_candidates;
    QStringList list;
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("git"));
    if (!onPath.isEmpty())
        list << onPath;
    list << QStringLiteral("/usr/bin/git") << QStringLiteral("/usr/local/bin/git");
    // Drops the later copy, so a git found on PATH at /usr/bin/git is probed once and keeps its
    // first place.
    list.removeDuplicates();
    return list;
}

// Ends what is left of a timed-out command's tree and waits until no
// member lives, so that no git is left holding the folder's index.lock.
QCoro::Task<void> reapGroup(qint64 pgid)
{
    // In POSIX kill, group 0 is the caller's own group and -1 addresses every process it may
    // signal, so ids up to 1 are refused.
    if (pgid <= 1)
        co_return;
    ProcessTree::killGroup(pgid, SIGKILL);
    // Bounded wait: 100 pauses of 20 ms, about 2 seconds, then control returns even if a member
    // remains.
    for (int i = 0; i < 100 && ProcessTree::groupAlive(pgid); ++i) {
        auto pause = Clock::sleep(std::chrono::milliseconds(20));
        co_await std::move(pause);
    }
}

QString scrub(QString text, const std::optional<GitCredentials> &credentials)
{
    // The length floor keeps an empty or tiny token from matching all over the text and garbling
    // git's messages.
    if (credentials && credentials->token.size() >= 4)
        text.replace(credentials->token, QStringLiteral("***"));
    return text;
}

QByteArray scrub(const QByteArray &bytes, const std::optional<GitCredentials> &credentials)
{
    if (!credentials || credentials->token.size() < 4)
        return bytes;
    QByteArray out = bytes;
    out.replace(credentials->token.toUtf8(), "***");
    return out;
}

// The one call of the process runner for git.
QCoro::Task<ProcessOutcome> runGit(QString git, QStringList args, QProcessEnvironment env,
                                   std::chrono::milliseconds wait, std::optional<QByteArray> input)
{
    ProcessSpec spec;
    spec.program = git;
    spec.arguments = args;
    spec.environment = env;
    spec.timeout = wait;
    spec.killGrace = std::chrono::milliseconds(500);
    if (input)
        spec.input = *input;
    // Counted before the start, so an attempt that fails to start is included.
    ++g_processes;
    auto task = ChildProcess::run(std::move(spec));
    ProcessOutcome outcome = co_await std::move(task);
    co_return outcome;
}

} // namespace

GitCredentialAnswer::GitCredentialAnswer(const GitCredentials &credentials)
{
    const auto plain = [](const QString &text) {
        return !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')) && !text.contains(QChar(0));
    };
    // Git reads the answer as one key=value pair per line, so a line break in a value would begin
    // another pair.
    if (!plain(credentials.user) || !plain(credentials.token))
        return;
    QString base = LocalFolders::writable(QStandardPaths::RuntimeLocation);
    if (base.isEmpty() || !QFileInfo(base).isDir())
        base = QDir::tempPath();
    // mkdtemp replaces the six X in this buffer with the name it made, hence the mutable byte
    // array.
    QByteArray dir = QFile::encodeName(base + QStringLiteral("/nolva-git-XXXXXX"));
    if (!::mkdtemp(dir.data()))
        return;
    // Set before the file is opened, so the destructor removes the folder even when opening or
    // writing fails.
    _dir = QFile::decodeName(dir);
    const QString file = _dir + QStringLiteral("/answer");
    const int fd
        = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const QByteArray text = "username=" + credentials.user.toUtf8() + "\npassword=" + credentials.token.toUtf8() + '\n';
    // A short write counts as failure: _file stays empty and the helper then has nothing to print.
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    if (written)
        _file = file;
}

GitCredentialAnswer::~GitCredentialAnswer()
{
    if (_dir.isEmpty())
        return;
    ::unlink(QFile::encodeName(_dir + QStringLiteral("/answer")).constData());
    ::rmdir(QFile::encodeName(_dir).constData());
}

QString GitRunner::answerVariable()
{
    return QStringLiteral("NOLVA_GIT_ANSWER");
}

QCoro::Task<QString> GitRunner::find()
{
    const QStringList list = candidates();
    for (const QString &candidate : list) {
        // A path that does not exist is skipped without starting a process; a bare name goes to
        // the process runner as it is.
        if (candidate.contains(QLatin1Char('/')) && !QFile::exists(candidate))
            continue;
        auto task
            = runGit(candidate, {QStringLiteral("--version")}, environment({}), std::chrono::seconds(15), std::nullopt);
        const ProcessOutcome outcome = co_await std::move(task);
        if (outcome.ok())
            co_return candidate;
    }
    throw GitSyncException(QStringLiteral("git не найден. Установите git и повторите синхронизацию."));
}

QProcessEnvironment GitRunner::environment(const QMap<QString, QString> &extra)
{
    QProcessEnvironment env = ChildProcess::ownEnvironment();
    // git's own catalogue would translate the messages the classifiers read.
    env.remove(QStringLiteral("LANGUAGE"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    // Inherited values could point git at another repository, index or configuration than the
    // folder given with -C, or at a password program.
    for (const char *name :
         {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES",
          "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "GIT_NAMESPACE", "GIT_ASKPASS", "SSH_ASKPASS"})
        env.remove(QString::fromLatin1(name));
    for (const char *name : {"NOLVA_GIT_USER", "NOLVA_GIT_SECRET"})
        env.remove(QString::fromLatin1(name));
    env.remove(answerVariable());
    env.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    env.insert(QStringLiteral("GCM_INTERACTIVE"), QStringLiteral("never"));
    // Must come last: run passes the answer variable in extra, and an earlier insert would be
    // undone by the removals above.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        env.insert(it.key(), it.value());
    return env;
}

QString GitRunner::credentialScope(const QString &url)
{
    const QString text = url.trimmed();
    if (!text.contains(QStringLiteral("://")))
        return {};
    const QUrl parsed(text, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return {};
    const QString scheme = parsed.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return {};
    // Plain http carries a token in clear: only to this computer.
    if (scheme == QLatin1String("http") && !GitSync::loopbackHost(parsed.host()))
        return {};
    QString host = parsed.host(QUrl::FullyEncoded).toLower();
    // QUrl gives an IPv6 host without brackets; ::1 becomes [::1], so its colons are not taken for
    // a port.
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    QString scope = scheme + QStringLiteral("://") + host;
    if (parsed.port() > 0)
        scope += QLatin1Char(':') + QString::number(parsed.port());
    return scope;
}

QStringList GitRunner::credentialOptions(const QString &url)
{
    const QString scope = credentialScope(url);
    if (scope.isEmpty())
        return {};
    // Answers only "get": a stored or erased credential is no business of
    // ours, and the answerer exists for this one host only.
    const QString answerer = QStringLiteral("!f() { cat >/dev/null; test \"$1\" = get || exit 0; "
                                            "test -n \"$%1\" || exit 0; cat -- \"$%1\"; }; f")
                                 .arg(answerVariable());
    // The empty credential.helper clears the helpers configured so far, and the scoped one follows
    // it; in the reverse order it would be cleared too.
    return {QStringLiteral("-c"), QStringLiteral("credential.helper="), QStringLiteral("-c"),
            QStringLiteral("credential.") + scope + QStringLiteral(".helper=") + answerer};
}

QString GitRunner::subcommandOf(const QStringList &args)
{
    // Example: -C, /p, -c, k=v, fetch, origin gives fetch. The values of -C and -c are stepped
    // over, since they need not start with a dash.
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == QLatin1String("-C") || arg == QLatin1String("-c")) {
            ++i;
            continue;
        }
        if (arg.startsWith(QLatin1Char('-')))
            continue;
        return arg;
    }
    return {};
}

QString GitRunner::timeoutMessage(const QString &subcommand, std::chrono::milliseconds limit)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return QStringLiteral("git ") + subcommand + QStringLiteral(" не уложился в ") + QString::number(seconds)
        + QStringLiteral(" секунд — проверьте сеть и адрес репозитория");
}

QCoro::Task<GitResult> GitRunner::run(QString git, QStringList args, GitCall call)
{
    QMap<QString, QString> extra = call.env;
    QStringList argv;
    // Lives until the command and its process group have ended.
    std::optional<GitCredentialAnswer> answer;
    if (call.credentials) {
        const QStringList options = credentialOptions(call.remoteUrl);
        if (!options.isEmpty()) {
            answer.emplace(*call.credentials);
            // -c is a global option, so it has to stand before the subcommand in args.
            argv << options;
            extra.insert(answerVariable(), answer->path());
        }
    }
    argv << args;
    const std::chrono::milliseconds wait = g_waitLimit ? std::min(*g_waitLimit, call.timeout) : call.timeout;
    auto task = runGit(git, argv, environment(extra), wait, call.input);
    const ProcessOutcome outcome = co_await std::move(task);
    // Reaping before the throw also keeps the answer file until the group is dealt with, since
    // unwinding destroys answer.
    if (outcome.kind == ProcessOutcome::TimedOut) {
        auto reap = reapGroup(outcome.pid);
        co_await std::move(reap);
        throw GitSyncException(timeoutMessage(subcommandOf(args), call.timeout));
    }
    if (outcome.kind == ProcessOutcome::StartFailed)
        throw GitSyncException(scrub(outcome.message, call.credentials));
    GitResult result;
    // -1 makes ok() false after a crash, whatever exit code the outcome carries.
    result.exitCode = outcome.kind == ProcessOutcome::Crashed ? -1 : outcome.exitCode;
    result.out = scrub(outcome.standardOutput, call.credentials);
    result.err = scrub(outcome.standardError, call.credentials);
    co_return result;
}

QCoro::Task<GitResult> GitRunner::runInput(QString git, QStringList args, QByteArray input, GitCall call)
{
    // Replaces any input already in call. This is no coroutine itself; it hands on the task of
    // run.
    call.input = std::move(input);
    return run(std::move(git), std::move(args), std::move(call));
}

void GitRunner::setCandidatesForTests(QStringList list)
{
    registerReset();
    g_candidates = std::move(list);
}

void GitRunner::setWaitLimitForTests(std::optional<std::chrono::milliseconds> limit)
{
    registerReset();
    g_waitLimit = limit;
}

int GitRunner::processCount()
{
    return g_processes;
}

void GitRunner::resetForTests()
{
    // g_processes is left alone, so the count runs on across resets.
    g_candidates.reset();
    g_waitLimit.reset();
}
