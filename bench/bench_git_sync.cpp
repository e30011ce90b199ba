// A quiet synchronisation of an unchanged clone of 10,000 files against the
// service stand-in and the smart-HTTP git host, compared with the same git
// commands run one after the other from a shell script (target at most
// 1.3), and with the least a shell script must run to see that nothing
// changed on either side: fetch, status and rev-list (target at most 1.5).
// The three alternate; prints their medians, the ratios and the git
// processes one synchronisation starts with their subcommands.
//
// Needs a D-Bus session with an unlocked credential store (the git token is
// a secret); without one it starts itself inside a private one.
#include "bench_report.h"
#include "core/child_process.h"
#include "services/git_sync/git_runner.h"
#include "services/git_sync/git_sync.h"
#include "support/await.h"
#include "support/git_fixture.h"
#include "support/spin.h"
#include "support/sync_stand.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

using namespace git_fixture;

namespace {

constexpr int fileCount = 10000;
// An odd count gives the median a true middle: of 9 sorted times it is the fifth.
constexpr int rounds = 9;

// Re-runs this program inside dbus-run-session with gnome-keyring unlocked.
int inPrivateSession(int argc, char **argv)
{
    // Returns 2 when the tools are absent, otherwise the exit code of the child run, so a caller
    // sees the same result either way.
    const QString runner = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (runner.isEmpty() || keyring.isEmpty()) {
        std::printf("no credential store and no dbus-run-session/gnome-keyring-daemon to start one\n");
        return 2;
    }
    // Holds the session's data and runtime folders. It is removed when this function returns,
    // which is after the child has ended.
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("data/keyrings"));
    QDir(home.path()).mkpath(QStringLiteral("runtime"));
    // A runtime directory has to be accessible to its owner alone.
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // This file names the default keyring, here "login", the one that the daemon's --unlock opens.
    QFile login(home.filePath(QStringLiteral("data/keyrings/default")));
    if (login.open(QIODevice::WriteOnly))
        login.write("login");
    login.close();
    // The daemon prints variable assignments, which `eval` takes into the shell. The last "sh"
    // becomes $0, so "$@" is exactly this program's own command line, and `exec` lets its exit
    // code pass through.
    QStringList args{
        QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
        QStringLiteral("eval \"$(printf bench | gnome-keyring-daemon --unlock --components=secrets --daemonize)\"; "
                       "sleep 1; exec \"$@\""),
        QStringLiteral("sh")};
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QProcessEnvironment env = ChildProcess::ownEnvironment();
    // Marks the child. If it finds no store either, it stops with code 2 instead of starting yet
    // another session.
    env.insert(QStringLiteral("NOLVA_BENCH_SESSION"), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    env.remove(QStringLiteral("DISPLAY"));
    ProcessSpec spec;
    spec.program = runner;
    spec.arguments = args;
    spec.environment = env;
    spec.timeout = std::chrono::hours(1);
    spec.mergeOutput = true;
    // The child's output is collected and printed only once it has ended, so nothing appears
    // during the run.
    const ProcessOutcome outcome = awaitTask(ChildProcess::run(std::move(spec)), 3600 * 1000);
    std::fputs(outcome.standardOutput.constData(), stdout);
    return outcome.exitCode;
}

// Makes one literal shell word. A quote inside closes the string, adds an escaped quote and
// reopens it: it's becomes 'it'\''s'. An empty word becomes '' and so remains an argument.
QString shellQuote(const QString &word)
{
    QString out = word;
    out.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

// Sorts its own copy, so the caller's order is kept. For an even count it takes the upper of the
// two middle values, and for no values it gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Runs a script while this event loop keeps serving the stand-ins.
double runScript(const QString &script, const QProcessEnvironment &env)
{
    ProcessSpec spec;
    spec.program = QStringLiteral("/bin/bash");
    // The script is an argument to bash, so the file needs no execute permission.
    spec.arguments = {script};
    spec.environment = env;
    spec.timeout = std::chrono::minutes(10);
    QElapsedTimer timer;
    timer.start();
    // Waits longer than the process limit of 600,000 ms, so that a script that hangs is ended by
    // its own timeout first.
    const ProcessOutcome outcome = awaitTask(ChildProcess::run(std::move(spec)), 700000);
    const double ms = timer.nsecsElapsed() / 1e6;
    // A failed script is only printed; its time is still returned and enters the median.
    if (!outcome.ok())
        std::printf("script failed: %s\n", outcome.standardError.constData());
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    {
        // The probe lives in its own block, so it is gone before the stand used for measuring is
        // created.
        SyncStand probe;
        if (!probe.settings->settings()->credentialsAvailable()) {
            if (qEnvironmentVariableIsSet("NOLVA_BENCH_SESSION")) {
                std::printf("the private credential store did not answer\n");
                return 2;
            }
            return inPrivateSession(argc, argv);
        }
    }
    SyncStand stand;

    // An origin of 10,000 files in 100 folders.
    const QString seed = stand.path(QStringLiteral("seed"));
    must({}, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main"), seed});
    // File 250 lands in src/m50/f250.txt, so each folder holds 100 files. The number in the
    // content makes every file a separate git object.
    for (int i = 0; i < fileCount; ++i) {
        const QString path = seed + QStringLiteral("/src/m%1/f%2.txt").arg(i % 100).arg(i);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray("line ") + QByteArray::number(i) + "\n");
    }
    commitAll(seed, QStringLiteral("10,000 files"));
    must(seed, {QStringLiteral("push"), QStringLiteral("-q"), stand.bare(), QStringLiteral("HEAD:refs/heads/main")});

    const QString folder = stand.path(QStringLiteral("clone"));
    SyncOptions quiet;
    quiet.quiet = true;
    stand.sync(folder, quiet); // clone, rules committed and pushed
    stand.sync(folder, quiet); // settles

    // The commands of one quiet synchronisation, as git saw them.
    QStringList commands;
    QStringList subcommands;
    {
        // The recorder replaces git for this one sync only. Resetting the runner before the timed
        // rounds keeps the recorder's cost out of them.
        GitRecord record;
        GitRunner::setCandidatesForTests({recorderPath()});
        stand.sync(folder, quiet);
        GitRunner::resetForTests();
        subcommands = record.subcommands();
        // `commands` and `subcommands` must stay in the same order, since a position found in one
        // is used as an index into the other.
        for (const QJsonObject &entry : record.entries()) {
            // The fixed path makes the scripts start git itself and not the recorder.
            QStringList words{QStringLiteral("/usr/bin/git")};
            for (const QJsonValue &value : entry.value(QStringLiteral("argv")).toArray())
                words << shellQuote(value.toString());
            commands << words.join(QLatin1Char(' '));
        }
    }
    QTemporaryDir scripts;
    const QString script = scripts.filePath(QStringLiteral("sync.sh"));
    {
        // The block closes the file, which flushes it before bash reads it.
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        // Stops at the first failing command, so the script ends with an error that runScript
        // prints. Only standard output is discarded; error text still gets through.
        file.write("set -e\n");
        for (const QString &command : commands)
            file.write((command + QStringLiteral(" >/dev/null\n")).toUtf8());
    }
    const QString check = scripts.filePath(QStringLiteral("check.sh"));
    {
        QFile file(check);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        // The fetch as the sync ran it (with its credentials), then the two
        // local checks.
        const qsizetype fetch = subcommands.indexOf(QStringLiteral("fetch"));
        if (fetch < 0)
            return 1;
        const QByteArray in = "/usr/bin/git -C " + shellQuote(folder).toUtf8() + ' ';
        // On an unchanged clone rev-list finds 0 commits on either side. Bash passes @{u} on as
        // written, because braces without a comma are not expanded.
        file.write("set -e\n" + commands.at(fetch).toUtf8() + " >/dev/null\n" + in + "status --porcelain >/dev/null\n"
                   + in + "rev-list --count --left-right @{u}...HEAD >/dev/null\n");
    }
    // Uses the token left by the last sync, so it is created after the syncs above. It has to live
    // through the loop, as `env` holds only its path.
    const GitCredentialAnswer answer(GitCredentials{SyncStand::userEmail(), stand.lastToken()});
    const QProcessEnvironment env = GitRunner::environment({{GitRunner::answerVariable(), answer.path()}});

    std::vector<double> syncTimes;
    std::vector<double> scriptTimes;
    std::vector<double> checkTimes;
    int processes = 0;
    for (int round = 0; round < rounds; ++round) {
        // The counter runs on across syncs, so the difference is what one sync started. The value
        // printed at the end is the last round's.
        const int before = GitRunner::processCount();
        QElapsedTimer timer;
        timer.start();
        const SyncOutcome outcome = stand.sync(folder, quiet);
        syncTimes.push_back(timer.nsecsElapsed() / 1e6);
        processes = GitRunner::processCount() - before;
        // A round that committed something or failed to push is reported but stays in the median,
        // so this message means the figures are not those of a quiet sync.
        if (outcome.committed != 0 || !outcome.pushError.isEmpty())
            std::printf("round %d was not quiet: %s\n", round, qPrintable(outcome.message()));
        scriptTimes.push_back(runScript(script, env));
        checkTimes.push_back(runScript(check, env));
    }
    const double syncMs = median(syncTimes);
    const double scriptMs = median(scriptTimes);
    const double checkMs = median(checkTimes);
    std::printf("quiet sync of an unchanged %d-file clone: %.1f ms (median of %d)\n", fileCount, syncMs, rounds);
    std::printf("the same %d git commands from a script:  %.1f ms\n", int(commands.size()), scriptMs);
    std::printf("fetch, status and rev-list from a script:  %.1f ms\n", checkMs);
    bool met = bench::report({"quiet git sync vs its git commands", syncMs, scriptMs, "ms", 1.3, false, true});
    // `&=` does not short-circuit, so this row is reported even when the first target was missed.
    met &= bench::report({"quiet git sync vs fetch, status, rev-list", syncMs, checkMs, "ms", 1.5, false, true});
    std::printf("git processes per sync: %d (%s)\n", processes, qPrintable(subcommands.join(QStringLiteral(", "))));
    // 1 means a missed target or a script that could not be prepared; 2 is kept for a credential
    // store that could not be had.
    return met ? 0 : 1;
}
