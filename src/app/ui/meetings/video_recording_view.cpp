/*
 * Builds the view of one meeting recording and the dialog that stacks several. Three coroutines of
 * the view open the video, restart its retention and save a copy. Each keeps its state in fields
 * and calls refresh(), which derives the visible widgets from them. Their waits go through a
 * CoGuard: ContextGone is passed on without touching the view, while other exceptions become an
 * error line or a snack bar. The constructor starts the first opening, and the watch button can
 * start another.
 */
#include "ui/meetings/video_recording_view.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/native_picker.h"
#include "core/nolva_theme.h"
#include "services/meetings/meetings_calls.h"
#include "services/meetings/video_save.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/snack_bar.h"
#include "ui/common/telemetry_watch.h"
#include "ui/meetings/video_panel.h"
#include "ui/meetings/video_player.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace {

void notice(QWidget *view, const QString &text)
{
    // A view that is not on screen gives no message, so a result that arrives then stays silent.
    if (view->isVisible())
        SnackBar::show(view, text);
}

} // namespace

VideoRecordingView::VideoRecordingView(MeetingVideo record, QWidget *parent)
    : QWidget(parent), _record(std::move(record))
{
    setObjectName(QStringLiteral("video.view"));
    const NolvaTokens tokens = NolvaTokens::current();
    _available = _record.available;
    _keepDays = _record.keepDays;
    _deleteDate = _record.deleteAt;
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(8);

    if (!_available) {
        auto *gone = build::label(QStringLiteral("Видеозапись удалена по сроку хранения — осталась стенограмма."),
                                  TextStyle::BodyMedium, tokens.muted(), true);
        gone->setObjectName(QStringLiteral("video.gone"));
        _column->addWidget(gone);
        // The widgets below are not created in this case and their pointers stay null; refresh()
        // returns early on the same flag.
        return;
    }

    _loading = Row(6)
                   .add(new BusySpinner(16, tokens.primary()))
                   .add(build::label(QStringLiteral("Загружаю видео…"), TextStyle::BodySmall, tokens.muted()))
                   .stretch()
                   .widget();
    _loading->setObjectName(QStringLiteral("video.loading"));
    _loading->findChild<BusySpinner *>()->setRunning(true);
    _column->addWidget(_loading);
    _watch = build::button(build::Button::Outlined, QStringLiteral("Смотреть видео"), QStringLiteral("video.open"),
                           QStringLiteral("play_arrow"));
    _column->addWidget(_watch, 0, Qt::AlignLeft);
    connect(_watch, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("video.open"), [this] {
                detach(openVideo(true), this, QStringLiteral("VideoRecordingView::open"));
            }));
    _errorLabel = build::label(QString(), TextStyle::BodySmall, NolvaTokens::red(), true);
    _errorLabel->setObjectName(QStringLiteral("video.error"));
    _column->addWidget(_errorLabel);

    auto *row = new QHBoxLayout;
    _retention = build::label(QString(), TextStyle::BodySmall, tokens.muted(), true);
    _retention->setObjectName(QStringLiteral("video.retention"));
    row->addWidget(_retention, 1);
    _save = build::button(build::Button::Text, QStringLiteral("Сохранить видео"), QStringLiteral("video.save"),
                          QStringLiteral("download"));
    row->addWidget(_save);
    _saveSpinner = new BusySpinner(16, tokens.primary());
    _savingText = build::label(QString(), TextStyle::BodySmall, tokens.muted());
    _savingText->setObjectName(QStringLiteral("video.saving.text"));
    _saving = Row(6).add(_saveSpinner).add(_savingText).widget();
    _saving->setObjectName(QStringLiteral("video.saving"));
    row->addWidget(_saving);
    _keep = build::button(build::Button::Text, QStringLiteral("Сбросить счётчик"), QStringLiteral("video.keep"));
    _keep->setToolTip(QStringLiteral("Видео нужно дольше — хранить ещё %1 дней с сегодняшнего дня").arg(_keepDays));
    row->addWidget(_keep);
    _column->addLayout(row);
    connect(_save, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("video.save"), [this] {
                detach(save(), this, QStringLiteral("VideoRecordingView::save"));
            }));
    connect(_keep, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("video.keep"), [this] {
                detach(keep(), this, QStringLiteral("VideoRecordingView::keep"));
            }));
    // Every widget refresh() touches must exist by now. openVideo() calls it too, before its first
    // wait.
    refresh();
    detach(openVideo(false), this, QStringLiteral("VideoRecordingView::open"));
}

VideoRecordingView::~VideoRecordingView()
{
    // A player that is already gone leaves a null pointer in the list, which release() skips. The
    // others are paused and stop sending frames before the child widgets are destroyed.
    for (const QPointer<VideoPlayer> &player : std::as_const(_created))
        MediaOpen::release(player);
    _created.clear();
}

QString VideoRecordingView::address() const
{
    // openVideo() and save() take an empty result as a bad address from the server and report it.
    return VideoSave::videoAddress(AppSettings::instance()->serverUrl(), _record.url);
}

QString VideoRecordingView::dateText(const QString &iso)
{
    const QDateTime at = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!at.isValid())
        return {};
    // The local day can differ from the one in the text: 2025-03-05T22:30:00Z reads 06.03.2025 at
    // UTC+3.
    return at.toLocalTime().toString(QStringLiteral("dd.MM.yyyy"));
}

QString VideoRecordingView::retentionText(const QString &keepDays, const QString &deleteDate)
{
    return QStringLiteral("Видео хранится на сервере %1 дней и будет удалено %2.").arg(keepDays, dateText(deleteDate));
}

void VideoRecordingView::refresh()
{
    if (!_available)
        return;
    // Without a player either the spinner row or the watch button is shown, never both; once there
    // is a player, the panel takes their place.
    _loading->setVisible(!_player && _opening);
    _watch->setVisible(!_player && !_opening);
    if (_panel)
        _panel->setVisible(_player != nullptr);
    _errorLabel->setText(_error.isEmpty() ? QString() : QStringLiteral("Видео не открылось: ") + _error);
    _errorLabel->setVisible(!_error.isEmpty());
    _retention->setText(retentionText(_keepDays, _deleteDate));
    // A save is running whenever _progress holds a value, 0.0 included, so the test is for
    // presence and not for the number.
    _save->setVisible(!_progress);
    _saving->setVisible(_progress.has_value());
    _saveSpinner->setRunning(_progress.has_value());
    if (_progress) {
        // At 0 no share is known yet and the text has no percentage; 0.256 reads 26%.
        _savingText->setText(*_progress > 0 ? QStringLiteral("Сохраняю видео · %1%").arg(qRound(*_progress * 100))
                                            : QStringLiteral("Сохраняю видео…"));
    }
    _keep->setEnabled(!_keeping);
    Q_EMIT stateChanged();
}

QCoro::Task<void> VideoRecordingView::openVideo(bool autoplay)
{
    const CoGuard guard(this);
    // A call during an opening, or with a player in place, creates no second player. With a player
    // it can still start playback.
    if (_opening || _player) {
        if (autoplay && _player)
            _player->play();
        co_return;
    }
    // Set before the first wait, so that a call made meanwhile sees it.
    _opening = true;
    _error.clear();
    refresh();
    VideoPlayer *player = nullptr;
    VideoPanel *panel = nullptr;
    try {
        player = makeVideoPlayer(this);
        // Listed at once, because until the load succeeds _player does not point to it; if the
        // view is destroyed during the wait, the destructor finds the player here.
        _created << player;
        panel = new VideoPanel(player, QStringLiteral("video"), 480, this);
        // The panel must exist before the source is set to catch the first frame, but it stays
        // hidden until refresh() sees a player.
        panel->hide();
        _column->insertWidget(0, panel, 1);
        if (address().isEmpty())
            throw std::runtime_error("сервер дал неверный адрес видео");
        auto opening = MediaOpen::open(player, QUrl(address()), std::chrono::seconds(30));
        co_await guard(opening);
        if (autoplay)
            player->play();
        // Assigned only after loading, so a non-null _player means that the video has opened.
        _player = player;
        // A panel can remain from an earlier player that has since been destroyed; deleting null
        // is harmless.
        delete _panel;
        _panel = panel;
    } catch (const ContextGone &) {
        throw;
    } catch (const std::exception &e) {
        // Checked before the handler touches any member.
        guard.check();
        // The failed player is released here, so it leaves the destructor's list. It is still null
        // when makeVideoPlayer() threw, which release() accepts.
        if (player)
            _created.removeAll(player);
        delete panel;
        MediaOpen::release(player);
        // MediaTimeout says only "timeout", so the user gets a text of its own. Its 30 seconds
        // repeat the limit passed to open() above; change them together.
        _error = dynamic_cast<const MediaTimeout *>(&e) ? QStringLiteral("сервер не отдал видео за 30 секунд")
                                                        : QString::fromUtf8(e.what());
    }
    // Reached after success and failure alike; after a failure refresh() brings the watch button
    // back for another try.
    _opening = false;
    refresh();
}

QCoro::Task<void> VideoRecordingView::keep()
{
    const CoGuard guard(this);
    // Disables the button, through refresh(), until the service answers.
    _keeping = true;
    refresh();
    try {
        auto asking = Meetings::keepVideo(_record.id);
        const QString answer = co_await guard(asking);
        // The answer is the new deletion date in the ISO form dateText() reads. On an error this
        // line is skipped and the old date stays on display.
        _deleteDate = answer;
        notice(this, QStringLiteral("Срок обнулён: видео хранится до ") + dateText(answer));
    } catch (const ContextGone &) {
        throw;
    } catch (const std::exception &e) {
        guard.check();
        notice(this, QString::fromUtf8(e.what()));
    }
    _keeping = false;
    refresh();
}

QCoro::Task<void> VideoRecordingView::save()
{
    const CoGuard guard(this);
    if (_progress)
        co_return;
    const QString name = VideoSave::suggestedName(_record.title);
    auto asking = NativePicker::saveFile(name, QStringLiteral("Сохранить видео"), QString(), {QStringLiteral("mp4")});
    // No state has changed yet, so a cancelled choice ends the call without a message or a
    // refresh.
    const std::optional<QString> chosen = co_await guard(asking);
    if (!chosen || chosen->isEmpty())
        co_return;
    const QString path = VideoSave::withMp4(*chosen);
    // From here on the save button gives way to the spinner row, and another save() returns at
    // once.
    _progress = 0.0;
    refresh();
    try {
        if (address().isEmpty())
            throw VideoSaveError(QStringLiteral("сервер дал неверный адрес видео"));
        // Progress is a share of the total: 5 of 20 million bytes give 0.25, shown as 25%. A total
        // below 1 cannot be divided by, so the text then stays without a percentage. The callback
        // holds its own copy of the guard and tests it before using the view.
        auto saving = VideoSave::save(VideoSave::downloadAddress(address()), path, Telemetry::headers(),
                                      [guard, this](qint64 received, qint64 total) {
                                          if (guard && total >= 1) {
                                              _progress = double(received) / double(total);
                                              refresh();
                                          }
                                      });
        co_await guard(saving);
        notice(this, QStringLiteral("Видео сохранено: ") + path);
    } catch (const ContextGone &) {
        throw;
    } catch (const VideoSaveError &e) {
        guard.check();
        notice(this, QStringLiteral("Не сохранилось: ") + e.message());
    } catch (const std::exception &e) {
        guard.check();
        notice(this, QStringLiteral("Не сохранилось: ") + QString::fromUtf8(e.what()));
    }
    // Both a finished and a failed save end here, and the save button returns.
    _progress.reset();
    refresh();
}

QCoro::Task<void> showVideoRecordings(QWidget *context, QString meetingTitle, QList<MeetingVideo> videos)
{
    auto *dialog = new QDialog(context);
    // Closing the dialog deletes it with its child views, whose destructors release their players.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("video.dialog"));
    dialog->setWindowTitle(QStringLiteral("Видео · ") + meetingTitle);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("video"));
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(QStringLiteral("Видео · ") + meetingTitle, TextStyle::TitleMedium));
    auto *scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    // The content is 860 wide and the scroll area at least 880, which leaves room beside it for a
    // vertical scroll bar.
    content->setFixedWidth(860);
    auto *list = new QVBoxLayout(content);
    list->setSpacing(12);
    // Each view of an available video starts loading as soon as it is constructed, so several can
    // load at the same time.
    for (const MeetingVideo &video : std::as_const(videos))
        list->addWidget(new VideoRecordingView(video, content));
    list->addStretch();
    scroll->setWidget(content);
    scroll->setMinimumWidth(880);
    column->addWidget(scroll, 1);
    auto *close = build::button(build::Button::Text, QStringLiteral("Закрыть"), QStringLiteral("video.close"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    column->addWidget(close, 0, Qt::AlignRight);
    DialogSize::fit(dialog, QSize(920, 700));
    // The coroutine stays suspended until the dialog closes, and does not use the dialog
    // afterwards because it deletes itself.
    auto waiting = awaitDialog(dialog);
    co_await std::move(waiting);
}
