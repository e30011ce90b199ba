#pragma once
// The recording controls of the new-project dialog's idea block: records
// the microphone into a WAV file in a private per-user folder, then has the
// registered transcriber turn it into text that is appended to the idea.
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <functional>

class BusyRing;
class QAudioInput;
class QAudioSource;
class QIODevice;
class QLabel;
class QMediaCaptureSession;
class QMediaRecorder;
class QPushButton;
class QTimer;

class SpokenIdea : public QWidget
{
    Q_OBJECT
public:
    // Speech to text of a recording, filled by the voice subsystem; reports
    // progress fractions. Without one, nothing is transcribed.
    using Transcriber = std::function<QCoro::Task<QString>(QString file, std::function<void(double)> progress)>;
    static void setTranscriber(Transcriber transcriber);

    // The folder recordings go to: private to the user (mode 0700).
    static QString recordingsFolder();
    // "idea-YYYYMMDD-HHMMSS.wav" in local time.
    static QString recordingFileName(const QDateTime &at);
    // "M:SS".
    static QString formatElapsed(qint64 seconds);
    static constexpr qint64 minimumBytes = 1024;
    static constexpr double soundLevel = 0.004;
    static constexpr int silenceSeconds = 8;
    // Linear level 0..1 of a dBFS value.
    static double levelFromDbfs(double dbfs);
    // Whether the silence warning shows: at least 8 whole seconds without sound.
    static bool silenceWarning(const QDateTime &silentSince, const QDateTime &now);

    explicit SpokenIdea(std::function<void(const QString &text)> append, QWidget *parent = nullptr);
    ~SpokenIdea() override;

    bool recording() const { return _recording; }
    bool transcribing() const { return _transcribing; }
    QString recordedFile() const { return _recordedFile; }
    QString recordError() const { return _recordError; }
    bool transcriptionFailed() const { return _failed; }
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

    std::function<void(const QString &)> _append;
    bool _recording = false;
    bool _transcribing = false;
    bool _failed = false;
    bool _creating = false;
    double _progress = -1;
    QString _plannedFile;
    QString _recordedFile;
    QString _recordError;
    QDateTime _startedAt;
    double _level = 0;
    QDateTime _silentSince;
    QAudioSource *_levelSource = nullptr;
    QIODevice *_levelDevice = nullptr;
    QTimer *_levelTimer = nullptr;
    QWidget *_levelBar = nullptr;
    QLabel *_silentBar = nullptr;

    QMediaCaptureSession *_session = nullptr;
    QAudioInput *_input = nullptr;
    QMediaRecorder *_recorder = nullptr;
    QTimer *_ticker = nullptr;

    QPushButton *_recordButton = nullptr;
    BusyRing *_ring = nullptr;
    QLabel *_progressLabel = nullptr;
    QPushButton *_retry = nullptr;
    QLabel *_fileLabel = nullptr;
    QLabel *_error = nullptr;
};
