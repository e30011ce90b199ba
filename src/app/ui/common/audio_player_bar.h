#pragma once
// Listening to a recording: a bar with a play/stop button, a one-line label,
// a progress bar when the length is known and the played time. All bars
// share one playback, so starting one file stops any other.
#include <QObject>
#include <QString>
#include <QWidget>

#include <optional>

class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QProgressBar;
class QToolButton;

// The shared playback (Qt Multimedia). GUI thread only.
class AudioPlayback : public QObject
{
    Q_OBJECT
public:
    static AudioPlayback *instance();

    // Plays `file` from its start, or stops when it is the one playing.
    void toggle(const QString &file);
    void stop();
    // The file loaded last ("" when none).
    QString file() const { return _file; }
    bool playing(const QString &file) const;
    qint64 positionMs() const;
    // Length of the loaded file; 0 while unknown.
    qint64 durationMs() const;
    // The last playback error ("" when none).
    QString error() const { return _error; }

    static void resetForTests();

Q_SIGNALS:
    // Any change: file, state, position, length, error.
    void changed();

private:
    AudioPlayback();
    // The player is made at the first playback, when the system can decode WAV.
    bool ensurePlayer();
    QMediaPlayer *_player = nullptr;
    QAudioOutput *_output = nullptr;
    QString _file;
    QString _error;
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
    // The length of a PCM WAV file from its header; none when unreadable.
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
