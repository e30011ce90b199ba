/*
 * Shows one team's board and passes the user's changes on to TeamBoardState, which holds the data.
 * load() starts a fetch, the state's changed signal runs render(), and render() picks the spinner,
 * the error or the columns and redraws the sections. A section is a list of keyed rows, each with
 * a stamp of the values it is drawn from, so unchanged rows keep their widgets. Clicks push a
 * page, whose closing reloads the board, or start a coroutine that stops if the page goes away
 * meanwhile. The picked meeting time and due day live in the page until they are sent.
 */
#include "ui/standups/team_board_screen.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/nolva_theme.h"
#include "services/standups/calendar_data.h"
#include "services/standups/standup_state.h"
#include "services/standups/standup_texts.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/elided_label.h"
#include "ui/common/error_notice.h"
#include "ui/common/flow_layout.h"
#include "ui/common/keyed_rows.h"
#include "ui/standups/standup_calendar.h"
#include "ui/standups/standup_dialogs.h"
#include "ui/standups/standup_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Keeps the start of a task's link readable when nobody is assigned: the row then begins with "—:
// " and not with a bare colon.
QString nameOr(const QString &name)
{
    return name.isEmpty() ? QStringLiteral("—") : name;
}

QString startOf(const BoardMeeting &meeting)
{
    return StandupTexts::when(meeting.start());
}

} // namespace

// Builds the widgets that last as long as the page; later renders fill the section boxes, set
// texts and switch visibility. The board is not loaded yet, so nothing here may read it, and
// whatever render() touches must exist before its first call at the end.
TeamBoardScreen::TeamBoardScreen(const QString &teamId, QWidget *parent)
    : StandupPage(QStringLiteral("standups/team"), QStringLiteral("standup-team"), parent)
{
    _state = new TeamBoardState(teamId, this);
    const NolvaTokens tokens = NolvaTokens::current();
    setTitle(QStringLiteral("Планёрка · "));

    _meetNow = build::button(build::Button::Text, QStringLiteral("Встреча сейчас"),
                             QStringLiteral("standup-team.meet-now"), QStringLiteral("video_call"));
    StandupUi::onClick(_meetNow, QStringLiteral("standup-team.meet-now"),
                       [this] { StandupUi::meetNow(this, _state->teamId(), [this] { load(); }); });
    addAction(_meetNow);
    QToolButton *refresh = build::iconButton(QStringLiteral("refresh"), 20, tokens.text(), QStringLiteral("Обновить"),
                                             QStringLiteral("standup-team.refresh"));
    StandupUi::onClick(refresh, QStringLiteral("standup-team.refresh"), [this] { load(); });
    addAction(refresh);

    _stack = new QStackedWidget;
    auto *progress = new QWidget;
    auto *spinner = new BusySpinner(28, tokens.primary());
    spinner->setRunning(true);
    (new QVBoxLayout(progress))->addWidget(spinner, 0, Qt::AlignCenter);
    _error = new ErrorNotice;
    _error->setObjectName(QStringLiteral("standup-team.error"));
    _error->setOnRetry([this] { load(); });

    _next = StandupUi::section(QStringLiteral("Ближайшая планёрка"), QStringLiteral("standup-team.next"));
    _drafts = StandupUi::section(QStringLiteral("Черновики из разбора — подтвердите"),
                                 QStringLiteral("standup-team.drafts"));
    _tasks = StandupUi::section(QStringLiteral("Задачи команды"), QStringLiteral("standup-team.tasks"));
    _people = StandupUi::section(QStringLiteral("Участники и проекты"), QStringLiteral("standup-team.people"));
    _meetings = StandupUi::section(QStringLiteral("Расписание"), QStringLiteral("standup-team.meetings"));
    QFrame *calendarCard
        = StandupUi::section(QStringLiteral("Календарь команды"), QStringLiteral("standup-team.calendar"));
    _calendar = new StandupCalendar(teamId, true);
    StandupUi::sectionLayout(calendarCard)->addWidget(_calendar);
    // Each card gets an inner box that holds nothing but rows, since setSection() gives the whole
    // box to a KeyedRows. The two forms are added to the card's outer layout after that box, so a
    // redraw leaves them and the text typed into them alone.
    const auto bodyOf = [](QFrame *card) {
        auto *box = new QVBoxLayout;
        box->setSpacing(4);
        StandupUi::sectionLayout(card)->addLayout(box);
        return box;
    };
    _nextBody = bodyOf(_next);
    _draftsBody = bodyOf(_drafts);
    _tasksBody = bodyOf(_tasks);
    _peopleBody = bodyOf(_people);
    _meetingsBody = bodyOf(_meetings);

    // The add form, after the task lists.
    auto *addForm = new QWidget;
    auto *flow = new FlowLayout(addForm, 8, 6);
    _taskTitle = new QLineEdit;
    _taskTitle->setObjectName(QStringLiteral("standup-team.task.title"));
    _taskTitle->setPlaceholderText(QStringLiteral("Что сделать"));
    _taskTitle->setFixedWidth(280);
    // Enter in the title field does the same as the add button and is recorded under the same id.
    connect(_taskTitle, &QLineEdit::returnPressed, this, Telemetry::on(QStringLiteral("standup-team.task.add"), [this] {
                detach(addTask(), this, QStringLiteral("a new team task"));
            }));
    _taskProject = new QComboBox;
    _taskProject->setObjectName(QStringLiteral("standup-team.task.project"));
    // Filled once the board loads: as wide as its entries then.
    _taskProject->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated comes only from a choice by the user. The index changes made by fillChoices() and
    // addTask() do not emit it, so they are not recorded as taps.
    connect(_taskProject, &QComboBox::activated, this,
            [] { Telemetry::tap(QStringLiteral("standup-team.task.project")); });
    _taskDue = build::button(build::Button::Outlined, QStringLiteral("Срок"),
                             QStringLiteral("standup-team.task.due-pick"), QStringLiteral("event"));
    StandupUi::onClick(_taskDue, QStringLiteral("standup-team.task.due-pick"),
                       [this] { detach(pickNewTaskDue(), this, QStringLiteral("the due day")); });
    _taskAssignee = new QComboBox;
    _taskAssignee->setObjectName(QStringLiteral("standup-team.task.assignee"));
    _taskAssignee->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(_taskAssignee, &QComboBox::activated, this,
            [] { Telemetry::tap(QStringLiteral("standup-team.task.assignee")); });
    QPushButton *add = build::button(build::Button::Filled, QStringLiteral("Добавить задачу"),
                                     QStringLiteral("standup-team.task.add"));
    StandupUi::onClick(add, QStringLiteral("standup-team.task.add"),
                       [this] { detach(addTask(), this, QStringLiteral("a new team task")); });
    flow->addWidget(_taskTitle);
    flow->addWidget(_taskProject);
    flow->addWidget(_taskDue);
    flow->addWidget(_taskAssignee);
    flow->addWidget(add);
    StandupUi::sectionLayout(_tasks)->addWidget(addForm);

    // The scheduling form, administrators only.
    _scheduleForm = new QWidget;
    _scheduleForm->setObjectName(QStringLiteral("standup-team.schedule.form"));
    auto *scheduleColumn = new QVBoxLayout(_scheduleForm);
    scheduleColumn->setContentsMargins(0, 6, 0, 0);
    scheduleColumn->addWidget(StandupUi::text(QStringLiteral("Назначить планёрку"), {}, true));
    auto *scheduleRow = new QWidget;
    auto *scheduleFlow = new FlowLayout(scheduleRow, 8, 6);
    _meetingTitle = new QLineEdit;
    _meetingTitle->setObjectName(QStringLiteral("standup-team.schedule.title"));
    _meetingTitle->setPlaceholderText(QStringLiteral("Название"));
    _meetingTitle->setFixedWidth(200);
    _meetingWhen = build::button(build::Button::Outlined, QStringLiteral("Когда"),
                                 QStringLiteral("standup-team.schedule.pick-time"), QStringLiteral("schedule"));
    StandupUi::onClick(_meetingWhen, QStringLiteral("standup-team.schedule.pick-time"),
                       [this] { detach(pickMeetingAt(), this, QStringLiteral("the meeting time")); });
    _duration = new QComboBox;
    _duration->setObjectName(QStringLiteral("standup-team.schedule.duration"));
    // The minutes are stored as item data, and schedule() reads them from there; the label is only
    // for show and can be reworded freely.
    for (int minutes : {15, 30, 45, 60, 90, 120, 180, 240})
        _duration->addItem(QStringLiteral("%1 мин").arg(minutes), minutes);
    // Index 1 is the 30 minute entry of the list above, so a change at the front of that list
    // moves the default.
    _duration->setCurrentIndex(1);
    // The chosen length is part of the recorded id: picking 45 minutes ends it in "duration.45".
    connect(_duration, &QComboBox::activated, this, [this] {
        Telemetry::tap(QStringLiteral("standup-team.schedule.duration.")
                       + QString::number(_duration->currentData().toInt()));
    });
    _weekly = new QCheckBox(QStringLiteral("Каждую неделю (на 8 недель)"));
    _weekly->setObjectName(QStringLiteral("standup-team.schedule.weekly"));
    _weekly->setChecked(true);
    connect(_weekly, &QCheckBox::clicked, this, [](bool on) {
        Telemetry::tap(QStringLiteral("standup-team.schedule.weekly.")
                       + (on ? QStringLiteral("on") : QStringLiteral("off")));
    });
    _scheduleButton
        = build::button(build::Button::Filled, QStringLiteral("Назначить"), QStringLiteral("standup-team.schedule"));
    StandupUi::onClick(_scheduleButton, QStringLiteral("standup-team.schedule"),
                       [this] { detach(schedule(), this, QStringLiteral("scheduling a stand-up")); });
    scheduleFlow->addWidget(_meetingTitle);
    scheduleFlow->addWidget(_meetingWhen);
    scheduleFlow->addWidget(_duration);
    scheduleFlow->addWidget(_weekly);
    scheduleFlow->addWidget(_scheduleButton);
    scheduleColumn->addWidget(scheduleRow);
    StandupUi::sectionLayout(_meetings)->addWidget(_scheduleForm);

    // The third list is the order for a narrow window, the left cards followed by the right ones.
    // It is written out by hand, so a new card has to be added both to a column and here.
    _columns = new StandupColumns(1100, 420);
    _columns->setCards({_next, _drafts, _tasks, _people}, {calendarCard, _meetings},
                       {_next, _drafts, _tasks, _people, calendarCard, _meetings});
    // The spinner page stays first, because render() reaches it by index 0 while the other two are
    // selected by pointer.
    _stack->addWidget(progress);
    _stack->addWidget(_error);
    _stack->addWidget(_columns);
    body()->addWidget(_stack);

    // Connected before load(), so the first result is not missed. The changed signal redraws this
    // page, loaded makes the calendar fetch its own data again, and message is shown as a snack.
    // The render() that follows sets the title, the buttons and the view for a board that is still
    // absent.
    connect(_state, &TeamBoardState::changed, this, &TeamBoardScreen::render);
    connect(_state, &TeamBoardState::loaded, _calendar, &StandupCalendar::reload);
    connect(_state, &TeamBoardState::message, this, [this](const QString &text) { StandupUi::snack(this, text); });
    render();
    load();
}

void TeamBoardScreen::load()
{
    // Returns without waiting, and the outcome is drawn when the state signals it. It runs on
    // opening, from the refresh and retry buttons, and after a page or a meeting opened from here
    // has closed.
    detach(_state->load(), this, QStringLiteral("the team board"));
}

void TeamBoardScreen::open(QWidget *page)
{
    // The pushed page may change tasks or meetings that this board shows, hence the reload when it
    // closes. With the board as context, the reload is dropped if the board itself has gone by
    // then.
    StandupUi::push(page, this, [this] { load(); });
}

void TeamBoardScreen::render()
{
    // The lines up to the first return run whichever view is shown, since the title bar is visible
    // in all of them.
    setTitle(QStringLiteral("Планёрка · ") + _state->teamName());
    // Needs both a loaded board and a conference server; when only the server is lacking,
    // renderNext() adds a row that says so.
    _meetNow->setEnabled(_state->board() && _state->sfu());
    // Stays off while the state is busy and until a start is picked. The pick is a member of this
    // page and not of the state, so pickMeetingAt() and schedule() have to call render()
    // themselves after changing it.
    _scheduleButton->setEnabled(!_state->busy() && _meetingStart.has_value());
    // when() takes a text, as it does for scheduledAt, so the picked time is first written in ISO
    // form.
    _meetingWhen->setText(_meetingStart ? StandupTexts::when(_meetingStart->toString(Qt::ISODate))
                                        : QStringLiteral("Когда"));
    _taskDue->setText(_newTaskDue ? StandupTexts::day(StandupTexts::isoDay(*_newTaskDue)) : QStringLiteral("Срок"));
    // An error hides the board even if one is held, so it has to be tested before the board.
    if (!_state->loadError().isEmpty()) {
        _error->setError(CaughtError(_state->loadError()));
        _stack->setCurrentWidget(_error);
        return;
    }
    // renderNext(), renderPeople() and fillChoices() dereference the board, so the section calls
    // must stay below this check.
    if (!_state->board()) {
        _stack->setCurrentIndex(0);
        return;
    }
    _stack->setCurrentWidget(_columns);
    renderNext();
    renderDrafts();
    renderTasks();
    renderPeople();
    renderMeetings();
    fillChoices();
}

namespace {

// A row of a section: a layout in a widget of its own, so that it can be kept.
QWidget *held(QLayout *layout)
{
    auto *w = new QWidget;
    layout->setContentsMargins(0, 0, 0, 0);
    // The row's widgets were added to a layout that had no parent. Setting it here makes `w` the
    // parent of the layout and of the widgets in it, so deleting `w` takes the whole row with it.
    w->setLayout(layout);
    return w;
}

// What a row is drawn from, as one comparable value.
QByteArray stampOf(const QStringList &parts)
{
    // The separator keeps neighbouring values apart: without it "ab" and "c" would give the same
    // bytes as "a" and "bc". A stamp has to list each value that its row shows or decides by, or
    // the row would go on showing the old one.
    return parts.join(QChar(0x1f)).toUtf8();
}

// A text that may be absent, told apart from an empty one.
QString maybe(const std::optional<QString> &text)
{
    // An absent text gives an empty string and a present but empty one gives "=", so a change
    // between the two also changes the stamp.
    return text ? QStringLiteral("=") + *text : QString();
}

// Makes a row with no update function. What its builder captured is final, so only a new stamp can
// bring new contents. Titles, dividers and other rows that do not vary leave the stamp out and
// depend on their key alone.
KeyedRows::Row fixedRow(const QString &key, std::function<QWidget *()> build, const QByteArray &stamp = {})
{
    return KeyedRows::Row{key, std::move(build), {}, stamp};
}

} // namespace

void TeamBoardScreen::setSection(QVBoxLayout *body, const QList<KeyedRows::Row> &rows)
{
    // `kept` refers to the map's own entry, so the assignment below stores the new object there.
    // One KeyedRows per box has to last between renders, since it is what knows the rows drawn
    // before; a fresh one each time could not reuse them.
    std::shared_ptr<KeyedRows> &kept = _sectionRows[body];
    if (!kept)
        kept = std::make_shared<KeyedRows>(body);
    kept->setRows(rows);
}

// Lists the next meeting or a note that there is none, then a hint if the conference server is
// missing, then the agenda. Rows whose key is not listed in this pass are dropped, which is how
// the note and the hint go away again.
void TeamBoardScreen::renderNext()
{
    QList<KeyedRows::Row> rows;
    const bool admin = _state->admin();
    const bool sfu = _state->sfu();
    if (const std::optional<BoardMeeting> next = _state->next()) {
        const BoardMeeting meeting = *next;
        const QString id = meeting.id;
        // With the id in the key, another meeting becoming the next one counts as another row,
        // while a change to the same meeting shows in the stamp.
        rows << fixedRow(
            QStringLiteral("next:") + id,
            [this, meeting, id, sfu] {
                auto *row = new QHBoxLayout;
                QLabel *line = StandupUi::text(QStringLiteral("%1 · %2 · %3 мин · %4")
                                                   .arg(meeting.title, StandupTexts::when(meeting.scheduledAt),
                                                        QString::number(meeting.durationMin),
                                                        StandupTexts::meetingStatus(meeting.status)));
                line->setObjectName(QStringLiteral("standup-team.next.line"));
                row->addWidget(line, 1);
                QToolButton *copy
                    = build::iconButton(QStringLiteral("link"), 20, NolvaTokens::current().text(),
                                        QStringLiteral("Ссылка на встречу"), QStringLiteral("standup-team.copy-link"));
                StandupUi::onClick(copy, QStringLiteral("standup-team.copy-link"),
                                   [this, id] { StandupUi::copyLink(this, id); });
                row->addWidget(copy);
                QPushButton *join = build::button(build::Button::Filled, QStringLiteral("Войти"),
                                                  QStringLiteral("standup-team.join"), QStringLiteral("video_call"));
                // The button gets its state when the row is built and not later, which is why
                // `sfu` is also in the stamp: once a server is there, the row is built anew with
                // the button enabled.
                join->setEnabled(sfu);
                StandupUi::onClick(join, QStringLiteral("standup-team.join"),
                                   [this, id] { open(StandupPages::meeting(id, StandupJoin::Normal)); });
                row->addWidget(join);
                return held(row);
            },
            stampOf({sfu ? QStringLiteral("sfu") : QString(), meeting.title, meeting.scheduledAt,
                     QString::number(meeting.durationMin), meeting.status}));
    } else {
        // Both wordings share one key, so the stamp has to tell them apart; otherwise the hint for
        // administrators would stay after the right to schedule has changed.
        rows << fixedRow(
            QStringLiteral("next:none"),
            [admin] {
                QLabel *none = StandupUi::text(
                    admin ? QStringLiteral("Планёрка не назначена — назначьте её в «Расписании» ниже.")
                          : QStringLiteral("Планёрка не назначена."));
                none->setObjectName(QStringLiteral("standup-team.next.none"));
                return static_cast<QWidget *>(none);
            },
            QByteArray(admin ? "admin" : ""));
    }
    if (!sfu)
        rows << fixedRow(QStringLiteral("no-sfu"), [] {
            QLabel *hint = StandupUi::text(
                QStringLiteral("Для планёрки нужен сервер конференций (SFU) — он не настроен."), NolvaTokens::red());
            hint->setObjectName(QStringLiteral("standup-team.no-sfu"));
            return static_cast<QWidget *>(hint);
        });
    rows << fixedRow(QStringLiteral("agenda-title"),
                     [] { return static_cast<QWidget *>(StandupUi::text(QStringLiteral("Что сверить"), {}, true)); });
    // The builder keeps its own copy of the list, so it does not depend on the state's board
    // staying the same. The stamp covers what agenda() draws, and an unchanged agenda is not
    // rebuilt on a reload.
    const QList<AgendaPerson> agenda = _state->board()->agenda;
    rows << fixedRow(
        QStringLiteral("agenda"), [agenda] { return StandupUi::agenda(agenda); }, StandupUi::agendaStamp(agenda));
    setSection(_nextBody, rows);
}

void TeamBoardScreen::renderDrafts()
{
    QList<KeyedRows::Row> rows;
    const QList<TeamTask> drafts = _state->tasksWithStatus(QStringLiteral("draft"));
    // The whole card is hidden when nothing waits for confirmation. The empty list still goes to
    // setSection() at the end, so that the rows of earlier drafts are removed.
    _drafts->setVisible(!drafts.isEmpty());
    const NolvaTokens tokens = NolvaTokens::current();
    for (const TeamTask &draft : drafts) {
        const QString id = draft.id;
        // Decides whether the three buttons exist at all, so it is captured by the builder and
        // also put into the stamp.
        const bool mayAct = _state->mayAct(draft);
        rows << fixedRow(
            QStringLiteral("draft:") + id,
            [this, draft, id, mayAct, tokens] {
                auto *row = new QHBoxLayout;
                auto *texts = new QVBoxLayout;
                texts->setSpacing(0);
                texts->addWidget(StandupUi::link(nameOr(draft.assignee) + QStringLiteral(": ") + draft.title,
                                                 Telemetry::on(QStringLiteral("standup-team.task.open"),
                                                               [this, id] { open(StandupPages::task(id)); }),
                                                 QStringLiteral("standup-team.task.open")));
                const QStringList parts = StandupTexts::dueAndOrigin(draft);
                // The label is made only if there is something to say about the due day or the
                // origin; the due and source fields in the stamp make sure that it appears or goes
                // when they change.
                if (!parts.isEmpty()) {
                    QLabel *line
                        = build::label(parts.join(QStringLiteral(" · ")), TextStyle::BodySmall, tokens.muted(), true);
                    line->setObjectName(QStringLiteral("standup-team.draft.line"));
                    texts->addWidget(line);
                }
                row->addLayout(texts, 1);
                if (mayAct) {
                    QToolButton *dueButton
                        = build::iconButton(QStringLiteral("event"), 20, tokens.text(), QStringLiteral("Срок"),
                                            QStringLiteral("standup-team.task.due"));
                    // Captures the whole draft and not just the id, because the day picker opens
                    // on the draft's present due day.
                    StandupUi::onClick(dueButton, QStringLiteral("standup-team.task.due"), [this, draft] {
                        detach(pickDraftDue(draft), this, QStringLiteral("a draft's due day"));
                    });
                    QPushButton *confirm = build::button(build::Button::Filled, QStringLiteral("Подтвердить"),
                                                         QStringLiteral("standup-team.task.confirm"));
                    // Confirming is nothing more than a change of status from draft to open: the
                    // task then belongs to the list that renderTasks() draws. The button beside it
                    // deletes the draft instead.
                    StandupUi::onClick(confirm, QStringLiteral("standup-team.task.confirm"), [this, id] {
                        detach(_state->setTaskStatus(id, QStringLiteral("open")), this,
                               QStringLiteral("confirming a draft"));
                    });
                    QToolButton *remove
                        = build::iconButton(QStringLiteral("delete"), 20, tokens.text(), QStringLiteral("Удалить"),
                                            QStringLiteral("standup-team.task.delete"));
                    StandupUi::onClick(remove, QStringLiteral("standup-team.task.delete"), [this, id] {
                        detach(_state->removeTask(id), this, QStringLiteral("deleting a draft"));
                    });
                    row->addWidget(dueButton);
                    row->addWidget(confirm);
                    row->addWidget(remove);
                }
                return held(row);
            },
            stampOf({mayAct ? QStringLiteral("acts") : QString(), draft.assignee, draft.title, maybe(draft.dueDate),
                     draft.dueAt, draft.duePhrase, draft.sourceQuote}));
    }
    setSection(_draftsBody, rows);
}

// Draws the open tasks, then the finished ones under a divider and a heading, then a last divider
// above the add form. The form itself is not a row and follows this box in the card.
void TeamBoardScreen::renderTasks()
{
    QList<KeyedRows::Row> rows;
    const NolvaTokens tokens = NolvaTokens::current();
    // Lateness is judged by the local day, read once so that all rows agree. The stamp holds the
    // resulting flag and not the date, so a render after midnight rebuilds only the tasks that
    // have just become late.
    const QDate today = Clock::instance()->now().toLocalTime().date();
    for (const TeamTask &task : _state->tasksWithStatus(QStringLiteral("open"))) {
        const QString id = task.id;
        const bool mayAct = _state->mayAct(task);
        const bool overdue = TeamBoardState::overdue(task, today);
        rows << fixedRow(
            QStringLiteral("open:") + id,
            [this, task, id, mayAct, overdue, tokens] {
                auto *row = new QHBoxLayout;
                auto *box = new QCheckBox;
                box->setObjectName(QStringLiteral("standup-team.task.done"));
                box->setEnabled(mayAct);
                connect(box, &QCheckBox::clicked, this, [this, box, id](bool on) {
                    Telemetry::tap(QStringLiteral("standup-team.task.done.")
                                   + (on ? QStringLiteral("on") : QStringLiteral("off")));
                    // The tick is taken back at once: the task leaves this list when its status
                    // changes, and if that fails the box is already right. setChecked() does not
                    // emit clicked, so this handler is not entered again. It must come before the
                    // request, which starts running when called and may lead to a redraw that
                    // removes this row and its box.
                    box->setChecked(false);
                    if (on)
                        detach(_state->setTaskStatus(id, QStringLiteral("done")), this,
                               QStringLiteral("finishing a task"));
                });
                row->addWidget(box, 0, Qt::AlignTop);
                auto *texts = new QVBoxLayout;
                texts->setSpacing(0);
                texts->addWidget(StandupUi::link(
                    nameOr(task.assignee) + QStringLiteral(": ") + task.title,
                    [this, id] { open(StandupPages::task(id)); }, QStringLiteral("standup-team.task.row")));
                // Collects only what the task has, for example "Сайт · к … · просрочено" for a
                // late task of a project called "Сайт". A task with neither project nor due day
                // leaves the list empty, and the label is then hidden below.
                QStringList parts;
                if (!task.project.isEmpty())
                    parts << task.project;
                if (task.dueDate)
                    parts << QStringLiteral("к ") + StandupTexts::dueOf(task);
                if (overdue)
                    parts << QStringLiteral("просрочено");
                QLabel *line
                    = build::label(parts.join(QStringLiteral(" · ")), TextStyle::BodySmall, tokens.muted(), true);
                line->setObjectName(QStringLiteral("standup-team.task.line"));
                line->setVisible(!parts.isEmpty());
                texts->addWidget(line);
                row->addLayout(texts, 1);
                return held(row);
            },
            stampOf({mayAct ? QStringLiteral("acts") : QString(), overdue ? QStringLiteral("late") : QString(),
                     task.assignee, task.title, task.project, maybe(task.dueDate), task.dueAt}));
    }
    const QList<TeamTask> done = _state->doneTasks();
    // The divider and the heading are listed only together with finished tasks, so they disappear
    // when the last one is reopened.
    if (!done.isEmpty()) {
        rows << fixedRow(QStringLiteral("done-divider"), [] {
            auto *divider = new QFrame;
            divider->setFrameShape(QFrame::HLine);
            return static_cast<QWidget *>(divider);
        });
        rows << fixedRow(QStringLiteral("done-title"),
                         [] { return static_cast<QWidget *>(StandupUi::text(QStringLiteral("Сделано"), {}, true)); });
        for (const TeamTask &task : done) {
            const QString id = task.id;
            const bool mayAct = _state->mayAct(task);
            // The prefix differs from that of the open rows, so a finished or reopened task counts
            // as a new row and gets the widget of its new shape: a check box while open, a muted
            // line with an undo button once done.
            rows << fixedRow(
                QStringLiteral("done:") + id,
                [this, task, id, mayAct, tokens] {
                    QString line = QStringLiteral("✓ ") + task.assignee + QStringLiteral(": ") + task.title;
                    if (task.late)
                        line += QStringLiteral(" · позже срока");
                    auto *row = new QHBoxLayout;
                    QLabel *label = StandupUi::link(
                        line, [this, id] { open(StandupPages::task(id)); },
                        QStringLiteral("standup-team.task.done-row"));
                    // Changes only the text colour in a copy of the label's palette, so the rest
                    // of what link() set up stays as it is.
                    QPalette palette = label->palette();
                    palette.setColor(QPalette::WindowText, tokens.muted());
                    label->setPalette(palette);
                    row->addWidget(label, 1);
                    if (mayAct) {
                        QToolButton *reopen = build::iconButton(QStringLiteral("undo"), 18, tokens.text(),
                                                                QStringLiteral("Вернуть в работу"),
                                                                QStringLiteral("standup-team.task.reopen"));
                        StandupUi::onClick(reopen, QStringLiteral("standup-team.task.reopen"), [this, id] {
                            detach(_state->setTaskStatus(id, QStringLiteral("open")), this,
                                   QStringLiteral("reopening a task"));
                        });
                        row->addWidget(reopen);
                    }
                    return held(row);
                },
                stampOf({mayAct ? QStringLiteral("acts") : QString(), task.assignee, task.title,
                         task.late ? QStringLiteral("late") : QString()}));
        }
    }
    // Stands above the add form whether or not there are finished tasks. Both dividers can be in
    // the list at once, so their keys have to differ.
    rows << fixedRow(QStringLiteral("divider"), [] {
        auto *divider = new QFrame;
        divider->setFrameShape(QFrame::HLine);
        return static_cast<QWidget *>(divider);
    });
    setSection(_tasksBody, rows);
}

void TeamBoardScreen::renderPeople()
{
    QList<KeyedRows::Row> rows;
    QStringList members;
    for (const TeamPerson &member : _state->board()->members)
        members << member.name;
    const QString memberLine = members.join(QStringLiteral(", "));
    // The people rows work the other way round from the other sections: the label is built empty
    // once, and an update function writes the current text, so no stamp is needed. The cast holds
    // because the builder beside it makes a QLabel.
    rows << KeyedRows::Row{QStringLiteral("members"), [] { return static_cast<QWidget *>(StandupUi::text(QString())); },
                           [memberLine](QWidget *w) { static_cast<QLabel *>(w)->setText(memberLine); }};
    QStringList projects;
    for (const TeamProject &project : _state->board()->projects)
        projects << project.name;
    // A team without projects does not list this row, so no heading is left with nothing after it.
    if (!projects.isEmpty()) {
        const QString projectLine = QStringLiteral("Проекты команды: ") + projects.join(QStringLiteral(", "));
        rows << KeyedRows::Row{QStringLiteral("projects"),
                               [] { return static_cast<QWidget *>(StandupUi::text(QString())); },
                               [projectLine](QWidget *w) { static_cast<QLabel *>(w)->setText(projectLine); }};
    }
    setSection(_peopleBody, rows);
}

// Builds one line of the schedule: icon, title, time with status, and the buttons that fit the
// status. The row builder in renderMeetings() calls it only when a row is new or its stamp has
// changed, so anything read here, the administrator right included, has to be in that stamp.
QWidget *TeamBoardScreen::meetingRow(const BoardMeeting &meeting)
{
    const NolvaTokens tokens = NolvaTokens::current();
    const QString id = meeting.id;
    const QString status = meeting.status;
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("standup-team.meeting.") + id);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    const Calendar::StatusIcon icon = Calendar::meetingIcon(status);
    // A status icon can come without a colour of its own; an invalid colour is replaced by the
    // muted one.
    layout->addWidget(build::icon(icon.name, 18, icon.color.isValid() ? icon.color : tokens.muted()));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    // The title and the line below it share this action, so a click on either is recorded under
    // one id. It passes StandupJoin::None, unlike the join button of the next meeting, which
    // passes Normal.
    const auto openMeeting = Telemetry::on(QStringLiteral("standup-team.meeting.open"),
                                           [this, id] { open(StandupPages::meeting(id, StandupJoin::None)); });
    texts->addWidget(StandupUi::link(meeting.title, openMeeting, QStringLiteral("standup-team.meeting.open")));
    QLabel *under = StandupUi::link(startOf(meeting) + QStringLiteral(" · ") + StandupTexts::meetingStatus(status),
                                    openMeeting, QStringLiteral("standup-team.meeting.line"));
    QFont small = Typography::font(TextStyle::BodySmall);
    under->setFont(small);
    texts->addWidget(under);
    layout->addLayout(texts, 1);
    // The link is offered while the meeting is scheduled or live, and cancelling only while it is
    // scheduled and only to administrators. An administrator thus sees two buttons on a scheduled
    // meeting, one on a live meeting and none on a meeting with another status.
    if (status == QLatin1String("scheduled") || status == QLatin1String("live")) {
        QToolButton *copy
            = build::iconButton(QStringLiteral("link"), 18, tokens.text(), QStringLiteral("Ссылка на встречу"),
                                QStringLiteral("standup-team.meeting.copy-link"));
        StandupUi::onClick(copy, QStringLiteral("standup-team.meeting.copy-link"),
                           [this, id] { StandupUi::copyLink(this, id); });
        layout->addWidget(copy);
    }
    if (status == QLatin1String("scheduled") && _state->admin()) {
        QToolButton *cancel = build::iconButton(QStringLiteral("delete"), 18, tokens.text(), QStringLiteral("Отменить"),
                                                QStringLiteral("standup-team.meeting.cancel"));
        // Keeps the whole meeting, because the question asked before cancelling names its title
        // and time.
        StandupUi::onClick(cancel, QStringLiteral("standup-team.meeting.cancel"), [this, meeting] {
            detach(cancelMeeting(meeting), this, QStringLiteral("cancelling a meeting"));
        });
        layout->addWidget(cancel);
    }
    return row;
}

void TeamBoardScreen::renderMeetings()
{
    QList<KeyedRows::Row> rows;
    const NolvaTokens tokens = NolvaTokens::current();
    const QList<BoardMeeting> coming = _state->comingMeetings();
    const QList<BoardMeeting> past = _state->pastMeetings();
    const bool admin = _state->admin();
    // One way of making a row for both lists, so a meeting keeps its key when it moves from the
    // coming ones to the past ones. The stamp holds what meetingRow() shows or decides by; the
    // duration is left out because that row does not show it.
    auto meetingItem = [this, admin](const BoardMeeting &meeting) {
        return fixedRow(
            QStringLiteral("meeting:") + meeting.id, [this, meeting] { return meetingRow(meeting); },
            stampOf({admin ? QStringLiteral("admin") : QString(), meeting.title, meeting.status, meeting.scheduledAt,
                     maybe(meeting.startedAt)}));
    };
    if (coming.isEmpty() && past.isEmpty())
        rows << fixedRow(QStringLiteral("none"),
                         [] { return static_cast<QWidget *>(StandupUi::text(QStringLiteral("Встреч нет."))); });
    if (!coming.isEmpty()) {
        rows << fixedRow(QStringLiteral("coming"), [tokens] {
            return static_cast<QWidget *>(
                build::label(QStringLiteral("Ближайшие"), TextStyle::LabelSmall, tokens.muted()));
        });
        for (const BoardMeeting &meeting : coming)
            rows << meetingItem(meeting);
    }
    if (!past.isEmpty()) {
        rows << fixedRow(QStringLiteral("past"), [tokens] {
            return static_cast<QWidget *>(
                build::label(QStringLiteral("Прошедшие"), TextStyle::LabelSmall, tokens.muted()));
        });
        // Until the list is expanded at most six past meetings are shown: of four all four, of
        // nine the first six. The type is given to std::min because its two arguments, an int and
        // a qsizetype, would not match otherwise.
        const qsizetype shown = _pastExpanded ? past.size() : std::min<qsizetype>(6, past.size());
        for (qsizetype i = 0; i < shown; ++i)
            rows << meetingItem(past.at(i));
        // Exactly six meetings are all shown already, so the button appears from the seventh on.
        // With nine it reads "Показать все (9)", and the count is also its stamp, so the number
        // follows when a meeting is added.
        if (!_pastExpanded && past.size() > 6) {
            const qsizetype count = past.size();
            rows << fixedRow(
                QStringLiteral("all"),
                [this, count] {
                    QPushButton *all
                        = build::button(build::Button::Text, QStringLiteral("Показать все (%1)").arg(count),
                                        QStringLiteral("standup-team.past.all"));
                    StandupUi::onClick(all, QStringLiteral("standup-team.past.all"), [this] {
                        // load() does not reset the flag, so the list stays expanded after a
                        // refresh. The state has not changed and sends no signal, hence the direct
                        // call of render().
                        _pastExpanded = true;
                        render();
                    });
                    auto *line = new QHBoxLayout;
                    line->addWidget(all);
                    line->addStretch(1);
                    return held(line);
                },
                QByteArray::number(count));
        }
    }
    setSection(_meetingsBody, rows);
    // The form lies outside the rows, so its visibility is set on each pass and follows the
    // administrator right.
    _scheduleForm->setVisible(_state->admin());
}

void TeamBoardScreen::fillChoices()
{
    // Brings a combo box in line with the board without losing the user's choice. The wanted
    // entries are compared with the present ones as pairs of id and label, in order, so a renamed
    // project or a new order also counts as a change.
    const auto refill = [](QComboBox *box, const QString &first, const QList<std::pair<QString, QString>> &entries) {
        // The first entry carries an empty id, which stands for no project in one box and for the
        // user in the other; addTask() sends it on as it is.
        QList<std::pair<QString, QString>> now{{QString(), first}};
        now += entries;
        QList<std::pair<QString, QString>> had;
        for (int i = 0; i < box->count(); ++i)
            had << std::pair{box->itemData(i).toString(), box->itemText(i)};
        // An unchanged list is left alone, so a reload does not disturb a box that the user is
        // just working with.
        if (had == now)
            return;
        // Has to be read before clear(), which drops the current entry. The id is remembered and
        // not the index, since the same project may stand elsewhere in the new list.
        const QString chosen = box->currentData().toString();
        box->clear();
        for (const auto &[value, label] : now)
            box->addItem(label, value);
        // findData() gives -1 when the chosen project or person is no longer listed, and max()
        // turns that into 0, the first entry. A choice that moved from index 3 to index 2 is found
        // again by its id.
        box->setCurrentIndex(std::max(0, box->findData(chosen)));
    };
    QList<std::pair<QString, QString>> projects;
    for (const TeamProject &project : _state->board()->projects)
        projects << std::pair{project.id, project.name};
    refill(_taskProject, QStringLiteral("Без проекта"), projects);
    QList<std::pair<QString, QString>> people;
    for (const TeamPerson &person : _state->assignable()) {
        // The people who can be assigned may include some from outside the team. Only the label
        // marks them; the id is what gets sent.
        QString label = person.name;
        if (person.inTeam == false)
            label += QStringLiteral(" · не в команде");
        people << std::pair{person.id, label};
    }
    refill(_taskAssignee, QStringLiteral("Себе"), people);
    // Only administrators choose an assignee. For others the box is hidden and addTask() sends an
    // empty one, whatever the box holds.
    _taskAssignee->setVisible(_state->admin());
}

QCoro::Task<void> TeamBoardScreen::pickMeetingAt()
{
    // The page can be closed while a dialog is open or a request is on its way. Each await in
    // these coroutines therefore goes through the guard, and the guard is tested before any member
    // is touched again.
    const CoGuard guard(this);
    const QDateTime now = Clock::instance()->now().toLocalTime();
    // Starts from the time picked before, if there is one, so that a correction does not begin at
    // today again; the time dialog below does the same.
    auto picking = StandupDialogs::pickDay(this, _meetingStart ? _meetingStart->date() : now.date());
    const std::optional<QDate> day = co_await guard(picking);
    if (!guard || !day)
        co_return;
    // The chosen day is still only a local here. Leaving the time dialog without an answer keeps
    // the earlier pick whole instead of joining a new day to an old time.
    auto timing = StandupDialogs::pickTime(this, _meetingStart ? _meetingStart->time() : now.time());
    const std::optional<QTime> time = co_await guard(timing);
    if (!guard || !time)
        co_return;
    // Takes only the hours and minutes, so that seconds do not get into the start: 10:30:42
    // becomes 10:30:00. A QDateTime made from a date and a time is in local time, like the `now`
    // above.
    _meetingStart = QDateTime(*day, QTime(time->hour(), time->minute()));
    render();
}

QCoro::Task<void> TeamBoardScreen::pickNewTaskDue()
{
    const CoGuard guard(this);
    // With no day picked yet an invalid date goes to the dialog. Leaving it without an answer
    // keeps the earlier choice, because the member is only written after the check.
    auto picking = StandupDialogs::pickDay(this, _newTaskDue.value_or(QDate()));
    const std::optional<QDate> day = co_await guard(picking);
    if (!guard || !day)
        co_return;
    _newTaskDue = *day;
    render();
}

// Takes the task by value because a coroutine keeps its parameters until it ends. A redraw during
// the dialog may delete the row whose click handler held the original, and a reference to that
// would then dangle.
QCoro::Task<void> TeamBoardScreen::pickDraftDue(TeamTask task)
{
    const CoGuard guard(this);
    // A missing due date becomes an empty text, which parses to an invalid QDate, the same value
    // that the add form passes when no day is picked.
    const QDate current = QDate::fromString(task.dueDate.value_or(QString()), Qt::ISODate);
    auto picking = StandupDialogs::pickDay(this, current);
    const std::optional<QDate> day = co_await guard(picking);
    if (!guard || !day)
        co_return;
    // Nothing of the page's own changes here, so there is no render() after it: the rows are
    // redrawn when the state signals a change.
    auto changing = _state->setTaskDue(task.id, *day);
    co_await guard(changing);
}

QCoro::Task<void> TeamBoardScreen::schedule()
{
    const CoGuard guard(this);
    // The button is off without a start, but the dereference below must not depend on that: the
    // pick can be gone by the time this runs.
    if (!_meetingStart)
        co_return;
    auto sending = _state->schedule(_meetingTitle->text(), *_meetingStart, _duration->currentData().toInt(),
                                    _weekly->isChecked());
    const bool done = co_await guard(sending);
    // After a failure the title and the time stay in the form for another try.
    if (!guard || !done)
        co_return;
    // The duration and the weekly tick are kept for the next meeting. Without a start the render()
    // below switches the button off again and puts "Когда" back on the time button, so the same
    // meeting is not sent twice by a second click.
    _meetingTitle->clear();
    _meetingStart.reset();
    render();
}

// The meeting comes by value for the same reason as the task in pickDraftDue(): it must outlast
// the row that asked.
QCoro::Task<void> TeamBoardScreen::cancelMeeting(BoardMeeting meeting)
{
    const CoGuard guard(this);
    auto asking = StandupDialogs::ask(this, QStringLiteral("standup-cancel"), QStringLiteral("Отменить встречу?"),
                                      meeting.title + QStringLiteral(" · ") + StandupTexts::when(meeting.scheduledAt),
                                      QStringLiteral("Нет"), QStringLiteral("Отменить"));
    const std::optional<bool> yes = co_await guard(asking);
    // Only a clear yes goes on: a missing answer and a false one both end here, and nothing has
    // been sent by then.
    if (!guard || !yes || !*yes)
        co_return;
    auto cancelling = _state->cancelMeeting(meeting.id);
    co_await guard(cancelling);
}

QCoro::Task<void> TeamBoardScreen::addTask()
{
    const CoGuard guard(this);
    // For an administrator the id of the chosen person is sent, and the empty id of the first
    // entry stands for themselves. A due day that was not picked goes along as an absent value.
    auto adding = _state->addTask(_taskTitle->text(), _taskProject->currentData().toString(),
                                  _state->admin() ? _taskAssignee->currentData().toString() : QString(), _newTaskDue);
    const bool done = co_await guard(adding);
    // When adding fails the form is left as it was, so nothing has to be typed again.
    if (!guard || !done)
        co_return;
    // The title, the due day and the assignee start afresh, while the project stays chosen and
    // applies to the next task as well. The due day is shown on a button that only render()
    // relabels, hence the call at the end.
    _taskTitle->clear();
    _newTaskDue.reset();
    _taskAssignee->setCurrentIndex(0);
    render();
}
