/*
 * Shows a peer-to-peer meeting that ConferenceService runs: the peers' pictures, the user's own
 * preview and the meeting controls. The microphone, camera and sharing buttons start service
 * operations; when the service emits changed, refresh() reads its state back into widgets that the
 * constructor built once. Frames take a separate path: a ConferenceVideo listens to its renderer's
 * frameChanged and repaints from the renderer's last frame, without going through refresh(). The
 * owner sets the onLeave, onCapture and title callbacks after construction, so they are looked up
 * at the moment of use and may still be empty.
 */
#include "ui/meetings/conference_room_view.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/meetings/conference_service.h"
#include "services/screen_shot/screen_capture.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/material_icons.h"
#include "ui/common/snack_bar.h"
#include "ui/meetings/conf_record_button.h"
#include "ui/ports/interviews_views.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Width over height of a peer's tile: 320 wide asks for 320 / 1.6 = 200 high.
constexpr double tileRatio = 1.6;

// Shared by the tile's style sheet and the video's painting, so the bars around a fitted frame
// blend with the tile.
QColor nearBlack()
{
    return QColor(0x16, 0x18, 0x1c);
}

// A peer's tile: its video fitted inside, else a large person icon.
class PeerTile : public QFrame
{
public:
    // `capture` points at the room view's onCapture instead of copying it: the owner assigns that
    // callback after the view is built, so a copy taken here could stay empty. The pointer must be
    // valid for as long as the tile can be clicked. For a client no capture button is made and
    // _capture stays null, which the methods below check.
    PeerTile(const ConferencePeerPtr &peer, bool client, std::function<void(const QString &)> *capture) : _id(peer->id)
    {
        setObjectName(QStringLiteral("conference.tile"));
        setProperty("peerId", peer->id);
        setStyleSheet(
            QStringLiteral("QFrame#conference\\.tile { background: %1; border-radius: 8px; }").arg(nearBlack().name()));
        auto *stack = new QVBoxLayout(this);
        stack->setContentsMargins(0, 0, 0, 0);
        _video = new ConferenceVideo(this);
        _renderer = peer->renderer.get();
        _video->setRenderer(_renderer);
        _person = build::icon(QStringLiteral("person"), 64, QColor(0x9a, 0xa0, 0xa6));
        _person->setAlignment(Qt::AlignCenter);
        // Both widgets sit in the layout, but update() shows exactly one; a hidden widget takes no
        // room, so the shown one fills the tile.
        stack->addWidget(_video, 1);
        stack->addWidget(_person, 1);
        if (!client) {
            _capture = build::button(build::Button::Filled, QStringLiteral("В эталоны"),
                                     QStringLiteral("conference.capture"), QStringLiteral("photo_camera"));
            // A child outside the layout, so that it can float over the video; place() positions
            // it by hand.
            _capture->setParent(this);
            QObject::connect(_capture, &QPushButton::clicked, this,
                             Telemetry::on(QStringLiteral("conference.capture"), [this, capture] {
                                 if (*capture)
                                     (*capture)(_id);
                             }));
            // "В эталоны" waits for the first frame: before it there is nothing to keep.
            QObject::connect(peer->renderer.get(), &ConferenceRenderer::frameChanged, this, [this] {
                // frameChanged repeats for as long as video runs, so the work is done just while
                // the button is hidden. isHidden() reads the button's own flag; isVisible() would
                // also be false while the whole room is on a hidden page, and the work would
                // repeat with each frame.
                if (_hasVideo && _capture->isHidden())
                    showCapture();
            });
        }
        // The minimum keeps tileRatio as well: 160 / 1.6 = 100.
        setMinimumSize(160, 100);
    }
    // Must also follow construction, as it does in refresh(): until then neither the video nor the
    // icon is hidden. The capture button is decided again here because a peer whose video stops
    // has to lose it, whatever frame the renderer still holds.
    void update(const ConferencePeerPtr &peer)
    {
        _hasVideo = peer->hasVideo();
        _video->setVisible(_hasVideo);
        _person->setVisible(!_hasVideo);
        showCapture();
    }
    // Replaces the answer the tile's own layout would give, so the shape follows tileRatio and not
    // the contents. The fraction is cut: 250 wide gives 156 high.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return int(width / tileRatio); }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QFrame::resizeEvent(event);
        place();
    }

private:
    void showCapture()
    {
        // Two conditions, since hasVideo() can be true before the first frame has come. _renderer
        // is a QPointer and reads as null once the renderer is destroyed.
        if (_capture)
            _capture->setVisible(_hasVideo && _renderer && _renderer->hasFrame());
        place();
    }
    // Puts the button 8 from the right and bottom edges: in a 320x200 tile a 120x36 button goes to
    // (192, 156). Runs after each resize and each change of visibility, because no layout looks
    // after the button.
    void place()
    {
        if (!_capture)
            return;
        _capture->adjustSize();
        _capture->move(width() - _capture->width() - 8, height() - _capture->height() - 8);
        _capture->raise();
    }

    QString _id;
    ConferenceVideo *_video;
    QLabel *_person;
    QPushButton *_capture = nullptr;
    QPointer<ConferenceRenderer> _renderer;
    bool _hasVideo = false;
};

} // namespace

ConferenceVideo::ConferenceVideo(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("conference.video"));
}

// Swaps the source of frames; null is allowed and leaves the picture blank. The old connection is
// dropped first, or the previous renderer would go on causing repaints. On the first call _watch
// is still empty and disconnecting it does nothing.
void ConferenceVideo::setRenderer(ConferenceRenderer *renderer)
{
    disconnect(_watch);
    _renderer = renderer;
    if (renderer)
        _watch = connect(renderer, &ConferenceRenderer::frameChanged, this, [this] {
            showFrameState();
            update();
        });
    showFrameState();
    update();
}

QString ConferenceVideo::initials(const QString &name)
{
    // An address stands for the first letter of its name part.
    const bool address = name.contains(u'@');
    const QString person = address ? name.section(u'@', 0, 0) : name;
    static const QRegularExpression space(QStringLiteral("\\s+"));
    const QStringList words = person.split(space, Qt::SkipEmptyParts);
    QString out;
    // One letter for an address, up to two for a name: "a b c" gives "AB". SkipEmptyParts leaves
    // no empty words, so at(0) has a character to read; a blank name gives no words and ends as
    // the dash.
    for (const QString &word : words.mid(0, address ? 1 : 2))
        out += word.at(0).toUpper();
    return out.isEmpty() ? QStringLiteral("—") : out;
}

void ConferenceVideo::setPerson(const QString &name)
{
    const QString shown = name.trimmed().isEmpty() ? QStringLiteral("—") : name.trimmed();
    // The labels are made on the first call and reused later. A non-null _initials also marks the
    // picture as named: paintEvent(), showFrameState() and placeName() branch on it. The labels'
    // object names derive from the widget's name at this moment, so setObjectName() has to come
    // before the first setPerson().
    if (!_initials) {
        _initials = new QLabel(this);
        _initials->setObjectName(objectName() + QStringLiteral(".initials"));
        _initials->setAlignment(Qt::AlignCenter);
        _initials->setFont(build::font(TextStyle::HeadlineSmall, 28, QFont::DemiBold));
        _initials->setStyleSheet(QStringLiteral("color: #9aa0a6; background: transparent;"));
        _initials->setAttribute(Qt::WA_TransparentForMouseEvents);
        _name = new QLabel(this);
        _name->setObjectName(objectName() + QStringLiteral(".name"));
        _name->setFont(build::font(TextStyle::LabelSmall, 11, QFont::Normal));
        _name->setStyleSheet(QStringLiteral("color: white; background: rgba(0, 0, 0, 160); border-radius: 6px; "
                                            "padding: 2px 6px;"));
        _name->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    _initials->setText(initials(name.trimmed()));
    _name->setToolTip(shown);
    // The label's own text gets elided, so the full name is kept aside; without it a name cut in a
    // narrow picture could not grow back after a resize.
    _name->setProperty("fullText", shown);
    placeName();
    showFrameState();
    update();
}

// Called whenever the renderer, the frame or the person changes, so that the initials give way to
// the first frame and return when there is none.
void ConferenceVideo::showFrameState()
{
    if (!_initials)
        return;
    _initials->setVisible(!(_renderer && _renderer->hasFrame()));
}

void ConferenceVideo::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeName();
}

void ConferenceVideo::placeName()
{
    if (!_initials)
        return;
    // The initials in the middle, clear of the name below them.
    _initials->adjustSize();
    _initials->move((width() - _initials->width()) / 2, std::max(0, (height() - _initials->height()) / 2 - 8));
    // The name elides within the picture, 8 from its edges.
    const QString full = _name->property("fullText").toString();
    // The text gets the width less the 8 margins and the label's 6px padding on both sides: a 200
    // wide preview leaves 200 - 16 - 12 = 172. A very narrow picture stops at 0 instead of going
    // negative.
    const int room = std::max(0, width() - 16 - 12);
    _name->setText(_name->fontMetrics().elidedText(full, Qt::ElideRight, room));
    _name->adjustSize();
    _name->move(8, std::max(0, height() - _name->height() - 8));
    // In a low picture the two labels can overlap; the name stays on top.
    _name->raise();
}

// Affects painting alone: the renderer's frame is not altered, so other users of it see it
// unmirrored.
void ConferenceVideo::setMirrored(bool mirrored)
{
    _mirrored = mirrored;
    update();
}

void ConferenceVideo::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), nearBlack());
    const QImage frame = _renderer ? _renderer->frame() : QImage();
    if (frame.isNull()) {
        // A named picture shows the initials instead.
        if (!_initials) {
            painter.setPen(QColor(0x9a, 0xa0, 0xa6));
            painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("—"));
        }
        return;
    }
    // Fits the whole frame and centres it: 640x480 in a 200x140 preview becomes 186x140 at x = 7,
    // with the background showing at the sides.
    const QSize fitted = frame.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, _mirrored ? frame.mirrored(true, false) : frame);
}

// Builds the widgets from top to bottom: error, permission buttons, peers, interview bar,
// controls. What depends on the meeting is filled in by the refresh() at the end.
ConferenceRoomView::ConferenceRoomView(Project project, bool client, QWidget *parent)
    : QWidget(parent), _project(std::move(project)), _client(client)
{
    setObjectName(QStringLiteral("conference.room"));
    const NolvaTokens tokens = NolvaTokens::current();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    _error = build::label(QString(), TextStyle::BodyMedium, NolvaTokens::red(), true);
    _error->setObjectName(QStringLiteral("conference.error"));
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(_error);
    // A refused screen recording: reset the permission, or open the settings.
    _resetPermission = build::button(build::Button::Outlined, QStringLiteral("Сбросить разрешение"),
                                     QStringLiteral("conference.screen-permission.reset"));
    connect(_resetPermission, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("conference.screen-permission.reset"),
                          [this] { detach(resetPermission(), this, QStringLiteral("screen permission reset")); }));
    _permissionSettings = build::button(build::Button::Outlined, QStringLiteral("Открыть настройки записи экрана"),
                                        QStringLiteral("conference.screen-permission"), QStringLiteral("settings"));
    connect(_permissionSettings, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("conference.screen-permission"), [this] {
                detach(ScreenCapturePermission::openSettings(), this, QStringLiteral("screen capture settings"));
            }));
    _permissionRow = Row(8).add(_resetPermission).add(_permissionSettings).stretch().widget();
    column->addWidget(_permissionRow);

    auto *peers = new QWidget(this);
    // The page order matters: refresh() selects 0 for the waiting text and 1 for the grid.
    _peersStack = new QStackedLayout(peers);
    auto *waiting = build::label(QStringLiteral("Ждём собеседника…"), TextStyle::BodyLarge, tokens.muted());
    waiting->setObjectName(QStringLiteral("conference.waiting"));
    waiting->setAlignment(Qt::AlignCenter);
    _peersStack->addWidget(waiting);
    _grid = new QWidget(peers);
    _gridLayout = new QGridLayout(_grid);
    _gridLayout->setSpacing(8);
    _gridLayout->setContentsMargins(0, 0, 0, 0);
    _tiles = std::make_unique<TileGrid>(_gridLayout);
    _peersStack->addWidget(_grid);
    column->addWidget(peers, 1);

    // Clients get no interview bar. For others both the port and the bar it returns may be null,
    // and the room then goes without one.
    if (!_client) {
        if (InterviewsViews *interviews = Ports::get<InterviewsViews>())
            _interviewBar = interviews->conferenceInterviewBar(this, _project);
        if (_interviewBar)
            column->addWidget(_interviewBar);
    }

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("conference.controls"));
    bar->setFixedHeight(140);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    _preview = new ConferenceVideo(bar);
    _preview->setObjectName(QStringLiteral("conference.preview"));
    _preview->setFixedWidth(200);
    _preview->setRenderer(ConferenceService::instance()->localRenderer());
    // The user's own picture, named as a participant's tile is.
    if (AppSettings *settings = AppSettings::instance())
        _preview->setPerson(settings->userName().isEmpty() ? settings->userEmail() : settings->userName());
    else
        _preview->setPerson(QString());
    row->addWidget(_preview);
    ConferenceService *service = ConferenceService::instance();
    // Makes a click handler from a ConferenceService coroutine method, so the three toggles share
    // one form. The detached task is given the service as its context, not this view.
    const auto run = [this](QCoro::Task<void> (ConferenceService::*op)(), const char *what) {
        return [this, op, what] {
            detach((ConferenceService::instance()->*op)(), ConferenceService::instance(), QString::fromLatin1(what));
        };
    };
    _mic = build::iconButton(QStringLiteral("mic"), 22, tokens.text(), QString(), QStringLiteral("conference.mic"));
    connect(_mic, &QToolButton::clicked, this,
            Telemetry::on(QStringLiteral("conference.mic"), run(&ConferenceService::toggleMic, "toggleMic")));
    _camera = build::iconButton(QStringLiteral("videocam"), 22, tokens.text(), QString(),
                                QStringLiteral("conference.camera"));
    connect(_camera, &QToolButton::clicked, this,
            Telemetry::on(QStringLiteral("conference.camera"), run(&ConferenceService::toggleCamera, "toggleCamera")));
    _share = build::iconButton(QStringLiteral("screen_share"), 22, tokens.text(), QString(),
                               QStringLiteral("conference.screen-share"));
    // A click flips the checked state at once, before the service has acted; refresh() then sets
    // it to what the service reports.
    _share->setCheckable(true);
    connect(_share, &QToolButton::clicked, this,
            Telemetry::on(QStringLiteral("conference.screen-share"),
                          run(&ConferenceService::toggleScreenShare, "toggleScreenShare")));
    // The recording takes the whole screen only while it is shared; else the meeting's window.
    _record = new ConfRecordButton(_project.id, service->conferenceId(), QString(), service->sharing(), bar);
    _leave = build::button(build::Button::Outlined, QStringLiteral("Выйти"), QStringLiteral("conference.leave"),
                           QStringLiteral("call_end"));
    connect(_leave, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("conference.leave"), [this] {
                if (onLeave)
                    onLeave();
            }));
    for (QWidget *w : std::initializer_list<QWidget *>{_mic, _camera, _share, _record, _leave})
        row->addWidget(w);
    row->addStretch();
    column->addWidget(bar);

    connect(service, &ConferenceService::changed, this, &ConferenceRoomView::refresh);
    // Has to come last, as refresh() touches nearly all the widgets made above. The title callback
    // is not set yet, so the recording button starts with an empty title.
    refresh();
}

QWidget *ConferenceRoomView::tileFor(const QString &id)
{
    return _tiles->find(id);
}

// Copies the service's whole state on each change instead of tracking what changed, so it can be
// called at any time after construction.
void ConferenceRoomView::refresh()
{
    const ConferenceService *service = ConferenceService::instance();
    _error->setText(service->error());
    _error->setVisible(!service->error().isEmpty());
    _permissionRow->setVisible(!service->error().isEmpty() && service->screenDenied());

    const QList<ConferencePeerPtr> peers = service->peers();
    QStringList order;
    for (const ConferencePeerPtr &peer : peers) {
        order.append(peer->id);
        // The cast holds because this factory is the one place that puts widgets into _tiles, and
        // it makes PeerTiles.
        auto *tile
            = static_cast<PeerTile *>(_tiles->tile(peer->id, [&] { return new PeerTile(peer, _client, &onCapture); }));
        tile->update(peer);
    }
    _tiles->arrange(order);
    _peersStack->setCurrentIndex(order.isEmpty() ? 0 : 1);

    _mic->setToolTip(service->micOn() ? QStringLiteral("Выключить микрофон") : QStringLiteral("Включить микрофон"));
    const QColor ink = NolvaTokens::current().text();
    _mic->setIcon(MaterialIcons::icon(service->micOn() ? QStringLiteral("mic") : QStringLiteral("mic_off"), 22, ink));
    _camera->setToolTip(service->cameraOn() ? QStringLiteral("Выключить камеру") : QStringLiteral("Включить камеру"));
    _camera->setIcon(MaterialIcons::icon(
        service->cameraOn() ? QStringLiteral("videocam") : QStringLiteral("videocam_off"), 22, ink));
    _share->setToolTip(service->sharing() ? QStringLiteral("Остановить показ экрана")
                                          : QStringLiteral("Показать экран"));
    _share->setChecked(service->sharing());
    // The camera picture is mirrored as people expect of their own image; a shared screen is not,
    // or its text would read backwards.
    _preview->setMirrored(!service->sharing());
    _record->setInputs(service->conferenceId(), title ? title() : QString(), service->sharing());
}

// Waits through a guard on this view, because the snack bar needs the view afterwards. The task is
// kept in a local so that it lives across the wait.
QCoro::Task<void> ConferenceRoomView::resetPermission()
{
    const CoGuard guard(this);
    auto resetting = ScreenCapturePermission::resetPermission();
    const bool reset = co_await guard(resetting);
    SnackBar::show(this,
                   reset ? QStringLiteral("Сброшено. Нажмите «Показать экран», разрешите в системном окне и "
                                          "перезапустите приложение.")
                         : QStringLiteral("Сбросить не вышло — откройте настройки и удалите приложение из списка "
                                          "вручную (кнопка «−»)."));
}
