/*
 * Builds the document dialog once and then redraws it from DocumentViewerState whenever that state
 * signals a change. render() is the single entry for drawing: it fills the heading, critic chip,
 * actions and strip, then picks one page of the body stack. The parts that are costly to rebuild
 * remember what they last showed and skip the work when it is the same. User input runs the other
 * way, through detached coroutines that ask or open a dialog, record a change with reportChange()
 * and let the state load again. Scrolling to the target section and tinting it work on a frame
 * that renderSections() creates, so both come after it.
 */
#include "ui/documents/document_viewer.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "core/ports.h"
#include "services/documents/document_sections.h"
#include "services/telemetry/telemetry.h"
#include "ui/coding/confirm_dialog.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/flow_layout.h"
#include "ui/common/markdown_view.h"
#include "ui/common/snack_bar.h"
#include "ui/critic/critic_card.h"
#include "ui/documents/document_viewer_views.h"
#include "ui/ports/reviews_views.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

// Both ends of the fade share one hue and differ only in alpha, 0.18 against 0, so the animation
// between them changes strength and never passes through another colour.
QColor tintColor(bool on)
{
    QColor amber = NolvaTokens::amber();
    amber.setAlphaF(on ? 0.18F : 0.0F);
    return amber;
}

// The format is fixed because a QLabel left to itself detects rich text: a document title or an
// error message holding something like "<b>" has to appear letter for letter.
QLabel *plain(const QString &text, TextStyle style, const QColor &color, const QString &name)
{
    auto *label = build::label(text, style, color, true);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(name);
    return label;
}

} // namespace

// Creates every widget up front and hides none of them here; visibility is decided by the render()
// call at the end, which therefore has to come after all members are set. Colours taken from the
// current tokens are read once, at construction.
DocumentViewer::DocumentViewer(DocumentViewerOpening opening, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("document"));
    _state = new DocumentViewerState(std::move(opening), this);
    const NolvaTokens tokens = NolvaTokens::current();

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(20, 16, 20, 16);
    root->setSpacing(10);

    _title = plain(QString(), TextStyle::TitleMedium, {}, QStringLiteral("document.title"));
    _title->setFont(build::font(TextStyle::TitleMedium, 16, QFont::Bold));
    _status = plain(QString(), TextStyle::BodySmall, tokens.muted(), QStringLiteral("document.status"));
    _gate = plain(QString(), TextStyle::BodySmall, tokens.muted(), QStringLiteral("document.gate"));
    _criticSlot = new QWidget;
    _criticLayout = new QVBoxLayout(_criticSlot);
    _criticLayout->setContentsMargins(0, 0, 0, 0);
    auto *heads = new QVBoxLayout;
    heads->setSpacing(2);
    heads->addWidget(_title);
    heads->addWidget(_status);
    heads->addWidget(_gate);
    heads->addWidget(_criticSlot, 0, Qt::AlignLeft);
    auto *close = build::iconButton(QStringLiteral("close"), 20, tokens.muted(), QStringLiteral("Закрыть"),
                                    QStringLiteral("document.close"));
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    root->addLayout(Row(8).add(heads, 1).add(close, 0, Qt::AlignTop).layout());

    _actions = new QWidget;
    _actions->setObjectName(QStringLiteral("document.actions"));
    _actionsLayout = new FlowLayout(_actions, 8, 8);
    root->addWidget(_actions);

    _stripText = plain(QString(), TextStyle::BodyMedium, {}, QStringLiteral("document.contradictions.text"));
    auto *sort = build::button(build::Button::Outlined, QStringLiteral("Разобрать"),
                               QStringLiteral("document.contradictions"));
    connect(sort, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("document.contradictions"), [this] {
                detach(openContradictions(), this, QStringLiteral("contradictions dialog"));
            }));
    QColor stripFill = NolvaTokens::red();
    stripFill.setAlphaF(0.08F);
    _strip = Card(QStringLiteral("document.contradictions.strip"), Qt::Horizontal)
                 .fill(stripFill)
                 .border(NolvaTokens::red())
                 .radius(8)
                 .inset(10)
                 .add(_stripText, 1)
                 .add(sort)
                 .frame();
    root->addWidget(_strip);

    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(tokens.border().name()));
    root->addWidget(divider);

    _body = new QStackedWidget;
    _error = plain(QString(), TextStyle::BodyMedium, NolvaTokens::red(), QStringLiteral("document.error"));
    _error->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    _spinner = new BusySpinner(28, tokens.primary());
    _spinner->setObjectName(QStringLiteral("document.loading"));
    auto *spinnerPage = new QWidget;
    auto *spinnerLayout = new QVBoxLayout(spinnerPage);
    spinnerLayout->addWidget(_spinner, 0, Qt::AlignCenter);
    _empty = plain(QStringLiteral("Документ пока пустой."), TextStyle::BodyMedium, tokens.muted(),
                   QStringLiteral("document.empty"));
    _empty->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("document.sections"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _column = new QWidget;
    _columnLayout = new QVBoxLayout(_column);
    _columnLayout->setContentsMargins(0, 0, 0, 0);
    _columnLayout->setSpacing(0);
    _scroll->setWidget(_column);
    // The order of these pages matters: render() reaches the spinner page by its index, 1, and the
    // other three by pointer. A page inserted before the spinner would change what is shown during
    // loading.
    _body->addWidget(_error);
    _body->addWidget(spinnerPage);
    _body->addWidget(_scroll);
    _body->addWidget(_empty);
    root->addWidget(_body, 1);

    _tint = new QVariantAnimation(this);
    _tint->setDuration(900);
    // The value arrives on each animation step, and _target can be null between two builds of the
    // sections. The dots in the object name are escaped because a style sheet would read them as
    // class selectors, and naming the frame keeps the background off the Markdown view inside it.
    connect(_tint, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        if (_target)
            _target->setStyleSheet(QStringLiteral("QFrame#document\\.section\\.target { background: %1; }")
                                       .arg(NolvaTokens::css(value.value<QColor>())));
    });

    connect(_state, &DocumentViewerState::changed, this, &DocumentViewer::render);
    // A zero timer puts the scroll after the code that emitted the signal, so a render() made in
    // that same pass has already created the target frame.
    connect(_state->load(), &DocumentViewerLoad::scrollToSection, this,
            [this] { QTimer::singleShot(0, this, &DocumentViewer::scrollToTarget); });
    // Clearing the key makes renderCritic() build the chip anew, so its click handler and enabled
    // state follow whether the reviews views are there now.
    Ports::watch<ReviewsViews>(this, [this] {
        _criticKey.clear();
        render();
    });
    // The first render shows the dialog before any document has arrived; results of the detached
    // load then come in through the connections made above.
    render();
    detach(_state->load()->load(), this, QStringLiteral("document viewer load"));
}

// Runs on every state change, so it has to be cheap to repeat. The body is chosen in order: an
// error wins even over a document already loaded, then the spinner while there is no document,
// then the empty note for text of nothing but whitespace, and only then the sections.
void DocumentViewer::render()
{
    const DocumentViewerLoad *load = _state->load();
    const auto &doc = load->document();
    _title->setText(_state->title());
    _status->setText(_state->statusLine());
    _status->setVisible(doc.has_value());
    _gate->setText(_state->gateLine());
    _gate->setVisible(doc && !_state->gateLine().isEmpty());
    renderCritic();
    renderActions();
    _strip->setVisible(doc && load->openContradictions() > 0);
    _stripText->setText(QStringLiteral("Документ противоречит ответам заказчика: %1. Решите — исправить, уточнить у "
                                       "заказчика или оставить с пояснением.")
                            .arg(load->openContradictions()));
    _spinner->setRunning(load->loading());
    if (!load->error().isEmpty()) {
        _error->setText(load->error());
        _body->setCurrentWidget(_error);
    } else if (!doc) {
        _body->setCurrentIndex(1);
    } else if (_state->content().trimmed().isEmpty()) {
        _body->setCurrentWidget(_empty);
    } else {
        renderSections();
        _body->setCurrentWidget(_scroll);
    }
    // Has to follow renderSections(), which may replace _target and reset _tinted. Without a
    // target the request is simply off.
    tint(load->highlight() && _target);
}

// The key sums up all that the chip depends on: its text, the hint of the next step and whether
// the reviews views exist. With text "A" and hint "B" it is "chip:AB:on" or "chip:AB:off". An
// empty key stands for critic data that is not loaded, and the prefix keeps loaded data from ever
// giving one.
void DocumentViewer::renderCritic()
{
    const DocumentViewerLoad *load = _state->load();
    QString key;
    if (load->criticLoaded()) {
        const auto &critic = load->critic();
        key = QStringLiteral("chip:") + criticChipText(critic) + (critic ? critic->next().hint : QString())
            + (Ports::get<ReviewsViews>() ? QStringLiteral(":on") : QStringLiteral(":off"));
    }
    if (key == _criticKey)
        return;
    _criticKey = key;
    // takeAt() hands over the layout item but not the widget it manages, so each is deleted on its
    // own, the widget first because it is reached through the item.
    while (QLayoutItem *item = _criticLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (key.isEmpty()) {
        _criticSlot->hide();
        return;
    }
    // Left empty when there are no reviews views; the chip is then still shown for its
    // information, but disabled.
    std::function<void()> pressed;
    if (Ports::get<ReviewsViews>())
        pressed = Telemetry::on(QStringLiteral("document.critic"),
                                [this] { detach(openCritic(), this, QStringLiteral("critic dialog")); });
    auto *chip = new CriticChip(load->critic(), pressed);
    chip->setObjectName(QStringLiteral("document.critic"));
    chip->setEnabled(bool(pressed));
    _criticLayout->addWidget(chip);
    _criticSlot->show();
}

// Splits what changes rarely from what changes often. The widgets are rebuilt only when the list
// of actions differs from the one last shown, while the busy state is applied to the existing
// buttons on each call, so starting an operation does not replace the button just pressed.
void DocumentViewer::renderActions()
{
    const QList<DocumentViewerAction> actions = _state->actions();
    const bool busy = _state->busy();
    if (!_actionsShown || actions != _shownActions) {
        _actionsShown = true;
        _shownActions = actions;
        while (QLayoutItem *item = _actionsLayout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        const NolvaTokens tokens = NolvaTokens::current();
        for (const DocumentViewerAction &action : actions) {
            if (action.kind == DocumentViewerAction::Kind::Hint) {
                _actionsLayout->addWidget(
                    plain(action.text, TextStyle::BodySmall, tokens.muted(), QStringLiteral("document.sign-hint")));
                continue;
            }
            auto *button
                = build::button(action.filled ? build::Button::Filled : build::Button::Outlined, action.text, action.id,
                                action.kind == DocumentViewerAction::Kind::Edit ? QStringLiteral("edit") : QString());
            button->setProperty("filled", action.filled);
            // Copied out because `action` refers to an element of a local list that is gone by the
            // time the button is clicked.
            const DocumentViewerAction::Kind kind = action.kind;
            connect(button, &QPushButton::clicked, this, Telemetry::on(action.id, [this, kind] {
                        if (kind == DocumentViewerAction::Kind::Edit)
                            detach(edit(), this, QStringLiteral("document editor"));
                        else
                            detach(act(kind), this, QStringLiteral("document action"));
                    }));
            _actionsLayout->addWidget(button);
        }
    }
    // Hints are labels, so this search leaves them alone. Old buttons were deleted at once above,
    // not later, and cannot turn up here.
    for (QPushButton *button : _actions->findChildren<QPushButton *>())
        button->setEnabled(!busy);
    _actions->setVisible(!actions.isEmpty());
}

// Characters beyond which a document is taller than any window.
constexpr qsizetype longText = 20000;

// Rebuilds the column only when the text differs from what is shown. A reload that brings the same
// text keeps the widgets, and with them the scroll position and the target. The separate flag lets
// the first call through whatever the text is.
void DocumentViewer::renderSections()
{
    const QString content = _state->content();
    if (_sectionsBuilt && content == _shownContent)
        return;
    _sectionsBuilt = true;
    _shownContent = content;
    // The old target frame is deleted with the column's items below, so the pointer is dropped
    // first; the tint handler tests it. Resetting the flag lets tint() fade in again on the new
    // frame.
    _target = nullptr;
    _tinted = false;
    while (QLayoutItem *item = _columnLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // A long text scrolls in any case: with its bar shown from the start the
    // sections are laid out once, at the width they keep.
    _scroll->setVerticalScrollBarPolicy(content.size() > longText ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
    const QList<DocumentSection> sections = DocumentSections::splitByHeadings(content);
    // When the result matches no position in the list, the loop never takes its first branch and
    // _target stays null, which turns scrolling and tinting into no-ops.
    const int index = DocumentSections::sectionIndex(sections, _state->opening().section);
    // Runs of sections are rendered as one view each: a section ends before
    // a heading outside a backtick fence, so the run's joined text renders as
    // its sections do, without a text widget per section. The target has its
    // own view, and so has a section holding a tilde fence (which the split
    // does not follow).
    QString run;
    auto addView = [&](const QString &text, QVBoxLayout *into) {
        auto *view = new MarkdownView(text);
        view->setObjectName(QStringLiteral("document.section"));
        into->addWidget(view);
    };
    // Writes out the sections gathered so far. It has to run before a view of its own is added, or
    // the earlier text would land below it; with nothing gathered it adds no empty view.
    auto flush = [&] {
        if (!run.isEmpty())
            addView(run, _columnLayout);
        run.clear();
    };
    // Take five sections with the target at 2 and a tilde fence in 4: sections 0 and 1 share a
    // view, 2 gets the framed one, 3 is flushed alone when 4 is reached, and 4 has its own, which
    // makes four views.
    for (int i = 0; i < sections.size(); ++i) {
        const QString &text = sections.at(i).text;
        if (i == index) {
            flush();
            _target = new QFrame;
            _target->setObjectName(QStringLiteral("document.section.target"));
            auto *inset = new QVBoxLayout(_target);
            inset->setContentsMargins(6, 0, 6, 0);
            addView(text, inset);
            _columnLayout->addWidget(_target);
        } else if (text.contains(QLatin1String("~~~"))) {
            flush();
            addView(text, _columnLayout);
        } else {
            // The blank line makes the next section start a new Markdown block instead of
            // continuing the last paragraph.
            if (!run.isEmpty())
                run += QLatin1String("\n\n");
            run += text;
        }
    }
    flush();
    // Takes up the spare height so that a short document stays at the top. On a rebuild it comes
    // back from takeAt() as an item without a widget, and deleting that null is harmless.
    _columnLayout->addStretch(1);
}

void DocumentViewer::tint(bool on)
{
    if (!_target || on == _tinted)
        return;
    _tinted = on;
    _target->setProperty("tinted", on);
    _tint->stop();
    _tint->setStartValue(tintColor(!on));
    _tint->setEndValue(tintColor(on));
    _tint->setEasingCurve(QEasingCurve::InOutQuad);
    _tint->start();
}

void DocumentViewer::scrollToTarget()
{
    if (!_target)
        return;
    // The column's new sections are laid out before the target is measured.
    _columnLayout->activate();
    QScrollBar *bar = _scroll->verticalScrollBar();
    // Measured against the column and not the viewport, so the value does not depend on how far
    // the text is already scrolled and can be used directly as a bar position.
    const int top = _target->mapTo(_column, QPoint(0, 0)).y();
    // A target near the end cannot reach the top of the view: with its top at 1800 and a bar
    // maximum of 1500 the scroll stops at 1500.
    const int end = std::clamp(top, bar->minimum(), bar->maximum());
    auto *move = new QPropertyAnimation(bar, "value", this);
    move->setDuration(400);
    move->setEasingCurve(QEasingCurve::OutCubic);
    move->setStartValue(bar->value());
    move->setEndValue(end);
    move->start(QAbstractAnimation::DeleteWhenStopped);
}

// Reports in two ways: the flag is read once the dialog finishes, and the opener's callback, if
// there is one, runs at once while the dialog is still open.
void DocumentViewer::reportChange()
{
    _changed = true;
    if (_state->opening().onChanged)
        _state->opening().onChanged();
}

// Asks first and acts only on a yes. The success message and the report are passed to the state as
// a callback, while a failure comes back as a non-empty string. Unlike the other coroutines here
// it does not call load() itself.
QCoro::Task<void> DocumentViewer::act(DocumentViewerAction::Kind kind)
{
    const CoGuard guard(this);
    if (_state->busy())
        co_return;
    const DocumentActionTexts texts = DocumentViewerState::texts(kind);
    ConfirmDialog::Spec spec;
    spec.name = QStringLiteral("document-confirm");
    spec.title = texts.question;
    spec.text = texts.explanation;
    spec.confirm = texts.confirm;
    spec.confirmId = QStringLiteral("document-confirm.ok");
    spec.width = 440 + 48;
    auto asking = ConfirmDialog::ask(this, std::move(spec));
    const ConfirmDialog::Result answer = co_await guard(asking);
    if (!answer.yes)
        co_return;
    const QString done = texts.done;
    auto acting = _state->act(kind, [this, done] {
        SnackBar::show(this, done);
        reportChange();
    });
    const QString error = co_await guard(acting);
    if (!error.isEmpty())
        SnackBar::show(this, error);
}

// The editor gets the record's JSON as it was received. `doc` refers into the load object, so it
// is used only before the first wait; afterwards the code relies on the returned record.
QCoro::Task<void> DocumentViewer::edit()
{
    const CoGuard guard(this);
    const auto &doc = _state->load()->document();
    if (!doc)
        co_return;
    auto editing = DocumentDialogs::showEditor(this, _state->opening().projectId, doc->asReceived);
    const std::optional<DocumentRecord> saved = co_await guard(editing);
    if (!saved)
        co_return;
    SnackBar::show(this, QStringLiteral("Сохранено: v") + saved->version);
    // Reported before the reload, so the change counts even when the reload fails.
    reportChange();
    auto reloading = _state->load()->load();
    co_await guard(reloading);
}

QCoro::Task<void> DocumentViewer::openCritic()
{
    const CoGuard guard(this);
    // Looked up again on the click, since the views may have gone after the chip was built.
    QPointer<ReviewsViews> views = Ports::get<ReviewsViews>();
    if (!views)
        co_return;
    CriticRequest request;
    request.projectId = _state->opening().projectId;
    request.documentId = _state->opening().documentId;
    request.canEdit = _state->criticEdit();
    auto showing = views->showCritic(this, request);
    const bool changed = co_await guard(showing);
    if (!changed)
        co_return;
    reportChange();
    auto reloading = _state->load()->load();
    co_await guard(reloading);
}

// A reload after a change also refreshes the count of open contradictions, and render() hides the
// strip once it reaches zero.
QCoro::Task<void> DocumentViewer::openContradictions()
{
    const CoGuard guard(this);
    const auto &doc = _state->load()->document();
    if (!doc)
        co_return;
    auto showing = DocumentDialogs::showContradictions(this, _state->opening().projectId, doc->id, doc->title);
    const bool changed = co_await guard(showing);
    if (!changed)
        co_return;
    reportChange();
    auto reloading = _state->load()->load();
    co_await guard(reloading);
}
