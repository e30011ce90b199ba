#pragma once
// What the coding-screen tests share: settings, a manual clock, a project
// bound to a temporary git folder with real chat files, the real coding
// service, a window holding the screen, and scripted sessions attached to
// the service's chats.
#include "core/test_resets.h"
#include "core/workplace_check.h"
#include "services/api/request_path.h"
#include "services/coding/coding_chat.h"
#include "services/coding/coding_service.h"
#include "support/manual_clock.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/coding/coding_screen.h"

#include "../../services/coding/coding_fixture.h"

#include <QFile>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>

struct CodingScreenStand
{
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<TempSettings> settings;
    std::unique_ptr<QTemporaryDir> tmp;
    std::unique_ptr<QWidget> window;
    // The loopback service every request of the screen goes to.
    std::unique_ptr<StandInService> service;
    Project project = testProject();
    QString folder;
    int checks = 0;   // readiness checks run
    int received = 0; // requests the loopback service received and answered
    int answered = 0;
    // Screens opened outside the express flow; each asks for the skip-coding
    // check and loads the flow, whose last read is the documents impact.
    int screens = 0;
    int flowsDone = 0;
    int skipChecks = 0;
    QList<WorkplaceCheck> checkRows;

    void setUp(bool withFolder = true)
    {
        clock = std::make_unique<ManualClock>();
        TestResets::resetAll();
        checks = 0;
        checkRows.clear();
        settings = std::make_unique<TempSettings>();
        tmp = std::make_unique<QTemporaryDir>();
        ProjectPaths::setSupportForTests(tmp->path() + QStringLiteral("/support"));
        service = std::make_unique<StandInService>();
        received = answered = screens = flowsDone = skipChecks = 0;
        QObject::connect(service.get(), &StandInService::requestReceived, [this] { ++received; });
        QObject::connect(service.get(), &StandInService::answerSent, [this](const RecordedRequest &r, int) {
            ++answered;
            if (r.path.endsWith(QStringLiteral("/docs/impact")))
                ++flowsDone;
            else if (r.path.endsWith(QStringLiteral("/skip-coding")) && r.method == "GET")
                ++skipChecks;
        });
        if (service->start())
            RequestPath::setEndpointOverride(RequestPath::Endpoint{service->url().toString(), QStringLiteral("token-1"),
                                                                   QStringLiteral("device-1")});
        if (withFolder)
            folder = bindFolder(*tmp, project.id);
        WorkplaceChecks::Provider provider;
        provider.check = [this](Project, QString) -> QCoro::Task<QList<WorkplaceCheck>> {
            ++checks;
            co_return QList<WorkplaceCheck>(checkRows); // a copy: co_return moves a member out
        };
        provider.agentLogin = []() -> QCoro::Task<WorkplaceCheck> { co_return WorkplaceCheck{}; };
        WorkplaceChecks::setProvider(provider);
        window = std::make_unique<QWidget>();
        window->resize(1200, 800);
    }
    void tearDown()
    {
        window.reset();
        // The screens' requests under way are answered before the service
        // goes (a failed read would wait for its retry on the manual clock).
        settleRequests();
        TestResets::resetAll();
        spinUntil([this] { return answered >= received; }, 5000);
        service.reset();
        // A read cut off by the service's end retries on the clock and then
        // meets a refused connection: many small steps give the sockets the
        // passes of the event loop they need to end it.
        for (int i = 0; i < 200; ++i) {
            clock->advance(std::chrono::milliseconds(50));
            QCoreApplication::processEvents();
        }
        // On a slow machine the cut-off read is seen only later. Every read
        // under way keeps a timer on this clock (its limits, its retry); a
        // timer left on it when it goes never fires, and its coroutine would
        // wait for ever: the clock moves on until none is armed.
        spinUntil([this] {
            clock->advance(std::chrono::milliseconds(50));
            return clock->armedCount() == 0;
        });
        RequestPath::setEndpointOverride(std::nullopt);
        WorkplaceChecks::resetForTests();
        settings.reset();
        clock.reset();
        tmp.reset();
    }

    // Waits until the opened screens' requests have been answered; before
    // the clock jumps, so that none of them times out meanwhile.
    bool settleRequests()
    {
        // A read that met a closed keep-alive connection retries 300 ms later
        // on the manual clock: the clock moves on in small steps meanwhile.
        return spinUntil(
            [this] {
                clock->advance(std::chrono::milliseconds(10));
                return flowsDone >= screens && skipChecks >= screens && answered >= received;
            },
            10000);
    }

    QString chatsDir(const QString &lane = {}) const
    {
        QString dir = folder + QStringLiteral("/.nolva/chats");
        if (!lane.isEmpty())
            dir += QStringLiteral("/lanes/") + lane;
        return dir;
    }
    // A chat file with messages of the given roles and texts.
    void putChat(const QString &id, const QString &title, const QString &kind = {}, const QString &lane = {},
                 const QList<CodingMsg> &messages = {})
    {
        CodingChat chat;
        chat.id = id;
        chat.title = title;
        chat.kind = kind;
        chat.messages = messages;
        QDir().mkpath(chatsDir(lane));
        QFile f(chatsDir(lane) + QStringLiteral("/") + id + QStringLiteral(".json"));
        if (f.open(QIODevice::WriteOnly))
            f.write(ChatFile::encode(chat));
    }

    CodingScreen *open(CodingScreenParams params = {})
    {
        if (params.project.id.isEmpty())
            params.project = project;
        if (!params.express)
            ++screens;
        auto *screen = new CodingScreen(params, window.get());
        screen->resize(window->size());
        window->show();
        return screen;
    }
    static CodingService *main(const Project &p = testProject()) { return CodingService::find(p.id); }
    // Waits until the main service has read its chat files (as many as
    // were put there) and the screen followed.
    bool loaded(CodingScreen *screen) const
    {
        const int files = int(QDir(chatsDir()).entryList({QStringLiteral("*.json")}, QDir::Files).size());
        const bool read = spinUntil([screen, files] { return screen->main()->chats().size() >= files; });
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return read;
    }
    // A session attached to a chat, working on a turn (an express chat
    // counts as working once the agent acts).
    static ScriptedSession *working(CodingService *svc, const ChatPtr &chat)
    {
        auto *session = new ScriptedSession;
        svc->attachSession(session, chat);
        session->play({AgentToolUse{QStringLiteral("Bash"), {}}});
        return session;
    }
};
