// Figures of the coding screen while an agent streams: 1,000 text
// fragments a second for 10 s into a chat that the open screen shows. It
// prints how often the service notified, how often the message list was
// rebuilt or grew, and the event loop's worst lag (a 5 ms probe timer).
// Targets: at most 5 notifications a second, no rebuild per fragment, lag
// under 50 ms.
#include "bench_report.h"
#include "core/app_settings.h"
#include "core/clock.h"
#include "core/project_paths.h"
#include "core/test_resets.h"
#include "services/coding/coding_service.h"
#include "support/await.h"
#include "support/test_settings.h"
#include "ui/coding/coding_screen.h"
#include "ui/coding/conversation_view.h"

#include "../tests/services/coding/coding_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

class StreamingSession : public ScriptedSession
{
public:
    void push(const AgentEvent &event) { emitEvent(event); }
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TestResets::resetAll();
    TempSettings settings;
    QTemporaryDir tmp;
    ProjectPaths::setSupportForTests(tmp.path() + QStringLiteral("/support"));
    const Project project = testProject();
    const QString folder = bindFolder(tmp, project.id);

    // A chat with some history, shown by the screen.
    CodingChat history;
    history.id = QStringLiteral("100");
    history.title = QStringLiteral("Сборка v1");
    history.kind = QStringLiteral("express");
    for (int i = 0; i < 300; ++i)
        history.messages << CodingMsg::make(i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"),
                                            QStringLiteral("Сообщение %1: ").arg(i)
                                                + QStringLiteral("текст ").repeated(40));
    QDir().mkpath(folder + QStringLiteral("/.nolva/chats"));
    QFile file(folder + QStringLiteral("/.nolva/chats/100.json"));
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(ChatFile::encode(history));
    file.close();

    QWidget window;
    window.resize(1200, 800);
    CodingScreenParams params;
    params.project = project;
    params.express = true;
    auto *screen = new CodingScreen(params, &window);
    screen->resize(window.size());
    window.show();
    CodingService *svc = CodingService::of(project);
    if (!spinUntil([svc] { return svc->chatById(QStringLiteral("100")) != nullptr; }))
        return 1;
    auto switching = svc->switchTo(svc->chatById(QStringLiteral("100")));
    awaitTask(std::move(switching));
    QCoreApplication::processEvents();

    auto *session = new StreamingSession;
    svc->attachSession(session, svc->chatById(QStringLiteral("100")));
    session->push(AgentToolUse{QStringLiteral("Bash"), {}});
    spinFor(100);

    ConversationModel *model = screen->conversation()->model();
    int notifications = 0;
    int resets = 0;
    int inserts = 0;
    QObject::connect(svc, &CodingService::changed, [&notifications] { ++notifications; });
    QObject::connect(model, &QAbstractItemModel::modelReset, [&resets] { ++resets; });
    QObject::connect(model, &QAbstractItemModel::rowsInserted, [&inserts] { ++inserts; });

    // 10 fragments every 10 ms for 10 s; a 5 ms probe measures the lag.
    constexpr int seconds = 10;
    int fragments = 0;
    QElapsedTimer clock;
    clock.start();
    QTimer feed;
    feed.setTimerType(Qt::PreciseTimer);
    QObject::connect(&feed, &QTimer::timeout, [&] {
        const qint64 due = clock.elapsed(); // one fragment per millisecond
        while (fragments < int(due) && fragments < seconds * 1000) {
            session->push(AgentTextDelta{QStringLiteral("слово ")});
            ++fragments;
        }
    });
    qint64 worstLag = 0;
    qint64 lastProbe = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (lastProbe > 0)
            worstLag = std::max(worstLag, now - lastProbe - 5);
        lastProbe = now;
    });
    feed.start(10);
    probe.start(5);
    while (clock.elapsed() < seconds * 1000 + 500)
        waitForEvents(5);
    feed.stop();
    probe.stop();
    session->push(AgentTurnDone{});
    QCoreApplication::processEvents();

    const double perSecond = double(notifications) / seconds;
    std::printf("%d fragments in %d s with the screen open: %d notifications (%.1f a second, target <= 5), "
                "%d list rebuilds, %d row inserts, worst event-loop lag %lld ms (target < 50)\n",
                fragments, seconds, notifications, perSecond, resets, inserts, worstLag);
    const bool ok = perSecond <= 5.0 && resets == 0 && inserts <= 2 && worstLag < 50;
    std::printf("%s\n", ok ? "within targets" : "OUTSIDE TARGETS");
    // Counts and a lag, not a cost of work: no floor to set beside them.
    bench::report({"coding screen: notifications a second", perSecond, 0, "/s", 5});
    bench::report({"coding screen: worst event-loop lag", double(worstLag), 0, "ms", 50});
    delete screen;
    CodingService::resetForTests();
    return ok ? 0 : 2;
}
