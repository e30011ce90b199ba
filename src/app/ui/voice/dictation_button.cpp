/*
 * Records speech from the microphone into a private folder, has it transcribed and passes the
 * text, or the audio file itself, to the owner's callbacks. startRecording() leads to
 * stopRecording(), which hands the file to transcribe(); retry() enters transcribe() again with
 * the file kept after a failure. The flags _starting, _recording and _transcribing say which step
 * is running and turn away calls that do not fit it. Each step changes these fields first and then
 * calls refresh(), which derives the whole look from them. The coroutines hold a CoGuard, because
 * the button may be destroyed while they wait.
 */
#include "ui/voice/dictation_button.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/nolva_theme.h"
#include "core/shell_env.h"
#include "services/api/error_text.h"
#include "services/telemetry/telemetry.h"
#include "services/voice/interview_recorder.h"
#include "services/voice/mic_recorder.h"
#include "services/voice/speech_transcription.h"
#include "services/voice/wav_tools.h"
#include "services/voice/whisper_text.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/flow_layout.h"
#include "ui/common/material_icons.h"
#include "ui/voice/mic_silent_bar.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Compared with the converted level that onLevel() stores, not with dBFS. On the meter it is about
// 2 of 90 pixels (0.004 * 6 * 90 = 2.16).
constexpr double soundLevel = 0.004;

std::chrono::milliseconds steadyNow()
{
    return Clock::instance()->steady();
}

void removeFile(const QString &file)
{
    // An empty name stands for "no file", so callers can pass _keptFile without checking it.
    if (!file.isEmpty())
        QFile::remove(file);
}

// The level meter: the level times 6, at most full.
class LevelMeter : public QWidget
{
public:
    // Keeps a pointer to the button's own field and reads it on each paint, so a new level shows
    // only after update(), which refresh() calls.
    explicit LevelMeter(const double *level) : _level(level)
    {
        setObjectName(QStringLiteral("dictation.level"));
        setFixedSize(90, 6);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(NolvaTokens::of(palette()).subtle());
        p.drawRoundedRect(rect(), 3, 3);
        p.setBrush(NolvaTokens::green());
        // A level of 0.1 fills 0.6 of the width, 54 of 90 pixels; from about 0.167 on the bar is
        // full.
        p.drawRoundedRect(QRectF(0, 0, width() * qBound(0.0, *_level * 6, 1.0), height()), 3, 3);
    }

private:
    const double *_level;
};

// A small ring filled to the known progress of a transcription.
class ProgressDial : public QWidget
{
public:
    explicit ProgressDial(const double *progress) : _progress(progress)
    {
        setObjectName(QStringLiteral("dictation.dial"));
        setFixedSize(16, 16);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The pen is 2 pixels wide and reaches 1 pixel beyond the ellipse, so the inset keeps the
        // ring from being cut off at the widget's edge.
        const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
        p.setPen(QPen(NolvaTokens::of(palette()).subtle(), 2));
        p.drawEllipse(ring);
        p.setPen(QPen(NolvaTokens::of(palette()).primary(), 2));
        // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock: the start is
        // the top and the negative span runs clockwise. Progress 0.25 gives -1440, a quarter turn.
        p.drawArc(ring, 90 * 16, -int(360 * 16 * qBound(0.0, *_progress, 1.0)));
    }

private:
    const double *_progress;
};

} // namespace

// Creates the recordings folder on first use and checks it again on every call. An empty result
// means it can't be used; startRecording() turns that into an error.
QString DictationButton::folder()
{
    const QString base = Wav::privateFolder();
    if (base.isEmpty())
        return {};
    const QString path = base + QStringLiteral("/nolva-helper-dictation");
    const QByteArray name = QFile::encodeName(path);
    // A folder left by an earlier recording is the normal case, so EEXIST goes on to the checks
    // below.
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    // Ours, a folder and no link, readable by no one else.
    struct stat info = {};
    // lstat describes a link itself, not its target, so a link under this name fails the S_ISDIR
    // test.
    if (::lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return {};
    // A folder of ours with wider rights, say 0755, is narrowed to 0700; it is refused only if
    // that fails.
    if ((info.st_mode & 0777) != 0700 && ::chmod(name.constData(), 0700) != 0)
        return {};
    return path;
}

QString DictationButton::remainingText(std::chrono::milliseconds elapsed, double fraction)
{
    return WhisperText::transcribeEta(elapsed, fraction);
}

// A negative progress means that no fraction is known yet. Otherwise 0.426 becomes 43%, followed
// by the remaining time when there is an estimate.
QString DictationButton::transcriptionLabel(double progress, std::chrono::milliseconds elapsed)
{
    if (progress < 0)
        return QStringLiteral("Расшифровываю…");
    const qint64 percent = std::llround(progress * 100);
    const QString eta = remainingText(elapsed, progress);
    if (eta.isEmpty())
        return QStringLiteral("Расшифровка %1%").arg(percent);
    return QStringLiteral("Расшифровка %1% · %2").arg(QString::number(percent), eta);
}

DictationButton::DictationButton(QString label, std::function<void(const QString &)> onText,
                                 AudioFileHandler onAudioFile, std::function<void(bool)> onBusy, QWidget *parent)
    : QWidget(parent), _label(std::move(label)), _onText(std::move(onText)), _onAudioFile(std::move(onAudioFile)),
      _onBusy(std::move(onBusy))
{
    setObjectName(QStringLiteral("dictation"));
    const QColor red = NolvaTokens::red();

    _mic = build::button(build::Button::Outlined, _label, QStringLiteral("dictation.start"));
    _mic->setIcon(MaterialIcons::icon(QStringLiteral("mic"), 18, red));
    connect(_mic, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("dictation.start"), [this] {
                detach(startRecording(), this, QStringLiteral("dictation start"));
            }));
    _stop = build::button(build::Button::Filled, QString(), QStringLiteral("dictation.stop"));
    _stop->setIcon(MaterialIcons::icon(QStringLiteral("stop"), 18, QColor(Qt::white)));
    connect(_stop, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("dictation.stop"), [this] {
                detach(stopRecording(), this, QStringLiteral("dictation stop"));
            }));
    _meter = new LevelMeter(&_level);
    _spinner = new BusySpinner(16, NolvaTokens::current().primary());
    _spinner->setObjectName(QStringLiteral("dictation.spinner"));
    _dial = new ProgressDial(&_progress);
    _progressLabel = build::label(QString(), TextStyle::BodySmall, NolvaTokens::current().muted());
    _progressLabel->setObjectName(QStringLiteral("dictation.progress"));

    auto *row = new FlowLayout(nullptr, 8, 4);
    for (QWidget *w : {static_cast<QWidget *>(_mic), static_cast<QWidget *>(_stop), _meter,
                       static_cast<QWidget *>(_spinner), _dial, static_cast<QWidget *>(_progressLabel)})
        row->addWidget(w);

    _silent = new MicSilentBar();
    _retry = build::button(build::Button::Text, QStringLiteral("Повторить расшифровку"),
                           QStringLiteral("dictation.retry"));
    connect(_retry, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("dictation.retry"), [this] { retry(); }));
    _errorLabel = build::label(QString(), TextStyle::BodySmall, red, true);
    _errorLabel->setObjectName(QStringLiteral("dictation.error"));
    _errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addLayout(row);
    column->addWidget(_silent);
    column->addWidget(_retry, 0, Qt::AlignLeft);
    column->addWidget(_errorLabel);

    // Redraws once a second while recording, for the elapsed time and the silence check. It runs
    // only from startRecording() to stopRecording(); during transcription the progress callback
    // does the redrawing.
    _tick = new ClockTimer(this);
    _tick->setInterval(1s);
    connect(_tick, &ClockTimer::timeout, this, &DictationButton::refresh);
    // Needs every widget created above, as it sets the visibility of all of them.
    refresh();
}

DictationButton::~DictationButton()
{
    _tick->stop();
    QObject::disconnect(_levelSubscription);
    if (_recorder) {
        // Ends a recording in progress; nobody will hear it.
        const QString written = _recorder->stop();
        delete _recorder;
        _recorder = nullptr;
        if (_recording)
            removeFile(written.isEmpty() ? _plannedPath : written);
    }
    // A running transcription may still be reading the kept file; transcribe() removes it itself
    // once it finds the button gone.
    if (!_transcribing)
        removeFile(_keptFile);
}

bool DictationButton::micSilent() const
{
    if (!_recording || !_quietSince)
        return false;
    // The division drops the fraction: 7.9 s of quiet gives 7 and is not yet silent, 8 s gives 8
    // and is.
    return (steadyNow() - *_quietSince) / 1s > 7;
}

void DictationButton::busy(bool on) const
{
    if (_onBusy)
        _onBusy(on);
}

QCoro::Task<void> DictationButton::startRecording()
{
    if (_recording || _starting || _transcribing)
        co_return;
    const CoGuard guard(this);
    // Set before the first wait, so that a second click during it is turned away above.
    _starting = true;
    _error.clear();
    refresh();
    try {
        auto pathReady = ShellEnv::path();
        co_await guard(pathReady);
        if (!guard)
            co_return;
        // Made once and used for later recordings too, so its failed signal is connected only
        // once. release() gives up the smart pointer's ownership; the destructor deletes the
        // recorder.
        if (!_recorder) {
            _recorder = makeMicRecorder(this).release();
            connect(_recorder, &MicRecorder::failed, this, [this](const QString &reason) {
                _error = reason;
                refresh();
            });
        }
        if (!MicRecorder::hasAccess()) {
            _starting = false;
            _error = MicRecorder::noAccessText();
            refresh();
            co_return;
        }
        const QString dir = folder();
        if (dir.isEmpty())
            throw std::runtime_error("не удалось создать личную папку для записей");
        _plannedPath
            = InterviewRecorder::freshRecordingPath(dir, QStringLiteral("dictation"), Clock::instance()->now());
        const std::optional<InputDevice> device = InterviewRecorder::mainDevice();
        _recorder->start(_plannedPath, InterviewRecorder::configFor(device ? device->id : QString()));
        // The previous recording goes only after the new one has started, so a failed start still
        // leaves it for a retry. The comparison keeps the file now being written from being
        // deleted.
        if (!_keptFile.isEmpty() && _keptFile != _plannedPath)
            removeFile(_keptFile);
        _keptFile.clear();
        watchLevel();
        _recordingStarted = steadyNow();
        _tick->start();
        _recording = true;
        _starting = false;
        busy(true);
    } catch (...) {
        if (!guard)
            co_return;
        _starting = false;
        _recording = false;
        _error = QStringLiteral("Запись не началась: ") + CaughtError::fromException(std::current_exception()).text;
    }
    refresh();
}

void DictationButton::watchLevel()
{
    // The recorder outlives a single recording; without this each new one would add another
    // connection to onLevel().
    QObject::disconnect(_levelSubscription);
    _level = 0;
    // Silence counts from the start, so a microphone that never reports a level is noticed as
    // well.
    _quietSince = steadyNow();
    _levelSubscription = connect(_recorder, &MicRecorder::level, this, &DictationButton::onLevel);
}

void DictationButton::onLevel(double dbfs)
{
    _level = InterviewRecorder::levelFromDbfs(dbfs);
    if (_level >= soundLevel)
        _quietSince.reset();
    else if (!_quietSince)
        _quietSince = steadyNow();
    refresh();
}

QCoro::Task<void> DictationButton::stopRecording()
{
    if (!_recording)
        co_return;
    _tick->stop();
    QObject::disconnect(_levelSubscription);
    QString written;
    try {
        written = _recorder->stop();
    } catch (...) {
        _error = CaughtError::fromException(std::current_exception()).text;
    }
    _recording = false;
    _recordingStarted.reset();
    _quietSince.reset();
    _level = 0;
    refresh();
    // When the recorder returns no path, or throws, whatever was written to the planned path is
    // tried instead.
    auto run = transcribe(written.isEmpty() ? _plannedPath : written);
    co_await std::move(run);
}

void DictationButton::retry()
{
    if (_keptFile.isEmpty() || _recording || _transcribing)
        return;
    // transcribe() reports only the end of the work, so the start is reported here, as
    // startRecording() does for a new recording.
    busy(true);
    detach(transcribe(_keptFile), this, QStringLiteral("dictation retry"));
}

// Takes the name by value, since the coroutine outlives the call and _keptFile changes meanwhile.
// Once transcription has begun, the file is removed on success or when the button is gone, and
// kept for retry() on failure.
QCoro::Task<void> DictationButton::transcribe(QString file)
{
    if (_transcribing)
        co_return;
    const CoGuard guard(this);
    const QFileInfo info(file);
    if (!info.isFile() || info.size() < InterviewRecorder::minimumBytes) {
        busy(false);
        _error = QStringLiteral("Запись пустая — повторите");
        refresh();
        co_return;
    }
    _transcribing = true;
    _error.clear();
    // Unknown progress: refresh() shows the spinner until the first fraction arrives, then the
    // dial.
    _progress = -1;
    _transcriptionStarted = steadyNow();
    refresh();
    // Copies: the callbacks may be needed after the button has gone.
    const AudioFileHandler onAudioFile = _onAudioFile;
    QString failure;
    try {
        auto choosing = Speech::select();
        const SpeechTranscription path = co_await guard(choosing);
        // With a handler the server case passes on the audio, and _onText is not called. The file
        // is removed after the handler's task ends, so the handler must be done with it by then.
        // Without a handler the server case is transcribed below like the others.
        if (path == SpeechTranscription::server && onAudioFile) {
            auto handing = onAudioFile(file);
            co_await guard(handing);
        } else {
            auto transcribing = Speech::transcribe(path, file, [guard, this](double fraction) {
                if (!guard)
                    return;
                _progress = fraction;
                refresh();
            });
            const QString text = (co_await guard(transcribing)).trimmed();
            // A blank transcription counts as success: no text is passed on, and the file is still
            // removed.
            if (guard && !text.isEmpty() && _onText)
                _onText(text);
        }
    } catch (...) {
        failure = CaughtError::fromException(std::current_exception()).text;
        // An empty failure means success further down, so an error without text would otherwise
        // delete the recording.
        if (failure.isEmpty())
            failure = QStringLiteral("неизвестная ошибка");
    }
    if (!guard) {
        // Nobody can retry it any more.
        removeFile(file);
        co_return;
    }
    if (failure.isEmpty()) {
        removeFile(file);
        if (_keptFile == file)
            _keptFile.clear();
    } else {
        _keptFile = file;
        _error = QStringLiteral("Расшифровка не вышла: ") + failure;
    }
    busy(false);
    // The owner's callback may have destroyed the button, so no field is touched before this
    // check.
    if (!guard)
        co_return;
    _transcribing = false;
    _transcriptionStarted.reset();
    refresh();
}

// Must follow every change of state. Recording shows the stop button and the meter; otherwise the
// start button shows, disabled while a start or a transcription is under way.
void DictationButton::refresh()
{
    const bool recording = _recording;
    _mic->setVisible(!recording);
    _mic->setEnabled(!_transcribing && !_starting);
    _stop->setVisible(recording);
    if (recording && _recordingStarted)
        _stop->setText(QStringLiteral("Остановить · ")
                       + InterviewRecorder::formatElapsed(steadyNow() - *_recordingStarted));
    _meter->setVisible(recording);
    _meter->update();
    _spinner->setVisible(_transcribing && _progress < 0);
    _spinner->setRunning(_transcribing && _progress < 0);
    _dial->setVisible(_transcribing && _progress >= 0);
    _dial->update();
    _progressLabel->setVisible(_transcribing);
    if (_transcribing)
        _progressLabel->setText(transcriptionLabel(
            _progress, _transcriptionStarted ? steadyNow() - *_transcriptionStarted : std::chrono::milliseconds(0)));
    // Depends on the time passed and not only on a change of level, so the tick can bring the bar
    // up by itself.
    _silent->setVisible(micSilent());
    _retry->setVisible(!_keptFile.isEmpty() && !recording && !_transcribing);
    _errorLabel->setVisible(!_error.isEmpty());
    _errorLabel->setText(_error);
    // Sent on every redraw, including each level and tick, whether or not anything changed. A slot
    // that calls back into refresh() directly would recurse without end.
    Q_EMIT stateChanged();
}
