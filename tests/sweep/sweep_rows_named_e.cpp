// The dialogs of "Промо" and of a live conference, opened by their buttons:
// the promo tools and the agent found in a folder of the sweep's own and
// the version's working folder on disk; the demo's live meeting joined as
// a LiveKit room (its join answered with a pass, the room client an
// in-process stand-in with one participant on camera).
#include "sweep/sweep_app.h"
#include "sweep/sweep_rows.h"

#include "core/app_settings.h"
#include "services/meetings/sfu_conference.h"
#include "services/meetings/sfu_livekit.h"
#include "services/promo/promo_service.h"
#include "support/await.h"
#include "support/livekit_room_stand_in.h"
#include "support/search_path.h"
#include "support/spin.h"
#include "ui/meetings/sfu_room_view.h"
#include "ui/promo/promo_screen.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace SweepRows {

namespace {

const QString p1 = QStringLiteral("p1");

// ---- "Промо" ----

PromoScreen *promoOf(QWidget *page)
{
    auto *promo = qobject_cast<PromoScreen *>(page);
    return promo ? promo : page ? page->findChild<PromoScreen *>() : nullptr;
}

QString toolsFolder(SweepApp &app)
{
    return QFileInfo(app.projectFolder(p1)).dir().filePath(QStringLiteral("promo-tools"));
}

// Everything the promo builds need is on this machine, the chosen version
// has its working folder: "Обновить" checks again and the buttons come on.
void promoReady(SweepApp &app)
{
    const QString bin = toolsFolder(app);
    QDir().mkpath(bin);
    for (const char *name : {"chromium", "ffmpeg", "espeak-ng", "python3", "claude"})
        TempSearchPath::script(bin, QString::fromLatin1(name), "exit 0");
    PromoTools::setSearchForTests(QStringList{bin}, bin);
    awaitTask(AppSettings::instance()->setAgentPath(QDir(bin).filePath(QStringLiteral("claude"))));
    PromoScreen *promo = promoOf(app.selectTab(p1, ProjectTabId::Promo));
    if (!promo)
        return;
    PromoScreenState *state = promo->state();
    app.waitFor([state] { return !state->loading() && !state->versionLabel().isEmpty(); });
    const QString folder = PromoService::folderOf(state->service().projectDir(), state->versionLabel());
    QDir().mkpath(folder);
    QFile materials(QDir(folder).filePath(QStringLiteral("MATERIALS.md")));
    if (materials.open(QIODevice::WriteOnly))
        materials.write("# Материалы версии\n");
    materials.close();
    click(promo, QStringLiteral("promo.refresh"));
    app.waitFor(
        [state] { return state->mayRefine(QStringLiteral("pdf")) && state->mayRefine(QStringLiteral("video")); });
    app.settle();
}

// The machine as it was: no promo tools, no agent.
void promoGone()
{
    PromoTools::setSearchForTests(std::nullopt, std::nullopt);
    awaitTask(AppSettings::instance()->setAgentPath(QString()));
}

// Escape on the dialog, as the user closes it.
void escape(QWidget *shown)
{
    if (shown && shown->isVisible()) {
        QWidget *window = shown->window();
        QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key_Escape);
    }
}

SweepRow promoRow(const QString &name, const QString &button)
{
    SweepRow row = overTab(name, p1, ProjectTabId::Promo, {}, clicking(button));
    row.reach = promoReady;
    row.close = [](SweepApp &, QWidget *shown) {
        escape(shown);
        promoGone();
    };
    return row;
}

// ---- the live conference ----

// The demo's live meeting of p1 hands out a LiveKit pass.
void roomPass(const RecordedRequest &request, StandInAnswer &answer)
{
    if (request.method != "POST" || request.path != QLatin1String("/api/projects/p1/conferences/conf-live/join")
        || answer.status != 200)
        return;
    QJsonObject body = QJsonDocument::fromJson(answer.body).object();
    body.insert(QStringLiteral("livekit"),
                QJsonObject{{"url", "wss://livekit.demo.nolva.test"}, {"token", "demo-room-token"}});
    answer.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
}

void roomReady(SweepApp &app)
{
    auto script = std::make_shared<LiveKitRoomStandIn::Script>();
    SfuParticipant anna{QStringLiteral("anna"), QStringLiteral("Анна Петрова"), {}};
    SfuTrack camera;
    camera.sid = QStringLiteral("TR_anna");
    camera.source = SfuSource::Camera;
    camera.subscribed = true;
    anna.videoTracks = {camera};
    script->remotes = {anna};
    SfuConference::setRoomFactory([script] { return std::make_unique<LiveKitRoomStandIn>(script); });
    app.service().setAnswerFilter(roomPass);
    app.selectTab(p1, ProjectTabId::Chats, ProjectTabs::chatsConferences());
    app.settle();
}

// Into the room from its card; the room view.
QWidget *joined(SweepApp &app)
{
    QWidget *page = app.selectTab(p1, ProjectTabId::Chats, ProjectTabs::chatsConferences());
    if (!page || (!SfuConference::instance()->active() && !click(page, QStringLiteral("conference.join"))))
        return nullptr;
    SfuRoomView *view = nullptr;
    app.waitFor([&] {
        view = page->findChild<SfuRoomView *>();
        return view && view->isVisible();
    });
    return view;
}

// Out of the room as the user leaves it, the room client as it was.
void roomGone(SweepApp &app)
{
    if (SfuConference::instance()->active()) {
        QWidget *page = app.selectTab(p1, ProjectTabId::Chats, ProjectTabs::chatsConferences());
        if (!page || !click(page, QStringLiteral("conference.leave")))
            awaitTask(SfuConference::instance()->leave());
        spinUntil([] { return !SfuConference::instance()->active(); });
    }
    SfuConference::setRoomFactory([] { return LiveKitClient::makeRoom(); });
}

SweepRow roomRow(const QString &name, std::function<QWidget *(SweepApp &, QWidget *view)> open)
{
    SweepRow row;
    row.name = QStringLiteral("dialog/") + name;
    row.kind = SweepKind::Dialog;
    row.reach = roomReady;
    row.open = [open](SweepApp &app) -> QWidget * {
        QWidget *view = joined(app);
        return view ? open(app, view) : nullptr;
    };
    row.close = [](SweepApp &app, QWidget *shown) {
        escape(shown);
        roomGone(app);
    };
    return row;
}

} // namespace

QList<SweepRow> namedDialogsE()
{
    QList<SweepRow> out;

    // "Промо": a new variant's brief, a variant's refinement, the clean-up.
    SweepRow brief = promoRow(QStringLiteral("promo-brief"), QStringLiteral("promo.build.pdf"));
    brief.dialogClass = QStringLiteral("PromoBriefDialog");
    out << brief;
    out << promoRow(QStringLiteral("promo-note"), QStringLiteral("promo.rework"));
    out << promoRow(QStringLiteral("promo-cleanup"), QStringLiteral("promo.cleanup"));

    // The room of a live conference in "Чаты" → "Конференции".
    out << roomRow(QStringLiteral("conference-end"), [](SweepApp &app, QWidget *view) {
        return app.opened([&] { click(view, QStringLiteral("conference.end")); });
    });
    out << roomRow(QStringLiteral("conference-reference"), [](SweepApp &app, QWidget *view) {
        return app.opened([&] { click(view, QStringLiteral("conference.capture")); });
    });
    // The participant's video over the whole window.
    out << roomRow(QStringLiteral("conference-fullscreen"), [](SweepApp &app, QWidget *view) -> QWidget * {
        if (!click(view, QStringLiteral("conference.fullscreen")))
            return nullptr;
        QWidget *window = view->window();
        PeerFullscreen *page = nullptr;
        app.waitFor([&] {
            page = window->findChild<PeerFullscreen *>();
            return page && page->isVisible();
        });
        return page;
    });
    return out;
}

} // namespace SweepRows
