/*
 * Shows one agent question with its options, a field for the user's own answer and the action
 * buttons. Picking and typing change only local state and refresh the keyed rows. Suggesting
 * options, answering, amending and asking the customer go through run(), which lets one action
 * work at a time, reloads afterwards and may move on to the next question. _running holds the name
 * of the current action, empty when idle, and both rebuild methods read it to disable controls and
 * place the spinner. Since the card may vanish during a wait, messages go to a window remembered
 * beforehand. The dialog at the end only collects the wording for the customer.
 */
#include "ui/agent_runs/agent_question_card.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/error_notice.h"
#include "ui/common/flow_layout.h"
#include "ui/common/keyed_rows.h"
#include "ui/common/option_tile.h"
#include "ui/common/snack_bar.h"
#include "ui/common/telemetry_watch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

namespace {

// A plain text field of `minLines` to `maxLines` lines that grows with its text.
void fitLines(QPlainTextEdit *field, int minLines, int maxLines)
{
    // QPlainTextEdit's document reports its height in lines, not pixels, hence the multiplication
    // by the line spacing below. For example, 5 lines with limits 1 and 3 give 3; with a spacing
    // of 16 and margins of 14 the field is 3 * 16 + 14 = 62 pixels high, and the rest scrolls.
    const int line = field->fontMetrics().lineSpacing();
    const int margins = int(field->document()->documentMargin() * 2) + field->frameWidth() * 2 + 4;
    const int lines = std::clamp(int(field->document()->size().height()), minLines, maxLines);
    field->setFixedHeight(lines * line + margins);
}

// Shows a turning arc in place of a button's text (or icon) while busy.
void setBusy(QPushButton *button, bool busy, const QString &text)
{
    // Works on a freshly built button: it adds a spinner and a layout but never takes them away.
    // Leaving the busy state relies on the row's stamp changing, which builds a new button.
    button->setText(busy ? QString() : text);
    if (busy) {
        auto *spinner = new BusySpinner(16, button->palette().buttonText().color(), button);
        spinner->setObjectName(button->objectName() + QStringLiteral(".busy"));
        spinner->setRunning(true);
        auto *layout = new QHBoxLayout(button);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(spinner, 0, Qt::AlignCenter);
        // The emptied text would let the button shrink, so its width is held at what the text
        // needs plus 32 pixels.
        button->setMinimumWidth(std::max(button->minimumWidth(), button->fontMetrics().horizontalAdvance(text) + 32));
    }
}

QLabel *small(const QString &t, const QColor &color, const QString &name)
{
    QLabel *label = build::label(t, TextStyle::BodySmall, color, true);
    label->setObjectName(name);
    return label;
}

// The amend's message, kept where the card finds it after the action.
QCoro::Task<void> keepMessage(QCoro::Task<QString> work, std::shared_ptr<QString> message)
{
    *message = co_await std::move(work);
}

} // namespace

// ---- the question ----

QString AgentQuestionCard::holdsLine(const QStringList &holds, const DevQuestion &question)
{
    // Merges both lists in order and drops exact repeats: holds A, B and affected entities B, C
    // give "Держит: A, B, C". With nothing in either the result is empty, and rebuild() then adds
    // no row.
    QStringList entries;
    auto addOnce = [&entries](const QString &e) {
        if (!entries.contains(e))
            entries << e;
    };
    for (const QString &h : holds)
        addOnce(h);
    for (const QString &e : question.affectedEntities)
        addOnce(e);
    return entries.isEmpty() ? QString() : QStringLiteral("Держит: ") + entries.join(QStringLiteral(", "));
}

QString AgentQuestionCard::sourcesLine(const DevQuestion &question)
{
    return question.sources.isEmpty() ? QString()
                                      : QStringLiteral("Основание: ") + question.sources.join(QStringLiteral("; "));
}

QString AgentQuestionCard::decisionLine(const DevQuestion &question)
{
    // No decision yet means an empty line and so no row. A decision taken by default gets the
    // suffix saying that the agent decided itself.
    if (!question.decision)
        return {};
    QString line = QStringLiteral("Сейчас: «") + question.decision->answer + QStringLiteral("»");
    if (question.decision->byDefault)
        line += QStringLiteral(" — агент решил сам");
    return line;
}

QString AgentQuestionCard::changeText(const DevQuestion &question, const DevQuestionOption &option, const QString &own)
{
    // Composes the change request sent along with an amending answer, one statement per line. With
    // the label "Да" and the own text " позже " the second line reads "Решили: «Да» (позже)."; a
    // blank own text leaves out the brackets, and an empty consequence leaves out the last line.
    QStringList lines;
    lines << QStringLiteral("По ходу разработки агент спросил: «") + question.summary + QStringLiteral("».");
    QString decided = QStringLiteral("Решили: «") + option.label + QStringLiteral("»");
    if (!own.trimmed().isEmpty())
        decided += QStringLiteral(" (") + own.trimmed() + QLatin1Char(')');
    lines << decided + QLatin1Char('.');
    lines << QStringLiteral("Это меняет утверждённое: ") + option.amends + QLatin1Char('.');
    if (!option.consequence.isEmpty())
        lines << QStringLiteral("Последствия: ") + option.consequence;
    return lines.join(QLatin1Char('\n'));
}

// ---- the card ----

AgentQuestionCard::AgentQuestionCard(Project project, DevQuestion question, Reload onReload,
                                     std::function<void(QString)> onAnswered, std::function<void()> onNext,
                                     QStringList holds, QWidget *parent)
    : QWidget(parent), _project(std::move(project)), _question(std::move(question)), _onReload(std::move(onReload)),
      _onAnswered(std::move(onAnswered)), _onNext(std::move(onNext)), _holds(std::move(holds))
{
    setObjectName(QStringLiteral("agent-question"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // The upper part and the buttons are rebuilt from keyed rows. The own answer sits between them
    // as a permanent widget, so its text, cursor and focus survive every rebuild.
    _upper = new QWidget(this);
    _upperLayout = new QVBoxLayout(_upper);
    _upperLayout->setContentsMargins(0, 0, 0, 0);
    _upperLayout->setSpacing(6);
    _upperRows = std::make_unique<KeyedRows>(_upperLayout);
    layout->addWidget(_upper);

    layout->addWidget(
        build::label(QStringLiteral("Свой ответ"), TextStyle::LabelMedium, NolvaTokens::of(palette()).muted()));
    _own = new QPlainTextEdit(this);
    _own->setObjectName(QStringLiteral("agent-question.own"));
    // Tab moves on to the buttons instead of typing a tab character into the answer.
    _own->setTabChangesFocus(true);
    _own->setPlaceholderText(QStringLiteral("Свой ответ"));
    layout->addWidget(_own);
    fitLines(_own, 1, 3);
    // Typing refreshes only the buttons, because nothing in the upper part depends on the own
    // answer.
    connect(_own, &QPlainTextEdit::textChanged, this, [this] {
        fitLines(_own, 1, 3);
        rebuildButtons();
    });

    _buttons = new QWidget(this);
    auto *flow = new FlowLayout(_buttons, 8, 8);
    flow->setContentsMargins(0, 0, 0, 0);
    _buttonRows = std::make_unique<KeyedRows>(flow);
    layout->addWidget(_buttons);
    // Must come last: rebuild() fills both row sets and reads the own answer field, so all three
    // have to exist by now.
    rebuild();
}

AgentQuestionCard::~AgentQuestionCard() = default;

AgentQuestionsViewState *AgentQuestionCard::state() const
{
    // Looked up by project on each call instead of being kept; callers hold the result in a
    // QPointer while they wait.
    return AgentQuestionsViewState::of(_project.id);
}

void AgentQuestionCard::setQuestion(const DevQuestion &question)
{
    // The picked label and the typed text stay as they are, so fresh data for the question doesn't
    // wipe a half-finished answer.
    _question = question;
    rebuild();
}

std::optional<DevQuestionOption> AgentQuestionCard::chosenOption() const
{
    // The pick is stored as a label, not as an index, so it still finds its option after the list
    // is reordered. Gives a copy, or nothing when no option carries the picked label.
    for (const DevQuestionOption &o : _question.options)
        if (o.label == _chosen)
            return o;
    return std::nullopt;
}

void AgentQuestionCard::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_autoAsked)
        return;
    // Set before the conditions are checked, so only the first show can start a suggestion.
    // Showing the card again, or a later setQuestion(), doesn't ask by itself.
    _autoAsked = true;
    // Only an open question without options is worth asking about; otherwise the user still has
    // the button.
    if (!_question.options.isEmpty() || _question.state != QLatin1String("open"))
        return;
    // Right after the first frame, while the card is still shown and idle.
    QTimer::singleShot(0, this, [this] {
        // Checked again because the card may have been hidden, or another action started, between
        // the show event and the timer. A deleted card needs no check: the timer is bound to it
        // and doesn't fire.
        if (isVisible() && _running.isEmpty())
            suggest();
    });
}

void AgentQuestionCard::rebuild()
{
    const NolvaTokens tokens = NolvaTokens::of(palette());
    const bool busy = !_running.isEmpty();
    // Kept by key; a part is built again only when what it shows changed.
    QList<KeyedRows::Row> rows;
    // Adds a line of small text, or nothing when the value is empty. The value doubles as the
    // stamp, so the label is built again only when its text changes.
    const auto text = [&rows](const QString &key, const QString &value, const QColor &color, const QString &name) {
        if (value.isEmpty())
            return;
        rows << KeyedRows::Row{key, [value, color, name] { return small(value, color, name); }, {}, value.toUtf8()};
    };
    if (_question.critical || _question.waitsForCustomer) {
        const bool critical = _question.critical, customer = _question.waitsForCustomer;
        // The stamp spells out which badges are present: "c", "w" or "cw". A change of either flag
        // therefore builds the row anew.
        rows << KeyedRows::Row{
            QStringLiteral("tags"),
            [critical, customer] {
                auto *tags = new QWidget;
                auto *tagRow = new QHBoxLayout(tags);
                tagRow->setContentsMargins(0, 0, 0, 0);
                tagRow->setSpacing(6);
                if (critical)
                    tagRow->addWidget(build::badge(QStringLiteral("стоит работа"), NolvaTokens::red(),
                                                   QStringLiteral("agent-question.critical")));
                if (customer)
                    tagRow->addWidget(build::badge(QStringLiteral("у заказчика — ждёт ответа в интервью"),
                                                   NolvaTokens::amber(), QStringLiteral("agent-question.customer")));
                tagRow->addStretch(1);
                return tags;
            },
            {},
            QByteArray(critical ? "c" : "") + (customer ? "w" : "")};
    }
    text(QStringLiteral("holds"), holdsLine(_holds, _question), NolvaTokens::grey(),
         QStringLiteral("agent-question.holds"));
    text(QStringLiteral("sources"), sourcesLine(_question), NolvaTokens::grey(),
         QStringLiteral("agent-question.sources"));
    const QString summaryText = _question.summary;
    rows << KeyedRows::Row{QStringLiteral("summary"),
                           [summaryText] {
                               QLabel *summary = build::label(
                                   summaryText, build::font(TextStyle::BodyLarge, 15, QFont::Bold), {}, true);
                               summary->setObjectName(QStringLiteral("agent-question.summary"));
                               return summary;
                           },
                           {},
                           summaryText.toUtf8()};
    const QString required = _question.requiredAnswer;
    // A required answer made of blanks counts as absent, though a real one is shown untrimmed.
    if (!required.trimmed().isEmpty())
        text(QStringLiteral("required"), required, NolvaTokens::grey(), QStringLiteral("agent-question.required"));
    text(QStringLiteral("decision"), decisionLine(_question), NolvaTokens::blue(),
         QStringLiteral("agent-question.decision"));

    const QList<DevQuestionOption> opts = _question.options;
    const QString recommended = _question.recommendation.trimmed();
    for (const DevQuestionOption &o : opts) {
        QStringList description;
        if (!o.consequence.isEmpty())
            description << o.consequence;
        if (!o.amends.trimmed().isEmpty())
            description << QStringLiteral("⚠ меняет утверждённое: ") + o.amends;
        const QString label = o.label;
        const QString about = description.join(QLatin1Char('\n'));
        const bool selected = label == _chosen;
        // The recommendation is matched to the label exactly, after trimming only the
        // recommendation. One that names no option marks none.
        const QString badge = label == recommended ? QStringLiteral("рекомендует ИИ") : QString();
        KeyedRows::Row row;
        row.key = QStringLiteral("option:") + label;
        // Holds what the tile shows besides its label, which is already in the key. Picking
        // another option thus rebuilds just the two tiles whose selection changed, while the busy
        // state goes through update and rebuilds none.
        row.stamp = (about + QLatin1Char('\x1f') + badge + (selected ? QStringLiteral("\x1f1") : QString())).toUtf8();
        row.build = [this, label, about, selected, badge] {
            auto *tile = new OptionTile(
                label, about, selected, false,
                Telemetry::on(QStringLiteral("agent-question.pick"), [this, label] { pick(label); }), badge);
            tile->setObjectName(QStringLiteral("agent-question.option"));
            return tile;
        };
        row.update = [busy](QWidget *w) { w->setEnabled(!busy); };
        rows << row;
    }
    // The suggest button exists only while there are no options; once a reload brings some, the
    // next rebuild() drops its row.
    if (opts.isEmpty()) {
        const bool suggesting = _running == QLatin1String("suggest");
        KeyedRows::Row row;
        row.key = QStringLiteral("suggest");
        // Only the suggestion's own run changes the look of this button. During other actions the
        // same widget stays and is merely disabled by update.
        row.stamp = suggesting ? "busy" : "";
        row.build = [this, suggesting, tokens] {
            QPushButton *suggestButton = build::button(build::Button::Outlined,
                                                       suggesting ? QStringLiteral("ИИ разбирает требования и макеты…")
                                                                  : QStringLiteral("Предложить варианты ответа (ИИ)"),
                                                       QStringLiteral("agent-question.suggest"),
                                                       suggesting ? QString() : QStringLiteral("auto_awesome"));
            if (suggesting) {
                auto *spinner = new BusySpinner(16, tokens.primary(), suggestButton);
                spinner->setObjectName(QStringLiteral("agent-question.suggest.busy"));
                spinner->setRunning(true);
                // Placed by hand over the left edge, because here the button keeps its text while
                // busy, unlike in setBusy().
                spinner->move(8, 6);
            }
            connect(suggestButton, &QPushButton::clicked, this,
                    Telemetry::on(QStringLiteral("agent-question.suggest"), [this] { suggest(); }));
            auto *line = new QWidget;
            auto *rowLayout = new QHBoxLayout(line);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            rowLayout->addWidget(suggestButton);
            rowLayout->addStretch(1);
            return line;
        };
        // The row's widget is the wrapper that keeps the button at its natural width, so the
        // button has to be looked up by name.
        row.update = [busy](QWidget *w) {
            w->findChild<QPushButton *>(QStringLiteral("agent-question.suggest"))->setEnabled(!busy);
        };
        rows << row;
    }
    const auto chosen = chosenOption();
    // The warning follows the current pick: it appears when the picked option has a non-blank
    // amends text and goes when that pick is taken back.
    if (chosen && !chosen->amends.trimmed().isEmpty()) {
        const QString amends = chosen->amends.trimmed();
        rows << KeyedRows::Row{
            QStringLiteral("amend-note"),
            [amends] {
                QLabel *note = build::label(
                    QStringLiteral("Этот ответ расходится с утверждённым: ") + amends
                        + QStringLiteral(". Агент пойдёт по ответу сразу, а документы меняет правка заказчика — иначе "
                                         "решение не внесётся в документацию и она разойдётся с кодом."),
                    TextStyle::BodySmall, {}, true);
                note->setObjectName(QStringLiteral("agent-question.amend-note"));
                // An alpha of 40 out of 255 leaves about 16 percent of the amber, enough for a
                // tint behind the text.
                QColor ground = NolvaTokens::amber();
                ground.setAlpha(40);
                note->setStyleSheet(
                    QStringLiteral("background: %1; border-radius: 8px; padding: 8px;").arg(NolvaTokens::css(ground)));
                return note;
            },
            {},
            amends.toUtf8()};
    }
    _upperRows->setRows(rows);
    // The pick and the running action decide the buttons too, so every full rebuild ends here.
    rebuildButtons();
}

void AgentQuestionCard::rebuildButtons()
{
    // Kept by key: typing in the own answer only enables or disables them.
    const bool busy = !_running.isEmpty();
    const auto chosen = chosenOption();
    QList<KeyedRows::Row> rows;
    // Describes one answer button. The spinner shows only on the button whose action name equals
    // _running, while the others are just disabled. The act closures must read the state when
    // clicked, not when built: a button can outlive many picks, since its stamp changes only with
    // the spinner.
    const auto answerRow
        = [this, &rows, busy](const QString &key, build::Button kind, const QString &name, const QString &label,
                              const QString &running, bool enabled, std::function<void()> act) {
              const bool spinning = _running == running;
              KeyedRows::Row row;
              row.key = key;
              row.stamp = spinning ? "busy" : "";
              row.build = [this, kind, name, label, spinning, act] {
                  QPushButton *b = build::button(kind, QString(), name);
                  setBusy(b, spinning, label);
                  connect(b, &QPushButton::clicked, this, Telemetry::on(name, act));
                  return b;
              };
              row.update = [busy, enabled](QWidget *w) { w->setEnabled(!busy && enabled); };
              rows << row;
          };
    // An amending pick offers two ways to answer, both enabled at once because a pick is enough.
    // If the user moves from one amending option to another, the same two buttons stay, and
    // answerAndAmend() looks up the option at the click.
    if (chosen && !chosen->amends.trimmed().isEmpty()) {
        answerRow(QStringLiteral("amend"), build::Button::Filled, QStringLiteral("agent-question.answer-amend"),
                  QStringLiteral("Ответить и оформить правкой"), QStringLiteral("amend"), true,
                  [this] { answerAndAmend(); });
        answerRow(QStringLiteral("only"), build::Button::Outlined, QStringLiteral("agent-question.answer"),
                  QStringLiteral("Только ответить"), QStringLiteral("answer"), true, [this] { answer(); });
    } else {
        // A plain answer needs a pick or some non-blank own text. Blanks alone leave the button
        // disabled.
        answerRow(QStringLiteral("answer"), build::Button::Filled, QStringLiteral("agent-question.answer"),
                  QStringLiteral("Ответить"), QStringLiteral("answer"),
                  !_chosen.isEmpty() || !_own->toPlainText().trimmed().isEmpty(), [this] { answer(); });
    }
    // A question already waiting for the customer can't be sent a second time, but it can still be
    // answered here.
    if (!_question.waitsForCustomer) {
        KeyedRows::Row ask;
        ask.key = QStringLiteral("ask");
        ask.build = [this] {
            QPushButton *b
                = build::button(build::Button::Outlined, QStringLiteral("Спросить заказчика"),
                                QStringLiteral("agent-question.ask-customer"), QStringLiteral("record_voice_over"));
            connect(b, &QPushButton::clicked, this,
                    Telemetry::on(QStringLiteral("agent-question.ask-customer"),
                                  [this] { detach(askCustomer(), this, QStringLiteral("ask the customer")); }));
            return b;
        };
        ask.update = [busy](QWidget *w) { w->setEnabled(!busy); };
        rows << ask;
    }
    _buttonRows->setRows(rows);
}

void AgentQuestionCard::pick(const QString &label)
{
    // The pick is frozen while an action runs, so the card keeps showing what was sent.
    if (!_running.isEmpty())
        return;
    // Tapping the picked option again clears it: with "A" picked, "A" gives no pick and "B" gives
    // "B".
    _chosen = _chosen == label ? QString() : label;
    rebuild();
}

QWidget *AgentQuestionCard::noticeAnchor() const
{
    // A notice outlives the dialog the card is in: it goes to the window behind it.
    QWidget *top = window();
    // In a dialog, window() is the dialog itself and its parent leads to the window behind. In a
    // plain window there is no parent and the window itself is used.
    if (top && top->parentWidget())
        return top->parentWidget()->window();
    return top;
}

void AgentQuestionCard::notice(const QString &text) const
{
    // Prefers the window remembered when the action began. If that one is gone, or no action has
    // set it, the present surroundings are used; with neither, the text is dropped.
    if (QWidget *anchor = _anchor ? _anchor.data() : noticeAnchor())
        SnackBar::show(anchor, text);
}

// Doesn't settle the question: after the reload the card stays, so that the user can choose among
// the new options. There is no success notice, as the options themselves are the result.
void AgentQuestionCard::suggest()
{
    const QPointer<AgentQuestionsViewState> questions = state();
    const QString question = id();
    detach(run(
               QStringLiteral("suggest"), [questions, question] { return questions->suggestOptions(question); },
               QString(), false),
           this, QStringLiteral("suggest options"));
}

void AgentQuestionCard::answer()
{
    // The id, texts and callback are copied before the work starts, and the closure doesn't
    // capture the card. Later changes to the card can't alter the answer being sent.
    const QPointer<AgentQuestionsViewState> questions = state();
    const QString question = id();
    const QString own = _own->toPlainText().trimmed();
    const QString label = _chosen;
    const auto answered = _onAnswered;
    detach(
        run(
            QStringLiteral("answer"),
            [questions, question, own, label, answered] { return questions->answer(question, own, label, answered); },
            QStringLiteral("Ответ принят — агент получит его в задании; в документацию решение внесётся перед "
                           "сверкой"),
            true),
        this, QStringLiteral("answer question"));
}

void AgentQuestionCard::answerAndAmend()
{
    // The option is looked up at the click and passed on by value, since the coroutine may outlast
    // both the pick and the question's option list.
    const auto option = chosenOption();
    if (!option)
        return;
    detach(amend(_own->toPlainText(), *option), this, QStringLiteral("answer and amend"));
}

QCoro::Task<void> AgentQuestionCard::amend(QString ownAnswer, DevQuestionOption option)
{
    const CoGuard guard(this);
    // Everything used after the wait is a local: the anchor, and the message shared with the work.
    // The lines after the co_await touch no member of the card.
    const QPointer<QWidget> anchor = noticeAnchor();
    const QPointer<AgentQuestionsViewState> questions = state();
    const QString question = id();
    const QString change = changeText(_question, option, ownAnswer);
    const QString own = ownAnswer.trimmed();
    const QString label = option.label;
    const auto answered = _onAnswered;
    auto message = std::make_shared<QString>();
    // run() handles only work without a result, so keepMessage() stores the returned text on the
    // side. The done text is empty because that message takes its place. If the work fails, run()
    // has already shown the error and the message stays empty, so there is no second notice.
    auto running = run(
        QStringLiteral("amend"),
        [questions, question, own, label, change, answered, message]() -> QCoro::Task<void> {
            return keepMessage(questions->answerAndAmend(question, own, label, change, answered), message);
        },
        QString(), true);
    co_await guard(running);
    // The card may be gone: the dialog moved on or closed.
    if (!message->isEmpty() && anchor)
        SnackBar::show(anchor, *message);
}

QCoro::Task<void> AgentQuestionCard::askCustomer()
{
    const CoGuard guard(this);
    auto *dialog = new AskCustomerDialog(_question.summary, this);
    // The dialog deletes itself on closing, so its text is read in the callback, while it still
    // exists, and not after the wait.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("ask-customer"));
    QString result;
    auto waiting = awaitDialog(dialog, [&result](QDialog *d, int code) {
        if (code == QDialog::Accepted)
            result = static_cast<AskCustomerDialog *>(d)->text();
    });
    co_await guard(waiting);
    const QString sent = result.trimmed();
    // Covers both ways of sending nothing: a cancelled dialog never fills the result, and an
    // accepted one may hold only blanks.
    if (sent.isEmpty())
        co_return;
    const QPointer<AgentQuestionsViewState> questions = state();
    const QString question = id();
    // The card isn't marked busy while the dialog is open; that starts here. Should another action
    // be running by then, run() returns without sending.
    auto running = run(
        QStringLiteral("ask"), [questions, question, sent] { return questions->askCustomer(question, sent); },
        QStringLiteral("Вопрос ушёл в интервью с заказчиком — аналитик получил уведомление"), true);
    co_await guard(running);
}

QCoro::Task<void> AgentQuestionCard::run(QString name, std::function<QCoro::Task<void>()> work, QString doneText,
                                         bool settles)
{
    const CoGuard guard(this);
    // The lock for all actions: a second call returns before its work is even started, and without
    // an error.
    if (!_running.isEmpty())
        co_return;
    // Remembered before the work, while the card is surely still in its window. The local copy
    // below serves the error branch, which then needs no member.
    _anchor = noticeAnchor();
    const QPointer<QWidget> anchor = _anchor;
    _running = name;
    rebuild();
    try {
        // The task is kept in a named local so that it lives in this coroutine until the wait is
        // over. A throw from work() itself is caught as well.
        auto working = work();
        co_await guard(working);
        // The notice comes before the reload, so success is reported even if the reload then
        // fails; in that case the error is shown too.
        if (!doneText.isEmpty())
            notice(doneText);
        if (_onReload) {
            auto reloading = _onReload();
            co_await guard(reloading);
        }
        // Reached only when both the work and the reload succeeded, so a failed answer leaves the
        // user on the same question. It comes after the reload so that moving on works with fresh
        // data.
        if (settles && _onNext)
            _onNext();
    } catch (const ContextGone &) {
        // Must stand before the general branch: a vanished context is no error to show, and
        // rethrowing also skips the clean-up below, which uses members.
        throw;
    } catch (...) {
        const QString message = errorText(std::current_exception(), ErrorTextForm().unknownAs(QString()));
        if (anchor)
            SnackBar::show(anchor, message);
    }
    // The callbacks above may have closed or replaced the card, so members are touched only while
    // the guard still holds.
    if (guard) {
        // Cleared before the rebuild, because rebuild() reads it to enable the controls and remove
        // the spinner. The signal comes last and is sent after a failed action too.
        _running.clear();
        rebuild();
        Q_EMIT actionEnded(name);
    }
}

// ---- asking the customer ----

AskCustomerDialog::AskCustomerDialog(const QString &text, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dialog/ask-customer"));
    setWindowTitle(QStringLiteral("Спросить заказчика"));
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    QLabel *title = build::label(QStringLiteral("Спросить заказчика"), TextStyle::TitleMedium);
    layout->addWidget(title);
    QLabel *explain = build::label(
        QStringLiteral("Вопрос попадёт в интервью с заказчиком, бизнес-аналитик получит уведомление. Когда заказчик "
                       "ответит, ответ сам закроет вопрос агента. Переформулируйте для заказчика — о деле, без задач и "
                       "контрактов."),
        TextStyle::BodySmall, NolvaTokens::grey(), true);
    // The same fixed width as the field's: the wrapped text gets a definite height, and both edges
    // line up.
    explain->setFixedWidth(520);
    layout->addWidget(explain);
    _field = new QPlainTextEdit(this);
    _field->setObjectName(QStringLiteral("ask-customer.text"));
    _field->setPlainText(text);
    _field->setFixedWidth(520);
    _field->setTabChangesFocus(true);
    // Called after the text is set, as the signal is connected only on the next line. A long
    // question thus opens at its full height, up to 6 lines.
    fitLines(_field, 2, 6);
    connect(_field, &QPlainTextEdit::textChanged, this, [this] { fitLines(_field, 2, 6); });
    layout->addWidget(_field);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton *cancel
        = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("ask-customer.cancel"));
    // Cancel, like Escape, ends in a rejected result, for which askCustomer() sends nothing.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    QPushButton *send = build::button(build::Button::Filled, QStringLiteral("Отправить в интервью"),
                                      QStringLiteral("ask-customer.send"));
    // Accepts even an empty field; the check for blank text is left to askCustomer().
    connect(send, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("ask-customer.send"), [this] { accept(); }));
    buttons->addWidget(send);
    layout->addLayout(buttons);
    _field->setFocus();
}

QString AskCustomerDialog::text() const
{
    // Returned as typed, without trimming; the caller trims.
    return _field->toPlainText();
}
