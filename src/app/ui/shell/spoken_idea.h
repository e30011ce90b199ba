#pragma once
// The recording controls of the new-project dialog's idea block: records
// the microphone into a WAV file in a private per-user folder, then has the
// registered transcriber turn it into text that is appended to the idea.
#include <QDateTime>
#include <QPointer>
#include <QWidget>
#include <QCoro/QCoroTask>

#include <functional>

class BusyRing;
class QAudioInput;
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

Q_SIGNALS:
    void stateChanged();

private:
    void refresh();
    void release();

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
