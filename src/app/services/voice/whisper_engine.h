#pragma once
// Speech recognition on this computer with the whisper.cpp program
// ("whisper-cli") and a ggml model file: finds both (the settings, the
// Whisper folder in the application data, the login shell's search path),
// installs what is missing (the program through Homebrew, the model by
// download), and turns a WAV recording into text. One instance; GUI thread
// only. Emits changed() when the warm-up ends, on every setup phase change,
// on download progress, on failures and on new log lines.
// A downloaded model is kept only when its length and its ggml magic are
// right. The recogniser runs on a padded copy of the recording.
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>

enum class WhisperPhase { idle, installing, downloadingModel, ready, failed };

// A failure of local recognition; the message is a finished Russian text.
class WhisperException : public std::exception
{
public:
    explicit WhisperException(QString message);
    QString message() const { return _message; }
    const char *what() const noexcept override { return _what.constData(); }

private:
    QString _message;
    QByteArray _what;
};

class Whisper : public QObject
{
    Q_OBJECT
public:
    static inline const QString defaultModelName = QStringLiteral("ggml-large-v3-turbo-q5_0.bin");
    // The size of the default model, for a download that announces none.
    static constexpr qint64 defaultModelSize = 574041195;
    static constexpr qint64 progressStep = 102400;

    static Whisper *instance();

    WhisperPhase phase() const { return _phase; }
    // 0..1; -1 while the amount is not measurable.
    double progress() const { return _progress; }
    QString error() const { return _error; }
    // The last 40 lines of setup output.
    QString log() const { return _log.join(QLatin1Char('\n')); }
    // The Whisper folder, once known ("" before the warm-up).
    QString home() const { return _home; }

    // The program and the model, "" when not found. Synchronous; the first
    // call starts the warm-up, whose end notifies so that callers ask again.
    QString binaryPath();
    QString modelPath();
    bool installed();
    // After the warm-up: both are found.
    QCoro::Task<bool> isAvailable();

    // The text of a WAV recording in the language (empty: detected);
    // progress gets fractions 0..1. Throws WhisperException.
    QCoro::Task<QString> transcribe(QString file, QString language, std::function<void(double)> progress);
    // Installs what is missing; true when program and model are in place.
    // A second call while one runs answers false at once.
    QCoro::Task<bool> install();

    // Homebrew's places on this system, in order.
    static QStringList brewLocations();
    static QString modelUrl();

    static void setBrewLocationsForTests(const QStringList &locations);
    // The download address and the size a download without length must have.
    static void setModelSourceForTests(const QString &url, qint64 size);

Q_SIGNALS:
    void changed();
    // The warm-up has ended.
    void discovered();

private:
    Whisper() = default;
    void startWarmUp();
    QCoro::Task<void> warmUp();
    QString ensureHome();
    QString searchHome() const;
    QString searchPath() const;
    void setPhase(WhisperPhase phase, double progress);
    bool fail(const QString &text);
    void addLog(const QString &text);
    QCoro::Task<QString> run(QString program, QString model, QString language, QString input, QString shownInput,
                             std::function<void(double)> progress);
    QCoro::Task<bool> installSteps();
    QCoro::Task<void> installWithBrew();
    QCoro::Task<QString> probe(QString program);
    QCoro::Task<void> downloadModel(QString target);

    WhisperPhase _phase = WhisperPhase::idle;
    double _progress = 0;
    QString _error;
    QStringList _log;
    QString _home;
    enum class WarmUp { notStarted, running, done };
    WarmUp _warmUp = WarmUp::notStarted;
    QString _rememberedBinary;
};
