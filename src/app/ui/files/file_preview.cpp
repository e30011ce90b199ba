/*
 * Shows a file or ready markdown in a dialog, or passes a file of another kind to the system. The
 * show coroutine first loads what the body needs without blocking the interface, then builds
 * header, body and action buttons, and finally waits for the dialog to close. A pressed action is
 * only remembered while the dialog is open and runs after it has closed. The calling widget may be
 * destroyed during any wait, so it is held through a QPointer and checked again before use.
 */
#include "ui/files/file_preview.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/files/file_texts.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/audio_player_bar.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/markdown_view.h"
#include "ui/common/system_opener.h"
#include "ui/common/telemetry_watch.h"
#include "ui/files/files_dialogs.h"

#include <QCoro/QCoroFuture>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace {

// A picture that zooms with Control and the wheel, up to eight times.
class ZoomImage : public QScrollArea
{
public:
    // The unscaled pixmap is kept for the widget's lifetime, because each zoom step is computed
    // from it.
    explicit ZoomImage(const QImage &image, QWidget *parent) : QScrollArea(parent), _pixmap(QPixmap::fromImage(image))
    {
        setObjectName(QStringLiteral("file-preview.image"));
        setAlignment(Qt::AlignCenter);
        setFrameShape(QFrame::NoFrame);
        _label = new QLabel;
        _label->setPixmap(_pixmap);
        setWidget(_label);
        // The label must keep the pixmap's size; if the area resized it, an enlarged picture would
        // get no scroll bars.
        setWidgetResizable(false);
    }
    double zoom() const { return _zoom; }

protected:
    void wheelEvent(QWheelEvent *event) override
    {
        // Without Control the wheel scrolls as usual.
        if (!(event->modifiers() & Qt::ControlModifier)) {
            QScrollArea::wheelEvent(event);
            return;
        }
        // The factors are inverses (1.25 × 0.8 = 1), so one step in and one step out return to the
        // same zoom. From 1.0, nine steps in give about 7.45, and the tenth is clamped to 8.0
        // instead of 9.3.
        _zoom = std::clamp(_zoom * (event->angleDelta().y() > 0 ? 1.25 : 0.8), 0.1, 8.0);
        // Scaling starts from the original, not from the picture on screen, so repeated zooming
        // doesn't add up blur.
        _label->setPixmap(_pixmap.scaled(_pixmap.size() * _zoom, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        // The scroll area doesn't resize its widget here, so the label has to grow or shrink
        // itself for the scroll range to follow.
        _label->adjustSize();
        event->accept();
    }

private:
    QPixmap _pixmap;
    QLabel *_label = nullptr;
    double _zoom = 1.0;
};

// Builds the body for files read as text. A failed read goes to the plain editor even for
// markdown, so its text is shown literally and not parsed.
QWidget *textBody(const FileText &read, bool markdown, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    if (read.cut) {
        auto *cut = build::label(QStringLiteral("Показано начало файла — он больше 2 МБ"), TextStyle::BodySmall,
                                 NolvaTokens::amber());
        cut->setObjectName(QStringLiteral("file-preview.cut"));
        column->addWidget(cut);
    }
    if (markdown && !read.failed) {
        // The markdown view is wrapped in a scroll area, whereas the plain editor below scrolls on
        // its own.
        auto *scroll = new QScrollArea(box);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto *view = new MarkdownView(read.text);
        view->setObjectName(QStringLiteral("file-preview.markdown"));
        scroll->setWidget(view);
        column->addWidget(scroll, 1);
    } else {
        auto *text = new QPlainTextEdit(box);
        text->setObjectName(QStringLiteral("file-preview.text"));
        text->setReadOnly(true);
        text->setFont(build::monoFont(13));
        text->setPlainText(read.text);
        column->addWidget(text, 1);
    }
    return box;
}

} // namespace

namespace FilePreview {

// An empty result means there is no audio to play; show then leaves the player out.
QCoro::Task<std::optional<QString>> fetchAudio(QString servicePath)
{
    return FileTexts::fetchAudio(std::move(servicePath));
}

// Asks first when the file might run as a program. Gives false if the user declines, otherwise
// what the opener reports. The path is taken by value because the coroutine still needs it after
// the question, when a caller's string could be gone.
QCoro::Task<bool> openInSystem(QWidget *context, QString file)
{
    QPointer<QWidget> guard(context);
    if (SystemOpener::mayRun(file)) {
        FilesQuestion q;
        q.id = QStringLiteral("file-may-run");
        q.title = QStringLiteral("Открыть «%1»?").arg(QFileInfo(file).fileName());
        q.text
            = QStringLiteral("Файл может запуститься как программа. Откройте его, только если знаете, что он делает.");
        q.yes = QStringLiteral("Открыть");
        q.width = 420;
        auto ask = askFiles(context, q);
        const bool yes = co_await std::move(ask);
        if (!yes)
            co_return false;
    }
    co_return SystemOpener::openFile(file);
}

// The spec is taken by value so that it survives the waits in the coroutine's frame. Ready
// markdown takes precedence over a file when both are set.
QCoro::Task<void> show(QWidget *context, PreviewSpec spec)
{
    QPointer<QWidget> caller(context);
    const QString file = spec.file.value_or(QString());
    const FileTexts::Kind kind = spec.markdown ? FileTexts::Kind::markdown : FileTexts::kindOf(file);
    // Kinds without a viewer here open no dialog. From this point on, a file's kind is markdown,
    // text, image or audio.
    if (!spec.markdown && spec.file && kind == FileTexts::Kind::other) {
        auto t = openInSystem(context, file);
        co_await std::move(t);
        co_return;
    }
    // Neither markdown nor a file was given, so there is nothing to show.
    if (!spec.markdown && !spec.file)
        co_return;

    // What the body needs from disk or the service, before the dialog opens.
    std::optional<QString> audio;
    // Only what the kind calls for gets filled. An audio file fills none of these, as the player
    // is given its path directly.
    FileText read;
    QImage image;
    if (spec.markdown) {
        if (!spec.audioUrl.isEmpty()) {
            auto t = fetchAudio(spec.audioUrl);
            audio = co_await std::move(t);
        }
        read.text = *spec.markdown;
    } else if (kind == FileTexts::Kind::markdown || kind == FileTexts::Kind::text) {
        QFuture<FileText> reading = FileTexts::readLater(file);
        read = co_await std::move(reading);
    } else if (kind == FileTexts::Kind::image) {
        // Decoding runs on a pool thread to keep the interface responsive. It yields a QImage
        // because a QPixmap belongs to the GUI thread; ZoomImage converts it later.
        QFuture<QImage> decoding = QtConcurrent::run([file] {
            QImageReader reader(file);
            // Applies the orientation stored in the picture's metadata; without it, photos taken
            // sideways would appear rotated.
            reader.setAutoTransform(true);
            return reader.read();
        });
        image = co_await std::move(decoding);
    }
    // The caller may have vanished during the loading, and its window is needed as the dialog's
    // parent.
    if (!caller)
        co_return;

    QWidget *window = caller->window();
    QPointer<QDialog> dialog = new QDialog(window);
    dialog->setObjectName(QStringLiteral("dialog/file-preview"));
    // The dialog deletes itself on closing, hence the QPointer above and no delete here.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(spec.title);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("file-preview"));
    if (window)
        DialogSize::fit(dialog, QSize(int(window->width() * 0.95), int(window->height() * 0.92)));
    auto *layout = new QVBoxLayout(dialog);

    auto *header = new QHBoxLayout;
    auto *title = build::label(spec.title, TextStyle::TitleMedium);
    title->setObjectName(QStringLiteral("file-preview.title"));
    header->addWidget(title);
    if (!spec.subtitle.isEmpty()) {
        header->addSpacing(12);
        auto *sub = build::label(spec.subtitle, TextStyle::BodySmall, NolvaTokens::current().primary());
        sub->setObjectName(QStringLiteral("file-preview.subtitle"));
        header->addWidget(sub);
    }
    header->addStretch();
    // The actions and the download call back into the caller: their buttons
    // are connected with it as context and go when it goes (a tab switched
    // from outside); the preview itself stays.
    QObject *owner = caller.data();
    QList<QWidget *> ownerButtons;
    // What a pressed action runs once the dialog is gone.
    auto pending = std::make_shared<std::function<QCoro::Task<void>()>>();
    // Makes a button that remembers its action and closes the dialog. The helper captures by
    // reference because it is used only inside this function; the click handler copies the action
    // since it fires later. The raw dialog pointer holds because the button lives inside that
    // dialog.
    const auto closingAction = [&](const PreviewAction &action, const QString &name) {
        auto *button = build::button(build::Button::Outlined, action.label, name, action.icon);
        QObject::connect(button, &QPushButton::clicked, owner, [d = dialog.data(), pending, run = action.run] {
            Telemetry::tap(QStringLiteral("file-preview.action"));
            *pending = run;
            d->accept();
        });
        ownerButtons << button;
        return button;
    };
    if (spec.lead)
        header->addWidget(closingAction(*spec.lead, QStringLiteral("file-preview.lead")));
    if (spec.onDownload) {
        auto *download = build::iconButton(QStringLiteral("download"), 22, NolvaTokens::current().text(),
                                           QStringLiteral("Скачать к себе"), QStringLiteral("file-preview.download"));
        // Unlike the closing actions, a download starts at once and leaves the preview open.
        QObject::connect(download, &QToolButton::clicked, owner, [run = spec.onDownload, owner] {
            Telemetry::tap(QStringLiteral("file-preview.download"));
            detach(run(), owner, QStringLiteral("preview: download"));
        });
        ownerButtons << download;
        header->addWidget(download);
    }
    if (spec.file) {
        auto *system
            = build::iconButton(QStringLiteral("open_in_new"), 22, NolvaTokens::current().text(),
                                QStringLiteral("Открыть в системе"), QStringLiteral("file-preview.open-system"));
        // The context is the dialog, not the caller, so this button keeps working after the caller
        // is gone.
        QObject::connect(system, &QToolButton::clicked, dialog, [file, d = dialog.data()] {
            Telemetry::tap(QStringLiteral("file-preview.open-system"));
            detach(openInSystem(d, file), d, QStringLiteral("preview: open in the system"));
        });
        header->addWidget(system);
    }
    auto *close = build::iconButton(QStringLiteral("close"), 22, NolvaTokens::current().text(),
                                    QStringLiteral("Закрыть"), QStringLiteral("file-preview.close"));
    // Rejecting leaves pending empty, so nothing runs afterwards.
    QObject::connect(close, &QToolButton::clicked, dialog, &QDialog::reject);
    header->addWidget(close);
    layout->addLayout(header);

    auto *line = new QFrame(dialog);
    line->setFrameShape(QFrame::HLine);
    layout->addWidget(line);

    QWidget *body = nullptr;
    if (spec.markdown) {
        auto *scroll = new QScrollArea(dialog);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto *inner = new QWidget;
        auto *column = new QVBoxLayout(inner);
        if (audio) {
            // A given length of at least one second wins: 75 becomes 75000 ms. Otherwise the
            // fetched file is measured, and the length stays empty if that gives nothing.
            std::optional<qint64> length;
            if (spec.audioSeconds >= 1)
                length = qint64(spec.audioSeconds) * 1000;
            else
                length = AudioPlayerBar::wavDurationMs(*audio);
            auto *bar = new AudioPlayerBar(*audio, QStringLiteral("Запись, из которой собран текст"), length);
            bar->setObjectName(QStringLiteral("file-preview.audio"));
            column->addWidget(bar);
        }
        auto *view = new MarkdownView(read.text);
        view->setObjectName(QStringLiteral("file-preview.markdown"));
        column->addWidget(view);
        column->addStretch();
        scroll->setWidget(inner);
        body = scroll;
    } else if (kind == FileTexts::Kind::image) {
        // A picture that can't be decoded arrives as a null image and gets a message in place of
        // the viewer.
        if (image.isNull()) {
            auto *broken = build::label(QStringLiteral("Картинка не открылась"), TextStyle::BodyMedium,
                                        NolvaTokens::current().muted());
            broken->setObjectName(QStringLiteral("file-preview.broken-image"));
            broken->setAlignment(Qt::AlignCenter);
            body = broken;
        } else {
            body = new ZoomImage(image, dialog);
        }
    } else if (kind == FileTexts::Kind::audio) {
        auto *box = new QWidget(dialog);
        auto *row = new QHBoxLayout(box);
        auto *bar = new AudioPlayerBar(file, spec.title, AudioPlayerBar::wavDurationMs(file).value_or(0));
        bar->setObjectName(QStringLiteral("file-preview.audio"));
        // With the width capped, the stretches on both sides keep the player centered in a wide
        // dialog.
        bar->setMaximumWidth(520);
        row->addStretch();
        row->addWidget(bar, 1);
        row->addStretch();
        body = box;
    } else {
        body = textBody(read, kind == FileTexts::Kind::markdown, dialog);
    }
    layout->addWidget(body, 1);

    if (!spec.actions.isEmpty()) {
        auto *bottomLine = new QFrame(dialog);
        bottomLine->setFrameShape(QFrame::HLine);
        layout->addWidget(bottomLine);
        auto *row = new QHBoxLayout;
        row->addStretch();
        int i = 0;
        // Names are numbered from zero in list order, so the first button is
        // "file-preview.action.0". Reordering the actions changes their names.
        for (const PreviewAction &action : std::as_const(spec.actions))
            row->addWidget(closingAction(action, QStringLiteral("file-preview.action.%1").arg(i++)));
        layout->addLayout(row);
    }

    // When the caller is destroyed, Qt drops the connections that used it as context, and these
    // buttons would do nothing when clicked; they are hidden instead. With the dialog as context,
    // the handler can't run after the dialog and its buttons are deleted.
    QObject::connect(owner, &QObject::destroyed, dialog, [ownerButtons] {
        for (QWidget *button : ownerButtons)
            button->hide();
    });
    // Suspends here until the dialog ends; the spec and the shared pending action stay alive in
    // the coroutine's frame.
    const DialogEnd end = co_await awaitDialog(dialog);
    Q_UNUSED(end);
    // Pending is empty unless an action button closed the dialog. The caller is checked again
    // because it may have gone while the preview was open, and the action calls back into it.
    if (*pending && caller) {
        auto t = (*pending)();
        co_await std::move(t);
    }
}

} // namespace FilePreview
