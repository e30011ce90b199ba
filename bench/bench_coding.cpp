// Figures of the coding chats on the service side: saving a 5,000-message
// chat (about 7 MB) while the event loop runs, loading 200 chats of 200
// messages, and 1,000 streamed fragments a second for 10 s (the service's
// notifications and the event-loop lag).
#include "bench_report.h"
#include "core/app_settings.h"
#include "core/clock.h"
#include "core/project_paths.h"
#include "core/test_resets.h"
#include "services/coding/chat_store.h"
#include "services/coding/coding_chat.h"
#include "services/coding/coding_service.h"
#include "support/await.h"
#include "support/spin.h"
#include "support/test_settings.h"

#include "services/coding/coding_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

// The longest gap between the ticks of a 1 ms timer while `work` runs.
class LagProbe : public QObject
{
public:
    LagProbe()
    {
        // The timer shares the event loop with the work under test, so code that holds the loop
        // delays a tick and shows up as a wider gap.
        _timer.setInterval(1);
        connect(&_timer, &QTimer::timeout, this, [this] {
            const qint64 now = _clock.nsecsElapsed();
            // Zero stands for no tick yet: the first tick after start() just sets the mark to
            // measure from. Ticks at 1.0, 2.1 and 9.1 ms give gaps of 1.1 and 7.0, so the worst is
            // 7.0 ms.
            if (_last)
                _worst = std::max(_worst, now - _last);
            _last = now;
        });
    }
    void start()
    {
        // The marks are cleared along with the clock's restart because one probe serves all three
        // sections; an old mark would be compared with a clock that counts from zero again.
        _worst = 0;
        _last = 0;
        _clock.start();
        _timer.start();
    }
    double stopMs()
    {
        _timer.stop();
        return double(_worst) / 1e6;
    }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
    qint64 _worst = 0;
};

// `size` counts repeated letters, not bytes: this Cyrillic letter takes two bytes in UTF-8, so a
// size of 700 makes about 1,400 bytes, and 5,000 such messages make the 7 MB of the save. Odd
// numbers speak as the assistant, even ones as the user.
CodingMsg message(int i, int size)
{
    CodingMsg m = CodingMsg::make(i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"),
                                  QStringLiteral("Шаг %1: ").arg(i) + QString(size, QChar(u'ж')));
    if (i % 7 == 0)
        m.tool = QStringLiteral("Bash");
    return m;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TestResets::resetAll();
    TempSettings settings;
    QTemporaryDir tmp;
    ProjectPaths::setSupportForTests(tmp.filePath(QStringLiteral("support")));
    const QString folder = bindFolder(tmp, QStringLiteral("p1"));
    LagProbe lag;

    // ---- Save ----
    {
        CodingService *svc = CodingService::of(testProject());
        awaitTask(svc->load());
        ChatPtr chat = awaitTask(svc->newChat());
        for (int i = 0; i < 5000; ++i)
            chat->messages.append(message(i, 700));
        // Started after the messages are built, so that building them does not count as a stall.
        lag.start();
        QElapsedTimer timer;
        timer.start();
        auto saving = svc->save(chat);
        // Read before the task is awaited, so this is how long the caller itself is held up;
        // diskMs below runs from the same start and includes it.
        const double callMs = double(timer.nsecsElapsed()) / 1e6;
        awaitTask(std::move(saving));
        const qint64 diskMs = timer.elapsed();
        const double worst = lag.stopMs();
        const QString path = ChatStore::chatPath(folder + QStringLiteral("/.nolva/chats"), chat->id);
        std::printf("save 5000 messages (%.1f MB): call %.2f ms, on disk after %lld ms, worst loop gap %.2f ms "
                    "(targets: 16 ms blocked, 200 ms on disk)\n",
                    double(QFileInfo(path).size()) / 1e6, callMs, diskMs, worst);
        {
            // Floor: an atomic write of the same bytes.
            QFile saved(path);
            const QByteArray bytes = saved.open(QIODevice::ReadOnly) ? saved.readAll() : QByteArray();
            saved.close();
            // Restarted once the bytes are in memory, so the floor covers the write and the commit
            // but not the read.
            timer.restart();
            QSaveFile again(path + QStringLiteral(".floor"));
            if (!again.open(QIODevice::WriteOnly) || again.write(bytes) != bytes.size() || !again.commit())
                return 1;
            const qint64 floorMs = timer.elapsed();
            std::printf("floor: an atomic write of the same %.1f MB: %lld ms\n", bytes.size() / 1e6, floorMs);
            // The clock counts whole milliseconds, so a very quick write could read as 0; the
            // floor is kept at 1 or more.
            bench::report({"coding: save 5000 messages, on disk", double(diskMs), double(std::max<qint64>(floorMs, 1)),
                           "ms", 200});
            QFile::remove(path + QStringLiteral(".floor"));
        }
        awaitTask(svc->drainWrites());
        awaitTask(CodingService::closeProject(QStringLiteral("p1")));
        // The saved chat, like the floor's copy before it, has to be gone before the next section,
        // which fills and lists the same folder. It is removed after the drain and the close have
        // been awaited.
        QFile::remove(path);
    }

    // ---- Load ----
    {
        const QString dir = folder + QStringLiteral("/.nolva/chats");
        QDir().mkpath(dir);
        for (int c = 0; c < 200; ++c) {
            CodingChat chat;
            chat.id = QString::number(1760000000000LL + c);
            chat.title = QStringLiteral("Чат %1").arg(c);
            for (int i = 0; i < 200; ++i)
                chat.messages.append(message(i, 120));
            QFile file(ChatStore::chatPath(dir, chat.id));
            if (!file.open(QIODevice::WriteOnly))
                return 1;
            // The file is closed, and its buffer written out, as each turn of the loop ends, so
            // the chats are complete on disk before load() is timed.
            file.write(ChatFile::encode(chat));
        }
        CodingService *svc = CodingService::of(testProject());
        lag.start();
        QElapsedTimer timer;
        timer.start();
        awaitTask(svc->load());
        const qint64 loadMs = timer.elapsed();
        std::printf("load 200 chats of 200 messages: %lld ms, %d chats, worst loop gap %.2f ms (target: 400 ms)\n",
                    loadMs, int(svc->chats().size()), lag.stopMs());
        // Floor: reading and parsing the same files.
        timer.restart();
        int parsed = 0;
        for (const QFileInfo &info : QDir(dir).entryInfoList(QDir::Files)) {
            QFile file(info.filePath());
            if (file.open(QIODevice::ReadOnly))
                parsed += QJsonDocument::fromJson(file.readAll()).isNull() ? 0 : 1;
        }
        const qint64 floorMs = timer.elapsed();
        std::printf("floor: reading and parsing the same %d files: %lld ms\n", parsed, floorMs);
        bench::report({"coding: load 200 chats of 200 messages", double(loadMs), double(std::max<qint64>(floorMs, 1)),
                       "ms", 400});
        awaitTask(CodingService::closeProject(QStringLiteral("p1")));
    }

    // ---- Deltas ----
    {
        CodingService *svc = CodingService::of(testProject());
        awaitTask(svc->load());
        ChatPtr chat = awaitTask(svc->newChat());
        auto *session = new ScriptedSession;
        svc->attachSession(session, chat);
        int notifications = 0;
        QObject::connect(svc, &CodingService::changed, [&notifications] { ++notifications; });
        int sent = 0;
        QTimer feed;
        feed.setInterval(1);
        QElapsedTimer timer;
        QObject::connect(&feed, &QTimer::timeout, [&] {
            // Catch up to 1,000 fragments a second of wall time.
            const qint64 due = timer.elapsed();
            // The amount sent follows the clock, not the number of ticks, so late ticks do not
            // lower the rate: a tick at 40 ms with 35 sent plays 5 at once. The second limit ends
            // the feed at 10,000.
            while (sent < due && sent < 10000) {
                session->play({AgentTextDelta{QStringLiteral("фрагмент %1 ").arg(sent)}});
                ++sent;
            }
        });
        timer.start();
        lag.start();
        feed.start();
        // The feed needs about 10 s; the 20 s bound ends the wait when the loop cannot keep up,
        // and the printed count then stays below 10,000.
        spinUntil([&] { return sent >= 10000; }, 20000);
        feed.stop();
        const double seconds = double(timer.elapsed()) / 1000.0;
        // Called after the span is measured, but before the notification count and the length of
        // the text are read for the print.
        svc->flushLive();
        std::printf("%d fragments in %.1f s: %d notifications (%.1f a second; target 5), worst loop gap %.2f ms "
                    "(target: 50 ms), live text %lld characters\n",
                    sent, seconds, notifications, notifications / seconds, lag.stopMs(),
                    (long long)chat->messages.last().text.size());
        awaitTask(CodingService::closeProject(QStringLiteral("p1")));
    }
    CodingService::resetForTests();
    return 0;
}
