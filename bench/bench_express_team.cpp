// A team tick over 8 lanes: real worktrees of a 10,000-commit repository,
// each lane with its item marked done and a commit of its own, so the tick
// reads every lane's status, counts its commits ahead of the build branch
// and reads its head, then gives the main agent the merge. Target under
// 250 ms. The floor is the raw git commands of that tick (two per lane) run
// one after another; the ratio is tick / floor. Best of a few rounds.
#include "bench_report.h"
#include "core/app_settings.h"
#include "core/test_resets.h"
#include "services/express_build/express_agent.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_delivery.h"
#include "services/express_build/express_git.h"
#include "services/express_build/express_lanes.h"
#include "services/express_common/express_paths.h"
#include "support/await.h"
#include "support/express_agent_stand_in.h"
#include "support/express_build_probe.h"
#include "support/git_fixture.h"
#include "support/test_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

namespace {

// Builds a repository, a project and a plan with one item per lane, installs scripted agents, and
// lets a first tick set the lanes up. Each lane directory then gets a commit and a status file,
// which stay in place for all measured rounds. Only the in-memory lane state is put back between
// rounds, so every tick has the same work to find. The exit code tells whether the last tick found
// work in all lanes; the timing is reported but does not change it.
constexpr int rounds = 5;
constexpr int laneCount = 8;
constexpr int commits = 10000;

// Creates missing parent folders and replaces any earlier content. A file that cannot be opened is
// skipped silently, so a failure only shows later, in what reads the file.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

// Returns milliseconds: nanoseconds divided by 1e6, so 2,500,000 ns gives 2.5. The minimum is
// taken because outside load can only make a round slower. Whatever `run` does is timed, including
// its own preparation.
template<typename F>
double best(F &&run)
{
    double fastest = 1e18;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        fastest = std::min(fastest, timer.nsecsElapsed() / 1e6);
    }
    return fastest;
}

// A history of `commits` commits on "local", made by git fast-import.
bool makeHistory(const QString &folder)
{
    // The whole stream is built in memory first. The reserve is an estimate of 160 bytes per
    // commit that limits regrowth, not a bound.
    QByteArray stream;
    stream.reserve(commits * 160);
    for (int i = 1; i <= commits; ++i) {
        const QByteArray n = QByteArray::number(i);
        // Sizes given to fast-import must be byte counts, and QByteArray::size() counts UTF-8
        // bytes: "строка 1\n" is 15 bytes though it has 9 characters.
        const QByteArray content = "строка " + n + "\n";
        const QByteArray message = "Шаг " + n + "\n";
        // No parent is named, so fast-import puts each commit on the branch's current tip, which
        // makes the history linear. Commit times rise by one second per commit.
        stream += "commit refs/heads/local\ncommitter Bench <bench@example.com> " + QByteArray::number(1700000000 + i)
            + " +0000\ndata " + QByteArray::number(message.size()) + "\n" + message;
        // The number wraps at 100, so commit 101 rewrites file1.txt from commit 1: the history is
        // long while the checkout stays at 100 files.
        stream += "M 100644 inline file" + QByteArray::number(i % 100) + ".txt\ndata "
            + QByteArray::number(content.size()) + "\n" + content + "\n";
    }
    QProcess git;
    git.setWorkingDirectory(folder);
    git.start(QStringLiteral("git"), {QStringLiteral("fast-import"), QStringLiteral("--quiet")});
    if (!git.waitForStarted())
        return false;
    git.write(stream);
    // fast-import reads until end of input, so without closing the channel it would keep waiting
    // and the next line would run into its ten-minute limit.
    git.closeWriteChannel();
    git.waitForFinished(600000);
    if (git.exitCode() != 0) {
        std::printf("%s\n", git.readAllStandardError().constData());
        return false;
    }
    // fast-import writes objects and the ref but leaves the index and the working tree alone. The
    // forced checkout fills both.
    git_fixture::must(folder, {"checkout", "-q", "-f", "local"});
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Comes before anything that asks for a standard path, so that settings and data resolve to
    // Qt's test locations.
    QStandardPaths::setTestModeEnabled(true);
    TestResets::resetAll();
    TempSettings settings;
    git_fixture::IsolatedGit isolated;
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/shop");
    QDir().mkpath(folder);
    git_fixture::must(folder, {"init", "-q", "-b", "local"});
    if (!makeHistory(folder)) {
        std::printf("git fast-import failed\n");
        return 1;
    }
    // The folder is bound to the id "p1", which the project below has to carry as well.
    awaitTask(AppSettings::instance()->setSyncDir(QStringLiteral("p1"), folder));
    Project project;
    project.id = QStringLiteral("p1");
    project.name = QStringLiteral("Магазин");
    ExpressBuild *build = ExpressBuild::of(project);
    // The same number 3 goes into the delivery record and into the plan's version heading; change
    // all three together.
    ExpressBuildProbe::number(*build) = 3;
    ExpressDelivery(folder, 3).update({{"phase", "building"}, {"revision", "rev-1"}, {"attempt_id", "att-1"}});
    ExpressBuildProbe::running(*build) = true;
    build->setMode(laneCount, QStringLiteral("Дорожка {{lane}}"));

    // Lane l4 gets the heading "Дорожка l4" and the single item 4. The status files and `rearm`
    // rely on this pairing of lane and item number.
    QByteArray plan = "# План\n\n## Версия 3\n\n";
    for (int i = 1; i <= laneCount; ++i)
        plan += "\n### Дорожка l" + QByteArray::number(i) + " — Команда " + QByteArray::number(i) + "\n\n"
            + QByteArray::number(i) + ". [ ] Работа\n   - проверка: `true`\n";
    writeFile(ExpressPaths::path(folder, QStringLiteral("PLAN.md")), plan);

    ScriptedExpressAgent main(folder);
    std::map<QString, std::unique_ptr<ScriptedExpressAgent>> helpers;
    // An empty lane name means the main agent. Any other name gets a helper created on first
    // request and reused afterwards. The function captures `main` and `helpers` by reference, so
    // both must outlive its installation.
    ExpressAgents::install([&](const Project &, const QString &lane) -> ExpressAgent * {
        if (lane.isEmpty())
            return &main;
        auto &slot = helpers[lane];
        if (!slot)
            slot = std::make_unique<ScriptedExpressAgent>(QString());
        return slot.get();
    });
    ExpressLanes &lanes = *build->lanes();
    // The first tick makes the worktrees and hands out the items.
    awaitTask(lanes.tick());
    QStringList laneDirs;
    for (int i = 1; i <= laneCount; ++i) {
        const QString id = QStringLiteral("l%1").arg(i);
        const QString laneDir = lanes.laneDir(id);
        laneDirs.append(laneDir);
        // One commit on top of the build branch, so that `local..HEAD` is not empty in the lane.
        // It has to follow the first tick, which creates the directory.
        git_fixture::commitFile(laneDir, QStringLiteral("lane.txt"), "работа\n", QStringLiteral("Работа"));
        writeFile(ExpressPaths::path(laneDir, QStringLiteral("lane-status.json")),
                  QStringLiteral(R"({"item": "%1", "state": "done"})").arg(i).toUtf8());
    }
    // Puts every lane back to working on its own item with nothing done or ready. Without this,
    // later rounds would start from the previous tick's results.
    auto rearm = [&] {
        lanes.task.clear();
        lanes.sent.clear();
        for (int i = 1; i <= laneCount; ++i) {
            LaneAgent *lane = lanes.find(QStringLiteral("l%1").arg(i));
            lane->item = QString::number(i);
            lane->done.clear();
            lane->ready.clear();
            lane->state = QStringLiteral("working");
        }
    };
    int ready = 0;
    // The reset and the count run inside the timed part, so their small in-memory cost belongs to
    // the tick. `ready` restarts at zero each round, so it ends as the last round's count, 8 and
    // not 40.
    const double tick = best([&] {
        rearm();
        awaitTask(lanes.tick());
        ready = 0;
        for (const auto &lane : lanes.laneAgents)
            ready += int(lane->ready.size());
    });
    // Each command is awaited before the next starts, so one round is 16 git processes in
    // sequence.
    const double floor = best([&] {
        for (const QString &laneDir : std::as_const(laneDirs)) {
            awaitTask(ExpressGit::run(
                laneDir, {QStringLiteral("rev-list"), QStringLiteral("--count"), QStringLiteral("local..HEAD")}));
            awaitTask(ExpressGit::run(laneDir, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}));
        }
    });
    std::printf("lanes with finished work found: %d of %d\n", ready, laneCount);
    std::printf("%-48s %9.2f ms  (target < 250 ms) %s\n", "team tick, 8 lanes, 10,000 commits", tick,
                tick < 250 ? "ok" : "SLOW");
    std::printf("%-48s %9.2f ms\n", "floor: its git commands run directly", floor);
    std::printf("%-48s %9.2f\n", "ratio tick / floor", floor > 0 ? tick / floor : 0.0);
    bench::report({"team tick, 8 lanes, 10,000 commits", tick, floor, "ms", 250});
    // Drops the installed agent function while the agents it refers to are still alive.
    ExpressBuild::resetForTests();
    ExpressAgents::resetForTests();
    return ready == laneCount ? 0 : 1;
}
