// The documents side's hot paths, each beside its floor from the same run:
// copyForAgent of 20,000 files (200 MB) next to a 200,000-file
// node_modules against a plain read/write loop over the same eligible files
// (target at most 1.3x, event-loop stalls under 50 ms); looksLikeCode on
// that tree (under 50 ms); DocsChannel.sync of 200 documents of 20 KB
// against a plain QNetworkAccessManager loop that fetches each and saves
// it with QSaveFile, on disk before it replaces the old file as the sync's
// writes are (at most 1.3x, the medians of five rounds taken in turn; the
// same loop writing without that is printed beside it, with its ratio), and
// an unchanged sync (under 50 ms). NOLVA_BENCH_SCALE (default 1) scales the
// file counts down for a quick look.
#include "bench_report.h"
#include "services/api/request_path.h"
#include "services/documents/code_copy.h"
#include "services/documents/docs_channel.h"
#include "services/express_common/express_files.h"
#include "support/await.h"
#include "support/stand_in_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

// A file copied as a plain program copies it: read and written in 64 KiB
// pieces, straight into its name.
bool plainCopy(const QString &from, const QString &to)
{
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = out >= 0;
    static char buffer[64 * 1024];
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = ::write(out, buffer, size_t(n)) == n;
    }
    if (out >= 0)
        ::close(out);
    ::close(in);
    return ok;
}

void ratio(const char *what, double ms, double floorMs, double limit)
{
    bench::report({what, ms, floorMs, "ms", limit, false, true});
}

void absolute(const char *what, double ms, double target)
{
    bench::report({what, ms, 0, "ms", target});
}

// The longest gap between the ticks of a 5 ms timer while the task runs.
template<typename T>
std::pair<T, double> withStalls(QCoro::Task<T> task)
{
    QElapsedTimer gap;
    gap.start();
    double worst = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        worst = std::max(worst, gap.nsecsElapsed() / 1e6);
        gap.restart();
    });
    ticker.start();
    T value = awaitTask(std::move(task), 600000);
    return {value, worst};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const int scale = std::max(1, qEnvironmentVariableIntValue("NOLVA_BENCH_SCALE"));
    QTemporaryDir dir;
    const QString code = dir.path() + "/code";

    // The code tree: eligible files in 200 folders, and a node_modules.
    const int files = 20000 / scale;
    const QByteArray body(10 * 1024, 'x');
    QStringList eligible;
    for (int i = 0; i < files; ++i) {
        const QString rel = QStringLiteral("src/m%1/f%2.ts").arg(i % 200).arg(i);
        writeFile(code + "/" + rel, body);
        eligible << rel;
    }
    for (int i = 0; i < 200000 / scale; ++i)
        writeFile(code + QStringLiteral("/node_modules/p%1/i%2.js").arg(i % 2000).arg(i), "x");

    QElapsedTimer timer;
    timer.start();
    QString madeFolder;
    for (const QString &rel : eligible) {
        const QString to = dir.path() + "/floor/" + rel;
        const QString folder = QFileInfo(to).absolutePath();
        if (folder != madeFolder) {
            QDir().mkpath(folder);
            madeFolder = folder;
        }
        plainCopy(code + "/" + rel, to);
    }
    const double floorCopy = timer.nsecsElapsed() / 1e6;
    QDir().mkpath(dir.path() + "/copy");
    timer.restart();
    const auto [copy, stall] = withStalls(CodeCopies::copyForAgent(code, dir.path() + "/copy"));
    const double copyMs = timer.nsecsElapsed() / 1e6;
    std::printf("copied %lld files, %lld bytes, %lld skipped\n", copy.files, copy.bytes, copy.skipped);
    ratio("documents: copyForAgent", copyMs, floorCopy, 1.3);
    absolute("documents: copyForAgent longest event-loop stall", stall, 50);

    timer.restart();
    const bool looks = CodeCopies::looksLikeCodeNow(code);
    absolute(looks ? "documents: looksLikeCode" : "documents: looksLikeCode (false!)", timer.nsecsElapsed() / 1e6, 50);

    // The documents copy over the loopback service.
    StandInService service;
    service.start();
    RequestPath::setEndpointOverride(RequestPath::Endpoint{service.url().toString(), "token-1", "device-1"});
    QMap<QString, QByteArray> docs;
    QJsonArray items;
    for (int i = 0; i < 200; ++i) {
        const QString path = QStringLiteral("docs/d%1.md").arg(i);
        docs.insert(path, QByteArray(20 * 1024, char('a' + i % 26)));
        items.append(QJsonObject{{"path", path}, {"hash", ExpressFiles::sha256(docs.value(path))}, {"version", 1}});
    }
    service.answer("GET", "/api/projects/p1/docs/manifest", 200, QJsonObject{{"items", items}, {"hash", "h"}});
    service.handle("GET", "/api/projects/p1/docs/content", [&](const RecordedRequest &r) {
        return StandInAnswer::bytes(200, docs.value(r.query.queryItemValue("path", QUrl::FullyDecoded)));
    });

    QNetworkAccessManager manager;
    const auto fetchAll = [&](const QString &into, bool onDisk) {
        QElapsedTimer took;
        took.start();
        for (auto it = docs.cbegin(); it != docs.cend(); ++it) {
            QUrl url(service.url().toString() + "/api/projects/p1/docs/content");
            url.setQuery(QStringLiteral("path=") + QString::fromLatin1(QUrl::toPercentEncoding(it.key())));
            QNetworkReply *reply = manager.get(QNetworkRequest(url));
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
            const QString file = into + "/" + it.key();
            if (onDisk) {
                QDir().mkpath(QFileInfo(file).absolutePath());
                QSaveFile saved(file);
                if (saved.open(QIODevice::WriteOnly)) {
                    saved.write(reply->readAll());
                    saved.commit();
                }
            } else {
                writeFile(file, reply->readAll());
            }
            reply->deleteLater();
        }
        return took.nsecsElapsed() / 1e6;
    };
    // Each timed write starts with nothing else waiting to reach the disk:
    // the first flush would otherwise pay for the copies made above. The
    // flushing loop and the sync take turns over a few rounds, each into a
    // fresh folder, and their medians are compared: one flush to disk alone
    // varies by a third between runs.
    const double floorCached = fetchAll(dir.path() + "/plain", false);
    std::printf("the plain loop writing without flushing to disk: %.1f ms\n", floorCached);
    constexpr int rounds = 5;
    QList<double> floors;
    QList<double> syncs;
    QString folder;
    for (int round = 0; round < rounds; ++round) {
        ::sync();
        floors << fetchAll(dir.path() + QStringLiteral("/saved%1").arg(round), true);
        folder = dir.path() + QStringLiteral("/project%1").arg(round);
        QDir().mkpath(folder);
        ::sync();
        timer.restart();
        const QList<DocChange> changes = awaitTask(DocsChannel::sync("p1", folder), 600000);
        syncs << timer.nsecsElapsed() / 1e6;
        std::printf("round %d: plain loop %.1f ms, sync of %lld documents %.1f ms\n", round + 1, floors.last(),
                    qint64(changes.size()), syncs.last());
    }
    const auto median = [](QList<double> values) {
        std::sort(values.begin(), values.end());
        return values.at(values.size() / 2);
    };
    ratio("documents: DocsChannel.sync of 200 documents", median(syncs), median(floors), 1.3);
    bench::report({"documents: DocsChannel.sync of 200 documents, beside the loop not flushing", median(syncs),
                   floorCached, "ms", 0});
    timer.restart();
    awaitTask(DocsChannel::sync("p1", folder), 600000);
    absolute("documents: DocsChannel.sync, nothing changed", timer.nsecsElapsed() / 1e6, 50);
    RequestPath::setEndpointOverride(std::nullopt);
    return 0;
}
