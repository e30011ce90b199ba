#pragma once
// Listening to a recording: a bar with a play/stop button, a one-line label,
// a progress bar when the length is known and the played time. All bars
// share one playback, so starting one file stops any other.
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

class ClockTimer;
class ProcessCancel;
class QLabel;
class QProgressBar;
class QToolButton;

// The shared playback: one file at a time in the whole program, played by
// the system's command-line player (pw-play, paplay, aplay, the first that
// plays it) in its own process group. GUI thread only; times on Clock.
class AudioPlayback : public QObject
{
    Q_OBJECT
public:
    static AudioPlayback *instance();

    // Plays `file` from its start, or stops when it is the one playing.
    void toggle(const QString &file);
    // Plays `file`; completes when this playback ended, was stopped or was
    // replaced by another.
    QCoro::Task<void> play(QString file);
    void stop();
    // The file playing ("" when none).
    QString file() const { return _file; }
    bool playing(const QString &file) const;
    // Time since the playback began; 0 while nothing plays.
    qint64 positionMs() const;

    // The command lines tried in order for a file.
    static QList<QStringList> playCommands(const QString &file);
    // The playing time of a WAV file from its length and first bytes; 0 when
    // it cannot be told.
    static qint64 wavDurationOf(qint64 fileLength, const QByteArray &header);
    static qint64 wavDuration(const QString &file);

    static void resetForTests();

Q_SIGNALS:
    // Any change: a start, a stop, an end, and every 250 ms while playing.
    void changed();

private:
    AudioPlayback();
    void clear();
    QString _file;
    std::shared_ptr<ProcessCancel> _cancel;
    std::chrono::milliseconds _startedAt{0};
    ClockTimer *_ticker = nullptr;
    quint64 _generation = 0;
};

class AudioPlayerBar : public QWidget
{
    Q_OBJECT
public:
    // `durationMs`: the length when the caller knows it.
    AudioPlayerBar(QString file, QString label, std::optional<qint64> durationMs = std::nullopt,
                   QWidget *parent = nullptr);

    void setFile(const QString &file, std::optional<qint64> durationMs = std::nullopt);
    QString file() const { return _file; }
    QString timeText() const;

    // Whole minutes, ":" and two-digit seconds: 7 s is "0:07", 75 s "1:15".
    static QString formatElapsed(qint64 seconds);
    // The length of a WAV file from its header; none when it cannot be told.
    static std::optional<qint64> wavDurationMs(const QString &file);

private:
    void redraw();
    qint64 knownDuration() const;

    QString _file;
    std::optional<qint64> _duration;
    QToolButton *_play = nullptr;
    QLabel *_label = nullptr;
    QProgressBar *_progress = nullptr;
    QLabel *_time = nullptr;
    QString _text;
};
