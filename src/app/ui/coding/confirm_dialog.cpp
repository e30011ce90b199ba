/*
 * Builds a yes-or-no dialog from a Spec and lets a coroutine wait for the answer. The constructor
 * lays out only the parts whose texts are given; ask() makes the dialog, collects the answer while
 * the dialog still exists and returns it once the dialog has ended.
 */
#include "ui/coding/confirm_dialog.h"

#include "core/nolva_theme.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/telemetry_watch.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ConfirmDialog::ConfirmDialog(Spec spec, QWidget *parent) : QDialog(parent)
{
    setObjectName(spec.name);
    setWindowTitle(spec.title);
    const NolvaTokens tokens = NolvaTokens::current();
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(24, 20, 24, 16);
    root->setSpacing(12);
    root->addWidget(build::label(spec.title, TextStyle::TitleLarge, {}, true));
    if (!spec.text.isEmpty()) {
        auto *text = build::label(spec.text, TextStyle::BodyMedium, {}, true);
        text->setObjectName(spec.name + QStringLiteral(".text"));
        root->addWidget(text);
    }
    if (!spec.note.isEmpty())
        root->addWidget(build::label(spec.note, TextStyle::BodySmall, tokens.muted(), true));
    if (!spec.checkTitle.isEmpty()) {
        _check = new QCheckBox(spec.checkTitle);
        _check->setObjectName(spec.checkId);
        _check->setChecked(spec.checked);
        root->addWidget(_check);
        if (!spec.checkSubtitle.isEmpty()) {
            auto *sub = build::label(spec.checkSubtitle, TextStyle::BodySmall, tokens.muted(), true);
            // Indented so that the subtitle reads as part of the check box above it.
            sub->setContentsMargins(24, 0, 0, 0);
            root->addWidget(sub);
        }
        const QString id = spec.checkId;
        // The handler itself is empty: the connection is there for telemetry, and ask() reads the
        // state from the box when the dialog ends.
        connect(_check, &QCheckBox::toggled, this, Telemetry::onValue<bool>(id, [](bool) {}));
    }
    auto *cancel = build::button(build::Button::Text, spec.cancel, spec.name + QStringLiteral(".cancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    _confirm = build::button(build::Button::Filled, spec.confirm, spec.confirmId);
    connect(_confirm, &QPushButton::clicked, this, Telemetry::on(spec.confirmId, [this] { accept(); }));
    root->addLayout(Row(8).stretch().add(cancel).add(_confirm).layout());
    if (spec.width > 0) {
        setFixedWidth(spec.width);
        // Wrapped texts take the height they need at that width, not at their own.
        setMinimumHeight(root->totalHeightForWidth(spec.width));
    }
}

QCoro::Task<ConfirmDialog::Result> ConfirmDialog::ask(QWidget *parent, Spec spec)
{
    // Copied first, because the spec is moved into the dialog on the next line and the name is
    // needed after that.
    const QString name = spec.name;
    auto *dialog = new ConfirmDialog(std::move(spec), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    TelemetryWatch::nameDialog(dialog, name);
    // Lives in the coroutine's frame, so the callback's reference to it stays valid while the
    // coroutine is suspended.
    Result result;
    auto waiting = awaitDialog(dialog, [&result](QDialog *d, int code) {
        auto *c = static_cast<ConfirmDialog *>(d);
        result.yes = code == QDialog::Accepted;
        // Without a check title there is no box, and checked stays false.
        result.checked = c->_check && c->_check->isChecked();
    });
    const DialogEnd end = co_await std::move(waiting);
    // A dialog destroyed while it was awaited counts as a no with the box unchecked.
    if (end.deleted)
        co_return Result{};
    co_return result;
}
