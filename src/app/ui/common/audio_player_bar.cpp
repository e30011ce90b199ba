#include "ui/common/audio_player_bar.h"

#include "core/nolva_theme.h"
#include "core/test_resets.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/material_icons.h"

#include "core/async.h"
#include "core/child_process.h"
#include "core/clock.h"
#include "core/exit_guard.h"
#include "core/ports.h"
#include "services/ports/voice.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QUrl>

// ---- Playback ----

using namespace std::chrono_literals;

AudioPlayback::AudioPlayback() = default;

AudioPlayback *AudioPlayback::instance()
{
    static AudioPlayback *playback = [] {
        TestResets::add(QStringLiteral("audio playback"), &AudioPlayback::resetForTests);
        auto *p = new AudioPlayback();
        ExitGuard::instance()->registerFinal(
            QStringLiteral("audio playback"),
            []() -> QCoro::Task<void> {
                AudioPlayback::instance()->stop();
                co_return;
            },
            1s);
        return p;
    }();
    return playback;
}

QList<QStringList> AudioPlayback::playCommands(const QString &file)
{
    // An absolute path: a name starting with "-" is never read as an option.
    const QString path = QFileInfo(file).absoluteFilePath();
    return {{QStringLiteral("pw-play"), path},
            {QStringLiteral("paplay"), path},
            {QStringLiteral("aplay"), QStringLiteral("-q"), path}};
}

void AudioPlayback::toggle(const QString &file)
{
    if (playing(file)) {
        stop();
        return;
    }
    detach(play(file), this, QStringLiteral("audio playback"));
}

QCoro::Task<void> AudioPlayback::play(QString file)
{
    stop();
    if (file.isEmpty() || !QFileInfo(file).isFile()) {
        Q_EMIT changed();
        co_return;
    }
    if (file.toLower().endsWith(QLatin1String(".wav")))
        if (auto *voice = Ports::get<Voice>())
            voice->repairRecording(file);
    const quint64 mine = ++_generation;
    auto cancel = std::make_shared<ProcessCancel>();
    _file = file;
    _cancel = cancel;
    _startedAt = Clock::instance()->steady();
    _ticker = new ClockTimer(this);
    _ticker->setInterval(250ms);
    connect(_ticker, &ClockTimer::timeout, this, &AudioPlayback::changed);
    _ticker->start();
    Q_EMIT changed();
    for (const QStringList &command : playCommands(file)) {
        ProcessSpec spec;
        spec.program = command.first();
        spec.arguments = command.mid(1);
        spec.environment = ChildProcess::ownEnvironment();
        spec.timeout = 24h;
        spec.cancel = cancel;
        spec.killGrace = 500ms;
        auto run = ChildProcess::run(spec);
        const ProcessOutcome outcome = co_await std::move(run);
        if (mine != _generation)
            co_return;
        if (outcome.ok())
            break;
    }
    if (mine != _generation)
        co_return;
    clear();
    Q_EMIT changed();
}

void AudioPlayback::clear()
{
    ++_generation;
    _file.clear();
    _startedAt = 0ms;
    delete _ticker;
    _ticker = nullptr;
    if (auto cancel = std::exchange(_cancel, nullptr))
        cancel->cancel();
}

void AudioPlayback::stop()
{
    clear();
    Q_EMIT changed();
}

bool AudioPlayback::playing(const QString &file) const
{
    return !file.isEmpty() && file == _file;
}

qint64 AudioPlayback::positionMs() const
{
    return _file.isEmpty() ? 0 : qint64((Clock::instance()->steady() - _startedAt).count());
}

qint64 AudioPlayback::wavDurationOf(qint64 fileLength, const QByteArray &header)
{
    const qsizetype n = header.size();
    if (fileLength <= 44 || n < 32)
        return 0;
    if (!header.startsWith("RIFF") || header.mid(8, 4) != "WAVE")
        return 0;
    // Little-endian fields; a field past the bytes at hand reads 0.
    const auto field = [&](qint64 o, int width) {
        qint64 v = 0;
        if (o < 0 || o + width > n)
            return v;
        for (int i = width - 1; i >= 0; --i)
            v = (v << 8) | uchar(header.at(o + i));
        return v;
    };
    const auto u16 = [&](qint64 o) { return field(o, 2); };
    const auto u32 = [&](qint64 o) { return field(o, 4); };
    qint64 byteRate = 0;
    bool rateFound = false;
    qint64 dataStart = -1;
    qint64 dataSize = 0;
    qint64 pos = 12;
    while (pos + 8 <= n) {
        const QByteArray id = header.mid(pos, 4);
        const qint64 size = u32(pos + 4);
        if (id == "fmt " && n >= pos + 24) {
            rateFound = true;
            byteRate = u32(pos + 16);
            if (byteRate < 1)
                byteRate = u16(pos + 10) * u32(pos + 12) * (u16(pos + 22) / 8);
        } else if (id == "data") {
            dataStart = pos + 8;
            dataSize = size;
            break;
        }
        if (size == 0)
            break;
        pos += 8 + size + (size & 1);
    }
    if (!rateFound)
        byteRate = u32(28);
    if (byteRate == 0)
        return 0;
    if (dataStart < 0)
        dataStart = 44;
    if (dataSize == 0 || dataStart + dataSize > fileLength)
        dataSize = fileLength - dataStart;
    if (dataSize <= 0)
        return 0;
    return dataSize * 1000 / byteRate;
}

qint64 AudioPlayback::wavDuration(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return 0;
    const qint64 length = file.size();
    const QByteArray head = file.read(4096);
    return wavDurationOf(length, head);
}

void AudioPlayback::resetForTests()
{
    instance()->stop();
}

// ---- Bar ----

QString AudioPlayerBar::formatElapsed(qint64 seconds)
{
    seconds = qMax<qint64>(0, seconds);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

std::optional<qint64> AudioPlayerBar::wavDurationMs(const QString &path)
{
    const qint64 ms = AudioPlayback::wavDuration(path);
    return ms > 0 ? std::optional<qint64>(ms) : std::nullopt;
}

AudioPlayerBar::AudioPlayerBar(QString file, QString label, std::optional<qint64> durationMs, QWidget *parent)
    : QWidget(parent), _file(std::move(file)), _duration(durationMs), _text(std::move(label))
{
    setObjectName(QStringLiteral("audio.bar"));
    const NolvaTokens tokens = NolvaTokens::current();
    _play = build::iconButton(QStringLiteral("play_arrow"), 20, tokens.primary(), QStringLiteral("Слушать"),
                              QStringLiteral("audio.play"));
    connect(_play, &QToolButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("audio.play"));
        AudioPlayback::instance()->toggle(_file);
    });
    // One line: a long label is cut by the row, the whole text is its tooltip.
    _label = build::label(QString(), TextStyle::BodySmall);
    _label->setObjectName(QStringLiteral("audio.label"));
    _label->setMinimumWidth(40);
    _label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _progress = new QProgressBar();
    _progress->setObjectName(QStringLiteral("audio.progress"));
    _progress->setTextVisible(false);
    _progress->setFixedHeight(4);
    _progress->setRange(0, 1000);
    _progress->setMaximumWidth(160);
    _time = build::label(QString(), TextStyle::BodySmall, tokens.muted());
    _time->setObjectName(QStringLiteral("audio.time"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(_play);
    row->addWidget(_label, 1);
    row->addWidget(_progress, 1);
    row->addWidget(_time);
    connect(AudioPlayback::instance(), &AudioPlayback::changed, this, &AudioPlayerBar::redraw);
    redraw();
}

void AudioPlayerBar::setFile(const QString &file, std::optional<qint64> durationMs)
{
    if (file == _file && durationMs == _duration)
        return;
    if (AudioPlayback::instance()->playing(_file))
        AudioPlayback::instance()->stop();
    _file = file;
    _duration = durationMs;
    redraw();
}

qint64 AudioPlayerBar::knownDuration() const
{
    return _duration && *_duration > 0 ? *_duration : 0;
}

QString AudioPlayerBar::timeText() const
{
    const AudioPlayback *playback = AudioPlayback::instance();
    const qint64 played = playback->file() == _file ? playback->positionMs() : 0;
    QString text = formatElapsed(played / 1000);
    if (const qint64 duration = knownDuration(); duration > 0)
        text += QStringLiteral(" / ") + formatElapsed(duration / 1000);
    return text;
}

void AudioPlayerBar::redraw()
{
    const NolvaTokens tokens = NolvaTokens::current();
    const bool playing = AudioPlayback::instance()->playing(_file);
    _play->setIcon(
        MaterialIcons::icon(playing ? QStringLiteral("stop") : QStringLiteral("play_arrow"), 20, tokens.primary()));
    _play->setToolTip(playing ? QStringLiteral("Стоп") : QStringLiteral("Слушать"));
    _label->setText(_text);
    _label->setToolTip(_text);
    const qint64 duration = knownDuration();
    _progress->setVisible(duration > 0);
    const AudioPlayback *playback = AudioPlayback::instance();
    const qint64 played = playback->file() == _file ? playback->positionMs() : 0;
    _progress->setValue(duration > 0 ? int(qBound(qint64(0), played * 1000 / duration, qint64(1000))) : 0);
    _time->setText(timeText());
}
