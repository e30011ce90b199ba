// Design zips: a layout of 2,000 files (50 MB) zipped and a bundle of it
// unzipped, each beside bsdtar (libarchive-tools) doing the same work in
// the same run (targets: within 3 s, and at most 1.5 times the floor).
// Best of three runs each.
#include "bench_report.h"
#include "services/designs/design_service.h"
#include "support/await.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int kFiles = 2000;
constexpr qint64 kBytes = 50LL * 1024 * 1024;

// Half text, half random bytes: a layout's mix of markup and pictures.
void fill(const QString &root)
{
    // The fixed seed gives the same random sequence on each run, so timings from separate runs
    // compare like with like.
    QRandomGenerator random(42);
    // Integer division: 52,428,800 / 2,000 gives 26,214 bytes, the remainder dropped.
    const qint64 each = kBytes / kFiles;
    const QByteArray text
        = QByteArray(".card { color: #333; margin: 0 auto; }\n").repeated(int(each / 40) + 1).left(each);
    for (int i = 0; i < kFiles; ++i) {
        const QString dir = QStringLiteral("%1/d%2").arg(root, QString::number(i / 100));
        // Files 0 to 99 go to d0, 100 to 199 to d1, up to d19. The folder has to exist before its
        // first file, as QFile creates no directories.
        if (i % 100 == 0)
            QDir().mkpath(dir);
        QFile f(QStringLiteral("%1/f%2.%3")
                    .arg(dir, QString::number(i), i % 2 ? QStringLiteral("png") : QStringLiteral("css")));
        if (!f.open(QIODevice::WriteOnly))
            continue;
        // Odd files get random bytes, which deflate can't shrink; even ones get repeated text,
        // which it shrinks well.
        if (i % 2) {
            QByteArray bytes(each, Qt::Uninitialized);
            random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
            f.write(bytes);
        } else {
            f.write(text);
        }
    }
}

// Milliseconds of the fastest run. `prepare` runs before the clock starts, so its cleanup is never
// counted, and the minimum drops runs slowed by other load.
double bestOf(int runs, const std::function<void()> &prepare, const std::function<void()> &work)
{
    double best = 1e18;
    for (int i = 0; i < runs; ++i) {
        prepare();
        QElapsedTimer t;
        t.start();
        work();
        best = std::min(best, double(t.nsecsElapsed()) / 1e6);
    }
    return best;
}

// Blocks until the process ends or 120 s pass. False covers a program that didn't start, a
// timeout, a crash and a non-zero exit code.
bool bsdtar(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("bsdtar"), args);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    if (QStandardPaths::findExecutable(QStringLiteral("bsdtar")).isEmpty()) {
        std::printf("bsdtar is missing (Debian package libarchive-tools)\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString layout = dir.filePath(QStringLiteral("layout"));
    fill(layout);
    const QString zipFile = dir.filePath(QStringLiteral("floor.zip"));
    const QString out = dir.filePath(QStringLiteral("out"));
    // Runs before every timed run, so each one starts with an empty `out` and no archive at
    // `zipFile`.
    const auto clean = [&] {
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        QFile::remove(zipFile);
    };

    QByteArray zipped;
    // `zipped` keeps the last run's archive in memory; the unzip timing below reads it from there.
    const double zip = bestOf(3, clean, [&] { zipped = awaitTask(DesignService::zipFolder(layout), 120000); });
    const double zipFloor = bestOf(3, clean, [&] {
        bsdtar({QStringLiteral("--format"), QStringLiteral("zip"), QStringLiteral("-cf"), zipFile, QStringLiteral("-C"),
                layout, QStringLiteral(".")});
    });
    bsdtar({QStringLiteral("--format"), QStringLiteral("zip"), QStringLiteral("-cf"), zipFile, QStringLiteral("-C"),
            layout, QStringLiteral(".")});
    // The archive to unpack needs a name of its own, because `clean` deletes `zipFile` before each
    // run.
    const QString kept = dir.filePath(QStringLiteral("kept.zip"));
    QFile::remove(kept);
    QFile::copy(zipFile, kept);
    const double unzip = bestOf(3, clean, [&] { awaitTask(DesignService::unzipTo(zipped, out), 120000); });
    // Counted here because the next `clean` empties `out`. A complete unzip leaves 100 files in
    // d0.
    const int files = int(QDir(out + QStringLiteral("/d0")).entryList(QDir::Files).size());
    const double unzipFloor = bestOf(3, clean, [&] {
        bsdtar({QStringLiteral("-xf"), kept, QStringLiteral("-C"), out});
    });
    std::printf("zip: %lld bytes of %d files; first folder unzipped with %d files\n", qlonglong(zipped.size()), kFiles,
                files);

    // `&=` doesn't short-circuit, so all four reports print even after a miss.
    bool met = true;
    met &= bench::report({"design zip, 2000 files 50 MB", zip, zipFloor, "ms", 3000});
    // With a floor of 800 ms this limit is 1,200 ms, stricter than the 3 s above.
    met &= bench::report({"design zip vs bsdtar", zip, zipFloor, "ms", 1.5, false, true});
    met &= bench::report({"design unzip, 2000 files 50 MB", unzip, unzipFloor, "ms", 3000});
    met &= bench::report({"design unzip vs bsdtar", unzip, unzipFloor, "ms", 1.5, false, true});
    // 2 means a missed target, apart from the 1 returned when bsdtar isn't installed.
    return met ? 0 : 2;
}
