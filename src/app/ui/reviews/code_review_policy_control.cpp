/*
 * Shows a project's code-review mode and lets an administrator change it. The constructor builds
 * the widgets, connects the state's changed signal to refresh, draws once and then starts the
 * first load. Choosing a mode or pressing retry merely starts another load on the state; the
 * widgets are updated when the state reports back, so refresh is the one place that decides what
 * is visible and enabled.
 */
#include "ui/reviews/code_review_policy_control.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/reviews/code_review_policy.h"
#include "ui/common/card_builder.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

CodeReviewPolicyControl::CodeReviewPolicyControl(const QString &projectId, bool admin, QWidget *parent)
    : QWidget(parent), _state(new CodeReviewPolicyState(projectId, this)), _admin(admin)
{
    setObjectName(QStringLiteral("code-review.policy"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    _progress = new QProgressBar;
    _progress->setObjectName(QStringLiteral("code-review.policy.progress"));
    // A range of 0 to 0 makes Qt draw a moving bar without a percentage.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    column->addWidget(_progress);
    _modes = new QComboBox;
    _modes->setObjectName(QStringLiteral("code-review.policy.mode"));
    // The mode key is stored as item data beside the visible label. The handler and refresh work
    // by that key, so labels can be reworded freely.
    for (const char *mode : {"off", "advisory", "required"})
        _modes->addItem(CodeReviewPolicyState::label(QLatin1String(mode)), QLatin1String(mode));
    _modes->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(_modes, &QComboBox::activated, this, [this](int index) {
        const QString mode = _modes->itemData(index).toString();
        // The activated signal also fires when the user picks the current entry again; that must
        // not start a request.
        if (_state->mode() == mode)
            return;
        detach(_state->load(mode), this, QStringLiteral("code review mode"));
    });
    column->addWidget(_modes);
    _legacy = build::note(QStringLiteral("Настройка станет доступна после обновления платформы."));
    _legacy->setObjectName(QStringLiteral("code-review.policy.legacy"));
    column->addWidget(_legacy);
    _error = build::label(QString(), TextStyle::BodySmall, NolvaTokens::red(), true);
    _error->setObjectName(QStringLiteral("code-review.policy.error"));
    _retry
        = build::button(build::Button::Text, QStringLiteral("Повторить"), QStringLiteral("code-review.policy.retry"));
    connect(_retry, &QPushButton::clicked, this,
            [this] { detach(_state->load(), this, QStringLiteral("code review policy")); });
    column->addLayout(Row(8).add(_error, 1).add(_retry).layout());
    _meaning = build::note(QString());
    _meaning->setObjectName(QStringLiteral("code-review.policy.meaning"));
    column->addWidget(_meaning);
    connect(_state, &CodeReviewPolicyState::changed, this, &CodeReviewPolicyControl::refresh);
    refresh();
    detach(_state->load(), this, QStringLiteral("code review policy"));
}

void CodeReviewPolicyControl::refresh()
{
    const std::optional<QString> mode = _state->mode();
    _progress->setVisible(_state->busy());
    _modes->setVisible(mode.has_value());
    if (mode) {
        // Keeps this programmatic change from reaching listeners of the box's index signals, which
        // modes() lets other code connect to.
        const QSignalBlocker blocker(_modes);
        int index = _modes->findData(*mode);
        // A mode outside the three built-in ones gets its own entry instead of an empty box:
        // findData gives -1, the entry lands at index 3 and the count becomes 4. It stays in the
        // list, so the next refresh finds it and adds no duplicate.
        if (index < 0) {
            _modes->addItem(CodeReviewPolicyState::label(*mode), *mode);
            index = _modes->count() - 1;
        }
        _modes->setCurrentIndex(index);
    }
    _modes->setEnabled(_admin && !_state->busy() && !_state->legacy());
    _legacy->setVisible(_state->legacy());
    _error->setText(_state->error());
    _error->setVisible(!_state->error().isEmpty());
    _retry->setVisible(!_state->error().isEmpty());
    _retry->setEnabled(!_state->busy());
    _meaning->setText(CodeReviewPolicyState::meaning(mode));
}
