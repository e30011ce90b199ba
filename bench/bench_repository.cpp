// The repository panel's heavy paths, each beside its floor from the same
// run: the diff view showing a 200,000-character patch against a plain
// QPlainTextEdit::setPlainText of the same text (target: at most 300 ms);
// a page of the folder's history at skip 3,000 of a 100,000-commit
// repository (made with git fast-import) and the local changes of a
// 50,000-file clone, each against the same git commands from a script
// (target: at most 1.3 times the script; each side's best of 15 rounds
// after one not counted).
#include "bench_report.h"
#include "core/child_process.h"
#include "services/git_sync/git_runner.h"
#include "services/git_sync/git_sync.h"
#include "services/git_sync/local_git.h"
#include "support/await.h"
#include "ui/repository/diff_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int rounds = 5;
constexpr int gitRounds = 15;

// Each side's best and middle round. A git command here takes either of
// two times some 50% apart, as the machine places it, on both sides
// alike: the rows compare the best of each, which that does not move.
struct Rounds
{
    double best = 0;
    double middle = 0;
};

Rounds summary(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2]};
}

ProcessOutcome sh(const QString &script, const QByteArray &input = {})
{
    ProcessSpec spec;
    spec.program = QStringLiteral("/bin/sh");
    spec.arguments = {QStringLiteral("-c"), script};
    spec.environment = GitRunner::environment({});
    spec.input = input;
    spec.timeout = std::chrono::minutes(20);
    return awaitTask(ChildProcess::run(std::move(spec)), 1800 * 1000);
}

double timedScript(const QString &script)
{
    QElapsedTimer timer;
    timer.start();
    const ProcessOutcome outcome = sh(script);
    const double ms = timer.nsecsElapsed() / 1e6;
    if (!outcome.ok())
        std::printf("script failed: %s\n", outcome.standardError.constData());
    return ms;
}

QString quoted(const QString &path)
{
    QString out = path;
    out.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

bool diffView()
{
    QString patch = QStringLiteral("diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n@@ -1,4000 +1,4000 @@\n");
    for (int i = 0; patch.size() < 200000; ++i)
        patch += (i % 3 == 0       ? QStringLiteral("+добавленная строка %1 с текстом\n")
                      : i % 3 == 1 ? QStringLiteral("-убранная строка %1 с текстом\n")
                                   : QStringLiteral(" строка %1 без изменений\n"))
                     .arg(i);
    patch.truncate(200000);
    qint64 viewTotal = 0, plainTotal = 0;
    for (int r = 0; r < rounds; ++r) {
        DiffView view;
        view.resize(900, 700);
        view.show();
        QPlainTextEdit plain;
        plain.resize(900, 700);
        plain.show();
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        view.setDiff(patch, false, false);
        view.repaint();
        viewTotal += timer.nsecsElapsed();
        timer.restart();
        plain.setPlainText(patch);
        plain.repaint();
        plainTotal += timer.nsecsElapsed();
    }
    const double viewMs = viewTotal / 1e6 / rounds;
    const double plainMs = plainTotal / 1e6 / rounds;
    return bench::report({"diff view of a 200,000-character patch", viewMs, plainMs, "ms", 300});
}

bool history(const QString &root)
{
    const QString repo = root + QStringLiteral("/history");
    QByteArray stream;
    stream.reserve(20 * 1024 * 1024);
    for (int i = 1; i <= 100000; ++i) {
        const QByteArray body = QByteArray("line ") + QByteArray::number(i) + '\n';
        const QByteArray message = QByteArray("commit ") + QByteArray::number(i) + '\n';
        stream += "commit refs/heads/main\nmark :" + QByteArray::number(i) + "\ncommitter Bench <b@example.test> "
            + QByteArray::number(1700000000 + i) + " +0000\ndata " + QByteArray::number(message.size()) + '\n'
            + message;
        if (i > 1)
            stream += "from :" + QByteArray::number(i - 1) + '\n';
        stream += "M 100644 inline file" + QByteArray::number(i % 50) + ".txt\ndata " + QByteArray::number(body.size())
            + '\n' + body + '\n';
    }
    if (!sh(QStringLiteral("git init -q -b main %1 && cd %1 && git fast-import --quiet && git checkout -q main")
                .arg(quoted(repo)),
            stream)
             .ok()) {
        std::printf("fast-import failed\n");
        return false;
    }
    const QString script
        = QStringLiteral("cd %1 && git log main --max-count=31 --skip=3000 --shortstat --format=%2 >/dev/null")
              .arg(quoted(repo), quoted(LocalGit::logFormat()));
    // The login shell's search path is read once per program run, at start-up in the real program.
    awaitTask(LocalGit::head(repo), 600000);
    std::vector<double> ours, floor;
    int items = 0;
    // Round 0 of each side is not counted: it reads the repository into the file cache.
    for (int r = 0; r <= gitRounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        const LocalCommitPage page = awaitTask(LocalGit::commits(repo, QStringLiteral("main"), 3000), 600000);
        const double ms = timer.nsecsElapsed() / 1e6;
        items = int(page.items.size());
        const double floorMs = timedScript(script);
        if (r > 0) {
            ours.push_back(ms);
            floor.push_back(floorMs);
        }
    }
    const Rounds o = summary(ours), f = summary(floor);
    std::printf("history page at skip 3000: %d commits; middle rounds %.1f ms, floor %.1f ms\n", items, o.middle,
                f.middle);
    return bench::report({"local history page, skip 3000 of 100,000", o.best, f.best, "ms", 1.3, false, true});
}

bool changes(const QString &root)
{
    const QString bare = root + QStringLiteral("/files.git");
    const QString clone = root + QStringLiteral("/files");
    QByteArray stream = "commit refs/heads/main\ncommitter Bench <b@example.test> 1700000000 +0000\ndata 6\nfiles\n";
    for (int i = 0; i < 50000; ++i) {
        const QByteArray body = "file " + QByteArray::number(i) + '\n';
        stream += "M 100644 inline dir" + QByteArray::number(i % 500) + "/f" + QByteArray::number(i) + ".txt\ndata "
            + QByteArray::number(body.size()) + '\n' + body;
    }
    stream += '\n';
    if (!sh(QStringLiteral("git init -q --bare -b main %1 && cd %1 && git fast-import --quiet && git clone -q %1 %2")
                .arg(quoted(bare), quoted(clone)),
            stream)
             .ok()) {
        std::printf("making the clone failed\n");
        return false;
    }
    const QString script
        = QStringLiteral("cd %1 && git status --porcelain >/dev/null && git rev-list --count '@{u}..HEAD' >/dev/null")
              .arg(quoted(clone));
    std::vector<double> ours, floor;
    // Round 0 of each side is not counted: it reads the clone into the file cache.
    for (int r = 0; r <= gitRounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        const LocalChanges found = awaitTask(GitSync::localChanges(clone), 600000);
        const double ms = timer.nsecsElapsed() / 1e6;
        if (!found.lines.isEmpty())
            std::printf("unexpected changes: %d\n", int(found.lines.size()));
        const double floorMs = timedScript(script);
        if (r > 0) {
            ours.push_back(ms);
            floor.push_back(floorMs);
        }
    }
    const Rounds o = summary(ours), f = summary(floor);
    std::printf("local changes: middle rounds %.1f ms, floor %.1f ms\n", o.middle, f.middle);
    return bench::report({"local changes of a 50,000-file clone", o.best, f.best, "ms", 1.3, false, true});
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir root;
    bool met = diffView();
    met = history(root.path()) && met;
    met = changes(root.path()) && met;
    return met ? 0 : 1;
}
