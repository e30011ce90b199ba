// Stages an update from a download address and restarts with it, as the
// program does: `nolva-update-helper <running exe> <archive url> <version> <sha256>`.
// The process really ends; the swap runs after it. Exit codes: 0 restarted,
// 2 staging failed, 3 the restart did not start (the message on stderr).
#include "core/async.h"
#include "services/updates/self_update.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {

QCoro::Task<void> run(QString exe, QString url, QString version, QString sha256)
{
    SelfUpdate::setExecutableForTests(exe);
    SelfUpdate *update = SelfUpdate::instance();
    auto downloading = update->download(url, version, sha256);
    if (!co_await std::move(downloading)) {
        std::fprintf(stderr, "%s\n", update->error().toUtf8().constData());
        QCoreApplication::exit(2);
        co_return;
    }
    auto restarting = update->applyAndRestart();
    const QString message = co_await std::move(restarting);
    // Empty: the program is ending for the swap.
    if (message.isEmpty())
        co_return;
    std::fprintf(stderr, "%s\n", message.toUtf8().constData());
    QCoreApplication::exit(3);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: nolva-update-helper <running exe> <archive url> <version> <sha256>\n");
        return 64;
    }
    QTimer::singleShot(
        0, &app, [args] { detach(run(args.at(1), args.at(2), args.at(3), args.at(4)), nullptr, "update helper"); });
    return app.exec();
}
