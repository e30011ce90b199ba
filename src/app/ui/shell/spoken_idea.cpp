/*
 * Takes one recording at a time from button press to text: startRecord plans a file name and
 * starts the recorder, stopRecord hands over to the coroutine finishRecording, and that awaits
 * transcribe, which passes the text to the callback given at construction. The state lives in
 * plain members, and refresh derives the widgets from them, so a method changes the state first
 * and then calls refresh. While recording, one timer redraws the elapsed time each second and
 * another samples the level twice a second. Recorders come from replaceable factories, the last
 * resort being the one the media module registers as it loads.
 */
#include "ui/shell/spoken_idea.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/loaded_module.h"
#include "core/local_folders.h"
#include "core/nolva_theme.h"
#include "core/test_resets.h"
#include "services/ports/voice.h"
#include "ui/common/audio_player_bar.h"
#include "ui/common/card_builder.h"
#include "ui/common/error_notice.h"
#include "ui/ports/voice_views.h"
#include "ui/shell/busy_ring.h"
#include "ui/shell/shell_icons.h"
#include "ui/shell/shell_telemetry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <cmath>
#include <stdexcept>

namespace {

// First choice in startRecord; while it is empty the microphone factory is used, and after that
// the media module.
SpokenIdea::RecorderFactory &recorderFactory()
{
    static SpokenIdea::RecorderFactory factory;
    return factory;
}

SpokenIdea::RecorderFactory &microphoneFactory()
{
    static SpokenIdea::RecorderFactory factory;
    return factory;
}

// Registered by the media module as it loads; never reset.
SpokenIdea::RecorderFactory &qtFactory()
{
    // A function-local static is built on first use, so the module can store its factory during
    // static initialisation, whatever the order of initialisation between files.
    static SpokenIdea::RecorderFactory factory;
    return factory;
}

// The Qt Multimedia recorder of the media module.
std::unique_ptr<IdeaRecorder> makeQtRecorder()
{
    // Loading the module runs its static initialiser, which calls registerQtRecorder, so qtFactory
    // may be looked at only after load has succeeded.
    QString why;
    if (!LoadedModule::load("media", &why))
        throw std::runtime_error(why.toStdString());
    // A module can load and still register nothing; calling the empty std::function would throw
    // bad_function_call, which tells the user nothing.
    if (!qtFactory())
        throw std::runtime_error("модуль программы media не дал записи звука");
    return qtFactory()();
}

void registerReset()
{
    // The static makes the lambda run once however often this is called, so one reset is added. It
    // leaves qtFactory alone, because the module fills that only while loading.
    static const bool added = [] {
        TestResets::add(QStringLiteral("spoken idea"), [] {
            recorderFactory() = {};
            microphoneFactory() = {};
        });
        return true;
    }();
    (void)added;
}

// The level bar: the level times 6, clamped to 0..1.
class LevelBar : public QWidget
{
public:
    // Only the address is kept, so the double must outlive the painting; refresh calls update to
    // have a new value drawn.
    explicit LevelBar(const double *level) : _level(level) { setFixedSize(90, 6); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(NolvaTokens::of(palette()).subtle());
        p.drawRoundedRect(rect(), 3, 3);
        // A level of 0.1 fills 0.6 of the bar, 54 of its 90 pixels; from about 0.167 up the bar is
        // full.
        const double shown = qBound(0.0, *_level * 6, 1.0);
        p.setBrush(NolvaTokens::green());
        p.drawRoundedRect(QRectF(0, 0, width() * shown, height()), 3, 3);
    }

private:
    const double *_level;
};

// Steady time does not jump when the system clock is set, so elapsed time and the estimate use it;
// the silence is measured between QDateTime values instead.
std::chrono::milliseconds steadyNow()
{
    return Clock::instance()->steady();
}

} // namespace

// ---- Pure parts ----

double SpokenIdea::levelFromDbfs(double dbfs)
{
    // NaN and infinities become 0 as well; -160 is the value the Qt recorder reports when it finds
    // no signal.
    if (!std::isfinite(dbfs) || dbfs <= -160)
        return 0;
    // Amplitude decibels: -20 gives 0.1 and -48 gives about 0.004, the soundLevel threshold.
    // Values above 0 dBFS are cut to 1.
    return qBound(0.0, std::pow(10.0, dbfs / 20.0), 1.0);
}

bool SpokenIdea::silenceWarning(const QDateTime &silentSince, const QDateTime &now)
{
    // An invalid start time means that the last sample had sound or that nothing is being watched,
    // so there is no warning.
    return silentSince.isValid() && silentSince.secsTo(now) >= silenceSeconds;
}

QString SpokenIdea::transcribeEta(std::chrono::milliseconds elapsed, double fraction)
{
    // The negated comparison also turns away NaN, and the -1 of unknown progress ends here too.
    // Very small fractions swing the result widely: after 10 s, 0.01 would promise 990 s and 0.02
    // only 490 s.
    if (!(fraction >= 0.05) || fraction >= 1)
        return {};
    const double seconds = double(elapsed.count()) / 1000.0;
    // Assumes an even speed: 30 s spent at 0.25 means 120 s in total, so 90 s remain, shown as
    // 1:30.
    const double remaining = seconds / fraction - seconds;
    if (remaining <= 2)
        return {};
    // The fraction is dropped, not rounded, so 59.9 s shows as 59 and the seconds form never reads
    // 60.
    const qint64 whole = qint64(remaining);
    if (remaining < 60)
        return QStringLiteral("осталось ~%1 с").arg(whole);
    // The padding makes 65 s read 1:05 instead of 1:5.
    return QStringLiteral("осталось ~%1:%2")
        .arg(QString::number(whole / 60), QString::number(whole % 60).rightJustified(2, QLatin1Char('0')));
}

void SpokenIdea::setRecorderFactory(RecorderFactory factory)
{
    registerReset();
    recorderFactory() = std::move(factory);
}

void SpokenIdea::setMicrophone(RecorderFactory factory)
{
    registerReset();
    microphoneFactory() = std::move(factory);
}

void SpokenIdea::registerQtRecorder(RecorderFactory factory)
{
    qtFactory() = std::move(factory);
}

QString SpokenIdea::recordingsFolder()
{
    return LocalFolders::writable(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/idea-recordings");
}

QString SpokenIdea::ensureRecordingsFolder()
{
    // mkpath also succeeds for a folder that exists, and the permissions are then set again, so a
    // folder that had been opened to others is closed before the next recording.
    const QString folder = recordingsFolder();
    if (!QDir().mkpath(folder))
        throw std::runtime_error("не удалось создать папку записей");
    // Recordings of what a customer says stay private to this user.
    if (!QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        throw std::runtime_error("не удалось закрыть папку записей от других пользователей");
    return folder;
}

QString SpokenIdea::recordingFileName(const QDateTime &at)
{
    return QStringLiteral("idea-") + at.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))
        + QStringLiteral(".wav");
}

QString SpokenIdea::formatElapsed(qint64 seconds)
{
    return AudioPlayerBar::formatElapsed(seconds);
}

// ---- Control ----

SpokenIdea::SpokenIdea(std::function<void(const QString &)> append, QWidget *parent)
    : QWidget(parent), _append(std::move(append))
{
    registerReset();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    _recordButton = build::button(build::Button::Outlined, QString(), QStringLiteral("new-project.record"));
    connect(_recordButton, &QPushButton::clicked, this, [this] {
        // While a stop is under way _recording is still true, so this branch is the one taken;
        // stopRecord itself ignores a second call.
        if (_recording) {
            shell_telemetry::tap(QStringLiteral("new-project.record.stop"));
            stopRecord();
        } else {
            shell_telemetry::tap(QStringLiteral("new-project.record.start"));
            startRecord();
        }
    });
    _levelBar = new LevelBar(&_level);
    _ring = new BusyRing(14);
    _progressLabel = build::label(QString(), TextStyle::BodySmall);
    _progressLabel->setObjectName(QStringLiteral("new-project.record.progress"));
    column->addLayout(Row(8).add(_recordButton).add(_levelBar).add(_ring).add(_progressLabel).stretch().layout());

    // The warning that the microphone gives no sound, with its button to
    // the sound settings; absent without the voice widgets.
    VoiceViews *voice = Ports::get<VoiceViews>();
    // An empty widget takes the place of a missing bar, so refresh can use _silentBar without a
    // null check.
    _silentBar = voice ? voice->micSilentBar(this) : nullptr;
    if (!_silentBar)
        _silentBar = new QWidget(this);
    _silentBar->setObjectName(QStringLiteral("new-project.record.silent"));
    column->addWidget(_silentBar);

    _retry = build::button(build::Button::Text, QStringLiteral("Повторить расшифровку"),
                           QStringLiteral("new-project.record.retry"));
    connect(_retry, &QPushButton::clicked, this,
            [this] { detach(transcribe(), this, QStringLiteral("transcribing the idea")); });
    column->addWidget(_retry, 0, Qt::AlignLeft);
    _player = new AudioPlayerBar(QString(), QStringLiteral("Запись идеи — ляжет в файлы проекта"));
    _player->setObjectName(QStringLiteral("new-project.record.player"));
    column->addWidget(_player);
    _error = build::label(QString(), TextStyle::BodyMedium, NolvaTokens::red(), true);
    _error->setObjectName(QStringLiteral("new-project.record.error"));
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(_error);

    _ticker = new ClockTimer(this);
    _ticker->setInterval(std::chrono::seconds(1));
    connect(_ticker, &ClockTimer::timeout, this, &SpokenIdea::refresh);
    _levelTimer = new ClockTimer(this);
    _levelTimer->setInterval(levelInterval);
    connect(_levelTimer, &ClockTimer::timeout, this, &SpokenIdea::sampleLevel);
    // Gives the widgets their first texts and visibility, so each widget that refresh touches must
    // exist by now.
    refresh();
}

SpokenIdea::~SpokenIdea()
{
    release();
}

void SpokenIdea::release()
{
    _ticker->stop();
    _levelTimer->stop();
    // Releasing the recorder ends a running recording.
    _recorder.reset();
    // Playback is stopped only when it plays this control's file; sound started elsewhere goes on.
    if (AudioPlayback::instance()->isPlaying(_recordedFile))
        AudioPlayback::instance()->stop();
}

void SpokenIdea::setCreating(bool creating)
{
    // refresh emits stateChanged, so without this return a listener that calls setCreating in
    // answer to the signal would recurse without end.
    if (_creating == creating)
        return;
    _creating = creating;
    refresh();
}

QString SpokenIdea::transcribeLabel() const
{
    // Negative progress means that no fraction has been reported yet, so there is no percentage to
    // show.
    if (_progress < 0)
        return QStringLiteral("Расшифровываю…");
    QString text = QStringLiteral("Расшифровка %1%").arg(qRound(_progress * 100));
    const auto elapsed
        = _transcribeStarted.count() >= 0 ? steadyNow() - _transcribeStarted : std::chrono::milliseconds(0);
    if (const QString eta = transcribeEta(elapsed, _progress); !eta.isEmpty())
        text += QStringLiteral(" · ") + eta;
    return text;
}

// Runs on timer ticks and on progress reports, so it may be called several times a second; it
// should only read the state, and costly steps need a check in front.
void SpokenIdea::refresh()
{
    const NolvaTokens tokens = NolvaTokens::current();
    if (_recording) {
        const qint64 elapsed = _startedAt.count() >= 0 ? (steadyNow() - _startedAt).count() / 1000 : 0;
        _recordButton->setText(QStringLiteral("Остановить · ") + formatElapsed(elapsed));
        _recordButton->setIcon(shellIcon(ShellIcon::Stop, 18, tokens.primary()));
        _recordButton->setEnabled(!_stopping);
    } else {
        _recordButton->setText(_recordedFile.isEmpty() ? QStringLiteral("Записать идею")
                                                       : QStringLiteral("Записать ещё"));
        _recordButton->setIcon(shellIcon(ShellIcon::Mic, 18, NolvaTokens::red()));
        // _creating blocks only a new recording; one that is already running can still be stopped.
        _recordButton->setEnabled(!_creating && !_transcribing);
    }
    _levelBar->update();
    _silentBar->setVisible(micSilent());
    _ring->setVisible(_transcribing);
    _ring->setValue(_progress);
    _progressLabel->setVisible(_transcribing);
    _progressLabel->setText(transcribeLabel());
    _retry->setVisible(_failed);
    _retry->setEnabled(!_creating);
    // Without the comparison each tick would look up the duration and set the file in the player
    // anew.
    if (_player->file() != _recordedFile)
        _player->setFile(_recordedFile,
                         _recordedFile.isEmpty() ? std::nullopt : AudioPlayerBar::wavDurationMs(_recordedFile));
    _player->setVisible(!_recordedFile.isEmpty() && !_recording);
    _error->setVisible(!_recordError.isEmpty());
    _error->setText(_recordError);
    // Sent on every refresh, whether or not anything changed, so listeners must cope with repeats.
    Q_EMIT stateChanged();
}

void SpokenIdea::onLevel(double level, const QDateTime &now)
{
    _level = level;
    // The first quiet sample sets the start and later quiet ones keep it; a single sample of 0.004
    // or more clears it. Quiet from second 3 onwards therefore warns at second 11.
    if (level >= soundLevel)
        _silentSince = {};
    else if (!_silentSince.isValid())
        _silentSince = now;
    refresh();
}

bool SpokenIdea::micSilent() const
{
    return _recording && silenceWarning(_silentSince, Clock::instance()->now());
}

void SpokenIdea::watchLevel()
{
    _level = 0;
    // Silence counts from the start of the recording, so a microphone whose level can never be
    // read also brings up the warning after 8 seconds.
    _silentSince = Clock::instance()->now();
    _levelTimer->start();
}

void SpokenIdea::sampleLevel()
{
    if (!_recorder || !_recording)
        return;
    // An unreadable level is skipped, not taken as 0: the bar and the start of the silence keep
    // their values.
    if (const std::optional<double> dbfs = _recorder->levelDbfs())
        onLevel(levelFromDbfs(*dbfs), Clock::instance()->now());
}

void SpokenIdea::startRecord()
{
    if (_recording)
        return;
    _recordError.clear();
    try {
        // The recorder is kept for later recordings, so a factory set after the first one does not
        // change this control, and the failed signal is connected just once.
        if (!_recorder) {
            const RecorderFactory &factory = recorderFactory() ? recorderFactory() : microphoneFactory();
            _recorder = factory ? factory() : makeQtRecorder();
            connect(_recorder.get(), &IdeaRecorder::failed, this, &SpokenIdea::recordFailed);
        }
        // Asked before the folder is created, so a missing microphone leaves nothing on disk.
        if (!_recorder->hasDevice()) {
            _recordError = QStringLiteral("Микрофон не найден — подключите его и попробуйте снова");
            refresh();
            return;
        }
        const QString folder = ensureRecordingsFolder();
        // A recording begun in the same second as an earlier one gets its own name.
        _plannedFile = folder + QLatin1Char('/') + recordingFileName(Clock::instance()->now());
        // Cuts off ".wav" so that a number fits in: if x.wav is taken, x-2.wav and then x-3.wav
        // are tried. Links are asked about separately because exists() follows them and is false
        // for a dangling one, which would send the recording to the link's target.
        const QString stem = _plannedFile.chopped(4);
        for (int n = 2; QFileInfo::exists(_plannedFile) || QFileInfo(_plannedFile).isSymLink(); ++n)
            _plannedFile = stem + QLatin1Char('-') + QString::number(n) + QStringLiteral(".wav");
        // This can throw; the timers and _recording are set only afterwards, so a failed start
        // leaves no timer running.
        _recorder->start(_plannedFile);
        watchLevel();
        _startedAt = steadyNow();
        _ticker->start();
        _recording = true;
        _failed = false;
    } catch (...) {
        _recordError
            = QStringLiteral("Запись не началась: ") + CaughtError::fromException(std::current_exception()).text;
        _recording = false;
    }
    refresh();
}

// The recorder object is kept and used again by the next startRecord. _recordedFile is untouched,
// so an earlier recording stays available.
void SpokenIdea::recordFailed(const QString &reason)
{
    _ticker->stop();
    _levelTimer->stop();
    _recordError = QStringLiteral("Запись не началась: ") + reason;
    _recording = false;
    _startedAt = std::chrono::milliseconds(-1);
    refresh();
}

void SpokenIdea::stopRecord()
{
    if (!_recording || _stopping)
        return;
    _ticker->stop();
    _levelTimer->stop();
    _level = 0;
    _silentSince = {};
    // _recording stays true until finishRecording is through, so no new recording can begin while
    // the file is being completed; this flag disables the button meanwhile. The silence start is
    // cleared above because micSilent would otherwise still warn.
    _stopping = true;
    refresh();
    detach(finishRecording(), this, QStringLiteral("finishing the idea recording"));
}

QCoro::Task<void> SpokenIdea::finishRecording()
{
    const CoGuard guard(this);
    QString path;
    try {
        if (_recorder) {
            auto stop = _recorder->stop();
            path = co_await guard(stop);
        }
    } catch (const ContextGone &) {
        // The control was destroyed during the wait, so this must pass on: the general handler
        // below writes to members.
        throw;
    } catch (...) {
        guard.check();
        _recordError = CaughtError::fromException(std::current_exception()).text;
    }
    guard.check();
    _stopping = false;
    _startedAt = std::chrono::milliseconds(-1);
    _recording = false;
    // With no path from the recorder the planned name is taken; transcribe refuses it if the file
    // is missing or too short.
    _recordedFile = path.isEmpty() ? _plannedFile : path;
    refresh();
    auto transcription = transcribe();
    co_await guard(transcription);
}

void SpokenIdea::useRecording(const QString &file)
{
    _recordedFile = file;
    refresh();
    detach(transcribe(), this, QStringLiteral("transcribing the idea"));
}

QCoro::Task<void> SpokenIdea::transcribe()
{
    const CoGuard guard(this);
    // A second call returns at once and does not wait for the running transcription.
    if (_transcribing)
        co_return;
    const QFileInfo info(_recordedFile);
    // A file of up to 1023 bytes counts as empty. A plain WAV header alone takes 44 bytes, so mere
    // existence would not show that there is sound.
    if (_recordedFile.isEmpty() || !info.exists() || info.size() < minimumBytes) {
        _recordError = QStringLiteral("Запись пустая — повторите");
        refresh();
        co_return;
    }
    // Speech to text is the voice port's; without it nothing is transcribed.
    Voice *voice = Ports::get<Voice>();
    if (!voice) {
        // Turns on the retry button, which is useful once a voice port is there.
        _failed = true;
        _recordError
            = QStringLiteral("Расшифровка не вышла: распознавание речи не подключено. Запись ляжет в файлы проекта.");
        refresh();
        co_return;
    }
    _transcribing = true;
    _failed = false;
    _recordError.clear();
    // Until the first progress report the label shows no percentage and no estimate.
    _progress = -1;
    _transcribeStarted = steadyNow();
    refresh();
    QString text;
    QString failure;
    try {
        // The guard is captured by value and tested first, so a report that arrives after the
        // control is gone touches no member.
        auto task = voice->transcribe(_recordedFile, [guard, this](double fraction) {
            if (guard) {
                _progress = fraction;
                refresh();
            }
        });
        text = co_await guard(task);
    } catch (...) {
        // Only locals are written here, because the control may be gone; the guard is checked
        // below before members are used again.
        failure = CaughtError::fromException(std::current_exception()).text;
        // An empty failure stands for success further down, so an exception without text must be
        // given some.
        if (failure.isEmpty())
            failure = QStringLiteral("неизвестная ошибка");
    }
    guard.check();
    if (failure.isEmpty()) {
        if (_append)
            _append(text);
    } else {
        _failed = true;
        _recordError = QStringLiteral("Расшифровка не вышла: ") + failure;
    }
    // Cleared after success and failure alike; the recording stays in _recordedFile, which is what
    // a retry reads.
    _transcribing = false;
    _progress = -1;
    _transcribeStarted = std::chrono::milliseconds(-1);
    refresh();
}
