/*
 * Builds two dialogs for the end of the program and lets a coroutine wait for each. The
 * confirmation lists the running work and finishes with a result code that ask() turns into yes,
 * no or no answer; the failure notice has a single button and reports nothing back. Both are heap
 * objects that delete themselves on close, so after the wait only the DialogEnd value is read and
 * the dialog is not touched again.
 */
#include "ui/root/exit_dialog.h"

#include "core/nolva_theme.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/telemetry_watch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

ExitDialog::ExitDialog(const QStringList &lines, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("exit-confirm"));
    TelemetryWatch::nameDialog(this, QStringLiteral("exit-confirm"));
    setWindowTitle(QStringLiteral("Закрыть Nolva Helper?"));
    setFixedWidth(460);

    auto *layout = new QVBoxLayout(this);
    QLabel *lead = build::label(QStringLiteral("Сейчас идёт работа — при закрытии она прервётся:"),
                                TextStyle::BodyMedium, {}, true);
    lead->setObjectName(QStringLiteral("exit-confirm.text"));
    layout->addWidget(lead);
    layout->addSpacing(8);
    // An empty list is accepted and leaves the heading without bullets below it.
    for (const QString &line : lines) {
        QLabel *item = build::label(QStringLiteral("• ") + line, TextStyle::BodyMedium, {}, true);
        item->setObjectName(QStringLiteral("exit-confirm.line"));
        layout->addWidget(item);
        layout->addSpacing(4);
    }
    layout->addSpacing(12);

    auto *actions = new QHBoxLayout();
    actions->addStretch(1);
    _stay = new QPushButton(QStringLiteral("Не закрывать"), this);
    _stay->setObjectName(QStringLiteral("exit-confirm.cancel"));
    // Enter presses the stay button. The close button gives up autoDefault, so Enter still means
    // stay while the focus is on it; Space presses whichever button has the focus.
    _stay->setDefault(true);
    _stay->setAutoDefault(true);
    _close = new QPushButton(QStringLiteral("Закрыть всё равно"), this);
    _close->setObjectName(QStringLiteral("exit-confirm.confirm"));
    _close->setFlat(true);
    _close->setAutoDefault(false);
    const NolvaTokens tokens = NolvaTokens::current();
    _stay->setStyleSheet(
        QStringLiteral(
            "QPushButton { background: %1; color: %2; border: none; border-radius: 6px; padding: 6px 14px; }")
            .arg(NolvaTokens::css(tokens.primary()),
                 NolvaTokens::css(tokens.dark() ? QColor(Qt::black) : QColor(Qt::white))));
    _close->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 6px 14px; }")
                              .arg(NolvaTokens::css(NolvaTokens::red())));
    actions->addWidget(_stay);
    actions->addWidget(_close);
    layout->addLayout(actions);

    // StayCode is 2, apart from QDialog's Rejected (0) and Accepted (1), so a press on this button
    // can be told from Escape, which ends the dialog with 0.
    connect(_stay, &QPushButton::clicked, this, [this] { done(StayCode); });
    connect(_close, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    _stay->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<std::optional<bool>> ExitDialog::ask(QWidget *parent, QStringList lines)
{
    auto *dialog = new ExitDialog(lines, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto wait = awaitDialog(dialog);
    // The constructor asked for this focus already; it is asked for again once awaitDialog has
    // taken the dialog, so that Space as well as Enter keeps the program running.
    dialog->stayButton()->setFocus(Qt::OtherFocusReason);
    const DialogEnd end = co_await std::move(wait);
    if (end.deleted)
        co_return std::nullopt;
    // Code 1 gives true and code 2 gives false. Escape gives 0, passes both tests and ends as no
    // answer, just as a dialog deleted with its parent does.
    if (end.code == QDialog::Accepted)
        co_return true;
    if (end.code == StayCode)
        co_return false;
    co_return std::nullopt;
}

QCoro::Task<void> ExitDialog::tellFailures(QWidget *parent, QStringList texts)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("exit-failures"));
    TelemetryWatch::nameDialog(dialog, QStringLiteral("exit-failures"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Nolva Helper закрывается"));
    dialog->setFixedWidth(460);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(
        build::label(QStringLiteral("Перед закрытием не всё удалось сделать:"), TextStyle::BodyMedium, {}, true));
    layout->addSpacing(8);
    for (const QString &text : std::as_const(texts)) {
        QLabel *item = build::label(QStringLiteral("• ") + text, TextStyle::BodyMedium, {}, true);
        item->setObjectName(QStringLiteral("exit-failures.line"));
        // Selectable, so the user can copy a failure text before the program is gone.
        item->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(item);
    }
    layout->addSpacing(12);
    auto *actions = new QHBoxLayout();
    actions->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Закрыть"), dialog);
    close->setObjectName(QStringLiteral("exit-failures.close"));
    close->setDefault(true);
    actions->addWidget(close);
    layout->addLayout(actions);
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    // However the notice ends, the caller simply goes on: there is nothing to choose, so the
    // result is dropped.
    auto wait = awaitDialog(dialog);
    co_await std::move(wait);
}
