/*
 * Builds a dialog in code, ties it to a RepoImport object and waits for it to close, all inside
 * one coroutine. Edits of the address and the object's changed signal both lead to one redraw,
 * which sets the button, spinner and error from the current state. The run button starts the
 * import as a detached task. When that yields a result, it is put into shared storage and the
 * dialog is accepted, which lets the waiting coroutine return it. An import that yields nothing
 * leaves the dialog open.
 */
#include "ui/files/repo_import_dialog.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/files/repo_import.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/material_icons.h"
#include "ui/common/telemetry_watch.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The hint is set twice because a placeholder vanishes once something is typed, while the tooltip
// stays. The input hints keep on-screen keyboards from capitalising or completing addresses,
// logins and tokens.
QLineEdit *field(QWidget *parent, const QString &placeholder, const QString &name)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    edit->setToolTip(placeholder);
    edit->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    return edit;
}
} // namespace

QCoro::Task<std::optional<QJsonObject>> RepoImportDialogs::show(QWidget *context, QString projectId)
{
    const NolvaTokens t = NolvaTokens::current();
    QPointer<QDialog> dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("dialog/repo-import"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Код из своего репозитория"));
    dialog->setFixedWidth(520);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("repo-import"));
    // A child of the dialog, so it is deleted together with it; nothing may use state once the
    // dialog is gone.
    auto *state = new RepoImport(projectId, dialog);

    auto *layout = new QVBoxLayout(dialog);
    auto *head = build::label(QStringLiteral("Код из своего репозитория"), TextStyle::TitleLarge);
    head->setObjectName(QStringLiteral("repo-import.title"));
    layout->addWidget(head);
    auto *about = build::label(
        QStringLiteral("Код со всей историей ляжет в репозиторий проекта на площадке Nolva (") + RepoImport::gitHost()
            + QStringLiteral(
                ") — дальше работа идёт там. Ваш репозиторий не меняется, токен нигде не сохраняется. Если "
                "в проекте уже есть код, ничего не перезапишем: ветки лягут рядом под import/…."),
        build::font(TextStyle::BodyMedium, 13), {}, true);
    about->setObjectName(QStringLiteral("repo-import.about"));
    layout->addWidget(about);
    auto *url
        = field(dialog, QStringLiteral("Адрес клонирования (https://…/repo.git)"), QStringLiteral("repo-import.url"));
    layout->addWidget(url);
    auto *pair = new QHBoxLayout;
    auto *login = field(dialog, QStringLiteral("Логин (для закрытого)"), QStringLiteral("repo-import.login"));
    auto *token = field(dialog, QStringLiteral("Токен на чтение"), QStringLiteral("repo-import.token"));
    token->setEchoMode(QLineEdit::Password);
    // Added to the hints field() has already set; a plain assignment would drop the ones against
    // capitals and prediction.
    token->setInputMethodHints(token->inputMethodHints() | Qt::ImhSensitiveData | Qt::ImhHiddenText);
    pair->addWidget(login, 1);
    pair->addWidget(token, 1);
    layout->addLayout(pair);
    auto *error = build::label(QString(), build::font(TextStyle::BodySmall, 12), NolvaTokens::red(), true);
    error->setObjectName(QStringLiteral("repo-import.error"));
    error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(error);

    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *cancel = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("repo-import.cancel"));
    auto *spinner = new BusySpinner(16, t.primary(), dialog);
    spinner->setObjectName(QStringLiteral("repo-import.progress"));
    auto *run = build::button(build::Button::Filled, QStringLiteral("Забрать код"), QStringLiteral("repo-import.run"));
    const QIcon download = MaterialIcons::icon(QStringLiteral("download"), 18, QColor(Qt::white));
    row->addWidget(cancel);
    row->addWidget(spinner);
    row->addWidget(run);
    layout->addLayout(row);

    // The icon gives way to the spinner while busy, so the button shows one or the other. The
    // closure is copied into both connections below, so it holds pointers and the icon by value.
    const auto redraw = [state, url, run, spinner, error, download] {
        const bool busy = state->busy();
        run->setEnabled(!busy && RepoImport::valid(url->text()));
        run->setIcon(busy ? QIcon() : download);
        spinner->setVisible(busy);
        spinner->setRunning(busy);
        error->setText(state->error());
        error->setVisible(!state->error().isEmpty());
    };
    QObject::connect(state, &RepoImport::changed, dialog, redraw);
    QObject::connect(url, &QLineEdit::textChanged, dialog, redraw);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // Shared between this coroutine and the detached import, because either may outlast the other:
    // the dialog can be cancelled while the import is still running.
    auto answer = std::make_shared<std::optional<QJsonObject>>();
    const auto start = [state, url, login, token, answer, d = dialog.data()]() {
        // Repeats the condition redraw uses for the button, so that a second import cannot start
        // beside a running one.
        if (state->busy() || !RepoImport::valid(url->text()))
            return;
        // Everything the import needs comes in as parameters, which are copied into the
        // coroutine's frame. Captures would live in this local lambda, which is destroyed as soon
        // as start returns, while the import is still suspended.
        auto importing = [](RepoImport *s, QPointer<QDialog> dialog, std::shared_ptr<std::optional<QJsonObject>> out,
                            QString u, QString l, QString k) -> QCoro::Task<void> {
            auto t = s->run(u, l, k);
            std::optional<QJsonObject> got = co_await std::move(t);
            // The dialog may have closed during the wait, which leaves the QPointer null. The
            // answer has to be written before accept(), since that ends the wait below.
            if (got && dialog) {
                *out = std::move(got);
                dialog->accept();
            }
        };
        detach(importing(state, d, answer, url->text(), login->text(), token->text()), state,
               QStringLiteral("files: repository import"));
    };
    QObject::connect(run, &QPushButton::clicked, dialog, Telemetry::on(QStringLiteral("repo-import.run"), start));
    // No signal has fired yet, so this first call sets the initial look: spinner and error hidden.
    redraw();
    const DialogEnd end = co_await awaitDialog(dialog);
    // Accepted is reached only after the answer was filled in; cancelling or losing the dialog
    // gives none.
    if (end.deleted || end.code != QDialog::Accepted)
        co_return std::nullopt;
    co_return *answer;
}
