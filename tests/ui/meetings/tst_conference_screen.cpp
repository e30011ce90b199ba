// The meeting tab reached as a user does (project tab, "Чаты",
// "Конференции") against the loopback stand-in: the status table, create
// then join (the LiveKit room with "livekit.url", else the peer-to-peer
// meeting), leave and end with their requests, a running local recording
// stopped first, "conf.changed" reloading while a dialog is open, and a
// frame kept as a reference with its temporary file gone afterwards.
#include <QAudioDevice>

#include "core/shell_env.h"
#include "core/test_resets.h"
#include "services/meetings/conf_video.h"
#include "services/meetings/conference_screen_state.h"
#include "services/meetings/conference_service.h"
#include "services/meetings/sfu_conference.h"
#include "services/navigation/project_navigation.h"
#include "services/project_events/project_events.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/livekit_room_stand_in.h"
#include "support/private_mic.h"
#include "support/screenshot.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/chat/comms_screen.h"
#include "ui/common/error_notice.h"
#include "ui/common/snack_bar.h"
#include "ui/meetings/conf_record_button.h"
#include "ui/meetings/conference_room_view.h"
#include "ui/meetings/conference_screen.h"
#include "ui/meetings/meetings_area.h"
#include "ui/meetings/sfu_room_view.h"
#include "ui/ports/interviews_views.h"
#include "ui/ports/meetings_views.h"
#include "ui/project/project_screen.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {

using Script = LiveKitRoomStandIn::Script;

// Fills the interviews port for the peer-to-peer room. createThenJoin looks for the label by its
// object name to learn whether the room asked for an interview bar, which it does for a member and
// not for a client.
class BarViews : public InterviewsViews
{
public:
    QCoro::Task<std::optional<bool>> showInterviewAnswer(QWidget *, QString, QString, QString, QString, bool) override
    {
        // Finishes at once without an answer, so no dialog can hold up a case.
        co_return std::nullopt;
    }
    QWidget *conferenceInterviewBar(QWidget *parent, const Project &) override
    {
        auto *bar = new QLabel(QStringLiteral("интервью"), parent);
        bar->setObjectName(QStringLiteral("test.interview-bar"));
        return bar;
    }
};

// Builds one list entry and leaves out the keys that were not given, because a missing key and a
// zero are different cases for the card. A participants value of 0 is kept and shows as
// "участников: 0", while the default null drops the key.
QJsonObject meeting(const QString &id, const QString &title, const QString &status, const QJsonValue &participants = {},
                    const QJsonArray &videos = {})
{
    QJsonObject m{{"id", id}, {"title", title}};
    // Only a null string drops the status; an empty but non-null one would still be sent.
    if (!status.isNull())
        m.insert("status", status);
    if (!participants.isUndefined() && !participants.isNull())
        m.insert("participants", participants);
    if (!videos.isEmpty())
        m.insert("videos", videos);
    return m;
}

// A remote participant with one subscribed camera track, which is what the room needs to offer its
// capture button. "anna" gets the track id "cam-anna".
SfuParticipant withCamera(const QString &identity)
{
    SfuParticipant p;
    p.identity = identity;
    p.name = identity;
    SfuTrack t;
    t.sid = "cam-" + identity;
    t.source = SfuSource::Camera;
    t.subscribed = true;
    p.videoTracks = {t};
    return p;
}

// Looks in the temporary folder that initTestCase sets through TMPDIR, so frames of other running
// programs are not counted.
QStringList frameFolders()
{
    return QDir(QDir::tempPath()).entryList({"nolva-frame-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
}

} // namespace

// Each case scripts the answers of a loopback HTTP service and of a LiveKit room, opens the
// project screen through openTab, clicks as a user would and then checks three things: the face of
// the tab, the requests the service recorded and the room's log. Answers and room failures must be
// set before the click that needs them. Loading, joining and leaving are asynchronous, so checks
// on their outcome poll first. init builds this set-up anew for each case and cleanup takes it
// down, with the screen going first.
class TstConferenceScreen : public QObject
{
    Q_OBJECT

    PrivateMic _mic;
    // Set once in initTestCase. When false, only the peer-to-peer rows are skipped; the LiveKit
    // rows need no media and still run.
    bool _media = false;
    QTemporaryDir _tmp;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    // Shared between the case and the rooms made by the factory. The case writes failures, gates
    // and remotes into it before joining and reads the log afterwards, even when the room itself
    // is already gone.
    std::shared_ptr<Script> _script;
    QPointer<LiveKitRoomStandIn> _room;
    std::unique_ptr<ProjectScreen> _screen;

    // The func field alone decides the role: "client" may only join, "dev" may also create and end
    // meetings.
    static Project project(bool client = false)
    {
        Project p;
        p.id = QStringLiteral("p1");
        p.slug = QStringLiteral("shop");
        p.name = QStringLiteral("Магазин");
        p.func = client ? QStringLiteral("client") : QStringLiteral("dev");
        return p;
    }

    // Replaces the answer for the following list requests but reloads nothing. A case that changes
    // the list under an open tab must call load() or deliver "conf.changed" afterwards.
    void list(const QList<QJsonObject> &meetings)
    {
        QJsonArray items;
        for (const QJsonObject &m : meetings)
            items << m;
        _service->answer("GET", "/api/projects/p1/conferences", 200, QJsonObject{{"items", items}});
    }

    // Project tab, "Чаты", "Конференции".
    ConferenceScreen *openTab(bool client = false)
    {
        _screen = std::make_unique<ProjectScreen>(project(client));
        _screen->resize(1200, 800);
        _screen->show();
        _screen->open(ProjectRoutes::tab(ProjectTabId::Chats));
        auto *pill = _screen->findChild<QToolButton *>("chats.section.conferences");
        // Without the section there is nothing to open; callers check the returned pointer before
        // going on.
        if (!pill)
            return nullptr;
        QTest::mouseClick(pill, Qt::LeftButton);
        auto *tab = _screen->findChild<ConferenceScreen *>();
        // The tab loads its list when it is opened. Waiting for a card or for the empty text lets
        // the callers start from a finished first load; the result of the wait is not checked
        // here, so they still make their own checks.
        if (tab)
            spinUntil([tab] {
                return !tab->findChildren<QFrame *>("conference.card").isEmpty()
                    || tab->findChild<QLabel *>("conference.empty")->isVisible();
            });
        return tab;
    }

    // Reads one label from each visible card, top to bottom. isVisibleTo asks whether the card
    // would show if the tab did, so the result does not depend on the window being shown.
    static QStringList cardTexts(ConferenceScreen *tab, const QString &child)
    {
        // In the order they stand on the screen.
        QList<QFrame *> cards;
        for (QFrame *card : tab->findChildren<QFrame *>("conference.card"))
            if (card->isVisibleTo(tab))
                cards << card;
        // findChildren follows the object tree and not the layout, so the cards are sorted by
        // their vertical position. liveChangeWhileTyping relies on this when a new meeting appears
        // above an old one.
        std::sort(cards.begin(), cards.end(), [](QFrame *a, QFrame *b) { return a->y() < b->y(); });
        QStringList texts;
        for (QFrame *card : cards)
            texts << card->findChild<QLabel *>(child)->text();
        return texts;
    }

    // Null when no card has this id or the card has no such button. As cards come with an
    // asynchronous load, most callers first poll until the result is not null.
    static QPushButton *cardButton(ConferenceScreen *tab, const QString &id, const QString &name)
    {
        for (QFrame *card : tab->findChildren<QFrame *>("conference.card"))
            if (card->property("conferenceId").toString() == id)
                return card->findChild<QPushButton *>(name);
        return nullptr;
    }

    int joinEvents() const
    {
        int count = 0;
        // The comparison yields 0 or 1, so only events with the join action are counted and other
        // app events add nothing.
        for (const RecordedRequest &r : _service->requestsTo("POST", "/api/projects/p1/app-events"))
            count += r.json().toObject().value("action") == QLatin1String("app.conference.join");
        return count;
    }

    // init calls this before a case can join, because the peer-to-peer meeting takes its camera
    // and microphone from these sources.
    void useMedia()
    {
        ConferenceSources sources;
        sources.camera = QStringLiteral("videotestsrc is-live=true pattern=red");
        sources.microphone = _mic.device();
        sources.width = 160;
        sources.height = 120;
        sources.fps = 10;
        sources.silentPlayback = true;
        ConferenceService::setSources(sources);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Frames go into a temporary folder of this test alone.
        qputenv("TMPDIR", _tmp.path().toUtf8());
        // The second check runs only if the microphone is there. The result is kept instead of
        // skipping the class, since most cases do not need media.
        _media = _mic.skipReason().isEmpty() && conferenceMediaReady();
    }

    void init()
    {
        TestResets::resetAll();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // The address is known only after the service has started, and it must be in the settings
        // before a screen sends its first request.
        _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()}});
        MeetingsArea::install();
        Ports::install<InterviewsViews>(std::make_unique<BarViews>());
        _script = std::make_shared<Script>();
        // Each LiveKit join asks this factory for a new room. The rooms are built over the current
        // script, so a failure or gate which the case has set is met by its own join.
        SfuConference::setRoomFactory([this] {
            auto room = std::make_unique<LiveKitRoomStandIn>(_script);
            _room = room.get();
            return std::unique_ptr<SfuRoom>(std::move(room));
        });
        if (_media)
            useMedia();
        forgetRecordings();
    }

    // Local recordings of the project stay out of the next case.
    static void forgetRecordings() { QDir(awaitTask(ConfVideo::confDir("p1"))).removeRecursively(); }

    void cleanup()
    {
        // The order matters here: the screen goes first so that no tab reacts to the meetings
        // ending below, and the loopback service goes near the end so that requests still on their
        // way have someone to answer them.
        _screen.reset();
        // A failed check returns from its case early and can leave windows open; they are deleted
        // before the services they use are reset.
        for (QWidget *w : QApplication::topLevelWidgets())
            delete w;
        awaitTask(SfuConference::instance()->leave());
        awaitTask(ConferenceService::instance()->leave());
        // A running recording has to stop before its folder is removed below, or the recorder
        // could still be writing there.
        if (ConfVideo::instance()->recording())
            awaitTask(ConfVideo::instance()->stop());
        forgetRecordings();
        SfuConference::resetForTests();
        ConferenceService::resetForTests();
        _settings.reset();
        _service.reset();
        TestResets::resetAll();
    }

    void sectionComesWithTheMeetings()
    {
        list({});
        CommsScreen comms(project(), {}, QString(), {});
        comms.show();
        QVERIFY(comms.findChild<QToolButton *>("chats.section.conferences"));
        QVERIFY(!comms.findChild<ConferenceScreen *>()); // built on first opening
        // No request may go out until the section is opened, as the tab that loads the list does
        // not exist yet.
        QVERIFY(_service->requestsTo("GET", "/api/projects/p1/conferences").isEmpty());
        comms.openSection("Конференции");
        auto *tab = comms.findChild<ConferenceScreen *>();
        QVERIFY(tab && tab->isVisible());
        QTRY_COMPARE(_service->requestsTo("GET", "/api/projects/p1/conferences").size(), 1);
        QTRY_VERIFY(tab->findChild<QLabel *>("conference.empty")->isVisible());
        QCOMPARE(tab->findChild<QLabel *>("conference.empty")->text(), "Конференций пока не было");
        // Kept alive across sections.
        comms.openSection("С командой");
        comms.openSection("Конференции");
        // The same pointer means that switching sections hides the tab and does not rebuild it, so
        // an open meeting would keep its view.
        QCOMPARE(comms.findChild<ConferenceScreen *>(), tab);
    }

    void noSectionWithoutTheMeetings()
    {
        // The section depends on the installed port alone: without it the button, the entry in
        // sectionsFor() and the tab are all missing.
        Ports::remove<MeetingsViews>();
        CommsScreen plain(project(), {}, QString(), {});
        QVERIFY(!plain.findChild<QToolButton *>("chats.section.conferences"));
        QCOMPARE(CommsScreen::sectionsFor(), (QStringList{"С ИИ", "С командой"}));
        // Asking for a section that does not exist changes nothing, and "С ИИ" stays selected.
        plain.openSection("Конференции");
        QCOMPARE(plain.section(), "С ИИ");
    }

    // Each row is one list entry with the subtitle and the buttons its card must have. The
    // subtitle joins the status text and the number of participants with " · ", and leaves the
    // number out when the entry has none.
    void statusTable_data()
    {
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<bool>("join");
        QTest::addColumn<bool>("videos");
        QTest::addColumn<bool>("live");
        // The video is listed as not available, yet the button for videos is still expected: the
        // list only has to be non-empty.
        const QJsonArray one{QJsonObject{{"id", 1}, {"url", "/media/1.mp4"}, {"available", false}}};
        QTest::newRow("scheduled") << meeting("a", "А", "scheduled") << "запланирована" << true << false << false;
        QTest::newRow("live, 2 people") << meeting("a", "А", "live", 2) << "идёт сейчас · участников: 2" << true
                                        << false << true;
        // Zero is a number like others and is printed; an ended meeting cannot be joined.
        QTest::newRow("ended, none there")
            << meeting("a", "А", "ended", 0) << "завершена · участников: 0" << false << false << false;
        QTest::newRow("ended with videos")
            << meeting("a", "А", "ended", {}, one) << "завершена" << false << true << false;
        QTest::newRow("processing") << meeting("a", "А", "processing") << "обрабатывается" << false << false << false;
        QTest::newRow("transcribed with videos")
            << meeting("a", "А", "transcribed", 3, one) << "расшифрована · участников: 3" << false << true << false;
        // "failed" has no text of its own and is shown as it came, but unlike an unknown status it
        // takes the join button away.
        QTest::newRow("failed") << meeting("a", "А", "failed") << "failed" << false << false << false;
        QTest::newRow("failed with videos")
            << meeting("a", "А", "failed", {}, one) << "failed" << false << true << false;
        // An unknown status is shown unchanged and the meeting stays open for joining, so a status
        // added by the service later does not lock users out.
        QTest::newRow("unknown status") << meeting("a", "А", "paused") << "paused" << true << false << false;
        QTest::newRow("no status") << meeting("a", "А", QString()) << "" << true << false << false;
        // The number 7 becomes the id "7" and the text "5" is read as a count. As the status is
        // missing, the subtitle starts with the separator.
        QTest::newRow("numeric id, text count") << QJsonObject{{"id", 7}, {"title", "Б"}, {"participants", "5"}}
                                                << " · участников: 5" << true << false << false;
    }
    void statusTable()
    {
        QFETCH(QJsonObject, entry);
        QFETCH(QString, subtitle);
        QFETCH(bool, join);
        QFETCH(bool, videos);
        QFETCH(bool, live);
        // A text and a number stand beside the real entry. Since exactly one subtitle is expected
        // below, entries that are not objects must be dropped without spoiling the rest.
        _service->answer("GET", "/api/projects/p1/conferences", 200,
                         QJsonObject{{"items", QJsonArray{entry, "не встреча", 5}}});
        ConferenceScreen *tab = openTab();
        QVERIFY(tab);
        QTRY_COMPARE(cardTexts(tab, "conference.card.subtitle"), QStringList{subtitle});
        QCOMPARE(tab->face(), "list");
        // Cards carry their id as text, so a numeric id is turned into text in the same way before
        // the search: 7 is looked up as "7".
        const QString id
            = entry.value("id").isDouble() ? QString::number(entry.value("id").toInt()) : entry.value("id").toString();
        // Both buttons are present in the card for each row and are only hidden, so calling
        // isVisibleTo on the result is fine even when false is expected.
        QCOMPARE(cardButton(tab, id, "conference.join")->isVisibleTo(tab), join);
        QCOMPARE(cardButton(tab, id, "conference.videos")->isVisibleTo(tab), videos);
        auto *card = tab->findChild<QFrame *>("conference.card");
        QCOMPARE(card->findChild<QLabel *>("conference.card.icon")->property("live").toBool(), live);
        QVERIFY(!tab->findChild<QLabel *>("conference.empty")->isVisibleTo(tab));
        QVERIFY(tab->findChild<QPushButton *>("conference.create")->isVisibleTo(tab));
    }

    // A customer or guest can join but not start a meeting.
    void clientJoinsOnly()
    {
        list({meeting("c1", "Созвон", "live")});
        ConferenceScreen *tab = openTab(true);
        QVERIFY(tab);
        // For a client the button is not built at all, whereas a member has it from the start.
        QVERIFY(!tab->findChild<QPushButton *>("conference.create"));
        QTRY_VERIFY(cardButton(tab, "c1", "conference.join"));
        QVERIFY(cardButton(tab, "c1", "conference.join")->isEnabled());
    }

    // The join answer decides which room opens: a non-empty "livekit" address gives the face
    // "room", anything else in these rows gives "mesh". The role changes only what the user may do
    // inside.
    void createThenJoin_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("face");
        QTest::addColumn<bool>("kelra");
        QTest::addColumn<bool>("client");
        QTest::newRow("LiveKit, Kelra available")
            << QJsonObject{{"livekit", QJsonObject{{"url", "wss://room.example"}, {"token", "tok-1"}}},
                           {"kelra", QJsonObject{{"available", true}}}}
            << "room" << true << false;
        // An object under "kelra" is not enough; without "available" the button stays hidden.
        QTest::newRow("LiveKit, Kelra without available")
            << QJsonObject{{"livekit", QJsonObject{{"url", "wss://room.example"}, {"token", "tok-1"}}},
                           {"kelra", QJsonObject{{"state", "idle"}}}}
            << "room" << false << false;
        QTest::newRow("LiveKit for a client")
            << QJsonObject{{"livekit", QJsonObject{{"url", "wss://room.example"}, {"token", "tok-1"}}}} << "room"
            << false << true;
        QTest::newRow("no livekit: peer-to-peer") << QJsonObject{} << "mesh" << false << false;
        // A token without an address does not count as a LiveKit room, so this row has to fall
        // back to the peer-to-peer meeting.
        QTest::newRow("empty url: peer-to-peer")
            << QJsonObject{{"livekit", QJsonObject{{"url", ""}, {"token", "tok-1"}}}} << "mesh" << false << false;
        QTest::newRow("peer-to-peer for a client") << QJsonObject{} << "mesh" << false << true;
    }
    // A member creates "c9" and is taken into it without another click, while a client joins "c1"
    // from the list. After that both follow the same checks: one join request, one join event and
    // exactly one of the two services active.
    void createThenJoin()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, face);
        QFETCH(bool, kelra);
        QFETCH(bool, client);
        if (face == "mesh" && !_media)
            QSKIP("no media for a peer-to-peer meeting here");
        list({meeting("c0", "Раньше", "ended")});
        _service->answer("POST", "/api/projects/p1/conferences", 200, QJsonObject{{"id", "c9"}});
        _service->answer("POST", "/api/projects/p1/conferences/c9/join", 200, answer);
        _service->answer("POST", "/api/projects/p1/conferences/c1/join", 200, answer);
        _service->answer("POST", "/api/projects/p1/app-events", 200, QJsonObject{});
        ConferenceScreen *tab = openTab(client);
        QVERIFY(tab);
        QTRY_COMPARE(cardTexts(tab, "conference.card.title"), QStringList{"Раньше"});
        if (QTest::currentDataTag() == QLatin1String("LiveKit, Kelra available"))
            saveScreenshot(tab->window()->grab().toImage(), QStringLiteral("conference-tab-list"));
        const QString joinedId = client ? "c1" : "c9";
        if (client) {
            list({meeting("c1", "Созвон", "live")});
            // The new answer alone does not reach the open tab. Awaiting the load puts the card
            // there, so the button can be clicked on the next line without polling.
            awaitTask(tab->state()->load());
            cardButton(tab, "c1", "conference.join")->click();
        } else {
            tab->findChild<QPushButton *>("conference.create")->click();
            QDialog *dialog = openDialog("conference-new");
            QVERIFY(dialog);
            auto *topic = dialog->findChild<QLineEdit *>("conference-new.title");
            QCOMPARE(topic->text(), "Интервью с заказчиком");
            // The field has the focus when the dialog opens, so the user can type over the
            // suggested topic straight away.
            QCOMPARE(dialog->focusWidget(), topic);
            // The spaces around the topic are there to be trimmed: the request checked below must
            // carry "Показ макета".
            topic->setText("  Показ макета  ");
            // Set before the dialog is answered, because the reload that follows must already
            // contain "c9"; the live title at the end of the case is looked up in that list.
            list({meeting("c9", "Показ макета", "live"), meeting("c0", "Раньше", "ended")});
            QVERIFY(answerDialog("conference-new", "conference-new.create"));
        }
        QTRY_COMPARE(tab->face(), face);
        if (!client) {
            const auto created = _service->requestsTo("POST", "/api/projects/p1/conferences");
            QCOMPARE(created.size(), 1);
            QCOMPARE(created[0].json().toObject(), (QJsonObject{{"title", "Показ макета"}}));
        }
        const auto joins = _service->requestsTo("POST", "/api/projects/p1/conferences/" + joinedId + "/join");
        QCOMPARE(joins.size(), 1);
        // Joining sends the consent along with the request, whichever kind of room the answer then
        // opens.
        QCOMPARE(joins[0].json().toObject(), (QJsonObject{{"consent", true}}));
        QTRY_COMPARE(joinEvents(), 1);
        if (face == "room") {
            QVERIFY(SfuConference::instance()->active());
            QCOMPARE(SfuConference::instance()->conferenceId(), joinedId);
            QCOMPARE(SfuConference::instance()->projectId(), "p1");
            // value(0) gives an empty string for an empty log, so a room that never connected
            // fails the comparison instead of crashing the test.
            QCOMPARE(_script->log.value(0), "connect wss://room.example tok-1");
            QCOMPARE(SfuConference::instance()->kelraAvailable(), kelra);
            auto *view = tab->findChild<SfuRoomView *>();
            QVERIFY(view && view->isVisible());
            QCOMPARE(view->findChild<QPushButton *>("conference.kelra")->isVisible(), kelra);
            QCOMPARE(view->findChild<QPushButton *>("conference.end")->isVisible(), !client);
            // Only one of the two services may be active; the other branch makes the mirrored
            // check.
            QVERIFY(!ConferenceService::instance()->active());
        } else {
            QVERIFY(ConferenceService::instance()->active());
            QCOMPARE(ConferenceService::instance()->conferenceId(), joinedId);
            auto *view = tab->findChild<ConferenceRoomView *>();
            QVERIFY(view && view->isVisible());
            // The bar comes from BarViews and shows that the room asked the port for it; for a
            // client it must not have asked.
            QCOMPARE(view->findChild<QLabel *>("test.interview-bar") != nullptr, !client);
            QVERIFY(!SfuConference::instance()->active());
        }
        // The tab stays busy until the reload after the join has ended. The title is read only
        // then, as it comes from the reloaded list.
        QTRY_VERIFY(!tab->state()->busy());
        if (!client)
            QCOMPARE(tab->state()->liveTitle(), "Показ макета");
        saveScreenshot(tab->window()->grab().toImage(), QStringLiteral("conference-tab-%1").arg(face));
    }

    void createWithoutIdJoinsNothing()
    {
        list({});
        _service->answer("POST", "/api/projects/p1/conferences", 200, QJsonObject{});
        ConferenceScreen *tab = openTab();
        QVERIFY(tab);
        QTRY_COMPARE(_service->requestsTo("GET", "/api/projects/p1/conferences").size(), 1);
        tab->findChild<QPushButton *>("conference.create")->click();
        QVERIFY(answerDialog("conference-new", "conference-new.create"));
        // Two list requests are expected, one from opening the tab and one after the creation,
        // although there is no meeting to enter.
        QTRY_COMPARE(_service->requestsTo("GET", "/api/projects/p1/conferences").size(), 2);
        QTRY_VERIFY(!tab->state()->busy());
        // The star covers the paths of single meetings, so a join with an empty id would be caught
        // as well.
        QVERIFY(_service->requestsTo("POST", "/api/projects/p1/conferences/*").isEmpty());
        QCOMPARE(tab->face(), "list");
    }

    // A failed join shows in the banner; a room that did not let us in too.
    void joinFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("roomFailure");
        QTest::addColumn<QString>("banner");
        // The service's own "detail" is shown unchanged; a failure of the room gets a text in
        // front which says what did not work.
        QTest::newRow("the service refuses") << 403 << ""
                                             << "нет доступа";
        QTest::newRow("the room refuses") << 200 << "нет мест"
                                          << "Не удалось войти в комнату: нет мест";
    }
    void joinFailures()
    {
        QFETCH(int, status);
        QFETCH(QString, roomFailure);
        QFETCH(QString, banner);
        list({meeting("c1", "Созвон", "live")});
        // For the room's failure the service must agree to the join first, otherwise the
        // connection would never be tried.
        _service->answer("POST", "/api/projects/p1/conferences/c1/join", status,
                         status == 200 ? QJsonObject{{"livekit", QJsonObject{{"url", "wss://r"}, {"token", "t"}}}}
                                       : QJsonObject{{"detail", "нет доступа"}});
        // The script makes the room's "connect" fail with this text, which then has to appear in
        // the banner.
        if (!roomFailure.isEmpty())
            _script->failures.insert("connect", roomFailure);
        ConferenceScreen *tab = openTab();
        QVERIFY(tab);
        QTRY_VERIFY(cardButton(tab, "c1", "conference.join"));
        cardButton(tab, "c1", "conference.join")->click();
        QTRY_VERIFY(!tab->state()->busy());
        QCOMPARE(tab->face(), "list");
        QCOMPARE(tab->state()->error(), banner);
        auto *notice = tab->findChild<ErrorNotice *>("conference.error");
        QVERIFY(notice->isVisibleTo(tab));
        QVERIFY(notice->compact());
        // The join event is reported only for a join that succeeded, so neither kind of failure
        // may leave one.
        QCOMPARE(joinEvents(), 0);
        // The next good load clears it.
        awaitTask(tab->state()->load());
        QVERIFY(!notice->isVisibleTo(tab));
    }

    void leaveAndEnd_data()
    {
        QTest::addColumn<QString>("press");
        QTest::addColumn<QString>("answer"); // of the end dialog
        QTest::addColumn<bool>("recording");
        // Leaving and ending exclude each other: ending closes the meeting for all, and no
        // separate leave request may follow it.
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("face");
        QTest::newRow("leave") << "conference.leave"
                               << "" << false << QStringList{"leave"} << "list";
        QTest::newRow("leave while recording") << "conference.leave"
                                               << "" << true << QStringList{"leave"} << "list";
        QTest::newRow("end, confirmed") << "conference.end"
                                        << "conference-end.confirm" << false << QStringList{"end"} << "list";
        QTest::newRow("end while recording") << "conference.end"
                                             << "conference-end.confirm" << true << QStringList{"end"} << "list";
        // After a refusal in the dialog nothing is sent and the user stays in the room.
        QTest::newRow("end, cancelled") << "conference.end"
                                        << "conference-end.cancel" << false << QStringList{} << "room";
    }
    // Joins "c1", starts a recording if the row wants one, presses the button and answers the
    // dialog that only ending brings up. The face, the requests and the recording are checked
    // after that.
    void leaveAndEnd()
    {
        QFETCH(QString, press);
        QFETCH(QString, answer);
        QFETCH(bool, recording);
        QFETCH(QStringList, sent);
        QFETCH(QString, face);
        list({meeting("c1", "Созвон", "live")});
        _service->answer("POST", "/api/projects/p1/conferences/c1/join", 200,
                         QJsonObject{{"livekit", QJsonObject{{"url", "wss://r"}, {"token", "t"}}}});
        _service->answer("POST", "/api/projects/p1/conferences/c1/leave", 200, QJsonObject{});
        _service->answer("POST", "/api/projects/p1/conferences/c1/end", 200, QJsonObject{});
        ConferenceScreen *tab = openTab();
        QVERIFY(tab);
        QTRY_VERIFY(cardButton(tab, "c1", "conference.join"));
        cardButton(tab, "c1", "conference.join")->click();
        QTRY_COMPARE(tab->face(), "room");
        QTemporaryDir bin;
        // Both variables are remembered before the recording branch changes them. A null value
        // means that the variable was not set, which is why the end of the case may unset it
        // instead of writing an empty one.
        const QByteArray path = qgetenv("PATH");
        const QByteArray display = qgetenv("DISPLAY");
        if (recording) {
            // An ffmpeg that records until it reads "q".
            QFile ff(bin.filePath("ffmpeg"));
            QVERIFY(ff.open(QIODevice::WriteOnly));
            // Called with "-sources" the script ends at once. Otherwise it creates an empty file
            // under the last argument and waits for one byte on its input, so it runs until it is
            // told to stop.
            ff.write("#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = -sources ] && exit 0; done\n"
                     "for a in \"$@\"; do last=\"$a\"; done\n: > \"$last\"\nhead -c 1 > /dev/null\nexit 0\n");
            // Closed before it is run, since the system refuses to execute a file that is still
            // open for writing.
            ff.close();
            ff.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            // The folder goes in front of the old path, so this ffmpeg is found first while the
            // script can still find "head".
            qputenv("PATH", bin.path().toUtf8() + ":" + path);
            qputenv("DISPLAY", ":99");
            // Done after the variables have changed, here and again at the end, so that the shell
            // environment is taken from the new values.
            ShellEnv::resetForTests();
            tab->findChild<SfuRoomView *>()->findChild<ConfRecordButton *>()->click();
            // The recording must really be running before the button is pressed, or the row would
            // prove nothing about stopping it.
            QTRY_VERIFY(ConfVideo::instance()->recording());
        }
        auto *view = tab->findChild<SfuRoomView *>();
        view->findChild<QPushButton *>(press)->click();
        // Leaving asks nothing, so its rows have an empty answer and go straight on.
        if (!answer.isEmpty()) {
            QDialog *dialog = openDialog("conference-end");
            QVERIFY(dialog);
            QVERIFY(dialog->findChildren<QLabel *>().size() >= 2);
            // Nothing goes out while the question stands.
            QVERIFY(_service->requestsTo("POST", "/api/projects/p1/conferences/c1/end").isEmpty());
            QVERIFY(SfuConference::instance()->active());
            QVERIFY(answerDialog("conference-end", answer));
        }
        QTRY_COMPARE(tab->face(), face);
        const auto count = [this](const QString &what) {
            return _service->requestsTo("POST", "/api/projects/p1/conferences/c1/" + what).size();
        };
        // Three loads make up the whole visit: opening the tab, joining, and coming back to the
        // list.
        if (face == "list")
            QTRY_COMPARE(_service->requestsTo("GET", "/api/projects/p1/conferences").size(), 3);
        QCOMPARE(count("leave"), sent.contains("leave") ? 1 : 0);
        QCOMPARE(count("end"), sent.contains("end") ? 1 : 0);
        QCOMPARE(SfuConference::instance()->active(), face == "room");
        // The room's own connection must have been closed too, besides the request to the service.
        if (face == "list")
            QVERIFY(_script->log.contains("disconnect"));
        if (recording) {
            // No polling here: the recording has to be over by the time the list is back, because
            // it is stopped before the meeting is left.
            QVERIFY(!ConfVideo::instance()->recording());
            qputenv("PATH", path);
            if (display.isNull())
                qunsetenv("DISPLAY");
            else
                qputenv("DISPLAY", display);
            ShellEnv::resetForTests();
        }
    }

    void endFailureShowsUntilReload()
    {
        list({meeting("c1", "Созвон", "live")});
        _service->answer("POST", "/api/projects/p1/conferences/c1/join", 200,
                         QJsonObject{{"livekit", QJsonObject{{"url", "wss://r"}, {"token", "t"}}}});
        _service->answer("POST", "/api/projects/p1/conferences/c1/end", 409, QJsonObject{{"detail", "уже закрыта"}});
        // Takes the place of the answer set by list(). The three replies go to the opening, to the
        // reload after the join and to the reload after the failed end, so only the last one
        // brings "сбой".
        _service->answerSequence(
            "GET", "/api/projects/p1/conferences",
            {StandInAnswer::json(200, QJsonObject{{"items", QJsonArray{meeting("c1", "Созвон", "live")}}}),
             StandInAnswer::json(200, QJsonObject{{"items", QJsonArray{meeting("c1", "Созвон", "live")}}}),
             StandInAnswer::json(500, QJsonObject{{"detail", "сбой"}})});
        ConferenceScreen *tab = openTab();
        QVERIFY(tab);
        QTRY_VERIFY(cardButton(tab, "c1", "conference.join"));
        cardButton(tab, "c1", "conference.join")->click();
        QTRY_COMPARE(tab->face(), "room");
        tab->findChild<SfuRoomView *>()->findChild<QPushButton *>("conference.end")->click();
        QVERIFY(answerDialog("conference-end", "conference-end.confirm"));
        // A refused end still takes the user out of the room; staying would tie them to a meeting
        // the service calls closed.
        QTRY_COMPARE(tab->face(), "list");
        // The reload failed too: its text stands now; the leave was not sent.
        QTRY_COMPARE(tab->state()->error(), "сбой");
        QVERIFY(_service->requestsTo("POST", "/api/projects/p1/conferences/c1/leave").isEmpty());
        QCOMPARE(_service->requestsTo("POST", "/api/projects/p1/conferences/c1/end").size(), 1);
    }

    // The room's title follows the list; a meeting gone from it is "Встреча".
    void liveTitleFollowsTheList()
    {
        list({meeting("c1", "Созвон", "live")});
        _service->answer("POST", "/api/projects/p1/conferences/c1/join", 200,
                         QJsonObject{{"livekit", QJsonObject{{"url", "wss://r"}, {"token", "t"}}}});
        ConferenceScreen *tab = openTab();
        QVERIFY(tab);
        QTRY_VERIFY(cardButton(tab, "c1", "conference.join"));
        cardButton(tab, "c1", "conference.join")->click();
        QTRY_COMPARE(tab->face(), "room");
        QCOMPARE(tab->state()->liveTitle(), "Созвон");
        list({meeting("c1", "Созвон · переименован", "live")});
        // The payload is empty, so the name of the event alone has to start the reload.
        ProjectEvents::of("p1")->deliver("conf.changed", QJsonObject{});
        QTRY_COMPARE(tab->state()->liveTitle(), "Созвон · переименован");
        list({});
        ProjectEvents::of("p1")->deliver("conf.changed", QJsonObject{});
        // The meeting has gone from the list but not from the LiveKit room: the title falls back
        // while the user stays inside.
        QTRY_COMPARE(tab->state()->liveTitle(), "Встреча");
        QCOMPARE(tab->face(), "room");
    }

    // Another join (the live interview, another project's tab) takes the
    // LiveKit room: the service hears that we left, once.
    void anotherJoinTakesTheRoom()
    {
        list({meeting("c1", "Созвон", "live")});
        _service->answer("POST", "/api/projects/p1/conferences/c1/join", 200,
                         QJsonObject{{"livekit", QJsonObject{{"url", "wss://r"}, {"token", "t"}}}});
        _service->answer("POST", "/api/projects/p1/conferences/c1/leave", 200, QJsonObject{});
        ConferenceScreen *tab = openTab();
        QVERIFY(tab);
        QTRY_VERIFY(cardButton(tab, "c1", "conference.join"));
        cardButton(tab, "c1", "conference.join")->click();
        QTRY_COMPARE(tab->face(), "room");
        // The join's own reload ends before the count is taken.
        QTRY_VERIFY(!tab->state()->busy());
        const int loads = _service->requestsTo("GET", "/api/projects/p1/conferences").size();
        // This join bypasses the tab and has no project. The tab must notice by itself that the
        // shared room now belongs to "kelra-talk" and report leaving "c1".
        QVERIFY(awaitTask(SfuConference::instance()->join("", "kelra-talk", "t2", "wss://other", false)));
        QTRY_COMPARE(_service->requestsTo("POST", "/api/projects/p1/conferences/c1/leave").size(), 1);
        // Exactly one load more than before: losing the room refreshes the list once, not once for
        // each change the room announces.
        QTRY_COMPARE(_service->requestsTo("GET", "/api/projects/p1/conferences").size(), loads + 1);
        // Its owner leaves that room later: nothing more goes to the service.
        awaitTask(SfuConference::instance()->leave());
        QTRY_COMPARE(tab->face(), "list");
        QVERIFY(_service->requestsTo("POST", "/api/projects/p1/conferences/kelra-talk/*").isEmpty());
        QCOMPARE(_service->requestsTo("POST", "/api/projects/p1/conferences/c1/leave").size(), 1);
    }

    // The chats tab is left while the LiveKit join still publishes the
    // microphone: the join ends in the room and touches nothing of the tab.
    void tabLeftWhileJoining()
    {
        list({meeting("c1", "Созвон", "live")});
        _service->answer("POST", "/api/projects/p1/conferences/c1/join", 200,
                         QJsonObject{{"livekit", QJsonObject{{"url", "wss://r"}, {"token", "t"}}}});
        auto publishing = std::make_shared<MeetingWake>();
        // The gate holds the room inside switching on the microphone until fire() is called, which
        // keeps the join unfinished for as long as the case needs.
        _script->gates.insert("mic", publishing);
        ConferenceScreen *tab = openTab();
        QVERIFY(tab);
        QTRY_VERIFY(cardButton(tab, "c1", "conference.join"));
        // A QPointer turns null when its object is destroyed, so it shows later that the tab's
        // state is really gone.
        QPointer<ConferenceScreenState> state = tab->state();
        cardButton(tab, "c1", "conference.join")->click();
        // Reaching this entry means that the join now waits at the gate; leaving the tab earlier
        // would test a different moment.
        QTRY_VERIFY(_script->log.contains("mic on"));
        _screen->open(ProjectRoutes::tab(ProjectTabId::Files));
        // The state has to be destroyed before the gate opens, otherwise the join would end while
        // its tab was still there.
        QTRY_VERIFY(!state);
        publishing->fire();
        // The room finished its step although nobody was left to be told, and a touch on the
        // destroyed state would crash here.
        QTRY_VERIFY(_script->log.contains("mic on done"));
    }

    // "conf.changed" reloads the list while the new-meeting dialog is open,
    // and the peer-to-peer meeting notifies while the user types.
    void liveChangeWhileTyping()
    {
        list({meeting("c1", "Первая", "live")});
        ConferenceScreen *tab = openTab();
        QVERIFY(tab);
        QTRY_COMPARE(cardTexts(tab, "conference.card.title"), QStringList{"Первая"});
        tab->findChild<QPushButton *>("conference.create")->click();
        QDialog *dialog = openDialog("conference-new");
        QVERIFY(dialog);
        auto *topic = dialog->findChild<QLineEdit *>("conference-new.title");
        topic->clear();
        // insert() writes at the cursor as typing does. The second part added after the reload
        // gives "Демо макета" only if neither the text nor the cursor was disturbed.
        topic->insert("Демо");
        list({meeting("c2", "Новая", "scheduled"), meeting("c1", "Первая", "ended")});
        ProjectEvents::of("p1")->deliver("conf.changed", QJsonObject{});
        QTRY_COMPARE(cardTexts(tab, "conference.card.title"), (QStringList{"Новая", "Первая"}));
        // Emitted by hand, so the notification is tested without a running peer-to-peer meeting or
        // its media.
        Q_EMIT ConferenceService::instance()->changed();
        topic->insert(" макета");
        QVERIFY(dialog->isVisible());
        QCOMPARE(topic->text(), "Демо макета");
        QCOMPARE(cardTexts(tab, "conference.card.subtitle"), (QStringList{"запланирована", "завершена"}));
        QVERIFY(answerDialog("conference-new", "conference-new.cancel"));
        // The dialog is asked for with 0 because the surrounding macro already does the waiting.
        QTRY_VERIFY(!openDialog("conference-new", 0));
        QVERIFY(_service->requestsTo("POST", "/api/projects/p1/conferences").isEmpty());
    }

    // Four ways a captured frame can end: uploaded, discarded in the dialog, refused by the
    // service, or never taken. The temporary folder must be gone after each of them.
    void captureIntoReference_data()
    {
        QTest::addColumn<QString>("captureFailure");
        QTest::addColumn<QString>("button"); // of the reference dialog
        QTest::addColumn<int>("uploadStatus");
        QTest::addColumn<QString>("notice");
        QTest::newRow("saved") << ""
                               << "conference-reference.save" << 200 << "Эталон сохранён — агент увидит его в задании";
        QTest::newRow("cancelled") << ""
                                   << "conference-reference.cancel" << 200 << "";
        QTest::newRow("upload fails") << ""
                                      << "conference-reference.save" << 413 << "слишком большой";
        // Without a frame no dialog opens, so the button is empty and only the message is left to
        // check.
        QTest::newRow("no frame") << "кодек"
                                  << "" << 200 << "Кадр не снялся: кодек";
    }
    void captureIntoReference()
    {
        QFETCH(QString, captureFailure);
        QFETCH(QString, button);
        QFETCH(int, uploadStatus);
        QFETCH(QString, notice);
        list({meeting("c1", "Созвон", "live")});
        _service->answer("POST", "/api/projects/p1/conferences/c1/join", 200,
                         QJsonObject{{"livekit", QJsonObject{{"url", "wss://r"}, {"token", "t"}}}});
        _service->answer("POST", "/api/projects/p1/mockup-refs", uploadStatus,
                         uploadStatus == 200 ? QJsonObject{{"id", "r1"}} : QJsonObject{{"detail", "слишком большой"}});
        if (!captureFailure.isEmpty())
            _script->failures.insert("capture", captureFailure);
        // Set before the join, so that the room opens with a picture to capture.
        _script->remotes = {withCamera("anna")};
        ConferenceScreen *tab = openTab();
        QVERIFY(tab);
        QTRY_VERIFY(cardButton(tab, "c1", "conference.join"));
        cardButton(tab, "c1", "conference.join")->click();
        QTRY_COMPARE(tab->face(), "room");
        // The last message is shared by the whole program; emptying it keeps an older text from
        // being taken for the result of this capture.
        SnackBar::show(nullptr, QString());
        tab->findChild<SfuRoomView *>()->findChild<QToolButton *>("conference.capture")->click();
        if (!button.isEmpty()) {
            QDialog *dialog = openDialog("conference-reference");
            QVERIFY(dialog);
            QCOMPARE(dialog->width(), 560);
            QVERIFY(!dialog->findChild<QLabel *>("conference-reference.picture")->pixmap().isNull());
            auto *title = dialog->findChild<QLineEdit *>("conference-reference.title");
            QCOMPARE(dialog->focusWidget(), title);
            title->insert("  Форма заказа ");
            dialog->findChild<QPlainTextEdit *>("conference-reference.note")->setPlainText(" как у них \n");
            // While the dialog is open the frame's folder has to exist, which also proves that the
            // search pattern finds it; the later check for none would mean little otherwise.
            QCOMPARE(frameFolders().size(), 1);
            QVERIFY(answerDialog("conference-reference", button));
        }
        // A cancelled dialog promises no message, so there is nothing to wait for in that row.
        if (!notice.isEmpty())
            QTRY_COMPARE(SnackBar::lastMessage(), notice);
        // Polled because the removal follows the upload or the closed dialog; a failed upload must
        // not keep the file either.
        QTRY_VERIFY(frameFolders().isEmpty());
        const auto uploads = _service->requestsTo("POST", "/api/projects/p1/mockup-refs");
        // The refused upload counts too: the request was sent once and is not repeated.
        QCOMPARE(uploads.size(), button == "conference-reference.save" ? 1 : 0);
        if (uploads.isEmpty())
            return;
        // Keyed by name, so the order in which the form's parts are sent does not matter.
        QMap<QByteArray, RecordedRequest::Part> parts;
        for (const RecordedRequest::Part &part : uploads[0].multipart())
            parts.insert(part.name, part);
        // Both texts arrive trimmed: "  Форма заказа " loses its spaces and the note also loses
        // its line break.
        QCOMPARE(QString::fromUtf8(parts.value("title").content), "Форма заказа");
        QCOMPARE(QString::fromUtf8(parts.value("note").content), "как у них");
        QVERIFY(parts.value("file").isFile);
        QVERIFY(QString::fromLatin1(parts.value("file").fileName).startsWith("frame-"));
        QVERIFY(QString::fromLatin1(parts.value("file").fileName).endsWith(".jpg"));
        // Decoding the content shows that a real picture was sent before its temporary file was
        // removed, not just a name with the right ending.
        QVERIFY(!QImage::fromData(parts.value("file").content).isNull());
    }
};

QTEST_MAIN(TstConferenceScreen)
#include "tst_conference_screen.moc"
