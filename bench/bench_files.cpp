// The files tab's two walks over big folders, each beside the plain Qt
// walk doing the same work in the same run:
// - the folder tree of a project of 100,000 entries beside a node_modules
//   of 200,000 files, against a QDirIterator walk skipping the same folders
//   (target: at most 1.5 times the floor);
// - the import scan of a dropped folder of 50,000 files, against a plain
//   listing with sizes (target: at most 1.5 times the floor).
// Both run off the event loop: the longest gap between two 5 ms ticks of
// the loop while they run is printed too (target: under 50 ms). Three
// alternating rounds, the best of each.
#include "bench_report.h"
#include "services/files/folder_walk.h"
#include "services/files/import_scan.h"
#include "support/await.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

void touch(const QString &path)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write("x");
}

// Files in folders of 100, under `root`.
void fill(const QString &root, int files, const QString &ext)
{
    for (int i = 0; i < files; ++i) {
        const QString dir = QStringLiteral("%1/d%2").arg(root).arg(i / 100);
        if (i % 100 == 0)
            QDir().mkpath(dir);
        touch(QStringLiteral("%1/f%2%3").arg(dir).arg(i).arg(ext));
    }
}

int plainTree(const QString &root)
{
    int n = 0;
    QList<QString> stack{root};
    while (!stack.isEmpty()) {
        QDirIterator it(stack.takeLast(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
        while (it.hasNext()) {
            it.next();
            const QFileInfo info = it.fileInfo();
            if (info.isDir()) {
                if (!FolderWalk::skippedFolder(info.fileName()))
                    stack << info.filePath();
            }
            ++n;
        }
    }
    return n;
}

qint64 plainListing(const QString &root)
{
    qint64 bytes = 0;
    QDirIterator it(root, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        bytes += it.fileInfo().size();
    }
    return bytes;
}

// Runs `work` on the event loop and reports its time and the longest gap
// of the loop meanwhile.
template<typename F>
std::pair<double, double> timed(F work)
{
    QElapsedTimer loop;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, loop.restart()); });
    QElapsedTimer clock;
    clock.start();
    loop.start();
    tick.start();
    awaitTask(work(), 600000);
    tick.stop();
    return {double(clock.elapsed()), double(std::max(longest, loop.elapsed()))};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString project = dir.filePath("project");
    std::printf("laying out 100,000 entries and a node_modules of 200,000 files...\n");
    std::fflush(stdout);
    fill(project + "/src", 99000, ".ts");
    fill(project + "/node_modules", 200000, ".js");
    const QString dropped = dir.filePath("dropped");
    fill(dropped, 50000, ".md");

    // Three alternating rounds, the best of each: one cold or busy moment
    // does not decide the row.
    constexpr int rounds = 3;
    int entries = 0;
    double treeFloor = 0, treeMs = 0, treeGap = 0;
    qint64 bytes = 0;
    int accepted = 0;
    double scanFloor = 0, scanMs = 0, scanGap = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer floorClock;
        floorClock.start();
        entries = plainTree(project);
        const double floorTime = double(floorClock.elapsed());
        // The view keeps the tree it receives, as this does until the end.
        TreeNode tree;
        const auto [ms, gap] = timed([&]() -> QCoro::Task<void> {
            QFuture<TreeNode> walk = FolderWalk::buildTree(project);
            tree = co_await std::move(walk);
        });
        treeFloor = round == 0 ? floorTime : std::min(treeFloor, floorTime);
        treeMs = round == 0 ? ms : std::min(treeMs, ms);
        treeGap = std::max(treeGap, gap);

        floorClock.restart();
        bytes = plainListing(dropped);
        const double listing = double(floorClock.elapsed());
        const auto [scan, scanStall] = timed([&]() -> QCoro::Task<void> {
            auto t = ImportScans::scan({dropped});
            const ImportScan found = co_await std::move(t);
            accepted = int(found.files.size() + found.skipped.size());
        });
        scanFloor = round == 0 ? listing : std::min(scanFloor, listing);
        scanMs = round == 0 ? scan : std::min(scanMs, scan);
        scanGap = std::max(scanGap, scanStall);
    }
    std::printf("tree: %d entries outside the skipped folders, best of %d: %.0f ms, plain walk %.0f ms\n", entries,
                rounds, treeMs, treeFloor);
    std::printf("scan: %d files, %lld bytes, best of %d: %.0f ms, plain listing %.0f ms\n", accepted,
                static_cast<long long>(bytes), rounds, scanMs, scanFloor);

    bool met = true;
    met &= bench::report({"files tree walk (100k + node_modules 200k)", treeMs, treeFloor, "ms", 1.5, false, true});
    met &= bench::report({"files import scan (50k)", scanMs, scanFloor, "ms", 1.5, false, true});
    met &= bench::report({"files tree walk: longest loop stall", treeGap, 0, "ms", 50});
    met &= bench::report({"files import scan: longest loop stall", scanGap, 0, "ms", 50});
    return met ? 0 : 1;
}
