// A 500 MB server video saved the way "Сохранить видео" saves it (streamed
// into "<path>.part", checked against the length, renamed), beside a plain
// QNetworkAccessManager download of the same bytes into a file in the same
// run. The bytes come from a small HTTP server in a forked process, so the
// figures hold only the program's own memory. Prints both throughputs and
// both memory growths.
// Targets: the save's memory within 20 MB of its start, at least 0.8 x the
// plain throughput.
#include "bench_loopback.h"
#include "bench_report.h"
#include "core/test_resets.h"
#include "services/meetings/video_save.h"
#include "support/await.h"
#include "support/spin.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr qint64 fileSize = 500LL * 1024 * 1024;

// A process per connection; every GET gets 200 with the whole video,
// generated in 256 KiB pieces.
[[noreturn]] void serve(int listener)
{
    std::signal(SIGCHLD, SIG_IGN);
    std::string chunk(256 * 1024, '\0');
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = char((i * 131) & 0xff);
    for (;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0)
            continue;
        if (::fork() != 0) {
            ::close(client);
            continue;
        }
        ::close(listener);
        std::string head;
        char buffer[4096];
        for (;;) {
            const size_t end = head.find("\r\n\r\n");
            if (end == std::string::npos) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                head.append(buffer, size_t(n));
                continue;
            }
            head.erase(0, end + 4);
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: "
                + std::to_string(fileSize) + "\r\n\r\n";
            bool ok = ::write(client, answer.data(), answer.size()) == ssize_t(answer.size());
            for (qint64 sent = 0; ok && sent < fileSize; sent += qint64(chunk.size()))
                ok = ::write(client, chunk.data(), chunk.size()) == ssize_t(chunk.size());
            if (!ok)
                break;
        }
        ::close(client);
        ::_exit(0);
    }
}

qint64 residentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Peak memory above the level at its start while `work` runs.
struct Measured
{
    double seconds = 0;
    double growthMb = 0;
};

Measured measure(const std::function<void()> &work)
{
    const qint64 before = residentKb();
    qint64 peak = before;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, residentKb()); });
    sampler.start(20);
    QElapsedTimer timer;
    timer.start();
    work();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    sampler.stop();
    peak = std::max(peak, residentKb());
    return {seconds, double(peak - before) / 1024};
}

// The floor: the same GET, written as it arrives, through one manager for
// every round as the program keeps one.
qint64 plainDownload(QNetworkAccessManager &manager, const QUrl &url, const QString &target)
{
    return bench::plainDownload(manager, QNetworkRequest(url), target, 600000);
}

} // namespace

int main(int argc, char **argv)
{
    const bench::LoopbackServer loopback = bench::forkLoopbackServer(&serve);
    if (loopback.pid < 0) {
        std::fprintf(stderr, "no listening socket\n");
        return 1;
    }
    const pid_t server = loopback.pid;
    const QString origin = loopback.origin;

    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    int status = 1;
    {
        QTemporaryDir dir;
        const QUrl url(origin + QStringLiteral("/media/recordings/41.mp4?sig=bench&download=1"));
        const QString plainTarget = dir.filePath(QStringLiteral("plain.mp4"));
        const QString target = dir.filePath(QStringLiteral("Встреча.mp4"));
        QNetworkAccessManager plainManager;
        plainDownload(plainManager, url, plainTarget); // warm the path and the disk
        QFile::remove(plainTarget);

        Measured plain;
        Measured ours;
        qint64 plainBytes = 0;
        qint64 savedBytes = 0;
        QString failure;
        // Three rounds each, alternating; the best of each counts (the
        // loopback's speed moves between runs by up to three times).
        for (int round = 0; round < 3; ++round) {
            const Measured p = measure([&] { plainBytes = plainDownload(plainManager, url, plainTarget); });
            QFile::remove(plainTarget);
            double progress = 0;
            const Measured o = measure([&] {
                try {
                    awaitTask(VideoSave::save(VideoSave::downloadAddress(origin + "/media/recordings/41.mp4?sig=bench"),
                                              target, {},
                                              [&progress](qint64 received, qint64 total) {
                                                  progress = total > 0 ? double(received) / double(total) : 0;
                                              }),
                              600000);
                } catch (const VideoSaveError &e) {
                    failure = e.message();
                }
            });
            savedBytes = QFileInfo(target).size();
            QFile::remove(target);
            if (round == 0 || p.seconds < plain.seconds)
                plain.seconds = p.seconds;
            if (round == 0 || o.seconds < ours.seconds)
                ours.seconds = o.seconds;
            plain.growthMb = std::max(plain.growthMb, p.growthMb);
            ours.growthMb = std::max(ours.growthMb, o.growthMb);
        }
        const double mb = double(fileSize) / (1024 * 1024);
        std::printf("server video save: %lld of %lld bytes in %.2f s (%.0f MB/s), memory growth %.1f MB%s\n",
                    static_cast<long long>(savedBytes), static_cast<long long>(fileSize), ours.seconds,
                    mb / ours.seconds, ours.growthMb, failure.isEmpty() ? "" : qPrintable(" FAILED: " + failure));
        std::printf("floor: plain QNetworkAccessManager into a file: %lld bytes in %.2f s (%.0f MB/s), memory growth "
                    "%.1f MB\n",
                    static_cast<long long>(plainBytes), plain.seconds, mb / plain.seconds, plain.growthMb);
        const bool lean = bench::report({"server video: memory growth", ours.growthMb, plain.growthMb, "MB", 20});
        const bool fast = bench::report(
            {"server video: 500 MB save", mb / ours.seconds, mb / plain.seconds, "MB/s", 0.8, true, true});
        status = savedBytes == fileSize && plainBytes == fileSize && lean && fast ? 0 : 1;
        TestResets::resetAll();
    }
    ::kill(-server, SIGTERM);
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    return status;
}
