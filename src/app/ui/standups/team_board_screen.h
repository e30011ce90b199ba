#pragma once
// One stand-up team's board: the next meeting with its agenda, draft tasks
// to confirm, the team's tasks with the add form, members and projects,
// the team's calendar and its meetings with the scheduling form. Shown
// parts follow the board's state; the two forms are built once and keep
// what was typed across reloads. Pages opened from here reload the board
// when they close.
#include "ui/common/keyed_rows.h"
#include "ui/standups/standup_ui.h"

#include <QCoro/QCoroTask>

#include <QDateTime>

#include <QHash>

#include <memory>
#include <optional>

class ErrorNotice;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class StandupCalendar;
class TeamBoardState;

class TeamBoardScreen final : public StandupPage
{
    Q_OBJECT
public:
    explicit TeamBoardScreen(const QString &teamId, QWidget *parent = nullptr);

    TeamBoardState *state() const { return _state; }
    StandupColumns *columns() const { return _columns; }
    StandupCalendar *calendar() const { return _calendar; }
    std::optional<QDateTime> meetingStart() const { return _meetingStart; }
    void load();

private:
    void render();
    void setSection(QVBoxLayout *body, const QList<KeyedRows::Row> &rows);
    void renderNext();
    void renderDrafts();
    void renderTasks();
    void renderPeople();
    void renderMeetings();
    QWidget *meetingRow(const BoardMeeting &meeting);
    void open(QWidget *page);
    QCoro::Task<void> pickMeetingAt();
    QCoro::Task<void> pickNewTaskDue();
    QCoro::Task<void> pickDraftDue(TeamTask task);
    QCoro::Task<void> schedule();
    QCoro::Task<void> cancelMeeting(BoardMeeting meeting);
    QCoro::Task<void> addTask();
    void fillChoices();

    TeamBoardState *_state = nullptr;
    QStackedWidget *_stack = nullptr;
    ErrorNotice *_error = nullptr;
    StandupColumns *_columns = nullptr;
    StandupCalendar *_calendar = nullptr;
    QPushButton *_meetNow = nullptr;
    QFrame *_next = nullptr;
    QFrame *_drafts = nullptr;
    QFrame *_tasks = nullptr;
    QFrame *_people = nullptr;
    QFrame *_meetings = nullptr;
    QVBoxLayout *_nextBody = nullptr;
    QVBoxLayout *_draftsBody = nullptr;
    QVBoxLayout *_tasksBody = nullptr;
    QVBoxLayout *_peopleBody = nullptr;
    QVBoxLayout *_meetingsBody = nullptr;
    // Each section's rows, kept by key.
    QHash<QVBoxLayout *, std::shared_ptr<KeyedRows>> _sectionRows;
    // The add form.
    QLineEdit *_taskTitle = nullptr;
    QComboBox *_taskProject = nullptr;
    QPushButton *_taskDue = nullptr;
    QComboBox *_taskAssignee = nullptr;
    std::optional<QDate> _newTaskDue;
    // The scheduling form.
    QWidget *_scheduleForm = nullptr;
    QLineEdit *_meetingTitle = nullptr;
    QPushButton *_meetingWhen = nullptr;
    QComboBox *_duration = nullptr;
    QCheckBox *_weekly = nullptr;
    QPushButton *_scheduleButton = nullptr;
    std::optional<QDateTime> _meetingStart;
    bool _pastExpanded = false;
};
