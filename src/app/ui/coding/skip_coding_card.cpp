/*
 * Shows a tinted card with a text, an error line and one button, driven by a view state that the
 * constructor creates and starts loading. The state's changed signal leads to refresh(), which
 * hides the card or rewrites its widgets and then emits stateChanged(). A click goes through
 * skip() into the doSkip() coroutine, which asks for confirmation, runs the state's skip and calls
 * the caller's callback on success.
 */
#include "ui/coding/skip_coding_card.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/telemetry/telemetry.h"
#include "ui/coding/confirm_dialog.h"
#include "ui/common/card_builder.h"
#include "ui/common/error_notice.h"
#include "ui/common/snack_bar.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

SkipCodingCard::SkipCodingCard(QString projectId, std::function<void()> onSkipped, QWidget *parent)
    : QWidget(parent), _state(new SkipCodingViewState(std::move(projectId), this)), _onSkipped(std::move(onSkipped))
{
    setObjectName(QStringLiteral("coding.skip-card"));
    connect(_state, &SkipCodingViewState::changed, this, &SkipCodingCard::refresh);
    connect(_state, &SkipCodingViewState::skipped, this, [this](const QString &text) { SnackBar::show(this, text); });
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    QColor tint = NolvaTokens::green();
    tint.setAlphaF(0.12);
    _text = build::label(QString(), TextStyle::BodyMedium, {}, true);
    _text->setObjectName(QStringLiteral("skip-coding.text"));
    _errorLabel = build::label(QString(), TextStyle::BodySmall, NolvaTokens::red(), true);
    _errorLabel->setObjectName(QStringLiteral("skip-coding.error"));
    _button = build::button(build::Button::Filled, QStringLiteral("К выкладке"), QStringLiteral("skip-coding.open"),
                            QStringLiteral("skip_next"));
    connect(_button, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("skip-coding.open"), [this] { skip(); }));
    auto *texts = new QVBoxLayout;
    texts->addWidget(_text);
    texts->addWidget(_errorLabel);
    Card card(QStringLiteral("skip-coding"), Qt::Horizontal);
    card.fill(tint).radius(10).inset(QMargins(14, 10, 14, 10)).spacing(12);
    card.add(build::icon(QStringLiteral("rocket_launch"), 22, NolvaTokens::green()), 0, Qt::AlignTop);
    card.add(texts, 1);
    card.add(_button, 0, Qt::AlignVCenter);
    _box = card.frame();
    root->addWidget(_box);
    // Runs before load(), so that while nothing is offered yet the still empty card stays hidden.
    refresh();
    detach(_state->load(), this, "skip-coding check");
}

void SkipCodingCard::refresh()
{
    const bool shown = offered();
    _box->setVisible(shown);
    setVisible(shown);
    // The offer is an optional that is dereferenced below, so the code relies on offered() being
    // true only when an offer is present. Listeners are told even when the card hides.
    if (!shown) {
        Q_EMIT stateChanged();
        return;
    }
    // Without this right the card still shows, but with the text that leaves the decision to the
    // administrator and with the button hidden, not just disabled.
    const bool can = _state->offer()->can;
    _text->setText(can ? QStringLiteral("Код уже в проекте, документы собраны — «Кодинг» можно пропустить и сразу "
                                        "перейти к выкладке в инфраструктуре.")
                       : QStringLiteral("Код уже в проекте, документы собраны — «Кодинг» можно пропустить. Это решает "
                                        "администратор проекта."));
    const bool busy = _state->busy();
    _errorLabel->setText(_state->error());
    _errorLabel->setVisible(!_state->error().isEmpty());
    _button->setVisible(can);
    _button->setEnabled(!busy);
    _button->setText(busy ? QStringLiteral("К выкладке…") : QStringLiteral("К выкладке"));
    Q_EMIT stateChanged();
}

// Starts the coroutine without waiting for the answer; the outcome is seen through the state and
// the callback.
void SkipCodingCard::skip()
{
    detach(doSkip(), this, "skip coding");
}

QCoro::Task<void> SkipCodingCard::doSkip()
{
    CoGuard guard(this);
    // Checked again here because skip() is public and can be called while the button is hidden or
    // disabled.
    if (!_state->offered() || _state->busy())
        co_return;
    QString name = _state->offer()->targetName;
    // The name goes between quotes in the dialog text, so an empty one is replaced to avoid
    // showing «».
    if (name.isEmpty())
        name = QStringLiteral("Проверка");
    ConfirmDialog::Spec spec;
    spec.name = QStringLiteral("skip-coding");
    spec.title = QStringLiteral("Пропустить «Кодинг»?");
    spec.text = QStringLiteral("Код уже в репозитории проекта, документы собраны. Проект перейдёт на этап «") + name
        + QStringLiteral("» — подготовка, смета и «Кодинг» пропускаются; заведутся команда и окружения dev и "
                         "prod, дальше — сборка и выкладка на «Инфраструктуре». Первая версия выпускается из "
                         "принесённого кода как есть. Решение запишется в журнал проекта.");
    spec.confirm = QStringLiteral("К выкладке");
    spec.confirmId = QStringLiteral("skip-coding.confirm");
    spec.width = 500;
    auto asking = ConfirmDialog::ask(this, spec);
    const ConfirmDialog::Result answer = co_await guard(asking);
    if (!answer.yes)
        co_return;
    auto skipping = _state->skip();
    const bool done = co_await guard(skipping);
    // Calling an empty std::function throws, hence the second test. After a failed skip the
    // callback is not called, and refresh() shows whatever error text the state holds.
    if (done && _onSkipped)
        _onSkipped();
}
