#pragma once
// The LiveKit room of the program while it is joined: a status line, one
// tile per remote participant, the interview bar of a project's meeting and
// the control row with the self view. Everything comes from
// SfuConference::instance(); the view is built once and every change of
// the room updates it in place. Leaving and ending call back into the
// screen that embeds it. GUI thread only.
#include "models/project.h"
#include "services/meetings/sfu_room.h"
#include "ui/meetings/tile_grid.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ConfRecordButton;
class QGridLayout;
class QLabel;
class QPushButton;
class QStackedLayout;
class QToolButton;

struct SfuRoomCallbacks
{
    std::function<void()> onLeave = {};
    std::function<void()> onEnd = {};
    // A tile's frame capture; without it tiles have no capture button.
    std::function<void(const SfuParticipant &)> onCapture = {};
    // Replace the service calls for the persona and the server video.
    std::function<QCoro::Task<void>(bool present)> onKelra = {};
    std::function<QCoro::Task<void>(bool on)> onServerVideo = {};
};

namespace SfuVideo {
// The video a participant is shown by: the first present screen share,
// else the first present video track; none when nothing qualifies.
std::optional<SfuTrack> chosen(const SfuParticipant &participant);
// The chosen track's last frame from the room client, if it draws video.
QImage frameOf(const SfuParticipant &participant);
// The name, else the identity's first 8 characters.
QString label(const SfuParticipant &participant);
} // namespace SfuVideo

// Draws a frame fitted inside on near-black, optionally mirrored.
class SfuVideoSurface : public QWidget
{
    Q_OBJECT
public:
    explicit SfuVideoSurface(QWidget *parent = nullptr);
    void setFrame(const QImage &frame, bool mirrored);
    bool mirrored() const { return _mirrored; }
    bool hasFrame() const { return !_frame.isNull(); }

Q_SIGNALS:
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    QImage _frame;
    bool _mirrored = false;
};

class SfuRoomView : public QWidget
{
    Q_OBJECT
public:
    SfuRoomView(std::optional<Project> project, QString title, SfuRoomCallbacks callbacks, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    bool kelraBusy() const { return _kelraBusy; }
    bool videoBusy() const { return _videoBusy; }
    int columns() const { return _tiles->columns(); }
    QStringList tileIds() const { return _tiles->order(); }

private:
    void refresh();
    void refreshTiles();
    QCoro::Task<void> toggleServerVideo();
    QCoro::Task<void> toggleKelra();

    std::optional<Project> _project;
    QString _title;
    SfuRoomCallbacks _callbacks;
    bool _kelraBusy = false;
    bool _videoBusy = false;
    QString _controls; // the inputs the controls were last drawn for

    QLabel *_recordingChip;
    QWidget *_videoChip;
    QLabel *_videoText;
    QLabel *_countChip;
    QLabel *_error;
    QPushButton *_screenSettings;
    QStackedLayout *_peersStack;
    QGridLayout *_gridLayout;
    std::unique_ptr<TileGrid> _tiles;
    QWidget *_interviewBar = nullptr;
    SfuVideoSurface *_self;
    QLabel *_selfOff;
    QToolButton *_mic;
    QToolButton *_camera;
    QToolButton *_share;
    ConfRecordButton *_record = nullptr;
    QPushButton *_serverVideo;
    QPushButton *_kelra;
    QPushButton *_leave;
    QPushButton *_end;
};

// One remote participant's video over the whole window, the window in full
// screen while it is shown. Escape, a double click or the exit button close
// it; the window leaves full screen again unless it was in full screen
// before. The view follows the room live.
class PeerFullscreen : public QWidget
{
    Q_OBJECT
public:
    PeerFullscreen(QString identity, QWidget *window);
    ~PeerFullscreen() override;
    void close();

Q_SIGNALS:
    void closed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void place();

    QString _identity;
    QPointer<QWidget> _window;
    SfuVideoSurface *_video;
    QLabel *_ended;
    QLabel *_name;
    QPushButton *_exit;
    // Whether the window was in full screen before; known once the host answered.
    struct FullscreenSwitch;
    std::shared_ptr<FullscreenSwitch> _switch;
    bool _closing = false;
};

// Shows the participant over `context`'s window; answers when it is closed.
QCoro::Task<void> openPeerFullscreen(QWidget *context, QString identity);
