/*
 * Shows a conversation with Kelra about one task or meeting, as text or as a voice talk in a room.
 * send and talk are coroutines that share _busy, so a question and a join never overlap; each
 * changes the members and calls render, which rebuilds the list of rows from _messages. talk gets
 * a pass, joins and switches the stack to the room page, and hangUp leaves and switches back. The
 * screen can be destroyed during any wait, so the coroutines test their guard before touching
 * members, and whoever notices the end of a joined talk leaves the room.
 */
#include "ui/standups/kelra_ask_screen.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/nolva_theme.h"
#include "services/api/error_text.h"
#include "services/standups/standup_room.h"
#include "services/standups/standup_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/keyed_rows.h"
#include "ui/common/markdown_view.h"
#include "ui/ports/meetings_views.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

KelraAskScreen::KelraAskScreen(const QString &kind, const QString &targetId, const QString &targetTitle,
                               QWidget *parent)
    : StandupPage(QStringLiteral("kelra-ask/") + kind, QStringLiteral("kelra-ask"), parent), _kind(kind),
      _targetId(targetId), _targetTitle(targetTitle)
{
    setTitle(QStringLiteral("Спросить Келру"));
    const NolvaTokens tokens = NolvaTokens::current();
    _voice = build::button(build::Button::Outlined, QStringLiteral("Голосом"), QStringLiteral("kelra-ask.voice"),
                           QStringLiteral("mic"));
    StandupUi::onClick(_voice, QStringLiteral("kelra-ask.voice"),
                       [this] { detach(talk(), this, QStringLiteral("a voice talk with Kelra")); });
    addAction(_voice);
    _stack = new QStackedWidget;
    auto *textPage = new QWidget;
    auto *textColumn = new QVBoxLayout(textPage);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(0);
    _roomPage = new QWidget;
    _roomPage->setObjectName(QStringLiteral("kelra-ask.room"));
    auto *roomColumn = new QVBoxLayout(_roomPage);
    roomColumn->setContentsMargins(0, 0, 0, 0);
    // The order fixes the indices: 0 is the text page that hangUp returns to, 1 is the room page
    // that showRoom opens.
    _stack->addWidget(textPage);
    _stack->addWidget(_roomPage);
    body()->addWidget(_stack, 1);
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(16, 8, 16, 8);
    // Any kind other than "task" gets the meeting text.
    const QString intro = _kind == QLatin1String("task")
        ? QStringLiteral("О задаче «%1»: откуда она, что о ней говорили. Попросите — перенесёт срок.").arg(_targetTitle)
        : QStringLiteral("О встрече «%1»: что решили, кто что обещал, что мешает. Попросите — поставит или перенесёт "
                         "задачу.")
              .arg(_targetTitle);
    QLabel *introLabel = build::label(intro, TextStyle::BodyMedium, tokens.muted(), true);
    introLabel->setObjectName(QStringLiteral("kelra-ask.intro"));
    column->addWidget(introLabel);
    auto *conversation = new QVBoxLayout;
    conversation->setSpacing(8);
    column->addLayout(conversation);
    // Must exist before the render at the end of the constructor, which puts the first rows into
    // it.
    _bubbles = std::make_unique<KeyedRows>(conversation);
    column->addStretch(1);
    _scroll = new QScrollArea;
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidget(inner);
    textColumn->addWidget(_scroll, 1);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(16, 8, 16, 12);
    _question = new QLineEdit;
    _question->setObjectName(QStringLiteral("kelra-ask.question"));
    _question->setPlaceholderText(QStringLiteral("Вопрос Келры…"));
    // Enter and the button lead to the same send, which ignores an empty question and a second
    // call while busy.
    connect(_question, &QLineEdit::returnPressed, this, Telemetry::on(QStringLiteral("kelra-ask.send"), [this] {
                detach(send(), this, QStringLiteral("a question to Kelra"));
            }));
    _send = build::button(build::Button::Filled, QStringLiteral("Отправить"), QStringLiteral("kelra-ask.send"),
                          QStringLiteral("send"));
    StandupUi::onClick(_send, QStringLiteral("kelra-ask.send"),
                       [this] { detach(send(), this, QStringLiteral("a question to Kelra")); });
    row->addWidget(_question, 1);
    row->addWidget(_send);
    textColumn->addLayout(row);
    render();
}

// Ends a talk that is still running when the screen closes, unless hangUp has already asked to
// leave. The task gets no context object, because this one is about to vanish while the leaving
// goes on.
KelraAskScreen::~KelraAskScreen()
{
    // A room another screen joined since is not the talk's to leave.
    if (_inRoom && !_hangingUp && StandupRoom::holds(_conferenceId))
        detach(StandupRoom::leaveKelraTalk(), nullptr, QStringLiteral("leaving the talk with Kelra"));
}

// Carries over the role and the text of each message in order; the actions are left out.
QList<KelraTurn> KelraAskScreen::history(const QList<Message> &messages)
{
    QList<KelraTurn> out;
    for (const Message &m : messages)
        out << KelraTurn{m.role, m.content};
    return out;
}

QCoro::Task<void> KelraAskScreen::send()
{
    const CoGuard guard(this);
    const QString question = _question->text().trimmed();
    if (question.isEmpty() || _busy)
        co_return;
    // Taken before the new question is appended, because askKelra receives the question separately
    // and would otherwise get it twice.
    const QList<KelraTurn> earlier = history(_messages);
    _messages << Message{QStringLiteral("user"), question, {}};
    _question->clear();
    _busy = true;
    render();
    // Filled with either the reply or the error text, so each question gets a bubble in answer
    // while the screen lives.
    Message answer{QStringLiteral("assistant"), {}, {}};
    try {
        auto asking = Standups::askKelra(_kind, _targetId, question, earlier);
        const KelraAnswer reply = co_await guard(asking);
        if (!guard)
            co_return;
        answer.content = reply.text;
        answer.actions = reply.actions;
    } catch (...) {
        // The exception may come from the screen being destroyed during the wait; then there is no
        // member left to write to.
        if (!guard)
            co_return;
        answer.content = QStringLiteral("Келра сейчас не ответила: ") + errorText(std::current_exception());
    }
    _messages << answer;
    _busy = false;
    render();
}

// Does nothing while a question is pending, during a talk or without the meetings port, which
// supplies the room's view.
QCoro::Task<void> KelraAskScreen::talk()
{
    const CoGuard guard(this);
    if (_busy || _inRoom || !Ports::get<MeetingsViews>())
        co_return;
    _busy = true;
    render();
    try {
        auto asking = StandupRoom::kelraPass(_kind, _targetId);
        const StandupRoom::KelraPass pass = co_await guard(asking);
        if (!guard)
            co_return; // gone before the room was joined: nothing to leave
        // Stored before the join so that the destructor can later compare it with the room being
        // held. _inRoom is set only after the join, so until then the destructor leaves nothing
        // and this coroutine does the clean-up, using its local pass because the members may be
        // gone.
        _conferenceId = pass.conferenceId;
        auto joining = StandupRoom::joinKelraTalk(pass);
        co_await guard(joining);
        if (!guard) {
            // Gone during the join: the talk has no screen to end it.
            if (StandupRoom::holds(pass.conferenceId))
                detach(StandupRoom::leaveKelraTalk(), nullptr, QStringLiteral("leaving the talk with Kelra"));
            co_return;
        }
        // A failed join still shows the room, with the room's error.
        _inRoom = true;
        showRoom();
    } catch (...) {
        if (!guard)
            co_return;
        // Only a failure that reaches this handler is shown as a snack; the text page stays in
        // front.
        StandupUi::snack(this, errorText(std::current_exception()));
    }
    _busy = false;
    render();
}

QCoro::Task<void> KelraAskScreen::hangUp()
{
    const CoGuard guard(this);
    if (!_inRoom || _hangingUp)
        co_return;
    // Blocks a second hang-up, as both room buttons call this, and tells the destructor that the
    // leaving is already under way.
    _hangingUp = true;
    auto leaving = StandupRoom::leaveKelraTalk();
    co_await guard(leaving);
    if (!guard)
        co_return;
    _hangingUp = false;
    // Cleared only after the leave has finished, so a new talk cannot start before the old one is
    // over. The room view is kept for the next talk.
    _inRoom = false;
    _stack->setCurrentIndex(0);
    render();
}

void KelraAskScreen::showRoom()
{
    // The view is made on the first talk and reused; if none could be made, the next talk tries
    // again.
    if (!_roomView) {
        MeetingsViews::StandupRoomCalls calls;
        // Leaving and ending mean the same here, so both calls get this one function.
        const auto hang = [this] { detach(hangUp(), this, QStringLiteral("ending the talk with Kelra")); };
        calls.leave = hang;
        calls.end = hang;
        if (auto *views = Ports::get<MeetingsViews>())
            _roomView
                = views->sfuRoomView(_roomPage, QStringLiteral("Разбор с Келрой: ") + _targetTitle, std::move(calls));
        if (_roomView)
            _roomPage->layout()->addWidget(_roomView);
    }
    _stack->setCurrentIndex(1);
}

void KelraAskScreen::render()
{
    // Bubbles by message index: new ones are added, a shown one is updated
    // in place, so a selection and the scroll position stay.
    QList<KeyedRows::Row> rows;
    // The hint has its own key and gives way as soon as the first message is there.
    if (_messages.isEmpty()) {
        KeyedRows::Row hint;
        hint.key = QStringLiteral("hint");
        hint.build = [] {
            return build::label(QStringLiteral("Например: «Что решили по оплате?», «Кто что обещал к "
                                               "пятнице?», «Поставь тестировщику проверить отчёт на завтра в 4»."),
                                TextStyle::BodyMedium, NolvaTokens::current().muted(), true);
        };
        rows << hint;
    }
    for (qsizetype i = 0; i < _messages.size(); ++i) {
        const Message &m = _messages.at(i);
        const bool mine = m.role == QLatin1String("user");
        KeyedRows::Row row;
        // Messages are only ever appended, so an index keeps naming the same message and can serve
        // as the key.
        row.key = QString::number(i);
        const QList<KelraAction> actions = m.actions;
        // The role and the actions make the bubble's parts; the text is set in place.
        QStringList parts{m.role};
        for (const KelraAction &action : actions)
            parts << (action.ok ? QStringLiteral("ok") : QStringLiteral("no")) << action.say;
        // The separator is a control character, so neighbouring parts do not run together. An
        // answer with one successful action has three parts: its role, "ok" and the action's
        // words.
        row.stamp = parts.join(QChar(0x1f)).toUtf8();
        // Captures copies, not the reference to the message, because the list can move its
        // elements when it grows.
        row.build = [mine, actions]() -> QWidget * {
            const NolvaTokens tokens = NolvaTokens::current();
            auto *line = new QWidget();
            auto *layout = new QHBoxLayout(line);
            layout->setContentsMargins(0, 0, 0, 0);
            QFrame *bubble
                = Card(mine ? QStringLiteral("kelra-ask.question-bubble") : QStringLiteral("kelra-ask.answer"))
                      .fill(mine ? tokens.primary() : tokens.subtle())
                      .radius(12)
                      .inset(10)
                      .frame();
            bubble->setMaximumWidth(640);
            auto *inside = qobject_cast<QVBoxLayout *>(bubble->layout());
            if (mine) {
                // Left empty on purpose: the row's update function fills in the text, so text
                // alone does not call for a new bubble.
                inside->addWidget(build::label(QString(), TextStyle::BodyMedium, QColor(Qt::white), true));
            } else {
                inside->addWidget(new MarkdownView());
                for (const KelraAction &action : actions) {
                    const bool ok = action.ok;
                    QLabel *said
                        = build::label((ok ? QStringLiteral("✓ ") : QStringLiteral("✗ ")) + action.say,
                                       TextStyle::BodySmall, ok ? NolvaTokens::green() : NolvaTokens::red(), true);
                    said->setObjectName(QStringLiteral("kelra-ask.action"));
                    inside->addWidget(said);
                }
            }
            // A stretch before the bubble pushes a question to the right; one after it keeps an
            // answer on the left.
            if (mine)
                layout->addStretch(1);
            layout->addWidget(bubble);
            if (!mine)
                layout->addStretch(1);
            return line;
        };
        // A question bubble holds a single label, so the first one found is the right one. An
        // answer is looked up by MarkdownView instead, because its action lines are labels too.
        // Text that has not changed is not set again, which would drop the reader's selection.
        row.update = [mine, content = m.content](QWidget *line) {
            if (mine) {
                QLabel *text = line->findChild<QLabel *>();
                if (text && text->text() != content)
                    text->setText(content);
            } else if (auto *view = line->findChild<MarkdownView *>()) {
                if (view->text() != content)
                    view->setText(content);
            }
        };
        rows << row;
    }
    // _busy is also set while a voice talk is being joined, so this row shows then too.
    if (_busy) {
        KeyedRows::Row thinking;
        thinking.key = QStringLiteral("thinking");
        thinking.build = [] {
            return build::label(QStringLiteral("Келра думает…"), TextStyle::BodyMedium, NolvaTokens::current().muted());
        };
        rows << thinking;
    }
    // Read before setRows so that the two lists can be compared. The first question turns "hint"
    // into "0" and "thinking", and the reply turns that into "0" and "1"; both scroll to the end.
    // The scrolling waits for the event loop, because the bar's maximum grows only once the new
    // rows are laid out.
    const QStringList before = _bubbles->keys();
    _bubbles->setRows(rows);
    _question->setEnabled(!_busy);
    _send->setEnabled(!_busy);
    // Without the meetings port talk would return at once, so the button is hidden, as it is
    // during a talk.
    _voice->setVisible(!_inRoom && Ports::get<MeetingsViews>());
    _voice->setEnabled(!_busy);
    // To the end when a bubble came or went, not on every redraw.
    if (_bubbles->keys() != before)
        Clock::singleShot(std::chrono::milliseconds(0), this,
                          [this] { _scroll->verticalScrollBar()->setValue(_scroll->verticalScrollBar()->maximum()); });
}
