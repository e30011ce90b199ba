#include "ui/shell/spoken_idea.h"

#include "core/nolva_theme.h"
#include "ui/shell/busy_ring.h"
#include "ui/shell/shell_icons.h"
#include "ui/shell/shell_telemetry.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QAudioSource>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QPainter>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

namespace {
SpokenIdea::Transcriber &transcriberSlot()
{
    static SpokenIdea::Transcriber transcriber;
    return transcriber;
}
// The level bar: the level times 6, clamped to 0..1.
class LevelBar : public QWidget
{
public:
    explicit LevelBar(const double *level) : _level(level) { setFixedSize(90, 6); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(NolvaTokens::current().subtle());
        p.drawRoundedRect(rect(), 3, 3);
        const double shown = qBound(0.0, *_level * 6, 1.0);
        p.setBrush(NolvaTokens::green());
        p.drawRoundedRect(QRectF(0, 0, width() * shown, height()), 3, 3);
    }

private:
    const double *_level;
};
} // namespace

double SpokenIdea::levelFromDbfs(double dbfs)
{
    if (!std::isfinite(dbfs))
        return 0;
    return qBound(0.0, std::pow(10.0, dbfs / 20.0), 1.0);
}

bool SpokenIdea::silenceWarning(const QDateTime &silentSince, const QDateTime &now)
{
    return silentSince.isValid() && silentSince.secsTo(now) >= silenceSeconds;
}

void SpokenIdea::onLevel(double level, const QDateTime &now)
{
    _level = level;
    if (level >= soundLevel)
        _silentSince = {};
    else if (!_silentSince.isValid())
        _silentSince = now;
    refresh();
}

bool SpokenIdea::micSilent() const
{
    return _recording && silenceWarning(_silentSince, QDateTime::currentDateTime());
}

void SpokenIdea::watchLevel()
{
    _level = 0;
    _silentSince = QDateTime::currentDateTime();
    try {
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        QAudioFormat format = device.preferredFormat();
        format.setSampleFormat(QAudioFormat::Int16);
        if (!device.isFormatSupported(format))
            format = device.preferredFormat();
        delete _levelSource;
        _levelSource = new QAudioSource(device, format, this);
        _levelDevice = _levelSource->start();
        if (!_levelTimer) {
            _levelTimer = new QTimer(this);
            _levelTimer->setInterval(500);
            connect(_levelTimer, &QTimer::timeout, this, &SpokenIdea::sampleLevel);
        }
        _levelTimer->start();
    } catch (...) {
        // No level then; the recording goes on.
    }
}

void SpokenIdea::sampleLevel()
{
    if (!_levelDevice || !_levelSource)
        return;
    const QByteArray data = _levelDevice->readAll();
    const QAudioFormat format = _levelSource->format();
    double peak = 0;
    if (format.sampleFormat() == QAudioFormat::Int16) {
        const auto *samples = reinterpret_cast<const qint16 *>(data.constData());
        for (qsizetype i = 0; i < data.size() / 2; ++i)
            peak = qMax(peak, std::abs(samples[i]) / 32768.0);
    } else if (format.sampleFormat() == QAudioFormat::Float) {
        const auto *samples = reinterpret_cast<const float *>(data.constData());
        for (qsizetype i = 0; i < data.size() / 4; ++i)
            peak = qMax(peak, double(std::abs(samples[i])));
    }
    onLevel(levelFromDbfs(peak > 0 ? 20.0 * std::log10(peak) : -INFINITY), QDateTime::currentDateTime());
}

void SpokenIdea::setTranscriber(Transcriber transcriber)
{
    transcriberSlot() = std::move(transcriber);
}

QString SpokenIdea::recordingsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/idea-recordings");
}

QString SpokenIdea::recordingFileName(const QDateTime &at)
{
    return QStringLiteral("idea-") + at.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))
        + QStringLiteral(".wav");
}

QString SpokenIdea::formatElapsed(qint64 seconds)
{
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

SpokenIdea::SpokenIdea(std::function<void(const QString &)> append, QWidget *parent)
    : QWidget(parent), _append(std::move(append))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *row = new QHBoxLayout();
    _recordButton = new QPushButton();
    _recordButton->setObjectName(QStringLiteral("new-project.record"));
    connect(_recordButton, &QPushButton::clicked, this, [this] {
        if (_recording) {
            shell_telemetry::tap(QStringLiteral("new-project.record.stop"));
            stopRecord();
        } else {
            shell_telemetry::tap(QStringLiteral("new-project.record.start"));
            startRecord();
        }
    });
    row->addWidget(_recordButton);
    _levelBar = new LevelBar(&_level);
    row->addWidget(_levelBar);
    _ring = new BusyRing(14);
    row->addWidget(_ring);
    _progressLabel = new QLabel();
    row->addWidget(_progressLabel);
    row->addStretch(1);
    column->addLayout(row);
    _silentBar = new QLabel(QStringLiteral("Микрофон молчит — проверьте, что выбран нужный и он не выключен"));
    _silentBar->setObjectName(QStringLiteral("new-project.record.silent"));
    _silentBar->setWordWrap(true);
    _silentBar->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(NolvaTokens::amber())));
    column->addWidget(_silentBar);
    _retry = new QPushButton(QStringLiteral("Повторить расшифровку"));
    _retry->setObjectName(QStringLiteral("new-project.record.retry"));
    _retry->setFlat(true);
    connect(_retry, &QPushButton::clicked, this, [this] { transcribe(); });
    column->addWidget(_retry, 0, Qt::AlignLeft);
    _fileLabel = new QLabel();
    column->addWidget(_fileLabel);
    _error = new QLabel();
    _error->setObjectName(QStringLiteral("new-project.record.error"));
    _error->setWordWrap(true);
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _error->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(NolvaTokens::red())));
    column->addWidget(_error);
    _ticker = new QTimer(this);
    _ticker->setInterval(1000);
    connect(_ticker, &QTimer::timeout, this, &SpokenIdea::refresh);
    refresh();
}

SpokenIdea::~SpokenIdea()
{
    _ticker->stop();
    release();
}

void SpokenIdea::release()
{
    if (_levelTimer)
        _levelTimer->stop();
    if (_levelSource)
        _levelSource->stop();
    delete _levelSource;
    _levelSource = nullptr;
    _levelDevice = nullptr;
    if (_recorder)
        _recorder->stop();
    delete _recorder;
    _recorder = nullptr;
    delete _session;
    _session = nullptr;
    delete _input;
    _input = nullptr;
}

void SpokenIdea::setCreating(bool creating)
{
    if (_creating == creating)
        return;
    _creating = creating;
    refresh();
}

void SpokenIdea::refresh()
{
    const NolvaTokens tokens = NolvaTokens::current();
    if (_recording) {
        const qint64 elapsed = _startedAt.isValid() ? _startedAt.secsTo(QDateTime::currentDateTime()) : 0;
        _recordButton->setText(QStringLiteral("Остановить · ") + formatElapsed(elapsed));
        _recordButton->setIcon(shellIcon(ShellIcon::Stop, 16, tokens.text()));
        _recordButton->setEnabled(true);
    } else {
        _recordButton->setText(_recordedFile.isEmpty() ? QStringLiteral("Записать идею")
                                                       : QStringLiteral("Записать ещё"));
        _recordButton->setIcon(shellIcon(ShellIcon::Mic, 16, NolvaTokens::red()));
        _recordButton->setEnabled(!_creating && !_transcribing);
    }
    _levelBar->update();
    _silentBar->setVisible(micSilent());
    _ring->setVisible(_transcribing);
    _ring->setValue(_progress);
    _progressLabel->setVisible(_transcribing);
    _progressLabel->setText(_progress < 0 ? QStringLiteral("Расшифровываю…")
                                          : QStringLiteral("Расшифровка %1%").arg(qRound(_progress * 100)));
    _retry->setVisible(_failed);
    _retry->setEnabled(!_creating);
    _fileLabel->setVisible(!_recordedFile.isEmpty() && !_recording);
    _fileLabel->setText(QStringLiteral("Запись идеи — ляжет в файлы проекта: ") + QFileInfo(_recordedFile).fileName());
    _error->setVisible(!_recordError.isEmpty());
    _error->setText(_recordError);
    Q_EMIT stateChanged();
}

void SpokenIdea::startRecord()
{
    _recordError.clear();
    try {
        if (QMediaDevices::audioInputs().isEmpty()) {
            _recordError = QStringLiteral("Микрофон не найден — подключите его и попробуйте снова");
            refresh();
            return;
        }
        const QString folder = recordingsFolder();
        if (!QDir().mkpath(folder))
            throw std::runtime_error("не удалось создать папку записей");
        // Recordings of what a customer says stay private to this user.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        _plannedFile = folder + QLatin1Char('/') + recordingFileName(QDateTime::currentDateTime());
        if (!_recorder) {
            _session = new QMediaCaptureSession();
            _input = new QAudioInput(QMediaDevices::defaultAudioInput());
            _session->setAudioInput(_input);
            _recorder = new QMediaRecorder();
            _session->setRecorder(_recorder);
            connect(_recorder, &QMediaRecorder::errorOccurred, this,
                    [this](QMediaRecorder::Error, const QString &text) {
                        _recordError = QStringLiteral("Запись не началась: ") + text;
                        _recording = false;
                        _ticker->stop();
                        refresh();
                    });
        }
        QMediaFormat format(QMediaFormat::Wave);
        format.setAudioCodec(QMediaFormat::AudioCodec::Wave);
        _recorder->setMediaFormat(format);
        _recorder->setOutputLocation(QUrl::fromLocalFile(_plannedFile));
        _recorder->record();
        watchLevel();
        _startedAt = QDateTime::currentDateTime();
        _ticker->start();
        _recording = true;
        _failed = false;
    } catch (const std::exception &error) {
        _recordError = QStringLiteral("Запись не началась: ") + QString::fromUtf8(error.what());
        _recording = false;
    }
    refresh();
}

void SpokenIdea::stopRecord()
{
    _ticker->stop();
    if (_levelTimer)
        _levelTimer->stop();
    if (_levelSource)
        _levelSource->stop();
    _levelDevice = nullptr;
    _level = 0;
    _silentSince = {};
    QString path;
    if (_recorder) {
        _recorder->stop();
        path = _recorder->actualLocation().toLocalFile();
    }
    _startedAt = {};
    _recording = false;
    _recordedFile = path.isEmpty() ? _plannedFile : path;
    refresh();
    // The recorder finishes the file asynchronously.
    QPointer<SpokenIdea> self(this);
    if (_recorder && _recorder->recorderState() != QMediaRecorder::StoppedState) {
        connect(
            _recorder, &QMediaRecorder::recorderStateChanged, this,
            [self](QMediaRecorder::RecorderState state) {
                if (self && state == QMediaRecorder::StoppedState)
                    self->transcribe();
            },
            Qt::SingleShotConnection);
        return;
    }
    transcribe();
}

void SpokenIdea::useRecording(const QString &file)
{
    _recordedFile = file;
    refresh();
    transcribe();
}

QCoro::Task<void> SpokenIdea::transcribe()
{
    if (_transcribing)
        co_return;
    QPointer<SpokenIdea> self(this);
    const QFileInfo info(_recordedFile);
    if (_recordedFile.isEmpty() || !info.exists() || info.size() < minimumBytes) {
        _recordError = QStringLiteral("Запись пустая — повторите");
        refresh();
        co_return;
    }
    const Transcriber transcriber = transcriberSlot();
    if (!transcriber) {
        _failed = true;
        _recordError
            = QStringLiteral("Расшифровка не вышла: распознавание речи не подключено. Запись ляжет в файлы проекта.");
        refresh();
        co_return;
    }
    _transcribing = true;
    _failed = false;
    _recordError.clear();
    _progress = -1;
    refresh();
    QString text;
    QString failure;
    try {
        auto task = transcriber(_recordedFile, [self](double fraction) {
            if (self) {
                self->_progress = fraction;
                self->refresh();
            }
        });
        text = co_await std::move(task);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("неизвестная ошибка");
    }
    if (!self)
        co_return;
    if (failure.isEmpty()) {
        if (self->_append)
            self->_append(text);
    } else {
        self->_failed = true;
        self->_recordError = QStringLiteral("Расшифровка не вышла: ") + failure;
    }
    self->_transcribing = false;
    self->_progress = -1;
    self->refresh();
}
