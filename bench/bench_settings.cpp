// Figures of the settings store: opening a store of 5,000 keys and draining
// 1,000 queued setters (in memory and on disk). Floors: reading and parsing
// the same file, and the same number of atomic writes of it (QSaveFile).
#include "bench_report.h"
#include "core/app_settings.h"
#include "core/clock.h"
#include "support/await.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdio>

// Builds a settings file, opens it as a store and times a burst of setters, then setters awaited
// one by one, then reads, all on that same store. Each phase works on what the earlier ones left,
// so their order matters. The floors use the original key set and the same temporary directory.
// Timings are only reported: the exit code turns 1 when a file cannot be opened or a floor write
// fails, not when a figure is slow.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    // The UUID gives each run a service name of its own, so nothing kept under that name by
    // another run is met.
    const QString service = QStringLiteral("Nolva Helper bench ") + QUuid::createUuid().toString(QUuid::WithoutBraces);

    QJsonObject values;
    // Three key shapes take turns: 0 gives sync_dir_project-0, 1 gives notify_project-1_chat, 2 a
    // tune_model key. The index makes every key distinct, so the file holds exactly 5,000.
    for (int i = 0; i < 5000; ++i) {
        if (i % 3 == 0)
            values.insert(QStringLiteral("sync_dir_project-%1").arg(i),
                          QStringLiteral("/home/user/projects/project-%1").arg(i));
        else if (i % 3 == 1)
            values.insert(QStringLiteral("notify_project-%1_chat").arg(i), QStringLiteral("1"));
        else
            values.insert(QStringLiteral("tune_model@claude@family-%1").arg(i), QStringLiteral("opus"));
    }
    {
        // The block closes the file, and so flushes it, before the store opens the same path.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(QJsonDocument(values).toJson());
    }

    Stopwatch timer;
    AppSettings *settings = awaitTask(AppSettings::open(path, service));
    const qint64 openMs = timer.elapsedMs();
    std::printf("open store of %d keys: %lld ms (secrets %s)\n", int(settings->keys().size()), openMs,
                settings->credentialsAvailable() ? "available" : "unavailable");
    {
        Stopwatch floorTimer;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        const QJsonObject parsed = QJsonDocument::fromJson(file.readAll()).object();
        const qint64 floorMs = floorTimer.elapsedMs();
        std::printf("floor: reading and parsing the same file: %lld ms (%d keys)\n", floorMs, int(parsed.size()));
        bench::report({"settings open, 5,000 keys", double(openMs), double(std::max<qint64>(floorMs, 1)), "ms", 0});
    }

    timer.restart();
    // QCoro starts a task at once and dropping the Task does not cancel it, so the 999 unkept
    // setters still run. Awaiting the last one stands for all only as long as setters are applied
    // in the order they were queued.
    QCoro::Task<void> last;
    for (int i = 0; i < 1000; ++i) {
        auto task = settings->setWorkDir(QStringLiteral("/work/%1").arg(i));
        if (i == 999)
            last = std::move(task);
    }
    // The three readings share one timer and are cumulative: 5, 20 and 60 ms would mean 40 ms
    // between applied and on disk.
    const qint64 queuedMs = timer.elapsedMs();
    awaitTask(std::move(last));
    const qint64 appliedMs = timer.elapsedMs();
    const bool drained = awaitTask(settings->waitDrained(std::chrono::seconds(60)), 70000);
    const qint64 savedMs = timer.elapsedMs();
    std::printf("1000 queued setters: queued in %lld ms, all applied after %lld ms, on disk after %lld ms%s\n",
                queuedMs, appliedMs, savedMs, drained ? "" : " (not drained)");

    timer.restart();
    // Each setter is awaited before the next is issued, so unlike the burst above these cannot
    // pile up in a queue.
    for (int i = 0; i < 100; ++i) {
        auto task = settings->setDockerPath(QStringLiteral("/usr/bin/docker-%1").arg(i));
        awaitTask(std::move(task));
    }
    const qint64 writesMs = timer.elapsedMs();
    std::printf("100 confirmed writes one after another: %lld ms\n", writesMs);
    {
        Stopwatch floorTimer;
        const QByteArray bytes = QJsonDocument(values).toJson(QJsonDocument::Compact);
        for (int i = 0; i < 100; ++i) {
            // QSaveFile writes a temporary file that commit() renames over the target, so each
            // pass costs a full write and a replacement.
            QSaveFile file(dir.filePath(QStringLiteral("floor.json")));
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
                return 1;
        }
        const qint64 floorMs = floorTimer.elapsedMs();
        std::printf("floor: 100 atomic writes of the same keys: %lld ms\n", floorMs);
        bench::report(
            {"settings, 100 confirmed writes", double(writesMs), double(std::max<qint64>(floorMs, 1)), "ms", 0});
    }

    timer.restart();
    qsizetype read = 0;
    // Goes through the 5,000 project numbers 20 times, with two reads a pass. Only multiples of 3
    // were given a sync_dir_ key, so lookups without a stored key are timed too. Printing the sum
    // keeps the reads from being optimised away.
    for (int i = 0; i < 100000; ++i)
        read += settings->syncDir(QStringLiteral("project-%1").arg(i % 5000)).size() + settings->agentModel().size();
    std::printf("200000 reads through the key catalogue: %lld ms (%lld characters)\n", timer.elapsedMs(),
                (long long)read);

    // Done while the application object and the temporary directory still exist.
    AppSettings::resetForTests();
    return 0;
}
