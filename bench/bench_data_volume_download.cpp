// A 256 MB data-volume file downloaded through the registry while the
// infrastructure tab shows its row (offscreen), beside a plain
// QNetworkAccessManager download of the same bytes into a file in the same
// run. The bytes come from a small HTTP server in a forked process, so the
// figures hold only the program's own memory. Prints the throughput of
// both, the program's memory growth during the download and the repaints a
// second of the data-volume card.
// The two alternate (ABBA) over several rounds, each starting with no file
// at its target and no dirty pages of the other waiting to be written, and
// their medians count.
// Targets: at least 0.9 x the plain throughput, under 20 MB more memory, at
// most 30 repaints a second.
#include "bench_loopback.h"
#include "bench_report.h"
#include "core/app_settings.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/api/transfers.h"
#include "services/hosting/infra_state.h"
#include "services/hosting/pod_downloads.h"
#include "support/await.h"
#include "support/spin.h"
#include "support/test_settings.h"
#include "ui/hosting/hosting_area.h"
#include "ui/hosting/infra_screen.h"
#include "ui/project_tabs/project_tab_registry.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 fileSize = 256LL * 1024 * 1024;

// The server: a process per connection; the file's route gets 200 with
// the whole file, generated in 256 KiB pieces, the listing one file, any
// other route an empty record. Connections stay open for more requests.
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
            const std::string line = head.substr(0, head.find("\r\n"));
            head.erase(0, end + 4);
            const bool content = line.find("/files/content") != std::string::npos;
            std::string body = "{}";
            if (!content && line.find("/files?") != std::string::npos)
                body = R"({"available":true,"items":[{"type":"file","name":"big.bin","size":268435456}]})";
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: "
                + std::string(content ? "application/octet-stream" : "application/json") + "\r\nContent-Length: "
                + std::to_string(content ? fileSize : qint64(body.size())) + "\r\n\r\n" + (content ? "" : body);
            bool ok = ::write(client, answer.data(), answer.size()) == ssize_t(answer.size());
            for (qint64 sent = 0; ok && content && sent < fileSize; sent += qint64(chunk.size()))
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

// Counts the repaints of a card: each pass that draws any part of it
// paints the card's own background first. `widgets` counts the paint
// events of everything in it.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *root) : _root(root)
    {
        qApp->installEventFilter(this);
        _clock.start();
    }
    int paints = 0;
    int widgets = 0;
    std::vector<qint64> times; // ms of each repaint of the card
    // The most repaints within any one second.
    int busiestSecond() const
    {
        int most = 0;
        size_t first = 0;
        for (size_t i = 0; i < times.size(); ++i) {
            while (times[i] - times[first] >= 1000)
                ++first;
            most = std::max(most, int(i - first + 1));
        }
        return most;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        if (watched == _root) {
            ++paints;
            times.push_back(_clock.elapsed());
        }
        if (watched == _root || _root->isAncestorOf(static_cast<QWidget *>(watched)))
            ++widgets;
        return false;
    }

private:
    QWidget *_root;
    QElapsedTimer _clock;
};

// The floor: the same GET, signed the same way, written as it arrives. It
// goes through the program's manager: the same library object and its one
// network thread, so both sides run where the operating system placed it.
qint64 plainDownload(const QUrl &url, const QString &target)
{
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer bench");
    return bench::plainDownload(ApiTransport::network(), request, target, 300000);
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

    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QDir().mkpath(PodDownloads::downloadsFolder());
    int status = 1;
    {
        TempSettings settings;
        RequestPath::setEndpointOverride(RequestPath::Endpoint{origin, QStringLiteral("bench"), QStringLiteral("d")});
        HostingArea::install();
        awaitTask(AppSettings::instance()->setInfraSection(QStringLiteral("dev")));
        // The tab's reads get empty records, the listing one file.
        ProjectTabContext context;
        context.project.id = QStringLiteral("p1");
        context.membership = QJsonObject{{"permission", "edit"}};
        std::unique_ptr<QWidget> page(ProjectTabRegistry::create(ProjectTabId::Infra, context, nullptr));
        page->resize(900, 1400);
        page->show();
        auto *screen = qobject_cast<InfraScreen *>(page.get());
        spinUntil([screen] { return screen->state()->loaded(); }, 600000);
        QWidget *card = page->findChild<QWidget *>(QStringLiteral("infra.card.files"));

        const QString plainTarget = QDir(home.path()).filePath(QStringLiteral("plain.bin"));
        const QUrl url(origin + QStringLiteral("/api/projects/p1/files/content?env=dev&path=big.bin"));
        plainDownload(url, plainTarget); // warm the path and the disk
        const QString target = QDir(PodDownloads::downloadsFolder()).filePath(QStringLiteral("big.bin"));
        PaintCounter counter(card);
        qint64 before = 0;
        qint64 peak = 0;
        qint64 growthKb = 0;
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, residentKb()); });
        QElapsedTimer timer;
        qint64 plainBytes = 0;
        std::vector<double> plainTimes;
        std::vector<double> ourTimes;
        int paints = 0;
        int busiest = 0;
        qint64 got = 0;
        // The same start for either side: no file at the target, nothing of
        // the other side's file left to write back.
        const auto level = [&] {
            QFile::remove(plainTarget);
            QFile::remove(target);
            ::sync();
        };
        const auto plainRound = [&] {
            level();
            timer.start();
            plainBytes = plainDownload(url, plainTarget);
            plainTimes.push_back(double(timer.nsecsElapsed()) / 1e9);
        };
        const auto ourRound = [&] {
            level();
            counter.paints = 0;
            counter.times.clear();
            // The growth counts from right before this download.
            before = residentKb();
            peak = before;
            sampler.start(50);
            timer.restart();
            PodDownloads::instance()->start(QStringLiteral("dev"), QStringLiteral("big.bin"), QStringLiteral("p1"),
                                            target);
            spinUntil(
                [] {
                    const auto d = PodDownloads::instance()->of(QStringLiteral("p1"), QStringLiteral("dev"),
                                                                QStringLiteral("big.bin"));
                    return d && !d->inProgress();
                },
                600000);
            const double ours = double(timer.nsecsElapsed()) / 1e9;
            sampler.stop();
            peak = std::max(peak, residentKb());
            growthKb = std::max(growthKb, peak - before);
            ourTimes.push_back(ours);
            got = QFileInfo(target).size();
            paints = std::max(paints, counter.paints);
            busiest = std::max(busiest, counter.busiestSecond());
        };
        const int rounds = 36;
        for (int round = 0; round < rounds; ++round) {
            if (round % 2 == 0) {
                plainRound();
                ourRound();
            } else {
                ourRound();
                plainRound();
            }
        }
        const auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
        };
        const double seconds = median(ourTimes);
        const double plainSeconds = median(plainTimes);
        counter.paints = paints;
        peak = std::max(peak, residentKb());
        const auto record
            = PodDownloads::instance()->of(QStringLiteral("p1"), QStringLiteral("dev"), QStringLiteral("big.bin"));
        const double mb = double(fileSize) / (1024 * 1024);
        const double rate = mb / seconds;
        const double plainRate = mb / plainSeconds;
        const double growthMb = double(growthKb) / 1024;
        // Repaints in the busiest second of any round (a download shorter
        // than a second counts all of its repaints).
        const double paintsPerSecond = busiest;
        std::printf("registry download, median of %d: %lld of %lld bytes in %.2f s (%.0f MB/s)%s\n", rounds,
                    static_cast<long long>(got), static_cast<long long>(fileSize), seconds, rate,
                    record && record->done ? "" : qPrintable(QStringLiteral(" FAILED: ") + record->error));
        std::printf("floor: plain QNetworkAccessManager into a file, median: %lld bytes in %.2f s (%.0f MB/s)\n",
                    static_cast<long long>(plainBytes), plainSeconds, plainRate);
        std::printf("memory growth during the download: %.1f MB; card repaints: %.0f in the busiest second (%d in all, "
                    "%d widget paints)\n",
                    growthMb, paintsPerSecond, counter.paints, counter.widgets);
        const bool fast = bench::report({"data volume: 256 MB download", rate, plainRate, "MB/s", 0.9, true, true});
        const bool lean = bench::report({"data volume: memory growth", growthMb, 0, "MB", 20});
        const bool calm = bench::report({"data volume: card repaints", paintsPerSecond, 0, "/s", 30});
        status = got == fileSize && plainBytes == fileSize && fast && lean && calm ? 0 : 1;
        page.reset();
        RequestPath::setEndpointOverride(std::nullopt);
        TestResets::resetAll();
    }
    ::kill(-server, SIGTERM);
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    return status;
}
