/*
 * Draws one review run as a collapsible row and starts its acceptance. ReviewPanelState holds the
 * run, the loading flag and the error; refresh() copies them into widgets that the constructor
 * builds once, and it runs again on the state's changed signal. The buttons work the other way:
 * reload asks the state to load, and the two decision buttons pass the run as received to
 * accept(), which collects texts in dialogs and hands them to the owner's callback. setRequest()
 * can replace that callback later.
 */
#include "ui/reviews/independent_review_panel.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/reviews/code_review_policy.h"
#include "services/reviews/review_panel_state.h"
#include "ui/common/card_builder.h"
#include "ui/reviews/review_reason_dialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Plain text is forced because a QLabel otherwise guesses the format, and evidence or a log that
// looks like HTML would be rendered as markup.
QLabel *selectable(const QString &text, TextStyle style = TextStyle::BodySmall)
{
    QLabel *label = build::label(text, style, {}, true);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

IndependentReviewPanel::IndependentReviewPanel(ReviewPanelRequest request, QWidget *parent)
    : QWidget(parent), _request(std::move(request))
{
    setObjectName(QStringLiteral("code-review.panel"));
    _state = new ReviewPanelState(_request.projectId, _request.target, _request.subject, _request.knownRun, this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    _header = new QToolButton;
    _header->setObjectName(QStringLiteral("code-review.panel.toggle"));
    _header->setCheckable(true);
    _header->setAutoRaise(true);
    _header->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The mode is written into the title only here, so one panel keeps one mode for its whole
    // life.
    _header->setText(QStringLiteral("Независимый критик · ") + CodeReviewPolicyState::label(_request.mode));
    _subtitle = build::note(QString());
    _subtitle->setObjectName(QStringLiteral("code-review.panel.subtitle"));
    column->addWidget(_header);
    column->addWidget(_subtitle);

    _body = new QWidget;
    _body->setObjectName(QStringLiteral("code-review.panel.body"));
    auto *body = new QVBoxLayout(_body);
    body->setContentsMargins(12, 0, 0, 0);
    body->setSpacing(6);
    _progress = new QProgressBar;
    // A range of 0 to 0 makes the bar show endless activity instead of a percentage.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    body->addWidget(_progress);
    _error = build::label(QString(), TextStyle::BodySmall, NolvaTokens::red(), true);
    _error->setObjectName(QStringLiteral("code-review.panel.error"));
    _error->setTextFormat(Qt::PlainText);
    body->addWidget(_error);
    _summary = selectable(QString(), TextStyle::BodyMedium);
    _summary->setObjectName(QStringLiteral("code-review.panel.summary"));
    body->addWidget(_summary);
    _items = new QWidget;
    _items->setObjectName(QStringLiteral("code-review.panel.items"));
    _itemsLayout = new QVBoxLayout(_items);
    _itemsLayout->setContentsMargins(0, 0, 0, 0);
    _itemsLayout->setSpacing(4);
    body->addWidget(_items);
    _reload = build::button(build::Button::Text, QStringLiteral("Обновить результат"),
                            QStringLiteral("code-review.panel.reload"), QStringLiteral("refresh"));
    _manual = build::button(build::Button::Filled, QStringLiteral("Ручная приёмка"),
                            QStringLiteral("code-review.panel.accept"));
    _admin = build::button(build::Button::Outlined, QStringLiteral("Решение администратора"),
                           QStringLiteral("code-review.panel.override"));
    body->addLayout(Row(8).add(_reload).add(_manual).add(_admin).stretch().layout());
    column->addWidget(_body);
    // The header starts unchecked and toggled fires only on a change, so the body is hidden by
    // hand to match it.
    _body->setVisible(false);

    connect(_header, &QToolButton::toggled, _body, &QWidget::setVisible);
    connect(_reload, &QPushButton::clicked, this,
            [this] { detach(_state->load(), this, QStringLiteral("code review panel")); });
    // The run is looked up at the click, not captured here, so the decision concerns the run the
    // state holds at that moment; without a run the click does nothing.
    connect(_manual, &QPushButton::clicked, this, [this] {
        if (const auto &run = _state->run())
            detach(accept(run->asReceived, false), this, QStringLiteral("code review acceptance"));
    });
    connect(_admin, &QPushButton::clicked, this, [this] {
        if (const auto &run = _state->run())
            detach(accept(run->asReceived, true), this, QStringLiteral("code review override"));
    });
    connect(_state, &ReviewPanelState::changed, this, &IndependentReviewPanel::refresh);
    // The first drawing is explicit because it must not wait for a changed signal. Loading
    // follows, and only when the owner gave no known run.
    refresh();
    if (!_request.knownRun)
        detach(_state->load(), this, QStringLiteral("code review panel"));
}

void IndependentReviewPanel::setKnownRun(const std::optional<QJsonObject> &run)
{
    _state->setKnownRun(run);
}

// Takes over three fields only. Project, target, subject and mode keep their first values, since
// the state and the title were built from them. Moving accept out leaves request.knownRun readable
// for the lines below.
void IndependentReviewPanel::setRequest(ReviewPanelRequest request)
{
    _request.overrideAllowed = request.overrideAllowed;
    _request.accept = std::move(request.accept);
    _request.knownRun = request.knownRun;
    // A new run emits changed() and redraws; the permissions redraw here.
    _state->setKnownRun(request.knownRun);
    refresh();
}

// Sets every widget from the current state, so it can be repeated at will; only the rows are kept
// while the run compares equal.
void IndependentReviewPanel::refresh()
{
    const std::optional<CodeReviewRun> &run = _state->run();
    _subtitle->setText(ReviewPanelState::subtitle(run));
    _progress->setVisible(_state->loading());
    _error->setText(_state->error());
    _error->setVisible(!_state->error().isEmpty());
    const QString summary = run ? run->summary : QString();
    _summary->setText(summary);
    _summary->setVisible(!summary.isEmpty());

    // The rows are made again only for another run, so a selection in them
    // survives an owner's update.
    const bool sameRows = _rowsDrawn && _rowsRun == run;
    // _rowsRun starts empty and would equal a missing run, so _rowsDrawn tells the first drawing
    // from a repeated one.
    _rowsDrawn = true;
    _rowsRun = run;
    // takeAt() gives up the layout item but does not delete its widget, so both are deleted here;
    // the row takes its labels with it.
    while (!sameRows && _itemsLayout->count() > 0) {
        QLayoutItem *item = _itemsLayout->takeAt(0);
        delete item->widget();
        delete item;
    }
    auto addRow = [this](const QString &line, const QString &detail, const QString &name) {
        auto *row = new QWidget;
        row->setObjectName(name);
        auto *layout = new QVBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        QLabel *head = build::label(line, TextStyle::BodyMedium, {}, true);
        head->setTextFormat(Qt::PlainText);
        layout->addWidget(head);
        if (!detail.isEmpty())
            layout->addWidget(selectable(detail));
        _itemsLayout->addWidget(row);
    };
    // Findings come first, then checks, then what was not verified. A check with task "build" and
    // exit code "2" gives the line "build · код 2" with its log below; an empty log leaves the
    // line alone.
    if (!sameRows && run) {
        for (const CodeReviewFinding &finding : run->findings)
            addRow(finding.title, finding.evidence, QStringLiteral("code-review.finding"));
        for (const CodeReviewCheck &check : run->checks)
            addRow(check.task + QStringLiteral(" · код ") + check.exitCode, check.log,
                   QStringLiteral("code-review.check"));
        for (const QString &item : run->notChecked)
            addRow(QStringLiteral("Не проверено: ") + item, QString(), QStringLiteral("code-review.not-checked"));
    }
    _items->setVisible(_itemsLayout->count() > 0);

    // Whether a callback exists is one input of the rules that show the decision buttons; the
    // override permission counts only for the administrator's button.
    const bool handler = bool(_request.accept);
    _reload->setEnabled(!_state->loading());
    _manual->setVisible(ReviewPanelState::manualAcceptance(_request.mode, run, handler));
    _admin->setVisible(ReviewPanelState::adminDecision(_request.mode, run, _request.overrideAllowed, handler));
}

// Asks for the manual check result first and, for an override, for the reason second; cancelling
// either ends without calling the owner. The run is taken by value, so the answer goes out with
// the run of the click even if a newer one arrives while a dialog is open. The reason stays empty
// for a plain acceptance.
QCoro::Task<void> IndependentReviewPanel::accept(QJsonObject run, bool override)
{
    const CoGuard guard(this);
    auto asking = ReviewReasonDialog::manualAcceptance(this);
    const std::optional<QString> manual = co_await guard(asking);
    if (!manual)
        co_return;
    QString reason;
    if (override) {
        auto askingReason = ReviewReasonDialog::overrideReason(this);
        const std::optional<QString> given = co_await guard(askingReason);
        if (!given)
            co_return;
        reason = *given;
    }
    // Tested after the dialogs, because setRequest() may have changed the callback while they were
    // open.
    if (_request.accept) {
        auto accepting = _request.accept(run, *manual, reason);
        co_await guard(accepting);
    }
}
