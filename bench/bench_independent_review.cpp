// The independent review's child process: a check script printing 50 MB
// through the Codex sandbox (bash directly where no working sandbox is
// installed), read by the review's runner with its 160,000-byte limit,
// against the same command read by a plain QProcess loop; and the memory
// the runner's drain adds.
#include "bench_report.h"
#include "core/child_process.h"
#include "services/reviews/independent_review.h"
#include "support/test_settings.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Peak resident memory of this program, in KiB.
qint64 peakKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

qint64 plainRead(const QString &program, const QStringList &arguments, const QString &folder,
                 const QProcessEnvironment &env)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(folder);
    process.setProcessEnvironment(env);
    QByteArray kept;
    qint64 total = 0;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [&] {
        const QByteArray bytes = process.readAllStandardOutput();
        total += bytes.size();
        if (kept.size() < 160000)
            kept.append(bytes.left(160000 - kept.size()));
    });
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    process.start();
    loop.exec();
    return total;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TempSettings settings;
    QTemporaryDir folder;
    const QProcessEnvironment env = IndependentReview::environment(qEnvironmentVariable("PATH"), folder.path());
    const QString script = QStringLiteral("head -c 52428800 /dev/zero | tr '\\0' 'x'; echo; echo '→ код возврата 0'");
    QString program = QStringLiteral("bash");
    QStringList arguments{"-c", script};
    const QString codex = ChildProcess::findOnPath(QStringLiteral("codex"), qEnvironmentVariable("PATH"));
    if (!codex.isEmpty()) {
        const QStringList sandbox{"sandbox", "--permission-profile", ":workspace", "--include-managed-config",
                                  "-C",      folder.path(),          "--"};
        auto probing = IndependentReview::process(codex, sandbox + QStringList{"true"}, folder.path(), env);
        if (QCoro::waitFor(std::move(probing)).exit == 0) {
            program = codex;
            arguments = sandbox + QStringList{"bash", "-c", script};
        }
    }
    std::printf("command: %s %s\n", qPrintable(program),
                program == QLatin1String("bash") ? "(no Codex sandbox here)" : "sandbox");

    std::vector<double> ours;
    std::vector<double> floor;
    // Alternating rounds, each side first in every other one (ABBA), so a
    // slow moment of the machine and the warmth either leaves fall on both
    // sides alike. The memory growth is read over the first run, before
    // any plain read could raise the peak.
    const qint64 before = peakKb();
    double growthMb = 0;
    const auto ourRun = [&] {
        QElapsedTimer t;
        t.start();
        auto running
            = IndependentReview::process(program, arguments, folder.path(), env, {}, 160000, std::chrono::seconds(120));
        const IndependentReview::ProcessResult result = QCoro::waitFor(std::move(running));
        ours.push_back(t.nsecsElapsed() / 1e6);
        if (ours.size() == 1)
            growthMb = double(peakKb() - before) / 1024.0;
        if (result.exit != 0 || !result.truncated || result.out.size() != 160000)
            std::printf("unexpected result: exit %d, %lld characters\n", result.exit, qint64(result.out.size()));
    };
    const auto plainRun = [&] {
        QElapsedTimer t;
        t.start();
        plainRead(program, arguments, folder.path(), env);
        floor.push_back(t.nsecsElapsed() / 1e6);
    };
    const int rounds = 20;
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            ourRun();
            plainRun();
        } else {
            plainRun();
            ourRun();
        }
    }
    std::printf("medians of %d alternating runs: review process %.0f ms, plain QProcess %.0f ms\n", rounds,
                median(ours), median(floor));
    bool met = bench::report({"review process, 50 MB output", median(ours), median(floor), "ms", 1.2, false, true});
    met &= bench::report({"review process, memory growth", growthMb, 0, "MB", 2});
    return met ? 0 : 1;
}
