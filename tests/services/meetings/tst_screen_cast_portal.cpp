// test-processors: 3
// Sharing the screen under Wayland: the desktop portal's ScreenCast (a
// stand-in on the test's session bus over a private PipeWire daemon with a
// pattern video node) chosen by the session type. The portal conversation
// and its malformed answers; the peer-to-peer capture reading pipewiresrc;
// the peer-to-peer and the LiveKit meetings sharing, refused, and ended by
// the system. Runs in a network namespace of its own for the LiveKit room.
#include "core/async.h"
#include "core/test_resets.h"
#include "services/meetings/conference_service.h"
#include "services/meetings/conference_streams.h"
#include "services/meetings/screen_cast.h"
#include "services/meetings/sfu_conference.h"
#include "services/meetings/sfu_livekit.h"
#include "services/meetings/sfu_livekit_room.h"
#include "support/await.h"
#include "support/livekit_stand_in.h"
#include "support/net_namespace.h"
#include "support/private_mic.h"
#include "support/screen_cast_portal_stand_in.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <sys/socket.h>
#include <sys/stat.h>

using namespace std::chrono_literals;
using StartAnswer = ScreenCastPortalStandIn::StartAnswer;

Q_DECLARE_METATYPE(StartAnswer)

namespace {

// Compared letter for letter with the exception's text and with the error of both kinds of
// meeting, so a change of wording has to be made here as well.
const QString refusal = QStringLiteral(
    "Система не дала показать экран: разрешите показ в окне выбора и нажмите «Показать экран» ещё раз.");

// False for a negative descriptor, for one that is already closed (fstat fails) and for an open
// one of another kind, such as a pipe.
bool isSocket(int fd)
{
    struct stat info
    {};
    return fd >= 0 && ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

// Turns the outcome of an attempt into one comparable string. Handlers are tried from the top, so
// the refusal comes first to keep its prefix; an exception of an unplanned type shows up as
// "unexpected: ..." in the comparison. An empty result means a cast was made, and it is dropped at
// once.
QString failureOf(QCoro::Task<std::unique_ptr<ScreenCast>> task)
{
    try {
        awaitTask(std::move(task), 30000);
    } catch (const ScreenCastRefused &e) {
        return QStringLiteral("refused: ") + e.message();
    } catch (const StateError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QStringLiteral("unexpected: ") + QString::fromUtf8(e.what());
    }
    return {};
}

// A token the way the service hands it out (the LiveKit stand-in reads "sub").
QString tokenFor(const QString &identity)
{
    // The parts of a token are base64url without padding. The third part is plain filler, not a
    // computed signature, and the identity goes into the JSON unescaped, so it must hold no quotes
    // or backslashes.
    const auto part = [](const QByteArray &json) {
        return json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    return QString::fromLatin1(part(R"({"alg":"HS256","typ":"JWT"})") + '.'
                               + part(QByteArray(R"({"sub":")") + identity.toUtf8() + R"(","video":{"room":"r1"}})")
                               + '.' + part("signature"));
}

// Track ids of the screen shares in the server's order. A share that has ended stays in the list:
// the second share of a test makes the size 2, and first() still names the first one.
QStringList screenShares(const LiveKitStandIn &standIn)
{
    QStringList out;
    for (const LiveKitStandIn::Track &t : standIn.tracks())
        if (t.source == QLatin1String("screen_share"))
            out << t.sid;
    return out;
}

} // namespace

class TstScreenCastPortal : public QObject
{
    Q_OBJECT
    PrivateMic _mic;
    // New for each test, so recorded calls and closes count from zero and no scripted answer leaks
    // into the next test.
    std::unique_ptr<ScreenCastPortalStandIn> _portal;

private Q_SLOTS:
    void initTestCase()
    {
        // Keeps files that go through the standard paths out of the user's own directories.
        QStandardPaths::setTestModeEnabled(true);
        QString why;
        if (!conferenceMediaReady(&why))
            QSKIP(qPrintable(why));
    }

    void init()
    {
        TestResets::resetAll();
        // Has to be in place before a test shares the screen, since the session type decides
        // whether the portal is used; cleanup takes it away again.
        qputenv("XDG_SESSION_TYPE", "wayland");
        _portal = std::make_unique<ScreenCastPortalStandIn>();
        if (!_portal->start())
            QSKIP(qPrintable(_portal->skipReason()));
    }

    void cleanup()
    {
        // A failed check returns from the test early and can leave a meeting running. Both kinds
        // are left while the portal still exists, so that a running share can close its session
        // with it.
        if (ConferenceService::instance()->active())
            awaitTask(ConferenceService::instance()->leave(), 20000);
        if (SfuConference::instance()->active())
            awaitTask(SfuConference::instance()->leave(), 20000);
        SfuConference::resetForTests();
        _portal.reset();
        qunsetenv("XDG_SESSION_TYPE");
    }

    // What is asked follows what the portal offers; the chosen node comes
    // with a socket to its daemon, and the session closes with the object.
    void conversation_data()
    {
        QTest::addColumn<uint>("offeredTypes");
        QTest::addColumn<uint>("offeredCursors");
        QTest::addColumn<uint>("types");
        QTest::addColumn<bool>("embedded");
        // The types are bits: monitor 1, window 2, virtual 4. Of the offered 7 only monitor and
        // window are asked for, so 3; the embedded cursor, bit 2 of the modes, is offered and
        // therefore chosen.
        QTest::newRow("monitor, window and virtual; every cursor") << 7u << 7u << 3u << true;
        QTest::newRow("monitor only; hidden cursor only") << 1u << 1u << 1u << false;
        // With no bits offered the request falls back to 3 instead of asking for nothing, while
        // the cursor mode is left out because the embedded one is not on offer.
        QTest::newRow("an offer of nothing asks for both") << 0u << 0u << 3u << false;
    }
    void conversation()
    {
        QFETCH(uint, offeredTypes);
        QFETCH(uint, offeredCursors);
        QFETCH(uint, types);
        QFETCH(bool, embedded);
        _portal->sourceTypes = offeredTypes;
        _portal->cursorModes = offeredCursors;
        std::unique_ptr<ScreenCast> cast = awaitTask(ScreenCast::start(), 30000);
        QVERIFY(cast);
        // The whole list is compared, so an extra, missing or reordered call fails too.
        QCOMPARE(_portal->calls(),
                 (QStringList{QStringLiteral("CreateSession"), QStringLiteral("SelectSources"), QStringLiteral("Start"),
                              QStringLiteral("OpenPipeWireRemote")}));
        const QVariantMap asked = _portal->selectOptions();
        QCOMPARE(asked.value(QStringLiteral("types")).toUInt(), types);
        QCOMPARE(asked.value(QStringLiteral("multiple")).toBool(), false);
        // Without an embedded cursor the key must be absent, not merely zero; reading a missing
        // key would give 0 as well, so presence is checked by itself.
        QCOMPARE(asked.contains(QStringLiteral("cursor_mode")), embedded);
        if (embedded)
            QCOMPARE(asked.value(QStringLiteral("cursor_mode")).toUInt(), 2u);
        QCOMPARE(cast->node(), _portal->node());
        QVERIFY(isSocket(cast->fd()));
        // The element text carries this cast's own descriptor and node: descriptor 12 and node 40
        // would give "pipewiresrc fd=12 path=40 do-timestamp=true".
        QCOMPARE(cast->source(),
                 QStringLiteral("pipewiresrc fd=%1 path=%2 do-timestamp=true").arg(cast->fd()).arg(_portal->node()));
        // The session stays open as long as the object lives. The close that follows its
        // destruction is polled for, as it travels over the bus.
        QCOMPARE(_portal->closes(), 0);
        cast.reset();
        QTRY_COMPARE_WITH_TIMEOUT(_portal->closes(), 1, 10000);
    }

    // The meeting that asked goes while the portal's offer is read: the
    // attempt ends, the session closes, and nothing more is asked for it.
    void ownerGoneWhileTheOfferIsRead()
    {
        // Leaves the reads of the offer unanswered, which gives the test a fixed point at which to
        // delete the owner.
        _portal->holdProperties = true;
        auto *owner = new QObject;
        bool gone = false;
        bool finished = false;
        // The lambda object is gone once this statement ends while its coroutine runs on, so it
        // captures nothing and gets all it needs as parameters, which live in the coroutine frame.
        // Two flags tell an end by ContextGone from an end of another kind.
        auto starting
            = [](QCoro::Task<std::unique_ptr<ScreenCast>> task, bool *ended, bool *finished) -> QCoro::Task<void> {
            try {
                auto cast = co_await std::move(task);
            } catch (const ContextGone &) {
                *ended = true;
            } catch (...) {
            }
            *finished = true;
        }(ScreenCast::start(owner), &gone, &finished);
        QTRY_VERIFY_WITH_TIMEOUT(_portal->propertyReads() > 0, 20000);
        // The owner goes before the answer is released, so the attempt resumes with its context
        // already deleted.
        delete owner;
        _portal->releaseProperties();
        QTRY_VERIFY_WITH_TIMEOUT(finished, 20000);
        QVERIFY(gone);
        QTRY_COMPARE_WITH_TIMEOUT(_portal->closes(), 1, 10000);
        // The session is created before the offer is read, so there is one to close; SelectSources
        // must not appear.
        QCOMPARE(_portal->calls(), (QStringList{QStringLiteral("CreateSession"), QStringLiteral("Close")}));
    }

    // A refusal, a failure and malformed answers end the attempt with a
    // clear text and close the session.
    void badAnswers_data()
    {
        QTest::addColumn<StartAnswer>("answer");
        QTest::addColumn<bool>("pipe");
        QTest::addColumn<QString>("failure");
        QTest::newRow("refused in the picker")
            << StartAnswer::Refused << false << QStringLiteral("refused: ") + refusal;
        QTest::newRow("other failure") << StartAnswer::Failed << false
                                       << QStringLiteral("портал не начал показ экрана");
        QTest::newRow("no streams") << StartAnswer::NoStreams << false
                                    << QStringLiteral("портал не назвал поток экрана");
        QTest::newRow("node id as text") << StartAnswer::NodeAsText << false
                                         << QStringLiteral("портал назвал поток экрана в непонятном виде");
        // Here Start succeeds and the fault comes one step later, with the descriptor, yet the
        // session still has to be closed.
        QTest::newRow("a pipe for the connection")
            << StartAnswer::Stream << true << QStringLiteral("портал дал вместо подключения к PipeWire не сокет");
    }
    void badAnswers()
    {
        QFETCH(StartAnswer, answer);
        QFETCH(bool, pipe);
        QFETCH(QString, failure);
        _portal->startAnswer = answer;
        _portal->pipeInsteadOfSocket = pipe;
        // Waits for the attempt to end, so the close checked next belongs to a finished failure.
        QCOMPARE(failureOf(ScreenCast::start()), failure);
        QTRY_COMPARE_WITH_TIMEOUT(_portal->closes(), 1, 10000);
    }

    // The capture reads the node through pipewiresrc; the system ending the
    // stream ends the capture without a second close, a stop closes it.
    void captureReadsThePortalStream_data()
    {
        QTest::addColumn<bool>("systemEnds");
        QTest::newRow("stopped by the meeting") << false;
        QTest::newRow("ended by the system") << true;
    }
    void captureReadsThePortalStream()
    {
        QFETCH(bool, systemEnds);
        // Declared before the capture, and so destroyed after it, because the capture is handed
        // its address.
        ConferenceRenderer preview;
        ConferenceSources sources;
        sources.width = 320;
        sources.height = 240;
        sources.fps = 15;
        const std::unique_ptr<ConferenceCapture> made = makeConferenceCapture(sources, &preview);
        ConferenceCapture &capture = *made;
        awaitTask(capture.startScreen(), 30000);
        QVERIFY(capture.sharing());
        // Several frames show that the stream keeps running, not just that a first picture came
        // through.
        QTRY_VERIFY_WITH_TIMEOUT(preview.frames() >= 5, 20000);
        const QImage frame = preview.frame();
        QCOMPARE(frame.size(), QSize(320, 240));
        // The pattern's first bar is light grey, its last dark.
        const QColor first = frame.pixelColor(10, 40);
        // A lower bound for each channel instead of an exact colour leaves room for scaling and
        // colour conversion.
        QVERIFY2(first.red() > 150 && first.green() > 150 && first.blue() > 150, qPrintable(first.name()));
        if (systemEnds) {
            // The spy has to exist before the stream is ended, or the signal could pass unseen.
            QSignalSpy ended(&capture, &ConferenceCapture::screenEnded);
            _portal->endStream();
            QVERIFY(ended.wait(10000));
            QVERIFY(!capture.sharing());
            QCOMPARE(_portal->closes(), 0);
        } else {
            capture.stopScreen();
            // Sharing is over as soon as stopScreen returns; only the close of the session may
            // arrive later.
            QVERIFY(!capture.sharing());
            QTRY_COMPARE_WITH_TIMEOUT(_portal->closes(), 1, 10000);
        }
    }

    // The peer-to-peer meeting: a refusal shows the system's text with no
    // permission flag; a share the system ends stops sharing; leaving
    // closes a running share's session.
    void peerToPeerShare()
    {
        // Checked here and not in init, so that tests without a meeting still run when there is no
        // private microphone.
        if (!_mic.skipReason().isEmpty())
            QSKIP(qPrintable(_mic.skipReason()));
        setMeetingSources();
        ConferenceService *meeting = ConferenceService::instance();
        QVERIFY(awaitTask(meeting->join(QStringLiteral("p1"), QStringLiteral("c1")), 30000));

        _portal->startAnswer = StartAnswer::Refused;
        awaitTask(meeting->toggleScreenShare(), 30000);
        QCOMPARE(meeting->error(), refusal);
        QVERIFY(!meeting->sharing());
        QVERIFY(!meeting->screenDenied());

        _portal->startAnswer = StartAnswer::Stream;
        awaitTask(meeting->toggleScreenShare(), 30000);
        // A share that succeeds also clears the text left by the refusal before it.
        QCOMPARE(meeting->error(), QString());
        QVERIFY(meeting->sharing());
        // Counted after the share began: with 12 frames so far, the wait ends at the 16th.
        const int before = meeting->localRenderer()->frames();
        QTRY_VERIFY_WITH_TIMEOUT(meeting->localRenderer()->frames() > before + 3, 20000);
        QCOMPARE(meeting->localRenderer()->frame().size(), QSize(160, 120));
        _portal->endStream();
        QTRY_VERIFY_WITH_TIMEOUT(!meeting->sharing(), 10000);
        QCOMPARE(_portal->closes(), 1); // the refused attempt's

        // Sharing can start anew after the system ended it. This time nothing stops it before the
        // leave, which has to bring the second close.
        awaitTask(meeting->toggleScreenShare(), 30000);
        QVERIFY(meeting->sharing());
        awaitTask(meeting->leave(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(_portal->closes(), 2, 10000);
    }

    // The LiveKit room over the real client: the portal's screen arrives at
    // the server as a screen share; a refusal shows the system's text and
    // no settings button; the system ending the stream stops sharing;
    // leaving closes a running share's session.
    void liveKitShare()
    {
        LiveKitStandIn standIn;
        SfuConference *room = joinLiveKit(standIn);
        // The helper has already recorded the skip or the failure, so returning is all that is
        // left to do.
        if (!room)
            return;

        _portal->startAnswer = StartAnswer::Refused;
        awaitTask(room->toggleScreenShare(), 30000);
        QCOMPARE(room->error(), refusal);
        QVERIFY(!room->sharing());
        QVERIFY(!room->screenDenied());
        QVERIFY(screenShares(standIn).isEmpty());

        _portal->startAnswer = StartAnswer::Stream;
        QSignalSpy arrived(&standIn, &LiveKitStandIn::mediaArrived);
        awaitTask(room->toggleScreenShare(), 30000);
        QCOMPARE(room->error(), QString());
        QVERIFY(room->sharing());
        QCOMPARE(screenShares(standIn).size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!arrived.isEmpty(), 20000);
        // The frames are reached through a separate interface of the room object; the cast gives
        // null if the room does not implement it.
        auto *video = dynamic_cast<RoomVideoSource *>(room->room());
        QVERIFY(video);
        QTRY_COMPARE_WITH_TIMEOUT(video->lastFrame(QStringLiteral("me"), screenShares(standIn).first()).size(),
                                  QSize(640, 480), 10000);

        _portal->endStream();
        QTRY_VERIFY_WITH_TIMEOUT(!room->sharing(), 10000);
        // The own participant may be null, hence the check first; the track is polled for because
        // it can go later than the sharing flag.
        QTRY_VERIFY_WITH_TIMEOUT(room->me() && room->me()->videoTracks.isEmpty(), 10000);
        QCOMPARE(_portal->closes(), 1); // the refused attempt's

        awaitTask(room->toggleScreenShare(), 30000);
        QVERIFY(room->sharing());
        QCOMPARE(screenShares(standIn).size(), 2);
        awaitTask(room->leave(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(_portal->closes(), 2, 10000);
    }

    // A second press while the picker is open opens no second picker and
    // publishes no second screen.
    void liveKitPressWhilePicking()
    {
        LiveKitStandIn standIn;
        SfuConference *room = joinLiveKit(standIn);
        if (!room)
            return;
        // Keeps the answer to Start back, so the picker counts as open until releaseStart.
        _portal->holdStart = true;
        const auto press = [](QCoro::Task<void> task, bool *done) -> QCoro::Task<void> {
            co_await std::move(task);
            *done = true;
        };
        bool firstDone = false;
        bool secondDone = false;
        auto first = press(room->toggleScreenShare(), &firstDone);
        QTRY_VERIFY_WITH_TIMEOUT(_portal->calls().contains(QStringLiteral("Start")), 20000);
        auto second = press(room->toggleScreenShare(), &secondDone);
        // Ends on either outcome, the second press returning or a second Start arriving. A second
        // picker thus fails at the count below with a plain number and not here as a timeout.
        QTRY_VERIFY_WITH_TIMEOUT(secondDone || _portal->calls().count(QStringLiteral("Start")) == 2, 20000);
        _portal->releaseStart();
        QTRY_VERIFY_WITH_TIMEOUT(firstDone && secondDone, 30000);
        QCOMPARE(_portal->calls().count(QStringLiteral("Start")), 1);
        QCOMPARE(screenShares(standIn).size(), 1);
        QVERIFY(room->sharing());
        awaitTask(room->leave(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(_portal->closes(), 1, 10000);
    }

    // Leaving the meeting while the picker is open takes the picker down
    // and closes the session.
    void leavingWhilePicking_data()
    {
        QTest::addColumn<bool>("liveKit");
        QTest::newRow("peer-to-peer meeting") << false;
        QTest::newRow("LiveKit room") << true;
    }
    void leavingWhilePicking()
    {
        QFETCH(bool, liveKit);
        LiveKitStandIn standIn;
        ConferenceService *meeting = ConferenceService::instance();
        SfuConference *room = nullptr;
        if (liveKit) {
            room = joinLiveKit(standIn);
            if (!room)
                return;
        } else {
            if (!_mic.skipReason().isEmpty())
                QSKIP(qPrintable(_mic.skipReason()));
            setMeetingSources();
            QVERIFY(awaitTask(meeting->join(QStringLiteral("p1"), QStringLiteral("c1")), 30000));
        }
        _portal->holdStart = true;
        bool done = false;
        // The attempt may end with an exception when its meeting is left; here it matters only
        // that it ends, so everything is caught.
        auto sharing = [](QCoro::Task<void> task, bool *finished) -> QCoro::Task<void> {
            try {
                co_await std::move(task);
            } catch (...) {
            }
            *finished = true;
        }(liveKit ? room->toggleScreenShare() : meeting->toggleScreenShare(), &done);
        QTRY_VERIFY_WITH_TIMEOUT(_portal->calls().contains(QStringLiteral("Start")), 20000);
        // The held Start is not released in this test, so a leave that waited for the picker's
        // answer would run into the timeout.
        awaitTask(liveKit ? room->leave() : meeting->leave(), 20000);
        // Request.Close takes down the pending picker; the session's own close is counted apart
        // from it.
        QTRY_VERIFY_WITH_TIMEOUT(_portal->calls().contains(QStringLiteral("Request.Close")), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(_portal->closes(), 1, 10000);
        // The pending toggle must finish too, as its coroutine writes to a local of this function.
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        QVERIFY(liveKit ? !room->sharing() : !meeting->sharing());
    }

private:
    // To be called before join. A generated red picture replaces the camera, and the 160 by 120
    // set here is the size the shared screen is expected to have in the local preview.
    void setMeetingSources()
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

    // Joins the LiveKit room of the stand-in with the microphone; none
    // (the test skipped or failed) when it cannot.
    SfuConference *joinLiveKit(LiveKitStandIn &standIn)
    {
        const QString network = TestNetwork::reason();
        QString why;
        // The first obstacle found gives the reason: the namespace, then the library, then the
        // microphone. An empty text at the end means the room can be joined.
        if (!network.isEmpty())
            why = network;
        else if (!LiveKitClient::load(&why))
            why = QStringLiteral("LiveKit client not loaded: ") + why;
        else
            why = _mic.skipReason();
        if (!why.isEmpty()) {
            // QSKIP and QFAIL contain a bare return, which does not compile in a function that
            // returns a pointer. The functions behind them are called directly, and null tells the
            // caller to stop.
            QTest::qSkip(qPrintable(why), __FILE__, __LINE__);
            return nullptr;
        }
        if (!standIn.listen(QHostAddress::LocalHost)) {
            QTest::qFail("the LiveKit stand-in does not listen", __FILE__, __LINE__);
            return nullptr;
        }
        // Set before the join so that the room publishes the private microphone; the other two
        // sources stay empty.
        LiveKitRoom::setSources({_mic.device().toUtf8(), {}, {}});
        SfuConference *room = SfuConference::instance();
        if (!awaitTask(room->join(QStringLiteral("p1"), QStringLiteral("conf-1"), tokenFor(QStringLiteral("me")),
                                  standIn.url(), false),
                       40000)) {
            QTest::qFail(qPrintable(room->error()), __FILE__, __LINE__);
            return nullptr;
        }
        return room;
    }
};

int main(int argc, char **argv)
{
    // Entered before the application object, so that what Qt sets up is already inside the
    // namespace. If this fails, TestNetwork::reason() is not empty and the LiveKit tests skip,
    // while the others still run.
    TestNetwork::enter(argc, argv);
    QGuiApplication app(argc, argv);
    TstScreenCastPortal test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screen_cast_portal.moc"
