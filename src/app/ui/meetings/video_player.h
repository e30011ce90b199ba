#pragma once
// A media player of ours: what the video views need of one (source, play and
// pause, position, load state, frames as images), without the media library.
// The player itself lives in the "media" module (core/loaded_module.h) and
// registers its factory when loaded. GUI thread only.
#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class VideoPlayer : public QObject
{
    Q_OBJECT
public:
    enum class PlaybackState { Stopped, Playing, Paused };
    enum class MediaStatus { NoMedia, Loading, Loaded, Stalled, Buffering, Buffered, EndOfMedia, Invalid };

    using QObject::QObject;

    virtual void setSource(const QUrl &source) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void setPosition(qint64 ms) = 0;
    virtual qint64 position() const = 0;
    virtual qint64 duration() const = 0;
    virtual PlaybackState playbackState() const = 0;
    virtual MediaStatus mediaStatus() const = 0;
    // True once the source failed; errorString() says why (may be empty).
    virtual bool failed() const = 0;
    virtual QString errorString() const = 0;

Q_SIGNALS:
    void positionChanged(qint64 ms);
    void durationChanged(qint64 ms);
    void playbackStateChanged();
    void mediaStatusChanged();
    void errorOccurred();
    // Each decoded frame.
    void frameReady(const QImage &frame);
};

using VideoPlayerFactory = std::function<VideoPlayer *(QObject *parent)>;

// A new player owned by `parent`. Loads the media module first; throws
// std::runtime_error with a reason for the user when it does not load or
// gives no player.
VideoPlayer *makeVideoPlayer(QObject *parent);

// Sets the factory makeVideoPlayer uses and returns the one it replaces.
VideoPlayerFactory registerVideoPlayerFactory(VideoPlayerFactory factory);
