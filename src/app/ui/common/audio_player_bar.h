#pragma once
// Listening to a recording: a bar with a play/stop button, a one-line label,
// a progress bar when the length is known and the played time. All bars
// share one playback, so starting one file stops any other.
#include "services/voice/audio_playback.h"

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;
class QToolButton;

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
