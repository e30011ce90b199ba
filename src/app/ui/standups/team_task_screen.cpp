/*
 * Shows one team task as a card that can be edited or only read, depending on what the state
 * allows. The constructor builds the fixed widgets, connects them to TeamTaskState and starts a
 * load; render() then sets texts and visibility from the state and may be run again at any time.
 * Edits go into the state's fields first and render() follows, so the buttons match the new
 * values. The title and details editors are the exception: render() leaves their text alone, and
 * fillForm() writes it when the state emits formFilled.
 */
#include "ui/standups/team_task_screen.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/nolva_theme.h"
#include "services/standups/standup_state.h"
#include "services/standups/standup_texts.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/error_notice.h"
#include "ui/common/flow_layout.h"
#include "ui/common/keyed_rows.h"
#include "ui/standups/standup_dialogs.h"
#include "ui/standups/standup_pages.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The layout makes the controls children of the new box, so hiding the box hides the caption with
// them. render() relies on this for the details editor, reaching the box through parentWidget().
QWidget *field(const QString &label, const QList<QWidget *> &controls)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(build::label(label, TextStyle::LabelSmall, NolvaTokens::current().muted()));
    for (QWidget *control : controls)
        column->addWidget(control);
    return box;
}

// The text may start empty, as it does for the status chip, which render() fills from the task's
// status.
QLabel *chip(const QString &text, const QString &name)
{
    const NolvaTokens tokens = NolvaTokens::current();
    QLabel *label = build::label(text, TextStyle::LabelMedium);
    label->setObjectName(name);
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 8px; padding: 2px 8px; }")
                             .arg(NolvaTokens::css(tokens.subtle())));
    return label;
}

} // namespace

TeamTaskScreen::TeamTaskScreen(const QString &taskId, QWidget *parent)
    : StandupPage(QStringLiteral("standups/task"), QStringLiteral("team-task"), parent)
{
    // The state is a child of the page and is created before any handler is connected, so the
    // lambdas below can use _state for as long as the page exists.
    _state = new TeamTaskState(taskId, this);
    const NolvaTokens tokens = NolvaTokens::current();
    setTitle(QStringLiteral("Задача · "));
    QPushButton *ask = build::button(build::Button::Text, QStringLiteral("Спросить Келру"),
                                     QStringLiteral("team-task.ask-kelra"), QStringLiteral("smart_toy"));
    StandupUi::onClick(ask, QStringLiteral("team-task.ask-kelra"), [this] {
        // The title passed on is the one in task(), not the text being typed, which is kept in
        // _state->title. Both arguments are read at the click, so they follow later loads.
        StandupUi::push(StandupPages::kelraAsk(QStringLiteral("task"), _state->taskId(), _state->task().title), this,
                        [this] {
                            // What was typed before asking stays; the rest follows the service.
                            detach(_state->load(true), this, QStringLiteral("the team task"));
                        });
    });
    addAction(ask);

    _stack = new QStackedWidget;
    auto *progress = new QWidget;
    auto *spinner = new BusySpinner(28, tokens.primary());
    spinner->setRunning(true);
    (new QVBoxLayout(progress))->addWidget(spinner, 0, Qt::AlignCenter);
    _error = new ErrorNotice;
    _error->setObjectName(QStringLiteral("team-task.error"));
    _error->setOnRetry([this] { load(); });

    QFrame *card = Card(QStringLiteral("team-task.card"))
                       .fill(tokens.surface())
                       .border(tokens.border())
                       .radius(12)
                       .inset(16)
                       .spacing(10)
                       .frame();
    // Everything on the card is added to this column. The cast gives null for any other kind of
    // layout, so the card's frame has to come with a vertical one.
    auto *column = qobject_cast<QVBoxLayout *>(card->layout());
    auto *chips = new QHBoxLayout;
    chips->setSpacing(6);
    _statusChip = chip(QString(), QStringLiteral("team-task.status"));
    chips->addWidget(_statusChip);
    _lateChip = chip(QStringLiteral("позже срока"), QStringLiteral("team-task.late"));
    _lateChip->hide();
    chips->addWidget(_lateChip);
    chips->addStretch(1);
    column->addLayout(chips);

    _titleEdit = new QLineEdit;
    _titleEdit->setObjectName(QStringLiteral("team-task.title"));
    _titleEdit->setFont(Typography::font(TextStyle::TitleLarge));
    // textEdited is emitted for the user's typing but not for setText(), so fillForm() can fill
    // the field without coming back here. Rendering on each edit lets the save button follow
    // dirty().
    connect(_titleEdit, &QLineEdit::textEdited, this, [this](const QString &text) {
        _state->title = text;
        render();
    });
    _titleText = build::label(QString(), TextStyle::TitleLarge, {}, true);
    _titleText->setObjectName(QStringLiteral("team-task.title.text"));
    column->addWidget(_titleEdit);
    column->addWidget(_titleText);

    _assignee = new QComboBox;
    _assignee->setObjectName(QStringLiteral("team-task.assignee"));
    // activated is emitted only when the user chooses an entry. fillChoices() clears and reselects
    // the box during render(), and with currentIndexChanged that would write back into the state
    // and render again.
    connect(_assignee, &QComboBox::activated, this,
            Telemetry::onArg<int>(QStringLiteral("team-task.assignee"), [this](int) {
                _state->assigneeId = _assignee->currentData().toString();
                render();
            }));
    _assigneeText = build::label(QString());
    _assigneeText->setObjectName(QStringLiteral("team-task.assignee.text"));
    _dueDay = build::button(build::Button::Outlined, QStringLiteral("без срока"), QStringLiteral("team-task.due-date"),
                            QStringLiteral("event"));
    StandupUi::onClick(_dueDay, QStringLiteral("team-task.due-date"),
                       [this] { detach(pickDay(), this, QStringLiteral("the due day")); });
    _dueTime = build::button(build::Button::Text, QStringLiteral("без времени"), QStringLiteral("team-task.due-time"),
                             QStringLiteral("schedule"));
    StandupUi::onClick(_dueTime, QStringLiteral("team-task.due-time"),
                       [this] { detach(pickTime(), this, QStringLiteral("the due time")); });
    _clearTime = build::iconButton(QStringLiteral("close"), 16, tokens.text(), QStringLiteral("Без времени"),
                                   QStringLiteral("team-task.due-time.clear"));
    // Only the time is dropped and the day stays, so the task becomes due on that day with no
    // hour.
    StandupUi::onClick(_clearTime, QStringLiteral("team-task.due-time.clear"), [this] {
        _state->dueTime.clear();
        render();
    });
    // The time button and its clear button share one row widget, which render() shows or hides as
    // a whole through _dueTime->parentWidget().
    auto *timeRow = new QWidget;
    auto *timeLayout = new QHBoxLayout(timeRow);
    timeLayout->setContentsMargins(0, 0, 0, 0);
    timeLayout->addWidget(_dueTime);
    timeLayout->addWidget(_clearTime);
    timeLayout->addStretch(1);
    _dueText = build::label(QString());
    _dueText->setObjectName(QStringLiteral("team-task.due.text"));
    _duePhrase = build::label(QString(), TextStyle::BodySmall, NolvaTokens::amber(), true);
    _duePhrase->setObjectName(QStringLiteral("team-task.due-phrase"));
    _project = new QComboBox;
    _project->setObjectName(QStringLiteral("team-task.project"));
    connect(_project, &QComboBox::activated, this,
            Telemetry::onArg<int>(QStringLiteral("team-task.project"), [this](int) {
                _state->projectId = _project->currentData().toString();
                render();
            }));
    _projectText = build::label(QString());
    _projectText->setObjectName(QStringLiteral("team-task.project.text"));
    auto *fields = new QWidget;
    auto *flow = new FlowLayout(fields, 16, 8);
    flow->addWidget(field(QStringLiteral("Кто"), {_assignee, _assigneeText}));
    flow->addWidget(field(QStringLiteral("Срок"), {_dueDay, timeRow, _dueText, _duePhrase}));
    flow->addWidget(field(QStringLiteral("Проект"), {_project, _projectText}));
    column->addWidget(fields);

    _details = new QPlainTextEdit;
    _details->setObjectName(QStringLiteral("team-task.details"));
    _details->setPlaceholderText(QStringLiteral("Подробности"));
    // The editor's height stays between three and eight text lines plus 12 pixels. With a line
    // spacing of 20 that is 72 to 172 pixels, and longer text scrolls inside.
    const int line = _details->fontMetrics().lineSpacing();
    _details->setMinimumHeight(line * 3 + 12);
    _details->setMaximumHeight(line * 8 + 12);
    // Unlike textEdited on the title, textChanged is also emitted when code sets the text. The
    // comparison lets through only text that differs from the state, so a signal without a real
    // change doesn't render.
    connect(_details, &QPlainTextEdit::textChanged, this, [this] {
        if (_details->toPlainText() == _state->details)
            return;
        _state->details = _details->toPlainText();
        render();
    });
    _detailsText = build::label(QString(), TextStyle::BodyMedium, {}, true);
    _detailsText->setObjectName(QStringLiteral("team-task.details.text"));
    column->addWidget(field(QStringLiteral("Подробности"), {_details}));
    // The read-only text is added outside the captioned box, because render() hides that whole box
    // from those who can't edit.
    column->addWidget(_detailsText);

    auto *origin = new QVBoxLayout;
    origin->setSpacing(2);
    column->addLayout(origin);
    // Rows about where the task came from are managed by key in this inner layout, which keeps
    // them between the details and the dates while their number changes.
    _origin = std::make_unique<KeyedRows>(origin);
    _dates = build::label(QString(), TextStyle::BodySmall, tokens.muted(), true);
    _dates->setObjectName(QStringLiteral("team-task.dates"));
    column->addWidget(_dates);
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);

    _buttons = new QWidget;
    auto *buttons = new FlowLayout(_buttons, 8, 6);
    // Makes a button that sends one fixed status when clicked. The status is captured by value
    // because the click comes long after this call has returned.
    const auto statusButton = [this](build::Button kind, const QString &text, const QString &id, const QString &icon,
                                     const QString &status) {
        QPushButton *b = build::button(kind, text, id, icon);
        StandupUi::onClick(b, id, [this, status] {
            detach(_state->setStatus(status), this, QStringLiteral("a change of the team task"));
        });
        return b;
    };
    _save = build::button(build::Button::Filled, QStringLiteral("Сохранить"), QStringLiteral("team-task.save"));
    StandupUi::onClick(_save, QStringLiteral("team-task.save"),
                       [this] { detach(_state->saveForm(), this, QStringLiteral("a change of the team task")); });
    _confirm = statusButton(build::Button::Filled, QStringLiteral("Подтвердить"), QStringLiteral("team-task.confirm"),
                            QStringLiteral("check"), QStringLiteral("open"));
    _done = statusButton(build::Button::Filled, QStringLiteral("Сделано"), QStringLiteral("team-task.done"),
                         QStringLiteral("check"), QStringLiteral("done"));
    // Sends "open", the same status as the confirm button. They differ in when render() shows
    // them: confirm for a draft, this one for a done or cancelled task.
    _reopen = statusButton(build::Button::Outlined, QStringLiteral("Вернуть в работу"),
                           QStringLiteral("team-task.reopen"), QStringLiteral("undo"), QStringLiteral("open"));
    _cancel = statusButton(build::Button::Text, QStringLiteral("Отменить задачу"), QStringLiteral("team-task.cancel"),
                           {}, QStringLiteral("cancelled"));
    _delete = build::button(build::Button::Text, QStringLiteral("Удалить"), QStringLiteral("team-task.delete"),
                            QStringLiteral("delete"));
    // The click only starts the removal. The page closes when the state emits deleted, so it stays
    // open until then.
    StandupUi::onClick(_delete, QStringLiteral("team-task.delete"),
                       [this] { detach(_state->remove(), this, QStringLiteral("deleting a team task")); });
    for (QPushButton *b : {_save, _confirm, _done, _reopen, _cancel, _delete})
        buttons->addWidget(b);
    column->addWidget(_buttons);
    _readOnly
        = StandupUi::text(QStringLiteral("Править задачу могут исполнитель и администраторы команды."), tokens.muted());
    _readOnly->setObjectName(QStringLiteral("team-task.read-only"));
    column->addWidget(_readOnly);

    auto *inner = new QWidget;
    auto *innerColumn = new QVBoxLayout(inner);
    innerColumn->setContentsMargins(16, 8, 16, 16);
    innerColumn->addWidget(card);
    innerColumn->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(inner);
    // The order of the pages matters: render() selects the spinner by index 0 and the card by
    // index 2, while the error page is selected by pointer.
    _stack->addWidget(progress);
    _stack->addWidget(_error);
    _stack->addWidget(scroll);
    body()->addWidget(_stack);

    // The signals are connected before load() starts, so nothing the load reports is missed. The
    // render() before it gives the page a proper look while the answer is awaited.
    connect(_state, &TeamTaskState::changed, this, &TeamTaskScreen::render);
    connect(_state, &TeamTaskState::formFilled, this, &TeamTaskScreen::fillForm);
    connect(_state, &TeamTaskState::message, this, [this](const QString &text) { StandupUi::snack(this, text); });
    connect(_state, &TeamTaskState::deleted, this, [this] { close(); });
    render();
    load();
}

// Used for the first load and for the error page's retry. Coming back from the question page calls
// the state's load(true) instead, to keep what was typed.
void TeamTaskScreen::load()
{
    detach(_state->load(), this, QStringLiteral("the team task"));
}

// Copies the state's title and details into the editors. Each is compared first, since setting
// even the same text would move the cursor and drop the undo history.
void TeamTaskScreen::fillForm()
{
    if (_titleEdit->text() != _state->title)
        _titleEdit->setText(_state->title);
    if (_details->toPlainText() != _state->details) {
        // setPlainText() emits textChanged, so it is blocked here to keep the state's own text
        // from being handled as an edit. The title needs no blocker because setText() doesn't emit
        // textEdited.
        const QSignalBlocker block(_details);
        _details->setPlainText(_state->details);
    }
}

// Brings both combo boxes in line with the state. It reads the projects through answer(), so it
// may be called only once there is an answer; render() calls it after that check.
void TeamTaskScreen::fillChoices()
{
    // Rebuilds a box only when its ids or labels differ from the wanted list, so a render on each
    // typed letter leaves it as it is. A renamed project keeps its id but changes its label, which
    // is enough for a rebuild. A new box is empty while the wanted list has at least the first
    // entry, so it is filled the first time.
    const auto refill = [](QComboBox *box, const QString &first, const QList<std::pair<QString, QString>> &entries,
                           const QString &chosen) {
        QList<std::pair<QString, QString>> now{{QString(), first}};
        now += entries;
        QList<std::pair<QString, QString>> had;
        for (int i = 0; i < box->count(); ++i)
            had << std::pair{box->itemData(i).toString(), box->itemText(i)};
        if (had != now) {
            box->clear();
            for (const auto &[value, label] : now)
                box->addItem(label, value);
        }
        // findData() gives -1 for an id that isn't listed, and max() turns that into the first
        // entry. With the ids "", "a" and "b", choosing "b" selects index 2 and "z" selects index
        // 0.
        box->setCurrentIndex(std::max(0, box->findData(chosen)));
    };
    QList<std::pair<QString, QString>> people;
    for (const TeamPerson &person : _state->people()) {
        QString label = person.name;
        // People outside the team stay in the list with a mark, so a task assigned to one of them
        // still shows the name.
        if (person.inTeam == false)
            label += QStringLiteral(" · не в команде");
        people << std::pair{person.id, label};
    }
    refill(_assignee, QStringLiteral("Без исполнителя"), people, _state->assigneeId);
    QList<std::pair<QString, QString>> projects;
    for (const TeamProject &project : _state->answer()->projects)
        projects << std::pair{project.id, project.name};
    refill(_project, QStringLiteral("Без проекта"), projects, _state->projectId);
}

// Destroying the KeyedRows held by _origin needs its complete type, which is known here from
// keyed_rows.h.
TeamTaskScreen::~TeamTaskScreen() = default;

// Picks the page first: a load error wins even over an answer already held, then the spinner shows
// while there is no answer, and only then is the card updated. On the card, the read-only labels
// mostly show the task itself, while the controls show the state's form fields, which may hold
// unsaved edits.
void TeamTaskScreen::render()
{
    setTitle(QStringLiteral("Задача · ") + _state->teamName());
    if (!_state->loadError().isEmpty()) {
        _error->setError(CaughtError(_state->loadError()));
        _stack->setCurrentWidget(_error);
        return;
    }
    if (!_state->answer()) {
        _stack->setCurrentIndex(0);
        return;
    }
    _stack->setCurrentIndex(2);
    const TeamTask task = _state->task();
    const bool edit = _state->canEdit();
    const bool admin = _state->admin();
    const QString status = task.status;
    const NolvaTokens tokens = NolvaTokens::current();

    _statusChip->setText(StandupTexts::taskStatus(status));
    _lateChip->setVisible(task.late);

    // The editor is only shown or hidden here. Its text is left alone so that a render during
    // typing doesn't disturb it.
    _titleEdit->setVisible(edit);
    _titleText->setVisible(!edit);
    _titleText->setText(task.title);

    fillChoices();
    // The assignee box depends on admin, not on edit: someone who may edit the task without being
    // an admin sees the name as plain text beside the other editable fields.
    _assignee->setVisible(admin);
    _assigneeText->setVisible(!admin);
    const QString assigneeName = task.assignee;
    _assigneeText->setText(assigneeName.isEmpty() ? QStringLiteral("Без исполнителя") : assigneeName);

    _dueDay->setVisible(edit);
    _dueDay->setText(_state->dueDate.isEmpty() ? QStringLiteral("без срока") : StandupTexts::day(_state->dueDate));
    // A time makes sense only with a day, so the row is hidden while dueDate is empty, even if
    // dueTime still holds a value.
    _dueTime->parentWidget()->setVisible(edit && !_state->dueDate.isEmpty());
    _dueTime->setText(_state->dueTime.isEmpty() ? QStringLiteral("без времени")
                                                : QStringLiteral("к ") + _state->dueTime);
    _clearTime->setVisible(!_state->dueTime.isEmpty());
    _dueText->setVisible(!edit);
    _dueText->setText(_state->dueDate.isEmpty() ? QStringLiteral("—") : StandupTexts::dueOf(task));
    const QString phrase = task.duePhrase;
    _duePhrase->setVisible(!phrase.isEmpty());
    _duePhrase->setText(QStringLiteral("«%1»").arg(phrase));

    _project->setVisible(edit);
    _projectText->setVisible(!edit);
    const QString projectName = task.project;
    _projectText->setText(projectName.isEmpty() ? QStringLiteral("Без проекта") : projectName);

    _details->parentWidget()->setVisible(edit);
    const QString details = task.details;
    // Readers get no empty line when there are no details, while editors keep the empty field to
    // type in.
    _detailsText->setVisible(!edit && !details.isEmpty());
    _detailsText->setText(details);

    // The meeting's row kept while the meeting stays, the quote's while there is one.
    QList<KeyedRows::Row> origin;
    if (const std::optional<BoardMeeting> from = _state->answer()->meeting) {
        const BoardMeeting meeting = *from;
        const QString meetingId = meeting.id;
        const std::optional<double> at = task.sourceAt;
        KeyedRows::Row row;
        // The id is part of the key, so a different meeting gets a new row. This matters because
        // the link made in build keeps that id for good; the title and time may change under the
        // same key and are set in update.
        row.key = QStringLiteral("meeting:") + meetingId;
        row.build = [meetingId]() -> QWidget * {
            auto *line = new QWidget();
            auto *layout = new QHBoxLayout(line);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(0);
            layout->addWidget(build::label(QStringLiteral("Со встречи: ")));
            layout->addWidget(StandupUi::link(
                QString(), [meetingId] { StandupUi::push(StandupPages::meeting(meetingId, StandupJoin::None)); },
                QStringLiteral("team-task.meeting")));
            QLabel *position = build::label(QString());
            position->setObjectName(QStringLiteral("team-task.source-at"));
            layout->addWidget(position);
            layout->addStretch(1);
            return line;
        };
        // The meeting and the position are captured by value, since the row's functions can
        // outlive this block. The labels are looked up by object name, so the names here and in
        // build have to stay the same.
        row.update = [meeting, at](QWidget *line) {
            line->findChild<QLabel *>(QStringLiteral("team-task.meeting"))
                ->setText(meeting.title + QStringLiteral(" · ") + StandupTexts::when(meeting.scheduledAt));
            QLabel *position = line->findChild<QLabel *>(QStringLiteral("team-task.source-at"));
            // The test is for presence, not for a non-zero value, so a quote from the very start
            // of the meeting, at 0 seconds, still shows its position.
            position->setVisible(at.has_value());
            if (at)
                position->setText(QStringLiteral(" · ") + StandupTexts::mmss(*at));
        };
        origin << row;
    }
    if (const QString quote = task.sourceQuote; !quote.isEmpty()) {
        KeyedRows::Row row;
        // The key is constant, so a changed quote updates the same label instead of making another
        // row. The cast in update relies on build returning a QLabel.
        row.key = QStringLiteral("quote");
        row.build = [tokens]() -> QWidget * {
            QLabel *said = StandupUi::text(QString(), tokens.muted());
            said->setObjectName(QStringLiteral("team-task.quote"));
            return said;
        };
        row.update = [quote](QWidget *said) {
            static_cast<QLabel *>(said)->setText(QStringLiteral("как сказано: «%1»").arg(quote));
        };
        origin << row;
    }
    _origin->setRows(origin);

    QString dates = QStringLiteral("Создана: ") + StandupTexts::when(task.createdAt);
    if (task.doneAt)
        dates += QStringLiteral(" · сделана: ") + StandupTexts::when(*task.doneAt);
    _dates->setText(dates);

    // Hiding the container hides all six buttons, so a user who can't edit sees none of them,
    // whatever canDelete() or dirty() says.
    _buttons->setVisible(edit);
    _readOnly->setVisible(!edit);
    const bool busy = _state->busy();
    _save->setVisible(_state->dirty());
    // A draft offers confirm and cancel, an open task done and cancel, and a done or cancelled one
    // only the return to work. Any other status shows none of these four; saving and deleting
    // don't depend on the status here.
    _confirm->setVisible(status == QLatin1String("draft"));
    _done->setVisible(status == QLatin1String("open"));
    _reopen->setVisible(status == QLatin1String("done") || status == QLatin1String("cancelled"));
    _cancel->setVisible(status == QLatin1String("draft") || status == QLatin1String("open"));
    _delete->setVisible(_state->canDelete());
    // While a change is under way all the buttons are disabled, including hidden ones, so a second
    // click can't start another change on top of it.
    for (QPushButton *b : {_save, _confirm, _done, _reopen, _cancel, _delete})
        b->setEnabled(!busy);
}

// Asks for a day and puts it into the form; nothing is sent until the user saves. The page may be
// gone by the time the dialog ends, so the guard is checked before any member is touched. A dialog
// closed without a choice leaves the old day.
QCoro::Task<void> TeamTaskScreen::pickDay()
{
    const CoGuard guard(this);
    // An empty dueDate parses to an invalid QDate, which is passed on as it is, while pickTime()
    // puts in a starting value. The task is a named local so that it lives through the wait.
    auto picking = StandupDialogs::pickDay(this, QDate::fromString(_state->dueDate, Qt::ISODate));
    const std::optional<QDate> day = co_await guard(picking);
    if (!guard || !day)
        co_return;
    _state->dueDate = StandupTexts::isoDay(*day);
    render();
}

QCoro::Task<void> TeamTaskScreen::pickTime()
{
    const CoGuard guard(this);
    QTime initial = QTime::fromString(_state->dueTime, QStringLiteral("HH:mm"));
    // With no time set, the empty text gives an invalid QTime, so the dialog starts at 16:00. This
    // is only a starting point: dismissing the dialog leaves the task without a time.
    if (!initial.isValid())
        initial = QTime(16, 0);
    auto picking = StandupDialogs::pickTime(this, initial);
    const std::optional<QTime> time = co_await guard(picking);
    if (!guard || !time)
        co_return;
    // The text has to keep the HH:mm form that the parsing above expects, so five past nine is
    // stored as 09:05. Otherwise the next opening would fall back to 16:00.
    _state->dueTime = StandupTexts::two(time->hour()) + QLatin1Char(':') + StandupTexts::two(time->minute());
    render();
}
