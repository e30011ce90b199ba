/*
 * Shows the contradictions between a document and the customer's answers as a list of cards, and
 * lets the user settle them one at a time or by one common fix. ContradictionsState holds the
 * data; its stateChanged signal leads to render(), which redraws the dialog from that state, so
 * button handlers change the state and leave the widgets alone. The handlers start coroutines that
 * may first ask for text through ContradictionTextPrompt or open the document editor, and then
 * pass a decision to the state. A cancelled prompt or editor ends the coroutine with nothing
 * decided.
 */
#include "ui/documents/contradictions_dialog.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/documents/contradictions_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/error_notice.h"
#include "ui/common/flow_layout.h"
#include "ui/common/snack_bar.h"
#include "ui/common/telemetry_watch.h"
#include "ui/documents/document_viewer_views.h"

#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Plain text format is forced because questions, answers and notes come from data: with automatic
// detection, a text holding tags would be drawn as rich text.
QLabel *plain(const QString &text, const QColor &color = {}, QFont::Weight weight = QFont::Normal, int size = 13)
{
    auto *label = build::label(text, build::font(TextStyle::BodyMedium, size, weight), color, true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Takes the colour by value, so the caller's copy keeps its own alpha. The alpha runs from 0
// (clear) to 1 (opaque).
QColor faded(QColor color, float alpha)
{
    color.setAlphaF(alpha);
    return color;
}

} // namespace

// Builds every widget that render() touches first, then connects the signal, draws once and opens
// the load. Keep that order: render() uses the member pointers without checking them.
ContradictionsDialog::ContradictionsDialog(QString projectId, QString documentId, QString label, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("contradictions"));
    // The state is a child of the dialog and dies with it. The three strings are moved into it, so
    // the label is read back through documentLabel() from here on.
    _state = new ContradictionsState(std::move(projectId), std::move(documentId), std::move(label), this);
    const NolvaTokens tokens = NolvaTokens::current();
    setWindowTitle(QStringLiteral("Противоречия ответам заказчика · ") + _state->documentLabel());
    // The extra 48 covers the two side margins of 24 set below, which leaves 720 of the 768 for
    // content.
    DialogSize::fit(this, QSize(720 + 48, 520 + 120));

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(24, 20, 24, 16);
    root->setSpacing(10);
    auto *title
        = plain(QStringLiteral("Противоречия ответам заказчика · ") + _state->documentLabel(), {}, QFont::DemiBold, 16);
    title->setObjectName(QStringLiteral("contradictions.title"));
    root->addWidget(title);
    root->addWidget(plain(
        QStringLiteral("Проверка новой версии нашла, где документ разошёлся с ответами заказчика из интервью. Решите "
                       "по каждому: исправить документ, уточнить у заказчика или оставить как есть с пояснением."),
        tokens.muted(), QFont::Normal, 12));

    // Takes the place of the fix-all row while a fix is running; render() shows at most one of the
    // two.
    _fixingNote = plain(QStringLiteral("ИИ правит документ. Новые правки — после него: две правки от одной редакции "
                                       "затёрли бы друг друга. Список обновится сам."),
                        NolvaTokens::current().primary());
    _fixingNote->setObjectName(QStringLiteral("contradictions.fixing"));
    root->addWidget(_fixingNote);
    _fixAll = build::button(build::Button::Filled, QString(), QStringLiteral("contradictions.fix-all"));
    connect(_fixAll, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("contradictions.fix-all"), [this] {
                detach(_state->fixAll(), this, QStringLiteral("contradictions fix all"));
            }));
    // The button and its hint are wrapped in one widget so that render() can hide them together.
    _fixAllRow = Row(10)
                     .add(_fixAll)
                     .add(plain(QStringLiteral("одной правкой — одна новая версия документа"), tokens.muted(),
                                QFont::Normal, 12))
                     .stretch()
                     .widget();
    root->addWidget(_fixAllRow);

    _error = new ErrorNotice;
    _error->setObjectName(QStringLiteral("contradictions.error"));
    _error->setCompact(true);
    root->addWidget(_error);

    _list = new QStackedWidget;
    auto *loading = new QProgressBar;
    loading->setObjectName(QStringLiteral("contradictions.loading"));
    // An empty range turns the bar into a moving busy indicator with no percentage.
    loading->setRange(0, 0);
    loading->setTextVisible(false);
    loading->setMaximumHeight(4);
    auto *loadingPage = new QWidget;
    auto *loadingLayout = new QVBoxLayout(loadingPage);
    loadingLayout->addWidget(loading);
    loadingLayout->addStretch(1);
    _none = plain(QStringLiteral("Противоречий нет"), tokens.muted());
    _none->setObjectName(QStringLiteral("contradictions.none"));
    _none->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("contradictions.list"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    _cards = new QWidget;
    _cardsLayout = new QVBoxLayout(_cards);
    _cardsLayout->setContentsMargins(0, 0, 0, 0);
    _cardsLayout->setSpacing(10);
    scroll->setWidget(_cards);
    // The order of these three calls matters: render() picks the loading page as index 0 and the
    // card list as index 2.
    _list->addWidget(loadingPage);
    _list->addWidget(_none);
    _list->addWidget(scroll);
    root->addWidget(_list, 1);

    _allResolved = plain(QStringLiteral("✓ Все противоречия решены"), NolvaTokens::green(), QFont::DemiBold);
    _allResolved->setObjectName(QStringLiteral("contradictions.all-resolved"));
    root->addWidget(_allResolved);

    auto *refresh
        = build::button(build::Button::Text, QStringLiteral("Обновить"), QStringLiteral("contradictions.refresh"));
    connect(refresh, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("contradictions.refresh"), [this] {
                detach(_state->load()->load(), this, QStringLiteral("contradictions"));
            }));
    auto *done = build::button(build::Button::Filled, QStringLiteral("Готово"), QStringLiteral("contradictions.done"));
    connect(done, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("contradictions.done"), [this] { QDialog::accept(); }));
    root->addLayout(Row(8).stretch().add(refresh).add(done).layout());

    // Connected before the load is opened, so changes made by the load are drawn. The direct
    // render() call sets the first visibility of the notes, rows and pages without waiting for a
    // signal.
    connect(_state, &ContradictionsState::stateChanged, this, &ContradictionsDialog::render);
    render();
    _state->load()->open();
}

bool ContradictionsDialog::changed() const
{
    return _state->changed();
}

// Recomputes the whole view from the state on each call and keeps no history of its own, so it can
// be called at any time after construction.
void ContradictionsDialog::render()
{
    const ContradictionsLoad *load = _state->load();
    const bool fixing = _state->fixing();
    const int toFix = _state->toFix();
    _fixingNote->setVisible(fixing);
    // With a single contradiction to fix, the button on its card does the same job, so the row
    // needs at least two. For example, 1 hides the row, while 3 shows it with (3) in the button
    // text, unless a fix is running.
    _fixAllRow->setVisible(!fixing && toFix >= 2);
    _fixAll->setText(QStringLiteral("Исправить все ИИ (%1)").arg(toFix));
    // A non-empty busy text means an operation is under way, and a second one must not be started
    // over it.
    _fixAll->setEnabled(load->busy().isEmpty());
    _error->setVisible(!load->error().isEmpty());
    if (!load->error().isEmpty())
        _error->setError(CaughtError(load->error()));
    // Unset items and an empty list differ: unset means there is no result yet and shows the
    // loading page, empty means the result holds no contradictions.
    const auto &items = load->items();
    if (!items)
        _list->setCurrentIndex(0);
    else if (items->isEmpty())
        _list->setCurrentWidget(_none);
    else
        _list->setCurrentIndex(2);
    _allResolved->setVisible(_state->allResolved());
    renderCards();
}

// Rebuilds the cards when the items, the busy text or the fixing flag differ from what was last
// drawn. Other state changes return early, which keeps the present widgets and with them any text
// selected in a question. Whatever new input card() comes to depend on must join this snapshot, or
// the cards will go stale.
void ContradictionsDialog::renderCards()
{
    const auto &items = _state->load()->items();
    const CardsShown shown{items, _state->load()->busy(), _state->fixing()};
    if (_cardsShown && *_cardsShown == shown)
        return;
    _cardsShown = shown;
    // takeAt() hands over the layout item but not its widget, so both are deleted. The trailing
    // stretch has no widget, and deleting null does nothing.
    while (QLayoutItem *item = _cardsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (items)
        for (const Contradiction &item : *items)
            _cardsLayout->addWidget(card(item));
    // The loop above removed the old stretch too, so it is added again; it keeps a short list at
    // the top.
    _cardsLayout->addStretch(1);
}

// Builds one card, with its lines and buttons chosen by the state string. An open item gets fix,
// edit, ask and accept; an answered one gets the same without ask; asked and accepted ones get
// reopen; a resolved one gets no buttons and is dimmed. The frame is returned for renderCards() to
// put into the layout.
QWidget *ContradictionsDialog::card(const Contradiction &item)
{
    const NolvaTokens tokens = NolvaTokens::current();
    const QString state = item.state;
    // The click handlers capture this copy, since the item belongs to a list that a reload may
    // replace while the card's buttons still exist.
    const QString id = item.id;
    const QColor color = ContradictionsState::stateColor(state);
    const bool resolved = state == QLatin1String("resolved");
    Card box(QStringLiteral("contradictions.card"));
    box.border(resolved ? tokens.border() : faded(color, 0.4F)).radius(10).inset(12).spacing(6);
    auto *question = plain(item.question, {}, QFont::DemiBold);
    question->setObjectName(QStringLiteral("contradictions.card.question"));
    question->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *label = plain(ContradictionsState::stateLabel(state), color, QFont::Normal, 12);
    label->setObjectName(QStringLiteral("contradictions.card.state"));
    label->setWordWrap(false);
    // Exposes the label colour as #AARRGGBB text, readable from outside through the property.
    label->setProperty("color", color.name(QColor::HexArgb));
    box.add(Row(8).add(question, 1).add(label, 0, Qt::AlignTop).layout());
    // Captures the card builder by reference, so it must not be kept beyond this call.
    auto line = [&box](const QString &text, QFont::Weight weight = QFont::Normal) {
        auto *l = plain(text, {}, weight);
        l->setObjectName(QStringLiteral("contradictions.card.line"));
        box.add(l);
    };
    if (!item.answer.isEmpty())
        line(QStringLiteral("Заказчик ответил: ") + item.answer);
    line(QStringLiteral("В документе: ") + item.explanation);
    // The question sent to the interview is shown once there is one: while the reply is awaited,
    // and next to the reply when it has come.
    if (state == QLatin1String("answered") || state == QLatin1String("asked"))
        line(QStringLiteral("Вопрос в интервью: ") + item.askedText);
    if (state == QLatin1String("answered"))
        line(QStringLiteral("Заказчик уточнил: ") + item.clarified, QFont::DemiBold);
    if (!item.note.isEmpty()) {
        // The same field is read as the reason when the item was accepted and as a general note
        // otherwise. The person's name follows after a dash, and is left out along with the line
        // when the note is empty.
        QString note
            = (state == QLatin1String("accepted") ? QStringLiteral("Почему документ прав") : QStringLiteral("Заметка"))
            + QStringLiteral(": ") + item.note;
        if (!item.decidedBy.isEmpty())
            note += QStringLiteral(" — ") + item.decidedBy;
        line(note);
    }
    // A busy card shows a bar instead of its buttons, so no further decision can be started from
    // it meanwhile.
    if (_state->cardBusy(item)) {
        auto *bar = new QProgressBar;
        bar->setObjectName(QStringLiteral("contradictions.card.busy"));
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setMaximumHeight(4);
        box.add(bar);
    } else {
        const bool undecided = state == QLatin1String("open") || state == QLatin1String("answered");
        const bool idle = _state->load()->busy().isEmpty();
        auto *buttons = new QWidget;
        auto *flow = new FlowLayout(buttons, 8, 6);
        // Makes a button that uses one name both as its object name and as its telemetry name, and
        // returns it so the caller can adjust it.
        auto add
            = [this, flow](build::Button kind, const QString &text, const QString &name, std::function<void()> does) {
                  auto *b = build::button(kind, text, name);
                  connect(b, &QPushButton::clicked, this, Telemetry::on(name, std::move(does)));
                  flow->addWidget(b);
                  return b;
              };
        if (undecided) {
            auto *fix
                = add(build::Button::Filled, QStringLiteral("Исправить ИИ"), QStringLiteral("contradictions.fix-ai"),
                      [this, id] { detach(_state->decide(id, QStringLiteral("fix")), this, QStringLiteral("fix")); });
            // Another fix would start from the same revision and overwrite the one in progress, so
            // the button waits until no fix runs and nothing is busy.
            const bool enabled = !_state->fixing() && idle;
            fix->setEnabled(enabled);
            if (!enabled)
                fix->setToolTip(QStringLiteral("ИИ правит документ — дождитесь новой версии"));
            // The editor opens the whole document, so unlike the other actions this one passes no
            // contradiction id.
            add(build::Button::Outlined, QStringLiteral("Править вручную"), QStringLiteral("contradictions.edit"),
                [this] { detach(edit(), this, QStringLiteral("contradiction edit")); });
        }
        if (state == QLatin1String("open")) {
            // Copied for the same reason as the id: the handler may run after the list has been
            // replaced.
            const QString suggested = item.suggestedQuestion;
            add(build::Button::Outlined, QStringLiteral("Спросить заказчика"),
                QStringLiteral("contradictions.ask-customer"),
                [this, id, suggested] { detach(ask(id, suggested), this, QStringLiteral("contradiction ask")); });
        }
        if (undecided)
            add(build::Button::Text, QStringLiteral("Документ прав"), QStringLiteral("contradictions.accept"),
                [this, id] { detach(acceptOne(id), this, QStringLiteral("contradiction accept")); });
        if (state == QLatin1String("asked") || state == QLatin1String("accepted"))
            add(build::Button::Text, QStringLiteral("Вернуть на решение"), QStringLiteral("contradictions.reopen"),
                [this, id] {
                    detach(_state->decide(id, QStringLiteral("reopen")), this, QStringLiteral("contradiction reopen"));
                });
        // The container has no parent until it is added to the card, so when it stays empty, as
        // for a resolved item, it has to be deleted here.
        if (flow->count() > 0)
            box.add(buttons);
        else
            delete buttons;
    }
    QFrame *frame = box.frame();
    frame->setProperty("contradictionId", id);
    frame->setProperty("state", state);
    if (resolved) {
        // The effect is applied to the frame, so the text inside fades with it. The frame takes
        // ownership of the effect.
        auto *dim = new QGraphicsOpacityEffect(frame);
        dim->setOpacity(0.6);
        frame->setGraphicsEffect(dim);
    }
    return frame;
}

// Closes a contradiction in the document's favour. An unset note means the prompt was cancelled
// and nothing is decided; an empty note is a valid answer and still goes through as an acceptance
// without a reason. The id is taken by value because the coroutine outlives the click that started
// it.
QCoro::Task<void> ContradictionsDialog::acceptOne(QString id)
{
    const CoGuard guard(this);
    ContradictionTextPrompt::Spec spec;
    spec.name = QStringLiteral("contradiction-accept");
    spec.title = QStringLiteral("Документ прав — закрыть противоречие");
    spec.label = QStringLiteral("Почему (необязательно) — это увидит команда");
    spec.confirm = QStringLiteral("Закрыть противоречие");
    spec.allowEmpty = true;
    spec.presets = {QStringLiteral("Заказчик уточнил устно — документ верен"),
                    QStringLiteral("Ответ заказчика учтён в другом разделе документа"),
                    QStringLiteral("Решение команды: так правильнее, заказчику объясним"),
                    QStringLiteral("Противоречия нет — аудит ошибся")};
    // The task is kept in a named local so that it lives in the coroutine frame for the whole
    // wait; the same pattern is used for the awaits below.
    auto asking = ContradictionTextPrompt::ask(this, std::move(spec));
    const std::optional<QString> note = co_await guard(asking);
    if (!note)
        co_return;
    auto deciding = _state->decide(id, QStringLiteral("accept"), *note);
    co_await guard(deciding);
}

// Sends a clarifying question to the interview, starting from the suggested wording. Cancelled and
// empty input both end here, so decide() is never given an empty question.
QCoro::Task<void> ContradictionsDialog::ask(QString id, QString suggested)
{
    const CoGuard guard(this);
    ContradictionTextPrompt::Spec spec;
    spec.name = QStringLiteral("contradiction-text");
    spec.title = QStringLiteral("Спросить заказчика");
    spec.label = QStringLiteral("Уточнение — уйдёт вопросом в интервью");
    spec.initial = suggested;
    spec.confirm = QStringLiteral("В интервью");
    auto asking = ContradictionTextPrompt::ask(this, std::move(spec));
    const std::optional<QString> text = co_await guard(asking);
    if (!text || text->isEmpty())
        co_return;
    // The third argument is the note, left empty here; the question text goes in the fourth.
    auto deciding = _state->decide(id, QStringLiteral("ask"), QString(), *text);
    co_await guard(deciding);
}

// Reads the document first, so the editor works on that result and not on data held by a card. If
// the read gives nothing or the editor closes without saving, it stops with no mark and no reload.
QCoro::Task<void> ContradictionsDialog::edit()
{
    const CoGuard guard(this);
    auto reading = _state->documentToEdit();
    const std::optional<QJsonObject> fresh = co_await guard(reading);
    if (!fresh)
        co_return;
    auto editing = DocumentDialogs::showEditor(this, _state->projectId(), *fresh);
    const std::optional<DocumentRecord> saved = co_await guard(editing);
    if (!saved)
        co_return;
    // Marked before the reload is awaited, so the saved edit stays recorded however the reload
    // ends.
    _state->markChanged();
    SnackBar::show(this, QStringLiteral("Сохранено — новую версию проверят, противоречие снимется само"), 4000);
    auto reloading = _state->load()->load();
    co_await guard(reloading);
}

// Builds the prompt from the spec: title, optional preset chips, label, text field and the two
// buttons. The width is fixed because the minimum height at the end is computed for it.
ContradictionTextPrompt::ContradictionTextPrompt(Spec spec, QWidget *parent)
    : QDialog(parent), _allowEmpty(spec.allowEmpty)
{
    setObjectName(spec.name);
    setWindowTitle(spec.title);
    setFixedWidth(520 + 48);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(24, 20, 24, 16);
    root->setSpacing(10);
    root->addWidget(build::label(spec.title, TextStyle::TitleLarge, {}, true));
    _field = new QPlainTextEdit;
    _field->setObjectName(QStringLiteral("contradiction-text.field"));
    if (!spec.presets.isEmpty()) {
        auto *chips = new QWidget;
        auto *flow = new FlowLayout(chips, 6, 6);
        for (const QString &preset : std::as_const(spec.presets)) {
            auto *chip = build::button(build::Button::Outlined, preset, QStringLiteral("contradiction-text.preset"));
            // A chip replaces the whole text of the field, including anything typed so far; the
            // result can still be edited.
            connect(chip, &QPushButton::clicked, this,
                    Telemetry::on(QStringLiteral("contradiction-text.preset"),
                                  [this, preset] { _field->setPlainText(preset); }));
            flow->addWidget(chip);
        }
        root->addWidget(chips);
    }
    root->addWidget(build::label(spec.label, TextStyle::BodySmall, NolvaTokens::current().muted(), true));
    // Sizes the field by its font, from three to eight lines plus 16 for padding. A line spacing
    // of 18 gives 70 to 160 pixels.
    const int line = QFontMetrics(_field->font()).lineSpacing();
    _field->setMinimumHeight(line * 3 + 16);
    _field->setMaximumHeight(line * 8 + 16);
    _field->setPlainText(spec.initial);
    root->addWidget(_field);
    auto *cancel
        = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("contradiction-text.cancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    _ok = build::button(build::Button::Filled, spec.confirm, QStringLiteral("contradiction-text.ok"));
    // The enabled state is checked again here, so the rule kept by render() also holds for a click
    // signal raised from code.
    connect(_ok, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("contradiction-text.ok"), [this] {
                if (_ok->isEnabled())
                    QDialog::accept();
            }));
    root->addLayout(Row(8).stretch().add(cancel).add(_ok).layout());
    connect(_field, &QPlainTextEdit::textChanged, this, &ContradictionTextPrompt::render);
    // The initial text was set before textChanged was connected, so the confirm button needs this
    // first call to match it.
    render();
    // The chips wrap at the fixed width: the dialog is as tall as they need there.
    setMinimumHeight(root->totalHeightForWidth(width()));
    _field->setFocus();
}

// Trimmed at both ends, so text made of spaces or line breaks counts as empty, both for the
// confirm button and for the caller.
QString ContradictionTextPrompt::answer() const
{
    return _field->toPlainText().trimmed();
}

// Runs on each text change. Where empty input is not allowed, three spaces keep the button
// disabled and " a " enables it.
void ContradictionTextPrompt::render()
{
    _ok->setEnabled(_allowEmpty || !answer().isEmpty());
}

// Shows the prompt and waits for it to end. Returns the trimmed text when confirmed, possibly
// empty if the spec allows it, and no value when it was rejected or destroyed.
QCoro::Task<std::optional<QString>> ContradictionTextPrompt::ask(QWidget *parent, Spec spec)
{
    // Copied out first, because the spec is moved into the constructor on the next line.
    const QString name = spec.name;
    auto *prompt = new ContradictionTextPrompt(std::move(spec), parent);
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    TelemetryWatch::nameDialog(prompt, name);
    std::optional<QString> answer;
    // The text is read inside the callback, while the dialog still exists; it deletes itself on
    // close, so the pointer must not be used after the wait. The captured variable lives in this
    // coroutine's frame, which lasts through the wait.
    auto waiting = awaitDialog(prompt, [&answer](QDialog *d, int code) {
        if (code == QDialog::Accepted)
            answer = static_cast<ContradictionTextPrompt *>(d)->answer();
    });
    const DialogEnd end = co_await std::move(waiting);
    if (end.deleted)
        co_return std::nullopt;
    co_return answer;
}
