/*
 * Builds the modal questions and viewers of the artifacts tab in code. Apart from showDoc, each
 * function is a coroutine with one path: make a dialog that deletes itself on close, name it for
 * telemetry, let awaitDialog run it, then return the answer. Because the widgets may be gone once
 * the await is over, answers are collected in shared values by callbacks or click handlers while
 * the dialog still exists, and only those values are read afterwards. A cancelled or deleted
 * dialog gives the empty answer of its return type. showDoc returns at once and fills its window
 * later.
 */
#include "ui/hosting/artifacts_dialogs.h"

#include "core/async.h"
#include "core/local_folders.h"
#include "core/nolva_theme.h"
#include "services/api/error_text.h"
#include "services/hosting/artifacts_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/markdown_view.h"
#include "ui/common/telemetry_watch.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <memory>

namespace ArtifactsDialogs {

// The parameters are taken by value because the coroutine may go on after the caller's strings are
// gone. Both buttons are added by hand with their own texts, so the answer is found by comparing
// the clicked button, not by a standard button code.
QCoro::Task<bool> confirm(QWidget *parent, QString title, QString body, QString yes, QString dialogId, bool danger)
{
    auto *box = new QMessageBox(QMessageBox::Question, title, body, QMessageBox::NoButton, parent);
    box->setObjectName(dialogId);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *cancel = box->addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    cancel->setObjectName(dialogId + QStringLiteral(".cancel"));
    QPushButton *ok = box->addButton(yes, QMessageBox::AcceptRole);
    // The yes button's name depends on the dialog: "artifacts-confirm" gives
    // "artifacts-confirm.yes", while "artifact-delete" gives "artifact-delete.confirm". The same
    // string is the telemetry id below, so the two stay equal.
    const QString okId = dialogId == QLatin1String("artifacts-confirm") ? dialogId + QStringLiteral(".yes")
                                                                        : dialogId + QStringLiteral(".confirm");
    ok->setObjectName(okId);
    if (danger)
        ok->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border-radius: 6px; padding: 6px "
                                         "14px; }")
                              .arg(NolvaTokens::red().name()));
    // The handler itself is empty, since QMessageBox closes by itself when one of its buttons is
    // clicked; the connection is there for telemetry.
    QObject::connect(ok, &QPushButton::clicked, box, Telemetry::on(okId, [] {}));
    TelemetryWatch::nameDialog(box, dialogId);
    // Shared between this coroutine and the callback, so the flag stays valid whichever of them is
    // destroyed first. It starts as false, so each way out other than the yes button means no.
    auto yesPressed = std::make_shared<bool>(false);
    // With custom buttons the result code of a QMessageBox is an opaque value, so the code is
    // ignored and clickedButton() is compared with ok. Escape or the window's close button
    // therefore never counts as yes.
    auto wait = awaitDialog(box, [yesPressed, ok](QDialog *dialog, int) {
        if (auto *m = qobject_cast<QMessageBox *>(dialog); m && m->clickedButton() == ok)
            *yesPressed = true;
    });
    const DialogEnd end = co_await std::move(wait);
    co_return !end.deleted && *yesPressed;
}

QCoro::Task<QString> newVersionLabel(QWidget *parent)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("version-new"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Новая версия продукта"));
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(build::label(QStringLiteral("Метка версии"), TextStyle::LabelLarge));
    auto *field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("version-new.label"));
    field->setPlaceholderText(QStringLiteral("v2 или 1.3.0"));
    layout->addWidget(field);
    layout->addWidget(build::note(QStringLiteral("Латиница, цифры, точка и дефис: метка станет тегом в git. Версии "
                                                 "экспресса и выпуски заводятся сами.")));
    auto *box = new QDialogButtonBox(dialog);
    QPushButton *cancel = box->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("version-new.cancel"));
    QPushButton *create = box->addButton(QStringLiteral("Завести"), QDialogButtonBox::AcceptRole);
    create->setObjectName(QStringLiteral("version-new.create"));
    // Enter in the label field presses this button, so the label can be typed and confirmed
    // without the mouse.
    create->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(create, &QPushButton::clicked, dialog,
                     Telemetry::on(QStringLiteral("version-new.create"), [dialog] { dialog->accept(); }));
    layout->addWidget(box);
    field->setFocus();
    TelemetryWatch::nameDialog(dialog, QStringLiteral("version-new"));
    auto label = std::make_shared<QString>();
    // The text is copied out while the field still exists; reading field after the await could
    // touch a deleted widget. Outer spaces go here, so " v2 " becomes "v2", and a label of spaces
    // alone becomes empty, which the caller can't tell from a cancel.
    auto wait = awaitDialog(dialog, [field, label](QDialog *, int) { *label = field->text().trimmed(); });
    const DialogEnd end = co_await std::move(wait);
    // The callback stores the text whatever the result code, so the code has to be checked here;
    // otherwise a label typed and then cancelled would be returned.
    if (end.deleted || end.code != QDialog::Accepted)
        co_return QString();
    co_return *label;
}

QCoro::Task<QString> savePath(QWidget *parent, QString fileName)
{
    const QString folder = LocalFolders::writable(QStandardPaths::DownloadLocation);
    // Only the last part of the proposed name is kept: "builds/app.zip" proposes "app.zip" in the
    // downloads folder. A name ending in a slash gives an empty string, and then nothing is
    // preselected.
    const QString name = QFileInfo(fileName).fileName();
    auto *dialog = new QFileDialog(parent, QStringLiteral("Сохранить артефакт"), folder);
    dialog->setObjectName(QStringLiteral("artifacts.save"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // Uses Qt's own widget dialog in place of the platform's one.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    if (!name.isEmpty())
        dialog->selectFile(name);
    auto path = std::make_shared<QString>();
    // The cast relies on the dialog handed to the callback being the QFileDialog created above.
    // value(0) gives an empty string for an empty selection, where at(0) would be out of range, so
    // "nothing selected" and "cancelled" come out the same.
    auto wait = awaitDialog(dialog, [path](QDialog *d, int code) {
        if (code == QDialog::Accepted)
            *path = static_cast<QFileDialog *>(d)->selectedFiles().value(0);
    });
    const DialogEnd end = co_await std::move(wait);
    co_return end.deleted ? QString() : *path;
}

QCoro::Task<QStringList> pickFiles(QWidget *parent)
{
    auto *picker = new QFileDialog(parent, QStringLiteral("Добавить файл"));
    picker->setObjectName(QStringLiteral("artifacts.pick"));
    picker->setAttribute(Qt::WA_DeleteOnClose);
    // Several files can be chosen at once, but they must already exist.
    picker->setFileMode(QFileDialog::ExistingFiles);
    picker->setOption(QFileDialog::DontUseNativeDialog, true);
    auto files = std::make_shared<QStringList>();
    auto picking = awaitDialog(picker, [files](QDialog *d, int code) {
        if (code == QDialog::Accepted)
            *files = static_cast<QFileDialog *>(d)->selectedFiles();
    });
    const DialogEnd picked = co_await std::move(picking);
    co_return picked.deleted ? QStringList() : *files;
}

// There is no separate confirm button: a click on a kind is the answer and closes the dialog.
// Rejecting it leaves the shared string empty, so the result code needs no check.
QCoro::Task<QString> fileKind(QWidget *parent)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("artifact-kind"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Что это за файл?"));
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(build::label(QStringLiteral("Что это за файл?"), TextStyle::TitleMedium));
    auto kind = std::make_shared<QString>();
    for (const QString &key : ArtifactsState::kinds()) {
        QPushButton *b = build::button(build::Button::Outlined, ArtifactsState::kindHeading(key),
                                       QStringLiteral("artifact-kind.pick"));
        b->setProperty("kind", key);
        // key is captured by copy because the loop's reference ends with the loop, long before a
        // click. The kind is stored before accept(), since accepting ends the wait and the
        // coroutine then reads the value.
        QObject::connect(b, &QPushButton::clicked, dialog,
                         Telemetry::on(QStringLiteral("artifact-kind.pick"), [dialog, kind, key] {
                             *kind = key;
                             dialog->accept();
                         }));
        layout->addWidget(b);
    }
    TelemetryWatch::nameDialog(dialog, QStringLiteral("artifact-kind"));
    auto choosing = awaitDialog(dialog);
    const DialogEnd chosen = co_await std::move(choosing);
    co_return chosen.deleted ? QString() : *kind;
}

// An ordinary function, not a coroutine: it opens the window with the spinner and returns while
// the document is still being read. The task is moved in, so this function takes over the reading
// the caller started.
void showDoc(QWidget *parent, QCoro::Task<QString> reading, VersionDoc doc)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("version-doc"));
    TelemetryWatch::nameDialog(dialog, QStringLiteral("version-doc"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(doc.title + QStringLiteral(" · редакция ") + doc.version);
    DialogSize::fit(dialog, QSize(640, 560));
    auto *column = new QVBoxLayout(dialog);
    auto *pages = new QStackedWidget(dialog);
    auto *ring = new BusySpinner(28, NolvaTokens::blue(), pages);
    ring->setRunning(true);
    // The order in which pages are added matters, because they are picked by index below: 0 is the
    // spinner, 1 the error, 2 the document.
    pages->addWidget(ring);
    auto *failure = build::label({}, TextStyle::BodyMedium, NolvaTokens::red(), true);
    failure->setObjectName(QStringLiteral("version-doc.error"));
    // Error text is shown literally, so anything in it that looks like markup isn't rendered.
    failure->setTextFormat(Qt::PlainText);
    failure->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pages->addWidget(failure);
    auto *scroll = new QScrollArea(pages);
    scroll->setWidgetResizable(true);
    auto *view = new MarkdownView({}, scroll);
    view->setObjectName(QStringLiteral("version-doc.text"));
    scroll->setWidget(view);
    pages->addWidget(scroll);
    column->addWidget(pages, 1);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *close = buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("version-doc.close"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    column->addWidget(buttons);
    DialogSize::open(dialog);
    // Everything the coroutine needs comes in as parameters, which are kept in its own frame.
    // Captures would live in the lambda object, and that is destroyed when showDoc returns, while
    // the reading may still be suspended.
    auto show = [](QCoro::Task<QString> task, QPointer<QDialog> d, QStackedWidget *p, QLabel *f,
                   MarkdownView *v) -> QCoro::Task<void> {
        try {
            const QString content = co_await std::move(task);
            // The window may have been closed during the reading. The stack, label and view are
            // its descendants, so the guarded pointer must be tested before any of them is
            // touched; the error branch needs the same test.
            if (!d)
                co_return;
            v->setText(content);
            p->setCurrentIndex(2);
        } catch (...) {
            if (!d)
                co_return;
            f->setText(errorText(std::current_exception()));
            p->setCurrentIndex(1);
        }
    };
    detach(show(std::move(reading), QPointer<QDialog>(dialog), pages, failure, view), nullptr,
           QStringLiteral("version document"));
}

QCoro::Task<QStringList> docsToRestore(QWidget *parent, ArtifactVersion version, VersionDocsComparison docs)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("version-docs"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Документы версии ") + version.label);
    DialogSize::fit(dialog, QSize(560, 480));
    auto *column = new QVBoxLayout(dialog);
    // These references point into docs, a by-value parameter kept in the coroutine's frame, so
    // they hold across the await.
    const QList<VersionDocState> &items = docs.items;
    const QString &docsTag = docs.docsTag;
    QString intro = items.isEmpty()
        ? QStringLiteral("Снимка документов у версии нет.")
        : QStringLiteral("Какая редакция каждого документа была в версии. Отмеченные вернутся к ней новыми редакциями "
                         "— история не теряется, вернуться обратно можно так же.");
    if (!items.isEmpty() && !docsTag.isEmpty())
        intro += QStringLiteral(" В репозитории документов — метка ") + docsTag + QLatin1Char('.');
    auto *introLabel = build::label(intro, TextStyle::BodySmall, {}, true);
    introLabel->setObjectName(QStringLiteral("version-docs.intro"));
    introLabel->setTextFormat(Qt::PlainText);
    column->addWidget(introLabel);
    auto *scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    auto *list = new QWidget(scroll);
    auto *rows = new QVBoxLayout(list);
    // The ids now ticked, shared by the checkbox handlers, the button's redraw and the closing
    // callback.
    auto ticked = std::make_shared<QStringList>();
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *close = buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("version-docs.close"));
    QPushButton *restore = buttons->addButton(QStringLiteral("Вернуть к версии (0)"), QDialogButtonBox::AcceptRole);
    restore->setObjectName(QStringLiteral("version-docs.restore"));
    // Matches the empty list at the start; redraw enables the button only while at least one id is
    // ticked, so accepting through it always brings a non-empty list.
    restore->setEnabled(false);
    auto redraw = [restore, ticked] {
        restore->setText(QStringLiteral("Вернуть к версии (%1)").arg(ticked->size()));
        restore->setEnabled(!ticked->isEmpty());
    };
    for (const VersionDocState &item : items) {
        auto *tick = new QCheckBox(build::literal(item.title), list);
        const QString id = item.id;
        tick->setObjectName(QStringLiteral("version-docs.item.") + id);
        tick->setToolTip(ArtifactsState::docState(item));
        // A document that hasn't changed since the version, or no longer exists, is listed with
        // its state but can't be ticked.
        tick->setEnabled(item.changed && item.exists);
        // Removing first keeps each id in the list at most once, in the order of ticking: tick A,
        // tick B, untick A, tick A again leaves B, A. redraw comes last so that the button's count
        // matches the list.
        QObject::connect(tick, &QCheckBox::toggled, dialog, [ticked, id, redraw](bool on) {
            ticked->removeAll(id);
            if (on)
                ticked->append(id);
            redraw();
        });
        rows->addWidget(tick);
        auto *state
            = build::label(ArtifactsState::docState(item), TextStyle::BodySmall, NolvaTokens::current().muted(), true);
        state->setObjectName(QStringLiteral("version-docs.state"));
        state->setTextFormat(Qt::PlainText);
        state->setContentsMargins(24, 0, 0, 4);
        rows->addWidget(state);
    }
    rows->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(restore, &QPushButton::clicked, dialog,
                     Telemetry::on(QStringLiteral("version-docs.restore"), [dialog] { dialog->accept(); }));
    column->addWidget(buttons);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("version-docs"));
    auto chosen = std::make_shared<QStringList>();
    // The ticks are copied only on acceptance. Returning ticked directly would restore documents
    // for a user who ticked some and then pressed close.
    auto wait = awaitDialog(dialog, [ticked, chosen](QDialog *, int code) {
        if (code == QDialog::Accepted)
            *chosen = *ticked;
    });
    const DialogEnd end = co_await std::move(wait);
    co_return end.deleted ? QStringList() : *chosen;
}

// Two kinds of "empty" are kept apart: nullopt means cancelled, while an empty string means the
// branch is wanted without a name. Callers must test the optional, not the text.
QCoro::Task<std::optional<QString>> pathName(QWidget *parent, QString label)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("version-path"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Начать от версии ") + label);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(
        build::label(QStringLiteral("В репозитории появится ветка path/… от кода этой версии — другой путь "
                                    "с того же места. Рабочая ветка проекта и ваша папка не меняются, пока "
                                    "вы сами не переключитесь. Документы к версии возвращает «Документы "
                                    "версии»."),
                     TextStyle::BodySmall, {}, true));
    layout->addWidget(build::label(QStringLiteral("Как назвать путь (необязательно)"), TextStyle::LabelLarge));
    auto *field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("version-path.name"));
    layout->addWidget(field);
    auto *box = new QDialogButtonBox(dialog);
    QPushButton *cancel = box->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("version-path.cancel"));
    QPushButton *create = box->addButton(QStringLiteral("Завести ветку"), QDialogButtonBox::AcceptRole);
    create->setObjectName(QStringLiteral("version-path.create"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(create, &QPushButton::clicked, dialog,
                     Telemetry::on(QStringLiteral("version-path.create"), [dialog] { dialog->accept(); }));
    layout->addWidget(box);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("version-path"));
    auto name = std::make_shared<QString>();
    // The name is passed on exactly as typed, without trimming.
    auto wait = awaitDialog(dialog, [field, name](QDialog *, int) { *name = field->text(); });
    const DialogEnd end = co_await std::move(wait);
    if (end.deleted || end.code != QDialog::Accepted)
        co_return std::nullopt;
    co_return *name;
}

} // namespace ArtifactsDialogs
