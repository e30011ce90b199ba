/*
 * Pages through a list of development questions and counts the ones settled. The private show() is
 * the one place that turns the current position into widgets: paging, moving on and some reloads
 * all end there, and it puts either the question's card or a short closed view into the scroll
 * body. A card gets reload() and next() as callbacks, so its actions drive the dialog. Closed ids
 * live in a set that is separate from the fetched questions. done() raises a flag that makes later
 * paging, moving on and reload results do nothing. The free function at the end opens the dialog
 * and awaits its count.
 */
#include "ui/agent_runs/agent_questions_dialog.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/telemetry/telemetry.h"
#include "ui/agent_runs/agent_question_card.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/telemetry_watch.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setProperty("nolvaRole", QStringLiteral("divider"));
    return line;
}

} // namespace

// The second step wins over the lower bound of the first. A 1000x700 window gives 760x636. A
// 380x300 window is first raised to 360x360, then cut to 332x252, so the dialog still fits inside
// it.
QSize AgentQuestionsDialog::sizeFor(const QSize &window)
{
    const int width = std::clamp(window.width() - 64, 360, 760);
    const int height = std::clamp(window.height() - 64, 360, 680);
    // At least 24 from the window's edges.
    return {std::min(width, std::max(0, window.width() - 48)), std::min(height, std::max(0, window.height() - 48))};
}

// Builds one of two layouts. With no questions there is only a note and a close button, and the
// paging widgets, the body and _positionLabel stay null; show() relies on that null to know there
// is nothing to refresh.
AgentQuestionsDialog::AgentQuestionsDialog(Project project, QList<DevQuestion> questions, QString title,
                                           std::function<void(QString)> onAnswered, QMap<QString, QStringList> holds,
                                           QWidget *parent)
    : QDialog(parent), _project(std::move(project)), _items(std::move(questions)), _title(std::move(title)),
      _onAnswered(std::move(onAnswered)), _holds(std::move(holds))
{
    setObjectName(QStringLiteral("dialog/agent-questions"));
    setWindowTitle(_title);
    // The size is taken from the top-level window around the parent, not from the parent widget,
    // which may be a small part of it.
    if (parent)
        DialogSize::fit(this, sizeFor(parent->window()->size()));
    const NolvaTokens tokens = NolvaTokens::of(palette());
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    if (_items.isEmpty()) {
        layout->addWidget(build::label(_title, TextStyle::TitleMedium));
        QLabel *none = build::label(QStringLiteral("Вопросов нет — агенту ничего не мешает."), TextStyle::BodyMedium);
        none->setObjectName(QStringLiteral("agent-questions.none"));
        layout->addWidget(none);
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        QPushButton *close
            = build::button(build::Button::Filled, QStringLiteral("Закрыть"), QStringLiteral("agent-questions.close"));
        connect(close, &QPushButton::clicked, this, [this] { done(0); });
        row->addWidget(close);
        layout->addLayout(row);
        return;
    }

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(build::icon(QStringLiteral("help_outline"), 22, NolvaTokens::amber()));
    QLabel *titleLabel = build::label(_title, TextStyle::TitleMedium);
    titleLabel->setObjectName(QStringLiteral("agent-questions.title"));
    header->addWidget(titleLabel, 1);
    _prev = build::iconButton(QStringLiteral("chevron_left"), 22, tokens.text(), QStringLiteral("Предыдущий вопрос"),
                              QStringLiteral("agent-questions.prev"));
    connect(_prev, &QToolButton::clicked, this,
            Telemetry::on(QStringLiteral("agent-questions.prev"), [this] { go(-1); }));
    header->addWidget(_prev);
    _positionLabel = build::label(QString(), TextStyle::BodyMedium);
    _positionLabel->setObjectName(QStringLiteral("agent-questions.position"));
    _positionLabel->setTextFormat(Qt::RichText);
    header->addWidget(_positionLabel);
    _nextButton = build::iconButton(QStringLiteral("chevron_right"), 22, tokens.text(),
                                    QStringLiteral("Следующий вопрос"), QStringLiteral("agent-questions.next"));
    connect(_nextButton, &QToolButton::clicked, this,
            Telemetry::on(QStringLiteral("agent-questions.next"), [this] { go(1); }));
    header->addWidget(_nextButton);
    QToolButton *close = build::iconButton(QStringLiteral("close"), 22, tokens.muted(), QStringLiteral("Закрыть"),
                                           QStringLiteral("agent-questions.close"));
    // This button reports the questions closed so far, unlike Escape, which goes through reject()
    // and reports 0.
    connect(close, &QToolButton::clicked, this,
            Telemetry::on(QStringLiteral("agent-questions.close"), [this] { done(closedCount()); }));
    header->addWidget(close);
    layout->addLayout(header);
    // With a single question both arrows stay disabled; go() has the same limit for callers that
    // don't come through the buttons.
    const bool paging = _items.size() >= 2;
    _prev->setEnabled(paging);
    _nextButton->setEnabled(paging);

    layout->addWidget(divider(this));
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("agent-questions.body"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    _body = new QWidget;
    _bodyLayout = new QVBoxLayout(_body);
    _bodyLayout->setContentsMargins(0, 0, 8, 0);
    // The stretch stays last because show() inserts at index 0, which keeps the visible card or
    // closed view at the top of the body.
    _bodyLayout->addStretch(1);
    scroll->setWidget(_body);
    layout->addWidget(scroll, 1);
    layout->addWidget(divider(this));
    QLabel *footer = build::label(QStringLiteral("Ответ сразу уходит агенту в задание. Закроете последний вопрос — "
                                                 "окно закроется, и разработка продолжится сама."),
                                  TextStyle::BodySmall, NolvaTokens::grey(), true);
    footer->setObjectName(QStringLiteral("agent-questions.footer"));
    layout->addWidget(footer);
    // This is the class's own show(), which hides QWidget::show here: it fills the body for the
    // first question and doesn't open the window.
    show();
}

// An index out of range gives the id of a default-made question instead of failing, since value()
// checks the bounds.
QString AgentQuestionsDialog::idOf(int index) const
{
    return _items.value(index).id;
}

// The position without markup, for example "Вопрос 2 из 5 · закрыто 1". The closed part appears
// only after the first question is closed. show() builds the same words with bold tags, so a
// change of wording has to be made in both.
QString AgentQuestionsDialog::positionText() const
{
    QString t = QStringLiteral("Вопрос ") + QString::number(_position + 1) + QStringLiteral(" из ")
        + QString::number(_items.size());
    if (!_closed.isEmpty())
        t += QStringLiteral(" · закрыто ") + QString::number(_closed.size());
    return t;
}

// The card of a closed question stays in _cards but hidden, so being in the map is not enough.
// Visibility is asked relative to _body, which gives the right answer even while the dialog itself
// is not on screen.
AgentQuestionCard *AgentQuestionsDialog::currentCard() const
{
    const auto card = _cards.value(idOf(_position));
    return card && card->isVisibleTo(_body) ? card.data() : nullptr;
}

void AgentQuestionsDialog::show()
{
    if (!_positionLabel)
        return;
    QString position = QStringLiteral("Вопрос ") + QString::number(_position + 1) + QStringLiteral(" из ")
        + QString::number(_items.size());
    if (!_closed.isEmpty())
        position += QStringLiteral(" · <b>закрыто ") + QString::number(_closed.size()) + QStringLiteral("</b>");
    _positionLabel->setText(position);
    _positionLabel->setProperty("plainText", positionText());

    // Cards are hidden, not deleted, so paging away and back keeps what the user typed and chose.
    for (const auto &card : std::as_const(_cards))
        if (card)
            card->hide();
    // The closed view is made anew on each call, as its text depends on the question's latest
    // decision. It is hidden first because deleteLater() leaves it alive until control is back in
    // the event loop.
    if (_closedView) {
        _closedView->hide();
        _closedView->deleteLater();
        _closedView = nullptr;
    }
    const QString id = idOf(_position);
    const DevQuestion question = _items.value(_position);
    if (_closed.contains(id)) {
        _closedView = new QWidget(_body);
        _closedView->setObjectName(QStringLiteral("agent-questions.closed"));
        auto *column = new QVBoxLayout(_closedView);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(build::label(question.summary, build::font(TextStyle::BodyLarge, 15, QFont::Bold), {}, true));
        // A closed question without a decision, or with an empty answer in it, is shown as passed
        // to the customer; otherwise the answer is quoted.
        const QString answer = question.decision ? question.decision->answer : QString();
        QLabel *state = build::label(answer.isEmpty() ? QStringLiteral("✓ Закрыт — передан заказчику")
                                                      : QStringLiteral("✓ Закрыт: «") + answer + QStringLiteral("»"),
                                     TextStyle::BodyMedium, NolvaTokens::green(), true);
        state->setObjectName(QStringLiteral("agent-questions.closed-state"));
        column->addWidget(state);
        _bodyLayout->insertWidget(0, _closedView);
        return;
    }
    QPointer<AgentQuestionCard> card = _cards.value(id);
    // A card is made on the first visit to its question. The map holds QPointer, so an entry whose
    // card was destroyed reads as null and is replaced here.
    if (!card) {
        // The card lives inside the dialog: its callbacks end with it.
        card = new AgentQuestionCard(
            _project, question, [this] { return reload(); }, _onAnswered, [this] { next(); }, _holds.value(id), _body);
        card->setObjectName(QStringLiteral("dialog-") + id);
        _cards.insert(id, card);
        _bodyLayout->insertWidget(0, card);
    }
    card->show();
}

// Adding n before the second remainder is needed because % keeps the sign in C++: with 5
// questions, position 0 and step -1, -1 % 5 is -1, then 4, the last question.
void AgentQuestionsDialog::go(int step)
{
    if (_items.size() < 2 || _finished)
        return;
    const int n = int(_items.size());
    _position = ((_position + step) % n + n) % n;
    show();
}

// Marks the question at the current position closed, then looks forward with wrap-around for an
// open one. With 5 questions, position 3 and question 4 already closed, it tries 4, then 0 and
// stops there. When the whole round finds none, the dialog ends with the count.
void AgentQuestionsDialog::next()
{
    if (_finished || _items.isEmpty())
        return;
    _closed.insert(idOf(_position));
    const int n = int(_items.size());
    for (int step = 1; step <= n; ++step) {
        const int index = (_position + step) % n;
        if (!_closed.contains(idOf(index))) {
            _position = index;
            show();
            return;
        }
    }
    done(closedCount());
}

// Brings fresh copies of the questions from the service without changing the position or the
// closed set. A failed fetch is not reported here and leaves the old items in place.
QCoro::Task<void> AgentQuestionsDialog::reload()
{
    const CoGuard guard(this);
    QList<DevQuestion> fetched;
    try {
        auto loading = AgentQuestionsViewState::of(_project.id)->fetch();
        // ContextGone has its own handler because the catch-all after it would otherwise turn it
        // into an ordinary return.
        fetched = co_await guard(loading);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        co_return; // the dialog keeps what it has
    }
    // The dialog may have ended during the wait, so both are checked before members are touched.
    if (!guard || _finished)
        co_return;
    _items = AgentQuestionsViewState::merged(_items, fetched);
    // Only questions present in this fetch are pushed to their cards; the others keep what they
    // show. Questions not visited yet have no card and get the fresh copy when show() makes one.
    QSet<QString> fetchedIds;
    for (const DevQuestion &q : fetched)
        fetchedIds.insert(q.id);
    for (int i = 0; i < _items.size(); ++i) {
        if (!fetchedIds.contains(idOf(i)))
            continue;
        if (const auto card = _cards.value(idOf(i)))
            card->setQuestion(_items.at(i));
    }
    // An open question is refreshed through setQuestion(), but the closed view has no such path
    // and must be rebuilt to show a newly arrived decision.
    if (_closed.contains(idOf(_position)))
        show();
}

void AgentQuestionsDialog::reject()
{
    // Escape and the window's own close button: dismissed.
    done(0);
}

// The flag goes up before the base call, because QDialog::done() hides the dialog and emits its
// signals, and code reached from there must already see it as finished. The result is a count, not
// a dialog code: one closed question equals QDialog::Accepted by number only.
void AgentQuestionsDialog::done(int result)
{
    _finished = true;
    QDialog::done(result);
}

QCoro::Task<int> showAgentQuestionsDialog(QWidget *parent, std::function<void(QString)> onAnswered, Project project,
                                          QList<DevQuestion> questions, QString title, QMap<QString, QStringList> holds)
{
    auto *dialog = new AgentQuestionsDialog(std::move(project), std::move(questions), std::move(title),
                                            std::move(onAnswered), std::move(holds), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("agent-questions"));
    // Lives in the coroutine's frame, so the reference taken by the callback below stays valid
    // through the wait. The count is stored there because the dialog deletes itself on close and
    // can't be asked afterwards.
    int closed = 0;
    auto waiting = awaitDialog(dialog, [&closed](QDialog *, int code) { closed = code; });
    const DialogEnd end = co_await std::move(waiting);
    co_return end.deleted ? 0 : closed;
}
