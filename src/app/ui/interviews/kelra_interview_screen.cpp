/*
 * Shows a spoken interview led by Kelra as two pages of one stack: a lobby before and after the
 * talk, and the call itself. All widgets are built once in the constructor; after that
 * KelraScreenState is the single source of what is shown, and each refresh copies it into labels,
 * visibility and enabled flags. Buttons start coroutines on the state or its call, and the outcome
 * comes back through the state's `changed` signal. Changes that arrive while the screen is hidden
 * are not drawn, and showing it refreshes everything. A one-second timer redraws only the header,
 * for the clock.
 */
#include "ui/interviews/kelra_interview_screen.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/nolva_theme.h"
#include "services/interviews/kelra_interview.h"
#include "services/interviews/kelra_screen_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/material_icons.h"
#include "ui/interviews/interview_parts.h"
#include "ui/interviews/interview_screen_dialogs.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

// One line per question: an icon, the text and, small and grey under it,
// an answer. Lines are kept and reused; extra ones are hidden.
class KelraLineList final : public QWidget
{
public:
    // What one row should show. An empty `sub` hides the second line; `id` goes into the row
    // widget's "questionId" property.
    struct Line
    {
        QString id;
        QString icon;
        QColor color;
        QString text;
        QString sub;
    };

    explicit KelraLineList(const QString &name)
    {
        setObjectName(name);
        _column = new QVBoxLayout(this);
        _column->setContentsMargins(0, 0, 0, 0);
        _column->setSpacing(6);
    }

    // Makes the list show exactly `lines`, in order. Rows are added when short and never removed:
    // after five lines, a call with three fills rows 0 to 2 and hides rows 3 and 4, which keep
    // their old content until they are needed again.
    void setLines(const QList<Line> &lines)
    {
        while (_rows.size() < lines.size())
            addRow();
        for (qsizetype i = 0; i < _rows.size(); ++i) {
            Row &row = _rows[i];
            const bool used = i < lines.size();
            row.widget->setVisible(used);
            if (!used)
                continue;
            const Line &line = lines.at(i);
            // A reused row may now stand for another question, so the id is rewritten on each
            // call.
            row.widget->setProperty("questionId", line.id);
            // The pixmap is made again only when the icon or its colour differs from what the row
            // last drew. This matters because refreshes are frequent and mostly change nothing.
            if (row.iconName != line.icon || row.color != line.color) {
                row.iconName = line.icon;
                row.color = line.color;
                row.icon->setPixmap(MaterialIcons::icon(line.icon, 16, line.color).pixmap(16, 16));
                row.icon->setProperty("iconName", line.icon);
                row.icon->setProperty("iconColor", line.color.name());
            }
            if (row.text->text() != line.text)
                row.text->setText(line.text);
            if (row.sub->text() != line.sub)
                row.sub->setText(line.sub);
            row.sub->setVisible(!line.sub.isEmpty());
        }
    }

private:
    // Widgets of one row plus the icon and colour last drawn. Inside this class the name hides the
    // layout builder `Row` that the screen below uses.
    struct Row
    {
        QWidget *widget = nullptr;
        QLabel *icon = nullptr;
        QLabel *text = nullptr;
        QLabel *sub = nullptr;
        QString iconName;
        QColor color;
    };

    void addRow()
    {
        Row row;
        row.widget = new QWidget;
        row.widget->setObjectName(QStringLiteral("kelra.line"));
        row.icon = new QLabel;
        row.icon->setObjectName(QStringLiteral("kelra.line.icon"));
        row.icon->setFixedSize(16, 16);
        row.text = build::label({}, TextStyle::BodyMedium, {}, true);
        row.text->setObjectName(QStringLiteral("kelra.line.text"));
        row.sub = build::label({}, TextStyle::BodySmall, NolvaTokens::current().muted(), true);
        row.sub->setObjectName(QStringLiteral("kelra.line.answer"));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(row.text);
        texts->addWidget(row.sub);
        // The icon is pinned to the top so that it stays beside the first line when the question
        // wraps or has an answer under it.
        auto *line = new QHBoxLayout(row.widget);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(row.icon, 0, Qt::AlignTop);
        line->addLayout(texts, 1);
        // Adding the widget to the column also gives it this list as parent, which then owns it;
        // `_rows` only keeps pointers.
        _column->addWidget(row.widget);
        _rows << row;
    }

    QVBoxLayout *_column = nullptr;
    QList<Row> _rows;
};

namespace {

using InterviewUi::scrolling;
using InterviewUi::setText;

// The red of the theme made translucent, so the card's background shows through: alpha 60 of 255
// (about 24%) on a dark theme, 28 (about 11%) on a light one.
QColor errorFill()
{
    QColor c = NolvaTokens::red();
    c.setAlpha(NolvaTokens::current().dark() ? 60 : 28);
    return c;
}

// A card in the error colours: an icon and a selectable text.
QFrame *problemCard(const QString &name, QLabel **icon, QLabel **text)
{
    *icon = build::icon(QStringLiteral("error"), 20, NolvaTokens::red());
    (*icon)->setObjectName(name + QStringLiteral(".icon"));
    *text = build::label({}, TextStyle::BodyMedium, NolvaTokens::red(), true);
    (*text)->setObjectName(name + QStringLiteral(".text"));
    (*text)->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The two labels also go back through the out parameters, so that a refresh can change the
    // icon and the text later.
    return Card(name, Qt::Horizontal)
        .fill(errorFill())
        .radius(10)
        .inset(12)
        .spacing(10)
        .add(*icon, 0, Qt::AlignTop)
        .add(*text, 1)
        .frame();
}

// Skips the redraw when the label already carries this icon name. Size and colour are not
// compared, so a label must be given the same ones each time.
void setIcon(QLabel *label, const QString &name, int size, const QColor &color)
{
    if (label->property("iconName").toString() == name)
        return;
    label->setProperty("iconName", name);
    label->setPixmap(MaterialIcons::icon(name, size, color).pixmap(size, size));
}

QColor dotColor(KelraScreenState::Dot dot)
{
    switch (dot) {
    case KelraScreenState::Dot::Grey:
        return NolvaTokens::grey();
    case KelraScreenState::Dot::Green:
        return NolvaTokens::green();
    case KelraScreenState::Dot::Blue:
        return NolvaTokens::blue();
    case KelraScreenState::Dot::Red:
        return NolvaTokens::red();
    case KelraScreenState::Dot::Orange:
        return NolvaTokens::amber();
    }
    // Reached only by a value outside the enumeration. The switch has no default, which lets
    // compilers warn when a new Dot is left out.
    return NolvaTokens::grey();
}

} // namespace

// The state is created first, since the button handlers below capture it. It is a child of the
// screen, and the handlers are connected with the screen as context, so they do not fire after it
// is gone. Labels that depend on the state are created empty and get their text from the refresh
// at the end.
KelraInterviewScreen::KelraInterviewScreen(const Project &project, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("kelra.screen"));
    _state = new KelraScreenState(project, this);
    const NolvaTokens tokens = NolvaTokens::current();
    KelraScreenState *state = _state;

    // Header.
    _chipDot = new QLabel;
    _chipDot->setObjectName(QStringLiteral("kelra.status.dot"));
    _chipText = build::label({}, TextStyle::LabelMedium);
    _chipText->setObjectName(QStringLiteral("kelra.status"));
    _chip = Row(6).add(_chipDot).add(_chipText).widget();
    _chip->setObjectName(QStringLiteral("kelra.chip"));
    _clock = build::label({}, TextStyle::TitleMedium);
    _clock->setObjectName(QStringLiteral("kelra.clock"));
    _reload = build::iconButton(QStringLiteral("refresh"), 20, tokens.muted(), QStringLiteral("Обновить"),
                                QStringLiteral("kelra.refresh"));
    // Loading runs detached; its result reaches the screen through the state, not through this
    // handler.
    connect(_reload, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("kelra.refresh"), [this, state] {
                run(state->load(), QStringLiteral("kelra interview load"));
            }));
    QWidget *header = Row(10, QMargins(16, 12, 16, 12))
                          .add(build::icon(QStringLiteral("support_agent"), 22, tokens.primary()))
                          .add(build::label(QStringLiteral("Интерактивное интервью с Келрой"), TextStyle::TitleMedium))
                          .add(_chip)
                          .stretch()
                          .add(_clock)
                          .add(_reload)
                          .widget();
    header->setObjectName(QStringLiteral("kelra.header"));
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(tokens.border())));

    // Lobby.
    _lobby = new QWidget;
    _lobby->setObjectName(QStringLiteral("kelra.lobby"));
    auto *lobby = new QVBoxLayout(_lobby);
    lobby->setContentsMargins(16, 16, 16, 16);
    lobby->setSpacing(12);
    QLabel *intro = build::label(
        QStringLiteral("Келра сама ведёт разговор: вступление, затем вопросы интервью по одному, своими словами. Её "
                       "можно спросить о проекте — она ответит и вернётся к вопросам. Ответы уходят в интервью, как "
                       "обычно: агент разбирает их и готовит новые вопросы, Келра их подхватит."),
        TextStyle::BodyMedium, tokens.muted(), true);
    intro->setObjectName(QStringLiteral("kelra.intro"));
    lobby->addWidget(intro);

    QLabel *endedTitle = build::label(QStringLiteral("Разговор закончен"), TextStyle::TitleSmall);
    _endedLine = build::label({}, TextStyle::BodyMedium, {}, true);
    _endedLine->setObjectName(QStringLiteral("kelra.ended.line"));
    _endedError = build::label({}, TextStyle::BodySmall, NolvaTokens::red(), true);
    _endedError->setObjectName(QStringLiteral("kelra.ended.error"));
    _ended = Card(QStringLiteral("kelra.ended"))
                 .fill(tokens.subtle())
                 .radius(10)
                 .inset(12)
                 .spacing(6)
                 .add(endedTitle)
                 .add(_endedLine)
                 .add(_endedError)
                 .frame();
    lobby->addWidget(_ended);
    // The problem cards, the ended card, the session block and the spinner all sit in the lobby at
    // once; refreshLobby decides which are visible.
    _failed = problemCard(QStringLiteral("kelra.failed"), &_failedIcon, &_failedText);
    lobby->addWidget(_failed);
    _loadFailed = problemCard(QStringLiteral("kelra.load-error"), &_loadFailedIcon, &_loadFailedText);
    lobby->addWidget(_loadFailed);
    // The text of this card never changes, so its label is needed only here and not kept as a
    // member.
    QLabel *noInterviewText = nullptr;
    _noInterview = problemCard(QStringLiteral("kelra.no-interview"), &_noInterviewIcon, &noInterviewText);
    noInterviewText->setText(QStringLiteral("В проекте ещё нет интервью — начните его во вкладке «Интервью»."));
    lobby->addWidget(_noInterview);

    _session = new QWidget;
    _session->setObjectName(QStringLiteral("kelra.session"));
    auto *session = new QVBoxLayout(_session);
    session->setContentsMargins(0, 0, 0, 0);
    session->setSpacing(10);
    _pendingCount = build::label({}, TextStyle::TitleSmall);
    _pendingCount->setObjectName(QStringLiteral("kelra.pending-count"));
    session->addWidget(_pendingCount);
    // The caption depends on whether the last call failed, so refreshLobby sets it.
    _start = build::button(build::Button::Filled, QString(), QStringLiteral("kelra.start"), QStringLiteral("mic"));
    connect(_start, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("kelra.start"), [this, state] {
                run(state->start(), QStringLiteral("kelra start"));
            }));
    session->addWidget(_start, 0, Qt::AlignLeft);
    _elsewhere = build::label(QStringLiteral("Разговор с Келрой уже идёт в другом проекте."), TextStyle::BodySmall,
                              tokens.muted(), true);
    _elsewhere->setObjectName(QStringLiteral("kelra.elsewhere"));
    session->addWidget(_elsewhere);
    _agentPreparing
        = build::label(QStringLiteral("Агент интервью готовит вопросы — Келра начнёт с рассказа о проекте."),
                       TextStyle::BodyMedium, tokens.muted(), true);
    _agentPreparing->setObjectName(QStringLiteral("kelra.agent-preparing"));
    session->addWidget(_agentPreparing);
    _pending = new KelraLineList(QStringLiteral("kelra.pending"));
    session->addWidget(_pending);
    lobby->addWidget(_session);
    _loading = new BusySpinner(28, tokens.primary());
    _loading->setObjectName(QStringLiteral("kelra.loading"));
    lobby->addWidget(_loading, 0, Qt::AlignHCenter);
    lobby->addStretch();

    // Call view.
    _callView = new QWidget;
    _callView->setObjectName(QStringLiteral("kelra.call"));
    auto *callColumn = new QVBoxLayout(_callView);
    callColumn->setContentsMargins(0, 0, 0, 0);
    callColumn->setSpacing(0);
    _bannerText = build::label({}, TextStyle::BodyMedium, NolvaTokens::red(), true);
    _bannerText->setObjectName(QStringLiteral("kelra.banner.text"));
    _bannerText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPushButton *again
        = build::button(build::Button::Text, QStringLiteral("Позвать снова"), QStringLiteral("kelra.again"));
    connect(again, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("kelra.again"), [this, state] {
                run(state->call()->again(), QStringLiteral("kelra again"));
            }));
    // Stands above the scrolling part, so an error stays in sight however far the questions are
    // scrolled.
    _banner = Card(QStringLiteral("kelra.banner"), Qt::Horizontal)
                  .fill(errorFill())
                  .inset(QMargins(16, 8, 16, 8))
                  .spacing(10)
                  .add(build::icon(QStringLiteral("warning"), 18, NolvaTokens::red()))
                  .add(_bannerText, 1)
                  .add(again)
                  .frame();
    callColumn->addWidget(_banner);

    auto *talk = new QWidget;
    auto *talkColumn = new QVBoxLayout(talk);
    talkColumn->setContentsMargins(16, 16, 16, 16);
    talkColumn->setSpacing(12);
    _asking = build::label({}, TextStyle::LabelMedium, tokens.primary());
    _asking->setObjectName(QStringLiteral("kelra.asking"));
    _question = build::label({}, TextStyle::TitleLarge, {}, true);
    _question->setObjectName(QStringLiteral("kelra.question"));
    talkColumn->addWidget(Card(QStringLiteral("kelra.current"))
                              .fill(tokens.primarySoft())
                              .radius(12)
                              .inset(16)
                              .spacing(6)
                              .add(_asking)
                              .add(_question)
                              .frame());
    _agentThinking = Row(8)
                         .add(new BusySpinner(14, tokens.primary()))
                         .add(build::label(QStringLiteral("Агент интервью разбирает ответы и готовит новые вопросы"),
                                           TextStyle::BodySmall, tokens.muted(), true),
                              1)
                         .widget();
    _agentThinking->setObjectName(QStringLiteral("kelra.agent-thinking"));
    talkColumn->addWidget(_agentThinking);
    _closedText = build::label({}, TextStyle::BodyMedium, {}, true);
    _closedText->setObjectName(QStringLiteral("kelra.closed.text"));
    _closed = Card(QStringLiteral("kelra.closed"), Qt::Horizontal)
                  .fill(tokens.subtle())
                  .radius(10)
                  .inset(12)
                  .spacing(10)
                  .add(build::icon(QStringLiteral("flag"), 20, NolvaTokens::green()), 0, Qt::AlignTop)
                  .add(_closedText, 1)
                  .frame();
    talkColumn->addWidget(_closed);
    _remainingTitle = build::label({}, TextStyle::TitleSmall);
    _remainingTitle->setObjectName(QStringLiteral("kelra.remaining-count"));
    talkColumn->addWidget(_remainingTitle);
    _remaining = new KelraLineList(QStringLiteral("kelra.remaining"));
    talkColumn->addWidget(_remaining);
    _answeredTitle = build::label({}, TextStyle::TitleSmall);
    _answeredTitle->setObjectName(QStringLiteral("kelra.answered-count"));
    talkColumn->addWidget(_answeredTitle);
    _answered = new KelraLineList(QStringLiteral("kelra.answered"));
    talkColumn->addWidget(_answered);
    talkColumn->addStretch();
    // Only the talk scrolls. With the stretch it takes the spare height and the microphone bar
    // stays at the bottom.
    callColumn->addWidget(scrolling(talk), 1);

    auto *barLine = new QFrame;
    barLine->setFrameShape(QFrame::HLine);
    barLine->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(tokens.border())));
    callColumn->addWidget(barLine);
    _mic = build::iconButton(QStringLiteral("mic"), 22, tokens.primary(), QString(), QStringLiteral("kelra.mic"));
    connect(_mic, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("kelra.mic"), [this, state] {
                run(state->call()->room().toggleMic(), QStringLiteral("kelra microphone"));
            }));
    _micText = build::label({}, TextStyle::BodyMedium);
    _micText->setObjectName(QStringLiteral("kelra.mic.text"));
    _finish = build::button(build::Button::Filled, QStringLiteral("Закончить"), QStringLiteral("kelra.finish"));
    // An own style sheet replaces the button's look, so the disabled state needs its own colour
    // too; without it the button would stay red while the call is ending.
    _finish->setStyleSheet(
        QStringLiteral(
            "QPushButton { background: %1; color: white; border: none; border-radius: 8px; padding: 6px 16px; }"
            " QPushButton:disabled { background: %2; }")
            .arg(NolvaTokens::css(NolvaTokens::red()), NolvaTokens::css(tokens.muted())));
    connect(_finish, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("kelra.finish"), [this] { finish(); }));
    callColumn->addWidget(Row(10, QMargins(16, 10, 16, 10)).add(_mic).add(_micText).stretch().add(_finish).widget());

    _body = new QStackedWidget;
    // The lobby goes in wrapped by a scroll area, so the page in the stack is that wrapper and not
    // `_lobby`. This is why refresh() selects it by index 0, and why it has to be added first.
    _body->addWidget(scrolling(_lobby));
    _body->addWidget(_callView);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    column->addWidget(divider);
    column->addWidget(_body, 1);

    // A hidden screen skips the work; showEvent catches up on whatever changed meanwhile.
    connect(_state, &KelraScreenState::changed, this, [this] {
        if (isVisible())
            refresh();
    });
    // The elapsed time moves without any state change, so it needs its own tick. The timer keeps
    // running, but a tick does nothing unless the screen is visible and in the call view.
    _ticker = new ClockTimer(this);
    _ticker->setInterval(std::chrono::seconds(1));
    connect(_ticker, &ClockTimer::timeout, this, [this] {
        if (isVisible() && _state->callView())
            refreshHeader();
    });
    _ticker->start();
    // Fills the widgets before the first show. The screen is not visible yet, so this pass reports
    // nothing to telemetry.
    refresh();
}

KelraInterviewScreen::~KelraInterviewScreen() = default;

// Hands the task over to detach and returns at once; `what` names the operation.
void KelraInterviewScreen::run(QCoro::Task<void> task, const QString &what)
{
    detach(std::move(task), this, what);
}

// Qt already counts the widget as visible here, so this refresh also reports the screen to
// telemetry. After construction and the first show `_updates` is at least 2.
void KelraInterviewScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refresh();
}

// Brings everything up to date. The page is filled before it is switched to, so it never comes up
// with old content.
void KelraInterviewScreen::refresh()
{
    ++_updates;
    const bool callView = _state->callView();
    if (isVisible())
        Telemetry::screen(callView ? QStringLiteral("project/interview-kelra/call")
                                   : QStringLiteral("project/interview-kelra/lobby"),
                          _state->project().id);
    refreshHeader();
    if (callView) {
        refreshCall();
        _body->setCurrentWidget(_callView);
    } else {
        refreshLobby();
        _body->setCurrentIndex(0);
    }
}

// Called by refresh() and by the timer, so it has to stay cheap. The status chip and the reload
// button exclude each other: the chip belongs to the call, reloading to the lobby.
void KelraInterviewScreen::refreshHeader()
{
    const bool callView = _state->callView();
    _chip->setVisible(callView);
    _reload->setVisible(!callView);
    // An empty string, as in the lobby, hides the clock altogether.
    const QString elapsed = callView ? _state->elapsedText() : QString();
    _clock->setVisible(!elapsed.isEmpty());
    setText(_clock, elapsed);
    if (callView) {
        const KelraScreenState::Status status = _state->status();
        setText(_chipText, status.label);
        const QColor color = dotColor(status.dot);
        // The colour's name is remembered on the label, so the dot is redrawn only when the colour
        // changes and not on each tick.
        if (_chipDot->property("dotColor").toString() != color.name()) {
            _chipDot->setProperty("dotColor", color.name());
            _chipDot->setPixmap(MaterialIcons::icon(QStringLiteral("circle"), 10, color).pixmap(10, 10));
        }
    }
}

// Decides which cards of the lobby are visible. The ended and failed cards describe a call of this
// project only, while the load error and the "no interview" card come from loading the interview,
// so several can show together.
void KelraInterviewScreen::refreshLobby()
{
    const KelraInterviewCall *call = _state->call();
    const bool mine = _state->mine();
    const std::optional<InterviewState> &interview = _state->interview();
    // A busy Kelra is a matter of waiting, so it gets an hourglass in place of the error sign. The
    // icon is set on all three cards, hidden ones included.
    const QString problemIcon = call->errorCode() == QLatin1String("KELRA_BUSY") ? QStringLiteral("hourglass_empty")
                                                                                 : QStringLiteral("error");
    for (QLabel *icon : {_failedIcon, _loadFailedIcon, _noInterviewIcon})
        setIcon(icon, problemIcon, 20, NolvaTokens::red());

    const bool ended = mine && call->phase() == KelraCallPhase::Ended;
    _ended->setVisible(ended);
    if (ended) {
        // With three answers and a saved transcript the line reads "Отвечено в разговоре: 3.
        // Стенограмма сохранена в проект (папка «Интервью»)."; without a document id it stops
        // after the number.
        QString line = QStringLiteral("Отвечено в разговоре: %1. ").arg(call->answeredIds().size());
        if (!call->documentId().isEmpty())
            line += QStringLiteral("Стенограмма сохранена в проект (папка «Интервью»).");
        setText(_endedLine, line);
        setText(_endedError, call->error());
        // A call can end and still carry an error, which is then shown under the summary.
        _endedError->setVisible(!call->error().isEmpty());
    }
    const bool failed = mine && call->phase() == KelraCallPhase::Failed;
    _failed->setVisible(failed);
    if (failed)
        setText(_failedText, call->error());
    _loadFailed->setVisible(!_state->loadError().isEmpty());
    setText(_loadFailedText, QStringLiteral("Интервью не загрузилось: ") + _state->loadError());

    // Four outcomes: not loaded and no error shows the spinner; not loaded with an error shows
    // only the error; loaded without a session id shows "no interview"; loaded with one shows the
    // session block.
    const bool loaded = interview.has_value();
    _noInterview->setVisible(loaded && interview->sessionId.isEmpty());
    const bool withSession = loaded && !interview->sessionId.isEmpty();
    _session->setVisible(withSession);
    _loading->setVisible(!loaded && _state->loadError().isEmpty());
    // Below this point `interview` is dereferenced, so it must hold a value. The widgets left
    // unrefreshed are inside the hidden session block.
    if (!withSession)
        return;
    const QList<Question> pending = interview->pending();
    setText(_pendingCount, QStringLiteral("Вопросов интервью ждут ответа: %1").arg(pending.size()));
    const QString label = failed ? QStringLiteral("Попробовать снова") : QStringLiteral("Начать разговор с Келрой");
    if (_start->text() != label)
        _start->setText(label);
    // Any active call blocks a new one, including a call in another project; in that case the next
    // line explains why.
    _start->setEnabled(!call->active());
    _elsewhere->setVisible(call->active() && !mine);
    // Only an empty list with the agent at work counts as preparing. With questions already
    // waiting, the list is shown even while the agent thinks.
    const bool preparing = pending.isEmpty() && interview->agentState == QLatin1String("thinking");
    _agentPreparing->setVisible(preparing);
    QList<KelraLineList::Line> lines;
    if (!preparing)
        for (const Question &q : pending) {
            // Questions skipped in the call still wait for an answer, so they stay in the list and
            // differ only by icon.
            const bool skipped = call->skippedIds().contains(q.id);
            lines << KelraLineList::Line{q.id, skipped ? QStringLiteral("skip_next") : QStringLiteral("help_outline"),
                                         NolvaTokens::current().muted(), q.text, QString()};
        }
    // Called for an empty list too, which hides rows left from before.
    _pending->setLines(lines);
}

// Fills the call page: banner, current question, the two lists and the microphone bar. It reads
// everything from the call each time, so it can run after any change and in any phase.
void KelraInterviewScreen::refreshCall()
{
    const KelraInterviewCall *call = _state->call();
    const NolvaTokens tokens = NolvaTokens::current();
    _banner->setVisible(!call->error().isEmpty());
    setText(_bannerText, call->error());

    const std::optional<Question> &current = call->current();
    // Without a current question the card still has something to say: that Kelra is being called
    // in while the call is starting, or a hint to speak in the other phases.
    setText(_asking, current ? QStringLiteral("Келра спрашивает") : QStringLiteral("Келра ведёт разговор"));
    if (current)
        setText(_question, current->text);
    else if (call->phase() == KelraCallPhase::Starting)
        setText(_question, QStringLiteral("Зовём Келру в комнату…"));
    else
        setText(_question,
                QStringLiteral("Скажите что-нибудь или спросите её о проекте — вопросы интервью она "
                               "задаст сама."));
    _agentThinking->setVisible(call->agentState() == QLatin1String("thinking"));

    const QList<Question> remaining = call->remaining();
    const QList<Question> answered = call->answered();
    // All three conditions are needed. With 0 remaining and 0 answered nothing has been asked yet;
    // with 0 remaining and 5 answered but the agent still thinking, new questions may follow. Only
    // once the agent is idle does the card say that the questions are closed.
    const bool closed = remaining.isEmpty() && !answered.isEmpty() && call->agentState() == QLatin1String("idle");
    _closed->setVisible(closed);
    if (closed)
        setText(_closedText,
                _state->project().flow == QLatin1String("express")
                    ? QStringLiteral("Вопросы закрыты: дальше — прототип и макет. Нажмите «Закончить», затем «К "
                                     "прототипу и макету» в обычном интервью — бриф соберётся сам.")
                    : QStringLiteral("Вопросы закрыты: дальше — бизнес-требования. Нажмите «Закончить», затем «К BRD "
                                     "в ИИ-мастере» в обычном интервью."));

    setText(_remainingTitle, QStringLiteral("Осталось: %1").arg(remaining.size()));
    QList<KelraLineList::Line> left;
    for (const Question &q : remaining)
        left << KelraLineList::Line{q.id, QStringLiteral("help_outline"), tokens.muted(), q.text, QString()};
    _remaining->setLines(left);
    setText(_answeredTitle, QStringLiteral("Отвечено: %1").arg(answered.size()));
    QList<KelraLineList::Line> done;
    for (const Question &q : answered) {
        // Green marks answers given in this call, grey those that were answered outside it. The
        // answer itself goes under the question, and an empty one leaves the second line hidden.
        const bool now = call->answeredIds().contains(q.id);
        done << KelraLineList::Line{q.id, QStringLiteral("check_circle"),
                                    now ? NolvaTokens::green() : NolvaTokens::grey(), q.text, q.answerText};
    }
    _answered->setLines(done);

    const bool micOn = call->room().micOn();
    const QString micIcon = micOn ? QStringLiteral("mic") : QStringLiteral("mic_off");
    // The colour depends on the same flag as the icon name, so comparing the name is enough to
    // know that both are current.
    if (_mic->property("iconName").toString() != micIcon) {
        _mic->setProperty("iconName", micIcon);
        _mic->setIcon(MaterialIcons::icon(micIcon, 22, micOn ? tokens.primary() : NolvaTokens::red()));
    }
    _mic->setToolTip(micOn ? QStringLiteral("Выключить микрофон") : QStringLiteral("Включить микрофон"));
    // The microphone can be switched only while the call is live. Finishing is allowed earlier,
    // for instance during the start, and is blocked only while an ending is already under way.
    _mic->setEnabled(call->phase() == KelraCallPhase::Live);
    setText(_micText, micOn ? QStringLiteral("Микрофон включён") : QStringLiteral("Микрофон выключен"));
    _finish->setEnabled(call->phase() != KelraCallPhase::Ending);
}

void KelraInterviewScreen::finish()
{
    run(finishFlow(), QStringLiteral("kelra finish"));
}

// Asks first, then ends the call. The count in the question is taken when the dialog opens and
// does not follow answers that arrive while it is open.
QCoro::Task<void> KelraInterviewScreen::finishFlow()
{
    // The screen may be destroyed while either wait is pending, so both go through the guard.
    const CoGuard guard(this);
    auto asking = InterviewScreenDialogs::confirmKelraFinish(this, KelraScreenState::finishText(_state->finishCount()));
    const bool yes = co_await guard(asking);
    // The guard has to be tested before `_state` is used again, since the state is destroyed
    // together with the screen. Nothing follows the second wait, so no further test is needed
    // there.
    if (!guard || !yes)
        co_return;
    auto finishing = _state->finish();
    co_await guard(finishing);
}
