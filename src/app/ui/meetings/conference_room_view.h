#pragma once
// The peer-to-peer meeting room of a project's meeting tab: the error line,
// one tile per peer (one column for one peer, two for more), the local
// preview and the controls. Built once; every change of the meeting updates
// it in place.
#include "models/project.h"
#include "ui/meetings/tile_grid.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QWidget>

#include <functional>
#include <memory>

class ConferenceRenderer;
class ConfRecordButton;
class QGridLayout;
class QLabel;
class QPushButton;
class QStackedLayout;
class QToolButton;

// Draws a renderer's last frame fitted inside, optionally mirrored.
class ConferenceVideo : public QWidget
{
    Q_OBJECT
public:
    explicit ConferenceVideo(QWidget *parent = nullptr);
    void setRenderer(ConferenceRenderer *renderer);
    void setMirrored(bool mirrored);
    bool mirrored() const { return _mirrored; }
    // Names whose picture this is: the name at the bottom left, and its
    // initials in the middle while there is no frame.
    void setPerson(const QString &name);
    // "Анна Петрова" -> "АП"; "—" without a name.
    static QString initials(const QString &name);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void showFrameState();
    void placeName();

    ConferenceRenderer *_renderer = nullptr;
    QMetaObject::Connection _watch;
    bool _mirrored = false;
    QLabel *_initials = nullptr;
    QLabel *_name = nullptr;
};

class ConferenceRoomView : public QWidget
{
    Q_OBJECT
public:
    ConferenceRoomView(Project project, bool client, QWidget *parent = nullptr);

    // "Выйти" and a tile's "В эталоны" (with the peer id).
    std::function<void()> onLeave;
    std::function<void(const QString &peerId)> onCapture;
    // The meeting's live title for the recording button.
    std::function<QString()> title;

    int columns() const { return _tiles->columns(); }
    QStringList tileIds() const { return _tiles->order(); }

private:
    void refresh();
    QCoro::Task<void> resetPermission();
    QWidget *tileFor(const QString &id);

    Project _project;
    bool _client;
    QLabel *_error;
    QWidget *_permissionRow;
    QPushButton *_resetPermission;
    QPushButton *_permissionSettings;
    QStackedLayout *_peersStack;
    QWidget *_grid;
    QGridLayout *_gridLayout;
    std::unique_ptr<TileGrid> _tiles;
    QWidget *_interviewBar = nullptr;
    ConferenceVideo *_preview;
    QToolButton *_mic;
    QToolButton *_camera;
    QToolButton *_share;
    ConfRecordButton *_record;
    QPushButton *_leave;
};
