/*
 * Lays out a play button, a label, a progress bar and a time in one row and fills them from the
 * shared playback. A click only toggles the bar's file there; the playback's changed signal then
 * brings the bar to redraw(). The bar keeps no playing flag or position of its own: it compares
 * the playback's file with its own to tell whether the elapsed time belongs to it.
 */
#include "ui/common/audio_player_bar.h"

#include "core/nolva_theme.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/material_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>

QString AudioPlayerBar::formatElapsed(qint64 seconds)
{
    // Clamped first, since a negative value would put minus signs into both parts. Minutes do not
    // roll over into hours: 3725 s gives "62:05".
    seconds = qMax<qint64>(0, seconds);
    return QStringLiteral("%1:%2").arg(QString::number(seconds / 60),
                                       QString::number(seconds % 60).rightJustified(2, QLatin1Char('0')));
}

std::optional<qint64> AudioPlayerBar::wavDurationMs(const QString &path)
{
    // Zero and negative results both become an empty optional, so callers see an unknown length in
    // one form.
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
    // Ignored makes the layout disregard the text's own width, so a long label cannot widen the
    // bar; it may shrink down to the 40 pixels set above.
    _label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _progress = new QProgressBar();
    _progress->setObjectName(QStringLiteral("audio.progress"));
    _progress->setTextVisible(false);
    _progress->setFixedHeight(4);
    // The scale is thousandths of the length, matching the value computed in redraw().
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
    // Setting the same file and length again must not interrupt playback. A different length alone
    // counts as a change and goes on to the stop below.
    if (file == _file && durationMs == _duration)
        return;
    // Has to come before _file is replaced, because the question is about the old file; otherwise
    // it would play on while this bar shows another one.
    if (AudioPlayback::instance()->isPlaying(_file))
        AudioPlayback::instance()->stop();
    _file = file;
    _duration = durationMs;
    redraw();
}

qint64 AudioPlayerBar::knownDuration() const
{
    // Zero stands for unknown, whether the length is absent or not positive. Callers test for it
    // before dividing or showing a total.
    return _duration && *_duration > 0 ? *_duration : 0;
}

QString AudioPlayerBar::timeText() const
{
    const AudioPlayback *playback = AudioPlayback::instance();
    // The elapsed time is that of whichever file the playback holds, so a bar with another file
    // counts from 0. With 75400 ms played of 180000 the text is "1:15 / 3:00".
    const qint64 played = playback->file() == _file ? qint64(playback->elapsed().count()) : 0;
    QString text = formatElapsed(played / 1000);
    if (const qint64 duration = knownDuration(); duration > 0)
        text += QStringLiteral(" / ") + formatElapsed(duration / 1000);
    return text;
}

void AudioPlayerBar::redraw()
{
    const NolvaTokens tokens = NolvaTokens::current();
    const bool playing = AudioPlayback::instance()->isPlaying(_file);
    _play->setIcon(
        MaterialIcons::icon(playing ? QStringLiteral("stop") : QStringLiteral("play_arrow"), 20, tokens.primary()));
    _play->setToolTip(playing ? QStringLiteral("Стоп") : QStringLiteral("Слушать"));
    _label->setText(_text);
    _label->setToolTip(_text);
    _label->setVisible(!_text.isEmpty());
    const qint64 duration = knownDuration();
    _progress->setVisible(duration > 0);
    const AudioPlayback *playback = AudioPlayback::instance();
    const qint64 played = playback->file() == _file ? qint64(playback->elapsed().count()) : 0;
    // Multiplying before the integer division keeps the fraction: 15000 ms of 60000 gives 250. The
    // bound holds the bar at its end when playback runs past the given length, and an unknown
    // length skips the division.
    _progress->setValue(duration > 0 ? int(qBound(qint64(0), played * 1000 / duration, qint64(1000))) : 0);
    _time->setText(timeText());
}
