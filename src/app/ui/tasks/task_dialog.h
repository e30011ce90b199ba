#pragma once
// The card of one task of an epic: its epic and goal, its own section of
// the epic file, acceptance criteria, the tasks it waits for and the
// requirements it implements with links to their documents. Loads the task
// once when it opens; only reads.
#include "services/tasks/tasks_view_state.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>

#include <optional>

class QLabel;
class QVBoxLayout;

class TaskDialog : public QDialog
{
    Q_OBJECT
public:
    TaskDialog(QString projectId, QString taskId, QWidget *parent = nullptr);

    std::optional<TaskCard> task() const { return _task; }
    QString error() const { return _error; }
    // The title row's text: the task id, its title, its status label.
    QString titleText() const;

Q_SIGNALS:
    void loaded();

private:
    QCoro::Task<void> load();
    void rebuild();

    QString _projectId;
    QString _taskId;
    TasksViewState *_state = nullptr;
    std::optional<TaskCard> _task;
    QString _error;
    QLabel *_idLabel = nullptr;
    QLabel *_titleLabel = nullptr;
    QLabel *_statusLabel = nullptr;
    QWidget *_content = nullptr;
    QVBoxLayout *_contentLayout = nullptr;
};

// Opens the card as a dialog ("dialog/task") and completes when it closes.
QCoro::Task<void> showTaskDialog(QWidget *context, QString projectId, QString taskId);
