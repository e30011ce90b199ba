// Figures of the self-update: a bundle archive of NOLVA_BENCH_MB (300) MB
// downloaded from a loopback HTTP server (python3 -m http.server, a process
// of its own, so its buffers do not count here) and checked against its
// SHA-256, beside a plain QNetworkAccessManager download of the same file
// written to a file and hashed as it comes (the two alternating over
// several rounds, each from the same file-cache state, medians), the
// growth of this
// process's resident memory during the download, and the seal check
// (gpgv and every file's SHA-256) beside sha256sum over the same files.
#include "bench_report.h"
#include "core/child_process.h"
#include "core/clock.h"
#include "services/updates/bundle_check.h"
#include "services/updates/self_update.h"
#include "services/updates/updates_network.h"
#include "support/await.h"
#include "support/free_port.h"
#include "support/spin.h"
#include "support/update_bundles.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <QCoro/QCoroNetworkReply>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

// Gives 0 when the file cannot be opened or holds no VmRSS line. A line such as "VmRSS:   51200
// kB" loses its 6-character label, is trimmed and cut at the first space, which leaves 51200.
qint64 rssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// The strings come by value so that the coroutine frame holds them across co_await; references to
// a caller's temporaries could dangle. A target that cannot be opened gives 0 before any request
// is made.
QCoro::Task<qint64> plainDownload(QString url, QString target)
{
    QNetworkAccessManager manager;
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        co_return 0;
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(url)));
    qint64 bytes = 0;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Writes, hashes and counts just what has arrived since the last call, so the archive is not
    // gathered in memory. The captured references point into the coroutine frame, which lives
    // until co_return.
    const auto take = [reply, &bytes, &hash, &out] {
        const QByteArray chunk = reply->readAll();
        out.write(chunk);
        hash.addData(chunk);
        bytes += chunk.size();
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
    co_await reply;
    // Bytes may still be buffered when the reply finishes; this last call takes them. With nothing
    // left it adds an empty chunk and changes neither count nor hash.
    take();
    reply->deleteLater();
    // A SHA-256 digest is 32 bytes, never empty, so the byte count is what comes back; asking for
    // the digest keeps its final step inside the measured time.
    co_return hash.result().isEmpty() ? 0 : bytes;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int mb = qEnvironmentVariableIsSet("NOLVA_BENCH_MB") ? qEnvironmentVariableIntValue("NOLVA_BENCH_MB") : 300;
    QTemporaryDir root;
    // Set before the updater is touched: QStandardPaths takes the cache location from this
    // variable, so cache paths fall under the temporary root and go away with it.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root.path() + QStringLiteral("/cache")));

    UpdateKey key;
    if (key.fingerprint().isEmpty()) {
        std::printf("no signing key: %s\n", qPrintable(key.error()));
        return 1;
    }
    UpdateBundles::Spec old;
    old.version = QStringLiteral("1.0");
    old.signer = &key;
    const QString installed = root.path() + QStringLiteral("/apps/nolva-helper");
    UpdateBundles::Spec next;
    next.signer = &key;
    next.padMb = mb;
    const QString served = root.path() + QStringLiteral("/served");
    if (!UpdateBundles::writeBundle(installed, old)
        || !UpdateBundles::writeBundle(root.path() + QStringLiteral("/new"), next) || !QDir().mkpath(served)) {
        std::printf("bundles not written\n");
        return 1;
    }
    qint64 archiveBytes = 0;
    QString archiveSha;
    {
        // The inner block frees the packed archive, possibly hundreds of megabytes, before the
        // resident memory baseline is read, and closes the file before the server hands it out.
        const QByteArray archive
            = UpdateBundles::pack(root.path() + QStringLiteral("/new"), QStringLiteral("nolva-helper"));
        QFile out(served + QStringLiteral("/bundle.tar.gz"));
        if (archive.isEmpty() || !out.open(QIODevice::WriteOnly) || out.write(archive) != archive.size())
            return 1;
        archiveBytes = archive.size();
        archiveSha = QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex());
    }

    const int port = freePort();
    ProcessSpec serverSpec;
    serverSpec.program = QStringLiteral("python3");
    serverSpec.arguments = {QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(port),
                            QStringLiteral("--bind"), QStringLiteral("127.0.0.1")};
    serverSpec.workingDirectory = served;
    serverSpec.environment = ChildProcess::ownEnvironment();
    QObject owner;
    ChildProcess *server = awaitTask(ChildProcess::start(serverSpec, &owner));
    // A started python3 is not listening yet, so the port is probed, up to 100 ms a try, until a
    // connection succeeds; a download begun earlier could be refused.
    const bool up = spinUntil([port] {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        return probe.waitForConnected(100);
    });
    if (!server || !up) {
        std::printf("no loopback server\n");
        return 1;
    }
    const QString url = QStringLiteral("http://127.0.0.1:%1/bundle.tar.gz").arg(port);

    // Floor: the same file through a plain manager into a file, hashed.
    const QString floorFile = root.path() + QStringLiteral("/plain.tar.gz");
    qint64 floorBytes = 0;
    awaitTask(plainDownload(url, floorFile), 600000); // the served file into the file cache
    SelfUpdate::setExecutableForTests(installed + QStringLiteral("/bin/nolva-helper"));
    SelfUpdate *update = SelfUpdate::instance();
    // Read after the packing and the warming download, so memory they left resident counts as
    // baseline, not as growth.
    qint64 rssBefore = rssKb();
    qint64 rssPeak = rssBefore;
    qint64 downloadMs = 0;
    Stopwatch timer;
    QObject context;
    // Memory is sampled whenever the updater signals a change, in whatever phase. The first signal
    // in Unpacking marks the end of the download; downloadMs == 0 means "not seen yet", so a time
    // of 0 ms is stored as 1 to keep later signals from overwriting it.
    QObject::connect(update, &SelfUpdate::changed, &context, [&] {
        rssPeak = std::max(rssPeak, rssKb());
        if (update->phase() == UpdatePhase::Unpacking && downloadMs == 0)
            downloadMs = std::max<qint64>(1, timer.elapsedMs());
    });
    // Either side starts with no file of the other waiting to be written.
    const auto level = [&] {
        QFile::remove(floorFile);
        ::sync();
    };
    std::vector<double> floorTimes;
    std::vector<double> ourTimes;
    qint64 totalMs = 0;
    const auto plainRound = [&] {
        // Runs before the stopwatch exists, so the flush to disk is not charged to the download.
        level();
        Stopwatch floorTimer;
        floorBytes = awaitTask(plainDownload(url, floorFile), 600000);
        floorTimes.push_back(double(std::max<qint64>(1, floorTimer.elapsedMs())));
    };
    const auto ourRound = [&]() -> bool {
        level();
        // Rearms the signal handler; left at the last round's value, downloadMs would never be set
        // again.
        downloadMs = 0;
        timer.restart();
        const bool staged = awaitTask(update->download(url, QStringLiteral("2.0"), archiveSha), 900000);
        totalMs = timer.elapsedMs();
        // Only the download part is compared, since the plain side unpacks nothing. totalMs covers
        // the whole staging.
        ourTimes.push_back(double(downloadMs));
        return staged;
    };
    // The memory growth is read over the first download, before any other.
    if (!ourRound()) {
        std::printf("staging failed: %s\n", qPrintable(update->error()));
        return 1;
    }
    // Kilobytes to megabytes. Taken here because rssPeak only rises, and later rounds could lift
    // it further.
    const double growthMb = double(rssPeak - rssBefore) / 1024.0;
    // The first download served the memory figure; dropping its time leaves both sides with the
    // same number of samples.
    ourTimes.clear();
    const int rounds = 4;
    for (int round = 0; round < rounds; ++round) {
        bool staged = true;
        // Even rounds start with the plain download, odd ones with the updater, so over 4 rounds
        // each goes first twice and a drift in speed does not favour one side.
        if (round % 2 == 0) {
            plainRound();
            staged = ourRound();
        } else {
            staged = ourRound();
            plainRound();
        }
        if (!staged) {
            std::printf("staging failed: %s\n", qPrintable(update->error()));
            return 1;
        }
    }
    QFile::remove(floorFile);
    // Sorts its own copy and averages the two middle values: 100, 110, 130, 200 uses indexes 1 and
    // 2 and gives 120. With an odd count both indexes are the same. The list must not be empty.
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
    };
    const double ourMs = median(ourTimes);
    const double floorMs = median(floorTimes);
    const double archiveMb = double(archiveBytes) / 1e6;
    std::printf("archive %.1f MB from loopback, medians of %d: self-update download %.0f ms, plain "
                "QNetworkAccessManager into a file with SHA-256 %.0f ms (%lld bytes), ratio %.2f\n",
                archiveMb, rounds, ourMs, floorMs, floorBytes, ourMs / floorMs);
    std::printf("resident memory growth during the first download: %.1f MB (target <= 20 MB)\n", growthMb);
    // Both numbers are from the last round, not medians.
    std::printf("unpack and verify after the download: %lld ms\n", totalMs - downloadMs);

    // The seal check alone over the staged bundle, beside sha256sum.
    const QString bundle = update->stagedApp();
    Stopwatch sealTimer;
    // A refused seal is only marked in the printed line; it does not change the exit code.
    const BundleCheck::Result sealed = awaitTask(BundleCheck::verifySeal(installed, bundle), 600000);
    const qint64 sealMs = std::max<qint64>(1, sealTimer.elapsedMs());
    // The list is built before sumTimer starts, so walking the directory does not count as hashing
    // time.
    QStringList files;
    QDirIterator it(bundle, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    ProcessSpec sums;
    sums.program = QStringLiteral("sha256sum");
    sums.arguments = files;
    sums.environment = ChildProcess::ownEnvironment();
    sums.timeout = std::chrono::minutes(10);
    Stopwatch sumTimer;
    const ProcessOutcome summed = awaitTask(ChildProcess::run(sums), 700000);
    const qint64 sumMs = std::max<qint64>(1, sumTimer.elapsedMs());
    std::printf("seal check (gpgv + SHA-256 of %d files): %lld ms%s, sha256sum: %lld ms%s, ratio %.2f\n",
                int(files.size()), sealMs, sealed.ok() ? "" : " (refused)", sumMs, summed.ok() ? "" : " (failed)",
                double(sealMs) / double(sumMs));
    // Times become throughputs: 300 MB in 1500 ms is 200 MB/s, so here the higher figure is
    // better.
    bool met = bench::report(
        {"self-update: download", archiveMb / (ourMs / 1000), archiveMb / (floorMs / 1000), "MB/s", 0.9, true, true});
    met &= bench::report({"self-update: memory growth while downloading", growthMb, 0, "MB", 20});
    // The result is dropped, so the seal check never decides the exit code. The two reports above
    // do, and &= evaluates the second even when the first has failed.
    bench::report({"self-update: seal check", double(sealMs), double(sumMs), "ms", 0});
    server->terminate();
    return met ? 0 : 1;
}
