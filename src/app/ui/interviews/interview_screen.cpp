/*
 * Builds the interview tab and keeps it in step with an InterviewScreenState that it owns. Widgets
 * are created once in the constructor; after that, state and playback signals lead to refresh(),
 * which picks the error, loading or interview page, fills the header and passes values down to the
 * cards. The question lists go through refreshQuestions(), which reuses one tile per question id.
 * User actions travel the other way: a plain method starts a coroutine through run(), the
 * coroutine may ask in a dialog, and then it calls the state, whose changed signal brings the
 * result back to refresh().
 */
#include "ui/interviews/interview_screen.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/telemetry/telemetry.h"
#include "services/voice/audio_playback.h"
#include "services/voice/interview_recorder.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/error_notice.h"
#include "ui/common/snack_bar.h"
#include "ui/interviews/interview_answer_dialog.h"
#include "ui/interviews/interview_parts.h"
#include "ui/interviews/interview_screen_dialogs.h"
#include "ui/ports/voice_views.h"
#include "ui/project/zero_idea_card.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using InterviewUi::scrolling;
using InterviewUi::setText;

// A section title: an icon and the text in the title style; the label is returned.
QWidget *sectionTitle(const QString &icon, QLabel **text, const QString &name)
{
    *text = build::label({}, TextStyle::TitleSmall);
    // The label is still empty here and the object name goes to the row, not to the label. The
    // titles with counts are written later through the pointer handed back in `text`, so the
    // caller has to keep it.
    QWidget *row = Row().add(build::icon(icon, 18, NolvaTokens::current().primary())).add(*text, 1).widget();
    row->setObjectName(name);
    return row;
}

// Takes its own copy, so the caller's string stays as it was: "model a" gives "Model a". Only the
// first character changes.
QString upperFirst(QString text)
{
    // An empty label is a normal input here, and indexing position 0 of an empty string would be
    // out of range.
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}

} // namespace

// The order matters: the state comes first because later steps capture or read it, then all
// widgets, then the signal connections, and the first refresh() last, since refresh() dereferences
// nearly every widget made here.
InterviewScreen::InterviewScreen(const Project &project, std::function<void()> openDocuments, bool express,
                                 QWidget *parent)
    : QWidget(parent), _project(project), _openDocuments(std::move(openDocuments)), _express(express)
{
    setObjectName(QStringLiteral("interview.screen"));
    _state = new InterviewScreenState(project, this);
    const NolvaTokens tokens = NolvaTokens::current();

    // Header.
    _dot = build::icon(QStringLiteral("fiber_manual_record"), 14, NolvaTokens::red());
    _elapsed = build::label({}, TextStyle::TitleMedium);
    _elapsed->setObjectName(QStringLiteral("interview.elapsed"));
    // Reserves the width of a six-character time, so the header does not shift when the elapsed
    // time gains a digit.
    _elapsed->setMinimumWidth(_elapsed->fontMetrics().horizontalAdvance(QStringLiteral("000:00")));
    _title = build::label(QStringLiteral("Интервью с заказчиком"), TextStyle::TitleMedium);
    _title->setObjectName(QStringLiteral("interview.title"));
    QToolButton *reload = build::iconButton(QStringLiteral("refresh"), 20, tokens.muted(), QStringLiteral("Обновить"),
                                            QStringLiteral("interview.refresh"));
    connect(reload, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("interview.refresh"), [this] {
                run(_state->load(), QStringLiteral("interview load"));
            }));
    VoiceViews *voice = Ports::get<VoiceViews>();
    // The warning bar can come from the voice port. If there is no port, or it returns null, a
    // plain red label takes its place, so _silent is non-null from here on and refresh() can use
    // it without a check.
    _silent = voice ? voice->micSilentBar(this) : nullptr;
    if (!_silent) {
        _silent = build::label(QStringLiteral("Микрофон молчит: запись идёт, но звука в ней нет. Проверьте доступ к "
                                              "микрофону и выбранное устройство — иначе от разговора останется пустой "
                                              "файл."),
                               TextStyle::BodySmall, NolvaTokens::red(), true);
    }
    _silent->setObjectName(QStringLiteral("interview.mic-silent"));
    _silent->hide();

    // Error view.
    auto *errorPage = new QWidget;
    _errorColumn = new QVBoxLayout(errorPage);
    _errorColumn->setContentsMargins(16, 16, 16, 16);
    // Null is passed for the text label because the sentence on this card stays fixed; only the
    // model line is changed later. The interview page has its own card and does rewrite the
    // sentence.
    _errorThinking = thinkingCard(nullptr, &_errorThinkingModel);
    _errorThinking->setObjectName(QStringLiteral("interview.error.thinking"));
    // Starts with an empty error that refresh() replaces. Its callback runs the same load as the
    // refresh button in the header.
    _notice = new ErrorNotice(
        CaughtError{}, [this] { run(_state->load(), QStringLiteral("interview load")); }, false);
    _notice->setObjectName(QStringLiteral("interview.error"));
    _errorColumn->addWidget(_errorThinking);
    _errorColumn->addWidget(_notice);
    _errorColumn->addStretch(1);
    _errorView = scrolling(errorPage);

    // Loading view.
    auto *spin = new QProgressBar;
    // A range of 0 to 0 puts QProgressBar into its busy mode, which moves without showing a share
    // of work done.
    spin->setRange(0, 0);
    spin->setTextVisible(false);
    spin->setMaximumWidth(200);
    _loading = new QWidget;
    _loading->setObjectName(QStringLiteral("interview.loading"));
    auto *loadingBox = new QVBoxLayout(_loading);
    loadingBox->addStretch();
    loadingBox->addWidget(spin, 0, Qt::AlignCenter);
    loadingBox->addStretch();

    // Questions panel.
    auto *questions = new QWidget;
    questions->setObjectName(QStringLiteral("interview.questions"));
    _questionsColumn = new QVBoxLayout(questions);
    _questionsColumn->setContentsMargins(16, 12, 12, 16);
    _questionsColumn->setSpacing(8);
    _thinking = thinkingCard(&_thinkingText, &_thinkingModel);
    _thinking->setObjectName(QStringLiteral("interview.thinking"));
    _failedText = build::label({}, TextStyle::BodyMedium, {}, true);
    QPushButton *retry
        = build::button(build::Button::Filled, QStringLiteral("Повторить"), QStringLiteral("interview.retry"));
    // This button and the one that searches for questions both end in retryStep(); they differ in
    // the card they sit on and in the telemetry name.
    connect(retry, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("interview.retry"), [this] { retryStep(); }));
    _failed = Card(QStringLiteral("interview.agent-failed"))
                  .fill(tokens.dark() ? QColor(0xFF3A1F22) : QColor(0xFFFDECEC))
                  .radius(10)
                  .inset(12)
                  .add(Row()
                           .add(build::icon(QStringLiteral("error"), 20, NolvaTokens::red()), 0, Qt::AlignTop)
                           .add(_failedText, 1)
                           .layout())
                  .add(retry, 0, Qt::AlignLeft)
                  .frame();
    QWidget *askHead
        = sectionTitle(QStringLiteral("help_outline"), &_askTitle, QStringLiteral("interview.section.ask"));
    _offRecordHint = build::label(QStringLiteral("Интервью не идёт: ответы, прозвучавшие вне записи, можно вписать "
                                                 "руками — кнопка с карандашом в строке вопроса."),
                                  TextStyle::BodySmall, tokens.muted(), true);
    _offRecordHint->setObjectName(QStringLiteral("interview.off-record"));
    _noPendingPlain = build::label(QStringLiteral("Открытых вопросов нет — агент дополнит список после новых ответов"),
                                   TextStyle::BodyMedium, tokens.muted(), true);
    _noPendingPlain->setObjectName(QStringLiteral("interview.no-pending"));
    _noPendingText = build::label({}, TextStyle::BodyMedium, {}, true);
    QPushButton *find = build::button(build::Button::Text, QStringLiteral("Поискать вопросы"),
                                      QStringLiteral("interview.find-questions"), QStringLiteral("search"));
    connect(find, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("interview.find-questions"), [this] { retryStep(); }));
    _noPendingCard = Card(QStringLiteral("interview.no-pending.card"))
                         .fill(tokens.primarySoft())
                         .radius(10)
                         .inset(12)
                         .add(Row()
                                  .add(build::icon(QStringLiteral("info"), 20, tokens.primary()), 0, Qt::AlignTop)
                                  .add(_noPendingText, 1)
                                  .layout())
                         .add(find, 0, Qt::AlignLeft)
                         .frame();
    // Makes a box without a parent. Each one gets its owner when it is added to _questionsColumn
    // below, while the TileColumn only keeps a pointer to it, so the box has to stay in that
    // column as long as tiles are being taken.
    auto column = [] {
        auto *box = new QVBoxLayout;
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(6);
        return box;
    };
    QVBoxLayout *pendingBox = column();
    QVBoxLayout *flightBox = column();
    QVBoxLayout *answeredBox = column();
    QVBoxLayout *dismissedBox = column();
    _pending = new TileColumn(pendingBox);
    _flight = new TileColumn(flightBox);
    _answered = new TileColumn(answeredBox);
    _dismissed = new TileColumn(dismissedBox);
    _flightHead
        = sectionTitle(QStringLiteral("hourglass_empty"), &_flightTitle, QStringLiteral("interview.section.flight"));
    _answeredHead
        = sectionTitle(QStringLiteral("check_circle"), &_answeredTitle, QStringLiteral("interview.section.answered"));
    _dismissedHead
        = sectionTitle(QStringLiteral("close"), &_dismissedTitle, QStringLiteral("interview.section.dismissed"));
    // This is the order from top to bottom. The idea card is not among these widgets because
    // refreshQuestions() creates it on demand and inserts it at index 0, above everything added
    // here.
    _questionsColumn->addWidget(_thinking);
    _questionsColumn->addWidget(_failed);
    _questionsColumn->addWidget(askHead);
    _questionsColumn->addWidget(_offRecordHint);
    _questionsColumn->addWidget(_noPendingPlain);
    _questionsColumn->addWidget(_noPendingCard);
    _questionsColumn->addLayout(pendingBox);
    _questionsColumn->addWidget(_flightHead);
    _questionsColumn->addLayout(flightBox);
    _questionsColumn->addWidget(_answeredHead);
    _questionsColumn->addLayout(answeredBox);
    _questionsColumn->addWidget(_dismissedHead);
    _questionsColumn->addLayout(dismissedBox);
    _questionsColumn->addStretch(1);

    // Side panel.
    auto *side = new QWidget;
    side->setObjectName(QStringLiteral("interview.side"));
    auto *sideColumn = new QVBoxLayout(side);
    sideColumn->setContentsMargins(12, 12, 16, 16);
    sideColumn->setSpacing(12);
    // The cards receive the screen as their first argument and have no parent yet; adding them to
    // sideColumn below gives them one.
    _coverage = new CoverageCard(this);
    _digest = new DigestCard(this);
    _recorder = new RecorderCard(this);
    _recordings = new RecordingsCard(this);
    _queue = new QueueCard(this);
    sideColumn->addWidget(_coverage);
    sideColumn->addWidget(_digest);
    sideColumn->addWidget(_recorder);
    sideColumn->addWidget(_recordings);
    sideColumn->addWidget(_queue);
    sideColumn->addStretch(1);

    _interviewView = new QWidget;
    _interviewView->setObjectName(QStringLiteral("interview.view"));
    auto *split = new QHBoxLayout(_interviewView);
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);
    auto *line = new QFrame;
    line->setFrameShape(QFrame::VLine);
    line->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(tokens.border())));
    // Stretch factors 3 and 2 share the width: of 1000 free pixels about 600 go to the questions
    // and 400 to the side panel, as far as minimum sizes allow. Both halves scroll on their own.
    split->addWidget(scrolling(questions), 3);
    split->addWidget(line);
    split->addWidget(scrolling(side), 2);

    _body = new QStackedWidget;
    _body->addWidget(_errorView);
    _body->addWidget(_loading);
    _body->addWidget(_interviewView);

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addLayout(Row(8, QMargins(16, 10, 10, 6)).add(_dot).add(_elapsed).add(_title).stretch().add(reload).layout());
    page->addWidget(_silent);
    page->addWidget(_body, 1);

    // One slot serves state changes and playback changes alike, so refresh() may run often and has
    // to be cheap when nothing relevant differs.
    connect(_state, &InterviewScreenState::changed, this, &InterviewScreen::refresh);
    connect(_state, &InterviewScreenState::message, this, [this](const QString &text) { SnackBar::show(this, text); });
    connect(AudioPlayback::instance(), &AudioPlayback::changed, this, &InterviewScreen::refresh);
    // Fills the labels and selects a page before the first signal arrives. The widget is not
    // visible yet, so this call reports no screen to telemetry; showEvent() does that.
    refresh();
}

// The four TileColumn objects are not QObjects, so no parent deletes them. TileColumn declares no
// destructor of its own, so deleting it drops only the bookkeeping; the tiles are widgets and go
// with their widget parents, as does _state.
InterviewScreen::~InterviewScreen()
{
    delete _pending;
    delete _flight;
    delete _answered;
    delete _dismissed;
}

// Hands back labels through its pointers. `text` may be null when the caller will not change the
// sentence, but `model` is written without a check and must point to a valid variable.
QWidget *InterviewScreen::thinkingCard(QLabel **text, QLabel **model)
{
    const NolvaTokens tokens = NolvaTokens::current();
    auto *spinner = new BusySpinner(16, tokens.primary());
    spinner->setRunning(true);
    QLabel *line = build::label(QStringLiteral("Агент обдумывает ответ и готовит следующие вопросы"),
                                TextStyle::BodyMedium, {}, true);
    *model = build::label({}, TextStyle::BodySmall, tokens.muted());
    (*model)->setObjectName(QStringLiteral("interview.thinking.model"));
    if (text)
        *text = line;
    auto *texts = new QVBoxLayout;
    texts->addWidget(line);
    texts->addWidget(*model);
    return Card()
        .fill(tokens.dark() ? QColor(0xFF1B2C4A) : QColor(0xFFEAF1FD))
        .radius(10)
        .inset(12)
        .add(Row().add(spinner, 0, Qt::AlignTop).add(texts, 1).layout())
        .frame();
}

// Both accepted operations start a load at once; any other name is ignored, and the arguments are
// not used.
void InterviewScreen::projectCall(const QString &op, const QJsonObject &)
{
    if (op == QLatin1String("load") || op == QLatin1String("scheduleLoad"))
        run(_state->load(), QStringLiteral("interview load"));
}

void InterviewScreen::openDocuments()
{
    // The callback is optional, and calling an empty std::function throws std::bad_function_call.
    if (_openDocuments)
        _openDocuments();
}

// The one place where this class starts a coroutine from ordinary code. Nobody awaits the task, so
// it is moved into detach() together with this screen and a label that names the work.
void InterviewScreen::run(QCoro::Task<void> task, const QString &what)
{
    detach(std::move(task), this, what);
}

void InterviewScreen::showEvent(QShowEvent *event)
{
    // Qt marks a widget visible before it delivers the show event, so the refresh() that follows
    // passes the isVisible() check and reports the screen.
    QWidget::showEvent(event);
    refresh();
}

// Can be called at any time after construction and works from the current state alone. The header
// and the last three cards are brought up to date on each call, while the questions, coverage and
// digest are redrawn only when their inputs changed.
void InterviewScreen::refresh()
{
    ++_updates;
    const InterviewRecorder *recorder = InterviewRecorder::instance();
    const bool here = _state->recordingHere();
    // Signals also arrive while the tab is hidden; without this check telemetry would record a
    // screen that nobody is looking at.
    if (isVisible())
        Telemetry::screen(here ? QStringLiteral("project/interview/record")
                               : QStringLiteral("project/interview/questions"),
                          _project.id);
    // The dot and the time replace the title while this project is being recorded. The recorder's
    // values are read only in that case, since otherwise it may be idle or busy with another
    // project.
    _dot->setVisible(here);
    _elapsed->setVisible(here);
    _title->setVisible(!here);
    if (here)
        setText(_elapsed, InterviewRecorder::formatElapsed(recorder->fullElapsed()));
    _silent->setVisible(here && recorder->micSilent());

    const std::optional<InterviewState> &interview = _state->interview();
    const QString model = upperFirst(_state->modelLabel());
    // The error page is for the case where there is nothing to show. If an interview is already
    // loaded, a later error leaves it on display instead of taking the questions away.
    if (!_state->error().isEmpty() && !interview) {
        // Created on first need and then only shown or hidden, so repeated refreshes do not add a
        // second card.
        if (_state->firstIdeaMissing() && !_errorIdea) {
            _errorIdea = new ZeroIdeaCard(_project.id, QString(), [this] {
                // The flag is cleared before the call that tells the state about the new idea, so
                // a refresh in between already hides the card.
                _state->setFirstIdeaMissing(false);
                run(_state->answeredByHand(), QStringLiteral("interview idea"));
            });
            _errorIdea->setObjectName(QStringLiteral("interview.error.idea"));
            _errorColumn->insertWidget(0, _errorIdea);
        }
        if (_errorIdea)
            _errorIdea->setVisible(_state->firstIdeaMissing());
        _errorThinking->setVisible(_state->thinking());
        setText(_errorThinkingModel, model);
        _errorThinkingModel->setVisible(!model.isEmpty());
        _notice->setError(CaughtError{_state->error()});
        _body->setCurrentWidget(_errorView);
    } else if (!interview) {
        _body->setCurrentWidget(_loading);
    } else {
        _body->setCurrentWidget(_interviewView);
        // The panel and the cards above the recorder change only with the
        // state's own values, the recording's project and the answers in work.
        QString work = here ? QStringLiteral("r") : QString();
        const QMap<QString, JobRef> answering = _state->answering();
        // Builds a signature of the answers in work. With recording on and one job under key "q1",
        // status value 2, progress 0.456 and the server flag set, it is "rq1:2:46s;". Progress
        // 0.463 gives the same string, while 0.466 gives 47 and causes a redraw. QMap iterates in
        // key order, so equal jobs always produce equal text.
        for (auto it = answering.cbegin(); it != answering.cend(); ++it)
            work += it.key() + QLatin1Char(':') + QString::number(int((*it)->status)) + QLatin1Char(':')
                + QString::number(qRound((*it)->progress * 100))
                + ((*it)->server ? QStringLiteral("s;") : QStringLiteral(";"));
        // A difference in either value is enough. Both are stored before the redraw; anything new
        // that refreshQuestions() shows must be reflected in the generation or in the signature,
        // or it will stay stale on screen.
        if (_drawnGeneration != _state->generation() || _drawnWork != work) {
            _drawnGeneration = _state->generation();
            _drawnWork = work;
            refreshQuestions();
            _coverage->update(*interview);
            _digest->setVisible(interview->digestNeeded() || interview->digestReady());
            _digest->update(*interview);
        }
    }
    // These run on every call, whichever page is shown and whether or not the block above redrew,
    // so recording time, playback and job progress need not alter the generation.
    _recorder->update(*_state);
    _recordings->update(_state->recordings());
    _queue->update(_state->jobs());
    // Sent last, so a listener finds the widgets already up to date.
    Q_EMIT updated();
}

// Must run only when the state holds an interview, because the optional is dereferenced without a
// check; refresh() calls it from the branch where that is known.
void InterviewScreen::refreshQuestions()
{
    const InterviewState &interview = *_state->interview();
    const bool recording = _state->recordingHere();
    // A separate card from the one on the error page: a widget can sit in only one layout, and
    // both pages exist at the same time.
    if (_state->firstIdeaMissing() && !_idea) {
        _idea = new ZeroIdeaCard(_project.id, QString(), [this] {
            _state->setFirstIdeaMissing(false);
            run(_state->answeredByHand(), QStringLiteral("interview idea"));
        });
        _idea->setObjectName(QStringLiteral("interview.idea"));
        _questionsColumn->insertWidget(0, _idea);
    }
    if (_idea)
        _idea->setVisible(_state->firstIdeaMissing());

    // Either source is enough: the state's own flag or the agent state stored in the interview.
    // Thinking also wins over failure below, so the failure card disappears as soon as a retry is
    // under way.
    const bool thinking = _state->thinking() || interview.agentState == QLatin1String("thinking");
    _thinking->setVisible(thinking);
    setText(_thinkingText,
            interview.questions.isEmpty()
                ? QStringLiteral("Агент разбирает идею и материалы проекта — первые вопросы появятся "
                                 "здесь сами")
                : QStringLiteral("Агент обдумывает ответ и готовит следующие вопросы"));
    const QString model = upperFirst(_state->modelLabel());
    setText(_thinkingModel, model);
    _thinkingModel->setVisible(!model.isEmpty());
    const bool failed = !thinking && interview.agentState == QLatin1String("failed");
    _failed->setVisible(failed);
    if (failed)
        setText(_failedText,
                QStringLiteral("Агент не смог подготовить вопросы: ")
                    + (interview.agentError.isEmpty() ? QStringLiteral("шаг не выполнен") : interview.agentError)
                    + QStringLiteral(". Повторите, когда причина уйдёт, — или ведите интервью и "
                                     "задавайте вопросы сами: записи и ответы сохранятся."));

    // This list comes from the state, not straight from the interview, and the two may differ. The
    // title count and the tiles below both use it, so they agree with each other.
    const QList<Question> pending = _state->pending();
    setText(_askTitle, QStringLiteral("Нужно задать (") + QString::number(pending.size()) + QLatin1Char(')'));
    _offRecordHint->setVisible(!recording && !pending.isEmpty());
    // Looks at the interview's own pending list, so a title count of 0 does not by itself bring up
    // a notice. The agent must also be idle; while it is thinking or has failed, the cards above
    // tell the story.
    const bool noneOpen
        = interview.pending().isEmpty() && interview.agentState == QLatin1String("idle") && !_state->thinking();
    QStringList uncovered;
    for (const Topic &topic : interview.topics)
        if (!topic.covered)
            uncovered << topic.title;
    // Chooses between two notices. With topics A covered and B not covered, the card names B and
    // offers a search; once readyForRequirements is set, the plain line appears even though B is
    // still open. With no topics at all, the list is empty and the plain line is used as well.
    const bool plain = uncovered.isEmpty() || interview.readyForRequirements;
    _noPendingPlain->setVisible(noneOpen && plain);
    _noPendingCard->setVisible(noneOpen && !plain);
    if (noneOpen && !plain)
        setText(_noPendingText,
                QStringLiteral("Открытых вопросов нет, но не закрыты темы: ") + uncovered.join(QStringLiteral(", "))
                    + QStringLiteral(". Агент поищет, о чём ещё спросить, — или закроет тему тем, что "
                                     "уже сказано."));

    // May be empty; then no tile is marked as current.
    const std::optional<Question> current = _state->current();
    // Every list below follows the same round: begin() clears the order, take() finds or makes a
    // tile for each question, and finish() removes what was not taken. Leaving out begin() would
    // keep the keys of the last round; leaving out finish() would keep tiles of questions that
    // have moved to another list.
    _pending->begin();
    for (const Question &q : pending) {
        // The column stores plain QWidget pointers and static_cast does no check at run time, so
        // this column must be filled with QuestionTile and nothing else. The same holds for the
        // two casts further down.
        auto *tile = static_cast<QuestionTile *>(_pending->take(q.id, [this] { return new QuestionTile(this); }));
        tile->update(q, current && current->id == q.id, recording);
    }
    _pending->finish();

    const QList<Question> flight = _state->inFlight();
    const QMap<QString, JobRef> answering = _state->answering();
    _flightHead->setVisible(!flight.isEmpty());
    setText(_flightTitle, QStringLiteral("Ответ в обработке (") + QString::number(flight.size()) + QLatin1Char(')'));
    _flight->begin();
    for (const Question &q : flight) {
        auto *tile = static_cast<InFlightTile *>(_flight->take(q.id, [] { return new InFlightTile; }));
        // A question can be in flight without an entry in the map; value() then returns a default
        // JobRef, and the tile has to accept a null job. The local copy keeps the reference held
        // while update() uses the raw pointer.
        const JobRef job = answering.value(q.id);
        tile->update(q, job.get());
    }
    _flight->finish();

    const QList<Question> answered = interview.answered();
    _answeredHead->setVisible(!answered.isEmpty());
    setText(_answeredTitle, QStringLiteral("Отвечено (") + QString::number(answered.size()) + QLatin1Char(')'));
    _answered->begin();
    for (const Question &q : answered) {
        auto *tile = static_cast<AnsweredTile *>(_answered->take(q.id, [this] { return new AnsweredTile(this); }));
        tile->update(q);
    }
    _answered->finish();

    const QList<Question> dismissed = interview.dismissed();
    _dismissedHead->setVisible(!dismissed.isEmpty());
    setText(_dismissedTitle, QStringLiteral("Снято (") + QString::number(dismissed.size()) + QLatin1Char(')'));
    _dismissed->begin();
    for (const Question &q : dismissed) {
        // The factory runs only for a new key, so styling is done once and the text is set outside
        // it, on reused rows too.
        QWidget *line = _dismissed->take(q.id, [] {
            QLabel *text = build::label({}, TextStyle::BodyMedium, NolvaTokens::current().muted(), true);
            QFont font = text->font();
            font.setStrikeOut(true);
            text->setFont(font);
            // This name is the link to findChild() below. If the two differ, the lookup returns
            // null and setText() gets no label.
            text->setObjectName(QStringLiteral("text"));
            QWidget *row
                = Row()
                      .add(build::icon(QStringLiteral("close"), 16, NolvaTokens::current().muted()), 0, Qt::AlignTop)
                      .add(text, 1)
                      .widget();
            row->setObjectName(QStringLiteral("interview.dismissed"));
            return row;
        });
        setText(line->findChild<QLabel *>(QStringLiteral("text")), q.text);
    }
    _dismissed->finish();
}

// ---- Actions ----

void InterviewScreen::answerByHand(const Question &question)
{
    run(answerByHandFlow(question), QStringLiteral("interview answer by hand"));
}

// The question is taken by value because the coroutine outlives the call that started it: a
// reference into a tile or list could dangle once a refresh replaces the data while the dialog is
// open.
QCoro::Task<void> InterviewScreen::answerByHandFlow(Question question)
{
    // The screen may be destroyed while the coroutine is suspended. The other flows follow the
    // same pattern: await through the guard, then test it before touching _state or any other
    // member.
    const CoGuard guard(this);
    auto dialog = showInterviewAnswer(this, _project.id, question.id, question.text, question.rationale,
                                      question.status == QLatin1String("answered"));
    const std::optional<bool> sent = co_await guard(dialog);
    // Three results end the flow here: the screen is gone, the dialog gave no value, or it gave
    // false. The state is told only after an explicit true.
    if (!guard || !sent || !*sent)
        co_return;
    auto after = _state->answeredByHand();
    co_await guard(after);
}

void InterviewScreen::editAnswer(const Question &question)
{
    run(editAnswerFlow(question), QStringLiteral("interview answer edit"));
}

QCoro::Task<void> InterviewScreen::editAnswerFlow(Question question)
{
    const CoGuard guard(this);
    auto asking = InterviewScreenDialogs::editAnswer(this, _project.id, question);
    const std::optional<QString> text = co_await guard(asking);
    // Tests whether there is a value, not whether it has text: a cancelled dialog stops here, but
    // an empty string held in the optional would go on to sendCorrection().
    if (!guard || !text)
        co_return;
    auto send_ = _state->sendCorrection(question, *text);
    co_await guard(send_);
}

void InterviewScreen::dismiss(const Question &question)
{
    run(dismissFlow(question), QStringLiteral("interview dismiss"));
}

QCoro::Task<void> InterviewScreen::dismissFlow(Question question)
{
    const CoGuard guard(this);
    auto asking = InterviewScreenDialogs::dismissReason(this);
    const std::optional<QString> reason = co_await guard(asking);
    // As with editing, only a missing value cancels; an empty reason is still passed on with the
    // question id.
    if (!guard || !reason)
        co_return;
    auto send = _state->dismiss(question.id, *reason);
    co_await guard(send);
}

void InterviewScreen::retryStep()
{
    run(_state->retryStep(), QStringLiteral("interview step retry"));
}

void InterviewScreen::finish()
{
    run(finishFlow(), QStringLiteral("interview finish"));
}

QCoro::Task<void> InterviewScreen::finishFlow()
{
    const CoGuard guard(this);
    // Counted before the dialog opens, so the wording stays as it was at that moment even if
    // questions change meanwhile. The number serves only the text and is not passed to finish().
    const int pending = _state->finishCount();
    auto asking = InterviewScreenDialogs::confirmFinish(this, InterviewScreenState::finishText(pending));
    const bool yes = co_await guard(asking);
    if (!guard || !yes)
        co_return;
    auto stop = _state->finish();
    co_await guard(stop);
}

void InterviewScreen::showText(const QString &title, const QString &text)
{
    DialogSize::open(InterviewScreenDialogs::textDialog(this, title, text));
}

void InterviewScreen::openDigest()
{
    run(openDigestFlow(), QStringLiteral("interview digest"));
}

QCoro::Task<void> InterviewScreen::openDigestFlow()
{
    const CoGuard guard(this);
    // Declared outside the try block because the dialog that needs it opens after the block, where
    // errors from building the dialog are not mistaken for a failed fetch.
    QString text;
    try {
        auto fetch = _state->digestText();
        text = co_await guard(fetch);
    } catch (...) {
        // The fetch can also fail after the screen has gone, and the snack bar needs a living
        // widget, so the guard is tested in the handler too.
        if (guard)
            SnackBar::show(this, errorText(std::current_exception()));
        // The failure has been shown to the user, so the coroutine ends normally and the exception
        // does not travel on to run().
        co_return;
    }
    if (!guard)
        co_return;
    DialogSize::open(InterviewScreenDialogs::digestDialog(this, text));
}
