// The video views' player over Qt Multimedia: a QMediaPlayer with its sound
// on the default output and its frames handed on as images. Built into the
// media module, which registers it when loaded.
#include "ui/meetings/video_player.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QVideoFrame>
#include <QVideoSink>

namespace {

// playbackState() and mediaStatus() convert Qt's values by number. If an enumerator on either side
// had another value, the build must stop here, as the views would otherwise be told a wrong state.
static_assert(int(QMediaPlayer::StoppedState) == int(VideoPlayer::PlaybackState::Stopped)
              && int(QMediaPlayer::PlayingState) == int(VideoPlayer::PlaybackState::Playing)
              && int(QMediaPlayer::PausedState) == int(VideoPlayer::PlaybackState::Paused));
static_assert(int(QMediaPlayer::NoMedia) == int(VideoPlayer::MediaStatus::NoMedia)
              && int(QMediaPlayer::LoadingMedia) == int(VideoPlayer::MediaStatus::Loading)
              && int(QMediaPlayer::LoadedMedia) == int(VideoPlayer::MediaStatus::Loaded)
              && int(QMediaPlayer::StalledMedia) == int(VideoPlayer::MediaStatus::Stalled)
              && int(QMediaPlayer::BufferingMedia) == int(VideoPlayer::MediaStatus::Buffering)
              && int(QMediaPlayer::BufferedMedia) == int(VideoPlayer::MediaStatus::Buffered)
              && int(QMediaPlayer::EndOfMedia) == int(VideoPlayer::MediaStatus::EndOfMedia)
              && int(QMediaPlayer::InvalidMedia) == int(VideoPlayer::MediaStatus::Invalid));

// Wraps a QMediaPlayer and a video sink, both children of this object. Calls are forwarded and
// state is read from Qt each time, so no copy of it can go stale; Qt's signals are passed on as
// those of VideoPlayer.
class QtVideoPlayer final : public VideoPlayer
{
public:
    explicit QtVideoPlayer(QObject *parent)
        : VideoPlayer(parent), _player(new QMediaPlayer(this)), _sink(new QVideoSink(this))
    {
        // The output is a child of the media player and goes with it. Without one, QMediaPlayer
        // plays no sound.
        _player->setAudioOutput(new QAudioOutput(_player));
        _player->setVideoOutput(_sink);
        connect(_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
            // An invalid frame holds no picture, so receivers keep the one they have.
            if (frame.isValid())
                Q_EMIT frameReady(frame.toImage());
        });
        connect(_player, &QMediaPlayer::positionChanged, this, &VideoPlayer::positionChanged);
        connect(_player, &QMediaPlayer::durationChanged, this, &VideoPlayer::durationChanged);
        // Qt sends the new state, status or error along with these three signals. Ours carry no
        // arguments, so receivers ask the getters.
        connect(_player, &QMediaPlayer::playbackStateChanged, this, &VideoPlayer::playbackStateChanged);
        connect(_player, &QMediaPlayer::mediaStatusChanged, this, &VideoPlayer::mediaStatusChanged);
        connect(_player, &QMediaPlayer::errorOccurred, this, &VideoPlayer::errorOccurred);
    }

    // The media player may still report while it goes: nothing reaches us then.
    ~QtVideoPlayer() override
    {
        // The children are deleted later, by the QObject destructor, when this class's part of the
        // object no longer exists. Both are therefore disconnected here, and the media player lets
        // go of the sink before either is destroyed.
        _player->disconnect(this);
        _sink->disconnect(this);
        _player->setVideoOutput(nullptr);
    }

    void setSource(const QUrl &source) override { _player->setSource(source); }
    void play() override { _player->play(); }
    void pause() override { _player->pause(); }
    void setPosition(qint64 ms) override { _player->setPosition(ms); }
    qint64 position() const override { return _player->position(); }
    qint64 duration() const override { return _player->duration(); }
    PlaybackState playbackState() const override { return PlaybackState(int(_player->playbackState())); }
    MediaStatus mediaStatus() const override { return MediaStatus(int(_player->mediaStatus())); }
    bool failed() const override { return _player->error() != QMediaPlayer::NoError; }
    QString errorString() const override { return _player->errorString(); }

private:
    QMediaPlayer *_player;
    QVideoSink *_sink;
};

// Initialising this constant is what registers the factory as the module loads. The comma operator
// drops the replaced factory that the call returns and yields true; the value itself is not read.
[[maybe_unused]] const bool registered
    = (registerVideoPlayerFactory([](QObject *parent) -> VideoPlayer * { return new QtVideoPlayer(parent); }), true);

} // namespace
