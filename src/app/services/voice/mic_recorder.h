#pragma once
// The microphone as a recorder: 16 kHz mono 16-bit PCM into a WAV file of
// our own writing. The header holds size 0 while recording and the real
// sizes once stopped. Pausing suspends the input and writes nothing; a
// device error pauses too and reports it. The level is the loudest sample
// of each 500 ms on the installed clock, in dBFS. GUI thread only.
//
// The recorder itself lives in the media module (Qt Multimedia), loaded on
// first use: makeMicRecorder() and the input list load it. Without it every
// recording fails with the reason, and no input is listed.
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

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

// A sound input of the system.
struct AudioInput
{
    QString id;
    QString description;
    bool isDefault = false;
};

class MicRecorder : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds levelInterval{500};

    using QObject::QObject;

    // The inputs there are now; none when the media module is missing.
    static QList<AudioInput> inputs();
    // The input with this id, the default input for ""; none when absent.
    static std::optional<AudioInput> findInput(const QString &id);
    // Whether some input can be recorded from.
    static bool hasAccess();
    // What to tell the user when hasAccess() is false.
    static QString noAccessText();
    // Why nothing can record: the media module did not load; "" when it did.
    static QString missingReason();

    // Begins recording into a new file at `path` (never an existing one).
    // Throws std::runtime_error with the message for the user.
    virtual void start(const QString &path, const RecorderConfig &config) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Ends the recording and writes the sizes; the path, or "" when nothing
    // was recording.
    virtual QString stop() = 0;

    virtual bool recording() const = 0;
    virtual bool paused() const = 0;
    // Audio bytes written into the file so far.
    virtual qint64 bytesWritten() const = 0;

Q_SIGNALS:
    // The loudest sample of the last interval, in dBFS.
    void level(double dbfs);
    // The device failed; the recording is paused.
    void failed(const QString &reason);
};

// A new recorder; one that fails to start when the media module is missing.
std::unique_ptr<MicRecorder> makeMicRecorder(QObject *parent = nullptr);

// What the media module gives: its recorders and its list of inputs.
struct MicBackend
{
    std::function<std::unique_ptr<MicRecorder>(QObject *parent)> make;
    std::function<QList<AudioInput>()> inputs;
};
void registerMicBackend(MicBackend backend);
