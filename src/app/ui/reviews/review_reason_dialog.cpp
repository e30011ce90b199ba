/*
 * Asks the user for one required text in a dialog and returns it trimmed. The two public functions
 * differ only in the wording they put into a Spec; ask() builds the dialog, limits the length
 * while typing, waits for the close and turns anything but a confirmed, non-blank text into an
 * empty optional.
 */
#include "ui/reviews/review_reason_dialog.h"

#include "core/nolva_theme.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/telemetry_watch.h"

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Filled by position with five strings of the same type, so a swapped pair still compiles. The
// name is also the prefix of the child object names: "code-review-accept" gives
// "code-review-accept.text" and "code-review-accept.ok".
struct Spec
{
    QString name;
    QString title;
    QString label;
    QString help;
    QString confirm;
};

// context may be null, which gives a dialog without a parent. It is read only before the wait, so
// it need not outlive the dialog.
QCoro::Task<std::optional<QString>> ask(QWidget *context, Spec spec)
{
    auto *dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(spec.name);
    TelemetryWatch::nameDialog(dialog, spec.name);
    dialog->setWindowTitle(spec.title);
    auto *root = new QVBoxLayout(dialog);
    root->setContentsMargins(24, 20, 24, 16);
    root->setSpacing(8);
    root->addWidget(build::label(spec.title, TextStyle::TitleLarge, {}, true));
    root->addWidget(build::label(spec.label, TextStyle::LabelMedium));
    auto *field = new QPlainTextEdit;
    field->setObjectName(spec.name + QStringLiteral(".text"));
    field->setFixedWidth(460);
    const int lineHeight = field->fontMetrics().lineSpacing();
    // Room for three to six lines plus 12 pixels: with a line spacing of 17 the field is between
    // 63 and 114 pixels high.
    field->setMinimumHeight(lineHeight * 3 + 12);
    field->setMaximumHeight(lineHeight * 6 + 12);
    root->addWidget(field);
    auto *help = build::label(spec.help, TextStyle::BodySmall, NolvaTokens::current().muted(), true);
    help->setMaximumHeight(help->fontMetrics().lineSpacing() * 2 + 4);
    help->setFixedWidth(460);
    auto *counter = build::label(QString(), TextStyle::BodySmall, NolvaTokens::current().muted());
    counter->setObjectName(spec.name + QStringLiteral(".counter"));
    root->addLayout(Row(8).add(help, 1).add(counter, 0, Qt::AlignTop).layout());
    auto *cancel = build::button(build::Button::Text, QStringLiteral("Отмена"), spec.name + QStringLiteral(".cancel"));
    auto *confirm = build::button(build::Button::Filled, spec.confirm, spec.name + QStringLiteral(".ok"));
    // Runs after every edit to enforce the limit, update the counter and enable confirmation only
    // for text that is not just whitespace.
    const auto follow = [field, confirm, counter] {
        QString text = field->toPlainText();
        if (text.size() > ReviewReasonDialog::maxLength) {
            text.truncate(ReviewReasonDialog::maxLength);
            // The limit counts UTF-16 units, so the cut can split a surrogate pair. If unit 3000
            // is a high surrogate it is dropped too, and the counter shows 2999 / 3000.
            if (text.at(text.size() - 1).isHighSurrogate())
                text.chop(1);
            // Without the blocker setPlainText() would emit textChanged and enter this lambda
            // again. It also puts the cursor at the start, hence the move to the end.
            const QSignalBlocker blocker(field);
            field->setPlainText(text);
            field->moveCursor(QTextCursor::End);
        }
        counter->setText(QStringLiteral("%1 / %2").arg(QString::number(text.size()),
                                                       QString::number(ReviewReasonDialog::maxLength)));
        confirm->setEnabled(!text.trimmed().isEmpty());
    };
    // The first call shows "0 / 3000" and disables confirmation before anything is typed.
    follow();
    QObject::connect(field, &QPlainTextEdit::textChanged, confirm, follow);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    root->addLayout(Row(8).stretch().add(cancel).add(confirm).layout());
    field->setFocus();
    std::optional<QString> result;
    // The text is copied out inside the callback, because the field belongs to a dialog that
    // deletes itself on close. result lives in this coroutine's frame, which stays suspended
    // during the wait, so the reference holds.
    auto waiting = awaitDialog(dialog, [&result, field](QDialog *, int code) {
        const QString text = field->toPlainText().trimmed();
        if (code == QDialog::Accepted && !text.isEmpty())
            result = text;
    });
    co_await std::move(waiting);
    co_return result;
}

} // namespace

namespace ReviewReasonDialog {

QCoro::Task<std::optional<QString>> manualAcceptance(QWidget *context)
{
    return ask(context,
               {QStringLiteral("code-review-accept"), QStringLiteral("Принять проверенный эпик?"),
                QStringLiteral("Результат ручных проверок"),
                QStringLiteral("Что проверили на этом коммите, или почему ручных критериев нет"),
                QStringLiteral("Принять эпик")});
}

QCoro::Task<std::optional<QString>> overrideReason(QWidget *context)
{
    return ask(context,
               {QStringLiteral("code-review-override"), QStringLiteral("Принять вопреки результату критика?"),
                QStringLiteral("Основание решения"),
                QStringLiteral("Причина попадёт в журнал. Обязательные тесты остаются в силе."),
                QStringLiteral("Подтвердить решение")});
}

} // namespace ReviewReasonDialog
