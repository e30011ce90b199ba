#pragma once
// One server video of a meeting: plays it from the service's address,
// says how long the service keeps it and when it goes, saves a copy into a
// file the user chooses, and restarts the retention on request. A video the
// service no longer has shows only that. Opens the video at once without
// playing it, so the first frame and the length are ready. Every player it
// made is released with it. GUI thread only.
#include "models/meeting_records.h"
#include "ui/meetings/video_player.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;
class BusySpinner;
class VideoPanel;

class VideoRecordingView : public QWidget
{
    Q_OBJECT
public:
    explicit VideoRecordingView(MeetingVideo record, QWidget *parent = nullptr);
    ~VideoRecordingView() override;

    QCoro::Task<void> openVideo(bool autoplay = true);
    QCoro::Task<void> keep();
    QCoro::Task<void> save();

    VideoPlayer *player() const { return _player; }
    VideoPanel *panel() const { return _panel; }
    QString error() const { return _error; }
    bool opening() const { return _opening; }
    std::optional<double> saveProgress() const { return _progress; }
    QString deleteDate() const { return _deleteDate; }
    QString address() const;

    // "05.03.2025" of an ISO date-time in local time; empty when unparsable.
    static QString dateText(const QString &iso);
    static QString retentionText(const QString &keepDays, const QString &deleteDate);

Q_SIGNALS:
    void stateChanged();

private:
    void refresh();

    MeetingVideo _record;
    bool _available = false;
    QString _keepDays;
    QString _deleteDate;
    QPointer<VideoPlayer> _player;
    QList<QPointer<VideoPlayer>> _created;
    bool _opening = false;
    QString _error;
    bool _keeping = false;
    std::optional<double> _progress;

    VideoPanel *_panel = nullptr;
    QVBoxLayout *_column = nullptr;
    QWidget *_loading = nullptr;
    QPushButton *_watch = nullptr;
    QLabel *_errorLabel = nullptr;
    QLabel *_retention = nullptr;
    QPushButton *_save = nullptr;
    QWidget *_saving = nullptr;
    BusySpinner *_saveSpinner = nullptr;
    QLabel *_savingText = nullptr;
    QPushButton *_keep = nullptr;
};

// A dialog "Видео · <title>" with one view per video; waits until it closes.
QCoro::Task<void> showVideoRecordings(QWidget *context, QString meetingTitle, QList<MeetingVideo> videos);
