#pragma once
// The microphone as a recorder: QAudioSource at 16 kHz mono 16-bit PCM
// into a WAV file of our own writing. The header holds size 0 while
// recording and the real sizes once stopped. Pausing suspends the source
// and writes nothing; a device error pauses too and reports it. The level
// is the loudest sample of each 500 ms on the installed clock, in dBFS.
// GUI thread only.
#include <QAudioDevice>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class ClockTimer;
class QAudioSource;
class QIODevice;

// What a recording is asked for.
struct RecorderConfig
{
    int sampleRate = 16000;
    int channels = 1;
    int bitRate = 128000;
    QString deviceId; // "" for the system's default input
    bool autoGain = false;
    bool echoCancel = false;
    bool noiseSuppress = false;
    bool pauseOnInterruption = true;
};

class MicRecorder : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds levelInterval{500};

    explicit MicRecorder(QObject *parent = nullptr);
    ~MicRecorder() override;

    // The input with this id, the default input for ""; none when absent.
    static std::optional<QAudioDevice> findInput(const QString &id);
    // Whether some input can be recorded from.
    static bool hasAccess();

    // Begins recording into a new file at `path` (never an existing one).
    // Throws std::runtime_error with the message for the user.
    void start(const QString &path, const RecorderConfig &config);
    void pause();
    void resume();
    // Ends the recording and writes the sizes; the path, or "" when nothing
    // was recording.
    QString stop();

    bool recording() const { return _source != nullptr; }
    bool paused() const { return _paused; }
    // Audio bytes written into the file so far.
    qint64 bytesWritten() const { return _bytes; }

Q_SIGNALS:
    // The loudest sample of the last interval, in dBFS.
    void level(double dbfs);
    // The device failed; the recording is paused.
    void failed(const QString &reason);

private:
    void drain();
    void onState();
    void emitLevel();
    bool writeHeader(qint64 dataBytes);

    QAudioSource *_source = nullptr;
    QIODevice *_input = nullptr;
    std::unique_ptr<class QFile> _file;
    QString _path;
    qint64 _bytes = 0;
    int _peak = 0;
    bool _paused = false;
    int _rate = 16000;
    int _channels = 1;
    ClockTimer *_levelTimer = nullptr;
};
