#pragma once
// The recording controls of the new-project dialog's idea block: records
// the microphone into a WAV file in a private per-user folder, shows the
// level and warns when the microphone stays silent, then has the voice
// port turn the recording into text that is appended to the idea.
// Time (the elapsed recording, the silence, the transcription estimate)
// comes from the installed Clock.
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AudioPlayerBar;
class BusyRing;
class ClockTimer;
class QLabel;
class QPushButton;

// The microphone side of a recording. The program uses the voice engine's
// or, without it, Qt Multimedia's in the media module; tests put a recorder
// of their own in its place.
class IdeaRecorder : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // Whether there is a microphone to record from.
    virtual bool hasDevice() const = 0;
    // Starts recording into `file` (16 kHz mono WAV); throws
    // std::runtime_error with the reason when it cannot.
    virtual void start(const QString &file) = 0;
    // Stops and finishes the file; the path written, or "" when unknown.
    // Throws std::runtime_error when the recorder failed.
    virtual QCoro::Task<QString> stop() = 0;
    // The microphone level now in dBFS; none when it cannot be read.
    virtual std::optional<double> levelDbfs() = 0;

Q_SIGNALS:
    // The running recording broke off.
    void failed(const QString &reason);
};

class SpokenIdea : public QWidget
{
    Q_OBJECT
public:
    // Makes the recorder of each new control (tests); empty: the program's
    // microphone.
    using RecorderFactory = std::function<std::unique_ptr<IdeaRecorder>()>;
    static void setRecorderFactory(RecorderFactory factory);
    // The program's microphone, given by the voice engine; empty: Qt
    // Multimedia.
    static void setMicrophone(RecorderFactory factory);
    // Qt Multimedia's recorder, registered by the media module as it loads.
    static void registerQtRecorder(RecorderFactory factory);

    // The folder recordings go to: private to the user (mode 0700).
    static QString recordingsFolder();
    // Creates the folder when missing and makes it private; throws
    // std::runtime_error when it cannot.
    static QString ensureRecordingsFolder();
    // "idea-YYYYMMDD-HHMMSS.wav" in local time.
    static QString recordingFileName(const QDateTime &at);
    // "M:SS".
    static QString formatElapsed(qint64 seconds);
    // "осталось ~N с" or "осталось ~M:SS" for a transcription `fraction` done
    // after `elapsed`; "" while no fair estimate can be given.
    static QString transcribeEta(std::chrono::milliseconds elapsed, double fraction);
    static constexpr qint64 minimumBytes = 1024;
    static constexpr double soundLevel = 0.004;
    static constexpr int silenceSeconds = 8;
    static constexpr std::chrono::milliseconds levelInterval{500};
    // Linear level 0..1 of a dBFS value.
    static double levelFromDbfs(double dbfs);
    // Whether the silence warning shows: at least 8 whole seconds without sound.
    static bool silenceWarning(const QDateTime &silentSince, const QDateTime &now);

    explicit SpokenIdea(std::function<void(const QString &text)> append, QWidget *parent = nullptr);
    ~SpokenIdea() override;

    bool recording() const { return _recording; }
    bool transcribing() const { return _transcribing; }
    QString recordedFile() const { return _recordedFile; }
    QString plannedFile() const { return _plannedFile; }
    QString recordError() const { return _recordError; }
    bool transcriptionFailed() const { return _failed; }
    // The text beside the progress circle while transcribing.
    QString transcribeLabel() const;
    void setCreating(bool creating);

    void startRecord();
    void stopRecord();
    // Takes an existing recording as the recorded file and transcribes it.
    void useRecording(const QString &file);
    QCoro::Task<void> transcribe();

    // One microphone level sample (0..1) taken at `now`.
    void onLevel(double level, const QDateTime &now);
    double level() const { return _level; }
    QDateTime silentSince() const { return _silentSince; }
    bool micSilent() const;

Q_SIGNALS:
    void stateChanged();

private:
    void refresh();
    void release();
    void watchLevel();
    void sampleLevel();
    QCoro::Task<void> finishRecording();
    void recordFailed(const QString &reason);

    std::function<void(const QString &)> _append;
    std::unique_ptr<IdeaRecorder> _recorder;
    bool _recording = false;
    bool _stopping = false;
    bool _transcribing = false;
    bool _failed = false;
    bool _creating = false;
    double _progress = -1;
    QString _plannedFile;
    QString _recordedFile;
    QString _recordError;
    std::chrono::milliseconds _startedAt{-1};
    std::chrono::milliseconds _transcribeStarted{-1};
    double _level = 0;
    QDateTime _silentSince;
    ClockTimer *_levelTimer = nullptr;
    ClockTimer *_ticker = nullptr;

    QPushButton *_recordButton = nullptr;
    QWidget *_levelBar = nullptr;
    BusyRing *_ring = nullptr;
    QLabel *_progressLabel = nullptr;
    QWidget *_silentBar = nullptr;
    QPushButton *_retry = nullptr;
    AudioPlayerBar *_player = nullptr;
    QLabel *_error = nullptr;
};
