#pragma once
// The one player of local audio files in the whole program: starting a file
// stops whatever played before. The file goes to the first command-line
// player that plays it (paplay, pw-play, aplay, ffplay), each in its own
// process group, so a stop ends the player with everything it started.
// Also the reader of a WAV file's playing time. GUI thread only; times on
// the installed Clock.
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

class ClockTimer;
class ProcessCancel;

class AudioPlayback : public QObject
{
    Q_OBJECT
public:
    static AudioPlayback *instance();

    // Stops `file` when it is the one playing; otherwise stops any playback
    // and plays `file` from its start.
    void toggle(const QString &file);
    // Stops any playback and plays `file`; completes when this playback
    // ended, was stopped or was superseded.
    QCoro::Task<void> play(QString file);
    // Ends the current playback at once; the player's group is stopped.
    void stop();
    // The file playing ("" when none).
    QString file() const { return _file; }
    bool isPlaying(const QString &file) const;
    // Wall-clock time since the playback began; 0 while nothing plays.
    std::chrono::milliseconds elapsed() const;

    // The command lines tried in order for a file; a player that is missing
    // or fails gives way to the next.
    static QList<QStringList> playCommands(const QString &file);
    // The playing time in ms of a WAV file from its length and first bytes;
    // 0 when it cannot be told.
    static qint64 wavDurationOf(qint64 fileLength, const QByteArray &header);
    // The same read from the file's first 4096 bytes; 0 on any failure.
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
