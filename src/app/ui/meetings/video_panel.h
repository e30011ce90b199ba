#pragma once
// The video of a VideoPlayer with its position bar and controls row: play
// or pause, ten seconds back and forward (held inside the video), and
// "m:ss / m:ss". Frames come from the player as images and are drawn here,
// so the panel works on every platform plugin (offscreen included). The
// controls follow every change of the player.
#include "ui/meetings/video_player.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <stdexcept>

class QLabel;
class QSlider;
class QToolButton;

// Draws the last frame it was given fitted inside, on black; keeps the video's
// aspect ratio (16:9 until the first frame) and at most `maxHeight` pixels.
class VideoCanvas : public QWidget
{
    Q_OBJECT
public:
    explicit VideoCanvas(int maxHeight, QWidget *parent = nullptr);
    void setFrame(const QImage &frame);
    double aspect() const;
    int framesShown() const { return _frames; }
    QImage lastFrame() const { return _image; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage _image;
    int _maxHeight;
    int _frames = 0;
};

class VideoPanel : public QWidget
{
    Q_OBJECT
public:
    // `ids` is the telemetry prefix of the controls ("recording", "video").
    VideoPanel(VideoPlayer *player, const QString &ids, int maxHeight, QWidget *parent = nullptr);
    VideoCanvas *canvas() const { return _canvas; }
    // "m:ss", whole minutes not limited to 59.
    static QString mmss(std::chrono::milliseconds time);

private:
    void refresh();

    QPointer<VideoPlayer> _player;
    VideoCanvas *_canvas = nullptr;
    QSlider *_bar = nullptr;
    QToolButton *_play = nullptr;
    QToolButton *_back = nullptr;
    QToolButton *_forward = nullptr;
    QLabel *_time = nullptr;
    QString _ids;
};

// The player did not load within its limit.
class MediaTimeout : public std::runtime_error
{
public:
    MediaTimeout() : std::runtime_error("timeout") {}
};

namespace MediaOpen {
// Sets the player's source and waits until it is loaded (first frame and
// length ready) or fails, at most `limit` on the clock. Throws
// std::runtime_error with the reason, MediaTimeout when the limit ran out.
QCoro::Task<void> open(VideoPlayer *player, QUrl source, std::chrono::milliseconds limit);
// Pauses (ignoring errors) and deletes the player.
void release(VideoPlayer *player);
} // namespace MediaOpen
