// Agent output: stream-JSON lines of about 1 KB read from a real process
// through decoding, line splitting, JSON parsing, the session's event
// handling, the AI log readers and the expired sign-in test of the agent
// setup (installed as the program installs it).
// - Throughput, judged where the operating system places both sides as it
//   would for a user: lines per second beside the floor, a plain QProcess
//   loop that splits the raw bytes at line breaks and parses each line with
//   QJsonDocument, over the same bytes, the two alternating, the best round
//   of each (target at least 0.5 of the floor).
// - What a user feels: the window thread's 99th-percentile stall (a 5 ms
//   probe timer's lateness) while an agent writes a burst of 100,000 lines
//   (target 16 ms), the plain loop's beside it.
//
// The session splits and parses on a thread of its own (a second one
// parses half of each batch in a burst), so its speed hangs on how fast
// the threads hand memory over. A kernel that knows the
// machine's caches keeps a thread it wakes near the waker; a virtual
// machine may tell it that every processor shares one cache when they sit
// in groups that pass a cache line several times slower between them, and
// move them between groups as it runs. So the throughput is printed beside
// as well with both sides on the pair of processors that hands over
// fastest (the floor's reader and its cat on them too), and on the pair
// slowest then. Each judged round prints the processor time both sides
// spent: the work is the same every round, so a round that takes more
// shows what the placement cost.
#include "bench_probe.h"
#include "bench_report.h"
#include "core/clock.h"
#include "core/shell_env.h"
#include "services/agent_setup/agent_setup_area.h"
#include "services/agents/terminal_agent_session.h"
#include "services/ai_log/ai_log.h"
#include "support/await.h"
#include "support/spin.h"
#include "support/test_settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <thread>

namespace {

struct Pair
{
    int a = -1, b = -1;
    double ns = 0; // one hand-over of a cache line, one way
};

void pinThread(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// Nanoseconds a written cache line takes to reach the other processor and back, halved.
double handOver(int a, int b)
{
    constexpr int turns = 5000;
    alignas(64) std::atomic<int> flag{0};
    std::thread other([&] {
        pinThread(b);
        for (int i = 0; i < turns; ++i) {
            while (flag.load(std::memory_order_acquire) != 2 * i + 1) {
            }
            flag.store(2 * i + 2, std::memory_order_release);
        }
    });
    pinThread(a);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < turns; ++i) {
        flag.store(2 * i + 1, std::memory_order_release);
        while (flag.load(std::memory_order_acquire) != 2 * i + 2) {
        }
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    other.join();
    return ns / turns / 2;
}

// The pairs of allowed processors that hand over fastest and slowest (of
// the first 16); none when fewer than two are allowed.
std::pair<Pair, Pair> measurePairs(const cpu_set_t &allowed)
{
    QList<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 16; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            cpus.append(cpu);
    Pair best, worst;
    for (qsizetype i = 0; i < cpus.size(); ++i) {
        for (qsizetype j = i + 1; j < cpus.size(); ++j) {
            const double ns = handOver(cpus[i], cpus[j]);
            if (best.a < 0 || ns < best.ns)
                best = {cpus[i], cpus[j], ns};
            if (worst.a < 0 || ns > worst.ns)
                worst = {cpus[i], cpus[j], ns};
        }
    }
    sched_setaffinity(0, sizeof allowed, &allowed);
    return {best, worst};
}

// This thread, and the threads and processes it starts, on the pair.
void place(const Pair &pair)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(pair.a, &set);
    CPU_SET(pair.b, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// Processor seconds spent so far by this thread, or by the whole program.
double processorSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Processor
{
    double window = 0; // this thread
    double others = 0; // the program's other threads
};

// Seconds the plain loop takes over the file; -1 when it fails.
double plainLoop(const QString &cat, const QString &file, int expected)
{
    QProcess process;
    QByteArray pending;
    int parsed = 0;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [&] {
        pending += process.readAllStandardOutput();
        qsizetype start = 0;
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n', start)) {
            const QJsonDocument doc = QJsonDocument::fromJson(pending.mid(start, end - start));
            if (doc.isObject())
                ++parsed;
            start = end + 1;
        }
        pending.remove(0, start);
    });
    QElapsedTimer clock;
    clock.start();
    process.start(cat, {file});
    if (!process.waitForStarted() || !spinUntil([&] { return process.state() == QProcess::NotRunning; }, 600000))
        return -1;
    QCoreApplication::processEvents();
    return parsed == expected ? clock.nsecsElapsed() / 1e9 : -1;
}

} // namespace

int main(int argc, char **argv)
{
    pinLocalTimeZone(); // as the program's main() does
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TempSettings settings;
    AiLog::instance()->setEnabled(true);
    // As in the program: every output line also goes to the sign-in test.
    AgentSetupArea::install();

    const int lines = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    QTemporaryDir dir;
    const QString file = dir.filePath("stream.jsonl");
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        const QString filler
            = QString::fromUtf8("Строка ответа агента с кириллицей и цифрами 0123456789. ").repeated(14);
        for (int i = 0; i < lines; ++i) {
            QJsonObject message;
            QJsonObject block;
            if (i % 5 == 4) {
                block = QJsonObject{{"type", "tool_use"},
                                    {"id", QString("tool_%1").arg(i)},
                                    {"name", "Read"},
                                    {"input",
                                     QJsonObject{{"file_path", "/project/src/file_" + QString::number(i) + ".cpp"},
                                                 {"note", filler.left(430)}}}};
            } else {
                block = QJsonObject{{"type", "text"}, {"text", filler.left(560)}};
            }
            message = QJsonObject{{"id", QString("msg_%1").arg(i)},
                                  {"model", "claude-opus"},
                                  {"content", QJsonArray{block}},
                                  {"usage", QJsonObject{{"input_tokens", 1200 + i % 100}, {"output_tokens", 80}}}};
            const QJsonObject line{{"type", "assistant"}, {"message", message}, {"session_id", "bench-session"}};
            f.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
        }
    }
    const qint64 bytes = QFileInfo(file).size();

    // The login shell's search path is read once per program run: not
    // part of the output path.
    awaitTask(ShellEnv::path(), 120000);
    // Both run the same program by its path: a session given a path looks
    // nothing up, as the program's sessions given a chosen agent's path.
    const QString cat = QStandardPaths::findExecutable(QStringLiteral("cat"));
    if (cat.isEmpty())
        return 1;
    // Seconds one session takes over the file; -1 when it did not end.
    int events = 0;
    Processor used; // by the last run
    const auto sessionRun = [&]() -> double {
        TerminalAgentSession session(cat + QLatin1Char(' ') + file, dir.path());
        bool exited = false;
        events = 0;
        QObject::connect(&session, &TerminalAgentSession::agentEvent, &session, [&](const AgentEvent &e) {
            ++events;
            if (std::holds_alternative<AgentExited>(e))
                exited = true;
        });
        const double window = processorSeconds(RUSAGE_THREAD);
        const double all = processorSeconds(RUSAGE_SELF);
        QElapsedTimer clock;
        clock.start();
        awaitTask(session.start());
        if (!spinUntil([&] { return exited; }, 600000))
            return -1;
        const double seconds = clock.nsecsElapsed() / 1e9;
        used.window = processorSeconds(RUSAGE_THREAD) - window;
        used.others = processorSeconds(RUSAGE_SELF) - all - used.window;
        return seconds;
    };
    // Alternate rounds, the best of each: neither path gets the other's
    // warm caches or grown heap alone. The AI log is full from the first
    // round on, as in a program that has run a while.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    const bool placed = CPU_COUNT(&allowed) >= 2;
    double plainProcessor = 0; // the floor's last run, the whole program
    const auto round = [&](const Pair *pair, double &ours, double &plain) {
        if (pair)
            place(*pair);
        ours = sessionRun();
        const double before = processorSeconds(RUSAGE_SELF);
        plain = ours < 0 ? -1 : plainLoop(cat, file, lines);
        plainProcessor = processorSeconds(RUSAGE_SELF) - before;
        sched_setaffinity(0, sizeof allowed, &allowed);
        if (ours < 0)
            std::printf("the session did not end\n");
        else if (plain <= 0)
            std::printf("the plain loop failed\n");
        return ours > 0 && plain > 0;
    };
    const int rounds = 5;
    // Judged: unpinned, as a user's program runs.
    double seconds = 0;
    double floorSeconds = 0;
    for (int i = 0; i < rounds; ++i) {
        double ours = 0, plain = 0;
        if (!round(nullptr, ours, plain))
            return 1;
        std::printf("round %d, placed by the system: %.3f s (processor: window thread %.3f s, reader threads %.3f s), "
                    "floor %.3f s (processor %.3f s)\n",
                    i + 1, ours, used.window, used.others, plain, plainProcessor);
        seconds = i == 0 ? ours : std::min(seconds, ours);
        floorSeconds = i == 0 ? plain : std::min(floorSeconds, plain);
    }
    std::printf("agent output: %d lines (%.1f MB, %.0f bytes a line), best of %d rounds: %.2f s\n", lines, bytes / 1e6,
                double(bytes) / lines, rounds, seconds);
    std::printf("  %.0f lines per second, %d events, %lld AI log entries kept\n", lines / seconds, events,
                qlonglong(AiLog::instance()->entries().size()));
    std::printf("floor: plain QProcess + byte split + QJsonDocument, best of %d: %.2f s, %.0f lines per second\n",
                rounds, floorSeconds, lines / floorSeconds);
    bool met = bench::report({"agent output lines", lines / seconds, lines / floorSeconds, "lines/s", 0.5, true, true});

    // The window's stall through a burst: the session's events, the AI log
    // and the sign-in test all run on this thread.
    double stall = 0;
    double plainStall = 0;
    for (int i = 0; i < 3; ++i) {
        bench::LoopProbe probe;
        probe.start();
        if (sessionRun() < 0)
            return 1;
        probe.stop();
        stall = i == 0 ? probe.stallP99() : std::min(stall, probe.stallP99());
        bench::LoopProbe plainProbe;
        plainProbe.start();
        if (plainLoop(cat, file, lines) < 0)
            return 1;
        plainProbe.stop();
        plainStall = i == 0 ? plainProbe.stallP99() : std::min(plainStall, plainProbe.stallP99());
    }
    met = bench::report({"agent output: a burst of lines, window stall p99", stall, plainStall, "ms", 16}) && met;

    if (placed) {
        double pinned = 0, pinnedFloor = 0;
        for (int i = 0; i < 3; ++i) {
            const Pair fastest = measurePairs(allowed).first;
            double ours = 0, plain = 0;
            if (!round(&fastest, ours, plain))
                return 1;
            std::printf("round %d on processors %d and %d (%.0f ns before, %.0f after): %.3f s, floor %.3f s\n", i + 1,
                        fastest.a, fastest.b, fastest.ns, handOver(fastest.a, fastest.b), ours, plain);
            pinned = i == 0 ? ours : std::min(pinned, ours);
            pinnedFloor = i == 0 ? plain : std::min(pinnedFloor, plain);
        }
        bench::report({"agent output lines, both sides on the fastest pair", lines / pinned, lines / pinnedFloor,
                       "lines/s", 0, true});
        // The groups move as the machine runs: the slowest pair now.
        const Pair slowest = measurePairs(allowed).second;
        const double before = handOver(slowest.a, slowest.b);
        double ours = 0, plain = 0;
        if (!round(&slowest, ours, plain))
            return 1;
        std::printf("one round of each on the slowest pair, processors %d and %d (%.0f ns before, %.0f after): "
                    "%.2f s, floor %.2f s\n",
                    slowest.a, slowest.b, before, handOver(slowest.a, slowest.b), ours, plain);
        bench::report({"agent output lines, processors far apart", lines / ours, lines / plain, "lines/s", 0, true});
    }
    return met ? 0 : 1;
}
