/*
 * Builds the bar's widgets in the constructor and afterwards only shows, hides and relabels them.
 * A click goes to ConferenceInterviewBarState, and the widgets are not touched in the click
 * handlers. The state answers with its changed signal, and refresh() then redraws everything from
 * the state and the shared InterviewRecorder. The bar has no timer of its own, so the elapsed
 * times move only when that signal arrives. TwoLineLabel keeps a question of any length within a
 * fixed height, so the strip does not jump between questions.
 */
#include "ui/interviews/conference_interview_bar.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/interviews/conference_interview_bar_state.h"
#include "services/telemetry/telemetry.h"
#include "services/voice/interview_recorder.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/material_icons.h"
#include "ui/interviews/interview_parts.h"
#include "ui/ports/voice_views.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

// A plain text of at most two lines; a longer one ends in an ellipsis. The
// whole text stays in fullText() and the tool tip.
class TwoLineLabel final : public QLabel
{
public:
    // The Ignored horizontal policy lets the layout make the label narrower than its text, so a
    // long question cannot widen the bar. The height is fixed at two lines plus 2 pixels whatever
    // the text: a line spacing of 17 gives 36.
    TwoLineLabel()
    {
        setWordWrap(true);
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setFixedHeight(fontMetrics().lineSpacing() * 2 + 2);
    }
    void setFullText(const QString &text)
    {
        // refresh() passes the question on each state change, so an unchanged text returns here
        // before the tool tip and the line breaking are done again.
        if (text == _full)
            return;
        _full = text;
        setToolTip(text);
        fit();
    }
    QString fullText() const { return _full; }

protected:
    // The break positions depend on the width, so the text is cut again from the full one on each
    // resize.
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        fit();
    }

private:
    // Breaks the full text at the current width with QTextLayout and keeps what two lines hold.
    // QLabel then wraps the joined result by itself, so no line break is inserted between the
    // parts.
    void fit()
    {
        // Before the first layout the content can have no width; the minimum of 1 keeps a positive
        // width for the line breaking and the eliding.
        const int width = std::max(1, contentsRect().width());
        QTextLayout layout(_full, font());
        layout.beginLayout();
        QString shown;
        for (int line = 0; line < 2; ++line) {
            QTextLine l = layout.createLine();
            if (!l.isValid())
                break;
            // The line has no usable extent until its width is set, so this must come before
            // textStart() and textLength() are read.
            l.setLineWidth(width);
            const QString part = _full.mid(l.textStart(), l.textLength());
            // Only the second line can be cut. With 100 characters, a first line of 40 and a
            // second of 38, the second ends at 78, so everything from position 40 is elided to one
            // line's width. If it ended at 100, it would be taken as it is.
            if (line == 1 && l.textStart() + l.textLength() < _full.size())
                shown += fontMetrics().elidedText(_full.mid(l.textStart()).simplified(), Qt::ElideRight, width);
            else
                shown += part;
        }
        layout.endLayout();
        // Setting a label's text asks for a new layout, which can resize it and lead back here;
        // skipping an equal text ends that circle.
        if (text() != shown)
            setText(shown);
    }

    // The uncut text. QLabel::text() holds only the shortened one, from which a wider label could
    // not recover the rest.
    QString _full;
};

namespace {

using InterviewUi::setText;

// Plain text is forced because QLabel otherwise guesses the format, and an error message
// containing markup would be drawn as rich text.
QLabel *small(const QString &text, const QColor &color)
{
    QLabel *l = build::label(text, TextStyle::BodySmall, color, true);
    l->setTextFormat(Qt::PlainText);
    return l;
}

} // namespace

ConferenceInterviewBar::ConferenceInterviewBar(const Project &project, QWidget *parent)
    : QFrame(parent), _project(project)
{
    setObjectName(QStringLiteral("conf-interview"));
    // The state is a child of the bar, so the raw pointer captured by the click handlers below
    // stays valid as long as their connections to the bar.
    _state = new ConferenceInterviewBarState(project, this);
    const NolvaTokens tokens = NolvaTokens::current();
    ConferenceInterviewBarState *state = _state;

    _elsewhere = small(QStringLiteral("Идёт запись интервью в другом проекте"), tokens.muted());
    _elsewhere->setObjectName(QStringLiteral("conf-interview.elsewhere"));

    // Not recording.
    _start = build::button(build::Button::Outlined, QStringLiteral("Запись интервью"),
                           QStringLiteral("conf-interview.start"));
    _start->setIcon(MaterialIcons::icon(QStringLiteral("fiber_manual_record"), 14, NolvaTokens::red()));
    connect(_start, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("conf-interview.start"), [this, state] {
                run(state->start(), QStringLiteral("interview bar start"));
            }));
    _hint = small({}, tokens.muted());
    _hint->setObjectName(QStringLiteral("conf-interview.hint"));
    _idle = Row(12).add(_start).add(_hint, 1).widget();

    // Recording.
    VoiceViews *voice = Ports::get<VoiceViews>();
    // The view is optional twice over: the port may be absent, or it may return no widget. The
    // plain label takes its place in both cases, so refresh() can use _silent without a null
    // check.
    _silent = voice ? voice->micSilentBar(this) : nullptr;
    if (!_silent)
        _silent = small(QStringLiteral("Микрофон молчит: запись идёт, но звука в ней нет. Проверьте доступ к "
                                       "микрофону и выбранное устройство — иначе от разговора останется пустой файл."),
                        NolvaTokens::red());
    _silent->setObjectName(QStringLiteral("conf-interview.mic-silent"));
    _elapsed = build::label({}, TextStyle::BodyMedium);
    _elapsed->setObjectName(QStringLiteral("conf-interview.elapsed"));
    _ask = build::button(build::Button::Filled, QStringLiteral("Я задал вопрос"), QStringLiteral("conf-interview.ask"));
    _ask->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 8px; "
                                       "padding: 6px 14px; } QPushButton:disabled { color: %3; }")
                            .arg(NolvaTokens::css(tokens.primarySoft()), NolvaTokens::css(tokens.primary()),
                                 NolvaTokens::css(tokens.muted())));
    connect(_ask, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("conf-interview.ask"), [this, state] {
                run(state->askPressed(), QStringLiteral("interview bar ask"));
            }));
    _answerTime = build::label({}, TextStyle::BodyMedium, tokens.muted());
    _answerTime->setObjectName(QStringLiteral("conf-interview.answer-elapsed"));
    _pause = build::button(build::Button::Outlined, QStringLiteral("Я говорю"), QStringLiteral("conf-interview.pause"));
    // Pause and resume are plain calls on the state, unlike start, ask, answer and finish, which
    // return coroutines and go through run().
    connect(_pause, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("conf-interview.pause"), [state] { state->pause(); }));
    _resume = build::button(build::Button::Outlined, QStringLiteral("Заказчик говорит"),
                            QStringLiteral("conf-interview.resume"));
    connect(_resume, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("conf-interview.resume"), [state] { state->resume(); }));
    _done = build::button(build::Button::Filled, QStringLiteral("Ответ получен"),
                          QStringLiteral("conf-interview.answered"));
    connect(_done, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("conf-interview.answered"), [this, state] {
                run(state->answerDone(), QStringLiteral("interview bar answer"));
            }));
    _finish = build::iconButton(QStringLiteral("stop_circle"), 22, NolvaTokens::red(),
                                QStringLiteral("Завершить интервью"), QStringLiteral("conf-interview.finish"));
    connect(_finish, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("conf-interview.finish"), [this, state] {
                run(state->finish(), QStringLiteral("interview bar finish"));
            }));
    // The row holds the buttons of all answer phases at once, and refresh() picks the visible
    // ones. With no answer open that is _ask; while one is recorded, _answerTime, _pause and
    // _done; while it is paused, _answerTime, _resume and _done. _finish stays throughout.
    QWidget *timeRow = Row(10)
                           .add(build::icon(QStringLiteral("fiber_manual_record"), 14, NolvaTokens::red()))
                           .add(_elapsed)
                           .stretch()
                           .add(_ask)
                           .add(_answerTime)
                           .add(_pause)
                           .add(_resume)
                           .add(_done)
                           .add(_finish)
                           .widget();

    _spinner = new BusySpinner(14, tokens.primary());
    _waiting = Row(8)
                   .add(_spinner)
                   .add(small(QStringLiteral("Агент обдумывает ответ и готовит вопросы"), tokens.muted()), 1)
                   .widget();
    _waiting->setObjectName(QStringLiteral("conf-interview.waiting"));

    _counts = build::label({}, TextStyle::LabelSmall, tokens.primary());
    _counts->setObjectName(QStringLiteral("conf-interview.counts"));
    _counts->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 10px; padding: 2px 10px; }")
                               .arg(NolvaTokens::css(tokens.primarySoft())));
    _question = new TwoLineLabel;
    _question->setObjectName(QStringLiteral("conf-interview.question"));
    _prev = build::iconButton(QStringLiteral("chevron_left"), 20, tokens.muted(), QStringLiteral("Предыдущий вопрос"),
                              QStringLiteral("conf-interview.prev"));
    connect(_prev, &QToolButton::clicked, this,
            Telemetry::on(QStringLiteral("conf-interview.prev"), [state] { state->step(-1); }));
    _position = build::label({}, TextStyle::BodySmall, tokens.muted());
    _position->setObjectName(QStringLiteral("conf-interview.position"));
    _next = build::iconButton(QStringLiteral("chevron_right"), 20, tokens.muted(), QStringLiteral("Следующий вопрос"),
                              QStringLiteral("conf-interview.next"));
    connect(_next, &QToolButton::clicked, this,
            Telemetry::on(QStringLiteral("conf-interview.next"), [state] { state->step(1); }));
    // The question takes the stretch, so the counts and the arrows keep their own width and only
    // the question is shortened in a narrow bar.
    _strip = Row(10).add(_counts).add(_question, 1).add(_prev).add(_position).add(_next).widget();
    _strip->setObjectName(QStringLiteral("conf-interview.strip"));

    _recording = new QWidget;
    auto *rec = new QVBoxLayout(_recording);
    rec->setContentsMargins(0, 0, 0, 0);
    rec->setSpacing(6);
    rec->addWidget(_silent);
    rec->addWidget(timeRow);
    rec->addWidget(_waiting);
    rec->addWidget(_strip);

    _error = small({}, NolvaTokens::red());
    _error->setObjectName(QStringLiteral("conf-interview.error"));
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(6);
    column->addWidget(_elsewhere);
    column->addWidget(_idle);
    column->addWidget(_recording);
    column->addWidget(_error);
    setStyleSheet(QStringLiteral("QFrame#conf-interview { border-top: 1px solid %1; border-bottom: 1px solid %1; }")
                      .arg(NolvaTokens::css(tokens.border())));

    connect(_state, &ConferenceInterviewBarState::changed, this, &ConferenceInterviewBar::refresh);
    // The signal reports only later changes, so the first drawing is made here. It needs all
    // widgets above to exist, since refresh() uses them without null checks.
    refresh();
}

ConferenceInterviewBar::~ConferenceInterviewBar() = default;

// A click handler cannot await a coroutine, so the task is handed to detach() together with this
// bar and a name for the action.
void ConferenceInterviewBar::run(QCoro::Task<void> task, const QString &what)
{
    detach(std::move(task), this, what);
}

// Redraws the bar from scratch and can be called at any time. The part up to the early return
// covers all situations; the rest applies only while this project is being recorded.
void ConferenceInterviewBar::refresh()
{
    const InterviewRecorder *recorder = InterviewRecorder::instance();
    const bool elsewhere = _state->recordingElsewhere();
    const bool here = _state->recordingHere();
    _elsewhere->setVisible(elsewhere);
    // The idle row needs both flags false: while another project records, only the notice about it
    // is shown and no start button is offered.
    _idle->setVisible(!here && !elsewhere);
    _recording->setVisible(here);
    // Another project's recorder error is not this bar's.
    const QString error = elsewhere ? QString() : recorder->error();
    // The error is drawn before the early return, so a message is also visible when nothing is
    // being recorded, for example after a start that failed.
    setText(_error, error);
    _error->setVisible(!error.isEmpty());
    // The hint is part of the idle row, so the answer device is looked up only while that row is
    // visible.
    if (!here && !elsewhere)
        setText(_hint, ConferenceInterviewBarState::deviceHint(AppSettings::instance()->answerDevice()));
    // This must stay above the early return: when the recording ends while an answer is still
    // being digested, the spinner has to be stopped although its row is already hidden.
    _spinner->setRunning(here && _state->waiting());
    if (!here)
        return;

    // The division is between integers, so the warning appears when the count reaches 20000: 19999
    // / 1000 gives 19 and keeps it hidden, 20000 / 1000 gives 20 and shows it.
    _silent->setVisible(recorder->silentFor().count() / 1000 > 19);
    setText(_elapsed, QStringLiteral("Интервью идёт · ") + ConferenceInterviewBarState::fmt(recorder->fullElapsed()));
    const AnswerPhase phase = recorder->phase();
    // An answer counts as open both while it is recorded and while it is paused, so its time and
    // the done button remain during a pause.
    const bool open = phase != AnswerPhase::none;
    _ask->setVisible(!open);
    const QString askText = _state->opening() ? QStringLiteral("Открываю запись…") : QStringLiteral("Я задал вопрос");
    // While the recording is being opened no answer is open yet, so the button is still visible.
    // It then changes its caption and is disabled, which keeps a second click from asking again.
    if (_ask->text() != askText)
        _ask->setText(askText);
    _ask->setEnabled(!_state->opening());
    _answerTime->setVisible(open);
    if (open)
        setText(_answerTime, QStringLiteral("ответ ") + ConferenceInterviewBarState::fmt(recorder->answerElapsed()));
    _pause->setVisible(phase == AnswerPhase::recording);
    _resume->setVisible(phase == AnswerPhase::paused);
    _done->setVisible(open);
    _waiting->setVisible(_state->waiting());

    // Without a current question the whole strip is hidden and the return below leaves its labels
    // as they were; they are filled again before it is next shown.
    const std::optional<Question> current = _state->current();
    _strip->setVisible(current.has_value());
    if (!current)
        return;
    const ConferenceInterviewBarState::Counts counts = _state->counts();
    setText(_counts, ConferenceInterviewBarState::countsLine(counts));
    _question->setFullText(current->text);
    // With a single question left there is nothing to step through, so the arrows and the position
    // disappear together.
    const bool several = counts.remaining > 1;
    const int index = _state->index();
    _prev->setVisible(several);
    _position->setVisible(several);
    _next->setVisible(several);
    if (several) {
        // The index counts from 0 and the shown position from 1. With 3 remaining, index 0
        // disables _prev and shows 1/3, and index 2 disables _next, as 2 < 2 is false, and shows
        // 3/3.
        _prev->setEnabled(index > 0);
        _next->setEnabled(index < counts.remaining - 1);
        setText(_position, QStringLiteral("%1/%2").arg(QString::number(index + 1), QString::number(counts.remaining)));
    }
}
