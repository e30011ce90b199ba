/*
 * Takes the update through its stages as one coroutine: the settings are opened, the updater's own
 * state is examined, the feed is asked, and the download is handed over for the swap. A stage that
 * cannot go on prints its reason to stderr and returns 1, so later stages rely on what earlier
 * ones established. Progress and good news go to stdout.
 */
#include "update_command.h"

#include "core/app_settings.h"
#include "services/updates/self_update.h"
#include "services/updates/update_checker.h"

#include <QCoreApplication>
#include <QObject>

#include <cstdio>
#include <optional>

namespace {

void say(FILE *stream, const QString &text)
{
    std::fputs(text.toUtf8().constData(), stream);
    std::fputc('\n', stream);
    // Output to a pipe is block-buffered; without the flush, progress lines would arrive only at
    // the end.
    std::fflush(stream);
}

} // namespace

QString UpdateCommand::version()
{
    const QString sealed = SelfUpdate::bundleVersion();
    return sealed.isEmpty() ? QStringLiteral(NOLVA_VERSION) : sealed;
}

QCoro::Task<int> UpdateCommand::run()
{
    try {
        // The update needs no secret: the credential store is not asked.
        auto opening = AppSettings::init(AppSettings::Secrets::Unread);
        co_await std::move(opening);
    } catch (const std::exception &e) {
        say(stderr, QStringLiteral("Настройки не открылись: %1").arg(QString::fromUtf8(e.what())));
        co_return 1;
    }
    SelfUpdate *update = SelfUpdate::instance();
    update->cleanLeftovers();
    // A failure already recorded is printed but does not end the command; the checks below decide
    // that.
    if (update->phase() == UpdatePhase::Failed)
        say(stderr, update->error());
    if (update->packaged()) {
        say(stderr, QStringLiteral("Nolva Helper установлен пакетом — его обновляет apt."));
        co_return 1;
    }
    if (!update->supported()) {
        say(stderr, QStringLiteral("Эта копия запущена не из установленного приложения — сама она не обновляется."));
        co_return 1;
    }
    UpdateChecker *checker = UpdateChecker::instance();
    auto checking = checker->check();
    const std::optional<bool> found = co_await std::move(checking);
    if (!found) {
        const QString refusal = checker->refusal();
        say(stderr,
            refusal.isEmpty() ? QStringLiteral("Не удалось проверить: сайт обновлений молчит")
                              : QStringLiteral("Не удалось проверить: ") + refusal);
        co_return 1;
    }
    const std::optional<UpdateInfo> info = checker->info();
    // Both "nothing newer" and a missing description count as current, so `info` holds a value
    // from here on.
    if (!*found || !info) {
        say(stdout, QStringLiteral("У вас последняя версия (%1)").arg(checker->current()));
        co_return 0;
    }
    say(stdout, QStringLiteral("Вышла версия %1 — скачиваю %2").arg(info->version, info->url));
    // The context object ties the connection to this coroutine's frame: the lambda uses the local
    // `shown` and must not be called after it is gone.
    QObject progress;
    // Last tenth printed; -1 lets 0% through. Progress 0.37 gives tenth 3 and prints 30% once. The
    // value 100 marks unpacking as announced and silences later download lines.
    int shown = -1;
    QObject::connect(update, &SelfUpdate::changed, &progress, [update, &shown] {
        if (update->phase() == UpdatePhase::Unpacking && shown < 100) {
            shown = 100;
            say(stdout, QStringLiteral("Распаковываю и проверяю…"));
        } else if (update->phase() == UpdatePhase::Downloading && update->progress() >= 0) {
            const int tenth = int(update->progress() * 10);
            if (tenth > shown && tenth < 10) {
                shown = tenth;
                say(stdout, QStringLiteral("Скачано %1%").arg(tenth * 10));
            }
        }
    });
    auto downloading = update->download(info->url, info->version, info->sha256);
    if (!co_await std::move(downloading)) {
        say(stderr, QStringLiteral("Обновление не встало: %1").arg(update->error()));
        co_return 1;
    }
    // Put in place once this process has ended; nothing is started then.
    qputenv("NOLVA_NO_LAUNCH", "1");
    say(stdout,
        QStringLiteral("Версия %1 проверена и встанет на место %2, как только эта команда завершится")
            .arg(update->stagedVersion(), update->bundlePath()));
    auto restarting = update->applyAndRestart();
    const QString message = co_await std::move(restarting);
    // An empty message means the swap was started; otherwise the text is the reason it was not.
    if (!message.isEmpty()) {
        say(stderr, QStringLiteral("Обновление не встало: %1").arg(message));
        co_return 1;
    }
    co_return 0;
}
