/*
 * Shows one answer's recording as a row of controls whose look is worked out from state each time.
 * The first show event starts load(), which looks the file up and leaves the result in _path;
 * until then _loading keeps the spinner up. redraw() is the one place that turns _loading, _path
 * and the shared AudioPlayback into visible widgets, and it runs at construction, after the lookup
 * and on each change the playback reports.
 */
#include "ui/voice/answer_player.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/telemetry/telemetry.h"
#include "services/voice/answer_audio.h"
#include "services/voice/audio_playback.h"
#include "services/voice/interview_recorder.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/material_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>

using namespace std::chrono_literals;

AnswerPlayer::AnswerPlayer(QString projectId, QString questionId, bool compact, QWidget *parent)
    : QWidget(parent), _projectId(std::move(projectId)), _questionId(std::move(questionId)), _compact(compact)
{
    setObjectName(QStringLiteral("answer.player"));
    const NolvaTokens tokens = NolvaTokens::current();
    _spinner = new BusySpinner(16, tokens.primary());
    _spinner->setObjectName(QStringLiteral("answer.loading"));
    _play = build::iconButton(QStringLiteral("play_arrow"), 20, tokens.primary(), QStringLiteral("Послушать ответ"),
                              QStringLiteral("answer.play"));
    connect(_play, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("answer.play"), [this] {
                // Without a path the lookup is still running or found nothing, so a click does
                // nothing.
                if (_path)
                    AudioPlayback::instance()->toggle(*_path);
            }));
    _progress = new QProgressBar();
    _progress->setObjectName(QStringLiteral("answer.progress"));
    _progress->setTextVisible(false);
    _progress->setFixedHeight(4);
    // Thousandths of the length, the scale in which redraw() computes the value.
    _progress->setRange(0, 1000);
    _time = build::label(QString(), TextStyle::BodySmall, tokens.muted());
    _time->setObjectName(QStringLiteral("answer.time"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(_spinner);
    row->addWidget(_play);
    row->addWidget(_progress, 1);
    row->addWidget(_time);
    // The hidden progress bar takes no room in compact form, so a stretch keeps the button and the
    // time at the left.
    if (_compact)
        row->addStretch();
    redraw();
}

void AnswerPlayer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget gets a show event each time it is shown again; the flag keeps the lookup and the
    // connection to one each, as a second connection would run redraw() twice per change.
    if (_started)
        return;
    _started = true;
    connect(AudioPlayback::instance(), &AudioPlayback::changed, this, &AnswerPlayer::redraw);
    detach(load(), this, QStringLiteral("answer audio"));
}

QCoro::Task<void> AnswerPlayer::load()
{
    const CoGuard guard(this);
    auto resolving = AnswerAudio::resolve(_projectId, _questionId);
    const std::optional<QString> found = co_await guard(resolving);
    _path = found;
    _loading = false;
    redraw();
}

QString AnswerPlayer::timeText() const
{
    if (!_path)
        return {};
    const AudioPlayback *playback = AudioPlayback::instance();
    const std::chrono::milliseconds length(AudioPlayback::wavDuration(*_path));
    std::chrono::milliseconds played = playback->isPlaying(*_path) ? playback->elapsed() : 0ms;
    // A 12 s file with 12.3 s elapsed counts as 12 s played; a length of zero sets no cap.
    if (length > 0ms)
        played = std::min(played, length);
    return InterviewRecorder::formatElapsed(played) + QStringLiteral(" / ") + InterviewRecorder::formatElapsed(length);
}

void AnswerPlayer::redraw()
{
    const NolvaTokens tokens = NolvaTokens::current();
    _spinner->setVisible(_loading);
    _spinner->setRunning(_loading);
    const bool found = !_loading && _path.has_value();
    _play->setVisible(found);
    // Everything below dereferences _path, so both the loading and the not-found state must leave
    // here.
    if (!found) {
        _progress->setVisible(false);
        _time->setVisible(false);
        return;
    }
    const AudioPlayback *playback = AudioPlayback::instance();
    const bool playing = playback->isPlaying(*_path);
    _play->setIcon(
        MaterialIcons::icon(playing ? QStringLiteral("stop") : QStringLiteral("play_arrow"), 20, tokens.primary()));
    _play->setToolTip(playing ? QStringLiteral("Остановить") : QStringLiteral("Послушать ответ"));
    const qint64 length = AudioPlayback::wavDuration(*_path);
    qint64 played = playing ? qint64(playback->elapsed().count()) : 0;
    if (length > 0)
        played = std::min(played, length);
    _progress->setVisible(!_compact);
    // 3000 ms of 12000 ms gives 250 of 1000; a length below 1 skips the division and leaves the
    // bar empty.
    _progress->setValue(length >= 1 ? int(qBound(qint64(0), played * 1000 / length, qint64(1000))) : 0);
    _time->setVisible(!_compact || playing);
    _time->setText(timeText());
}
