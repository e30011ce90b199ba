#pragma once
// One team task: its status, title, assignee, due day and time, project,
// details, origin and dates, editable by its assignee and the team's
// administrators. The form's fields are built once; a load refills them.
#include "ui/standups/standup_ui.h"

#include <QCoro/QCoroTask>

#include <memory>

class ErrorNotice;
class KeyedRows;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class TeamTaskState;

class TeamTaskScreen final : public StandupPage
{
    Q_OBJECT
public:
    explicit TeamTaskScreen(const QString &taskId, QWidget *parent = nullptr);
    ~TeamTaskScreen() override;

    TeamTaskState *state() const { return _state; }
    void load();

private:
    void render();
    void fillForm();
    void fillChoices();
    QCoro::Task<void> pickDay();
    QCoro::Task<void> pickTime();

    TeamTaskState *_state = nullptr;
    QStackedWidget *_stack = nullptr;
    ErrorNotice *_error = nullptr;
    QLabel *_statusChip = nullptr;
    QLabel *_lateChip = nullptr;
    QLineEdit *_titleEdit = nullptr;
    QLabel *_titleText = nullptr;
    QComboBox *_assignee = nullptr;
    QLabel *_assigneeText = nullptr;
    QPushButton *_dueDay = nullptr;
    QPushButton *_dueTime = nullptr;
    QToolButton *_clearTime = nullptr;
    QLabel *_dueText = nullptr;
    QLabel *_duePhrase = nullptr;
    QComboBox *_project = nullptr;
    QLabel *_projectText = nullptr;
    QPlainTextEdit *_details = nullptr;
    QLabel *_detailsText = nullptr;
    std::unique_ptr<KeyedRows> _origin;
    QLabel *_dates = nullptr;
    QWidget *_buttons = nullptr;
    QPushButton *_save = nullptr;
    QPushButton *_confirm = nullptr;
    QPushButton *_done = nullptr;
    QPushButton *_reopen = nullptr;
    QPushButton *_cancel = nullptr;
    QPushButton *_delete = nullptr;
    QLabel *_readOnly = nullptr;
};
