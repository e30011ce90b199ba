// Detection of a run recipe over a 20,000-file tree with 2,000 ".dart" files
// below "lib/" (a Flutter app whose code names no backend variable, so every
// Dart file is read). Prints the best and mean times of detectRun (the
// target is at most 150 ms) and, as the floor, a plain walk of the same tree
// that lists the files and reads nothing.
#include "bench_report.h"
#include "services/local_runs/run_detection.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int fileCount = 20000;
constexpr int dartCount = 2000;
constexpr int rounds = 7;

void write(const QString &path, const QByteArray &text)
{
    QDir().mkpath(path.left(path.lastIndexOf('/')));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(text);
}

void lay(const QString &root)
{
    write(root + "/pubspec.yaml", "name: app\nflutter:\n  uses-material-design: true\n");
    write(root + "/README.md", "# App\n```\nflutter pub get\n```\n");
    for (const char *p : {"android", "ios", "linux", "web"})
        write(root + "/" + p + "/placeholder.txt", "x");
    const QByteArray dart = "import 'package:flutter/material.dart';\nclass W extends StatelessWidget {}\n";
    for (int i = 0; i < dartCount; ++i)
        write(QStringLiteral("%1/lib/f%2/w%3.dart").arg(root, QString::number(i / 100), QString::number(i)), dart);
    for (int i = 0; i < fileCount - dartCount - 6; ++i)
        write(QStringLiteral("%1/assets/a%2/b%3/r%4.png")
                  .arg(root, QString::number(i / 1000), QString::number(i / 100 % 10), QString::number(i)),
              "p");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    lay(dir.path());

    QList<qint64> detect;
    QList<qint64> walk;
    RunPlan plan;
    int listed = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer t;
        t.start();
        plan = detectRun(".", "", dir.path());
        detect << t.nsecsElapsed() / 1000;

        t.restart();
        int n = 0;
        QDirIterator it(dir.path(), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++n;
        }
        listed = n;
        walk << t.nsecsElapsed() / 1000;
    }
    const auto best = [](QList<qint64> v) { return *std::min_element(v.begin(), v.end()) / 1000.0; };
    const auto mean = [](QList<qint64> v) {
        qint64 sum = 0;
        for (qint64 x : v)
            sum += x;
        return double(sum) / v.size() / 1000.0;
    };
    std::printf("tree: %d files (%d .dart), %d entries walked; detected kind %s, device %s\n", fileCount, dartCount,
                listed, qPrintable(plan.kind), qPrintable(plan.device));
    std::printf("detectRun: best %.1f ms, mean %.1f ms (target <= 150 ms)\n", best(detect), mean(detect));
    std::printf("floor, plain directory walk: best %.1f ms, mean %.1f ms\n", best(walk), mean(walk));
    bench::report({"detectRun", best(detect), best(walk), "ms", 150});
    return best(detect) <= 150.0 ? 0 : 1;
}
