// The express build's hot paths: a 10,000-item (about 1 MB) PLAN.md read
// by the section, item and lane readers (target under 100 ms); an idle tick
// of a running build on a 10,000-file repository, where neither the status
// nor the head changed (target under 10 ms); the verification and install
// of a 1,000-file, 50 MB kit (target under 1 s). Prints the best of a few
// rounds of each beside its floor.
#include "bench_report.h"
#include "core/app_settings.h"
#include "core/test_resets.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_delivery.h"
#include "services/express_build/express_git.h"
#include "services/express_build/express_plan.h"
#include "services/express_common/express_files.h"
#include "services/express_common/express_paths.h"
#include "support/await.h"
#include "support/express_build_probe.h"
#include "support/git_fixture.h"
#include "support/test_settings.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

// How often best() repeats a piece of work. Setup inside a measured lambda is repeated as often.
constexpr int rounds = 5;

// Creates the parent folders first, because QFile::open does not. A file that cannot be opened is
// skipped silently. The kit's floor calls this too, so the folder check counts in that time.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

// Returns the shortest round in milliseconds, which drops rounds slowed by other load but also
// hides the cost of a cold first round. The work must bear being repeated, since its side effects
// happen in each round.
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

// Prints "ok" only when the time is strictly below the target. The floor comes last in the
// parameters but before the target in the bench::report record, so keep the two orders apart.
void report(const char *what, double ms, double target, double floor)
{
    std::printf("%-48s %9.2f ms  (target < %.0f ms) %s; floor %.2f ms\n", what, ms, target, ms < target ? "ok" : "SLOW",
                floor);
    bench::report({what, ms, floor, "ms", target});
}

// Puts a short version 2 ahead of version 7, so that a reader has to find the right section. Lane
// headings come before items 1, 501, 1001 and so on up to 9501, which gives 20 lanes numbered 0 to
// 19.
QString bigPlan()
{
    QString plan = QStringLiteral("# План\n\n## Версия 2\n\n1. [x] Старое\n\n## Версия 7\n\n");
    for (int i = 1; i <= 10000; ++i) {
        if (i % 500 == 1)
            plan += QStringLiteral("### Дорожка lane-%1 — Команда %1 (помощник)\n").arg(i / 500);
        // arg() replaces both %1 markers at once, so the item number and its title always agree.
        plan += QStringLiteral("%1. [%2] **Пункт %1**: экран каталога\n")
                    .arg(i)
                    .arg(i % 3 == 0 ? QStringLiteral("x") : QStringLiteral(" "));
        plan += QStringLiteral("   - проверка: `npm test -- item-%1`\n").arg(i);
        // Each item waits for the one before it, forming a single chain through all 10,000 items.
        // The first has nothing to wait for.
        if (i > 1)
            plan += QStringLiteral("   - после: %1\n").arg(i - 1);
    }
    return plan;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Set before any settings or standard paths are used, so that they resolve to Qt's test
    // locations and not to the user's own.
    QStandardPaths::setTestModeEnabled(true);

    // ---- Plan readers ----
    const QString plan = bigPlan();
    std::printf("PLAN.md: %lld bytes, 10000 items\n", qint64(plan.toUtf8().size()));
    qsizetype items = 0;
    const double planMs = best([&] {
        const QString section = ExpressPlan::planSection(plan, 7);
        // Assigned, not added: the lambda runs five times, and a running sum would break the count
        // check below.
        items = ExpressPlan::parsePlan(plan, 7).size();
        const LanePlan lanes = ExpressPlan::parseLanePlan(plan, 7);
        items += lanes.items.size() + section.size() * 0;
    });
    // Floor: the same text split into lines, numbered lines picked out.
    const double planFloor = best([&] {
        qsizetype numbered = 0;
        for (QStringView line : QStringView(plan).split(u'\n'))
            numbered += !line.isEmpty() && line.front().isDigit() ? 1 : 0;
        items += numbered * 0;
    });
    report("planSection + parsePlan + parseLanePlan", planMs, 100, planFloor);
    // Each of the two parsers must find 10,000 items. One that also took in the item of version 2
    // would give 10001. Only the last round's count is checked.
    if (items != 20000)
        std::printf("unexpected item count %lld\n", qint64(items));

    // ---- Idle tick ----
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/shop");
    QDir().mkpath(folder);
    git_fixture::IsolatedGit git;
    git_fixture::must(folder, {"init", "-q", "-b", "main"});
    // Spreads the files over 100 folders of 100; file 250 becomes src/m2/f250.txt.
    for (int i = 0; i < 10000; ++i)
        writeFile(folder + QStringLiteral("/src/m%1/f%2.txt").arg(i / 100).arg(i), QByteArray::number(i));
    git_fixture::commitAll(folder, QStringLiteral("Начало"));
    TestResets::resetAll();
    TempSettings settings;
    awaitTask(AppSettings::instance()->setSyncDir(QStringLiteral("p1"), folder));
    Project project;
    project.id = QStringLiteral("p1");
    project.name = QStringLiteral("Магазин");
    ExpressBuild *build = ExpressBuild::of(project);
    // The probe hands out references to the build's state, so these assignments put it into a
    // running state directly. The number 7 has to match the delivery and the version in
    // status.json.
    ExpressBuildProbe::number(*build) = 7;
    ExpressDelivery(folder, 7).update({{"phase", "building"}, {"revision", "r1"}, {"attempt_id", "a1"}});
    writeFile(ExpressPaths::path(folder, QStringLiteral("status.json")),
              R"({"version":7,"state":"building","current":"3","done":2,"total":9})");
    ExpressBuildProbe::running(*build) = true;
    ExpressBuildProbe::wakeCount(*build) = 2; // no agent: nothing to wake
    // An untimed check first, so that the new status.json is not met for the first time inside the
    // measured rounds.
    awaitTask(build->check());
    const double tickMs = best([&] { awaitTask(build->check()); });
    // Floor: the one git command of an idle tick started directly.
    const double rawGitMs = best([&] {
        QProcess git;
        git.setWorkingDirectory(folder);
        git.start(QStringLiteral("git"), {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
        git.waitForFinished();
    });
    report("idle tick, 10,000-file repository", tickMs, 10, rawGitMs);
    // The same command through ExpressGit. Compared with the raw process it shows the cost of the
    // wrapper; compared with the tick, what the rest of the check costs.
    const double gitMs = best([&] {
        awaitTask(ExpressGit::run(folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}));
    });
    report("  of it: git rev-parse HEAD", gitMs, 10, rawGitMs);

    // ---- Kit ----
    QJsonObject files, hashes;
    QByteArray chunk(50 * 1024, 'a');
    for (int i = 0; i < 1000; ++i) {
        // Changes add up from file to file: file 1 gets a 'b' at byte 1 and file 2 keeps it. File
        // 26 writes 'a' over 'a', so its content equals that of file 25.
        chunk[i % chunk.size()] = char('a' + i % 26);
        const QString path = QStringLiteral("docs/part%1/file%2.md").arg(i / 50).arg(i);
        // The chunk holds only ASCII letters, so turning the string back into UTF-8 gives the very
        // bytes that were hashed.
        files.insert(path, QString::fromLatin1(chunk));
        hashes.insert(path, ExpressFiles::sha256(chunk));
    }
    const QByteArray prompt = "Собери версию 7.";
    // The prompt travels in its own field, not among the files, but its hash sits in the same map
    // under this path.
    hashes.insert(QStringLiteral(".nolva/express/BUILD.md"), ExpressFiles::sha256(prompt));
    const QJsonObject kit{
        {"files", files}, {"hashes", hashes}, {"prompt", QString::fromUtf8(prompt)}, {"revision", "r2"}};
    const QString target = dir.path() + QStringLiteral("/kit");
    QDir().mkpath(target);
    // Only the first round installs into an empty folder; the later ones meet the files left by
    // the round before.
    const double kitMs = best([&] { ExpressDelivery(target, 7).install(kit); });
    // Floors: hashing the same files, and hashing and writing them.
    const QString plainTarget = dir.path() + QStringLiteral("/plain-kit");
    const double hashFloor = best([&] {
        for (auto it = files.begin(); it != files.end(); ++it)
            (void)QCryptographicHash::hash(it.value().toString().toUtf8(), QCryptographicHash::Sha256);
    });
    const double kitFloor = best([&] {
        for (auto it = files.begin(); it != files.end(); ++it) {
            const QByteArray bytes = it.value().toString().toUtf8();
            (void)QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
            writeFile(plainTarget + u'/' + it.key(), bytes);
        }
    });
    report("verify + install, 1,000 files, 50 MB", kitMs, 1000, kitFloor);
    const double verifyMs = best([&] { ExpressDelivery::verified(kit); });
    report("  of it: verify", verifyMs, 1000, hashFloor);
    // Called while the settings, the repository folder and the application still exist; they are
    // destroyed only when main returns.
    ExpressBuild::resetForTests();
    return 0;
}
