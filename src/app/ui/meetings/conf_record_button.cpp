/*
 * Drives a push button that starts or stops the shared ConfVideo recorder and draws itself from
 * that recorder's state. Each ConfVideo::changed signal runs refresh(), which updates the text and
 * repaints the icon and fill only when recording begins or ends. A click runs the toggle()
 * coroutine, which leaves the repainting to that signal and only reports the outcome in a snack
 * bar.
 */
#include "ui/meetings/conf_record_button.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/meetings/conf_video.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/material_icons.h"
#include "ui/common/snack_bar.h"
#include "ui/meetings/video_panel.h"

ConfRecordButton::ConfRecordButton(QString projectId, QString conferenceId, QString title, bool wholeScreen,
                                   QWidget *parent)
    : QPushButton(parent), _projectId(std::move(projectId)), _conferenceId(std::move(conferenceId)),
      _title(std::move(title)), _wholeScreen(wholeScreen)
{
    setObjectName(QStringLiteral("recording.toggle"));
    connect(ConfVideo::instance(), &ConfVideo::changed, this, &ConfRecordButton::refresh);
    connect(this, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("recording.toggle"), [this] {
                detach(toggle(), this, QStringLiteral("ConfRecordButton::toggle"));
            }));
    // The first face is painted here, without waiting for a signal from the recorder.
    refresh();
}

QString ConfRecordButton::sourceText(bool wholeScreen)
{
    return wholeScreen ? QStringLiteral("весь экран — идёт ваш показ")
                       : QStringLiteral("окно встречи: лица и чужой показ, остальное с экрана не пишется");
}

void ConfRecordButton::setInputs(const QString &conferenceId, const QString &title, bool wholeScreen)
{
    // The meeting id and title are read only when toggle() starts a recording; the project id
    // keeps its constructor value.
    _conferenceId = conferenceId;
    _title = title;
    // Repeated calls with the same flag must not switch the source again.
    if (wholeScreen != _wholeScreen) {
        _wholeScreen = wholeScreen;
        detach(ConfVideo::instance()->switchSource(wholeScreen), this, QStringLiteral("ConfVideo::switchSource"));
    }
    refresh();
}

void ConfRecordButton::refresh()
{
    const ConfVideo *video = ConfVideo::instance();
    const NolvaTokens tokens = NolvaTokens::current();
    const bool recording = video->recording();
    if (recording) {
        setText(QStringLiteral("Стоп · ") + VideoPanel::mmss(video->elapsed()));
        setToolTip(QStringLiteral("Пишем ") + sourceText(_wholeScreen));
    } else {
        setText(QStringLiteral("Запись у себя"));
        setToolTip(QStringLiteral("Записать встречу: ") + sourceText(_wholeScreen));
    }
    // The property holds the state painted last. It is unset on the first call, and an unset
    // property reads as false, so without isValid() an idle button would never get its red icon.
    if (property("recording").isValid() && property("recording").toBool() == recording)
        return; // the face is already this one; only the time moved
    setProperty("recording", recording);
    if (recording) {
        setIcon(MaterialIcons::icon(QStringLiteral("stop"), 18, tokens.text()));
        const QColor fill = NolvaTokens::red().lighter(170);
        setStyleSheet(QStringLiteral("QPushButton { background: %1; border-radius: 6px; padding: 4px 10px; }")
                          .arg(NolvaTokens::css(fill)));
    } else {
        setIcon(MaterialIcons::icon(QStringLiteral("fiber_manual_record"), 18, NolvaTokens::red()));
        // An empty sheet drops the fill set while recording.
        setStyleSheet(QString());
    }
}

QCoro::Task<void> ConfRecordButton::toggle()
{
    const CoGuard guard(this);
    // A second press while the first one is still starting or stopping does nothing.
    if (_pressing)
        co_return;
    _pressing = true;
    ConfVideo *video = ConfVideo::instance();
    try {
        if (!video->recording()) {
            auto starting = video->start(_conferenceId, _projectId, _title, _wholeScreen);
            const bool started = co_await guard(starting);
            if (!started && isVisible())
                SnackBar::show(this, video->error());
        } else {
            auto stopping = video->stop();
            // No value means there is no file to name, so nothing is shown.
            const std::optional<QString> file = co_await guard(stopping);
            if (file && isVisible())
                SnackBar::show(this, QStringLiteral("Запись сохранена: ") + *file);
        }
    } catch (...) {
        // If the button was destroyed during the wait, its members are gone and must not be
        // written. While it lives, the flag has to be cleared, or every later press would be
        // ignored.
        if (guard)
            _pressing = false;
        throw;
    }
    _pressing = false;
}
