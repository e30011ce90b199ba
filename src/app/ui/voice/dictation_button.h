#pragma once
// The record-and-transcribe control of free-text fields: press, speak,
// press stop, and the recognised text goes to onText. Records the chosen
// microphone into a private temporary WAV, shows the elapsed time, a level
// meter and a warning from the eighth second of silence, then transcribes
// by the chosen speech path with a progress label. With the service path
// and onAudioFile given, the file goes to onAudioFile instead. A failed
// transcription keeps its file for one retry. Leaving the screen ends a
// recording; a transcription under way finishes and then removes its file.
// GUI thread only; times on the installed Clock.
#include <QCoro/QCoroTask>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class BusySpinner;
class ClockTimer;
class MicRecorder;
class MicSilentBar;
class QLabel;
class QPushButton;

class DictationButton : public QWidget
{
    Q_OBJECT
public:
    using AudioFileHandler = std::function<QCoro::Task<void>(QString file)>;

    DictationButton(QString label, std::function<void(const QString &text)> onText, AudioFileHandler onAudioFile = {},
                    std::function<void(bool busy)> onBusy = {}, QWidget *parent = nullptr);
    ~DictationButton() override;

    // The private folder dictations are recorded into, created (0700) when
    // missing; empty when it cannot be made private.
    static QString folder();
    // "Расшифровываю…" while progress is unknown, else "Расшифровка N%" with
    // the remaining time when it can be told.
    static QString transcriptionLabel(double progress, std::chrono::milliseconds elapsed);
    // The remaining time of a transcription `fraction` done after `elapsed`;
    // "" while no fair estimate can be given.
    static QString remainingText(std::chrono::milliseconds elapsed, double fraction);

    bool recording() const { return _recording; }
    bool transcribing() const { return _transcribing; }
    QString error() const { return _error; }
    QString plannedPath() const { return _plannedPath; }
    QString keptFile() const { return _keptFile; }
    double level() const { return _level; }
    // The silence warning holds: more than 7 whole seconds without sound.
    bool micSilent() const;

Q_SIGNALS:
    // Any change of what the button shows.
    void stateChanged();

private:
    QCoro::Task<void> startRecording();
    QCoro::Task<void> stopRecording();
    QCoro::Task<void> transcribe(QString file);
    void retry();
    void watchLevel();
    void onLevel(double dbfs);
    void busy(bool on) const;
    void refresh();

    QString _label;
    std::function<void(const QString &)> _onText;
    AudioFileHandler _onAudioFile;
    std::function<void(bool)> _onBusy;

    MicRecorder *_recorder = nullptr;
    bool _recording = false;
    bool _starting = false;
    bool _transcribing = false;
    double _level = 0;
    std::optional<std::chrono::milliseconds> _quietSince;
    std::optional<std::chrono::milliseconds> _recordingStarted;
    QString _plannedPath;
    QString _keptFile;
    double _progress = -1;
    std::optional<std::chrono::milliseconds> _transcriptionStarted;
    QString _error;
    QMetaObject::Connection _levelSubscription;
    ClockTimer *_tick = nullptr;

    QPushButton *_mic = nullptr;
    QPushButton *_stop = nullptr;
    QWidget *_meter = nullptr;
    BusySpinner *_spinner = nullptr;
    QWidget *_dial = nullptr;
    QLabel *_progressLabel = nullptr;
    MicSilentBar *_silent = nullptr;
    QPushButton *_retry = nullptr;
    QLabel *_errorLabel = nullptr;
};
