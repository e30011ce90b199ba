#pragma once
// Local recording of a meeting with ffmpeg: the screen (the whole screen
// the window is on, or only the application window) at 15 frames per second
// with the pointer, plus one microphone, into fragmented MP4 files in the
// project store's "conf" folder. Each video has a sidecar JSON beside it
// (meeting id, title, start, length, part, whole screen). Switching between
// whole screen and window while recording closes the file and starts the
// next part. Also lists and deletes a project's recordings.
//
// One shared instance; GUI thread only. changed() fires when a recording
// starts, fails, stops, switches, ends by itself and once a second while it
// runs. Operations that change the recording run one at a time, in order.
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

#include "core/child_process.h"
#include "services/screen_shot/screen_capture.h"
class ClockTimer;

// What ffmpeg records from, probed once per run.
struct CaptureInputs
{
    // The X11 display ("$DISPLAY"), and the screens in device pixels of the
    // root window, in the order of the window system's screen list.
    QString display;
    QList<QRect> screens;
    // The PulseAudio source; empty records no sound.
    QString audio;
    // What "ffmpeg -sources pulse" printed; empty without ffmpeg.
    QString listing;
};

// One recorded part, as listed.
struct ConfRecording
{
    QString file;
    QString title;
    QDateTime startedAt;
    int durationS = 0;
    qint64 sizeBytes = 0;
    int part = 1;
    bool wholeScreen = true;

    QString partLabel() const;
    QString sizeLabel() const;
    QString durationLabel() const;
    QString whenLabel() const;
    // "января" ... "декабря" for 1 ... 12.
    static QString monthGenitive(int month);
};

class ConfVideo : public QObject
{
    Q_OBJECT
public:
    static ConfVideo *instance();
    static void resetForTests();

    // True when recording (also when it already was).
    QCoro::Task<bool> start(QString conferenceId, QString projectId, QString title, bool wholeScreen);
    // The last part's file; none when nothing was recording.
    QCoro::Task<std::optional<QString>> stop();
    QCoro::Task<void> switchSource(bool wholeScreen);

    bool recording() const { return _process != nullptr; }
    // Time since the current part started; zero when not recording.
    std::chrono::milliseconds elapsed() const;
    QString error() const { return _error; }
    QString projectId() const { return _projectId; }
    QString conferenceId() const { return _conferenceId; }
    bool wholeScreen() const { return _wholeScreen; }
    int part() const { return _part; }
    // The MP4 of the current part; empty when not recording.
    QString currentFile() const { return _file; }
    // The running ffmpeg's pid (tests); 0 when none.
    qint64 processId() const;

    // Newest first, by start time.
    static QCoro::Task<QList<ConfRecording>> list(QString projectId);
    // Deletes the video and its sidecar; errors are ignored.
    static void remove(const ConfRecording &recording);
    static ConfRecording read(const QString &videoFile);

    static QJsonObject readSidecar(const QString &videoFile);
    static void writeSidecar(const QString &videoFile, const QString &conferenceId, int part,
                             const QDateTime &startedAt, const QString &title, bool wholeScreen, int durationS = 0);

    // The project store's "conf" folder, created when missing; throws with
    // the finished message when it cannot be made or leads out of the store.
    static QCoro::Task<QString> confDir(QString projectId);
    // "conf-YYYYMMDD-HHMMSS.mp4".
    static QString recordingName(const QDateTime &startedAt);
    // A name in `dir` whose video and sidecar are both free: the plain name,
    // else "-2", "-3", ... before ".mp4"; the video is created exclusively.
    static QString claimName(const QString &dir, const QDateTime &startedAt);

    // The ffmpeg program (found once per run, also when not found).
    static QString ffmpegPath();
    static QCoro::Task<CaptureInputs> inputs();
    // The source "ffmpeg -sources pulse" lists as the one to record:
    // `wanted` when listed, else the default ("*"), else the first; monitors never.
    static QString preferredAudioSource(const QString &listing, const QString &wanted);
    // ffmpeg's arguments; a frame with width and height above 0 records that
    // region of its screen (inside the screen, sides made even), otherwise
    // the window's screen (the first without a frame).
    static QStringList captureArgs(const QString &output, const CaptureInputs &inputs,
                                   const std::optional<AppWindowFrame> &frame);
    // The last telling line of ffmpeg's error output, at most 160 characters.
    static QString reason(const QStringList &lines);
    static int even(int value) { return value % 2 != 0 ? value - 1 : value; }

    static constexpr std::chrono::milliseconds quitWait{10000};
    static constexpr std::chrono::milliseconds interruptWait{5000};

Q_SIGNALS:
    void changed();
    void idle(); // internal: the running operation has ended

private:
    ConfVideo() = default;
    QCoro::Task<void> lock();
    void unlock();
    QCoro::Task<bool> launch(QDateTime startedAt);
    QCoro::Task<std::optional<QString>> closeCurrent();
    void clearState();
    void fail(const QString &text);

    QPointer<ChildProcess> _process;
    QString _file;
    QDateTime _startedAt;
    std::chrono::milliseconds _startedSteady{0};
    ClockTimer *_ticker = nullptr;
    QString _error;
    QString _projectId;
    QString _conferenceId;
    QString _title;
    bool _wholeScreen = true;
    bool _partWholeScreen = true; // the source of the running part
    int _part = 1;
    QStringList _lines;
    bool _busy = false;
};
