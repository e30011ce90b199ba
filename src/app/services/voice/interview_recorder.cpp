/*
 * Drives two microphone recorders, one for the whole interview and one for answer segments within
 * it. An answer can only begin while the full track records, and stop() closes an open answer
 * first. Elapsed times are computed on demand from start moments and an accrued sum, while the
 * ticker merely emits changed() so that listeners ask again. Finished files pass through take(),
 * which deletes those too short to hold audio.
 */
#include "services/voice/interview_recorder.h"
#include "core/async.h"

#include "core/app_settings.h"
#include "core/clock.h"
#include "core/test_resets.h"
#include "services/api/error_text.h"
#include "services/voice/wav_tools.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace {

InterviewRecorder *g_instance = nullptr;
// Devices by id, filled by deviceById(). Entries are removed only by the test reset, so an input
// stays known here after it is unplugged.
QMap<QString, InputDevice> &deviceCache()
{
    static QMap<QString, InputDevice> cache;
    return cache;
}

std::chrono::milliseconds since(const QDateTime &from)
{
    // These are wall-clock moments, so a clock set back would give a negative span; it is clamped
    // to 0.
    return std::chrono::milliseconds(std::max<qint64>(0, from.msecsTo(Clock::instance()->now())));
}

} // namespace

InterviewRecorder::InterviewRecorder() : _ticker(new ClockTimer(this))
{
    _ticker->setInterval(std::chrono::seconds(1));
    connect(_ticker, &ClockTimer::timeout, this, &InterviewRecorder::changed);
}

void InterviewRecorder::makeRecorders()
{
    // Both recorders are made together, so one test covers the pair.
    if (_full)
        return;
    _full = makeMicRecorder();
    _answer = makeMicRecorder();
    // Only the full track's level is connected, so the answer's recorder has no influence on the
    // silence watch.
    connect(_full.get(), &MicRecorder::level, this, &InterviewRecorder::onLevel);
    connect(_full.get(), &MicRecorder::failed, this, &InterviewRecorder::onFailed);
    connect(_answer.get(), &MicRecorder::failed, this, &InterviewRecorder::onFailed);
}

InterviewRecorder *InterviewRecorder::instance()
{
    if (!g_instance) {
        g_instance = new InterviewRecorder;
        // The reset deletes the instance, and the next call creates a new one; pointers kept
        // across it dangle.
        TestResets::add(QStringLiteral("interview recorder"), [] {
            delete g_instance;
            g_instance = nullptr;
            deviceCache().clear();
        });
    }
    return g_instance;
}

RecorderConfig InterviewRecorder::configFor(const QString &deviceId)
{
    RecorderConfig config;
    config.deviceId = deviceId;
    return config;
}

QList<InputDevice> InterviewRecorder::inputDevices()
{
    QList<InputDevice> out;
    for (const AudioInput &input : MicRecorder::inputs())
        out << InputDevice{input.id, input.description};
    return out;
}

std::optional<InputDevice> InterviewRecorder::deviceById(const QString &id)
{
    if (id.isEmpty())
        return std::nullopt;
    if (const auto it = deviceCache().constFind(id); it != deviceCache().constEnd())
        return *it;
    // On a miss all current inputs are listed and cached, then the lookup is repeated, so a device
    // plugged in later is still found.
    for (const InputDevice &device : inputDevices())
        deviceCache().insert(device.id, device);
    if (const auto it = deviceCache().constFind(id); it != deviceCache().constEnd())
        return *it;
    return std::nullopt;
}

std::optional<InputDevice> InterviewRecorder::mainDevice()
{
    return deviceById(AppSettings::instance()->mainDevice());
}

QString InterviewRecorder::recordingFileName(const QString &prefix, const QDateTime &at)
{
    return prefix + QLatin1Char('-') + at.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))
        + QStringLiteral(".wav");
}

QString InterviewRecorder::freshRecordingPath(const QString &folder, const QString &prefix, const QDateTime &at)
{
    const QString name = recordingFileName(prefix, at);
    QString path = folder + QLatin1Char('/') + name;
    const QString stem = path.chopped(4);
    // exists() is false for a dangling link, hence the second test. If
    // "answer-20250102-030405.wav" is taken, the next tries end in "-2.wav" and "-3.wav".
    for (int n = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n)
        path = stem + QLatin1Char('-') + QString::number(n) + QStringLiteral(".wav");
    return path;
}

QString InterviewRecorder::formatElapsed(std::chrono::milliseconds elapsed)
{
    const qint64 seconds = std::max<qint64>(0, elapsed.count() / 1000);
    // 65400 ms is 65 whole seconds and gives "1:05"; hours are not split off, so 3725 seconds give
    // "62:05".
    return QString::number(seconds / 60) + QLatin1Char(':')
        + QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

double InterviewRecorder::levelFromDbfs(double dbfs)
{
    if (std::isnan(dbfs) || dbfs <= -160)
        return 0;
    // Converts decibels to a linear amplitude: 0 gives 1, -20 gives 0.1, and values above 0 are
    // clamped to 1.
    return std::clamp(std::pow(10.0, dbfs / 20.0), 0.0, 1.0);
}

QCoro::Task<bool> InterviewRecorder::start(QString directory, QString deviceId, QString projectId)
{
    if (_recording)
        co_return false;
    _error.clear();
    _projectId = projectId;
    try {
        if (!MicRecorder::hasAccess())
            throw std::runtime_error(MicRecorder::noAccessText().toStdString());
        if (!QDir().mkpath(directory))
            throw std::runtime_error("Не удалось создать папку записи");
        _fullPath = freshRecordingPath(directory, QStringLiteral("interview"), Clock::instance()->now());
        makeRecorders();
        _full->start(_fullPath, configFor(deviceId));
        // Set only after the recorder has started: an exception from any step above goes to the
        // handler, which keeps its text for error() and leaves the recording off.
        _recording = true;
        _fullStartedAt = Clock::instance()->now();
        // Silence counts from the start, so an input that never reports a level is noticed too.
        _silentSince = _fullStartedAt;
        _ticker->start();
    } catch (...) {
        _error = CaughtError::fromException(std::current_exception()).text;
        _recording = false;
    }
    Q_EMIT changed();
    co_return _recording;
}

QCoro::Task<bool> InterviewRecorder::beginAnswer(QString deviceId)
{
    if (!_recording || _phase != AnswerPhase::none)
        co_return false;
    _error.clear();
    try {
        // The answer goes into the folder of the full track, which start() has already created.
        _answerPath = freshRecordingPath(QFileInfo(_fullPath).absolutePath(), QStringLiteral("answer"),
                                         Clock::instance()->now());
        makeRecorders();
        _answer->start(_answerPath, configFor(deviceId));
        _phase = AnswerPhase::recording;
        _answerAccrued = std::chrono::milliseconds(0);
        _answerStartedAt = Clock::instance()->now();
    } catch (...) {
        // A failed answer does not touch the full track, which goes on recording.
        _error
            = QStringLiteral("Второй поток не открылся: ") + CaughtError::fromException(std::current_exception()).text;
        _phase = AnswerPhase::none;
    }
    Q_EMIT changed();
    co_return _phase == AnswerPhase::recording;
}

void InterviewRecorder::pauseAnswer()
{
    if (_phase != AnswerPhase::recording)
        return;
    _answer->pause();
    // Must come before the start moment is cleared, since answerElapsed() adds the running stretch
    // from it. After 10 s, a pause and another 5 s, the sum is 10 accrued plus 5 running.
    _answerAccrued = answerElapsed();
    _answerStartedAt = QDateTime();
    _phase = AnswerPhase::paused;
    Q_EMIT changed();
}

void InterviewRecorder::resumeAnswer()
{
    if (_phase != AnswerPhase::paused)
        return;
    _answer->resume();
    _answerStartedAt = Clock::instance()->now();
    _phase = AnswerPhase::recording;
    Q_EMIT changed();
}

QCoro::Task<std::optional<QString>> InterviewRecorder::endAnswer()
{
    if (_phase == AnswerPhase::none)
        co_return std::nullopt;
    QString path = _answer->stop();
    // When ending from a pause the start moment is already invalid, so the accrued time stays as
    // it is.
    _answerAccrued = answerElapsed();
    _answerStartedAt = QDateTime();
    _phase = AnswerPhase::none;
    Q_EMIT changed();
    // The recorder may return no path; the one chosen in beginAnswer() is then used. Listeners of
    // changed() run before the file is checked, when it may still be deleted.
    co_return take(path.isEmpty() ? _answerPath : path);
}

QCoro::Task<std::optional<QString>> InterviewRecorder::stop()
{
    const CoGuard guard(this);
    if (!_recording)
        co_return std::nullopt;
    // The answer's path is not passed on by stop(); a caller who needs it must call endAnswer()
    // first or read answerPath() afterwards.
    if (_phase != AnswerPhase::none) {
        auto awaited = endAnswer();
        co_await guard(awaited);
    }
    _ticker->stop();
    _silentSince = QDateTime();
    QString path = _full->stop();
    _recording = false;
    _projectId.clear();
    _fullStartedAt = QDateTime();
    Q_EMIT changed();
    co_return take(path.isEmpty() ? _fullPath : path);
}

std::optional<QString> InterviewRecorder::take(const QString &file)
{
    const QFileInfo info(file);
    // A file of 1023 bytes is removed and answered as none; one of 1024 is kept and has its header
    // checked.
    if (info.exists() && info.size() >= minimumBytes) {
        Wav::repairMislabeledWav(file);
        return file;
    }
    QFile::remove(file);
    return std::nullopt;
}

void InterviewRecorder::onLevel(double dbfs)
{
    // One loud enough level ends the silence. A quiet one sets the moment only if none is set, so
    // a long silence keeps its beginning.
    if (levelFromDbfs(dbfs) >= Wav::silentPeak)
        _silentSince = QDateTime();
    else if (!_silentSince.isValid())
        _silentSince = Clock::instance()->now();
}

void InterviewRecorder::onFailed(const QString &reason)
{
    // The segment is paused by its recorder; the screens show why.
    if (sender() == _answer.get() && _phase == AnswerPhase::recording) {
        _answerAccrued = answerElapsed();
        _answerStartedAt = QDateTime();
        _phase = AnswerPhase::paused;
    }
    _error = reason;
    Q_EMIT changed();
}

std::chrono::milliseconds InterviewRecorder::fullElapsed() const
{
    return _fullStartedAt.isValid() ? since(_fullStartedAt) : std::chrono::milliseconds(0);
}

std::chrono::milliseconds InterviewRecorder::answerElapsed() const
{
    return _answerStartedAt.isValid() ? _answerAccrued + since(_answerStartedAt) : _answerAccrued;
}

std::chrono::milliseconds InterviewRecorder::silentFor() const
{
    if (!_recording || !_silentSince.isValid())
        return std::chrono::milliseconds(0);
    return since(_silentSince);
}

bool InterviewRecorder::micSilent() const
{
    // Whole seconds are compared: 19999 ms counts as 19 and is not silent yet, 20000 ms is.
    return silentFor().count() / 1000 > 19;
}
