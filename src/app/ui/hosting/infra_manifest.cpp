/*
 * Shows a JSON manifest as a shortened, selectable text and edits it in a dialog. render() reads
 * the manifest from the deploy state and shows either the panel or a label saying there is none.
 * editManifest() opens the full text, parses what the user leaves there and passes the result to
 * InfraManifest::save(). It does not touch the panel, which follows the state at a later render().
 */
#include "ui/hosting/infra_manifest.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/hosting/infra_manifest.h"
#include "services/hosting/infra_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/telemetry_watch.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

InfraManifestCard::InfraManifestCard(InfraState *state, QWidget *parent)
    : InfraCardFrame(QStringLiteral("manifest"), parent), _state(state)
{
    const NolvaTokens tokens = NolvaTokens::current();
    _edit = build::button(build::Button::Text, QStringLiteral("Править"), QStringLiteral("infra.manifest.edit"),
                          QStringLiteral("edit"));
    connect(_edit, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("infra.manifest.edit"), [this] {
                detach(editManifest(), this, QStringLiteral("manifest editor"));
            }));
    trailing->addWidget(_edit);
    _none = build::label(QStringLiteral("Манифеста ещё нет"), TextStyle::BodyMedium, tokens.muted());
    _none->setObjectName(QStringLiteral("infra.manifest.none"));
    body->addWidget(_none);
    _panel = build::label({}, build::monoFont(11), tokens.dark() ? QColor(0xd7, 0xde, 0xe6) : tokens.text());
    _panel->setObjectName(QStringLiteral("infra.manifest.json"));
    _panel->setTextFormat(Qt::PlainText);
    _panel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _panel->setContentsMargins(10, 8, 10, 8);
    // The style is bound to the label's object name, so setObjectName() has to come before this
    // call.
    _panel->setStyleSheet(QStringLiteral("%1 { background: %2; border-radius: 8px; }")
                              .arg(build::selector(QStringLiteral("QLabel"), _panel->objectName()),
                                   tokens.dark() ? QStringLiteral("#10151c") : QStringLiteral("#f1f3f5")));
    body->addWidget(_panel);
}

void InfraManifestCard::render()
{
    setTexts(QStringLiteral("Манифест выкладки"),
             QStringLiteral("Всё вышеперечисленное — его поля. Правка руками нужна редко: например, чтобы включить том "
                            "данных (`data_gb`)."));
    const std::optional<QJsonObject> manifest = _state->deploy().manifest;
    // Visibility is set ahead of the early return below, because the right to edit can change
    // while the manifest stays the same.
    _edit->setVisible(manifest && _state->canEdit());
    _none->setVisible(!manifest);
    _panel->setVisible(bool(manifest));
    // A missing manifest becomes a JSON null, so one comparison covers appearing, changing and
    // vanishing.
    const QJsonValue shown = manifest ? QJsonValue(*manifest) : QJsonValue();
    // _shown starts as null too, so a first call without a manifest returns here and leaves the
    // panel's initial empty text.
    if (shown == _shown)
        return;
    _shown = shown;
    // The preview is for the panel alone; the editor starts from the full text, so saving does not
    // lose the lines cut off here.
    _panel->setText(manifest ? InfraManifest::preview(InfraManifest::text(*manifest)) : QString());
}

// Works on a copy of the manifest taken when the editor opens, and ends at once if there is none.
QCoro::Task<void> InfraManifestCard::editManifest()
{
    const CoGuard guard(this);
    const std::optional<QJsonObject> manifest = _state->deploy().manifest;
    if (!manifest)
        co_return;
    auto *dialog = new QDialog(window());
    TelemetryWatch::nameDialog(dialog, QStringLiteral("manifest"));
    dialog->setObjectName(QStringLiteral("manifest"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Манифест выкладки"));
    auto *column = new QVBoxLayout(dialog);
    auto *field = new QPlainTextEdit(dialog);
    field->setObjectName(QStringLiteral("manifest.text"));
    field->setFont(build::monoFont(12));
    field->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab types a tab character here instead of moving the focus, as suits indented JSON.
    field->setTabChangesFocus(false);
    field->setPlainText(InfraManifest::text(*manifest));
    column->addWidget(field, 1);
    auto *buttons = new QDialogButtonBox(dialog);
    auto *cancel = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("manifest.cancel"));
    auto *save = buttons->addButton(QStringLiteral("Сохранить"), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("manifest.save"));
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(save, &QPushButton::clicked, dialog,
            Telemetry::on(QStringLiteral("manifest.save"), [dialog] { dialog->accept(); }));
    column->addWidget(buttons);
    DialogSize::fit(dialog, DialogSize::withBody(dialog, field, QSize(720, 460)));
    // Shared with the callback below, which copies the text while the field exists; the dialog
    // deletes itself on close.
    auto text = std::make_shared<QString>();
    auto waiting = awaitDialog(dialog, [text, field](QDialog *, int) { *text = field->toPlainText(); });
    const DialogEnd end = co_await guard(waiting);
    // A cancelled or deleted dialog, or a card that is gone, discards the text.
    if (!guard || end.deleted || end.code != QDialog::Accepted)
        co_return;
    // Text that does not parse is reported with the parser's message and never reaches save().
    const InfraManifest::Parsed parsed = InfraManifest::parse(*text);
    if (!parsed.manifest) {
        _state->showError(QStringLiteral("Это не JSON: ") + parsed.error);
        co_return;
    }
    auto saving = InfraManifest::save(_state, *parsed.manifest);
    co_await guard(saving);
}
