// test-processors: 3
// The room client over the real LiveKit client library against the LiveKit
// stand-in, in a network namespace of its own (ICE needs a real interface).
// Skips when the library is not installed or the namespace cannot be made.
#include "services/meetings/media_devices.h"
#include "services/meetings/room_video.h"
#include "services/meetings/sfu_conference.h"
#include "services/meetings/sfu_livekit.h"
#include "services/meetings/sfu_livekit_room.h"
#include "support/await.h"
#include "support/livekit_stand_in.h"
#include "support/net_namespace.h"
#include "support/private_mic.h"
#include "support/private_x_server.h"

#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

using namespace std::chrono_literals;

namespace {

// A token the way the service hands it out (the stand-in reads "sub").
QString tokenFor(const QString &identity)
{
    const auto part = [](const QByteArray &json) {
        return json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    return QString::fromLatin1(part(R"({"alg":"HS256","typ":"JWT"})") + '.'
                               + part(QByteArray(R"({"sub":")") + identity.toUtf8() + R"(","video":{"room":"r1"}})")
                               + '.' + part("signature"));
}

QStringList identities(const QList<SfuParticipant> &participants)
{
    QStringList out;
    for (const SfuParticipant &p : participants)
        out << p.identity;
    return out;
}

// "kind source" of each publication the server confirmed, in order.
QStringList published(const LiveKitStandIn &standIn)
{
    QStringList out;
    for (const LiveKitStandIn::Track &t : standIn.tracks())
        out << t.kind + u' ' + t.source;
    return out;
}

QString sidOf(const LiveKitStandIn &standIn, const QString &source)
{
    for (const LiveKitStandIn::Track &t : standIn.tracks()) {
        if (t.source == source)
            return t.sid;
    }
    return {};
}

// Full periods of 48 kHz mono samples: rises from below -threshold to
// above +threshold (the hysteresis keeps codec noise from counting).
int periods(const QByteArray &pcm)
{
    constexpr int threshold = 2000;
    const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
    int rises = 0;
    bool low = false;
    for (qsizetype i = 0; i < pcm.size() / 2; ++i) {
        if (samples[i] < -threshold) {
            low = true;
        } else if (low && samples[i] > threshold) {
            low = false;
            ++rises;
        }
    }
    return rises;
}

// Streams this process plays into the sound server.
int soundServerStreams()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")});
    if (!pactl.waitForFinished(10000))
        return -1;
    const QByteArray mine
        = "application.process.id = \"" + QByteArray::number(QCoreApplication::applicationPid()) + '"';
    return int(pactl.readAllStandardOutput().count(mine));
}

} // namespace

class TstSfuLiveKitRoom : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        const QString network = TestNetwork::reason();
        if (!network.isEmpty())
            QSKIP(qPrintable(network));
        QString why;
        if (!LiveKitClient::load(&why))
            QSKIP(qPrintable(QStringLiteral("LiveKit client not loaded: ") + why));
    }

    void init()
    {
        _standIn = std::make_unique<LiveKitStandIn>();
        QVERIFY(_standIn->listen(QHostAddress::LocalHost));
    }

    void cleanup()
    {
        if (SfuConference::instance()->active())
            awaitTask(SfuConference::instance()->leave(), 20000);
        SfuConference::resetForTests();
        if (_room) {
            awaitTask(_room->disconnect(), 20000);
            awaitTask(_room->dispose());
        }
        _room.reset();
        _standIn.reset();
    }

    // Remote participants in the room at the join, arriving later and
    // leaving reach the room's participant list, each with an event.
    void remoteParticipantsComeAndGo_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::newRow("in the room at the join") << 0;
        QTest::newRow("joins after the client") << 300;
    }

    void remoteParticipantsComeAndGo()
    {
        QFETCH(int, delayMs);
        _standIn->addParticipant({QStringLiteral("anna"), QStringLiteral("Анна"), QStringLiteral("{}")},
                                 std::chrono::milliseconds(delayMs));
        _standIn->addParticipant({QStringLiteral("nobody"), QStringLiteral("Никто"), {}}, 24h);
        connectRoom(QStringLiteral("me"));
        QCOMPARE(_standIn->clientProtocol(), 17);
        QCOMPARE(_standIn->clientIdentity(), QStringLiteral("me"));
        QCOMPARE(_room->localParticipant().identity, QStringLiteral("me"));

        QTRY_COMPARE_WITH_TIMEOUT(identities(_room->remoteParticipants()), QStringList{QStringLiteral("anna")}, 10000);
        QCOMPARE(_room->remoteParticipants().first().name, QStringLiteral("Анна"));

        QSignalSpy events(_room.get(), &SfuRoom::roomEvent);
        _standIn->removeParticipant(QStringLiteral("anna"));
        QTRY_VERIFY_WITH_TIMEOUT(_room->remoteParticipants().isEmpty(), 10000);
        QVERIFY(!events.isEmpty());
    }

    // The client's own disconnect tells the server it leaves.
    void disconnectLeavesTheRoom()
    {
        connectRoom(QStringLiteral("me"));
        QSignalSpy left(_standIn.get(), &LiveKitStandIn::clientLeft);
        awaitTask(_room->disconnect(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!left.isEmpty() || !_standIn->connected(), 10000);
        QVERIFY(_standIn->requests().contains(QStringLiteral("leave")));
    }

    // The server ending the session ends the room: the client reports the
    // disconnect.
    void serverLeaveEndsTheRoom()
    {
        connectRoom(QStringLiteral("me"));
        QSignalSpy gone(_room.get(), &SfuRoom::disconnected);
        _standIn->endSession();
        QVERIFY(gone.wait(15000));
    }

    // A join publishes the microphone, and the camera when it is with
    // video; the server confirms each and their media reaches it. Without
    // video the first camera toggle publishes the camera. Microphone
    // toggles mute and unmute its publication.
    void joinPublishesTheMicrophoneAndTheCamera_data()
    {
        QTest::addColumn<bool>("withVideo");
        QTest::newRow("with video") << true;
        QTest::newRow("microphone only") << false;
    }

    void joinPublishesTheMicrophoneAndTheCamera()
    {
        QFETCH(bool, withVideo);
        if (!_mic.skipReason().isEmpty())
            QSKIP(qPrintable(_mic.skipReason()));
        LiveKitRoom::setSources({_mic.device().toUtf8(), QStringLiteral("videotestsrc is-live=true pattern=ball"), {}});
        QSignalSpy arrived(_standIn.get(), &LiveKitStandIn::mediaArrived);
        SfuConference *c = SfuConference::instance();
        QVERIFY2(awaitTask(c->join(QStringLiteral("p1"), QStringLiteral("conf-1"), tokenFor(QStringLiteral("me")),
                                   _standIn->url(), withVideo),
                           40000),
                 qPrintable(c->error()));
        QVERIFY(c->active());
        QCOMPARE(c->cameraOn(), withVideo);
        QStringList expected{QStringLiteral("audio microphone")};
        if (withVideo)
            expected << QStringLiteral("video camera");
        QCOMPARE(published(*_standIn), expected);
        if (!withVideo) {
            awaitTask(c->toggleCamera(), 20000);
            QVERIFY(c->cameraOn());
            expected << QStringLiteral("video camera");
            QCOMPARE(published(*_standIn), expected);
        }
        // One new stream of each published track's kind reaches the server.
        QStringList kinds;
        for (const QString &track : std::as_const(expected))
            kinds << track.section(u' ', 0, 0);
        const auto arrivedKinds = [&] {
            QStringList out;
            for (const QList<QVariant> &a : std::as_const(arrived))
                out << a.at(0).toString();
            out.sort();
            return out;
        };
        QTRY_COMPARE_WITH_TIMEOUT(arrivedKinds(), kinds, 20000);

        QSignalSpy muted(_standIn.get(), &LiveKitStandIn::trackMuted);
        awaitTask(c->toggleMic(), 20000);
        QVERIFY(!c->micOn());
        QTRY_COMPARE_WITH_TIMEOUT(muted.size(), 1, 10000);
        QCOMPARE(muted.last().at(0).toString(), sidOf(*_standIn, QStringLiteral("microphone")));
        QCOMPARE(muted.last().at(1).toBool(), true);
        awaitTask(c->toggleMic(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(muted.size(), 2, 10000);
        QCOMPARE(muted.last().at(1).toBool(), false);

        QSignalSpy left(_standIn.get(), &LiveKitStandIn::clientLeft);
        awaitTask(c->leave(), 20000);
        QVERIFY(!c->active());
        QTRY_VERIFY_WITH_TIMEOUT(!left.isEmpty(), 10000);
    }

    // A computer without a camera joins with the microphone alone, the
    // camera shown as off.
    void joinWithoutACamera()
    {
        if (!_mic.skipReason().isEmpty())
            QSKIP(qPrintable(_mic.skipReason()));
        if (!MediaDevices::firstCamera().isEmpty())
            QSKIP("this computer has a camera");
        LiveKitRoom::setSources({_mic.device().toUtf8(), QString(), {}});
        SfuConference *c = SfuConference::instance();
        QVERIFY2(awaitTask(c->join(QStringLiteral("p1"), QStringLiteral("conf-1"), tokenFor(QStringLiteral("me")),
                                   _standIn->url(), true),
                           40000),
                 qPrintable(c->error()));
        QVERIFY(c->active());
        QVERIFY(c->micOn());
        QVERIFY(!c->cameraOn());
        QCOMPARE(published(*_standIn), QStringList{QStringLiteral("audio microphone")});
    }

    // A camera toggled off while its first publication is under way is
    // published once, then muted: the last press decides.
    void cameraToggledOffWhilePublishing()
    {
        SfuConference *c = joinMicrophoneOnly();
        if (!c)
            return;
        LiveKitRoom::setSources({_mic.device().toUtf8(), QStringLiteral("videotestsrc is-live=true"), {}});
        QSignalSpy muted(_standIn.get(), &LiveKitStandIn::trackMuted);
        QCoro::Task<void> on = c->toggleCamera();
        QCoro::Task<void> off = c->toggleCamera();
        awaitTask(std::move(off), 20000);
        awaitTask(std::move(on), 20000);
        QVERIFY(!c->cameraOn());
        QCOMPARE(published(*_standIn),
                 (QStringList{QStringLiteral("audio microphone"), QStringLiteral("video camera")}));
        QTRY_COMPARE_WITH_TIMEOUT(muted.size(), 1, 10000);
        QCOMPARE(muted.last().at(0).toString(), sidOf(*_standIn, QStringLiteral("camera")));
        QCOMPARE(muted.last().at(1).toBool(), true);
    }

    // Speakers, the room's metadata and its recording state reach the
    // conference; speakers are replaced, never merged.
    void roomEventsReachTheConference()
    {
        SfuConference *c = joinMicrophoneOnly();
        if (!c)
            return;
        _standIn->setSpeakers({QStringLiteral("anna"), QStringLiteral("me")});
        QTRY_COMPARE_WITH_TIMEOUT(c->speakers(), (QSet<QString>{QStringLiteral("anna"), QStringLiteral("me")}), 10000);
        _standIn->setSpeakers({QStringLiteral("anna")});
        QTRY_COMPARE_WITH_TIMEOUT(c->speakers(), QSet<QString>{QStringLiteral("anna")}, 10000);
        _standIn->setSpeakers({});
        QTRY_VERIFY_WITH_TIMEOUT(c->speakers().isEmpty(), 10000);

        _standIn->updateRoom(QStringLiteral(R"({"video":{"by":"Анна"}})"), true);
        QTRY_VERIFY_WITH_TIMEOUT(c->recording() && c->serverVideo(), 10000);
        QCOMPARE(c->serverVideo()->by, QStringLiteral("Анна"));
        _standIn->updateRoom(QStringLiteral("not json"), false);
        QTRY_VERIFY_WITH_TIMEOUT(!c->recording() && !c->serverVideo(), 10000);
        QVERIFY(c->error().isEmpty());
    }

    // A cut connection that the client cannot restore (the server sends
    // it away when it comes back) is reported; the room stays joined until
    // the user leaves.
    void cutConnectionIsReported()
    {
        SfuConference *c = joinMicrophoneOnly();
        if (!c)
            return;
        _standIn->cutConnection();
        QTRY_COMPARE_WITH_TIMEOUT(c->error(), QStringLiteral("Связь с комнатой прервалась"), 30000);
        QVERIFY(c->active());
        awaitTask(c->leave(), 20000);
        QVERIFY(!c->active());
    }

    // One frame of a remote participant's camera comes back as a JPEG of
    // its picture; an unknown identity has no video.
    void captureFromARemoteCamera()
    {
        _standIn->addParticipant({QStringLiteral("anna"), QStringLiteral("Анна"), {}, true});
        if (!_mic.skipReason().isEmpty())
            QSKIP(qPrintable(_mic.skipReason()));
        LiveKitRoom::setSources({_mic.device().toUtf8(), {}, {}});
        SfuConference *c = SfuConference::instance();
        QVERIFY2(awaitTask(c->join(QStringLiteral("p1"), QStringLiteral("conf-1"), tokenFor(QStringLiteral("me")),
                                   _standIn->url(), false),
                           40000),
                 qPrintable(c->error()));
        const auto subscribed = [&] {
            for (const SfuParticipant &p : c->peers()) {
                for (const SfuTrack &t : p.videoTracks) {
                    if (t.subscribed)
                        return true;
                }
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(subscribed(), 20000);
        const std::optional<QByteArray> jpeg = awaitTask(c->captureFrom(QStringLiteral("anna")), 20000);
        QVERIFY2(jpeg, qPrintable(c->error()));
        const QImage image = QImage::fromData(*jpeg, "JPEG");
        QCOMPARE(image.size(), QSize(320, 240));

        QVERIFY(!awaitTask(c->captureFrom(QStringLiteral("nobody")), 20000));
        QCOMPARE(c->error(), QStringLiteral("У участника нет видео"));
    }

    // A subscribed remote camera keeps its last frame, the stand-in's
    // colour bars; the frame goes with the participant or the room.
    void remoteCameraKeepsItsLastFrame_data()
    {
        QTest::addColumn<bool>("participantLeaves");
        QTest::newRow("the participant leaves") << true;
        QTest::newRow("the room is left") << false;
    }

    void remoteCameraKeepsItsLastFrame()
    {
        QFETCH(bool, participantLeaves);
        _standIn->addParticipant({QStringLiteral("anna"), QStringLiteral("Анна"), {}, true});
        connectRoom(QStringLiteral("me"));
        auto *video = dynamic_cast<RoomVideoSource *>(_room.get());
        QVERIFY(video);
        QString sid;
        const auto subscribedSid = [&] {
            for (const SfuParticipant &p : _room->remoteParticipants()) {
                for (const SfuTrack &t : p.videoTracks) {
                    if (t.subscribed && p.identity == QLatin1String("anna"))
                        return t.sid;
                }
            }
            return QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!(sid = subscribedSid()).isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!video->lastFrame(QStringLiteral("anna"), sid).isNull(), 20000);
        QVERIFY(video->lastFrame(QStringLiteral("me"), sid).isNull());
        const QImage frame = video->lastFrame(QStringLiteral("anna"), sid);
        QCOMPARE(frame.size(), QSize(320, 240));
        // The upper bars, left to right, through the video codec.
        const QList<QColor> bars{Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue};
        for (int i = 0; i < bars.size(); ++i) {
            const QColor seen = frame.pixelColor(frame.width() * (2 * i + 1) / 14, frame.height() / 4);
            const int off = std::max({std::abs(seen.red() - bars[i].red()), std::abs(seen.green() - bars[i].green()),
                                      std::abs(seen.blue() - bars[i].blue())});
            QVERIFY2(off < 48, qPrintable(QStringLiteral("bar %1: %2").arg(i).arg(seen.name())));
        }

        if (participantLeaves) {
            _standIn->removeParticipant(QStringLiteral("anna"));
            QTRY_VERIFY_WITH_TIMEOUT(_room->remoteParticipants().isEmpty(), 10000);
        } else {
            awaitTask(_room->disconnect(), 20000);
        }
        QVERIFY(video->lastFrame(QStringLiteral("anna"), sid).isNull());
    }

    // A remote participant's feeds reach the room whenever they start: in
    // the room at the join, arriving later, or published while in the room;
    // more feeds than the join's receive slots are renegotiated. Video
    // tracks keep their last frame; all go with the participant.
    void remoteFeedsReachTheRoom_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("publishLater");
        QTest::addColumn<QStringList>("feeds");
        // Another participant with camera and screen share is in the room
        // at the join, so the join offer's video slots do not suffice.
        QTest::addColumn<bool>("crowded");
        const QString camera = QStringLiteral("camera");
        const QString screen = QStringLiteral("screen");
        const QString tone = QStringLiteral("tone");
        QTest::newRow("camera of a later arrival") << 300 << false << QStringList{camera} << false;
        QTest::newRow("camera published in the room") << 0 << true << QStringList{camera} << false;
        QTest::newRow("screen share at the join") << 0 << false << QStringList{screen} << false;
        QTest::newRow("screen share of a later arrival") << 300 << false << QStringList{screen} << false;
        QTest::newRow("tone of a later arrival") << 300 << false << QStringList{tone} << false;
        QTest::newRow("camera, screen and tone at the join")
            << 0 << false << QStringList{camera, screen, tone} << false;
        QTest::newRow("camera, screen and tone of a later arrival")
            << 300 << false << QStringList{camera, screen, tone} << false;
        QTest::newRow("more feeds at the join than receive slots")
            << 0 << false << QStringList{camera, screen, tone} << true;
    }

    void remoteFeedsReachTheRoom()
    {
        QFETCH(int, delayMs);
        QFETCH(bool, publishLater);
        QFETCH(QStringList, feeds);
        QFETCH(bool, crowded);
        const QString anna = QStringLiteral("anna");
        QSignalSpy requested(_standIn.get(), &LiveKitStandIn::mediaRequested);
        if (crowded)
            _standIn->addParticipant({QStringLiteral("boris"), QStringLiteral("Борис"), {}, true, true});
        LiveKitStandIn::Participant p{anna, QStringLiteral("Анна"), {}};
        if (!publishLater) {
            p.camera = feeds.contains(QStringLiteral("camera"));
            p.screenShare = feeds.contains(QStringLiteral("screen"));
            p.tone = feeds.contains(QStringLiteral("tone"));
        }
        _standIn->addParticipant(p, std::chrono::milliseconds(delayMs));
        connectRoom(QStringLiteral("me"));
        auto *video = dynamic_cast<RoomVideoSource *>(_room.get());
        QVERIFY(video);
        const auto remote = [&]() -> std::optional<SfuParticipant> {
            for (const SfuParticipant &r : _room->remoteParticipants()) {
                if (r.identity == anna)
                    return r;
            }
            return std::nullopt;
        };
        QTRY_VERIFY_WITH_TIMEOUT(remote(), 10000);
        if (publishLater)
            _standIn->publish(anna, LiveKitStandIn::Feed::Camera);
        // Slots are asked for exactly when the join's offer had too few.
        QTRY_COMPARE_WITH_TIMEOUT(requested.size(), delayMs > 0 || publishLater || crowded ? 1 : 0, 10000);

        struct Expected
        {
            QString sid;
            SfuSource source;
            QSize size;
        };
        QList<Expected> expectedVideo;
        if (feeds.contains(QStringLiteral("camera")))
            expectedVideo.append(
                {LiveKitStandIn::trackSid(anna, LiveKitStandIn::Feed::Camera), SfuSource::Camera, QSize(320, 240)});
        if (feeds.contains(QStringLiteral("screen")))
            expectedVideo.append({LiveKitStandIn::trackSid(anna, LiveKitStandIn::Feed::ScreenShare),
                                  SfuSource::ScreenShare, QSize(480, 270)});
        const auto track = [&](const QString &sid, bool isVideo) -> std::optional<SfuTrack> {
            for (const SfuParticipant &r : _room->remoteParticipants()) {
                for (const SfuTrack &t : isVideo ? r.videoTracks : r.audioTracks) {
                    if (r.identity == anna && t.sid == sid)
                        return t;
                }
            }
            return std::nullopt;
        };
        for (const Expected &e : std::as_const(expectedVideo)) {
            QTRY_VERIFY2_WITH_TIMEOUT(track(e.sid, true) && track(e.sid, true)->subscribed, qPrintable(e.sid), 20000);
            QCOMPARE(track(e.sid, true)->source, e.source);
            QTRY_COMPARE_WITH_TIMEOUT(video->lastFrame(anna, e.sid).size(), e.size, 20000);
        }
        const QString toneSid = LiveKitStandIn::trackSid(anna, LiveKitStandIn::Feed::Tone);
        const bool tone = feeds.contains(QStringLiteral("tone"));
        if (tone) {
            QTRY_VERIFY_WITH_TIMEOUT(track(toneSid, false) && track(toneSid, false)->subscribed, 20000);
            QCOMPARE(track(toneSid, false)->source, SfuSource::Microphone);
            QVERIFY(video->lastFrame(anna, toneSid).isNull());
        }
        QCOMPARE(remote()->videoTracks.size(), expectedVideo.size());
        QCOMPARE(remote()->audioTracks.size(), tone ? 1 : 0);

        _standIn->removeParticipant(anna);
        QTRY_VERIFY_WITH_TIMEOUT(!remote(), 10000);
        for (const Expected &e : std::as_const(expectedVideo))
            QVERIFY(video->lastFrame(anna, e.sid).isNull());
    }

    // The remote participants' tones are played: one output on the sound
    // server for all of them, their samples summed; the 440 Hz survives the
    // codec and the mix. The streams and the output close when the
    // participants leave or the room is left.
    void remoteToneIsPlayed_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QStringList>("speakers");
        QTest::addColumn<bool>("participantsLeave");
        const QString anna = QStringLiteral("anna");
        const QString boris = QStringLiteral("boris");
        QTest::newRow("one in the room at the join, leaves") << 0 << QStringList{anna} << true;
        QTest::newRow("one joining later, the room is left") << 300 << QStringList{anna} << false;
        QTest::newRow("two mixed, they leave") << 0 << QStringList{anna, boris} << true;
        QTest::newRow("two joining later mixed, the room is left") << 300 << QStringList{anna, boris} << false;
    }

    void remoteToneIsPlayed()
    {
        QFETCH(int, delayMs);
        QFETCH(QStringList, speakers);
        QFETCH(bool, participantsLeave);
        if (!_mic.skipReason().isEmpty())
            QSKIP(qPrintable(_mic.skipReason()));
        // Two speakers speak different tones: equal ones could cancel out
        // in the mix, as their phases are left to chance.
        int hz = 440;
        for (const QString &identity : std::as_const(speakers)) {
            LiveKitStandIn::Participant p{identity, identity, {}};
            p.tone = true;
            p.toneHz = hz;
            hz += 220;
            _standIn->addParticipant(p, std::chrono::milliseconds(delayMs));
        }
        connectRoom(QStringLiteral("me"));
        auto *room = dynamic_cast<LiveKitRoom *>(_room.get());
        QVERIFY(room);
        QByteArray played;
        QObject::connect(room, &LiveKitRoom::audioPlayed, this, [&](const QByteArray &pcm) { played += pcm; });

        QTRY_COMPARE_WITH_TIMEOUT(room->audioStreams(), int(speakers.size()), 20000);
        QVERIFY(room->audioPlaying());
        QTRY_COMPARE_WITH_TIMEOUT(soundServerStreams(), 1, 10000);
        // Half a second of tone, then a quarter of a second measured.
        constexpr int rate = LiveKitRoom::audioRate;
        QTRY_VERIFY_WITH_TIMEOUT(played.size() >= rate * 2 * 3 / 4, 20000);
        const QByteArray last = played.right(rate * 2 / 4);
        const auto *samples = reinterpret_cast<const qint16 *>(last.constData());
        const qint16 peak = *std::max_element(samples, samples + last.size() / 2);
        if (speakers.size() == 1) {
            QVERIFY2(peak > 8000, qPrintable(QString::number(peak)));
            const int hertz = periods(last) * 4;
            QVERIFY2(std::abs(hertz - 440) <= 12, qPrintable(QString::number(hertz)));
        } else {
            // One tone alone peaks near 9,800: louder is both in the mix.
            QVERIFY2(peak > 12000, qPrintable(QString::number(peak)));
        }

        if (participantsLeave) {
            for (const QString &identity : std::as_const(speakers))
                _standIn->removeParticipant(identity);
            QTRY_VERIFY_WITH_TIMEOUT(_room->remoteParticipants().isEmpty(), 10000);
        } else {
            awaitTask(_room->disconnect(), 20000);
        }
        QCOMPARE(room->audioStreams(), 0);
        QVERIFY(!room->audioPlaying());
        QTRY_COMPARE_WITH_TIMEOUT(soundServerStreams(), 0, 10000);
    }

    // A remote participant's microphone mutes and unmutes in the room
    // whether it was in the room at the join or came later.
    void remoteMicrophoneMutes_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::newRow("in the room at the join") << 0;
        QTest::newRow("joins after the client") << 300;
    }

    void remoteMicrophoneMutes()
    {
        QFETCH(int, delayMs);
        const QString anna = QStringLiteral("anna");
        LiveKitStandIn::Participant p{anna, QStringLiteral("Анна"), {}};
        p.tone = true;
        _standIn->addParticipant(p, std::chrono::milliseconds(delayMs));
        connectRoom(QStringLiteral("me"));
        const auto muted = [&]() -> std::optional<bool> {
            for (const SfuParticipant &r : _room->remoteParticipants()) {
                if (r.identity == anna)
                    return r.microphoneMuted;
            }
            return std::nullopt;
        };
        QTRY_COMPARE_WITH_TIMEOUT(muted(), std::optional<bool>(false), 10000);
        _standIn->setMuted(anna, LiveKitStandIn::Feed::Tone, true);
        QTRY_COMPARE_WITH_TIMEOUT(muted(), std::optional<bool>(true), 10000);
        _standIn->setMuted(anna, LiveKitStandIn::Feed::Tone, false);
        QTRY_COMPARE_WITH_TIMEOUT(muted(), std::optional<bool>(false), 10000);
    }

    // The local camera's frames serve the self view under the local
    // identity while it is on; a muted camera shows no track and no frame.
    void localCameraFrameForTheSelfView()
    {
        LiveKitRoom::setSources({{}, QStringLiteral("videotestsrc is-live=true pattern=red"), {}});
        connectRoom(QStringLiteral("me"));
        auto *video = dynamic_cast<RoomVideoSource *>(_room.get());
        QVERIFY(video);
        QVERIFY(_room->localParticipant().videoTracks.isEmpty());
        awaitTask(_room->setSourceEnabled(SfuSource::Camera, true), 20000);
        const QList<SfuTrack> tracks = _room->localParticipant().videoTracks;
        QCOMPARE(tracks.size(), 1);
        QCOMPARE(tracks.first().sid, sidOf(*_standIn, QStringLiteral("camera")));
        QVERIFY(tracks.first().subscribed);
        QTRY_VERIFY_WITH_TIMEOUT(!video->lastFrame(QStringLiteral("me"), tracks.first().sid).isNull(), 10000);
        const QImage frame = video->lastFrame(QStringLiteral("me"), tracks.first().sid);
        QCOMPARE(frame.size(), QSize(640, 480));
        QCOMPARE(frame.pixelColor(320, 240), QColor(Qt::red));
        QVERIFY(video->lastFrame(QStringLiteral("anna"), tracks.first().sid).isNull());

        awaitTask(_room->setSourceEnabled(SfuSource::Camera, false), 20000);
        QVERIFY(!_room->localParticipant().videoTracks.first().subscribed);
        QVERIFY(video->lastFrame(QStringLiteral("me"), tracks.first().sid).isNull());
    }

    // The screen of the test's X server is published as a screen share
    // (its frames the self view's) and unpublished again; a second share
    // publishes anew.
    void screenShareComesAndGoes()
    {
        if (!_x.start("640x480x24"))
            QSKIP("Xvfb did not start");
        LiveKitRoom::setSources({});
        connectRoom(QStringLiteral("me"));
        QSignalSpy arrived(_standIn.get(), &LiveKitStandIn::mediaArrived);
        awaitTask(_room->setSourceEnabled(SfuSource::ScreenShare, true), 20000);
        QCOMPARE(published(*_standIn), QStringList{QStringLiteral("video screen_share")});
        QTRY_VERIFY_WITH_TIMEOUT(!arrived.isEmpty(), 20000);
        // The shared screen is the self view's picture while it is shared.
        auto *video = dynamic_cast<RoomVideoSource *>(_room.get());
        QVERIFY(video);
        const QString sid = sidOf(*_standIn, QStringLiteral("screen_share"));
        QCOMPARE(_room->localParticipant().videoTracks.size(), 1);
        QCOMPARE(_room->localParticipant().videoTracks.first().source, SfuSource::ScreenShare);
        QTRY_COMPARE_WITH_TIMEOUT(video->lastFrame(QStringLiteral("me"), sid).size(), QSize(640, 480), 10000);
        awaitTask(_room->setSourceEnabled(SfuSource::ScreenShare, false), 20000);
        QVERIFY(_room->localParticipant().videoTracks.isEmpty());
        QVERIFY(video->lastFrame(QStringLiteral("me"), sid).isNull());
        awaitTask(_room->setSourceEnabled(SfuSource::ScreenShare, true), 20000);
        QCOMPARE(published(*_standIn),
                 (QStringList{QStringLiteral("video screen_share"), QStringLiteral("video screen_share")}));
    }

private:
    SfuConference *joinMicrophoneOnly()
    {
        if (!_mic.skipReason().isEmpty()) {
            QTest::qSkip(qPrintable(_mic.skipReason()), __FILE__, __LINE__);
            return nullptr;
        }
        _standIn->addParticipant({QStringLiteral("anna"), QStringLiteral("Анна"), {}});
        LiveKitRoom::setSources({_mic.device().toUtf8(), {}, {}});
        SfuConference *c = SfuConference::instance();
        const bool joined = awaitTask(c->join(QStringLiteral("p1"), QStringLiteral("conf-1"),
                                              tokenFor(QStringLiteral("me")), _standIn->url(), false),
                                      40000);
        if (!joined) {
            QTest::qFail(qPrintable(c->error()), __FILE__, __LINE__);
            return nullptr;
        }
        return c;
    }

    void connectRoom(const QString &identity)
    {
        _room = LiveKitClient::makeRoom();
        QVERIFY(_room);
        awaitTask(_room->connect(_standIn->url(), tokenFor(identity)), 30000);
        qInfo() << "the client sent" << _standIn->requests();
    }

    PrivateMic _mic;
    PrivateXServer _x;
    std::unique_ptr<LiveKitStandIn> _standIn;
    std::unique_ptr<SfuRoom> _room;
};

int main(int argc, char **argv)
{
    TestNetwork::enter(argc, argv);
    QGuiApplication app(argc, argv);
    TstSfuLiveKitRoom test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sfu_livekit_room.moc"
