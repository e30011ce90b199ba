#pragma once
// Records a customer interview: the full track of the talk and, on demand,
// an answer segment on a second recorder (possibly another input). Watches
// the level of the full track for a silent microphone and notifies once a
// second while recording. Finished files are answered only when they hold
// audio. Also the shared routines of every recording screen: recorder
// settings, file names, elapsed-time text, level conversion, inputs.
// One instance; GUI thread only; time from the installed Clock.
#include "services/voice/mic_recorder.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QMap>
#include <QObject>

#include <chrono>
#include <memory>
#include <optional>

class ClockTimer;

enum class AnswerPhase { none, recording, paused };

struct InputDevice
{
    QString id;
    QString label;
};

class InterviewRecorder : public QObject
{
    Q_OBJECT
public:
    static InterviewRecorder *instance();

    // ---- Shared routines ----
    static RecorderConfig configFor(const QString &deviceId);
    static QList<InputDevice> inputDevices();
    static std::optional<InputDevice> deviceById(const QString &id);
    // The input of the "main_device" setting.
    static std::optional<InputDevice> mainDevice();
    // "<prefix>-YYYYMMDD-HHMMSS.wav" in local time.
    static QString recordingFileName(const QString &prefix, const QDateTime &at);
    // The path for a new recording in `folder`: "-2", "-3", … before ".wav"
    // when a recording of the same second is already there.
    static QString freshRecordingPath(const QString &folder, const QString &prefix, const QDateTime &at);
    // "M:SS", minutes not padded.
    static QString formatElapsed(std::chrono::milliseconds elapsed);
    // 0..1 of a dBFS level.
    static double levelFromDbfs(double dbfs);
    // A file shorter than this holds no usable audio.
    static constexpr qint64 minimumBytes = 1024;

    // ---- The interview ----
    QCoro::Task<bool> start(QString directory, QString deviceId = {}, QString projectId = {});
    QCoro::Task<bool> beginAnswer(QString deviceId = {});
    void pauseAnswer();
    void resumeAnswer();
    // The answer file, or none when it holds no audio.
    QCoro::Task<std::optional<QString>> endAnswer();
    // Closes an open answer segment, then the full track; the full track or none.
    QCoro::Task<std::optional<QString>> stop();

    bool recording() const { return _recording; }
    AnswerPhase phase() const { return _phase; }
    QString projectId() const { return _projectId; }
    QString error() const { return _error; }
    QString fullPath() const { return _fullPath; }
    QString answerPath() const { return _answerPath; }
    std::chrono::milliseconds fullElapsed() const;
    std::chrono::milliseconds answerElapsed() const;
    std::chrono::milliseconds silentFor() const;
    bool micSilent() const;
    // Audio bytes recorded so far into the full track and the answer.
    qint64 fullBytes() const { return _full ? _full->bytesWritten() : 0; }
    qint64 answerBytes() const { return _answer ? _answer->bytesWritten() : 0; }

Q_SIGNALS:
    void changed();

private:
    InterviewRecorder();
    void onLevel(double dbfs);
    void onFailed(const QString &reason);
    static std::optional<QString> take(const QString &file);
    // The recorders, made on first use: the media module loads only then.
    void makeRecorders();

    std::unique_ptr<MicRecorder> _full;
    std::unique_ptr<MicRecorder> _answer;
    bool _recording = false;
    AnswerPhase _phase = AnswerPhase::none;
    QString _projectId;
    QString _error;
    QString _fullPath;
    QString _answerPath;
    QDateTime _fullStartedAt;
    std::chrono::milliseconds _answerAccrued{0};
    QDateTime _answerStartedAt;
    ClockTimer *_ticker = nullptr;
    QDateTime _silentSince;
};
