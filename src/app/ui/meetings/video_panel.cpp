/*
 * Shows a player's frames with a position bar and buttons, and opens or releases such a player.
 * Frames go from the player's signal straight to the canvas, while position, duration and state
 * signals lead to refresh(), which rereads the player. The buttons and the bar only command the
 * player, so the panel changes when the player reports back. MediaOpen::open() turns several
 * signals into one awaited wake and then judges the outcome from the player's state.
 */
#include "ui/meetings/video_panel.h"

#include "core/clock.h"
#include "core/nolva_theme.h"
#include "services/meetings/meeting_wake.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/material_icons.h"
#include "ui/meetings/video_player.h"

#include <QCoro/QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

// ---- VideoCanvas ----

VideoCanvas::VideoCanvas(int maxHeight, QWidget *parent) : QWidget(parent), _maxHeight(maxHeight)
{
    setObjectName(QStringLiteral("video.canvas"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setMinimumHeight(120);
}

void VideoCanvas::setFrame(const QImage &frame)
{
    // A null frame leaves the last picture on screen and is not counted.
    if (frame.isNull())
        return;
    const bool first = _image.isNull();
    _image = frame;
    ++_frames;
    // Size hint and height follow the aspect ratio, so the first frame, which replaces the 16:9
    // guess, makes the layout ask for them again.
    if (first)
        updateGeometry();
    update();
}

double VideoCanvas::aspect() const
{
    if (_image.isNull() || _image.height() == 0)
        return 16.0 / 9.0;
    return double(_image.width()) / _image.height();
}

int VideoCanvas::heightForWidth(int width) const
{
    // At 16:9 a width of 1280 would need 720 pixels; with a limit of 480 it gets 480, and
    // paintEvent() leaves black bars at the sides.
    return std::min(_maxHeight, int(width / aspect()));
}

QSize VideoCanvas::sizeHint() const
{
    const int height = std::min(_maxHeight, 360);
    return {int(height * aspect()), height};
}

void VideoCanvas::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (_image.isNull())
        return;
    // A 640x480 frame on a 1000x480 canvas stays 640x480 and starts at x = (1000 - 640) / 2 = 180.
    const QSize fitted = _image.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, _image);
}

// ---- VideoPanel ----

QString VideoPanel::mmss(std::chrono::milliseconds time)
{
    // 125000 ms become 125 seconds and read "2:05"; a negative time reads "0:00".
    const qint64 seconds = std::max<qint64>(0, time.count() / 1000);
    return QStringLiteral("%1:%2").arg(QString::number(seconds / 60),
                                       QString::number(seconds % 60).rightJustified(2, QLatin1Char('0')));
}

VideoPanel::VideoPanel(VideoPlayer *player, const QString &ids, int maxHeight, QWidget *parent)
    : QWidget(parent), _player(player), _ids(ids)
{
    const NolvaTokens tokens = NolvaTokens::current();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    _canvas = new VideoCanvas(maxHeight, this);
    column->addWidget(_canvas, 1);
    connect(player, &VideoPlayer::frameReady, _canvas, &VideoCanvas::setFrame);

    _bar = new QSlider(Qt::Horizontal, this);
    _bar->setObjectName(ids + QStringLiteral(".position"));
    column->addWidget(_bar);
    // sliderMoved comes only from the user's dragging, not from setValue(), so the updates in
    // refresh() do not seek the player.
    connect(_bar, &QSlider::sliderMoved, this, [this](int value) {
        if (_player)
            _player->setPosition(value);
    });

    auto *controls = new QHBoxLayout;
    _play = build::iconButton(QStringLiteral("play_arrow"), 22, tokens.primary(), QStringLiteral("Играть"),
                              ids + QStringLiteral(".play"));
    _back = build::iconButton(QStringLiteral("replay_10"), 22, tokens.text(), QStringLiteral("Назад на 10 секунд"),
                              ids + QStringLiteral(".back"));
    _forward = build::iconButton(QStringLiteral("forward_10"), 22, tokens.text(), QStringLiteral("Вперёд на 10 секунд"),
                                 ids + QStringLiteral(".forward"));
    _time = build::label(QString(), TextStyle::BodySmall, tokens.muted());
    _time->setObjectName(ids + QStringLiteral(".time"));
    controls->addWidget(_play);
    controls->addWidget(_back);
    controls->addWidget(_forward);
    controls->addWidget(_time);
    controls->addStretch();
    column->addLayout(controls);

    connect(_play, &QToolButton::clicked, this, Telemetry::on(ids + QStringLiteral(".play"), [this] {
                if (!_player)
                    return;
                if (_player->playbackState() == VideoPlayer::PlaybackState::Playing)
                    _player->pause();
                else
                    _player->play();
            }));
    // Keeps the target inside the video: 10 seconds back from 4000 ms gives 0, and 10 seconds
    // forward from 95000 of 100000 ms gives 100000. With a duration of 0 the upper bound is
    // skipped, as it would send every jump to the start.
    const auto jump = [this](qint64 by) {
        if (!_player)
            return;
        const qint64 duration = _player->duration();
        qint64 to = std::max<qint64>(0, _player->position() + by);
        if (duration > 0)
            to = std::min(to, duration);
        _player->setPosition(to);
    };
    connect(_back, &QToolButton::clicked, this, Telemetry::on(ids + QStringLiteral(".back"), [jump] { jump(-10000); }));
    connect(_forward, &QToolButton::clicked, this,
            Telemetry::on(ids + QStringLiteral(".forward"), [jump] { jump(10000); }));

    connect(player, &VideoPlayer::positionChanged, this, &VideoPanel::refresh);
    connect(player, &VideoPlayer::durationChanged, this, &VideoPanel::refresh);
    connect(player, &VideoPlayer::playbackStateChanged, this, &VideoPanel::refresh);
    // The player may have been loaded before the panel existed, so its present state is shown
    // without waiting for a signal.
    refresh();
}

void VideoPanel::refresh()
{
    if (!_player)
        return;
    const NolvaTokens tokens = NolvaTokens::current();
    const bool playing = _player->playbackState() == VideoPlayer::PlaybackState::Playing;
    const QString icon = playing ? QStringLiteral("pause") : QStringLiteral("play_arrow");
    // The property remembers which icon is drawn. Position changes also lead here, and they need
    // no new icon.
    if (_play->property("icon-name").toString() != icon) {
        _play->setProperty("icon-name", icon);
        _play->setIcon(MaterialIcons::icon(icon, 22, tokens.primary()));
    }
    _play->setToolTip(playing ? QStringLiteral("Пауза") : QStringLiteral("Играть"));
    const qint64 duration = std::max<qint64>(0, _player->duration());
    // The bar counts in milliseconds and takes int, so longer values are held at INT_MAX, about 24
    // days.
    _bar->setRange(0, int(std::min<qint64>(duration, INT_MAX)));
    // While the user holds the handle, playback must not pull it away.
    if (!_bar->isSliderDown())
        _bar->setValue(int(std::min<qint64>(_player->position(), INT_MAX)));
    _time->setText(mmss(std::chrono::milliseconds(_player->position())) + QStringLiteral(" / ")
                   + mmss(std::chrono::milliseconds(duration)));
}

// ---- Opening ----

QCoro::Task<void> MediaOpen::open(VideoPlayer *player, QUrl source, std::chrono::milliseconds limit)
{
    // The player can be destroyed during the wait; after that only this pointer may be asked about
    // it.
    QPointer<VideoPlayer> watched(player);
    MeetingWake wake;
    ClockTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &ClockTimer::timeout, &wake, &MeetingWake::fire);
    // True when there is nothing left to wait for: the player is gone, has failed, or has a final
    // or playable status. NoMedia, Loading and Stalled keep the wait going.
    const auto settled = [watched] {
        if (!watched)
            return true;
        if (watched->failed())
            return true;
        using Status = VideoPlayer::MediaStatus;
        const Status status = watched->mediaStatus();
        return status == Status::Loaded || status == Status::Buffered || status == Status::Buffering
            || status == Status::EndOfMedia || status == Status::Invalid;
    };
    // With the local wake as receiver, these connections end together with the coroutine's locals.
    QObject::connect(player, &VideoPlayer::mediaStatusChanged, &wake, [&wake, settled] {
        if (settled())
            wake.fire();
    });
    QObject::connect(player, &VideoPlayer::errorOccurred, &wake, &MeetingWake::fire);
    QObject::connect(player, &QObject::destroyed, &wake, &MeetingWake::fire);
    // The timer and the connections are ready before the source is set, because a player may
    // report during setSource() itself.
    timer.start(limit);
    player->setSource(source);
    // If setSource() has already settled the player, its signal may be past, so nothing is
    // awaited.
    if (!settled()) {
        auto waiting = qCoro(&wake, &MeetingWake::woke);
        co_await std::move(waiting);
    }
    // The wake does not say what caused it. A lost or failed player also counts as settled, so
    // these cases are told apart first; a player still unsettled at the end means the timer ran
    // out.
    if (!watched)
        throw std::runtime_error("плеер закрыт");
    if (watched->failed())
        throw std::runtime_error(watched->errorString().isEmpty() ? std::string("файл не читается")
                                                                  : watched->errorString().toStdString());
    if (watched->mediaStatus() == VideoPlayer::MediaStatus::Invalid)
        throw std::runtime_error("файл не читается");
    if (!settled())
        throw MediaTimeout();
}

void MediaOpen::release(VideoPlayer *player)
{
    if (!player)
        return;
    // An exception from pause() must not keep the player from being deleted.
    try {
        player->pause();
    } catch (...) {
    }
    // deleteLater() leaves the player alive until the event loop runs, so its frames are cut off
    // from all receivers now.
    QObject::disconnect(player, &VideoPlayer::frameReady, nullptr, nullptr);
    player->deleteLater();
}
