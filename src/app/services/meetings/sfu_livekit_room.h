#pragma once
// The room client over the LiveKit client library: connects with the
// address and token, keeps the participants and their video publications
// from the connect result and the room's events, and forwards the events
// SfuConference reads. Publishes the microphone (QAudioSource, 48 kHz mono,
// 10 ms frames), the camera and the screen (GStreamer frames) through the
// library's sources, and captures one frame of a remote video track.
// Keeps the last frame of every subscribed remote video track (a video
// stream each) and of the local camera and screen for the views, and plays
// every subscribed remote audio track (an audio stream each) mixed into one
// QAudioSink on the output device.
#include "services/meetings/room_video.h"
#include "services/meetings/sfu_room.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>

#include <chrono>
#include <cstdint>
#include <memory>

class LiveKitClient;
namespace livekit::proto {
class AudioStreamEvent;
}
class ScreenCast;
class QAudioSink;
class QAudioSource;
class QIODevice;

class LiveKitRoom : public SfuRoom, public RoomVideoSource
{
    Q_OBJECT
public:
    // Where local media comes from. Empty microphone: the "main_device"
    // setting, else the default input. Empty camera: /dev/video0 through
    // v4l2src. Empty screen: under Wayland the screen picked in the
    // desktop portal, else ximagesrc on $DISPLAY. Camera and screen are
    // GStreamer source descriptions. Remote sound goes to the default output.
    struct Sources
    {
        QByteArray microphone;
        QString camera;
        QString screen;
    };
    static void setSources(const Sources &sources);

    explicit LiveKitRoom(LiveKitClient *client);
    ~LiveKitRoom() override;

    QCoro::Task<void> connect(QString url, QString token) override;
    QCoro::Task<void> setSourceEnabled(SfuSource source, bool enabled) override;
    // With the camera and the screen share while they are published; a
    // muted camera counts as no track.
    SfuParticipant localParticipant() const override;
    QList<SfuParticipant> remoteParticipants() const override { return _remotes; }
    bool isRecording() const override { return _recording; }
    QString metadata() const override { return _metadata; }
    QCoro::Task<QByteArray> captureFrame(QString identity, QString trackSid) override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<void> dispose() override;
    QImage lastFrame(const QString &identity, const QString &trackSid) const override;

    // Frames of a remote track closer together than this are skipped.
    static constexpr std::chrono::milliseconds frameInterval{66};
    // Remote sound is played as 48 kHz mono 16-bit samples.
    static constexpr int audioRate = 48000;
    // Sound of one remote track waiting to be played beyond this is dropped
    // (oldest first, down to a quarter of it), so a stalled output never
    // adds up to a delay.
    static constexpr std::chrono::milliseconds audioBacklog{160};

    // Remote audio streams open now, and whether the output plays them.
    int audioStreams() const { return int(_remoteAudio.size()); }
    bool audioPlaying() const { return _speaker != nullptr; }

Q_SIGNALS:
    // Mixed remote samples (48 kHz mono Int16) as the output takes them;
    // the silence played while no remote sound waits is not included.
    void audioPlayed(const QByteArray &pcm);

private:
    struct VideoFeed;
    struct Publication
    {
        std::uint64_t source = 0;
        std::uint64_t track = 0;
        QString sid;
        bool muted = false;
        // Being created and published; the last wish of the toggles meanwhile.
        bool starting = false;
        bool wanted = true;
    };

    // The video stream of a subscribed remote track and its last frame.
    struct RemoteVideo
    {
        std::uint64_t stream = 0;
        QString identity;
        QImage frame;
        std::chrono::milliseconds at{0};
        bool framed = false;
    };

    class AudioMix;
    // The audio stream of a subscribed remote track.
    struct RemoteAudio
    {
        std::uint64_t stream = 0;
        QString identity;
    };

    void onEvent(const QByteArray &encoded);
    void onAudioFrame(const livekit::proto::AudioStreamEvent &event);
    void openAudio(const QString &identity, const QString &sid, std::uint64_t track);
    void closeAudio(const QString &sid);
    void startSpeaker();
    void stopSpeaker();
    void openStream(const QString &identity, const QString &sid, std::uint64_t track);
    void closeStream(const QString &sid);
    void closeStreams();
    QCoro::Task<void> publishMicrophone();
    QCoro::Task<void> publishVideo(SfuSource source);
    QCoro::Task<QString> publish(std::uint64_t track, int source);
    QCoro::Task<void> unpublish(Publication &publication);
    void mute(Publication &publication, bool muted);
    void drainMicrophone();
    void captureVideo(std::uint64_t source, const QByteArray &rgba, int width, int height);
    void stopMedia();
    void onScreenCastEnded();
    SfuParticipant *remote(const QString &identity);
    // Waits for the callback of an asynchronous request; its encoded FfiEvent.
    QCoro::Task<QByteArray> callback(std::uint64_t asyncId, int kind);
    void dropHandles();

    LiveKitClient *_client;
    std::uint64_t _roomHandle = 0;
    std::uint64_t _localHandle = 0;
    Publication _mic;
    Publication _camera;
    Publication _screen;
    QAudioSource *_audio = nullptr;
    QIODevice *_audioIn = nullptr;
    QByteArray _audioPending;
    // Audio frames the library reads until its callback.
    QHash<std::uint64_t, QByteArray> _framesInFlight;
    std::unique_ptr<VideoFeed> _cameraFeed;
    std::unique_ptr<VideoFeed> _screenFeed;
    // The portal session of the shared screen (Wayland).
    std::unique_ptr<ScreenCast> _screenCast;
    // Remote video track handles by track sid.
    QHash<QString, std::uint64_t> _remoteTracks;
    QList<std::uint64_t> _handles;
    // By track sid.
    QHash<QString, RemoteVideo> _remoteVideo;
    // By track sid.
    QHash<QString, RemoteAudio> _remoteAudio;
    // Streams dropped whose frames may still be queued (their buffers are dropped).
    QSet<std::uint64_t> _closedStreams;
    // Sums the remote tracks' samples for the speaker; both there while a
    // remote audio stream is open and the output started.
    std::unique_ptr<AudioMix> _mix;
    QAudioSink *_speaker = nullptr;
    bool _speakerWarned = false;
    QImage _cameraFrame;
    QImage _screenFrame;
    SfuParticipant _local;
    QList<SfuParticipant> _remotes;
    bool _recording = false;
    QString _metadata;
};
