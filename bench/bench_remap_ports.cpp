// Moving a version copy's ports to free ones over a repository of 5,000
// tracked files and 3 ports (a tenth of the files name one of them).
// Prints the best and mean times of remapPorts (the target is at most 2 s)
// and, as the floor, one "git grep" of the same ports over the same tree
// followed by reading every file it lists and writing it, ports replaced,
// as a new file (the least a move that keeps the tree intact until its
// files are whole can do), with the ratio.
#include "bench_report.h"
#include "services/express_common/free_ports.h"
#include "services/local_runs/version_runs.h"
#include "support/await.h"
#include "support/git_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int fileCount = 5000;
constexpr int rounds = 5;

void write(const QString &path, const QByteArray &text)
{
    QDir().mkpath(path.left(path.lastIndexOf('/')));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(text);
}

void lay(const QString &root)
{
    write(root + "/.nolva/express/ports.json", R"({"web":3000,"db":5432,"api":8000})");
    write(root + "/.nolva/express/run.json",
          R"([{"name":"api","kind":"dockerfile","port":8000},{"name":"db","kind":"compose","port":5432}])");
    write(root + "/docker-compose.yml",
          "services:\n  db:\n    ports: [\"5432:5432\"]\n  api:\n    ports: [\"8000:8000\"]\n");
    const QByteArray plain = QByteArray("export const a = 1;\n").repeated(20);
    const QByteArray ported = plain + "const url = 'http://127.0.0.1:3000/api'; // db 5432, api 8000\n";
    for (int i = 0; i < fileCount - 3; ++i)
        write(QStringLiteral("%1/src/m%2/f%3.ts").arg(root, QString::number(i / 100), QString::number(i)),
              i % 10 == 0 ? ported : plain);
}

double best(const QList<double> &ms)
{
    return *std::min_element(ms.begin(), ms.end());
}

double mean(const QList<double> &ms)
{
    double sum = 0;
    for (double m : ms)
        sum += m;
    return sum / ms.size();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    git_fixture::IsolatedGit isolated;
    QTemporaryDir dir;
    const QString root = dir.path() + "/copy";
    lay(root);
    git_fixture::must(root, {"init", "-q", "-b", "main"});
    git_fixture::commitAll(root, "tree");
    VersionRuns::setFreePorts([](QStringList names) { return ExpressPorts::freePorts(std::move(names)); });

    QList<double> remap;
    QList<double> floor;
    int moved = 0;
    for (int round = 0; round < rounds; ++round) {
        git_fixture::must(root, {"checkout", "-q", "--", "."});
        QFile::remove(root + "/" + VersionRuns::markerName);

        QTemporaryDir scratch;
        QElapsedTimer grep;
        grep.start();
        const QString listed = git_fixture::must(root, {"grep", "-l", "-I", "-w", "-E", "3000|5432|8000", "--", "."});
        int written = 0;
        for (const QString &file : listed.split('\n', Qt::SkipEmptyParts)) {
            QFile f(root + "/" + file);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            QByteArray text = f.readAll();
            text.replace("3000", "3100").replace("5432", "5532").replace("8000", "8100");
            QFile out(scratch.filePath(QString::number(written++)));
            if (out.open(QIODevice::WriteOnly))
                out.write(text);
        }
        floor << grep.nsecsElapsed() / 1e6;

        QElapsedTimer timer;
        timer.start();
        const QMap<QString, int> map = awaitTask(VersionRuns::remapPorts(root, {}), 60000);
        remap << timer.nsecsElapsed() / 1e6;
        moved = map.size();
    }
    const QString changed = git_fixture::must(root, {"diff", "--name-only"});
    std::printf("remapPorts, %d tracked files, %d ports moved, %lld files changed: best %.1f ms, mean %.1f ms "
                "(target <= 2000 ms)\n",
                fileCount, moved, static_cast<long long>(changed.split('\n', Qt::SkipEmptyParts).size()), best(remap),
                mean(remap));
    std::printf("floor: git grep of the ports, reading the files it lists and writing them anew: best %.1f ms, "
                "mean %.1f ms; "
                "ratio %.2f\n",
                best(floor), mean(floor), best(remap) / std::max(best(floor), 0.001));
    bench::report({"remapPorts vs git grep", best(remap), best(floor), "ms", 3, false, true});
    std::fflush(stdout);
    return best(remap) <= 2000 && moved == 3 ? 0 : 1;
}
