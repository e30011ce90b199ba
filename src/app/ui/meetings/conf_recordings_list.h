#pragma once
// A project's meeting recordings on this computer, grouped by day, newest
// first: a click plays one in the player dialog, the bin deletes it after a
// question. Empty (and hidden) until the first listing arrives and while
// there is none. Reloads whenever the recorder notifies outside a
// recording. GUI thread only.
#include "services/meetings/conf_video.h"
#include "ui/meetings/video_player.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;
class BusySpinner;
class VideoPanel;

class ConfRecordingsList : public QWidget
{
    Q_OBJECT
public:
    explicit ConfRecordingsList(QString projectId, QWidget *parent = nullptr);

    QCoro::Task<void> load();
    bool loaded() const { return _loaded; }
    QList<ConfRecording> recordings() const { return _recordings; }
    // "7 марта 2025".
    static QString dayHeader(const QDate &day);
    // The row's subtitle: when, length, size, source, part.
    static QString subtitle(const ConfRecording &recording);
    static QString shownTitle(const ConfRecording &recording);

Q_SIGNALS:
    void reloaded();

private:
    void render();
    QWidget *rowFor(const ConfRecording &recording);
    QCoro::Task<void> removeRecording(ConfRecording recording);

    QString _projectId;
    QList<ConfRecording> _recordings;
    bool _loaded = false;
    QVBoxLayout *_groups = nullptr;
    QHash<QString, QWidget *> _rows;   // by file
    QHash<QString, QLabel *> _headers; // by day
};

// Plays a recording in the player dialog and waits until it closes; a
// missing file shows a notice instead.
QCoro::Task<void> playRecording(QWidget *context, ConfRecording recording);

class RecordingPlayerDialog : public QDialog
{
    Q_OBJECT
public:
    explicit RecordingPlayerDialog(ConfRecording recording, QWidget *parent = nullptr);
    ~RecordingPlayerDialog() override;
    VideoPlayer *player() const { return _player; }
    QString error() const { return _error; }
    VideoPanel *panel() const { return _panel; }

Q_SIGNALS:
    void opened();

private:
    QCoro::Task<void> openPlayer();

    ConfRecording _recording;
    QPointer<VideoPlayer> _player;
    QString _error;
    QLabel *_errorLabel = nullptr;
    BusySpinner *_spinner = nullptr;
    VideoPanel *_panel = nullptr;
    QVBoxLayout *_body = nullptr;
};
