/*
 * Tests the store by a round trip under one fixed key: write, read, remove, and only then compare.
 * A mismatch and a thrown error both end as a line on stderr and exit code 1. A match prints the
 * service name and the elapsed milliseconds on stdout and returns 0.
 */
#include "credential_check.h"

#include "core/app_settings.h"
#include "core/credential_store.h"

#include <QElapsedTimer>
#include <QUuid>
#include <cstdio>
#include <memory>

namespace {

const QString kProbeKey = QStringLiteral("credential-store-check");

void say(FILE *stream, const QString &text)
{
    std::fputs(text.toUtf8().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

} // namespace

QCoro::Task<int> CredentialCheck::run()
{
    QElapsedTimer elapsed;
    elapsed.start();
    // Lives outside the try block because the success line after it names the service too.
    QString service;
    try {
        auto opening = AppSettings::init();
        AppSettings *settings = co_await std::move(opening);
        service = settings->credentialService();
        auto store = std::make_unique<CredentialStore>(service);
        // A new value for each run, so an entry left behind by an earlier run cannot pass for this
        // one.
        const QString secret = QUuid::createUuid().toString(QUuid::WithoutBraces);
        auto write = store->write(kProbeKey, secret);
        co_await std::move(write);
        auto read = store->read(kProbeKey);
        const std::optional<QString> back = co_await std::move(read);
        auto remove = store->remove(kProbeKey);
        co_await std::move(remove);
        auto drained = settings->waitDrained(std::chrono::seconds(2));
        co_await std::move(drained);
        // An empty optional is unequal to any string, so a read that gave nothing fails here as
        // well.
        if (back != secret) {
            say(stderr,
                QStringLiteral("Хранилище паролей не работает: сохранённый секрет не прочитан обратно "
                               "(служба «%1»).")
                    .arg(service));
            co_return 1;
        }
    } catch (const std::exception &e) {
        say(stderr, QStringLiteral("Хранилище паролей не работает: %1").arg(QString::fromUtf8(e.what())));
        co_return 1;
    } catch (...) {
        say(stderr, QStringLiteral("Хранилище паролей не работает."));
        co_return 1;
    }
    say(stdout,
        QStringLiteral("Хранилище паролей работает: секрет сохранён и прочитан (служба «%1», %2 мс).")
            .arg(service, QString::number(elapsed.elapsed())));
    co_return 0;
}
