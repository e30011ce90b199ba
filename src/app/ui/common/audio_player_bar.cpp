#include "ui/common/audio_player_bar.h"

#include "core/nolva_theme.h"
#include "core/test_resets.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/material_icons.h"

#include <QAudioOutput>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaFormat>
#include <QMediaPlayer>
#include <QProgressBar>
#include <QToolButton>
#include <QUrl>
#include <QtEndian>

// ---- Playback ----

AudioPlayback::AudioPlayback() = default;

bool AudioPlayback::ensurePlayer()
{
    if (_player)
        return true;
    // Qt Multimedia's GStreamer back end cannot build a player without the
    // base plug-ins (it crashes in 6.4): ask whether it can decode WAV first.
    if (!QMediaFormat(QMediaFormat::Wave).isSupported(QMediaFormat::Decode)) {
        _error = QStringLiteral("Прослушивание недоступно: в системе нет модулей GStreamer для WAV (пакеты "
                                "gstreamer1.0-plugins-base и gstreamer1.0-plugins-good)");
        return false;
    }
    _output = new QAudioOutput(this);
    _player = new QMediaPlayer(this);
    _player->setAudioOutput(_output);
    connect(_player, &QMediaPlayer::playbackStateChanged, this, &AudioPlayback::changed);
    connect(_player, &QMediaPlayer::positionChanged, this, &AudioPlayback::changed);
    connect(_player, &QMediaPlayer::durationChanged, this, &AudioPlayback::changed);
    connect(_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        // A file played to its end starts from the beginning next time.
        if (status == QMediaPlayer::EndOfMedia)
            _player->stop();
        Q_EMIT changed();
    });
    connect(_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString &text) {
        _error = text;
        Q_EMIT changed();
    });
    return true;
}

AudioPlayback *AudioPlayback::instance()
{
    static AudioPlayback *playback = [] {
        TestResets::add(QStringLiteral("audio playback"), &AudioPlayback::resetForTests);
        return new AudioPlayback();
    }();
    return playback;
}

void AudioPlayback::toggle(const QString &file)
{
    if (playing(file)) {
        stop();
        return;
    }
    _error.clear();
    if (!ensurePlayer()) {
        _file = file;
        Q_EMIT changed();
        return;
    }
    if (_file != file) {
        _player->stop();
        _file = file;
        _player->setSource(QUrl::fromLocalFile(file));
    }
    _player->setPosition(0);
    _player->play();
    Q_EMIT changed();
}

void AudioPlayback::stop()
{
    if (_player)
        _player->stop();
    Q_EMIT changed();
}

bool AudioPlayback::playing(const QString &file) const
{
    return _player && !file.isEmpty() && file == _file && _player->playbackState() == QMediaPlayer::PlayingState;
}

qint64 AudioPlayback::positionMs() const
{
    return _player ? _player->position() : 0;
}

qint64 AudioPlayback::durationMs() const
{
    return _player ? _player->duration() : 0;
}

void AudioPlayback::resetForTests()
{
    AudioPlayback *self = instance();
    if (self->_player) {
        self->_player->stop();
        self->_player->setSource(QUrl());
    }
    self->_file.clear();
    self->_error.clear();
}

// ---- Bar ----

QString AudioPlayerBar::formatElapsed(qint64 seconds)
{
    seconds = qMax<qint64>(0, seconds);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

std::optional<qint64> AudioPlayerBar::wavDurationMs(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray head = file.read(64 * 1024);
    if (head.size() < 44 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE")
        return std::nullopt;
    quint32 byteRate = 0;
    std::optional<quint32> dataSize;
    qsizetype at = 12;
    while (at + 8 <= head.size()) {
        const QByteArray id = head.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(head.constData() + at + 4);
        if (id == "fmt " && at + 8 + 12 <= head.size())
            byteRate = qFromLittleEndian<quint32>(head.constData() + at + 8 + 8);
        if (id == "data") {
            // A recording stopped abruptly can announce more than it holds.
            dataSize = quint32(qMin<qint64>(size, file.size() - (at + 8)));
            break;
        }
        at += 8 + qsizetype(size) + (size & 1);
    }
    if (byteRate == 0 || !dataSize)
        return std::nullopt;
    return qint64(*dataSize) * 1000 / byteRate;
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
    if (_duration && *_duration > 0)
        return *_duration;
    const AudioPlayback *playback = AudioPlayback::instance();
    return playback->file() == _file ? playback->durationMs() : 0;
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
    // A failed playback of this file says why in place of the time.
    const bool failed = playback->file() == _file && !playback->error().isEmpty();
    _time->setText(failed ? playback->error() : timeText());
    _time->setStyleSheet(
        QStringLiteral("color: %1;").arg(NolvaTokens::css(failed ? NolvaTokens::red() : tokens.muted())));
    _time->setWordWrap(failed);
}
