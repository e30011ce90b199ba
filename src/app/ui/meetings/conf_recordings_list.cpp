/*
 * Shows the project's local meeting recordings grouped by day, and lets the user play or delete
 * them. load() fetches the list from ConfVideo and render() brings the widgets in line with it,
 * reusing rows by file and headers by day. A row's click opens RecordingPlayerDialog through
 * playRecording(), while its delete button asks for confirmation, removes the recording and loads
 * again. The waits are coroutines guarded by CoGuard, which throws ContextGone once the owning
 * widget is destroyed, so code after a wait can use members.
 */
#include "ui/meetings/conf_recordings_list.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/elided_label.h"
#include "ui/common/material_icons.h"
#include "ui/common/snack_bar.h"
#include "ui/common/telemetry_watch.h"
#include "ui/meetings/reveal_file.h"
#include "ui/meetings/video_panel.h"
#include "ui/meetings/video_player.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// A row that plays its recording when clicked.
class RecordingRow : public QFrame
{
public:
    RecordingRow() { build::pressable(this); }
    std::function<void()> onClick;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // A release outside the row counts as a cancelled press, as with ordinary buttons.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick)
            onClick();
        QFrame::mouseReleaseEvent(event);
    }
};

} // namespace

ConfRecordingsList::ConfRecordingsList(QString projectId, QWidget *parent)
    : QWidget(parent), _projectId(std::move(projectId))
{
    setObjectName(QStringLiteral("recordings.list"));
    const NolvaTokens tokens = NolvaTokens::current();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(6);
    auto *header = new QHBoxLayout;
    header->addWidget(build::icon(QStringLiteral("video_library"), 20, tokens.primary()));
    auto *title = build::label(QStringLiteral("Записи встреч на этом компьютере"), TextStyle::TitleSmall);
    title->setObjectName(QStringLiteral("recordings.title"));
    header->addWidget(title);
    header->addStretch();
    column->addLayout(header);
    auto *note = build::note(
        QStringLiteral("Видео лежит только у вас, в служебной папке проекта: на платформу оно не уходит."));
    note->setWordWrap(true);
    column->addWidget(note);
    _groups = new QVBoxLayout;
    _groups->setSpacing(4);
    column->addLayout(_groups);
    column->addStretch(1);
    // Stays hidden until render() has at least one recording to show.
    setVisible(false);

    // The signal also comes while a recording runs, to move the clock on the record button.
    // Reading the list only when nothing is recording avoids a reload on each of those ticks and
    // still picks up a finished file.
    connect(ConfVideo::instance(), &ConfVideo::changed, this, [this] {
        if (!ConfVideo::instance()->recording())
            detach(load(), this, QStringLiteral("ConfRecordingsList::load"));
    });
    detach(load(), this, QStringLiteral("ConfRecordingsList::load"));
}

QString ConfRecordingsList::dayHeader(const QDate &day)
{
    // The day has no leading zero: 2024-03-05 gives "5", the month name in the genitive, then
    // "2024".
    return QStringLiteral("%1 %2 %3")
        .arg(QString::number(day.day()), ConfRecording::monthGenitive(day.month()), QString::number(day.year()));
}

QString ConfRecordingsList::shownTitle(const ConfRecording &recording)
{
    return recording.title.isEmpty() ? QStringLiteral("Запись встречи") : recording.title;
}

QString ConfRecordingsList::subtitle(const ConfRecording &recording)
{
    // Empty duration and part labels are left out so that two separators never stand side by side.
    // A recording with neither gives three parts, time, size and source, joined by two dots.
    QStringList parts{recording.whenLabel()};
    if (!recording.durationLabel().isEmpty())
        parts << recording.durationLabel();
    parts << recording.sizeLabel();
    parts << (recording.wholeScreen ? QStringLiteral("экран") : QStringLiteral("окно встречи"));
    if (!recording.partLabel().isEmpty())
        parts << recording.partLabel();
    return parts.join(QStringLiteral(" · "));
}

QCoro::Task<void> ConfRecordingsList::load()
{
    const CoGuard guard(this);
    auto listing = ConfVideo::list(_projectId);
    const QList<ConfRecording> recordings = co_await guard(listing);
    // The list is replaced only after the wait and drawn right away, so a click during loading
    // still looks up the recordings that the rows show.
    _recordings = recordings;
    _loaded = true;
    render();
    // Emitted after render(), so listeners find the rows already up to date.
    Q_EMIT reloaded();
}

// Builds the fixed parts of a row and leaves both labels empty. render() finds them by object name
// and fills them on every pass, so the names here and there must match.
QWidget *ConfRecordingsList::rowFor(const ConfRecording &recording)
{
    const NolvaTokens tokens = NolvaTokens::current();
    auto *row = new RecordingRow;
    row->setObjectName(QStringLiteral("recordings.play"));
    row->setCursor(Qt::PointingHandCursor);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(8, 6, 8, 6);
    line->addWidget(build::icon(QStringLiteral("play_circle"), 22, tokens.primary()));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *title = new ElidedLabel;
    title->setObjectName(QStringLiteral("recordings.row.title"));
    title->setFont(Typography::font(TextStyle::BodyMedium));
    auto *sub = build::label(QString(), TextStyle::BodySmall, tokens.muted());
    sub->setObjectName(QStringLiteral("recordings.row.subtitle"));
    texts->addWidget(title);
    texts->addWidget(sub);
    line->addLayout(texts, 1);
    auto *remove = build::iconButton(QStringLiteral("delete"), 20, tokens.muted(), QStringLiteral("Удалить запись"),
                                     QStringLiteral("recordings.delete"));
    line->addWidget(remove);
    // The handlers keep the file path and not the recording, because a row survives reloads. The
    // lookup at click time gets the current data, and does nothing if the file has left the list.
    const QString file = recording.file;
    row->onClick = Telemetry::on(QStringLiteral("recordings.play"), [this, file] {
        // The recording is passed by value into the coroutine, so a reload while the dialog is
        // open cannot pull it away.
        for (const ConfRecording &r : std::as_const(_recordings))
            if (r.file == file)
                detach(playRecording(this, r), this, QStringLiteral("playRecording"));
    });
    connect(remove, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("recordings.delete"), [this, file] {
                for (const ConfRecording &r : std::as_const(_recordings))
                    if (r.file == file)
                        detach(removeRecording(r), this, QStringLiteral("ConfRecordingsList::remove"));
            }));
    return row;
}

// Deleting a layout item does not delete its widget. The rows and headers emptied out of the
// layout therefore live on in _rows and _headers and are added again below.
void ConfRecordingsList::render()
{
    // Rows and headers are kept by file and by day and laid out again in order.
    while (_groups->count() > 0)
        delete _groups->takeAt(0);
    QSet<QString> files;
    QSet<QString> days;
    QDate current;
    for (const ConfRecording &r : std::as_const(_recordings)) {
        const QDate day = r.startedAt.date();
        const QString dayKey = day.toString(Qt::ISODate);
        // A header goes in before the first row of its day. Recordings of 5 March, 5 March and 4
        // March give header, row, row, header, row.
        if (!days.contains(dayKey)) {
            days.insert(dayKey);
            // The lookup inserts a null pointer for a new day, and the reference stores the new
            // label straight into the map. The rows below work the same way.
            QLabel *&header = _headers[dayKey];
            if (!header) {
                header = build::label(dayHeader(day), TextStyle::LabelLarge, NolvaTokens::current().muted());
                header->setObjectName(QStringLiteral("recordings.day"));
            }
            _groups->addWidget(header);
        }
        QWidget *&row = _rows[r.file];
        if (!row)
            row = rowFor(r);
        // Texts are set on reused rows too, since the title or labels of a known file may have
        // changed. Both lookups are dereferenced unchecked and rely on the names given in
        // rowFor().
        row->findChild<ElidedLabel *>(QStringLiteral("recordings.row.title"))->setText(shownTitle(r));
        row->findChild<QLabel *>(QStringLiteral("recordings.row.subtitle"))->setText(subtitle(r));
        row->setProperty("day", dayKey);
        _groups->addWidget(row);
        files.insert(r.file);
        current = day;
    }
    // Drops rows whose file is no longer listed. erase() returns the next entry, so the iterator
    // is advanced by hand only for rows that stay. deleteLater() lets a handler of the row that is
    // still running finish first.
    for (auto it = _rows.begin(); it != _rows.end();) {
        if (files.contains(it.key())) {
            ++it;
            continue;
        }
        it.value()->deleteLater();
        it = _rows.erase(it);
    }
    // The same for days that have no recordings left.
    for (auto it = _headers.begin(); it != _headers.end();) {
        if (days.contains(it.key())) {
            ++it;
            continue;
        }
        it.value()->deleteLater();
        it = _headers.erase(it);
    }
    // A child added to a widget that is already on screen starts out hidden, so new rows and
    // headers are shown explicitly.
    for (QWidget *w : std::as_const(_rows))
        w->show();
    for (QLabel *h : std::as_const(_headers))
        h->show();
    // Removing the last recording hides the whole block, title and note included.
    setVisible(_loaded && !_recordings.isEmpty());
}

// Takes the recording by value, because it is used after a wait during which _recordings may be
// replaced.
QCoro::Task<void> ConfRecordingsList::removeRecording(ConfRecording recording)
{
    const CoGuard guard(this);
    // An untitled recording is named by its file here. The general words of shownTitle() would be
    // the same for all of them and would not tell the user which one is about to go.
    const QString name = recording.title.isEmpty() ? recording.file : recording.title;
    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("recording-delete"));
    dialog->setWindowTitle(QStringLiteral("Удалить запись?"));
    TelemetryWatch::nameDialog(dialog, QStringLiteral("recording-delete"));
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(QStringLiteral("Удалить запись?"), TextStyle::TitleMedium));
    auto *text = build::label(
        QStringLiteral("«%1» от %2 исчезнет с этого компьютера. На платформе её нет — восстановить будет неоткуда.")
            .arg(name, recording.whenLabel()),
        TextStyle::BodyMedium, {}, true);
    text->setObjectName(QStringLiteral("recording-delete.text"));
    column->addWidget(text);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel
        = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("recording-delete.cancel"));
    auto *confirm
        = build::button(build::Button::Filled, QStringLiteral("Удалить"), QStringLiteral("recording-delete.confirm"));
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, dialog,
            Telemetry::on(QStringLiteral("recording-delete.confirm"), [dialog] { dialog->accept(); }));
    auto waiting = awaitDialog(dialog);
    const DialogEnd end = co_await guard(waiting);
    // The dialog deletes itself on closing, so only the returned result is read. Cancelling,
    // closing the window and destroying the dialog all leave the recording alone.
    if (end.deleted || end.code != QDialog::Accepted)
        co_return;
    ConfVideo::remove(recording);
    // The list is read again after the removal, and that takes the row away.
    auto reloading = load();
    co_await guard(reloading);
}

// ---- Playing ----

QCoro::Task<void> playRecording(QWidget *context, ConfRecording recording)
{
    const CoGuard guard(context);
    // The file may have been moved or deleted outside the program since the list was read, so it
    // is checked at the click, before a dialog opens.
    if (!QFileInfo(recording.file).isFile()) {
        SnackBar::show(context, QStringLiteral("Файла записи больше нет"), 4000);
        co_return;
    }
    auto *dialog = new RecordingPlayerDialog(recording, context);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The coroutine ends when the dialog closes, not when playback starts.
    auto waiting = awaitDialog(dialog);
    co_await guard(waiting);
}

RecordingPlayerDialog::RecordingPlayerDialog(ConfRecording recording, QWidget *parent)
    : QDialog(parent), _recording(std::move(recording))
{
    setObjectName(QStringLiteral("recording-player"));
    TelemetryWatch::nameDialog(this, QStringLiteral("recording-missing"));
    setWindowTitle(ConfRecordingsList::shownTitle(_recording));
    setMaximumSize(1100, 760);
    DialogSize::fit(this, QSize(900, 620));
    const NolvaTokens tokens = NolvaTokens::current();
    _body = new QVBoxLayout(this);
    _body->setContentsMargins(24, 24, 24, 24);
    _body->setSpacing(12);

    auto *titleLine = new QHBoxLayout;
    auto *title
        = new ElidedLabel(ConfRecordingsList::shownTitle(_recording) + QStringLiteral(" · ") + _recording.whenLabel());
    title->setObjectName(QStringLiteral("recording.title"));
    title->setFont(Typography::font(TextStyle::TitleMedium));
    titleLine->addWidget(title, 1);
    auto *show = build::iconButton(QStringLiteral("folder_open"), 22, tokens.text(),
                                   QStringLiteral("Показать файл в системе"), QStringLiteral("recording.show-file"));
    auto *close = build::iconButton(QStringLiteral("close"), 22, tokens.text(), QStringLiteral("Закрыть"),
                                    QStringLiteral("recording.close"));
    titleLine->addWidget(show);
    titleLine->addWidget(close);
    _body->addLayout(titleLine);
    const QString file = _recording.file;
    connect(show, &QToolButton::clicked, this,
            Telemetry::on(QStringLiteral("recording.show-file"), [file] { RevealFile::show(file); }));
    connect(close, &QToolButton::clicked, this, &QDialog::reject);

    _errorLabel = build::label(QString(), TextStyle::BodyMedium, NolvaTokens::red(), true);
    _errorLabel->setObjectName(QStringLiteral("recording.error"));
    _errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _errorLabel->hide();
    _body->addWidget(_errorLabel);
    _spinner = new BusySpinner(32, tokens.primary(), this);
    _spinner->setRunning(true);
    _body->addWidget(_spinner, 1, Qt::AlignCenter);
    // Comes last because a QCoro task starts running as soon as it is called, and openPlayer()
    // uses the layout, the spinner and the error label.
    detach(openPlayer(), this, QStringLiteral("RecordingPlayerDialog::open"));
}

RecordingPlayerDialog::~RecordingPlayerDialog()
{
    // The destructor body runs before the base class deletes the dialog's children, so a player
    // owned by the dialog still exists here.
    MediaOpen::release(_player);
}

QCoro::Task<void> RecordingPlayerDialog::openPlayer()
{
    const CoGuard guard(this);
    // Both are declared outside the try block so that the failure branch can clean up whatever was
    // made by then.
    VideoPlayer *player = nullptr;
    VideoPanel *panel = nullptr;
    try {
        player = makeVideoPlayer(this);
        panel = new VideoPanel(player, QStringLiteral("recording"), 640, this);
        // The panel joins the layout hidden, and the spinner holds the space until the file is
        // open.
        panel->hide();
        _body->addWidget(panel, 1);
        auto opening = MediaOpen::open(player, QUrl::fromLocalFile(_recording.file), std::chrono::seconds(30));
        co_await guard(opening);
        player->play();
        // The members are set only after opening succeeded; until then the player and panel are
        // known only to this coroutine.
        _player = player;
        _spinner->setRunning(false);
        _spinner->hide();
        _panel = panel;
        panel->show();
    } catch (const ContextGone &) {
        // The dialog is gone, so no member may be touched, and this must not be reported as a
        // recording that failed to open.
        throw;
    } catch (const std::exception &e) {
        // An error can also arrive after the dialog was destroyed. check() throws in that case,
        // before the lines below use members.
        guard.check();
        // The panel was built on the player, so it goes before the player is released. Deleting a
        // null panel is harmless when the player itself could not be made.
        delete panel;
        MediaOpen::release(player);
        _error = QString::fromUtf8(e.what());
        _spinner->setRunning(false);
        _spinner->hide();
        _errorLabel->setText(QStringLiteral("Запись не открылась: ") + _error);
        _errorLabel->show();
    }
    // Emitted after success and after a reported failure alike; _error is filled only by the
    // failure.
    Q_EMIT opened();
}
