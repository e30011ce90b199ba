/*
 * Takes one file from choice to accepted document. upload() settles the path, fills a request and
 * hands it to StagedUploads::run together with a callback; when that callback is invoked, it opens
 * review() to show the converted text and get a yes or no. The outcome then decides the returned
 * id, the message on screen and the call to onFail. The calling widget is held through a QPointer,
 * because it may be destroyed during any of the waits.
 */
#include "ui/files/upload_review.h"

#include "core/native_picker.h"
#include "core/nolva_theme.h"
#include "services/files/staged_upload.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/markdown_view.h"
#include "ui/common/snack_bar.h"
#include "ui/common/telemetry_watch.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace UploadReviews {

// Only a dot after the first character counts as the start of an extension. "README" (dot at -1)
// and ".env" (dot at 0) come back whole, while ".config.json" (dot at 7) gives ".config".
QString titleOf(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? fileName.left(dot) : fileName;
}

// One dialog serves two cases. With acceptable text it shows the text and offers yes and no;
// without it there is only a close button, so the result can be false or none but not true. staged
// is taken by value, so the references to its parts below stay valid for as long as the coroutine
// lives.
QCoro::Task<std::optional<bool>> review(QWidget *context, StagedUpload staged, QString fileName)
{
    const bool acceptable = staged.acceptable;
    QPointer<QDialog> dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("dialog/doc-upload"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("doc-upload"));
    dialog->setFixedWidth(720);
    auto *layout = new QVBoxLayout(dialog);
    const QString title
        = acceptable ? QStringLiteral("Использовать эту версию?") : QStringLiteral("Текста не получилось");
    dialog->setWindowTitle(title);
    auto *head = build::label(title, TextStyle::TitleLarge);
    head->setObjectName(QStringLiteral("doc-upload.title"));
    layout->addWidget(head);
    const QString explain = acceptable
        ? QStringLiteral("Файл «%1» превращён в текст. Именно этот текст прочтут ворота этапа, подготовка к разработке "
                         "и агент. Проверьте, что заголовки и таблицы на месте.")
              .arg(fileName)
        : QStringLiteral("Из файла не удалось достать текст — загрузка не станет документом.");
    layout->addWidget(build::label(explain, TextStyle::BodyMedium, NolvaTokens::current().muted(), true));
    const QString &note = staged.convertNote;
    if (!note.isEmpty()) {
        auto *warn = build::label(QStringLiteral("⚠ ") + note, TextStyle::BodyMedium, NolvaTokens::amber(), true);
        warn->setObjectName(QStringLiteral("doc-upload.note"));
        layout->addWidget(warn);
    }
    // The comparison is shown only when there is a current version to compare with and the new
    // text differs from it.
    if (staged.diff && !staged.diff->identical) {
        const StagedDiff &diff = *staged.diff;
        auto *changes = build::label(QStringLiteral("Что изменится относительно текущей версии"),
                                     build::font(TextStyle::BodyMedium, 14, QFont::DemiBold));
        changes->setObjectName(QStringLiteral("doc-upload.diff"));
        layout->addWidget(changes);
        // Adds one coloured line for a list of names, or nothing for an empty list. Added names
        // "A" and "B" give "+ A, B".
        const auto line = [&](const QStringList &names, const QString &mark, const QColor &color, const QString &name) {
            const QString text = names.join(QStringLiteral(", "));
            if (text.isEmpty())
                return;
            auto *l = build::label(mark + text, TextStyle::BodyMedium, color, true);
            l->setObjectName(name);
            layout->addWidget(l);
        };
        line(diff.added, QStringLiteral("+ "), NolvaTokens::green(), QStringLiteral("doc-upload.added"));
        line(diff.removed, QStringLiteral("− "), NolvaTokens::red(), QStringLiteral("doc-upload.removed"));
        line(diff.changed, QStringLiteral("~ "), QColor(), QStringLiteral("doc-upload.changed"));
    }
    if (acceptable) {
        auto *scroll = new QScrollArea(dialog);
        scroll->setObjectName(QStringLiteral("doc-upload.text"));
        scroll->setWidgetResizable(true);
        // Caps the preview so that a long document scrolls inside the dialog and the buttons stay
        // within reach.
        scroll->setMaximumHeight(420);
        scroll->setStyleSheet(QStringLiteral("QScrollArea { border: 1px solid %1; border-radius: 8px; }")
                                  .arg(NolvaTokens::css(NolvaTokens::current().border())));
        // The view is created without a parent because setWidget() makes the scroll area its
        // owner.
        scroll->setWidget(new MarkdownView(staged.markdown));
        layout->addWidget(scroll);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *no = build::button(build::Button::Text,
                             acceptable ? QStringLiteral("Нет, не принимать") : QStringLiteral("Закрыть"),
                             QStringLiteral("doc-upload.no"));
    QObject::connect(no, &QPushButton::clicked, dialog, &QDialog::reject);
    buttons->addWidget(no);
    if (acceptable) {
        auto *yes = build::button(build::Button::Filled, QStringLiteral("Да, использовать"),
                                  QStringLiteral("doc-upload.confirm"));
        QObject::connect(yes, &QPushButton::clicked, dialog, [d = dialog.data()] {
            Telemetry::tap(QStringLiteral("doc-upload.confirm"));
            d->accept();
        });
        buttons->addWidget(yes);
    }
    layout->addLayout(buttons);
    const DialogEnd end = co_await awaitDialog(dialog);
    // A dialog destroyed from outside is not a refusal: it gives none, whereas closing it by the
    // button gives false.
    if (end.deleted)
        co_return std::nullopt;
    co_return end.code == QDialog::Accepted;
}

// A null context ends the upload with none even when a path is given, since the check after the
// picker needs a living caller. The outcomes differ in what they report: accepted shows a message,
// rejected and failed also reach onFail, and left stays silent.
QCoro::Task<std::optional<QString>> upload(QWidget *context, UploadReview options)
{
    QPointer<QWidget> caller(context);
    // onFail gets the text even in quiet mode; the message on screen also needs say, a living
    // caller and quiet off. Capturing by reference works because options and caller sit in this
    // coroutine's frame, as fail itself does.
    const auto fail = [&](const QString &text, bool say) {
        if (options.onFail)
            options.onFail(text);
        if (say && !options.quiet && caller)
            SnackBar::show(caller, text);
    };
    std::optional<QString> path = options.path;
    if (!path) {
        try {
            auto pick = NativePicker::pickFile();
            path = co_await std::move(pick);
        } catch (...) {
            // A picker that throws is treated like one that was cancelled: there is no path, and
            // the upload ends without a message.
            path.reset();
        }
    }
    // The caller is checked again here because the picker may have stayed open for a long time.
    if (!path || path->isEmpty() || !caller)
        co_return std::nullopt;
    // The part after the last slash: "/docs/report.docx" gives "report.docx". It serves both as
    // the source of a default title and as the name shown in the review.
    const QString fileName = path->section(QLatin1Char('/'), -1);
    StagedUploadRequest request;
    request.projectId = options.projectId;
    request.path = *path;
    request.type = options.type;
    request.title = options.title.isEmpty() ? titleOf(fileName) : options.title;
    request.documentId = options.documentId;
    request.confirm = options.confirm;
    // The captures belong to this closure, not to the coroutine it starts, so look is kept as a
    // local until run() has finished. A caller that is gone gives none, the same answer as a
    // review dialog that was destroyed.
    StagedUploads::Review look = [caller, fileName](StagedUpload staged) -> QCoro::Task<std::optional<bool>> {
        if (!caller)
            co_return std::nullopt;
        auto ask = review(caller, staged, fileName);
        co_return co_await std::move(ask);
    };
    auto t = StagedUploads::run(request, look);
    const StagedUploadOutcome outcome = co_await std::move(t);
    switch (outcome.kind) {
    case StagedUploadOutcome::Kind::accepted:
        if (!options.quiet && caller)
            SnackBar::show(caller,
                           options.documentId.isEmpty()
                               ? QStringLiteral("Документ принят")
                               : QStringLiteral("Новая версия принята — аудит изменений идёт"));
        co_return outcome.documentId;
    case StagedUploadOutcome::Kind::rejected:
        // Once the caller is gone a rejection is dropped entirely, onFail included. A failure,
        // below, still reaches onFail in that case.
        if (!caller)
            co_return std::nullopt;
        // say is false because a rejection has its own fixed message below; the detailed reason
        // goes to onFail alone.
        fail(outcome.failure, false);
        if (!options.quiet)
            SnackBar::show(caller, QStringLiteral("Загрузка отклонена"), 4000);
        co_return std::nullopt;
    case StagedUploadOutcome::Kind::failed:
        fail(outcome.failure, true);
        break;
    case StagedUploadOutcome::Kind::left:
        break;
    }
    co_return std::nullopt;
}

} // namespace UploadReviews
