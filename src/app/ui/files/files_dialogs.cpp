/*
 * Builds question dialogs on the window of the calling widget and suspends the caller until they
 * end. questionDialog lays out the title and the text, a caller may add its own widgets to the
 * layout it gets back, and addButtons puts the two answers last, so the order of calls is the
 * order on screen. After the wait, an end other than an accepted dialog counts as no answer. The
 * dialogs delete themselves on close, so a value is read from their widgets in the awaitDialog
 * callback and not after it.
 */
#include "ui/files/files_dialogs.h"

#include "services/files/files_docs.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/telemetry_watch.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The parent is the context's top-level window, so the dialog does not go with a page inside that
// window; a null context gives a dialog without a parent. The layout goes out through body for the
// caller to extend, and there are no buttons until addButtons runs.
QDialog *questionDialog(QWidget *context, const FilesQuestion &q, QVBoxLayout **body)
{
    auto *dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("dialog/") + q.id);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(q.title);
    // (Its object name is a layer: a question without a route is kept out
    // by name, or the watch would report it under that.)
    if (q.telemetry)
        TelemetryWatch::nameDialog(dialog, q.id);
    else
        TelemetryWatch::nameDialog(dialog, QStringLiteral("-"));
    auto *layout = new QVBoxLayout(dialog);
    auto *head = build::label(q.title, TextStyle::TitleLarge, {}, true);
    head->setObjectName(q.id + QStringLiteral(".title"));
    layout->addWidget(head);
    auto *text = build::label(q.text, TextStyle::BodyMedium, {}, true);
    text->setObjectName(q.id + QStringLiteral(".text"));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setFixedWidth(q.width);
    layout->addWidget(text);
    *body = layout;
    return dialog;
}

void addButtons(QDialog *dialog, QVBoxLayout *layout, const FilesQuestion &q)
{
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *no = build::button(build::Button::Text, q.no, q.id + QStringLiteral(".cancel"));
    auto *yes
        = build::button(build::Button::Filled, q.yes, q.yesTap.isEmpty() ? q.id + QStringLiteral(".yes") : q.yesTap);
    yes->setDefault(true);
    QObject::connect(no, &QPushButton::clicked, dialog, &QDialog::reject);
    // The tap id is copied into the handler, so a press does not depend on q. It is reported
    // before accept(), while the dialog is still open.
    QObject::connect(yes, &QPushButton::clicked, dialog, [dialog, tap = q.yesTap] {
        if (!tap.isEmpty())
            Telemetry::tap(tap);
        dialog->accept();
    });
    row->addWidget(no);
    row->addWidget(yes);
    layout->addLayout(row);
}
} // namespace

QCoro::Task<bool> askFiles(QWidget *context, FilesQuestion question)
{
    QVBoxLayout *layout = nullptr;
    QPointer<QDialog> dialog = questionDialog(context, question, &layout);
    addButtons(dialog, layout, question);
    const DialogEnd end = co_await awaitDialog(dialog);
    // A dialog destroyed before it was answered, for example together with its window, counts as
    // no, whatever its code holds.
    co_return !end.deleted && end.code == QDialog::Accepted;
}

// Not a coroutine itself: it returns the task of askFiles, and the question is moved into that
// function's by-value parameter, so nothing refers to the local q after the return.
QCoro::Task<bool> askHeadCommit(QWidget *context, QString branch, QString commit)
{
    FilesQuestion q;
    q.id = QStringLiteral("express-head-commit");
    q.telemetry = false;
    q.title = QStringLiteral("Сверьте коммит с исходной машиной");
    q.text = QStringLiteral("История этой версии не содержит SHA. В ветке ") + branch + QStringLiteral(" опубликован ")
        + commit + QStringLiteral(". Сверьте его с коммитом на машине исполнителя перед развёртыванием.");
    q.yes = QStringLiteral("Развернуть этот коммит");
    return askFiles(context, std::move(q));
}

QCoro::Task<std::optional<QString>> askGenerationKind(QWidget *context)
{
    FilesQuestion q;
    q.id = QStringLiteral("doc-generate");
    q.title = QStringLiteral("Собрать документ с помощью ИИ");
    q.text = QStringLiteral(
        "Агент платформы соберёт документ из материалов проекта: ответов интервью, переписки, транскриптов и "
        "утверждённых документов. Спецификация и план работ собираются только из утверждённого.");
    q.yes = QStringLiteral("Собрать");
    q.yesTap = QStringLiteral("doc-generate.confirm");
    QVBoxLayout *layout = nullptr;
    QPointer<QDialog> dialog = questionDialog(context, q, &layout);
    // questionDialog returns only the dialog and the layout, so the text label is found again by
    // the object name set there, "doc-generate.text", to get a smaller font.
    if (auto *text = dialog->findChild<QLabel *>(q.id + QStringLiteral(".text")))
        text->setFont(build::font(TextStyle::BodyMedium, 12));
    layout->addSpacing(12);
    layout->addWidget(build::label(QStringLiteral("Что собрать"), TextStyle::LabelMedium));
    auto *kinds = new QComboBox(dialog);
    kinds->setObjectName(QStringLiteral("doc-generate.type"));
    for (const auto &kind : FilesDocs::generationKinds())
        kinds->addItem(kind.label, kind.key);
    kinds->setCurrentIndex(0);
    // The choice is recorded with the kind's key.
    const auto picked = Telemetry::onValue<QString>(QStringLiteral("doc-generate.type"), [](const QString &) {});
    // activated fires only when the user picks an entry, so filling the list and preselecting the
    // first one are not recorded as choices.
    QObject::connect(kinds, &QComboBox::activated, dialog,
                     [kinds, picked](int index) { picked(kinds->itemData(index).toString()); });
    layout->addWidget(kinds);
    addButtons(dialog, layout, q);
    QString chosen = QStringLiteral("requirements");
    // chosen lives in the coroutine frame and stays valid while the dialog is open. A combo box
    // without a key, such as one with an empty list, falls back to "requirements".
    const DialogEnd end = co_await awaitDialog(dialog, [&chosen, kinds](QDialog *, int) {
        const QString key = kinds->currentData().toString();
        chosen = key.isEmpty() ? QStringLiteral("requirements") : key;
    });
    if (end.deleted || end.code != QDialog::Accepted)
        co_return std::nullopt;
    co_return chosen;
}
