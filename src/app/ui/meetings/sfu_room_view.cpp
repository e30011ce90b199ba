/*
 * Draws a LiveKit room from the SfuConference singleton: the whole room in SfuRoomView, one
 * participant over the window in PeerFullscreen. The views hold no copy of the room's state; on
 * each changed() signal their refresh() reads it anew, video frames included. Buttons go the other
 * way, to SfuConference, to the callbacks or to the Meetings service. The SfuVideo functions
 * settle which track of a participant is shown, so tiles, own picture and full screen agree. Tiles
 * point to the callbacks stored in the view and must not outlive it.
 */
#include "ui/meetings/sfu_room_view.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/api/error_text.h"
#include "services/meetings/conference_calls.h"
#include "services/meetings/meeting_wake.h"
#include "services/meetings/room_video.h"
#include "services/meetings/sfu_conference.h"
#include "services/screen_shot/screen_capture.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/flow_layout.h"
#include "ui/common/material_icons.h"
#include "ui/common/snack_bar.h"
#include "ui/common/telemetry_watch.h"
#include "ui/meetings/conf_record_button.h"
#include "ui/ports/interviews_views.h"

#include <QCoro/QCoroSignal>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Width divided by height of a tile: one 330 pixels wide asks for a height of 206, the fraction
// being cut off.
constexpr double tileRatio = 1.6;

QColor nearBlack()
{
    return QColor(0x16, 0x18, 0x1c);
}

// The theme's red at an alpha of 48 out of 255, so the background shows through and plain red text
// stays readable on it.
QColor errorContainer()
{
    QColor soft = NolvaTokens::red();
    soft.setAlpha(48);
    return soft;
}

QLabel *chip(const QString &objectName, const QColor &fill, const QColor &ink)
{
    auto *label = new QLabel;
    label->setObjectName(objectName);
    label->setFont(Typography::font(TextStyle::LabelSmall));
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 10px; padding: 2px 8px; }")
                             .arg(NolvaTokens::css(fill), NolvaTokens::css(ink)));
    return label;
}

SfuRoom *currentRoom()
{
    return SfuConference::instance()->room();
}

// Searches the other participants only, not the user. The result is a copy, and nullopt means that
// the participant is no longer in the room, which callers must expect: tiles and the full-screen
// page keep just the identity.
std::optional<SfuParticipant> remoteOf(const QString &identity)
{
    for (const SfuParticipant &p : SfuConference::instance()->peers())
        if (p.identity == identity)
            return p;
    return std::nullopt;
}

// A name label on a dark rounded background.
QLabel *nameTag(QWidget *parent)
{
    auto *tag = new QLabel(parent);
    tag->setObjectName(QStringLiteral("conference.tile.name"));
    tag->setFont(Typography::font(TextStyle::LabelSmall));
    tag->setStyleSheet(
        QStringLiteral("QLabel { background: rgba(0,0,0,160); color: white; border-radius: 6px; padding: 2px 6px; }"));
    return tag;
}

// A remote participant's tile: the chosen video or a placeholder, the name,
// the capture and full-screen buttons, a green border while speaking.
class RoomTile : public QFrame
{
public:
    // `callbacks` is kept as a pointer, so it must stay valid as long as the tile. The video and
    // the placeholder share the column with equal stretch; update() shows exactly one of them,
    // which then fills the tile. The name and the buttons are children outside the layout and are
    // positioned by place().
    RoomTile(const QString &identity, const SfuRoomCallbacks *callbacks) : _identity(identity), _callbacks(callbacks)
    {
        setObjectName(QStringLiteral("conference.tile"));
        setProperty("identity", identity);
        auto *stack = new QVBoxLayout(this);
        stack->setContentsMargins(2, 2, 2, 2);
        _video = new SfuVideoSurface(this);
        stack->addWidget(_video, 1);
        _placeholder = new QWidget(this);
        auto *inner = new QVBoxLayout(_placeholder);
        inner->addStretch();
        // The assistant's tile differs only in its icon and in the hint on how to call it; it goes
        // through the same update() as a person's.
        const bool kelra = identity == QLatin1String(SfuConference::kelraIdentity);
        auto *icon
            = build::icon(kelra ? QStringLiteral("smart_toy") : QStringLiteral("person"), 56, QColor(0x9a, 0xa0, 0xa6));
        icon->setObjectName(kelra ? QStringLiteral("conference.tile.robot") : QStringLiteral("conference.tile.person"));
        icon->setAlignment(Qt::AlignCenter);
        inner->addWidget(icon);
        if (kelra) {
            auto *hint = build::label(QStringLiteral("ИИ-ассистент — позовите по имени: «Келра, …»"),
                                      TextStyle::BodySmall, QColor(0x9a, 0xa0, 0xa6), true);
            hint->setObjectName(QStringLiteral("conference.tile.hint"));
            hint->setAlignment(Qt::AlignCenter);
            inner->addWidget(hint);
        }
        inner->addStretch();
        stack->addWidget(_placeholder, 1);
        _name = nameTag(this);
        // Without this callback the button is not created and `_capture` stays null, which
        // update() and place() check.
        if (_callbacks->onCapture) {
            _capture = build::iconButton(QStringLiteral("photo_camera"), 18, Qt::white,
                                         QStringLiteral("Снять кадр в эталоны макета"),
                                         QStringLiteral("conference.capture"));
            _capture->setParent(this);
            QObject::connect(
                _capture, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("conference.capture"), [this] {
                    // The participant is looked up at the click and not remembered, so the
                    // callback gets current tracks, and a click on someone who has just left does
                    // nothing.
                    if (const std::optional<SfuParticipant> p = remoteOf(_identity); p && _callbacks->onCapture)
                        _callbacks->onCapture(*p);
                }));
        }
        _fullscreen = build::iconButton(QStringLiteral("fullscreen"), 18, Qt::white, QStringLiteral("На весь экран"),
                                        QStringLiteral("conference.fullscreen"));
        _fullscreen->setParent(this);
        QObject::connect(_fullscreen, &QToolButton::clicked, this,
                         Telemetry::on(QStringLiteral("conference.fullscreen"), [this] {
                             // Not tied to this tile: the full-screen page belongs to the window
                             // and can stay open after the tile is gone.
                             detach(openPeerFullscreen(this, _identity), nullptr, QStringLiteral("openPeerFullscreen"));
                         }));
        setMinimumSize(160, 100);
    }

    // Called on each refresh of the room, so it has to stay cheap: the surface ignores an
    // unchanged frame and the style is rebuilt only on a change. This overload hides
    // QWidget::update(), so a plain repaint of the tile needs the qualified name.
    void update(const SfuParticipant &participant, bool speaking)
    {
        const std::optional<SfuTrack> track = SfuVideo::chosen(participant);
        const bool video = track.has_value();
        _video->setFrame(video ? SfuVideo::frameOf(participant) : QImage(), false);
        _video->setVisible(video);
        _placeholder->setVisible(!video);
        if (_capture)
            _capture->setVisible(video);
        _fullscreen->setVisible(video);
        _name->setText(SfuVideo::label(participant));
        // Setting a style sheet makes Qt restyle the widget, too costly for every frame. The empty
        // sheet marks the first call: `_speaking` starts as false, so a silent participant would
        // otherwise never get the background.
        if (speaking != _speaking || styleSheet().isEmpty()) {
            _speaking = speaking;
            setProperty("speaking", speaking);
            // The dot of the object name is escaped, as in a selector a bare dot starts a class
            // name. The silent state keeps a transparent border of the same 2 pixels, so the
            // content doesn't jump when someone speaks.
            setStyleSheet(QStringLiteral("QFrame#conference\\.tile { background: %1; border-radius: 8px; "
                                         "border: 2px solid %2; }")
                              .arg(NolvaTokens::css(nearBlack()),
                                   speaking ? NolvaTokens::css(NolvaTokens::green()) : QStringLiteral("transparent")));
        }
        // Comes after setText(), since a new name changes the width of the label.
        place();
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return int(width / tileRatio); }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QFrame::resizeEvent(event);
        place();
    }

private:
    // Lays the name at the bottom left, capture at the top right and full screen at the bottom
    // right, each 8 pixels from the edge. raise() keeps them above the video, which covers the
    // same area. It runs on resizing and after each update.
    void place()
    {
        _name->adjustSize();
        _name->move(8, height() - _name->height() - 8);
        _name->raise();
        if (_capture) {
            _capture->adjustSize();
            _capture->move(width() - _capture->width() - 8, 8);
            _capture->raise();
        }
        _fullscreen->adjustSize();
        _fullscreen->move(width() - _fullscreen->width() - 8, height() - _fullscreen->height() - 8);
        _fullscreen->raise();
    }

    QString _identity;
    const SfuRoomCallbacks *_callbacks;
    SfuVideoSurface *_video;
    QWidget *_placeholder;
    QLabel *_name;
    QToolButton *_capture = nullptr;
    QToolButton *_fullscreen;
    bool _speaking = false;
};

} // namespace

// Shared by the page and the request still under way, because either may finish first. If the
// answer comes first, the page's destructor restores the window; if the page closes first, enter()
// does. A window that was in full screen beforehand is left so by both. `wasFullscreen` is empty
// until the answer is in.
struct PeerFullscreen::FullscreenSwitch
{
    std::optional<bool> wasFullscreen;
    bool closed = false;

    // Static and given the shared pointer by value: the coroutine's frame keeps the state alive
    // even when the page is deleted during the wait, and no page member is reachable from here.
    static QCoro::Task<void> enter(std::shared_ptr<FullscreenSwitch> state)
    {
        auto switching = ScreenCapturePermission::setFullscreen(true);
        const bool was = co_await std::move(switching);
        // Stored before `closed` is read. With the page still open this is the value its
        // destructor will use later.
        state->wasFullscreen = was;
        // Closed before the host answered: the window goes back now.
        if (state->closed && !was) {
            auto back = ScreenCapturePermission::setFullscreen(false);
            co_await std::move(back);
        }
    }
};

namespace SfuVideo {

// A subscribed screen share wins wherever it stands in the list; otherwise the first subscribed
// camera is taken. For camera, camera, screen share the loop remembers the first camera, then
// returns the share. Tracks that are not subscribed or have another source are passed over, and
// nullopt means there is nothing to show.
std::optional<SfuTrack> chosen(const SfuParticipant &participant)
{
    std::optional<SfuTrack> first;
    for (const SfuTrack &track : participant.videoTracks) {
        if (!track.subscribed)
            continue;
        if (track.source == SfuSource::ScreenShare)
            return track;
        if (!first && track.source == SfuSource::Camera)
            first = track;
    }
    return first;
}

// Asks for the frame of the very track chosen() picks. A null image is a normal result, given when
// there is no such track or when the room is absent or no RoomVideoSource: dynamic_cast turns a
// null pointer into null as well.
QImage frameOf(const SfuParticipant &participant)
{
    const std::optional<SfuTrack> track = chosen(participant);
    const auto *source = dynamic_cast<const RoomVideoSource *>(currentRoom());
    if (!track || !source)
        return {};
    return source->lastFrame(participant.identity, track->sid);
}

// Without a name the first eight characters of the identity stand in: "a1b2c3d4e5f6" is shown as
// "a1b2c3d4".
QString label(const SfuParticipant &participant)
{
    return participant.name.isEmpty() ? participant.identity.left(8) : participant.name;
}

} // namespace SfuVideo

SfuVideoSurface::SfuVideoSurface(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("conference.video"));
}

// Room events arrive far more often than the picture of one surface changes. Equal cache keys mean
// the same image data, so the repaint is skipped; two null images share a key too, and clearing an
// empty surface costs nothing.
void SfuVideoSurface::setFrame(const QImage &frame, bool mirrored)
{
    if (frame.cacheKey() == _frame.cacheKey() && mirrored == _mirrored)
        return;
    _frame = frame;
    _mirrored = mirrored;
    update();
}

void SfuVideoSurface::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), nearBlack());
    if (_frame.isNull())
        return;
    // Fits the whole frame inside and centres it on the dark ground. A 1280x720 frame on a 400x300
    // surface is drawn as 400x225 with its top at 37.
    const QSize fitted = _frame.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Mirroring is done only while drawing, so the stored frame keeps the cache key that
    // setFrame() compares.
    painter.drawImage(target, _mirrored ? _frame.mirrored(true, false) : _frame);
}

void SfuVideoSurface::mouseDoubleClickEvent(QMouseEvent *event)
{
    QWidget::mouseDoubleClickEvent(event);
    Q_EMIT doubleClicked();
}

// Builds each control once; later changes are made in place by refresh(). The optional project
// decides what exists: without it there is no interview bar and no local recording button, and the
// service is reached through the callbacks alone.
SfuRoomView::SfuRoomView(std::optional<Project> project, QString title, SfuRoomCallbacks callbacks, QWidget *parent)
    : QWidget(parent), _project(std::move(project)), _title(std::move(title)), _callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("conference.sfu"));
    const NolvaTokens tokens = NolvaTokens::current();
    SfuConference *room = SfuConference::instance();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);

    auto *status = new QWidget(this);
    status->setObjectName(QStringLiteral("conference.status"));
    auto *statusRow = new FlowLayout(status, 8, 4);
    statusRow->setContentsMargins(0, 0, 0, 0);
    _recordingChip = chip(QStringLiteral("conference.chip.recording"), tokens.subtle(), tokens.text());
    // Rich text lets the dot alone be red while the rest keeps the chip's own ink.
    _recordingChip->setTextFormat(Qt::RichText);
    _recordingChip->setText(QStringLiteral("<span style=\"color:%1\">●</span> запись на сервере")
                                .arg(NolvaTokens::css(NolvaTokens::red())));
    _videoChip = new QFrame;
    _videoChip->setObjectName(QStringLiteral("conference.chip.video"));
    _videoChip->setStyleSheet(
        QStringLiteral("QFrame#conference\\.chip\\.video { background: %1; border-radius: 10px; }")
            .arg(NolvaTokens::css(NolvaTokens::red())));
    auto *videoRow = new QHBoxLayout(_videoChip);
    videoRow->setContentsMargins(8, 2, 8, 2);
    videoRow->setSpacing(4);
    videoRow->addWidget(build::icon(QStringLiteral("videocam"), 14, Qt::white));
    _videoText = build::label(QString(), TextStyle::LabelSmall, Qt::white);
    _videoText->setObjectName(QStringLiteral("conference.chip.video.text"));
    videoRow->addWidget(_videoText);
    _countChip = chip(QStringLiteral("conference.chip.count"), tokens.subtle(), tokens.text());
    _error = build::label(QString(), TextStyle::BodyMedium, NolvaTokens::red(), true);
    _error->setObjectName(QStringLiteral("conference.error"));
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _screenSettings = build::button(build::Button::Outlined, QStringLiteral("Настройки записи экрана"),
                                    QStringLiteral("conference.screen-permission"), QStringLiteral("settings"));
    connect(_screenSettings, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("conference.screen-permission"), [this] {
                detach(ScreenCapturePermission::openSettings(), this, QStringLiteral("openSettings"));
            }));
    for (QWidget *w : std::initializer_list<QWidget *>{_recordingChip, _videoChip, _countChip, _error, _screenSettings})
        statusRow->addWidget(w);
    column->addWidget(status);

    auto *peers = new QWidget(this);
    // The order of the pages matters: refreshTiles() selects them by index, 0 for the waiting text
    // and 1 for the grid.
    _peersStack = new QStackedLayout(peers);
    auto *waiting = build::label(QStringLiteral("Ждём собеседника…"), TextStyle::BodyLarge, tokens.muted());
    waiting->setObjectName(QStringLiteral("conference.waiting"));
    waiting->setAlignment(Qt::AlignCenter);
    _peersStack->addWidget(waiting);
    auto *grid = new QWidget(peers);
    grid->setObjectName(QStringLiteral("conference.grid"));
    _gridLayout = new QGridLayout(grid);
    _gridLayout->setSpacing(8);
    _gridLayout->setContentsMargins(8, 8, 8, 8);
    _tiles = std::make_unique<TileGrid>(_gridLayout);
    _peersStack->addWidget(grid);
    column->addWidget(peers, 1);

    // The bar is for the project's own side, not for a client. It also needs the interviews port
    // and a widget from it, so `_interviewBar` may stay null.
    if (_project && !_project->isClient()) {
        if (InterviewsViews *interviews = Ports::get<InterviewsViews>())
            _interviewBar = interviews->conferenceInterviewBar(this, *_project);
        if (_interviewBar)
            column->addWidget(_interviewBar);
    }

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("conference.controls"));
    bar->setFixedHeight(140);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto *self = new QFrame(bar);
    self->setObjectName(QStringLiteral("conference.self"));
    self->setFixedWidth(200);
    self->setStyleSheet(
        QStringLiteral("QFrame#conference\\.self { background: %1; border-radius: 8px; }").arg(nearBlack().name()));
    auto *selfStack = new QStackedLayout(self);
    _self = new SfuVideoSurface(self);
    _self->setObjectName(QStringLiteral("conference.self.video"));
    auto *off = new QWidget(self);
    auto *offCentre = new QVBoxLayout(off);
    _selfOff = build::icon(QStringLiteral("videocam_off"), 36, QColor(0x9a, 0xa0, 0xa6));
    _selfOff->setObjectName(QStringLiteral("conference.self.off"));
    offCentre->addWidget(_selfOff, 0, Qt::AlignCenter);
    // refresh() selects these pages by index as well: 0 is the own picture, 1 the crossed-out
    // camera.
    selfStack->addWidget(_self);
    selfStack->addWidget(off);
    row->addWidget(self);

    auto *controls = new QWidget(bar);
    auto *flow = new FlowLayout(controls, 8, 8);
    flow->setContentsMargins(0, 0, 0, 0);
    // Makes a click handler from a member function of SfuConference. `op` and `what` are copied
    // into it, because this lambda and its arguments end with the constructor; the singleton is
    // fetched again at each click.
    const auto toggle = [this](QCoro::Task<void> (SfuConference::*op)(), const char *what) {
        return [this, op, what] { detach((SfuConference::instance()->*op)(), this, QString::fromLatin1(what)); };
    };
    _mic = build::iconButton(QStringLiteral("mic"), 22, tokens.text(), QString(), QStringLiteral("conference.mic"));
    connect(_mic, &QToolButton::clicked, this,
            Telemetry::on(QStringLiteral("conference.mic"), toggle(&SfuConference::toggleMic, "toggleMic")));
    _camera = build::iconButton(QStringLiteral("videocam"), 22, tokens.text(), QString(),
                                QStringLiteral("conference.camera"));
    connect(_camera, &QToolButton::clicked, this,
            Telemetry::on(QStringLiteral("conference.camera"), toggle(&SfuConference::toggleCamera, "toggleCamera")));
    _share = build::iconButton(QStringLiteral("screen_share"), 22, tokens.text(), QString(),
                               QStringLiteral("conference.screen-share"));
    connect(_share, &QToolButton::clicked, this,
            Telemetry::on(QStringLiteral("conference.screen-share"),
                          toggle(&SfuConference::toggleScreenShare, "toggleScreenShare")));
    flow->addWidget(_mic);
    flow->addWidget(_camera);
    flow->addWidget(_share);
    // Left null without a project, which refresh() checks before passing it new inputs.
    if (_project) {
        _record = new ConfRecordButton(_project->id, room->conferenceId(), _title, room->sharing(), controls);
        flow->addWidget(_record);
    }
    _serverVideo = build::button(build::Button::Outlined, QStringLiteral("Записать видео"),
                                 QStringLiteral("conference.video"), QStringLiteral("videocam"));
    connect(_serverVideo, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("conference.video"), [this] {
                detach(toggleServerVideo(), this, QStringLiteral("SfuRoomView::toggleServerVideo"));
            }));
    // Shown only if toggleServerVideo() has somewhere to send the request: the callback, or the
    // service with the project's id.
    _serverVideo->setVisible(_callbacks.onServerVideo || _project);
    flow->addWidget(_serverVideo);
    _kelra = build::button(build::Button::Outlined, QStringLiteral("Позвать Келру"), QStringLiteral("conference.kelra"),
                           QStringLiteral("smart_toy"));
    connect(_kelra, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("conference.kelra"), [this] {
                detach(toggleKelra(), this, QStringLiteral("SfuRoomView::toggleKelra"));
            }));
    flow->addWidget(_kelra);
    _leave = build::button(build::Button::Outlined, QStringLiteral("Покинуть"), QStringLiteral("conference.leave"));
    connect(_leave, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("conference.leave"), [this] {
                // The view doesn't leave the room by itself; the owner's callback does, and
                // without one the click has no effect. The same holds for ending the meeting
                // below.
                if (_callbacks.onLeave)
                    _callbacks.onLeave();
            }));
    flow->addWidget(_leave);
    _end = build::button(build::Button::Filled, QStringLiteral("Завершить"), QStringLiteral("conference.end"));
    _end->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 8px; padding: 6px 14px; }")
            .arg(NolvaTokens::css(errorContainer()), NolvaTokens::css(NolvaTokens::red())));
    connect(_end, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("conference.end"), [this] {
                if (_callbacks.onEnd)
                    _callbacks.onEnd();
            }));
    // A client may leave but not end the meeting. Where there is no project to ask, the button is
    // shown.
    _end->setVisible(!_project || !_project->isClient());
    flow->addWidget(_end);
    row->addWidget(controls, 1);
    column->addWidget(bar);

    // Connected last, as refresh() uses nearly all the widgets made above. The direct call after
    // it fills them from the present state, without waiting for the first event.
    connect(room, &SfuConference::changed, this, &SfuRoomView::refresh);
    refresh();
}

void SfuRoomView::setTitle(const QString &title)
{
    if (title == _title)
        return;
    // The title is part of the key compared in refresh(), so this reaches the recording button
    // even when nothing in the room has changed.
    _title = title;
    refresh();
}

// Runs on every change of the room. Chips, tiles and the own picture are updated each time; the
// icons, texts and styles of the controls only when the joined key of their inputs differs from
// the last one.
void SfuRoomView::refresh()
{
    const SfuConference *room = SfuConference::instance();
    const NolvaTokens tokens = NolvaTokens::current();
    _recordingChip->setVisible(room->recording());
    const std::optional<ServerVideo> video = room->serverVideo();
    const QString by = video ? video->by : QString();
    _videoChip->setVisible(video.has_value());
    _videoText->setText(QStringLiteral("идёт видеозапись · ") + by);
    const QList<SfuParticipant> peers = room->peers();
    // peers() leaves out the user, hence the one added: three others make four.
    _countChip->setText(QStringLiteral("участников: ") + QString::number(peers.size() + 1));
    _error->setText(room->error());
    _error->setVisible(!room->error().isEmpty());
    _screenSettings->setVisible(room->screenDenied());

    refreshTiles();

    const std::optional<SfuParticipant> me = room->me();
    const QImage own = me ? SfuVideo::frameOf(*me) : QImage();
    const bool ownVideo = me && SfuVideo::chosen(*me).has_value();
    // The own camera is mirrored, as people expect from a mirror. During screen sharing the
    // picture must not be, or the text on it would read backwards.
    _self->setFrame(own, !room->sharing());
    // Relies on the constructor having put `_self` straight into the widget whose layout is this
    // stack; moving it into another container would break the cast.
    static_cast<QStackedLayout *>(_self->parentWidget()->layout())->setCurrentIndex(ownVideo ? 0 : 1);

    // Frames arrive as room events: the controls change only with their inputs.
    const QString controls = QStringList{QString::number(room->micOn()),
                                         QString::number(room->cameraOn()),
                                         QString::number(room->sharing()),
                                         QString::number(video.has_value()),
                                         by,
                                         QString::number(_videoBusy),
                                         QString::number(room->kelraAvailable()),
                                         QString::number(room->kelraHere()),
                                         QString::number(_kelraBusy),
                                         _title,
                                         room->conferenceId()}
                                 .join(QChar(0x1f));
    // Whatever the lines below read from the room or the busy flags must also be in the key, or
    // its change would not appear on the buttons. The separator is a control character, so
    // neighbouring texts don't run together into an equal key.
    if (controls == _controls)
        return;
    _controls = controls;
    const QColor ink = tokens.text();
    _mic->setIcon(MaterialIcons::icon(room->micOn() ? QStringLiteral("mic") : QStringLiteral("mic_off"), 22, ink));
    _mic->setToolTip(room->micOn() ? QStringLiteral("Выключить микрофон") : QStringLiteral("Включить микрофон"));
    _camera->setIcon(
        MaterialIcons::icon(room->cameraOn() ? QStringLiteral("videocam") : QStringLiteral("videocam_off"), 22, ink));
    _camera->setToolTip(room->cameraOn() ? QStringLiteral("Выключить камеру") : QStringLiteral("Включить камеру"));
    _share->setIcon(MaterialIcons::icon(
        room->sharing() ? QStringLiteral("stop_screen_share") : QStringLiteral("screen_share"), 22, ink));
    _share->setToolTip(room->sharing() ? QStringLiteral("Прекратить показ экрана") : QStringLiteral("Показать экран"));
    if (_record)
        _record->setInputs(room->conferenceId(), _title, room->sharing());

    _serverVideo->setText(video ? QStringLiteral("Остановить видео") : QStringLiteral("Записать видео"));
    _serverVideo->setIcon(MaterialIcons::icon(video ? QStringLiteral("stop") : QStringLiteral("videocam"), 18,
                                              video ? NolvaTokens::red() : ink));
    // The empty sheet gives the button its ordinary look back once the recording stops.
    _serverVideo->setStyleSheet(
        video ? QStringLiteral("QPushButton { background: %1; }").arg(NolvaTokens::css(errorContainer())) : QString());
    _serverVideo->setToolTip(
        video ? QStringLiteral("Видео пишется на сервер — включил(а) ") + by
              : QStringLiteral("Сервер запишет встречу видео (все участники и показ экрана) и сохранит на 30 дней"));
    // Disabled from the click until the request ends; toggleServerVideo() sets the flag and calls
    // refresh() for this.
    _serverVideo->setEnabled(!_videoBusy);

    _kelra->setVisible(room->kelraAvailable());
    _kelra->setText(room->kelraHere() ? QStringLiteral("Отпустить Келру") : QStringLiteral("Позвать Келру"));
    _kelra->setEnabled(!_kelraBusy);
}

// Tiles are found by identity and reused, so a participant keeps one tile from refresh to refresh
// instead of flickering through a new one.
void SfuRoomView::refreshTiles()
{
    const SfuConference *room = SfuConference::instance();
    const QList<SfuParticipant> peers = room->peers();
    const QSet<QString> speakers = room->speakers();
    QStringList order;
    for (const SfuParticipant &peer : peers) {
        // An identity listed twice gets one tile, showing its first entry; otherwise the same
        // widget would be placed twice in the grid.
        if (order.contains(peer.identity))
            continue;
        order.append(peer.identity);
        // The cast holds because this lambda is what creates the tiles, and it makes nothing but
        // RoomTile. The tile is given the address of the view's own `_callbacks`, not a copy.
        auto *tile = static_cast<RoomTile *>(
            _tiles->tile(peer.identity, [&] { return new RoomTile(peer.identity, &_callbacks); }));
        tile->update(peer, speakers.contains(peer.identity));
    }
    _tiles->arrange(order);
    _peersStack->setCurrentIndex(order.isEmpty() ? 0 : 1);
}

// Asks for the opposite of the present state and lets the room report the result: the button's
// text follows serverVideo(), not the success of this call. The callback, when set, goes before
// the project's service.
QCoro::Task<void> SfuRoomView::toggleServerVideo()
{
    const CoGuard guard(this);
    if (_videoBusy)
        co_return;
    const SfuConference *room = SfuConference::instance();
    // Fixed before the wait, as the room's state may change while the request is under way.
    const bool wanted = !room->serverVideo().has_value();
    _videoBusy = true;
    // Needed for the flag to take effect: it is in the key of the controls, so the button is
    // disabled now and enabled again by the refresh at the end.
    refresh();
    try {
        if (_callbacks.onServerVideo) {
            auto calling = _callbacks.onServerVideo(wanted);
            co_await guard(calling);
        } else if (_project) {
            auto calling = Meetings::setServerVideo(_project->id, room->conferenceId(), wanted);
            co_await guard(calling);
        }
    } catch (...) {
        // This handler takes everything, including the signal that the view has been deleted
        // during the wait. The text is therefore made without the view, and the snack bar is shown
        // only while the guard still holds.
        const QString text = errorText(std::current_exception());
        if (guard)
            SnackBar::show(this, QStringLiteral("Видеозапись не включилась: ") + text);
    }
    // Throws when the view is gone, so the members below are not written after its deletion. With
    // a live view the flag is cleared after success and failure alike, and the button can't stay
    // disabled.
    guard.check();
    _videoBusy = false;
    refresh();
}

// Works as toggleServerVideo() does, with a busy flag of its own, so calling the assistant and
// starting a video can be under way at the same time.
QCoro::Task<void> SfuRoomView::toggleKelra()
{
    const CoGuard guard(this);
    if (_kelraBusy)
        co_return;
    const SfuConference *room = SfuConference::instance();
    // Taken from the room at the click: present means dismiss, absent means call.
    const bool wanted = !room->kelraHere();
    _kelraBusy = true;
    refresh();
    try {
        if (_callbacks.onKelra) {
            auto calling = _callbacks.onKelra(wanted);
            co_await guard(calling);
        } else if (_project) {
            auto calling = Meetings::setKelra(_project->id, room->conferenceId(), wanted);
            co_await guard(calling);
        }
    } catch (...) {
        const QString text = errorText(std::current_exception());
        if (guard)
            SnackBar::show(this, QStringLiteral("Келра не пришла: ") + text);
    }
    guard.check();
    _kelraBusy = false;
    refresh();
}

// The page is a child widget laid over the whole window, not a window of its own. It shows itself,
// follows the window's size through an event filter, and deletes itself in close().
PeerFullscreen::PeerFullscreen(QString identity, QWidget *window)
    : QWidget(window), _identity(std::move(identity)), _window(window), _switch(std::make_shared<FullscreenSwitch>())
{
    setObjectName(QStringLiteral("conference.fullscreen.view"));
    // A QWidget subclass paints the background of its style sheet only with this attribute;
    // without it the window's content would show around the video.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#conference\\.fullscreen\\.view { background: black; }"));
    setFocusPolicy(Qt::StrongFocus);
    auto *stack = new QStackedLayout(this);
    _video = new SfuVideoSurface(this);
    connect(_video, &SfuVideoSurface::doubleClicked, this, &PeerFullscreen::close);
    _ended = build::label(QStringLiteral("Показ закончился"), TextStyle::TitleMedium, QColor(0xdd, 0xdd, 0xdd));
    _ended->setObjectName(QStringLiteral("conference.fullscreen.ended"));
    _ended->setAlignment(Qt::AlignCenter);
    stack->addWidget(_video);
    stack->addWidget(_ended);
    _name = nameTag(this);
    _exit = build::button(build::Button::Filled, QStringLiteral("Выйти из полноэкранного режима"),
                          QStringLiteral("conference.fullscreen.exit"), QStringLiteral("fullscreen_exit"));
    _exit->setParent(this);
    // Keyboard focus stays with the page, where keyPressEvent() waits for Escape.
    _exit->setFocusPolicy(Qt::NoFocus);
    connect(_exit, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("conference.fullscreen.exit"), [this] { close(); }));
    TelemetryWatch::trackLayer(this, Telemetry::dialog(QStringLiteral("conference-fullscreen")));
    connect(SfuConference::instance(), &SfuConference::changed, this, &PeerFullscreen::refresh);
    // No layout manages the page, so the window's resize events are the only notice that its
    // geometry has to change.
    window->installEventFilter(this);
    setGeometry(window->rect());

    // The window goes to full screen once; the answer says whether it already was.
    detach(FullscreenSwitch::enter(_switch), nullptr, QStringLiteral("setFullscreen"));

    // Done before show(), so the page appears with the picture and the name already in place.
    refresh();
    show();
    raise();
    auto *opacity = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(opacity);
    auto *fade = new QPropertyAnimation(opacity, "opacity", this);
    fade->setDuration(150);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    // The video draws without the effect once it stands.
    connect(fade, &QPropertyAnimation::finished, this, [this] { setGraphicsEffect(nullptr); });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
    // Key events go to the focused widget: without this Escape would not reach the page until it
    // was clicked.
    setFocus(Qt::OtherFocusReason);
}

// Covers both endings: after close(), and when the window is deleted with the page still open. In
// the second case closed() is emitted from here, so whoever waits for it is released.
PeerFullscreen::~PeerFullscreen()
{
    if (_window)
        _window->removeEventFilter(this);
    // Set before the answer is examined. If there is none yet, enter() will find the flag and
    // restore the window itself; if there is one, the next lines do it.
    _switch->closed = true;
    if (_switch->wasFullscreen && !*_switch->wasFullscreen)
        detach(ScreenCapturePermission::setFullscreen(false), nullptr, QStringLiteral("setFullscreen"));
    if (!_closing) {
        _closing = true;
        Q_EMIT closed();
    }
}

// `_closing` lets closed() go out once, even if Escape and a double click come together and the
// destructor follows. The page disappears at once but is deleted later, because this may be
// running inside a signal of its own button or video surface.
void PeerFullscreen::close()
{
    if (_closing)
        return;
    _closing = true;
    hide();
    Q_EMIT closed();
    deleteLater();
}

void PeerFullscreen::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Only watches: the event goes on to the base class, so the window still handles its own resizing.
bool PeerFullscreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _window && event->type() == QEvent::Resize)
        setGeometry(_window->rect());
    return QWidget::eventFilter(watched, event);
}

// When the participant leaves or stops the video, the page stays and shows the closing text; if a
// picture comes back, the same page shows it again. Without a name the identity is written in
// full, as there is room for it here.
void PeerFullscreen::refresh()
{
    const std::optional<SfuParticipant> participant = remoteOf(_identity);
    const bool video = participant && SfuVideo::chosen(*participant).has_value();
    _video->setFrame(video ? SfuVideo::frameOf(*participant) : QImage(), false);
    static_cast<QStackedLayout *>(layout())->setCurrentWidget(video ? static_cast<QWidget *>(_video) : _ended);
    _name->setText(participant && !participant->name.isEmpty() ? participant->name : _identity);
    place();
}

void PeerFullscreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

// Keeps the name at the bottom left and the exit button at the top right, 16 pixels from the edges
// and above both pages of the stack.
void PeerFullscreen::place()
{
    _name->adjustSize();
    _name->move(16, height() - _name->height() - 16);
    _name->raise();
    _exit->adjustSize();
    _exit->move(width() - _exit->width() - 16, 16);
    _exit->raise();
}

// Finishes when the page has closed. `context` serves only to find the window and isn't used after
// the first suspension, so it may be deleted meanwhile. The page is a child of the window and
// frees itself, hence no delete here.
QCoro::Task<void> openPeerFullscreen(QWidget *context, QString identity)
{
    if (!context || !context->window())
        co_return;
    auto *view = new PeerFullscreen(identity, context->window());
    // The page may be deleted before a queued delivery of its closed()
    // reaches it (with its window, or right after Escape): the wake here
    // hears it at once and outlives it.
    MeetingWake wake;
    QObject::connect(view, &PeerFullscreen::closed, &wake, &MeetingWake::fire, Qt::DirectConnection);
    // Control doesn't return to the event loop between the connection and this wait, so a click or
    // a key can't close the page unheard in between.
    co_await qCoro(&wake, &MeetingWake::woke);
}
